/*
 * Tests the small text and path helpers and the HTTP getter reached through a NetCommInterface.
 * The text and path tests call each helper directly on worked inputs. The getter tests plug in
 * CannedNet, which calls done before SendRequest returns with either a fixed reply or a failure,
 * and DoneRecord counts the done calls and keeps the last result. Each getter case gets its own
 * scratch folder, so a file saved by one case cannot make another pass.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "adclient/net_comm_interface.h"
#include "adclient/path_util.h"
#include "adclient/simple_http_getter.h"
#include "adclient/text_util.h"
#include "platform/file_system.h"
#include "tests/platform_store/scratch.h"

namespace {

TEST(TextUtilTest, FindNoCase) {
  const std::string header = "HTTP/1.0 200 OK\r\nCONTENT-TYPE: x\r\n";
  // "HTTP/1.0 200 OK\r\n" is 17 bytes, so the upper-case header found by a lower-case needle
  // starts at 17.
  EXPECT_EQ(17, FindNoCase(header, "content-type: "));
  EXPECT_EQ(17, FindNoCase(header, "content-type: ", 17));
  EXPECT_EQ(-1, FindNoCase(header, "content-type: ", 18));
  // With a length of 8 only "CONTENT-" is sought, which matches at 17; the whole needle is absent,
  // as the next line shows.
  EXPECT_EQ(17, FindNoCase(header, "CONTENT-LENGTH", 0, 8));
  EXPECT_EQ(-1, FindNoCase(header, "CONTENT-LENGTH"));
  // An empty needle is found at any start up to the text's size, and a start past the end gives
  // -1.
  EXPECT_EQ(5, FindNoCase(header, "", 5));
  EXPECT_EQ(static_cast<long>(header.size()), FindNoCase(header, "", header.size()));
  EXPECT_EQ(-1, FindNoCase(header, "", header.size() + 1));
  EXPECT_EQ(-1, FindNoCase("ab", "abc"));
}

TEST(TextUtilTest, SmallEdits) {
  EXPECT_EQ("mixed case 42", ToLower("MiXeD CASE 42"));
  std::string path = "a\\b\\c?d?";
  BackslashesToSlashes(path);
  EXPECT_EQ("a/b/c?d?", path);
  QuestionMarksToDashes(path);
  EXPECT_EQ("a/b/c-d-", path);
}

TEST(TextUtilTest, FindHeaderEnd) {
  // A "\r\n\r\n" wins over an earlier "\n\n": the result is 24, the offset just after that pair,
  // not 5. The lines below show that "\n\n", "\n\r\n\r" and "\r\r" also end a header, and that a
  // single "\r\n" does not.
  EXPECT_EQ(24, FindHeaderEnd("abc\n\nefghijklmnopqrs\r\n\r\nbody"));
  EXPECT_EQ(5, FindHeaderEnd("abc\n\nbody"));
  EXPECT_EQ(6, FindHeaderEnd("ab\n\r\n\rbody"));
  EXPECT_EQ(4, FindHeaderEnd("ab\r\rbody"));
  EXPECT_EQ(-1, FindHeaderEnd("ab\r\nbody"));
  EXPECT_EQ(-1, FindHeaderEnd(""));
}

TEST(PathUtilTest, CutsAndFolders) {
  std::string path = "/games/demo/game.bin";
  // CutToFolder keeps the trailing slash and CutToFileName keeps what follows the last slash; with
  // no slash both return false and leave the path as it was.
  ASSERT_TRUE(CutToFolder(path));
  EXPECT_EQ("/games/demo/", path);
  path = "/img/ad.gif";
  ASSERT_TRUE(CutToFileName(path));
  EXPECT_EQ("ad.gif", path);
  path = "plain";
  EXPECT_FALSE(CutToFolder(path));
  EXPECT_FALSE(CutToFileName(path));
  EXPECT_EQ("plain", path);

  std::string folder = "unchanged";
  platform::SetHostProgramPathOverride("/games/demo/game.bin");
  ASSERT_TRUE(GetHostProgramFolder(folder));
  EXPECT_EQ("/games/demo/", folder);
  // With the override cleared the folder still comes back ending in '/', the only part that does
  // not depend on where the tests run.
  platform::SetHostProgramPathOverride("");
  ASSERT_TRUE(GetHostProgramFolder(folder));
  EXPECT_EQ('/', folder.back());
}

TEST(PathUtilTest, MakeFoldersAndSave) {
  scratch::Folder scratchFolder;
  const std::string file = scratchFolder / "a/b/c.gif";
  // Only the folders of the path are made, not the file itself; a bare name has no folder to make
  // and gives false.
  ASSERT_TRUE(MakeFolders(file));
  EXPECT_TRUE(PathExists(scratchFolder / "a/b/"));
  EXPECT_TRUE(PathExists(scratchFolder / "a/b"));
  EXPECT_FALSE(PathExists(file));
  EXPECT_FALSE(MakeFolders("nofolder.gif"));
  // The embedded NUL must survive saving, and a second, shorter save must leave only its own
  // bytes.
  ASSERT_TRUE(SaveStringToFile(scratchFolder / "x/y/data.bin", std::string("bytes\0more", 10)));
  EXPECT_EQ(std::string("bytes\0more", 10), scratch::ReadText(scratchFolder / "x/y/data.bin"));
  ASSERT_TRUE(SaveStringToFile(scratchFolder / "x/y/data.bin", "short"));
  EXPECT_EQ("short", scratch::ReadText(scratchFolder / "x/y/data.bin"));
  EXPECT_FALSE(SaveStringToFile("", "x"));
  // A file where a folder must go.
  scratch::WriteText(scratchFolder / "blocker", "");
  EXPECT_FALSE(SaveStringToFile(scratchFolder / "blocker/inside/f", "x"));
}

TEST(PathUtilTest, TempFilesArePrivateAndNew) {
  std::string first, second;
  ASSERT_TRUE(MakeTempFile("ad", first));
  ASSERT_TRUE(MakeTempFile("ad", second));
  EXPECT_NE(first, second);
  EXPECT_EQ(0u, first.rfind(platform::PrivateTempFolder(), 0));
  struct stat st;
  ASSERT_EQ(0, stat(first.c_str(), &st));
  // Each temp file is new, lies under the private temp folder and is readable and writable by its
  // owner alone.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  platform::DeleteFileA(first.c_str());
  platform::DeleteFileA(second.c_str());
}

// Answers every request at once with a canned reply, recording the request.
class CannedNet : public NetCommInterface {
 public:
  // On failure done gets false while SendRequest still returns true, so the getter sees a request
  // that was sent and then failed.
  bool SendRequest(const char* host, unsigned short port, const char* requestText, int, char** replyData,
                   int* replyLength, AdDoneCallback done, void* user) override {
    lastHost = host;
    lastPort = port;
    lastRequest = requestText;
    if (!succeed) {
      done(false, user);
      return true;
    }
    *replyData = reply.data();
    *replyLength = static_cast<int>(reply.size());
    done(true, user);
    return true;
  }
  std::string reply;
  bool succeed = true;
  std::string lastHost, lastRequest;
  unsigned short lastPort = 0;
};

struct DoneRecord {
  int calls = 0;
  bool ok = false;
};
void RecordDone(bool ok, void* user) {
  auto* record = static_cast<DoneRecord*>(user);
  ++record->calls;
  record->ok = ok;
}

TEST(SimpleHTTPGetterTest, Replies) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
  };
  // The body holds a NUL and a CRLF, so a save that stopped at either would show in the comparison
  // below.
  const std::string body = std::string("GIF89a\0\r\nrest", 14);
  const std::vector<Case> cases = {
      {"octet stream in any case", "HTTP/1.0 200 OK\r\nContent-Type: Application/Octet-Stream\r\n\r\n" + body, true},
      {"lf line ends", "HTTP/1.0 200 OK\nContent-Type: application/octet-stream\n\n" + body, true},
      {"html", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body, false},
      {"not 200", "HTTP/1.0 302 Found\r\nContent-Type: application/octet-stream\r\n\r\n" + body, false},
      {"no status line end", "HTTP/1.0 200 OK", false},
      {"no content type", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n" + body, false},
      {"content type without line end", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream", false},
      {"empty content type", "HTTP/1.0 200 OK\r\nContent-Type: \n\n", false},
      {"no header end", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nbody", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch::Folder folder;
    CannedNet net;
    net.reply = c.reply;
    DoneRecord record;
    const std::string file = folder / "cache/gif/ad.gif";
    // HTTPGet returns true for every reply, even the rejected ones; a rejection shows only through
    // done's result and the missing file.
    ASSERT_TRUE(net.HTTPGet("ads.example", 8080, "/img/ad.gif", file.c_str(), 1000, RecordDone, &record));
    EXPECT_EQ("GET /img/ad.gif HTTP/1.0\r\nHost: ads.example\r\nConnection: close\r\n\r\n", net.lastRequest);
    EXPECT_EQ(8080, net.lastPort);
    EXPECT_EQ(1, record.calls);
    EXPECT_EQ(c.ok, record.ok);
    // The file, and its cache/gif folders inside the fresh scratch folder, exist only when the
    // reply was accepted.
    EXPECT_EQ(c.ok, scratch::Exists(file));
    if (c.ok) {
      EXPECT_EQ(body, scratch::ReadText(file));
    }
  }
}

TEST(SimpleHTTPGetterTest, FailedRequestAndUnsafeRequestLines) {
  scratch::Folder folder;
  CannedNet net;
  net.succeed = false;
  DoneRecord record;
  const std::string file = folder / "f.gif";
  ASSERT_TRUE(net.HTTPGet("ads.example", 80, "/a.gif", file.c_str(), 1000, RecordDone, &record));
  EXPECT_EQ(1, record.calls);
  EXPECT_FALSE(record.ok);
  // A host or path that would add lines to the request is never sent.
  net.lastRequest.clear();
  // A CR, LF or space in the host or path makes HTTPGet return false before anything is sent, so
  // lastRequest stays empty and done is not called again, leaving the count at 1.
  EXPECT_FALSE(net.HTTPGet("ads.example", 80, "/a.gif HTTP/1.0\r\nX-Evil: 1", file.c_str(), 1000, RecordDone,
                           &record));
  EXPECT_FALSE(net.HTTPGet("ads.example\r\nX: y", 80, "/a.gif", file.c_str(), 1000, RecordDone, &record));
  EXPECT_FALSE(net.HTTPGet("ads.example", 80, "/a b.gif", file.c_str(), 1000, RecordDone, &record));
  EXPECT_EQ("", net.lastRequest);
  EXPECT_EQ(1, record.calls);
}

}  // namespace
