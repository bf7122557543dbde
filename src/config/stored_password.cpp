#include "config/stored_password.h"

#include <sodium.h>

#include "config/ini_file.h"
#include "config/settings_io.h"

namespace veltora {

namespace {

constexpr std::size_t kLegacyLength = 200;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int HexPair(const std::string& s, std::size_t at) { return HexValue(s[at]) * 16 + HexValue(s[at + 1]); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = Upper(c);
  return out;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool IsHashForm(const std::string& v) {
  return (v.rfind("$argon2id$", 0) == 0 || v.rfind("$argon2i$", 0) == 0) && v.size() < crypto_pwhash_STRBYTES;
}

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string ReadKvz(const std::string& path) {
  TIniFile ini;
  if (ini.LoadFile(path) != TIniLoadStatus::Loaded) return "";
  return ini.ReadString(kPasswordSection, kPasswordKey, "");
}

}  // namespace

TStoredPassword ParseStoredPassword(const std::string& value) {
  TStoredPassword p;
  if (IsHashForm(value)) {
    p.Form = TStoredPassword::TForm::Hashed;
    p.Hash = value;
    return p;
  }
  if (value.size() != kLegacyLength) return p;
  for (char c : value)
    if (HexValue(c) < 0) return p;
  // Character i at 18*i, its code plus i; the length at 4..5.
  const std::size_t n = static_cast<std::size_t>(HexPair(value, 4));
  if (n > 0 && 18 * (n - 1) + 1 >= kLegacyLength) return p;
  for (std::size_t i = 0; i < n; ++i)
    p.Clear += static_cast<char>(static_cast<unsigned char>(HexPair(value, 18 * i) - static_cast<int>(i)));
  p.Form = TStoredPassword::TForm::Legacy;
  return p;
}

TStoredPassword ReadStoredPassword(const std::string& iniPath, const std::string& defaultsPath) {
  TStoredPassword p = ParseStoredPassword(ReadKvz(iniPath));
  if (p.Form != TStoredPassword::TForm::None) return p;
  p = ParseStoredPassword(ReadKvz(defaultsPath));
  p.FromDefaults = true;
  return p;
}

bool VerifyPassword(const TStoredPassword& stored, const std::string& typed) {
  switch (stored.Form) {
    case TStoredPassword::TForm::Legacy:
      return SameIgnoringCase(stored.Clear, typed);
    case TStoredPassword::TForm::Hashed: {
      if (!SodiumReady()) return false;
      std::string up = UpperAscii(typed);
      bool ok = crypto_pwhash_str_verify(stored.Hash.c_str(), up.data(), up.size()) == 0;
      sodium_memzero(up.data(), up.size());
      return ok;
    }
    case TStoredPassword::TForm::None:
      break;
  }
  return false;
}

bool WritePassword(const std::string& iniPath, const std::string& newText, TStoredPassword* written) {
  if (!SodiumReady()) return false;
  std::string up = UpperAscii(newText);
  char hash[crypto_pwhash_STRBYTES];
  int rc = crypto_pwhash_str(hash, up.data(), up.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                             crypto_pwhash_MEMLIMIT_INTERACTIVE);
  sodium_memzero(up.data(), up.size());
  if (rc != 0) return false;
  const std::string value = hash;
  if (!UpdateIniFile(iniPath, [&](TIniFile& ini) { ini.WriteString(kPasswordSection, kPasswordKey, value); }))
    return false;
  if (written) *written = ParseStoredPassword(value);
  return true;
}

}  // namespace veltora
