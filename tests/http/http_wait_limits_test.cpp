// How a download ends against a server that stops answering or drips its
// reply: the silence limit and the time limit, in both modes. The silence
// limit is made small through its setting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kit/http_get_op.h"
#include "kit/limit_setting.h"
#include "kit/socket_op_recv_bytes.h"
#include "platform/settings.h"
#include "tests/http/http_test_util.h"
#include "tests/peers/tcp_peer.h"

namespace {
using namespace QAVAPI;
using namespace httptest;

// Blocking runs that should end by silence get this limit as a backstop, so
// a silence limit that does not work fails the test instead of hanging it.
constexpr uint32_t kBackstopMs = 20000;
// Far above every limit of these cases, far below the backstop.
constexpr int64_t kEndsWithinMs = 10000;

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n";

struct WaitCase {
  const char* name;
  peers::Handler server;
  const char* silenceMs;  // the setting; null leaves the default (60 s)
  uint32_t timeLimitMs;   // 0: none (the backstop when blocking)
  KitStatus status;
};

std::vector<WaitCase> Cases() {
  return {
      {"a server that accepts and never answers", peers::PeerScript().StaySilent(), "300", 0, QS_TimedOut},
      {"a server silent after the head", peers::PeerScript().Send(kHead + "abc").StaySilent(), "300", 0,
       QS_TimedOut},
      // A line of 300 bytes, one every 50 ms, then the close: 15 s of bytes.
      {"a head dripping under a time limit",
       peers::PeerScript().SendDribble("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(300, 'x'), 50).Close(),
       nullptr, 1000, QS_TimedOut},
      {"a body dripping slower in total than the silence limit",
       peers::PeerScript().Send(kHead).SendDribble(std::string(60, 'b'), 50).Close(), "2000", 0, QS_Success},
      // 2.5 s of framing before the first byte of text: the server is never
      // silent, though no text comes for longer than the limit.
      {"a chunked body whose framing drips longer than the silence limit",
       peers::PeerScript()
           .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
           .SendDribble("3c;x=" + std::string(20, 'x') + "\r\n", 100)
           .Send(std::string(60, 'b') + "\r\n")
           .SendDribble("0;y=" + std::string(20, 'y') + "\r\n\r\n", 100)
           .Close(),
       "1000", 0, QS_Success},
  };
}

class DownloadWaitLimits : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { platform::ClearSettingOverride("QAV_SILENCE_LIMIT_MS"); }
  KitFixture kit_;
};

TEST_P(DownloadWaitLimits, EndsBySilenceOrTimeLimitWhateverTheServerDoes) {
  const bool async = GetParam() == kModeAsync;
  for (const WaitCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (c.silenceMs) {
      platform::SetSettingOverride("QAV_SILENCE_LIMIT_MS", c.silenceMs);
    } else {
      platform::ClearSettingOverride("QAV_SILENCE_LIMIT_MS");
    }
    peers::TcpPeer server(c.server);
    SmartPtr<HTTPGetOp> op = new HTTPGetOp(server.Address(), "/f");
    uint32_t limit = c.timeLimitMs;
    if (limit == 0) limit = async ? kNoTimeout : kBackstopMs;
    SmartPtr<Waiter> waiter = new Waiter();
    op->SetCompletion(waiter);
    const auto start = std::chrono::steady_clock::now();
    op->Run(GetParam(), limit);
    ASSERT_TRUE(waiter->Wait(static_cast<int>(kBackstopMs) + 30000));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(op->GetStatus(), c.status) << StatusToString(op->GetStatus());
    EXPECT_LT(waited, kEndsWithinMs);
    if (c.status == QS_Success) {
      ASSERT_TRUE(op->GetBody());
      EXPECT_EQ(op->GetBody()->length(), 60u);
    }
  }
}

TEST(SilenceLimitSetting, OnlyTightens) {
  // Only plain decimal digits count; anything else leaves the default.
  const struct {
    const char* value;
    uint32_t limit;
  } cases[] = {
      {nullptr, 60000},
      {"250", 250},
      {"2000", 2000},
      {"0002000", 2000},
      {"60000", 60000},
      {"60001", 60000},
      {"0", 60000},
      {"", 60000},
      {"-5", 60000},
      {"12x", 60000},
      {"abc", 60000},
      {"0x7d0", 60000},
      {" 2000", 60000},
      {"\t2000", 60000},
      {"2000 ", 60000},
      {"2000\n", 60000},
      {"+2000", 60000},
      {"-0", 60000},
      // 2^64 - 2000 below zero: strtoull's wrap would make it 2000.
      {"-18446744073709549616", 60000},
      {"99999999999999999999999", 60000},
      // 2^64 + 2000.
      {"18446744073709553616", 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      platform::SetSettingOverride("QAV_SILENCE_LIMIT_MS", c.value);
    } else {
      platform::ClearSettingOverride("QAV_SILENCE_LIMIT_MS");
    }
    SmartPtr<RecvBytesOp> receive = new RecvBytesOp(0, nullptr);
    EXPECT_EQ(receive->GetSilenceLimit(), c.limit);
  }
  platform::ClearSettingOverride("QAV_SILENCE_LIMIT_MS");
}

// At the top of the 32-bit range, where a reading that wraps or overflows
// would land on a value that passes the check against most.
TEST(LimitSetting, TakesNothingPastTheLargestLimit) {
  constexpr uint32_t kFallback = 1000;
  const struct {
    const char* value;
    uint32_t limit;
  } cases[] = {
      {"4294967295", 4294967295u},
      {"004294967295", 4294967295u},
      {"4294967294", 4294967294u},
      {"4294967296", kFallback},
      {"42949672950", kFallback},
      {"18446744073709551615", kFallback},
      {"18446744073709551616", kFallback},
      // 2^64 + 4294967295, and the same below zero wrapped by strtoull.
      {"18446744078004518911", kFallback},
      {"-18446744069414584321", kFallback},
      {"-1", kFallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    platform::SetSettingOverride("QAV_TEST_LIMIT", c.value);
    EXPECT_EQ(LimitSetting("QAV_TEST_LIMIT", kFallback, 0xFFFFFFFFu), c.limit);
  }
  platform::ClearSettingOverride("QAV_TEST_LIMIT");
}

INSTANTIATE_TEST_SUITE_P(Modes, DownloadWaitLimits, ::testing::Values(kModeAsync, kModeBlock),
                         [](const ::testing::TestParamInfo<int>& info) { return ModeName(info.param); });

}  // namespace
