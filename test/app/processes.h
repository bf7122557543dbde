// Child processes for the end-to-end tests: the module simulator and the
// headless station, with their standard output collected line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace veltora::testing {

inline std::string SimBinary() { return std::string(VELTORA_BINARY_DIR) + "/sim/veltora-sim"; }
inline std::string StationBinary() { return std::string(VELTORA_BINARY_DIR) + "/src/app/veltora"; }

struct TChildOptions {
  std::string StderrFile;  // standard error goes here; empty: the test's own
  int PipeSize = 0;        // capacity of the standard output pipe; 0: default
};

class TChild {
 public:
  explicit TChild(std::vector<std::string> args, TChildOptions options = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    if (options.PipeSize > 0) fcntl(fds[0], F_SETPIPE_SZ, options.PipeSize);
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], 1);
      if (!options.StderrFile.empty()) {
        const int fd = open(options.StderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    FFd = fds[0];
    FReader = std::thread([this] { ReadAll(); });
  }
  ~TChild() {
    if (FPid > 0 && !FExited) {
      kill(FPid, SIGKILL);
      Wait(5000);
    }
    if (FReader.joinable()) FReader.join();
    if (FFd >= 0) close(FFd);
  }

  void Signal(int sig) { kill(FPid, sig); }
  pid_t Pid() const { return FPid; }

  // Stops reading the child's standard output, as a consumer that stalls
  // (a pager, a terminal on hold): once the pipe is full the child's writes
  // block. At most one more read is taken.
  void PauseReading() {
    std::lock_guard<std::mutex> lock(FMutex);
    FPaused = true;
  }
  void ResumeReading() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FPaused = false;
    }
    FResumed.notify_all();
  }
  // Bytes written by the child and not yet read.
  int Unread() const {
    int n = 0;
    return ioctl(FFd, FIONREAD, &n) == 0 ? n : -1;
  }

  // Exit status, or -1 when the child is still running after ms.
  int Wait(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      int status = 0;
      const pid_t r = waitpid(FPid, &status, WNOHANG);
      if (r == FPid) {
        FExited = true;
        ResumeReading();
        if (FReader.joinable()) FReader.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLines;
  }
  int Count(const std::string& line) {
    int n = 0;
    for (const auto& l : Lines()) n += l == line ? 1 : 0;
    return n;
  }
  bool WaitForLines(const std::function<bool(const std::vector<std::string>&)>& cond, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (cond(Lines())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond(Lines());
  }

 private:
  void ReadAll() {
    std::string partial;
    char buf[4096];
    while (true) {
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FResumed.wait(lock, [this] { return !FPaused; });
      }
      const ssize_t n = read(FFd, buf, sizeof buf);
      if (n <= 0) break;
      partial.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> lock(FMutex);
        FLines.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
    }
  }

  pid_t FPid = -1;
  int FFd = -1;
  bool FExited = false;
  std::thread FReader;
  std::mutex FMutex;
  std::condition_variable FResumed;
  bool FPaused = false;  // guarded by FMutex
  std::vector<std::string> FLines;
};

// A temporary station folder and simulator folder.
class TE2eDirs {
 public:
  TE2eDirs() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veltora-e2e-XXXXXX").string();
    Root = mkdtemp(tmpl.data());
    Station = Root + "/station";
    Sim = Root + "/sim";
    std::filesystem::create_directories(Station);
    std::filesystem::create_directories(Sim);
  }
  ~TE2eDirs() {
    std::error_code ec;
    std::filesystem::remove_all(Root, ec);
  }
  void WriteIni(const std::string& systemKeys) const {
    std::ofstream(Station + "/Veltora.ini") << "[System]\n" << systemKeys << "PortDevice=" << Sim << "/COM{n}\n";
  }
  std::string Csv() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(Station))
      if (e.path().filename().string().rfind("Test_Log_", 0) == 0) {
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
      }
    return all;
  }
  std::string Root, Station, Sim;
};

// veltora-sim with count modules, ready once every module has booted.
class TSim {
 public:
  TSim(const TE2eDirs& dirs, int count)
      : FDir(dirs.Sim), FChild({SimBinary(), "--dir", dirs.Sim, "--count", std::to_string(count)}) {
    FChild.WaitForLines([count](const auto& lines) { return static_cast<int>(lines.size()) >= count; }, 5000);
    // A module ignores commands until its start-up message (800 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  ~TSim() {
    FChild.Signal(SIGTERM);
    FChild.Wait(5000);
  }
  bool Send(const std::string& command) {
    TChild c({SimBinary(), "--dir", FDir, "--send", command});
    return c.Wait(5000) == 0;
  }

 private:
  std::string FDir;
  TChild FChild;
};

}  // namespace veltora::testing
