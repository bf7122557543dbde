/*
 * Builds one unit's summary record from a worker's station record: station and unit labels, run
 * facts, and one entry per item that was selected in FRunMask or holds measured values. Entries
 * are ordered by the time the worker began them, never-started ones last. Each entry's values come
 * from ValuesOf, which turns tested result cells into named text and number pairs. The outcome of
 * each entry follows from the pending mask, whether the run was stopped with "Abort", and the
 * single item chosen as the one that failed.
 */
#include "items/unit_records.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include "product/item_mask.h"
#include "station/station_record.h"
#include "items/result_log.h"
#include "items/version_tests.h"

namespace veltora {
namespace {

struct TItemName {
  ItemMask Bit;
  const char* Name;
};
// RecordItemName looks names up here by linear scan; a bit missing from this table is named
// "Item".
constexpr TItemName kItemNames[] = {
    {itDownload, "Download"},     {itVersion, "Version"},         {itAcquisition, "Acquisition"},
    {itBitSync, "BitSync"},       {itSignal, "Signal"},           {itChannel, "Channel"},
    {itColdStart, "ColdStart"},   {itHotStart, "HotStart"},       {itSerialFlash, "SerialFlash"},
    {itRTC, "RTC"},               {itBTMac, "BTMac"},             {itTestingTime, "TestingTime"},
    {itReset, "Reset"},           {itNMEA, "NMEA"},               {itLogger, "Logger"},
    {itSerialNo, "SerialNo"},     {itGIO, "GIO"},                 {itCusROM, "CustomROM"},
    {itAck820, "Ack820"},         {itUpdateHz, "UpdateHz"},       {itSignalCurves, "SignalCurves"},
    {itDeviceName, "DeviceName"}, {itEEPROM, "EEPROM"},           {itXTAL, "XTAL"},
};

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Untested cells add nothing, so an item whose cells were never tested yields an empty list.
void AddCell(std::vector<TMeasuredValue>& out, const char* name, bool tested, const std::string& text) {
  if (!tested) return;
  out.push_back(TMeasuredValue{name, NumberFromText(text), text});
}

// The values an item's result cells hold, named for reports.
std::vector<TMeasuredValue> ValuesOf(ItemMask item, const TestResults& r) {
  std::vector<TMeasuredValue> v;
  // Items without a case here, such as itGIO, itAck820, itSignalCurves and itEEPROM, always yield
  // no values.
  switch (item) {
    case itDownload: AddCell(v, "flash", r.Flash.Tested, r.Flash.Text); break;
    case itVersion: AddCell(v, "firmware", r.Version.Tested, r.Version.Text); break;
    case itNMEA: AddCell(v, "nmea_type", r.NmeaType.Tested, r.NmeaType.Text); break;
    case itAcquisition: AddCell(v, "acq_time", r.AcqTime.Tested, r.AcqTime.Text); break;
    case itBitSync: AddCell(v, "bit_sync_time", r.BitSync.Tested, r.BitSync.Text); break;
    // The signal item can yield up to five values; the oscillator and CNR cells each hold two
    // texts, First and Second.
    case itSignal:
      AddCell(v, "phase_error", r.PhaseError.Tested, r.PhaseError.Text);
      AddCell(v, "tcxo_offset", r.Tcxo.Tested, r.Tcxo.First);
      AddCell(v, "tcxo_drift", r.Tcxo.Tested, r.Tcxo.Second);
      AddCell(v, "cnr_mean", r.Cnr.Tested, r.Cnr.First);
      AddCell(v, "cnr_sigma", r.Cnr.Tested, r.Cnr.Second);
      break;
    case itChannel: AddCell(v, "channel", r.Channel.Tested, r.Channel.Text); break;
    case itColdStart: AddCell(v, "cold_ttff", r.ColdTtff.Tested, r.ColdTtff.Text); break;
    case itHotStart: AddCell(v, "hot_ttff", r.HotTtff.Tested, r.HotTtff.Text); break;
    case itSerialFlash: AddCell(v, "serial_flash_id", r.SerialId.Tested, r.SerialId.Text); break;
    case itLogger: AddCell(v, "logger", r.Logger.Tested, r.Logger.Text); break;
    case itReset: AddCell(v, "reset", r.Reset.Tested, r.Reset.Text); break;
    case itSerialNo: AddCell(v, "serial_no_in_flash", r.SerialNoInFlash.Tested, r.SerialNoInFlash.Text); break;
    case itDeviceName: AddCell(v, "device_name", r.DeviceNameInFlash.Tested, r.DeviceNameInFlash.Text); break;
    case itBTMac:
      AddCell(v, "bt_mac", r.BtMac.Tested, r.BtMac.Text);
      AddCell(v, "bt_mac_in_flash", r.BtMacInFlash.Tested, r.BtMacInFlash.Text);
      break;
    case itTestingTime: AddCell(v, "test_time_in_flash", r.TestTimeInFlash.Tested, r.TestTimeInFlash.Text); break;
    case itCusROM: AddCell(v, "custom_rom", r.CusRom.Tested, r.CusRom.Text); break;
    case itXTAL: AddCell(v, "xtal", r.Xtal.Tested, r.Xtal.Text); break;
    case itRTC: AddCell(v, "rtc", r.Rtc.Tested, r.Rtc.Text); break;
    case itUpdateHz:
      if (r.UpdateHz.Tested)
        v.push_back(TMeasuredValue{"update_hz", static_cast<double>(r.UpdateHz.Rate), FormatGeneral(r.UpdateHz.Rate)});
      break;
    default: break;
  }
  return v;
}

std::string HostName() {
  char buf[256] = {};
  // The zeroed buffer and the size minus one keep the name terminated; on failure the fixed name
  // "station" is used.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "station";
  return buf;
}

}  // namespace

const char* RecordItemName(std::uint32_t item) {
  for (const TItemName& n : kItemNames)
    if (n.Bit == item) return n.Name;
  return "Item";
}

TUnitRecord UnitRecordOf(TStationRecord& w, const TUnitLabels& unit, const TRunFacts& facts) {
  TUnitRecord rec;
  // The unit its numbers are on record for in the ledger.
  rec.RecordId = w.FRunId;
  TStationContext& station = w.Station();
  // An empty station name falls back to the host name.
  rec.Station = station.StationName.empty() ? HostName() : station.StationName;
  rec.StationId = station.ProgramDir;
  rec.Port = unit.Port;
  rec.Socket = unit.Socket;
  rec.SerialNo = unit.SerialNo;
  const TestResults& r = w.FResults;
  rec.Mac = r.BtMac.Text;
  rec.Firmware = r.Version.Tested ? r.Version.Text : std::string();
  rec.EndEpoch = facts.EndEpoch;
  // Derived: EndEpoch 1000 with TotalSeconds 90 gives StartEpoch 910.
  rec.StartEpoch = facts.EndEpoch - facts.TotalSeconds;
  rec.Day = facts.Day;
  rec.TotalSeconds = facts.TotalSeconds;
  rec.Passed = facts.ItemsPassed;
  rec.FailCode = facts.ItemsPassed ? std::string() : w.FFailCode;
  rec.Stopped = facts.Stopped;
  // The station fault is recorded only for a run that failed without being stopped.
  if (!facts.ItemsPassed && !facts.Stopped) rec.StationFault = w.FStationFault;

  // Which item ended a failed run: the one whose fail code the run carries
  // (the module reports some verdicts by itself, without the station
  // dispatching the item), else the item the worker was on last.
  const auto& times = w.FItemTimes;
  const bool aborted = facts.Stopped && w.FFailCode == "Abort";
  int failedBit = -1;
  // A passed run, or one stopped with "Abort", has no failed item, and failedBit stays -1.
  if (!facts.ItemsPassed && !aborted) {
    const auto s = w.Settings();
    // Several codes may belong to one item, as the three signal codes do, and two items may share
    // the same code text.
    const std::pair<ItemMask, const std::string*> codes[] = {
        {itDownload, &s->FlashDownload_FailCode}, {itVersion, &s->Version_FailCode},
        {itAcquisition, &s->AcqTime_FailCode},     {itBitSync, &s->BitSync_FailCode},
        {itSignal, &s->Signal_Phase_FailCode},     {itSignal, &s->Signal_TCXO_FailCode},
        {itSignal, &s->Signal_CNR_FailCode},       {itColdStart, &s->ColdStart_FailCode},
        {itReset, &s->Reset_FailCode},             {itNMEA, &s->NMEA_FailCode},
        {itChannel, &s->Channel_FailCode},         {itHotStart, &s->HotStart_FailCode},
        {itSerialFlash, &s->Serial_FailCode},      {itBTMac, &s->BT_FailCode},
        {itDeviceName, &s->DeviceName_FailCode},   {itXTAL, &s->XTAL_FailCode},
        {itRTC, &s->RTC_FailCode},                 {itTestingTime, &s->TestingTime_FailCode},
        {itLogger, &s->Logger_FailCode},           {itSerialNo, &s->SerialNo_FailCode},
        {itGIO, &s->GIO_FailCode},                 {itCusROM, &s->CusROM_FailCode},
        {itUpdateHz, &s->UpdateHz_FailCode},
    };
    ItemMask candidates = 0;
    for (const auto& [bit, code] : codes)
      if (!code->empty() && *code == w.FFailCode) candidates |= bit;
    const ItemMask last = times.Last >= 0 ? ItemMask{1} << times.Last : 0;
    // If the last item worked on is among the candidates, or nothing matched, it is the failed
    // one; otherwise the lowest candidate bit in the run mask wins, and the whole candidate set is
    // used when FRunMask is 0.
    if (candidates == 0 || (candidates & last) != 0)
      failedBit = times.Last;
    else
      failedBit = std::countr_zero(candidates & (w.FRunMask ? w.FRunMask : candidates));
  }
  const ItemMask pending = w.FItemMask.load();
  const std::int64_t now = SteadyMs();
  struct TEntry {
    int Bit;
    std::int64_t Began;
  };
  std::vector<TEntry> order;
  // Bits 0 to 23, the same 24 bits the name table lists.
  for (int bit = 0; bit < 24; ++bit) {
    const ItemMask item = ItemMask{1} << bit;
    const bool selected = (w.FRunMask & item) != 0;
    const bool valued = !ValuesOf(item, r).empty();
    if (!selected && !valued) continue;
    const std::int64_t began = times.BeganMs[static_cast<std::size_t>(bit)];
    // Never-started items sort as INT64_MAX; the stable sort keeps them after the started ones, in
    // bit order.
    order.push_back({bit, began < 0 ? INT64_MAX : began});
  }
  std::stable_sort(order.begin(), order.end(), [](const TEntry& a, const TEntry& b) { return a.Began < b.Began; });
  for (const TEntry& e : order) {
    const ItemMask item = ItemMask{1} << e.Bit;
    TItemRecord it;
    it.Item = RecordItemName(item);
    it.Values = ValuesOf(item, r);
    const std::int64_t began = times.BeganMs[static_cast<std::size_t>(e.Bit)];
    // An item counts as started when the worker began it or when it holds values the module
    // reported itself.
    const bool started = began >= 0 || !it.Values.empty();
    // Elapsed only for items the worker worked on itself; the module's own
    // suite reports come without a start of their own.
    if (began >= 0) {
      const std::int64_t ended = times.EndedMs[static_cast<std::size_t>(e.Bit)];
      // Began 5000 and ended 12500 gives 7.5 seconds; an item with no end time runs up to now.
      it.ElapsedSeconds = static_cast<double>((ended >= 0 ? ended : now) - began) / 1000.0;
    }
    // Order matters: abort beats fail, and fail beats not-run, so the failed item is marked Fail
    // even while it is still pending.
    if (aborted && (pending & item) != 0)
      it.Result = TItemOutcome::Abort;  // still pending when the operator stopped the run
    else if (e.Bit == failedBit)
      it.Result = TItemOutcome::Fail;
    else if (!started || (pending & item) != 0)
      it.Result = TItemOutcome::NotRun;
    else
      it.Result = TItemOutcome::Pass;
    rec.Items.push_back(std::move(it));
  }
  return rec;
}

}  // namespace veltora
