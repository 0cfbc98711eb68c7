#include "vcl/shellapi.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "vcl/window_place.h"

// The path's bytes and a NUL follow the header in the same block.
struct ITEMIDLIST {
    DWORD cb;
};

namespace {

class TaskAllocator final : public IMalloc {
public:
    void* Alloc(SIZE_T cb) override {
        if (fault == vcl::ShellMallocFault::AllocFails) return nullptr;
        void* p = std::malloc(cb != 0 ? cb : 1);
        if (p != nullptr) ++held;
        return p;
    }
    void Free(void* pv) override {
        if (pv == nullptr) return;
        std::free(pv);
        --held;
    }
    ULONG Release() override { return refs > 0 ? --refs : 0; }

    ULONG refs = 0;
    int held = 0;
    vcl::ShellMallocFault fault = vcl::ShellMallocFault::None;
};

TaskAllocator& Allocator() {
    static TaskAllocator a;
    return a;
}

const char* PathOf(LPCITEMIDLIST pidl) { return reinterpret_cast<const char*>(pidl + 1); }

LPITEMIDLIST MakeIdList(const QByteArray& path) {
    auto size = sizeof(ITEMIDLIST) + static_cast<size_t>(path.size()) + 1;
    auto* pidl = static_cast<LPITEMIDLIST>(Allocator().Alloc(size));
    if (pidl == nullptr) return nullptr;
    pidl->cb = static_cast<DWORD>(size);
    std::memcpy(pidl + 1, path.constData(), static_cast<size_t>(path.size()) + 1);
    return pidl;
}

// The last name of a path, or "/" for the root.
QByteArray DisplayName(const QByteArray& path) {
    if (path == "/") return path;
    return path.mid(path.lastIndexOf('/') + 1);
}

bool IsFolder(const QByteArray& path) {
    struct stat st;
    return stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders of the file system as a tree under "/". Paths are kept as the bytes the file system
// gives, whatever their encoding, so every folder is listed and can be chosen; only the shown
// name is decoded. A folder's subfolders are read when the tree first asks for them.
class FolderModel : public QAbstractItemModel {
public:
    struct Node {
        QByteArray path;
        QString shown;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        bool listed = false;
        int row = 0;
    };

    FolderModel() {
        auto top = std::make_unique<Node>();
        top->path = "/";
        top->shown = "/";
        top->parent = &root_;
        root_.children.push_back(std::move(top));
        root_.listed = true;
        folderIcon_ = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        const Node* n = NodeOf(parent);
        if (column != 0 || row < 0 || row >= static_cast<int>(n->children.size())) return {};
        return createIndex(row, 0, n->children[static_cast<size_t>(row)].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) return {};
        Node* up = NodeOf(child)->parent;
        return up == &root_ ? QModelIndex() : createIndex(up->row, 0, up);
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return static_cast<int>(NodeOf(parent)->children.size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override {
        const Node* n = NodeOf(parent);
        return !n->listed || !n->children.empty();
    }
    bool canFetchMore(const QModelIndex& parent) const override { return !NodeOf(parent)->listed; }
    void fetchMore(const QModelIndex& parent) override { List(parent); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole) return NodeOf(index)->shown;
        if (role == Qt::DecorationRole) return folderIcon_;
        return {};
    }

    QByteArray PathOf(const QModelIndex& index) const {
        return index.isValid() ? NodeOf(index)->path : QByteArray();
    }

    // The folder at an absolute path, listing the folders above it; invalid when there is none.
    QModelIndex Find(const QByteArray& path) {
        if (!path.startsWith('/') || !IsFolder(path)) return {};
        std::vector<QByteArray> names;
        for (const QByteArray& part : path.split('/')) {
            if (part.isEmpty() || part == ".") continue;
            if (part == "..") {
                if (!names.empty()) names.pop_back();
            } else {
                names.push_back(part);
            }
        }
        QModelIndex at = index(0, 0);
        for (const QByteArray& name : names) {
            List(at);
            const Node* n = NodeOf(at);
            auto it = std::find_if(n->children.begin(), n->children.end(),
                                   [&](const auto& c) { return DisplayName(c->path) == name; });
            if (it == n->children.end()) return {};
            at = createIndex((*it)->row, 0, it->get());
        }
        return at;
    }

private:
    Node* NodeOf(const QModelIndex& index) const {
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : const_cast<Node*>(&root_);
    }

    void List(const QModelIndex& at) {
        Node* n = NodeOf(at);
        if (n->listed) return;
        n->listed = true;
        std::vector<std::unique_ptr<Node>> found;
        if (DIR* dir = opendir(n->path.constData())) {
            while (dirent* e = readdir(dir)) {
                QByteArray name(e->d_name);
                if (name == "." || name == "..") continue;
                QByteArray path = n->path.endsWith('/') ? n->path + name : n->path + '/' + name;
                if (!IsFolder(path)) continue;
                auto c = std::make_unique<Node>();
                c->path = path;
                c->shown = QFile::decodeName(name);
                c->parent = n;
                found.push_back(std::move(c));
            }
            closedir(dir);
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            int byName = a->shown.compare(b->shown, Qt::CaseInsensitive);
            return byName != 0 ? byName < 0 : a->path < b->path;
        });
        for (size_t i = 0; i < found.size(); ++i) found[i]->row = static_cast<int>(i);
        if (found.empty()) {
            // The branch mark goes: the folder turned out to have no subfolders.
            emit dataChanged(at, at);
            return;
        }
        beginInsertRows(at, 0, static_cast<int>(found.size()) - 1);
        n->children = std::move(found);
        endInsertRows();
    }

    Node root_;
    QIcon folderIcon_;
};

void CopyText(char* dest, size_t size, const QByteArray& text) {
    size_t n = std::min(size - 1, static_cast<size_t>(text.size()));
    std::memcpy(dest, text.constData(), n);
    dest[n] = '\0';
}

// The tree of the browse dialog.
class FolderTree : public QTreeView {
public:
    // Scrolls sideways, when the name of a deep folder lies beyond the right edge, so that as much
    // of it shows as the tree's width allows. The layout is brought up to date first: the dialog
    // may not have been laid out yet.
    void ShowName(const QModelIndex& index) {
        doItemsLayout();
        resizeColumnToContents(0);
        updateGeometries();
        QRect r = visualRect(index);
        int beyond = r.left() + sizeHintForIndex(index).width() - viewport()->width();
        if (beyond > 0)
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + std::min(beyond, r.left()));
    }
};

// The browse dialog: the title above a tree of the file system's folders, OK and Cancel. Fixed
// in size, as the shell's dialog without the new dialog style.
class BrowseDialog : public QDialog {
public:
    explicit BrowseDialog(const BROWSEINFOA& bi) : bi_(bi), handle_(this) {
        setWindowTitle("Browse For Folder");
        auto* layout = new QVBoxLayout(this);
        auto* title = new QLabel(bi.lpszTitle != nullptr ? QString::fromLocal8Bit(bi.lpszTitle) : QString());
        title->setWordWrap(true);
        layout->addWidget(title);
        tree_ = new FolderTree;
        tree_->setModel(&model_);
        tree_->setHeaderHidden(true);
        // Deep folders stay readable: the column is as wide as the names it shows, and the tree
        // scrolls sideways when that is wider than the dialog.
        tree_->header()->setStretchLastSection(false);
        tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        tree_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        layout->addWidget(tree_, 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        ok_ = buttons->button(QDialogButtonBox::Ok);
        cancel_ = buttons->button(QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { SelectionChanged(current); });
        setFixedSize(360, 400);
        UpdateOk();
    }

    ~BrowseDialog() override { Allocator().Free(selection_); }

    HWND Handle() { return &handle_; }

    // Selects the folder at path, opening the branches above it; false when there is none.
    bool Select(const QByteArray& path) {
        QModelIndex index = model_.Find(path);
        if (!index.isValid()) return false;
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
        tree_->ShowName(index);
        return true;
    }

    QByteArray SelectedPath() const { return model_.PathOf(tree_->currentIndex()); }

    // The chosen folder's list for the caller, with the display name and image index filled in.
    LPITEMIDLIST Result(BROWSEINFOA& bi) const {
        QByteArray path = SelectedPath();
        LPITEMIDLIST pidl = MakeIdList(path);
        if (pidl == nullptr) return nullptr;
        if (bi.pszDisplayName != nullptr) CopyText(bi.pszDisplayName, MAX_PATH, DisplayName(path));
        // No image list of the shell here: every folder has image 0.
        bi.iImage = 0;
        return pidl;
    }

    // Answers the test seam once the dialog is up: selects a folder when asked, then presses.
    void Answer(const vcl::ModalAnswer& a) {
        if (a.closeByFrame) {
            close();
            return;
        }
        if (!a.selectPath.empty()) Select(QByteArray::fromStdString(a.selectPath));
        // An OK that the dialog refuses for the selection cancels it rather than leaving it open.
        if (a.modalResult == mrOk && ok_->isEnabled())
            ok_->click();
        else
            cancel_->click();
    }

protected:
    // The window is placed by the callback once its size is final, as the shell's dialog is
    // placed from its initialisation notice.
    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        if (initialized_) return;
        initialized_ = true;
        Notify(BFFM_INITIALIZED, 0);
        if (!tree_->currentIndex().isValid()) Select("/");
    }

    // The shell's dialog has no minimise button: minimised, it would leave the disabled windows
    // below with nothing that brings it back.
    void changeEvent(QEvent* e) override {
        vcl::RefuseMinimize(this, e);
        QDialog::changeEvent(e);
    }

    void closeEvent(QCloseEvent* e) override {
        e->accept();
        reject();
    }

private:
    // What the dialog's handle stands for: moved by SetWindowPos, told a selection to make.
    struct Window : vcl::WindowRecord {
        explicit Window(BrowseDialog* d) : dialog(d) {}
        void Dispatch(TMessage& msg) override {
            msg.Result = 0;
            if (msg.Msg == BFFM_SETSELECTIONA && msg.LParam != 0) {
                const char* path = msg.WParam != 0 ? reinterpret_cast<const char*>(msg.LParam)
                                                   : PathOf(reinterpret_cast<LPCITEMIDLIST>(msg.LParam));
                msg.Result = dialog->Select(QByteArray(path)) ? TRUE : FALSE;
            }
        }
        void SetShown(int cmd) override { dialog->setVisible(cmd != SW_HIDE); }
        bool IsShown() const override { return dialog->isVisible(); }
        bool IsEnabled() const override { return dialog->isEnabled(); }
        void Activate() override { dialog->activateWindow(); }
        bool GetFrameRect(RECT& r) const override {
            QRect f = vcl::ExpectedFrame(dialog);
            r = RECT{f.x(), f.y(), f.x() + f.width(), f.y() + f.height()};
            return true;
        }
        bool SetFramePos(int x, int y, int cx, int cy, UINT flags) override {
            if (!(flags & SWP_NOMOVE)) vcl::MoveFrameTo(dialog, QPoint(x, y));
            if (!(flags & SWP_NOSIZE)) dialog->setFixedSize(cx, cy);
            return true;
        }
        BrowseDialog* dialog;
    };

    void Notify(UINT msg, LPARAM lParam) {
        if (bi_.lpfn == nullptr) return;
        TControl::Guard([&] { bi_.lpfn(Handle(), msg, lParam, bi_.lParam); });
    }

    // The list of the previous selection stays valid until the callback has heard of the new one.
    void SelectionChanged(const QModelIndex& current) {
        UpdateOk();
        if (!current.isValid()) return;
        LPITEMIDLIST previous = selection_;
        selection_ = MakeIdList(model_.PathOf(current));
        Notify(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(selection_));
        Allocator().Free(previous);
    }

    // Under BIF_RETURNONLYFSDIRS only an item with a file-system path that fits MAX_PATH is taken.
    void UpdateOk() {
        QByteArray path = SelectedPath();
        bool ok = !path.isEmpty();
        if (ok && (bi_.ulFlags & BIF_RETURNONLYFSDIRS)) ok = path.size() < MAX_PATH;
        ok_->setEnabled(ok);
    }

    BROWSEINFOA bi_;
    Window handle_;
    FolderModel model_;
    FolderTree* tree_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    LPITEMIDLIST selection_ = nullptr;
    bool initialized_ = false;
};

}  // namespace

HRESULT SHGetMalloc(IMalloc** ppMalloc) {
    if (ppMalloc == nullptr) return E_FAIL;
    TaskAllocator& a = Allocator();
    if (a.fault == vcl::ShellMallocFault::NoAllocator) {
        *ppMalloc = nullptr;
        return E_FAIL;
    }
    ++a.refs;
    *ppMalloc = &a;
    return S_OK;
}

LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* lpbi) {
    if (lpbi == nullptr) return nullptr;
    BrowseDialog dialog(*lpbi);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (vcl::HasModalObserver()) {
        QTimer::singleShot(0, &dialog, [&] {
            vcl::ModalInfo info;
            info.caption = dialog.windowTitle().toStdString();
            info.text = lpbi->lpszTitle != nullptr ? lpbi->lpszTitle : "";
            QRect fr = dialog.frameGeometry();
            info.left = fr.x();
            info.top = fr.y();
            info.width = fr.width();
            info.height = fr.height();
            info.path = dialog.SelectedPath().toStdString();
            dialog.Answer(vcl::ObserveModal(info));
        });
    }
    vcl::DisableForms disabled;
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    return dialog.Result(*lpbi);
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath) {
    if (pszPath == nullptr) return FALSE;
    pszPath[0] = '\0';
    if (pidl == nullptr) return FALSE;
    size_t n = std::strlen(PathOf(pidl));
    if (n == 0 || n >= static_cast<size_t>(MAX_PATH)) return FALSE;
    std::memcpy(pszPath, PathOf(pidl), n + 1);
    return TRUE;
}

DWORD_PTR SHGetFileInfoA(LPCSTR pszPath, DWORD, SHFILEINFOA* psfi, UINT cbFileInfo, UINT uFlags) {
    if (!(uFlags & SHGFI_PIDL) || pszPath == nullptr || psfi == nullptr || cbFileInfo < sizeof(SHFILEINFOA))
        return 0;
    QByteArray path(PathOf(reinterpret_cast<LPCITEMIDLIST>(pszPath)));
    if (uFlags & SHGFI_DISPLAYNAME)
        CopyText(psfi->szDisplayName, sizeof psfi->szDisplayName, DisplayName(path));
    if (uFlags & SHGFI_TYPENAME) CopyText(psfi->szTypeName, sizeof psfi->szTypeName, "File folder");
    if (uFlags & SHGFI_ATTRIBUTES) psfi->dwAttributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    return 1;
}

void vcl::SetShellMallocFault(ShellMallocFault fault) { Allocator().fault = fault; }

int vcl::ShellBlocksHeld() { return Allocator().held; }
