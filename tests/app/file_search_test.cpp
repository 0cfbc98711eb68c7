// The run-time library's wildcard file search, as the update-file list uses it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "test_folder.h"
#include "vcl/datetime.h"
#include "vcl/filesearch.h"

namespace {

// Collects every match of a pattern. FindClose is called only when FindFirst succeeded, and the
// names are sorted so the delivery order of the search does not matter.
std::vector<std::string> Found(const std::string& path, int attr) {
    std::vector<std::string> names;
    TSearchRec rec;
    if (FindFirst(path, attr, rec) == 0) {
        do names.push_back(rec.Name);
        while (FindNext(rec) == 0);
        FindClose(rec);
    }
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

TEST(FileSearch, EachQuestionMarkIsExactlyOneCharacterAndCaseIsIgnored) {
    TestFolder dir;
    for (const char* n :
         {"KM317_V0102.ZRB", "km317_v0103.zrb", "Km317_V0104.Zrb", "KM317_V012.ZRB", "KM317_V01023.ZRB",
          "KM317_V0102.ZRB.bak", "XKM317_V0102.ZRB", "KM317_V0é2.ZRB", "KM317_V0é12.ZRB"})
        dir.Write(n, "S0\n");
    // "é" is one character of two bytes: three characters do not fill four "?".
    EXPECT_EQ(Found(dir.Str() + "/KM317_V????.ZRB", faAnyFile),
              (Names{"KM317_V0102.ZRB", "KM317_V0é12.ZRB", "Km317_V0104.Zrb", "km317_v0103.zrb"}));
    // A "*" matches whatever follows, so the name ending in .bak is found. The plain name without
    // .bak stops at .ZRB and is not.
    EXPECT_EQ(Found(dir.Str() + "/*.bak", faAnyFile), (Names{"KM317_V0102.ZRB.bak"}));
    EXPECT_EQ(Found(dir.Str() + "/x*", faAnyFile), (Names{"XKM317_V0102.ZRB"}));
}

TEST(FileSearch, AttributeMaskAdmitsFoldersAndHiddenEntries) {
    TestFolder dir;
    dir.Write("a.zrb", "");
    dir.Write(".b.zrb", "");
    dir.MakeFolder("c.zrb");
    dir.Write("d.zrb", "");
    chmod((dir.Path() / "d.zrb").c_str(), 0444);
    EXPECT_EQ(Found(dir.Str() + "/*.zrb", faAnyFile), (Names{".b.zrb", "a.zrb", "c.zrb", "d.zrb"}));
    // Attribute 0 still admits files but drops the dot-named hidden file and the folder.
    EXPECT_EQ(Found(dir.Str() + "/*.zrb", 0), (Names{"a.zrb", "d.zrb"})) << "read-only never excludes";
    // faDirectory admits the folder while still dropping the hidden file.
    EXPECT_EQ(Found(dir.Str() + "/*.zrb", faDirectory), (Names{"a.zrb", "c.zrb", "d.zrb"}));

    TSearchRec rec;
    ASSERT_EQ(FindFirst(dir.Str() + "/c.zrb", faAnyFile, rec), 0);
    EXPECT_EQ(rec.Attr, faDirectory);
    FindClose(rec);
    ASSERT_EQ(FindFirst(dir.Str() + "/d.zrb", faAnyFile, rec), 0);
    EXPECT_EQ(rec.Attr, faReadOnly);
    FindClose(rec);
}

TEST(FileSearch, RecordHoldsNameSizeAndPackedLastWriteTime) {
    TestFolder dir;
    std::time_t t = LocalTime(2013, 1, 9, 10, 15, 7);
    dir.Write("KM317_V0102.ZRB", "12345", t);
    TSearchRec rec;
    ASSERT_EQ(FindFirst(dir.Str() + "/KM317_V????.ZRB", faAnyFile, rec), 0);
    EXPECT_EQ(rec.Name, "KM317_V0102.ZRB");
    EXPECT_EQ(rec.Size, 5);
    EXPECT_EQ(rec.Time, DateTimeToFileDate(t));
    // The packed time keeps seconds in steps of two, so 10:15:07 reads back as 10:15:06.
    EXPECT_EQ(FileDateToDateTime(rec.Time), EncodeDate(2013, 1, 9) + EncodeTime(10, 15, 6, 0));
    // Past the last match, FindNext reports ENOENT.
    EXPECT_EQ(FindNext(rec), ENOENT);
    FindClose(rec);
    FindClose(rec);  // closing twice is harmless
}

TEST(FileSearch, NoMatchOrMissingFolderFailsWithNothingOpen) {
    TestFolder dir;
    dir.Write("other.txt", "");
    TSearchRec rec;
    EXPECT_EQ(FindFirst(dir.Str() + "/KM317_V????.ZRB", faAnyFile, rec), ENOENT);
    // A failed FindFirst leaves no handle, so the caller has nothing to close.
    EXPECT_EQ(rec.FindHandle, nullptr);
    EXPECT_NE(FindFirst(dir.Str() + "/missing/KM317_V????.ZRB", faAnyFile, rec), 0);
    EXPECT_EQ(rec.FindHandle, nullptr);
}

TEST(FileSearch, PathWithoutFolderSearchesTheCurrentDirectory) {
    TestFolder dir;
    dir.Write("here.zrb", "");
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    Names found = Found("*.zrb", faAnyFile);
    // The old directory is restored before the check, so a failed expectation does not leave later
    // tests in dir.
    std::filesystem::current_path(old);
    EXPECT_EQ(found, (Names{"here.zrb"}));
}

}  // namespace
