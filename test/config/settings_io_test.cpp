#include "config/settings_io.h"

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/temp_dir.h"

namespace veltora {
namespace {

using testing::ReadText;
using testing::TTempDir;
using testing::WriteText;

constexpr ItemMask kEveryItem = 0xFFFFFF;

std::string Hex(std::uint32_t v) {
  std::ostringstream s;
  s << std::hex << std::uppercase << v;
  return s.str();
}

// Records every library call; loads succeed when told to.
class TRecordingLibrary : public TNullDownloadLibrary {
 public:
  std::vector<std::string> Calls;
  bool LoadsSucceed = false;

  std::uint32_t DlSetDaChip(DlHandle h, std::uint32_t chip) override {
    Calls.push_back("SetDaChip " + std::to_string(h) + " " + Hex(chip));
    return 0;
  }
  std::uint32_t DlLoadDa(DlHandle h, const std::string& path) override {
    Calls.push_back("LoadDa " + std::to_string(h) + " " + path);
    return LoadsSucceed ? 0 : kDlNotLoaded;
  }
  std::uint32_t DlLoadScatter(DlHandle h, const std::string& path) override {
    Calls.push_back("LoadScatter " + std::to_string(h) + " " + path);
    return 0;
  }
  std::uint32_t DlSetRomOption(DlHandle h, std::uint32_t option) override {
    Calls.push_back("SetRomOption " + std::to_string(h) + " " + std::to_string(option));
    return 0;
  }
  std::function<void()> DuringLoadRom;  // stands for a worker acting while a load runs
  std::uint32_t DlLoadRom(DlHandle h, int image, const std::string& path) override {
    if (DuringLoadRom) DuringLoadRom();
    Calls.push_back("LoadRom " + std::to_string(h) + " " + std::to_string(image) + " " + path);
    return LoadsSucceed ? 0 : kDlNotLoaded;
  }
  std::uint32_t DlEnableRom(DlHandle h, int image, int enable) override {
    Calls.push_back("EnableRom " + std::to_string(h) + " " + std::to_string(image) + " " + std::to_string(enable));
    return 0;
  }
};

class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() {
    State.FDaHandle = 11;
    State.FRomHandle = 22;
    State.FCusRomHandle = 33;
    State.ScatterFile = Dir.Path("scat.txt");
  }
  std::string Path() const { return Dir.Path("Veltora.ini"); }
  TSettingsLoadResult Load(const std::string& text) {
    WriteText(Path(), text);
    return LoadSettings(Path(), Settings, Host, Library, State);
  }

  TTempDir Dir;
  TestSettings Settings;
  TSettingsHostState Host;
  TRecordingLibrary Library;
  TLibraryState State;
};

TEST_F(SettingsFile, WithoutAFileTheStationStartsOnCom1WithTheOtherSeries) {
  ASSERT_TRUE(LoadSettings(Dir.Path("none.ini"), Settings, Host, Library, State));
  EXPECT_EQ(Settings.FSelectedCount, 1);
  EXPECT_EQ(Settings.FSelectedPorts[0], 1);
  EXPECT_EQ(Settings.Baudrate_NMEA, 38400);
  EXPECT_EQ(Settings.Baudrate_Update, 4);
  EXPECT_EQ(Settings.Enable_Test, 1);
  EXPECT_FALSE(Settings.Chip7110);
  EXPECT_FALSE(Host.S7110);
  EXPECT_EQ(Host.UpdateBaudChecked, 4);
  EXPECT_EQ(Settings.PortDevice, "/dev/ttyUSB{n-1}");
  EXPECT_EQ(Settings.GIO_List, 0x1F1u);
  EXPECT_EQ(Settings.SerialNoCounter, 0u);
  EXPECT_EQ(Library.Calls, std::vector<std::string>{"SetDaChip 11 C00"});
}

struct KeyCase {
  const char* Name;
  const char* Ini;
  std::function<void(const TestSettings&)> Check;
};

TEST_F(SettingsFile, KeyConversionTable) {
  const KeyCase cases[] = {
      {"ComSelect with an empty piece", "[System]\nComSelect=3,,5\n",
       [](const TestSettings& s) {
         EXPECT_EQ(s.FSelectedCount, 2);
         EXPECT_EQ(s.FSelectedPorts[0], 3);
         EXPECT_EQ(s.FSelectedPorts[1], 5);
         EXPECT_EQ(s.FSelectedPorts[2], 0);
       }},
      {"ComSelect present but empty selects none", "[System]\nComSelect=\n",
       [](const TestSettings& s) { EXPECT_EQ(s.FSelectedCount, 0); }},
      {"ComSelect pieces count by their leading digits", "[System]\nComSelect=7x,9\n",
       [](const TestSettings& s) {
         ASSERT_EQ(s.FSelectedCount, 2);
         EXPECT_EQ(s.FSelectedPorts[0], 7);
         EXPECT_EQ(s.FSelectedPorts[1], 9);
       }},
      // A piece without digits would select "COM0", which no port can be.
      {"ComSelect naming no port takes the default", "[System]\nComSelect=7x,abc,9\n",
       [](const TestSettings& s) {
         ASSERT_EQ(s.FSelectedCount, 1);
         EXPECT_EQ(s.FSelectedPorts[0], 1);
       }},
      {"ComSelect keeps the first 16 numbers",
       "[System]\nComSelect=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,\n",
       [](const TestSettings& s) {
         ASSERT_EQ(s.FSelectedCount, 16);
         EXPECT_EQ(s.FSelectedPorts[15], 16);
       }},
      {"ComSelect number beyond any port takes the default", "[System]\nComSelect=70000,2\n",
       [](const TestSettings& s) {
         ASSERT_EQ(s.FSelectedCount, 1);
         EXPECT_EQ(s.FSelectedPorts[0], 1);
       }},
      {"non-numeric integer takes the default", "[Basic]\nHz_Timeout=abc\n",
       [](const TestSettings& s) { EXPECT_EQ(s.Hz_Timeout, 5); }},
      {"hexadecimal integer", "[Basic]\nSignal_Timeout=0x1F\n",
       [](const TestSettings& s) { EXPECT_EQ(s.Signal_Timeout, 31); }},
      {"float from its 15-digit form", "[Basic]\nSignal_Phase_Ratio=0.850000023841858\n",
       [](const TestSettings& s) { EXPECT_EQ(s.Signal_Phase_Ratio, 0.85f); }},
      {"non-numeric float takes the default", "[Basic]\nSignal_CNR_Threshold=high\n",
       [](const TestSettings& s) { EXPECT_EQ(s.Signal_CNR_Threshold, 40.0f); }},
      {"present but empty text reads empty", "[Basic]\nVersion_KVZ=\n",
       [](const TestSettings& s) { EXPECT_EQ(s.Version_KVZ, ""); }},
      {"missing text takes the default", "[Basic]\n",
       [](const TestSettings& s) { EXPECT_EQ(s.Version_KVZ, "Ostra_1.8"); }},
      {"SVid outside 1..32 takes the default", "[Basic]\nSVid=285\n",
       [](const TestSettings& s) { EXPECT_EQ(s.SVid, 29); }},
      {"G+G non-zero is a GLONASS fix", "[Basic]\nG+G=2\n",
       [](const TestSettings& s) { EXPECT_TRUE(s.GlonassFix); }},
      {"BT_Mac of 11 characters reads as zeros", "[Extra]\nBT_Mac=A1B2C3D4E5F\n",
       [](const TestSettings& s) { EXPECT_EQ(s.MacCounter, 0u); }},
      {"BT_Mac most significant byte first", "[Extra]\nBT_Mac=A1B2C3D4E5F6\nBT_MacE=a1b2c3d4e5ff\n",
       [](const TestSettings& s) {
         EXPECT_EQ(s.MacCounter, 0xA1B2C3D4E5F6u);
         EXPECT_EQ(s.MacRangeEnd, 0xA1B2C3D4E5FFu);
       }},
      {"SerialNo_Infix hexadecimal", "[Extra]\nSerialNo_Hex=1\nSerialNo_Infix=1A\n",
       [](const TestSettings& s) { EXPECT_EQ(s.SerialNoCounter, 26u); }},
      {"SerialNo_Infix decimal", "[Extra]\nSerialNo_Hex=0\nSerialNo_Infix=0123\n",
       [](const TestSettings& s) { EXPECT_EQ(s.SerialNoCounter, 123u); }},
      {"GIO_List is hexadecimal", "[Extra]\nGIO_List=1F1\n",
       [](const TestSettings& s) { EXPECT_EQ(s.GIO_List, 0x1F1u); }},
      {"PortDevice pattern", "[System]\nPortDevice=/dev/veltora/COM{n}\n",
       [](const TestSettings& s) { EXPECT_EQ(s.PortDevice, "/dev/veltora/COM{n}"); }},
      {"empty PortDevice keeps the default", "[System]\nPortDevice=\n",
       [](const TestSettings& s) { EXPECT_EQ(s.PortDevice, "/dev/ttyUSB{n-1}"); }},
      {"Device Name with a space", "[Extra]\nDevice Name=Tracker 9\n",
       [](const TestSettings& s) { EXPECT_EQ(s.DeviceName, "Tracker 9"); }},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Settings = TestSettings{};
    ASSERT_TRUE(Load(c.Ini));
    c.Check(Settings);
  }
}

struct StopCase {
  const char* Key;
  const char* Ini;
};

TEST_F(SettingsFile, ConversionErrorStopsTheLoadAndLeavesLaterKeysUntouched) {
  const StopCase cases[] = {
      {"BT_Mac", "[Extra]\nSerial_Timeout=7\nBT_Mac=0011223344GG\nBT_Timeout=9\n"},
      {"BT_MacE", "[Extra]\nSerial_Timeout=7\nBT_MacE=0112233445XY\nBT_Timeout=9\n"},
      {"SerialNo_Infix", "[Extra]\nSerial_Timeout=7\nSerialNo_Infix=\nBT_Timeout=9\n"},
      {"SerialNo_Infix", "[Extra]\nSerial_Timeout=7\nSerialNo_Infix=12a\nBT_Timeout=9\n"},
      {"SerialNo_Infix", "[Extra]\nSerial_Timeout=7\nSerialNo_Hex=1\nSerialNo_Infix=123456789\n"},
      {"GIO_List", "[Extra]\nSerial_Timeout=7\nGIO_List=XYZ\nBT_Timeout=9\n"},
      {"GIO_List", "[Extra]\nSerial_Timeout=7\nGIO_List=\nBT_Timeout=9\n"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.Ini);
    Settings = TestSettings{};
    Settings.GIO_Timeout = -1;  // after every stopping key
    Settings.Chip7110 = true;
    Settings.CusROM_Baudrate = -1;
    Host = TSettingsHostState{};
    std::string ini = std::string(c.Ini) + "GIO_Timeout=3\nCusROM_Baudrate=9600\n[Option]\n7110=0\n";
    TSettingsLoadResult r = Load(ini);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Key, c.Key);
    EXPECT_NE(r.Message.find(c.Key), std::string::npos) << r.Message;
    EXPECT_EQ(Settings.Serial_Timeout, 7);  // before the key: taken
    EXPECT_EQ(Settings.GIO_Timeout, -1);    // after it: previous value
    EXPECT_EQ(Settings.CusROM_Baudrate, -1);
    EXPECT_TRUE(Settings.Chip7110);
    EXPECT_TRUE(Host.S7110);  // the menu was not switched
  }
}

TEST_F(SettingsFile, At7110StartUpTheDaOfTheSeriesSelectedWhileReadingIsLoaded) {
  Library.LoadsSucceed = true;
  ASSERT_TRUE(Load(
      "[Basic]\nFlashDownload_DA7110_Path=/fw/da7110.bin\nFlashDownload_DA7120_Path=/fw/da7120.bin\n"
      "[Option]\n7110=0\n"));
  EXPECT_EQ(Library.Calls, (std::vector<std::string>{"SetDaChip 11 100800", "LoadDa 11 /fw/da7110.bin",
                                                     "SetDaChip 11 C00"}));
  EXPECT_TRUE(State.DaLoaded);
  EXPECT_EQ(Host.StatusText[0][1], "/fw/da7110.bin");
  EXPECT_EQ(Settings.FlashDownload_DA7120_Path, "/fw/da7120.bin");  // stored, not loaded
  EXPECT_FALSE(Settings.Chip7110);
  EXPECT_FALSE(Host.S7110);
}

TEST_F(SettingsFile, OthersSeriesSelectedLoadsItsOwnDa) {
  Host.S7110 = false;
  ASSERT_TRUE(Load("[Basic]\nFlashDownload_DA7110_Path=/a\nFlashDownload_DA7120_Path=/b\n[Option]\n7110=1\n"));
  EXPECT_EQ(Library.Calls,
            (std::vector<std::string>{"SetDaChip 11 C00", "LoadDa 11 /b", "SetDaChip 11 100800"}));
  EXPECT_FALSE(State.DaLoaded);  // the library said no
  EXPECT_EQ(Host.StatusText[0][1], "/b");
  EXPECT_TRUE(Host.S7110);
}

TEST_F(SettingsFile, RomAndCustomRomGoThroughTheScatterSequence) {
  Library.LoadsSucceed = true;
  ASSERT_TRUE(Load("[Basic]\nFlashDownload_ROM_Path=/fw/main.bin\n[Extra]\nCusROM_Path=/fw/cus.bin\n"));
  EXPECT_EQ(Library.Calls, (std::vector<std::string>{
                               "LoadScatter 22 " + State.ScatterFile, "SetRomOption 22 256", "LoadRom 22 0 /fw/main.bin",
                               "EnableRom 22 0 1", "LoadScatter 33 " + State.ScatterFile, "SetRomOption 33 256",
                               "LoadRom 33 0 /fw/cus.bin", "EnableRom 33 0 1", "SetDaChip 11 C00"}));
  EXPECT_TRUE(State.RomLoaded);
  EXPECT_TRUE(State.CusRomLoaded);
  EXPECT_EQ(Host.StatusText[0][3], "/fw/main.bin");
  EXPECT_EQ(Host.StatusText[1][1], "/fw/cus.bin");
  EXPECT_EQ(Host.RomDialogFile, "/fw/main.bin");
  EXPECT_EQ(Host.CusRomDialogFile, "/fw/cus.bin");
}

TEST_F(SettingsFile, ProfileWithEmptyRomPathLeavesTheLoadedRomInPlace) {
  Library.LoadsSucceed = true;
  ASSERT_TRUE(Load("[Basic]\nFlashDownload_ROM_Path=/fw/main.bin\n"));
  Library.LoadsSucceed = false;
  Library.Calls.clear();
  ASSERT_TRUE(Load("[Basic]\nFlashDownload_ROM_Path=\n"));
  EXPECT_EQ(Settings.FlashDownload_ROM_Path, "/fw/main.bin");
  EXPECT_TRUE(State.RomLoaded);
  EXPECT_EQ(Host.StatusText[0][3], "/fw/main.bin");
  EXPECT_EQ(Library.Calls, std::vector<std::string>{"SetDaChip 11 C00"});
}

TEST_F(SettingsFile, FailedLoadNeverClearsALoadedFlag) {
  Library.LoadsSucceed = true;
  ASSERT_TRUE(Load("[Basic]\nFlashDownload_ROM_Path=/fw/a.bin\n"));
  Library.LoadsSucceed = false;
  ASSERT_TRUE(Load("[Basic]\nFlashDownload_ROM_Path=/fw/b.bin\n"));
  EXPECT_TRUE(State.RomLoaded);
  EXPECT_EQ(Settings.FlashDownload_ROM_Path, "/fw/b.bin");
  EXPECT_EQ(Host.StatusText[0][3], "/fw/b.bin");
}

TEST_F(SettingsFile, LoadingSwitchesAutoTestingOnButNeverOff) {
  ASSERT_TRUE(Load("[System]\nAutoTest_Enable=1\n"));
  EXPECT_TRUE(Host.AutoTesting);
  EXPECT_TRUE(Settings.AutoTest_Enable);
  ASSERT_TRUE(Load("[System]\nAutoTest_Enable=0\n"));
  EXPECT_TRUE(Host.AutoTesting);
  EXPECT_TRUE(Settings.AutoTest_Enable);
}

TEST_F(SettingsFile, BaudRateOffTheMenuIsUsedAndChecksNothing) {
  ASSERT_TRUE(Load("[System]\nBaudrate_NMEA=230400\nBaudrate_NMEA(BT)=9600\n"));
  EXPECT_EQ(Settings.Baudrate_NMEA, 230400);
  EXPECT_EQ(Host.NmeaBaudChecked, 0);
  EXPECT_EQ(Host.NmeaBtBaudChecked, 9600);
}

TEST_F(SettingsFile, DownloadRateIndexOffTheTableTakesTheDefaultAndItsMenuItem) {
  const TSettingsLoadResult r = Load("[System]\nBaudrate_Update=11\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(Settings.Baudrate_Update, 4);
  EXPECT_EQ(Host.UpdateBaudChecked, 4);
  ASSERT_EQ(r.Replaced.size(), 1u);
  EXPECT_EQ(r.Replaced[0].Key, "Baudrate_Update");
}

TEST_F(SettingsFile, SignalCurvesMarkFollowsDopplerEnable) {
  ASSERT_TRUE(Load("[Extra]\nDopplerEnable=1\n"));
  EXPECT_TRUE(Host.SignalCurves);
  EXPECT_EQ(Host.CurvesPeriod, TCurvesPeriod::TenMinutes);
  ASSERT_TRUE(Load("[Extra]\nDopplerEnable=0\n"));
  EXPECT_FALSE(Host.SignalCurves);
}

TEST_F(SettingsFile, UnreadableFileChangesNothingAndIsNeverOverwritten) {
  std::filesystem::create_directory(Path());
  Settings.Hz_Timeout = 77;
  TSettingsLoadResult r = LoadSettings(Path(), Settings, Host, Library, State);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(Settings.Hz_Timeout, 77);
  EXPECT_TRUE(Library.Calls.empty());
  std::string error;
  EXPECT_FALSE(SaveSettings(Path(), Settings, Host, AvailableItems, &error));
  EXPECT_FALSE(error.empty());
  TSettingsStore store;
  EXPECT_FALSE(WriteMacCounter(Path(), store));
  EXPECT_TRUE(std::filesystem::is_directory(Path()));
}

TEST_F(SettingsFile, SaveWritesTheProgramsForms) {
  Settings.FSelectedCount = 2;
  Settings.FSelectedPorts = {3, 5};
  Settings.GIO_List = 0x1F1;
  Settings.MacCounter = 0x00A1B2C3D4E5;
  Settings.SerialNo_Hex = true;
  Settings.GlonassFix = true;
  Host.AutoTesting = true;
  Host.SignalCurves = true;
  Host.S7110 = false;
  Settings.Chip7110 = true;  // the menu mark decides
  ASSERT_TRUE(SaveSettings(Path(), Settings, Host, kEveryItem));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(Path()), TIniLoadStatus::Loaded);
  EXPECT_EQ(ini.ReadString("System", "ComSelect", "?"), "3,5,");
  EXPECT_EQ(ini.ReadString("System", "AutoTest_Enable", "?"), "1");
  EXPECT_EQ(ini.ReadString("System", "PortDevice", "?"), "/dev/ttyUSB{n-1}");
  EXPECT_EQ(ini.ReadString("Basic", "Signal_Phase_Ratio", "?"), "0.850000023841858");
  EXPECT_EQ(ini.ReadString("Basic", "G+G", "?"), "1");
  EXPECT_EQ(ini.ReadString("Extra", "GIO_List", "?"), "000001F1");
  EXPECT_EQ(ini.ReadString("Extra", "BT_Mac", "?"), "00A1B2C3D4E5");
  EXPECT_EQ(ini.ReadString("Extra", "BT_MacE", "?"), "000000000000");
  EXPECT_EQ(ini.ReadString("Extra", "SerialNo_Hex", "?"), "1");
  EXPECT_EQ(ini.ReadString("Extra", "DopplerEnable", "?"), "1");
  EXPECT_EQ(ini.ReadString("Option", "7110", "?"), "0");
  EXPECT_FALSE(ini.HasKey("Extra", "KVZ"));

  Settings.FSelectedCount = 0;
  ASSERT_TRUE(SaveSettings(Path(), Settings, Host, kEveryItem));
  ASSERT_EQ(ini.LoadFile(Path()), TIniLoadStatus::Loaded);
  EXPECT_EQ(ini.ReadString("System", "ComSelect", "?"), "");
}

TEST_F(SettingsFile, SaveThenLoadGivesTheSameRecord) {
  Settings.FSelectedCount = 3;
  Settings.FSelectedPorts = {4, 9, 16};
  Settings.Update_Hz = 10.0f;
  Settings.Signal_TCXO_Drift = 0.1f;
  Settings.Version_KVZ = "Ostra_2.0 beta";
  Settings.MacCounter = 0xFFFFFFFFFFFF;
  Settings.MacRangeEnd = 0x123456789ABC;
  Settings.GIO_List = 0xDEADBEEF;
  Settings.SerialNo_Hex = true;
  Settings.SerialNo_Infix = "00FF";
  Settings.SVid = 32;  // the highest GPS satellite
  ASSERT_TRUE(SaveSettings(Path(), Settings, Host, kEveryItem));
  TestSettings back;
  TSettingsHostState host2;
  ASSERT_TRUE(LoadSettings(Path(), back, host2, Library, State));
  EXPECT_EQ(back.FSelectedCount, 3);
  EXPECT_EQ(back.FSelectedPorts, Settings.FSelectedPorts);
  EXPECT_EQ(back.Update_Hz, 10.0f);
  EXPECT_EQ(back.Signal_TCXO_Drift, 0.1f);
  EXPECT_EQ(back.Version_KVZ, "Ostra_2.0 beta");
  EXPECT_EQ(back.MacCounter, 0xFFFFFFFFFFFFu);
  EXPECT_EQ(back.MacRangeEnd, 0x123456789ABCu);
  EXPECT_EQ(back.GIO_List, 0xDEADBEEFu);
  EXPECT_EQ(back.SerialNoCounter, 0xFFu);
  EXPECT_EQ(back.SVid, 32);
  EXPECT_TRUE(host2.S7110);  // the form's default mark was saved
}

TEST_F(SettingsFile, ProductWithoutExtraItemsSavesNoExtraKeysButReadsThem) {
  ASSERT_TRUE(Load("[Extra]\nBT_Timeout=8\n"));
  EXPECT_EQ(Settings.BT_Timeout, 8);
  Settings.BT_Timeout = 9;
  std::filesystem::remove(Path());
  ASSERT_TRUE(SaveSettings(Path(), Settings, Host));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(Path()), TIniLoadStatus::Loaded);
  EXPECT_FALSE(ini.HasSection("Extra"));
  EXPECT_TRUE(ini.HasSection("Option"));
}

TEST_F(SettingsFile, SelectedSeriesWithoutAPathSavesTheDaDialogsFile) {
  Host.S7110 = true;
  Host.DaDialogFile = "/fw/chosen.bin";
  Settings.FlashDownload_DA7120_Path = "/fw/others.bin";
  ASSERT_TRUE(SaveSettings(Path(), Settings, Host));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(Path()), TIniLoadStatus::Loaded);
  EXPECT_EQ(ini.ReadString("Basic", "FlashDownload_DA7110_Path", "?"), "/fw/chosen.bin");
  EXPECT_EQ(ini.ReadString("Basic", "FlashDownload_DA7120_Path", "?"), "/fw/others.bin");
}

// A station's file in the program's own forms, with the operator's notes, a
// key and a section the program does not know, and values for "Extra" keys
// this product does not save.
const char kRichSample[] =
    "; Line 3, station B. Do not edit during a shift.\r\n"
    "[System]\r\n"
    "ComSelect=3,4,5,6,\r\n"
    "Baudrate_NMEA=115200\r\n"
    "Baudrate_NMEA(BT)=38400\r\n"
    "Baudrate_Update=1\r\n"
    "Enable_Test=12383\r\n"
    "AutoTest_Enable=1\r\n"
    "AutoTest_Type=1\r\n"
    "AutoTest_Timer=60\r\n"
    "PortDevice=/dev/veltora/COM{n}\r\n"
    "Operator=J. Smith\r\n"
    "\r\n"
    "[Basic]\r\n"
    "FlashDownload_DA7110_Path=/opt/fw/DA_7110.bin\r\n"
    "FlashDownload_DA7120_Path=/opt/fw/DA_7120.bin\r\n"
    "FlashDownload_ROM_Path=/opt/fw/ROM_2.3.bin\r\n"
    "FlashDownload_FailCode=Download\r\n"
    "Update_Hz=5\r\n"
    "Hz_Timeout=6\r\n"
    "; customer asked for 1.9 from March\r\n"
    "Version_KVZ=Ostra_1.9\r\n"
    "Version_Customer=0042\r\n"
    "Version_Product_Model=GT-31\r\n"
    "Version_SDKver=SDK 4.1\r\n"
    "Version_Timeout=5\r\n"
    "Version_FailCode=Version\r\n"
    "SVid=12\r\n"
    "AcqTime_Timeout=10\r\n"
    "AcqTime_FailCode=Acq\r\n"
    "BitSync_Timeout=5\r\n"
    "BitSync_FailCode=BitSync\r\n"
    "Signal_Phase_Ratio=0.850000023841858\r\n"
    "TCXO_Drift_Spec=25\r\n"
    "Signal_Phase_FailCode=Phase\r\n"
    "Signal_TCXO_Offset=2.5\r\n"
    "Signal_TCXO_Drift=7\r\n"
    "Signal_TCXO_FailCode=TCXO\r\n"
    "Signal_CNR_Threshold=38.5\r\n"
    "Signal_CNR_Dev=1.10000002384186\r\n"
    "Signal_CNR_FailCode=CNR\r\n"
    "Signal_Timeout=20\r\n"
    "ColdStart_Timeout=90\r\n"
    "ColdStart_FailCode=CTTFF\r\n"
    "G+G=1\r\n"
    "Reset_Timeout=5\r\n"
    "Reset_FailCode=Reset\r\n"
    "NMEA_Freq_GLL=0\r\n"
    "NMEA_Freq_RMC=1\r\n"
    "NMEA_Freq_VTG=1\r\n"
    "NMEA_Freq_GSA=1\r\n"
    "NMEA_Freq_GSV=5\r\n"
    "NMEA_Freq_GGA=1\r\n"
    "NMEA_Freq_ZDA=0\r\n"
    "NMEA_Freq_MCHN=0\r\n"
    "NMEA_Timeout=5\r\n"
    "NMEA_FailCode=NMEA\r\n"
    "\r\n"
    "[Extra]\r\n"
    "BT_Mac=00a1b2c3d4e5\r\n"
    "BT_MacE = 00A1B2C3FFFF\r\n"
    "GIO_List=1F1\r\n"
    "SerialNo_Infix=000123\r\n"
    "KVZ=569007BA12188F88F146ACA88DE161D8A98E4EF4ACD7449DC1C162577390A9E1ED67ECFD53325088631FE30A8557DA"
    "01F58BE85B30CB475D96B8D2F7D9C3BEA1BED0AC04928E5401C50975FB2DE8F745E97C4490BD1445331D1FD24178F03A435E12F630\r\n"
    "\r\n"
    "[Fixture]\r\n"
    "; pogo pins replaced 2024-02-01\r\n"
    "Sockets=4\r\n"
    "\r\n"
    "[Option]\r\n"
    "7110=1\r\n";

TEST_F(SettingsFile, LoadThenSaveOfARichFileChangesNoByte) {
  ASSERT_TRUE(Load(kRichSample));
  ASSERT_TRUE(SaveSettings(Path(), Settings, Host));
  EXPECT_EQ(ReadText(Path()), kRichSample);
}

TEST_F(SettingsFile, ChangingOneValueRewritesOnlyItsLine) {
  ASSERT_TRUE(Load(kRichSample));
  Settings.Version_KVZ = "Ostra_2.0";
  Settings.FSelectedCount = 1;
  ASSERT_TRUE(SaveSettings(Path(), Settings, Host));
  std::string expected = kRichSample;
  expected.replace(expected.find("Version_KVZ=Ostra_1.9"), 21, "Version_KVZ=Ostra_2.0");
  expected.replace(expected.find("ComSelect=3,4,5,6,"), 18, "ComSelect=3,");
  EXPECT_EQ(ReadText(Path()), expected);
}

TEST_F(SettingsFile, ProfileSaveAddsMissingKeysAndKeepsForeignOnes) {
  WriteText(Path(), "[Fixture]\nSockets=4\n[Basic]\nSVid=3\n");
  ASSERT_TRUE(SaveSettings(Path(), Settings, Host));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(Path()), TIniLoadStatus::Loaded);
  EXPECT_EQ(ini.ReadString("Fixture", "Sockets", ""), "4");
  EXPECT_EQ(ini.ReadString("Basic", "SVid", ""), "29");
  EXPECT_EQ(ini.ReadString("Basic", "NMEA_FailCode", ""), "NMEA");
  EXPECT_EQ(ReadText(Path()).rfind("[Fixture]\nSockets=4\n[Basic]\nSVid=29\n", 0), 0u);
}

TEST_F(SettingsFile, PerUnitWritersTouchOnlyTheirKey) {
  WriteText(Path(), kRichSample);
  TSettingsStore store;
  store.Update([](TestSettings& s) {
    s.MacCounter = 0x00A1B2C3D4E6;
    s.SerialNo_Infix = "000124";
    s.Version_KVZ = "not written by a per-unit writer";
  });
  ASSERT_TRUE(WriteMacCounter(Path(), store));
  ASSERT_TRUE(WriteSerialNoInfix(Path(), store));
  std::string expected = kRichSample;
  expected.replace(expected.find("BT_Mac=00a1b2c3d4e5"), 19, "BT_Mac=00A1B2C3D4E6");
  expected.replace(expected.find("SerialNo_Infix=000123"), 21, "SerialNo_Infix=000124");
  EXPECT_EQ(ReadText(Path()), expected);
}

TEST_F(SettingsFile, ConcurrentPerUnitWritersLoseNoUpdate) {
  WriteText(Path(), kRichSample);
  constexpr int kRounds = 40;
  TSettingsStore store;
  std::thread mac([&] {
    for (int i = 1; i <= kRounds; ++i) {
      store.Update([](TestSettings& s) { ++s.MacCounter; });
      ASSERT_TRUE(WriteMacCounter(Path(), store));
    }
  });
  std::thread serial([&] {
    for (int i = 1; i <= kRounds; ++i) {
      store.Update([](TestSettings& s) { s.SerialNo_Infix = std::to_string(++s.SerialNoCounter); });
      ASSERT_TRUE(WriteSerialNoInfix(Path(), store));
    }
  });
  mac.join();
  serial.join();
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(Path()), TIniLoadStatus::Loaded);
  EXPECT_EQ(ini.ReadString("Extra", "BT_Mac", ""), FormatMac(kRounds));
  EXPECT_EQ(ini.ReadString("Extra", "SerialNo_Infix", ""), std::to_string(kRounds));
  EXPECT_EQ(ini.ReadString("Fixture", "Sockets", ""), "4");
}

TEST_F(SettingsFile, StoreLoadPublishesAWholeNewSnapshot) {
  TSettingsStore store;
  auto before = store.Get();
  WriteText(Path(), "[Basic]\nVersion_KVZ=Ostra_3\n[Extra]\nGIO_List=zz\n");
  TSettingsLoadResult r = LoadSettings(Path(), store, Host, Library, State);
  EXPECT_FALSE(r.Ok);
  auto after = store.Get();
  EXPECT_NE(before.get(), after.get());
  EXPECT_EQ(before->Version_KVZ, "Ostra_1.8");  // a reader's snapshot never changes
  EXPECT_EQ(after->Version_KVZ, "Ostra_3");
}

// A load stopped by a bad value, then the save at exit: the keys from the bad
// one on were never read, so the save leaves their lines as they are.
struct UnreadCase {
  std::string name;
  std::string StopKey;
  std::string BadLine;
};

class FailedStartUpLoad : public SettingsFile, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(FailedStartUpLoad, SaveLeavesTheKeysItDidNotReadAsTheyAre) {
  const UnreadCase& c = GetParam();
  const std::string after =
      "GIO_Timeout=3\nCusROM_Baudrate=9600\nDopplerEnable=0\nCusROM_FailCode=Flash!\n[Option]\n7110=0\n";
  WriteText(Path(), "[System]\nComSelect=2,\n[Extra]\nSerial_Timeout=7\n" + c.BadLine + "\n" + after);
  TSettingsStore store;
  const TSettingsLoadResult r = LoadSettings(Path(), store, Host, Library, State);
  ASSERT_FALSE(r.Ok);
  EXPECT_EQ(r.Key, c.StopKey);
  EXPECT_TRUE(Host.S7110);  // the series was not switched: [Option] was never read
  EXPECT_EQ(store.Get()->Serial_Timeout, 7);
  EXPECT_EQ(store.Get()->FSelectedPorts[0], 2);

  std::string error;
  ASSERT_TRUE(SaveSettings(Path(), store, Host, kEveryItem, &error)) << error;
  const std::string saved = ReadText(Path());
  for (const std::string& line : {c.BadLine, std::string("GIO_Timeout=3"), std::string("CusROM_Baudrate=9600"),
                                 std::string("DopplerEnable=0"), std::string("CusROM_FailCode=Flash!"),
                                 std::string("[Option]\n7110=0")})
    EXPECT_NE(saved.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << saved;
  EXPECT_NE(saved.find("Serial_Timeout=7\n"), std::string::npos);
  // Unread keys the file did not have are not added either.
  EXPECT_EQ(saved.find("CusROM_Path"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("GIO_FailCode"), std::string::npos) << saved;
  // Keys read before the stop are saved as usual.
  EXPECT_NE(saved.find("Channel_Timeout=20"), std::string::npos) << saved;

  // The exit save of a product without the extra items: [Option] stays too.
  ASSERT_TRUE(SaveSettings(Path(), store, Host, AvailableItems, &error)) << error;
  EXPECT_NE(ReadText(Path()).find("[Option]\n7110=0\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    StopKeys, FailedStartUpLoad,
    ::testing::Values(UnreadCase{"BtMacNotHexadecimal", "BT_Mac", "BT_Mac=0011223344GG"},
                      UnreadCase{"BtMacEndNotHexadecimal", "BT_MacE", "BT_MacE=0112233445XY"},
                      UnreadCase{"SerialNoInfixEmpty", "SerialNo_Infix", "SerialNo_Infix="},
                      UnreadCase{"SerialNoInfixNotDecimal", "SerialNo_Infix", "SerialNo_Infix=12a"},
                      UnreadCase{"GioListNotHexadecimal", "GIO_List", "GIO_List=XYZ"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsFile, AfterAFailedLoadAValueTheOperatorSetsIsSaved) {
  WriteText(Path(), "[Extra]\nBT_Mac=0011223344GG\nGIO_Timeout=3\n[Option]\n7110=1\n");
  Host.S7110 = false;
  TSettingsStore store;
  ASSERT_FALSE(LoadSettings(Path(), store, Host, Library, State));
  store.Update([](TestSettings& s) {
    s.GIO_Timeout = 8;
    s.MacCounter = 0x001122334455;
  });
  ASSERT_TRUE(SaveSettings(Path(), store, Host, kEveryItem));
  std::string saved = ReadText(Path());
  EXPECT_NE(saved.find("\nBT_Mac=001122334455\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nGIO_Timeout=8\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\n7110=1\n"), std::string::npos) << saved;  // kept: the menu still shows the old series
  Host.S7110 = true;  // the operator picks the 7110 series
  WriteText(Path(), "[Option]\n7110=0\n");
  ASSERT_TRUE(SaveSettings(Path(), store, Host, kEveryItem));
  EXPECT_NE(ReadText(Path()).find("\n7110=1\n"), std::string::npos);
}

TEST_F(SettingsFile, UnreadKeysBelongToTheFileThatFailed) {
  WriteText(Path(), "[Extra]\nBT_Mac=0011223344GG\n[Option]\n7110=0\n");
  TSettingsStore store;
  ASSERT_FALSE(LoadSettings(Path(), store, Host, Library, State));
  const std::string profile = Dir.Path("line2.ini");
  ASSERT_TRUE(SaveSettings(profile, store, Host, kEveryItem));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(profile), TIniLoadStatus::Loaded);
  EXPECT_EQ(ini.ReadString("Option", "7110", ""), "1");  // the station's settings, whole
  EXPECT_EQ(ini.ReadString("Extra", "BT_Mac", ""), "000000000000");
}

TEST_F(SettingsFile, SuccessfulLoadClearsTheUnreadKeys) {
  WriteText(Path(), "[Extra]\nBT_Mac=0011223344GG\n[Option]\n7110=0\n");
  TSettingsStore store;
  ASSERT_FALSE(LoadSettings(Path(), store, Host, Library, State));
  EXPECT_FALSE(store.Snapshot().Unread->Kept.empty());
  WriteText(Dir.Path("good.ini"), "[Extra]\nBT_Mac=001122334455\n[Option]\n7110=1\n");
  ASSERT_TRUE(LoadSettings(Dir.Path("good.ini"), store, Host, Library, State));
  EXPECT_TRUE(store.Snapshot().Unread->Kept.empty());
  ASSERT_TRUE(SaveSettings(Path(), store, Host, kEveryItem));
  const std::string saved = ReadText(Path());
  EXPECT_NE(saved.find("BT_Mac=001122334455"), std::string::npos) << saved;
  EXPECT_NE(saved.find("7110=1"), std::string::npos) << saved;
}

TEST_F(SettingsFile, CounterNeverReadIsReportedUntilTheOperatorSetsIt) {
  TSettingsStore store;
  WriteText(Path(), "[Extra]\nBT_Mac=0011223344GG\n");
  ASSERT_FALSE(LoadSettings(Path(), store, Host, Library, State));
  EXPECT_TRUE(CounterUnread(store, "BT_Mac"));
  EXPECT_TRUE(CounterUnread(store, "SerialNo_Infix"));
  store.Update([](TestSettings& s) { s.MacCounter = 0x10; });
  EXPECT_FALSE(CounterUnread(store, "BT_Mac"));

  WriteText(Path(), "[Extra]\nBT_Mac=001122334455\nSerialNo_Infix=0042\nGIO_List=zz\n");
  ASSERT_FALSE(LoadSettings(Path(), store, Host, Library, State));
  EXPECT_FALSE(CounterUnread(store, "BT_Mac"));
  EXPECT_FALSE(CounterUnread(store, "SerialNo_Infix"));
  EXPECT_EQ(store.Get()->SerialNo_Infix, "0042");
  EXPECT_EQ(store.Get()->SerialNoCounter, 42u);
}

TEST_F(SettingsFile, FailedInfixKeepsTextAndCounterTogether) {
  Settings.SerialNo_Infix = "0007";
  Settings.SerialNoCounter = 7;
  EXPECT_FALSE(Load("[Extra]\nSerialNo_Infix=12a\nSerialNo_Postfix=Z\n"));
  EXPECT_EQ(Settings.SerialNo_Infix, "0007");
  EXPECT_EQ(Settings.SerialNoCounter, 7u);
  EXPECT_EQ(Settings.SerialNo_Postfix, "Z");  // read before the conversion
}

TEST_F(SettingsFile, FailedProfileLoadKeepsTheOldSettingsEntirely) {
  Library.LoadsSucceed = true;
  TSettingsStore store;
  WriteText(Path(), "[System]\nBaudrate_NMEA=38400\n[Basic]\nFlashDownload_ROM_Path=/fw/a.bin\n"
                    "FlashDownload_DA7110_Path=/fw/da.bin\n[Extra]\nBT_Mac=000000000100\n[Option]\n7110=1\n");
  ASSERT_TRUE(LoadSettings(Path(), store, Host, Library, State));
  const TSettingsSnapshot before = store.Snapshot();
  const TSettingsHostState hostBefore = Host;
  Library.Calls.clear();

  const std::string profile = Dir.Path("bad-profile.ini");
  WriteText(profile,
            "[System]\nBaudrate_NMEA=9600\nEnable_Test=0x83002\nAutoTest_Enable=1\n"
            "[Basic]\nFlashDownload_ROM_Path=/fw/b.bin\nFlashDownload_DA7110_Path=/fw/da2.bin\n"
            "[Extra]\nBT_Mac=0011223344GG\nCusROM_Path=/fw/cus.bin\n[Option]\n7110=0\n");
  const TSettingsLoadResult r =
      LoadSettings(profile, store, Host, Library, State, TLoadFailure::KeepOldSettings);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Key, "BT_Mac");
  EXPECT_EQ(store.Get().get(), before.Record.get());  // nothing published
  EXPECT_EQ(store.Snapshot().Unread.get(), before.Unread.get());
  EXPECT_TRUE(Library.Calls.empty());                 // no file handed to the library
  EXPECT_EQ(Host.NmeaBaudChecked, hostBefore.NmeaBaudChecked);
  EXPECT_EQ(Host.AutoTesting, hostBefore.AutoTesting);
  EXPECT_EQ(Host.S7110, hostBefore.S7110);
  EXPECT_EQ(Host.StatusText[0][3], "/fw/a.bin");
  EXPECT_EQ(Host.StatusText[1][1], "");
  EXPECT_EQ(Host.RomDialogFile, "/fw/a.bin");
  EXPECT_EQ(store.Get()->Enable_Test, 1);

  // The same profile mended loads whole.
  WriteText(profile, "[System]\nBaudrate_NMEA=9600\n[Extra]\nBT_Mac=001122334455\n");
  ASSERT_TRUE(LoadSettings(profile, store, Host, Library, State, TLoadFailure::KeepOldSettings));
  EXPECT_EQ(store.Get()->Baudrate_NMEA, 9600);
  EXPECT_EQ(store.Get()->MacCounter, 0x001122334455u);
}

// A profile is a set of test settings: it never moves a counter back (the
// numbers between would go out again) and never takes the station off its
// line or onto another one.
struct TProfileCase {
  const char* name;
  const char* profile;    // [Extra] and [System] lines of the profile
  std::uint64_t mac;      // MacCounter after the load
  const char* infix;      // SerialNo_Infix after the load
  bool loaded;
};

class ProfileLoad : public SettingsFile, public ::testing::WithParamInterface<TProfileCase> {};

TEST_P(ProfileLoad, NeverMovesACounterBackNorChangesTheLineDatabase) {
  const TProfileCase& c = GetParam();
  TSettingsStore store;
  WriteText(Path(), "[System]\nLine_Database=host=/run/line dbname=line\n"
                    "[Extra]\nBT_Mac=00025B000003\nSerialNo_Infix=0007\n");
  ASSERT_TRUE(LoadSettings(Path(), store, Host, Library, State));
  const std::string profile = Dir.Path("profile.ini");
  WriteText(profile, std::string("[System]\nBaudrate_NMEA=9600\n") + c.profile);
  const TSettingsLoadResult r = LoadSettings(profile, store, Host, Library, State, TLoadFailure::KeepOldSettings);
  EXPECT_EQ(r.Ok, c.loaded) << r.Message;
  EXPECT_EQ(store.Get()->Baudrate_NMEA, c.loaded ? 9600 : 38400);
  EXPECT_EQ(store.Get()->MacCounter, c.mac);
  EXPECT_EQ(store.Get()->SerialNo_Infix, c.infix);
  EXPECT_EQ(store.Get()->Line_Database, "host=/run/line dbname=line");
  if (!c.loaded) {
    EXPECT_EQ(r.Key, "Line_Database");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileLoad,
    ::testing::Values(
        TProfileCase{"OlderCountersKeepTheStations", "[Extra]\nBT_Mac=00025B000000\nSerialNo_Infix=0001\n",
                     0x00025B000003, "0007", true},
        TProfileCase{"LargerCountersWin", "[Extra]\nBT_Mac=00025B000100\nSerialNo_Infix=0100\n", 0x00025B000100,
                     "0100", true},
        TProfileCase{"WithoutTheKeyTheLineStays", "[Extra]\nBT_Mac=00025B000000\n", 0x00025B000003, "0007", true},
        TProfileCase{"SameLineIsNoChange", "Line_Database=host=/run/line dbname=line\n", 0x00025B000003, "0007",
                     true},
        TProfileCase{"AnotherLineIsRefused", "Line_Database=host=db2 dbname=line\n", 0x00025B000003, "0007",
                     false},
        TProfileCase{"NoLineIsRefused", "Line_Database=\n", 0x00025B000003, "0007", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, StoreLoadNeverUndoesACounterAdvancedMeanwhile) {
  TSettingsStore store;
  store.Update([](TestSettings& s) {
    s.MacCounter = 0x50;
    s.SerialNo_Infix = "0050";
    s.SerialNoCounter = 50;
  });
  // A worker allocates while the load is under way.
  Library.DuringLoadRom = [&] {
    store.Update([](TestSettings& s) {
      ++s.MacCounter;
      s.SerialNo_Infix = "0051";
      s.SerialNoCounter = 51;
    });
  };
  WriteText(Path(), "[Basic]\nFlashDownload_ROM_Path=/fw/a.bin\n[Extra]\nBT_Mac=00112233ZZ44\n");
  ASSERT_FALSE(LoadSettings(Path(), store, Host, Library, State));
  EXPECT_EQ(store.Get()->MacCounter, 0x51u);
  EXPECT_EQ(store.Get()->SerialNo_Infix, "0051");
  EXPECT_EQ(store.Get()->SerialNoCounter, 51u);
  EXPECT_EQ(store.Get()->FlashDownload_ROM_Path, "/fw/a.bin");

  // A value the file does hold is the operator's choice and is taken.
  WriteText(Path(), "[Basic]\nFlashDownload_ROM_Path=/fw/a.bin\n[Extra]\nBT_Mac=000000000200\n");
  ASSERT_TRUE(LoadSettings(Path(), store, Host, Library, State));
  EXPECT_EQ(store.Get()->MacCounter, 0x200u);
}

TEST_F(SettingsFile, SaveOfAnOlderRecordTakesTheCountersAsTheyAreNow) {
  WriteText(Path(), kRichSample);
  TSettingsStore store;
  ASSERT_TRUE(LoadSettings(Path(), store, Host, Library, State));
  const TestSettings old = *store.Get();
  store.Update([](TestSettings& s) {
    s.MacCounter += 5;
    s.SerialNo_Infix = "000128";
    s.SerialNoCounter = 128;
  });
  TestSettings changed = old;
  changed.Version_KVZ = "Ostra_2.0";
  ASSERT_TRUE(SaveSettings(Path(), changed, Host, kEveryItem, nullptr, &store));
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(Path()), TIniLoadStatus::Loaded);
  EXPECT_EQ(ini.ReadString("Extra", "BT_Mac", ""), "00A1B2C3D4EA");
  EXPECT_EQ(ini.ReadString("Extra", "SerialNo_Infix", ""), "000128");
  EXPECT_EQ(ini.ReadString("Basic", "Version_KVZ", ""), "Ostra_2.0");
}

TEST(SettingsPaths, ProgramFilesLiveBesideTheProgram) {
  EXPECT_EQ(ProgramSettingsPath("/opt/veltora"), "/opt/veltora/Veltora.ini");
  EXPECT_EQ(ProgramSettingsPath("/opt/veltora/"), "/opt/veltora/Veltora.ini");
  EXPECT_EQ(ProgramDefaultsPath("/opt/veltora/"), "/opt/veltora/Veltora.defaults.ini");
  EXPECT_EQ(ProgramScatterPath("/opt/veltora"), "/opt/veltora/scat.txt");
  std::string dir = ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(SettingsForms, NumberTextsOfTheProgram) {
  EXPECT_EQ(FormatMac(0), "000000000000");
  EXPECT_EQ(FormatMac(0xA1B2C3D4E5F6), "A1B2C3D4E5F6");
  EXPECT_EQ(FormatGioList(0x1F1), "000001F1");
  EXPECT_EQ(FormatGioList(0xFFFFFFFF), "FFFFFFFF");
  std::uint32_t v = 0;
  EXPECT_TRUE(ParseSerialNoInfix("4294967295", false, &v));
  EXPECT_EQ(v, 4294967295u);
  EXPECT_FALSE(ParseSerialNoInfix("4294967296", false, &v));
  EXPECT_FALSE(ParseSerialNoInfix("-1", false, &v));
  EXPECT_TRUE(ParseSerialNoInfix("ffffffff", true, &v));
  EXPECT_FALSE(ParseSerialNoInfix("1FFFFFFFF", true, &v));
}

// --- the offered item set ([System] Offered_Items) ---------------------

// A Bluetooth module line: MAC, serial number, testing time, device name.
constexpr ItemMask kBluetoothLine = AvailableItems | itBTMac | itSerialNo | itTestingTime | itDeviceName;

struct OfferedKeyCase {
  std::string name;
  std::string Line;      // the [System] line; "" = no key
  bool Ok;
  ItemMask Offered;      // the set after the start-up load
};

void PrintTo(const OfferedKeyCase& c, std::ostream* os) { *os << c.name; }

class OfferedItemsKey : public SettingsFile, public ::testing::WithParamInterface<OfferedKeyCase> {};

TEST_P(OfferedItemsKey, ReadOnceAtStartUp) {
  const OfferedKeyCase& c = GetParam();
  WriteText(Path(), "[System]\nComSelect=4,\n" + c.Line + (c.Line.empty() ? "" : "\n") +
                        "[Extra]\nSerial_Timeout=7\n[Option]\n7110=1\n");
  TSettingsStore store;
  const TSettingsLoadResult r = LoadStartupSettings(Path(), store, Host, Library, State);
  EXPECT_EQ(r.Ok, c.Ok) << r.Message;
  EXPECT_EQ(store.Get()->Offered_Items, c.Offered);
  if (!c.Ok) {
    EXPECT_EQ(r.Key, kOfferedItemsKey);
    EXPECT_NE(r.Message.find("Offered_Items"), std::string::npos) << r.Message;
    EXPECT_NE(r.Message.find(c.Line.substr(c.Line.find('=') + 1)), std::string::npos) << r.Message;
  }
  // A bad set stops nothing else: every other key is taken.
  EXPECT_EQ(store.Get()->FSelectedPorts[0], 4);
  EXPECT_EQ(store.Get()->Serial_Timeout, 7);
  EXPECT_TRUE(store.Get()->Chip7110);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OfferedItemsKey,
    ::testing::Values(OfferedKeyCase{"MissingGivesTodaysSet", "", true, 0x305F},
                      OfferedKeyCase{"EmptyGivesTodaysSet", "Offered_Items=", true, 0x305F},
                      OfferedKeyCase{"BlankGivesTodaysSet", "Offered_Items=   ", true, 0x305F},
                      OfferedKeyCase{"Decimal", "Offered_Items=12383", true, 0x305F},
                      OfferedKeyCase{"Hexadecimal", "Offered_Items=0x20BC5F", true, kBluetoothLine},
                      OfferedKeyCase{"HexadecimalUpperCasePrefix", "Offered_Items=0X20bc5f", true, kBluetoothLine},
                      OfferedKeyCase{"EveryItem", "Offered_Items=0xFFFFFF", true, 0xFFFFFF},
                      OfferedKeyCase{"Nothing", "Offered_Items=0", true, 0},
                      OfferedKeyCase{"Word", "Offered_Items=bluetooth", false, 0x305F},
                      OfferedKeyCase{"HexadecimalWithoutPrefix", "Offered_Items=20BC5F", false, 0x305F},
                      OfferedKeyCase{"PrefixAlone", "Offered_Items=0x", false, 0x305F},
                      OfferedKeyCase{"Negative", "Offered_Items=-1", false, 0x305F},
                      OfferedKeyCase{"Plus", "Offered_Items=+12383", false, 0x305F},
                      OfferedKeyCase{"BitOfNoItem", "Offered_Items=0x1000000", false, 0x305F},
                      OfferedKeyCase{"TooLarge", "Offered_Items=99999999999999999999", false, 0x305F},
                      OfferedKeyCase{"TwoNumbers", "Offered_Items=0x305F 0x400", false, 0x305F},
                      OfferedKeyCase{"List", "Offered_Items=0x305F,0x400", false, 0x305F}),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsFile, BadOfferedSetAndBadCounterAreBothReported) {
  WriteText(Path(), "[System]\nOffered_Items=many\n[Extra]\nBT_Mac=0011223344GG\n");
  TSettingsStore store;
  const TSettingsLoadResult r = LoadStartupSettings(Path(), store, Host, Library, State);
  ASSERT_FALSE(r.Ok);
  EXPECT_NE(r.Message.find("Offered_Items: 'many'"), std::string::npos) << r.Message;
  EXPECT_NE(r.Message.find("BT_Mac: '0011223344GG'"), std::string::npos) << r.Message;
  // The load's own stop still protects the keys it did not read.
  EXPECT_TRUE(store.Snapshot().Unread->Holds("extra/bt_mac"));
}

TEST_F(SettingsFile, ProfileLoadsNeverChangeTheOfferedSet) {
  WriteText(Path(), "[System]\nOffered_Items=0x20BC5F\n");
  TSettingsStore store;
  ASSERT_TRUE(LoadStartupSettings(Path(), store, Host, Library, State));
  const std::string profile = Dir.Path("profile.ini");
  for (const char* line : {"Offered_Items=0x305F", "Offered_Items=", "Offered_Items=junk", ""}) {
    WriteText(profile, std::string("[System]\n") + line + "\n[Basic]\nSVid=7\n");
    for (TLoadFailure mode : {TLoadFailure::KeepOldSettings, TLoadFailure::KeepWhatWasRead}) {
      EXPECT_TRUE(LoadSettings(profile, store, Host, Library, State, mode)) << line;
      EXPECT_EQ(store.Get()->Offered_Items, kBluetoothLine) << line;
      EXPECT_EQ(store.Get()->SVid, 7);
    }
  }
}

TEST_F(SettingsFile, SavesNeverWriteTheOfferedSet) {
  WriteText(Path(), "[System]\nOffered_Items=0x20bc5f ; Bluetooth line\nComSelect=1,\n");
  TSettingsStore store;
  EXPECT_FALSE(LoadStartupSettings(Path(), store, Host, Library, State)) << "a trailing comment is not a number";
  EXPECT_EQ(store.Get()->Offered_Items, 0x305Fu);
  WriteText(Path(), "[System]\nOffered_Items=0x20bc5f\nComSelect=1,\n");
  ASSERT_TRUE(LoadStartupSettings(Path(), store, Host, Library, State));
  ASSERT_TRUE(SaveSettings(Path(), store, Host));
  EXPECT_NE(ReadText(Path()).find("\nOffered_Items=0x20bc5f\n"), std::string::npos) << ReadText(Path());
  // A profile, or the file of a station that never named a set, gets no key.
  const std::string profile = Dir.Path("profile.ini");
  ASSERT_TRUE(SaveSettings(profile, store, Host));
  EXPECT_EQ(ReadText(profile).find("Offered_Items"), std::string::npos);
}

// Which [Extra] keys a save writes, for the set the station offers.
struct SavedKeysCase {
  std::string name;
  ItemMask Offered;
  std::vector<std::string> Saved;  // every [Extra] key the save writes, in file order
};

void PrintTo(const SavedKeysCase& c, std::ostream* os) { *os << c.name; }

class OfferedSetSave : public SettingsFile, public ::testing::WithParamInterface<SavedKeysCase> {};

TEST_P(OfferedSetSave, WritesTheExtraKeysOfTheOfferedItemsOnly) {
  const SavedKeysCase& c = GetParam();
  WriteText(Path(), "[System]\nOffered_Items=" + std::to_string(c.Offered) + "\n");
  TSettingsStore store;
  ASSERT_TRUE(LoadStartupSettings(Path(), store, Host, Library, State));
  ASSERT_EQ(store.Get()->Offered_Items, c.Offered);
  ASSERT_TRUE(SaveSettings(Path(), store, Host));  // the set by default, as the exit save does
  TIniFile ini;
  ASSERT_EQ(ini.LoadFile(Path()), TIniLoadStatus::Loaded);
  std::vector<std::string> saved;
  std::istringstream text(ReadText(Path()));
  bool inExtra = false;
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line[0] == '[') inExtra = line == "[Extra]";
    else if (inExtra && line.find('=') != std::string::npos) saved.push_back(line.substr(0, line.find('=')));
  }
  EXPECT_EQ(saved, c.Saved);
  EXPECT_EQ(ini.HasSection("Extra"), !c.Saved.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, OfferedSetSave,
    ::testing::Values(
        SavedKeysCase{"TodaysSetSavesNone", 0x305F, {}},
        SavedKeysCase{"BluetoothLine",
                      kBluetoothLine,
                      {"BT_Mac", "BT_MacE", "BT_FailCode", "BT_Timeout", "DeviceName_FailCode",
                       "DeviceName_Timeout", "Device Name", "TestingTime_FailCode", "TestingTime_Timeout",
                       "SerialNo_Prefix", "SerialNo_Hex", "SerialNo_Infix", "SerialNo_Postfix", "Auto_Burn",
                       "SerialNo_Timeout", "SerialNo_FailCode"}},
        SavedKeysCase{"DeviceNameWithoutBtMac",
                      AvailableItems | itDeviceName,
                      {"DeviceName_FailCode", "DeviceName_Timeout", "Device Name"}},
        SavedKeysCase{"ChannelAndHotStart",
                      AvailableItems | itChannel | itHotStart,
                      {"Channel_Timeout", "Channel_FailCode", "HotStart_Timeout", "HotStart_FailCode"}},
        SavedKeysCase{"CustomRomGioSignalCurves",
                      AvailableItems | itCusROM | itGIO | itSignalCurves,
                      {"GIO_List", "GIO_Timeout", "GIO_FailCode", "DopplerEnable", "CusROM_Path",
                       "CusROM_Baudrate", "CusROM_FailCode"}},
        SavedKeysCase{"ReceiverChecks",
                      AvailableItems | itSerialFlash | itXTAL | itRTC | itLogger,
                      {"Serial_FlashID", "Serial_FailCode", "Serial_Timeout", "XTAL_FailCode", "XTAL_Timeout",
                       "RTC_FailCode", "RTC_Timeout", "Logger_FailCode", "Logger_Timeout"}}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsForms, OfferedItemTexts) {
  ItemMask m = 1;
  EXPECT_TRUE(ParseOfferedItems("", &m));
  EXPECT_EQ(m, AvailableItems);
  EXPECT_TRUE(ParseOfferedItems("0xffffff", &m));
  EXPECT_EQ(m, AllItemBits);
  EXPECT_TRUE(ParseOfferedItems("0000012383", &m));
  EXPECT_EQ(m, 0x305Fu);
  m = 5;
  EXPECT_FALSE(ParseOfferedItems("16777216", &m));  // 0x1000000
  EXPECT_EQ(m, 5u) << "a refused text leaves the value alone";
}

// However --dir was typed, one folder is one station in the records.
TEST(CanonicalFolder, EverySpellingOfAFolderIsOnePath) {
  TTempDir dir;
  std::filesystem::create_directories(dir.Path("st/A"));
  std::filesystem::create_symlink(dir.Path("st/A"), dir.Path("link"));
  const std::string want = std::filesystem::canonical(dir.Path("st/A")).string() + "/";
  for (const std::string& spelling : {dir.Path("st/A"), dir.Path("st/A/"), dir.Path("st//A//"),
                                      dir.Path("st/./A"), dir.Path("st/A/../A"), dir.Path("link")})
    EXPECT_EQ(CanonicalFolder(spelling), want) << spelling;
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.Path("st"));
  EXPECT_EQ(CanonicalFolder("A"), want);
  EXPECT_EQ(CanonicalFolder("./A/"), want);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(CanonicalFolder(dir.Path("missing")), dir.Path("missing") + "/");  // kept as given
}

}  // namespace
}  // namespace veltora
