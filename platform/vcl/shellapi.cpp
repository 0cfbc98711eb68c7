#include "vcl/shellapi.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>

#include "vcl/dialogs.h"
#include "vcl/forms.h"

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

QString DisplayName(const QString& path) { return path == "/" ? path : QFileInfo(path).fileName(); }

void CopyText(char* dest, size_t size, const QByteArray& text) {
    size_t n = std::min(size - 1, static_cast<size_t>(text.size()));
    std::memcpy(dest, text.constData(), n);
    dest[n] = '\0';
}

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
        model_.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::Drives);
        model_.setReadOnly(true);
        model_.setRootPath("/");
        tree_ = new QTreeView;
        tree_->setModel(&model_);
        for (int c = 1; c < model_.columnCount(); ++c) tree_->hideColumn(c);
        tree_->setHeaderHidden(true);
        tree_->setSortingEnabled(true);
        tree_->sortByColumn(0, Qt::AscendingOrder);
        layout->addWidget(tree_, 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        ok_ = buttons->button(QDialogButtonBox::Ok);
        cancel_ = buttons->button(QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { SelectionChanged(current); });
        // Folders above the selection fill in the background; keep the selection in view as they do.
        connect(&model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
            QString current = SelectedPath();
            if (!current.isEmpty() && (current + '/').startsWith(loaded == "/" ? loaded : loaded + '/'))
                tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
        });
        setFixedSize(360, 400);
        UpdateOk();
    }

    ~BrowseDialog() override { Allocator().Free(selection_); }

    HWND Handle() { return &handle_; }

    // Selects the folder at path, opening the branches above it; false when there is none.
    bool Select(const QString& path) {
        if (!QDir::isAbsolutePath(path) || !QFileInfo(path).isDir()) return false;
        QModelIndex index = model_.index(QDir::cleanPath(path));
        if (!index.isValid()) return false;
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
        return true;
    }

    QString SelectedPath() const {
        QModelIndex current = tree_->currentIndex();
        return current.isValid() ? model_.filePath(current) : QString();
    }

    // The chosen folder's list for the caller, with the display name and image index filled in.
    LPITEMIDLIST Result(BROWSEINFOA& bi) const {
        QString path = SelectedPath();
        LPITEMIDLIST pidl = MakeIdList(QFile::encodeName(path));
        if (pidl == nullptr) return nullptr;
        if (bi.pszDisplayName != nullptr)
            CopyText(bi.pszDisplayName, MAX_PATH, QFile::encodeName(DisplayName(path)));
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
        if (!a.selectPath.empty()) Select(QFile::decodeName(QByteArray::fromStdString(a.selectPath)));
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
                msg.Result = dialog->Select(QFile::decodeName(path)) ? TRUE : FALSE;
            }
        }
        void SetShown(int cmd) override { dialog->setVisible(cmd != SW_HIDE); }
        bool IsShown() const override { return dialog->isVisible(); }
        bool IsEnabled() const override { return dialog->isEnabled(); }
        void Activate() override { dialog->activateWindow(); }
        bool GetFrameRect(RECT& r) const override {
            QRect f = dialog->frameGeometry();
            r = RECT{f.x(), f.y(), f.x() + f.width(), f.y() + f.height()};
            return true;
        }
        bool SetFramePos(int x, int y, int cx, int cy, UINT flags) override {
            if (!(flags & SWP_NOMOVE)) dialog->move(x, y);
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
        selection_ = MakeIdList(QFile::encodeName(model_.filePath(current)));
        Notify(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(selection_));
        Allocator().Free(previous);
    }

    // Under BIF_RETURNONLYFSDIRS only an item with a file-system path that fits MAX_PATH is taken.
    void UpdateOk() {
        QString path = SelectedPath();
        bool ok = !path.isEmpty();
        if (ok && (bi_.ulFlags & BIF_RETURNONLYFSDIRS)) ok = QFile::encodeName(path).size() < MAX_PATH;
        ok_->setEnabled(ok);
    }

    BROWSEINFOA bi_;
    Window handle_;
    QFileSystemModel model_;
    QTreeView* tree_ = nullptr;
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
            info.path = QFile::encodeName(dialog.SelectedPath()).toStdString();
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
    QString path = QFile::decodeName(PathOf(reinterpret_cast<LPCITEMIDLIST>(pszPath)));
    if (uFlags & SHGFI_DISPLAYNAME)
        CopyText(psfi->szDisplayName, sizeof psfi->szDisplayName, QFile::encodeName(DisplayName(path)));
    if (uFlags & SHGFI_TYPENAME) CopyText(psfi->szTypeName, sizeof psfi->szTypeName, "File folder");
    if (uFlags & SHGFI_ATTRIBUTES) psfi->dwAttributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    return 1;
}

void vcl::SetShellMallocFault(ShellMallocFault fault) { Allocator().fault = fault; }

int vcl::ShellBlocksHeld() { return Allocator().held; }
