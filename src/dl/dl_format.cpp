/*
 * Builds and checks the three download file formats and supplies the checksums and little-endian
 * helpers they share. The builders append a fixed header with PutLe32 and end with a CRC-32. Each
 * parser checks magic, exact length and CRC before it fills its output, so a caller gets no
 * half-read record. The scatter functions turn region text into TScatterRegion values and back,
 * and the file helpers cap reads at kMaxDlFileBytes and write through a temporary file.
 */
#include "dl/dl_format.h"

#include "platform/bounded_read.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace veltora::dl {

namespace {

// Table for the reflected CRC-32. Each entry is its byte shifted right eight times, folding in
// 0xEDB88320 whenever a 1 bit drops out, so entry 1 is 0x77073096.
std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

// Table for the MSB-first CRC-16. The byte sits in the high half and is shifted left eight times;
// for i = 1 only the last shift carries a bit out, so entry 1 is 0x1021.
std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[i] = c;
  }
  return t;
}

const std::array<std::uint32_t, 256> kCrc32Table = MakeCrc32Table();
const std::array<std::uint16_t, 256> kCrc16Table = MakeCrc16Table();

// The whole text must be one number in the base strtoull takes from its prefix (0x hexadecimal,
// leading 0 octal, otherwise decimal). Trailing characters or a value above 32 bits fail and leave
// out unchanged.
bool ParseNumber(const std::string& text, std::uint32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

// Works one byte per step with no final inversion, so passing a result back in as crc continues
// the checksum over a following block.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t len, std::uint16_t crc) {
  for (std::size_t i = 0; i < len; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t len, std::uint32_t crc) {
  // Inverting on entry and on exit makes the default 0 start the register at 0xFFFFFFFF. A
  // previous result passed as crc continues the checksum across blocks.
  crc = ~crc;
  for (std::size_t i = 0; i < len; ++i) crc = kCrc32Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// ---- DA ---------------------------------------------------------------------

std::vector<std::uint8_t> BuildDaFile(std::uint32_t version, std::uint32_t chip, const std::vector<std::uint8_t>& body) {
  // Header layout: magic at 0, version at 8, chip at 12, body length at 16, body from 20. The
  // CRC-32 covers all of it, so an empty body gives a 24-byte file.
  std::vector<std::uint8_t> out(kDaMagic, kDaMagic + 8);
  PutLe32(out, version);
  PutLe32(out, chip);
  PutLe32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  PutLe32(out, Crc32(out.data(), out.size()));
  return out;
}

bool ParseDaFile(const std::vector<std::uint8_t>& bytes, TDaFile& out, std::string& error) {
  if (bytes.size() < kDaHeaderSize + 4 || std::memcmp(bytes.data(), kDaMagic, 8) != 0)
    return error = "not a DA file", false;
  const std::uint32_t len = GetLe32(bytes.data() + 16);
  // The length must match the file exactly, so extra trailing bytes fail as well as missing ones;
  // a 100-byte body needs exactly 124 bytes.
  if (bytes.size() != kDaHeaderSize + static_cast<std::size_t>(len) + 4) return error = "DA file truncated", false;
  const std::size_t crcAt = bytes.size() - 4;
  if (Crc32(bytes.data(), crcAt) != GetLe32(bytes.data() + crcAt)) return error = "DA file checksum wrong", false;
  out.Version = GetLe32(bytes.data() + 8);
  out.Chip = GetLe32(bytes.data() + 12);
  out.Body.assign(bytes.begin() + kDaHeaderSize, bytes.begin() + static_cast<std::ptrdiff_t>(crcAt));
  // Keeps the whole file, CRC included, because that is what gets uploaded.
  out.Bytes = bytes;
  return true;
}

// ---- ROM --------------------------------------------------------------------

std::vector<std::uint8_t> BuildRomImage(std::uint32_t loadAddress, const std::string& version,
                                        const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out(kRomMagic, kRomMagic + 8);
  PutLe32(out, loadAddress);
  PutLe32(out, static_cast<std::uint32_t>(payload.size()));
  // The version is cut to 31 characters and zero-padded to 32, so its last byte is always zero,
  // which ParseRomImage requires.
  std::string v = version.substr(0, kRomVersionMax - 1);
  v.resize(kRomVersionMax, '\0');
  out.insert(out.end(), v.begin(), v.end());
  // Unlike the DA file, this CRC covers only the payload. It sits in the header at offset 48, and
  // the payload starts at 52.
  PutLe32(out, Crc32(payload.data(), payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

namespace {
std::string VersionField(const std::uint8_t* p) {
  std::string v(reinterpret_cast<const char*>(p), kRomVersionMax);
  // Ends the text at its first zero byte and drops anything after it in the field.
  v.resize(std::strlen(v.c_str()));
  return v;
}
}  // namespace

bool ParseRomImage(const std::vector<std::uint8_t>& bytes, TRomImage& out, std::string& error) {
  if (bytes.size() < kRomHeaderSize || std::memcmp(bytes.data(), kRomMagic, 8) != 0)
    return error = "not a ROM image", false;
  const std::uint32_t len = GetLe32(bytes.data() + 12);
  // A 1000-byte payload needs a file of exactly 1052 bytes.
  if (bytes.size() != kRomHeaderSize + static_cast<std::size_t>(len)) return error = "ROM image truncated", false;
  if (Crc32(bytes.data() + kRomHeaderSize, len) != GetLe32(bytes.data() + 48))
    return error = "ROM image checksum wrong", false;
  if (bytes[16 + kRomVersionMax - 1] != 0) return error = "ROM version text not terminated", false;
  out.LoadAddress = GetLe32(bytes.data() + 8);
  out.Version = VersionField(bytes.data() + 16);
  out.Bytes = bytes;
  return true;
}

// Flash usually holds more than the image, so the payload length at offset 12 decides how many
// leading bytes go to ParseRomImage. Any failure yields an empty text, not an error.
std::string FirmwareVersionIn(const std::vector<std::uint8_t>& flash) {
  TRomImage image;
  std::string error;
  if (flash.size() < kRomHeaderSize) return {};
  const std::size_t len = kRomHeaderSize + GetLe32(flash.data() + 12);
  if (len > flash.size()) return {};
  if (!ParseRomImage(std::vector<std::uint8_t>(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(len)),
                     image, error))
    return {};
  return image.Version;
}

// ---- scatter ----------------------------------------------------------------

bool ParseScatter(const std::string& text, std::vector<TScatterRegion>& out, std::string& error) {
  std::vector<TScatterRegion> regions;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Blank and comment lines are counted too, so a message names the line a person sees in the
  // file.
  while (std::getline(in, line)) {
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string name, begin, length, extra;
    if (!(fields >> name)) continue;
    TScatterRegion r;
    r.Name = name;
    // A line must hold exactly a name, a begin and a nonzero length, and the region may end at
    // most at 4 GiB: begin 0xFFFFF000 with length 0x1000 passes, length 0x1001 fails. The first
    // bad line ends the parse and leaves out untouched.
    if (!(fields >> begin >> length) || (fields >> extra) || !ParseNumber(begin, r.Begin) ||
        !ParseNumber(length, r.Length) || r.Length == 0 ||
        static_cast<std::uint64_t>(r.Begin) + r.Length > 0x100000000ull)
      return error = "scatter line " + std::to_string(number) + ": expected \"<name> <begin> <length>\"", false;
    regions.push_back(r);
  }
  if (regions.empty()) return error = "scatter file names no region", false;
  out = std::move(regions);
  return true;
}

std::string BuildScatter(const std::vector<TScatterRegion>& regions) {
  std::string out = "# Veltora scatter file: <region> <begin> <length>\n";
  char line[96];
  for (const TScatterRegion& r : regions) {
    // Begin and length are written in 0x hexadecimal, which ParseNumber reads back.
    std::snprintf(line, sizeof line, "%s 0x%08X 0x%08X\n", r.Name.c_str(), r.Begin, r.Length);
    out += line;
  }
  return out;
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out, std::string* error) {
  std::string bytes, why;
  if (!ReadFileBounded(path, kMaxDlFileBytes, bytes, why)) {
    if (error) *error = why;
    return false;
  }
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string tmp = path + ".tmp";
  {
    // The data goes to path.tmp and is flushed before the rename. Under POSIX rename semantics, a
    // reader of path sees either the old file or the whole new one.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace veltora::dl
