/*
 * Reads and writes the simulated module's flash records as key=value text. LoadFlashFile parses
 * into a copy of the caller's records and commits only when every recognised key parses. Keys the
 * file lacks keep the caller's values, unknown keys are skipped, and sections are not told apart.
 * SaveFlashFile writes all four keys to a temporary file and renames it over the target.
 */
#include "sim/flash_store.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/ini_reader.h"
#include "sim/text_util.h"

namespace veltora::sim {

namespace {

// Gives comma-separated Hex2 pieces, one per byte; an empty vector gives an empty string.
std::string BytesText(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ',';
    out += Hex2(b);
  }
  return out;
}

bool ParseBytes(const std::string& text, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& piece : SplitList(text, ',')) {
    std::uint32_t v = 0;
    // Any piece longer than two characters fails the whole value, and `out` is left untouched.
    if (piece.size() > 2 || !ParseHex(piece, v)) return false;
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  out = std::move(bytes);
  return true;
}

bool ParseRecord(const std::string& text, std::string& out) {
  const std::string t = Upper(text);
  // Needs exactly 12 hex digits and stores them upper-cased: "a1b2c3d4e5f6" becomes
  // "A1B2C3D4E5F6".
  if (t.size() != 12 || !IsHexText(t)) return false;
  out = t;
  return true;
}

}  // namespace

bool LoadFlashFile(const std::string& path, TFlashRecords& out, std::string& error) {
  std::vector<TIniSection> sections;
  if (!ReadIniFile(path, sections, error)) return false;
  // Works on a copy so that a bad line leaves `out` as it was.
  TFlashRecords r = out;
  for (const TIniSection& s : sections) {
    for (const TIniEntry& e : s.Entries) {
      bool ok = true;
      if (e.Key == "BtMac") ok = ParseRecord(e.Value, r.BtMac);
      else if (e.Key == "TestTime") ok = ParseRecord(e.Value, r.TestTime);
      else if (e.Key == "Area1C0") ok = ParseBytes(e.Value, r.Area1C0);
      else if (e.Key == "Area90") ok = ParseBytes(e.Value, r.Area90);
      if (!ok) {
        error = path + ": line " + std::to_string(e.Line) + ": bad value of " + e.Key;
        return false;
      }
    }
  }
  out = std::move(r);
  return true;
}

bool SaveFlashFile(const std::string& path, const TFlashRecords& records, std::string& error) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) {
      error = "cannot write " + tmp;
      return false;
    }
    f << "BtMac=" << records.BtMac << "\nTestTime=" << records.TestTime << "\nArea1C0="
      << BytesText(records.Area1C0) << "\nArea90=" << BytesText(records.Area90) << "\n";
    // The flush is checked so that a write failure is reported before the rename can replace a
    // good file.
    if (!f.flush()) {
      error = "cannot write " + tmp;
      return false;
    }
  }
  // The rename replaces the old file in one step.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + tmp;
    return false;
  }
  return true;
}

}  // namespace veltora::sim
