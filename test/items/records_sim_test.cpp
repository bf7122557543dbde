// The product-data items end to end: the station in-process (headless
// dispatcher as window thread, real serial ports) against veltora-sim
// modules on pseudo-terminals. Several ports allocate serial numbers and
// MACs at once; what each module received (its COM<k>.log) must be what
// the station logged, every number once; a BT-MAC-only run and the rewrite
// run after it put each unit's own MAC back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/sim_support.h"
#include "config/ini_file.h"
#include "config/settings_io.h"
#include "dl/download_library.h"
#include "engine/orchestration.h"
#include "items/product_data.h"
#include "link/serial_port_linux.h"
#include "platform/dispatcher.h"

namespace veltora::testing {
namespace {

using sim::test::TOverrides;
using sim::test::TSimHarness;

// A port window that keeps only what the tests read back: the log lines, the BT MAC and serial
// number labels, and the caption. Every other call is accepted and dropped, and the tests read its
// fields inside Dispatcher.Invoke.
class TRecordWindow final : public IPortWindow {
 public:
  explicit TRecordWindow(int number) : FNumber(number) {}
  int PortNumber() const override { return FNumber; }
  void AppendLog(const std::string& line) override { Log.push_back(line); }
  void ClearLog() override { Log.clear(); }
  std::string Caption() const override { return FCaption; }
  void SetCaption(const std::string& c) override { FCaption = c; }
  void SetBtMacLabel(const std::string& t) override { BtMac = t; }
  void SetVersionLabel(const std::string&) override {}
  std::string SerialNoLabel() const override { return SerialNo; }
  void SetSerialNoLabel(const std::string& t) override { SerialNo = t; }
  std::string SocketText() const override { return {}; }
  std::string InfixText() const override { return {}; }
  void SetRunEditsEnabled(bool) override {}
  void SetVerdictPicture(TVerdictPicture) override {}
  void SetGauge(std::uint32_t, int) override {}
  void SetGaugePos(int) override {}
  void SetCnrBars(const std::vector<TCnrBar>&) override {}
  void ResetCurves() override {}

  std::vector<std::string> Log;
  std::string BtMac, SerialNo;

 private:
  int FNumber;
  std::string FCaption = "COM";
};

// A station host that builds one TRecordWindow per port number and collects the shown messages;
// window calls the station asks to have served are handed to the shared dispatcher.
class TRecordHost final : public IStationHost {
 public:
  explicit TRecordHost(TDispatcher& d) : FDispatcher(d) {}
  IPortWindow* CreatePortWindow(int number) override {
    Windows[number] = std::make_unique<TRecordWindow>(number);
    return Windows[number].get();
  }
  // The map keeps the port's key with an empty pointer, so Window(n) must not be used after the
  // station destroys that window.
  void DestroyPortWindow(IPortWindow* window) override {
    for (auto& [n, w] : Windows)
      if (w.get() == window) w.reset();
  }
  void ArrangePortWindows() override {}
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void SetStatusText(int, int, const std::string&) override {}
  void SetReadBtMacEnabled(bool) override {}
  void FocusInfixEdit(IPortWindow&) override {}
  void ServeWindowCalls(int maxMs) override { FDispatcher.ServePending(maxMs); }

  std::map<int, std::unique_ptr<TRecordWindow>> Windows;
  std::vector<std::string> Messages;

 private:
  TDispatcher& FDispatcher;
};

class TNoControls final : public IMainControls {
 public:
  void SetRunControlsEnabled(bool) override {}
};

// Record command bodies a module received, from its log's RX lines.
std::vector<std::string> Received(const std::string& log, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  // Only lines that carry " RX $" followed by the prefix count; a prefix ending in a comma matches
  // only sentences with fields after that name.
  const std::string tag = " RX $" + prefix;
  while (std::getline(in, line)) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    // at + 5 skips " RX $", and the cut at the first '*' drops the checksum: "... RX
    // $PKVZ392,FEFFFF,5B0200*.." gives "PKVZ392,FEFFFF,5B0200". A line with no '*' keeps its whole
    // rest.
    const std::string sentence = line.substr(at + 5);
    out.push_back(sentence.substr(0, sentence.find('*')));
  }
  return out;
}

class RecordsOnSim : public ::testing::Test {
 protected:
  // The steps run in this order: every simulated module must report running, then the station is
  // built, its context and settings are filled, and Connect runs last on the dispatcher's thread.
  void Start(int modules, const std::string& simConfig, ItemMask mask) {
    Count = modules;
    TOverrides o = sim::test::FastModule();
    Sim = std::make_unique<TSimHarness>(modules, o, simConfig);
    for (int n = 1; n <= modules; ++n) ASSERT_TRUE(Sim->WaitRunning(n));
    S = std::make_unique<TStation>(Host, Dispatcher, Controls, Library);
    TStationContext& ctx = S->Context();
    ctx.ProgramDir = Dir.Path() + "/";
    const std::string pattern = Sim->Pattern();
    // Each port the station opens is a serial port on the harness's pattern, which leads to the
    // simulated modules' pseudo-terminals.
    ctx.MakePort = [pattern] { return std::make_unique<TSerialPort>(pattern); };
    ctx.Settings.Update([&](TestSettings& s) {
      s.FSelectedCount = static_cast<std::uint16_t>(modules);
      for (int i = 0; i < modules; ++i) s.FSelectedPorts[i] = static_cast<std::uint16_t>(i + 1);
      s.Enable_Test = static_cast<std::int32_t>(mask);
      // Every product item's timeout is 30 s; a test that needs a shorter one sets it again
      // afterwards, as the restart test does with BT_Timeout=2.
      for (std::int32_t* t : {&s.Serial_Timeout, &s.BT_Timeout, &s.DeviceName_Timeout, &s.TestingTime_Timeout,
                              &s.SerialNo_Timeout, &s.Logger_Timeout, &s.GIO_Timeout})
        *t = 30;
    });
    Dispatcher.Invoke([this] { S->Connect(); });
  }
  // The station shuts down on the dispatcher's thread and is destroyed before the dispatcher
  // stops.
  void TearDown() override {
    if (S) Dispatcher.Invoke([this] { S->Shutdown(); });
    S.reset();
    Dispatcher.Stop();
  }
  // Waits until every worker is idle, a second of SecondsClock per 500 ms.
  bool RunUntilIdle(int ms = 90000) {
    // With the default 90000 ms this makes up to 180 polls; each sleeps 500 ms, then on the
    // dispatcher ticks the station's timer once and asks AllIdle. False comes back only when no
    // poll found every worker idle.
    for (int waited = 0; waited < ms; waited += 500) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      bool idle = false;
      Dispatcher.Invoke([&] {
        S->TimerTimeOutTick();
        idle = S->AllIdle();
      });
      if (idle) return true;
    }
    return false;
  }
  TRecordWindow& Window(int n) { return *Host.Windows.at(n); }
  // Reads the [Extra] section of the program settings file afresh, so the test sees what the
  // station saved; "(missing)" means the key is absent.
  std::string IniValue(const std::string& key) {
    TIniFile ini;
    ini.LoadFile(ProgramSettingsPath(Dir.Path() + "/"));
    return ini.ReadString("Extra", key, "(missing)");
  }
  bool HasLog(int n, const std::string& line) {
    bool found = false;
    Dispatcher.Invoke([&] {
      const auto& log = Window(n).Log;
      found = std::find(log.begin(), log.end(), line) != log.end();
    });
    return found;
  }

  sim::test::TTempDir Dir;
  std::unique_ptr<TSimHarness> Sim;
  // Dispatcher is declared before Host, which holds a reference to it, so it is built first; S
  // comes last and so is destroyed first even without TearDown.
  TDispatcher Dispatcher;
  TRecordHost Host{Dispatcher};
  TNoControls Controls;
  TNullDownloadLibrary Library;
  std::unique_ptr<TStation> S;
  int Count = 0;
};

constexpr ItemMask kAllProductItems =
    itSerialFlash | itBTMac | itDeviceName | itTestingTime | itSerialNo | itLogger | itGIO;

// COM3's module rejects the BT MAC record and COM4 reports logger status 0000001A, while all seven
// product items run on four ports at once.
TEST_F(RecordsOnSim, FourPortsWriteDistinctNumbersAndProveThem) {
  Start(4,
        "[COM3]\nBadRecords=BtMac\n"
        "[COM4]\nLoggerStatus=0000001A\n",
        kAllProductItems);
  S->Context().AutoSerial = true;
  S->Context().Settings.Update([](TestSettings& s) {
    s.MacCounter = 0x00025BFFFFFE;  // the carry happens among these units
    s.MacRangeEnd = 0x00025CFFFFFF;
    s.SerialNo_Prefix = "AB";
    s.SerialNo_Infix = "0098";
    s.SerialNoCounter = 98;
    s.SerialNo_Postfix = "Z";
    s.DeviceName = "GPS-";
    s.BT_FailCode = "BT";
  });
  Dispatcher.Invoke([this] { S->TestSkipDL(); });
  ASSERT_TRUE(RunUntilIdle());

  std::set<std::string> macs;
  std::set<std::string> serials;
  std::set<std::string> names;
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("COM" + std::to_string(n));
    const std::string log = Sim->ReadLog(n);
    const auto written = Received(log, "PKVZ392,");
    ASSERT_EQ(written.size(), 1u) << log;
    macs.insert(written[0]);
    // The written fields hold the MAC low byte first: for "PKVZ392,FEFFFF,5B0200" the digits are
    // "FEFFFF5B0200", and taking byte pairs from the end gives "00:02:5B:FF:FF:FE".
    const std::string digits = written[0].substr(8, 6) + written[0].substr(15, 6);
    std::string colons;
    for (int i = 5; i >= 0; --i) colons += digits.substr(2 * i, 2) + (i ? ":" : "");
    // COM3 fails the BT write, and the test expects no serial number record to reach it.
    if (n == 3) {
      EXPECT_TRUE(HasLog(n, "     Fail(BT)!!   Write Fail!!"));
      EXPECT_TRUE(Received(log, "PKVZ399,1C0").empty());
      continue;
    }
    EXPECT_TRUE(HasLog(n, "     Pass!!   Write BT Mac(" + colons + ") into flash!!"));
    EXPECT_TRUE(HasLog(n, "     Pass!!   Serial Flash ID [C22015]"));
    // The whole MAC as it reads: every unit's name is its own.
    std::string tail;
    // Every third character starts a byte pair, so "00:02:5B:FF:FF:FE" becomes the name tail
    // "00025BFFFFFE".
    for (std::size_t i = 0; i < colons.size(); i += 3) tail += colons.substr(i, 2);
    EXPECT_TRUE(HasLog(n, "     Pass!!   Write Device Name(GPS-" + tail + ") into flash!!"));
    names.insert("GPS-" + tail);
    EXPECT_TRUE(HasLog(n, "     Receive the GIO Ack!!"));
    EXPECT_TRUE(HasLog(n, "     Pass!!   Logger function enable!!"));
    EXPECT_EQ(Received(log, "PKVZ182,6,1").size(), n == 4 ? 1u : 0u);  // short path without it
    const auto serial = Received(log, "PKVZ399,1C0,");
    ASSERT_EQ(serial.size(), 1u);
    std::string text;
    Dispatcher.Invoke([&] { text = Window(n).SerialNo; });
    serials.insert(text);
    EXPECT_TRUE(HasLog(n, "     Pass!!   Write Serial Number(" + text + ") into flash!!"));
  }
  // Four units, four MACs in a row across the carry; three serial numbers.
  EXPECT_EQ(macs, (std::set<std::string>{"PKVZ392,FEFFFF,5B0200", "PKVZ392,FFFFFF,5B0200",
                                         "PKVZ392,000000,5C0200", "PKVZ392,010000,5C0200"}));
  // Only three serial numbers, because COM3 failed before its serial number, yet its BT write
  // still took one of the four MACs; counter 98 runs up to AB0100Z.
  EXPECT_EQ(serials, (std::set<std::string>{"AB0098Z", "AB0099Z", "AB0100Z"}));
  EXPECT_EQ(names.size(), 3u);
  // The file keeps the next MAC, one past the last handed out (00025C000001), and the infix moves
  // on to 0101.
  EXPECT_EQ(IniValue("BT_Mac"), "00025C000002");
  EXPECT_EQ(IniValue("SerialNo_Infix"), "0101");
}

TEST_F(RecordsOnSim, ReadBtMacRunThenTheRewriteRunPutsEachUnitsOwnMacBack) {
  // The simulated modules already hold their MACs low byte first, so FFEE005B0200 reads back as
  // 00:02:5B:00:EE:FF.
  Start(2, "[COM1]\nBtMac=FFEE005B0200\n[COM2]\nBtMac=665544332211\n", itBTMac);
  TStationContext& ctx = S->Context();
  ctx.Settings.Update([](TestSettings& s) {
    s.MacCounter = 0x000000000100;
    s.MacRangeEnd = 0x0000000001FF;
  });
  // What the "ReadBTMAC" button does.
  Dispatcher.Invoke([&] {
    ctx.Settings.Update([&](TestSettings& s) {
      // The NMEA baud is saved and replaced by the BT baud before any worker starts.
      ctx.SavedNmeaBaud = s.Baudrate_NMEA;
      s.Baudrate_NMEA = s.Baudrate_NMEA_BT;
    });
    for (IPortWindow* w : S->PortWindows()) {
      // Read-only mode is set before each worker starts; the log then has the read line but no
      // [Bluetooth Mac Address] header, and the module receives no PKVZ392.
      ctx.BtMacReadOnly = 1;
      S->StartPortWorker(w);
    }
  });
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_TRUE(HasLog(1, "      Read BT Mac(00:02:5B:00:EE:FF) from flash!!"));
  EXPECT_TRUE(HasLog(2, "      Read BT Mac(11:22:33:44:55:66) from flash!!"));
  EXPECT_FALSE(HasLog(1, "[Bluetooth Mac Address]"));
  Dispatcher.Invoke([&] { EXPECT_EQ(Window(1).BtMac, "00:02:5B:00:EE:FF"); });
  EXPECT_TRUE(Received(Sim->ReadLog(1), "PKVZ392").empty());

  // The plain Test run writes each unit's own MAC back as it was read, so the counter stays at
  // 0x100 and BT_Mac is still absent from the file.
  Dispatcher.Invoke([this] { S->Test(); });
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(Received(Sim->ReadLog(1), "PKVZ392,"), std::vector<std::string>{"PKVZ392,FFEE00,5B0200"});
  EXPECT_EQ(Received(Sim->ReadLog(2), "PKVZ392,"), std::vector<std::string>{"PKVZ392,665544,332211"});
  EXPECT_TRUE(HasLog(1, "     Pass!!   Write BT Mac(00:02:5B:00:EE:FF) into flash!!"));
  EXPECT_TRUE(HasLog(2, "     Pass!!   Write BT Mac(11:22:33:44:55:66) into flash!!"));
  // No MAC was handed out: counter and file as they were.
  EXPECT_EQ(ctx.Settings.Get()->MacCounter, 0x100u);
  EXPECT_EQ(IniValue("BT_Mac"), "(missing)");

  // The next units on these ports ("Test (Skip DL)", as auto testing
  // presses it) are other modules: each gets a MAC of its own.
  Dispatcher.Invoke([this] { S->TestSkipDL(); });
  ASSERT_TRUE(RunUntilIdle());
  std::set<std::string> next;
  for (int n = 1; n <= 2; ++n) {
    const auto written = Received(Sim->ReadLog(n), "PKVZ392,");
    // Each port now has two writes, the rewrite and the new MAC, and index 1 is the new one.
    ASSERT_EQ(written.size(), 2u);
    next.insert(written[1]);
  }
  // 0x100 and 0x101 go out low byte first as "000100,000000" and "010100,000000", and the file
  // then holds 000000000102.
  EXPECT_EQ(next, (std::set<std::string>{"PKVZ392,000100,000000", "PKVZ392,010100,000000"}));
  EXPECT_EQ(IniValue("BT_Mac"), "000000000102");
}

// "Plug in and Test": a Stop while a tested module waits to be pulled out,
// then the timer's ticks: the module still in its socket gets no second run
// (no second MAC or serial number) until it has been pulled out.
TEST_F(RecordsOnSim, PlugInAndTestRetestsAModuleOnlyAfterItWasPulledOut) {
  Start(1, "", itBTMac | itSerialNo);
  TStationContext& ctx = S->Context();
  ctx.AutoSerial = true;
  ctx.Settings.Update([](TestSettings& s) {
    s.MacCounter = 0x00025B000040;
    s.MacRangeEnd = 0x00025BFFFFFF;
    s.SerialNo_Prefix = "VT";
    s.SerialNo_Infix = "0053";
    s.SerialNoCounter = 53;
    s.AutoTest_Type = 1;
  });
  ctx.AutoTesting = true;
  // waitFor ticks the download timer every 100 ms for up to 600 rounds, about a minute, and
  // returns whether the line showed up.
  auto waitFor = [&](const std::string& line) {
    for (int i = 0; i < 600 && !HasLog(1, line); ++i) {
      Dispatcher.Invoke([this] { S->TimerDLTick(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return HasLog(1, line);
  };
  Dispatcher.Invoke([this] { S->TestSkipDL(); });
  ASSERT_TRUE(waitFor("Wait for pulling out..."));
  ASSERT_TRUE(HasLog(1, "     Pass!!   Write Serial Number(VT0053) into flash!!"));
  Dispatcher.Invoke([&] {
    S->Stop();
    // The log is cleared together with the Stop, so the waits below see only lines of the new run.
    Window(1).Log.clear();
  });
  // The ticks start a new run: it waits for the module to leave first.
  ASSERT_TRUE(waitFor("Wait for pluging in..."));
  // The new run first waits for the module to leave; neither it nor the TestSkipDL below writes
  // again, so the module's log keeps one MAC and one serial number.
  EXPECT_TRUE(HasLog(1, "Wait for pulling out..."));
  Dispatcher.Invoke([this] { S->TestSkipDL(); });  // nor does "Test" re-test it
  ASSERT_TRUE(waitFor("Wait for pluging in..."));
  EXPECT_EQ(Received(Sim->ReadLog(1), "PKVZ392,").size(), 1u);
  EXPECT_EQ(Received(Sim->ReadLog(1), "PKVZ399,1C0,").size(), 1u);

  // Auto testing ends and the plug modes are cleared before TearDown shuts the station down.
  ctx.AutoTesting = false;
  Dispatcher.Invoke([this] { S->ClearPlugModes(); });
}

TEST_F(RecordsOnSim, ModuleThatNeverRestartsAfterTheWriteTimesOut) {
  // RestartAfterWrite=0 keeps the module from restarting after the write, and BT_Timeout is cut to
  // 2 s so the item times out soon.
  Start(1, "[Module]\nRestartAfterWrite=0\n", itBTMac);
  S->Context().Settings.Update([](TestSettings& s) {
    s.MacCounter = 0x10;
    s.MacRangeEnd = 0xFF;
    s.BT_Timeout = 2;
    s.BT_FailCode = "BT";
  });
  Dispatcher.Invoke([this] { S->TestSkipDL(); });
  ASSERT_TRUE(RunUntilIdle());
  bool timedOut = false;
  Dispatcher.Invoke([&] {
    // Only the prefix is matched, since the bracket holds a number.
    for (const auto& l : Window(1).Log) timedOut |= l.rfind("     Fail(BT)!!   TimeOut!! [", 0) == 0;
  });
  EXPECT_TRUE(timedOut);
  // 0x10 goes out low byte first as "100000,000000"; the file's next MAC, 000000000011, shows that
  // it counts as handed out even though the item failed.
  EXPECT_EQ(Received(Sim->ReadLog(1), "PKVZ392,"), std::vector<std::string>{"PKVZ392,100000,000000"});
  EXPECT_EQ(IniValue("BT_Mac"), "000000000011");
}

}  // namespace
}  // namespace veltora::testing
