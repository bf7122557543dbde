// The one settings record of the station, named field by field after its
// keys in Veltora.ini. Defaults are those of a missing key.
//
// Thread-safety: a plain value. Workers read published snapshots of it
// (config/settings_store.h); only the window thread changes the record.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "product/item_mask.h"

namespace veltora {

struct TestSettings {
  // [System]
  std::uint16_t FSelectedCount = 1;                    // ComSelect
  std::array<std::uint16_t, 16> FSelectedPorts{1};     // ComSelect
  std::int32_t Baudrate_NMEA = 38400;
  std::int32_t Baudrate_NMEA_BT = 38400;               // "Baudrate_NMEA(BT)"
  std::int32_t Baudrate_Update = 4;
  std::int32_t Enable_Test = 1;
  bool AutoTest_Enable = false;
  std::int32_t AutoTest_Type = 0;
  std::int32_t AutoTest_Timer = 120;
  std::string PortDevice = "/dev/ttyUSB{n-1}";         // COM n -> device path
  // A libpq connection string: when set, serial numbers and BT MACs come
  // from the line's PostgreSQL database (src/line) instead of the counters
  // below. Never logged or shown in full (it may hold a password).
  std::string Line_Database;
  // A sound with every failing verdict ("Fail_Sound"). The key is written
  // only once a file has it or the operator has chosen, so a station's file
  // stays as it was until then.
  bool Fail_Sound = false;
  bool Fail_Sound_Chosen = false;
  // The items this station offers: the extra dialog's tabs and its menu
  // item, the saved [Extra] keys, the CSV's optional columns, the "Final
  // ROM" bar. Set once, by the start-up load (LoadStartupSettings), before
  // any worker runs; profile loads, dialogs and saves never change or write
  // it, so it holds the same set for the whole life of the program.
  ItemMask Offered_Items = AvailableItems;

  // [Basic]
  std::string FlashDownload_DA7110_Path;
  std::string FlashDownload_DA7120_Path;
  std::string FlashDownload_ROM_Path;
  std::string FlashDownload_FailCode = "Download";
  float Update_Hz = 1.0f;
  std::int32_t Hz_Timeout = 5;
  std::string Version_KVZ = "Ostra_1.8";
  std::string Version_Customer = "0000";
  std::string Version_Product_Model;
  std::string Version_SDKver;
  std::int32_t Version_Timeout = 5;
  std::string Version_FailCode = "Version";
  std::uint8_t SVid = 29;
  std::int32_t AcqTime_Timeout = 10;
  std::string AcqTime_FailCode = "Acq";
  std::int32_t BitSync_Timeout = 5;
  std::string BitSync_FailCode = "BitSync";
  float Signal_Phase_Ratio = 0.85f;
  std::int32_t TCXO_Drift_Spec = 5;
  std::string Signal_Phase_FailCode = "Phase";
  float Signal_TCXO_Offset = 2.5f;
  float Signal_TCXO_Drift = 7.0f;
  std::string Signal_TCXO_FailCode = "TCXO";
  float Signal_CNR_Threshold = 40.0f;
  float Signal_CNR_Dev = 1.0f;
  std::string Signal_CNR_FailCode = "CNR";
  std::int32_t Signal_Timeout = 20;
  std::int32_t ColdStart_Timeout = 90;
  std::string ColdStart_FailCode = "CTTFF";
  bool GlonassFix = false;                             // "G+G"
  std::int32_t Reset_Timeout = 5;
  std::string Reset_FailCode = "Reset";
  std::int32_t NMEA_Freq_GLL = 1;
  std::int32_t NMEA_Freq_RMC = 1;
  std::int32_t NMEA_Freq_VTG = 1;
  std::int32_t NMEA_Freq_GSA = 1;
  std::int32_t NMEA_Freq_GSV = 1;
  std::int32_t NMEA_Freq_GGA = 1;
  std::int32_t NMEA_Freq_ZDA = 0;
  std::int32_t NMEA_Freq_MCHN = 0;
  std::int32_t NMEA_Timeout = 5;
  std::string NMEA_FailCode = "NMEA";

  // [Extra]
  std::int32_t Channel_Timeout = 20;
  std::string Channel_FailCode = "Channel";
  std::int32_t HotStart_Timeout = 10;
  std::string HotStart_FailCode = "HTTFF";
  std::string Serial_FlashID = "C22015";
  std::string Serial_FailCode = "SerialID";
  std::int32_t Serial_Timeout = 5;
  std::uint64_t MacCounter = 0;                        // "BT_Mac", 48 bits
  std::uint64_t MacRangeEnd = 0;                       // "BT_MacE", 48 bits
  std::string BT_FailCode = "BT_Mac";
  std::int32_t BT_Timeout = 5;
  std::string DeviceName_FailCode = "DeviceName";
  std::int32_t DeviceName_Timeout = 10;
  std::string DeviceName;                              // "Device Name"
  std::string XTAL_FailCode = "XTAL";
  std::int32_t XTAL_Timeout = 90;
  std::string RTC_FailCode = "RTC";
  std::int32_t RTC_Timeout = 5;
  std::string TestingTime_FailCode = "TestingTime";
  std::int32_t TestingTime_Timeout = 5;
  std::string Logger_FailCode = "Logger";
  std::int32_t Logger_Timeout = 15;
  std::string SerialNo_Prefix;
  bool SerialNo_Hex = false;
  std::string SerialNo_Infix = "0";
  std::string SerialNo_Postfix;
  bool Auto_Burn = false;
  std::int32_t SerialNo_Timeout = 10;
  std::string SerialNo_FailCode = "SerialNo";
  std::uint32_t GIO_List = 0x01F1;
  std::int32_t GIO_Timeout = 5;
  std::string GIO_FailCode = "GIO";
  std::int32_t DopplerEnable = 0;
  std::string CusROM_Path;
  std::int32_t CusROM_Baudrate = 57600;
  std::string CusROM_FailCode = "CusROM";

  // [Option]
  bool Chip7110 = false;                               // "7110"

  // Fields without a key
  // No file holds it; the basic dialog replaces it when confirmed. It starts
  // as the dialog's own initial text: empty, a failed update rate would be
  // logged "Fail()" and nobody could tell which item failed.
  std::string UpdateHz_FailCode = "UpdateHz";
  std::uint32_t SerialNoCounter = 0;                   // SerialNo_Infix as a number
};

}  // namespace veltora
