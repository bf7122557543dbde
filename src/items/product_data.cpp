#include "items/product_data.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "config/settings_io.h"
#include "station/station_context.h"
#include "line/line_database.h"

namespace veltora {

std::string Digits(std::uint64_t counter, std::size_t length, bool hex) {
  char buf[128];
  std::snprintf(buf, sizeof buf, hex ? "%099llx" : "%099llu", static_cast<unsigned long long>(counter));
  const std::string padded(buf);
  if (length >= padded.size()) return padded;
  return padded.substr(padded.size() - length);
}

std::uint64_t NextMac(std::uint64_t mac) {
  std::uint64_t upper = (mac >> 24) & 0xFFFFFF;
  std::uint64_t lower = mac & 0xFFFFFF;
  if (lower == 0xFFFFFF) {
    lower = 0;
    upper = (upper + 1) & 0xFFFFFF;
  } else {
    ++lower;
  }
  return (upper << 24) | lower;
}

bool MacInRange(std::uint64_t candidate, std::uint64_t rangeEnd) {
  const std::uint64_t cu = (candidate >> 24) & 0xFFFFFF, eu = (rangeEnd >> 24) & 0xFFFFFF;
  if (cu != eu) return cu < eu;
  return (candidate & 0xFFFFFF) <= (rangeEnd & 0xFFFFFF);
}

std::string MacWithColons(std::uint64_t mac) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(mac >> 40 & 0xFF),
                unsigned(mac >> 32 & 0xFF), unsigned(mac >> 24 & 0xFF), unsigned(mac >> 16 & 0xFF),
                unsigned(mac >> 8 & 0xFF), unsigned(mac & 0xFF));
  return buf;
}

std::string MacRecordDigits(std::uint64_t mac) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", unsigned(mac & 0xFF),
                unsigned(mac >> 8 & 0xFF), unsigned(mac >> 16 & 0xFF), unsigned(mac >> 24 & 0xFF),
                unsigned(mac >> 32 & 0xFF), unsigned(mac >> 40 & 0xFF));
  return buf;
}

std::uint64_t MacFromRecordBytes(const std::array<std::uint8_t, 6>& bytes) {
  std::uint64_t mac = 0;
  for (std::size_t i = 6; i-- > 0;) mac = (mac << 8) | bytes[i];
  return mac;
}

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

std::shared_ptr<line::TLineDatabase> LineOf(const TStationContext& station) {
  const auto s = station.Settings.Get();
  if (s->Line_Database.empty()) return nullptr;
  return line::LineDatabaseFor(s->Line_Database, LineStationName(station));
}

// The operator's message for a number the line database did not hand out.
std::string LineRefusal(const line::TTake& t, const char* what) {
  const std::string head =
      t.Status == line::TTakeStatus::Unreachable ? "Line database unreachable: " : "Line database: ";
  return head + t.Error + "; no " + what + " was allocated";
}

TMacAllocation AllocateLineMac(line::TLineDatabase& db, int slot) {
  TMacAllocation a;
  a.FromLine = true;
  const line::TTake t = db.Take(line::TKind::Mac, slot);
  if (t.Status == line::TTakeStatus::Ok) {
    a.Mac = static_cast<std::uint64_t>(t.Value) & kMacMask;
    if (IsNoMac(a.Mac)) a.Status = TAllocStatus::NoMac;
  } else if (t.Status == line::TTakeStatus::Exhausted) {
    a.Status = TAllocStatus::OutOfRange;
  } else {
    a.Status = TAllocStatus::LineFailed;
    a.Error = LineRefusal(t, "BT MAC");
  }
  return a;
}

TSerialAllocation AllocateLineSerialNo(line::TLineDatabase& db, int slot) {
  TSerialAllocation a;
  a.FromLine = true;
  const line::TTake t = db.Take(line::TKind::Serial, slot);
  if (t.Status == line::TTakeStatus::Ok) {
    a.Digits = t.Digits;
    a.Text = t.Text;
  } else {
    a.Status = TAllocStatus::LineFailed;
    a.Error = LineRefusal(t, "serial number");
  }
  return a;
}

}  // namespace

void LineNumberWritten(TStationContext& station, bool mac, int slot, const std::string& text) {
  if (const auto db = LineOf(station)) db->Confirm(mac ? line::TKind::Mac : line::TKind::Serial, slot, text, nullptr);
}

void LineNumberNotWritten(TStationContext& station, bool mac, int slot, const std::string& text,
                          const std::string& cause) {
  if (const auto db = LineOf(station))
    db->GiveUp(mac ? line::TKind::Mac : line::TKind::Serial, slot, text, cause, nullptr);
}

TMacAllocation AllocateMac(TStationContext& station, int slot) {
  if (const auto db = LineOf(station)) return AllocateLineMac(*db, slot);
  TMacAllocation a;
  a.IniPath = CounterIniPath(station);
  std::lock_guard<std::mutex> lock(station.SecMac);
  if (CounterUnread(station.Settings, "BT_Mac")) {
    a.Mac = station.Settings.Get()->MacCounter & kMacMask;
    a.Status = TAllocStatus::CounterUnread;
    return a;
  }
  bool inRange = false;
  station.Settings.Update([&](TestSettings& s) {
    a.Mac = s.MacCounter & kMacMask;
    inRange = !IsNoMac(a.Mac) && MacInRange(a.Mac, s.MacRangeEnd & kMacMask);
    if (inRange) s.MacCounter = NextMac(a.Mac);
  });
  if (IsNoMac(a.Mac)) {
    a.Status = TAllocStatus::NoMac;
    return a;
  }
  if (!inRange) {
    a.Status = TAllocStatus::OutOfRange;
    return a;
  }
  // On disk before anyone may send the candidate.
  if (!WriteMacCounter(a.IniPath, station.Settings, &a.Error)) a.Status = TAllocStatus::NotSaved;
  return a;
}

TSerialAllocation AllocateSerialNo(TStationContext& station, int slot) {
  if (const auto db = LineOf(station)) return AllocateLineSerialNo(*db, slot);
  TSerialAllocation a;
  a.IniPath = CounterIniPath(station);
  std::lock_guard<std::mutex> lock(station.SecSerialNo);
  if (CounterUnread(station.Settings, "SerialNo_Infix")) {
    a.Status = TAllocStatus::CounterUnread;
    return a;
  }
  station.Settings.Update([&](TestSettings& s) {
    const std::size_t length = s.SerialNo_Infix.size();
    a.Digits = Digits(s.SerialNoCounter, length, s.SerialNo_Hex);
    ++s.SerialNoCounter;
    a.NextDigits = Digits(s.SerialNoCounter, length, s.SerialNo_Hex);
    s.SerialNo_Infix = a.NextDigits;
    a.Text = s.SerialNo_Prefix + a.Digits + s.SerialNo_Postfix;
  });
  if (!WriteSerialNoInfix(a.IniPath, station.Settings, &a.Error)) a.Status = TAllocStatus::NotSaved;
  return a;
}

}  // namespace veltora
