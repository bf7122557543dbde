// The end-of-run report: the unit's CSV line in the day's test log, its
// backup copy, the verdict picture and caption, and the closing log lines.
// Window thread only (the worker waits in Sync meanwhile).
//
// Files: "Test_Log_Y.M.D.csv" in the program's folder and its full copy
// "backup/BTest_Log_Y.M.D.csv", named from the local date when the line is
// written. Each line (with the header on a new file) is appended in one
// write and flushed to disk before the report returns.
#pragma once

#include <cstdint>
#include <ctime>
#include <locale>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/item_mask.h"

namespace veltora {

class TStationRecord;

// Raised by EndOfRunReport when the backup folder cannot be created. The
// unit's line is in the daily log by then and the port window shows its
// verdict; only the backup copy is missing. Sync passes it to the worker.
class TBackupDirError : public std::runtime_error {
 public:
  TBackupDirError() : std::runtime_error("Cannot create backup directory.") {}
};

void EndOfRunReport(TStationRecord& w);

// --- the pieces, for tests and the benchmark ---------------------------

struct TCsvLogNames {
  std::string BackupDir;  // <dir>/backup
  std::string Daily;      // <dir>/Test_Log_2012.9.7.csv
  std::string Backup;     // <dir>/backup/BTest_Log_2012.9.7.csv
};
TCsvLogNames CsvLogNames(const std::string& programDir, const std::tm& local);

// Header with the optional columns of the offered items, CR LF included.
std::string CsvHeader(ItemMask available);

// The unit's line, CR LF included. date and time are already formatted.
std::string CsvLine(TStationRecord& w, ItemMask available, std::string_view date,
                    std::string_view time, std::int32_t totalSeconds);

// A field as written: unchanged unless it holds a double quote, a comma or
// a line break, then in double quotes with inner quotes doubled.
std::string CsvField(std::string_view text);
// Always in double quotes (the version and NMEA columns).
std::string CsvQuoted(std::string_view text);

// The user's time locale (LC_ALL / LC_TIME / LANG), or the C locale when
// that names no installed locale.
std::locale UserTimeLocale();
std::string ShortDate(const std::tm& local, const std::locale& loc);  // "%x"
std::string LongTime(const std::tm& local, const std::locale& loc);   // "%X"

// Appends header + line to a new or empty file, line alone otherwise, in
// one write, then fsync. Returns the bytes appended; empty when the file
// could not be opened or written (a partial write is taken back).
std::string AppendCsvLine(const std::string& path, const std::string& header,
                          const std::string& line);

enum class TBackupMode {
  Incremental,  // append what the daily log just got, when sizes say the copy was whole
  FullCopy,     // copy the whole daily log every time
};
// Makes backup a full copy of daily again after `appended` went into daily.
// A full copy goes through a temporary file and a rename, so the backup is
// never half written. False when the copy could not be made.
bool UpdateBackup(const std::string& daily, const std::string& backup, std::string_view appended,
                  TBackupMode mode, bool flush = true);

}  // namespace veltora
