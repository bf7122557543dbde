// `veltora line init|check|settle`: sets up the line's number ranges in the
// database and reports what became of every number taken.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/settings_io.h"
#include "product/unit_numbers.h"
#include "line/line_database.h"
#include "line/line_source.h"
#include "line/line_tls.h"
#include "line/range_use.h"
#include "records/record_store.h"

namespace veltora::line {

// Any kind other than Mac prints as serial.
const char* KindName(TKind kind) { return kind == TKind::Mac ? "mac" : "serial"; }

namespace {

// Printed to stdout with exit 0 when help is asked, and to stderr after every usage error, which
// exits 2.
const char* kUsage =
    "usage: veltora line init   DATABASE [--mac-from MAC --mac-to MAC]\n"
    "                           [--sn-prefix TEXT --sn-digits N [--sn-postfix TEXT] [--sn-hex]\n"
    "                            [--sn-decimal] [--sn-from N] [--sn-to N]]\n"
    "       veltora line grant  ROLE [--read-only] DATABASE\n"
    "       veltora line check  DATABASE\n"
    "       veltora line settle DATABASE [--force]\n"
    "       veltora line help   (also --help, -h: this text)\n"
    "  DATABASE: the first of\n"
    "    --db CONNINFO    a libpq connection string (seen by every local user in ps: prefer the others)\n"
    "    --db-file PATH   the connection string is the text of the file PATH\n"
    "    --dir DIR        the [System] key Line_Database of DIR/Veltora.ini\n"
    "    none of these    the environment variable VELTORA_LINE_DATABASE\n"
    "  libpq's own PGHOST, PGUSER, ... and a service file (\"service=NAME\") fill in what the string\n"
    "  leaves out; the password comes from ~/.pgpass (or PGPASSFILE).\n"
    "  init     as the owner of the tables: creates and migrates them and sets the ranges; a range\n"
    "           that exists keeps its next value and every setting not given; prints each range\n"
    "           with the value it hands out next\n"
    "  grant    as the owner: gives ROLE exactly the rights a station uses (--read-only: reading the\n"
    "           tables, for reports and checks) and takes every other right on them away\n"
    "  check    per kind: the range, how much of it is used (a WARNING from 90 %), the numbers\n"
    "           taken, confirmed, gaps by cause and unconfirmed; exit 1 on a hole, a text taken\n"
    "           twice or a serial range its digits cannot show; warns when the server has no\n"
    "           synchronous standby; with --dir also lists the unit records of DIR/Veltora.db the\n"
    "           line database refused (set aside)\n"
    "  settle   records the unconfirmed numbers as gaps \"unconfirmed\" (\"written, unit failed\" when a failed\n"
    "           unit's record carries it); confirms those a passing unit's record carries; leaves those\n"
    "           written to a module whose record has not arrived; refuses while a station holds numbers\n"
    "           open, unless --force\n";

// The records of a station folder's store that the line database refused.
void ListSetAside(const std::string& dir) {
  const std::string path = dir + "/" + kRecordDbName;
  struct stat st {};
  // No store file under DIR means nothing was set aside there, so nothing prints.
  if (::stat(path.c_str(), &st) != 0) return;
  TSqliteOptions options;
  options.ReadOnly = true;
  std::string error;
  auto store = TSqliteRecordStore::Open(path, &error, options);
  if (!store) {
    std::printf("%s: %s\n", path.c_str(), error.c_str());
    return;
  }
  if (store->SchemaVersion() < 3) return;  // older than setting aside (schema 3)
  std::vector<TSetAside> aside;
  // Gathered first so the heading can give the count before the records.
  if (!store->ForEachSetAside([&](const TSetAside& a) { aside.push_back(a); }, &error)) {
    std::printf("%s: %s\n", path.c_str(), error.c_str());
    return;
  }
  if (aside.empty()) return;
  std::printf("%s: %zu unit records set aside (the line database refused them):\n", path.c_str(), aside.size());
  for (const TSetAside& a : aside)
    std::printf("  %s serial %s COM%d ended %s: %s\n", a.RecordId.c_str(), a.SerialNo.c_str(), a.Port,
                a.EndUtc.c_str(), a.Reason.c_str());
}

// Colons and dashes are dropped wherever they stand; exactly twelve hex digits must remain, and
// they build a 48-bit value: 00:00:00:00:01:0A gives 266. On failure mac may hold a partial value,
// which MergeMacRange discards by refusing.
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

// The whole text must be consumed and the value must be non-negative. For --sn-from and --sn-to in
// a hex range the text is read in base 16, so ff gives 255.
bool ParseNumber(const std::string& text, bool hex, std::int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  return *end == 0 && value >= 0;
}

// The options of `init`; each one not given keeps what the database holds.
struct TGiven {
  std::optional<std::string> MacFrom, MacTo;
  std::optional<std::string> SnPrefix, SnPostfix, SnDigits, SnFrom, SnTo;
  std::optional<bool> SnHex;
  // Either MAC bound makes init rewrite the MAC range; any serial option, --sn-hex or --sn-decimal
  // included, makes it rewrite the serial range.
  bool Mac() const { return MacFrom || MacTo; }
  bool Serial() const { return SnPrefix || SnPostfix || SnDigits || SnFrom || SnTo || SnHex; }
};

// 0, or the exit status after saying why the range cannot be set.
int MergeMacRange(const TGiven& given, const TKindReport& old, TRangeSpec& mac) {
  mac.Kind = TKind::Mac;
  // Without MAC options only Kind is set, and init never calls InitRange for the MAC range.
  if (!given.Mac()) return 0;
  // Starting from the stored bounds lets one option move one end: an existing 00:02:5B:00:00:00 ..
  // 00:02:5B:00:FF:FF given only --mac-to 00:02:5B:00:00:FF becomes a range of 256 MACs.
  mac.First = old.First;
  mac.Last = old.Last;
  // A new range needs both bounds; a bound that does not parse, or bounds in reverse order, also
  // refuse with exit 2.
  if ((!old.HasRange && (!given.MacFrom || !given.MacTo)) || (given.MacFrom && !ParseMac(*given.MacFrom, mac.First)) ||
      (given.MacTo && !ParseMac(*given.MacTo, mac.Last)) || mac.Last < mac.First) {
    std::fprintf(stderr, "veltora line: --mac-from and --mac-to take MACs like 00:02:5B:00:00:00, from <= to"
                         " (both for a new range)\n");
    return 2;
  }
  // An unset counter and an erased record read so: never a unit's MAC.
  if (IsNoMac(static_cast<std::uint64_t>(mac.First)) || IsNoMac(static_cast<std::uint64_t>(mac.Last))) {
    std::fprintf(stderr, "veltora line: 00:00:00:00:00:00 and FF:FF:FF:FF:FF:FF are no MACs to hand out\n");
    return 2;
  }
  return 0;
}

// The range's prefix, then the value written with its digit count in its base, then its postfix.
std::string SerialText(const TKindReport& r, std::int64_t value) {
  return r.Prefix + Digits(static_cast<std::uint64_t>(value), static_cast<std::size_t>(r.DigitCount), r.Hex) +
         r.Postfix;
}

// The first value the serial format cannot show with `digits` digits.
std::int64_t SerialTop(int digits, bool hex) {
  // Base to the power of the digit count: 3 decimal digits give 1000, 2 hexadecimal digits give
  // 256. Init keeps digits within 1 to 9, so the product stays well inside int64.
  std::int64_t top = 1;
  for (int d = 0; d < digits; ++d) top *= hex ? 16 : 10;
  return top;
}

// Lays the given serial options over the stored range and returns 0, or exit status 2 after
// printing why; a new range without --sn-hex is decimal.
int MergeSerialRange(const TGiven& given, const TKindReport& old, TRangeSpec& serial) {
  serial.Kind = TKind::Serial;
  if (!given.Serial()) return 0;
  serial.Prefix = given.SnPrefix.value_or(old.Prefix);
  serial.Postfix = given.SnPostfix.value_or(old.Postfix);
  serial.Hex = given.SnHex.value_or(old.HasRange && old.Hex);
  // A new range starts from 0 digits, so without --sn-digits it fails the 1 to 9 test.
  std::int64_t digits = old.HasRange ? old.DigitCount : 0;
  if ((given.SnDigits && !ParseNumber(*given.SnDigits, false, digits)) || digits < 1 || digits > 9) {
    std::fprintf(stderr, "veltora line: --sn-digits takes 1 to 9 (needed for a new range)\n");
    return 2;
  }
  serial.DigitCount = static_cast<int>(digits);
  const std::int64_t top = SerialTop(serial.DigitCount, serial.Hex);
  serial.First = old.HasRange ? old.First : 0;
  // A new range defaults to all the digits can show: 6 decimal digits give 0 .. 999999.
  serial.Last = old.HasRange ? old.Last : top - 1;
  // The bounds are read in the merged base, after Hex is settled, and are checked against top for
  // the merged digit count.
  if ((given.SnFrom && !ParseNumber(*given.SnFrom, serial.Hex, serial.First)) ||
      (given.SnTo && !ParseNumber(*given.SnTo, serial.Hex, serial.Last)) || serial.First > serial.Last ||
      serial.Last >= top) {
    // Beyond the digits, two values would read alike.
    std::fprintf(stderr,
                 "veltora line: the serial range %lld .. %lld does not fit %d %s digits, or from > to"
                 " (give --sn-from/--sn-to)\n",
                 static_cast<long long>(serial.First), static_cast<long long>(serial.Last), serial.DigitCount,
                 serial.Hex ? "hexadecimal" : "decimal");
    return 2;
  }
  // Another format over a range in use: the numbers it renders go on above
  // every text handed out (decimal "0012" went out: hexadecimal goes on at
  // 0x12, not at 0xc), or init refuses.
  if (old.HasRange && old.Next > old.First && serial.Hex != old.Hex) {
    // The floor is worked out from old.Next in the old format and the new base. It can only raise
    // First, and a floor past Last refuses the change.
    const std::uint64_t floor =
        SerialCounterFloor(Digits(static_cast<std::uint64_t>(old.Next), static_cast<std::size_t>(old.DigitCount),
                                  old.Hex),
                           old.Hex, static_cast<std::uint64_t>(old.Next), serial.Hex);
    if (floor > static_cast<std::uint64_t>(serial.Last)) {
      std::fprintf(stderr,
                   "veltora line: the serial range in use has handed out numbers up to %s: in the new format"
                   " the range must go on above them, beyond its last value; give a wider --sn-to or --sn-digits\n",
                   SerialText(old, old.Next - 1).c_str());
      return 2;
    }
    // First only rises, so a --sn-from already above the floor is kept.
    if (floor > static_cast<std::uint64_t>(serial.First)) serial.First = static_cast<std::int64_t>(floor);
  }
  return 0;
}


// "serial range VT000000000 .. VTfffffffff, next VT000000005".
std::string RangeLine(TKind kind, const TKindReport& r) {
  auto text = [&](std::int64_t v) {
    return kind == TKind::Mac ? MacWithColons(static_cast<std::uint64_t>(v)) : SerialText(r, v);
  };
  return std::string(kind == TKind::Mac ? "mac" : "serial") + " range " + text(r.First) + " .. " + text(r.Last) +
         ", next " + (r.Next > r.Last ? std::string("none (used up)") : text(r.Next));
}

// A share of a range, never rounded up to a fuller one than it is: 99.96 %
// with one number left reads 99.9 %, not 100.0 %.
std::string PercentText(double percent) {
  char text[32];
  // Flooring at the tenth keeps the share from rounding up. The 1e-9 stops a product that lands a
  // hair below a whole tenth from dropping one tenth too far.
  std::snprintf(text, sizeof text, "%.1f%%", std::floor(percent * 10 + 1e-9) / 10);
  return text;
}

// One kind's part of `veltora line check`; false when the line is unsound.
bool PrintCheck(TKind kind, const TKindReport& r) {
  // A kind without a range is not unsound: it leaves the exit status at 0.
  if (!r.HasRange) {
    std::printf("%s: no range (\"veltora line init\" sets one)\n", KindName(kind));
    return true;
  }
  // RangeUseOf supplies the used, size, left and share figures, plus the nearly-used-up flag that
  // both printed lines rely on.
  const TRangeUse use = RangeUseOf(r);
  std::printf("%s; used %lld of %lld (%s), %lld left\n", RangeLine(kind, r).c_str(),
              static_cast<long long>(use.Used), static_cast<long long>(use.Size), PercentText(use.Percent).c_str(),
              static_cast<long long>(use.Left));
  std::printf("%s: taken %lld, confirmed %lld", KindName(kind), static_cast<long long>(r.Taken),
              static_cast<long long>(r.Confirmed));
  for (const auto& [cause, count] : r.Gaps)
    std::printf(", gap \"%s\" %lld", cause.c_str(), static_cast<long long>(count));
  // Not yet a gap: a station may still confirm it, until settle says it never will.
  if (r.Unconfirmed)
    std::printf(", unconfirmed %lld (veltora line settle records them as gaps \"unconfirmed\")",
                static_cast<long long>(r.Unconfirmed));
  if (r.Missing) std::printf(", HOLES %lld", static_cast<long long>(r.Missing));
  if (r.ConfirmedGaps) std::printf(", CONFIRMED AND GAP %lld", static_cast<long long>(r.ConfirmedGaps));
  if (r.RepeatedTexts) std::printf(", SAME TEXT TWICE %lld", static_cast<long long>(r.RepeatedTexts));
  // The range is read back from the database, so a range past its digits is caught here: Last 1000
  // with 3 decimal digits reaches SerialTop's 1000 and counts as beyond.
  const bool beyond = kind == TKind::Serial && r.Last >= SerialTop(r.DigitCount, r.Hex);
  if (beyond) std::printf(", RANGE BEYOND ITS DIGITS");
  std::printf("\n");
  if (use.NearlyUsedUp)
    std::printf("WARNING: %s range %s used, %lld left\n", KindName(kind), PercentText(use.Percent).c_str(),
                static_cast<long long>(use.Left));
  // Only these four make check exit 1; unconfirmed numbers and a nearly used up range only print.
  return !(r.Missing || r.ConfirmedGaps || r.RepeatedTexts || beyond);
}

std::string StationName() {
  // The buffer is zeroed and one byte short of gethostname's size, so the name stays terminated
  // even if it is cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return std::string(host) + ":line-tool";
}

bool IsHelp(const std::string& a) { return a == "--help" || a == "-h" || a == "help"; }

}  // namespace

// Runs the command at argv[first] and returns the exit status: 2 for usage or range errors, 1 for
// a database failure, an unsound check or a refused settle, otherwise 0.
int LineToolMain(int argc, char** argv, int first) {
  if (first >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // --help or -h anywhere prints the usage on stdout and exits 0. A bare help counts only as the
  // command, so a grant ROLE spelt help is still taken as a role.
  for (int i = first; i < argc; ++i)
    if (IsHelp(argv[i]) && (i == first || argv[i][0] == '-')) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  const std::string command = argv[first];
  TLineSource source;
  std::string dir, role;
  bool readOnly = false;
  bool force = false;
  TGiven given;
  // Options come in any order after the command. --read-only and --force count only for their own
  // command, and grant's first bare word is ROLE. The MAC and serial options parse for any
  // command, though only init reads them.
  for (int i = first + 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value; returns false when the option is last, which
    // reports it as a bad argument.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--db") ok = value(source.ConnInfo.emplace());
    else if (a == "--db-file") ok = value(source.ConnFile.emplace());
    else if (a == "--dir") ok = value(dir);
    else if (a == "--read-only" && command == "grant") readOnly = true;
    else if (a == "--force" && command == "settle") force = true;
    else if (command == "grant" && role.empty() && !a.empty() && a[0] != '-') role = a;
    else if (a == "--mac-from") ok = value(given.MacFrom.emplace());
    else if (a == "--mac-to") ok = value(given.MacTo.emplace());
    else if (a == "--sn-prefix") ok = value(given.SnPrefix.emplace());
    else if (a == "--sn-postfix") ok = value(given.SnPostfix.emplace());
    else if (a == "--sn-digits") ok = value(given.SnDigits.emplace());
    else if (a == "--sn-from") ok = value(given.SnFrom.emplace());
    else if (a == "--sn-to") ok = value(given.SnTo.emplace());
    else if (a == "--sn-hex") given.SnHex = true;
    else if (a == "--sn-decimal") given.SnHex = false;
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "veltora line: bad argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (command == "grant" && role.empty()) {
    std::fprintf(stderr, "veltora line: grant needs the ROLE\n%s", kUsage);
    return 2;
  }
  // DIR serves twice: as a connection source for ResolveConnInfo and, for check, as the folder
  // whose set-aside records are listed.
  if (!dir.empty()) {
    source.Settings = ProgramSettingsPath(dir);
    source.SettingsGiven = true;
  }
  std::string conninfo, why;
  if (!ResolveConnInfo(source, &conninfo, &why)) {
    std::fprintf(stderr, "veltora line: %s\n", why.c_str());
    return 2;
  }
  TLineDatabase line(conninfo, StationName());
  std::string error;
  // Every database failure exits 1 with the connection string masked, unlike the usage errors
  // above, which exit 2.
  auto unreachable = [&] {
    std::fprintf(stderr, "veltora line: line database %s: %s\n", MaskedConnInfo(conninfo).c_str(), error.c_str());
    return 1;
  };

  if (command == "grant") {
    std::vector<std::string> granted;
    if (!line.Grant(role, readOnly, &granted, &error)) return unreachable();
    for (const std::string& g : granted) std::printf("%s\n", g.c_str());
    return 0;
  }
  // Both merges run before any InitRange, so a bad serial option leaves the MAC range untouched as
  // well.
  if (command == "init") {
    if (!line.InitSchema(&error)) return unreachable();
    // What the database holds already: an option not given keeps it.
    TKindReport oldMac, oldSerial;
    if (!line.Report(TKind::Mac, oldMac, &error) || !line.Report(TKind::Serial, oldSerial, &error))
      return unreachable();
    TRangeSpec mac, serial;
    if (const int status = MergeMacRange(given, oldMac, mac)) return status;
    if (const int status = MergeSerialRange(given, oldSerial, serial)) return status;
    if (given.Mac() && !line.InitRange(mac, &error)) return unreachable();
    if (given.Serial() && !line.InitRange(serial, &error)) return unreachable();
    // The ranges as the database now holds them, with the value it hands
    // out next (a range that existed keeps its next value).
    for (TKind kind : {TKind::Mac, TKind::Serial}) {
      if (!(kind == TKind::Mac ? given.Mac() : given.Serial())) continue;
      TKindReport r;
      if (!line.Report(kind, r, &error)) return unreachable();
      std::printf("%s\n", RangeLine(kind, r).c_str());
    }
    return 0;
  }
  if (command == "check" || command == "settle") {
    // Before init (or after an upgrade) the tables are missing or older:
    // say what to run rather than the server's "relation ... does not exist".
    if (!line.CheckSchema(&error)) return unreachable();
    bool sound = true;
    if (command == "settle") {
      // A station with numbers open may still confirm them: settling now
      // would make gaps of numbers in passing units.
      bool held = false;
      if (!line.OpenNumbersHeld(&held, &error)) return unreachable();
      // A refusal exits 1 having changed nothing; --force settles anyway.
      if (held && !force) {
        std::fprintf(stderr, "veltora line: a station of the line holds numbers open (taken, not yet confirmed):"
                             " settle when every station is idle, or give --force\n");
        return 1;
      }
    }
    // These warnings print but never change the exit status.
    if (command == "check") {
      std::string warning;
      if (!line.StandbyWarning(&warning, &error)) return unreachable();
      if (!warning.empty()) std::printf("WARNING: %s\n", warning.c_str());
      if (!line.DurabilityWarning(&warning, &error)) return unreachable();
      if (!warning.empty()) std::printf("WARNING: %s\n", warning.c_str());
      // TlsWarning judges the resolved string and the PG environment without a query.
      if (const std::string tls = TlsWarning(conninfo); !tls.empty()) std::printf("WARNING: %s\n", tls.c_str());
    }
    for (TKind kind : {TKind::Mac, TKind::Serial}) {
      // Settle prints no check report, so its exit status stays 0 unless a database call fails.
      if (command == "settle") {
        std::int64_t settled = 0;
        if (!line.SettleUnconfirmed(kind, &settled, &error)) return unreachable();
        std::printf("%s: %lld unconfirmed recorded as gaps \"unconfirmed\"\n", KindName(kind),
                    static_cast<long long>(settled));
        continue;
      }
      TKindReport r;
      if (!line.Report(kind, r, &error)) return unreachable();
      if (!PrintCheck(kind, r)) sound = false;
    }
    // Set-aside records are only listed, never counted as unsound.
    if (command == "check" && !dir.empty()) ListSetAside(dir);
    return sound ? 0 : 1;
  }
  // Options are parsed and the connection string resolved before the command is judged, so an
  // unknown command can fail on those first.
  std::fprintf(stderr, "veltora line: unknown command '%s'\n%s", command.c_str(), kUsage);
  return 2;
}

}  // namespace veltora::line
