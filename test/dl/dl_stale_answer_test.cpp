// Answers to an earlier request: a module that repeats one forever ends the
// download with the failure of the step it stalls, within the step's tries;
// a module that sends such answers beside its real ones still downloads.
#include <chrono>

#include <gtest/gtest.h>

#include "dl/fake_dl_module.h"

namespace veltora::dl::test {
namespace {

using TBytes = TFakeDlModule::TBytes;

constexpr TDlTimeouts kShortTimeouts{
    .HandshakeMs = 1000, .ResponseMs = 100, .DaHelloMs = 300, .EraseMs = 300, .SyncAfterBaudMs = 500};

// The response packet at the front of a module's answer (the jump's answer
// is followed by the agent's hello).
TBytes ResponseOnly(TBytes answer) {
  if (answer.size() >= kRspOverhead) answer.resize(kRspOverhead + GetLe16(answer.data() + 4));
  return answer;
}

// A guard against a session that never ends: the test fails instead of hanging.
struct TGuard {
  std::chrono::steady_clock::time_point End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool Fired = false;
  bool operator()() { return Fired = Fired || std::chrono::steady_clock::now() > End; }
};

struct TStaleCase {
  const char* name;
  std::uint8_t Cmd;      // from the first of these on (after one answer), only stale answers
  std::uint32_t Expected;
  int MostTries;         // packets of Cmd the station may send per block (or at all)
};

class StaleAnswersForever : public ::testing::TestWithParam<TStaleCase> {};

TEST_P(StaleAnswersForever, EndTheDownloadWithTheStepsFailure) {
  const TStaleCase& c = GetParam();
  TFakeDlModule module;
  TBytes last;  // the module's last good answer, repeated from then on
  bool stalled = false;
  module.OnAnswer = [&](const TFakeDlModule::TReceived& got, TBytes good) {
    if (got.Cmd == TFakeDlModule::kHandshakeStep) return good;
    if (got.Cmd == c.Cmd && !last.empty()) stalled = true;
    if (stalled) return last;
    last = ResponseOnly(good);
    return good;
  };
  module.OnIdle = [&] { return stalled ? last : TBytes{}; };

  TGuard guard;
  const std::uint32_t result = RunFakeSession(module, 921600, kShortTimeouts, std::ref(guard));
  EXPECT_FALSE(guard.Fired) << "the download went on until stopped";
  EXPECT_TRUE(stalled);
  EXPECT_EQ(result, c.Expected);
  if (c.Cmd == cmdWrite) {
    for (const auto& [address, tries] : module.WritesAt) EXPECT_LE(tries, c.MostTries) << "block at " << address;
  } else {
    EXPECT_LE(module.Commands[c.Cmd], c.MostTries);
  }
}

// The agent is 3 blocks (1024 bytes at the boot rate), sent at once.
INSTANTIATE_TEST_SUITE_P(
    Step, StaleAnswersForever,
    ::testing::Values(TStaleCase{"AgentUpload", cmdDaSend, DlBootRomResult(brDownloadDaFail), 3 * 4},
                      TStaleCase{"Jump", cmdDaJump, DlBootRomResult(brCmdJumpFail), 1},
                      TStaleCase{"FlashInfo", cmdFlashInfo, dlDaNoResponse, 1},
                      TStaleCase{"BaudChange", cmdSetBaud, dlBaudChangeFailed, 1},
                      TStaleCase{"Erase", cmdErase, dlFormatFailed, 1},
                      TStaleCase{"ImageWrite", cmdWrite, dlWriteFailed, 4},
                      TStaleCase{"ReadBack", cmdChecksum, dlReadbackFailed, 1},
                      TStaleCase{"Finish", cmdFinish, dlShutdownFailed, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct TBesideCase {
  const char* name;
  bool StaleFirst;   // a stale answer before every real one
  bool Twice;        // every real answer sent twice
  bool Flood;        // stale answers whenever the station waits
};

class StaleAnswersBesideRealOnes : public ::testing::TestWithParam<TBesideCase> {};

TEST_P(StaleAnswersBesideRealOnes, StillDownload) {
  const TBesideCase& c = GetParam();
  TFakeDlModule module;
  TBytes last;
  module.OnAnswer = [&](const TFakeDlModule::TReceived& got, TBytes good) {
    if (got.Cmd == TFakeDlModule::kHandshakeStep) return good;
    TBytes out = c.StaleFirst ? last : TBytes{};
    out.insert(out.end(), good.begin(), good.end());
    if (c.Twice) out.insert(out.end(), good.begin(), good.end());
    last = ResponseOnly(good);
    return out;
  };
  if (c.Flood) module.OnIdle = [&] { return last; };

  TGuard guard;
  TFlashInfo info{};
  EXPECT_EQ(RunFakeSession(module, 921600, kShortTimeouts, std::ref(guard), 3000, 5000, &info), dlOk);
  EXPECT_FALSE(guard.Fired);
  EXPECT_EQ(FlashInfoWord(info, 0), TFakeDlModule::kJedec);
  EXPECT_EQ(FirmwareVersionIn(module.Flash), "Ostra_2.0,0001");
}

INSTANTIATE_TEST_SUITE_P(Module, StaleAnswersBesideRealOnes,
                         ::testing::Values(TBesideCase{"StaleBeforeEveryAnswer", true, false, false},
                                           TBesideCase{"EveryAnswerTwice", false, true, false},
                                           TBesideCase{"StaleFloodBetweenAnswers", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltora::dl::test
