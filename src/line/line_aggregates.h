// The line's reports computed in its PostgreSQL database: grouped counts,
// sorted value counts and single units come over the network, never a
// whole year of records, so the caller's memory does not grow with the
// line's history (a page or a report over millions of units).
//
// Every call is one read-only snapshot (REPEATABLE READ READ ONLY) with its
// own statement timeout, and reads its rows one at a time (libpq's
// single-row mode). A call holds this object's connection: calls from
// several threads take turns. Cancel() from any thread ends the call in
// flight (a page whose browser went away); later calls run as usual.
//
// The role needs only reading rights (`veltora line grant ROLE --read-only`).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "records/unit_aggregates.h"

struct pg_cancel;

namespace veltora::line {

// Statement timeouts, in milliseconds: a page's calls answer quickly or not
// at all; a report over a year of a line may take longer.
inline constexpr int kPageStatementTimeoutMs = 5000;
inline constexpr int kReportStatementTimeoutMs = 300000;

struct TAggregateBounds {
  int StatementTimeoutMs = kPageStatementTimeoutMs;  // of every statement of a call
  bool ParallelWorkers = false;  // reports over long spans: the server may scan with several workers
};

class TLineAggregates final : public IUnitAggregates {
 public:
  explicit TLineAggregates(std::string conninfo, TAggregateBounds bounds = {});
  ~TLineAggregates() override;
  TLineAggregates(const TLineAggregates&) = delete;
  TLineAggregates& operator=(const TLineAggregates&) = delete;

  std::string Describe() const override;
  bool Tallies(const TRecordQuery& q, const std::function<void(const TTallyRow&)>& fn, std::string* error) override;
  bool MeasureValues(const std::string& name, const TRecordQuery& q,
                     const std::function<void(double value, std::int64_t count)>& fn, std::int64_t* notNumeric,
                     std::string* error) override;
  bool UnitHistory(const std::string& serialOrMac, const std::function<void(const TUnitRecord&)>& fn,
                   std::string* error) override;
  bool ForEachUnit(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                   std::string* error) override;
  bool ChangeMark(std::string* mark, std::string* error) override;

  // Any thread: ends the call in flight, which then fails with the
  // server's "canceling statement due to user request".
  void Cancel();

  struct TSession;

 private:
  // Runs body inside one read-only snapshot with the statement timeout,
  // connecting first when needed; false with *error when any of it failed.
  bool Call(const std::function<bool(TSession&, std::string*)>& body, std::string* error);

  const std::string FConnInfo;
  const TAggregateBounds FBounds;
  std::mutex FMutex;  // one call at a time on the connection
  std::unique_ptr<TSession> FSession;
  std::mutex FCancelMutex;  // guards the cancel handle, never held across a call
  pg_cancel* FCancelHandle = nullptr;
  std::atomic<bool> FCancelAsked{false};
};

}  // namespace veltora::line
