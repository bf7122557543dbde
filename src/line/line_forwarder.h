// Sends a station's unit records on to the line database, each exactly once.
//
// Records are kept first in the station's own SQLite store (records/), whose
// outbox lists those not yet sent. The forwarder takes a batch from the
// outbox, sends it in one transaction (the record id is the database's key:
// a record it holds already is skipped), and only after the commit takes
// the batch out of the outbox. A station that dies between the two sends
// that batch again later, and the database keeps each record once. While
// the database is away the records wait in the outbox.
//
// Thread-safety: Start/Stop from one thread (the owner); SendPending is what
// the background thread runs, and tests call it directly instead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace veltora {
class TSqliteRecordStore;
}

namespace veltora::line {

class TLineDatabase;

class TRecordForwarder {
 public:
  // `say` gets one line when forwarding stops working and one when it works
  // again (never the connection string), one per record set aside, and at
  // start how many were set aside before; may be empty.
  TRecordForwarder(std::string conninfo, std::string storePath, std::string station,
                   std::function<void(const std::string&)> say = {});
  ~TRecordForwarder();  // Stop()
  TRecordForwarder(const TRecordForwarder&) = delete;
  TRecordForwarder& operator=(const TRecordForwarder&) = delete;

  // Starts the background sender: a pass every `periodMs`, and at once
  // after Wake().
  void Start(int periodMs = 1000);
  // Asks for a pass now (a unit was just recorded).
  void Wake();
  // Ends the sender after its current pass and one last pass (the records
  // of the last units); what still waits stays in the outbox. When that
  // takes longer than limitMs, the statement in flight is cancelled and the
  // rest refused. True once the sender has ended; false when it was still
  // held limitMs after the cancel (a network that swallows everything): the
  // owner ends the process rather than wait (the outbox is safe on disk).
  bool Stop(int limitMs = kStopLimitMs);
  // After Stop: the records still in the outbox (-1: unknown).
  std::int64_t Waiting();

  static constexpr int kStopLimitMs = 4000;

  // Sends every record of the outbox, batch by batch. True when the outbox
  // was emptied; *sent counts records the database did not hold yet. A
  // record the database refuses for what it holds is set aside in the
  // outbox (TSqliteRecordStore::SetAside) and the others are sent. A store
  // file deleted or replaced since the last pass is opened again, as the
  // station's writer does, so the records it writes there are sent too.
  bool SendPending(std::size_t* sent, std::string* error);

 private:
  void Run(int periodMs);
  // FStore, opened (again, when the file was replaced) when needed.
  bool OpenStore(std::string* error);

  const std::string FStorePath;
  std::function<void(const std::string&)> FSay;
  std::unique_ptr<TLineDatabase> FDb;
  std::unique_ptr<TSqliteRecordStore> FStore;
  bool FSchemaReady = false;
  bool FFailing = false;

  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStopping = false;
  bool FWoken = false;
  bool FEnded = false;
  std::thread FThread;
};

}  // namespace veltora::line
