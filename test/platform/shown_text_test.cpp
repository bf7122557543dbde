// Text from outside shown as text: every control byte, raw or as a UTF-8
// character, comes out as "\xNN"; ordinary text, TAB and valid UTF-8 stay
// byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "platform/shown_text.h"

namespace veltora {
namespace {

TEST(ShownText, ControlBytesBecomeVisibleAndTextStays) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ordinary", "Ostra_1.8,0000", "Ostra_1.8,0000"},
      {"empty", "", ""},
      {"every printable", " ~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", " ~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}"},
      {"tab stays", "\t==== Device === Check ===", "\t==== Device === Check ==="},
      {"title and clear", "V1\x1B]2;pwned\x07\x1B[2J", "V1\\x1B]2;pwned\\x07\\x1B[2J"},
      {"line breaks", "a\r\nb\n", "a\\x0D\\x0Ab\\x0A"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"raw C1 CSI", "\x9B" "2J", "\\x9B2J"},
      {"C1 as UTF-8", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
      {"last C1 as UTF-8", "\xC2\x9F", "\\xC2\\x9F"},
      {"first after C1", "\xC2\xA0", "\xC2\xA0"},
      {"two-byte UTF-8", "M\xC3\xBCller", "M\xC3\xBCller"},
      {"three-byte UTF-8", "\xE2\x82\xAC" "5", "\xE2\x82\xAC" "5"},
      {"four-byte UTF-8", "\xF0\x9F\x93\xA1", "\xF0\x9F\x93\xA1"},
      {"Latin-1 byte", "M\xFCller", "M\\xFCller"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"cut short at the end", "ab\xE2\x82", "ab\\xE2\\x82"},
      {"lone continuation", "\x80", "\\x80"},
      {"right-to-left override", "SN\xE2\x80\xAE" "4321", "SN\\xE2\\x80\\xAE4321"},
      {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAD", "\\xE2\\x80\\xAA\\xE2\\x80\\xAD"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
      {"marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xD8\\x9C"},
      {"line and paragraph separators", "a\xE2\x80\xA8\xE2\x80\xA9", "a\\xE2\\x80\\xA8\\xE2\\x80\\xA9"},
      {"neighbours stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownText(c.in), c.out);
  }
}

TEST(ShownText, NoControlByteSurvivesAnyInput) {
  // Every two-byte input: what comes out holds no control byte at all, and
  // only bytes >= 0x80 that belong to valid UTF-8 above the C1 range.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string in{static_cast<char>(a), static_cast<char>(b)};
      const std::string out = ShownText(in);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        ASSERT_FALSE((c < 0x20 && c != '\t') || c == 0x7F) << a << " " << b;
        if (c == 0xC2) {
          ASSERT_GE(static_cast<unsigned char>(out[i + 1]), 0xA0) << a << " " << b;
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltora
