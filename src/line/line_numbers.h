// A line station's numbers: each taken from the line's database, committed
// there as taken before it may be sent; what the module then did with it is
// recorded there too. The station's INI counters are neither read nor
// advanced. A database that cannot be reached hands nothing out.
//
// Thread-safety: any worker; the database serialises the taking.
#pragma once

#include <memory>
#include <string>

#include "line/line_database.h"
#include "product/unit_numbers.h"

namespace veltora::line {

class TLineNumbers final : public INumberSource {
 public:
  explicit TLineNumbers(std::shared_ptr<TLineDatabase> db);

  // The line database's next number for COM `slot`. A MAC range used up is
  // OutOfRange; a serial range used up is RangeUsedUp.
  TMacAllocation TakeMac(int slot) override;
  TSerialAllocation TakeSerialNo(int slot) override;
  void Written(bool mac, int slot, const std::string& text) override;
  void NotWritten(bool mac, int slot, const std::string& text, const std::string& cause) override;

 private:
  std::shared_ptr<TLineDatabase> FDb;
};

}  // namespace veltora::line
