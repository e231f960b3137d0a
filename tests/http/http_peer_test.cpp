// The scripted server's resource mode must answer Range and If-Range as a
// real server does: the same requests go to it and to nginx.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/http/raw_client.h"
#include "tests/peers/http_server.h"
#include "tests/peers/nginx_server.h"

namespace {
using namespace httppeer;
using namespace httptest;

// Formats t as an HTTP date in GMT, built from gmtime_r so the result does not depend on the local
// time zone.
std::string GmtDate(time_t t) {
  struct tm fields {};
  gmtime_r(&t, &fields);
  char text[64];
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &fields);
  return text;
}

TEST(HttpPeers, ScriptedResourceAnswersRangesLikeNginx) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Ok()) << nginx.Error();
  HttpServer scripted;
  ASSERT_TRUE(scripted.Ok());
  // The file and the scripted resource share this time, so Last-Modified on both servers equals
  // GmtDate(modified).
  const time_t modified = 1500000000;
  const std::string body = "0123456789";
  ASSERT_TRUE(nginx.WriteFile("r.bin", body, modified));
  scripted.Serve("/r.bin", body, GmtDate(modified));

  const std::string same = "If-Range: " + GmtDate(modified) + "\r\n";
  // One minute earlier than Last-Modified, so If-Range fails and the Range header is ignored.
  const std::string other = "If-Range: " + GmtDate(modified - 60) + "\r\n";
  // The body has 10 bytes: bytes=10- and bytes=20- are unsatisfiable (416), but a failing If-Range
  // turns either into a full 200; bytes=0- still yields 206 with the whole body.
  const struct {
    std::string extra;
    int status;
    std::string body;
  } cases[] = {
      {"", 200, body},
      {"Range: bytes=4-\r\n", 206, "456789"},
      {same + "Range: bytes=4-\r\n", 206, "456789"},
      {other + "Range: bytes=4-\r\n", 200, body},
      {same + "Range: bytes=10-\r\n", 416, ""},
      {other + "Range: bytes=10-\r\n", 200, body},
      {same + "Range: bytes=0-\r\n", 206, body},
      {"Range: bytes=20-\r\n", 416, ""},
  };
  for (const auto& c : cases) {
    // Connection: close lets each exchange end when the server closes.
    const std::string request = "GET /r.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + c.extra + "\r\n";
    const std::string fromNginx = RawExchange(nginx.Port(), request);
    const std::string fromScripted = RawExchange(scripted.Port(), request);
    EXPECT_EQ(StatusOf(fromNginx), c.status) << c.extra;
    EXPECT_EQ(StatusOf(fromScripted), c.status) << c.extra;
    // For 416 only the status is compared, not the body.
    if (c.status != 416) {
      EXPECT_EQ(BodyOf(fromNginx), c.body) << c.extra;
      EXPECT_EQ(BodyOf(fromScripted), c.body) << c.extra;
    }
  }
  // One recorded request per case; index 1 is the first Range case, looked up by a lowercase
  // header name.
  ASSERT_EQ(scripted.RequestCount(), std::size(cases));
  EXPECT_EQ(scripted.Requests()[1].Header("range"), "bytes=4-");
}

TEST(HttpPeers, ScriptedServerRecordsRawRequestsAndPlaysScripts) {
  HttpServer server;
  ASSERT_TRUE(server.Ok());
  HttpReply lf = Reply(200, "body");
  lf.lfOnly = true;
  lf.headers.push_back("X-A: 1");
  // Replies play in order, and the last repeats once the list runs out, as the third exchange
  // shows.
  server.OnEach("/seq", {Reply(200, "one"), lf});
  server.Redirect("/from", "/to", 301);

  const std::string request = "GET /seq HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_EQ(RawExchange(server.Port(), request), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
  EXPECT_EQ(RawExchange(server.Port(), request), "HTTP/1.1 200 OK\nX-A: 1\nContent-Length: 4\n\nbody");
  EXPECT_EQ(RawExchange(server.Port(), request), "HTTP/1.1 200 OK\nX-A: 1\nContent-Length: 4\n\nbody");
  const std::string moved = RawExchange(server.Port(), "GET /from HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusOf(moved), 301);
  // Location carries the absolute URL the server builds for /to.
  EXPECT_NE(moved.find("Location: " + server.Url("/to") + "\r\n"), std::string::npos);
  EXPECT_EQ(StatusOf(RawExchange(server.Port(), "GET /nothing HTTP/1.1\r\n\r\n")), 404);

  const auto requests = server.Requests();
  // Three /seq requests, then /from and /nothing.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].raw, request);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/seq");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].Header("HOST"), "h");
}

TEST(HttpPeers, EarlyCloseCutsTheReply) {
  HttpServer server;
  HttpReply cut = Reply(200, "abcdef");
  cut.closeAfter = 10;
  server.On("/cut", cut);
  // closeAfter = 10 cuts the reply after 10 bytes: "HTTP/1.1 2" is exactly that long.
  EXPECT_EQ(RawExchange(server.Port(), "GET /cut HTTP/1.1\r\n\r\n"), "HTTP/1.1 2");
}

}  // namespace
