#include "line/line_forwarder.h"

#include <chrono>
#include <vector>

#include "line/line_database.h"
#include "records/record_store.h"

namespace veltora::line {

namespace {
constexpr std::size_t kBatch = 200;
}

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

std::int64_t TRecordForwarder::Waiting() {
  if (FThread.joinable()) return -1;  // still sending
  if (!FStore) {
    std::string why;
    FStore = TSqliteRecordStore::Open(FStorePath, &why);
    if (!FStore) return -1;
  }
  return FStore->UnsentCount();
}

bool TRecordForwarder::SendPending(std::size_t* sent, std::string* error) {
  if (sent) *sent = 0;
  if (FStore && FStore->Replaced()) FStore.reset();
  if (!FStore) {
    std::string why;
    FStore = TSqliteRecordStore::Open(FStorePath, &why);
    if (!FStore) {
      if (error) *error = why;
      return false;
    }
  }
  if (!FSchemaReady) {
    if (!FDb->EnsureSchema(error)) return false;
    FSchemaReady = true;
  }
  while (true) {
    std::vector<TUnitRecord> batch;
    if (!FStore->Unsent(kBatch, batch, error)) return false;
    if (batch.empty()) return true;
    std::size_t added = 0;
    if (!FDb->SendUnits(batch, &added, error)) return false;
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
