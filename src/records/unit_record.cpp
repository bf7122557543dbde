/*
 * Converts a unit record's values to and from text and makes record ids: item outcomes to their
 * names and back, epoch seconds to and from a UTC text ending in 'Z', a measured text to a finite
 * number, and a random 36-character id. The functions share no state and can be called in any
 * order.
 */
#include "records/unit_record.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "platform/number_text.h"

namespace veltora {

// Values outside the four enumerators (an integer cast into the enum) fall through the switch and
// read as "NotRun".
const char* OutcomeText(TItemOutcome o) {
  switch (o) {
    case TItemOutcome::Pass: return "Pass";
    case TItemOutcome::Fail: return "Fail";
    case TItemOutcome::Abort: return "Abort";
    case TItemOutcome::NotRun: return "NotRun";
  }
  return "NotRun";
}

// Tries each enumerator's text in turn, so only an exact, case-sensitive name matches; any other
// text gives nullopt.
std::optional<TItemOutcome> OutcomeFromText(const std::string& text) {
  for (TItemOutcome o : {TItemOutcome::Pass, TItemOutcome::Fail, TItemOutcome::Abort, TItemOutcome::NotRun})
    if (text == OutcomeText(o)) return o;
  return std::nullopt;
}

// Items are searched in run order and the first match wins. The pointer refers into Items, so it
// lasts only while the record's items are left unchanged.
const TMeasuredValue* TUnitRecord::Value(const std::string& name) const {
  for (const TItemRecord& item : Items)
    for (const TMeasuredValue& v : item.Values)
      if (v.Name == name) return &v;
  return nullptr;
}

std::string UtcText(std::int64_t epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// %c must read a 'Z' as the seventh field; text after the 'Z' is not checked. Field ranges are not
// checked either: timegm normalizes them.
std::optional<std::int64_t> EpochFromUtcText(const std::string& text) {
  std::tm utc{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char z = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z')
    return std::nullopt;
  utc.tm_year = y - 1900;
  utc.tm_mon = mo - 1;
  utc.tm_mday = d;
  utc.tm_hour = h;
  utc.tm_min = mi;
  utc.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&utc));
}

// Only blanks and tabs may follow the number, so "3.25 " gives 3.25 while "3.25 V" gives nullopt.
std::optional<double> NumberFromText(const std::string& text) {
  double v = 0;
  std::size_t used = 0;
  if (ReadNumber(text, v, &used) != TNumberRead::Finite) return std::nullopt;
  // "inf", "nan" and "1e999" are no measurement: the text alone is kept.
  for (std::size_t i = used; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\t') return std::nullopt;
  return v;
}

std::string NewRecordId() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for; the loop continues from where it stopped,
  // retries after EINTR and gives up on any other error or a zero return.
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The fallback refills all 16 bytes, not just the ones that were missing.
  if (got < sizeof b) {  // no kernel randomness: still unique enough per process
    std::random_device rd;
    for (unsigned char& c : b) c = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
  // 32 hex digits, 4 hyphens and the terminating zero: 37 chars.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace veltora
