// The folder dialog component (placement, result and path handling, allocator use) and the
// main window's Browse button, with the dialog answered through the modal-box seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTreeView>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "PosDlgs.h"
#include "U_Global.h"
#include "fw.h"
#include "main_window_env.h"
#include "vcl/dialogs.h"

// A persistent class that knows nothing of dialog positions.
class OtherPersistent : public TPersistent {};

namespace {

namespace fs = std::filesystem;

auto* const env = MainWindowEnv::Register("krb264-browse-");

// A window that only reports its frame and records where SetWindowPos puts it.
struct FakeWindow : vcl::WindowRecord {
    RECT frame;
    bool moved = false;
    int x = 0, y = 0, cx = -1, cy = -1;
    UINT flags = 0;
    void Dispatch(TMessage& m) override { m.Result = 0; }
    void SetShown(int) override {}
    bool IsShown() const override { return true; }
    bool IsEnabled() const override { return true; }
    void Activate() override {}
    bool GetFrameRect(RECT& r) const override {
        r = frame;
        return true;
    }
    bool SetFramePos(int px, int py, int pcx, int pcy, UINT f) override {
        moved = true;
        x = px, y = py, cx = pcx, cy = pcy, flags = f;
        return true;
    }
};

class WorkArea {
public:
    explicit WorkArea(RECT r) { vcl::SetWorkArea(&r); }
    ~WorkArea() { vcl::SetWorkArea(nullptr); }
};

// Each case sets its own work area and dialog size. For dpCenter, the position is the work area's
// origin plus half the spare room, rounded down. For dpDesigned and dpDefault, the given point is
// moved back inside the area. When the dialog is larger than the area, its top-left corner wins.
TEST(DialogPlacement, CentredDesignedOrDefaultAndKeptInsideTheWorkArea) {
    struct Case {
        const char* what;
        RECT workArea;
        int w, h;
        TDlgPosOption option;
        int x, y;
        int expectX, expectY;
    };
    // Worked numbers: centred in 1280x984 gives (1280-316)/2 = 482 and (984-348)/2 = 318. With the
    // top at 40 the y becomes 40+318 = 358. With the left at 60 the x becomes 60+(1220-316)/2 =
    // 512. Odd spare room 965/2 rounds down to 482. Beyond the right edge gives 1280-316 = 964,
    // and beyond the bottom gives 984-348 = 636.
    const Case cases[] = {
        {"centred", {0, 0, 1280, 984}, 316, 348, dpCenter, 0, 0, 482, 318},
        {"centred, taskbar at the top", {0, 40, 1280, 1024}, 316, 348, dpCenter, 0, 0, 482, 358},
        {"centred, taskbar at the left", {60, 0, 1280, 1024}, 316, 348, dpCenter, 0, 0, 512, 338},
        {"centred, odd difference halved down", {0, 0, 1281, 985}, 316, 348, dpCenter, 0, 0, 482, 318},
        {"centred, larger than the work area", {10, 20, 210, 120}, 401, 301, dpCenter, 0, 0, 10, 20},
        {"designed, inside", {0, 0, 1280, 984}, 316, 348, dpDesigned, 100, 200, 100, 200},
        {"designed, above and left of the work area",
         {5, 7, 1280, 984},
         316,
         348,
         dpDesigned,
         -50,
         -50,
         5,
         7},
        {"designed, beyond the right edge", {0, 0, 1280, 984}, 316, 348, dpDesigned, 2000, 100, 964, 100},
        {"designed, beyond the bottom edge", {0, 0, 1280, 984}, 316, 348, dpDesigned, 10, 900, 10, 636},
        {"designed, wider than the work area", {0, 0, 300, 984}, 316, 348, dpDesigned, 100, 10, 0, 10},
        {"default without an owner: the point", {0, 0, 1280, 984}, 316, 348, dpDefault, 30, 40, 30, 40},
        {"default without an owner, kept inside",
         {0, 0, 1280, 984},
         316,
         348,
         dpDefault,
         1200,
         900,
         964,
         636},
    };
    // A fresh WorkArea and FakeWindow per case keep the state of one case out of the next.
    for (const Case& c : cases) {
        WorkArea area(c.workArea);
        FakeWindow wnd;
        // The frame sits at 700,700 only to give the dialog its size. Every expectation depends on
        // w and h, never on where the window was before.
        wnd.frame = RECT{700, 700, 700 + c.w, 700 + c.h};
        TDlgPosition pos;
        pos.Option = c.option;
        pos.X = c.x;
        pos.Y = c.y;
        // A null owner makes dpDefault use pos.X and pos.Y as the point, still kept inside the
        // work area.
        PlaceDialogWindow(&wnd, &pos, nullptr);
        ASSERT_TRUE(wnd.moved) << c.what;
        EXPECT_EQ(wnd.x, c.expectX) << c.what;
        EXPECT_EQ(wnd.y, c.expectY) << c.what;
        // Moved only: no size, no change of window order or activation.
        EXPECT_EQ(wnd.cx, 0) << c.what;
        EXPECT_EQ(wnd.cy, 0) << c.what;
        // The flag set proves the call only moves the window: size, z-order and activation are
        // left as they were.
        EXPECT_EQ(wnd.flags, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) << c.what;
    }
}

// With a control as owner, dpDefault ignores pos.X and pos.Y and uses the owner's client origin in
// screen coordinates.
TEST(DialogPlacement, DefaultPutsTheDialogAtTheOwnerControlsClientOrigin) {
    // The 4000x4000 work area is large enough that clamping cannot change the expected origin.
    WorkArea area(RECT{0, 0, 4000, 4000});
    TDlgPosition pos;
    pos.X = 5;
    pos.Y = 6;
    FakeWindow wnd;
    wnd.frame = RECT{0, 0, 316, 348};
    PlaceDialogWindow(&wnd, &pos, frmMain);
    QPoint origin = frmMain->Widget()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(wnd.x, origin.x());
    EXPECT_EQ(wnd.y, origin.y());

    // An owner that is no control: the point of the position.
    TComponent plain(nullptr);
    // A plain TComponent has no widget, so placement falls back to the position's own point, 5,6.
    PlaceDialogWindow(&wnd, &pos, &plain);
    EXPECT_EQ(wnd.x, 5);
    EXPECT_EQ(wnd.y, 6);
}

// Assign copies Option, X and Y. It throws EConvertError, naming both classes, when either side is
// a class the other does not know.
TEST(DlgPosition, AssignCopiesAllThreeValuesAndRefusesOtherClasses) {
    TDlgPosition a, b;
    a.Option = dpDesigned;
    a.X = -7;
    a.Y = 42;
    b.Assign(&a);
    EXPECT_EQ(b.Option, dpDesigned);
    EXPECT_EQ(b.X, -7);
    EXPECT_EQ(b.Y, 42);

    OtherPersistent other;
    try {
        b.Assign(&other);
        ADD_FAILURE() << "no assignment error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a OtherPersistent to a TDlgPosition");
    }
    try {
        other.Assign(&a);
        ADD_FAILURE() << "no assignment error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TDlgPosition to a OtherPersistent");
    }
    // Both refused assignments left b as it was, still holding the values copied first.
    EXPECT_EQ(b.X, -7);
}

// SetPosition copies the values into the position the component already owns rather than storing
// the given pointer. Position() therefore returns the same object before and after, and a null
// argument is refused with EConvertError.
TEST(FolderDialogPos, SetPositionCopiesIntoTheOwnedObject) {
    TFolderDialogPos d(nullptr);
    TDlgPosition* owned = d.Position();
    TDlgPosition given;
    given.Option = dpCenter;
    given.X = 3;
    given.Y = 4;
    d.SetPosition(&given);
    EXPECT_EQ(d.Position(), owned);
    EXPECT_EQ(owned->Option, dpCenter);
    EXPECT_EQ(owned->X, 3);
    EXPECT_EQ(owned->Y, 4);
    EXPECT_THROW(d.SetPosition(nullptr), EConvertError);
}

TEST(FolderDialogPos, OptionsMapToTheShellFlags) {
    struct Case {
        TFolderDlgOptions options;
        UINT flags;
    };
    // The last case sets the six low option bits and expects 0x300F, the OR of the six
    // single-option flags listed above it.
    const Case cases[] = {
        {0, 0},
        {bifReturnOnlyFSDirs, 0x0001},
        {bifReturnFSAncestors, 0x0008},
        {bifDontGoBelowDomain, 0x0002},
        {bifBrowseForComputer, 0x1000},
        {bifBrowseForPrinter, 0x2000},
        {bifStatusText, 0x0004},
        {bifReturnOnlyFSDirs | bifBrowseForComputer, 0x1001},
        {0x3F, 0x300F},
    };
    for (const Case& c : cases) EXPECT_EQ(FolderDlgShellFlags(c.options), c.flags) << int(c.options);
}

// Checks the dialog component the main window gets from its form data: owned by frmMain,
// preselecting its folder, titled, centred at 0,0 and with no event handlers.
TEST(FolderDialogPos, MainWindowCarriesOneSetUpByItsFormData) {
    TFolderDialogPos* d = frmMain->FolderDlgPos;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Owner(), frmMain);
    EXPECT_TRUE(d->InitialFolder);
    // 0x1001 is the flag pair the table above gives for bifReturnOnlyFSDirs together with
    // bifBrowseForComputer.
    EXPECT_EQ(FolderDlgShellFlags(d->Option), 0x1001u);
    EXPECT_EQ(d->Title, "Select Directory");
    EXPECT_EQ(d->Position()->Option, dpCenter);
    EXPECT_EQ(d->Position()->X, 0);
    EXPECT_EQ(d->Position()->Y, 0);
    EXPECT_FALSE(d->OnClose || d->OnShow || d->OnInitialized || d->OnSelChanged);
}

// Folders for the dialog tests and an observer that records what the dialog showed.
class FolderDialog : public ::testing::Test {
protected:
    // root is named after the running test, so no two tests share folders under env->folder. The
    // subfolders a and b give each test something to preselect and something to choose.
    void SetUp() override {
        root = env->folder /
               ("dlg-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
    }
    // The observer and the allocator fault are global, so they are reset after each test.
    // remove_all clears every folder the test made, including deep or oddly named ones.
    void TearDown() override {
        vcl::SetModalObserver(nullptr);
        vcl::SetShellMallocFault(vcl::ShellMallocFault::None);
        fs::remove_all(root);
    }
    // Installs an observer that answers every modal box with a, records its ModalInfo in seen, and
    // notes whether the main window was enabled while the box was up.
    void Answer(vcl::ModalAnswer a) {
        vcl::SetModalObserver([this, a](const vcl::ModalInfo& info) {
            seen.push_back(info);
            mainEnabledMeanwhile = frmMain->Enabled();
            return a;
        });
    }
    // Records the events of d by name, with the FolderName each one saw.
    void Record(TFolderDialogPos& d) {
        // rec is a factory: each call captures one event name and returns a handler. The handler
        // checks the sender is d and records the name together with d.FolderName at the moment the
        // event fires.
        auto rec = [this, &d](const char* name) {
            return [this, &d, name](TObject* sender) {
                EXPECT_EQ(sender, &d);
                events.push_back(name);
                namesSeen.push_back(d.FolderName);
            };
        };
        d.OnShow = rec("show");
        d.OnInitialized = rec("initialized");
        d.OnSelChanged = rec("selchanged");
        d.OnClose = rec("close");
    }
    fs::path root;
    std::vector<vcl::ModalInfo> seen;
    std::vector<String> events;
    std::vector<String> namesSeen;
    bool mainEnabledMeanwhile = true;
};

// A component left as constructed: the dialog opens at its owner's client origin, with no title
// and without preselecting the folder it holds, and takes only folders with a file-system path.
TEST_F(FolderDialog, ComponentAsConstructedOpensAtItsOwnerWithoutTitleOrPreselection) {
    // The large work area keeps clamping out of the way, so the box must open exactly at frmMain's
    // client origin.
    WorkArea area(RECT{0, 0, 4000, 4000});
    auto* d = new TFolderDialogPos(frmMain);
    d->FolderName = (root / "a").string();
    Answer(vcl::ModalAnswer::Press(mrOk));
    EXPECT_TRUE(d->Execute());
    ASSERT_EQ(seen.size(), 1u);
    QPoint origin = frmMain->Widget()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(seen[0].left, origin.x());
    EXPECT_EQ(seen[0].top, origin.y());
    EXPECT_EQ(seen[0].text, "");
    // The box opened on "/" rather than on root/a, so FolderName is not preselected when
    // InitialFolder is left unset.
    EXPECT_EQ(seen[0].path, "/");

    // The path is made at least MAX_PATH+20 bytes long, longer than the shell's path buffer.
    // Choosing it is refused the same way as the refused case in
    // PathOrDisplayNameOfTheChosenFolder, and FolderName keeps "before".
    fs::path deep = root;
    while (deep.string().size() < MAX_PATH + 20) deep /= "long-folder-name-to-pass-the-limit";
    fs::create_directories(deep);
    d->FolderName = "before";
    Answer(vcl::ModalAnswer::Choose(deep.string()));
    EXPECT_FALSE(d->Execute());
    EXPECT_EQ(d->FolderName, "before");
    delete d;
}

// A full run with InitialFolder set. The box opens on FolderName with the title as its text, the
// main window is disabled only while it is up, and the chosen folder replaces FolderName on
// success.
TEST_F(FolderDialog, ChosenFolderComesBackAfterShowInitializedSelChangedClose) {
    TFolderDialogPos d(nullptr);
    Record(d);
    d.InitialFolder = true;
    d.Title = "Select Directory";
    d.FolderName = (root / "a").string();
    Answer(vcl::ModalAnswer::Choose((root / "b").string()));
    EXPECT_TRUE(d.Execute());
    EXPECT_EQ(d.FolderName, (root / "b").string());

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Browse For Folder");
    EXPECT_EQ(seen[0].text, "Select Directory");
    EXPECT_EQ(seen[0].path, (root / "a").string());
    // Read inside the observer: the main window is disabled while the box is modal, and enabled
    // again afterwards.
    EXPECT_FALSE(mainEnabledMeanwhile);
    EXPECT_TRUE(frmMain->Enabled());

    // The preselection is reported as a selection change while the dialog is being initialised,
    // before OnInitialized; the user's choice follows.
    EXPECT_EQ(events, (std::vector<String>{"show", "selchanged", "initialized", "selchanged", "close"}));
    // OnClose still sees the folder the dialog opened with.
    EXPECT_EQ(namesSeen, std::vector<String>(events.size(), (root / "a").string()));
}

// With InitialFolder false, there is no early selchanged before initialized. Pressing OK without
// choosing returns whatever folder the box showed, so FolderName becomes seen[0].path.
TEST_F(FolderDialog, WithoutInitialFolderTheGivenFolderIsNotPreselected) {
    TFolderDialogPos d(nullptr);
    Record(d);
    d.FolderName = (root / "a").string();
    Answer(vcl::ModalAnswer::Press(mrOk));
    EXPECT_TRUE(d.Execute());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].path, (root / "a").string());
    EXPECT_EQ(d.FolderName, seen[0].path);
    EXPECT_EQ(events, (std::vector<String>{"show", "initialized", "selchanged", "close"}));
}

// Both Cancel and closing the frame return false, even though selectPath moved the selection to b
// first. FolderName keeps a, and OnClose still fires last.
TEST_F(FolderDialog, CancelOrFrameCloseReturnsFalseAndKeepsFolderName) {
    for (vcl::ModalAnswer a : {vcl::ModalAnswer::Press(mrCancel), vcl::ModalAnswer::CloseByFrame()}) {
        TFolderDialogPos d(nullptr);
        Record(d);
        d.InitialFolder = true;
        d.FolderName = (root / "a").string();
        a.selectPath = (root / "b").string();
        Answer(a);
        // events is a fixture member shared by both loop passes, so it is cleared to look at one
        // Execute only.
        events.clear();
        EXPECT_FALSE(d.Execute());
        EXPECT_EQ(d.FolderName, (root / "a").string());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "close");
    }
}

TEST_F(FolderDialog, WithoutAllocatorExecuteFailsAtOnceWithoutEvents) {
    // The fault is set only while the component is constructed and cleared at once after. Execute
    // still fails without opening a box or raising an event, showing the failure comes from the
    // allocation made at construction.
    for (auto fault : {vcl::ShellMallocFault::NoAllocator, vcl::ShellMallocFault::AllocFails}) {
        vcl::SetShellMallocFault(fault);
        int before = vcl::ShellBlocksHeld();
        {
            TFolderDialogPos d(nullptr);
            vcl::SetShellMallocFault(vcl::ShellMallocFault::None);
            Record(d);
            d.FolderName = "kept";
            Answer(vcl::ModalAnswer::Press(mrOk));
            EXPECT_FALSE(d.Execute());
            EXPECT_EQ(d.FolderName, "kept");
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(seen.empty());
        }
        // Whatever the constructor managed to allocate under the fault is released again by the
        // time the component is destroyed.
        EXPECT_EQ(vcl::ShellBlocksHeld(), before);
    }
}

// Tracks shell allocator blocks. One path buffer is held from construction on, and each successful
// Execute adds the chosen item's list. A later Execute frees that list before the box opens, and
// destruction frees everything.
TEST_F(FolderDialog, SecondExecuteFreesTheFirstListBeforeTheDialogOpens) {
    int before = vcl::ShellBlocksHeld();
    {
        TFolderDialogPos d(nullptr);
        EXPECT_EQ(vcl::ShellBlocksHeld(), before + 1);  // the path buffer
        Answer(vcl::ModalAnswer::Choose((root / "a").string()));
        ASSERT_TRUE(d.Execute());
        EXPECT_EQ(vcl::ShellBlocksHeld(), before + 2);  // and the chosen item's list
        int atShow = -1;
        // Captures the block count at the moment the box shows. before+1 there proves the first
        // Execute's list was freed before OnShow, not after the box closed.
        d.OnShow = [&](TObject*) { atShow = vcl::ShellBlocksHeld(); };
        Answer(vcl::ModalAnswer::Press(mrCancel));
        EXPECT_FALSE(d.Execute());
        EXPECT_EQ(atShow, before + 1);
        EXPECT_EQ(vcl::ShellBlocksHeld(), before + 1);
        Answer(vcl::ModalAnswer::Choose((root / "b").string()));
        ASSERT_TRUE(d.Execute());
    }
    // Destroying the component after a second successful choice leaves no block held, so the
    // second list is released too.
    EXPECT_EQ(vcl::ShellBlocksHeld(), before);
}

TEST_F(FolderDialog, PathOrDisplayNameOfTheChosenFolder) {
    // A folder whose path does not fit the shell's path buffer has no file-system path for it.
    fs::path deep = root;
    while (deep.string().size() < MAX_PATH + 20) deep /= "long-folder-name-to-pass-the-limit";
    fs::create_directories(deep);
    struct Case {
        const char* what;
        TFolderDlgOptions options;
        fs::path choose;
        bool result;
        String folderName;
    };
    // Without bifReturnOnlyFSDirs, a folder whose path does not fit comes back as its display
    // name, the last path component, and Execute still returns true.
    const Case cases[] = {
        {"path that fits", bifReturnOnlyFSDirs, root / "a", true, (root / "a").string()},
        {"path that fits, any item", 0, root / "b", true, (root / "b").string()},
        {"too long, any item: the display name", 0, deep, true, deep.filename().string()},
        {"too long, file-system folders only: refused", bifReturnOnlyFSDirs, deep, false, "before"},
    };
    for (const Case& c : cases) {
        TFolderDialogPos d(nullptr);
        d.Option = c.options;
        d.FolderName = "before";
        Answer(vcl::ModalAnswer::Choose(c.choose.string()));
        EXPECT_EQ(d.Execute(), c.result) << c.what;
        EXPECT_EQ(d.FolderName, c.folderName) << c.what;
    }
}

// The work area 20,30,1300,1014 is 1280x984. Centred, the box's left is 20+(1280-width)/2 and its
// top is 30+(984-height)/2, using the size the observer saw.
TEST_F(FolderDialog, DialogIsPlacedAsItsPositionSaysWhenItOpens) {
    WorkArea area(RECT{20, 30, 1300, 1014});
    TFolderDialogPos d(nullptr);
    d.Position()->Option = dpCenter;
    Answer(vcl::ModalAnswer::Press(mrCancel));
    d.Execute();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].left, 20 + (1280 - seen[0].width) / 2);
    EXPECT_EQ(seen[0].top, 30 + (984 - seen[0].height) / 2);

    // dpDesigned at X 5000 is pulled back so the right edge meets 1300, and Y 0 is pulled down to
    // the area's top, 30.
    d.Position()->Option = dpDesigned;
    d.Position()->X = 5000;
    d.Position()->Y = 0;
    d.Execute();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].left + seen[1].width, 1300);
    EXPECT_EQ(seen[1].top, 30);
}

// A deep folder's name shows whole: the tree's column is as wide as the names it shows, the tree
// scrolls sideways, and the folder it opens on lies in view.
TEST_F(FolderDialog, DeepFolderNameShowsWholeAndTheTreeScrollsSideways) {
    fs::path deep = root;
    // Six long segments make a deep path whose last name would be cut off in a narrow tree column.
    for (int i = 0; i < 6; ++i) deep /= "a-rather-long-folder-name-" + std::to_string(i);
    fs::create_directories(deep);
    TFolderDialogPos d(nullptr);
    d.InitialFolder = true;
    d.FolderName = deep.string();
    int columnWidth = 0, needed = 0, scrollRange = 0;
    bool nameInView = false;
    // Inspects the live tree inside the modal box before cancelling it. It records the column
    // width against the width the column's names need, the horizontal scroll range, and whether
    // the current item lies fully inside the viewport.
    vcl::SetModalObserver([&](const vcl::ModalInfo& info) {
        seen.push_back(info);
        auto* tree = QApplication::activeModalWidget()->findChild<QTreeView*>();
        columnWidth = tree->columnWidth(0);
        // sizeHintForColumn is called through QAbstractItemView, where it is public, because
        // QTreeView declares its override protected.
        needed = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0);
        scrollRange = tree->horizontalScrollBar()->maximum();
        QRect r = tree->visualRect(tree->currentIndex());
        int nameWidth = tree->sizeHintForIndex(tree->currentIndex()).width();
        // The name counts as in view only if its left edge is not scrolled off and its full hinted
        // width ends within the viewport.
        nameInView = r.left() >= 0 && r.left() + nameWidth <= tree->viewport()->width();
        return vcl::ModalAnswer::Press(mrCancel);
    });
    d.Execute();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, deep.string());
    EXPECT_GE(columnWidth, needed);
    EXPECT_GT(scrollRange, 0);
    EXPECT_TRUE(nameInView);
}

// The shell's browse call itself, as a caller other than the component sees it.
struct Notice {
    UINT msg;
    String path;  // of the selection, for BFFM_SELCHANGED
};

// Everything the callback gathers in one browse run: each notice in order, the path to preselect
// on BFFM_INITIALIZED, and the box's frame at that moment.
struct BrowseRun {
    std::vector<Notice> notices;
    String preselect;
    RECT frame{};
};

// Browse callback for SHBrowseForFolderA. data is the BROWSEINFO lParam, a BrowseRun. On
// BFFM_SELCHANGED, lParam is the selected item list, turned into a path. On BFFM_INITIALIZED, the
// frame is recorded and the preselection is sent with wParam TRUE, meaning lParam is a path
// string.
int RecordNotice(HWND wnd, UINT msg, LPARAM lParam, LPARAM data) {
    auto* run = reinterpret_cast<BrowseRun*>(data);
    Notice n{msg, {}};
    if (msg == BFFM_SELCHANGED) {
        char path[MAX_PATH];
        EXPECT_TRUE(SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path));
        n.path = path;
    }
    run->notices.push_back(n);
    if (msg == BFFM_INITIALIZED) {
        EXPECT_TRUE(GetWindowRect(wnd, &run->frame));
        EXPECT_TRUE(
            SendMessageA(wnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(run->preselect.c_str())));
    }
    // The return value is 0 for every notice this callback handles.
    return 0;
}

TEST_F(FolderDialog, ShellBrowseNotifiesAndReturnsAListCarryingThePath) {
    int before = vcl::ShellBlocksHeld();
    BrowseRun run;
    run.preselect = (root / "a").string();
    // The buffer starts as "untouched", so the check below proves the call wrote the chosen
    // folder's display name into it.
    char displayName[MAX_PATH + 1] = "untouched";
    BROWSEINFOA bi;
    bi.pszDisplayName = displayName;
    bi.lpszTitle = "Pick one";
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    bi.lpfn = RecordNotice;
    bi.lParam = reinterpret_cast<LPARAM>(&run);
    // iImage starts at -1 so its later value of 0 shows the call set it.
    bi.iImage = -1;
    Answer(vcl::ModalAnswer::Choose((root / "b").string()));
    LPITEMIDLIST chosen = SHBrowseForFolderA(&bi);
    ASSERT_NE(chosen, nullptr);

    // Three notices: initialized, then a selection change caused by the preselection sent from
    // inside that notice (path a), then the user's choice (path b).
    ASSERT_EQ(run.notices.size(), 3u);
    EXPECT_EQ(run.notices[0].msg, BFFM_INITIALIZED);
    EXPECT_EQ(run.notices[1].msg, BFFM_SELCHANGED);
    EXPECT_EQ(run.notices[1].path, (root / "a").string());
    EXPECT_EQ(run.notices[2].msg, BFFM_SELCHANGED);
    EXPECT_EQ(run.notices[2].path, (root / "b").string());
    // The frame read during BFFM_INITIALIZED has the width the modal observer reported for the
    // same box.
    EXPECT_EQ(run.frame.right - run.frame.left, seen.at(0).width);
    EXPECT_EQ(seen.at(0).text, "Pick one");

    char path[MAX_PATH];
    EXPECT_TRUE(SHGetPathFromIDListA(chosen, path));
    EXPECT_STREQ(path, (root / "b").c_str());
    EXPECT_STREQ(displayName, "b");
    EXPECT_EQ(bi.iImage, 0);
    SHFILEINFOA info;
    // SHGFI_PIDL makes the first argument the item list instead of a path string.
    EXPECT_NE(SHGetFileInfoA(reinterpret_cast<LPCSTR>(chosen), 0, &info, sizeof info,
                             SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ATTRIBUTES),
              0u);
    EXPECT_STREQ(info.szDisplayName, "b");
    EXPECT_STREQ(info.szTypeName, "File folder");
    EXPECT_EQ(info.dwAttributes, SFGAO_FOLDER | SFGAO_FILESYSTEM);

    // The caller owns the list and frees it through the task allocator; nothing else is held.
    IMalloc* malloc = nullptr;
    ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
    // While the caller holds the returned list, exactly one block more than before is outstanding.
    EXPECT_EQ(vcl::ShellBlocksHeld(), before + 1);
    malloc->Free(chosen);
    malloc->Release();
    EXPECT_EQ(vcl::ShellBlocksHeld(), before);

    // A null list yields failure and leaves the buffer as an empty string.
    EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
    EXPECT_STREQ(path, "");
}

// The main window's Browse button.
class Browse : public FolderDialog {
protected:
    // Each Browse test starts in env->folder: the process directory, CurrentFolder and the status
    // bar all name it, and a reload lists it.
    void SetUp() override {
        FolderDialog::SetUp();
        fs::current_path(env->folder);
        CurrentFolder = env->folder.string();
        frmMain->StatusBar1->SetPanelText(0, CurrentFolder);
        frmMain->btnReloadClick(nullptr);
    }
    // Clears any OnClose hook a test put on the main window's shared component, then puts the
    // current folder back so the next test starts where SetUp expects.
    void TearDown() override {
        frmMain->FolderDlgPos->OnClose = nullptr;
        fs::current_path(env->folder);
        CurrentFolder = env->folder.string();
        FolderDialog::TearDown();
    }
    std::vector<String> ListedNames() const {
        std::vector<String> names;
        TStringGrid* g = frmMain->grdFileList;
        for (int r = g->FixedRows(); r < g->RowCount(); ++r) names.push_back(g->Cell(0, r));
        return names;
    }
};

TEST_F(Browse, ChosenFolderBecomesCurrentShownAndListed) {
    // An update file in b makes b's listing differ from that of env->folder, which holds none.
    std::ofstream(root / "b" / "KM317_V0101.ZRB") << "";
    Answer(vcl::ModalAnswer::Choose((root / "b").string()));
    frmMain->btnBrowse->Click();

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, env->folder.string());  // opened on the current folder
    EXPECT_EQ(fs::current_path(), root / "b");
    EXPECT_EQ(CurrentFolder, (root / "b").string());
    EXPECT_EQ(frmMain->StatusBar1->Panel(0).Text, (root / "b").string());
    // The list is the new folder's: what a reload there gives. The folder Browse started in holds
    // no update file, so a list left from it would differ.
    std::vector<String> listed = ListedNames();
    // A fresh reload in b must list the same names, proving Browse itself reloaded the new folder.
    frmMain->btnReloadClick(nullptr);
    EXPECT_EQ(listed, ListedNames());

    // The next Browse opens on the new folder.
    Answer(vcl::ModalAnswer::Press(mrCancel));
    frmMain->btnBrowse->Click();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, (root / "b").string());
}

TEST_F(Browse, CancelChangesNothing) {
    std::ofstream(root / "b" / "KM317_V0101.ZRB") << "";
    // Selection and listing are saved before the dialog runs, to prove two cancelled Browse runs
    // leave both alone.
    String selected = SelectedFile;
    std::vector<String> listed = ListedNames();
    for (int i = 0; i < 2; ++i) {
        vcl::ModalAnswer a = vcl::ModalAnswer::Press(mrCancel);
        a.selectPath = (root / "b").string();
        Answer(a);
        frmMain->btnBrowse->Click();
        ASSERT_EQ(seen.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(seen[static_cast<size_t>(i)].path, env->folder.string()) << "Browse " << i + 1;
        EXPECT_EQ(fs::current_path(), env->folder);
        EXPECT_EQ(CurrentFolder, env->folder.string());
        EXPECT_EQ(frmMain->StatusBar1->Panel(0).Text, env->folder.string());
        EXPECT_EQ(ListedNames(), listed);
        EXPECT_EQ(SelectedFile, selected);
    }
}

TEST_F(Browse, FolderThatCannotBeMadeCurrentChangesNothing) {
    // The folder disappears between the choice and the change of directory.
    frmMain->FolderDlgPos->OnClose = [this](TObject*) { fs::remove_all(root / "b"); };
    Answer(vcl::ModalAnswer::Choose((root / "b").string()));
    frmMain->btnBrowse->Click();
    // The component still reports the chosen folder, but the directory, CurrentFolder and the
    // status bar all keep env->folder.
    EXPECT_EQ(frmMain->FolderDlgPos->FolderName, (root / "b").string());
    EXPECT_EQ(fs::current_path(), env->folder);
    EXPECT_EQ(CurrentFolder, env->folder.string());
    EXPECT_EQ(frmMain->StatusBar1->Panel(0).Text, env->folder.string());
}

// Folder names are bytes as the file system gives them: a name that is not valid UTF-8 is listed
// and can be chosen, and the dialog opens on such a folder when it is the current one.
TEST_F(Browse, FolderWhoseNameIsNotUtf8IsOpenedOnAndCanBeChosen) {
    const fs::path odd = root / std::string("caf\xe9");
    fs::create_directories(odd / "inner");
    Answer(vcl::ModalAnswer::Choose(odd.string()));
    frmMain->btnBrowse->Click();
    EXPECT_EQ(fs::current_path(), odd);
    EXPECT_EQ(CurrentFolder, odd.string());

    // Started there (or come there by an earlier Browse): the dialog opens on it.
    fs::current_path(odd);
    CurrentFolder = odd.string();
    Answer(vcl::ModalAnswer::Choose((odd / "inner").string()));
    frmMain->btnBrowse->Click();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, odd.string());
    EXPECT_EQ(CurrentFolder, (odd / "inner").string());
}

}  // namespace
