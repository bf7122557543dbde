// The live control channel: a Unix stream socket (DIR/control) that takes
// plain text lines and answers each with zero or more text lines and a
// final "ok" or "error: <reason>" line. Several clients may be connected.
//
// Thread-safety: owned by the simulator's loop thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>

namespace veltora::sim {

class TControlServer {
 public:
  // Executes one command line and returns the whole answer (lines ending in
  // "\n", the last one "ok" or "error: ...").
  using TExecute = std::function<std::string(std::string_view)>;

  TControlServer() = default;
  ~TControlServer();
  TControlServer(const TControlServer&) = delete;
  TControlServer& operator=(const TControlServer&) = delete;

  bool Listen(const std::string& path, std::string& error);
  void Close();

  // Appends the descriptors to watch; HandleEvents gets them back from the
  // same position after poll().
  void AddPollFds(std::vector<pollfd>& fds) const;
  void HandleEvents(const pollfd* fds, std::size_t count, const TExecute& execute);

 private:
  struct TClient {
    int Fd;
    std::string In;
    std::string Out;
  };
  void Serve(TClient& c, const TExecute& execute);

  std::string FPath;
  int FListen = -1;
  std::vector<TClient> FClients;
};

// Client side, for "veltora-sim --send": sends one line and returns the
// answer (up to its "ok"/"error" line). False when no simulator answers.
bool SendControlLine(const std::string& path, const std::string& line, std::string& answer, std::string& error);

}  // namespace veltora::sim
