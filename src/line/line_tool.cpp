// `veltora line init|check|settle`: sets up the line's number ranges in the
// database and reports what became of every number taken.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/ini_file.h"
#include "config/settings_io.h"
#include "items/product_data.h"
#include "line/line_database.h"

namespace veltora::line {
namespace {

const char* kUsage =
    "usage: veltora line init   (--db CONNINFO | --dir DIR) [--mac-from MAC --mac-to MAC]\n"
    "                           [--sn-prefix TEXT --sn-digits N [--sn-postfix TEXT] [--sn-hex]\n"
    "                            [--sn-from N] [--sn-to N]]\n"
    "       veltora line check  (--db CONNINFO | --dir DIR)\n"
    "       veltora line settle (--db CONNINFO | --dir DIR)\n"
    "  --db CONNINFO  a libpq connection string; --dir DIR: the [System] key Line_Database of\n"
    "                 DIR/Veltora.ini. The password comes from ~/.pgpass or PGPASSWORD.\n"
    "  init     creates the tables and sets the ranges (a range that exists keeps its next value)\n"
    "  check    counts per kind: taken, confirmed, gaps by cause, unconfirmed; exit 1 on a hole;\n"
    "           warns when the server has no synchronous standby\n"
    "  settle   records the unconfirmed numbers as gaps \"unconfirmed\" (only with every station idle)\n";

bool ParseMac(const std::string& text, std::int64_t& mac) {
  std::string digits;
  for (char c : text)
    if (c != ':' && c != '-') digits += c;
  if (digits.size() != 12) return false;
  mac = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    mac = mac * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
  }
  return true;
}

bool ParseNumber(const std::string& text, bool hex, std::int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  return *end == 0 && value >= 0;
}

std::string StationName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return std::string(host) + ":line-tool";
}

}  // namespace

int LineToolMain(int argc, char** argv, int first) {
  if (first >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[first];
  std::string db, dir, macFrom, macTo, snPrefix, snPostfix, snDigits, snFrom, snTo;
  bool snHex = false;
  for (int i = first + 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--db") ok = value(db);
    else if (a == "--dir") ok = value(dir);
    else if (a == "--mac-from") ok = value(macFrom);
    else if (a == "--mac-to") ok = value(macTo);
    else if (a == "--sn-prefix") ok = value(snPrefix);
    else if (a == "--sn-postfix") ok = value(snPostfix);
    else if (a == "--sn-digits") ok = value(snDigits);
    else if (a == "--sn-from") ok = value(snFrom);
    else if (a == "--sn-to") ok = value(snTo);
    else if (a == "--sn-hex") snHex = true;
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "veltora line: bad argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (db.empty() && !dir.empty()) {
    TIniFile ini;
    if (ini.LoadFile(ProgramSettingsPath(dir)) != TIniLoadStatus::Loaded) {
      std::fprintf(stderr, "veltora line: cannot read %s\n", ProgramSettingsPath(dir).c_str());
      return 2;
    }
    db = ini.ReadString("System", "Line_Database", "");
  }
  if (db.empty()) {
    std::fprintf(stderr, "veltora line: no line database (--db, or Line_Database in [System] of --dir)\n%s",
                 kUsage);
    return 2;
  }
  TLineDatabase line(db, StationName());
  std::string error;
  auto unreachable = [&] {
    std::fprintf(stderr, "veltora line: line database %s: %s\n", MaskedConnInfo(db).c_str(), error.c_str());
    return 1;
  };

  if (command == "init") {
    TRangeSpec mac, serial;
    mac.Kind = TKind::Mac;
    serial.Kind = TKind::Serial;
    const bool withMac = !macFrom.empty() || !macTo.empty();
    const bool withSerial = !snDigits.empty() || !snPrefix.empty() || !snFrom.empty();
    if (withMac && (!ParseMac(macFrom, mac.First) || !ParseMac(macTo, mac.Last) || mac.Last < mac.First)) {
      std::fprintf(stderr, "veltora line: --mac-from and --mac-to take MACs like 00:02:5B:00:00:00, from <= to\n");
      return 2;
    }
    if (withSerial) {
      std::int64_t digits = 0;
      if (!ParseNumber(snDigits, false, digits) || digits < 1 || digits > 9) {
        std::fprintf(stderr, "veltora line: --sn-digits takes 1 to 9\n");
        return 2;
      }
      serial.DigitCount = static_cast<int>(digits);
      serial.Prefix = snPrefix;
      serial.Postfix = snPostfix;
      serial.Hex = snHex;
      std::int64_t top = 1;
      for (int d = 0; d < serial.DigitCount; ++d) top *= snHex ? 16 : 10;
      serial.Last = std::min<std::int64_t>(top - 1, 0xFFFFFFFFll);
      if ((!snFrom.empty() && !ParseNumber(snFrom, snHex, serial.First)) ||
          (!snTo.empty() && !ParseNumber(snTo, snHex, serial.Last)) || serial.First > serial.Last ||
          serial.Last >= top) {
        std::fprintf(stderr, "veltora line: --sn-from/--sn-to must fit the digits, from <= to\n");
        return 2;
      }
    }
    if (!line.EnsureSchema(&error)) return unreachable();
    if (withMac && !line.InitRange(mac, &error)) return unreachable();
    if (withSerial && !line.InitRange(serial, &error)) return unreachable();
    if (withMac)
      std::printf("mac range %s .. %s\n", MacWithColons(mac.First).c_str(), MacWithColons(mac.Last).c_str());
    if (withSerial)
      std::printf("serial range %s%s%s .. %s%s%s\n", serial.Prefix.c_str(),
                  Digits(static_cast<std::uint32_t>(serial.First), serial.DigitCount, serial.Hex).c_str(),
                  serial.Postfix.c_str(), serial.Prefix.c_str(),
                  Digits(static_cast<std::uint32_t>(serial.Last), serial.DigitCount, serial.Hex).c_str(),
                  serial.Postfix.c_str());
    return 0;
  }
  if (command == "check" || command == "settle") {
    bool sound = true;
    if (command == "check") {
      std::string warning;
      if (!line.StandbyWarning(&warning, &error)) return unreachable();
      if (!warning.empty()) std::printf("WARNING: %s\n", warning.c_str());
    }
    for (TKind kind : {TKind::Mac, TKind::Serial}) {
      if (command == "settle") {
        std::int64_t settled = 0;
        if (!line.SettleUnconfirmed(kind, &settled, &error)) return unreachable();
        std::printf("%s: %lld unconfirmed recorded as gaps\n", KindName(kind), static_cast<long long>(settled));
        continue;
      }
      TKindReport r;
      if (!line.Report(kind, r, &error)) return unreachable();
      if (!r.HasRange) {
        std::printf("%s: no range\n", KindName(kind));
        continue;
      }
      std::printf("%s: first %lld next %lld last %lld; taken %lld, confirmed %lld", KindName(kind),
                  static_cast<long long>(r.First), static_cast<long long>(r.Next), static_cast<long long>(r.Last),
                  static_cast<long long>(r.Taken), static_cast<long long>(r.Confirmed));
      for (const auto& [cause, count] : r.Gaps)
        std::printf(", gap \"%s\" %lld", cause.c_str(), static_cast<long long>(count));
      if (r.Unconfirmed) std::printf(", gap \"unconfirmed\" %lld", static_cast<long long>(r.Unconfirmed));
      if (r.Missing) std::printf(", HOLES %lld", static_cast<long long>(r.Missing));
      if (r.ConfirmedGaps) std::printf(", CONFIRMED AND GAP %lld", static_cast<long long>(r.ConfirmedGaps));
      std::printf("\n");
      if (r.Missing || r.ConfirmedGaps) sound = false;
    }
    return sound ? 0 : 1;
  }
  std::fprintf(stderr, "veltora line: unknown command '%s'\n%s", command.c_str(), kUsage);
  return 2;
}

}  // namespace veltora::line
