// Lobbyhub's blocking message of the day: each text decided by its own
// download, from a loopback web server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kit/byte_buffer.h"
#include "matchmaker/lobbyhub.h"
#include "matchmaker/motd_copy.h"
#include "platform/settings.h"
#include "tests/matchmaker/web_service_fixture.h"
#include "tests/peers/tcp_peer.h"

namespace {

class HubMotdTest : public mmtest::WebServiceTest {};

TEST_F(HubMotdTest, BothTextsFromFourRequestsTheSecondPairConditional) {
  web_.On("/motd/sys/motd.txt", httppeer::Reply(200, "0Welcome to the service."));
  web_.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0Season two starts today."));
  StartAndSettle();
  char systemText[64];
  char productText[64];
  std::memset(systemText, '#', sizeof systemText);
  std::memset(productText, '#', sizeof productText);
  ASSERT_EQ(1, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
  EXPECT_STREQ("Welcome to the service.", systemText);
  EXPECT_STREQ("Season two starts today.", productText);
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());

  std::vector<httppeer::HttpRequest> requests = web_.Requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("/motd/sys/motd.txt", requests[0].target);
  EXPECT_EQ("/motd/duskhollow/motd.txt", requests[1].target);
  EXPECT_TRUE(requests[0].Header("Range").empty());
  EXPECT_TRUE(requests[1].Header("Range").empty());
  EXPECT_FALSE(requests[2].Header("Range").empty()) << "the cache files exist by now";
  EXPECT_FALSE(requests[3].Header("Range").empty());
  EXPECT_EQ(0, matchmaker_ping());
}

TEST_F(HubMotdTest, FailingSystemTextStillFetchesTheProductText) {
  web_.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0product"));
  StartAndSettle();  // the system text is not served: 404
  char systemText[16];
  char productText[16];
  std::memset(systemText, '#', sizeof systemText);
  std::memset(productText, '#', sizeof productText);
  EXPECT_EQ(0, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
  EXPECT_EQ(std::string(16, '#'), std::string(systemText, sizeof systemText));
  EXPECT_STREQ("product", productText);
  std::vector<std::string> lines = lines_.Take();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind(" MM: Could not retrieve MOTD, result = (", 0)) << lines[0];
}

TEST_F(HubMotdTest, SmallBufferGetsSizeLessOneAndZeroSizeIsUntouched) {
  web_.On("/motd/sys/motd.txt", httppeer::Reply(200, "0" + std::string(50, 's')));
  web_.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0product"));
  StartAndSettle();
  char systemText[12];
  char productText[8];
  std::memset(systemText, '#', sizeof systemText);
  std::memset(productText, '#', sizeof productText);
  ASSERT_EQ(1, matchmaker_motd_get(systemText, 10, productText, 0));
  EXPECT_EQ(std::string(9, 's') + std::string(1, '\0') + "##", std::string(systemText, sizeof systemText));
  EXPECT_EQ(std::string(8, '#'), std::string(productText, sizeof productText));
}

// A system text without end fails on the cache file's limit and the call
// returns, with the product text still fetched.
TEST_F(HubMotdTest, EndlessSystemTextFailsAndTheCallReturns) {
  httppeer::HttpReply endless = httppeer::Reply(200);
  endless.contentLength = false;
  endless.endlessBody = true;
  web_.On("/motd/sys/motd.txt", endless);
  web_.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0product"));
  StartAndSettle();
  char systemText[16];
  char productText[16];
  std::memset(systemText, '#', sizeof systemText);
  std::memset(productText, '#', sizeof productText);
  EXPECT_EQ(0, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
  EXPECT_EQ(std::string(16, '#'), std::string(systemText, sizeof systemText));
  EXPECT_STREQ("product", productText);
}

// A web host that accepts and then stays silent, or drips its head a byte
// every 50 ms, fails the call with the time-out: by the silence limit or
// by the call's limit, both made small here. Either peer gives up after
// about 15 s, so a call that is not ended fails the time check instead of
// hanging the test.
TEST_F(HubMotdTest, SilentOrDrippingHostFailsTheCallWithTheTimeOut) {
  const struct {
    const char* name;
    peers::Handler host;
    const char* setting;
    const char* value;
  } cases[] = {
      {"silent", peers::PeerScript().Pause(15000).Close(), "QAV_SILENCE_LIMIT_MS", "300"},
      {"dripping", peers::PeerScript().SendDribble("HTTP/1.1 200 OK\r\nX: " + std::string(300, 'x'), 50).Close(),
       "QAV_CALL_LIMIT_MS", "1000"},
  };
  StartAndSettle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::TcpPeer host(c.host);
    platform::SetSettingOverride("QAV_WEB_HOST", host.Address());
    platform::SetSettingOverride(c.setting, c.value);
    char systemText[16];
    char productText[16];
    std::memset(systemText, '#', sizeof systemText);
    std::memset(productText, '#', sizeof productText);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
    const auto waited = std::chrono::steady_clock::now() - start;
    platform::ClearSettingOverride(c.setting);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(std::string(16, '#'), std::string(systemText, sizeof systemText));
    EXPECT_EQ(std::string(16, '#'), std::string(productText, sizeof productText));
    const std::string timedOut = " MM: Could not retrieve MOTD, result = (QS_TimedOut/100001).\n";
    EXPECT_EQ((std::vector<std::string>{timedOut, timedOut}), lines_.Take());
  }
}

// A text that was fetched but cannot be read back from its cache file.
TEST(MotdCopy, UnreadableTextGivesAnEmptyText) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  mm_copy_motd(buffer, sizeof buffer, nullptr);
  EXPECT_EQ(std::string(8, '\0'), std::string(buffer, sizeof buffer));
}

}  // namespace
