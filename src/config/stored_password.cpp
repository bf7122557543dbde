#include "config/stored_password.h"

#include <sodium.h>

#include <vector>

#include "config/ini_file.h"
#include "config/settings_io.h"

namespace veltora {

namespace {

constexpr std::size_t kLegacyLength = 200;

// The costs every new password is hashed with, and the most a stored hash
// may ask for.
constexpr unsigned long long kHashOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kHashMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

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

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A decimal number without sign or leading zeros, within [lo, hi].
bool DecimalIn(const std::string& text, unsigned long long lo, unsigned long long hi) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long long>(c - '0');
  }
  return v >= lo && v <= hi;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Unpadded standard base64 of exactly bytes bytes, in its one canonical
// spelling (the unused low bits of the last character are zero).
bool Base64OfLength(const std::string& text, std::size_t bytes) {
  if (text.size() != (bytes * 8 + 5) / 6) return false;
  for (char c : text)
    if (Base64Value(c) < 0) return false;
  const std::size_t spareBits = text.size() * 6 - bytes * 8;
  return (Base64Value(text.back()) & ((1 << spareBits) - 1)) == 0;
}

std::vector<std::string> SplitDollar(const std::string& v) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = v.find('$', pos);
    parts.push_back(v.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    if (next == std::string::npos) return parts;
    pos = next + 1;
  }
}

// "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>" exactly as libsodium
// writes it: version 19, one lane, costs from libsodium's minimum up to what
// WritePassword itself uses, a 16-byte salt and a 32-byte hash. Any other
// text (truncated, wrong fields, bad base64, other parameters) cannot be
// verified reliably, so it does not count as a stored hash. Higher costs are
// refused before any hashing: the check runs on the window thread, and a
// file naming 1 GiB and many passes would freeze the station at every try.
bool IsWellFormedArgon2id(const std::string& v) {
  if (v.size() >= crypto_pwhash_STRBYTES) return false;
  const std::vector<std::string> f = SplitDollar(v);
  if (f.size() != 6 || !f[0].empty() || f[1] != "argon2id" || f[2] != "v=19") return false;
  const std::string& cost = f[3];
  std::size_t c1 = cost.find(','), c2 = cost.find(',', c1 == std::string::npos ? c1 : c1 + 1);
  if (c1 == std::string::npos || c2 == std::string::npos || cost.find(',', c2 + 1) != std::string::npos) return false;
  const std::string m = cost.substr(0, c1), t = cost.substr(c1 + 1, c2 - c1 - 1), p = cost.substr(c2 + 1);
  if (m.rfind("m=", 0) != 0 || t.rfind("t=", 0) != 0 || p != "p=1") return false;
  if (!DecimalIn(m.substr(2), crypto_pwhash_MEMLIMIT_MIN / 1024, kHashMemLimit / 1024)) return false;
  if (!DecimalIn(t.substr(2), crypto_pwhash_OPSLIMIT_MIN, kHashOpsLimit)) return false;
  if (!Base64OfLength(f[4], crypto_pwhash_SALTBYTES) || !Base64OfLength(f[5], 32)) return false;
  // libsodium's own parser must agree (-1: not a string it can verify).
  return SodiumReady() &&
         crypto_pwhash_str_needs_rehash(v.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

std::string ReadKvz(const std::string& path) {
  TIniFile ini;
  if (ini.LoadFile(path) != TIniLoadStatus::Loaded) return "";
  return ini.ReadString(kPasswordSection, kPasswordKey, "");
}

}  // namespace

TStoredPassword ParseStoredPassword(const std::string& value) {
  TStoredPassword p;
  if (IsWellFormedArgon2id(value)) {
    p.Form = TStoredPassword::TForm::Hashed;
    p.Hash = value;
    return p;
  }
  if (value.size() != kLegacyLength) return p;
  for (char c : value)
    if (HexValue(c) < 0) return p;
  // The length is "0" and one decimal digit at 4..5; character i at 18*i as
  // its code plus i in two digits. The old program wrote a character whose
  // code plus index needs other than two digits in another length, so in a
  // 200-character text every pair holds 0x10..0xFF and a code of 1..127.
  if (value[4] != '0' || value[5] < '0' || value[5] > '9') return p;
  const std::size_t n = static_cast<std::size_t>(value[5] - '0');
  std::string clear;
  for (std::size_t i = 0; i < n; ++i) {
    const int pair = HexPair(value, 18 * i);
    const int code = pair - static_cast<int>(i);
    if (pair < 0x10 || code < 1 || code > 127) return p;
    clear += static_cast<char>(code);
  }
  p.Clear = std::move(clear);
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
  // Nothing typed never opens the setting menus, whatever an older station
  // stored (it once let an empty password through).
  if (typed.empty()) return false;
  switch (stored.Form) {
    case TStoredPassword::TForm::Legacy:
      return SameIgnoringCase(stored.Clear, typed);
    case TStoredPassword::TForm::Hashed: {
      // Checked again here, so that no hash of other costs is ever run.
      if (!SodiumReady() || !IsWellFormedArgon2id(stored.Hash)) return false;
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
  if (newText.empty() || !SodiumReady()) return false;
  std::string up = UpperAscii(newText);
  char hash[crypto_pwhash_STRBYTES];
  int rc = crypto_pwhash_str(hash, up.data(), up.size(), kHashOpsLimit, kHashMemLimit);
  sodium_memzero(up.data(), up.size());
  if (rc != 0) return false;
  const std::string value = hash;
  if (!UpdateIniFile(iniPath, [&](TIniFile& ini) { ini.WriteString(kPasswordSection, kPasswordKey, value); }))
    return false;
  if (written) *written = ParseStoredPassword(value);
  return true;
}

}  // namespace veltora
