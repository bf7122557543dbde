/*
 * Runs a set of simulated modules on one loop thread, each with its own log, pseudo-terminal link
 * and settings. Start loads the settings, creates the folder, the wake eventfd, the control
 * listener and the slots, and then powers every module on. Run then alternates between servicing
 * the modules and a poll over the wake descriptor, every port and the control channel. FMutex
 * guards the slots and is released only while poll waits, so Execute can act between loop passes
 * and uses Wake to cut the wait short.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/ini_reader.h"
#include "sim/line_rate.h"
#include "sim/text_util.h"

namespace veltora::sim {

namespace {

// Replaces every {n} with the COM number and places relative paths in the folder. With
// flash{n}.bin, COM 3 and folder /tmp/s, the result is /tmp/s/flash3.bin. An empty pattern stays
// empty, so that module keeps its flash in memory.
std::string ResolveFlashPath(std::string pattern, int com, const std::string& dir) {
  if (pattern.empty()) return pattern;
  for (std::size_t at; (at = pattern.find("{n}")) != std::string::npos;) pattern.replace(at, 3, std::to_string(com));
  return pattern[0] == '/' ? pattern : dir + "/" + pattern;
}

}  // namespace

TSimulator::TSimulator(TSimOptions options) : FOptions(std::move(options)) {}

TSimulator::~TSimulator() {
  // Shutdown comes first so that no port or module outlives the wake descriptor.
  Shutdown();
  if (FWake >= 0) ::close(FWake);
}

TMs TSimulator::Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string TSimulator::LinkPath(int com) const { return FOptions.Dir + "/COM" + std::to_string(com); }

bool TSimulator::LoadSettings(std::vector<TModuleSettings>& out, std::string& error) const {
  TModuleSettings base;
  // The overrides go into the base first, so a [module] section in the file is applied after them
  // and wins.
  for (const auto& [key, value] : FOptions.Overrides)
    if (!ApplySetting(base, key, value, error)) return error = key + ": " + error, false;
  std::vector<TIniSection> sections;
  if (!FOptions.ConfigFile.empty() && !ReadIniFile(FOptions.ConfigFile, sections, error)) return false;
  auto apply = [&](TModuleSettings& s, const TIniSection& sec) {
    for (const TIniEntry& e : sec.Entries) {
      if (ApplySetting(s, e.Key, e.Value, error)) continue;
      error = FOptions.ConfigFile + ": line " + std::to_string(e.Line) + ": " + error;
      return false;
    }
    return true;
  };
  // This first pass checks every section name and applies each [module] section in file order.
  // Because COM sections are applied only in the second pass, a [module] section placed after them
  // still affects every module.
  for (const TIniSection& sec : sections) {
    const std::string name = Lower(sec.Name);
    if (name.empty() && !sec.Entries.empty())
      return error = FOptions.ConfigFile + ": line " + std::to_string(sec.Entries[0].Line) +
                     ": key outside a section", false;
    if (name == "module" && !apply(base, sec)) return false;
    long com = 0;
    // A section must be module or com followed by a number. A COM section outside the served range
    // passes this check but is never applied.
    if (!name.empty() && name != "module" && (name.rfind("com", 0) != 0 || !ParseLong(name.substr(3), com)))
      return error = FOptions.ConfigFile + ": unknown section [" + sec.Name + "]", false;
  }
  // Each module starts from a copy of the finished base, and its own COM sections are applied in
  // file order on top of it.
  out.assign(static_cast<std::size_t>(FOptions.Count), base);
  for (int i = 0; i < FOptions.Count; ++i) {
    const std::string mine = "com" + std::to_string(FOptions.First + i);
    for (const TIniSection& sec : sections)
      if (Lower(sec.Name) == mine && !apply(out[static_cast<std::size_t>(i)], sec)) return false;
  }
  return true;
}

bool TSimulator::Start(std::string& error) {
  std::lock_guard lock(FMutex);
  // The whole range must fit in 1 to 255. For example, First 250 with Count 10 would end at 259
  // and is refused.
  if (FOptions.Count < 1 || FOptions.Count > 255 || FOptions.First < 1 || FOptions.First + FOptions.Count - 1 > 255)
    return error = "COM numbers must lie from 1 to 255", false;
  if (FOptions.Dir.empty()) return error = "no folder given", false;
  // An existing folder is accepted, so a restart reuses it.
  if (::mkdir(FOptions.Dir.c_str(), 0755) != 0 && errno != EEXIST)
    return error = "cannot create " + FOptions.Dir + ": " + std::strerror(errno), false;
  std::vector<TModuleSettings> settings;
  // Settings are checked before any descriptor, port or log is created.
  if (!LoadSettings(settings, error)) return false;
  FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FWake < 0) return error = std::string("eventfd: ") + std::strerror(errno), false;
  if (!FControl.Listen(FOptions.Dir + "/control", error)) return false;
  FSlots.reserve(static_cast<std::size_t>(FOptions.Count));
  const TMs now = Now();
  for (int i = 0; i < FOptions.Count; ++i) {
    const int com = FOptions.First + i;
    TSlot slot;
    slot.Com = com;
    slot.Log = std::make_unique<TModuleLog>();
    const std::string logPath = FOptions.Dir + "/COM" + std::to_string(com) + ".log";
    if (!slot.Log->Open(logPath)) return error = "cannot write " + logPath, false;
    slot.Port = std::make_unique<TPtyLink>(LinkPath(com));
    if (!slot.Port->Open(error)) return false;
    TModuleSettings& s = settings[static_cast<std::size_t>(i)];
    slot.Module = std::make_unique<TSimModule>(com, s, slot.Log.get(), ResolveFlashPath(s.FlashFile, com, FOptions.Dir));
    // The probe reports 0, meaning unknown, while the port is unplugged, so it never reads a
    // closed descriptor.
    slot.Module->SetLineRateProbe([port = slot.Port.get()] { return port->IsOpen() ? StationLineRate(port->MasterFd()) : 0; });
    slot.Log->Write("EV", "serving on " + slot.Port->Device() + " as " + slot.Port->LinkPath());
    // All modules are powered on with the same start time.
    slot.Module->PowerOn(now);
    FSlots.push_back(std::move(slot));
  }
  FStarted = true;
  return true;
}

void TSimulator::Shutdown() {
  std::lock_guard lock(FMutex);
  // Each module is powered off before its port closes, and the link is removed from the folder. A
  // second call finds no slots and only closes the control channel again.
  for (TSlot& s : FSlots) {
    s.Module->PowerOff();
    s.Port->Close();
    s.Port->RemoveLink();
  }
  FSlots.clear();
  FControl.Close();
  FStarted = false;
}

void TSimulator::RequestStop() {
  // The wake ends a poll in progress, so the flag is seen at once instead of after up to one
  // second.
  FStop.store(true);
  Wake();
}

void TSimulator::Wake() {
  if (FWake < 0) return;
  const std::uint64_t one = 1;
  // A failed write is ignored. A wake still pending from before is enough to end the poll.
  [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
}

std::vector<std::pair<int, std::string>> TSimulator::Ports() const {
  std::lock_guard lock(FMutex);
  std::vector<std::pair<int, std::string>> out;
  for (const TSlot& s : FSlots) out.emplace_back(s.Com, s.Port->Device());
  return out;
}

void TSimulator::Service(TMs now) {
  for (TSlot& s : FSlots) {
    // A module on an unplugged port is not advanced, and its output is not taken.
    if (!s.Port->IsOpen()) continue;
    s.Module->Advance(now);
    for (std::string& bytes : s.Module->TakeOutput(now)) {
      const bool sent = s.Port->Write(bytes);
      if (!sent && !s.Dropping) s.Log->Write("EV", "nobody reads the line: output dropped");
      // The drop message is written once per run of dropped writes and returns after the next
      // write that succeeds.
      s.Dropping = !sent;
    }
  }
}

void TSimulator::Run() {
  std::unique_lock lock(FMutex);
  std::vector<pollfd> fds;
  char buf[4096];
  while (!FStop.load()) {
    TMs now = Now();
    Service(now);
    TMs due = kNever;
    for (const TSlot& s : FSlots)
      if (s.Port->IsOpen()) due = std::min(due, s.Module->NextDue());
    // The wait is capped at one second so the stop flag is checked at least that often. A due time
    // 250 ms away gives 250, and an overdue one gives 0.
    const int timeout = due == kNever ? 1000 : static_cast<int>(std::clamp<TMs>(due - now, 0, 1000));

    fds.clear();
    fds.push_back({FWake, POLLIN, 0});
    for (const TSlot& s : FSlots)
      fds.push_back({s.Port->MasterFd(), static_cast<short>(s.Port->IsOpen() ? POLLIN | (s.Port->HasPending() ? POLLOUT : 0) : 0), 0});
    const std::size_t controlAt = fds.size();
    FControl.AddPollFds(fds);

    // The lock is released only during poll, so Execute from other threads runs while the loop
    // sleeps.
    lock.unlock();
    const int n = ::poll(fds.data(), fds.size(), timeout);
    lock.lock();
    if (n <= 0) continue;
    now = Now();
    if (fds[0].revents & POLLIN) {
      std::uint64_t v;
      // The eventfd is drained so that the next poll blocks again.
      [[maybe_unused]] const ssize_t r = ::read(FWake, &v, sizeof v);
    }
    // Execute may have unplugged or re-plugged a port while we waited: only
    // trust a slot whose descriptor is still the one we polled.
    for (std::size_t i = 0; i < FSlots.size() && i + 1 < controlAt; ++i) {
      TSlot& s = FSlots[i];
      const pollfd& p = fds[i + 1];
      if (!s.Port->IsOpen() || p.fd != s.Port->MasterFd() || p.revents == 0) continue;
      // Queued output is flushed before reading, so replies already waiting leave first.
      if (p.revents & POLLOUT) s.Port->Flush();
      if (p.revents & POLLIN) {
        const std::size_t got = s.Port->Read(buf, sizeof buf);
        if (got > 0) s.Module->Receive(buf, got, now);
      }
    }
    // The lock is still held here, so control commands use ExecuteLocked rather than Execute.
    FControl.HandleEvents(fds.data() + controlAt, fds.size() - controlAt,
                          [this](std::string_view line) { return ExecuteLocked(line); });
  }
}

std::string TSimulator::Execute(std::string_view line) {
  std::string answer;
  {
    std::lock_guard lock(FMutex);
    answer = ExecuteLocked(line);
  }
  // The wake makes the loop recompute its timeout after a command that may have moved timers or
  // changed ports.
  Wake();  // timers may have changed
  return answer;
}

}  // namespace veltora::sim
