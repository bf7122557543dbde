/*
 * Serves the text control channel over a non-blocking Unix stream socket from a poll() loop, and
 * offers a blocking one-shot client for it. AddPollFds puts the listener in slot 0 and one slot
 * per client in FClients order, and HandleEvents must get the same array back after poll(), so
 * slot i belongs to FClients[i-1]. Each client gathers bytes in In until a newline; Serve runs the
 * execute callback once per line and queues the answer in Out. Out is sent as far as the socket
 * takes it and retried on later rounds. Clients accepted in HandleEvents are added after the slot
 * walk, so they are first polled in the next round.
 */
#include "sim/control_server.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltora::sim {

namespace {

// The most unterminated bytes a client may hold before they are thrown away.
constexpr std::size_t kLineMax = 4096;

bool MakeAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // ">=" leaves room for the terminating NUL that the memcpy copies.
  if (path.size() >= sizeof addr.sun_path) {
    error = "control socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool IsFinal(const std::string& answer) {
  // Searches for the newline in front of the last line, starting below the final '\n'. For
  // "a\nok\n" (size 5) the search starts at 3, finds 1, and the last line is "ok\n"; for "ok\n" it
  // finds npos and the whole text is taken.
  const std::size_t start = answer.rfind('\n', answer.size() >= 2 ? answer.size() - 2 : 0);
  const std::string last = answer.substr(start == std::string::npos ? 0 : start + 1);
  return last.rfind("ok", 0) == 0 || last.rfind("error", 0) == 0;
}

}  // namespace

TControlServer::~TControlServer() { Close(); }

bool TControlServer::Listen(const std::string& path, std::string& error) {
  // Calling Listen again drops the old socket file and all of its clients.
  Close();
  sockaddr_un addr;
  if (!MakeAddress(path, addr, error)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return error = std::string("socket: ") + std::strerror(errno), false;
  ::unlink(path.c_str());
  // The owner's alone whatever the umask; nobody can connect before
  // listen(), so the mode is set in time.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    // errno is read from whichever of bind, chmod or listen failed first.
    error = "control socket " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  FListen = fd;
  FPath = path;
  return true;
}

// Only a listening server unlinks FPath, the socket file that Listen bound.
void TControlServer::Close() {
  for (TClient& c : FClients) ::close(c.Fd);
  FClients.clear();
  if (FListen >= 0) {
    ::close(FListen);
    ::unlink(FPath.c_str());
  }
  FListen = -1;
}

void TControlServer::AddPollFds(std::vector<pollfd>& fds) const {
  // The listener slot is pushed even when closed, with events 0 and fd -1, which poll() ignores;
  // this keeps every client at index i+1.
  fds.push_back({FListen, static_cast<short>(FListen >= 0 ? POLLIN : 0), 0});
  for (const TClient& c : FClients)
    fds.push_back({c.Fd, static_cast<short>(POLLIN | (c.Out.empty() ? 0 : POLLOUT)), 0});
}

void TControlServer::HandleEvents(const pollfd* fds, std::size_t count, const TExecute& execute) {
  // Clients first (their slots follow the listener's), then new ones.
  for (std::size_t i = 1; i < count && i - 1 < FClients.size(); ++i) {
    TClient& c = FClients[i - 1];
    // POLLHUP and POLLERR also lead to a read, whose 0 or error result closes the client.
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[1024];
      const ssize_t n = ::read(c.Fd, buf, sizeof buf);
      if (n > 0) {
        c.In.append(buf, static_cast<std::size_t>(n));
        Serve(c, execute);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(c.Fd);
        // Marked rather than erased so the slot indexes stay aligned until the erase_if below.
        c.Fd = -1;
        continue;
      }
    }
    // Pending output is retried every round, POLLOUT or not; EAGAIN just leaves it queued.
    if (!c.Out.empty()) {
      const ssize_t n = ::send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
      if (n > 0) c.Out.erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ::close(c.Fd);
        c.Fd = -1;
      }
    }
  }
  std::erase_if(FClients, [](const TClient& c) { return c.Fd < 0; });
  if (count > 0 && (fds[0].revents & POLLIN)) {
    // The non-blocking listener is drained until accept4 fails, typically with EAGAIN.
    while (true) {
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      FClients.push_back({fd, {}, {}});
    }
  }
}

// Runs every complete line in arrival order. A trailing CR is removed, so CRLF clients work, and
// blank lines get no answer at all.
void TControlServer::Serve(TClient& c, const TExecute& execute) {
  std::size_t nl;
  while ((nl = c.In.find('\n')) != std::string::npos) {
    std::string line = c.In.substr(0, nl);
    c.In.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    c.Out += execute(line);
  }
  // An over-long partial line is discarded and answered with one error line.
  if (c.In.size() > kLineMax) {
    c.In.clear();
    c.Out += "error: line too long\n";
  }
  // Sends at once; whatever the socket refuses waits for HandleEvents.
  if (!c.Out.empty()) {
    const ssize_t n = ::send(c.Fd, c.Out.data(), c.Out.size(), MSG_NOSIGNAL);
    if (n > 0) c.Out.erase(0, static_cast<std::size_t>(n));
  }
}

// Uses a blocking socket and reads until the answer ends in a newline and its last line starts
// with "ok" or "error", or until EOF or a read error. Any bytes received count as success.
bool SendControlLine(const std::string& path, const std::string& line, std::string& answer, std::string& error) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr, error)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return error = std::string("socket: ") + std::strerror(errno), false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "no simulator at " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  const std::string out = line + "\n";
  // The single send must take the whole line, or the call fails.
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    error = "cannot send to " + path;
    ::close(fd);
    return false;
  }
  answer.clear();
  char buf[1024];
  while (answer.empty() || answer.back() != '\n' || !IsFinal(answer)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer.empty()) return error = "no answer from " + path, false;
  return true;
}

}  // namespace veltora::sim
