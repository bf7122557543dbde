/*
 * Parses, prints and applies per-sentence wire faults for simulated modules. The kNames table is
 * the one mapping between FaultKind and its control word, and ParseFault, FaultText and FaultWords
 * all read it, so a new kind needs an entry there. ShapeSentence turns one framed sentence into
 * timed writes and resolves Random through DrawFault. Noise, Split and Random take draws from the
 * module's generator, so the same generator state gives the same damage.
 */
#include "sim/faults.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <algorithm>

#include "link/codec.h"
#include "sim/text_util.h"

namespace veltora::sim {

namespace {

struct TFaultName {
  FaultKind Kind;
  const char* Word;
};

constexpr TFaultName kNames[] = {
    {FaultKind::None, "none"},       {FaultKind::NoReply, "noreply"}, {FaultKind::Late, "late"},
    {FaultKind::Twice, "twice"},     {FaultKind::BadSum, "badsum"},   {FaultKind::LowerSum, "lowersum"},
    {FaultKind::Noise, "noise"},     {FaultKind::Talker, "talker"},   {FaultKind::Split, "split"},
    {FaultKind::Burst, "burst"},     {FaultKind::Ack820, "ack820"},   {FaultKind::Random, "random"},
};

// Only these kinds accept a number; "badsum 3" is rejected.
bool TakesArg(FaultKind k) {
  return k == FaultKind::Late || k == FaultKind::Noise || k == FaultKind::Burst || k == FaultKind::Random;
}

// Used when "random" has no argument, meaning 50 per mille.
constexpr int kRandomPerMille = 50;

// Position of the two checksum digits of a framed sentence, or npos.
std::size_t ChecksumPos(const std::string& framed) {
  // The last '*' counts, and two characters must follow it.
  const std::size_t star = framed.rfind('*');
  if (star == std::string::npos || star + 3 > framed.size()) return std::string::npos;
  return star + 1;
}

std::string NoiseBytes(int count, std::mt19937& rng) {
  std::string out;
  std::uniform_int_distribution<int> byte(0, 255);
  // A count of 0 or less yields just "\r\n".
  while (static_cast<int>(out.size()) < count) {
    const char c = static_cast<char>(byte(rng));
    // Noise must not fake a sentence start or a line end: the line after it
    // is the module's own and should still arrive whole.
    if (c == '$' || c == '\r' || c == '\n' || c == '\0') continue;
    out.push_back(c);
  }
  return out + "\r\n";
}

// Whole sentences are added until count is reached, so the result can exceed count by most of one
// sentence. Channel 0, for example, gives "PKVZCHN,01,40,12,0,0".
std::string BurstBytes(int count) {
  std::string out;
  int channel = 0;
  while (static_cast<int>(out.size()) < count) {
    char body[64];
    std::snprintf(body, sizeof body, "PKVZCHN,%02d,%d,%d,%d,%d", channel % 14 + 1, 40 + channel % 7, 12,
                  channel * 37 % 1000, channel);
    out += FrameSentence(body);
    ++channel;
  }
  return out;
}

}  // namespace

bool ParseFault(std::string_view text, TFault& out) {
  const std::vector<std::string> words = SplitWords(text);
  // Takes one or two words. The word is matched case-insensitively and the number must lie in
  // 0..10000000.
  if (words.empty() || words.size() > 2) return false;
  for (const TFaultName& n : kNames) {
    if (Lower(words[0]) != n.Word) continue;
    TFault f;
    f.Kind = n.Kind;
    if (words.size() == 2) {
      if (!TakesArg(n.Kind)) return false;
      long v = 0;
      if (!ParseLong(words[1], v) || v < 0 || v > 10000000) return false;
      f.Arg = static_cast<int>(v);
    }
    out = f;
    return true;
  }
  return false;
}

std::string FaultText(const TFault& f) {
  for (const TFaultName& n : kNames) {
    if (n.Kind != f.Kind) continue;
    std::string s = n.Word;
    // A negative Arg is left out, so the text parses back to the same fault.
    if (TakesArg(f.Kind) && f.Arg >= 0) s += " " + std::to_string(f.Arg);
    return s;
  }
  return "none";
}

const std::vector<std::string>& FaultWords() {
  // Built once on first use.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    for (const TFaultName& n : kNames) w.push_back(n.Word);
    return w;
  }();
  return words;
}

TFault DrawFault(const TFault& fault, std::mt19937& rng) {
  if (fault.Kind != FaultKind::Random) return fault;
  std::uniform_int_distribution<int> perMille(0, 999);
  // The share is capped at 1000, so 1000 or more hits every sentence. With 50, draws 0..49 out of
  // 0..999 hit, which is 5%.
  const int share = fault.Arg >= 0 ? fault.Arg : kRandomPerMille;
  if (perMille(rng) >= std::min(share, 1000)) return {};
  static constexpr FaultKind kDrawn[] = {FaultKind::NoReply, FaultKind::Late, FaultKind::BadSum, FaultKind::Noise,
                                         FaultKind::Split};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kDrawn) - 1);
  // Drawn kinds get Arg -1, so the module's defaults apply to them.
  return {kDrawn[pick(rng)], -1};
}

std::vector<TOutPiece> ShapeSentence(const std::string& framed, const TFault& fault, const TFaultDefaults& d,
                                     std::mt19937& rng) {
  auto arg = [&](int def) { return fault.Arg >= 0 ? fault.Arg : def; };
  switch (fault.Kind) {
    case FaultKind::None:
      return {{0, framed}};
    case FaultKind::NoReply:
      return {};
    case FaultKind::Late:
      return {{arg(d.LateMs), framed}};
    case FaultKind::Twice:
      return {{0, framed + framed}};
    case FaultKind::BadSum: {
      std::string s = framed;
      const std::size_t p = ChecksumPos(s);
      if (p != std::string::npos) {
        // XOR with the nonzero 0x5A always changes the value: "3F" becomes 0x65, written "65".
        // Digits that are not hex parse as 0 and give "5A".
        const unsigned sum = static_cast<unsigned>(std::strtoul(s.substr(p, 2).c_str(), nullptr, 16));
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", (sum ^ 0x5Au) & 0xFFu);
        s[p] = digits[0];
        s[p + 1] = digits[1];
      }
      return {{0, s}};
    }
    case FaultKind::LowerSum: {
      std::string s = framed;
      const std::size_t p = ChecksumPos(s);
      if (p != std::string::npos) {
        s[p] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[p])));
        s[p + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[p + 1])));
      }
      return {{0, s}};
    }
    case FaultKind::Noise:
      return {{0, NoiseBytes(arg(d.NoiseBytes), rng) + framed}};
    case FaultKind::Talker:
      return {{0, FrameSentence("PJRC002,1,0") + framed + FrameSentence("GPTXT,01,01,02,ANTSTATUS=OK")}};
    case FaultKind::Split: {
      // Sentences shorter than four bytes go out whole.
      if (framed.size() < 4) return {{0, framed}};
      std::uniform_int_distribution<int> pieces(2, 3);
      const int n = pieces(rng);
      std::vector<TOutPiece> out;
      std::size_t from = 0;
      // Each cut leaves at least one byte, and delays go 0, gap, 2*gap. For 10 bytes and n 3: cut
      // 4, then cut 2 of the remaining 6, and the last 4 bytes are due at 2*gap.
      for (int i = 1; i < n; ++i) {
        const std::size_t left = framed.size() - from;
        if (left < 2) break;
        std::uniform_int_distribution<std::size_t> cut(1, left - 1);
        const std::size_t len = cut(rng);
        out.push_back({d.SplitGapMs * (i - 1), framed.substr(from, len)});
        from += len;
      }
      // Uses out.size() so the last delay follows on even if the loop stopped early.
      out.push_back({d.SplitGapMs * static_cast<int>(out.size()), framed.substr(from)});
      return out;
    }
    case FaultKind::Burst:
      return {{0, BurstBytes(arg(d.BurstBytes)) + framed}};
    case FaultKind::Ack820:
      return {{0, framed + FrameSentence("PKVZ001,820,3")}};
    case FaultKind::Random:
      // DrawFault never returns Random, so this recurses only once.
      return ShapeSentence(framed, DrawFault(fault, rng), d, rng);
  }
  // Reached only for a value outside the enumerators.
  return {{0, framed}};
}

}  // namespace veltora::sim
