// The serial flash devices our DA programs, by JEDEC id.
#include <iterator>

#include "dl/dl_library.h"

namespace veltora {

namespace {

// Each entry pairs a JEDEC id with a type number and a name. FindFlashType matches on the id, and
// FlashTypeName matches on the type number.
constexpr TFlashType kFlashTypes[] = {
    {0xC22015, 1, "MX25L1605D"}, {0xC22016, 2, "MX25L3205D"}, {0xC22017, 3, "MX25L6405D"},
    {0xEF4015, 4, "W25Q16"},     {0xEF4016, 5, "W25Q32"},     {0xC84015, 6, "GD25Q16"},
    {0x1C3115, 7, "EN25F16"},
};

}  // namespace

// Linear search; returns a pointer into the static table, or nullptr when no id matches.
const TFlashType* FindFlashType(std::uint32_t jedec) {
  for (const TFlashType& t : kFlashTypes)
    if (t.Jedec == jedec) return &t;
  return nullptr;
}

// Type numbers not in the table, 0 included, give "Unknown", never null.
const char* FlashTypeName(std::uint32_t type) {
  for (const TFlashType& t : kFlashTypes)
    if (t.Type == type) return t.Name;
  return "Unknown";
}

}  // namespace veltora
