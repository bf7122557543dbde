// A worker record for the receiver items: the fake port and window of
// item_fakes.h, a hand-driven clock, and fixed pauses that return at once
// without counting as a stop (a stop cuts them short and ends the item's
// step, so the usual fixture's permanent stop request would hide every
// command after the first pause).
#pragma once

#include <string>
#include <vector>

#include "item_fakes.h"
#include "items/receiver_hooks.h"

namespace veltora::testing {

class ReceiverFixture : public ItemFixture {
 protected:
  ReceiverFixture() {
    Station.SleepPercent = 0;
    Configure([](TestSettings& s) { s.SVid = 29; });
  }

  void StationRun() { Station.ModuleRunMode = 0; }
  void ModuleRun() { Station.ModuleRunMode = 1; }

  // What the parser does for one satellites-in-view slot: both hooks in
  // order; true when the parser must stop.
  bool Slot(int id, int cnr) { return CheckAcquisition(*W, id, cnr) || AddCnrSample(*W, id, cnr); }

  // The bodies of every sentence written since the last call, "$" and
  // checksum removed ("PKVZ805,29").
  std::vector<std::string> SentBodies() {
    std::vector<std::string> out;
    const std::string all = TakeWritten();
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find("\r\n", at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      const std::size_t star = line.find('*');
      EXPECT_EQ(line.substr(0, 1), "$") << line;
      EXPECT_EQ(line, FrameSentence(line.substr(1, star - 1)).substr(0, line.size())) << "bad framing";
      out.push_back(line.substr(1, star - 1));
      at = end + 2;
    }
    return out;
  }

  bool Logged(const std::string& line) const {
    for (const auto& l : Window.Log)
      if (l == line) return true;
    return false;
  }
};

}  // namespace veltora::testing
