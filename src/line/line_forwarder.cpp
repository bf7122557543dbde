#include "line/line_forwarder.h"

#include <chrono>
#include <vector>

#include "line/line_database.h"
#include "records/record_store.h"

namespace veltora::line {

namespace {
constexpr std::size_t kBatch = 200;

// "record 1b4e... (serial SN1, COM3) set aside in .../Veltora.db: the line
// database refuses it: timestamp out of range".
std::string SetAsideLine(const std::vector<TUnitRecord>& batch, const std::string& id, const std::string& path,
                         const std::string& reason) {
  std::string what = "record " + id;
  for (const TUnitRecord& u : batch)
    if (u.RecordId == id) what += " (serial " + u.SerialNo + ", COM" + std::to_string(u.Port) + ")";
  return what + " set aside in " + path + ": the line database refuses it: " + reason;
}
}  // namespace

TRecordForwarder::TRecordForwarder(std::string conninfo, std::string storePath, std::string station,
                                   std::function<void(const std::string&)> say)
    : FStorePath(std::move(storePath)),
      FSay(std::move(say)),
      FDb(std::make_unique<TLineDatabase>(std::move(conninfo), std::move(station))) {}

TRecordForwarder::~TRecordForwarder() {
  // Joins even a held sender: libpq's own timeouts end its statement.
  if (!Stop() && FThread.joinable()) FThread.join();
}

void TRecordForwarder::Start(int periodMs) {
  if (FThread.joinable()) return;
  FStopping = false;
  FEnded = false;
  FThread = std::thread([this, periodMs] {
    Run(periodMs);
    std::lock_guard<std::mutex> lock(FMutex);
    FEnded = true;
    FWake.notify_all();
  });
}

void TRecordForwarder::Wake() {
  std::lock_guard<std::mutex> lock(FMutex);
  FWoken = true;
  FWake.notify_one();
}

bool TRecordForwarder::Stop(int limitMs) {
  if (!FThread.joinable()) return true;
  std::unique_lock<std::mutex> lock(FMutex);
  FStopping = true;
  FWake.notify_all();
  const auto ended = [this] { return FEnded; };
  if (!FWake.wait_for(lock, std::chrono::milliseconds(limitMs), ended)) {
    FDb->Cancel();
    if (!FWake.wait_for(lock, std::chrono::milliseconds(limitMs), ended)) return false;
  }
  lock.unlock();
  FThread.join();
  return true;
}

bool TRecordForwarder::OpenStore(std::string* error) {
  if (FStore && FStore->Replaced()) FStore.reset();
  if (!FStore) FStore = TSqliteRecordStore::Open(FStorePath, error);
  return FStore != nullptr;
}

std::int64_t TRecordForwarder::Waiting() {
  if (FThread.joinable()) return -1;  // still sending
  std::string why;
  return OpenStore(&why) ? FStore->UnsentCount() : -1;
}

bool TRecordForwarder::SendPending(std::size_t* sent, std::string* error) {
  if (sent) *sent = 0;
  std::string why;
  if (!OpenStore(&why)) {
    if (error) *error = why;
    return false;
  }
  if (!FSchemaReady) {
    if (!FDb->CheckSchema(error)) return false;
    FSchemaReady = true;
  }
  while (true) {
    std::vector<TUnitRecord> batch;
    if (!FStore->Unsent(kBatch, batch, error)) return false;
    if (batch.empty()) return true;
    std::size_t added = 0;
    std::string refused, reason;
    if (!FDb->SendUnits(batch, &added, &reason, &refused)) {
      if (refused.empty()) {
        if (error) *error = reason;
        return false;
      }
      // Sent again it would be refused again, and every batch starts with
      // it: it is kept aside, said once, and the batch goes again without it.
      if (!FStore->SetAside(refused, reason, error)) return false;
      if (FSay) FSay(SetAsideLine(batch, refused, FStorePath, reason));
      continue;
    }
    // Committed: only now out of the outbox. Dying before this line sends
    // the batch again, which the database then skips.
    std::vector<std::string> ids;
    ids.reserve(batch.size());
    for (const auto& u : batch) ids.push_back(u.RecordId);
    if (!FStore->MarkSent(ids, error)) return false;
    if (sent) *sent += added;
    if (batch.size() < kBatch) return true;
  }
}

void TRecordForwarder::Run(int periodMs) {
  // Records set aside earlier stay so until someone looks: said at start.
  std::string why;
  if (FSay && OpenStore(&why)) {
    if (const std::int64_t aside = FStore->SetAsideCount(); aside > 0)
      FSay(std::to_string(aside) + " records set aside in " + FStorePath +
           ": the line database refused them (veltora line check --dir lists them)");
  }
  bool last = false;
  while (true) {
    std::string error;
    const bool ok = SendPending(nullptr, &error);
    if (!ok && !FFailing && FSay) {
      // "records wait" only when some do.
      const std::int64_t waiting = FStore ? FStore->UnsentCount() : -1;
      FSay(waiting > 0 ? std::to_string(waiting) + " records wait in " + FStorePath + ": line database: " + error
                       : "line database: " + error);
    }
    if (ok && FFailing && FSay) FSay("records forwarded to the line database again");
    FFailing = !ok;
    if (last) return;
    std::unique_lock<std::mutex> lock(FMutex);
    FWake.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return FStopping || FWoken; });
    FWoken = false;
    last = FStopping;
  }
}

}  // namespace veltora::line
