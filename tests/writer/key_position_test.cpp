// A scrambled update file decodes on the main window's key position, which each decoded line moves
// on. Every build reads the file from key position 0 all the same: the preview of each selection
// and each write attempt after it. The file is chosen in the list as the user chooses it, and the
// image it must give is written out here byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "U_Global.h"
#include "U_Radio.h"
#include "fw.h"
#include "scrambler.h"
#include "update_file/U_FileAccess.h"
#include "write_bench.h"

namespace krbtest {
namespace {

// The list lists the current folder, and the selection and the write open the file by its name.
class KeyPosition : public ::testing::Test {
protected:
    // Writes the file into the folder and selects it in the list, as Reload does.
    void ListAndSelect(const std::string& name, const std::vector<String>& records) {
        std::ofstream(bench_.Folder() / name, std::ios::binary) << UpdateFileText({"notes"}, records, true);
        frmMain->btnReload->Click();
        ASSERT_EQ(SelectedFile, name);
    }
    static std::vector<String> Preview() {
        std::vector<String> lines;
        TStrings* memo = frmMain->Memo1->Lines();
        for (int i = 0; i < memo->Count(); ++i) lines.push_back(memo->Get(i));
        return lines;
    }
    static FirmwareImage ErasedImage() {
        FirmwareImage image;
        image.fill(0xFF);
        return image;
    }

    WriteBench bench_;
    InFolder inFolder_{bench_.Folder()};
};

TEST_F(KeyPosition, EverySelectionOfAScrambledFilePreviewsItsImage) {
    FirmwareImage image = ErasedImage();
    std::fill(image.end() - 16, image.end(), 0x5A);
    const std::vector<String> preview{"notes", ChecksumText(ImageChecksum(image))};

    ListAndSelect("KM317_V0003.ZRB",
                  {SRecord('0', 0, {'H', 'D', 'R'}),
                   SRecord('2', 0x5FFF0, std::vector<std::uint8_t>(16, 0x5A)), "S9030000FC"});
    EXPECT_EQ(Preview(), preview);
    // The next selection finds the key position where this preview's decoding left it.
    EXPECT_NE(frmMain->FKeyPos, 0);
    frmMain->grdFileList->UserClickRow(1);
    EXPECT_EQ(Preview(), preview);
    frmMain->grdFileList->UserClickRow(1);
    EXPECT_EQ(Preview(), preview);
}

TEST_F(KeyPosition, WriteAfterThePreviewProgramsTheImageOfAScrambledFile) {
    // Blocks 0 and 2 hold data; the last record's block is the last one programmed.
    FirmwareImage image = ErasedImage();
    const std::vector<std::uint8_t> low{0x01, 0x02, 0x03}, high{0xAA, 0xBB, 0xCC, 0xDD};
    std::copy(low.begin(), low.end(), image.begin() + 0x0040);
    std::copy(high.begin(), high.end(), image.begin() + 0x0100);

    ListAndSelect("KM317_V0004.ZRB", {SRecord('0', 0, {'H', 'D', 'R'}), SRecord('1', 0x0040, low),
                                      SRecord('1', 0x0100, high), "S9030000FC"});
    ASSERT_EQ(Preview(), (std::vector<String>{"notes", ChecksumText(ImageChecksum(image))}));
    // The write's build finds the key position where the preview's decoding left it.
    ASSERT_NE(frmMain->FKeyPos, 0);

    auto& radio = bench_.StartRadio();
    bench_.Answer(vcl::ModalAnswer::Press(mrOk));
    bench_.ClickWrite();
    ASSERT_EQ(bench_.Boxes().size(), 1u);
    EXPECT_EQ(bench_.Boxes()[0].info.text, "Ok ?");
    EXPECT_EQ(radio.Report().blocksProgrammed, 3);
    std::vector<std::uint8_t> flash = radio.Flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(PcSumText, Format("CHECKSUM\r\n        %8.8X (PC)", ImageChecksum(image)));
}

}  // namespace
}  // namespace krbtest
