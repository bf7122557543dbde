// Misbehaviour of a module on the wire: what may happen to one sentence on
// its way out. A fault is switched per module and per target, the target
// being a command (its body prefix, e.g. "PKVZ605" or "PKVZ182,2,9"), the
// word "replies" (every reply) or "stream" (every streamed sentence).
//
// Thread-safety: plain values and pure functions; the random source belongs
// to its module.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::sim {

enum class FaultKind {
  None,
  NoReply,    // the sentence is never sent
  Late,       // sent arg ms later (default LateMs)
  Twice,      // sent two times
  BadSum,     // checksum digits wrong
  LowerSum,   // checksum digits in lower case
  Noise,      // arg bytes of noise before the sentence (default NoiseBytes)
  Talker,     // lines of other talkers around the sentence
  Split,      // written in two or three pieces, SplitGapMs apart
  Burst,      // arg bytes of debug lines in the same write (default BurstBytes)
  Ack820,     // followed by the unasked "$PKVZ001,820,3"
  Random,     // arg per mille of sentences (default 50) get one of noreply,
              // late, badsum, noise, split, drawn at random; the rest go out whole
};

struct TFault {
  FaultKind Kind = FaultKind::None;
  int Arg = -1;  // < 0: the module's default for this kind
};

// "late 500", "badsum", "none" ...; false on an unknown word or a bad number.
bool ParseFault(std::string_view text, TFault& out);
std::string FaultText(const TFault& f);
const std::vector<std::string>& FaultWords();

// The fault one sentence gets: Random drawn into a concrete kind (or None),
// any other fault as it is.
TFault DrawFault(const TFault& fault, std::mt19937& rng);

// One write of the module: due `DelayMs` after the sentence was emitted.
struct TOutPiece {
  int DelayMs = 0;
  std::string Bytes;
};

struct TFaultDefaults {
  int LateMs = 1500;
  int NoiseBytes = 24;
  int BurstBytes = 6000;
  int SplitGapMs = 40;
};

// Turns one framed sentence ("$...*HH\r\n") into the writes the fault asks
// for; an empty result means nothing is sent.
std::vector<TOutPiece> ShapeSentence(const std::string& framed, const TFault& fault, const TFaultDefaults& d,
                                     std::mt19937& rng);

}  // namespace veltora::sim
