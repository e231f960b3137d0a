// Socket operations against the loopback peer, each run asynchronously
// with either socket thread and blocking on the test's thread.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/kit_core.h"
#include "kit/socket_ops.h"
#include "platform/file_close_script.h"
#include "platform/settings.h"
#include "platform/socket_script.h"
#include "tests/peers/tcp_peer.h"
#include "tests/sockets/socket_test_util.h"

using namespace QAVAPI;
using sockettest::Recorder;
using sockettest::Text;

namespace {

// kAsyncEx differs from kAsyncSimple only in the third KitCore argument. kBlocking runs each op on
// the test's thread.
enum Mode { kAsyncSimple, kAsyncEx, kBlocking };

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  switch (info.param) {
    case kAsyncSimple: return "AsyncSimple";
    case kAsyncEx: return "AsyncEx";
    default: return "Blocking";
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file is truncated first, so it ends up holding exactly bytes.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names in a folder, . and .. left out.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// How many of this process's descriptors are open on path.
int OpenDescriptorsOn(const std::string& path) {
  char resolved[4096];
  if (realpath(path.c_str(), resolved) == nullptr) return 0;
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // One byte is kept free for the terminating zero. Descriptors that are not open fail readlink
    // and are skipped.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target) == resolved) ++count;
  }
  return count;
}

// Waits until n bytes wait in the socket's receive queue.
void WaitForBytes(AsyncSocket& socket, size_t n) {
  std::string probe(n, '\0');
  for (int i = 0; i < 6000; ++i) {
    if (recv(socket.GetHandle(), &probe[0], n, MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(n)) return;
    platform::Sleep(5);
  }
  ADD_FAILURE() << "the peer's bytes did not arrive";
}

class SocketOpsTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    core_ = std::make_unique<KitCore>(true, true, GetParam() == kAsyncEx);
    // mkdtemp replaces the XXXXXX in the array itself and creates a new private folder for each
    // test.
    char pattern[] = "/tmp/qav-sockets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The core goes first so nothing still writes into the folder when rm -rf removes it.
    core_.reset();
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  bool Async() const { return GetParam() != kBlocking; }

  // A TCP socket connected to the peer.
  SmartPtr<AsyncSocket> Connected(uint16_t port, unsigned char width = 4) {
    SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
    socket->SetLengthFieldSize(width);
    SmartPtr<ConnectOp> connect = new ConnectOp(socket, sockettest::Loopback(port));
    EXPECT_EQ(connect->Run(kModeBlock, 10000), QS_Success);
    return socket;
  }

  // Runs op in the test's mode; the status its completion saw.
  KitStatus RunOp(SocketOp* op, uint32_t timeoutMs = 20000) {
    SmartPtr<Recorder> recorder = new Recorder();
    op->SetCompletion(recorder);
    if (Async()) {
      op->RunAsync(timeoutMs);
    } else {
      op->Run(kModeBlock, timeoutMs);
    }
    if (!recorder->WaitFor(1, 30000)) return -1;
    EXPECT_EQ(recorder->Count(), 1u);
    // Blocking runs complete on the caller's thread, asynchronous ones on the pump.
    EXPECT_EQ(recorder->At(0).thread == platform::CurrentThreadId(), !Async());
    return recorder->StatusAt(0);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::unique_ptr<KitCore> core_;
  std::string dir_;
};

TEST_P(SocketOpsTest, ConnectToClosedPortIsRefused) {
  // ClosedPort supplies a port that nothing listens on, so the connect is refused.
  peers::ClosedPort closed;
  SmartPtr<AsyncSocket> socket = new AsyncSocket(AsyncSocket::kTCP);
  SmartPtr<ConnectOp> op = new ConnectOp(socket, sockettest::Loopback(closed.Port()));
  EXPECT_EQ(RunOp(op), QS_WSAECONNREFUSED);
}

TEST_P(SocketOpsTest, OperationWithoutSocketFails) {
  // An op with no socket fails with QS_SocketOp_InvalidSocket in every mode, still through its
  // completion.
  SmartPtr<RecvMsgOp> op = new RecvMsgOp(nullptr);
  EXPECT_EQ(RunOp(op), QS_SocketOp_InvalidSocket);
}

// The prefix counts itself. With width 4, a prefix of 10 means 6 body bytes. A length is valid
// only above the width (width 1 takes 2, width 2 refuses 2, width 4 refuses 4). The upper limits
// are 255999 for width 4, 0x7FFF for width 2 and 0x7F for width 1. Width 3 is refused outright.
TEST_P(SocketOpsTest, RecvMsgChecksThePrefix) {
  struct Case {
    unsigned char width;
    std::string prefix;
    size_t bodySize;  // bytes the peer sends after the prefix
    KitStatus status;
  } cases[] = {
      {4, peers::LittleEndian(10, 4), 6, QS_Success},
      {4, peers::LittleEndian(4, 4), 0, QS_RecvMsg_InvalidMessageLength},
      {4, peers::LittleEndian(3, 4), 0, QS_RecvMsg_InvalidMessageLength},
      {4, peers::LittleEndian(256000, 4), 0, QS_RecvMsg_InvalidMessageLength},
      {4, peers::LittleEndian(255999, 4), 255995, QS_Success},
      {4, peers::LittleEndian(0xFFFFFFFFu, 4), 0, QS_RecvMsg_InvalidMessageLength},
      {2, peers::LittleEndian(0x8000, 2), 0, QS_RecvMsg_InvalidMessageLength},
      {2, peers::LittleEndian(0x7FFF, 2), 0x7FFD, QS_Success},
      {2, peers::LittleEndian(2, 2), 0, QS_RecvMsg_InvalidMessageLength},
      {1, peers::LittleEndian(0x80, 1), 0, QS_RecvMsg_InvalidMessageLength},
      {1, peers::LittleEndian(0x7F, 1), 0x7E, QS_Success},
      {1, peers::LittleEndian(2, 1), 1, QS_Success},
      {3, "", 0, QS_RecvMsg_InvalidLengthFieldSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << int{c.width} << " prefix size " << c.bodySize);
    std::string body(c.bodySize, 'b');
    // The body cycles through a to z, so a lost or misplaced byte changes the text that is
    // compared.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    peers::TcpPeer peer(peers::PeerScript().Send(c.prefix + body).StaySilent());
    SmartPtr<AsyncSocket> socket = Connected(peer.Port(), c.width);
    SmartPtr<RecvMsgOp> op = new RecvMsgOp(socket);
    EXPECT_EQ(RunOp(op), c.status);
    if (c.status == QS_Success) {
      EXPECT_EQ(Text(op->GetMsg()), body);
    } else {
      // Every failed receive leaves GetMsg empty.
      EXPECT_EQ(op->GetMsg().get(), nullptr);
    }
  }
}

TEST_P(SocketOpsTest, DribbledMessageEqualsWholeMessage) {
  const std::string body = "hello, dribbled world";
  // Both peers send the same framed bytes, one in a single Send and the other through SendDribble.
  // Both receives must give the same message.
  peers::TcpPeer whole(peers::PeerScript().Send(peers::Frame(body, 2)).StaySilent());
  peers::TcpPeer dribbled(peers::PeerScript().SendDribble(peers::Frame(body, 2), 3).StaySilent());
  for (peers::TcpPeer* peer : {&whole, &dribbled}) {
    SmartPtr<AsyncSocket> socket = Connected(peer->Port(), 2);
    SmartPtr<RecvMsgOp> op = new RecvMsgOp(socket);
    EXPECT_EQ(RunOp(op), QS_Success);
    EXPECT_EQ(Text(op->GetMsg()), body);
  }
}

TEST_P(SocketOpsTest, PeerClosingInsideAMessageGivesShutdown) {
  // The prefix announces 20 bytes, that is 16 after the 4-byte prefix, but only the 5 bytes of
  // "short" come before the close.
  peers::TcpPeer peer(peers::PeerScript().Send(peers::LittleEndian(20, 4) + "short").Close());
  SmartPtr<RecvMsgOp> op = new RecvMsgOp(Connected(peer.Port()));
  EXPECT_EQ(RunOp(op), QS_AsyncSocket_Shutdown);
  EXPECT_EQ(op->GetMsg().get(), nullptr);
}

TEST_P(SocketOpsTest, PeerResetGivesConnReset) {
  // Reset only once the client's connect is done, and most likely while
  // the receive waits.
  peers::TcpPeer peer(peers::PeerScript().ReadExact(1).Pause(50).Reset());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  // Sending "x" completes the peer's ReadExact(1), so the reset follows the connect.
  ASSERT_EQ(socket->Send("x", 1, nullptr), QS_Success);
  SmartPtr<RecvMsgOp> op = new RecvMsgOp(socket);
  EXPECT_EQ(RunOp(op), QS_WSAECONNRESET);
}

// Appends its tag; fails when told to.
class TagTransform : public MsgTransform {
 public:
  TagTransform(char tag, KitStatus fail) : tag_(tag), fail_(fail) {}
  KitStatus Outgoing(SmartPtr<ByteBuffer>& message) override { return Apply(message); }
  KitStatus Incoming(SmartPtr<ByteBuffer>& message) override { return Apply(message); }

 private:
  // Each call replaces the message with a new buffer holding the old text plus the tag, unless
  // fail_ is set, in which case that status is returned and the message is left as it was.
  KitStatus Apply(SmartPtr<ByteBuffer>& message) {
    if (fail_ != QS_Success) return fail_;
    message = sockettest::Bytes(Text(message) + tag_);
    return QS_Success;
  }
  char tag_;
  KitStatus fail_;
};

TEST_P(SocketOpsTest, IncomingTransformsRunLastAddedFirst) {
  peers::TcpPeer peer(peers::PeerScript().Send(peers::Frame("m", 4) + peers::Frame("n", 4)).StaySilent());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  socket->AddTransform(new TagTransform('A', QS_Success));
  socket->AddTransform(new TagTransform('B', QS_Success));
  SmartPtr<RecvMsgOp> op = new RecvMsgOp(socket);
  EXPECT_EQ(RunOp(op), QS_Success);
  // Incoming transforms run in reverse order of adding: B runs before A, so "m" becomes "mBA".
  EXPECT_EQ(Text(op->GetMsg()), "mBA");
  // C was added last, so on the next receive it runs first, and its failure status becomes the
  // op's result.
  socket->AddTransform(new TagTransform('C', QS_AuthSession_DecryptFailure));
  SmartPtr<RecvMsgOp> failing = new RecvMsgOp(socket);
  EXPECT_EQ(RunOp(failing), QS_AuthSession_DecryptFailure);
}

TEST_P(SocketOpsTest, SendMsgTransformsTheMessageAsGivenOnEveryRun) {
  peers::TcpPeer peer(peers::PeerScript().ReadToClose());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  socket->AddTransform(new TagTransform('A', QS_Success));
  socket->AddTransform(new TagTransform('B', QS_Success));
  SmartPtr<SendMsgOp> op = new SendMsgOp(socket, sockettest::Bytes("m"));
  EXPECT_EQ(RunOp(op), QS_Success);
  // Outgoing transforms run in the order they were added. Each run starts again from the given
  // "m", so two runs send "mABmAB" and not a twice-transformed message.
  EXPECT_EQ(RunOp(op), QS_Success);
  socket->Close();
  ASSERT_TRUE(peer.WaitForFinished(1));
  EXPECT_EQ(peer.ReceivedBy(0), "mABmAB");
}

TEST_P(SocketOpsTest, FailingOutgoingTransformSendsNothing) {
  peers::TcpPeer peer(peers::PeerScript().ReadToClose());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  socket->AddTransform(new TagTransform('A', QS_AuthSession_EncryptFailure));
  socket->AddTransform(new TagTransform('B', QS_Success));
  SmartPtr<SendMsgOp> op = new SendMsgOp(socket, sockettest::Bytes("m"));
  EXPECT_EQ(RunOp(op), QS_AuthSession_EncryptFailure);
  socket->Close();
  ASSERT_TRUE(peer.WaitForFinished(1));
  // A fails on the outgoing path, the op returns that status, and the peer receives no bytes.
  EXPECT_EQ(peer.ReceivedBy(0), "");
}

TEST_P(SocketOpsTest, SendBytesDeliversEverything) {
  std::string big(3 * 1024 * 1024, 'x');
  // A letter every 4096 bytes marks each block, so a dropped, repeated or reordered block changes
  // the compared text.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  peers::TcpPeer peer(peers::PeerScript().ReadToClose());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  SmartPtr<SendBytesOp> op = new SendBytesOp(socket, sockettest::Bytes(big));
  EXPECT_EQ(RunOp(op), QS_Success);
  EXPECT_EQ(op->BytesSent(), big.size());
  socket->Close();
  ASSERT_TRUE(peer.WaitForFinished(1));
  EXPECT_EQ(peer.ReceivedBy(0), big);
}

TEST_P(SocketOpsTest, RecvLine) {
  struct Case {
    std::string sent;
    KitStatus status;
    // On success the line loses its CR LF and gains a terminating zero byte. A bare CR or LF
    // inside the line is kept.
    std::string line;  // with the closing zero byte
  } cases[] = {
      {"abcdef\r\n", QS_Success, std::string("abcdef\0", 7)},
      {"\r\n", QS_Success, std::string("\0", 1)},
      {"ab\ncd\r\n", QS_Success, std::string("ab\ncd\0", 6)},
      {"ab\rcd\r\n", QS_Success, std::string("ab\rcd\0", 6)},
      {"no end", QS_AsyncSocket_Shutdown, ""},
      {std::string(kMaxLineLength - 2, 'x') + "\r\n", QS_Success, std::string(kMaxLineLength - 2, 'x') + '\0'},
      {std::string(kMaxLineLength + 10, 'x') + "\r\n", QS_InvalidMessage, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.substr(0, 16));
    peers::TcpPeer peer(peers::PeerScript().Send(c.sent).Close());
    SmartPtr<RecvCRMsgOp> op = new RecvCRMsgOp(Connected(peer.Port()));
    EXPECT_EQ(RunOp(op), c.status);
    EXPECT_EQ(Text(op->GetBytes()), c.line);
  }
}

// Blocking, the time limit ends a line receive between bytes too: with far
// more than a line's limit already waiting, the run stops at its 5 ms
// instead of reading on until the line is too long.
TEST_P(SocketOpsTest, RecvLineEndsAtItsTimeLimitWhileBytesKeepComing) {
  if (Async()) GTEST_SKIP() << "asynchronously the timer ends the run";
  peers::Gate sent;
  peers::TcpPeer peer(peers::PeerScript()
                          .Send(std::string(kMaxLineLength + 1000, 'x'))
                          .Do([&sent](peers::PeerConnection&) {
                            sent.Open();
                            return true;
                          })
                          .StaySilent());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  // All the bytes were sent before the receive starts, so only the 5 ms limit can end it; the
  // line-length limit is never reached.
  ASSERT_TRUE(sent.Wait());
  SmartPtr<RecvCRMsgOp> op = new RecvCRMsgOp(socket);
  EXPECT_EQ(RunOp(op, 5), QS_TimedOut);
}

TEST_P(SocketOpsTest, RecvLineTakesNothingBeyondTheLine) {
  peers::TcpPeer peer(peers::PeerScript().Send("one\r\ntwo\r\nrest").StaySilent());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  for (const char* expected : {"one", "two"}) {
    SmartPtr<RecvCRMsgOp> op = new RecvCRMsgOp(socket);
    EXPECT_EQ(RunOp(op), QS_Success);
    // The zero byte that ends the line makes the data usable as a C string.
    EXPECT_STREQ(reinterpret_cast<const char*>(op->GetBytes()->data()), expected);
  }
  // Each line receive takes only up to its CR LF, so the four bytes of "rest" are still there for
  // the counted receive.
  SmartPtr<RecvBytesOp> rest = new RecvBytesOp(4, socket);
  EXPECT_EQ(RunOp(rest), QS_Success);
  EXPECT_EQ(Text(rest->GetBytes()), "rest");
}

TEST_P(SocketOpsTest, RecvBytesUntilCloseIntoMemory) {
  std::string sent(5000, 'q');
  peers::TcpPeer peer(peers::PeerScript().Send(sent).Close());
  // A count of 0 means the receive runs until the peer closes.
  SmartPtr<RecvBytesOp> op = new RecvBytesOp(0, Connected(peer.Port()));
  EXPECT_EQ(RunOp(op), QS_Success);
  EXPECT_EQ(Text(op->GetBytes()), sent);
  EXPECT_EQ(op->GetReceived(), sent.size());
}

TEST_P(SocketOpsTest, RecvBytesCountedEndsWhenCountArrived) {
  peers::TcpPeer peer(peers::PeerScript().Send("0123456789").StaySilent());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  SmartPtr<RecvBytesOp> first = new RecvBytesOp(4, socket);
  EXPECT_EQ(RunOp(first), QS_Success);
  EXPECT_EQ(Text(first->GetBytes()), "0123");
  SmartPtr<RecvBytesOp> second = new RecvBytesOp(6, socket);
  EXPECT_EQ(RunOp(second), QS_Success);
  EXPECT_EQ(Text(second->GetBytes()), "456789");
}

TEST_P(SocketOpsTest, RecvBytesPeerClosingBeforeTheCountGivesShutdown) {
  peers::TcpPeer peer(peers::PeerScript().Send("abc").Close());
  SmartPtr<RecvBytesOp> op = new RecvBytesOp(10, Connected(peer.Port()));
  EXPECT_EQ(RunOp(op), QS_AsyncSocket_Shutdown);
  // A counted receive that is cut short by the close yields no bytes at all.
  EXPECT_EQ(op->GetBytes().get(), nullptr);
}

TEST_P(SocketOpsTest, RecvBytesRefusesCountsBeyondTheMemoryLimit) {
  // The override sets the receive memory limit to 1000 bytes. The override is cleared at the end,
  // because failed EXPECTs do not stop the test.
  platform::SetSettingOverride("QAV_RECV_MEMORY_LIMIT", "1000");
  peers::TcpPeer peer(peers::PeerScript().Send(std::string(1500, 'z')).Close());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  SmartPtr<RecvBytesOp> counted = new RecvBytesOp(0xFFFFFFF0u, socket);
  EXPECT_EQ(RunOp(counted), QS_WSAENOBUFS);
  // A count equal to the limit is accepted and takes the first 1000 of the peer's 1500 bytes.
  SmartPtr<RecvBytesOp> fits = new RecvBytesOp(1000, socket);
  EXPECT_EQ(RunOp(fits), QS_Success);
  // On a fresh connection with 1500 bytes coming, a receive until close also ends with
  // QS_WSAENOBUFS.
  SmartPtr<RecvBytesOp> untilClose = new RecvBytesOp(0, Connected(peer.Port()));
  EXPECT_EQ(RunOp(untilClose), QS_WSAENOBUFS);
  platform::ClearSettingOverride("QAV_RECV_MEMORY_LIMIT");
}

TEST_P(SocketOpsTest, RecvBytesIntoFileRewritesOrResumes) {
  const std::string path = Path("download.bin");
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "resume" : "rewrite");
    WriteFile(path, "old-");
    peers::TcpPeer peer(peers::PeerScript().Send("new bytes").Close());
    SmartPtr<RecvBytesOp> op = new RecvBytesOp(0, Connected(peer.Port()));
    // The second argument of SetFile is where writing starts. 4 is the length of "old-", so the
    // download resumes after it, while 0 rewrites the file.
    op->SetFile(path, append ? 4 : 0, 0);
    EXPECT_EQ(RunOp(op), QS_Success);
    // A receive into a file leaves GetBytes empty, and its descriptor is closed by the time the
    // completion runs.
    EXPECT_EQ(op->GetBytes().get(), nullptr);
    EXPECT_EQ(ReadFile(path), append ? "old-new bytes" : "new bytes");
    EXPECT_EQ(OpenDescriptorsOn(path), 0);
  }
}

TEST_P(SocketOpsTest, RecvBytesIntoFileSetsItsTimes) {
  const std::string path = Path("dated.bin");
  peers::TcpPeer peer(peers::PeerScript().Send("dated").Close());
  SmartPtr<RecvBytesOp> op = new RecvBytesOp(5, Connected(peer.Port()));
  // The time given to SetFile becomes both the modification and the access time of the file.
  op->SetFile(path, 0, 1000000000u);
  EXPECT_EQ(RunOp(op), QS_Success);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1000000000);
  EXPECT_EQ(info.st_atime, 1000000000);
}

// A network file system reports a failed write-back only at the close:
// the download then fails and the file at the name stays as it was,
// whether the download was whole or only kept for a resume.
TEST_P(SocketOpsTest, RecvBytesIntoFileWhoseCloseFailsLeavesTheOldFile) {
  struct Case {
    const char* name;
    uint32_t count;
    off_t at;
    KitStatus status;
  };
  // The third case asks for 20 bytes but gets only 9 before the close, so it fails with
  // QS_AsyncSocket_Shutdown before the scripted close failure can decide the result.
  const Case cases[] = {
      {"rewrite", 0, 0, QS_FailedToWriteToFile},
      {"resume", 0, 4, QS_FailedToWriteToFile},
      {"cut short", 20, 4, QS_AsyncSocket_Shutdown},
  };
  const std::string path = Path("cached.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, "old-");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    peers::TcpPeer peer(peers::PeerScript().Send("new bytes").Close());
    SmartPtr<RecvBytesOp> op = new RecvBytesOp(c.count, Connected(peer.Port()));
    op->SetFile(path, c.at, 2000000000u);
    platform::ScriptCloseFailure(path);
    EXPECT_EQ(RunOp(op), c.status);
    // Releasing the op before the checks makes anything it still holds go away first.
    op = nullptr;
    EXPECT_EQ(ReadFile(path), "old-");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The modification time stays at the 1000000000 set above and not the 2000000000 the download
    // asked for. The folder holds only the original file, with nothing left beside it.
    EXPECT_EQ(info.st_mtime, 1000000000);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"cached.bin"});
    // The scripted failure was the download's own.
    EXPECT_FALSE(platform::TakeCloseFailure(path));
  }
}

TEST_P(SocketOpsTest, RecvBytesIntoFileStopsAtTheCount) {
  const std::string path = Path("counted.bin");
  peers::TcpPeer peer(peers::PeerScript().Send(std::string(100, 'f') + std::string(50, 'm')).StaySilent());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  // With a count of 100, the write stops exactly at the count, and the 50 'm' bytes that follow
  // stay queued for the next receive.
  SmartPtr<RecvBytesOp> op = new RecvBytesOp(100, socket);
  op->SetFile(path, 0, 0);
  EXPECT_EQ(RunOp(op), QS_Success);
  EXPECT_EQ(ReadFile(path), std::string(100, 'f'));
  SmartPtr<RecvBytesOp> rest = new RecvBytesOp(50, socket);
  EXPECT_EQ(RunOp(rest), QS_Success);
  EXPECT_EQ(Text(rest->GetBytes()), std::string(50, 'm'));
}

TEST_P(SocketOpsTest, RecvBytesIntoUnopenableFileFails) {
  peers::TcpPeer peer(peers::PeerScript().Send("x").Close());
  SmartPtr<RecvBytesOp> op = new RecvBytesOp(0, Connected(peer.Port()));
  // The folder does not exist, so opening the file fails before any byte is written.
  op->SetFile(Path("missing/folder/file.bin"), 0, 0);
  EXPECT_EQ(RunOp(op), QS_FailedToOpenFile);
}

TEST_P(SocketOpsTest, KilledDownloadStillClosesItsFile) {
  const std::string path = Path("killed.bin");
  peers::TcpPeer peer(peers::PeerScript().Send("part").StaySilent());
  SmartPtr<RecvBytesOp> op = new RecvBytesOp(0, Connected(peer.Port()));
  op->SetFile(path, 0, 0);
  SmartPtr<Recorder> recorder = new Recorder();
  op->SetCompletion(recorder);
  // The peer's thread sends in its own time: the bytes are there before
  // the download starts, so a blocking one has them before its time-out.
  WaitForBytes(*op->GetSocket(), 4);
  if (Async()) {
    op->RunAsync();
    // The op is killed only once it is registered, so the kill ends a running download and not one
    // that has yet to start.
    for (int i = 0; i < 12000 && !op->IsRegistered(); ++i) platform::Sleep(5);
    ASSERT_TRUE(op->IsRegistered());
    op->Kill();
    ASSERT_TRUE(recorder->WaitFor(1));
    EXPECT_EQ(recorder->StatusAt(0), QS_Killed);
  } else {
    // A blocking download ends by its time-out instead.
    op->Run(kModeBlock, 300);
    ASSERT_TRUE(recorder->WaitFor(1));
    EXPECT_EQ(recorder->StatusAt(0), QS_TimedOut);
  }
  // Whether killed or timed out, the file is closed and keeps the four bytes that had already
  // arrived.
  EXPECT_EQ(OpenDescriptorsOn(path), 0);
  EXPECT_EQ(ReadFile(path), "part");
}

TEST_P(SocketOpsTest, ChunksOf1024And1024And952NotifyTwice) {
  const std::string path = Path("chunked.bin");
  std::string sent(3000, 'c');
  peers::TcpPeer peer(peers::PeerScript().Send(sent).StaySilent());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  // Every byte has arrived before the receive starts, so each capped read
  // gets its full cap.
  WaitForBytes(*socket, 3000);
  // ScriptRecv caps the socket's next three reads at 1024, 1024 and 952 bytes, 3000 in all. With a
  // chunk size of 1000, those reads must produce exactly two chunk deliveries.
  platform::ScriptRecv(socket->GetHandle(), {{1024, 0}, {1024, 0}, {952, 0}});
  SmartPtr<Recorder> chunks = new Recorder();
  SmartPtr<RecvBytesOp> op = new RecvBytesOp(3000, socket);
  op->SetFile(path, 0, 0);
  op->SetChunkCompletion(chunks, 1000);
  EXPECT_EQ(RunOp(op), QS_Success);
  EXPECT_EQ(ReadFile(path), sent);
  ASSERT_TRUE(chunks->WaitFor(2));
  platform::Sleep(50);
  EXPECT_EQ(chunks->Count(), 2u);
  // Each chunk delivery is a RecvChunkOp that points back at the receive it reports on.
  auto* chunk = static_cast<RecvChunkOp*>(chunks->At(0).op.get());
  EXPECT_EQ(chunk->GetRecvOp().get(), op.get());
  EXPECT_EQ(chunks->StatusAt(0), QS_Success);
  chunks->Clear();  // its chunk ops hold the receive, which holds it
}

TEST_P(SocketOpsTest, ChunkSizeZeroMeansNoProgress) {
  peers::TcpPeer peer(peers::PeerScript().Send(std::string(4000, 'c')).Close());
  SmartPtr<Recorder> chunks = new Recorder();
  SmartPtr<RecvBytesOp> op = new RecvBytesOp(0, Connected(peer.Port()));
  // A chunk size of 0 turns progress off: 4000 bytes arrive and the chunk recorder is never
  // called.
  op->SetChunkCompletion(chunks, 0);
  EXPECT_EQ(RunOp(op), QS_Success);
  EXPECT_EQ(op->GetReceived(), 4000u);
  platform::Sleep(50);
  EXPECT_EQ(chunks->Count(), 0u);
}

TEST_P(SocketOpsTest, CloneOfARepeatingReceiveIsFresh) {
  peers::TcpPeer peer(peers::PeerScript().StaySilent());
  SmartPtr<AsyncSocket> socket = Connected(peer.Port());
  SmartPtr<RecvBytesOp> bytes = new RecvBytesOp(7, socket);
  // The clone keeps the count and the socket. The clone of a RecvMsgOp is a RecvMsgOp, while a
  // ConnectOp gives no clone.
  SmartPtr<SocketOp> copy = bytes->Clone();
  ASSERT_TRUE(copy);
  EXPECT_EQ(static_cast<RecvBytesOp*>(copy.get())->GetCount(), 7u);
  EXPECT_EQ(copy->GetSocket().get(), socket.get());
  SmartPtr<RecvMsgOp> msg = new RecvMsgOp(socket);
  EXPECT_NE(dynamic_cast<RecvMsgOp*>(msg->Clone().get()), nullptr);
  SmartPtr<ConnectOp> connect = new ConnectOp(socket, SocketAddress());
  EXPECT_FALSE(connect->Clone());
}

// Each socket-op test runs three times, under the names AsyncSimple, AsyncEx and Blocking.
INSTANTIATE_TEST_SUITE_P(Modes, SocketOpsTest, ::testing::Values(kAsyncSimple, kAsyncEx, kBlocking), ModeName);

}  // namespace
