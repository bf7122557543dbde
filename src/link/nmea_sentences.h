// The standard sentences the station reads, as plain structs: satellites in
// view (GSV), active satellites (GSA) and the fix status (RMC). Each parser
// checks the checksum, then reads the fields in place between the commas up
// to the "*"; nothing is copied or allocated. A field that is not there ends
// the reading, and the struct says how far it came. What the values mean to
// a test is the items' business.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltora {

// Numbers are the field's leading decimal digits (0 when it begins with
// anything else, a sign included), saturating at INT32_MAX.

struct TGsvSatellite {
  std::int32_t Id = 0;
  std::int32_t Cnr = 0;  // carrier-to-noise, dB-Hz
};

struct TGsvSentence {
  bool HasNumber = false;   // field 2, the sentence number, is there and not empty
  std::int32_t Number = 0;  // 1 for the first sentence of a cycle
  bool HasInView = false;   // field 3 is there and not empty
  std::int32_t InView = 0;  // satellites in view over the whole cycle
  // The whole groups (number, elevation, azimuth, carrier-to-noise) in
  // order; a group cut short, such as the lone signal-id field of newer
  // receivers, is no satellite and ends the list.
  int Count = 0;
  TGsvSatellite Sats[4];
};

struct TGsaSentence {
  // The used-satellite fields after the mode and the fix type, up to the
  // first that is missing or empty.
  int Count = 0;
  std::int32_t Used[12] = {};
};

struct TRmcSentence {
  char Status = '\0';  // field 2: 'A' a valid fix, 'V' none; '\0' missing or empty
};

// line begins with the talker and type ("$GPGSV"); len is its length
// without CR LF. False, out untouched, when the checksum is wrong.
bool ParseGsvSentence(const char* line, std::size_t len, TGsvSentence& out);
bool ParseGsaSentence(const char* line, std::size_t len, TGsaSentence& out);
bool ParseRmcSentence(const char* line, std::size_t len, TRmcSentence& out);

}  // namespace veltora
