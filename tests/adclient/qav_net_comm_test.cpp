/*
 * Exercises QAVNetCommInterface against scripted TCP peers on the loopback address. Each test
 * starts a peers::TcpPeer whose PeerScript reads the request and then sends, closes or stays
 * silent. Send starts the request, and OnDone records the result into an Outcome whose event the
 * test waits on before checking it. A KitCore lives for each test from SetUp to TearDown, and one
 * test destroys it early to see how running and later requests are treated.
 */
#include "adclient/qav_net_comm_interface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/kit_core.h"
#include "platform/event.h"
#include "platform/settings.h"
#include "tests/peers/tcp_peer.h"

namespace {

// Upper bound for waiting on done, kept apart from the request time-outs given to Send, so that a
// slow machine does not turn a pass into a failure.
constexpr uint32_t kGenerousMs = 20000;

// What one request's done saw.
struct Outcome {
  platform::Event done{true, false};
  int calls = 0;
  bool ok = false;
  std::string reply;
  bool replyNull = false;
  // SendRequest writes the reply pointer and length here through the pointers Send passes, and
  // OnDone reads them. The length starts at -1 so a test can see that it was written; the empty
  // close expects 0.
  char* data = nullptr;
  int length = -1;
};

// Counts every call so tests can require exactly one. The reply is copied with its length rather
// than up to a zero, so a body holding a zero byte survives. replyNull is recorded whether or not
// the request succeeded.
void OnDone(bool ok, void* user) {
  auto* outcome = static_cast<Outcome*>(user);
  ++outcome->calls;
  outcome->ok = ok;
  outcome->replyNull = outcome->data == nullptr;
  if (ok && outcome->data) outcome->reply.assign(outcome->data, static_cast<size_t>(outcome->length));
  outcome->done.Set();
}

// Reads the request up to and including its zero byte.
bool ReadRequest(peers::PeerConnection& c) {
  std::string byte;
  do {
    byte.clear();
    if (!c.ReadExact(1, &byte)) return false;
  } while (byte[0] != '\0');
  return true;
}

class QAVNetCommTest : public ::testing::Test {
 protected:
  void SetUp() override { core_ = std::make_unique<QAVAPI::KitCore>(true, true, false); }
  void TearDown() override { core_.reset(); }

  // Passes the Outcome's data and length as the out-parameters, and the Outcome itself as the user
  // pointer that OnDone receives.
  bool Send(uint16_t port, Outcome& outcome, int timeoutMs = -1, const char* text = "GET / HTTP/1.1\r\n\r\n") {
    return net_.SendRequest("127.0.0.1", port, text, timeoutMs, &outcome.data, &outcome.length, OnDone, &outcome);
  }

  std::unique_ptr<QAVAPI::KitCore> core_;
  QAVNetCommInterface net_;
};

TEST_F(QAVNetCommTest, SendsTheTextWithItsZeroAndCollectsTheReply) {
  // Built with an explicit length of 26 so the zero is part of the reply: 19 bytes of head, then
  // "bin", the zero and "ary".
  const std::string reply("HTTP/1.1 200 OK\r\n\r\nbin\0ary", 26);
  peers::TcpPeer peer(peers::PeerScript().Do(ReadRequest).Send(reply).Close());
  Outcome outcome;
  ASSERT_TRUE(Send(peer.Port(), outcome, 20000, "GET /ad HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(outcome.done.Wait(kGenerousMs));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(reply, outcome.reply);
  ASSERT_TRUE(peer.WaitForFinished(1));
  // The 20 characters of the text plus its zero make the 21 bytes the peer must have received.
  EXPECT_EQ(std::string("GET /ad HTTP/1.1\r\n\r\n\0", 21), peer.ReceivedBy(0));
  EXPECT_EQ(1, outcome.calls);
}

TEST_F(QAVNetCommTest, CloseWithoutDataIsAnEmptySuccess) {
  peers::TcpPeer peer(peers::PeerScript().Do(ReadRequest).Close());
  Outcome outcome;
  ASSERT_TRUE(Send(peer.Port(), outcome));
  ASSERT_TRUE(outcome.done.Wait(kGenerousMs));
  EXPECT_TRUE(outcome.ok);
  // The peer closes right after reading, so the request succeeds with no buffer and a length of 0.
  EXPECT_TRUE(outcome.replyNull);
  EXPECT_EQ(0, outcome.length);
}

TEST_F(QAVNetCommTest, RefusedConnectionFails) {
  peers::ClosedPort closed;
  Outcome outcome;
  // Send still returns true for a refused connection; the failure arrives only through done.
  ASSERT_TRUE(Send(closed.Port(), outcome));
  ASSERT_TRUE(outcome.done.Wait(kGenerousMs));
  EXPECT_FALSE(outcome.ok);
}

// A silent server: the time-out fails the request and the socket is closed,
// which the server sees.
TEST_F(QAVNetCommTest, SilentServerTimesOutAndTheSocketCloses) {
  peers::TcpPeer peer(peers::PeerScript().Do(ReadRequest).ReadToClose());
  Outcome outcome;
  // A 300 ms time-out. The peer's ReadToClose keeps reading until the client closes, so
  // ClientClosed shows the socket was closed after the time-out.
  ASSERT_TRUE(Send(peer.Port(), outcome, 300));
  ASSERT_TRUE(outcome.done.Wait(kGenerousMs));
  EXPECT_FALSE(outcome.ok);
  ASSERT_TRUE(peer.WaitForFinished(1));
  EXPECT_TRUE(peer.ClientClosed(0));
}

// A reply is read by HTTP's framing: the head of the final reply, then the
// body as the head says it ends.
TEST_F(QAVNetCommTest, TheReplyIsFramedAsItsHeadSays) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunkedHead = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string sent;
    bool close;  // the server closes after sending; otherwise it stays
    const char* reply;  // null: the exchange fails
  } cases[] = {
      {"chunked", chunkedHead + "3\r\nGIF\r\n5\r\n89a..\r\n0\r\n\r\n", true, "GIF89a.."},
      {"chunked, the connection held", chunkedHead + "3\r\nGIF\r\n0\r\n\r\n", false, "GIF"},
      {"a length ends the body", ok + "Content-Length: 3\r\n\r\nGIFMORE", true, "GIF"},
      {"a length, the connection held", ok + "Content-Length: 3\r\n\r\nGIF", false, "GIF"},
      {"no length reads to the close", ok + "\r\nGIF89a", true, "GIF89a"},
      {"interim replies are left out", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok", true,
       "ok"},
      {"a 204 has no body", "HTTP/1.1 204 No Content\r\n\r\nGIF", true, ""},
      {"cut short of its length", ok + "Content-Length: 30\r\n\r\nGIF89a", true, nullptr},
      {"closed before the last chunk", chunkedHead + "3\r\nGIF\r\n", true, nullptr},
      {"broken chunks", chunkedHead + "3\nGIF\r\n0\r\n\r\n", true, nullptr},
      {"another coding", ok + "Transfer-Encoding: gzip\r\n\r\nGIF", true, nullptr},
      {"chunked among empty list elements", ok + "Transfer-Encoding: ,chunked,\r\n\r\n3\r\nGIF\r\n0\r\n\r\n", true,
       "GIF"},
      {"a length listed twice", ok + "Content-Length: 3, 3\r\n\r\nGIFMORE", true, "GIF"},
      {"listed lengths that differ", ok + "Content-Length: 3, 7\r\n\r\nGIF89a.", true, nullptr},
      {"an unasked part", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-2/9\r\n\r\nGIF", true, nullptr},
      {"no HTTP head", "GIF89a", true, nullptr},
      {"a head cut short", ok + "Content-Type: image/gif", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::PeerScript script = peers::PeerScript().Do(ReadRequest).Send(c.sent);
    if (c.close) {
      script.Close();
    } else {
      // The peer keeps the connection open, so these cases pass only if the client ends the reply
      // from the length or the last chunk alone.
      script.StaySilent();
    }
    peers::TcpPeer peer(script);
    Outcome outcome;
    ASSERT_TRUE(Send(peer.Port(), outcome));
    ASSERT_TRUE(outcome.done.Wait(kGenerousMs));
    EXPECT_EQ(c.reply != nullptr, outcome.ok);
    if (c.reply == nullptr || !outcome.ok) continue;
    // The recorded reply holds the final head and the body, and the body starts after the first
    // blank line. In the interim case the check below also shows that the 100 Continue head was
    // dropped, since the reply must begin with the 200 status line.
    const size_t bodyAt = outcome.reply.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(outcome.reply.compare(0, 13, "HTTP/1.1 200 ") == 0, c.sent.find(" 204 ") == std::string::npos);
    // For example, chunks of 3 and 5 bytes give "GIF" and "89a.." joined without their framing,
    // and Content-Length 3 keeps "GIF" out of "GIFMORE".
    EXPECT_EQ(outcome.reply.substr(bodyAt + 4), c.reply);
  }
}

TEST_F(QAVNetCommTest, ReplyAboveTheLimitFails) {
  // The limit counts the whole reply with its 19-byte head: 1000 bytes (981 of them body)
  // succeeds, while 1001 fails.
  platform::SetSettingOverride("QAV_AD_REPLY_LIMIT", "1000");
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  for (size_t size : {1000u, 1001u, 100000u}) {
    peers::TcpPeer peer(peers::PeerScript().Do(ReadRequest).Send(head + std::string(size - head.size(), 'x')).Close());
    Outcome outcome;
    ASSERT_TRUE(Send(peer.Port(), outcome));
    ASSERT_TRUE(outcome.done.Wait(kGenerousMs));
    EXPECT_EQ(size <= 1000, outcome.ok) << size;
  }
  platform::ClearSettingOverride("QAV_AD_REPLY_LIMIT");
  // With the override cleared, the limit returns to 4 MiB, which is 4194304 bytes.
  EXPECT_EQ(4u << 20, AdReplyLimit());
}

// Each call lacks one required argument: port 0, no host, no text, no data pointer, no callback or
// no file. A refused start never calls done.
TEST_F(QAVNetCommTest, MissingArgumentsStartNothing) {
  Outcome outcome;
  char* data = nullptr;
  int length = 0;
  EXPECT_FALSE(net_.SendRequest("127.0.0.1", 0, "x", -1, &data, &length, OnDone, &outcome));
  EXPECT_FALSE(net_.SendRequest(nullptr, 80, "x", -1, &data, &length, OnDone, &outcome));
  EXPECT_FALSE(net_.SendRequest("127.0.0.1", 80, nullptr, -1, &data, &length, OnDone, &outcome));
  EXPECT_FALSE(net_.SendRequest("127.0.0.1", 80, "x", -1, nullptr, &length, OnDone, &outcome));
  EXPECT_FALSE(net_.SendRequest("127.0.0.1", 80, "x", -1, &data, &length, nullptr, &outcome));
  EXPECT_FALSE(net_.HTTPGet("127.0.0.1", 0, "/", "/tmp/x", -1, OnDone, &outcome));
  EXPECT_FALSE(net_.HTTPGet("127.0.0.1", 80, "/", nullptr, -1, OnDone, &outcome));
  EXPECT_EQ(0, outcome.calls);
}

// The stop delivers what runs, and nothing new starts once it began.
TEST_F(QAVNetCommTest, StoppingTheKitDeliversAndRefuses) {
  peers::TcpPeer peer(peers::PeerScript().Do(ReadRequest).StaySilent());
  Outcome running;
  ASSERT_TRUE(Send(peer.Port(), running));
  // Waiting for the accept ensures the request is under way when the core is destroyed. By the
  // time reset returns, done has already been called with failure. After that, both kinds of
  // request refuse to start.
  ASSERT_TRUE(peer.WaitForAccepted(1));
  core_.reset();
  EXPECT_EQ(1, running.calls);
  EXPECT_FALSE(running.ok);
  Outcome late;
  EXPECT_FALSE(Send(peer.Port(), late));
  EXPECT_FALSE(net_.HTTPGet("127.0.0.1", peer.Port(), "/", "/nonexistent/x", -1, OnDone, &late));
  EXPECT_EQ(0, late.calls);
}

}  // namespace
