// The message-of-the-day cache files as a game sees them, in either build:
// what killed games left beside them goes, and a request that has ended
// leaves its files final.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/settings.h"
#include "tests/matchmaker/interface.h"
#include "tests/matchmaker/web_service_fixture.h"

namespace {

constexpr char kSysPath[] = "/motd/sys/motd.txt";
constexpr char kProductPath[] = "/motd/duskhollow/motd.txt";
constexpr char kSysCache[] = "_qavsysmotd.txt";
constexpr char kProductCache[] = "_qavDuskhollowmotd.txt";
constexpr char kDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Present(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

class MotdFilesTest : public mmtest::WebServiceTest {
 protected:
  void TearDown() override {
    WebServiceTest::TearDown();
    platform::ClearSettingOverride("QAV_CALL_LIMIT_MS");
  }
  // Both texts asked for; 1 when both came.
  int Get() {
    char systemText[64];
    char productText[64];
    return Outcome(matchmaker_motd_get(systemText, sizeof systemText, productText, sizeof productText));
  }
};

TEST_F(MotdFilesTest, ARequestRemovesWhatKilledGamesLeftAnHourAgo) {
  const std::string old = std::string(".") + kSysCache + ".qavtmp-AbC123";
  const std::string oldProduct = std::string(".") + kProductCache + ".qavtmp-x1Y2z3";
  const std::string recent = std::string(".") + kSysCache + ".qavtmp-Recent";
  for (const std::string& name : {old, oldProduct, recent}) std::ofstream(name) << "leftover";
  timespec times[2];
  times[0].tv_sec = ::time(nullptr) - 2 * 60 * 60;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  for (const std::string& name : {old, oldProduct}) ASSERT_EQ(0, ::utimensat(AT_FDCWD, name.c_str(), times, 0));
  web_.Serve(kSysPath, "0system", kDate);
  web_.Serve(kProductPath, "0product", kDate);
  StartAndSettle();
  ASSERT_EQ(1, Get());
  EXPECT_FALSE(Present(old));
  EXPECT_FALSE(Present(oldProduct));
  EXPECT_EQ("leftover", ReadText(recent)) << "written within the hour";
}

// The request's limit ends it while the product text is held mid-body: by
// the time the game learns that, the bytes that came are in the cache
// file and no private file is left beside it.
TEST_F(MotdFilesTest, ATimedOutRequestEndsWithTheBytesThatCameInPlace) {
  web_.Serve(kSysPath, "0system", kDate);
  const httppeer::ReplyHold hold;
  httppeer::HttpReply product = httppeer::Reply(200, "0Season two starts today.");
  product.headers.push_back(std::string("Last-Modified: ") + kDate);
  hold.Hold(product, product.Render().size() - product.body.size() + 5);
  web_.On(kProductPath, product);
  StartAndSettle();
  platform::SetSettingOverride("QAV_CALL_LIMIT_MS", "2000");
  EXPECT_EQ(0, Get());
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".qavtmp-")) << entry.path();
  }
  EXPECT_EQ("0Seas", ReadText(kProductCache));
  EXPECT_EQ("0system", ReadText(kSysCache));
}

}  // namespace
