// Our download files: the download agent (DA) file, the ROM image and the
// scatter file "scat.txt". docs/download-protocol.md describes their bytes.
// The library reads them, the simulator's boot ROM checks what it receives
// against them, and veltora-dltool writes them.
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltora::dl {

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF): the packet checksum.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t len, std::uint16_t crc = 0xFFFF);
// CRC-32 (IEEE, reflected): file and flash checksums.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t len, std::uint32_t crc = 0);

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v);
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v);
std::uint32_t GetLe32(const std::uint8_t* p);
std::uint16_t GetLe16(const std::uint8_t* p);

// ---- DA file ----------------------------------------------------------------
// "VLTDA1\0\0", version, chip option, body length, body, CRC-32 of all before.
inline constexpr char kDaMagic[8] = {'V', 'L', 'T', 'D', 'A', '1', 0, 0};
inline constexpr std::size_t kDaHeaderSize = 20;
// The DA protocol version this library speaks; a DA reporting another one is
// refused (category 11).
inline constexpr std::uint32_t kDaVersion = 0x0103;

struct TDaFile {
  std::uint32_t Version = kDaVersion;
  std::uint32_t Chip = 0;          // kChipOption7110 or kChipOption7120
  std::vector<std::uint8_t> Body;  // the agent's code (opaque to the station)
  std::vector<std::uint8_t> Bytes; // the whole file as it is uploaded
};

std::vector<std::uint8_t> BuildDaFile(std::uint32_t version, std::uint32_t chip, const std::vector<std::uint8_t>& body);
// False with a reason when the bytes are not a whole, intact DA file.
bool ParseDaFile(const std::vector<std::uint8_t>& bytes, TDaFile& out, std::string& error);

// ---- ROM image --------------------------------------------------------------
// "VLTROM1\0", load address, payload length, version text (32 bytes, zero
// padded), CRC-32 of the payload, payload. The whole file is written into
// flash at the load address, so the firmware finds its version in its header.
inline constexpr char kRomMagic[8] = {'V', 'L', 'T', 'R', 'O', 'M', '1', 0};
inline constexpr std::size_t kRomHeaderSize = 52;
inline constexpr std::size_t kRomVersionMax = 32;

struct TRomImage {
  std::uint32_t LoadAddress = 0;
  std::string Version;                // firmware version text ("Ostra_2.0,0001")
  std::vector<std::uint8_t> Bytes;    // header and payload: what goes into flash
};

std::vector<std::uint8_t> BuildRomImage(std::uint32_t loadAddress, const std::string& version,
                                        const std::vector<std::uint8_t>& payload);
bool ParseRomImage(const std::vector<std::uint8_t>& bytes, TRomImage& out, std::string& error);
// The version text of an image at the start of `flash`; empty when none.
std::string FirmwareVersionIn(const std::vector<std::uint8_t>& flash);

// ---- scatter file -----------------------------------------------------------
// Text, one region a line: "<name> 0x<begin> 0x<length>"; '#' starts a
// comment. Image n goes into the n-th region.
struct TScatterRegion {
  std::string Name;
  std::uint32_t Begin = 0;
  std::uint32_t Length = 0;
};

bool ParseScatter(const std::string& text, std::vector<TScatterRegion>& out, std::string& error);
std::string BuildScatter(const std::vector<TScatterRegion>& regions);

// The largest agent, image or scatter file the library reads: far beyond
// any module's flash, so that a wrong path (a device) fails with a message.
inline constexpr std::size_t kMaxDlFileBytes = std::size_t{64} << 20;
// False with a message in *error (when given) naming the path.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out, std::string* error = nullptr);
// Writes through a temporary file and a rename.
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace veltora::dl
