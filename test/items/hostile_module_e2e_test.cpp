// Modules that answer with what no good module says, end to end: the
// headless station against modules on pseudo-terminals, one whose version
// text carries terminal controls and one whose oscillator sample is "inf".
// Its standard output, the CSV line, the unit record and the report show
// the controls as text and hold no infinity; the oscillator check fails
// with its own fail code.
#include <gtest/gtest.h>

#include "protocol_module.h"
#include "receiver_e2e.h"
#include "records/record_store.h"

namespace veltora::testing {
namespace {

using HostileModuleEndToEnd = ReceiverEndToEnd;

bool HasControlByte(const std::string& text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c < 0xA0)) return true;
  }
  return false;
}

TEST_F(HostileModuleEndToEnd, ControlsShownAsTextAndAnInfiniteSampleFailsItsCheck) {
  TProtocolModule hostile(Dirs.Sim + "/COM1", false, {{"PKVZ605", {"PKVZ705,\x1B]2;pwned\x07\x1B[2J,0000"}}});
  TProtocolModule infinite(Dirs.Sim + "/COM2", false,
                           {{"PKVZ480", {"PKVZ580,96", "PKVZ580,98", "PKVZ580,96", "PKVZ580,inf"}}});
  ASSERT_TRUE(hostile.WaitBooted(5000) && infinite.WaitBooted(5000));
  RunStation(2, itVersion | itAcquisition | itBitSync | itSignal,
             "Version_KVZ=Ostra_1.8\nVersion_Customer=0000\nVersion_FailCode=Version\nAcqTime_Timeout=10\n"
             "BitSync_Timeout=8\nSignal_Timeout=30\nSignal_TCXO_FailCode=TCXO\n");
  EXPECT_EQ(ExitCode, 1);

  for (int port : {1, 2})
    for (const std::string& line : Ports[port].Log) EXPECT_FALSE(HasControlByte(line)) << "COM" << port;
  const std::vector<std::string>& log1 = Ports[1].Log;
  ASSERT_FALSE(log1.empty());
  EXPECT_EQ(log1.back(), "     Fail(Version)!!   Device[\\x1B]2;pwned\\x07\\x1B[2J,0000], Check[Ostra_1.8,0000]");
  EXPECT_EQ(Ports[1].Csv["f/w version"], "\\x1B]2;pwned\\x07\\x1B[2J,0000");
  EXPECT_EQ(Ports[1].Csv["Pass/Fail"], "Fail(Version)");

  const std::vector<std::string>& log2 = Ports[2].Log;
  ASSERT_FALSE(log2.empty());
  EXPECT_EQ(log2.back(), "     Fail(TCXO)!!   TCXO sample [inf] is not a finite number");
  EXPECT_EQ(Ports[2].Csv["Pass/Fail"], "Fail(TCXO)");
  EXPECT_EQ(Ports[2].Csv["TCXO Offset"], "Invalid");
  EXPECT_EQ(Ports[2].Csv["TCXO Drift"], "Invalid");

  // The records keep what the module said, and no infinity.
  std::string error;
  auto store = TSqliteRecordStore::Open(Dirs.Station + "/" + kRecordDbName, &error);
  ASSERT_TRUE(store) << error;
  std::map<int, TUnitRecord> records;
  ASSERT_TRUE(store->ForEach({}, [&](const TUnitRecord& r) { records[r.Port] = r; }, &error)) << error;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].Firmware, "\x1B]2;pwned\x07\x1B[2J,0000");
  const TMeasuredValue* drift = records[2].Value("tcxo_drift");
  ASSERT_NE(drift, nullptr);
  EXPECT_FALSE(drift->Number);
  EXPECT_EQ(drift->Text, "Invalid");

  TChild report({StationBinary(), "report", "--dir", Dirs.Station});
  ASSERT_EQ(report.Wait(20000), 0);
  const std::vector<std::string> lines = report.Lines();
  ASSERT_GT(lines.size(), 1u);
  for (std::size_t i = 1; i < lines.size(); ++i) {  // the heading names the file, whatever its name
    EXPECT_FALSE(HasControlByte(lines[i])) << lines[i];
    EXPECT_EQ(lines[i].find("inf"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find("nan"), std::string::npos) << lines[i];
  }
}

}  // namespace
}  // namespace veltora::testing
