// HTTPGetOp and GetMOTDOp against a real web server, nginx, with TZ=UTC:
// what it does with Range and If-Range is the independent check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kit/http_get_op.h"
#include "kit/motd_op.h"
#include "platform/settings.h"
#include "tests/http/http_test_util.h"
#include "tests/peers/nginx_server.h"

namespace {
using namespace QAVAPI;
using namespace httptest;

constexpr time_t kServed = 1600000000;  // 2020-09-13 12:26:40 UTC

class Nginx : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.Ok()) << nginx_.Error();
    body_ = Pattern(300000);
    ASSERT_TRUE(nginx_.WriteFile("data.bin", body_, kServed));
    file_ = kit_.PathOf("data.bin");
  }

  SmartPtr<HTTPGetOp> Get(KitStatus expected) {
    SmartPtr<HTTPGetOp> op = new HTTPGetOp(nginx_.Host(), "/data.bin");
    op->SetLocalFile(file_);
    EXPECT_EQ(RunToEnd(op, GetParam()), expected) << StatusToString(op->GetStatus());
    return op;
  }

  // Started before the kit's threads.
  httppeer::NginxServer nginx_;
  KitFixture kit_;
  std::string body_;
  std::string file_;
};

TEST_P(Nginx, AFreshDownloadTakesTheServerTime) {
  SmartPtr<HTTPGetOp> op = Get(QS_Success);
  EXPECT_EQ(op->GetHTTPStatus(), 200);
  EXPECT_TRUE(op->IsNew());
  EXPECT_EQ(op->GetLastModified(), kServed);
  EXPECT_EQ(op->GetContentLength(), 300000);
  EXPECT_TRUE(ReadFile(file_) == body_);
  EXPECT_EQ(FileTime(file_), kServed);
}

TEST_P(Nginx, ATruncatedFileIsResumedByteForByte) {
  WriteFile(file_, body_.substr(0, 123457), kServed);
  SmartPtr<HTTPGetOp> op = Get(QS_Success);
  EXPECT_EQ(op->GetHTTPStatus(), 206);
  EXPECT_TRUE(op->IsNew());
  EXPECT_EQ(op->GetContentLength(), 300000 - 123457);
  EXPECT_TRUE(ReadFile(file_) == body_);
  EXPECT_EQ(FileTime(file_), kServed);
}

TEST_P(Nginx, ACompleteCachedFileIsKept) {
  WriteFile(file_, body_, kServed);
  SmartPtr<HTTPGetOp> op = Get(QS_Success);
  EXPECT_EQ(op->GetHTTPStatus(), 416);
  EXPECT_FALSE(op->IsNew());
  EXPECT_TRUE(ReadFile(file_) == body_);
  EXPECT_EQ(FileTime(file_), kServed);
}

TEST_P(Nginx, AFileChangedOnTheServerIsFetchedWhole) {
  WriteFile(file_, "stale beginning", kServed - 3600);
  SmartPtr<HTTPGetOp> op = Get(QS_Success);
  EXPECT_EQ(op->GetHTTPStatus(), 200);
  EXPECT_TRUE(ReadFile(file_) == body_);
  EXPECT_EQ(FileTime(file_), kServed);
}

TEST_P(Nginx, TheMessageOfTheDayIsReadOnceAndThenKept) {
  ASSERT_TRUE(nginx_.WriteFile("motd/sys/motd.txt", "1Welcome\r\n", kServed));
  ASSERT_TRUE(nginx_.WriteFile("motd/mygame/motd.txt", "1Patch notes\r\n", kServed));
  platform::SetSettingOverride("QAV_WEB_HOST", nginx_.Host());
  for (bool first : {true, false}) {
    SmartPtr<GetMOTDOp> op = new GetMOTDOp("MyGame");
    EXPECT_EQ(RunToEnd(op, GetParam()), QS_Success) << StatusToString(op->GetStatus());
    EXPECT_EQ(op->IsNew(GetMOTDOp::kSystem), first);
    EXPECT_EQ(op->IsNew(GetMOTDOp::kProduct), first);
    EXPECT_EQ(op->GetHTTPStatus(GetMOTDOp::kSystem), first ? 200 : 416);
    SmartPtr<ByteBuffer> text = op->GetGameMOTD();
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->data()), text->length()),
              std::string("Patch notes\n") + '\0');
  }
  platform::ClearSettingOverride("QAV_WEB_HOST");
}

// Server-side includes leave the length unknown, so nginx sends these
// chunked: the download gets the text, never the framing.
TEST_P(Nginx, AChunkedReplyIsDecodedIntoMemoryAndFiles) {
  const std::string include = "<!--# echo var=\"none\" default=\" world\" -->";
  const std::string tail = Pattern(200000);
  ASSERT_TRUE(nginx_.WriteFile("ssi/hello.txt", "hello" + include));
  ASSERT_TRUE(nginx_.WriteFile("ssi/large.bin", body_ + include + tail));
  const struct {
    const char* path;
    std::string text;
  } cases[] = {{"/ssi/hello.txt", "hello world"}, {"/ssi/large.bin", body_ + " world" + tail}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool memory : {true, false}) {
      SmartPtr<HTTPGetOp> op = new HTTPGetOp(nginx_.Host(), c.path);
      if (!memory) op->SetLocalFile(file_);
      ::unlink(file_.c_str());
      EXPECT_EQ(RunToEnd(op, GetParam()), QS_Success) << StatusToString(op->GetStatus());
      EXPECT_EQ(op->GetHTTPStatus(), 200);
      EXPECT_EQ(op->GetContentLength(), 0);
      const SmartPtr<ByteBuffer> body = op->GetBody();
      const std::string got = memory ? (body ? std::string(reinterpret_cast<const char*>(body->data()), body->length())
                                             : std::string("(none)"))
                                     : ReadFile(file_);
      EXPECT_EQ(got.size(), c.text.size());
      EXPECT_TRUE(got == c.text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Nginx, ::testing::Values(kModeAsync, kModeBlock),
                         [](const ::testing::TestParamInfo<int>& info) { return ModeName(info.param); });

}  // namespace
