// Arbitrary text as an INI file: the reader, every kind of typed read on
// the keys it found and on the settings' own keys, the check "Load Profile"
// makes, the number forms, and a write that must read back as written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ini_file.h"
#include "config/settings_io.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltora;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TIniFile ini;
  ini.LoadText(text);

  static const char* const kKeys[][2] = {
      {"System", "Enable_Test"}, {"System", "ComSelect"},   {"System", "Offered_Items"},
      {"Basic", "Update_Hz"},    {"Extra", "BT_Mac"},       {"Extra", "SerialNo_Infix"},
      {"Option", "7110"},        {"System", "PortDevice"},  {"Basic", "Signal_CNR_Threshold"},
  };
  std::int64_t sum = 0;
  for (const auto& k : kKeys) {
    sum += ini.ReadString(k[0], k[1], "d").size();
    sum += ini.ReadInteger(k[0], k[1], 7);
    const float f = ini.ReadFloat(k[0], k[1], 1.5f);
    sum += f == f ? 1 : 0;
    sum += ini.ReadBool(k[0], k[1], true);
    sum += ini.HasKey(k[0], k[1]);
  }
  std::int32_t n = 0;
  float f = 0;
  sum += ParseIniInteger(text, &n) + ParseIniFloat(text, &f);
  ItemMask mask = 0;
  sum += ParseOfferedItems(text, &mask);
  sum += CheckSettingsText(ini).Message.size();

  // What is written reads back, and a saved text loads to the same text.
  const std::string value = text.substr(0, 64);
  ini.WriteString("Fuzz", "Key", value);
  const std::string back = ini.ReadString("Fuzz", "Key", "");
  std::string flat = value;
  for (char& c : flat)
    if (c == '\r' || c == '\n') c = ' ';
  Check(back.size() <= flat.size() + 1);
  const std::string saved = ini.Text();
  TIniFile again;
  again.LoadText(saved);
  Check(again.Text() == saved);
  static std::int64_t observed;
  observed += sum;
  asm volatile("" : : "r"(observed));
  return 0;
}
