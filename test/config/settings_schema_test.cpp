// The settings table: its defaults are the record's, every load takes
// numbers through it, a value the station cannot use is replaced by the
// key's default and named, and docs/settings.md shows the table it prints.
#include "config/settings_schema.h"

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "config/ini_file.h"
#include "config/settings_io.h"
#include "config/temp_dir.h"

namespace veltora {
namespace {

using testing::TTempDir;
using testing::WriteText;

// Checks each table row against a default-constructed record. The row's Default text must parse
// with the parser a load uses, equal the field the row points to, and lie in the row's own range,
// so the value a replacement falls back to is itself accepted. Item and Meaning must not be empty.
// FindSetting matches a key without regard to letter case ("svid" finds "SVid"), finds a row by
// member pointer, and returns nullptr for an unknown key.
TEST(SettingsSchema, DefaultsAreThoseOfTheRecord) {
  const TestSettings record;
  for (const TSettingRule& rule : SettingsSchema()) {
    SCOPED_TRACE(rule.Key);
    // Each branch runs only for rows that point at a field of that kind; text-like rows skip both
    // and are checked only for their texts.
    if (rule.IntField) {
      std::int32_t v = 0;
      ASSERT_TRUE(ParseIniInteger(rule.Default, &v));
      EXPECT_EQ(v, record.*rule.IntField);
      EXPECT_TRUE(SettingAccepts(rule, v));
    }
    if (rule.FloatField) {
      float v = 0;
      ASSERT_TRUE(ParseIniFloat(rule.Default, &v));
      EXPECT_EQ(v, record.*rule.FloatField);
      EXPECT_TRUE(SettingAccepts(rule, v));
    }
    EXPECT_NE(std::string(rule.Item), "");
    EXPECT_NE(std::string(rule.Meaning), "");
  }
  EXPECT_EQ(FindSetting("svid")->Key, std::string("SVid"));
  EXPECT_EQ(FindSetting(&TestSettings::Signal_CNR_Threshold)->Key, std::string("Signal_CNR_Threshold"));
  EXPECT_EQ(FindSetting("NoSuchKey"), nullptr);
}

// Bounds are inclusive: Version_Timeout takes 1 and 3600 but not 0 or 3601. A row with two allowed
// values prints them as "a or b", a range as "lo to hi unit". OutOfRangeText puts that range into
// a sentence together with the raw text as written.
TEST(SettingsSchema, RangesAndTheirSentences) {
  const TSettingRule& timeout = *FindSetting("Version_Timeout");
  EXPECT_FALSE(SettingAccepts(timeout, 0));
  EXPECT_TRUE(SettingAccepts(timeout, 1));
  EXPECT_TRUE(SettingAccepts(timeout, 3600));
  EXPECT_FALSE(SettingAccepts(timeout, 3601));
  EXPECT_EQ(OutOfRangeText(timeout, "0"), "Version_Timeout takes 1 to 3600 s: '0' is outside that range.");
  EXPECT_EQ(SettingRangeText(*FindSetting("TCXO_Drift_Spec")), "5 or 25");
  EXPECT_EQ(SettingRangeText(*FindSetting("AutoTest_Type")), "0 or 1");
  EXPECT_EQ(SettingRangeText(*FindSetting("Signal_CNR_Threshold")), "0 to 99 dB-Hz");
  // A float far above its bound is refused rather than clipped. Enable_Test takes 0xFFFFFF but not
  // 0x1000000, the first value with a bit above those 24.
  EXPECT_FALSE(SettingAccepts(*FindSetting("Signal_CNR_Threshold"), 1e9));
  EXPECT_FALSE(SettingAccepts(*FindSetting("Enable_Test"), 0x1000000));
  EXPECT_TRUE(SettingAccepts(*FindSetting("Enable_Test"), 0xFFFFFF));
}

// Each test gets a fresh directory, and every Load rewrites the same Veltora.ini in it and loads
// it into the one Store. The failure mode defaults to KeepWhatWasRead, and the profile test passes
// KeepOldSettings itself.
class SettingsRange : public ::testing::Test {
 protected:
  std::string Path() const { return Dir.Path("Veltora.ini"); }
  TSettingsLoadResult Load(const std::string& text, TLoadFailure mode = TLoadFailure::KeepWhatWasRead) {
    WriteText(Path(), text);
    return LoadSettings(Path(), Store, Host, Library, State, mode);
  }
  TTempDir Dir;
  TSettingsStore Store;
  TSettingsHostState Host;
  TNullDownloadLibrary Library;
  TLibraryState State;
};

// One row of the nonsense table: the section and key written, the raw text, the exact message the
// load must report, and a predicate on the loaded record that confirms the default was stored.
struct TNonsense {
  const char* Name;
  const char* Section;
  const char* Key;
  const char* Text;
  const char* Message;
  std::function<bool(const TestSettings&)> UsesDefault;
};

// The values of the operator's report and their kin: each is replaced by
// the key's default, and the load names key, value and default.
TEST_F(SettingsRange, EveryValueTheStationCannotUseIsReplacedByItsDefaultAndNamed) {
  // The cases cover zero, negative, huge and non-numeric integer text, non-numeric float text, a
  // float above its range, a value outside a choice of two, a mask with unknown bits, a port list
  // naming port 0, a key of [Extra], and a flag that is not 0 or 1. Each message has the shape
  // "[Section] Key=text reason; using default, its default".
  const TNonsense cases[] = {
      {"ZeroTimeout", "Basic", "Version_Timeout", "0",
       "[Basic] Version_Timeout=0 is out of range (1 to 3600 s); using 5, its default",
       [](const TestSettings& s) { return s.Version_Timeout == 5; }},
      {"NegativeTimeout", "Basic", "AcqTime_Timeout", "-5",
       "[Basic] AcqTime_Timeout=-5 is out of range (1 to 3600 s); using 10, its default",
       [](const TestSettings& s) { return s.AcqTime_Timeout == 10; }},
      {"HugeThreshold", "Basic", "Signal_CNR_Threshold", "1000000000",
       "[Basic] Signal_CNR_Threshold=1000000000 is out of range (0 to 99 dB-Hz); using 40, its default",
       [](const TestSettings& s) { return s.Signal_CNR_Threshold == 40.0f; }},
      {"NegativePeriod", "System", "AutoTest_Timer", "-1",
       "[System] AutoTest_Timer=-1 is out of range (1 to 86400 s); using 120, its default",
       [](const TestSettings& s) { return s.AutoTest_Timer == 120; }},
      {"TextTimeout", "Basic", "Hz_Timeout", "abc", "[Basic] Hz_Timeout=abc is not a whole number; using 5, its default",
       [](const TestSettings& s) { return s.Hz_Timeout == 5; }},
      {"TextFloat", "Basic", "Signal_Phase_Ratio", "high",
       "[Basic] Signal_Phase_Ratio=high is not a number; using 0.85, its default",
       [](const TestSettings& s) { return s.Signal_Phase_Ratio == 0.85f; }},
      {"RatioAboveOne", "Basic", "Signal_Phase_Ratio", "1.5",
       "[Basic] Signal_Phase_Ratio=1.5 is out of range (0 to 1); using 0.85, its default",
       [](const TestSettings& s) { return s.Signal_Phase_Ratio == 0.85f; }},
      {"SatelliteOfNoGps", "Basic", "SVid", "40", "[Basic] SVid=40 is out of range (1 to 32 PRN); using 29, its default",
       [](const TestSettings& s) { return s.SVid == 29; }},
      {"RateOfNoReceiver", "Basic", "Update_Hz", "0", "[Basic] Update_Hz=0 is out of range (1 to 10 Hz); using 1, its default",
       [](const TestSettings& s) { return s.Update_Hz == 1.0f; }},
      {"TcxoRatingOfNoBox", "Basic", "TCXO_Drift_Spec", "7",
       "[Basic] TCXO_Drift_Spec=7 is out of range (5 or 25); using 5, its default",
       [](const TestSettings& s) { return s.TCXO_Drift_Spec == 5; }},
      {"SentenceRateAboveTen", "Basic", "NMEA_Freq_GSV", "11",
       "[Basic] NMEA_Freq_GSV=11 is out of range (0 to 10 per fix); using 1, its default",
       [](const TestSettings& s) { return s.NMEA_Freq_GSV == 1; }},
      {"MaskOfNoItems", "System", "Enable_Test", "0xFFFFFFFF",
       "[System] Enable_Test=0xFFFFFFFF holds bits that name no item; using 1, its default",
       [](const TestSettings& s) { return s.Enable_Test == 1; }},
      {"ModeOfNoKind", "System", "AutoTest_Type", "2",
       "[System] AutoTest_Type=2 is out of range (0 or 1); using 0, its default",
       [](const TestSettings& s) { return s.AutoTest_Type == 0; }},
      {"PortZero", "System", "ComSelect", "3,0,",
       "[System] ComSelect=3,0, names a port that cannot exist ('0'; COM numbers 1 to 255); using \"1,\", its default",
       [](const TestSettings& s) { return s.FSelectedCount == 1 && s.FSelectedPorts[0] == 1; }},
      {"ExtraTimeout", "Extra", "XTAL_Timeout", "100000",
       "[Extra] XTAL_Timeout=100000 is out of range (1 to 3600 s); using 90, its default",
       [](const TestSettings& s) { return s.XTAL_Timeout == 90; }},
      {"FlagNotANumber", "Basic", "G+G", "yes", "[Basic] G+G=yes is not 0 or 1; using 0, its default",
       [](const TestSettings& s) { return !s.GlonassFix; }},
  };
  for (const TNonsense& c : cases) {
    SCOPED_TRACE(c.Name);
    // Resets the store to a default record before each case, so no value from an earlier case is
    // left in it.
    Store.Update([](TestSettings& s) { s = TestSettings{}; });
    const TSettingsLoadResult r =
        Load("[" + std::string(c.Section) + "]\n" + c.Key + "=" + c.Text + "\nSignal_Timeout=30\n");
    // A replaced value does not make the load fail: r stays true, and Message is printed only if
    // it does not.
    ASSERT_TRUE(r) << r.Message;
    ASSERT_EQ(r.Replaced.size(), 1u);
    EXPECT_EQ(r.Replaced[0].Key, c.Key);
    EXPECT_EQ(r.Replaced[0].Text, c.Text);
    EXPECT_EQ(r.Replaced[0].Message, c.Message);
    EXPECT_TRUE(c.UsesDefault(*Store.Get()));
  }
}

// Every value sits on an inclusive bound: the lowest or highest allowed, or the larger of the two
// TCXO choices. None may be replaced. "1,255," puts 255 into the second port slot.
TEST_F(SettingsRange, ValuesAtTheBoundsAreTakenAsWritten) {
  const TSettingsLoadResult r = Load(
      "[System]\nAutoTest_Timer=1\nComSelect=1,255,\n[Basic]\nVersion_Timeout=1\nColdStart_Timeout=3600\n"
      "Signal_CNR_Threshold=0\nSignal_Phase_Ratio=1\nSVid=32\nNMEA_Freq_ZDA=10\nTCXO_Drift_Spec=25\n");
  ASSERT_TRUE(r);
  // On failure, ReplacedValuesText prints the replacements, so the offending keys are visible.
  EXPECT_TRUE(r.Replaced.empty()) << ReplacedValuesText(r);
  const auto s = Store.Get();
  EXPECT_EQ(s->AutoTest_Timer, 1);
  EXPECT_EQ(s->FSelectedPorts[1], 255);
  EXPECT_EQ(s->Version_Timeout, 1);
  EXPECT_EQ(s->ColdStart_Timeout, 3600);
  EXPECT_EQ(s->SVid, 32);
  EXPECT_EQ(s->TCXO_Drift_Spec, 25);
}

// Every number key of the table goes through it: set to text that is no
// number, each is replaced and named (the load finds its key in the table,
// or stops the program, so no key can bypass it).
TEST_F(SettingsRange, EveryNumberKeyOfTheTableIsCheckedByTheLoad) {
  // Builds one file that sets every number key of the table to "x", which is no number. Port lists
  // get "0," instead, since port 0 is refused. Keys are grouped by section so each header is
  // written once.
  std::map<std::string, std::string> sections;
  std::set<std::string> expected;
  for (const TSettingRule& rule : SettingsSchema()) {
    // Text, Mac, Hex and Counter rows and Offered_Items are left out of the file. Every remaining
    // row must appear among the replacements, and no other key may.
    if (rule.Type == TSettingType::Text || rule.Type == TSettingType::Mac || rule.Type == TSettingType::Hex ||
        rule.Type == TSettingType::Counter || std::string(rule.Key) == "Offered_Items")
      continue;
    sections[rule.Section] += std::string(rule.Key) + "=" + (rule.Type == TSettingType::PortList ? "0," : "x") + "\n";
    expected.insert(rule.Key);
  }
  std::string text;
  for (const auto& [section, keys] : sections) text += "[" + section + "]\n" + keys;
  const TSettingsLoadResult r = Load(text);
  ASSERT_TRUE(r) << r.Message;
  std::set<std::string> named;
  for (const TSettingIssue& issue : r.Replaced) named.insert(issue.Key);
  EXPECT_EQ(named, expected);
  // ... and the record holds the defaults.
  const TestSettings defaults;
  // After the load, every field the table points to must equal a default-constructed record, so no
  // nonsense text reached the stored record.
  for (const TSettingRule& rule : SettingsSchema()) {
    if (rule.IntField) {
      EXPECT_EQ((*Store.Get()).*rule.IntField, defaults.*rule.IntField) << rule.Key;
    }
    if (rule.FloatField) {
      EXPECT_EQ((*Store.Get()).*rule.FloatField, defaults.*rule.FloatField) << rule.Key;
    }
  }
}

// "Load Profile" goes through the same table: a hand-edited profile loads,
// with its nonsense replaced and named.
TEST_F(SettingsRange, ProfileLoadReplacesAndNamesTheSameWay) {
  // A valid load first sets Version_Timeout to 7. The profile then sets it to 0, which becomes the
  // default 5, not the 7 held before. The valid BitSync_Timeout=8 from the same profile is taken
  // even under KeepOldSettings.
  ASSERT_TRUE(Load("[Basic]\nVersion_Timeout=7\n"));
  const std::string profile = Dir.Path("line3.ini");
  WriteText(profile, "[Basic]\nVersion_Timeout=0\nBitSync_Timeout=8\n");
  const TSettingsLoadResult r = LoadSettings(profile, Store, Host, Library, State, TLoadFailure::KeepOldSettings);
  ASSERT_TRUE(r) << r.Message;
  ASSERT_EQ(r.Replaced.size(), 1u);
  EXPECT_EQ(r.Replaced[0].Key, "Version_Timeout");
  EXPECT_EQ(Store.Get()->Version_Timeout, 5);
  EXPECT_EQ(Store.Get()->BitSync_Timeout, 8);
}

// The start-up load names them too, also when the offered set is refused.
TEST_F(SettingsRange, StartUpLoadNamesReplacedValuesBesideItsError) {
  // Offered_Items=nonsense makes LoadStartupSettings return false, yet Replaced still holds the
  // Reset_Timeout replacement. ReplacedValuesText puts the given prefix before each line and ends
  // each line with a newline.
  WriteText(Path(), "[System]\nOffered_Items=nonsense\n[Basic]\nReset_Timeout=0\n");
  const TSettingsLoadResult r = LoadStartupSettings(Path(), Store, Host, Library, State);
  EXPECT_FALSE(r);
  ASSERT_EQ(r.Replaced.size(), 1u);
  EXPECT_EQ(r.Replaced[0].Key, "Reset_Timeout");
  EXPECT_EQ(ReplacedValuesText(r, "> "),
            "> [Basic] Reset_Timeout=0 is out of range (1 to 3600 s); using 5, its default\n");
}

// CheckSettingsFile takes only a path and loads into no store, and a missing file yields false.
// Replaced values alone do not make it fail. GIO_List=xyz does: its key is reported in r.Key,
// while the two replacements are still listed.
TEST_F(SettingsRange, CheckOfAFileTouchesNothingAndTellsEverything) {
  EXPECT_FALSE(CheckSettingsFile(Path())) << "no file is no clean file";
  WriteText(Path(), "[System]\nComSelect=2,3,\n[Basic]\nVersion_Timeout=9\n");
  TSettingsLoadResult r = CheckSettingsFile(Path());
  EXPECT_TRUE(r);
  EXPECT_TRUE(r.Replaced.empty());
  WriteText(Path(), "[Basic]\nVersion_Timeout=0\nSignal_CNR_Threshold=1e9\n[Extra]\nGIO_List=xyz\n");
  r = CheckSettingsFile(Path());
  EXPECT_FALSE(r);
  EXPECT_EQ(r.Key, "GIO_List");
  EXPECT_EQ(r.Replaced.size(), 2u);
}

// docs/settings.md holds the table as the program prints it.
TEST(SettingsReference, DocsShowTheGeneratedTable) {
  // VELTORA_SOURCE_DIR points at the source tree, and the whole document is read into one string.
  std::ifstream in(std::string(VELTORA_SOURCE_DIR) + "/docs/settings.md");
  ASSERT_TRUE(in) << "docs/settings.md is missing";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string doc = ss.str();
  const std::size_t begin = doc.find(kReferenceBegin);
  const std::size_t end = doc.find(kReferenceEnd);
  ASSERT_NE(begin, std::string::npos) << "the begin marker is missing";
  ASSERT_NE(end, std::string::npos) << "the end marker is missing";
  // The table starts on the line after the begin marker, so that line may hold other text. The
  // expected text is an empty line, then the generated markdown, then a line end directly before
  // the end marker.
  const std::size_t from = doc.find('\n', begin) + 1;
  EXPECT_EQ(doc.substr(from, end - from), "\n" + SettingsReferenceMarkdown() + "\n")
      << "docs/settings.md is out of date: replace the table between the markers with the output of "
         "`veltora --settings-reference`";
}

}  // namespace
}  // namespace veltora
