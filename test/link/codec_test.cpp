// Sentence codec: tables of lines with the expected result beside each.
#include "link/codec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/recording_sink.h"

namespace veltora {
namespace {

// ---------------------------------------------------------------- checksum

struct ChecksumCase {
  const char* text;
  const char* digits;
};

// Each case checks both overloads: the one that writes into a char[3] and the one that returns a
// string. The XOR covers the bytes after the "$" only. For example, "$AA" gives 0x41 ^ 0x41 = 0,
// so "00", and a bare "$" XORs nothing and also gives "00". "$\xff" shows the byte is taken as
// unsigned, since the high digit comes out F.
TEST(SentenceChecksum, XorOfEverythingAfterTheDollarInUpperCaseHex) {
  const ChecksumCase cases[] = {
      {"$PJRC101", "3B"},
      {"$", "00"},
      {"$A", "41"},
      {"$AA", "00"},
      {"$GPGSA,A,1,,,,,,,,,,,,,,,", "1E"},
      {"$PKVZ809", "26"},
      {"$\xff", "FF"},
  };
  for (const auto& c : cases) {
    // The buffer is filled with 'x' in all three cells, so EXPECT_STREQ passes only if
    // SentenceChecksum also writes the terminating NUL into out[2].
    char out[3] = {'x', 'x', 'x'};
    SentenceChecksum(c.text, out);
    EXPECT_STREQ(out, c.digits) << c.text;
    EXPECT_EQ(SentenceChecksum(c.text), c.digits) << c.text;
  }
}

// The frame is "$", the body, "*", the two digits of the body's checksum, then CR LF. An empty
// body still gets a full frame with checksum 00.
TEST(FrameSentence, DollarBodyStarChecksumCrLf) {
  EXPECT_EQ(FrameSentence("PJRC101"), "$PJRC101*3B\r\n");
  EXPECT_EQ(FrameSentence(""), "$*00\r\n");
  for (const char* body : {"PKVZ809", "PKVZ810,0013,05", "PKVZ811"}) {
    const std::string framed = FrameSentence(body);
    // The two bytes cut off are the CR LF, so only the "$...*XX" part is handed to the validator.
    EXPECT_TRUE(ValidSentence(framed.data(), framed.size() - 2)) << framed;
  }
}

// ---------------------------------------------------------- ValidSentence

struct ValidCase {
  std::string text;
  bool valid;
  const char* why;
};

// ValidSentence needs "$" at the start, a first "*" after at least one body byte, and two
// upper-case hex digits equal to the XOR. Whatever follows the digits is ignored, and the length
// argument, not a NUL, bounds the text.
TEST(ValidSentence, Table) {
  const ValidCase cases[] = {
      {"$PJRC101*3B", true, "plain"},
      {"$PJRC101*3B\r\n", true, "line end after the digits is not looked at"},
      {"$PJRC101*3Bjunk", true, "anything after the digits is not looked at"},
      {"$PJRC101*3C", false, "wrong checksum"},
      {"$PJRC101*3b", false, "lower-case digit"},
      {"$GPGSA,A,1,,,,,,,,,,,,,,,*1E", true, "capture line"},
      {"$GPGSA,A,1,,,,,,,,,,,,,,,*1e", false, "lower-case low digit"},
      // 0xA0: "$" + body whose XOR is 0xA0; "a0" would pass the bare
      // code-minus-55 rule because 16 x 42 = 0xA0 modulo 256.
      {std::string("$\xa0*A0"), true, "upper-case A0"},
      {std::string("$\xa0*a0"), false, "lower-case high digit"},
      {std::string("$\xa0:0"), false, "no star"},
      {std::string("$\x0a\x0a*:0"), false, "non-hex digit"},
      {"$A*41", true, "shortest valid"},
      {"$A*4", false, "digit cut off"},
      {"$*00", false, "length 4"},
      {"", false, "empty"},
      {"$PJRC101", false, "missing star"},
      {"$PJRC101*", false, "star at the end"},
      {"$PJRC101*3", false, "one digit"},
      {"$AB*03*40", true, "first star ends the checksummed part"},
      {std::string("$G\0P*17", 7), true, "NUL inside counts as a byte"},
  };
  // data() and size() are passed, so the embedded NUL in "$G\0P*17" is counted as a byte and does
  // not end the text.
  for (const auto& c : cases)
    EXPECT_EQ(ValidSentence(c.text.data(), c.text.size()), c.valid) << c.why << ": " << c.text;
}

// For every value v, the body is steered so that its checksum is exactly v. Upper-case digits must
// then pass and any lower-case spelling must fail.
TEST(ValidSentence, LowerCaseDigitsOfTheRightChecksumNeverMatch) {
  // Every checksum value, written in lower case where that differs.
  for (unsigned v = 0; v < 256; ++v) {
    std::string s = "$PKVZ001,811,3";
    s += '\x01';  // padding byte to steer the XOR
    char sum[3];
    // x is the checksum of the body with the padding byte 0x01 as its last byte.
    SentenceChecksum(s, sum);
    const unsigned x = std::stoul(sum, nullptr, 16);
    // Swapping the padding 0x01 for 0x01^x^v changes the XOR by x^v, so the new checksum is v. For
    // example, with x = 0x30 and v = 0x41 the new byte is 0x70, and 0x30 ^ 0x01 ^ 0x70 = 0x41.
    s.back() = static_cast<char>(0x01 ^ x ^ v);
    // A "*" as the last body byte would also end the checksummed part one byte early.
    if (s.back() == '*') continue;  // v == 0x07: no letters to lower anyway
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", v);
    const std::string lower = s + "*" + hex + "\r\n";
    std::snprintf(hex, sizeof hex, "%02X", v);
    const std::string upper = s + "*" + hex + "\r\n";
    ASSERT_TRUE(ValidSentence(upper.data(), upper.size())) << v;
    // When v has no hex letters, such as 0x42 giving "42", both spellings are the same and only
    // the upper-case check applies.
    if (lower != upper) {
      EXPECT_FALSE(ValidSentence(lower.data(), lower.size())) << v;
    }
  }
}

// The right checksum in lower case, as a reply might carry it, still makes the whole line invalid.
TEST(ValidSentence, ReplyWithLowerCaseChecksumIsIgnored) {
  std::string s = "$PKVZ001,811,3";
  std::string digits = SentenceChecksum(s);
  for (auto& c : digits) c = static_cast<char>(std::tolower(c));
  s += "*" + digits + "\r\n";
  EXPECT_FALSE(ValidSentence(s.data(), s.size()));
}

TEST(ValidSentence, NeverReadsPastLength) {
  // The text is cut right after the star: the digits lie outside length.
  const char* text = "$PJRC101*3B";
  // Each prefix is copied into len+1 bytes, and the extra byte is zero because make_unique
  // value-initializes. The digits past len are therefore not in the buffer, and only the full
  // length of 11 may pass.
  for (std::size_t len = 0; len <= std::strlen(text); ++len) {
    auto copy = std::make_unique<char[]>(len + 1);
    std::memcpy(copy.get(), text, len);
    EXPECT_EQ(ValidSentence(copy.get(), len), len == std::strlen(text)) << len;
  }
  // A null pointer is rejected even with a nonzero length.
  EXPECT_FALSE(ValidSentence(nullptr, 10));
}

// -------------------------------------------------------------- NextField

struct FieldCase {
  const char* text;
  std::size_t outSize;
  bool result;
  const char* out;
};

// NextField copies the text up to the next "," or, when no comma follows, up to "*". It returns
// false on an empty field or on no terminator. A field longer than outSize-1 is cut (for example,
// "12345678" with 4 bytes gives "123") and still counts as true.
TEST(NextField, Table) {
  const FieldCase cases[] = {
      {"12,34*5A", 16, true, "12"},
      {"34*5A", 16, true, "34"},
      {"A*5A", 16, true, "A"},
      {",34*5A", 16, false, ""},
      {"*5A", 16, false, ""},
      {"", 16, false, ""},
      {"no terminator", 16, false, ""},
      {"12345678,", 4, true, "123"},
      {"1*2,3", 16, true, "1*2"},  // a later "," wins over an earlier "*"
      {"x,", 1, false, ""},
  };
  for (const auto& c : cases) {
    char out[16];
    // out is filled with '#' so that STREQ proves a terminator is written even when the result is
    // false.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(NextField(c.text, out, c.outSize), c.result) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
  }
}

TEST(NextField, NullTextLeavesOutAlone) {
  char out[8] = "keep";
  // With null text the function returns false before touching out, so "keep" survives.
  EXPECT_FALSE(NextField(nullptr, out, sizeof out));
  EXPECT_STREQ(out, "keep");
}

// Each comma position is handed in, so the empty field between ",," yields "" and the last field
// "13" stops at the "*".
TEST(NextField, WalksTheFieldsOfASentence) {
  const char* line = "$GPGSV,3,1,11,23,87,270,,13*7D";
  std::vector<std::string> fields;
  for (const char* p = std::strchr(line, ','); p; p = std::strchr(p + 1, ',')) {
    char out[8];
    // The result is ignored on purpose: an empty field returns false but still leaves "" in out.
    NextField(p + 1, out, sizeof out);
    fields.emplace_back(out);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"3", "1", "11", "23", "87", "270", "", "13"}));
}

// ------------------------------------------------------------ FieldToInt

TEST(FieldToInt, Table) {
  // The cases show the parse rules. Leading spaces and tabs are skipped, then one sign is read,
  // and digits are read up to the first non-digit. "- 5" and "x1" give 0, and values past the
  // int32 range saturate at INT32_MAX or INT32_MIN.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"42", 42},           {"  42", 42},          {"-7,", -7},          {"+8*", 8},
      {"", 0},              {",", 0},              {"x1", 0},            {"12ab", 12},
      {"007", 7},           {"- 5", 0},            {"\t 3", 3},          {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"99999999999999999999", INT32_MAX}, {"-99999999999999999999", INT32_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(FieldToInt(text), value) << text;
  EXPECT_EQ(FieldToInt(nullptr), 0);
}

// ------------------------------------------------------------- TakeChunk

class Intake : public ::testing::Test {
 protected:
  // Every test starts from empty work and carry areas.
  void SetUp() override { buf_->Clear(); }
  void Take(const std::string& chunk) { TakeChunk(*buf_, chunk.data(), chunk.size()); }
  std::string Work() const { return std::string(buf_->FWork, buf_->FWorkLen); }
  std::string Carry() const { return std::string(buf_->FCarry, buf_->FCarryLen); }
  // After every read, both areas must hold a NUL right at their length, because lines are later
  // handed out as C strings.
  void ExpectTerminated() const {
    EXPECT_EQ(buf_->FWork[buf_->FWorkLen], '\0');
    EXPECT_EQ(buf_->FCarry[buf_->FCarryLen], '\0');
  }
  std::unique_ptr<TLineBuffers> buf_ = std::make_unique<TLineBuffers>();
};

struct IntakeCase {
  std::vector<std::string> chunks;
  std::string work;   // after the last chunk
  std::string carry;  // after the last chunk
  const char* why;
};

// Work receives the read up to the last sentence start ($GP, $GL, $GN or $PKVZ), and the carry
// keeps the tail from that start. The tail goes to work instead only when it is finished, meaning
// a "*", two characters and a CR or LF. A read with no start and an empty carry goes to work
// whole. A trailing "$", "$G" or "$PKV" is carried, because the next read may grow it into a
// start.
TEST_F(Intake, Table) {
  const IntakeCase cases[] = {
      {{"$GPGGA,1*00\r\n$GPRMC,2*00\r\n"}, "$GPGGA,1*00\r\n$GPRMC,2*00\r\n", "", "finished last sentence goes out"},
      {{"$GPRMC,2*00\r"}, "$GPRMC,2*00\r", "", "a CR alone finishes it"},
      {{"$GPGGA,1*00\r\n$GPRMC,2*00"}, "$GPGGA,1*00\r\n", "$GPRMC,2*00", "checksum without line end waits"},
      {{"$GPRMC,2*0\r\n"}, "", "$GPRMC,2*0\r\n", "line end inside the checksum waits"},
      {{"$GPRMC,2\r\n"}, "", "$GPRMC,2\r\n", "line end without a checksum waits"},
      {{"$GPRMC,2*00", "\r\n"}, "$GPRMC,2*00\r\n", "", "line end in the next read"},
      {{"$GPRMC,2*0", "0\r\n$GPG"}, "$GPRMC,2*00\r\n", "$GPG", "checksum split across reads"},
      {{"$GPRMC,2*00\r\n$PK"}, "$GPRMC,2*00\r\n", "$PK", "finished sentence out, partial start kept"},
      {{"$GPRMC,2*00\r\n$PJRC,1"}, "$GPRMC,2*00\r\n$PJRC,1", "", "other talker after a finished sentence"},
      {{"$GPGGA,1*00\r\n$GPR", "MC,2*00\r\n$GL"}, "$GPRMC,2*00\r\n", "$GL", "sentence split across reads"},
      {{"noise without a start\r\n"}, "noise without a start\r\n", "", "no start, empty carry: whole"},
      {{"$PJRC,1*00\r\n$PJRC,2"}, "$PJRC,1*00\r\n$PJRC,2", "", "other talkers are not starts"},
      {{"x$GPGGA"}, "x", "$GPGGA", "start in mid text"},
      {{"$GN1$GL2$GP3$PKVZ4$GL5"}, "$GN1$GL2$GP3$PKVZ4", "$GL5", "last of any start"},
      {{"$GN1$PKVZ2$GP3"}, "$GN1$PKVZ2", "$GP3", "talker start after a proprietary one"},
      {{"$GP1\r\n$PKVZ"}, "$GP1\r\n", "$PKVZ", "bare $PKVZ is a start"},
      {{"ab\r\n$PKV"}, "ab\r\n", "$PKV", "partial start kept for the next read"},
      {{"ab\r\n$G"}, "ab\r\n", "$G", "partial start kept for the next read"},
      {{"ab\r\n$"}, "ab\r\n", "$", "partial start kept for the next read"},
      {{"$", "G", "P", "GGA"}, "", "$GPGGA", "start built from one-byte reads"},
      {{"$P", "J"}, "$PJ", "", "partial that does not grow into a start goes out"},
      {{"$GPGGA,1", ""}, "", "$GPGGA,1", "empty read keeps the carry"},
  };
  for (const auto& c : cases) {
    // The fixture's buffer is shared across cases, so each case clears it first.
    buf_->Clear();
    for (const auto& chunk : c.chunks) Take(chunk);
    EXPECT_EQ(Work(), c.work) << c.why;
    EXPECT_EQ(Carry(), c.carry) << c.why;
    ExpectTerminated();
  }
}

// The carry may grow past kCarryLimit during a read. The check happens only when the next read
// arrives, and the overlong text then reaches neither work nor carry.
TEST_F(Intake, CarryLongerThanLimitIsDiscardedAtTheNextRead) {
  std::string longSentence = "$GPGSV," + std::string(3800, 'x');
  Take(longSentence.substr(0, 3000));
  EXPECT_EQ(buf_->FCarryLen, 3000u);
  Take(longSentence.substr(3000));
  EXPECT_EQ(Carry(), longSentence);  // 3807 > 3750, still held now...
  Take("\r\n$GPGGA,1");
  // Only the new read's bytes before its start remain in work.
  EXPECT_EQ(Work(), "\r\n");  // ...and dropped at this read
  EXPECT_EQ(Carry(), "$GPGGA,1");
  ExpectTerminated();
}

TEST_F(Intake, CarryAtTheLimitIsKept) {
  // "$GPGSV," is 7 bytes, so s is exactly kCarryLimit bytes long.
  const std::string s = "$GPGSV," + std::string(TLineBuffers::kCarryLimit - 7, 'x');
  Take(s);
  ASSERT_EQ(buf_->FCarryLen, TLineBuffers::kCarryLimit);
  Take("\r\n$GP");
  EXPECT_EQ(Work(), s + "\r\n");
}

// Bytes past kChunkMax are never looked at. The "$GPGGA" placed there therefore leaves the carry
// empty, and work holds exactly one read.
TEST_F(Intake, OversizedChunkIsCutToOneRead) {
  std::string big(TLineBuffers::kChunkMax + 500, 'y');
  big.replace(TLineBuffers::kChunkMax + 10, 6, "$GPGGA");  // beyond the cut
  Take(big);
  EXPECT_EQ(buf_->FWorkLen, TLineBuffers::kChunkMax);
  EXPECT_EQ(buf_->FCarryLen, 0u);
}

TEST_F(Intake, AdversarialInputStaysInsideTheAreas) {
  // Long start-free runs, a start at the very end of every read, lone "$",
  // partial starts, NULs: whatever arrives, lengths stay within the areas.
  // Guard bytes after the buffers catch any write past them.
  struct Guarded {
    // The guard directly follows the buffers in one allocation, so an overrun of the areas would
    // land in it.
    TLineBuffers buf;
    char guard[64];
  };
  auto g = std::make_unique<Guarded>();
  g->buf.Clear();
  std::memset(g->guard, 0x5A, sizeof g->guard);
  std::mt19937 rng(1234);
  const std::string pieces[] = {"$GP", "$GL", "$GN", "$PKVZ", "$PKV", "$", "\r\n", std::string(1, '\0'), "x", "$PKVZCHN"};
  std::vector<char> chunk(TLineBuffers::kChunkMax);
  RecordingSink sink;
  for (int round = 0; round < 3000; ++round) {
    // Mode 0 sends full-size reads of 'z', and mode 1 sends 'z' sprinkled with starts, partial
    // starts, NULs and line ends. Mode 2 ends the read in "$PKVZ", and mode 3 sends random bytes.
    const int mode = round % 4;
    std::size_t len = mode == 0 ? TLineBuffers::kChunkMax : rng() % (TLineBuffers::kChunkMax + 1);
    for (std::size_t i = 0; i < len; ++i) {
      if (mode == 1 && rng() % 64 == 0) {
        const std::string& p = pieces[rng() % std::size(pieces)];
        for (char c : p)
          if (i < len) chunk[i++] = c;
        // The copy loop has already moved i past the piece, so this step back offsets the outer
        // ++i.
        --i;
      } else {
        chunk[i] = mode == 3 ? static_cast<char>(rng()) : 'z';
      }
    }
    if (mode == 2 && len >= 5) std::memcpy(chunk.data() + len - 5, "$PKVZ", 5);
    TakeChunk(g->buf, chunk.data(), len);
    ASSERT_LE(g->buf.FWorkLen, TLineBuffers::kAreaSize);
    ASSERT_LE(g->buf.FCarryLen, TLineBuffers::kAreaSize);
    ASSERT_EQ(g->buf.FWork[g->buf.FWorkLen], '\0');
    ASSERT_EQ(g->buf.FCarry[g->buf.FCarryLen], '\0');
    // Dispatching after each read empties work, as in normal use, so the areas start each round as
    // a live port would.
    DispatchLines(g->buf, {true, true}, sink);
  }
  for (char c : g->guard) ASSERT_EQ(c, 0x5A);
}

// --------------------------------------------------------- DispatchLines

struct RouteCase {
  const char* line;
  TRouteState gates;
  const char* to;  // sink name, or "" for ignored
};

// The routing rules follow from the cases. $PKVZ lines are proprietary at any length, except
// $PKVZCHN, which is dropped. Talker sentences need more than 10 characters. GLONASS GSV and GNSS
// GSA pass with both gates off, gps GSV needs the gpsGsv gate, and RMC from GN or GP needs the rmc
// gate. All other types and talkers, and lines without "$", are dropped.
TEST(DispatchLines, RoutingTableAndGates) {
  const TRouteState none{false, false}, gsv{true, false}, rmc{false, true}, all{true, true};
  const RouteCase cases[] = {
      {"$PKVZ001,809,3*00", none, "proprietary"},
      {"$PKVZ", none, "proprietary"},
      {"$PKVZCHN,1,2*00", all, ""},
      {"$PKVZCH,1*00", none, "proprietary"},
      {"$PJRC101*3B", all, ""},
      {"$GLGSV,1,1,0*00", none, "glonass-gsv"},
      {"$GLGSV,1,1", all, ""},  // exactly 10 characters
      {"$GLGSV,1,12", none, "glonass-gsv"},
      {"$GLGSA,A,1,,*00", all, ""},
      {"$GNGSA,A,1,,*00", none, "gnss-gsa"},
      {"$GNGSA,A,1", all, ""},
      {"$GNRMC,1,2,3*00", rmc, "rmc"},
      {"$GNRMC,1,2,3*00", gsv, ""},
      {"$GNGGA,1,2,3*00", all, ""},
      {"$GPGSV,1,1,0*00", gsv, "gps-gsv"},
      {"$GPGSV,1,1,0*00", rmc, ""},
      {"$GPRMC,1,2,3*00", rmc, "rmc"},
      {"$GPRMC,1,2,3*00", gsv, ""},
      {"$GPGSA,A,1,,*00", all, ""},
      {"$GPGLL,1,2,3*00", all, ""},
      {"$GPVTG,1,2,3*00", all, ""},
      {"$GPGGA,1,2,3*00", all, ""},
      {"$GPZDA,1,2,3*00", all, ""},
      {"$GAGSV,1,1,0*00", all, ""},
      {"$BDGSV,1,1,0*00", all, ""},
      {"GPGSV,1,1,0*00", all, ""},
  };
  auto buf = std::make_unique<TLineBuffers>();
  for (const auto& c : cases) {
    buf->Clear();
    // The CR LF is appended for the split, and the sink must receive the line without it.
    const std::string text = std::string(c.line) + "\r\n";
    std::memcpy(buf->FWork, text.data(), text.size());
    buf->FWorkLen = text.size();
    RecordingSink sink;
    DispatchLines(*buf, c.gates, sink);
    const std::string gates = std::string(" gsv ") + (c.gates.gpsGsv ? "on" : "off") + " rmc " + (c.gates.rmc ? "on" : "off");
    if (*c.to == '\0') {
      EXPECT_TRUE(sink.lines.empty()) << c.line << gates;
    } else {
      ASSERT_EQ(sink.lines.size(), 1u) << c.line << gates;
      EXPECT_EQ(sink.lines[0].to, c.to) << c.line;
      EXPECT_EQ(sink.lines[0].text, c.line);
    }
  }
}

TEST(DispatchLines, SplitsAtCrAndLfAndSkipsEmptyLines) {
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  const std::string text = "\r\n\r\n$PKVZ1\r$PKVZ2\n\n$PKVZ3\r\n\r$PKVZ4";
  std::memcpy(buf->FWork, text.data(), text.size());
  buf->FWorkLen = text.size();
  RecordingSink sink;
  // Both gates are off, which does not matter for proprietary lines. Runs of CR and LF produce no
  // empty lines.
  DispatchLines(*buf, {}, sink);
  EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"$PKVZ1", "$PKVZ2", "$PKVZ3", "$PKVZ4"}));
  // Dispatch consumes the work area, so the second call must not route the four lines again.
  EXPECT_EQ(buf->FWorkLen, 0u);  // consumed: a second call routes nothing
  DispatchLines(*buf, {}, sink);
  EXPECT_EQ(sink.lines.size(), 4u);
}

TEST(DispatchLines, SentenceRunIntoThePreviousOneStillReachesItsHandler) {
  // A receiver that drops a line end: the second sentence begins mid-line.
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  // The GSA line is dropped because $GPGSA has no route, but the RMC run into it starts a line of
  // its own and is routed. "$PJRC" is not a start, so it stays inside the GSV line. That GSV line
  // is routed without a valid checksum, since dispatch does not validate.
  const std::string text = "$GPGSA,A,1,,,,,,,,,,,,,,,*1E$GPRMC,235949.00,V,0000.0000,N,00000.0000,E,,,161206,,,N*44\r\n"
                           "$GPGSV,3,1,11,23,87,$PJRC,1$PKVZ001,811,3*00\r\n";
  std::memcpy(buf->FWork, text.data(), text.size());
  buf->FWorkLen = text.size();
  RecordingSink sink;
  DispatchLines(*buf, {true, true}, sink);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0].text, "$GPRMC,235949.00,V,0000.0000,N,00000.0000,E,,,161206,,,N*44");
  EXPECT_TRUE(ValidSentence(sink.lines[0].text.data(), sink.lines[0].text.size()));
  EXPECT_EQ(sink.lines[1].text, "$GPGSV,3,1,11,23,87,$PJRC,1");
  EXPECT_EQ(sink.lines[2].text, "$PKVZ001,811,3*00");
}

TEST(DispatchLines, LinesAreZeroTerminatedInPlace) {
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  // The second sentence runs straight into the third, yet each handed line must still be exactly
  // len bytes as a C string and lie inside FWork.
  const std::string text = "$PKVZ1,a*00\r\n$PKVZ2,b*00$PKVZ3";
  std::memcpy(buf->FWork, text.data(), text.size());
  buf->FWorkLen = text.size();
  struct Check : ILineSink {
    const char* area;
    std::size_t areaSize;
    int calls = 0;
    void OnProprietary(const char* line, std::size_t len) override {
      ++calls;
      EXPECT_EQ(std::strlen(line), len);
      EXPECT_GE(line, area);
      EXPECT_LT(line, area + areaSize);
    }
    void OnGpsGsv(const char*, std::size_t) override {}
    void OnGlonassGsv(const char*, std::size_t) override {}
    void OnGnssGsa(const char*, std::size_t) override {}
    void OnRmc(const char*, std::size_t) override {}
  } sink;
  sink.area = buf->FWork;
  sink.areaSize = sizeof buf->FWork;
  DispatchLines(*buf, {}, sink);
  EXPECT_EQ(sink.calls, 3);
}

TEST(DispatchLines, FinishedReplyIsHandledAtOnceWhenTheModuleFallsSilent) {
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  RecordingSink sink;
  const std::string reply = "$PKVZ001,809,3*00\r\n";
  // A reply finished with CR LF goes into work within the read itself, so it is routed at once and
  // not held back for a next read.
  TakeChunk(*buf, reply.data(), reply.size());
  DispatchLines(*buf, {}, sink);
  EXPECT_EQ(sink.Texts(), std::vector<std::string>{"$PKVZ001,809,3*00"});
  // Silence afterwards: empty reads hand nothing in twice.
  for (int i = 0; i < 3; ++i) {
    // Empty reads while the module is silent hand nothing in twice and leave no carry.
    TakeChunk(*buf, "", 0);
    DispatchLines(*buf, {}, sink);
  }
  EXPECT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(buf->FCarryLen, 0u);
}

TEST(DispatchLines, ReplySplitBeforeItsLineEndIsHandledOnceWhole) {
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  RecordingSink sink;
  // Until the CR arrives, the reply sits in the carry and nothing is routed. The CR finishes it,
  // and the lone LF that follows routes nothing more.
  for (const std::string part : {"$PKVZ001,8", "09,3*00", "\r", "\n"}) {
    TakeChunk(*buf, part.data(), part.size());
    DispatchLines(*buf, {}, sink);
    if (part != "\r" && part != "\n") {
      EXPECT_TRUE(sink.lines.empty()) << part;
    }
  }
  EXPECT_EQ(sink.Texts(), std::vector<std::string>{"$PKVZ001,809,3*00"});
}

TEST(DispatchLines, ChunkWithoutAnyStartIsRoutedWhole) {
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  RecordingSink sink;
  const std::string text = "garbage\r\n$PJRC,1*00\r\n";
  // With no start in the read and an empty carry, the whole text goes to work. "$PJRC" has no
  // route, so nothing reaches the sink.
  TakeChunk(*buf, text.data(), text.size());
  EXPECT_EQ(buf->FWorkLen, text.size());
  DispatchLines(*buf, {}, sink);
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(buf->FCarryLen, 0u);
}

}  // namespace
}  // namespace veltora
