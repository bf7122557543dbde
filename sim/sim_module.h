// One simulated GPS module: its state machine, without any I/O of its own.
// The owner feeds it the bytes the station wrote (Receive), lets its time
// pass (Advance) and takes the bytes it wants written (TakeOutput); each
// element of TakeOutput is one write(), so split sentences stay split.
//
// Time is milliseconds of a monotonic clock, always passed in: the module
// never reads a clock itself except the wall clock for the UTC fields of
// its sentences.
//
// Thread-safety: none; the simulator calls a module from one thread at a
// time (its loop, or a control command under the simulator's lock).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/boot_rom.h"
#include "sim/faults.h"
#include "sim/flash_store.h"
#include "sim/module_log.h"
#include "sim/module_settings.h"

namespace veltora::sim {

using TMs = std::int64_t;
inline constexpr TMs kNever = std::numeric_limits<TMs>::max();

class TSimModule {
 public:
  // `log` may be null (nothing logged); `flashPath` empty keeps the records
  // in memory only.
  TSimModule(int com, TModuleSettings settings, TModuleLog* log, std::string flashPath);

  int Com() const { return FCom; }
  const TModuleSettings& Settings() const { return FSettings; }
  const TFlashRecords& Flash() const { return FFlash; }

  // Power: on prints the start-up message after RestartMs and starts
  // streaming; off ends all output and timers (unplugged or pulled out).
  void PowerOn(TMs now);
  void PowerOff();
  bool Powered() const { return FState != EState::Off; }

  // Changes one setting (INI key). Keys that describe live state (fix
  // interval, rates, flash contents, PulledOut) take effect at once.
  bool Set(std::string_view key, std::string_view value, TMs now, std::string& error);

  void Receive(const char* data, std::size_t len, TMs now);
  void Advance(TMs now);
  // Earliest moment Advance or TakeOutput has work; kNever when idle.
  TMs NextDue() const;
  std::vector<std::string> TakeOutput(TMs now);

  // Sends one sentence body (without "$" and checksum) as it is, unasked.
  void SendUnasked(std::string_view body, TMs now);

  // The rate the station's end of the line is set to (0: unknown); the boot
  // ROM loses bytes sent at another rate than it listens at.
  void SetLineRateProbe(std::function<int()> probe) { FLineRate = std::move(probe); }
  // The firmware image in flash (empty until a download wrote one).
  const std::vector<std::uint8_t>& Firmware() const { return FFirmware; }
  bool InBootRom() const { return FBoot != nullptr; }

  // One line for the control channel's status command.
  std::string StatusText(TMs now) const;

  // Current fix interval and rates (after "$PKVZ220"/"$PKVZ314").
  int FixIntervalMs() const { return FIntervalMs; }
  bool HasFix(TMs now) const { return FState == EState::Running && now >= FFixAt; }

 private:
  enum class EState { Off, Booting, Running };
  enum class ERestart { PowerOn, Factory, Cold, Hot, Reboot };

  struct TTimer {
    TMs Due;
    std::uint64_t Seq;
    std::uint64_t Epoch;
    std::function<void(TMs)> Run;
  };
  struct TOut {
    TMs Due;
    std::string Bytes;
  };

  // commands.cpp
  void HandleLine(const std::string& line, TMs now);
  void HandleCommand(const std::string& body, TMs now);
  void HandleModuleRunSuites(const std::string& body, std::uint32_t mask, TMs now);
  // Whether writes of a record ("BTMAC", "TESTTIME", "1C0", "90") read back
  // otherwise than written (FlashWriteOk off, or the record in BadRecords).
  bool BadRecord(const std::string& record) const;

  // module_boot.cpp: firmware download through the boot ROM.
  void ReceiveBoot(const char* data, std::size_t len, TMs now);
  void EndBoot(TMs now);
  void LoadFirmwareFile();

  // sim_module.cpp
  void Restart(ERestart kind, const std::string& cause, TMs now);
  void EmitFix(TMs at);
  void Reply(const std::string& cause, std::string body, TMs now, int delayMs = 0);
  void SendShaped(const std::string& body, const TFault& fault, bool logged, TMs now);
  void Enqueue(std::string bytes, TMs due);
  void After(TMs due, std::function<void(TMs)> run);
  TFault FaultFor(const std::string& cause) const;
  void NameTestSat(int sat, TMs now);
  int TestSatCnr(TMs now, bool advance);
  bool TestSatAcquired(TMs now) const;
  int BitSyncCount(int sat, TMs now) const;
  std::string SuiteSignalBody() const;
  bool ChannelsPass() const;
  std::string ChannelReport() const;
  // The next report of the signal-curve series: advances the test
  // satellite's Doppler and carrier-to-noise by one step.
  std::string NextChannelReport();
  void StoreFlash();
  TFaultDefaults FaultDefaults() const;
  void Log(std::string_view tag, std::string_view text);

  const int FCom;
  TModuleSettings FSettings;
  TModuleLog* FLog;
  std::string FFlashPath;
  TFlashRecords FFlash;
  std::mt19937 FRng;

  EState FState = EState::Off;
  std::uint64_t FEpoch = 0;  // timers of an earlier power cycle are void
  std::uint64_t FTimerSeq = 0;
  std::vector<TTimer> FTimers;  // small; scanned linearly
  std::deque<TOut> FOut;
  TMs FOutTail = 0;  // output is serialised: no write starts before this

  int FIntervalMs;
  std::array<int, kRateCount> FRates;
  TMs FNextFixAt = kNever;
  std::uint64_t FFixCount = 0;
  TMs FFixAt = kNever;      // first moment with a valid fix
  TMs FSkyStart = 0;        // acquisition of the sky counts from here
  int FTestSat;
  TMs FTrackStart = 0;      // acquisition and bit sync of the test satellite count from here
  bool FTestSatNamed = false;
  std::size_t FCnrIndex = 0;
  std::size_t FOscIndex = 0;
  std::size_t FCurveIndex = 0;   // "$PKVZ750" reports sent
  long long FDopplerOffset = 0;  // sum of the curve steps so far
  std::size_t FPhaseIndex = 0;

  std::string FRxLine;

  std::unique_ptr<TBootRom> FBoot;      // set while the boot ROM or the DA runs
  std::function<int()> FLineRate;
  std::vector<std::uint8_t> FFirmware;  // flash image; also <FlashFile>.image
};

}  // namespace veltora::sim
