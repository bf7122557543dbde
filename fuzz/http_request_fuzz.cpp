// Arbitrary bytes as what a client sends the line page's server: where the
// head ends, and the head as the server parses it. A head it accepts holds
// only what the server promises its routes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/http_request.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltora;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t end = RequestHeadEnd(text);
  Check(end <= text.size());
  if (end > 0) Check(text[end - 1] == '\n' && RequestHeadEnd(text.substr(0, end)) == end);
  THttpHead head;
  const int status = ParseRequestHead(end > 0 ? text.substr(0, end) : text, &head);
  Check(status == 0 || status == 400 || status == 405 || status == 414 || status == 431 || status == 505);
  if (status == 0) {
    Check(head.Method == "GET" || head.Method == "HEAD");
    Check(!head.Path.empty() && head.Path.size() <= kMaxRequestTarget);
    Check(head.Headers.size() <= kMaxRequestHeaders);
    for (const auto& [name, value] : head.Headers) {
      Check(!name.empty());
      for (char c : name) Check(c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z') && c != ':');
      for (char c : value) Check(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
    }
  }
  return 0;
}
