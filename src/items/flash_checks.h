// Serial flash ID (itSerialFlash), logger (itLogger) and GIO (itGIO): three
// short checks of the module's flash chip and firmware functions.
// itSerialFlash runs in the main read loop; itLogger and itGIO in the end
// phase of the run, GIO first.
//
// The procedures (TestSerialFlash, TestLogger, TestGio, item_procedures.h)
// and the reply handlers (OnSerialFlashIdReply, OnLoggerStatusReply,
// OnLoggerAck, OnGioAck, reply_seams.h) run in the worker; their verdicts
// run in the window thread through one call (RunVerdict in
// flash_checks.cpp). A reply decides only while its item is pending: the
// logger and GIO verdicts set FResult to 1, and a late acknowledgement
// must never turn a failed or stopped run into a pass.
#pragma once

#include <cstdint>
#include <string>

namespace veltora {

// Whether the module's serial flash ID passes against the configured ID:
// the configured text (at most its first six characters) must match the
// beginning of the reported ID.
bool SerialFlashIdMatches(const std::string& reported, const std::string& configured);

// "PKVZ803,000001F1" for the GIO pattern 0x1F1.
std::string GioBody(std::uint32_t pattern);

}  // namespace veltora
