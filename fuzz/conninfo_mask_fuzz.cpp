// Arbitrary text as the line database's connection string, shown as the
// station shows it. What libpq reads as the password never reaches the text:
// with another password the same options show the same text, a password
// found nowhere else is nowhere in it, the text parses back with the mask as
// its password, and a string libpq cannot parse shows nothing of itself.
#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "line/line_conninfo.h"
#include "line/line_database.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Secret(const char* key) { return std::strcmp(key, "password") == 0 || std::strcmp(key, "sslpassword") == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltora::line;
  // libpq reads up to the first NUL, as the station's connection does.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string shown = MaskedConnInfo(text);
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &why);
  if (why) PQfreemem(why);
  if (!options) {
    Check(shown == kConnInfoUnparsable);
    return 0;
  }
  bool secret = false;
  // A password no other option can hold: this input's own hash.
  const std::string canary = "Cn" + std::to_string(std::hash<std::string>{}(text)) + "rY";
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val || !Secret(o->keyword)) continue;
    secret = true;
    std::free(o->val);  // PQconninfoFree frees it with free()
    o->val = ::strdup(canary.c_str());
  }
  if (secret) {
    const std::string again = MaskedConnInfoOptions(options);
    Check(again == shown);
    Check(again.find(canary) == std::string::npos);
    PQconninfoOption* back = PQconninfoParse(shown.c_str(), nullptr);
    Check(back != nullptr);
    for (PQconninfoOption* o = back; o && o->keyword; ++o)
      if (o->val && Secret(o->keyword)) Check(std::strcmp(o->val, kConnInfoMask) == 0);
    PQconninfoFree(back);
  }
  PQconninfoFree(options);
  return 0;
}
