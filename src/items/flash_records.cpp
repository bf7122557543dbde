#include "items/flash_records.h"

#include <time.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "station/station_record.h"
#include "items/item_procedures.h"
#include "items/item_reports.h"
#include "items/product_data.h"
#include "items/reply_seams.h"
#include "records/unit_record.h"

namespace veltora {
namespace {

// Every verdict and report of these items goes to the window thread here,
// so the way a stopped run is kept from them is decided in one place.
void RunVerdict(TStationRecord& w, const std::function<void()>& fn) { w.SyncVerdict(fn); }

// Pauses; false when the pause was cut short (the worker is asked to end),
// so the caller returns instead of going on with its next command.
bool Pause(TStationRecord& w, int ms) {
  w.SleepMs(ms);
  return !w.StopRequested() && !w.TerminateRequested();
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsHexText(std::string_view s) {
  for (char c : s)
    if (!IsHexDigit(c)) return false;
  return !s.empty();
}

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

std::string HexCount(std::size_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%zX", n);
  return buf;
}

// The reply's text from after its first comma up to its "*".
std::string Value(const char* line, std::size_t len) {
  const std::string_view v(line, len);
  const std::size_t comma = v.find(',');
  if (comma == std::string_view::npos) return {};
  std::size_t end = v.find('*', comma);
  if (end == std::string_view::npos) end = v.size();
  return std::string(v.substr(comma + 1, end - comma - 1));
}

// Twelve record digits as a MAC read most significant first:
// "FFEE005B0200" -> "00:02:5B:00:EE:FF".
std::string ReversedPairs(const std::string& digits) {
  std::string out;
  for (std::size_t i = digits.size() / 2; i-- > 0;) {
    out += digits.substr(2 * i, 2);
    if (i > 0) out += ':';
  }
  return out;
}

// The twelve digits of the MAC as it reads, from the 12 record digits
// (least significant byte first): "FFEE005B0200" -> "00025B00EEFF". The
// whole MAC, so names are unique as MACs are.
std::string MacNameDigits(const std::string& recordDigits) {
  std::string out;
  for (std::size_t i = recordDigits.size() / 2; i-- > 0;) out += recordDigits.substr(2 * i, 2);
  return out;
}

// The station's own failures: the module was never asked.
constexpr const char* kFaultCounter = "number counter";
constexpr const char* kFaultLine = "line database";
constexpr const char* kFaultLedger = "ledger of numbers";

// Ends the run at `item` with `code` and one line (nothing was sent).
// stationFault: the station failed it, not the module.
void FailItem(TStationRecord& w, ItemMask item, const std::string& code, const std::string& line,
              const char* stationFault = nullptr) {
  RunVerdict(w, [&] {
    if (!w.Pending(item)) return;
    w.FFailCode = code;
    if (stationFault) w.FStationFault = stationFault;
    w.FPortWindow->AppendLog(line);
    w.FItemMask = 0;
    w.FResult = 0;
  });
  PurgeAfterReport(w);
}

std::string FailLine(const std::string& code, const std::string& detail) {
  return "     Fail(" + code + ")!!   " + detail;
}

// --- the ledger ----------------------------------------------------------------

const char* KindText(TNumberKind kind) {
  switch (kind) {
    case TNumberKind::SerialNo: return "Serial number";
    case TNumberKind::Mac: return "BT MAC";
    case TNumberKind::DeviceName: return "Device name";
  }
  return "Number";
}

// Every number passes here immediately before its write command: true when
// the ledger holds it now for this run's unit. A number on record for
// another unit, or a ledger that cannot be written, ends the item unsent.
bool LedgerAllows(TStationRecord& w, TNumberKind kind, const std::string& text, bool ownNumber, ItemMask item,
                  const std::string& code) {
  if (w.FRunId.empty()) w.FRunId = NewRecordId();
  const TLedgerAnswer a =
      RecordNumberWritten(w.Station(), kind, text, w.FPortWindow->PortNumber(), w.FRunId, ownNumber);
  switch (a.Verdict) {
    case TLedgerVerdict::Recorded:
    case TLedgerVerdict::Own: return true;
    case TLedgerVerdict::Held:
      FailItem(w, item, code,
               FailLine(code, std::string(KindText(kind)) + " " + text + " went to " + WhereItWent(a.Holder) +
                                  " already: not written again"));
      return false;
    case TLedgerVerdict::Failed: break;
  }
  FailItem(w, item, code,
           FailLine(code, std::string(KindText(kind)) + " " + text + " cannot be put on record: " + a.Error +
                              "; it was not written"),
           kFaultLedger);
  return false;
}

// --- BT MAC ------------------------------------------------------------------

// Names a number taken in the port log, so every one can be traced, also
// one that was never sent. Not a verdict: shown also when the run has been
// stopped meanwhile.
void LogAllocated(TStationRecord& w, const std::string& line) {
  w.Sync([&] { w.FPortWindow->AppendLog(line); });
}

// Step A of a normal run: choose the MAC (allocated, or the unit's own in a
// rewrite), write its record. False when the item ended here.
bool WriteBtMac(TStationRecord& w, const TestSettings& s) {
  w.FStep = 1;
  ItemHeader(w);
  std::uint64_t mac = 0;
  if (w.FRewriteRun) {
    // The MAC this worker read in the BT-MAC-only run. The counter is left
    // alone: the unit's own MAC is usually older than the counter, and a
    // counter set back to it would hand out numbers again.
    mac = MacFromRecordBytes(w.FMacBytes);
    if (IsNoMac(mac)) {
      w.FStep = 0;
      FailItem(w, itBTMac, s.BT_FailCode,
               FailLine(s.BT_FailCode, "No BT Mac was read from this unit to write back!!"));
      return false;
    }
  } else {
    const TMacAllocation a = AllocateMac(w.Station(), w.FPortWindow->PortNumber());
    mac = a.Mac;
    w.FResults.BtMac.Tested = true;
    w.FResults.BtMac.Text = MacWithColons(mac);
    if (a.Status == TAllocStatus::Ok || a.Status == TAllocStatus::NotSaved)
      LogAllocated(w, "     BT MAC(" + MacWithColons(mac) + ") allocated" +
                          (a.FromLine ? " by the line database" : ""));
    switch (a.Status) {
      case TAllocStatus::Ok: break;
      case TAllocStatus::OutOfRange:
      case TAllocStatus::RangeUsedUp:
        w.FStep = 0;
        FailItem(w, itBTMac, "BT_MAC Out of range", "     Fail(BT_MAC Out of range)!!  ");
        return false;
      case TAllocStatus::NoMac:
        w.FStep = 0;
        FailItem(w, itBTMac, s.BT_FailCode,
                 FailLine(s.BT_FailCode, MacWithColons(mac) + " is no BT Mac: no MAC range is configured" +
                                             (a.FromLine ? " in the line database"
                                                                : " (BT_Mac, BT_MacE of " + a.IniPath + ")")));
        return false;
      case TAllocStatus::CounterUnread:
        w.FStep = 0;
        FailItem(w, itBTMac, s.BT_FailCode,
                 FailLine(s.BT_FailCode, "BT_Mac of " + a.IniPath +
                                             " was not read: no MAC is handed out until it is corrected"),
                 kFaultCounter);
        return false;
      case TAllocStatus::NotSaved:
        w.FStep = 0;
        FailItem(w, itBTMac, s.BT_FailCode,
                 FailLine(s.BT_FailCode, "Cannot save BT_Mac in " + a.IniPath + ": " + a.Error +
                                             "; the MAC was not written"),
                 kFaultCounter);
        return false;
      case TAllocStatus::LineFailed:
        w.FStep = 0;
        w.FResults.BtMac.Text.clear();
        FailItem(w, itBTMac, s.BT_FailCode, FailLine(s.BT_FailCode, a.Error), kFaultLine);
        return false;
    }
  }
  w.FResults.BtMac.Tested = true;
  w.FResults.BtMac.Text = MacWithColons(mac);
  if (!LedgerAllows(w, TNumberKind::Mac, MacWithColons(mac), w.FRewriteRun, itBTMac, s.BT_FailCode)) {
    w.FStep = 0;
    return false;
  }
  w.FBtMacText = MacRecordDigits(mac);
  w.SendCommand("PKVZ392," + w.FBtMacText.substr(0, 6) + "," + w.FBtMacText.substr(6));
  w.FAwaiting = 1;
  w.SleepMs(100);
  return true;
}

void BtMacVerdict(TStationRecord& w, bool pass, bool readOnly, const std::string& failCode) {
  if (!w.Pending(itBTMac)) return;
  w.FStep = 0;
  w.FResult = pass ? 1 : 0;
  if (pass) {
    const std::string& mac = w.FResults.BtMac.Text;
    w.FPortWindow->AppendLog(readOnly ? "      Read BT Mac(" + mac + ") from flash!!"
                                      : "     Pass!!   Write BT Mac(" + mac + ") into flash!!");
    w.FPortWindow->SetBtMacLabel(mac);
    w.ClearItem(itBTMac);
    w.FItemStart = w.Now();
    w.FAwaiting = 0;
  } else {
    w.FFailCode = failCode;
    w.FPortWindow->AppendLog(FailLine(failCode, "Write Fail!!"));
    w.FItemMask = 0;
  }
}

// --- serial number -------------------------------------------------------------

// Writes the serial number and asks for it back. False when the item ended
// or the pauses were cut short.
bool WriteSerialNo(TStationRecord& w, const TestSettings& s) {
  ItemHeader(w);
  std::string text;
  if (w.Station().AutoSerial.load()) {
    const TSerialAllocation a = AllocateSerialNo(w.Station(), w.FPortWindow->PortNumber());
    if (a.Status == TAllocStatus::Ok || a.Status == TAllocStatus::NotSaved)
      LogAllocated(w, a.FromLine ? "     Serial number(" + a.Text + ") allocated by the line database"
                                 : "     Serial number(" + a.Text + ") allocated, SerialNo_Infix " + a.NextDigits);
    switch (a.Status) {
      case TAllocStatus::Ok: break;
      case TAllocStatus::CounterUnread:
        FailItem(w, itSerialNo, s.SerialNo_FailCode,
                 FailLine(s.SerialNo_FailCode,
                          "SerialNo_Infix of " + a.IniPath +
                              " was not read: no serial number is handed out until it is corrected"),
                 kFaultCounter);
        return false;
      case TAllocStatus::NotSaved:
        FailItem(w, itSerialNo, s.SerialNo_FailCode,
                 FailLine(s.SerialNo_FailCode, "Cannot save SerialNo_Infix in " + a.IniPath + ": " +
                                                   a.Error + "; the serial number was not written"),
                 kFaultCounter);
        return false;
      case TAllocStatus::LineFailed:
        FailItem(w, itSerialNo, s.SerialNo_FailCode, FailLine(s.SerialNo_FailCode, a.Error), kFaultLine);
        return false;
      case TAllocStatus::RangeUsedUp:
        FailItem(w, itSerialNo, s.SerialNo_FailCode,
                 FailLine(s.SerialNo_FailCode,
                          "serial number range used up" +
                              (a.FromLine ? std::string(" in the line database")
                                          : " (SerialNo_Infix " + a.Digits + " of " + a.IniPath + " is its end)") +
                              "; no serial number was written"));
        return false;
      case TAllocStatus::OutOfRange:
      case TAllocStatus::NoMac: return false;  // serial numbers have no range
    }
    w.Sync([&] {
      w.FPortWindow->SetSerialNoLabel(a.Text);
      w.FPortWindow->SerialNoAllocated(a.NextDigits);
    });
    text = a.Text;
  } else {
    w.Sync([&] { text = w.FPortWindow->SerialNoLabel(); });
  }
  if (text.empty()) {
    // An empty record would pass its read-back and ship a unit without one.
    FailItem(w, itSerialNo, s.SerialNo_FailCode,
             FailLine(s.SerialNo_FailCode, "No serial number to write: the serial number is empty"));
    return false;
  }
  if (text.size() > 199) text.resize(199);
  if (!LedgerAllows(w, TNumberKind::SerialNo, text, false, itSerialNo, s.SerialNo_FailCode)) return false;
  // From here a module may hold this number: the next run shows none.
  w.Station().SerialNoSent[static_cast<std::size_t>(w.FPortWindow->PortNumber()) & 0xFF] = true;
  w.SendCommand(AreaWriteBody("1C0", text));
  if (!Pause(w, 1000)) return false;
  w.SendCommand("PKVZ220,1000");
  if (!Pause(w, 100)) return false;
  w.SendCommand("PKVZ499,1C0," + HexCount(text.size()));
  w.FSentAt = w.Now();
  w.FAwaiting = 1;
  return true;
}

// The text the module reported for an area, or why its reply is no record.
std::string DeviceText(const TAreaReply& r) {
  return r.Status == TAreaStatus::Ok ? r.Text : "bad reply: " + AreaProblem(r);
}

}  // namespace

// --- pure helpers ----------------------------------------------------------------

TAreaReply ParseAreaReply(const char* line, std::size_t len) {
  TAreaReply r;
  std::string_view v(line, len);
  if (const std::size_t star = v.find('*'); star != std::string_view::npos) v = v.substr(0, star);
  std::vector<std::string_view> f;
  while (true) {
    const std::size_t comma = v.find(',');
    f.push_back(v.substr(0, comma));
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  // f[0] "$PKVZ599", f[1] the area, f[2] the count, then the bytes.
  if (f.size() < 3 || !IsHexText(f[2])) return r;
  std::uint64_t count = 0;
  for (char c : f[2]) {
    count = count * 16 + HexValue(c);
    if (count > 0xFFFFFFFF) break;  // far beyond any buffer already
  }
  r.Announced = static_cast<std::size_t>(count > 0xFFFFFFFF ? 0xFFFFFFFF : count);
  if (r.Announced > kAreaReplyMax) {
    r.Status = TAreaStatus::TooLong;
    return r;
  }
  bool ended = false;
  for (std::size_t i = 0; i < r.Announced; ++i) {
    if (3 + i >= f.size()) {
      r.Status = TAreaStatus::FieldsMissing;
      return r;
    }
    const std::string_view b = f[3 + i];
    if (b.size() > 2 || !IsHexText(b)) {
      r.Status = TAreaStatus::BadByte;
      return r;
    }
    ++r.Received;
    unsigned value = 0;
    for (char c : b) value = value * 16 + HexValue(c);
    if (value == 0) ended = true;
    if (!ended) r.Text += static_cast<char>(value);
  }
  r.Status = TAreaStatus::Ok;
  return r;
}

std::string AreaProblem(const TAreaReply& reply) {
  switch (reply.Status) {
    case TAreaStatus::Ok: return {};
    case TAreaStatus::BadCount: return "no byte count";
    case TAreaStatus::TooLong:
      return std::to_string(reply.Announced) + " bytes announced, at most " +
             std::to_string(kAreaReplyMax) + " fit";
    case TAreaStatus::FieldsMissing:
      return std::to_string(reply.Announced) + " bytes announced, " + std::to_string(reply.Received) +
             " sent";
    case TAreaStatus::BadByte: return "byte " + std::to_string(reply.Received + 1) + " is not hexadecimal";
  }
  return {};
}

std::string AreaWriteBody(const std::string& area, const std::string& text) {
  std::string body = "PKVZ399," + area + "," + HexCount(text.size() + 1);
  char buf[8];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, ",%02X", static_cast<unsigned>(c));
    body += buf;
  }
  return body + ",00";
}

std::string TestingTimeBody(std::int64_t epochSeconds) {
  const time_t t = static_cast<time_t>(epochSeconds);
  struct tm lt {};
  localtime_r(&t, &lt);
  char buf[40];
  std::snprintf(buf, sizeof buf, "PKVZ391,%02X%02X%02X,%02X%02X%02X", unsigned(lt.tm_year % 100),
                unsigned(lt.tm_mon + 1), unsigned(lt.tm_mday), unsigned(lt.tm_hour), unsigned(lt.tm_min),
                unsigned(lt.tm_sec));
  return buf;
}

std::string TestingTimeText(const std::string& digits) {
  if (digits.size() != 12 || !IsHexText(digits)) return {};
  int v[6];
  for (int i = 0; i < 6; ++i)
    v[i] = static_cast<int>(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
  char buf[64];
  std::snprintf(buf, sizeof buf, "20%02d/%02d/%02d   %02d:%02d:%02d", v[0], v[1], v[2], v[3], v[4], v[5]);
  return buf;
}

// --- procedures (worker thread) ---------------------------------------------------

void TestBtMac(TStationRecord& w) {
  if (!w.Pending(itBTMac)) return;
  const auto s = w.Settings();
  w.FResendable = 1;
  if (w.Station().BtMacReadOnly.load()) {
    // Read only; no header, and FStep stays 0 so the read is asked again.
    if (w.FAwaiting == 0 && w.FStep == 0) {
      // Only a MAC read in this run may be written back, by the next one.
      w.FMacBytes.fill(0);
      w.FWriteBackPending = true;
      w.SendCommand("PKVZ220,1000");
      if (!Pause(w, 100)) return;
      w.SendCommand("PKVZ492");
      w.FSentAt = w.Now();
      w.FAwaiting = 1;
    }
  } else {
    if (w.FAwaiting == 0 && w.FStep == 0 && !WriteBtMac(w, *s)) return;
    // After the module's start-up message: read the record back.
    if (w.FAwaiting == 0 && w.FStep == 2) {
      w.SendCommand("PKVZ220,1000");
      if (!Pause(w, 100)) return;
      w.SendCommand("PKVZ492");
      w.FSentAt = w.Now();
      w.FAwaiting = 1;
    }
  }
  // The module restarts after the write: three seconds more than set.
  if (ItemTimedOut(w, static_cast<std::int64_t>(s->BT_Timeout) + 3))
    ItemTimeout(w, itBTMac, s->BT_FailCode, nullptr, 0);
}

void TestSerialNo(TStationRecord& w) {
  if (!w.Pending(itSerialNo)) return;
  const auto s = w.Settings();
  w.FResendable = 1;
  if (w.FAwaiting == 0 && !WriteSerialNo(w, *s)) return;
  if (ItemTimedOut(w, s->SerialNo_Timeout))
    ItemTimeout(w, itSerialNo, s->SerialNo_FailCode, &w.FResults.SerialNoInFlash, s->SerialNo_Timeout);
}

void TestTestingTime(TStationRecord& w) {
  if (!w.Pending(itTestingTime)) return;
  const auto s = w.Settings();
  w.FResendable = 1;
  if (w.FAwaiting == 0 && w.FStep == 0) {
    w.FStep = 1;
    ItemHeader(w);
    const auto& wall = w.Station().WallClock;
    w.SendCommand(TestingTimeBody(wall ? wall() : static_cast<std::int64_t>(::time(nullptr))));
    w.FAwaiting = 1;
  }
  if (w.FAwaiting == 0 && w.FStep == 2) {
    w.SendCommand("PKVZ220,1000");
    if (!Pause(w, 100)) return;
    w.SendCommand("PKVZ491");
    w.FSentAt = w.Now();
    w.FAwaiting = 1;
  }
  // The fixed code, not the setting: the log has always named it so.
  if (ItemTimedOut(w, s->TestingTime_Timeout)) ItemTimeout(w, itTestingTime, "Testing_Time", nullptr, 0);
}

void TestDeviceName(TStationRecord& w) {
  if (!w.Pending(itDeviceName)) return;
  const auto s = w.Settings();
  w.FResendable = 1;
  // Ask for the module's MAC; its reply moves FNameStep to 3. A reply
  // without a MAC leaves FNameStep at 2: the re-send asks again.
  if (w.FAwaiting == 0 && (w.FNameStep == 0 || w.FNameStep == 2)) {
    if (w.FNameStep == 0) ItemHeader(w);
    w.FSentAt = w.Now();
    w.SendCommand("PKVZ220,1000");
    if (!Pause(w, 100)) return;
    w.SendCommand("PKVZ492");
    w.FNameStep = 2;
    w.FAwaiting = 1;
  }
  if (w.FAwaiting == 0 && w.FNameStep == 3) {
    // An erased (all F) or zero MAC is on every blank module: no name of it.
    std::array<std::uint8_t, 6> bytes{};
    for (std::size_t i = 0; i < 6 && 2 * i + 1 < w.FMacRead.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(HexValue(w.FMacRead[2 * i]) * 16 + HexValue(w.FMacRead[2 * i + 1]));
    if (w.FMacRead.size() != 12 || IsNoMac(MacFromRecordBytes(bytes))) {
      w.FNameStep = 0;
      FailItem(w, itDeviceName, s->DeviceName_FailCode,
               FailLine(s->DeviceName_FailCode, "The module holds no BT Mac (" + ReversedPairs(w.FMacRead) +
                                                    "): no device name is made of it"));
      return;
    }
    const std::string name = s->DeviceName.substr(0, 79) + MacNameDigits(w.FMacRead);
    // The name is new with a MAC this run wrote; of any other MAC it is the
    // module's own name written again.
    const bool ownName = w.FRewriteRun || w.FBtMacText != w.FMacRead;
    if (!LedgerAllows(w, TNumberKind::DeviceName, name, ownName, itDeviceName, s->DeviceName_FailCode)) {
      w.FNameStep = 0;
      return;
    }
    std::size_t length = 0;
    {
      std::lock_guard<std::mutex> lock(w.Station().SecDeviceName);
      w.FDeviceNameText = name;
      length = w.FDeviceNameText.size() + 1;
      w.SendCommand(AreaWriteBody("90", w.FDeviceNameText));
    }
    if (!Pause(w, 1000)) return;
    w.SendCommand("PKVZ220,1000");
    if (!Pause(w, 100)) return;
    w.SendCommand("PKVZ499,90," + HexCount(length));
    w.FSentAt = w.Now();
    w.FNameStep = 0;
    w.FAwaiting = 1;
  }
  if (ItemTimedOut(w, s->DeviceName_Timeout))
    ItemTimeout(w, itDeviceName, s->DeviceName_FailCode, &w.FResults.DeviceNameInFlash, s->DeviceName_Timeout);
}

// --- reply handlers (worker thread) ------------------------------------------------

void OnBtMacReply(TStationRecord& w, const char* line, std::size_t len) {
  const std::string value = Value(line, len).substr(0, 12);
  const bool record = value.size() == 12 && IsHexText(value);
  // The device-name item asked for the MAC to build the name from.
  if (w.FNameStep == 2 && w.Pending(itDeviceName)) {
    if (!record) return;  // no MAC in it: the re-send asks again
    w.FMacRead = value;
    w.FNameStep = 3;
    w.FAwaiting = 0;  // the name can be written at once
    return;
  }
  if (!w.Pending(itBTMac)) return;
  const bool readOnly = w.Station().BtMacReadOnly.load() != 0;
  if (readOnly && !record) return;  // nothing to keep: asked again
  // The record keeps the MAC written and the read-back apart: a failed
  // write must not name the garbled read-back as the unit's MAC.
  w.FResults.BtMacInFlash.Tested = true;
  w.FResults.BtMacInFlash.Text = ReversedPairs(value);
  if (readOnly) {
    w.FResults.BtMac.Text = w.FResults.BtMacInFlash.Text;
    for (std::size_t i = 0; i < 6; ++i)
      w.FMacBytes[i] = static_cast<std::uint8_t>(HexValue(value[2 * i]) * 16 + HexValue(value[2 * i + 1]));
  }
  const bool pass = readOnly || value == w.FBtMacText;
  // A station of a line tells the database what became of the number (the
  // module holds it whatever the run's state now).
  if (!readOnly) {
    const int slot = w.FPortWindow->PortNumber();
    if (pass) LineNumberWritten(w.Station(), true, slot, ReversedPairs(value));
    else LineNumberNotWritten(w.Station(), true, slot, ReversedPairs(w.FBtMacText), "not written");
  }
  const std::string code = w.Settings()->BT_FailCode;
  RunVerdict(w, [&] { BtMacVerdict(w, pass, readOnly, code); });
  PurgeAfterReport(w);
}

void OnSerialNoReply(TStationRecord& w, const char* line, std::size_t len) {
  if (!w.Pending(itSerialNo)) return;
  const TAreaReply reply = ParseAreaReply(line, len);
  const std::string code = w.Settings()->SerialNo_FailCode;
  w.FResults.SerialNoInFlash.Text = DeviceText(reply);
  // A station of a line: the module holds this number when it is the one its
  // slot took last; any other stays pending and becomes a gap "not written"
  // when the slot takes its next one.
  if (reply.Status == TAreaStatus::Ok)
    LineNumberWritten(w.Station(), false, w.FPortWindow->PortNumber(), reply.Text);
  RunVerdict(w, [&] {
    if (!w.Pending(itSerialNo)) return;
    w.FResults.SerialNoInFlash.Tested = true;
    const std::string written = w.FPortWindow->SerialNoLabel();
    const bool pass = reply.Status == TAreaStatus::Ok && reply.Text == written;
    w.FResult = pass ? 1 : 0;
    if (pass) {
      w.FPortWindow->AppendLog("     Pass!!   Write Serial Number(" + reply.Text + ") into flash!!");
      w.ClearItem(itSerialNo);
      w.FItemStart = w.Now();
      w.FAwaiting = 0;
    } else {
      w.FFailCode = code;
      w.FPortWindow->AppendLog(FailLine(code, "Write(" + written + ")<->Device(" + DeviceText(reply) + ")!!"));
      w.FItemMask = 0;
    }
  });
  PurgeAfterReport(w);
}

void OnTestingTimeReply(TStationRecord& w, const char* line, std::size_t len) {
  if (!w.Pending(itTestingTime)) return;
  const std::string value = Value(line, len).substr(0, 12);
  const std::string shown = TestingTimeText(value);
  // An erased record reads as all "F"; a reply without six pairs is none.
  const bool pass = value != "FFFFFFFFFFFF" && !shown.empty();
  const std::string code = w.Settings()->TestingTime_FailCode;
  w.FResults.TestTimeInFlash.Text = value;
  RunVerdict(w, [&] {
    if (!w.Pending(itTestingTime)) return;
    w.FResults.TestTimeInFlash.Tested = true;
    w.FStep = 0;
    w.FResult = pass ? 1 : 0;
    if (pass) {
      w.FResults.TestTimeInFlash.Text = shown;
      w.FPortWindow->AppendLog("     Pass!!   Write testing time(" + shown + ") into flash!!");
      w.ClearItem(itTestingTime);
      w.FItemStart = w.Now();
      w.FAwaiting = 0;
    } else {
      w.FFailCode = code;
      w.FPortWindow->AppendLog(FailLine(code, "Write Fail!!"));
      w.FItemMask = 0;
    }
  });
  PurgeAfterReport(w);
}

void OnDeviceNameReply(TStationRecord& w, const char* line, std::size_t len) {
  if (!w.Pending(itDeviceName)) return;
  const TAreaReply reply = ParseAreaReply(line, len);
  const std::string code = w.Settings()->DeviceName_FailCode;
  w.FResults.DeviceNameInFlash.Text = DeviceText(reply);
  const bool pass = reply.Status == TAreaStatus::Ok && reply.Text == w.FDeviceNameText;
  RunVerdict(w, [&] {
    if (!w.Pending(itDeviceName)) return;
    w.FResults.DeviceNameInFlash.Tested = true;
    w.FNameStep = 0;
    w.FResult = pass ? 1 : 0;
    if (pass) {
      w.FPortWindow->AppendLog("     Pass!!   Write Device Name(" + reply.Text + ") into flash!!");
      w.ClearItem(itDeviceName);
      w.FItemStart = w.Now();
      w.FAwaiting = 0;
    } else {
      w.FFailCode = code;
      w.FPortWindow->AppendLog(
          FailLine(code, "Write(" + w.FDeviceNameText + ")<->Device(" + DeviceText(reply) + ")!!"));
      w.FItemMask = 0;
    }
  });
  PurgeAfterReport(w);
}

}  // namespace veltora
