// A GPS+GLONASS module written from the shared protocol note alone, not
// from the simulator: where the simulator and the station read the note
// alike and wrongly, runs against this module still tell. It answers only
// what the receiver items ask (acquisition, bit sync, signal quality, cold
// and hot start) in the mode it is built for, on a pseudo-terminal linked
// at the path given, with its own fixed timings. A test may have it answer
// some commands with replies of its own (a faulty or hostile module).
//
// Thread-safety: the module runs in its own thread from construction to
// destruction; nothing else touches it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltora::testing {

class TProtocolModule {
 public:
  // Command name ("PKVZ480") -> the reply bodies it gets instead of the
  // module's own, one per command in turn; the last one repeats.
  using TReplies = std::map<std::string, std::vector<std::string>>;

  TProtocolModule(std::string linkPath, bool moduleRun, TReplies replies = {})
      : FLink(std::move(linkPath)), FModuleRun(moduleRun), FReplies(std::move(replies)) {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0 || ptsname_r(FMaster, name, sizeof name) != 0)
      return;
    fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    // Our own end of the slave stays open and raw: no echo of what we
    // write, and reads do not fail while the station has the port closed.
    FSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio{};
    if (FSlave >= 0 && tcgetattr(FSlave, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(FSlave, TCSANOW, &tio);
    }
    ::unlink(FLink.c_str());
    if (::symlink(name, FLink.c_str()) != 0) return;
    Restart(kFactory, Ms());
    FThread = std::thread([this] { Loop(); });
  }

  ~TProtocolModule() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    ::unlink(FLink.c_str());
    if (FSlave >= 0) ::close(FSlave);
    if (FMaster >= 0) ::close(FMaster);
  }

  // Until the module has printed its first start-up message: commands sent
  // before it are not heard.
  bool WaitBooted(int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!FBooted && FThread.joinable() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return FBooted;
  }

 private:
  enum ERestart { kFactory, kCold, kHot };
  static constexpr std::array<int, 19> kDefaultRates{1, 1, 1, 1, 1, 1};  // GLL RMC VTG GGA GSA GSV
  static constexpr int kRmc = 1, kGsa = 4, kGsv = 5;
  static constexpr std::int64_t kRestartMs = 300, kAcqMs = 1500, kBitSyncMs = 2000, kColdTtffMs = 2500,
                                kHotTtffMs = 1000, kSkyMs = 1000;

  struct TDue {
    std::int64_t At;
    std::string Body;
  };

  static std::int64_t Ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

  static std::string Framed(const std::string& body) {
    unsigned x = 0;
    for (char c : body) x ^= static_cast<unsigned char>(c);
    char sum[8];
    std::snprintf(sum, sizeof sum, "*%02X\r\n", x);
    return "$" + body + sum;
  }

  void Send(const std::string& bytes) {
    // A full line (nobody reading) loses bytes, as a UART would.
    if (::write(FMaster, bytes.data(), bytes.size()) < 0) return;
  }

  // Output stops; after the restart time the start-up message, then the
  // default rates until "$PKVZ314" says otherwise.
  void Restart(ERestart kind, std::int64_t now) {
    FRunning = false;
    FDue.clear();
    FBootAt = now + kRestartMs;
    FRates = kDefaultRates;
    if (kind == kFactory) FIntervalMs = 1000;
    FFixAt = now + (kind == kHot ? kHotTtffMs : kColdTtffMs);
    if (kind != kHot) FSkyAt = now + kSkyMs;
  }

  void Track(int sat, std::int64_t now) {
    FSat = sat;
    FTrackStart = now;
  }

  void Loop() {
    std::string line;
    while (!FStop) {
      pollfd p{FMaster, POLLIN, 0};
      ::poll(&p, 1, 10);
      char buf[512];
      const ssize_t n = (p.revents & POLLIN) ? ::read(FMaster, buf, sizeof buf) : 0;
      const std::int64_t now = Ms();
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\r' || buf[i] == '\n') {
          if (!line.empty()) Command(line, now);
          line.clear();
        } else if (line.size() < 1024) {
          line += buf[i];
        }
      }
      if (!FRunning && now >= FBootAt) {
        FRunning = true;
        FNextFix = now + FIntervalMs;
        Send(Framed("PKVZ010,001"));
        FBooted = true;
      }
      if (!FRunning) continue;
      for (std::size_t i = 0; i < FDue.size();) {
        if (FDue[i].At > now) {
          ++i;
          continue;
        }
        Send(Framed(FDue[i].Body));
        FDue.erase(FDue.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (now >= FNextFix) {
        Fix(now);
        FNextFix = now + FIntervalMs;
      }
    }
  }

  void Command(const std::string& line, std::int64_t now) {
    if (!FRunning) return;  // restarting: nobody listens
    const std::size_t star = line.find('*');
    if (line.size() < 2 || line[0] != '$' || star == std::string::npos) return;
    const std::string body = line.substr(1, star - 1);
    std::vector<std::string> f;
    for (std::size_t a = 0;;) {
      const std::size_t b = body.find(',', a);
      f.push_back(body.substr(a, b == std::string::npos ? std::string::npos : b - a));
      if (b == std::string::npos) break;
      a = b + 1;
    }
    auto num = [&](std::size_t i, int base = 10) {
      return i < f.size() ? static_cast<int>(std::strtol(f[i].c_str(), nullptr, base)) : 0;
    };
    auto reply = [&](const std::string& b) { Send(Framed(b)); };
    const std::string& c = f[0];
    if (const auto own = FReplies.find(c); own != FReplies.end() && !own->second.empty()) {
      const std::size_t n = FRepliesGiven[c]++;
      return reply(own->second[std::min(n, own->second.size() - 1)]);
    }
    if (c == "PJRC101") return Restart(kHot, now);
    if (c == "PKVZ103") return Restart(kCold, now);
    if (c == "PKVZ104") return Restart(kFactory, now);
    if (c == "PKVZ809") return reply("PKVZ001,809,3");
    if (c == "PKVZ811") return reply(FModuleRun ? "PKVZ001,811,3" : "PKVZ001,811,1");
    if (c == "PKVZ220") {
      FIntervalMs = num(1);
      return reply("PKVZ001,220,3");
    }
    if (c == "PKVZ314" && f.size() == 20) {
      for (int i = 0; i < 19; ++i) FRates[static_cast<std::size_t>(i)] = num(static_cast<std::size_t>(i) + 1);
      return reply("PKVZ001,314,3");
    }
    if (c == "PKVZ400") return reply("PKVZ500," + std::to_string(FIntervalMs));
    if (c == "PKVZ414") return reply("PKVZ514," + RatesText());
    if (c == "PKVZ605") return reply("PKVZ705,Ostra_1.8,0000");
    if (c == "PKVZ805") return Track(num(1), now);
    if (c == "PKVZ481") return reply(std::string("PKVZ581,") + (now >= FTrackStart + kBitSyncMs ? "1" : "0"));
    if (c == "PKVZ801") return reply("PKVZ001,801,3");
    if (c == "PKVZ480") return reply(std::string("PKVZ580,") + (++FOscCount % 2 ? "96" : "98"));
    if (c == "PKVZ651") return reply("PKVZ751,62");
    if (c == "PKVZ810" && FModuleRun) {
      const int mask = num(1, 16);
      Track(num(2, 16), now);
      if (mask & 0x1) {
        FDue.push_back({now + 300, "PKVZ705,Ostra_1.8,0000"});
        FDue.push_back({now + 300, "PKVZ514," + RatesText()});
        FDue.push_back({now + 300, "PKVZ500," + std::to_string(FIntervalMs)});
      }
      if (mask & 0x2) FDue.push_back({now + kAcqMs, "PKVZ813"});
      if (mask & 0x4) FDue.push_back({now + kBitSyncMs, "PKVZ814"});
      if (mask & 0x8) FDue.push_back({now + 2500, "PKVZ815," + std::to_string(FSat) + ",10,97,1010,21,4300,50"});
      if (mask & 0x10) FDue.push_back({now + 3000, "PKVZ816"});
    }
  }

  std::string RatesText() const {
    std::string s;
    for (int r : FRates) s += (s.empty() ? "" : ",") + std::to_string(r);
    return s;
  }

  // One fix interval's sentences, in one write.
  void Fix(std::int64_t now) {
    const bool fixed = now >= FFixAt;
    const bool sky = now >= FSkyAt;
    ++FFixCount;
    auto due = [&](int rate) { return rate > 0 && FFixCount % rate == 0; };
    std::string out;
    if (due(FRates[kGsv])) {
      std::vector<std::array<int, 4>> gps = {{3, 40, 50, sky ? 45 : -1}, {7, 30, 120, sky ? 44 : -1},
                                             {12, 60, 200, sky ? 46 : -1}};
      if (FSat > 0 && FSat < 65) {
        static constexpr int kCnr[] = {42, 43, 41, 42};
        gps.push_back({FSat, 50, 90, now >= FTrackStart + kAcqMs ? kCnr[FFixCount % 4] : -1});
      }
      out += Gsv("GP", gps);
      out += Gsv("GL", {{65, 40, 100, sky ? 40 : -1}, {72, 35, 210, sky ? 38 : -1}, {80, 10, 300, -1}});
    }
    if (due(FRates[kGsa])) {
      out += Framed(fixed ? "GNGSA,A,3,03,07,12,,,,,,,,,,1.6,0.9,1.3" : "GNGSA,A,1,,,,,,,,,,,,,,,");
      out += Framed(fixed ? "GNGSA,A,3,65,72,,,,,,,,,,,1.6,0.9,1.3" : "GNGSA,A,1,,,,,,,,,,,,,,,");
    }
    if (due(FRates[kRmc])) {
      const std::time_t t = std::time(nullptr);
      std::tm u{};
      gmtime_r(&t, &u);
      char rmc[96];
      std::snprintf(rmc, sizeof rmc, "GNRMC,%02d%02d%02d.00,%c,2503.0000,N,12130.0000,E,0.0,0.0,%02d%02d%02d,,,%c",
                    u.tm_hour, u.tm_min, u.tm_sec, fixed ? 'A' : 'V', u.tm_mday, u.tm_mon + 1, u.tm_year % 100,
                    fixed ? 'A' : 'N');
      out += Framed(rmc);
    }
    if (!out.empty()) Send(out);
  }

  // Satellites-in-view cycle, four satellites to a sentence; -1: not tracked.
  static std::string Gsv(const std::string& talker, const std::vector<std::array<int, 4>>& sats) {
    const std::size_t total = (sats.size() + 3) / 4;
    std::string out;
    for (std::size_t k = 0; k < total; ++k) {
      std::string b = talker + "GSV," + std::to_string(total) + "," + std::to_string(k + 1) + "," +
                      std::to_string(sats.size());
      for (std::size_t i = 4 * k; i < sats.size() && i < 4 * k + 4; ++i) {
        char sat[32];
        std::snprintf(sat, sizeof sat, ",%02d,%02d,%03d,", sats[i][0], sats[i][1], sats[i][2]);
        b += sat;
        if (sats[i][3] >= 0) b += std::to_string(sats[i][3]);
      }
      out += Framed(b);
    }
    return out;
  }

  const std::string FLink;
  const bool FModuleRun;
  const TReplies FReplies;
  std::map<std::string, std::size_t> FRepliesGiven;
  int FMaster = -1;
  int FSlave = -1;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FBooted{false};
  std::thread FThread;

  bool FRunning = false;
  std::int64_t FBootAt = 0;
  std::int64_t FNextFix = 0;
  std::int64_t FFixAt = 0;
  std::int64_t FSkyAt = 0;
  int FIntervalMs = 1000;
  std::array<int, 19> FRates = kDefaultRates;
  std::uint64_t FFixCount = 0;
  int FSat = 0;
  std::int64_t FTrackStart = 0;
  int FOscCount = 0;
  std::vector<TDue> FDue;
};

}  // namespace veltora::testing
