// Our download files: each reader refuses what is damaged, and the library's
// loads and checks report what the station's menus and "Test" rely on.
#include <gtest/gtest.h>

#include "config/temp_dir.h"
#include "dl/dl_format.h"
#include "dl/dl_library.h"
#include "dl/dl_protocol.h"
#include "dl/dl_session.h"

namespace veltora::dl::test {
namespace {

using veltora::testing::TTempDir;

// A damage applied to a freshly built file, and whether the parser must still accept it.
struct TDamageCase {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> Damage;
  bool StillValid;
};

class RomImageBytes : public ::testing::TestWithParam<TDamageCase> {};

// Builds an image with load address 0x1000, the version text and 300 payload bytes, then damages
// it. Version and address are compared only when the image stays valid, and a refusal prints the
// parser's error text.
TEST_P(RomImageBytes, ParserJudgesDamage) {
  std::vector<std::uint8_t> bytes = BuildRomImage(0x1000, "Ostra_2.0,0001", std::vector<std::uint8_t>(300, 0x5A));
  GetParam().Damage(bytes);
  TRomImage image;
  std::string error;
  EXPECT_EQ(ParseRomImage(bytes, image, error), GetParam().StillValid) << error;
  if (GetParam().StillValid) {
    EXPECT_EQ(image.Version, "Ostra_2.0,0001");
    EXPECT_EQ(image.LoadAddress, 0x1000u);
  }
}

// A dropped byte and an added byte are both refused, so the length must match exactly. Overwriting
// the 32 bytes from offset 16 leaves no terminator in that field, and that is refused too.
INSTANTIATE_TEST_SUITE_P(
    Damage, RomImageBytes,
    ::testing::Values(TDamageCase{"Intact", [](auto&) {}, true},
                      TDamageCase{"PayloadByteFlipped", [](auto& b) { b[100] ^= 1; }, false},
                      TDamageCase{"Truncated", [](auto& b) { b.pop_back(); }, false},
                      TDamageCase{"TrailingByte", [](auto& b) { b.push_back(0); }, false},
                      TDamageCase{"WrongMagic", [](auto& b) { b[0] = 'X'; }, false},
                      TDamageCase{"Empty", [](auto& b) { b.clear(); }, false},
                      TDamageCase{"VersionNotTerminated", [](auto& b) { std::fill_n(b.begin() + 16, 32, 'A'); },
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

class DaFileBytes : public ::testing::TestWithParam<TDamageCase> {};

// Builds an agent file for the 7120 option with 64 body bytes. Each damage must be refused, and
// the intact file accepted.
TEST_P(DaFileBytes, ParserJudgesDamage) {
  std::vector<std::uint8_t> bytes = BuildDaFile(kDaVersion, kChipOption7120, std::vector<std::uint8_t>(64, 1));
  GetParam().Damage(bytes);
  TDaFile da;
  std::string error;
  EXPECT_EQ(ParseDaFile(bytes, da, error), GetParam().StillValid) << error;
}

INSTANTIATE_TEST_SUITE_P(Damage, DaFileBytes,
                         ::testing::Values(TDamageCase{"Intact", [](auto&) {}, true},
                                           TDamageCase{"BodyByteFlipped", [](auto& b) { b[30] ^= 0x80; }, false},
                                           TDamageCase{"VersionChangedWithoutSum", [](auto& b) { b[8] ^= 1; }, false},
                                           TDamageCase{"Truncated", [](auto& b) { b.erase(b.end() - 5, b.end()); }, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TScatterCase {
  const char* name;
  const char* Text;
  bool Valid;
};

class ScatterText : public ::testing::TestWithParam<TScatterCase> {};

// Each region line needs a name, a start and a length, in decimal or 0x hex. Comments after # and
// blank lines are skipped, and at least one region is required.
TEST_P(ScatterText, ParserJudgesLine) {
  std::vector<TScatterRegion> regions;
  std::string error;
  EXPECT_EQ(ParseScatter(GetParam().Text, regions, error), GetParam().Valid) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScatterText,
    ::testing::Values(TScatterCase{"OneRegion", "ROM 0x0 0x200000\n", true},
                      TScatterCase{"CommentsAndBlanks", "# x\n\n  ROM 0 4096 # tail\n", true},
                      TScatterCase{"NoRegion", "# nothing\n", false},
                      TScatterCase{"MissingLength", "ROM 0x0\n", false},
                      TScatterCase{"ExtraField", "ROM 0 1 2\n", false},
                      TScatterCase{"ZeroLength", "ROM 0 0\n", false},
                      TScatterCase{"PastFourGigabytes", "ROM 0xFFFFFF00 0x1000\n", false},
                      TScatterCase{"NotANumber", "ROM zero 0x10\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both checksums are pinned to fixed results for the nine-character string. Any change of
// polynomial, start value or bit order changes them.
TEST(Checksums, KnownValues) {
  const std::string text = "123456789";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(Crc32(p, text.size()), 0xCBF43926u);
  EXPECT_EQ(Crc16(p, text.size()), 0x29B1u);
}

// At ten bits per byte on the line, Block × Window bytes must drain within one second. At 4800
// baud that is at most 480 bytes, so a block of at least 256 bytes leaves a window of 1. At 921600
// baud up to 92160 bytes fit, so 4096-byte blocks allow a window of 22.
TEST(BlockPlan, BlocksCarryAboutATenthOfASecondAndFitTheWriteDeadline) {
  for (int baud : {4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400, 460800, 921600}) {
    SCOPED_TRACE(baud);
    const TBlockPlan plan = PlanBlocks(baud);
    EXPECT_GE(plan.Block, 256u);
    EXPECT_LE(plan.Block, 4096u);
    EXPECT_GE(plan.Window, 1u);
    // What is in flight drains within the port's write deadline (1 s).
    EXPECT_LE(static_cast<double>(plan.Block * plan.Window) * 10 / baud, 1.0);
  }
}

class LibraryLoads : public ::testing::Test {
 protected:
  // The library gets no first argument and a port enumerator that finds none, because these tests
  // only load files. The DA files differ only in version (current against 0x0101). The high image
  // starts at 0x1FFFF0 with 100 bytes, so it ends at 0x200054, past the scatter region's end at
  // 0x200000.
  LibraryLoads() : Lib(nullptr, [] { return std::vector<int>{}; }) {
    Lib.DlCreateDaHandle(&Da);
    Lib.DlCreateRomHandle(&Rom);
    WriteFileBytes(Dir.Path("agent.da"), BuildDaFile(kDaVersion, kChipOption7110, {1, 2, 3}));
    WriteFileBytes(Dir.Path("old.da"), BuildDaFile(0x0101, kChipOption7110, {1, 2, 3}));
    WriteFileBytes(Dir.Path("fw.rom"), BuildRomImage(0, "Ostra_2.0,0001", std::vector<std::uint8_t>(100, 7)));
    WriteFileBytes(Dir.Path("high.rom"), BuildRomImage(0x1FFFF0, "Ostra_2.0,0001", std::vector<std::uint8_t>(100, 7)));
    const std::string scatter = BuildScatter({{"ROM", 0, 0x200000}});
    WriteFileBytes(Dir.Path("scat.txt"), std::vector<std::uint8_t>(scatter.begin(), scatter.end()));
  }
  TTempDir Dir;
  TDownloadLibrary Lib;
  DlHandle Da = 0, Rom = 0;
};

// Loading does not check the version or chip series; DlCheckDa does. That is why old.da loads but
// fails the check, and why switching the chip option after a good load also fails it. A missing
// file, a ROM file and /dev/zero are all refused at load time.
TEST_F(LibraryLoads, DaCheckNeedsAnIntactFileOfOurVersionForTheChosenSeries) {
  EXPECT_NE(Lib.DlCheckDa(Da), 0u);  // nothing loaded
  Lib.DlSetDaChip(Da, kChipOption7110);
  EXPECT_TRUE(DlLoaded(Lib.DlLoadDa(Da, Dir.Path("agent.da"))));
  TDlInfo info;
  EXPECT_EQ(Lib.DlCheckDa(Da, &info), 0u);
  EXPECT_EQ(info.Version, kDaVersion);
  Lib.DlSetDaChip(Da, kChipOption7120);
  EXPECT_NE(Lib.DlCheckDa(Da), 0u);  // made for the other series
  Lib.DlSetDaChip(Da, kChipOption7110);
  EXPECT_TRUE(DlLoaded(Lib.DlLoadDa(Da, Dir.Path("old.da"))));
  EXPECT_NE(Lib.DlCheckDa(Da), 0u);  // another protocol version
  EXPECT_FALSE(DlLoaded(Lib.DlLoadDa(Da, Dir.Path("missing.da"))));
  EXPECT_FALSE(DlLoaded(Lib.DlLoadDa(Da, Dir.Path("fw.rom"))));
  EXPECT_FALSE(DlLoaded(Lib.DlLoadDa(Da, "/dev/zero")));  // a wrong path, not the memory's end
}

// The scatter file must be loaded before any image. An image that ends past the region is refused.
// A loaded image passes DlCheckRom only after DlEnableRom, and fails again after it is unloaded.
TEST_F(LibraryLoads, RomNeedsTheScatterFileAndMustFitItsRegion) {
  EXPECT_FALSE(DlLoaded(Lib.DlLoadRom(Rom, 0, Dir.Path("fw.rom"))));  // no scatter yet
  EXPECT_FALSE(DlLoaded(Lib.DlLoadScatter(Rom, "/dev/zero")));
  EXPECT_TRUE(DlLoaded(Lib.DlLoadScatter(Rom, Dir.Path("scat.txt"))));
  EXPECT_FALSE(DlLoaded(Lib.DlLoadRom(Rom, 0, "/dev/zero")));
  EXPECT_FALSE(DlLoaded(Lib.DlLoadRom(Rom, 0, Dir.Path("high.rom"))));  // ends past the region
  EXPECT_TRUE(DlLoaded(Lib.DlLoadRom(Rom, 0, Dir.Path("fw.rom"))));
  EXPECT_NE(Lib.DlCheckRom(Rom), 0u);  // not enabled yet
  Lib.DlEnableRom(Rom, 0, 1);
  TDlInfo info;
  EXPECT_EQ(Lib.DlCheckRom(Rom, &info), 0u);
  EXPECT_EQ(info.Text, "Ostra_2.0,0001");
  Lib.DlUnloadRom(Rom, 0);
  EXPECT_NE(Lib.DlCheckRom(Rom), 0u);
}

// The list is preset to {9} to show it is emptied when no port is found, with result 2. Port 300
// is left out while the enumeration order 3, 1 is kept. An enumerator that throws gives a nonzero
// result other than 2, so it is not taken for "no ports".
TEST(LibraryPorts, EnumerationSaysWhenThereIsNone) {
  TDownloadLibrary none(nullptr, [] { return std::vector<int>{}; });
  std::vector<std::uint16_t> ports{9};
  EXPECT_EQ(none.DlEnumPorts(ports), 2u);
  EXPECT_TRUE(ports.empty());
  TDownloadLibrary some(nullptr, [] { return std::vector<int>{3, 1, 300}; });
  EXPECT_EQ(some.DlEnumPorts(ports), 0u);
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{3, 1}));
  TDownloadLibrary broken(nullptr, []() -> std::vector<int> { throw std::runtime_error("no /dev"); });
  EXPECT_NE(broken.DlEnumPorts(ports), 0u);
  EXPECT_NE(broken.DlEnumPorts(ports), 2u);
}

// A known chip ID maps through its type to its name. Type 0 is named "Unknown", and an unknown ID
// gives nullptr.
TEST(FlashTypes, NamesByNumber) {
  TDownloadLibrary lib(nullptr, nullptr);
  EXPECT_STREQ(lib.DlFlashTypeName(FindFlashType(0xC22015)->Type), "MX25L1605D");
  EXPECT_STREQ(lib.DlFlashTypeName(0), "Unknown");
  EXPECT_EQ(FindFlashType(0x123456), nullptr);
}

}  // namespace
}  // namespace veltora::dl::test
