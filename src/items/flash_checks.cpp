#include "items/flash_checks.h"

#include <cstdio>
#include <functional>
#include <string_view>

#include "station/station_record.h"
#include "items/item_procedures.h"
#include "items/item_reports.h"
#include "items/reply_seams.h"

namespace veltora {
namespace {

// Every verdict and report of these items goes to the window thread here,
// so the way a stopped run is kept from them is decided in one place.
void RunVerdict(TStationRecord& w, const std::function<void()>& fn) { w.SyncVerdict(fn); }

// Pauses; false when the pause was cut short (the worker is asked to end).
bool Pause(TStationRecord& w, int ms) {
  w.SleepMs(ms);
  return !w.StopRequested() && !w.TerminateRequested();
}

// The text after the n-th comma of a reply, up to its "*".
std::string AfterComma(const char* line, std::size_t len, int n) {
  std::string_view v(line, len);
  for (int i = 0; i < n; ++i) {
    const std::size_t comma = v.find(',');
    if (comma == std::string_view::npos) return {};
    v.remove_prefix(comma + 1);
  }
  return std::string(v.substr(0, v.find('*')));
}

void LoggerVerdict(TStationRecord& w) {
  RunVerdict(w, [&w] {
    if (!w.Pending(itLogger)) return;
    w.FResults.Logger.Tested = true;
    w.FResults.Logger.Text = std::to_string(w.Now() - w.FItemStart);
    w.FPortWindow->AppendLog("     Pass!!   Logger function enable!!");
    w.ClearItem(itLogger);
    w.FItemStart = w.Now();
    w.FAwaiting = 0;
    w.FResult = 1;
    w.FStage = 0;
  });
  PurgeAfterReport(w);
}

}  // namespace

bool SerialFlashIdMatches(const std::string& reported, const std::string& configured) {
  const std::string want = configured.substr(0, 6);
  return reported.compare(0, want.size(), want) == 0;
}

std::string GioBody(std::uint32_t pattern) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "PKVZ803,%08X", static_cast<unsigned>(pattern));
  return buf;
}

// --- procedures (worker thread) ---------------------------------------------------

void TestSerialFlash(TStationRecord& w) {
  if (!w.Pending(itSerialFlash)) return;
  const auto s = w.Settings();
  w.FResendable = 1;
  if (w.FAwaiting == 0) {
    ItemHeader(w);
    w.SendCommand("PKVZ220,1000");
    if (!Pause(w, 100)) return;
    w.SendCommand("PKVZ182,2,9");
    w.FSentAt = w.Now();
    w.FAwaiting = 1;
  }
  if (ItemTimedOut(w, s->Serial_Timeout))
    ItemTimeout(w, itSerialFlash, s->Serial_FailCode, &w.FResults.SerialId, s->Serial_Timeout);
}

void TestLogger(TStationRecord& w) {
  if (!w.Pending(itLogger)) return;
  const auto s = w.Settings();
  w.FResendable = 0;
  if (w.FLoggerStep == 0) {
    w.FStage = 0;
    w.FLoggerStep = 1;
    w.FAwaiting = 0;
  }
  // Enable, then ask for the status, then (unless it was empty) confirm;
  // each step waits for the module's answer to the one before.
  if (w.FAwaiting == 0 && w.FStage == 0) {
    ItemHeader(w);
    w.SendCommand("PKVZ182,9");
    if (!Pause(w, 100)) return;
    w.FSentAt = w.Now();
    w.FAwaiting = 1;
    w.FStage = 1;
  }
  if (w.FAwaiting == 0 && w.FStage == 1) {
    w.SendCommand("PKVZ182,2,10");
    if (!Pause(w, 100)) return;
    w.FSentAt = w.Now();
    w.FAwaiting = 1;
    w.FStage = 2;
  }
  if (w.FAwaiting == 0 && w.FStage == 2) {
    w.SendCommand("PKVZ182,6,1");
    if (!Pause(w, 100)) return;
    w.FSentAt = w.Now();
    w.FAwaiting = 1;
    w.FStage = 3;
  }
  if (w.FStage == 3) w.FLoggerStep = 0;
  if (ItemTimedOut(w, s->Logger_Timeout)) {
    w.FLoggerStep = 0;
    ItemTimeout(w, itLogger, s->Logger_FailCode, &w.FResults.Logger, s->Logger_Timeout);
  }
}

void TestGio(TStationRecord& w) {
  if (!w.Pending(itGIO)) return;
  const auto s = w.Settings();
  w.FResendable = 0;
  if (w.FAwaiting == 0) {
    w.SendCommand("PKVZ809");
    if (!Pause(w, 1000)) return;
    ItemHeader(w);
    w.SendCommand(GioBody(s->GIO_List));
    w.FSentAt = w.Now();
    w.FAwaiting = 1;
  }
  if (ItemTimedOut(w, s->GIO_Timeout)) ItemTimeout(w, itGIO, s->GIO_FailCode, nullptr, 0);
}

// --- reply handlers (worker thread) ------------------------------------------------

void OnSerialFlashIdReply(TStationRecord& w, const char* line, std::size_t len) {
  if (!w.Pending(itSerialFlash)) return;
  const auto s = w.Settings();
  const std::string id = AfterComma(line, len, 3).substr(0, 6);
  const bool pass = SerialFlashIdMatches(id, s->Serial_FlashID);
  w.FResults.SerialId.Text = id;
  RunVerdict(w, [&] {
    if (!w.Pending(itSerialFlash)) return;
    w.FResults.SerialId.Tested = true;
    w.FResult = pass ? 1 : 0;
    if (pass) {
      w.FPortWindow->AppendLog("     Pass!!   Serial Flash ID [" + s->Serial_FlashID + "]");
      w.ClearItem(itSerialFlash);
      w.FItemStart = w.Now();
      w.FAwaiting = 0;
    } else {
      w.FFailCode = s->Serial_FailCode;
      w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   Device ID:" + id + "   ,Check ID:" +
                               s->Serial_FlashID);
      w.FItemMask = 0;
    }
  });
  PurgeAfterReport(w);
}

void OnLoggerStatusReply(TStationRecord& w, const char* line, std::size_t len) {
  if (!w.Pending(itLogger)) return;
  // An empty log ("00000000") needs no confirmation: the item passes now.
  const std::string_view v(line, len);
  std::size_t at = 0;
  for (int i = 0; i < 3 && at != std::string_view::npos; ++i) {
    at = v.find(',', at);
    if (at != std::string_view::npos) ++at;
  }
  if (at != std::string_view::npos && v.substr(at).rfind("00000000*", 0) == 0) {
    LoggerVerdict(w);
    return;
  }
  w.FAwaiting = 0;
}

void OnLoggerAck(TStationRecord& w, const char*, std::size_t) {
  if (!w.Pending(itLogger)) return;
  LoggerVerdict(w);
}

void OnGioAck(TStationRecord& w, const char*, std::size_t) {
  // The verdict passes the run: only while the item waits for it.
  if (!w.Pending(itGIO)) return;
  RunVerdict(w, [&w] {
    if (!w.Pending(itGIO)) return;
    w.FResult = 1;
    w.FPortWindow->AppendLog("     Receive the GIO Ack!!");
    w.ClearItem(itGIO);
    w.FItemStart = w.Now();
    w.FAwaiting = 0;
  });
  PurgeAfterReport(w);
}

}  // namespace veltora
