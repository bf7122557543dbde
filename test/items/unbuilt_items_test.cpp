// Items whose procedures are not built yet: a run that enables one ends at
// its first dispatch with the item's header, "Not available" and the item's
// fail code, in both dispatch orders and in the end phase; it never passes
// and never waits for Stop. A reply routed to an unbuilt item's handler
// decides nothing. When an item lands, its rows here turn into its own tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../engine/run_fixture.h"
#include "item_fakes.h"
#include "items/item_procedures.h"
#include "items/unbuilt_items.h"

namespace veltora::testing {
namespace {

namespace fs = std::filesystem;

// Generous: a run that fails at its first dispatch takes milliseconds.
constexpr auto kRunBound = std::chrono::seconds(60);

struct UnbuiltCase {
  const char* name;
  ItemMask item;
  const char* header;                    // null: the item prints no header
  std::string TestSettings::* failCode;  // null: fixed code below
  const char* fixedCode;
  const char* csvColumn;                 // column with "Not available" under AvailableItems 0x305F
  ResultCell TestResults::* cell;        // null: the item has no cell
};

const UnbuiltCase kCases[] = {
    // No dispatch order holds EEPROM: the run loop calls it once nothing else is left.
    {"Eeprom", itEEPROM, "[EEPROM]", nullptr, "EEPROM", nullptr, nullptr},
};

enum class TMode { StationRun, ModuleRun };

// Failure lines name the row, not its bytes.
void PrintTo(const UnbuiltCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(TMode m, std::ostream* os) { *os << (m == TMode::StationRun ? "StationRun" : "ModuleRun"); }

// Fields of a CSV line; a comma inside double quotes (the version and NMEA
// columns) does not split.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char ch : line) {
    if (ch == '"') quoted = !quoted;
    if (ch == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += ch;
    }
  }
  return out;
}

// A whole run on the fake port with the real item procedures, bounded in
// time: a run that does not end is stopped and fails the test.
class UnbuiltRunFixture : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    Hooks.Procedure = nullptr;  // the real procedures
    Port->IdleReadMs = 1;
  }

  std::unique_ptr<TFlashThread> RunBounded() {
    auto w = MakeWorker();
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread worker([&] {
      w->RunOnce();
      done.set_value();
    });
    if (ended.wait_for(kRunBound) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end on its own";
      w->RequestStop();
    }
    worker.join();
    return w;
  }

  // Header and data line of the day's log as column name -> field.
  std::map<std::string, std::string> CsvRow() {
    for (const auto& entry : fs::directory_iterator(Dir.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Test_Log_", 0) != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string header, line;
      std::getline(in, header);
      std::getline(in, line);
      for (std::string* s : {&header, &line})
        if (!s->empty() && s->back() == '\r') s->pop_back();
      const auto names = Split(header);
      const auto fields = Split(line);
      EXPECT_EQ(names.size(), fields.size()) << line;
      std::map<std::string, std::string> row;
      for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
      return row;
    }
    ADD_FAILURE() << "no daily log in " << Dir.Path();
    return {};
  }

  bool AnyPassLine() const {
    for (const std::string& l : Window.Log)
      if (l.rfind("     Pass!!", 0) == 0) return true;
    return false;
  }
};

class UnbuiltItem : public UnbuiltRunFixture,
                    public ::testing::WithParamInterface<std::tuple<UnbuiltCase, TMode>> {};

TEST_P(UnbuiltItem, RunEndsAtOnceWithHeaderNotAvailableAndItsFailCode) {
  // Named apart: a lambda below uses the case, and clang 14 cannot capture
  // a structured binding.
  const UnbuiltCase& c = std::get<0>(GetParam());
  const TMode mode = std::get<1>(GetParam());
  // A configured code, so the line shows the setting and not a built-in text.
  std::string code = c.fixedCode ? c.fixedCode : std::string("Cfg") + c.name;
  Ctx.Settings.Update([&](TestSettings& s) {
    if (c.failCode) s.*c.failCode = code;
  });
  SetMask(c.item);
  Ctx.ModuleRunMode = mode == TMode::StationRun ? 0 : -1;

  auto w = RunBounded();

  EXPECT_EQ(w->FResult.load(), 0);
  EXPECT_EQ(w->FFailCode, code);
  EXPECT_EQ(w->FItemMask.load(), 0u);
  EXPECT_FALSE(AnyPassLine());
  EXPECT_TRUE(Window.HasCall("verdict:fail"));

  const std::string failLine = "     Fail(" + code + ")!!   Not available";
  const auto at = std::find(Window.Log.begin(), Window.Log.end(), failLine);
  ASSERT_NE(at, Window.Log.end()) << "no fail line";
  EXPECT_EQ(std::count(Window.Log.begin(), Window.Log.end(), failLine), 1);
  if (c.header) {
    ASSERT_NE(at, Window.Log.begin());
    EXPECT_EQ(*(at - 1), c.header);
  }
  // No other item's header, and none at all for an item without one.
  for (const std::string& l : Window.Log) {
    if (l.empty() || l.front() != '[' || l == "[Finish]") continue;
    EXPECT_EQ(l, c.header ? c.header : "(no header)");
  }

  if (c.cell) {
    EXPECT_TRUE((w->FResults.*c.cell).Tested);
    EXPECT_EQ((w->FResults.*c.cell).Text, "Not available");
  }

  auto row = CsvRow();
  EXPECT_EQ(row["Pass/Fail"], "Fail(" + code + ")");
  if (c.csvColumn) {
    EXPECT_EQ(row[c.csvColumn], "Not available");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryItemBit, UnbuiltItem, ::testing::Combine(::testing::ValuesIn(kCases),
                                                  ::testing::Values(TMode::StationRun, TMode::ModuleRun)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == TMode::StationRun ? "_StationRun" : "_ModuleRun");
    });

// --- the table itself ------------------------------------------------------

TEST(UnbuiltTable, EveryItemWithAProcedureIsBuiltOrHasARow) {
  const ItemMask built = itVersion | itUpdateHz | itNMEA | itReset | itAcquisition | itBitSync |
                         itSignal | itChannel | itColdStart | itHotStart | itXTAL | itRTC | itSignalCurves;
  const ItemMask productData =
      itSerialFlash | itBTMac | itTestingTime | itLogger | itSerialNo | itGIO | itDeviceName;
  for (ItemMask bit = 1; bit != 0; bit <<= 1) {
    if (!ProcedureFor(bit) || (built & bit) || (productData & bit)) {
      EXPECT_EQ(FindUnbuiltItem(bit), nullptr) << std::hex << bit;
      continue;
    }
    EXPECT_NE(FindUnbuiltItem(bit), nullptr) << std::hex << bit;
  }
  EXPECT_EQ(UnbuiltItems().size(), std::size(kCases));
}

// --- mixed runs ------------------------------------------------------------

using UnbuiltRun = UnbuiltRunFixture;

TEST_F(UnbuiltRun, BuiltItemPassesThenTheUnbuiltOneEndsTheRunWithItsCode) {
  SetMask(itVersion | itEEPROM);
  Ctx.ModuleRunMode = 0;
  Port->Push("");
  Port->Push(Framed("PKVZ705,Ostra_1.8,0000") + "$GPGGA,\r\n");
  auto w = RunBounded();
  EXPECT_TRUE(Window.HasLog("     Pass!!   [Ostra_1.8,0000]"));
  EXPECT_TRUE(Window.HasLog("[EEPROM]"));
  EXPECT_TRUE(Window.HasLog("     Fail(EEPROM)!!   Not available"));
  EXPECT_EQ(w->FResult.load(), 0);
  EXPECT_EQ(CsvRow()["Pass/Fail"], "Fail(EEPROM)");
}

// --- the window-thread report after a Stop ------------------------------------

class UnbuiltProcedure : public ItemFixture {};

TEST_F(UnbuiltProcedure, AStopThatEmptiedTheMaskFirstKeepsAbort) {
  W->FItemMask = 0;  // Stop came first
  TestEeprom(*W);
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_EQ(W->FFailCode, "Abort");
}

TEST_F(UnbuiltProcedure, SendsNothingAndLeavesNothingToResend) {
  if (UnbuiltItems().empty()) GTEST_SKIP() << "every item is built";
  const TUnbuiltItem& row = UnbuiltItems().front();
  W->FItemMask = row.Item;
  W->FAwaiting = 1;
  W->FResendable = 1;
  ProcedureFor(row.Item)(*W);
  EXPECT_TRUE(TakeWritten().empty());
  EXPECT_EQ(W->FAwaiting, 0);
  EXPECT_EQ(W->FResendable, 0);
  EXPECT_EQ(W->FItemMask.load(), 0u);
}

// Replies for unbuilt items decide nothing: no reply is routed to an
// unbuilt item any more (EEPROM has none). The curve replies that were
// routed here are the signal curves' own now; signal_curves_test.cpp checks
// that they neither pass nor end a run before the measurement is complete.

}  // namespace
}  // namespace veltora::testing
