// HTTPGetOp against the scripted server: every case runs asynchronously and
// blocking with the same expectations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "kit/http_get_op.h"
#include "platform/event.h"
#include "platform/settings.h"
#include "platform/tick.h"
#include "tests/http/http_test_util.h"
#include "tests/peers/http_server.h"

namespace {
using namespace QAVAPI;
using namespace httptest;
using httppeer::HttpReply;
using httppeer::HttpServer;
using httppeer::Reply;

// What a case's setup may change before the operation is built: the server it scripts, the local
// file (setup may point it somewhere unopenable), the host:port the operation connects to (setup
// may point it at a closed port) and the request path (setup may start a redirect chain
// elsewhere).
struct Context {
  HttpServer* server;
  std::string file;  // the local file; empty in memory mode
  std::string host;
  // Every scripted reply below is set on "/f" unless the setup changes this path.
  std::string path = "/f";
};

// One table row: the status RunToEnd must return, the HTTP status and IsNew the operation must
// report, and an optional check run after them. A memory case sets no local file, so the body
// stays in the operation.
struct GetCase {
  std::string name;
  std::function<void(Context&)> setup;
  KitStatus status;
  int32_t http;
  bool isNew;
  // May be empty; the test then checks only status, HTTP status and IsNew.
  std::function<void(Context&, HTTPGetOp*)> check;
  bool memory = false;
};

// A reply with Last-Modified kDate; the file checks below expect a file written from such a reply
// to carry the time kTime.
HttpReply Dated(int status, const std::string& body) {
  HttpReply reply = Reply(status, body);
  reply.headers.push_back(std::string("Last-Modified: ") + kDate);
  return reply;
}

// A reply sent as exactly these bytes, head and all, so malformed heads and framing reach the
// client unchanged.
HttpReply Raw(const std::string& bytes) {
  HttpReply reply;
  reply.raw = bytes;
  return reply;
}

// Binding to port 0 on loopback lets the system pick a free port, and getsockname reads back which
// one; once the socket is closed nothing listens there, so a connect to it is refused.
uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Neither a Range nor an If-Range line in the last request: the operation asked for the whole
// resource.
void ExpectNoRange(Context& c, HTTPGetOp*) {
  const auto requests = c.server->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_FALSE(requests.back().HasHeader("Range"));
  EXPECT_FALSE(requests.back().HasHeader("If-Range"));
}

// A modified time of 0 skips the time check, for replies without Last-Modified, whose file keeps
// the time it was written.
void ExpectFile(Context& c, const std::string& content, time_t modified) {
  EXPECT_EQ(ReadFile(c.file), content);
  if (modified != 0) {
    EXPECT_EQ(FileTime(c.file), modified);
  }
}

// A reply whose head (status line, Content-Length, filler lines of at most
// 1,000 bytes, empty line) holds exactly headLength bytes, then "body".
HttpReply HeadOf(size_t headLength) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
  // headLength must be 38 or at least 42: fewer than 38 wraps this unsigned subtraction, and a
  // rest of 1 to 3 bytes cannot form a filler line.
  size_t rest = headLength - head.size() - 2;
  while (rest > 0) {
    // A line of 1000 is taken only while more than 1004 remain, so the last line is never shorter
    // than 5 bytes. For a rest of 2003: 1000, then 1003 in one line.
    const size_t line = rest > 1004 ? 1000 : rest;
    // "X:" plus line - 4 x's plus CR LF is exactly line bytes.
    head += "X:" + std::string(line - 4, 'x') + "\r\n";
    rest -= line;
  }
  return Raw(head + "\r\nbody");
}

// A missing body reads as "(none)", so a check can tell it from an empty body, which reads as "".
std::string BodyText(const HTTPGetOp* op) {
  const SmartPtr<ByteBuffer> body = op->GetBody();
  return body ? std::string(reinterpret_cast<const char*>(body->data()), body->length()) : "(none)";
}

// A dated 200 head announcing a chunked body, then these bytes.
HttpReply ChunkedRaw(const std::string& body, const std::string& extraHeader = "") {
  // extraHeader must end with its own CR LF; the CR LF after it is the empty line that ends the
  // head.
  return Raw(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nLast-Modified: ") + kDate + "\r\n" +
             extraHeader + "\r\n" + body);
}

// Heads that break the line rules: each fails before a byte of its body is
// kept, whatever a lenient reading would have made of it.
void AddHeadRuleCases(std::vector<GetCase>& cases) {
  // Each of these replies must fail with QS_HTTP_InvalidHeader before any of its body is kept.
  const struct {
    const char* name;
    std::string reply;
  } heads[] = {
      {"BareLfInALine",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"BareCrInALine",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\rTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"LfOnlyHead", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5\r\nhello\r\n0\r\n\r\n"},
      {"BlankBeforeTheColonOfAnEncoding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"BlankBeforeTheColonOfALength", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhelloEXTRA"},
      {"TwoLengthsThatDiffer", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 5\r\n\r\nhelloworld"},
      {"ListedLengthsThatDiffer", "HTTP/1.1 200 OK\r\nContent-Length: 5, 10\r\n\r\nhelloworld"},
      {"ListedLengthThenJunk", "HTTP/1.1 200 OK\r\nContent-Length: 5, x\r\n\r\nhelloworld"},
      {"FoldedLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n 0\r\n\r\nhelloworld"},
      {"FoldedEncoding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\t, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
  };
  // Each head is tried into a file and into memory.
  for (const auto& c : heads) {
    const HttpReply reply = Raw(c.reply);
    for (bool memory : {false, true}) {
      // The expected HTTP status is 0 only for the head whose status line ends with LF alone,
      // since no status line is read there; every other head has a valid status line and reports
      // 200.
      cases.push_back({std::string("HeadRule") + c.name + (memory ? "IntoMemory" : ""),
                       [reply](Context& ctx) { ctx.server->On("/f", reply); }, QS_HTTP_InvalidHeader,
                       c.reply.compare(0, 16, "HTTP/1.1 200 OK\n") == 0 ? 0 : 200, true,
                       [](Context& ctx, HTTPGetOp* op) {
                         // No body in memory, and no file on disk: a head that breaks the rules
                         // leaves no partial result.
                         EXPECT_FALSE(op->GetBody());
                         if (!ctx.file.empty()) {
                           EXPECT_FALSE(FileExists(ctx.file));
                         }
                       },
                       memory});
    }
  }
  // Two Content-Length lines with the same value, names in different case, are one length: the
  // body stops after 5 bytes and "EXTRA" is not kept.
  cases.push_back({"HeadRuleTwoLengthsThatAgree",
                   [](Context& c) {
                     c.server->On("/f", Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhelloEXTRA"));
                   },
                   QS_Success, 200, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "hello", 0); }});

  // A field is one list over all its lines, empty elements skipped: a
  // length listed again is the same length, and chunked stays the one coding.
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // The two CR LF end the Transfer-Encoding line and the head; the "EXTRA" after the final chunk
  // must not reach the body.
  const std::string chunks = "\r\n\r\n5\r\nhello\r\n0\r\n\r\nEXTRA";
  const struct {
    const char* name;
    std::string reply;
  } lists[] = {
      {"LengthListedTwice", ok + "Content-Length: 5, 5\r\n\r\nhelloEXTRA"},
      {"LengthAroundAnEmptyElement", ok + "Content-Length: 5,,5\r\n\r\nhelloEXTRA"},
      {"EmptyLengthLineBesideALength", ok + "Content-Length: 5\r\nContent-Length:\r\n\r\nhelloEXTRA"},
      {"ChunkedThenAnEmptyElement", ok + "Transfer-Encoding: chunked," + chunks},
      {"AnEmptyElementThenChunked", ok + "Transfer-Encoding: ,chunked" + chunks},
      {"AnEmptyCodingLineBesideChunked", ok + "Transfer-Encoding:\r\nTransfer-Encoding: chunked" + chunks},
  };
  // Every list form must give the same five bytes, into a file and into memory.
  for (const auto& c : lists) {
    const HttpReply reply = Raw(c.reply);
    const std::string name = std::string("HeadList") + c.name;
    cases.push_back({name, [reply](Context& ctx) { ctx.server->On("/f", reply); }, QS_Success, 200, true,
                     [](Context& ctx, HTTPGetOp*) { ExpectFile(ctx, "hello", 0); }});
    cases.push_back({name + "IntoMemory", [reply](Context& ctx) { ctx.server->On("/f", reply); }, QS_Success, 200,
                     true, [](Context&, HTTPGetOp* op) { EXPECT_EQ(BodyText(op), "hello"); }, true});
  }
}

// A 206 to "Range: bytes=5-" of the dated file "abcde" names bytes 5-9 of
// 10: its body must hold exactly those five.
void AddPartLengthCases(std::vector<GetCase>& cases) {
  // The dated 206 status line that each row extends with its Content-Range and framing.
  const std::string head = std::string("HTTP/1.1 206 Partial Content\r\nLast-Modified: ") + kDate + "\r\n";
  const struct {
    const char* name;
    std::string reply;
    KitStatus status;
    const char* file;  // the file afterwards; its time is the old one unless the bytes were kept
  } parts[] = {
      {"Exact", head + "Content-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\nfghij", QS_Success, "abcdefghij"},
      {"ExactToTheClose", head + "Content-Range: bytes 5-9/10\r\n\r\nfghij", QS_Success, "abcdefghij"},
      {"ExactChunked", head + "Content-Range: bytes 5-9/*\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfghij\r\n0\r\n\r\n",
       QS_Success, "abcdefghij"},
      {"LongerLength", head + "Content-Range: bytes 5-9/10\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'x'),
       QS_HTTP_InvalidHeader, "abcde"},
      {"ShorterLength", head + "Content-Range: bytes 5-9/10\r\nContent-Length: 2\r\n\r\nfg", QS_HTTP_InvalidHeader,
       "abcde"},
      {"LongerChunked",
       head + "Content-Range: bytes 5-9/10\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + std::string(20, 'x') +
           "\r\n0\r\n\r\n",
       QS_HTTP_InvalidHeader, "abcde"},
      {"LongerInItsSecondChunk",
       head + "Content-Range: bytes 5-9/10\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nfgh\r\n3\r\nijk\r\n0\r\n\r\n",
       QS_HTTP_InvalidHeader, "abcde"},
      {"ShorterChunked", head + "Content-Range: bytes 5-9/10\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nfg\r\n0\r\n\r\n",
       QS_HTTP_InvalidHeader, "abcde"},
      {"LongerToTheClose", head + "Content-Range: bytes 5-9/10\r\n\r\nfghijKLM", QS_HTTP_InvalidHeader, "abcde"},
      // A cut-off inside a well-framed body is kept for the next resume.
      {"CutShortByAClose", head + "Content-Range: bytes 5-9/10\r\n\r\nfg", QS_AsyncSocket_Shutdown, "abcdefg"},
      {"NotToTheEnd", head + "Content-Range: bytes 5-7/10\r\nContent-Length: 3\r\n\r\nfgh", QS_HTTP_InvalidHeader,
       "abcde"},
  };
  // Only a body of exactly five bytes that ends the resource completes the file: a longer or
  // shorter length, a chunked body of another size, extra bytes before the close, or a range
  // ending before the last byte (5-7 of 10) all fail.
  for (const auto& c : parts) {
    const HttpReply reply = Raw(c.reply);
    const std::string file = c.file;
    // Kept bytes take the server's time kTime; a failure that keeps nothing leaves the file's old
    // time of kTime - 60.
    const bool kept = c.status == QS_Success || c.status == QS_AsyncSocket_Shutdown;
    cases.push_back({std::string("PartLength") + c.name,
                     [reply](Context& ctx) {
                       // A five-byte file dated a minute before kDate, so the operation asks for
                       // the range from byte 5.
                       WriteFile(ctx.file, "abcde", kTime - 60);
                       ctx.server->On("/f", reply);
                     },
                     c.status, 206, true,
                     [file, kept](Context& ctx, HTTPGetOp*) {
                       EXPECT_EQ(ctx.server->Requests().at(0).Header("Range"), "bytes=5-");
                       // The file ends as the row expects, at kTime when bytes were kept and at
                       // its old time otherwise.
                       ExpectFile(ctx, file, kept ? kTime : kTime - 60);
                     }});
  }
  // Only a range that was asked for is taken: not into memory, not into a
  // file that did not exist.
  const HttpReply unasked = Raw(head + "Content-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\nfghij");
  // With no file to resume, no Range is sent, so this 206 fails both into memory and into a new
  // file, and nothing is made.
  for (bool memory : {false, true}) {
    cases.push_back({std::string("PartUnasked") + (memory ? "IntoMemory" : ""),
                     [unasked](Context& ctx) { ctx.server->On("/f", unasked); }, QS_HTTP_InvalidHeader, 206, true,
                     [](Context& ctx, HTTPGetOp* op) {
                       EXPECT_FALSE(op->GetBody());
                       if (!ctx.file.empty()) {
                         EXPECT_FALSE(FileExists(ctx.file));
                       }
                     },
                     memory});
  }
}

// Where the head says the body ends: a length of 0 and a 204 end it at
// once, whatever follows; interim replies come before the one that counts.
void AddBodyDecisionCases(std::vector<GetCase>& cases) {
  // The server sends the head with Content-Length: 0 and then holds; the run is expected to
  // succeed, so the length alone must end the body, without any read after the head.
  HttpReply heldEmpty = Dated(200, "");
  heldEmpty.holdBeforeBody = true;
  const struct {
    const char* name;
    HttpReply reply;
    KitStatus status;
    int32_t http;
    const char* body;  // null: none kept
  } replies[] = {
      {"ALengthOfZeroIsAnEmptyBody", Raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n1INJECTED TEXT"), QS_Success,
       200, ""},
      {"ALengthOfZeroEndsTheBodyAtOnce", heldEmpty, QS_Success, 200, ""},
      {"A204HasNoBody", Raw("HTTP/1.1 204 No Content\r\n\r\n1INJECTED TEXT"), QS_Success, 204, ""},
      {"InterimRepliesAreSkipped",
       Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
           "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
       QS_Success, 200, "hello"},
      {"AnInterimReplyThenTheClose", Raw("HTTP/1.1 100 Continue\r\n\r\n"), QS_AsyncSocket_Shutdown, 100, nullptr},
      {"AnErrorAfterAnInterimReply", Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\nnot found"),
       QS_HTTP_StatusError, 404, nullptr},
      {"A304IsAnErrorWithoutABody", Raw("HTTP/1.1 304 Not Modified\r\n\r\n"), QS_HTTP_StatusError, 304, nullptr},
  };
  // Each reply is run into a file and into memory; "(none)" marks no body kept, matching
  // BodyText's marker for a missing body.
  for (const auto& c : replies) {
    for (bool memory : {false, true}) {
      const HttpReply reply = c.reply;
      const std::string body = c.body ? c.body : "(none)";
      cases.push_back({std::string("Body") + c.name + (memory ? "IntoMemory" : ""),
                       [reply](Context& ctx) { ctx.server->On("/f", reply); }, c.status, c.http, true,
                       [body](Context& ctx, HTTPGetOp* op) {
                         // Memory mode compares the kept body; file mode expects no file when
                         // nothing was kept, and otherwise the kept bytes.
                         if (ctx.file.empty()) {
                           EXPECT_EQ(BodyText(op), body);
                         } else if (body == "(none)") {
                           EXPECT_FALSE(FileExists(ctx.file));
                         } else {
                           EXPECT_EQ(ReadFile(ctx.file), body);
                         }
                       },
                       memory});
    }
  }
}

// A 416 shows the file complete only when it names the file's size as the
// resource's; any other file is not the resource, and is asked for whole.
void AddUnsatisfiedRangeCases(std::vector<GetCase>& cases) {
  // The resource itself: 17 bytes, dated.
  HttpReply whole = Dated(200, "1Welcome, players");
  const struct {
    const char* name;
    const char* file;
    std::vector<HttpReply> replies;  // null: the honest resource
    KitStatus status;
    int32_t http;
    bool isNew;
    const char* after;
  } rows[] = {
      {"ADoubledFile", "1Welcome, playersme, players", {}, QS_Success, 200, true, "1Welcome, players"},
      {"AShorterFile", "1Welcome", {Dated(416, ""), whole}, QS_Success, 200, true, "1Welcome, players"},
      {"ARangeOfAnotherSize", "1Welcome, players", {[] {
                                                       // A 416 that names a total of 16 bytes, while the
                                                       // local file holds 17: the sizes differ, so the file
                                                       // is not taken as complete.
                                                       HttpReply r = Reply(416);
                                                       r.headers.push_back("Content-Range: bytes */16");
                                                       return r;
                                                     }(),
                                                     whole},
       QS_Success, 200, true, "1Welcome, players"},
      {"TheWholeAskedForIsRefusedToo", "1Welcome, playersme, players", {Reply(416)}, QS_HTTP_StatusError, 416, true,
       "1Welcome, playersme, players"},
  };
  for (const auto& row : rows) {
    const std::string file = row.file, after = row.after;
    const std::vector<HttpReply> replies = row.replies;
    // A run that succeeds with a 416 kept the file after one ranged request; any other result must
    // come from a second request without a Range.
    const bool asksWhole = row.http != 416 || row.status != QS_Success;
    cases.push_back({std::string("Unsatisfied") + row.name,
                     [file, replies](Context& ctx) {
                       // The file is dated kTime, the same as the resource, so only its size and
                       // the server's answer decide whether it is complete.
                       WriteFile(ctx.file, file, kTime);
                       if (replies.empty()) {
                         ctx.server->Serve("/f", "1Welcome, players", kDate);
                       } else {
                         ctx.server->OnEach("/f", replies);
                       }
                     },
                     row.status, row.http, row.isNew,
                     [after, asksWhole](Context& ctx, HTTPGetOp*) {
                       EXPECT_EQ(ReadFile(ctx.file), after);
                       const auto requests = ctx.server->Requests();
                       // One request when the 416 showed the file complete, two when the whole
                       // resource was asked for after it.
                       ASSERT_EQ(requests.size(), asksWhole ? 2u : 1u);
                       EXPECT_TRUE(requests[0].HasHeader("Range"));
                       if (asksWhole) {
                         EXPECT_FALSE(requests[1].HasHeader("Range"));
                       }
                     }});
  }
  // A redirect of the request asked again whole is asked for whole too: a
  // range of the new target would be put on a file that is not its start.
  cases.push_back({"UnsatisfiedThenWholeRequestRedirected",
                   [](Context& ctx) {
                     // A file shorter than the resource gets a 416 without a total, then the whole
                     // request is answered with a 302 to "/g"; the third request, to "/g", must
                     // carry no Range either.
                     WriteFile(ctx.file, "1Welcome", kTime);
                     HttpReply moved = Reply(302);
                     moved.headers.push_back("Location: " + ctx.server->Url("/g"));
                     ctx.server->OnEach("/f", {Dated(416, ""), moved});
                     ctx.server->Serve("/g", "2Another resource", kDate);
                   },
                   QS_Success, 200, true, [](Context& ctx, HTTPGetOp*) {
                     EXPECT_EQ(ReadFile(ctx.file), "2Another resource");
                     const auto requests = ctx.server->Requests();
                     ASSERT_EQ(requests.size(), 3u);
                     EXPECT_TRUE(requests[0].HasHeader("Range"));
                     EXPECT_FALSE(requests[1].HasHeader("Range"));
                     EXPECT_EQ(requests[2].target, "/g");
                     EXPECT_FALSE(requests[2].HasHeader("Range"));
                   }});
}

// What a chunked body, a header name or a 206's range does to the result.
void AddFramingCases(std::vector<GetCase>& cases) {
  // Chunked bodies that must all decode to "hello world", into a file and into memory.
  const struct {
    const char* name;
    std::string body;
    std::string extraHeader;
  } chunked[] = {
      {"TwoChunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", ""},
      {"UpperCaseHex", "B\r\nhello world\r\n0\r\n\r\n", ""},
      {"ExtensionsLeadingZerosAndBlanks", "0005;name=value;q=\"a;b\"\r\nhello\r\n6 \t; ext\r\n world\r\n000\r\n\r\n", ""},
      {"TrailersAreSkipped", "b\r\nhello world\r\n0\r\nX-Check: 1\r\nContent-Length: 3\r\n\r\n", ""},
      {"BytesAfterTheLastChunkAreIgnored", "b\r\nhello world\r\n0\r\n\r\nEXTRA", ""},
      {"ContentLengthGivesWay", "b\r\nhello world\r\n0\r\n\r\n", "Content-Length: 3\r\n"},
  };
  for (const auto& c : chunked) {
    const HttpReply reply = ChunkedRaw(c.body, c.extraHeader);
    cases.push_back({std::string("Chunked") + c.name, [reply](Context& ctx) { ctx.server->On("/f", reply); },
                     QS_Success, 200, true,
                     [](Context& ctx, HTTPGetOp* op) {
                       ExpectFile(ctx, "hello world", kTime);
                       // A chunked body reports a content length of 0, even when a Content-Length
                       // line also came, as in the last row.
                       EXPECT_EQ(op->GetContentLength(), 0);
                     }});
    cases.push_back({std::string("Chunked") + c.name + "IntoMemory",
                     [reply](Context& ctx) { ctx.server->On("/f", reply); }, QS_Success, 200, true,
                     [](Context&, HTTPGetOp* op) { EXPECT_EQ(BodyText(op), "hello world"); }, true});
  }
  // The coding name matches in any case and with blanks around it.
  cases.push_back({"ChunkedCodingNameInAnyCase",
                   [](Context& c) {
                     c.server->On("/f", Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding:  CHUNKED \r\n\r\n"
                                            "b\r\nhello world\r\n0\r\n\r\n"));
                   },
                   QS_Success, 200, true, [](Context&, HTTPGetOp* op) { EXPECT_EQ(BodyText(op), "hello world"); },
                   true});
  // The peer's own chunked encoder with 777-byte chunks: 100000 bytes make 128 full chunks of 777
  // (99456 bytes) and one of 544.
  cases.push_back({"ChunkedFromThePeersOwnEncoder",
                   [](Context& c) {
                     HttpReply reply = Dated(200, Pattern(100000));
                     reply.chunkSize = 777;
                     c.server->On("/f", reply);
                   },
                   QS_Success, 200, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, Pattern(100000), kTime); }});
  // Broken chunked bodies and the status each must end with: bad framing gives
  // QS_HTTP_InvalidHeader, a size of 2^63 or more QS_WSAENOBUFS, an overlong size line or trailers
  // QS_HTTP_HeadTooLong, and a close before the end QS_AsyncSocket_Shutdown.
  const struct {
    const char* name;
    std::string body;
    KitStatus status;
  } broken[] = {
      {"NoDigits", "\r\nhello\r\n0\r\n\r\n", QS_HTTP_InvalidHeader},
      {"NotHex", "x\r\nhello\r\n0\r\n\r\n", QS_HTTP_InvalidHeader},
      {"Signed", "+5\r\nhello\r\n0\r\n\r\n", QS_HTTP_InvalidHeader},
      {"HexPrefix", "0x5\r\nhello\r\n0\r\n\r\n", QS_HTTP_InvalidHeader},
      {"LeadingBlank", " 5\r\nhello\r\n0\r\n\r\n", QS_HTTP_InvalidHeader},
      {"TwoNumbers", "5 6\r\nhello\r\n0\r\n\r\n", QS_HTTP_InvalidHeader},
      {"SizeLineEndedByLf", "5\nhello\r\n0\r\n\r\n", QS_HTTP_InvalidHeader},
      {"DataLongerThanItsSize", "5\r\nhello world\r\n0\r\n\r\n", QS_HTTP_InvalidHeader},
      {"TrailerEndedByLf", "5\r\nhello\r\n0\r\nX: 1\n\r\n", QS_HTTP_InvalidHeader},
      {"SizeBeyond64Bits", "10000000000000000\r\nhello\r\n0\r\n\r\n", QS_WSAENOBUFS},
      {"SizeBeyond63Bits", "8000000000000000\r\nhello\r\n0\r\n\r\n", QS_WSAENOBUFS},
      {"HugeSizeCutShort", "7fffffffffffffff\r\nhello", QS_AsyncSocket_Shutdown},
      {"EndlessSizeLine", "5;" + std::string(70000, 'x') + "\r\nhello\r\n0\r\n\r\n", QS_HTTP_HeadTooLong},
      {"EndlessLeadingZeros", std::string(70000, '0') + "5\r\nhello\r\n0\r\n\r\n", QS_HTTP_HeadTooLong},
      {"EndlessTrailers", "5\r\nhello\r\n0\r\n" + std::string(70000, 'T') + "\r\n\r\n", QS_HTTP_HeadTooLong},
      {"ClosedBeforeTheLastChunk", "5\r\nhello\r\n", QS_AsyncSocket_Shutdown},
      {"ClosedInTheTrailers", "5\r\nhello\r\n0\r\nX: 1\r\n", QS_AsyncSocket_Shutdown},
  };
  // Each broken body is run into a file and into memory; in memory no body may be kept.
  for (const auto& c : broken) {
    const HttpReply reply = ChunkedRaw(c.body);
    for (bool memory : {false, true}) {
      cases.push_back({std::string("ChunkedBroken") + c.name + (memory ? "IntoMemory" : ""),
                       [reply](Context& ctx) { ctx.server->On("/f", reply); }, c.status, 200, true,
                       [status = c.status](Context& ctx, HTTPGetOp* op) {
                         EXPECT_FALSE(op->GetBody());
                         if (ctx.file.empty()) return;
                         // Broken framing leaves nothing; a cut-off keeps
                         // data, never framing, for a resume.
                         if (status == QS_HTTP_InvalidHeader || status == QS_HTTP_HeadTooLong) {
                           EXPECT_FALSE(FileExists(ctx.file));
                         } else {
                           // The kept file holds decoded data only: no CR, LF or ';' from a size
                           // line may reach it.
                           EXPECT_EQ(ReadFile(ctx.file).find_first_of("\r\n;"), std::string::npos);
                         }
                       },
                       memory});
    }
  }
  // Any coding list other than chunked alone fails: gzip, gzip before chunked, chunked twice,
  // identity, or a list of empty elements.
  const struct {
    const char* name;
    const char* coding;
  } codings[] = {{"Gzip", "gzip"}, {"GzipThenChunked", "gzip, chunked"}, {"ChunkedTwice", "chunked, chunked"},
                 {"Identity", "identity"}, {"OnlyEmptyElements", " , "}};
  for (const auto& each : codings) {
    const char* coding = each.coding;
    cases.push_back({std::string("UndecodableTransferCoding") + each.name,
                     [coding](Context& c) {
                       c.server->On("/f", Raw(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + coding +
                                              "\r\n\r\nb\r\nhello world\r\n0\r\n\r\n"));
                     },
                     QS_HTTP_InvalidHeader, 200, true, [](Context& c, HTTPGetOp*) { EXPECT_FALSE(FileExists(c.file)); }});
  }
  // A second Transfer-Encoding line with chunked makes the list "chunked, chunked", which fails
  // like the row above.
  cases.push_back({"TransferEncodingTwice",
                   [](Context& c) {
                     c.server->On("/f", ChunkedRaw("b\r\nhello world\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n"));
                   },
                   QS_HTTP_InvalidHeader, 200, true, [](Context& c, HTTPGetOp*) { EXPECT_FALSE(FileExists(c.file)); }});
  // The memory limit counts decoded bytes: 1,000 of them in one-byte chunks
  // take 6,005 bytes on the wire.
  for (size_t size : {size_t(1000), size_t(1001)}) {
    // Each one-byte chunk is "1\r\na\r\n", 6 bytes, and the last chunk with the empty line adds 5:
    // 6005 bytes carrying 1000 of data, which fit the limit of 1000 while 1001 do not.
    cases.push_back({"ChunkedMemoryLimitCountsData_" + std::to_string(size),
                     [size](Context& c) {
                       // The fixture's TearDown clears this override, so the limit holds only for
                       // this case.
                       platform::SetSettingOverride("QAV_RECV_MEMORY_LIMIT", "1000");
                       HttpReply reply = Reply(200, std::string(size, 'a'));
                       reply.chunkSize = 1;
                       c.server->On("/f", reply);
                     },
                     size <= 1000 ? QS_Success : QS_WSAENOBUFS, 200, true,
                     [size](Context&, HTTPGetOp* op) {
                       // Only the case within the limit has a body to check.
                       if (size <= 1000) {
                         EXPECT_EQ(BodyText(op), std::string(size, 'a'));
                       }
                     },
                     true});
  }

  // Header names match only whole: none of these is a second length. In
  // any case it is, and a second length that differs fails.
  const struct {
    const char* name;
    const char* line;
    const char* body;  // null: the download fails
  } names[] = {{"C", "C: 3", "hello world!"},
               {"Empty", ": 3", "hello world!"},
               {"Content", "Content: 3", "hello world!"},
               {"ContentLengthx", "Content-Lengthx: 3", "hello world!"},
               {"LowerCaseSameLength", "content-length: 12", "hello world!"},
               {"LowerCaseIsWhole", "content-length: 3", nullptr},
               {"UpperCaseIsWhole", "CONTENT-LENGTH:3", nullptr}};
  for (const auto& c : names) {
    const HttpReply reply =
        Raw(std::string("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n") + c.line + "\r\n\r\nhello world!");
    // A failing row keeps no body, so its memory check expects "(none)".
    const std::string body = c.body ? c.body : "";
    const KitStatus status = c.body ? QS_Success : QS_HTTP_InvalidHeader;
    const std::string name = std::string("HeaderName") + c.name;
    cases.push_back({name, [reply](Context& ctx) { ctx.server->On("/f", reply); }, status, 200, true,
                     [body, status](Context& ctx, HTTPGetOp*) {
                       if (status == QS_Success) {
                         ExpectFile(ctx, body, 0);
                       } else {
                         EXPECT_FALSE(FileExists(ctx.file));
                       }
                     }});
    cases.push_back({name + "IntoMemory", [reply](Context& ctx) { ctx.server->On("/f", reply); }, status, 200, true,
                     [body, status](Context&, HTTPGetOp* op) {
                       EXPECT_EQ(BodyText(op), status == QS_Success ? body : "(none)");
                     },
                     true});
  }

  // A 206 to "Range: bytes=11-" is appended only when it starts there.
  const struct {
    const char* name;
    const char* range;  // null: no Content-Range
    const char* body;
    bool appended;
  } ranges[] = {
      {"FromTheEnd", "bytes 11-15/16", " more", true},
      {"FromTheEndOfAnUnknownTotal", "bytes 11-15/*", " more", true},
      {"UnitInAnyCaseAndBlanks", "BYTES  11-15/16 ", " more", true},
      {"Missing", nullptr, " more", false},
      {"WholeText", "bytes 0-15/16", "cached-text more", false},
      {"Earlier", "bytes 5-9/16", "-text", false},
      {"Later", "bytes 12-15/16", "more", false},
      {"EndBeforeStart", "bytes 11-10/16", " more", false},
      {"EndPastTotal", "bytes 11-15/15", " more", false},
      {"NoTotal", "bytes 11-15", " more", false},
      {"NoUnit", "11-15/16", " more", false},
      {"Unsatisfied", "bytes */16", " more", false},
      {"TrailingText", "bytes 11-15/16x", " more", false},
      {"TooManyDigits", "bytes 0000000000000000011-15/16", " more", false},
  };
  for (const auto& c : ranges) {
    HttpReply reply = Dated(206, c.body);
    // A null range sends the 206 with no Content-Range line at all.
    if (c.range) reply.headers.push_back(std::string("Content-Range: ") + c.range);
    const bool appended = c.appended;
    cases.push_back({std::string("PartialContentRange") + c.name,
                     [reply](Context& ctx) {
                       // The file is dated a minute before kDate, so an append is seen in its time
                       // becoming kTime.
                       WriteFile(ctx.file, "cached-text", kTime - 60);
                       ctx.server->On("/f", reply);
                     },
                     appended ? QS_Success : QS_HTTP_InvalidHeader, 206, true,
                     [appended](Context& ctx, HTTPGetOp*) {
                       // Every row asked for the same range, whatever the reply named.
                       EXPECT_EQ(ctx.server->Requests().at(0).Header("Range"), "bytes=11-");
                       if (appended) {
                         ExpectFile(ctx, "cached-text more", kTime);
                       } else {
                         ExpectFile(ctx, "cached-text", kTime - 60);
                       }
                     }});
  }
  // The other groups of cases follow the framing cases in the table.
  AddHeadRuleCases(cases);
  AddPartLengthCases(cases);
  AddBodyDecisionCases(cases);
  AddUnsatisfiedRangeCases(cases);
}

// Builds the table that runs for each mode; each name must be unique and made only of letters,
// digits and underscores, which is why some names end in the table's size so far.
std::vector<GetCase> Cases() {
  std::vector<GetCase> cases;
  cases.push_back({"NewFileGetsTheServerTimeAndNoRange",
                   [](Context& c) { c.server->On("/f", Dated(200, "hello world")); }, QS_Success, 200, true,
                   [](Context& c, HTTPGetOp* op) {
                     ExpectFile(c, "hello world", kTime);
                     ExpectNoRange(c, op);
                     EXPECT_EQ(op->GetLastModified(), kTime);
                     EXPECT_EQ(op->GetContentLength(), 11);
                     // With no local file the request is only the request line, Host, Connection:
                     // close and the empty line.
                     EXPECT_EQ(c.server->Requests().at(0).raw,
                               "GET /f HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
                   }});
  // A 5-byte file at kTime gets "Range: bytes=5-" with If-Range kDate. A 200 whose length and date
  // match it shows it complete: it is kept as it was, IsNew is false, and the held body "HELLO" is
  // not read.
  cases.push_back({"SameSizeAndTimeIsKeptAndItsBodyNotRead",
                   [](Context& c) {
                     WriteFile(c.file, "hello", kTime);
                     HttpReply reply = Dated(200, "HELLO");
                     reply.holdBeforeBody = true;
                     c.server->On("/f", reply);
                   },
                   QS_Success, 200, false,
                   [](Context& c, HTTPGetOp*) {
                     ExpectFile(c, "hello", kTime);
                     const auto request = c.server->Requests().at(0);
                     EXPECT_EQ(request.Header("If-Range"), kDate);
                     EXPECT_EQ(request.Header("Range"), "bytes=5-");
                     EXPECT_EQ(request.raw, "GET /f HTTP/1.1\r\nHost: " + c.host +
                                                "\r\nConnection: close\r\nIf-Range: " + kDate +
                                                "\r\nRange: bytes=5-\r\n\r\n");
                   }});
  // A reply without a length cannot show that an empty file is complete, so the file is written
  // again.
  cases.push_back({"AnEmptyDatedFileIsNotCompleteForAReplyWithoutLength",
                   [](Context& c) {
                     WriteFile(c.file, "", kTime);
                     HttpReply reply = Dated(200, "text");
                     reply.contentLength = false;
                     c.server->On("/f", reply);
                   },
                   QS_Success, 200, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "text", kTime); }});
  // An empty reply with a length of 0 and the same date as an empty file shows it complete; the
  // run ends without the body the server holds back.
  cases.push_back({"AnEmptyDatedFileIsCompleteForAnEmptyReply",
                   [](Context& c) {
                     WriteFile(c.file, "", kTime);
                     HttpReply reply = Dated(200, "");
                     reply.holdBeforeBody = true;
                     c.server->On("/f", reply);
                   },
                   QS_Success, 200, false, [](Context& c, HTTPGetOp*) { ExpectFile(c, "", kTime); }});
  // A one-second difference in time is enough for the file to be written again from the 200.
  cases.push_back({"SameSizeOtherTimeIsRewritten",
                   [](Context& c) {
                     WriteFile(c.file, "hello", kTime - 1);
                     c.server->On("/f", Dated(200, "HELLO"));
                   },
                   QS_Success, 200, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "HELLO", kTime); }});
  // Three bytes on disk give "Range: bytes=3-", and the 206 naming bytes 3-4 of 5 completes the
  // file.
  cases.push_back({"PartialContentIsAppended",
                   [](Context& c) {
                     WriteFile(c.file, "hel", kTime);
                     HttpReply tail = Dated(206, "lo");
                     tail.headers.push_back("Content-Range: bytes 3-4/5");
                     c.server->On("/f", tail);
                   },
                   QS_Success, 206, true,
                   [](Context& c, HTTPGetOp*) {
                     ExpectFile(c, "hello", kTime);
                     EXPECT_EQ(c.server->Requests().at(0).Header("Range"), "bytes=3-");
                   }});
  cases.push_back({"ChangedFileIsRewrittenFromEmpty",
                   [](Context& c) {
                     WriteFile(c.file, "an older, longer text", kTime - 100);
                     c.server->On("/f", Dated(200, "new"));
                   },
                   QS_Success, 200, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "new", kTime); }});
  // Without Last-Modified, GetLastModified is 0 and the file keeps the time of writing, checked as
  // within an hour of now.
  cases.push_back({"NoLastModifiedLeavesTheTimeOfWriting",
                   [](Context& c) { c.server->On("/f", Reply(200, "x")); }, QS_Success, 200, true,
                   [](Context& c, HTTPGetOp* op) {
                     EXPECT_EQ(op->GetLastModified(), 0);
                     EXPECT_GT(FileTime(c.file), time(nullptr) - 3600);
                   }});
  // A body read to the close reports a content length of 0.
  cases.push_back({"NoContentLengthReadsToTheClose",
                   [](Context& c) {
                     HttpReply reply = Dated(200, Pattern(5000));
                     reply.contentLength = false;
                     c.server->On("/f", reply);
                   },
                   QS_Success, 200, true,
                   [](Context& c, HTTPGetOp* op) {
                     ExpectFile(c, Pattern(5000), kTime);
                     EXPECT_EQ(op->GetContentLength(), 0);
                   }});
  cases.push_back({"NoContentLengthIntoMemory",
                   [](Context& c) {
                     HttpReply reply = Reply(200, Pattern(3000));
                     reply.contentLength = false;
                     c.server->On("/f", reply);
                   },
                   QS_Success, 200, true,
                   [](Context&, HTTPGetOp* op) {
                     ASSERT_TRUE(op->GetBody());
                     EXPECT_EQ(std::string(reinterpret_cast<const char*>(op->GetBody()->data()),
                                           op->GetBody()->length()),
                               Pattern(3000));
                   },
                   true});
  cases.push_back({"MemoryModeKeepsTheBody", [](Context& c) { c.server->On("/f", Reply(200, "in memory")); },
                   QS_Success, 200, true,
                   [](Context&, HTTPGetOp* op) {
                     ASSERT_TRUE(op->GetBody());
                     EXPECT_EQ(std::string(reinterpret_cast<const char*>(op->GetBody()->data()),
                                           op->GetBody()->length()),
                               "in memory");
                   },
                   true});
  // Header names match in any case; the length of 4 stops the body before "EXTRA".
  cases.push_back({"HeaderNamesInAnyCase",
                   [](Context& c) {
                     c.server->On("/f", Raw(std::string("HTTP/1.1 200 OK\r\ncontent-length: 4\r\nLAST-MODIFIED: ") +
                                            kDate + "\r\nCoNtEnT-TyPe: text/plain\r\n\r\nabcdEXTRA"));
                   },
                   QS_Success, 200, true,
                   [](Context& c, HTTPGetOp* op) {
                     ExpectFile(c, "abcd", kTime);
                     EXPECT_EQ(op->GetContentType(), "text/plain");
                     EXPECT_EQ(op->GetContentLength(), 4);
                   }});
  // Six redirects alternating 302 and 301, starting with 302, are followed to "/r6": seven
  // requests, the last with the same Host.
  cases.push_back({"SixRedirectsAreFollowed",
                   [](Context& c) {
                     c.path = "/r0";
                     for (int i = 0; i < 6; ++i) {
                       c.server->Redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1), i % 2 ? 301 : 302);
                     }
                     c.server->On("/r6", Dated(200, "end of the chain"));
                   },
                   QS_Success, 200, true,
                   [](Context& c, HTTPGetOp* op) {
                     ExpectFile(c, "end of the chain", kTime);
                     EXPECT_EQ(op->GetRedirectCount(), 6);
                     const auto requests = c.server->Requests();
                     ASSERT_EQ(requests.size(), 7u);
                     EXPECT_EQ(requests[6].target, "/r6");
                     EXPECT_EQ(requests[6].Header("Host"), c.host);
                   }});
  // Requests go to "/r0" through "/r6"; the redirect from "/r6" is the seventh and is refused, so
  // "/r7" is never asked and 302 is the last status seen.
  cases.push_back({"ASeventhRedirectIsTooMany",
                   [](Context& c) {
                     c.path = "/r0";
                     for (int i = 0; i < 7; ++i) {
                       c.server->Redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
                     }
                     c.server->On("/r7", Reply(200, "never"));
                   },
                   QS_HTTP_TooManyRedirects, 302, true,
                   [](Context& c, HTTPGetOp*) {
                     EXPECT_EQ(c.server->RequestCount(), 7u);
                     EXPECT_FALSE(FileExists(c.file));
                   }});
  // An https Location on the same host is followed over plain HTTP to "/there".
  cases.push_back({"HttpsLocationIsFollowedWithPlainHttp",
                   [](Context& c) {
                     HttpReply moved = Reply(301);
                     moved.headers.push_back("Location: https://" + c.host + "/there");
                     c.server->On("/f", moved);
                     c.server->On("/there", Reply(200, "plain"));
                   },
                   QS_Success, 200, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "plain", 0); }});
  // The second request, to "/g" after the redirect, keeps "Range: bytes=2-" for the two bytes on
  // disk.
  cases.push_back({"ARedirectCarriesTheLocalFileAndItsRange",
                   [](Context& c) {
                     WriteFile(c.file, "he", kTime);
                     c.server->Redirect("/f", "/g");
                     HttpReply tail = Dated(206, "llo");
                     tail.headers.push_back("Content-Range: bytes 2-4/5");
                     c.server->On("/g", tail);
                   },
                   QS_Success, 206, true,
                   [](Context& c, HTTPGetOp*) {
                     ExpectFile(c, "hello", kTime);
                     EXPECT_EQ(c.server->Requests().at(1).Header("Range"), "bytes=2-");
                   }});
  // A Location that is relative, has no path, has a malformed authority or holds a blank fails the
  // download with QS_HTTP_InvalidRedirect even on a 200, and no file is made.
  for (const char* location : {"/elsewhere", "http://host-without-path", "http:/x/y", "http://h/a b"}) {
    cases.push_back({std::string("BadLocationFailsEvenOnA200_") + std::to_string(cases.size()),
                     [location](Context& c) {
                       HttpReply reply = Reply(200, "body");
                       reply.headers.push_back(std::string("Location: ") + location);
                       c.server->On("/f", reply);
                     },
                     QS_HTTP_InvalidRedirect, 200, true,
                     [](Context& c, HTTPGetOp*) { EXPECT_FALSE(FileExists(c.file)); }});
  }
  // Each of these statuses ends the download as an error, with no file made: 303 and 307 are not
  // followed as redirects, and 416 arrives here with no local file.
  for (int status : {101, 303, 304, 307, 404, 416, 500}) {
    cases.push_back({"Status" + std::to_string(status) + "IsAnError",
                     [status](Context& c) { c.server->On("/f", Reply(status, "error page")); },
                     QS_HTTP_StatusError, status, true,
                     [](Context& c, HTTPGetOp*) { EXPECT_FALSE(FileExists(c.file)); }});
  }
  // A 300 is not an error: its body is kept.
  cases.push_back({"Status300ReadsABody", [](Context& c) { c.server->On("/f", Reply(300, "choices")); }, QS_Success,
                   300, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "choices", 0); }});
  // Status lines without a version and a numeric code fail with no HTTP status.
  for (const char* line : {"garbage", "", "HTTP/1.1 OK", "200"}) {
    cases.push_back({"BadStatusLine_" + std::to_string(cases.size()),
                     [line](Context& c) { c.server->On("/f", Raw(std::string(line) + "\r\n\r\nbody")); },
                     QS_HTTP_InvalidHeader, 0, true, nullptr});
  }
  // A 5000-byte first word still gives status 200 from the code after it.
  cases.push_back({"LongFirstWordIsSkipped",
                   [](Context& c) { c.server->On("/f", Raw(std::string(5000, 'W') + " 200 OK\r\n\r\nbody")); },
                   QS_Success, 200, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "body", 0); }});
  cases.push_back({"EarlyCloseInTheHeaders",
                   [](Context& c) { c.server->On("/f", Raw("HTTP/1.1 200 OK\r\nContent-Le")); },
                   QS_AsyncSocket_Shutdown, 200, true, nullptr});
  // The server closes 4 bytes before the end of the 10-byte body, so "012345" is kept with the
  // server's time, ready for a resume.
  cases.push_back({"EarlyCloseInTheBody",
                   [](Context& c) {
                     HttpReply reply = Dated(200, "0123456789");
                     reply.closeAfter = static_cast<long>(reply.Render().size()) - 4;
                     c.server->On("/f", reply);
                   },
                   QS_AsyncSocket_Shutdown, 200, true,
                   [](Context& c, HTTPGetOp*) { ExpectFile(c, "012345", kTime); }});
  // With every line ended by LF alone the head never ends, so the close ends the download with no
  // status read.
  cases.push_back({"LinesEndedByLfAloneNeverEnd",
                   [](Context& c) {
                     HttpReply reply = Reply(200, "body");
                     reply.lfOnly = true;
                     c.server->On("/f", reply);
                   },
                   QS_AsyncSocket_Shutdown, 0, true, nullptr});
  // Lengths that are negative, not digits, empty, followed by junk, 2^31, or twenty digits all
  // fail the head.
  for (const char* length : {"-1", "abc", "", "12x", "2147483648", "99999999999999999999"}) {
    cases.push_back({"BadContentLength_" + std::to_string(cases.size()),
                     [length](Context& c) {
                       HttpReply reply = Reply(200, "body");
                       reply.contentLength = false;
                       reply.headers.push_back(std::string("Content-Length: ") + length);
                       c.server->On("/f", reply);
                     },
                     QS_HTTP_InvalidHeader, 200, true, [](Context& c, HTTPGetOp*) { EXPECT_FALSE(FileExists(c.file)); }});
  }
  // A memory limit of 1000 against a 5000-byte body fails with QS_WSAENOBUFS and keeps no body,
  // whether the length is announced or the body runs to the close.
  for (bool announced : {true, false}) {
    cases.push_back({announced ? "MemoryBodyAboveTheCapAnnounced" : "MemoryBodyAboveTheCapToTheClose",
                     [announced](Context& c) {
                       platform::SetSettingOverride("QAV_RECV_MEMORY_LIMIT", "1000");
                       HttpReply reply = Reply(200, Pattern(5000));
                       reply.contentLength = announced;
                       c.server->On("/f", reply);
                     },
                     QS_WSAENOBUFS, 200, true, [](Context&, HTTPGetOp* op) { EXPECT_FALSE(op->GetBody()); }, true});
  }
  // A single 70000-byte header line makes the head too long.
  cases.push_back({"OverlongHeaderLine",
                   [](Context& c) {
                     HttpReply reply = Reply(200, "body");
                     reply.headers.push_back("X-Long: " + std::string(70000, 'a'));
                     c.server->On("/f", reply);
                   },
                   QS_HTTP_HeadTooLong, 200, true, [](Context& c, HTTPGetOp*) { EXPECT_FALSE(FileExists(c.file)); }});
  // A head of exactly kMaxLength bytes, counting every CR LF and the empty line, is read; one byte
  // more fails below.
  cases.push_back({"AHeadOf64KiBIsRead",
                   [](Context& c) { c.server->On("/f", HeadOf(HttpHeadRules::kMaxLength)); }, QS_Success, 200,
                   true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "body", 0); }});
  cases.push_back({"AHeadPast64KiBFails",
                   [](Context& c) { c.server->On("/f", HeadOf(HttpHeadRules::kMaxLength + 1)); },
                   QS_HTTP_HeadTooLong, 200, true, [](Context& c, HTTPGetOp*) { EXPECT_FALSE(FileExists(c.file)); }});
  cases.push_back({"EndlessHeaderLinesFail",
                   [](Context& c) {
                     HttpReply reply = Reply(200);
                     reply.endlessHead = true;
                     c.server->On("/f", reply);
                   },
                   QS_HTTP_HeadTooLong, 200, true, [](Context& c, HTTPGetOp*) { EXPECT_FALSE(FileExists(c.file)); }});
  // A 5-byte file at kTime asks for bytes 5-; the 416 shows it complete, so it is kept and IsNew
  // is false.
  cases.push_back({"ACompleteUnchangedFileAnswered416IsKept",
                   [](Context& c) {
                     WriteFile(c.file, "hello", kTime);
                     c.server->Serve("/f", "hello", kDate);
                   },
                   QS_Success, 416, false, [](Context& c, HTTPGetOp*) { ExpectFile(c, "hello", kTime); }});
  cases.push_back({"ATruncatedFileIsCompletedByTheServedResource",
                   [](Context& c) {
                     WriteFile(c.file, "hel", kTime);
                     c.server->Serve("/f", "hello", kDate);
                   },
                   QS_Success, 206, true, [](Context& c, HTTPGetOp*) { ExpectFile(c, "hello", kTime); }});
  // The path lies in a folder that does not exist; the 200 head is read before the file fails to
  // open, so the HTTP status is 200.
  cases.push_back({"LocalFileThatCannotBeOpened",
                   [](Context& c) {
                     c.file += ".missing/f";
                     c.server->On("/f", Reply(200, "body"));
                   },
                   QS_FailedToOpenFile, 200, true, nullptr});
  // Nothing listens on the closed port, so the connection is refused and no HTTP status is read.
  cases.push_back({"ConnectionRefused",
                   [](Context& c) { c.host = "127.0.0.1:" + std::to_string(ClosedPort()); }, QS_WSAECONNREFUSED, 0,
                   true, nullptr});
  AddFramingCases(cases);
  return cases;
}

// Each parameter is a table row with a run mode; the memory limit override is cleared after each
// test so it cannot reach the next one.
class HttpGet : public ::testing::TestWithParam<std::tuple<GetCase, int>> {
 protected:
  void TearDown() override { platform::ClearSettingOverride("QAV_RECV_MEMORY_LIMIT"); }
  KitFixture kit_;
  HttpServer server_;
};

TEST_P(HttpGet, Case) {
  const GetCase& test = std::get<0>(GetParam());
  const int mode = std::get<1>(GetParam());
  ASSERT_TRUE(server_.Ok());
  // A memory case has an empty file path; a file case gets "local.bin" in the fixture's folder.
  Context context{&server_, test.memory ? std::string() : kit_.PathOf("local.bin"), server_.Host()};
  // Setup runs before the operation is built, since it may change the host, the path or the file.
  test.setup(context);
  SmartPtr<HTTPGetOp> op = new HTTPGetOp(context.host, context.path);
  if (!test.memory) op->SetLocalFile(context.file);
  // The message names the operation's own status when the returned one differs.
  EXPECT_EQ(RunToEnd(op, mode), test.status) << StatusToString(op->GetStatus());
  EXPECT_EQ(op->GetHTTPStatus(), test.http);
  EXPECT_EQ(op->IsNew(), test.isNew);
  if (test.check) test.check(context, op);
}

// Every row runs once async and once blocking, named after the row and the mode.
INSTANTIATE_TEST_SUITE_P(Table, HttpGet,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Values(kModeAsync, kModeBlock)),
                         [](const ::testing::TestParamInfo<std::tuple<GetCase, int>>& info) {
                           return std::get<0>(info.param).name + "_" + ModeName(std::get<1>(info.param));
                         });

class HttpGetMode : public ::testing::TestWithParam<int> {
 protected:
  KitFixture kit_;
  HttpServer server_;
};

// The server closes 7000 bytes before the end of a 20000-byte body, so 13000 bytes are kept with
// the server's time. The same operation run again asks for "bytes=13000-" and completes the file
// with a 206; a third run gets a 416 and reports nothing new.
TEST_P(HttpGetMode, AnInterruptedDownloadIsResumedOnTheNextRun) {
  const std::string body = Pattern(20000);
  HttpReply cut = Dated(200, body);
  cut.closeAfter = static_cast<long>(cut.Render().size()) - 7000;
  server_.On("/f", cut);
  const std::string file = kit_.PathOf("resume.bin");
  SmartPtr<HTTPGetOp> op = new HTTPGetOp(server_.Host(), "/f");
  op->SetLocalFile(file);
  EXPECT_EQ(RunToEnd(op, GetParam()), QS_AsyncSocket_Shutdown);
  EXPECT_EQ(ReadFile(file), body.substr(0, 13000));
  EXPECT_EQ(FileTime(file), kTime) << "a closed partial file carries the server's time";

  server_.Serve("/f", body, kDate);
  EXPECT_EQ(RunToEnd(op, GetParam()), QS_Success) << "a finished operation runs again";
  EXPECT_EQ(op->GetHTTPStatus(), 206);
  EXPECT_TRUE(op->IsNew());
  EXPECT_EQ(ReadFile(file), body);
  EXPECT_EQ(server_.Requests().at(1).Header("Range"), "bytes=13000-");

  EXPECT_EQ(RunToEnd(op, GetParam()), QS_Success);
  EXPECT_EQ(op->GetHTTPStatus(), 416);
  EXPECT_FALSE(op->IsNew());
  EXPECT_EQ(ReadFile(file), body);
}

// Runs op in mode on a thread of its own; the result is there once joined.
class Background {
 public:
  // The thread starts in the constructor; thread_ is declared after op_ and status_, so both are
  // set before the thread uses them. Join must be called before the object is destroyed, since a
  // joinable std::thread terminates the program when destroyed.
  Background(HTTPGetOp* op, int mode) : op_(op), thread_([this, mode] { status_ = RunToEnd(op_, mode); }) {}
  KitStatus Join() {
    // Joining makes the thread's write of status_ visible to the caller.
    thread_.join();
    return status_;
  }

 private:
  SmartPtr<HTTPGetOp> op_;
  KitStatus status_ = QS_Pending;
  std::thread thread_;
};

// The rest of "1Welcome, players" after its first six bytes.
HttpReply RestOfWelcome() {
  // "1Welcome, players" is 17 bytes, so its last 11, "me, players", are bytes 6-16.
  HttpReply tail = Dated(206, "me, players");
  tail.headers.push_back("Content-Range: bytes 6-16/17");
  return tail;
}

// Two downloads of one cache file at once, each resuming it from its first
// six bytes: the file only ever holds the server's text.
TEST_P(HttpGetMode, TwoDownloadsOfOneFileNeverDoubleItsText) {
  const std::string file = kit_.PathOf("_qavsysmotd.txt");
  HttpReply tail = RestOfWelcome();
  // The head's length, so the gate below can sit a few bytes into the body.
  const size_t headLength = tail.Render().size() - tail.body.size();
  for (bool midBody : {false, true}) {
    SCOPED_TRACE(midBody ? "the second reply comes while the first is written"
                         : "the first reply comes after the second was written");
    // Both downloads find the same six bytes dated kTime and ask for "bytes=6-".
    WriteFile(file, "1Welco", kTime);
    Gate gate;
    HttpReply held = tail;
    held.gate = [&gate] { gate.Wait(); };
    // Mid-body the first reply stops 4 bytes into its body; otherwise it stops before any byte is
    // sent.
    held.gateAt = midBody ? headLength + 4 : 0;
    // The first request gets the held reply and the second the plain one.
    server_.OnEach("/f", {held, tail});
    const size_t before = server_.RequestCount();

    SmartPtr<HTTPGetOp> first = new HTTPGetOp(server_.Host(), "/f");
    first->SetLocalFile(file);
    SmartPtr<Waiter> progress = new Waiter();
    first->SetProgressCompletion(progress, 1);
    Background running(first, GetParam());
    // The second download starts only once the first has sent its request.
    EXPECT_TRUE(server_.WaitForRequests(before + 1, 10000));
    // Mid-body, the first download is writing the file by now.
    if (midBody) {
      EXPECT_TRUE(progress->Wait(10000));
    }
    SmartPtr<HTTPGetOp> second = new HTTPGetOp(server_.Host(), "/f");
    second->SetLocalFile(file);
    const KitStatus secondStatus = RunToEnd(second, GetParam());
    // The second download has finished before the first reply is let go.
    gate.Open();
    const KitStatus firstStatus = running.Join();

    EXPECT_EQ(ReadFile(file), "1Welcome, players");
    EXPECT_EQ(FileTime(file), kTime);
    // The first, finding the file other than it asked for it, fails and
    // leaves it whole; two writing at once each put a whole file in place.
    EXPECT_EQ(secondStatus, QS_Success);
    // When the first reply came after the file was completed, the first download refuses to write;
    // when both were writing, both succeed.
    EXPECT_EQ(firstStatus, midBody ? QS_Success : QS_FailedToWriteToFile);
    // No file other than the cache file is left in the folder.
    EXPECT_EQ(kit_.Entries(), std::vector<std::string>{"_qavsysmotd.txt"});
    const auto requests = server_.Requests();
    EXPECT_EQ(requests.at(before).Header("Range"), "bytes=6-");
    EXPECT_EQ(requests.at(before + 1).Header("Range"), "bytes=6-");
  }
}

// A 206's bytes follow the first bytes of the file it was asked for, even
// when another program cuts the file while they come.
TEST_P(HttpGetMode, APartGoesWhereItsRangeStartsWhateverIsDoneToTheFile) {
  const std::string file = kit_.PathOf("_qavsysmotd.txt");
  WriteFile(file, "1Welco", kTime);
  HttpReply tail = RestOfWelcome();
  Gate gate;
  tail.gate = [&gate] { gate.Wait(); };
  // The reply stops 4 bytes into its body, after the first progress report.
  tail.gateAt = tail.Render().size() - tail.body.size() + 4;
  server_.On("/f", tail);
  SmartPtr<HTTPGetOp> op = new HTTPGetOp(server_.Host(), "/f");
  op->SetLocalFile(file);
  SmartPtr<Waiter> progress = new Waiter();
  op->SetProgressCompletion(progress, 1);
  Background running(op, GetParam());
  EXPECT_TRUE(progress->Wait(10000));
  // The file is emptied while the body is stopped; the rest of the 206 must still produce the
  // whole text, not just the tail.
  ASSERT_EQ(::truncate(file.c_str(), 0), 0);
  gate.Open();
  EXPECT_EQ(running.Join(), QS_Success);
  EXPECT_EQ(op->GetHTTPStatus(), 206);
  EXPECT_EQ(ReadFile(file), "1Welcome, players");
  EXPECT_EQ(kit_.Entries(), std::vector<std::string>{"_qavsysmotd.txt"});
}

// A download that finds the file gone since it asked for it refuses to
// write, and makes none in its place.
TEST_P(HttpGetMode, ARefusedDownloadMakesNoFile) {
  const std::string file = kit_.PathOf("_qavsysmotd.txt");
  WriteFile(file, "1Welco", kTime);
  HttpReply tail = RestOfWelcome();
  Gate gate;
  platform::Event reached(true, false);
  // Held inside the head, after the download looked at its file.
  tail.gateAt = 10;
  // Setting reached tells the test the peer has stopped ten bytes into the head, so the download
  // has already looked at its file.
  tail.gate = [&] {
    reached.Set();
    gate.Wait();
  };
  server_.On("/f", tail);
  SmartPtr<HTTPGetOp> op = new HTTPGetOp(server_.Host(), "/f");
  op->SetLocalFile(file);
  Background running(op, GetParam());
  ASSERT_TRUE(reached.Wait(10000));
  // The file is removed while the head is stopped; the download then fails with
  // QS_FailedToWriteToFile and must not create it again.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  gate.Open();
  EXPECT_EQ(running.Join(), QS_FailedToWriteToFile);
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(kit_.Entries(), std::vector<std::string>{});
}

TEST_P(HttpGetMode, ASilentServerEndsWithTheTimeOut) {
  HttpReply slow = Reply(200, "late");
  // A reply delayed 60 s against a run limit of 300 ms ends in QS_TimedOut.
  slow.delayMs = 60000;
  server_.On("/f", slow);
  SmartPtr<HTTPGetOp> op = new HTTPGetOp(server_.Host(), "/f");
  EXPECT_EQ(RunToEnd(op, GetParam(), 300), QS_TimedOut);
}

TEST_P(HttpGetMode, ProgressIsReportedThroughARedirect) {
  server_.Redirect("/f", "/g");
  server_.On("/g", Reply(200, Pattern(50000)));
  SmartPtr<Waiter> progress = new Waiter();
  SmartPtr<HTTPGetOp> op = new HTTPGetOp(server_.Host(), "/f");
  op->SetLocalFile(kit_.PathOf("p.bin"));
  // Progress every 1000 bytes must still reach the waiter when the bytes come after a redirect.
  op->SetProgressCompletion(progress, 1000);
  EXPECT_EQ(RunToEnd(op, GetParam()), QS_Success);
  EXPECT_TRUE(progress->Wait(10000));
  EXPECT_EQ(ReadFile(kit_.PathOf("p.bin")), Pattern(50000));
}

// A file the caller made empty (so claimed its name), filled from its start
// without a Range line, and a byte limit on what the file may get: the
// limit holds whether the length is announced or the body runs to the close,
// and through a redirect.
struct FillCase {
  const char* name;
  std::function<void(HttpServer&)> script;
  const char* initial;  // the file before the run; null: none
  KitStatus status;
  size_t maxFileBytes;  // the file's size after the run, at most
  const char* content;  // the file's whole content, when checked
};

TEST_P(HttpGetMode, FilledFileHasNoRangeAndItsLimit) {
  const std::string big = Pattern(300000);
  HttpReply untilClose = Reply(200, big);
  untilClose.contentLength = false;
  // A reply of the first size bytes in one-byte chunks, so the wire carries far more than the
  // data.
  auto chunked = [&big](size_t size) {
    HttpReply reply = Reply(200, big.substr(0, size));
    reply.chunkSize = 1;
    return reply;
  };
  // An announced length above the limit fails before anything is written, so the file stays empty;
  // a body run to the close or chunked past the limit fails with at most 1000 bytes on disk.
  const std::vector<FillCase> cases = {
      {"within the limit", [](HttpServer& s) { s.On("/f", Reply(200, std::string(1000, 'a'))); }, "", QS_Success,
       1000, nullptr},
      {"announced beyond the limit", [](HttpServer& s) { s.On("/f", Reply(200, std::string(1001, 'a'))); }, "",
       QS_WSAENOBUFS, 0, ""},
      {"streamed beyond the limit", [&](HttpServer& s) { s.On("/f", untilClose); }, "", QS_WSAENOBUFS, 1000,
       nullptr},
      {"beyond the limit after a redirect",
       [&](HttpServer& s) {
         s.Redirect("/f", "/g");
         s.On("/g", untilClose);
       },
       "", QS_WSAENOBUFS, 1000, nullptr},
      {"an unasked 206 fails, the file untouched", [](HttpServer& s) { s.On("/f", Reply(206, "tail")); },
       "stale text", QS_HTTP_InvalidHeader, 10, "stale text"},
      {"a missing file is not made", [](HttpServer& s) { s.On("/f", Reply(200, "body")); }, nullptr,
       QS_FailedToOpenFile, 0, nullptr},
      // 1,000 bytes in one-byte chunks take 6,005 bytes on the wire.
      {"chunked to the limit", [&](HttpServer& s) { s.On("/f", chunked(1000)); }, "", QS_Success, 1000,
       nullptr},
      {"chunked beyond the limit", [&](HttpServer& s) { s.On("/f", chunked(1001)); }, "", QS_WSAENOBUFS, 1000,
       nullptr},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per row, so request lists and scripts never mix.
    HttpServer server;
    ASSERT_TRUE(server.Ok());
    c.script(server);
    const std::string file = kit_.PathOf("fill.bin");
    ::unlink(file.c_str());
    if (c.initial) WriteFile(file, c.initial);
    SmartPtr<HTTPGetOp> op = new HTTPGetOp(server.Host(), "/f");
    op->SetLocalFile(file);
    op->SetFillLocalFile();
    op->SetLocalFileLimit(1000);
    EXPECT_EQ(RunToEnd(op, GetParam()), c.status) << StatusToString(op->GetStatus());
    // A filled file is never asked for by range, not even after a redirect.
    for (const auto& request : server.Requests()) EXPECT_FALSE(request.HasHeader("Range"));
    struct stat info {};
    const bool present = ::stat(file.c_str(), &info) == 0;
    // The file exists afterwards exactly when it existed before: a run never creates it.
    EXPECT_EQ(c.initial != nullptr, present);
    if (present) {
      EXPECT_LE(static_cast<size_t>(info.st_size), c.maxFileBytes);
    }
    if (c.content) {
      EXPECT_EQ(ReadFile(file), c.content);
    }
  }
}

// A sparse local file of more than 31 or 32 bits: its Range carries the
// whole size, and a 416 naming that size keeps it; past its limit it sends
// none and is replaced.
TEST_P(HttpGetMode, LocalFilesBeyond32BitsKeepTheirSize) {
  // Sizes of 2^31 + 5 and 2^32 + 5 bytes, past what 31 and 32 bits hold.
  constexpr off_t kLarge[] = {(off_t(1) << 31) + 5, (off_t(1) << 32) + 5};
  for (off_t size : kLarge) {
    for (bool limited : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (limited ? " past its limit" : ""));
      HttpServer server;
      ASSERT_TRUE(server.Ok());
      HttpReply complete = Reply(416);
      complete.headers.push_back("Content-Range: bytes */" + std::to_string(size));
      // Unlimited, the server answers with a 416 naming the file's exact size; past its limit,
      // with a plain 200 of 11 bytes.
      server.OnEach("/f", {limited ? Dated(200, "hello world") : complete});
      const std::string file = kit_.PathOf("large.bin");
      WriteFile(file, "");
      // Truncating up from empty makes a sparse file of the full size without writing its bytes.
      ASSERT_EQ(::truncate(file.c_str(), size), 0);
      // The file takes the time kTime, so only its size is in question.
      utimbuf times{kTime, kTime};
      ASSERT_EQ(::utime(file.c_str(), &times), 0);
      SmartPtr<HTTPGetOp> op = new HTTPGetOp(server.Host(), "/f");
      op->SetLocalFile(file);
      if (limited) op->SetLocalFileLimit(1000);
      EXPECT_EQ(RunToEnd(op, GetParam()), QS_Success) << StatusToString(op->GetStatus());
      const auto request = server.Requests().at(0);
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      // Past its limit the file is asked for whole and replaced by the 11-byte body; otherwise the
      // Range carries the full size and the 416 keeps the file with nothing new.
      if (limited) {
        EXPECT_FALSE(request.HasHeader("Range"));
        EXPECT_FALSE(request.HasHeader("If-Range"));
        EXPECT_EQ(op->GetHTTPStatus(), 200);
        ASSERT_EQ(info.st_size, 11);
        EXPECT_EQ(ReadFile(file), "hello world");
      } else {
        EXPECT_EQ(request.Header("Range"), "bytes=" + std::to_string(size) + "-");
        EXPECT_EQ(op->GetHTTPStatus(), 416);
        EXPECT_FALSE(op->IsNew());
        EXPECT_EQ(info.st_size, size);
      }
      ::unlink(file.c_str());
    }
  }
}

// Every end of a download, kept bytes or none: as its completion runs, the
// local file is already final and the private file gone, so a completion
// that removes the file leaves nothing that comes back.
TEST_P(HttpGetMode, TheFileIsFinalWhenTheCompletionRuns) {
  const std::string body = "1Welcome, players";
  const HttpReply whole = Dated(200, body);
  // The head's length plus 5, so a cut or hold there leaves the body's first five bytes, "1Welc".
  const size_t part = whole.Render().size() - body.size() + 5;
  enum class End { kServer, kTimeLimit, kKill };
  const struct {
    const char* name;
    End end;
    KitStatus status;
    const char* kept;  // the file's content; null: no file
  } cases[] = {
      {"complete", End::kServer, QS_Success, "1Welcome, players"},
      {"cut off", End::kServer, QS_AsyncSocket_Shutdown, "1Welc"},
      {"broken framing", End::kServer, QS_HTTP_InvalidHeader, nullptr},
      {"timed out", End::kTimeLimit, QS_TimedOut, "1Welc"},
      {"killed", End::kKill, QS_Killed, "1Welc"},
  };
  for (const auto& c : cases) {
    // A blocking run cannot be killed from another thread.
    if (c.end == End::kKill && GetParam() != kModeAsync) continue;
    SCOPED_TRACE(c.name);
    HttpServer server;
    ASSERT_TRUE(server.Ok());
    const httppeer::ReplyHold hold;
    HttpReply reply = whole;
    // The cut-off row closes after those five bytes.
    if (c.status == QS_AsyncSocket_Shutdown) reply.closeAfter = static_cast<long>(part);
    // The X where the next chunk's size should start is not a hex digit, so this body fails as
    // broken framing.
    if (c.status == QS_HTTP_InvalidHeader) reply = ChunkedRaw("5\r\n1Welc\r\nX");
    // The time-limit and kill rows hold the reply after the five bytes, so the download is waiting
    // when it ends.
    if (c.end != End::kServer) hold.Hold(reply, part);
    server.On("/f", reply);
    const std::string file = kit_.PathOf("local.bin");
    SmartPtr<HTTPGetOp> op = new HTTPGetOp(server.Host(), "/f");
    op->SetLocalFile(file);
    SmartPtr<Waiter> progress = new Waiter();
    op->SetProgressCompletion(progress, 1);
    // end records what the folder held as the completion ran; afterwards the folder must be empty.
    SmartPtr<FolderAtCompletion> end = new FolderAtCompletion(kit_, {file});
    op->SetCompletion(end);
    // The time-limit row runs with a limit of 2000 ms; the others with the usual limit.
    op->Run(GetParam(), c.end == End::kTimeLimit ? 2000 : kRunLimitMs);
    if (c.end == End::kKill) {
      // The kill comes only after the first bytes were reported, so kept data exists.
      ASSERT_TRUE(progress->Wait(10000));
      op->Kill();
    }
    ASSERT_TRUE(end->Wait(60000));
    EXPECT_EQ(op->GetStatus(), c.status) << StatusToString(op->GetStatus());
    EXPECT_EQ(end->entries, c.kept ? std::vector<std::string>{"local.bin"} : std::vector<std::string>{});
    if (c.kept) {
      EXPECT_EQ(end->contents, std::vector<std::string>{c.kept});
    }
    // A further async run after the end, before the folder is listed, so a file put back after the
    // completion would show there.
    SmartPtr<Immediate> after = new Immediate();
    EXPECT_EQ(RunToEnd(after, kModeAsync), QS_Success);
    EXPECT_EQ(kit_.Entries(), std::vector<std::string>{}) << "a removed file came back";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, HttpGetMode, ::testing::Values(kModeAsync, kModeBlock),
                         [](const ::testing::TestParamInfo<int>& info) { return ModeName(info.param); });

// The head announces 10 bytes and the server holds back the body; killing the download must end it
// with QS_Killed and close the connection, which the server sees as a hold closed by its client.
TEST(HttpGetAsync, KillingAHeldDownloadEndsItAndClosesTheConnection) {
  KitFixture kit;
  HttpServer server;
  HttpReply held = Reply(200, "never sent");
  held.holdBeforeBody = true;
  // The peer adds no length of its own; the line below announces 10 bytes, so the client waits for
  // a body.
  held.contentLength = false;
  held.headers.push_back("Content-Length: 10");
  server.On("/f", held);
  SmartPtr<HTTPGetOp> op = new HTTPGetOp(server.Host(), "/f");
  op->SetLocalFile(kit.PathOf("k.bin"));
  SmartPtr<Waiter> waiter = new Waiter();
  op->SetCompletion(waiter);
  op->RunAsync();
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  // The server is holding: the body receive is (or soon is) waiting.
  platform::Sleep(100);
  op->Kill();
  ASSERT_TRUE(waiter->Wait(10000));
  EXPECT_EQ(op->GetStatus(), QS_Killed);
  // Polls up to 6000 times every 10 ms, 60 s in all, for the server to see the connection closed.
  for (int i = 0; i < 6000 && server.HoldsClosedByClient() == 0; ++i) platform::Sleep(10);
  EXPECT_EQ(server.HoldsClosedByClient(), 1);
}

}  // namespace
