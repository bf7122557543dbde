// A small INI reader and writer for Veltora.ini and the profiles.
//
// The file is kept as its lines. Reading looks keys up (section and key names
// compare without letter case, the first match wins, spaces around names and
// values are ignored); writing replaces the value of the first match in place,
// or appends the key to the end of its section, or appends the section to the
// end of the file. Every line that is not written keeps its exact bytes:
// comments, blank lines, unknown keys and sections, line endings.
//
// Save() never leaves a partly written file behind: it writes a temporary file
// in the same folder, flushes it to disk, renames it over the target and
// flushes the folder. A crash at any moment leaves either the old or the new
// file.
//
// Thread-safety: a plain value; one thread at a time. Several read-modify-write
// cycles on the same file must be serialised by the caller (UpdateIniFile in
// settings_io.h does that for the program's writers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltora {

// No settings file or profile comes near this: a larger one is no INI file.
inline constexpr std::size_t kMaxIniBytes = std::size_t{4} << 20;

enum class TIniLoadStatus {
  Loaded,   // the file was read
  Missing,  // no such file: reads as a file without keys
  Error,    // it exists but could not be read: never overwrite it
};

class TIniFile {
 public:
  TIniFile() = default;

  // Replaces the content with the file at path. LastError() tells why on
  // Error: no regular file (a FIFO, a device, a folder) or larger than
  // kMaxIniBytes is an Error too.
  TIniLoadStatus LoadFile(const std::string& path);
  // Replaces the content with text (for tests and in-memory use).
  void LoadText(const std::string& text);
  // The content as it would be saved.
  std::string Text() const;

  bool HasSection(const std::string& section) const;
  bool HasKey(const std::string& section, const std::string& key) const;

  // Missing key: def. Present but empty: "".
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal with optional sign, or hexadecimal with "0x" / "$" (up to 8 digits,
  // taken as a 32-bit pattern). Anything else, empty or out of range: def.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t def) const;
  // A decimal or scientific number read as double and narrowed to single.
  // Not a number, not finite or beyond single range: def.
  float ReadFloat(const std::string& section, const std::string& key, float def) const;
  // An integer; any non-zero value is true. Not an integer: def.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Line breaks in value are replaced by spaces so a value can never add keys.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
  // The widened single in the general form with 15 significant digits:
  // 0.85f is written "0.850000023841858".
  void WriteFloat(const std::string& section, const std::string& key, float value);
  void WriteBool(const std::string& section, const std::string& key, bool value);  // 0 / 1

  // Atomic replace of path (see above). Keeps the old file's permissions.
  // Writes through a symbolic link only to the target it had when this
  // object loaded path: a link put there since, or turned to another file,
  // is refused (the station does not overwrite a file someone pointed it
  // at). False with LastError() set when anything failed; the old file is
  // then untouched.
  bool Save(const std::string& path);

  const std::string& LastError() const { return FLastError; }

 private:
  struct TLine {
    std::string Text;  // without line ending
    std::string Eol;   // "\n", "\r\n" or "" (last line without ending)
  };
  // Index of the section header line, or -1. Index of the key line, or -1.
  int FindSection(const std::string& section) const;
  int FindKey(int sectionLine, const std::string& key) const;
  const std::string* FindValue(const std::string& section, const std::string& key) const;
  std::string NewLineEnding() const;

  std::vector<TLine> FLines;
  std::string FBom;  // a UTF-8 byte order mark kept in front of the first line
  std::string FLastError;
  // What LoadFile read: the path and, when it was a symbolic link, where it
  // led then.
  std::string FLoadedPath, FLoadedLinkTarget;
};

// Number forms shared with the settings code.
bool ParseIniInteger(const std::string& text, std::int32_t* out);
bool ParseIniFloat(const std::string& text, float* out);
std::string FormatIniFloat(float value);

}  // namespace veltora
