// The message of the day through the exports, from a loopback web server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "platform/settings.h"
#include "tests/matchmaker/web_service_fixture.h"
#include "tests/peers/tcp_peer.h"

namespace {

class MotdTest : public mmtest::WebServiceTest {
 protected:
  // The cache file's first character is a marker, not part of the text.
  void ServeBoth(const std::string& systemText, const std::string& productText) {
    web_.On("/motd/sys/motd.txt", httppeer::Reply(200, "0" + systemText));
    web_.On("/motd/duskhollow/motd.txt", httppeer::Reply(200, "0" + productText));
  }
};

TEST_F(MotdTest, BothTextsReachTheBuffers) {
  ServeBoth("Welcome to the service.", "Season two starts today.");
  StartAndSettle();
  char systemText[64];
  char productText[64];
  std::memset(systemText, '#', sizeof systemText);
  std::memset(productText, '#', sizeof productText);
  ASSERT_EQ(1, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
  EXPECT_EQ(0, Settle());
  EXPECT_STREQ("Welcome to the service.", systemText);
  EXPECT_STREQ("Season two starts today.", productText);
  EXPECT_EQ(std::string(64 - 24, '\0'), std::string(systemText + 24, 64 - 24)) << "the rest is zero-filled";
}

TEST_F(MotdTest, SmallBufferGetsSizeLessOneAndZeroSizeIsUntouched) {
  ServeBoth(std::string(50, 's'), "product");
  StartAndSettle();
  char systemText[12];
  char productText[8];
  std::memset(systemText, '#', sizeof systemText);
  std::memset(productText, '#', sizeof productText);
  ASSERT_EQ(1, matchmaker_motd_get(systemText, 10, productText, 0));
  EXPECT_EQ(0, Settle());
  EXPECT_EQ(std::string(9, 's') + std::string(1, '\0') + "##", std::string(systemText, sizeof systemText));
  EXPECT_EQ(std::string(8, '#'), std::string(productText, sizeof productText));
}

TEST_F(MotdTest, MissingMessageLeavesBothBuffersAlone) {
  web_.On("/motd/sys/motd.txt", httppeer::Reply(200, "0system"));
  StartAndSettle();  // the product message is not served: 404
  char systemText[16];
  char productText[16];
  std::memset(systemText, '#', sizeof systemText);
  std::memset(productText, '#', sizeof productText);
  ASSERT_EQ(1, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
  EXPECT_EQ(1, Settle());
  EXPECT_EQ(std::string(16, '#'), std::string(systemText, sizeof systemText));
  EXPECT_EQ(std::string(16, '#'), std::string(productText, sizeof productText));
  EXPECT_EQ(std::vector<std::string>{"MM: Message of the day failed (QS_GetMOTD_GameNotFound/100080); system text "
                                      "(QS_Success/0), product text (QS_HTTP_StatusError/100076)\n"},
            lines_.TakeInterfaceLines());
}

// A web server that sends header lines, or body bytes, without end: each
// download fails on its limit, so the request ends instead of staying
// pending or filling the disk.
TEST_F(MotdTest, EndlessRepliesFailTheRequest) {
  struct Case {
    bool endlessHead;
    const char* line;
  };
  const Case cases[] = {
      {true,
       "MM: Message of the day failed (QS_GetMOTD_SysNotFound/100079); system text "
       "(QS_HTTP_HeadTooLong/100088), product text (QS_HTTP_HeadTooLong/100088)\n"},
      {false,
       "MM: Message of the day failed (QS_GetMOTD_SysNotFound/100079); system text "
       "(QS_WSAENOBUFS/10055), product text (QS_WSAENOBUFS/10055)\n"},
  };
  StartAndSettle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endlessHead ? "endless head" : "endless body");
    httppeer::HttpReply endless = httppeer::Reply(200);
    endless.contentLength = false;
    endless.endlessHead = c.endlessHead;
    endless.endlessBody = !c.endlessHead;
    web_.On("/motd/sys/motd.txt", endless);
    web_.On("/motd/duskhollow/motd.txt", endless);
    char systemText[16] = "";
    char productText[16] = "";
    ASSERT_EQ(1, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
    EXPECT_EQ(1, Settle());
    EXPECT_EQ(std::vector<std::string>{c.line}, lines_.TakeInterfaceLines());
  }
}

// A web host that accepts and then stays silent, or drips its head a byte
// every 50 ms, ends the request instead of leaving it pending: by the
// silence limit or by the request's time limit, both made small here.
// Either peer gives up after about 15 s, so a request that is not ended
// fails the time check.
TEST_F(MotdTest, SilentOrDrippingHostFailsTheRequest) {
  const struct {
    const char* name;
    peers::Handler host;
    const char* setting;
    const char* value;
    const char* line;
  } cases[] = {
      {"silent", peers::PeerScript().Pause(15000).Close(), "QAV_SILENCE_LIMIT_MS", "300",
       "MM: Message of the day failed (QS_GetMOTD_SysNotFound/100079); system text "
       "(QS_TimedOut/100001), product text (QS_TimedOut/100001)\n"},
      {"dripping", peers::PeerScript().SendDribble("HTTP/1.1 200 OK\r\nX: " + std::string(300, 'x'), 50).Close(),
       "QAV_CALL_LIMIT_MS", "1000",
       // The request's own limit ends it before either download reports.
       "MM: Message of the day failed (QS_TimedOut/100001); system text (QS_None/100004), product text "
       "(QS_None/100004)\n"},
  };
  StartAndSettle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::TcpPeer host(c.host);
    platform::SetSettingOverride("QAV_WEB_HOST", host.Address());
    platform::SetSettingOverride(c.setting, c.value);
    char systemText[16] = "";
    char productText[16] = "";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(1, matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
    EXPECT_EQ(1, Settle());
    const auto waited = std::chrono::steady_clock::now() - start;
    platform::ClearSettingOverride(c.setting);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(std::vector<std::string>{c.line}, lines_.TakeInterfaceLines());
  }
}

}  // namespace
