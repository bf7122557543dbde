#include "items/result_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "station/station_record.h"
#include "items/version_tests.h"
#include "platform/bounded_read.h"
#include "platform/shown_text.h"
#include "items/unit_records.h"
#include "records/station_records.h"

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

bool ReadWhole(const std::string& path, std::string& out) {
  out.clear();
  std::string ignored;
  const int fd = OpenRegularFile(path, ignored);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Whole lines at the end of the backup that the daily log lacks: the backup
// took them while the daily log could not be written. Reads both files only
// when the backup is the longer one, which a healthy day never has.
std::string MissedLines(const std::string& daily, const std::string& backup) {
  const long long d = FileSize(daily);
  const long long b = FileSize(backup);
  if (b <= std::max(d, 0LL)) return {};
  std::string bk, dl;
  if (!ReadWhole(backup, bk)) return {};
  if (d > 0 && !ReadWhole(daily, dl)) return {};
  if (bk.size() <= dl.size() || bk.compare(0, dl.size(), dl) != 0) return {};
  std::string tail = bk.substr(dl.size());
  const auto end = tail.rfind("\r\n");
  if (end == std::string::npos) return {};  // only a torn line: nothing to save
  tail.resize(end + 2);
  return tail;
}

// Before the backup is replaced by a copy of the daily log: an old backup
// that holds whole lines the daily log lacks is renamed aside, not lost.
// A torn last line alone (a crash mid-append) is not worth keeping.
void KeepDivergentBackup(const std::string& daily, const std::string& backup,
                         std::string* keptAs) {
  std::string bk, dl;
  if (!ReadWhole(backup, bk) || bk.empty()) return;
  ReadWhole(daily, dl);
  const std::size_t common =
      static_cast<std::size_t>(std::mismatch(bk.begin(), bk.end(), dl.begin(), dl.end()).first -
                               bk.begin());
  if (bk.find("\r\n", common) == std::string::npos) return;
  for (int n = 1; n < 1000; ++n) {
    const std::string name = backup + "." + std::to_string(n);
    if (::access(name.c_str(), F_OK) == 0) continue;
    if (::rename(backup.c_str(), name.c_str()) == 0 && keptAs) *keptAs = name;
    return;
  }
}

// 0 on success, else the errno value of the step that failed.
int CopyWhole(const std::string& from, const std::string& to, bool flush) {
  std::string ignored;
  int openError = 0;
  const int in = OpenRegularFile(from, ignored, &openError);
  if (in < 0) return openError ? openError : EINVAL;
  const std::string tmp = to + ".tmp";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int error = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    if (!WriteAll(out, buf, static_cast<std::size_t>(n))) {
      error = errno;
      break;
    }
  }
  if (error == 0 && flush && ::fsync(out) != 0) error = errno;
  ::close(out);
  ::close(in);
  if (error == 0 && ::rename(tmp.c_str(), to.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tmp.c_str());
    return error;
  }
  if (flush) SyncDir(DirOf(to));
  return 0;
}

// True when path is missing, empty, unreadable, or its first line is
// exactly header (which ends in CR LF): lines with this header may go in.
bool StartsWithHeader(const std::string& path, const std::string& header) {
  std::string ignored;
  const int fd = OpenRegularFile(path, ignored);
  if (fd < 0) return true;
  std::string head(header.size(), '\0');
  std::size_t got = 0;
  bool readable = true;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readable = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!readable || got == 0) return true;
  return got == head.size() && head == header;
}

std::string ErrorText(int error) {
  return error != 0 ? std::system_category().message(error) : std::string("unknown error");
}

// Even the station's own texts never put a control byte into the file: a
// line break inside a cell would split the line for every line-based
// reader (the backup's repair among them).
std::string Field(std::string_view text) { return CsvField(ShownText(text)); }

std::string Cell(const ResultCell& c) { return c.Tested ? Field(c.Text) : "N/A"; }

// Text from outside the station: made inert for a spreadsheet as well.
std::string TextField(std::string_view text) { return CsvField(CsvOutsideText(text)); }

std::string TextCell(const ResultCell& c) { return c.Tested ? TextField(c.Text) : "N/A"; }

std::string FlashCell(const ResultCell& c) {
  if (!c.Tested) return "N/A";
  std::string text = c.Text.substr(0, kFlashTextMax);
  for (char& ch : text)
    if (ch == ',') ch = '-';
  return TextField(text);
}

}  // namespace

// --- names, header, fields -------------------------------------------

TCsvLogNames CsvLogNames(const std::string& programDir, const std::tm& local, int part) {
  std::string dir = programDir.empty() ? "." : programDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();  // names shown in the port log
  if (dir == "/") dir.clear();
  std::string date = std::to_string(local.tm_year + 1900) + "." + std::to_string(local.tm_mon + 1) + "." +
                     std::to_string(local.tm_mday);
  if (part > 1) date += "-" + std::to_string(part);
  TCsvLogNames n;
  n.BackupDir = dir + "/backup";
  n.Daily = dir + "/Test_Log_" + date + ".csv";
  n.Backup = n.BackupDir + "/BTest_Log_" + date + ".csv";
  return n;
}

TCsvLogNames CsvLogNamesFor(const std::string& programDir, const std::tm& local, const std::string& header) {
  // Far more parts than a day can have sets; past them the last one is used.
  constexpr int kMaxParts = 1000;
  for (int part = 1;; ++part) {
    TCsvLogNames n = CsvLogNames(programDir, local, part);
    if (part == kMaxParts || (StartsWithHeader(n.Daily, header) && StartsWithHeader(n.Backup, header)))
      return n;
  }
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

std::string CsvOutsideText(std::string_view text) {
  // A CR never leads: it is shown as "\x0D" by now.
  std::string shown = ShownText(text);
  // Spreadsheets skip leading blanks before a formula (" =1+1") too.
  const std::size_t first = shown.find_first_not_of(' ');
  if (first != std::string::npos && std::string_view("=+-@\t").find(shown[first]) != std::string_view::npos)
    shown.insert(shown.begin(), '\'');
  return shown;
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

TUnitLabels ReadUnitLabels(const IPortWindow& win) {
  return TUnitLabels{win.SerialNoLabel(), win.SocketText(), win.PortNumber()};
}

std::string CsvLine(const TStationRecord& w, const TUnitLabels& unit, ItemMask available,
                    std::string_view date, std::string_view time, std::int32_t totalSeconds) {
  const TestResults& r = w.FResults;
  const auto s = w.Settings();
  std::vector<std::string> f;
  f.reserve(32);
  f.push_back(TextField(unit.SerialNo));
  f.push_back(Field(w.FResult == 1 ? std::string("Pass") : "Fail(" + w.FFailCode + ")"));
  f.push_back(r.UpdateHz.Tested ? FormatGeneral(r.UpdateHz.Rate) : "N/A");
  f.push_back(TextField(unit.Socket));
  f.push_back(unit.Port != 0 ? "COM" + std::to_string(unit.Port) : "N/A");
  f.push_back(Field(date));
  f.push_back(Field(time));
  f.push_back(FlashCell(r.Flash));
  f.push_back(r.Version.Tested ? CsvQuoted(CsvOutsideText(r.Version.Text)) : "N/A");
  f.push_back(std::to_string(static_cast<unsigned>(s->SVid)));
  f.push_back(Cell(r.AcqTime));
  f.push_back(Cell(r.BitSync));
  f.push_back(Cell(r.PhaseError));
  f.push_back(r.Tcxo.Tested ? Field(r.Tcxo.First) : "N/A");
  f.push_back(r.Tcxo.Tested ? Field(r.Tcxo.Second) : "N/A");
  f.push_back(r.Cnr.Tested ? Field(r.Cnr.First) : "N/A");
  f.push_back(r.Cnr.Tested ? Field(r.Cnr.Second) : "N/A");
  if (available & itChannel) f.push_back(Cell(r.Channel));
  if (available & itXTAL) f.push_back(Cell(r.Xtal));
  if (available & itRTC) f.push_back(Cell(r.Rtc));
  f.push_back(Cell(r.ColdTtff));
  if (available & itHotStart) f.push_back(Cell(r.HotTtff));
  if (available & itSerialFlash) f.push_back(TextCell(r.SerialId));
  if (available & itBTMac) f.push_back(TextCell(r.BtMac));
  if (available & itTestingTime) f.push_back(TextCell(r.TestTimeInFlash));
  f.push_back(Cell(r.Reset));
  f.push_back(r.NmeaType.Tested ? CsvQuoted(CsvOutsideText(r.NmeaType.Text)) : "N/A");
  if (available & itLogger) f.push_back(Cell(r.Logger));
  if (available & itSerialNo) f.push_back(TextCell(r.SerialNoInFlash));
  if (available & itDeviceName) f.push_back(TextCell(r.DeviceNameInFlash));
  if (available & itCusROM) f.push_back(TextCell(r.CusRom));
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
                          const std::string& line, int* error) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  err = 0;
  const bool existed = FileSize(path) >= 0;
  // Never blocking: a FIFO put in the log's place fails the open at once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    err = errno;
    return {};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return {};
  }
  // A file left empty (created, then the station died) gets its header too.
  const std::string data = st.st_size == 0 ? header + line : line;
  bool ok = WriteAll(fd, data.data(), data.size());
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) {
    err = errno;
    // Never leave a torn line behind: the next unit's line would join it.
    if (::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
  }
  ::close(fd);
  if (!existed) SyncDir(DirOf(path));
  return ok ? data : std::string();
}

bool UpdateBackup(const std::string& daily, const std::string& backup, std::string_view appended,
                  TBackupMode mode, bool flush, int* error, std::string* keptAs) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  err = 0;
  if (mode == TBackupMode::Incremental) {
    const long long d = FileSize(daily);
    const long long b = FileSize(backup);
    if (d >= 0 && b >= 0) {
      if (appended.empty() && b == d) return true;
      if (!appended.empty() && b + static_cast<long long>(appended.size()) == d) {
        const int fd = ::open(backup.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) {
          bool ok = WriteAll(fd, appended.data(), appended.size());
          if (ok && flush) ok = ::fsync(fd) == 0;
          if (!ok) {
            err = errno;
            if (::ftruncate(fd, b) == 0 && flush) ::fsync(fd);
          }
          ::close(fd);
          if (ok) return true;
        }
      }
    }
  }
  if (FileSize(daily) < 0) {
    err = ENOENT;
    return false;
  }
  KeepDivergentBackup(daily, backup, keptAs);
  const int copyError = CopyWhole(daily, backup, flush);
  if (copyError == 0) return true;
  err = copyError;
  return false;
}

TRecordOutcome WriteUnitRecord(const TCsvLogNames& names, const std::string& header,
                               const std::string& line) {
  TRecordOutcome r;
  r.BackupDirOk = EnsureDir(names.BackupDir);
  // Lines the backup took while the daily log failed go in ahead of this one;
  // they start with the header when the daily log is new.
  const std::string missed = r.BackupDirOk ? MissedLines(names.Daily, names.Backup) : std::string();
  const std::string written =
      AppendCsvLine(names.Daily, missed.empty() ? header : std::string(), missed + line,
                    &r.DailyError);
  r.DailyWritten = !written.empty();
  if (!r.BackupDirOk) return r;
  if (r.DailyWritten) {
    r.BackupWritten =
        UpdateBackup(names.Daily, names.Backup, std::string_view(written).substr(missed.size()),
                     TBackupMode::Incremental, true, &r.BackupError, &r.KeptAs);
    return r;
  }
  // The backup alone takes the line. A stale backup is made whole first, so
  // that it stays the daily log plus the lines the daily log missed.
  if (FileSize(names.Backup) < FileSize(names.Daily))
    UpdateBackup(names.Daily, names.Backup, {}, TBackupMode::Incremental, true, nullptr, &r.KeptAs);
  r.BackupWritten = !AppendCsvLine(names.Backup, header, line, &r.BackupError).empty();
  return r;
}

std::vector<std::string> RecordErrorLines(const TCsvLogNames& names, const TRecordOutcome& r) {
  std::vector<std::string> out;
  if (!r.DailyWritten)
    out.push_back("Cannot write test log " + names.Daily + ": " + ErrorText(r.DailyError));
  if (!r.BackupDirOk)
    out.push_back("Cannot create backup directory.");
  else if (!r.BackupWritten)
    out.push_back("Cannot write backup log " + names.Backup + ": " + ErrorText(r.BackupError));
  if (!r.KeptAs.empty())
    out.push_back("Backup log held lines the test log lacks; kept as " + r.KeptAs);
  if (!r.DailyWritten && r.BackupWritten)
    out.push_back("The unit's line is in " + names.Backup + " only.");
  if (!r.DailyWritten && !r.BackupWritten) out.push_back("The unit's line is lost.");
  return out;
}

// --- the report ---------------------------------------------------------

void EndOfRunReport(TStationRecord& w) {
  TStationContext& station = w.Station();
  IPortWindow& win = *w.FPortWindow;
  TUnitLabels unit;
  bool stopped = false;
  w.Sync([&] {
    unit = ReadUnitLabels(win);
    // The one place the run's Stop is decided: in the window thread, where
    // Stop runs, so a Stop either came before it and fails the run, or comes
    // after and changes nothing. The CSV line, the window and the unit's
    // record all read this decision, never the stop state again.
    stopped = w.StopRequested();
    if (stopped) w.FResult = 0;
  });

  const std::int32_t took = w.Now() - w.FRunStart;
  const bool itemsPassed = w.FResult == 1;
  std::vector<std::string> errors;
  bool recorded = false;
  std::string heldBy;  // which file holds the unit's line, for the record's messages
  const std::time_t wall =
      station.WallClock ? static_cast<std::time_t>(station.WallClock()) : std::time(nullptr);
  std::tm local{};
  localtime_r(&wall, &local);
  {
    // The file work stays on this worker: the window thread never waits on
    // a flush, and the line is on disk before the worker goes on.
    std::lock_guard<std::mutex> lock(station.SecLog);
    // The columns follow the station's offered items; a day's file with
    // other columns (the set was changed and the station restarted) is left
    // to its own lines.
    const ItemMask offered = w.Settings()->Offered_Items;
    const std::string header = CsvHeader(offered);
    TCsvLogNames names = CsvLogNames(station.ProgramDir, local);
    try {
      names = CsvLogNamesFor(station.ProgramDir, local, header);
      const std::locale loc = UserTimeLocale();
      const std::string line = CsvLine(w, unit, offered, ShortDate(local, loc), LongTime(local, loc), took);
      const TRecordOutcome r = WriteUnitRecord(names, header, line);
      recorded = r.DailyWritten;
      heldBy = r.DailyWritten ? "the CSV log " + names.Daily + " holds the unit"
               : r.BackupWritten ? "only the backup log " + names.Backup + " holds the unit"
                                 : "no file holds the unit";
      errors = RecordErrorLines(names, r);
    } catch (const std::exception& e) {
      errors.push_back("Cannot write test log " + names.Daily + ": " + e.what());
    }
  }
  // The unit's record in the station's database, also durable before the
  // worker goes on; the CSV line stays the record of last resort, so a
  // database that fails is reported and nothing more.
  {
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    const TRunFacts facts{itemsPassed, stopped, static_cast<std::int64_t>(wall), took, day};
    // A busy store holds the worker no longer than its bound, and not at
    // all once the worker is stopped or closed: the CSV line has the unit.
    const auto givenUp = [&w] { return w.StopRequested() || w.TerminateRequested(); };
    TUnitRecord rec = UnitRecordOf(w, unit, facts);
    // The CSV line keeps the items' verdict; the record carries the unit's
    // own, which the console counts: a unit without its log line failed,
    // for the station's sake.
    if (!recorded && rec.Passed) {
      rec.Passed = false;
      rec.FailCode = kNoRecordFailCode;
      rec.StationFault = "test log";
    }
    for (std::string& line : RecordUnit(station, rec, givenUp)) {
      // Each message says where the unit is, as it is now.
      if (line.rfind("Cannot write unit record", 0) == 0)
        line += " (" + (heldBy.empty() ? std::string("no file holds the unit") : heldBy) +
                "; the record is written with the next unit)";
      errors.push_back(std::move(line));
    }
  }
  // A unit without its line in the day's log does not count as passed; the
  // line itself keeps the verdict its items gave.
  if (!recorded && w.FResult == 1) {
    w.FResult = 0;
    w.FFailCode = kNoRecordFailCode;
  }

  const bool passed = w.FResult == 1;
  const std::string failCode = w.FFailCode;
  w.Sync([&] {
    for (const std::string& e : errors) {
      win.AppendLog(e);
      if (station.ReportError) station.ReportError(unit.Port, e);
    }
    if (passed) {
      win.SetVerdictPicture(TVerdictPicture::Pass);
    } else {
      win.SetCaption(win.Caption() + "     Fail(" + failCode + ")");
      win.SetVerdictPicture(TVerdictPicture::Fail);
    }
    win.AppendLog("[Finish]");
    win.AppendLog("     Take(" + std::to_string(took) + ") secs to test.");
    win.AppendLog(std::string(48, '*'));
  });
  w.FItemStart = w.Now();
}

}  // namespace veltora
