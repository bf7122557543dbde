// A few readers of the line for the page's heavy calls, lent one request at
// a time. A request that finds them all lent is refused at once rather than
// queued: a client looping year-long reports can hold one reader, never
// every worker waiting for one.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "records/unit_aggregates.h"

namespace veltora {

class TAggregatesPool {
 public:
  explicit TAggregatesPool(std::vector<std::shared_ptr<IUnitAggregates>> members);
  TAggregatesPool(const TAggregatesPool&) = delete;
  TAggregatesPool& operator=(const TAggregatesPool&) = delete;

  // A member no other holder has, lent until the pointer is dropped;
  // nullptr when every member is lent. The pool outlives every loan.
  std::shared_ptr<IUnitAggregates> TryLend();

 private:
  std::mutex FMutex;
  std::vector<std::shared_ptr<IUnitAggregates>> FMembers;
  std::vector<bool> FLent;
};

}  // namespace veltora
