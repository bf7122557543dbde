// What a module does with each command of the station.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/codec.h"
#include "sim/sim_module.h"
#include "sim/text_util.h"

namespace veltora::sim {

namespace {

// Bytes beyond this are dropped, but the line itself is kept and still handled when it ends.
constexpr std::size_t kLineMax = 1024;  // longer input is noise, not a command (a 199-byte serial number fits)

// Uppercase hex without padding: 255 gives "FF" and 256 gives "100".
std::string HexLen(std::size_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%zX", n);
  return buf;
}

bool SixHex(const std::string& s) { return s.size() == 6 && IsHexText(s); }

}  // namespace

void TSimModule::Receive(const char* data, std::size_t len, TMs now) {
  // The whole chunk goes to boot handling, not just the part from the 0xA0 byte on. Once in boot
  // mode, every later chunk goes there too.
  if (FBoot || (FState != EState::Off && std::memchr(data, 0xA0, len))) return ReceiveBoot(data, len, now);
  for (std::size_t i = 0; i < len; ++i) {
    const char c = data[i];
    // Only CR or LF ends a line; an empty line is ignored. Characters before the first '$' are
    // dropped.
    if (c == '\r' || c == '\n') {
      if (!FRxLine.empty()) HandleLine(FRxLine, now);
      FRxLine.clear();
    } else if (c == '$') {
      // A new sentence start ends whatever came before it.
      FRxLine.assign(1, c);
    } else if (!FRxLine.empty() && FRxLine.size() < kLineMax) {
      FRxLine.push_back(c);
    }
  }
}

void TSimModule::HandleLine(const std::string& line, TMs now) {
  if (FState != EState::Running) {
    Log("IGN", line);  // off, pulled out or restarting: nobody listens
    return;
  }
  Log("RX", line);
  const std::size_t star = line.find('*');
  // The body passed on lies between '$' and '*'.
  if (star == std::string::npos || !ValidSentence(line.data(), line.size())) {
    Log("EV", "bad checksum, ignored");
    return;
  }
  HandleCommand(line.substr(1, star - 1), now);
}

void TSimModule::HandleCommand(const std::string& body, TMs now) {
  const std::vector<std::string> f = SplitList(body, ',');
  // Only the command name is uppercased. num is the part after the four-letter prefix ("PKVZ123"
  // gives "123") and is used for the generic refusal "123,0".
  const std::string cmd = Upper(f.empty() ? "" : f[0]);
  auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  auto fieldInt = [&](std::size_t i, long& out) { return ParseLong(field(i), out); };
  const std::string flag = std::to_string(FSettings.AckFlag);
  const std::string num = cmd.size() > 4 ? cmd.substr(4) : cmd;
  auto ack = [&](const std::string& what) { Reply(body, "PKVZ001," + what, now); };

  // This command is accepted before the prefix check.
  if (cmd == "PJRC101") return Restart(ERestart::Hot, body, now);
  if (cmd.rfind("PKVZ", 0) != 0) return Log("EV", "not a command of this module, ignored");

  if (cmd == "PKVZ809") return ack("809," + flag);
  if (cmd == "PKVZ811") return ack(FSettings.ModuleRun ? "811,3" : "811,1");
  if (cmd == "PKVZ810") {
    std::uint32_t mask = 0, sat = 0;
    if (!ParseHex(field(1), mask) || !ParseHex(field(2), sat)) return ack("810,0");
    // A negative Ack820Ms suppresses the 820 acknowledgment; otherwise it arrives after that
    // delay.
    if (FSettings.Ack820Ms >= 0) Reply(body, "PKVZ001,820,3", now, FSettings.Ack820Ms);
    NameTestSat(static_cast<int>(sat), now);
    if (!FSettings.ModuleRun) return Log("EV", "station-run firmware: suites not run");
    return HandleModuleRunSuites(body, mask, now);
  }
  if (cmd == "PKVZ104") return Restart(ERestart::Factory, body, now);
  if (cmd == "PKVZ103") return Restart(ERestart::Cold, body, now);
  if (cmd == "PKVZ220") {
    long ms = 0;
    // Accepts 10 to 600000 ms. A shorter interval pulls a pending fix forward: a fix due at
    // now+1000 with a new interval of 200 moves to now+200. A longer interval leaves the pending
    // fix where it is.
    if (!fieldInt(1, ms) || ms < 10 || ms > 600000) return ack("220,0");
    FIntervalMs = static_cast<int>(ms);
    if (FNextFixAt != kNever && FNextFixAt > now + FIntervalMs) FNextFixAt = now + FIntervalMs;
    return ack("220," + flag);
  }
  if (cmd == "PKVZ314") {
    std::array<int, kRateCount> rates{};
    // All or nothing: FRates changes only when exactly kRateCount fields are given and each is
    // between 0 and 255.
    if (f.size() != kRateCount + 1) return ack("314,0");
    for (int i = 0; i < kRateCount; ++i) {
      long r = 0;
      if (!fieldInt(static_cast<std::size_t>(i) + 1, r) || r < 0 || r > 255) return ack("314,0");
      rates[i] = static_cast<int>(r);
    }
    FRates = rates;
    return ack("314," + flag);
  }
  if (cmd == "PKVZ400") return Reply(body, "PKVZ500," + std::to_string(FIntervalMs), now);
  if (cmd == "PKVZ414") return Reply(body, "PKVZ514," + RatesText(FRates), now);
  if (cmd == "PKVZ605") return Reply(body, "PKVZ705," + FSettings.Version, now);
  if (cmd == "PKVZ805") {
    long n = 0;
    if (!fieldInt(1, n) || n < 1 || n > 255) return ack("805,0");
    // Tracking starts over even for the satellite already tracked.
    FTestSatNamed = false;
    NameTestSat(static_cast<int>(n), now);
    return;
  }
  if (cmd == "PKVZ481") {
    long n = 0;
    if (!fieldInt(1, n)) return ack("481,0");
    NameTestSat(static_cast<int>(n), now);
    return Reply(body, "PKVZ581," + std::to_string(BitSyncCount(static_cast<int>(n), now)), now);
  }
  if (cmd == "PKVZ801") {
    long n = 0;
    if (fieldInt(1, n)) NameTestSat(static_cast<int>(n), now);
    FOscIndex = 0;
    return ack("801," + flag);
  }
  if (cmd == "PKVZ480") {
    if (FSettings.OscSamples.empty()) return Reply(body, "PKVZ580,0", now);
    // Oscillator samples repeat in a cycle; PKVZ801 restarts the cycle from the first sample.
    const int v = FSettings.OscSamples[FOscIndex++ % FSettings.OscSamples.size()];
    return Reply(body, "PKVZ580," + std::to_string(v), now);
  }
  if (cmd == "PKVZ651") {
    const std::vector<int>& series = FSettings.PhaseSeries;
    // PhaseSeries values repeat in a cycle when present; otherwise the fixed Phase is used.
    const int phase = series.empty() ? FSettings.Phase : series[FPhaseIndex++ % series.size()];
    return Reply(body, "PKVZ751," + std::to_string(phase), now);
  }
  if (cmd == "PKVZ802") return ack("802," + flag);
  if (cmd == "PKVZ800") {
    long n = 0;
    if (fieldInt(1, n)) NameTestSat(static_cast<int>(n), now);
    return ack("800," + flag);
  }
  if (cmd == "PKVZ650") {
    // Sends ChannelReports reports, each one step further along the Doppler curve.
    for (int i = 0; i < FSettings.ChannelReports; ++i) Reply(body, NextChannelReport(), now);
    return;
  }
  if (cmd == "PKVZ830") return Reply(body, "PKVZ830,1," + std::to_string(FSettings.XtalResult), now, FSettings.XtalMs);
  if (cmd == "PKVZ601") {
    // An empty subcommand field is answered as "4609".
    const std::string sub = field(1).empty() ? "4609" : field(1);
    return Reply(body, "PKVZ701," + sub + "," + std::to_string(FSettings.RtcResult), now, FSettings.RtcMs);
  }
  if (cmd == "PKVZ182") {
    // Joins fields 1 and 2, so "$PKVZ182,2,9*…" gives "2,9" and is answered with the flash id.
    const std::string sub = field(1) + (f.size() > 2 ? "," + field(2) : "");
    const std::string loggerFlag = std::to_string(FSettings.LoggerAck);
    if (sub == "2,9") return Reply(body, "PKVZ182,3,9," + FSettings.FlashId, now);
    if (sub == "9") return ack("182,9," + loggerFlag);
    if (sub == "2,10") return Reply(body, "PKVZ182,3,10," + FSettings.LoggerStatus, now);
    if (sub == "6,1") return ack("182,6," + loggerFlag);
    return ack("182,0");
  }
  if (cmd == "PKVZ803") return ack("803," + std::to_string(FSettings.GioAck));
  if (cmd == "PKVZ392" || cmd == "PKVZ391") {
    const std::string a = Upper(field(1)), b = Upper(field(2));
    // Needs exactly two six-digit hex halves, which are stored uppercased.
    if (!SixHex(a) || !SixHex(b) || f.size() != 3) return ack(num + ",0");
    std::string& record = cmd == "PKVZ392" ? FFlash.BtMac : FFlash.TestTime;
    // A bad flash: the MAC comes back with its halves swapped, the test
    // time stays erased.
    if (!BadRecord(cmd == "PKVZ392" ? "BTMAC" : "TESTTIME")) record = a + b;
    else record = cmd == "PKVZ392" ? b + a : "FFFFFFFFFFFF";
    StoreFlash();
    if (!FSettings.RestartAfterWrite) return Log("EV", "record stored, no restart");
    return Restart(ERestart::Reboot, body, now);
  }
  if (cmd == "PKVZ492") return Reply(body, "PKVZ592," + FFlash.BtMac, now);
  if (cmd == "PKVZ491") return Reply(body, "PKVZ591," + FFlash.TestTime, now);
  if (cmd == "PKVZ399" || cmd == "PKVZ499") {
    const std::string area = Upper(field(1));
    std::uint32_t len = 0;
    // The length is hex: "FF" (255) is accepted and "100" is refused.
    if ((area != "1C0" && area != "90") || !ParseHex(field(2), len) || len > 255) return ack(num + ",0");
    std::vector<std::uint8_t>& stored = area == "1C0" ? FFlash.Area1C0 : FFlash.Area90;
    if (cmd == "PKVZ399") {
      std::vector<std::uint8_t> bytes(len, 0xFF);
      // Byte fields that are missing stay 0xFF, and fields beyond the length are ignored. A field
      // of more than two hex digits rejects the whole write and stores nothing.
      for (std::size_t i = 0; i < len && i + 3 < f.size(); ++i) {
        std::uint32_t b = 0;
        if (f[i + 3].size() > 2 || !ParseHex(f[i + 3], b)) return ack("399,0");
        bytes[i] = static_cast<std::uint8_t>(b);
      }
      // A bad record flips the low bit of the first byte.
      if (BadRecord(area) && !bytes.empty()) bytes[0] ^= 0x01;
      stored = std::move(bytes);
      StoreFlash();
      return Log("EV", "area " + area + " stored, " + std::to_string(len) + " bytes");
    }
    // A faulty module may announce more than was asked, or send fewer
    // byte fields than it announces.
    const std::size_t announced = len + static_cast<std::size_t>(FSettings.AreaReplyExtra);
    // For example, a length of 4 with AreaReplyExtra 2 and AreaReplyMissing 1 announces "6" but
    // sends 5 byte fields. Positions past the stored data are sent as FF.
    const std::size_t missing = std::min(announced, static_cast<std::size_t>(FSettings.AreaReplyMissing));
    std::string reply = "PKVZ599," + area + "," + HexLen(announced);
    for (std::size_t i = 0; i + missing < announced; ++i)
      reply += "," + Hex2(i < stored.size() ? stored[i] : 0xFF);
    return Reply(body, reply, now);
  }
  Log("EV", "unknown command");
  ack(num + ",0");
}

bool TSimModule::BadRecord(const std::string& record) const {
  // With FlashWriteOk off, every record counts as bad.
  if (!FSettings.FlashWriteOk) return true;
  const auto& bad = FSettings.BadRecords;
  return std::find(bad.begin(), bad.end(), record) != bad.end();
}

void TSimModule::HandleModuleRunSuites(const std::string& body, std::uint32_t mask, TMs now) {
  Log("EV", "module-run suites " + std::to_string(mask) + " on satellite " + std::to_string(FTestSat));
  // Bit 0x1 sends version, rates and interval after SuiteMs. Each other bit sends its own reply
  // after its own delay, and a negative delay means that reply never comes. Bit 0x10 also needs
  // ChannelsPass.
  if (mask & 0x1) {
    Reply(body, "PKVZ705," + FSettings.Version, now, FSettings.SuiteMs);
    Reply(body, "PKVZ514," + RatesText(FRates), now, FSettings.SuiteMs);
    Reply(body, "PKVZ500," + std::to_string(FIntervalMs), now, FSettings.SuiteMs);
  }
  if ((mask & 0x2) && FSettings.AcqMs >= 0) Reply(body, "PKVZ813", now, FSettings.AcqMs);
  if ((mask & 0x4) && FSettings.BitSyncMs >= 0) Reply(body, "PKVZ814", now, FSettings.BitSyncMs);
  if ((mask & 0x8) && FSettings.SignalMs >= 0) Reply(body, SuiteSignalBody(), now, FSettings.SignalMs);
  if ((mask & 0x10) && FSettings.ChannelMs >= 0 && ChannelsPass()) Reply(body, "PKVZ816", now, FSettings.ChannelMs);
}

// The suite's results, derived from the same settings as the station-run
// answers so a scenario judges alike in both modes.
std::string TSimModule::SuiteSignalBody() const {
  // Oscillator samples are cycled to ten values. The offset comes from the tenth, and the drift
  // from the mean of the nine absolute steps between them; both are divided by 96 and multiplied
  // by 1000. For samples {0, 96}, every step is 96, so drift is 1000, and offset is 1000.
  const std::vector<int>& osc = FSettings.OscSamples;
  long offset = 0, drift = 0;
  if (!osc.empty()) {
    double sum = 0;
    for (int i = 1; i < 10; ++i) sum += std::fabs(osc[i % osc.size()] - osc[(i - 1) % osc.size()]);
    offset = std::lround(osc[9 % osc.size()] / 96.0 * 1000);
    drift = std::lround(sum / 9 / 96.0 * 1000);
  }
  long mean100 = 0, dev100 = 0;
  // The mean and population deviation are taken over samples 5 to 14 (cycled), times 100. A single
  // value of 40 gives 4000 and 0.
  const std::vector<int>& cnr = FSettings.CnrSeries;
  if (!cnr.empty()) {
    double sum = 0, sq = 0;
    for (int i = 5; i < 15; ++i) sum += cnr[i % cnr.size()];
    const double mean = sum / 10;
    for (int i = 5; i < 15; ++i) sq += (cnr[i % cnr.size()] - mean) * (cnr[i % cnr.size()] - mean);
    mean100 = std::lround(mean * 100);
    dev100 = std::lround(std::sqrt(sq / 10) * 100);
  }
  // A raw phase above 64 is a broken measurement: the firmware reports a
  // ratio of 0, as the station shows it in station-run ("0.00").
  const long phase100 = FSettings.Phase > 64 ? 0 : std::lround(FSettings.Phase * 100.0 / 64);
  return "PKVZ815," + std::to_string(FTestSat) + ",10," + std::to_string(phase100) +
         "," + std::to_string(offset) + "," + std::to_string(drift) + "," + std::to_string(mean100) + "," +
         std::to_string(dev100);
}

// Needs at least 14 groups. Groups 0–5 and 6–13 each pass only if every count is at least 5, the
// CNR spread is below 5 and the Doppler spread is below 100. A CNR range of 40–44 passes; 40–45
// fails.
bool TSimModule::ChannelsPass() const {
  const std::vector<TChannelGroup>& ch = FSettings.Channels;
  auto half = [&](std::size_t from, std::size_t to) {
    if (ch.size() < to) return false;
    int cLo = 1000, cHi = -1000, dLo = 1000000, dHi = -1000000;
    for (std::size_t i = from; i < to; ++i) {
      if (ch[i].Count < 5) return false;
      cLo = std::min(cLo, ch[i].Cnr), cHi = std::max(cHi, ch[i].Cnr);
      dLo = std::min(dLo, ch[i].Doppler), dHi = std::max(dHi, ch[i].Doppler);
    }
    return cHi - cLo < 5 && dHi - dLo < 100;
  };
  return half(0, 6) && half(6, 14);
}

std::string TSimModule::ChannelReport() const {
  std::string s = "PKVZ750";
  const std::vector<int>& snr = FSettings.CurveSnr;
  for (const TChannelGroup& g : FSettings.Channels) {
    // A group with Sat 0 is reported under the current test satellite's number.
    const bool test = g.Sat == 0 || g.Sat == FTestSat;
    // The clock's drift moves every channel of the test satellite alike.
    const int cnr = test && !snr.empty() ? snr[FCurveIndex % snr.size()] : g.Cnr;
    const long long doppler = g.Doppler + (test ? FDopplerOffset : 0);
    s += "," + std::to_string(g.Sat ? g.Sat : FTestSat) + "," + std::to_string(cnr) + "," +
         std::to_string(g.Count) + "," + std::to_string(doppler);
  }
  return s;
}

std::string TSimModule::NextChannelReport() {
  const std::vector<int>& steps = FSettings.CurveSteps;
  // The first report shows the configured Doppler; every later one moves on.
  if (FCurveIndex > 0 && !steps.empty()) FDopplerOffset += steps[(FCurveIndex - 1) % steps.size()];
  std::string report = ChannelReport();
  ++FCurveIndex;
  return report;
}

}  // namespace veltora::sim
