// The Linux COM port against real pseudo-terminals: each fixture socket is a
// pty whose slave is linked as COM<n> in a temporary folder.
#include "link/serial_port_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/codec.h"

namespace veltora {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Whole milliseconds since the given moment, truncated by duration_cast; used for the lower and
// upper timing bounds below.
long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// CPU time of the calling thread only, in microseconds. For example, 2 s and 3500000 ns give
// 2003500. A thread that sleeps gains wall time but little CPU time, which is how spinning is told
// apart from waiting.
long ThreadCpuUs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000L + ts.tv_nsec / 1000;
}

// A module socket: the pty master is the module's end.
class TPty {
 public:
  // Any failing step returns early, leaving Ok false and no link. Otherwise the slave path is
  // linked under the given name, and create_symlink throws if that name already exists.
  explicit TPty(const fs::path& link) {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // grantpt and unlockpt must succeed before the slave side can be opened by the port under
    // test.
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) return;
    char name[128];
    if (ptsname_r(FMaster, name, sizeof name) != 0) return;
    FSlave = name;
    fs::create_symlink(FSlave, link);
  }
  // Closing the master hangs up the slave end, so a port still open on it sees the device go away.
  ~TPty() { HangUp(); }
  bool Ok() const { return FMaster >= 0 && !FSlave.empty(); }
  // Idempotent: FMaster is set to -1, so a later HangUp or the destructor never closes the
  // descriptor twice.
  void HangUp() {
    if (FMaster >= 0) close(FMaster);
    FMaster = -1;
  }
  // The master is non-blocking, so a full pty buffer makes write fail instead of blocking. Send
  // then waits up to 100 ms for room and retries until every byte has gone.
  void Send(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = write(FMaster, s.data() + done, s.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else {
        pollfd p{FMaster, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  // What the station wrote, collected for up to ms.
  std::string Receive(std::size_t want, int ms) {
    std::string got;
    const auto t0 = Clock::now();
    while (got.size() < want && ElapsedMs(t0) < ms) {
      pollfd p{FMaster, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = read(FMaster, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      }
    }
    return got;
  }
  const std::string& SlavePath() const { return FSlave; }

 private:
  int FMaster = -1;
  std::string FSlave;
};

// Each test gets its own temporary folder, and FPattern names COM{n} inside it, so port numbers
// resolve to the pty links made by Socket.
class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veltora-com-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
    FPattern = (FDir / "COM{n}").string();
  }
  void TearDown() override {
    // Clearing the ptys closes every master before remove_all deletes the links and the folder.
    FPtys.clear();
    fs::remove_all(FDir);
  }
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function that returns a
  // reference. The unique_ptr keeps the returned TPty in place when the vector grows.
  TPty& Socket(int number) {
    FPtys.push_back(std::make_unique<TPty>(FDir / ("COM" + std::to_string(number))));
    EXPECT_TRUE(FPtys.back()->Ok());
    return *FPtys.back();
  }

  fs::path FDir;
  std::string FPattern;
  std::vector<std::unique_ptr<TPty>> FPtys;
};

// {n} becomes the number and {n-1} the number minus one, and a pattern without a placeholder
// ignores the number. With the default pattern, 1 maps to /dev/ttyUSB0 and 16 to /dev/ttyUSB15. An
// unterminated "{n" is copied unchanged.
TEST(PortDevicePath, Table) {
  struct Case {
    const char* pattern;
    int number;
    const char* path;
  } cases[] = {
      {kDefaultPortDevice, 1, "/dev/ttyUSB0"},
      {kDefaultPortDevice, 16, "/dev/ttyUSB15"},
      {"/dev/veltora/COM{n}", 12, "/dev/veltora/COM12"},
      {"/x/{n}-{n-1}/{n}", 5, "/x/5-4/5"},
      {"/dev/ttyS0", 3, "/dev/ttyS0"},
      {"/x/{n", 3, "/x/{n"},
  };
  for (const auto& c : cases) EXPECT_EQ(PortDevicePath(c.pattern, c.number), c.path) << c.pattern;
}

// Only links that resolve to a device count, and the numbers come back in ascending order.
TEST_F(SerialPort, ListsTheNumbersWhoseDeviceExists) {
  Socket(1);
  Socket(3);
  Socket(255);
  fs::create_symlink("/nonexistent/device", FDir / "COM7");  // dangling: no device
  EXPECT_EQ(ListPorts(FPattern), (std::vector<int>{1, 3, 255}));
}

// A failed open leaves the port closed, so Read returns 0 without touching its buffer and Write
// fails.
TEST_F(SerialPort, MissingDeviceFailsWithTheHandleClosed) {
  TSerialPort port(FPattern);
  EXPECT_FALSE(OpenPort(9, 38400, port));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Read(nullptr, 10), 0u);
  EXPECT_FALSE(port.Write("x", 1));
  EXPECT_FALSE(OpenPort(0, 38400, port));
}

// The first holder has the device exclusively; once it closes, the same second port object can
// open it.
TEST_F(SerialPort, SecondOpenOfAHeldDeviceFails) {
  Socket(1);
  TSerialPort first(FPattern), second(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, first));
  EXPECT_FALSE(OpenPort(1, 38400, second));
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_FALSE(first.IsOpen());
  EXPECT_TRUE(OpenPort(1, 38400, second));
}

// Opening number 2 on a port that holds number 1 releases 1, as the second port object can then
// take 1 but not 2.
TEST_F(SerialPort, ReopeningAnotherNumberReleasesTheFirstDevice) {
  Socket(1);
  Socket(2);
  TSerialPort port(FPattern), other(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  ASSERT_TRUE(OpenPort(2, 38400, port));
  EXPECT_TRUE(OpenPort(1, 38400, other));
  EXPECT_FALSE(OpenPort(2, 38400, other));
}

TEST_F(SerialPort, LineIsRawEightNoneOneWithoutFlowControl) {
  Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  // Read the settings through a second descriptor of the same tty (works
  // as root, which ignores TIOCEXCL).
  const int fd = open(FPtys[0]->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // When the port's exclusive hold blocks this second open, the settings cannot be read, so the
  // test is skipped rather than failed.
  if (fd < 0) GTEST_SKIP() << "tty held exclusively";
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // With no input translation or software flow control, CR, LF and XON/XOFF bytes reach the reader
  // unchanged.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // VMIN and VTIME at 0 make a read return at once with whatever is queued, so any waiting is left
  // to the port's own timing.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
}

TEST_F(SerialPort, AcceptsStandardAndFastRates) {
  Socket(1);
  TSerialPort port(FPattern);
  // The same port object reopens at each rate without an explicit Close.
  for (int baud : {9600, 38400, 115200, 230400, 460800, 921600}) EXPECT_TRUE(OpenPort(1, baud, port)) << baud;
  // A rate without a B constant goes through termios2; a pty keeps it.
  EXPECT_TRUE(OpenPort(1, 250000, port));
  // A rate of 0 is refused.
  EXPECT_FALSE(OpenPort(1, 0, port));
}

// The bounds allow for scheduling delay around a 300 ms read window.
TEST_F(SerialPort, SilentPortReadReturnsNothingAfterAbout300ms) {
  Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  char buf[4000];
  // Silence lasts the whole window for both kinds of read.
  for (const bool lines : {false, true}) {
    const auto t0 = Clock::now();
    EXPECT_EQ(lines ? port.ReadLines(buf, sizeof buf) : port.Read(buf, sizeof buf), 0u);
    const long ms = ElapsedMs(t0);
    EXPECT_GE(ms, 295) << lines;
    EXPECT_LT(ms, 600) << lines;
  }
}

// A reply, then the module's next sentence 150 ms later: the window read
// takes both, the line read ends once the reply has gone quiet.
TEST_F(SerialPort, ReadLinesEndsWhenTheModuleHasFinishedALine) {
  // The reply arrives at about 30 ms and the next sentence at about 180 ms, both inside the 300 ms
  // window.
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  const std::string reply = FrameSentence("PKVZ001,104,3");
  const std::string next = "$GPGGA,1*00\r\n";
  for (const bool lines : {false, true}) {
    SCOPED_TRACE(lines ? "ReadLines" : "Read");
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      module.Send(reply);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      module.Send(next);
    });
    char buf[4000];
    std::string got;
    got.append(buf, lines ? port.ReadLines(buf, sizeof buf) : port.Read(buf, sizeof buf));
    std::string rest;
    if (lines) rest.append(buf, port.ReadLines(buf, sizeof buf));
    sender.join();
    EXPECT_EQ(got, lines ? reply : reply + next);
    EXPECT_EQ(rest, lines ? next : "");
    // Clears anything left over, so the next mode starts from an empty queue.
    port.Purge(PurgeAll);
  }
}

// A module that pauses inside a sentence (a slow adapter, a busy module)
// does not end the line read: the sentence arrives whole in one read.
TEST_F(SerialPort, ReadLinesNeverEndsInsideALine) {
  // The second sentence arrives split, with 100 ms between its two parts.
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    module.Send("$GPGGA,1*00\r\n$GPG");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    module.Send("SV,2*00\r\n");
  });
  char buf[4000];
  const std::size_t n = port.ReadLines(buf, sizeof buf);
  sender.join();
  EXPECT_EQ(std::string(buf, n), "$GPGGA,1*00\r\n$GPGSV,2*00\r\n");
}

// The line ends at about 150 ms, yet Read keeps collecting until the whole window has passed.
TEST_F(SerialPort, ReadCollectsWhatArrivesWithinTheWindow) {
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    module.Send("$GPG");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    module.Send("GA,1*00\r\n");
  });
  char buf[4000];
  const auto t0 = Clock::now();
  const std::size_t n = port.Read(buf, sizeof buf);
  const long ms = ElapsedMs(t0);
  sender.join();
  EXPECT_EQ(std::string(buf, n), "$GPGGA,1*00\r\n");
  EXPECT_GE(ms, 295);
}

// All 4000 bytes are sent before reading; the loop covers the pty handing them over in several
// chunks. Finishing in under 250 ms shows a full buffer ends a read before its 300 ms window.
TEST_F(SerialPort, ReadReturnsEarlyWhenTheCapIsReached) {
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  module.Send(std::string(4000, 'x'));
  char buf[4000];
  const auto t0 = Clock::now();
  std::size_t total = 0;
  while (total < 4000 && ElapsedMs(t0) < 1000) total += port.Read(buf, 4000);
  EXPECT_EQ(total, 4000u);
  EXPECT_LT(ElapsedMs(t0), 250);
  module.Send("0123456789abc");
  // Gives the bytes time to reach the slave queue before the timed read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto t1 = Clock::now();
  // Thirteen bytes are queued and the cap is 10, so the read returns the first 10 at once and
  // leaves the rest queued.
  EXPECT_EQ(port.Read(buf, 10), 10u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_LT(ElapsedMs(t1), 100);
}

TEST_F(SerialPort, BytesWrittenArriveFramed) {
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  const std::string framed = FrameSentence("PKVZ810,0013,05");
  ASSERT_TRUE(port.Write(framed.data(), framed.size()));
  EXPECT_EQ(module.Receive(framed.size(), 1000), framed);
}

// One MiB is more than the pty can buffer, so the write stalls until the port gives up.
TEST_F(SerialPort, WriteToAStalledModuleGivesUpAfterASecond) {
  Socket(1);  // the module never reads
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  const std::string big(1 << 20, 'w');
  const auto t0 = Clock::now();
  EXPECT_FALSE(port.Write(big.data(), big.size()));
  const long ms = ElapsedMs(t0);
  EXPECT_GE(ms, 990);
  EXPECT_LT(ms, 1500);
}

// The pause lets the sentence reach the port's input queue before Purge discards it.
TEST_F(SerialPort, PurgeDropsWhatWasReceived) {
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  module.Send("$PKVZ001,820,3*00\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  port.Purge(PurgeRx);
  char buf[100];
  EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
}

// Bytes sent while the port was closed wait in the pty, so an empty read shows OpenPort discarded
// them.
TEST_F(SerialPort, OpenDropsWhatArrivedBeforehand) {
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  port.Close();
  module.Send("stale");
  ASSERT_TRUE(OpenPort(1, 38400, port));
  char buf[100];
  EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
}

// A closed port returns from Read without waiting out the window.
TEST_F(SerialPort, ClosedPortReadsNothingAtOnce) {
  Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  port.Close();
  char buf[100];
  const auto t0 = Clock::now();
  EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
  EXPECT_LT(ElapsedMs(t0), 100);
  EXPECT_FALSE(port.Write("x", 1));
}

// The worker opens the port and blocks in Read. The main thread waits until it is reading, plus
// 100 ms, so the close lands mid-window. The second Read, now on a closed port, must return at
// once.
TEST_F(SerialPort, CloseFromAnotherThreadEndsABlockedReadPromptly) {
  Socket(1);
  TSerialPort port(FPattern);
  std::atomic<bool> opened{false}, reading{false};
  std::atomic<long> returnedAtMs{-1}, secondMs{-1};
  std::atomic<std::size_t> first{99}, second{99};
  const auto t0 = Clock::now();
  std::thread worker([&] {
    opened = OpenPort(1, 38400, port);
    char buf[4000];
    reading = true;
    first = port.Read(buf, sizeof buf);
    returnedAtMs = ElapsedMs(t0);
    const auto t1 = Clock::now();
    second = port.Read(buf, sizeof buf);
    secondMs = ElapsedMs(t1);
  });
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long closedAtMs = ElapsedMs(t0);
  port.Close();  // window thread
  EXPECT_FALSE(port.IsOpen());
  worker.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(first, 0u);
  // Left to itself the read would end about 200 ms after the close.
  EXPECT_LT(returnedAtMs - closedAtMs, 100);
  EXPECT_EQ(second, 0u);
  EXPECT_LT(secondMs, 100);
  // The worker let go of the device: the next probe can take it.
  TSerialPort next(FPattern);
  EXPECT_TRUE(OpenPort(1, 38400, next));
}

TEST_F(SerialPort, CloseFromAnotherThreadIsHonouredAtTheWorkersNextCall) {
  Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));  // this thread owns it
  std::thread window([&] { port.Close(); });
  window.join();
  EXPECT_FALSE(port.IsOpen());
  char buf[10];
  const auto t0 = Clock::now();
  EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
  EXPECT_LT(ElapsedMs(t0), 100);
  TSerialPort next(FPattern);
  EXPECT_TRUE(OpenPort(1, 38400, next));
}

// Three reads of a 300 ms window take at least about 900 ms; 880 leaves slack. Less than 100 ms of
// CPU over that time means the reads waited rather than retrying in a loop.
TEST_F(SerialPort, HungUpPtyReadsNothingWithoutSpinning) {
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  module.HangUp();  // what an unplugged adapter looks like
  char buf[4000];
  const long cpu0 = ThreadCpuUs();
  const auto t0 = Clock::now();
  std::size_t total = 0;
  for (int i = 0; i < 3; ++i) total += port.Read(buf, sizeof buf);
  const long ms = ElapsedMs(t0);
  const long cpuUs = ThreadCpuUs() - cpu0;
  EXPECT_EQ(total, 0u);
  EXPECT_GE(ms, 880);  // each read sleeps out its 300 ms
  EXPECT_LT(cpuUs, 100000) << "busy loop on a dead device";
  EXPECT_FALSE(port.Write("x", 1));
}

// The worker hangs up the module and then reads; the main thread closes at about 80 ms, well
// before the read's 300 ms would end.
TEST_F(SerialPort, CloseCutsTheSleepOfAHungUpReadShort) {
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  std::atomic<long> ms{-1};
  std::atomic<bool> opened{false};
  std::thread worker([&] {
    opened = OpenPort(1, 38400, port);
    module.HangUp();
    char buf[10];
    const auto t0 = Clock::now();
    port.Read(buf, sizeof buf);
    ms = ElapsedMs(t0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  port.Close();
  worker.join();
  ASSERT_TRUE(opened);
  EXPECT_LT(ms, 250);
}

// --- Stop: Abort wakes the worker's port without closing it -------------------

TEST_F(SerialPort, AbortFromAnotherThreadEndsABlockedReadAtOnce) {
  // Abort only wakes the worker: the port stays open and keeps its exclusive hold, so another port
  // cannot take the device.
  Socket(1);
  TSerialPort port(FPattern);
  std::atomic<bool> reading{false};
  std::atomic<long> readMs{-1};
  std::atomic<std::size_t> got{99};
  std::thread worker([&] {
    if (!OpenPort(1, 38400, port)) return;
    char buf[4000];
    reading = true;
    const auto t0 = Clock::now();
    got = port.Read(buf, sizeof buf);
    readMs = ElapsedMs(t0);
  });
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  port.Abort();  // the window thread's Stop
  worker.join();
  ASSERT_TRUE(reading);
  EXPECT_EQ(got, 0u);
  // Left to itself the read would take its whole 300 ms.
  EXPECT_LT(readMs, 250);
  // The device stays open and held: the worker closes it itself.
  EXPECT_TRUE(port.IsOpen());
  TSerialPort other(FPattern);
  EXPECT_FALSE(OpenPort(1, 38400, other));
}

// A 1 MiB write to a module that never reads blocks on the full pty.
TEST_F(SerialPort, AbortFromAnotherThreadEndsABlockedWriteAtOnce) {
  Socket(1);  // the module never reads: the write blocks on a full line
  TSerialPort port(FPattern);
  std::atomic<bool> writing{false};
  std::atomic<bool> wrote{true};
  std::atomic<long> writeMs{-1};
  std::thread worker([&] {
    if (!OpenPort(1, 38400, port)) return;
    const std::string big(1 << 20, 'w');
    writing = true;
    const auto t0 = Clock::now();
    wrote = port.Write(big.data(), big.size());
    writeMs = ElapsedMs(t0);
  });
  while (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  port.Abort();
  worker.join();
  EXPECT_FALSE(wrote);
  // Left to itself the write would give up after 1000 ms.
  EXPECT_LT(writeMs, 800);
}

// After Abort, Read and Write return at once and fail even with data queued, until ClearAbort is
// called. The sentence sent during the abort is still there afterwards, so the aborted Read did
// not discard it.
TEST_F(SerialPort, AbortedPortStaysQuietUntilTheOwnerClearsIt) {
  TPty& module = Socket(1);
  TSerialPort port(FPattern);
  ASSERT_TRUE(OpenPort(1, 38400, port));
  std::thread window([&] { port.Abort(); });
  window.join();
  module.Send("$GPGGA,1*00\r\n");
  char buf[100];
  const auto t0 = Clock::now();
  EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
  EXPECT_FALSE(port.Write("x", 1));
  EXPECT_LT(ElapsedMs(t0), 100);
  // The stopped worker's one last command goes out after ClearAbort.
  port.ClearAbort();
  const std::string framed = FrameSentence("PKVZ811");
  ASSERT_TRUE(port.Write(framed.data(), framed.size()));
  EXPECT_EQ(module.Receive(framed.size(), 1000), framed);
  EXPECT_GT(port.Read(buf, sizeof buf), 0u);
}

}  // namespace
}  // namespace veltora
