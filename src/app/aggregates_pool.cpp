/*
 * Lends each member to one holder at a time, tracked by a flag per member under the pool's lock.
 */
#include "app/aggregates_pool.h"

namespace veltora {

TAggregatesPool::TAggregatesPool(std::vector<std::shared_ptr<IUnitAggregates>> members)
    : FMembers(std::move(members)), FLent(FMembers.size(), false) {}

std::shared_ptr<IUnitAggregates> TAggregatesPool::TryLend() {
  std::lock_guard<std::mutex> lock(FMutex);
  for (std::size_t i = 0; i < FMembers.size(); ++i) {
    if (FLent[i]) continue;
    FLent[i] = true;
    std::shared_ptr<IUnitAggregates> member = FMembers[i];
    // The deleter does not free the member; its captured copy keeps the member alive until the
    // flag is cleared.
    return std::shared_ptr<IUnitAggregates>(member.get(), [this, i, member](IUnitAggregates*) {
      std::lock_guard<std::mutex> relock(FMutex);
      FLent[i] = false;
    });
  }
  return nullptr;
}

}  // namespace veltora
