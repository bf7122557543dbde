// The head of an HTTP/1.x request as a read-only page server reads it:
// every size bounded, anything unusual refused rather than guessed at.
// Pure functions, no sockets: the server and the fuzz target share them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace veltora {

// The whole head (request line and headers) fits in this; a longer one is
// no browser's request for these pages.
inline constexpr std::size_t kMaxRequestHead = 8192;
inline constexpr std::size_t kMaxRequestTarget = 2048;
inline constexpr std::size_t kMaxRequestHeaders = 64;

struct THttpHead {
  std::string Method;
  std::string Path;                            // percent-decoded, without the query
  std::map<std::string, std::string> Params;   // the query, decoded (a repeated key: the last)
  std::map<std::string, std::string> Headers;  // names in lower case (a repeated name: the last)
};

// Where the head ends in what arrived so far (the offset after its blank
// line), or 0 while it is not complete.
std::size_t RequestHeadEnd(std::string_view received);

// Parses a complete head. 0 with *head filled, else the status to refuse
// it with: 400 malformed, 405 not GET or HEAD, 414 target too long, 431
// too many or too large headers, 505 not HTTP/1.x.
int ParseRequestHead(std::string_view text, THttpHead* head);

}  // namespace veltora
