/*
 * Tests how the menu password is read from the KVZ key of [Extra], written and verified.
 * ReadStoredPassword reads the value from the station's ini file and falls back to the defaults
 * file when the value is missing or is no well-formed form. VerifyPassword compares typed text
 * against it without regard to letter case. Two forms are read: the older 200-character hex form,
 * rebuilt here by LegacyForm, and an argon2id string that WritePassword writes with a new salt
 * each time. ParseStoredPassword classifies a single value, and the parameterized suites feed it
 * damaged hashes, hashes of other costs and damaged legacy values.
 */
#include "config/stored_password.h"

#include <cstdio>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <sodium.h>

#include "config/ini_file.h"
#include "config/settings_io.h"
#include "config/temp_dir.h"

namespace veltora {
namespace {

using testing::ReadText;
using testing::TTempDir;
using testing::WriteText;

// The old program's scrambled form: 100 random bytes as hex, character i's
// code plus i at 18*i, "0" and the length at 4..5.
std::string LegacyForm(const std::string& password, unsigned seed) {
  // A fixed seed makes the filler repeatable, so the same password and seed always give the same
  // 200 characters.
  std::mt19937 rng(seed);
  std::string s;
  char buf[8];
  for (int i = 0; i < 100; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(rng() % 256));
    s += buf;
  }
  for (std::size_t i = 0; i < password.size(); ++i) {
    // Each character is written as unpadded hex of its signed code plus its index, over the pair
    // at 18*i. For "abc", 'b' (0x62) at index 1 gives "63" at offset 18.
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(static_cast<signed char>(password[i]) + static_cast<int>(i)));
    s.replace(18 * i, 2, buf);
  }
  // The pair at 4..5 is cut to "0" and the decimal length is inserted at 5. The string keeps 200
  // characters only for lengths below ten, and "abc" leaves "03" there.
  s.replace(4, 2, "0");
  s.insert(5, std::to_string(password.size()));
  return s;
}

// Declared here for the empty-hash test and defined before the cost cases below.
std::string HashWithCosts(const std::string& typed, unsigned long long passes, std::size_t kib);

// Every test starts with a defaults file that holds the legacy form of the factory password. Each
// test writes the station file itself as it needs.
class StoredPassword : public ::testing::Test {
 protected:
  std::string Ini() const { return Dir.Path("Veltora.ini"); }
  std::string Defaults() const { return Dir.Path("Veltora.defaults.ini"); }
  void SetUp() override { WriteText(Defaults(), "[Extra]\nKVZ=" + LegacyForm("Factory1", 1) + "\n"); }
  TTempDir Dir;
};

// Includes an empty password and one of nine characters, the longest whose length fits one digit.
// Each reads back in clear from the station file, not from the defaults.
TEST_F(StoredPassword, LegacyFormOfAKnownPasswordReadsBack) {
  for (const std::string pw : {"abc", "", "Line3B", "123456789", "x"}) {
    SCOPED_TRACE(pw);
    std::string legacy = LegacyForm(pw, 42);
    ASSERT_EQ(legacy.size(), 200u);
    WriteText(Ini(), "[Extra]\nKVZ=" + legacy + "\n");
    TStoredPassword p = ReadStoredPassword(Ini(), Defaults());
    EXPECT_EQ(p.Form, TStoredPassword::TForm::Legacy);
    EXPECT_FALSE(p.FromDefaults);
    EXPECT_EQ(p.Clear, pw);
    // An empty password, which older stations could store, opens nothing.
    EXPECT_EQ(VerifyPassword(p, pw), !pw.empty());
  }
}

// Verification ignores letter case but is otherwise exact: a changed letter or an extra character
// fails.
TEST_F(StoredPassword, ComparisonIgnoresLetterCase) {
  WriteText(Ini(), "[Extra]\nKVZ=" + LegacyForm("abc", 3) + "\n");
  TStoredPassword p = ReadStoredPassword(Ini(), Defaults());
  EXPECT_TRUE(VerifyPassword(p, "ABC"));
  EXPECT_FALSE(VerifyPassword(p, "abd"));
  EXPECT_FALSE(VerifyPassword(p, "abcd"));
}

// The reader must refuse every one of these values, so the defaults file supplies the password.
// The factory password then works in any case, and the station's own "abc" does not.
TEST_F(StoredPassword, MissingOrMalformedValueSelectsTheDefault) {
  std::string good = LegacyForm("abc", 5);
  const std::string cases[] = {
      "",                                             // no file at all
      "[Extra]\n",                                    // no key
      "[Extra]\nKVZ=\n",                              // empty
      "[Extra]\nKVZ=" + good.substr(1) + "\n",        // 199 characters
      "[Extra]\nKVZ=" + good + "0\n",                 // 201 characters
      "[Extra]\nKVZ=" + std::string(200, 'Z') + "\n",  // not hexadecimal
      "[Extra]\nKVZ=" + good.substr(0, 4) + "0F" + good.substr(6) + "\n",  // length beyond the form
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // The station file is removed before each case, so the empty text means no file at all rather
    // than an empty one.
    std::remove(Ini().c_str());
    if (!text.empty()) WriteText(Ini(), text);
    TStoredPassword p = ReadStoredPassword(Ini(), Defaults());
    EXPECT_TRUE(p.FromDefaults);
    EXPECT_TRUE(VerifyPassword(p, "FACTORY1"));
    EXPECT_FALSE(VerifyPassword(p, "abc"));
  }
}

// With neither file usable, the form is None and nothing verifies, not even an empty typed
// password.
TEST_F(StoredPassword, WithoutAnyUsableDefaultNothingIsAccepted) {
  std::remove(Defaults().c_str());
  TStoredPassword p = ReadStoredPassword(Ini(), Defaults());
  EXPECT_EQ(p.Form, TStoredPassword::TForm::None);
  EXPECT_FALSE(VerifyPassword(p, ""));
  EXPECT_FALSE(VerifyPassword(p, "Factory1"));
}

// WritePassword replaces only the KVZ value: the comment line, the section and BT_Mac remain in
// their old order. The stored value starts with "$argon2id$" and holds the password neither as
// typed nor upper-cased. After a reload it verifies in any case, while a prefix, the old password
// and the factory one fail.
TEST_F(StoredPassword, NewPasswordIsStoredHashedAndVerifiesAfterAReload) {
  WriteText(Ini(), "; keep\n[Extra]\nKVZ=" + LegacyForm("old", 9) + "\nBT_Mac=00A1B2C3D4E5\n");
  TStoredPassword written;
  ASSERT_TRUE(WritePassword(Ini(), "Line3b", &written));
  EXPECT_EQ(written.Form, TStoredPassword::TForm::Hashed);

  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(Ini()), TIniLoadStatus::Loaded);
  const std::string stored = ini.ReadString("Extra", "KVZ", "");
  // rfind with position 0 returns 0 only when the string starts with the prefix.
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_EQ(stored.find("Line3b"), std::string::npos);
  EXPECT_EQ(stored.find("LINE3B"), std::string::npos);
  EXPECT_EQ(ini.ReadString("Extra", "BT_Mac", ""), "00A1B2C3D4E5");
  EXPECT_EQ(ReadText(Ini()).rfind("; keep\n[Extra]\nKVZ=$argon2id$", 0), 0u);

  TStoredPassword p = ReadStoredPassword(Ini(), Defaults());
  EXPECT_EQ(p.Form, TStoredPassword::TForm::Hashed);
  EXPECT_FALSE(p.FromDefaults);
  EXPECT_TRUE(VerifyPassword(p, "Line3b"));
  EXPECT_TRUE(VerifyPassword(p, "LINE3B"));
  EXPECT_TRUE(VerifyPassword(p, "line3B"));
  EXPECT_FALSE(VerifyPassword(p, "Line3"));
  EXPECT_FALSE(VerifyPassword(p, "old"));
  EXPECT_FALSE(VerifyPassword(p, "Factory1"));
}

// Two writes of the same password give different strings, so a new salt is drawn each time, and
// the upper-cased text still verifies.
TEST_F(StoredPassword, SamePasswordTwiceGivesDifferentSaltedHashes) {
  TStoredPassword a, b;
  ASSERT_TRUE(WritePassword(Ini(), "same", &a));
  ASSERT_TRUE(WritePassword(Ini(), "same", &b));
  EXPECT_NE(a.Hash, b.Hash);
  EXPECT_TRUE(VerifyPassword(a, "SAME"));
}

// An empty new password returns false and leaves the file byte for byte as before. The
// out-parameter stays in its None form, and the earlier password still verifies.
TEST_F(StoredPassword, EmptyNewPasswordIsNeverWritten) {
  ASSERT_TRUE(WritePassword(Ini(), "Line3B"));
  const std::string before = ReadText(Ini());
  TStoredPassword untouched;
  EXPECT_FALSE(WritePassword(Ini(), "", &untouched));
  EXPECT_EQ(ReadText(Ini()), before);
  EXPECT_EQ(untouched.Form, TStoredPassword::TForm::None);
  EXPECT_TRUE(VerifyPassword(ReadStoredPassword(Ini(), Defaults()), "line3b"));
}

TEST_F(StoredPassword, AStoredHashOfNothingOpensNothing) {
  // As an older station wrote it after an empty change.
  const std::string hash = HashWithCosts("", 2, 64 * 1024);
  ASSERT_FALSE(hash.empty());
  WriteText(Ini(), "[Extra]\nKVZ=" + hash + "\n");
  const TStoredPassword p = ReadStoredPassword(Ini(), Defaults());
  EXPECT_EQ(p.Form, TStoredPassword::TForm::Hashed);
  EXPECT_FALSE(VerifyPassword(p, ""));
  EXPECT_FALSE(VerifyPassword(p, " "));
}

TEST_F(StoredPassword, NonAsciiCharactersSurviveTheNewForm) {
  // The old form lost such passwords at the next start; the hash keeps them.
  const std::string pw = "p\xC3\xA4ss\x80";
  ASSERT_TRUE(WritePassword(Ini(), pw));
  EXPECT_TRUE(VerifyPassword(ReadStoredPassword(Ini(), Defaults()), pw));
}

// A value with the argon2id prefix but no valid fields is not taken as a hash, and the defaults
// supply the password.
TEST_F(StoredPassword, DamagedHashSelectsTheDefault) {
  WriteText(Ini(), "[Extra]\nKVZ=$argon2id$" + std::string(200, 'x') + "\n");
  TStoredPassword p = ReadStoredPassword(Ini(), Defaults());
  EXPECT_TRUE(p.FromDefaults);
  EXPECT_TRUE(VerifyPassword(p, "factory1"));
}

// The profile that SaveSettings writes holds no KVZ key, even after a password was written to the
// station file in the same directory.
TEST_F(StoredPassword, SettingsSaveNeverCarriesThePassword) {
  ASSERT_TRUE(WritePassword(Ini(), "secret"));
  const std::string profile = Dir.Path("profile.ini");
  TSettingsHostState host;
  ASSERT_TRUE(SaveSettings(profile, TestSettings{}, host, 0xFFFFFF));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(profile), TIniLoadStatus::Loaded);
  EXPECT_FALSE(ini.HasKey("Extra", "KVZ"));
}

// Damaged stored values: none of them is a hash that can be verified, so each
// must fall back to the default password instead of locking the menus.
struct DamageCase {
  std::string name;
  std::function<std::string(const std::string& hash)> Damage;
};

// Replaces only the first match and returns the string unchanged when from is absent. The damage
// test catches an unchanged result with its ASSERT_NE.
std::string ReplaceFirst(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The salt and hash fields of "$argon2id$v=19$m=..,t=..,p=..$salt$hash".
std::size_t SaltStart(const std::string& h) { return h.rfind('$', h.rfind('$') - 1) + 1; }
std::size_t HashStart(const std::string& h) { return h.rfind('$') + 1; }

class DamagedHash : public ::testing::TestWithParam<DamageCase> {
 protected:
  // The good hash is written once in SetUpTestSuite and shared by every case. It is held on the
  // heap from suite set-up to tear-down.
  static void SetUpTestSuite() {
    TTempDir dir;
    TStoredPassword written;
    ASSERT_TRUE(WritePassword(dir.Path("Veltora.ini"), "Line3b", &written));
    // A failed ASSERT in a static set-up only returns from this function, so Good stays nullptr,
    // and the test body checks that first.
    Good = new std::string(written.Hash);
  }
  static void TearDownTestSuite() {
    delete Good;
    Good = nullptr;
  }
  static std::string* Good;
};
std::string* DamagedHash::Good = nullptr;

TEST_P(DamagedHash, SelectsTheDefaultPassword) {
  ASSERT_NE(Good, nullptr);
  // Every damage is defined against this exact header: version 19, m=65536, t=2 and p=1.
  ASSERT_EQ(Good->rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << *Good;
  const std::string damaged = GetParam().Damage(*Good);
  // Guards against a damage that changed nothing, such as a ReplaceFirst that found no match.
  ASSERT_NE(damaged, *Good);
  // ParseStoredPassword alone must refuse the string. Then a full read through a station file must
  // fall back to the defaults, where the factory password verifies and the one written before does
  // not.
  EXPECT_EQ(ParseStoredPassword(damaged).Form, TStoredPassword::TForm::None) << damaged;

  TTempDir dir;
  WriteText(dir.Path("Veltora.defaults.ini"), "[Extra]\nKVZ=" + LegacyForm("Factory1", 1) + "\n");
  WriteText(dir.Path("Veltora.ini"), "[Extra]\nKVZ=" + damaged + "\n");
  const TStoredPassword p = ReadStoredPassword(dir.Path("Veltora.ini"), dir.Path("Veltora.defaults.ini"));
  EXPECT_TRUE(p.FromDefaults) << damaged;
  EXPECT_TRUE(VerifyPassword(p, "factory1"));
  EXPECT_FALSE(VerifyPassword(p, "Line3b"));
}

// Covers truncation, a wrong algorithm name or version, and missing or extra fields. Also covers
// reordered or altered costs: zero passes, extreme or tiny memory, a leading zero, a sign, hex, a
// space, and 2^64 plus 65536, which wraps to the genuine 65536 in 64 bits. The rest are base64
// faults, wrong field lengths, padding, a last character with spare bits set, an inner space and
// an upper-cased algorithm name.
INSTANTIATE_TEST_SUITE_P(
    Values, DamagedHash,
    ::testing::Values(
        DamageCase{"TruncatedByOneCharacter", [](const std::string& h) { return h.substr(0, h.size() - 1); }},
        DamageCase{"TruncatedByFourCharacters", [](const std::string& h) { return h.substr(0, h.size() - 4); }},
        DamageCase{"TruncatedInTheSalt", [](const std::string& h) { return h.substr(0, SaltStart(h) + 5); }},
        DamageCase{"PrefixOnly", [](const std::string&) { return std::string("$argon2id$"); }},
        DamageCase{"ShortGarbage", [](const std::string&) { return std::string("$argon2id$v=19$xyz"); }},
        DamageCase{"Argon2iVariant", [](const std::string& h) { return ReplaceFirst(h, "$argon2id$", "$argon2i$"); }},
        DamageCase{"OtherVersion", [](const std::string& h) { return ReplaceFirst(h, "v=19", "v=16"); }},
        DamageCase{"VersionMissing", [](const std::string& h) { return ReplaceFirst(h, "v=19$", ""); }},
        DamageCase{"FieldAdded", [](const std::string& h) { return h + "$AAAA"; }},
        DamageCase{"CostFieldsSwapped",
                   [](const std::string& h) { return ReplaceFirst(h, "m=65536,t=2", "t=2,m=65536"); }},
        DamageCase{"TwoLanes", [](const std::string& h) { return ReplaceFirst(h, ",p=1$", ",p=2$"); }},
        DamageCase{"ZeroPasses", [](const std::string& h) { return ReplaceFirst(h, ",t=2,", ",t=0,"); }},
        DamageCase{"HugeMemory", [](const std::string& h) { return ReplaceFirst(h, "m=65536", "m=4294967295"); }},
        DamageCase{"TinyMemory", [](const std::string& h) { return ReplaceFirst(h, "m=65536", "m=1"); }},
        DamageCase{"LeadingZeroInCost", [](const std::string& h) { return ReplaceFirst(h, "m=65536", "m=065536"); }},
        DamageCase{"SignInCost", [](const std::string& h) { return ReplaceFirst(h, ",t=2,", ",t=+2,"); }},
        DamageCase{"HexadecimalCost", [](const std::string& h) { return ReplaceFirst(h, "m=65536", "m=0x10000"); }},
        DamageCase{"SpaceInCost", [](const std::string& h) { return ReplaceFirst(h, ",t=2,", ",t=2 ,"); }},
        DamageCase{"CostOverflowing",
                   [](const std::string& h) { return ReplaceFirst(h, "m=65536", "m=18446744073709617152"); }},
        DamageCase{"BadBase64InSalt",
                   [](const std::string& h) { return std::string(h).replace(SaltStart(h) + 3, 1, "*"); }},
        DamageCase{"BadBase64InHash",
                   [](const std::string& h) { return std::string(h).replace(HashStart(h) + 7, 1, "-"); }},
        DamageCase{"SaltOneCharacterShort",
                   [](const std::string& h) { return std::string(h).erase(SaltStart(h) + 2, 1); }},
        DamageCase{"HashOneCharacterLong",
                   [](const std::string& h) { return std::string(h).insert(HashStart(h) + 2, "A"); }},
        DamageCase{"PaddedBase64", [](const std::string& h) { return h + "="; }},
        DamageCase{"LastCharacterWithSpareBitsSet",
                   [](const std::string& h) { return h.substr(0, h.size() - 1) + "D"; }},
        DamageCase{"SpaceInside", [](const std::string& h) { return std::string(h).insert(HashStart(h) + 10, " "); }},
        DamageCase{"LowerCaseAlgorithmUpperCased",
                   [](const std::string& h) { return ReplaceFirst(h, "$argon2id$", "$ARGON2ID$"); }}),
    [](const auto& info) { return info.param.name; });

// Costs of a stored hash against the ones the station writes (64 MiB, two
// passes). Genuine hashes just above them and hashes naming far higher costs
// (whose salt and hash stay intact, so only the costs differ) are refused
// before anything is hashed, also when handed to the check directly; lower
// costs, from an older writer, still verify.
std::string HashWithCosts(const std::string& typed, unsigned long long passes, std::size_t kib) {
  // The buffer is libsodium's size for the hash string, and kib is turned into bytes for the
  // memory limit. A failure of sodium_init or of hashing returns an empty string, which callers
  // assert against.
  char out[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 || crypto_pwhash_str(out, typed.data(), typed.size(), passes, kib * 1024) != 0) return "";
  return out;
}

struct TCostCase {
  std::string name;
  // Accepted says whether the hash's costs are within the station's own, and so whether it must
  // parse and verify.
  std::function<std::string(const std::string& own)> Make;  // from the station's own hash of "LINE3B"
  bool Accepted;
};

class HashCosts : public ::testing::TestWithParam<TCostCase> {};

// The same hash is checked three ways: the form ParseStoredPassword gives, VerifyPassword on that
// result, and VerifyPassword on a value set to Hashed by hand. The cost limit therefore also holds
// when parsing is skipped.
TEST_P(HashCosts, OnlyCostsUpToTheStationsOwnAreRun) {
  TTempDir dir;
  TStoredPassword own;
  ASSERT_TRUE(WritePassword(dir.Path("Veltora.ini"), "Line3b", &own));
  const std::string hash = GetParam().Make(own.Hash);
  ASSERT_FALSE(hash.empty());

  const TStoredPassword parsed = ParseStoredPassword(hash);
  EXPECT_EQ(parsed.Form, GetParam().Accepted ? TStoredPassword::TForm::Hashed : TStoredPassword::TForm::None) << hash;
  EXPECT_EQ(VerifyPassword(parsed, "line3b"), GetParam().Accepted);
  TStoredPassword handed;
  handed.Form = TStoredPassword::TForm::Hashed;
  handed.Hash = hash;
  EXPECT_EQ(VerifyPassword(handed, "line3b"), GetParam().Accepted);
}

// The station's costs (2 passes, 65536 KiB) and lower ones (1 pass, 8192 KiB) verify. One pass or
// one KiB more already fails, as do edited headers naming 1 GiB, 4 passes or 2^32-1 passes. These
// hashes are made from "LINE3B", yet "line3b" verifies, so typed text is upper-cased before
// hashing.
INSTANTIATE_TEST_SUITE_P(
    Values, HashCosts,
    ::testing::Values(
        TCostCase{"StationsOwn", [](const std::string& own) { return own; }, true},
        TCostCase{"LowerCosts", [](const std::string&) { return HashWithCosts("LINE3B", 1, 8192); }, true},
        TCostCase{"OnePassMore", [](const std::string&) { return HashWithCosts("LINE3B", 3, 65536); }, false},
        TCostCase{"OneKibMore", [](const std::string&) { return HashWithCosts("LINE3B", 2, 65537); }, false},
        TCostCase{"GibOfMemory",
                  [](const std::string& own) { return ReplaceFirst(own, "m=65536,", "m=1048576,"); }, false},
        TCostCase{"SensitivePasses", [](const std::string& own) { return ReplaceFirst(own, ",t=2,", ",t=4,"); },
                  false},
        TCostCase{"MostPasses",
                  [](const std::string& own) { return ReplaceFirst(own, ",t=2,", ",t=4294967295,"); }, false}),
    [](const auto& info) { return info.param.name; });

TEST(StoredPasswordForms, WellFormedHashIsAHash) {
  TTempDir dir;
  TStoredPassword written;
  ASSERT_TRUE(WritePassword(dir.Path("Veltora.ini"), "abc", &written));
  // A value WritePassword just produced parses back as Hashed, the counterpart of the damaged
  // cases.
  EXPECT_EQ(ParseStoredPassword(written.Hash).Form, TStoredPassword::TForm::Hashed);
}

struct LegacyDamageCase {
  std::string name;
  std::function<std::string(std::string)> Damage;
};

class DamagedLegacy : public ::testing::TestWithParam<LegacyDamageCase> {};

TEST_P(DamagedLegacy, IsNoStoredPassword) {
  const std::string damaged = GetParam().Damage(LegacyForm("abc", 7));
  // Every damage keeps 200 characters, so only the content check, not the length, can refuse it.
  ASSERT_EQ(damaged.size(), 200u);
  EXPECT_EQ(ParseStoredPassword(damaged).Form, TStoredPassword::TForm::None) << damaged;
}

// A length pair of "0A" exceeds nine, and "13" is not behind a zero. "0F" at offset 0 is a pair
// with a leading zero, which the writer's unpadded hex never writes. "FF" at 18 lies beyond ASCII,
// and "01" at 36 is below its index 2. "G" at 100 is not hex.
INSTANTIATE_TEST_SUITE_P(
    Values, DamagedLegacy,
    ::testing::Values(
        LegacyDamageCase{"LengthBeyondNine", [](std::string s) { return s.replace(4, 2, "0A"); }},
        LegacyDamageCase{"LengthNotBehindAZero", [](std::string s) { return s.replace(4, 2, "13"); }},
        LegacyDamageCase{"CharacterPairWithOneDigit", [](std::string s) { return s.replace(0, 2, "0F"); }},
        LegacyDamageCase{"CharacterBeyondAscii", [](std::string s) { return s.replace(18, 2, "FF"); }},
        LegacyDamageCase{"CharacterBelowItsIndex", [](std::string s) { return s.replace(36, 2, "01"); }},
        LegacyDamageCase{"NotHexadecimal", [](std::string s) { return s.replace(100, 1, "G"); }}),
    [](const auto& info) { return info.param.name; });

TEST(ShippedDefaults, DefaultsFileHoldsTheShippedPassword) {
  const std::string path = std::string(VELTORA_SOURCE_DIR) + "/src/config/Veltora.defaults.ini";
  // The station path cannot exist, so the legacy password must come from the shipped defaults file
  // in the source tree.
  TStoredPassword p = ReadStoredPassword("/nonexistent/Veltora.ini", path);
  EXPECT_EQ(p.Form, TStoredPassword::TForm::Legacy);
  EXPECT_TRUE(p.FromDefaults);
  EXPECT_TRUE(VerifyPassword(p, "veltora"));
}

}  // namespace
}  // namespace veltora
