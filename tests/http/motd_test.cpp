// GetMOTDOp against the scripted server, asynchronously and blocking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/motd_op.h"
#include "platform/event.h"
#include "platform/settings.h"
#include "tests/http/http_test_util.h"
#include "tests/peers/http_server.h"
#include "tests/platform_store/hostile_path.h"
#include "tests/platform_store/scratch.h"

namespace {
using namespace QAVAPI;
using namespace httptest;
using httppeer::HttpReply;
using httppeer::HttpServer;
using httppeer::Reply;

constexpr const char* kSysPath = "/motd/sys/motd.txt";
constexpr const char* kGamePath = "/motd/mygame/motd.txt";
constexpr const char* kSysCache = "_qavsysmotd.txt";
constexpr const char* kGameCache = "_qavMyGamemotd.txt";

std::string Text(const SmartPtr<ByteBuffer>& buffer) {
  return buffer ? std::string(reinterpret_cast<const char*>(buffer->data()), buffer->length()) : "(null)";
}

// The text as handed out: closing zero byte included.
std::string Handed(const std::string& text) { return text + std::string(1, '\0'); }

HttpReply Raw(const std::string& bytes) {
  HttpReply reply;
  reply.raw = bytes;
  return reply;
}

class Motd : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Ok());
    platform::SetSettingOverride("QAV_WEB_HOST", server_.Host());
  }
  void TearDown() override { platform::ClearSettingOverride("QAV_WEB_HOST"); }

  SmartPtr<GetMOTDOp> Run(KitStatus expected) {
    SmartPtr<GetMOTDOp> op = new GetMOTDOp("MyGame");
    EXPECT_EQ(RunToEnd(op, GetParam()), expected) << StatusToString(op->GetStatus());
    return op;
  }

  KitFixture kit_;
  HttpServer server_;
};

TEST_P(Motd, BothTextsComeWithoutTheMarkerWithCrLfReadAsLf) {
  server_.Serve(kSysPath, "1System text\r\nline two\r\n", kDate);
  server_.Serve(kGamePath, "*Game\r\rtext\n\r\n", kDate);
  SmartPtr<GetMOTDOp> op = Run(QS_Success);
  EXPECT_EQ(Text(op->GetSysMOTD()), Handed("System text\nline two\n"));
  EXPECT_EQ(Text(op->GetGameMOTD()), Handed("Game\r\rtext\n\n"));
  EXPECT_TRUE(op->IsNew(GetMOTDOp::kSystem));
  EXPECT_TRUE(op->IsNew(GetMOTDOp::kProduct));
  EXPECT_EQ(op->GetHTTPStatus(GetMOTDOp::kSystem), 200);
  EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kProduct), QS_Success);
  // The cache files hold the bytes as sent, in the current folder.
  EXPECT_EQ(ReadFile(kit_.PathOf(kSysCache)), "1System text\r\nline two\r\n");
  EXPECT_EQ(ReadFile(kit_.PathOf(kGameCache)), "*Game\r\rtext\n\r\n");
  EXPECT_EQ(FileTime(kSysCache), kTime);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Host"), server_.Host());
  EXPECT_TRUE((requests[0].target == kSysPath && requests[1].target == kGamePath) ||
              (requests[1].target == kSysPath && requests[0].target == kGamePath));
}

TEST_P(Motd, TheSystemDownloadFailingNamesItAndLeavesTheOtherText) {
  server_.Serve(kGamePath, "1Game", kDate);
  SmartPtr<GetMOTDOp> op = Run(QS_GetMOTD_SysNotFound);
  EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kSystem), QS_HTTP_StatusError);
  EXPECT_EQ(op->GetHTTPStatus(GetMOTDOp::kSystem), 404);
  EXPECT_FALSE(op->IsNew(GetMOTDOp::kSystem));
  EXPECT_FALSE(op->GetSysMOTD());
  EXPECT_EQ(Text(op->GetGameMOTD()), Handed("Game"));
}

TEST_P(Motd, TheProductDownloadFailingNamesIt) {
  server_.Serve(kSysPath, "1System", kDate);
  SmartPtr<GetMOTDOp> op = Run(QS_GetMOTD_GameNotFound);
  EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kProduct), QS_HTTP_StatusError);
  EXPECT_EQ(Text(op->GetSysMOTD()), Handed("System"));
  EXPECT_FALSE(op->GetGameMOTD());
}

TEST_P(Motd, BothFailingNamesTheSystemDownload) { Run(QS_GetMOTD_SysNotFound); }

TEST_P(Motd, AnUnchangedMessageIsNotReadAgain) {
  server_.Serve(kSysPath, "1System", kDate);
  server_.Serve(kGamePath, "1Game", kDate);
  Run(QS_Success);
  // Same size and time on the server: the bodies are held back, so a
  // download that tried to read one would never end.
  for (const char* path : {kSysPath, kGamePath}) {
    HttpReply held = Reply(200, path == std::string(kSysPath) ? "1SYSTEM" : "1GAME");
    held.headers.push_back(std::string("Last-Modified: ") + kDate);
    held.holdBeforeBody = true;
    server_.On(path, held);
  }
  SmartPtr<GetMOTDOp> op = Run(QS_Success);
  EXPECT_FALSE(op->IsNew(GetMOTDOp::kSystem));
  EXPECT_FALSE(op->IsNew(GetMOTDOp::kProduct));
  EXPECT_EQ(Text(op->GetSysMOTD()), Handed("System"));
  EXPECT_EQ(Text(op->GetGameMOTD()), Handed("Game"));
  for (int i = 0; i < 3000 && server_.HoldsClosedByClient() < 2; ++i) usleep(10000);
  EXPECT_EQ(server_.HoldsClosedByClient(), 2);
}

TEST_P(Motd, TheMarkerDecidesWhatIsNew) {
  struct Case {
    std::string content;
    bool newWhenDownloaded;
    bool newWhenUnchanged;
    std::string text;
  };
  const Case cases[] = {
      {"1Hello", true, false, "Hello"},
      {"XHello", true, true, "Hello"},
      {"2", true, true, ""},
      {"", false, false, ""},
      {"1", true, false, ""},
      {"\r\nHello", true, true, "Hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("content '" + c.content + "'");
    ::remove(kSysCache);
    ::remove(kGameCache);
    server_.Serve(kSysPath, c.content, kDate);
    server_.Serve(kGamePath, "1Game", kDate);
    SmartPtr<GetMOTDOp> op = Run(QS_Success);
    EXPECT_EQ(op->IsNew(GetMOTDOp::kSystem), c.newWhenDownloaded);
    EXPECT_EQ(Text(op->GetSysMOTD()), Handed(c.text));
    op = Run(QS_Success);
    EXPECT_EQ(op->IsNew(GetMOTDOp::kSystem), c.newWhenUnchanged);
    EXPECT_EQ(Text(op->GetSysMOTD()), Handed(c.text));
  }
}

TEST_P(Motd, LongTextsAcrossReadBlocks) {
  std::string sent = "1", expected;
  for (int i = 0; i < 1000; ++i) {
    sent += "line " + std::to_string(i) + "\r\n";
    expected += "line " + std::to_string(i) + "\n";
  }
  server_.Serve(kSysPath, sent, kDate);
  server_.Serve(kGamePath, "1", kDate);
  SmartPtr<GetMOTDOp> op = Run(QS_Success);
  EXPECT_EQ(Text(op->GetSysMOTD()), Handed(expected));
  EXPECT_EQ(Text(op->GetGameMOTD()), Handed(""));
}

TEST_P(Motd, AnythingButARegularCacheFileFailsItsDownloadAndIsLeftAlone) {
  server_.Serve(kSysPath, "1Server text", kDate);
  server_.Serve(kGamePath, "1Game", kDate);
  for (hostile::Kind kind : hostile::kAll) {
    SCOPED_TRACE(hostile::Name(kind));
    scratch::Folder elsewhere;
    hostile::OutsideFile outside(elsewhere / "outside");
    ASSERT_TRUE(hostile::Plant(kind, kit_.PathOf(kSysCache), outside));
    const size_t before = server_.RequestCount();
    SmartPtr<GetMOTDOp> op = Run(QS_GetMOTD_SysNotFound);
    EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kSystem), QS_FailedToOpenFile);
    EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kProduct), QS_Success);
    EXPECT_EQ(Text(op->GetGameMOTD()), Handed("Game"));
    if (kind != hostile::Kind::kLinkOutside) {
      EXPECT_FALSE(op->GetSysMOTD());
    }
    EXPECT_TRUE(outside.Untouched());
    EXPECT_TRUE(hostile::StillThere(kind, kit_.PathOf(kSysCache)));
    // Never asked for, so nothing of the outside file went out in a Range line.
    const auto requests = server_.Requests();
    for (size_t i = before; i < requests.size(); ++i) EXPECT_NE(requests[i].target, kSysPath);
    std::filesystem::remove(kit_.PathOf(kSysCache));
  }
}

TEST_P(Motd, ACacheFileNeverPassesTheLimit) {
  constexpr uint32_t kLimit = GetMOTDOp::kCacheFileLimit;
  const std::string whole = "1" + Pattern(kLimit + 31);
  HttpReply endless = Reply(200);
  endless.contentLength = false;
  endless.endlessBody = true;
  HttpReply streamedOver = Reply(200, whole.substr(0, kLimit + 1));
  streamedOver.contentLength = false;
  struct Case {
    const char* name;
    HttpReply reply;       // the system text's; empty status line: served as a resource
    std::string resource;  // served with real Range handling when not empty
    std::string cached;    // in the cache file before, dated as the resource
    KitStatus download;
    std::string after;     // the cache file after
  };
  const Case cases[] = {
      {"endless body", endless, "", "", QS_WSAENOBUFS, ""},
      {"one byte over, announced", Reply(200, whole.substr(0, kLimit + 1)), "", "", QS_WSAENOBUFS, ""},
      {"one byte over, streamed", streamedOver, "", "", QS_WSAENOBUFS, ""},
      {"exactly the limit", Reply(200), whole.substr(0, kLimit), "", QS_Success, whole.substr(0, kLimit)},
      {"resume past the limit", Reply(200), whole, whole.substr(0, kLimit - 10), QS_WSAENOBUFS,
       whole.substr(0, kLimit - 10)},
      {"resume of a file at the limit", Reply(200), whole, whole.substr(0, kLimit), QS_WSAENOBUFS,
       whole.substr(0, kLimit)},
  };
  server_.Serve(kGamePath, "1Game", kDate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::remove(kSysCache);
    if (!c.cached.empty()) WriteFile(kSysCache, c.cached, kTime);
    if (c.resource.empty()) {
      server_.On(kSysPath, c.reply);
    } else {
      server_.Serve(kSysPath, c.resource, kDate);
    }
    // Ends by itself, long before the run's time limit.
    SmartPtr<GetMOTDOp> op = Run(c.download == QS_Success ? QS_Success : QS_GetMOTD_SysNotFound);
    EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kSystem), c.download) << StatusToString(op->GetDownloadStatus(0));
    EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kProduct), QS_Success);
    const std::string after = ReadFile(kSysCache);
    EXPECT_LE(after.size(), kLimit);
    if (c.download == QS_Success || !c.cached.empty()) {
      EXPECT_TRUE(after == c.after) << after.size();
    }
  }
}

TEST_P(Motd, ChunkedTextsAreDecoded) {
  HttpReply system = Reply(200, "1System text\r\nline two\r\n");
  system.headers.push_back(std::string("Last-Modified: ") + kDate);
  system.chunkSize = 5;
  server_.On(kSysPath, system);
  server_.On(kGamePath, Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "6;lang=en\r\n1hello\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n"));
  SmartPtr<GetMOTDOp> op = Run(QS_Success);
  EXPECT_EQ(Text(op->GetSysMOTD()), Handed("System text\nline two\n"));
  EXPECT_EQ(Text(op->GetGameMOTD()), Handed("hello world"));
  EXPECT_EQ(ReadFile(kit_.PathOf(kSysCache)), "1System text\r\nline two\r\n");
  EXPECT_EQ(FileTime(kSysCache), kTime);
}

TEST_P(Motd, AChunkedTextPastTheLimitFails) {
  HttpReply endless = Reply(200, "1" + std::string(GetMOTDOp::kCacheFileLimit, 'a'));
  endless.chunkSize = 4096;
  server_.On(kSysPath, endless);
  server_.Serve(kGamePath, "1Game", kDate);
  SmartPtr<GetMOTDOp> op = Run(QS_GetMOTD_SysNotFound);
  EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kSystem), QS_WSAENOBUFS);
  EXPECT_LE(ReadFile(kSysCache).size(), GetMOTDOp::kCacheFileLimit);
}

// A 206 that ignores the range asked for leaves the cached text as it was.
TEST_P(Motd, APartialReplyFromElsewhereLeavesTheCache) {
  WriteFile(kSysCache, "1cached-text", kTime);
  HttpReply whole = Reply(206, "1hello world");
  whole.headers.push_back("Content-Range: bytes 0-11/12");
  server_.On(kSysPath, whole);
  server_.Serve(kGamePath, "1Game", kDate);
  SmartPtr<GetMOTDOp> op = Run(QS_GetMOTD_SysNotFound);
  EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kSystem), QS_HTTP_InvalidHeader);
  EXPECT_EQ(Text(op->GetSysMOTD()), Handed("cached-text"));
  EXPECT_EQ(ReadFile(kit_.PathOf(kSysCache)), "1cached-text");
  EXPECT_EQ(FileTime(kSysCache), kTime);
}

// A first reply that breaks HTTP's rules leaves no cache file, so whatever
// the host answers next, its bytes are never resumed from nor taken as a
// complete text.
TEST_P(Motd, ABrokenReplyLeavesNothingForTheNextRun) {
  const std::string dated = std::string("Last-Modified: ") + kDate + "\r\n";
  const struct {
    const char* name;
    std::string reply;
  } broken[] = {
      {"a chunk size that is wrong",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + dated +
           "\r\n10\r\n1Welc\r\nc\r\nome, players\r\n0\r\n\r\n"},
      {"size lines without CR", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + dated + "\r\n5\nhello\n0\n\n"},
      {"a bare LF inside a head line",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\nTransfer-Encoding: chunked\r\n" + dated +
           "\r\n5\r\n1Welc\r\n0\r\n\r\n"},
      {"an unasked 206", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-16/17\r\n" + dated +
                             "Content-Length: 17\r\n\r\n1Welcome, players"},
  };
  HttpReply withoutLength = Reply(200, "1Welcome, players");
  withoutLength.headers.push_back(std::string("Last-Modified: ") + kDate);
  withoutLength.contentLength = false;
  const struct {
    const char* name;
    std::function<void(HttpServer&)> script;
    KitStatus status;
  } next[] = {
      {"an honest host", [](HttpServer& s) { s.Serve(kSysPath, "1Welcome, players", kDate); }, QS_Success},
      {"a host answering 416", [](HttpServer& s) { s.On(kSysPath, Reply(416)); }, QS_GetMOTD_SysNotFound},
      {"a dated 200 without a length", [&](HttpServer& s) { s.On(kSysPath, withoutLength); }, QS_Success},
  };
  server_.Serve(kGamePath, "1Game", kDate);
  for (const auto& first : broken) {
    for (const auto& then : next) {
      SCOPED_TRACE(std::string(first.name) + ", then " + then.name);
      ::unlink(kSysCache);
      server_.On(kSysPath, Raw(first.reply));
      SmartPtr<GetMOTDOp> op = Run(QS_GetMOTD_SysNotFound);
      EXPECT_EQ(op->GetDownloadStatus(GetMOTDOp::kSystem), QS_HTTP_InvalidHeader);
      EXPECT_FALSE(FileExists(kSysCache));

      then.script(server_);
      const size_t before = server_.RequestCount();
      op = Run(then.status);
      const auto requests = server_.Requests();
      for (size_t i = before; i < requests.size(); ++i) {
        if (requests[i].target == kSysPath) {
          EXPECT_FALSE(requests[i].HasHeader("Range"));
        }
      }
      if (then.status == QS_Success) {
        EXPECT_TRUE(op->IsNew(GetMOTDOp::kSystem));
        EXPECT_EQ(Text(op->GetSysMOTD()), Handed("Welcome, players"));
      } else {
        EXPECT_FALSE(FileExists(kSysCache));
      }
    }
  }
}

// A sparse cache file of 2 GiB and more is past the limit: asked for whole
// (no Range) and replaced by the server's text.
// A game that asks for the messages twice in a row, both runs resuming the
// cache files from their first six bytes: the second run's replies come
// first, the first run's once the second is done. The files only ever hold
// the server's text, and every run shows it.
TEST_P(Motd, TwoRunsAtOnceNeverDoubleTheText) {
  const std::string text = "1Welcome, players";
  WriteFile(kit_.PathOf(kSysCache), text.substr(0, 6), kTime);
  WriteFile(kit_.PathOf(kGameCache), text.substr(0, 6), kTime);
  Gate gate;
  // A blocking run asks for its two texts one after the other, so only its
  // first request is held, and its second finds the file complete.
  const bool async = GetParam() == kModeAsync;
  const int held = async ? 2 : 1;
  int parts = 0;  // under the server's lock, as its handler runs
  server_.SetHandler([&](const httppeer::HttpRequest& request) {
    const std::string range = request.Header("Range");
    HttpReply reply = Reply(200, text);
    reply.headers.push_back(std::string("Last-Modified: ") + kDate);
    if (range == "bytes=6-") {
      reply.status = 206;
      reply.body = text.substr(6);
      reply.headers.push_back("Content-Range: bytes 6-16/17");
      if (++parts <= held) reply.gate = [&gate] { gate.Wait(); };
    } else if (range == "bytes=17-") {
      reply = Reply(416);
      reply.headers.push_back("Content-Range: bytes */17");
    }
    return reply;
  });
  SmartPtr<GetMOTDOp> first = new GetMOTDOp("MyGame");
  SmartPtr<Waiter> firstDone = new Waiter();
  first->SetCompletion(firstDone);
  std::thread running([&] { first->Run(GetParam(), kRunLimitMs); });
  EXPECT_TRUE(server_.WaitForRequests(held, 10000));
  SmartPtr<GetMOTDOp> second = Run(QS_Success);
  gate.Open();
  running.join();
  ASSERT_TRUE(firstDone->Wait(kRunLimitMs));

  EXPECT_EQ(ReadFile(kit_.PathOf(kSysCache)), text);
  EXPECT_EQ(ReadFile(kit_.PathOf(kGameCache)), text);
  EXPECT_EQ(Text(second->GetSysMOTD()), Handed("Welcome, players"));
  // The first run found the files other than it asked for them: it fails,
  // and what it shows is the server's text all the same.
  EXPECT_EQ(first->GetStatus(), QS_GetMOTD_SysNotFound);
  EXPECT_EQ(first->GetDownloadStatus(GetMOTDOp::kSystem), QS_FailedToWriteToFile);
  EXPECT_EQ(first->GetDownloadStatus(GetMOTDOp::kProduct), async ? QS_FailedToWriteToFile : QS_Success);
  EXPECT_EQ(Text(first->GetSysMOTD()), Handed("Welcome, players"));
  EXPECT_EQ(Text(first->GetGameMOTD()), Handed("Welcome, players"));

  SmartPtr<GetMOTDOp> third = Run(QS_Success);
  EXPECT_EQ(Text(third->GetSysMOTD()), Handed("Welcome, players"));
  EXPECT_FALSE(third->IsNew(GetMOTDOp::kSystem));
  EXPECT_EQ(third->GetHTTPStatus(GetMOTDOp::kSystem), 416);
}

// A run told its files are complete, then another game's run rewriting
// them with a newer text: the first run shows its own text, never a part
// of the rewrite, whether that rewrite is still under way or was cut off.
TEST_P(Motd, ARunShowsItsOwnTextWhileAnotherRewritesTheFile) {
  const std::string text = "1Welcome, players";
  const std::string newer = "1New text for today";
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "the rewrite is cut off" : "the rewrite is under way");
    WriteFile(kit_.PathOf(kSysCache), text, kTime);
    WriteFile(kit_.PathOf(kGameCache), text, kTime);
    Gate gate;
    platform::Event reached(true, false);
    std::atomic<bool> rewrite{false};
    server_.SetHandler([&](const httppeer::HttpRequest& request) {
      if (!rewrite) {
        HttpReply unsatisfied = Reply(416);
        unsatisfied.headers.push_back("Content-Range: bytes */17");
        return unsatisfied;
      }
      HttpReply reply = Reply(200, newer);
      reply.headers.push_back("Last-Modified: Mon, 07 Nov 1994 08:49:37 GMT");
      if (request.target == kSysPath) {
        const size_t part = reply.Render().size() - newer.size() + 5;
        if (cut) {
          reply.closeAfter = static_cast<long>(part);
        } else {
          reply.gateAt = part;
          reply.gate = [&] {
            reached.Set();
            gate.Wait();
          };
        }
      }
      return reply;
    });
    SmartPtr<GetMOTDOp> first = Run(QS_Success);
    EXPECT_FALSE(first->IsNew(GetMOTDOp::kSystem));

    rewrite = true;
    SmartPtr<GetMOTDOp> second = new GetMOTDOp("MyGame");
    KitStatus secondStatus = QS_Pending;
    std::thread running([&] { secondStatus = RunToEnd(second, GetParam()); });
    if (!cut) {
      // Held once the rewrite's first bytes are sent; wait until its file
      // is open.
      ASSERT_TRUE(reached.Wait(10000));
      bool opened = false;
      for (int i = 0; i < 2000 && !opened; ++i) {
        opened = kit_.Entries().size() > 2 || ReadFile(kit_.PathOf(kSysCache)) != text;
        if (!opened) ::usleep(5000);
      }
      EXPECT_TRUE(opened);
      EXPECT_EQ(Text(first->GetSysMOTD()), Handed("Welcome, players"));
      EXPECT_EQ(ReadFile(kit_.PathOf(kSysCache)), text);
      gate.Open();
    }
    running.join();
    EXPECT_EQ(Text(first->GetSysMOTD()), Handed("Welcome, players"));
    EXPECT_EQ(Text(first->GetGameMOTD()), Handed("Welcome, players"));
    EXPECT_EQ(secondStatus, cut ? QS_GetMOTD_SysNotFound : QS_Success);
    EXPECT_EQ(ReadFile(kit_.PathOf(kSysCache)), cut ? newer.substr(0, 5) : newer);
    if (!cut) {
      EXPECT_EQ(Text(second->GetSysMOTD()), Handed("New text for today"));
    }
  }
}

// Dates path (a link itself, never its target) seconds before now.
void DateBack(const std::string& path, long seconds) {
  timespec times[2];
  times[0].tv_sec = ::time(nullptr) - seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A run removes what killed downloads of its two cache files left beside
// them, once nothing has written it for an hour; nothing else goes.
TEST_P(Motd, ARunRemovesItsCacheFilesLeftoversOfAnHourAndMore) {
  constexpr long kHour = 60 * 60;
  enum class Kind { kFile, kLink, kFolder, kOtherUser };
  const struct {
    const char* name;
    Kind kind;
    long age;
    bool removed;
  } entries[] = {
      {"._qavsysmotd.txt.qavtmp-AbC123", Kind::kFile, 2 * kHour, true},
      {"._qavsysmotd.txt.qavtmp-000000", Kind::kFile, kHour, true},
      {"._qavMyGamemotd.txt.qavtmp-x1Y2z3", Kind::kFile, 30 * 24 * kHour, true},
      // Written within the hour, or dated ahead: its download may be under way.
      {"._qavsysmotd.txt.qavtmp-Fresh1", Kind::kFile, kHour - 60, false},
      {"._qavMyGamemotd.txt.qavtmp-Ahead1", Kind::kFile, -kHour, false},
      // Not a regular file of this user.
      {"._qavsysmotd.txt.qavtmp-Link01", Kind::kLink, 2 * kHour, false},
      {"._qavsysmotd.txt.qavtmp-Fold01", Kind::kFolder, 2 * kHour, false},
      {"._qavsysmotd.txt.qavtmp-Other1", Kind::kOtherUser, 2 * kHour, false},
      // Named like them, but not as a download names its private file.
      {"._qavsysmotd.txt.qavtmp-AbC12", Kind::kFile, 2 * kHour, false},
      {"._qavsysmotd.txt.qavtmp-AbC1234", Kind::kFile, 2 * kHour, false},
      {"._qavsysmotd.txt.qavtmp-Ab-123", Kind::kFile, 2 * kHour, false},
      {"_qavsysmotd.txt.qavtmp-AbC123", Kind::kFile, 2 * kHour, false},
      {"._qavsysmotd.txt.tmp-AbC123", Kind::kFile, 2 * kHour, false},
      {"._qavsysmotd.txt.qavtmp-AbC123.old", Kind::kFile, 2 * kHour, false},
      // Private files of other files.
      {"._qavOtherGamemotd.txt.qavtmp-AbC123", Kind::kFile, 2 * kHour, false},
      {".registry.reg.qavtmp-AbC123", Kind::kFile, 2 * kHour, false},
  };
  ASSERT_EQ(::mkdir("outside", 0700), 0);
  WriteFile("outside/target", "outside");
  DateBack("outside/target", 2 * kHour);
  std::vector<std::string> made;
  for (const auto& e : entries) {
    if (e.kind == Kind::kLink) {
      ASSERT_EQ(::symlink("outside/target", e.name), 0);
    } else if (e.kind == Kind::kFolder) {
      ASSERT_EQ(::mkdir(e.name, 0700), 0);
    } else {
      WriteFile(e.name, "leftover");
      // Another user's file can only be made by a privileged test.
      if (e.kind == Kind::kOtherUser && ::lchown(e.name, 65534, 65534) != 0) {
        ::unlink(e.name);
        continue;
      }
    }
    DateBack(e.name, e.age);
    made.push_back(e.name);
  }
  server_.Serve(kSysPath, "1System", kDate);
  server_.Serve(kGamePath, "1Game", kDate);
  Run(QS_Success);
  for (const auto& e : entries) {
    if (std::find(made.begin(), made.end(), e.name) == made.end()) continue;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(e.name)), !e.removed) << e.name;
    if (e.kind == Kind::kFile && !e.removed) {
      EXPECT_EQ(ReadFile(e.name), "leftover") << e.name;
    }
  }
  EXPECT_EQ(ReadFile("outside/target"), "outside");
  EXPECT_EQ(ReadFile(kSysCache), "1System");
  EXPECT_EQ(ReadFile(kGameCache), "1Game");
}

// A run that ends with one download cut off by its time limit and the
// other complete: as the completion runs, both cache files are in place,
// the cut one with the bytes that came, and no private file; a completion
// that removes them leaves nothing that comes back.
TEST_P(Motd, TheCacheFilesAreFinalWhenTheCompletionRuns) {
  server_.Serve(kSysPath, "1System", kDate);
  const httppeer::ReplyHold hold;
  HttpReply game = Reply(200, "1Game text");
  game.headers.push_back(std::string("Last-Modified: ") + kDate);
  hold.Hold(game, game.Render().size() - game.body.size() + 5);
  server_.On(kGamePath, game);
  SmartPtr<GetMOTDOp> op = new GetMOTDOp("MyGame");
  SmartPtr<FolderAtCompletion> end = new FolderAtCompletion(kit_, {kGameCache, kSysCache});
  op->SetCompletion(end);
  op->Run(GetParam(), 2000);
  ASSERT_TRUE(end->Wait(60000));
  // Blocking, the product download ends on the time left; asynchronously
  // the run's own limit ends both.
  EXPECT_EQ(op->GetStatus(), GetParam() == kModeAsync ? QS_TimedOut : QS_GetMOTD_GameNotFound);
  EXPECT_EQ(end->entries, (std::vector<std::string>{kGameCache, kSysCache}));
  EXPECT_EQ(end->contents, (std::vector<std::string>{"1Game", "1System"}));
  SmartPtr<Immediate> after = new Immediate();
  EXPECT_EQ(RunToEnd(after, kModeAsync), QS_Success);
  EXPECT_EQ(kit_.Entries(), std::vector<std::string>{}) << "a removed file came back";
}

TEST_P(Motd, ACacheFilePastTheLimitIsFetchedWhole) {
  server_.Serve(kSysPath, "1Fresh text", kDate);
  server_.Serve(kGamePath, "1Game", kDate);
  for (off_t size : {(off_t(1) << 31) + 5, (off_t(1) << 32) + 5}) {
    SCOPED_TRACE(size);
    WriteFile(kSysCache, "");
    ASSERT_EQ(::truncate(kSysCache, size), 0);
    const size_t before = server_.RequestCount();
    SmartPtr<GetMOTDOp> op = Run(QS_Success);
    EXPECT_EQ(Text(op->GetSysMOTD()), Handed("Fresh text"));
    ASSERT_EQ(std::filesystem::file_size(kSysCache), 11u);
    EXPECT_EQ(ReadFile(kit_.PathOf(kSysCache)), "1Fresh text");
    const auto requests = server_.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].target == kSysPath) {
        EXPECT_FALSE(requests[i].HasHeader("Range"));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Motd, ::testing::Values(kModeAsync, kModeBlock),
                         [](const ::testing::TestParamInfo<int>& info) { return ModeName(info.param); });

TEST(MotdRead, AnOversizeCacheFileIsReadOnlyUpToTheLimit) {
  KitFixture kit;
  constexpr uint32_t kLimit = GetMOTDOp::kCacheFileLimit;
  WriteFile(kSysCache, "1" + std::string(2 * kLimit, 'a'));
  GetMOTDOp op("MyGame");
  // The marker and kLimit - 1 characters of text, then the closing zero.
  EXPECT_TRUE(Text(op.GetSysMOTD()) == Handed(std::string(kLimit - 1, 'a')));
}

TEST(MotdNames, ProductPathIsLowerCaseAndTheCacheNameKeepsTheCase) {
  GetMOTDOp op("MyGame-Ä1");
  EXPECT_EQ(GetMOTDOp::ProductPath("MyGame-Ä1"), "/motd/mygame-Ä1/motd.txt");
  EXPECT_EQ(op.GetCacheFile(GetMOTDOp::kSystem), "_qavsysmotd.txt");
  EXPECT_EQ(op.GetCacheFile(GetMOTDOp::kProduct), "_qavMyGame-Ä1motd.txt");
}

TEST(MotdNames, TheWebHostIsASetting) {
  platform::SetSettingOverride("QAV_WEB_HOST", "127.0.0.1:8080");
  EXPECT_EQ(MOTDWebHost(), "127.0.0.1:8080");
  platform::ClearSettingOverride("QAV_WEB_HOST");
  EXPECT_FALSE(MOTDWebHost().empty());
}

}  // namespace
