// The end-of-run report: the unit's CSV line in the day's test log, its
// backup copy, the verdict picture and caption, and the closing log lines.
//
// Thread-safety: EndOfRunReport runs on the unit's worker. It reads the port
// window and shows the verdict through the window thread (w.Sync) and does
// the file work itself under SecLog, so the window thread never waits on a
// disk flush while the unit's line is still on disk before the worker goes
// on. The pieces below it are plain functions without locks.
//
// Files: "Test_Log_Y.M.D.csv" in the program's folder and its full copy
// "backup/BTest_Log_Y.M.D.csv", named from the local date when the line is
// written ("Test_Log_Y.M.D-2.csv" ... for a header that the day's first file
// does not have: CsvLogNamesFor). The columns follow the settings'
// Offered_Items. Each line (with the header on a new file) is appended in
// one write and flushed to disk before the report returns.
//
// A file that cannot be written loses nothing silently: the line goes to
// whichever of the two files can take it, the port log (and the station's
// ReportError) names the file and the error, and a run whose line did not
// reach the daily log does not count as passed (FResult 0, fail code
// kNoRecordFailCode unless the unit had failed already). Lines that only
// the backup took are put into the daily log before the next line once it
// can be written again.
//
// After the line, the unit's record goes into the station's database
// (records/station_records.h), also durable before the report returns; a
// record that cannot be written is reported in the port log with where the
// unit is held meanwhile and waits for the next unit's write; it changes no
// verdict (the CSV line holds the unit), but a station that ends with
// records unwritten says so (UnstoredRecordCount).
#pragma once

#include <cstdint>
#include <ctime>
#include <locale>
#include <string>
#include <string_view>
#include <vector>

#include "product/item_mask.h"

namespace veltora {

class TStationRecord;
class IPortWindow;

// Fail code of a unit that passed its items but has no line in the daily log.
inline constexpr const char* kNoRecordFailCode = "Log";

// Worker thread (or any thread that is not the window thread when a bridge
// is set). Writes the record and reports; throws only what the window calls
// throw.
void EndOfRunReport(TStationRecord& w);

// --- the pieces, for tests and the benchmark ---------------------------

struct TCsvLogNames {
  std::string BackupDir;  // <dir>/backup
  std::string Daily;      // <dir>/Test_Log_2012.9.7.csv
  std::string Backup;     // <dir>/backup/BTest_Log_2012.9.7.csv
};
// part 1 is the day's first file; part n > 1 adds "-n" to both names
// (Test_Log_2012.9.7-2.csv, backup/BTest_Log_2012.9.7-2.csv).
TCsvLogNames CsvLogNames(const std::string& programDir, const std::tm& local, int part = 1);

// The day's files that lines with this header go into: the first part whose
// daily log and backup each are missing, empty, or begin with exactly this
// header line. So a file never mixes column counts: when the station was
// restarted with another offered item set on the same day, the new set's
// lines go into "-2" (or the next part that fits), and a return to the old
// set goes back to its file. A file that exists but cannot be read counts as
// fitting (its write then fails and is reported as any unwritable log is).
TCsvLogNames CsvLogNamesFor(const std::string& programDir, const std::tm& local, const std::string& header);

// Header with the optional columns of the offered items, CR LF included.
std::string CsvHeader(ItemMask available);

// What the line takes from the port window (read in the window thread).
struct TUnitLabels {
  std::string SerialNo;  // LabelSerialNo caption
  std::string Socket;    // LabeledEditSocket text
  int Port = 0;          // FPortNumber
};
TUnitLabels ReadUnitLabels(const IPortWindow& win);

// The unit's line, CR LF included. date and time are already formatted.
std::string CsvLine(const TStationRecord& w, const TUnitLabels& unit, ItemMask available,
                    std::string_view date, std::string_view time, std::int32_t totalSeconds);

// A field as written: unchanged unless it holds a double quote, a comma or
// a line break, then in double quotes with inner quotes doubled.
std::string CsvField(std::string_view text);
// Always in double quotes (the version and NMEA columns).
std::string CsvQuoted(std::string_view text);
// Text from outside the station for a cell, before the quoting above: what
// a module said (version, NMEA rates, flash contents, serial flash ID, MAC),
// what the operator typed or allocated (serial number, socket) and the
// configured file names (Flash, Custom ROM). Control bytes show as "\xNN"
// (platform/shown_text.h), so no cell breaks a line or reaches a terminal
// that prints the file; a text that begins, after any blanks, with "=",
// "+", "-", "@" or TAB,
// which a spreadsheet would run as a formula, gets a single quote in front
// (a CR, the other such start, is "\x0D" by then). Ordinary text stays byte for byte. The station's own cells (the
// verdict, times, measurements such as "-1.250") never go through here.
std::string CsvOutsideText(std::string_view text);

// The user's time locale (LC_ALL / LC_TIME / LANG), or the C locale when
// that names no installed locale.
std::locale UserTimeLocale();
std::string ShortDate(const std::tm& local, const std::locale& loc);  // "%x"
std::string LongTime(const std::tm& local, const std::locale& loc);   // "%X"

// Appends header + line to a new or empty file, line alone otherwise, in
// one write, then fsync. Returns the bytes appended; empty when the file
// could not be opened or written (a partial write is taken back), with the
// errno value in *error.
std::string AppendCsvLine(const std::string& path, const std::string& header,
                          const std::string& line, int* error = nullptr);

enum class TBackupMode {
  Incremental,  // append what the daily log just got, when sizes say the copy was whole
  FullCopy,     // copy the whole daily log every time
};
// Makes backup a full copy of daily again after `appended` went into daily.
// A full copy goes through a temporary file and a rename, so the backup is
// never half written; an old backup holding whole lines that daily lacks is
// first renamed to "<backup>.<n>" (its new name in *keptAs). False when the
// copy could not be made, with the errno value in *error.
bool UpdateBackup(const std::string& daily, const std::string& backup, std::string_view appended,
                  TBackupMode mode, bool flush = true, int* error = nullptr,
                  std::string* keptAs = nullptr);

// What became of one unit's line.
struct TRecordOutcome {
  bool BackupDirOk = false;
  bool DailyWritten = false;
  int DailyError = 0;          // errno when the daily log was not written
  bool BackupWritten = false;  // the backup holds the line (and is whole when DailyWritten)
  int BackupError = 0;         // errno when it does not (0 when the folder is missing)
  std::string KeptAs;          // an old backup kept under this name
};
// Writes the line to the daily log and the backup (no lock: the caller holds
// SecLog). Lines that only the backup holds go into the daily log first.
TRecordOutcome WriteUnitRecord(const TCsvLogNames& names, const std::string& header,
                               const std::string& line);

// The port-log lines that report what went wrong, in order; empty when both
// files took the line.
std::vector<std::string> RecordErrorLines(const TCsvLogNames& names, const TRecordOutcome& r);

}  // namespace veltora
