// What a simulated module's boot ROM or download agent can be told to get
// wrong, one stage each (the INI key BootFault, "<word> [n]").
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

namespace veltora::sim {

enum class BootFaultKind {
  None,
  Silent,    // the boot ROM never answers the handshake
  DaCrc,     // every piece of the DA arrives damaged
  Jump,      // the jump to the DA is never answered
  DaSilent,  // the DA never greets
  DaSync,    // the DA greets with a wrong sync character
  Baud,      // the DA acknowledges a new rate but keeps the old one
  Erase,     // erasing the region fails
  Write,     // programming block n (counted from 0, default 0) fails
  Cell,      // the byte at flash address n (default 100) has a stuck bit
  Finish,    // the closing command is never answered
};

struct TBootFault {
  BootFaultKind Kind = BootFaultKind::None;
  int Arg = -1;  // < 0: the default for the kind
};

bool ParseBootFault(std::string_view text, TBootFault& out);
std::string BootFaultText(const TBootFault& f);

}  // namespace veltora::sim
