/*
 * Parses the head of an HTTP/1.x request into a THttpHead, and finds where such a head ends in the
 * bytes received so far. The caller runs RequestHeadEnd on growing input until it returns an
 * offset. ParseRequestHead then takes exactly that prefix and splits it with NextLine. It checks
 * the request line, hands the target to ParseTarget for path and query, and collects the headers.
 * Each check returns the status to refuse with, so the order of the checks decides which status a
 * request that breaks several rules gets.
 */
#include "app/http_request.h"

#include <cctype>

namespace veltora {
namespace {

bool TokenChar(unsigned char c) {
  // Token characters for methods and header names: letters, digits and the listed symbols.
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded ('+' as a blank in a query); false on a broken escape.
bool Decode(std::string_view in, bool query, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      // An escape needs two more characters: in "a%4" the '%' is at 1, 1 + 2 equals the size 3,
      // and the input is refused.
      if (i + 2 >= in.size()) return false;
      const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      *out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      *out += query && c == '+' ? ' ' : c;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line without its CR LF (a bare LF ends a line too).
std::string_view NextLine(std::string_view& rest) {
  const std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  // Without a LF the rest is one last line and rest becomes empty, which ends the caller's loop.
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  // Only one CR right before the LF is removed: "a\r\n" gives "a".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ParseTarget(std::string_view target, THttpHead* head) {
  const std::size_t q = target.find('?');
  // The path keeps '+' as it is; only the query turns '+' into a blank.
  if (!Decode(target.substr(0, q), false, &head->Path)) return false;
  if (q == std::string_view::npos) return true;
  std::string_view query = target.substr(q + 1);
  const std::size_t hash = query.find('#');
  // A fragment after '#' is not part of the query.
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string key, value;
    // A pair without '=' is a key with an empty value.
    if (!Decode(pair.substr(0, eq), true, &key)) return false;
    if (eq != std::string_view::npos && !Decode(pair.substr(eq + 1), true, &value)) return false;
    // A repeated key overwrites, so the last one wins.
    head->Params[key] = value;
  }
  return true;
}

}  // namespace

// Looks only right after each LF. For "GET / HTTP/1.1\r\n\r\n" the first LF is at 15 and CR LF
// follows it, so 18, the whole length, is returned.
std::size_t RequestHeadEnd(std::string_view received) {
  // A blank line: CR LF CR LF, or bare LFs as some tools send.
  for (std::size_t i = received.find('\n'); i != std::string_view::npos; i = received.find('\n', i + 1)) {
    if (i + 1 < received.size() && received[i + 1] == '\n') return i + 2;
    if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') return i + 3;
  }
  // 0 cannot be a real end, since every end found lies past a LF.
  return 0;
}

int ParseRequestHead(std::string_view text, THttpHead* head) {
  *head = THttpHead{};
  // The size cap comes before any line is looked at.
  if (text.size() > kMaxRequestHead) return 431;
  std::string_view rest = text;
  const std::string_view requestLine = NextLine(rest);
  const std::size_t sp1 = requestLine.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  // Exactly two spaces are allowed: a missing space, or any third one (a doubled space included),
  // is refused.
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) return 400;
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (method.empty()) return 400;
  for (char c : method)
    if (!TokenChar(static_cast<unsigned char>(c))) return 400;
  // Text that is not HTTP at all is malformed (400); HTTP of another version gets 505.
  if (version.substr(0, 5) != "HTTP/") return 400;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;
  // Method is stored before the 405 check, so a head refused with 405 still carries it.
  head->Method = std::string(method);
  if (method != "GET" && method != "HEAD") return 405;
  // Length is checked before content, so an overlong target gets 414 even when it is also
  // malformed.
  if (target.size() > kMaxRequestTarget) return 414;
  if (target.empty() || target.front() != '/') return 400;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return 400;
  if (!ParseTarget(target, head)) return 400;

  std::size_t count = 0;
  bool hostSeen = false;
  while (!rest.empty()) {
    const std::string_view line = NextLine(rest);
    // The blank line ends the headers; the text passed in ends there as well.
    if (line.empty()) break;
    // Counts header lines: with kMaxRequestHeaders at 64, a 65th line gives 431.
    if (++count > kMaxRequestHeaders) return 431;
    // A folded line continues the one before: refused (RFC 9112 5.2).
    if (line.front() == ' ' || line.front() == '\t') return 400;
    const std::size_t colon = line.find(':');
    // A colon at 0 means an empty name.
    if (colon == std::string_view::npos || colon == 0) return 400;
    std::string name;
    for (char c : line.substr(0, colon)) {
      if (!TokenChar(static_cast<unsigned char>(c))) return 400;
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Blanks around the value are dropped. A blank before the colon is no token character, so it
    // fails the name check above.
    const std::string_view value = Trim(line.substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return 400;
    // Two Host headers could name two servers: which one is meant is a guess.
    if (name == "host") {
      if (hostSeen) return 400;
      hostSeen = true;
    }
    // Other repeated names overwrite, so the last one wins.
    head->Headers[name] = std::string(value);
  }
  return 0;
}

}  // namespace veltora
