// Everything a simulated module reports or judges, as one value type.
// Keys are the INI keys of the simulator's configuration file and the keys of
// the control channel's "set" command; ApplySetting is the only parser of
// them, so both paths accept exactly the same texts.
//
// Thread-safety: a plain value; the simulator copies it under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/boot_fault.h"
#include "sim/faults.h"

namespace veltora::sim {

// One satellite of a configured sky. Cnr < 0 means "not tracked": its GSV
// carrier-to-noise field stays empty.
struct TSkySat {
  int Id = 0;
  int Elevation = 0;
  int Azimuth = 0;
  int Cnr = -1;
};

// One receiver channel of the "$PKVZ750" report. Sat 0 stands for the test
// satellite the station last named.
struct TChannelGroup {
  int Sat = 0;
  int Cnr = 0;
  int Count = 0;
  int Doppler = 0;
};

inline constexpr int kRateCount = 19;
// Positions in the 19 output rates of the sentence types we generate.
enum RateIndex : int { rGLL = 0, rRMC = 1, rVTG = 2, rGGA = 3, rGSA = 4, rGSV = 5, rZDA = 17, rMCHN = 18 };

struct TModuleSettings {
  // Identity and configuration replies.
  std::string Version = "Ostra_1.8,0000";
  bool ModuleRun = false;              // "$PKVZ811" acknowledged with flag 3 instead of 1
  int FixIntervalMs = 1000;            // factory fix interval
  std::array<int, kRateCount> Rates{1, 1, 1, 1, 1, 1};  // factory output rates
  int AckFlag = 3;                     // flag of the plain acknowledgements

  // Restarts and fixes (milliseconds).
  int RestartMs = 800;                 // from a restart command to the start-up message
  int TtffColdMs = 5000;               // cold/factory restart or power-on to the first valid fix
  int TtffHotMs = 1500;                // hot restart to the first valid fix

  // Sky.
  bool Glonass = false;                // GPS+GLONASS module ("$GL" GSV, "$GN" GSA/RMC...)
  bool GlonassInFix = true;            // GLONASS satellites listed as used in the fix
  std::vector<TSkySat> Sky;            // GPS satellites in view
  std::vector<TSkySat> GlonassSky;     // GLONASS satellites in view (65..96)

  // Single-satellite measurements.
  int TestSat = 1;                     // test satellite until the station names one
  int AcqMs = 3000;                    // tracking start to carrier-to-noise above 0 (<0: never)
  int BitSyncMs = 4000;                // tracking start to bit sync (<0: never)
  std::vector<int> CnrSeries{42, 43, 42, 41, 42, 43, 42, 42, 43, 42};
  std::vector<int> OscSamples{96, 100, 98, 102, 99, 101, 97, 100, 98, 99};  // ppm x 96
  int Phase = 60;                      // phase ratio x 64
  std::vector<TChannelGroup> Channels; // 14 groups
  // Signal curves: how the test satellite's channels change from one
  // "$PKVZ750" report to the next. Each list is used in turn; empty lists
  // leave the channels and the phase as configured above.
  std::vector<int> CurveSteps;         // Doppler change per report (the clock's drift)
  std::vector<int> CurveSnr;           // carrier-to-noise per report
  std::vector<int> PhaseSeries;        // "$PKVZ751" values in turn, instead of Phase
  int ChannelReports = 1;              // reports per "$PKVZ650": more samples per poll, a faster "10 min"

  // Crystal, clock, flash chip, logger, GIO.
  int XtalResult = 1;
  int XtalMs = 2000;
  int RtcResult = 3;
  int RtcMs = 200;
  std::string FlashId = "C22015";
  std::string LoggerStatus = "00000000";
  int LoggerAck = 3;
  int GioAck = 3;

  // Flash records: initial contents and whether writes read back as written.
  bool FlashWriteOk = true;
  std::string BtMac = "FFFFFFFFFFFF";
  std::string TestTime = "FFFFFFFFFFFF";
  std::vector<std::uint8_t> Area1C0;
  std::vector<std::uint8_t> Area90;
  std::string FlashFile;               // empty: records live in memory only
  // Records that read back otherwise than written even with FlashWriteOk
  // ("BtMac", "TestTime", "1C0", "90"): a bad flash for one record only.
  std::vector<std::string> BadRecords;
  bool RestartAfterWrite = true;       // false: a BT MAC or testing-time write never restarts the module
  int AreaReplyExtra = 0;              // the area reply announces and sends this many bytes more than asked
  int AreaReplyMissing = 0;            // the area reply leaves out this many of the byte fields it announces

  // Boot ROM and download agent (firmware download). FlashId is also the
  // JEDEC id the agent reports.
  TBootFault BootFault;
  int FlashKb = 2048;                  // flash size the agent reports
  int EraseMs = 20;                    // erasing the image region

  // Module-run suites, measured from "$PKVZ810".
  int SuiteMs = 300;                   // basic group reports
  int SignalMs = 3000;                 // "$PKVZ815"
  int ChannelMs = 5000;                // "$PKVZ816"
  int Ack820Ms = -1;                   // unasked "$PKVZ001,820,3" (<0: never)

  // Fault parameters and switches.
  int LateMs = 1500;
  int NoiseBytes = 24;
  int BurstBytes = 6000;
  int SplitGapMs = 40;
  std::uint32_t Seed = 0;              // 0: the COM number
  bool PulledOut = false;              // silent: no output, input ignored
  std::map<std::string, TFault> Faults;  // target -> fault

  TModuleSettings();
};

// Sets one key from its text. False with a reason when the key is unknown or
// the value does not parse; the settings are then unchanged.
bool ApplySetting(TModuleSettings& s, std::string_view key, std::string_view value, std::string& error);

// Every key ApplySetting knows, in documentation order ("Fault.<target>" aside).
const std::vector<std::string>& SettingKeys();

// Text forms shared with the status command and the tests.
std::string RatesText(const std::array<int, kRateCount>& rates);
std::string SkyText(const std::vector<TSkySat>& sky);

}  // namespace veltora::sim
