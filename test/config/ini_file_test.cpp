/*
 * Tests the TIniFile reader and writer and its number helpers against literal texts and files in a
 * temporary folder. Parse cases fix which integer and float spellings are accepted and the value
 * each gives. Read cases fix name matching, defaults and comment handling. Write cases require
 * every untouched byte, line ending and byte order mark to survive an edit. File cases cover
 * missing, unreadable and oversized paths, replacement on save, file modes under the umask, and
 * when a symbolic link is followed or refused on save.
 */
#include "config/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "config/temp_dir.h"

namespace veltora {
namespace {

using testing::ReadText;
using testing::TTempDir;
using testing::WriteText;

// One parse case: the text, whether it must be accepted, and the value expected when it is.
struct IntCase {
  const char* Text;
  bool Ok;
  std::int32_t Value;
};

TEST(IniNumbers, IntegerFormsAndRejects) {
  // Hex in the forms 0x, 0X and $ is read as a 32-bit pattern, so 0xFFFFFFFF gives -1. Decimal
  // beyond int32 (2147483648) and hex beyond 32 bits (0x100000000) are rejected. -2147483647 - 1
  // spells INT32_MIN without an out-of-range literal.
  const IntCase cases[] = {
      {"42", true, 42},           {" 42 ", true, 42},         {"-7", true, -7},
      {"+7", true, 7},            {"0x1F", true, 31},         {"0X1f", true, 31},
      {"$1F", true, 31},          {"-0x10", true, -16},       {"0xFFFFFFFF", true, -1},
      {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},   {"0x100000000", false, 0},  {"", false, 0},
      {"abc", false, 0},          {"12abc", false, 0},        {"0x", false, 0},
      {"0xG1", false, 0},         {"1.5", false, 0},          {"-", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const IntCase& c : cases) {
    // Seeded with 12345, so an accepted case that never wrote v would show as a wrong value.
    std::int32_t v = 12345;
    EXPECT_EQ(ParseIniInteger(c.Text, &v), c.Ok) << '"' << c.Text << '"';
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << '"' << c.Text << '"';
    }
  }
}

TEST(IniNumbers, FloatIsWrittenFromTheWidenedSingleWith15Digits) {
  // 0.85f widened to double is 0.8500000238418579..., printed with 15 significant digits; whole
  // and short values lose their trailing zeros.
  EXPECT_EQ(FormatIniFloat(0.85f), "0.850000023841858");
  EXPECT_EQ(FormatIniFloat(40.0f), "40");
  EXPECT_EQ(FormatIniFloat(2.5f), "2.5");
  EXPECT_EQ(FormatIniFloat(-1.0f), "-1");
  float back = 0;
  ASSERT_TRUE(ParseIniFloat("0.850000023841858", &back));
  EXPECT_EQ(back, 0.85f);  // the same single, bit for bit
  // Each value must survive format then parse bit for bit, from tiny to near the largest finite
  // single.
  for (float f : {0.85f, 7.0f, 1e-5f, 123456.789f, -0.1f, 3.4e38f}) {
    ASSERT_TRUE(ParseIniFloat(FormatIniFloat(f), &back)) << FormatIniFloat(f);
    EXPECT_EQ(back, f) << FormatIniFloat(f);
  }
}

TEST(IniNumbers, FloatRejectsWhatIsNotAFiniteSingle) {
  float v;
  // 1e39 is beyond the largest finite single, so it is rejected rather than read as infinity; a
  // decimal comma is rejected as well.
  for (const char* bad : {"", "abc", "1.5x", "nan", "inf", "-inf", "1e39", "0x1p3", "1,5"})
    EXPECT_FALSE(ParseIniFloat(bad, &v)) << bad;
  for (const char* good : {"1", " 2.5 ", "+3", "-4.25", ".5", "1E-5", "1e+02"})
    EXPECT_TRUE(ParseIniFloat(good, &v)) << good;
}

TEST(IniRead, MissingPresentEmptyAndMalformedKeys) {
  TIniFile ini;
  ini.LoadText(
      "[Basic]\n"
      "Empty=\n"
      "Blank=   \n"
      "Word=abc\n"
      "Hex=0x1F\n"
      "Num = 12 \n"
      "Ratio=0.850000023841858\n"
      "BadRatio=zero\n"
      "Flag=5\n"
      "Text=  spaced out  \n"
      "Device Name=GPS-7\n");
  // A missing key yields the default, but a present empty or blank one reads as "" for strings;
  // integer reads fall back to the default on empty or non-numeric text.
  EXPECT_EQ(ini.ReadString("Basic", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Basic", "Empty", "def"), "");
  EXPECT_EQ(ini.ReadString("Basic", "Blank", "def"), "");
  EXPECT_EQ(ini.ReadInteger("Basic", "Empty", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Basic", "Word", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Basic", "Hex", 7), 31);
  EXPECT_EQ(ini.ReadInteger("Basic", "Num", 7), 12);
  EXPECT_EQ(ini.ReadFloat("Basic", "Ratio", 1.0f), 0.85f);
  EXPECT_EQ(ini.ReadFloat("Basic", "BadRatio", 1.5f), 1.5f);
  // Any nonzero number reads as true.
  EXPECT_TRUE(ini.ReadBool("Basic", "Flag", false));
  EXPECT_TRUE(ini.ReadBool("Basic", "Word", true));  // not a number: default
  // Values are trimmed at both ends, while key names keep their inner spaces.
  EXPECT_EQ(ini.ReadString("Basic", "Text", ""), "spaced out");
  EXPECT_EQ(ini.ReadString("Basic", "Device Name", ""), "GPS-7");
  EXPECT_EQ(ini.ReadString("Other", "Num", "none"), "none");
}

TEST(IniRead, NamesIgnoreCaseAndTheFirstOccurrenceWins) {
  TIniFile ini;
  // Section and key names ignore case, and the first match wins, even over a later section of the
  // same name.
  ini.LoadText("[system]\nCOMSELECT=3,\ncomselect=4,\n[System]\nComSelect=9,\n");
  EXPECT_EQ(ini.ReadString("System", "ComSelect", ""), "3,");
}

TEST(IniRead, KeysOfTheNextSectionDoNotLeakBack) {
  TIniFile ini;
  ini.LoadText("[Basic]\nA=1\n[Extra]\nB=2\n");
  EXPECT_FALSE(ini.HasKey("Basic", "B"));
  EXPECT_TRUE(ini.HasKey("Extra", "B"));
}

TEST(IniRead, CommentsAreNotKeys) {
  TIniFile ini;
  // Lines starting with ; or # are skipped whole, so neither the raw text nor the name after the
  // sign becomes a key.
  ini.LoadText("[Basic]\n;A=1\n# B=2\nC=3\n");
  EXPECT_FALSE(ini.HasKey("Basic", ";A"));
  EXPECT_FALSE(ini.HasKey("Basic", "A"));
  EXPECT_FALSE(ini.HasKey("Basic", "# B"));
  EXPECT_EQ(ini.ReadInteger("Basic", "C", 0), 3);
}

TEST(IniWrite, ReplacesInPlaceAndKeepsEveryOtherByte) {
  // CRLF endings, a comment, a blank line, the spacing of another key and an unknown section must
  // all survive a one-key write byte for byte.
  const std::string before =
      "; station 4, line B\r\n"
      "[System]\r\n"
      "ComSelect=1,\r\n"
      "Custom = keep me  \r\n"
      "\r\n"
      "[Unknown]\r\n"
      "x=y\r\n";
  TIniFile ini;
  ini.LoadText(before);
  ini.WriteString("System", "ComSelect", "3,5,");
  EXPECT_EQ(ini.Text(),
            "; station 4, line B\r\n"
            "[System]\r\n"
            "ComSelect=3,5,\r\n"
            "Custom = keep me  \r\n"
            "\r\n"
            "[Unknown]\r\n"
            "x=y\r\n");
}

TEST(IniWrite, AnUnchangedValueKeepsItsSpelling) {
  TIniFile ini;
  ini.LoadText("[Basic]\nSVid =  29 \n");
  // Writing the stored value leaves the line as it was; a new value keeps the text before it
  // ("SVid =  ") but drops the trailing space.
  ini.WriteInteger("Basic", "SVid", 29);
  EXPECT_EQ(ini.Text(), "[Basic]\nSVid =  29 \n");
  ini.WriteInteger("Basic", "SVid", 30);
  EXPECT_EQ(ini.Text(), "[Basic]\nSVid =  30\n");
}

TEST(IniWrite, NewKeyGoesToTheEndOfItsSectionBeforeBlankLines) {
  TIniFile ini;
  // New keys go after the last key of their section, ahead of its trailing blank lines, and the
  // missing final newline is added.
  ini.LoadText("[System]\nA=1\n\n[Basic]\nB=2");
  ini.WriteString("System", "C", "3");
  ini.WriteString("Basic", "D", "4");
  EXPECT_EQ(ini.Text(), "[System]\nA=1\nC=3\n\n[Basic]\nB=2\nD=4\n");
}

TEST(IniWrite, MissingSectionIsAppended) {
  TIniFile ini;
  // A new section is appended using the file's CRLF ending; booleans are written as 1. An empty
  // file gets LF endings.
  ini.LoadText("[System]\r\nA=1");
  ini.WriteBool("Option", "7110", true);
  ini.WriteFloat("Option", "Ratio", 0.85f);
  EXPECT_EQ(ini.Text(), "[System]\r\nA=1\r\n[Option]\r\n7110=1\r\nRatio=0.850000023841858\r\n");
  TIniFile fresh;
  fresh.WriteInteger("System", "Enable_Test", 1);
  EXPECT_EQ(fresh.Text(), "[System]\nEnable_Test=1\n");
}

TEST(IniWrite, LineBreaksInAValueCannotAddKeys) {
  TIniFile ini;
  // Each line break turns into a space (\n one, \r\n two), so the value stays on one line and no
  // KVZ key appears.
  ini.WriteString("Extra", "Device Name", "GPS\n[Extra]\r\nKVZ=0");
  EXPECT_EQ(ini.ReadString("Extra", "Device Name", ""), "GPS [Extra]  KVZ=0");
  EXPECT_FALSE(ini.HasKey("Extra", "KVZ"));
}

TEST(IniWrite, ByteOrderMarkIsKept) {
  TIniFile ini;
  // The byte order mark does not spoil the first section name and is written back in front.
  ini.LoadText("\xEF\xBB\xBF[System]\nA=1\n");
  EXPECT_EQ(ini.ReadInteger("System", "A", 0), 1);
  ini.WriteInteger("System", "A", 2);
  EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[System]\nA=2\n");
}

TEST(IniFile, MissingFileReadsAsEmpty) {
  TTempDir dir;
  TIniFile ini;
  EXPECT_EQ(ini.LoadFile(dir.Path("none.ini")), TIniLoadStatus::Missing);
  EXPECT_EQ(ini.Text(), "");
}

TEST(IniFile, UnreadablePathIsAnErrorNotAnEmptyFile) {
  TTempDir dir;
  // A directory at the path is an Error with a message, not Missing.
  std::filesystem::create_directory(dir.Path("Veltora.ini"));
  TIniFile ini;
  EXPECT_EQ(ini.LoadFile(dir.Path("Veltora.ini")), TIniLoadStatus::Error);
  EXPECT_FALSE(ini.LastError().empty());
}

TEST(IniFile, SaveReplacesAtomicallyKeepsModeAndLeavesNoTemporary) {
  TTempDir dir;
  const std::string path = dir.Path("Veltora.ini");
  WriteText(path, "[System]\nA=1\n");
  ::chmod(path.c_str(), 0640);
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(path), TIniLoadStatus::Loaded);
  ini.WriteInteger("System", "A", 2);
  ASSERT_TRUE(ini.Save(path)) << ini.LastError();
  EXPECT_EQ(ReadText(path), "[System]\nA=2\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only the ini file may remain in the folder after the save.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Dir())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

// A new file (it may hold the stored password) gets what the umask allows,
// never more; an existing one keeps its mode.
TEST(IniFile, ANewFileFollowsTheUmask) {
  // A new file gets 0666 minus the umask: 022 gives 0644, 077 gives 0600, 027 gives 0640. The
  // umask is restored before any assertion can leave the loop.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{027}}) {
    TTempDir dir;
    const mode_t old = ::umask(mask);
    TIniFile ini;
    ini.WriteInteger("System", "A", 1);
    const bool saved = ini.Save(dir.Path("Veltora.ini"));
    ::umask(old);
    ASSERT_TRUE(saved) << ini.LastError();
    struct stat st;
    ASSERT_EQ(::stat(dir.Path("Veltora.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << mask;
  }
}

TEST(IniFile, SaveThroughASymbolicLinkWritesItsTarget) {
  TTempDir dir;
  WriteText(dir.Path("real.ini"), "[System]\nA=1\n");
  std::filesystem::create_symlink(dir.Path("real.ini"), dir.Path("link.ini"));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(dir.Path("link.ini")), TIniLoadStatus::Loaded);
  ini.WriteInteger("System", "A", 5);
  ASSERT_TRUE(ini.Save(dir.Path("link.ini")));
  // The link stays a link and the write lands in real.ini.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.ini")));
  EXPECT_EQ(ReadText(dir.Path("real.ini")), "[System]\nA=5\n");
}

TEST(IniFile, SaveRefusesALinkItDidNotReadThrough) {
  TTempDir dir;
  WriteText(dir.Path("victim"), "keep\n");
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(dir.Path("Veltora.ini")), TIniLoadStatus::Missing);
  ini.WriteInteger("System", "A", 5);
  // Planted after the read: the file it names is not the station's.
  std::filesystem::create_symlink(dir.Path("victim"), dir.Path("Veltora.ini"));
  // The load found no file, so a link present at save time is refused with an error naming a
  // symbolic link, and the victim is not touched.
  EXPECT_FALSE(ini.Save(dir.Path("Veltora.ini")));
  EXPECT_NE(ini.LastError().find("symbolic link"), std::string::npos) << ini.LastError();
  EXPECT_EQ(ReadText(dir.Path("victim")), "keep\n");
  // A link it read through but turned to another file since: refused too.
  WriteText(dir.Path("real.ini"), "[System]\nA=1\n");
  std::filesystem::create_symlink(dir.Path("real.ini"), dir.Path("link.ini"));
  TIniFile linked;
  ASSERT_EQ(linked.LoadFile(dir.Path("link.ini")), TIniLoadStatus::Loaded);
  std::filesystem::remove(dir.Path("link.ini"));
  std::filesystem::create_symlink(dir.Path("victim"), dir.Path("link.ini"));
  // Loaded through a link to real.ini, now pointing at the victim: the save is refused too.
  EXPECT_FALSE(linked.Save(dir.Path("link.ini")));
  EXPECT_EQ(ReadText(dir.Path("victim")), "keep\n");
}

TEST(IniFile, LoadRefusesWhatIsNoFileOfSettings) {
  TTempDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.Path("zero.ini"));
  WriteText(dir.Path("huge.ini"), std::string(kMaxIniBytes + 1, 'a'));
  // A device reached through a link, a FIFO, a directory and a file one byte over kMaxIniBytes
  // each load as Error with a message naming the kind.
  const std::pair<std::string, const char*> cases[] = {
      {dir.Path("zero.ini"), "a device"},
      {dir.Path("fifo"), "a FIFO"},
      {dir.Dir(), "a directory"},
      {dir.Path("huge.ini"), "larger than 4 MiB"},
  };
  for (const auto& [path, says] : cases) {
    SCOPED_TRACE(path);
    TIniFile ini;
    EXPECT_EQ(ini.LoadFile(path), TIniLoadStatus::Error);
    EXPECT_NE(ini.LastError().find(says), std::string::npos) << ini.LastError();
  }
}

TEST(IniFile, SaveIntoAMissingFolderFailsCleanly) {
  TTempDir dir;
  TIniFile ini;
  ini.WriteInteger("System", "A", 1);
  EXPECT_FALSE(ini.Save(dir.Path("no/such/Veltora.ini")));
  EXPECT_FALSE(ini.LastError().empty());
}

}  // namespace
}  // namespace veltora
