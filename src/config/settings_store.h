// Publishes the settings record to the workers as immutable snapshots, so a
// worker always reads whole texts and numbers while a dialog edits them.
//
// The store is also the one home of the per-unit counters (MacCounter,
// SerialNo_Infix with SerialNoCounter): a worker advances them with Update()
// under the writer lock, and every writer of an INI file (settings_io.h) reads
// them from Snapshot() while it holds the file lock, so a file never receives
// a counter older than one it already holds.
//
// Beside the record the store keeps the keys a failed load did not take from
// its file (TUnreadKeys): saves leave those keys in that file as they are.
//
// Thread-safety: Get()/Snapshot() from any thread. Update() and Publish() from
// any thread; writers are serialised among themselves by one writer lock,
// which is not re-entrant: a change function must not call Update() or
// Publish() itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/test_settings.h"

namespace veltora {

// Keys that the last load of Path did not take because a conversion error
// stopped it, each with the text a save would have written for the value the
// record kept instead. A save to Path leaves such a key's line untouched while
// the record's value still gives that text, so a value the station never read
// is not replaced by one it did not choose; once the operator sets another
// value (a dialog, a menu) it is written. Keys are "section/key", lower case.
struct TUnreadKeys {
  std::string Path;  // the file the failed load read, as given to the load
  std::map<std::string, std::string> Kept;
  bool Holds(const std::string& sectionSlashKey) const { return Kept.count(sectionSlashKey) != 0; }
};

struct TSettingsSnapshot {
  std::shared_ptr<const TestSettings> Record;
  std::shared_ptr<const TUnreadKeys> Unread;  // never null; empty when the last load took every key
};

class TSettingsStore {
 public:
  TSettingsStore()
      : FCurrent(std::make_shared<const TestSettings>()), FUnread(std::make_shared<const TUnreadKeys>()) {}

  std::shared_ptr<const TestSettings> Get() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCurrent;
  }

  // The record and the unread keys as published together.
  TSettingsSnapshot Snapshot() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return {FCurrent, FUnread};
  }

  // Replaces the record (keeps the unread keys).
  void Set(TestSettings settings) {
    Update([&](TestSettings& s) { s = std::move(settings); });
  }

  // Copy, change, publish. Writers are serialised among themselves, so a
  // change always starts from the newest record: no writer loses another's
  // change (a counter advanced by a worker included).
  void Update(const std::function<void(TestSettings&)>& change) {
    std::lock_guard<std::mutex> writer(FWriteMutex);
    TestSettings copy = *Get();
    change(copy);
    auto next = std::make_shared<const TestSettings>(std::move(copy));
    std::lock_guard<std::mutex> lock(FMutex);
    FCurrent = std::move(next);
  }

  // The same for a load: changes the record and the unread keys and
  // publishes both at once.
  void Publish(const std::function<void(TestSettings&, TUnreadKeys&)>& change) {
    std::lock_guard<std::mutex> writer(FWriteMutex);
    TSettingsSnapshot now = Snapshot();
    TestSettings record = *now.Record;
    TUnreadKeys unread = *now.Unread;
    change(record, unread);
    auto nextRecord = std::make_shared<const TestSettings>(std::move(record));
    auto nextUnread = std::make_shared<const TUnreadKeys>(std::move(unread));
    std::lock_guard<std::mutex> lock(FMutex);
    FCurrent = std::move(nextRecord);
    FUnread = std::move(nextUnread);
  }

 private:
  mutable std::mutex FMutex;  // guards FCurrent and FUnread (pointer swaps only)
  std::mutex FWriteMutex;     // serialises Update() and Publish()
  std::shared_ptr<const TestSettings> FCurrent;
  std::shared_ptr<const TUnreadKeys> FUnread;
};

}  // namespace veltora
