// Text from outside the station (a module's reply, a typed serial number,
// a record another station wrote) as it is printed on a terminal or written
// into a file that people open or print: no byte of it can act as a control.
// A version text "ESC]2;...BEL ESC[2J" would otherwise retitle and clear the
// operator's terminal.
//
// Every control byte becomes "\xNN" (two upper-case hex digits): C0 but TAB,
// DEL, and the C1 controls, both as raw bytes and as UTF-8 characters
// (U+0080 to U+009F), and the characters that turn the text's direction or
// break its line (U+061C, U+200E, U+200F, U+2028 to U+202E, U+2066 to
// U+2069: a serial number "SN\u202E1234" would show reversed); so does every
// byte that is not part of valid UTF-8.
// Printable ASCII, TAB and valid UTF-8 above U+009F stay as they are, so
// ordinary text comes out byte for byte. A backslash is not escaped: the
// result is for reading, not for decoding back.
//
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace veltora {

std::string ShownText(std::string_view text);

}  // namespace veltora
