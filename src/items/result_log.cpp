#include "items/result_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <vector>

#include "engine/station_record.h"
#include "items/version_tests.h"

namespace veltora {
namespace {

constexpr std::size_t kFlashTextMax = 499;

bool WriteAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string DirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new directory entry survives a crash only once its folder is flushed.
void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool EnsureDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0) {
    SyncDir(DirOf(dir));
    return true;
  }
  struct stat st {};
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Size of a file, -1 when it does not exist or cannot be read.
long long FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool CopyWhole(const std::string& from, const std::string& to, bool flush) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const std::string tmp = to + ".tmp";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buf, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (ok && flush) ok = ::fsync(out) == 0;
  ::close(out);
  ::close(in);
  if (ok) ok = ::rename(tmp.c_str(), to.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (flush) SyncDir(DirOf(to));
  return true;
}

std::string Cell(const ResultCell& c) { return c.Tested ? CsvField(c.Text) : "N/A"; }

std::string FlashCell(const ResultCell& c) {
  if (!c.Tested) return "N/A";
  std::string text = c.Text.substr(0, kFlashTextMax);
  for (char& ch : text)
    if (ch == ',') ch = '-';
  return CsvField(text);
}

}  // namespace

// --- names, header, fields -------------------------------------------

TCsvLogNames CsvLogNames(const std::string& programDir, const std::tm& local) {
  const std::string dir = programDir.empty() ? "." : programDir;
  const std::string date = std::to_string(local.tm_year + 1900) + "." +
                           std::to_string(local.tm_mon + 1) + "." + std::to_string(local.tm_mday);
  TCsvLogNames n;
  n.BackupDir = dir + "/backup";
  n.Daily = dir + "/Test_Log_" + date + ".csv";
  n.Backup = n.BackupDir + "/BTest_Log_" + date + ".csv";
  return n;
}

std::string CsvHeader(ItemMask available) {
  std::string h =
      "SerialNo,Pass/Fail,Hz ,Socket,ComPort,Date,Time,Flash,f/w version,SVid,Acq Time,Bit Sync,"
      "Phase Error,TCXO Offset,TCXO Drift,CNR Mean, CNR Sigma,";
  auto opt = [&](ItemMask bit, const char* label) {
    if (available & bit) h += label;
  };
  opt(itChannel, "Channel,");
  opt(itXTAL, "XTAL,");
  opt(itRTC, "RTC,");
  h += "CTTFF,";
  opt(itHotStart, "HTTFF,");
  opt(itSerialFlash, "SerialID,");
  opt(itBTMac, "BT_Mac,");
  opt(itTestingTime, "Test Time in Flash,");
  h += "Reset,NMEA,";
  opt(itLogger, "Logger,");
  opt(itSerialNo, "SerialNo in Flash,");
  opt(itDeviceName, "DeviceName,");
  opt(itCusROM, "Custom ROM,");
  h += "Total Time\r\n";
  return h;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  return CsvQuoted(text);
}

std::string CsvQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

std::string CsvLine(TStationRecord& w, ItemMask available, std::string_view date,
                    std::string_view time, std::int32_t totalSeconds) {
  const TestResults& r = w.FResults;
  const auto s = w.Settings();
  IPortWindow& win = *w.FPortWindow;
  std::vector<std::string> f;
  f.reserve(32);
  f.push_back(CsvField(win.SerialNoLabel()));
  f.push_back(CsvField(w.FResult == 1 ? std::string("Pass") : "Fail(" + w.FFailCode + ")"));
  f.push_back(r.UpdateHz.Tested ? FormatGeneral(r.UpdateHz.Rate) : "N/A");
  f.push_back(CsvField(win.SocketText()));
  f.push_back(win.PortNumber() != 0 ? "COM" + std::to_string(win.PortNumber()) : "N/A");
  f.push_back(CsvField(date));
  f.push_back(CsvField(time));
  f.push_back(FlashCell(r.Flash));
  f.push_back(r.Version.Tested ? CsvQuoted(r.Version.Text) : "N/A");
  f.push_back(std::to_string(static_cast<unsigned>(s->SVid)));
  f.push_back(Cell(r.AcqTime));
  f.push_back(Cell(r.BitSync));
  f.push_back(Cell(r.PhaseError));
  f.push_back(r.Tcxo.Tested ? CsvField(r.Tcxo.First) : "N/A");
  f.push_back(r.Tcxo.Tested ? CsvField(r.Tcxo.Second) : "N/A");
  f.push_back(r.Cnr.Tested ? CsvField(r.Cnr.First) : "N/A");
  f.push_back(r.Cnr.Tested ? CsvField(r.Cnr.Second) : "N/A");
  if (available & itChannel) f.push_back(Cell(r.Channel));
  if (available & itXTAL) f.push_back(Cell(r.Xtal));
  if (available & itRTC) f.push_back(Cell(r.Rtc));
  f.push_back(Cell(r.ColdTtff));
  if (available & itHotStart) f.push_back(Cell(r.HotTtff));
  if (available & itSerialFlash) f.push_back(Cell(r.SerialId));
  if (available & itBTMac) f.push_back(Cell(r.BtMac));
  if (available & itTestingTime) f.push_back(Cell(r.TestTimeInFlash));
  f.push_back(Cell(r.Reset));
  f.push_back(r.NmeaType.Tested ? CsvQuoted(r.NmeaType.Text) : "N/A");
  if (available & itLogger) f.push_back(Cell(r.Logger));
  if (available & itSerialNo) f.push_back(Cell(r.SerialNoInFlash));
  if (available & itDeviceName) f.push_back(Cell(r.DeviceNameInFlash));
  if (available & itCusROM) f.push_back(Cell(r.CusRom));
  f.push_back(std::to_string(totalSeconds));

  std::string line;
  for (std::size_t i = 0; i < f.size(); ++i) {
    line += f[i];
    line += i + 1 < f.size() ? "," : "\r\n";
  }
  return line;
}

// --- dates ------------------------------------------------------------

std::locale UserTimeLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

static std::string FormatTm(const std::tm& t, const char* fmt, const std::locale& loc) {
  std::ostringstream os;
  os.imbue(loc);
  os << std::put_time(&t, fmt);
  return os.str();
}

std::string ShortDate(const std::tm& local, const std::locale& loc) {
  return FormatTm(local, "%x", loc);
}

std::string LongTime(const std::tm& local, const std::locale& loc) {
  return FormatTm(local, "%X", loc);
}

// --- files --------------------------------------------------------------

std::string AppendCsvLine(const std::string& path, const std::string& header,
                          const std::string& line) {
  const bool existed = FileSize(path) >= 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return {};
  }
  // A file left empty (created, then the station died) gets its header too.
  const std::string data = st.st_size == 0 ? header + line : line;
  bool ok = WriteAll(fd, data.data(), data.size());
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) {
    // Never leave a torn line behind: the next unit's line would join it.
    if (::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
  }
  ::close(fd);
  if (!existed) SyncDir(DirOf(path));
  return ok ? data : std::string();
}

bool UpdateBackup(const std::string& daily, const std::string& backup, std::string_view appended,
                  TBackupMode mode, bool flush) {
  if (mode == TBackupMode::Incremental) {
    const long long d = FileSize(daily);
    const long long b = FileSize(backup);
    if (d >= 0 && b >= 0) {
      if (appended.empty() && b == d) return true;
      if (!appended.empty() && b + static_cast<long long>(appended.size()) == d) {
        const int fd = ::open(backup.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
          bool ok = WriteAll(fd, appended.data(), appended.size());
          if (ok && flush) ok = ::fsync(fd) == 0;
          ::close(fd);
          if (ok) return true;
        }
      }
    }
  }
  if (FileSize(daily) < 0) return false;
  return CopyWhole(daily, backup, flush);
}

// --- the report ---------------------------------------------------------

void EndOfRunReport(TStationRecord& w) {
  TStationContext& station = w.Station();
  const std::time_t wall =
      station.WallClock ? static_cast<std::time_t>(station.WallClock()) : std::time(nullptr);
  std::tm local{};
  localtime_r(&wall, &local);
  const std::int32_t took = w.Now() - w.FRunStart;

  TCsvLogNames names;
  std::string appended;
  bool backupDirOk = false;
  {
    std::lock_guard<std::mutex> lock(station.SecLog);
    names = CsvLogNames(station.ProgramDir, local);
    backupDirOk = EnsureDir(names.BackupDir);
    const std::locale loc = UserTimeLocale();
    const std::string line =
        CsvLine(w, AvailableItems, ShortDate(local, loc), LongTime(local, loc), took);
    appended = AppendCsvLine(names.Daily, CsvHeader(AvailableItems), line);
  }

  IPortWindow& win = *w.FPortWindow;
  if (w.FResult == 1) {
    win.SetVerdictPicture(TVerdictPicture::Pass);
  } else {
    win.SetCaption(win.Caption() + "     Fail(" + w.FFailCode + ")");
    win.SetVerdictPicture(TVerdictPicture::Fail);
  }
  win.AppendLog("[Finish]");
  win.AppendLog("     Take(" + std::to_string(took) + ") secs to test.");
  win.AppendLog(std::string(48, '*'));
  w.FItemStart = w.Now();

  if (!backupDirOk) throw TBackupDirError();
  UpdateBackup(names.Daily, names.Backup, appended, TBackupMode::Incremental);
}

}  // namespace veltora
