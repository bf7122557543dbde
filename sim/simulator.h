// The simulator: N modules, each on its own pseudo-terminal linked as
// DIR/COM<k>, one poll() loop serving them all, the control socket
// DIR/control and one log file per module (DIR/COM<k>.log).
//
// Thread-safety: Start, Run and Shutdown belong to one thread (the loop).
// Execute may be called from any thread: it takes the simulator's lock, the
// same one the loop holds while it works (never while it waits in poll).
// RequestStop is async-signal-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/control_server.h"
#include "sim/module_log.h"
#include "sim/module_settings.h"
#include "sim/pty_link.h"
#include "sim/sim_module.h"

namespace veltora::sim {

struct TSimOptions {
  std::string Dir;         // folder of the links, logs and control socket
  int Count = 1;
  int First = 1;           // COM number of the first module
  std::string ConfigFile;  // INI: [Module] defaults, [COM<k>] overrides
  // Settings applied before the file, for tests ("key=value").
  std::vector<std::pair<std::string, std::string>> Overrides;
};

class TSimulator {
 public:
  explicit TSimulator(TSimOptions options);
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  // Reads the configuration, opens the control socket and the
  // pseudo-terminals, links them and powers the modules on.
  bool Start(std::string& error);
  // Serves until RequestStop.
  void Run();
  void RequestStop();
  // Closes everything and removes the links and the control socket.
  void Shutdown();

  // One control line; returns the answer lines, the last "ok" or "error: ...".
  std::string Execute(std::string_view line);

  // COM number and device of every module, in order.
  std::vector<std::pair<int, std::string>> Ports() const;
  std::string LinkPath(int com) const;

  static TMs Now();

 private:
  struct TSlot {
    int Com;
    std::unique_ptr<TModuleLog> Log;
    std::unique_ptr<TPtyLink> Port;
    std::unique_ptr<TSimModule> Module;
    bool Dropping = false;
  };

  bool LoadSettings(std::vector<TModuleSettings>& out, std::string& error) const;
  void Service(TMs now);
  std::string ExecuteLocked(std::string_view line);
  std::vector<TSlot*> Select(const std::string& who, std::string& error);
  void Wake();

  TSimOptions FOptions;
  mutable std::mutex FMutex;
  std::vector<TSlot> FSlots;
  TControlServer FControl;
  int FWake = -1;  // eventfd: RequestStop and Execute cut the poll short
  std::atomic<bool> FStop{false};
  bool FStarted = false;
};

// The control channel's grammar, for the README and "help".
const char* ControlHelp();

}  // namespace veltora::sim
