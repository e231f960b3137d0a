// The platform socket layer: the start-up count, Winsock error numbers,
// dotted addresses and the receive script.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/socket.h"
#include "platform/socket_error.h"
#include "platform/socket_library.h"
#include "platform/socket_resolve.h"
#include "platform/socket_script.h"
#include "platform/socket_wait.h"

using namespace platform;

namespace {

TEST(PlatformSocketTest, CallsBeforeStartupFailWith10093) {
  // This needs the library to be stopped when the test begins, so every earlier start-up must have
  // been balanced by a cleanup.
  ASSERT_FALSE(SocketLibraryStarted());
  EXPECT_EQ(CreateSocket(kSocketStream), kInvalidSocket);
  EXPECT_EQ(SocketGetLastError(), 10093);
  EXPECT_EQ(SocketCleanup(), 10093);

  // Two start-ups need two cleanups. After the first cleanup the library still works, as the
  // CreateSocket below shows. Only the second cleanup stops it, and calls then fail with 10093
  // again.
  ASSERT_EQ(SocketStartup(0x0101), 0);
  ASSERT_EQ(SocketStartup(0x0101), 0);
  EXPECT_EQ(SocketCleanup(), 0);
  SocketHandle handle = CreateSocket(kSocketStream);
  EXPECT_NE(handle, kInvalidSocket);
  EXPECT_EQ(CloseSocket(handle), 0);
  EXPECT_EQ(SocketCleanup(), 0);
  EXPECT_EQ(CreateSocket(kSocketDatagram), kInvalidSocket);
  EXPECT_EQ(SocketGetLastError(), 10093);
  // Asking for version 0x0000 is refused with 10092 instead of starting the library.
  EXPECT_EQ(SocketStartup(0x0000), 10092);
}

TEST(PlatformSocketTest, ErrnoMapsToWinsockNumbers) {
  struct Case {
    int err;
    int winsock;
  } cases[] = {
      {EWOULDBLOCK, 10035}, {EAGAIN, 10035},       {EINPROGRESS, 10036}, {ECONNREFUSED, 10061},
      {ECONNRESET, 10054},  {EPIPE, 10054},        {ETIMEDOUT, 10060},   {EINTR, 10004},
      {EBADF, 10009},       {EACCES, 10013},       {EINVAL, 10022},      {EMFILE, 10024},
      {EALREADY, 10037},    {ENOTSOCK, 10038},     {EMSGSIZE, 10040},    {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049}, {ENETUNREACH, 10051}, {ECONNABORTED, 10053}, {ENOBUFS, 10055},
      {EISCONN, 10056},     {ENOTCONN, 10057},     {EHOSTUNREACH, 10065}, {EOPNOTSUPP, 10045},
  };
  // Different errno values can share one Winsock number: EWOULDBLOCK and EAGAIN both give 10035,
  // and EPIPE gives the same 10054 as ECONNRESET. The streamed errno names the failing row.
  for (const Case& c : cases) EXPECT_EQ(WinsockErrorFromErrno(c.err), c.winsock) << c.err;
}

TEST(PlatformSocketTest, UnknownErrnoIsInvalidArgumentAndIsLogged) {
  std::vector<std::string> lines;
  SetDebugOutputSink([&](const std::string& line) { lines.push_back(line); });
  // An errno missing from the table falls back to 10022, the same number as EINVAL.
  EXPECT_EQ(WinsockErrorFromErrno(ENOENT), 10022);
  // The sink is cleared before the assertions, so no later output lands in lines. Exactly one line
  // must have been written, and it must contain the errno's number.
  SetDebugOutputSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(std::to_string(ENOENT)), std::string::npos);
}

TEST(PlatformSocketTest, DottedAddresses) {
  struct Case {
    std::string text;
    bool ok;
    std::string formatted;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1"}, {"0.0.0.0", true, "0.0.0.0"},   {"255.255.255.255", true, "255.255.255.255"},
      {"1.2.3", false, ""},             {"1.2.3.4.5", false, ""},       {"256.1.1.1", false, ""},
      {"1.2.3.4 ", false, ""},          {"", false, ""},                {"a.b.c.d", false, ""},
      {"1..2.3", false, ""},            {"0001.2.3.4", false, ""},
  };
  // Accepted texts must read back unchanged after formatting. Rejected ones show that a valid
  // address needs exactly four numeric parts, none empty or above 255, with nothing trailing, and
  // that "0001" is refused as a part.
  for (const Case& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(ParseDottedIPv4(c.text, &address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FormatDottedIPv4(address), c.formatted);
    }
  }
}

TEST(PlatformSocketTest, ReservedNamesNeedNoLookup) {
  uint32_t address = 0;
  // "localhost" resolves to 127.0.0.1.
  EXPECT_TRUE(ResolveHostIPv4("localhost", &address));
  EXPECT_EQ(FormatDottedIPv4(address), "127.0.0.1");
  // Names under invalid fail, whatever their case and with or without a trailing dot, and so does
  // "invalid" itself.
  EXPECT_FALSE(ResolveHostIPv4("host.invalid", &address));
  EXPECT_FALSE(ResolveHostIPv4("HOST.INVALID.", &address));
  EXPECT_FALSE(ResolveHostIPv4("invalid", &address));
}

TEST(PlatformSocketTest, ScriptedReceivesCapAndFail) {
  ASSERT_EQ(SocketStartup(0x0101), 0);
  SocketHandle a = CreateSocket(kSocketDatagram);
  SockAddrIn any{};
  any.family = kAfInet;
  ASSERT_EQ(BindSocket(a, any), 0);
  SockAddrIn self{};
  ASSERT_EQ(GetSocketName(a, &self), 0);
  ParseDottedIPv4("127.0.0.1", &self.address);
  ASSERT_EQ(ConnectSocket(a, self), 0);
  ASSERT_EQ(SendSocket(a, "abcdef", 6), 6);
  // The wait returns the ready kind once the 6-byte datagram is queued, so the scripted receives
  // below act on real data.
  ASSERT_EQ(WaitSocket(a, kWaitRead, 5000), static_cast<int>(kWaitRead));

  // The first scripted receive fails with 10054. The second is capped at 2 bytes. The cut
  // datagram's other 4 bytes are not returned later: the next receive finds nothing.
  ScriptRecv(a, {{0, 10054}, {2, 0}});
  char buffer[16];
  EXPECT_EQ(RecvSocket(a, buffer, sizeof buffer), kSocketError);
  EXPECT_EQ(SocketGetLastError(), 10054);
  EXPECT_EQ(RecvSocket(a, buffer, sizeof buffer), 2);  // a datagram cut short
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(RecvSocket(a, buffer, sizeof buffer), kSocketError);  // past the script: real, empty
  EXPECT_EQ(SocketGetLastError(), 10035);
  EXPECT_EQ(CloseSocket(a), 0);
  EXPECT_EQ(SocketCleanup(), 0);
}

TEST(PlatformSocketTest, ClosedHandleIsReadyForEveryWantedKind) {
  ASSERT_EQ(SocketStartup(0x0101), 0);
  SocketHandle a = CreateSocket(kSocketStream);
  ASSERT_EQ(CloseSocket(a), 0);
  SocketWait entries[2] = {{a, kWaitRead | kWaitExcept, 0}, {kInvalidSocket, kWaitWrite, 0}};
  // A closed handle and kInvalidSocket both count as ready at once for every kind asked of them.
  // The call returns 2 without using the 60000 ms timeout, and each entry's ready bits match its
  // wanted bits.
  EXPECT_EQ(WaitSockets(entries, 2, 60000), 2);
  EXPECT_EQ(entries[0].ready, kWaitRead | kWaitExcept);
  EXPECT_EQ(entries[1].ready, kWaitWrite);
  EXPECT_EQ(SocketCleanup(), 0);
}

}  // namespace
