// Arbitrary text as the stored settings password: the parser, the check
// against the typed text the input ends with, and the same value read from
// a Veltora.ini beside a usable default. A value taken as a hash is checked
// too, so a hash of higher costs than the station's own getting through
// would show as a run out of time or memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/stored_password.h"
#include "fuzz_files.h"

namespace {

using namespace veltora;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::TFuzzFolder folder;
  // The stored value, then (after the first newline) the typed text.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string value = input.substr(0, cut);
  const std::string typed = cut == std::string::npos ? "" : input.substr(cut + 1);

  const TStoredPassword p = ParseStoredPassword(value);
  switch (p.Form) {
    case TStoredPassword::TForm::None:
      Check(!VerifyPassword(p, typed) && !VerifyPassword(p, ""));
      break;
    case TStoredPassword::TForm::Legacy:
      Check(value.size() == 200 && p.Clear.size() <= 9);
      for (char c : p.Clear) Check(c >= 1);
      Check(VerifyPassword(p, p.Clear));
      break;
    case TStoredPassword::TForm::Hashed:
      Check(p.Hash == value);
      VerifyPassword(p, typed);
      break;
  }
  Check(ParseStoredPassword(value).Form == p.Form);

  // The same as a whole Veltora.ini: whatever it holds, the default answers
  // when it is not a usable value.
  static const std::string defaults = [] {
    const std::string text = "[Extra]\nKVZ=" + std::string(200, '0') + "\n";
    return folder.Write("Veltora.defaults.ini", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }();
  const std::string ini = folder.Write("Veltora.ini", data, size);
  const TStoredPassword read = ReadStoredPassword(ini, defaults);
  Check(read.Form != TStoredPassword::TForm::None);
  return 0;
}
