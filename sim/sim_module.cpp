/*
 * Implements the simulated module's power cycle, restarts, live settings, timer and output queues,
 * fault shaping of outgoing sentences, the fix stream and flash persistence. Work is scheduled as
 * timers stamped with the current epoch. Advance runs the due timers in order and then emits every
 * fix that has come due. Outgoing sentences go through FaultFor, DrawFault and ShapeSentence and
 * end as pieces in FOut, which TakeOutput hands over once they are due. While a boot ROM object
 * exists, NextDue, Advance and TakeOutput defer to it instead.
 */
#include "sim/sim_module.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "link/codec.h"
#include "sim/sentences.h"
#include "sim/text_util.h"

namespace veltora::sim {

// A Seed of 0 seeds the generator with the COM number, so modules without a seed still differ from
// each other and repeat from run to run.
TSimModule::TSimModule(int com, TModuleSettings settings, TModuleLog* log, std::string flashPath)
    : FCom(com),
      FSettings(std::move(settings)),
      FLog(log),
      FFlashPath(std::move(flashPath)),
      FRng(FSettings.Seed ? FSettings.Seed : static_cast<std::uint32_t>(com)),
      FIntervalMs(FSettings.FixIntervalMs),
      FRates(FSettings.Rates),
      FTestSat(FSettings.TestSat) {
  // The configured records are the defaults. A flash file that loads replaces them.
  FFlash.BtMac = FSettings.BtMac;
  FFlash.TestTime = FSettings.TestTime;
  FFlash.Area1C0 = FSettings.Area1C0;
  FFlash.Area90 = FSettings.Area90;
  if (!FFlashPath.empty()) {
    std::string err;
    // A missing file is a unit that was never written: keep the defaults.
    if (LoadFlashFile(FFlashPath, FFlash, err))
      Log("EV", "flash records loaded from " + FFlashPath);
  }
  LoadFirmwareFile();
}

void TSimModule::Log(std::string_view tag, std::string_view text) {
  if (FLog) FLog->Write(tag, text);
}

TFaultDefaults TSimModule::FaultDefaults() const {
  return {FSettings.LateMs, FSettings.NoiseBytes, FSettings.BurstBytes, FSettings.SplitGapMs};
}

// ---- power and restarts ----------------------------------------------------

void TSimModule::PowerOn(TMs now) {
  // A pulled-out module stays off, and no restart timer is scheduled.
  if (FSettings.PulledOut) {
    Log("EV", "power on ignored: pulled out");
    return;
  }
  Log("EV", "power on");
  Restart(ERestart::PowerOn, "", now);
}

void TSimModule::PowerOff() {
  // The boot ROM object is dropped even when the module is already off, so a power cycle always
  // leaves the boot ROM.
  FBoot.reset();
  if (FState == EState::Off) return;
  Log("EV", "power off");
  FState = EState::Off;
  // The epoch bump voids any timer closure that is still held. The queues are emptied so nothing
  // queued before power-off reaches the line.
  ++FEpoch;
  FTimers.clear();
  FOut.clear();
  FRxLine.clear();
  FNextFixAt = kNever;
}

void TSimModule::Restart(ERestart kind, const std::string& cause, TMs now) {
  // Indexed by the ERestart value, so this list must follow that enum's order.
  static const char* const kNames[] = {"power-on", "factory", "cold", "hot", "reboot"};
  Log("EV", std::string("restart ") + kNames[static_cast<int>(kind)]);
  ++FEpoch;  // suites, late replies and results of before are lost
  FTimers.clear();
  FOut.clear();
  // Output from the new run cannot be queued earlier than the restart moment.
  FOutTail = now;
  FState = EState::Booting;
  FNextFixAt = kNever;
  // Every restart brings the default output rates back ("$PKVZ314" lasts
  // until the next one): the hot start sets them again after its restart,
  // and the cold start relies on GSA without asking for it.
  FRates = FSettings.Rates;
  // A cold or hot restart keeps an interval set by the station. Only power-on and factory restarts
  // restore the configured one.
  if (kind == ERestart::Factory || kind == ERestart::PowerOn) FIntervalMs = FSettings.FixIntervalMs;
  const bool cold = kind == ERestart::Factory || kind == ERestart::Cold || kind == ERestart::PowerOn;
  const int ttff = cold ? FSettings.TtffColdMs : FSettings.TtffHotMs;
  // A negative time to first fix means the module never gets a fix. For example, a cold restart at
  // 1000 with TtffColdMs 30000 gives a first fix at 31000.
  FFixAt = ttff < 0 ? kNever : now + ttff;
  if (cold) {
    FSkyStart = now;
    FTrackStart = now;
    FCnrIndex = 0;
    if (kind == ERestart::Factory || kind == ERestart::PowerOn) {
      FTestSat = FSettings.TestSat;
      FTestSatNamed = false;
    }
  }
  // The state must become Running before Reply, because SendShaped drops anything sent while not
  // running. The first fix then follows one interval after the start-up message.
  After(now + FSettings.RestartMs, [this, cause](TMs at) {
    FState = EState::Running;
    Reply(cause, "PKVZ010,001", at);
    FNextFixAt = at + FIntervalMs;
  });
}

// ---- settings ---------------------------------------------------------------

bool TSimModule::Set(std::string_view key, std::string_view value, TMs now, std::string& error) {
  const std::string k = Lower(Trim(key));
  // FlashFile is refused here because the flash path is fixed when the module is built.
  if (k == "flashfile") return error = "FlashFile can only be given in the configuration file", false;
  // Taken before ApplySetting so that only a real change of PulledOut powers the module off or on.
  const bool wasPulled = FSettings.PulledOut;
  if (!ApplySetting(FSettings, key, value, error)) return false;
  Log("EV", "set " + Trim(key) + " " + Trim(value));
  if (k == "fixinterval") {
    FIntervalMs = FSettings.FixIntervalMs;
    // The next fix is only brought forward, never pushed back. With interval 200 at now 5000 and a
    // fix pending at 5900, the fix moves to 5200.
    if (FNextFixAt != kNever && FNextFixAt > now + FIntervalMs) FNextFixAt = now + FIntervalMs;
  } else if (k == "rates") {
    FRates = FSettings.Rates;
  } else if (k == "testsat") {
    // Naming the test satellite restarts its acquisition and carrier-to-noise series, unless the
    // same satellite was already named.
    NameTestSat(FSettings.TestSat, now);
  } else if (k == "seed") {
    FRng.seed(FSettings.Seed ? FSettings.Seed : static_cast<std::uint32_t>(FCom));
  } else if (k == "btmac" || k == "testtime" || k == "area1c0" || k == "area90") {
    // All four records are copied together and written to the flash file, so the file always holds
    // the complete set.
    FFlash.BtMac = FSettings.BtMac;
    FFlash.TestTime = FSettings.TestTime;
    FFlash.Area1C0 = FSettings.Area1C0;
    FFlash.Area90 = FSettings.Area90;
    StoreFlash();
  } else if (k == "pulledout" && wasPulled != FSettings.PulledOut) {
    if (FSettings.PulledOut) {
      Log("EV", "pulled out");
      PowerOff();
    } else {
      Log("EV", "plugged in");
      PowerOn(now);
    }
  }
  return true;
}

// ---- time -------------------------------------------------------------------

void TSimModule::After(TMs due, std::function<void(TMs)> run) {
  // Seq breaks ties between timers due at the same moment, so they run in the order they were
  // added. Epoch ties the timer to the current power cycle.
  FTimers.push_back({due, FTimerSeq++, FEpoch, std::move(run)});
}

TMs TSimModule::NextDue() const {
  // While the boot ROM runs, the module's own timers, fixes and output are not considered.
  if (FBoot) return FBoot->NextDue();
  TMs due = FNextFixAt;
  for (const TTimer& t : FTimers) due = std::min(due, t.Due);
  // The front of FOut is enough, because Enqueue keeps its due times non-decreasing.
  if (!FOut.empty()) due = std::min(due, FOut.front().Due);
  return due;
}

void TSimModule::Advance(TMs now) {
  if (FState == EState::Off) return;
  if (FBoot) {
    // The boot ends only once the boot ROM reports done and its last due moment has passed.
    if (FBoot->Done() && FBoot->NextDue() <= now) EndBoot(now);
    return;
  }
  // Timers in due order; a timer may add timers, so pick one at a time.
  while (true) {
    // Finds the earliest due timer, taking the lower Seq on a tie. The timer is moved out and
    // erased before it runs, because Run may push new timers and invalidate iterators.
    auto next = FTimers.end();
    for (auto it = FTimers.begin(); it != FTimers.end(); ++it)
      if (it->Due <= now && (next == FTimers.end() || it->Due < next->Due ||
                             (it->Due == next->Due && it->Seq < next->Seq)))
        next = it;
    if (next == FTimers.end()) break;
    TTimer t = std::move(*next);
    FTimers.erase(next);
    // Runs at its own due time rather than now, so timers it schedules keep their intended spacing
    // even when Advance was late.
    if (t.Epoch == FEpoch) t.Run(t.Due);
  }
  if (FState != EState::Running) return;
  // A loop that fell far behind (suspended process) resumes instead of
  // flooding the line with stale fixes.
  if (FNextFixAt != kNever && now - FNextFixAt > 5 * static_cast<TMs>(FIntervalMs)) FNextFixAt = now;
  while (FNextFixAt <= now) {
    EmitFix(FNextFixAt);
    FNextFixAt += FIntervalMs;
  }
}

std::vector<std::string> TSimModule::TakeOutput(TMs now) {
  // Each returned element becomes one write on the line, so split pieces stay apart.
  if (FBoot) return FBoot->TakeOutput(now);
  std::vector<std::string> writes;
  while (!FOut.empty() && FOut.front().Due <= now) {
    writes.push_back(std::move(FOut.front().Bytes));
    FOut.pop_front();
  }
  return writes;
}

void TSimModule::Enqueue(std::string bytes, TMs due) {
  // Raising due to the tail keeps the output in order. A piece asked for at 100 after the tail
  // reached 150 goes out at 150 and joins any piece already due then.
  due = std::max(due, FOutTail);
  FOutTail = due;
  // Pieces due at the same moment go out in one write, as a UART would.
  if (!FOut.empty() && FOut.back().Due == due)
    FOut.back().Bytes += bytes;
  else
    FOut.push_back({due, std::move(bytes)});
}

// ---- output -----------------------------------------------------------------

TFault TSimModule::FaultFor(const std::string& cause) const {
  // The stream fault is only looked up by its exact name and never falls back to replies.
  if (cause == "stream") {
    auto it = FSettings.Faults.find("stream");
    return it == FSettings.Faults.end() ? TFault{} : it->second;
  }
  // The longest command target that begins the cause wins over "replies".
  const std::string upper = Upper(cause);
  const TFault* best = nullptr;
  std::size_t bestLen = 0;
  for (const auto& [target, fault] : FSettings.Faults) {
    if (target == "stream" || target == "replies") continue;
    // Matches only targets stored in upper case. With targets PKVZ and PKVZ220, the cause
    // pkvz220,1000 picks PKVZ220.
    if (upper.rfind(target, 0) == 0 && target.size() > bestLen) {
      best = &fault;
      bestLen = target.size();
    }
  }
  if (best) return *best;
  // With no matching command target, the replies fault applies, and with none configured the
  // default TFault.
  auto it = FSettings.Faults.find("replies");
  return it == FSettings.Faults.end() ? TFault{} : it->second;
}

void TSimModule::Reply(const std::string& cause, std::string body, TMs now, int delayMs) {
  const TFault fault = FaultFor(cause);
  // The fault is chosen now, but drawn and applied only when the delayed send runs.
  if (delayMs > 0) {
    After(now + delayMs, [this, fault, body = std::move(body)](TMs at) { SendShaped(body, fault, true, at); });
    return;
  }
  SendShaped(body, fault, true, now);
}

void TSimModule::SendShaped(const std::string& body, const TFault& asked, bool logged, TMs now) {
  // Sentences sent after a power-off or before the start-up message are dropped without a log
  // entry.
  if (FState != EState::Running) return;
  const TFault fault = DrawFault(asked, FRng);  // the log names the fault each sentence got
  if (fault.Kind == FaultKind::Late) {
    // A Late fault without its own delay uses the module's LateMs.
    const int delay = fault.Arg >= 0 ? fault.Arg : FSettings.LateMs;
    if (logged) Log("EV", "late " + std::to_string(delay) + " ms: $" + body);
    // The resend carries no fault, so a late sentence is delayed only once.
    After(now + delay, [this, body, logged](TMs at) { SendShaped(body, TFault{}, logged, at); });
    return;
  }
  const std::string framed = FrameSentence(body);
  std::vector<TOutPiece> pieces = ShapeSentence(framed, fault, FaultDefaults(), FRng);
  if (logged) {
    // The log line leaves out the last two characters of the framed sentence.
    const std::string line = framed.substr(0, framed.size() - 2);
    if (pieces.empty())
      Log("DROP", line);
    else
      Log("TX", fault.Kind == FaultKind::None ? line : line + " [" + FaultText(fault) + "]");
  }
  // Each piece is queued at its own delay after now, which Enqueue may push later still.
  for (TOutPiece& p : pieces) Enqueue(std::move(p.Bytes), now + p.DelayMs);
}

void TSimModule::SendUnasked(std::string_view body, TMs now) {
  // Unlike SendShaped, the drop is logged here, because the sentence was asked for from outside.
  if (FState != EState::Running) {
    Log("DROP", "$" + std::string(body) + " (not running)");
    return;
  }
  SendShaped(std::string(body), TFault{}, true, now);
}

// ---- streaming --------------------------------------------------------------

void TSimModule::NameTestSat(int sat, TMs now) {
  // Naming the satellite that is already named keeps its running series and acquisition clock.
  if (sat == FTestSat && FTestSatNamed) return;
  FTestSat = sat;
  FTestSatNamed = true;
  FTrackStart = now;
  FCnrIndex = 0;
}

bool TSimModule::TestSatAcquired(TMs now) const {
  // A negative AcqMs means the satellite is never acquired.
  return FSettings.AcqMs >= 0 && now >= FTrackStart + FSettings.AcqMs;
}

int TSimModule::TestSatCnr(TMs now, bool advance) {
  if (!TestSatAcquired(now) || FSettings.CnrSeries.empty()) return -1;
  // Cycles through the series. With series {30, 35, 40}, index 4 gives 35. The index only moves
  // when advance is set.
  const int cnr = FSettings.CnrSeries[FCnrIndex % FSettings.CnrSeries.size()];
  if (advance) ++FCnrIndex;
  return cnr;
}

int TSimModule::BitSyncCount(int sat, TMs now) const {
  if (sat != FTestSat || FSettings.BitSyncMs < 0) return 0;
  const TMs at = FTrackStart + FSettings.BitSyncMs;
  // The count becomes 1 at BitSyncMs after tracking starts and rises by one each second. With
  // BitSyncMs 3000, tracking from 0 and now 5500, it is 3.
  return now < at ? 0 : static_cast<int>(1 + (now - at) / 1000);
}

void TSimModule::EmitFix(TMs at) {
  TFixView v;
  // FFixAt is kNever when the time to first fix is negative, so the fix never becomes valid.
  v.Fixed = at >= FFixAt;
  v.Glonass = FSettings.Glonass;
  v.GlonassInFix = FSettings.GlonassInFix;
  v.Rates = FRates;
  // The count is taken before the increment, so the first fix after a start has count 0 and every
  // positive rate is due on it.
  v.FixCount = FFixCount++;
  const auto wall = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  // The UTC fields come from the wall clock, not from at, so they show real time even when a late
  // fix is caught up.
  v.Utc = static_cast<std::time_t>(ms / 1000);
  v.UtcMs = static_cast<int>(ms % 1000);

  const bool skyAcquired = FSettings.AcqMs >= 0 && at >= FSkyStart + FSettings.AcqMs;
  // The test satellite takes its next carrier-to-noise value once per GSV
  // cycle, so a station sampling it sees the configured series in order.
  const bool gsvDue = FRates[rGSV] > 0 && v.FixCount % static_cast<std::uint64_t>(FRates[rGSV]) == 0;
  bool testSatSeen = false;
  for (const TSkySat& s : FSettings.Sky) {
    TSatView sv{s.Id, s.Elevation, s.Azimuth, -1};
    // The test satellite follows its series once it is named, or once the sky gives it a value.
    // Other satellites show their fixed value only after the sky is acquired.
    if (s.Id == FTestSat && (FTestSatNamed || s.Cnr >= 0)) {
      sv.Cnr = TestSatCnr(at, gsvDue);
      testSatSeen = true;
    } else if (s.Cnr >= 0 && skyAcquired) {
      sv.Cnr = s.Cnr;
    }
    v.Gps.push_back(sv);
  }
  // A named test satellite missing from the sky is added at elevation 45 and azimuth 90, but only
  // for IDs below 65.
  if (!testSatSeen && FTestSatNamed && FTestSat < 65) v.Gps.push_back({FTestSat, 45, 90, TestSatCnr(at, gsvDue)});
  if (FSettings.Glonass)
    for (const TSkySat& s : FSettings.GlonassSky)
      v.GlonassSats.push_back({s.Id, s.Elevation, s.Azimuth, s.Cnr >= 0 && skyAcquired ? s.Cnr : -1});

  const TFault fault = FaultFor("stream");
  // Stream sentences are sent unlogged, and all sentences of one fix share the same stream fault
  // setting.
  for (const std::string& body : BuildFixSentences(v)) SendShaped(body, fault, false, at);
}

// ---- flash ------------------------------------------------------------------

void TSimModule::StoreFlash() {
  // With no path the records live only in memory. A write failure is logged but does not undo the
  // change in memory.
  if (FFlashPath.empty()) return;
  std::string err;
  if (!SaveFlashFile(FFlashPath, FFlash, err)) Log("EV", "flash file not written: " + err);
}

// ---- status -----------------------------------------------------------------

std::string TSimModule::StatusText(TMs now) const {
  // Pulled-out is checked first, then the boot ROM, so a pulled-out module never shows as
  // boot-rom.
  const char* state = FSettings.PulledOut ? "pulled-out"
                      : FBoot                     ? "boot-rom"
                      : FState == EState::Off     ? "off"
                      : FState == EState::Booting ? "booting"
                                                  : "running";
  std::string faults;
  for (const auto& [target, fault] : FSettings.Faults) faults += " " + target + "=" + FaultText(fault);
  return "COM" + std::to_string(FCom) + " " + state + " fix=" + (HasFix(now) ? "A" : "V") +
         " interval=" + std::to_string(FIntervalMs) + " testsat=" + std::to_string(FTestSat) +
         " mode=" + (FSettings.ModuleRun ? "module-run" : "station-run") + " version=" + FSettings.Version +
         (faults.empty() ? "" : " faults:" + faults);
}

}  // namespace veltora::sim
