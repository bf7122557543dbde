/*
 * Turns a number kind into its stored name, and a ledger holder into the one-line text of where
 * its number went.
 */
#include "product/number_ledger.h"

#include <time.h>

#include <cstdio>

namespace veltora {

const char* NumberKindName(TNumberKind kind) {
  switch (kind) {
    case TNumberKind::SerialNo: return "serial";
    case TNumberKind::Mac: return "mac";
    case TNumberKind::DeviceName: return "device_name";
  }
  // Reached only by a value outside the three enumerators, which falls back to the serial kind's
  // name.
  return "serial";
}

std::string WhereItWent(const TNumberUse& holder) {
  std::string out = "COM" + std::to_string(holder.Port) + " of " + holder.Station;
  if (!holder.Unit.empty()) out += ", unit " + holder.Unit;
  // A time of zero or less is left out of the text.
  if (holder.Time > 0) {
    const time_t t = static_cast<time_t>(holder.Time);
    struct tm utc {};
    gmtime_r(&t, &utc);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    out += std::string(", ") + buf;
  }
  return out;
}

}  // namespace veltora
