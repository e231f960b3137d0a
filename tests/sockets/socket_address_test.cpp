// Socket addresses: parsing, formatting, raw bytes and order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/async_socket.h"
#include "kit/socket_address.h"

using namespace QAVAPI;

namespace {

class SocketAddressTest : public ::testing::Test {
 protected:
  // Every test starts the socket layer with SocketStartup and shuts it down with SocketCleanup.
  void SetUp() override { SocketStartup(); }
  void TearDown() override { SocketCleanup(); }
};

// Only kText checks the value returned by the setter. The other two kinds are judged by IsValid
// and ToText alone.
TEST_F(SocketAddressTest, ParseAndFormat) {
  enum Kind { kText, kDefaultPort, kHostPort };
  struct Case {
    Kind kind;
    std::string text;
    int port;  // the default or the given port
    bool valid;
    std::string formatted;
  } cases[] = {
      {kText, "1.2.3.4:80", 0, true, "1.2.3.4:80"},
      {kText, "1.2.3.4", 0, false, "0.0.0.0:0"},
      {kDefaultPort, "1.2.3.4", 80, true, "1.2.3.4:80"},
      {kDefaultPort, "1.2.3.4:8080", 80, true, "1.2.3.4:8080"},
      {kText, "1.2.3.4:", 0, true, "1.2.3.4:0"},
      {kText, "1.2.3.4:12ab", 0, true, "1.2.3.4:12"},
      {kText, "1.2.3.4:x", 0, true, "1.2.3.4:0"},
      {kHostPort, "10.0.0.1", 6667, true, "10.0.0.1:6667"},
      {kHostPort, "255.255.255.255", 65535, true, "255.255.255.255:65535"},
      {kHostPort, "localhost", 25, true, "127.0.0.1:25"},
      {kHostPort, "LocalHost", 25, true, "127.0.0.1:25"},
      {kHostPort, "nothing.invalid", 80, false, "0.0.0.0:0"},
      {kHostPort, "", 80, false, "0.0.0.0:0"},
      {kHostPort, "1.2.3.256", 80, false, "0.0.0.0:0"},
      {kText, "nothing.invalid:80", 0, false, "0.0.0.0:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SocketAddress address;
    switch (c.kind) {
      case kText: EXPECT_EQ(address.SetFromText(c.text), c.valid); break;
      case kDefaultPort: address.SetFromTextDefaultPort(c.text, c.port); break;
      case kHostPort: address = SocketAddress::FromHostPort(c.text, c.port); break;
    }
    EXPECT_EQ(address.IsValid(), c.valid);
    EXPECT_EQ(address.ToText(), c.formatted);
  }
}

// A SetFromText that fails clears only the valid flag. The earlier address and port remain and
// still format.
TEST_F(SocketAddressTest, TextWithoutColonClearsOnlyTheValidFlag) {
  SocketAddress address = SocketAddress::FromHostPort("1.2.3.4", 80);
  EXPECT_FALSE(address.SetFromText("5.6.7.8"));
  EXPECT_FALSE(address.IsValid());
  EXPECT_EQ(address.ToText(), "1.2.3.4:80");
}

TEST_F(SocketAddressTest, RawBytesAreNetworkOrder) {
  SocketAddress address = SocketAddress::FromHostPort("10.0.0.1", 6667);
  // The port comes first, high byte first: 6667 is 0x1A0B, giving 0x1A, 0x0B. The IPv4 bytes 10,
  // 0, 0, 1 follow.
  const unsigned char expected[6] = {0x1A, 0x0B, 10, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(address.GetRawPortIP(), expected, 6));
  EXPECT_EQ(address.GetIP(), 0x0A000001u);
  EXPECT_EQ(address.GetPort(), 6667);
  EXPECT_EQ(address.GetSockAddr()->family, 2);

  SocketAddress raw;
  raw.SetFromRaw(expected);
  EXPECT_TRUE(raw.IsValid());
  EXPECT_EQ(raw.ToText(), "10.0.0.1:6667");
  // Neither address is Less than the other, so an address built from raw bytes orders as equal to
  // the parsed one.
  EXPECT_FALSE(raw.Less(address));
  EXPECT_FALSE(address.Less(raw));
}

// Less compares the six raw bytes as unsigned values, port bytes first. Port 1 (00 01) sorts
// before port 256 (01 00), and a smaller port wins whatever the addresses are.
TEST_F(SocketAddressTest, OrderComparesPortBytesFirst) {
  struct Case {
    std::string a;
    std::string b;
    bool less;
  } cases[] = {
      {"1.2.3.4:1", "1.2.3.4:256", true},  // 00 01 before 01 00
      {"1.2.3.4:256", "1.2.3.4:1", false},
      {"9.9.9.9:1", "1.1.1.1:2", true},    // the port decides before the address
      {"1.1.1.1:80", "1.1.1.2:80", true},
      {"200.1.1.1:80", "100.1.1.1:80", false},  // bytes compare unsigned
      {"1.1.1.1:80", "1.1.1.1:80", false},
  };
  for (const Case& c : cases) {
    SocketAddress a, b;
    ASSERT_TRUE(a.SetFromText(c.a));
    ASSERT_TRUE(b.SetFromText(c.b));
    EXPECT_EQ(a.Less(b), c.less) << c.a << " < " << c.b;
  }
}

TEST_F(SocketAddressTest, DefaultIsAllZeroAndInvalid) {
  SocketAddress address;
  EXPECT_FALSE(address.IsValid());
  // A default address has all six raw bytes zero and a family of 0.
  const unsigned char zero[6] = {};
  EXPECT_EQ(0, std::memcmp(address.GetRawPortIP(), zero, 6));
  EXPECT_EQ(address.GetSockAddr()->family, 0);
}

}  // namespace
