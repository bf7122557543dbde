// The settings password that guards the setting menus, stored in section
// "Extra", key "KVZ" of the program's Veltora.ini.
//
// Two stored forms are read:
//  - hashed: an Argon2id string from libsodium's crypto_pwhash_str, starting
//    with "$argon2id$". New passwords are always written this way. The
//    upper-case form of the text is hashed, so the check ignores letter case.
//  - legacy: the old 200-character scrambled hexadecimal form, still read for
//    existing files (never written).
// Any other value selects the default stored form, section "Extra", key "KVZ"
// of Veltora.defaults.ini beside the program (either form): missing, empty, a
// legacy text of the wrong length or layout, and any "$argon2id$" text that is
// not exactly what libsodium writes (truncated, fields missing or added, bad
// base64, a salt or hash of another size, another version, more than one
// lane, costs below libsodium's minimum or above the ones WritePassword uses:
// 64 MiB and 2 passes). Such a damaged hash could never verify, and would lock
// the setting menus for good; one of higher costs is refused without hashing,
// since the check runs on the window thread. When the default is
// unusable too, no password is accepted.
//
// Thread-safety: free functions; WritePassword serialises its file update with
// the program's other writers of Veltora.ini.
#pragma once

#include <string>

namespace veltora {

struct TStoredPassword {
  enum class TForm { None, Legacy, Hashed };
  TForm Form = TForm::None;  // None: nothing usable, nothing verifies
  std::string Clear;         // Legacy: the recovered password
  std::string Hash;          // Hashed: the crypto_pwhash_str text
  bool FromDefaults = false; // taken from Veltora.defaults.ini
};

inline constexpr const char* kPasswordSection = "Extra";
inline constexpr const char* kPasswordKey = "KVZ";

// The form of one stored value; Form None when it is neither valid form.
TStoredPassword ParseStoredPassword(const std::string& value);

// Reads "KVZ" from iniPath (the program's Veltora.ini), falling back to the
// default in defaultsPath (Veltora.defaults.ini).
TStoredPassword ReadStoredPassword(const std::string& iniPath, const std::string& defaultsPath);

// Compares typed with the stored password, ignoring ASCII letter case. An
// empty text never verifies: a station whose stored password is empty (an
// old legacy form, or a hash of nothing) opens only after its "KVZ" line is
// removed, which selects the default of Veltora.defaults.ini.
bool VerifyPassword(const TStoredPassword& stored, const std::string& typed);

// Hashes newText (upper-cased) and writes it as "KVZ" into iniPath, keeping the
// rest of the file. On success, *written (when given) receives the new stored
// form. False for an empty newText (no password is ever set to nothing) and
// when hashing or writing failed; the file is then unchanged.
bool WritePassword(const std::string& iniPath, const std::string& newText,
                   TStoredPassword* written = nullptr);

}  // namespace veltora
