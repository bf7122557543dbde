#include "items/product_data.h"

#include <time.h>
#include <unistd.h>

#include <memory>

#include "config/counter_numbers.h"
#include "config/settings_io.h"
#include "line/line_numbers.h"
#include "records/station_ledger.h"
#include "station/station_context.h"

namespace veltora {

std::string CounterIniPath(const TStationContext& station) {
  return ProgramSettingsPath(station.ProgramDir);
}

namespace {

// This station in the line's allocation rows: host and folder.
std::string LineStationName(const TStationContext& station) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + station.ProgramDir;
}

// Chosen at every call: a settings change between two units (a profile that
// names a line database, or no longer does) takes effect at the next number.
std::unique_ptr<INumberSource> NumberSourceOf(TStationContext& station) {
  const auto s = station.Settings.Get();
  if (!s->Line_Database.empty())
    return std::make_unique<line::TLineNumbers>(line::LineDatabaseFor(s->Line_Database, LineStationName(station)));
  return std::make_unique<TCounterNumbers>(station.Settings, station.SecMac, station.SecSerialNo,
                                           CounterIniPath(station));
}

}  // namespace

void LineNumberWritten(TStationContext& station, bool mac, int slot, const std::string& text) {
  NumberSourceOf(station)->Written(mac, slot, text);
}

void LineNumberNotWritten(TStationContext& station, bool mac, int slot, const std::string& text,
                          const std::string& cause) {
  NumberSourceOf(station)->NotWritten(mac, slot, text, cause);
}

TLedgerAnswer RecordNumberWritten(TStationContext& station, TNumberKind kind, const std::string& text, int port,
                                  const std::string& unit, bool ownNumber) {
  TLedgerAnswer a;
  const auto ledger = StationLedger(station, &a.Error);
  if (!ledger) return a;
  TNumberUse use;
  use.Kind = kind;
  use.Text = text;
  use.Station = LineStationName(station);
  use.Port = port;
  use.Unit = unit;
  use.Time = station.WallClock ? station.WallClock() : static_cast<std::int64_t>(::time(nullptr));
  const TLedgerAnswer local = ledger->Record(use, ownNumber);
  if (local.Verdict == TLedgerVerdict::Held || local.Verdict == TLedgerVerdict::Failed) return local;
  // A station of a line: the line's ledger too, so no other station of the
  // line writes it, whatever its source there (a typed number, a rewrite).
  const auto s = station.Settings.Get();
  if (s->Line_Database.empty()) return local;
  return line::LineDatabaseFor(s->Line_Database, LineStationName(station))->RecordNumber(use, ownNumber);
}

TLedgerAnswer FindNumber(TStationContext& station, TNumberKind kind, const std::string& text) {
  TLedgerAnswer a;
  const auto ledger = StationLedger(station, &a.Error);
  if (!ledger) return a;
  return ledger->Find(kind, text);
}

TMacAllocation AllocateMac(TStationContext& station, int slot) { return NumberSourceOf(station)->TakeMac(slot); }

TSerialAllocation AllocateSerialNo(TStationContext& station, int slot) {
  return NumberSourceOf(station)->TakeSerialNo(slot);
}

}  // namespace veltora
