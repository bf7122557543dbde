#include "line/line_conninfo.h"

#include <cstring>
#include <functional>
#include <memory>

#include "line/line_database.h"

namespace veltora::line {

namespace {

bool Secret(const char* key) { return std::strcmp(key, "password") == 0 || std::strcmp(key, "sslpassword") == 0; }

// libpq's own test for a dbname that stands for a whole connection string.
bool LooksLikeConnInfo(const std::string& s) {
  return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0 || s.find('=') != std::string::npos;
}

// A value as a key=value string quotes it: in single quotes when empty or
// holding a blank, a quote or a backslash, those two escaped.
std::string Quoted(const std::string& value) {
  std::string plain;
  bool quote = value.empty();
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';  // one line of plain text
    if (c == ' ' || c == '\'' || c == '\\') quote = true;
    plain += c;
  }
  if (!quote) return plain;
  std::string out = "'";
  for (char c : plain) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string Masked(const std::string& conninfo, int depth);

// The keys a reader looks for first, in the order connection strings are
// usually written; the others follow in libpq's order, the secrets last.
const char* const kLeading[] = {"host", "hostaddr", "port", "dbname", "user"};

bool Leading(const char* key) {
  for (const char* k : kLeading)
    if (std::strcmp(key, k) == 0) return true;
  return false;
}

std::string Options(const PQconninfoOption* options, int depth) {
  std::string shown;
  auto show = [&](const PQconninfoOption& o) {
    if (!shown.empty()) shown += ' ';
    shown += o.keyword;
    shown += '=';
    if (Secret(o.keyword)) shown += kConnInfoMask;
    else if (std::strcmp(o.keyword, "dbname") == 0 && LooksLikeConnInfo(o.val))
      shown += Quoted(depth < 2 ? Masked(o.val, depth + 1) : kConnInfoMask);
    else shown += Quoted(o.val);
  };
  auto each = [&](const std::function<bool(const char*)>& which) {
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
      if (o->val && which(o->keyword)) show(*o);
  };
  for (const char* k : kLeading) each([k](const char* key) { return std::strcmp(key, k) == 0; });
  each([](const char* key) { return !Leading(key) && !Secret(key); });
  each(Secret);
  return shown;
}

std::string Masked(const std::string& conninfo, int depth) {
  // libpq's complaint about a string it cannot parse may quote the
  // password: never shown.
  char* why = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(conninfo.c_str(), &why),
                                                                      &PQconninfoFree);
  if (why) PQfreemem(why);
  if (!options) return kConnInfoUnparsable;
  return Options(options.get(), depth);
}

}  // namespace

std::string MaskedConnInfoOptions(const PQconninfoOption* options) { return Options(options, 0); }

std::string MaskedConnInfo(const std::string& conninfo) {
  std::string shown = Masked(conninfo, 0);
  return shown.empty() ? "(no options: libpq's defaults)" : shown;
}

}  // namespace veltora::line
