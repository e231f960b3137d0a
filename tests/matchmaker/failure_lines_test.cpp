// The debug output of requests that fail, in either build: each failure
// names its status by name and number, and nothing secret reaches it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/matchmaker/interface.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/auth_server.h"
#include "tests/peers/framed_server.h"

namespace {

using Lines = std::vector<std::string>;

// Both passwords are searched for in the captured output, both as plain bytes and in UTF-16LE
// form.
constexpr char kPassword[] = "Right-Pass-4417";
constexpr char kWrongPassword[] = "Wrong-Pass-9923";

// Each byte becomes two digits from the 16-character table, high nibble first; byte 0x4A with the
// lowercase table gives "4a". The test passes both tables, so a key is caught in either spelling.
std::string Hex(const std::string& bytes, const char* digits) {
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Builds the UTF-16LE byte form of ASCII text by following each character with a zero byte: "ab"
// becomes 'a', 0, 'b', 0.
std::string Utf16(const std::string& ascii) {
  std::string units;
  for (char c : ascii) units += std::string{c, '\0'};
  return units;
}

class FailureLinesTest : public mmtest::ServiceTest {
 protected:
  // The auth server is listed at the same loopback address under both "/QuarnServers" and
  // "/QuarnServers/Auth".
  void SetUp() override {
    ServiceTest::SetUp();
    auth_ = std::make_unique<peers::AuthServer>();
    const peers::Bytes address = mmtest::RawAddress(127, 0, 0, 1, auth_->Port());
    dir_->AddService(u"/QuarnServers", mmtest::Service(u"AuthServer", address));
    dir_->AddService(u"/QuarnServers/Auth", mmtest::Service(u"Auth1", address));
    auth_->AddAccount(u"player", u"Right-Pass-4417");
    // Challenges, so that the login key store holds keys.
    peers::AuthScript script;
    script.challenges = 2;
    auth_->SetScript(script);
  }
  void TearDown() override {
    ServiceTest::TearDown();
    auth_.reset();
  }

  std::unique_ptr<peers::AuthServer> auth_;
};

TEST_F(FailureLinesTest, EachFailedRequestNamesItsStatusAndNoSecret) {
  // A loopback port that refuses connections; when it is used as the directory address, the
  // start-up query fails against every server.
  const std::string deadDirectory = "127.0.0.1:" + std::to_string(peers::RefusedPort());
  const std::string dirLine =
      "MM: Start-up query of the server directory failed (QS_ServerReq_FailedAllServers/100049)\n";
  struct Case {
    const char* what;
    bool directoryDead;
    bool loginAtOnce;         // before the start-up queries end
    const char* password;     // none: no login
    Lines lines;
  };
  // In the third case, the login is sent right after Start, before any directory server is known.
  // So it fails with NoServersSpecified, and its line comes ahead of the directory's failure line.
  const Case cases[] = {
      {"wrong password", false, false, kWrongPassword,
       {"MM: Login failed (QS_AuthServ_BadPassword/-1507)\n"}},
      {"dead directory server", true, false, nullptr, {dirLine}},
      {"login before start-up has finished", true, true, kPassword,
       {"MM: Login failed (QS_ServerReq_NoServersSpecified/100050)\n", dirLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A successful login first: its keys, and its password, are in play too.
    ASSERT_EQ(1, Start());
    ASSERT_EQ(0, Settle());
    ASSERT_EQ(1, matchmaker_login("player", kPassword));
    ASSERT_EQ(0, Settle());
    matchmaker_exit();
    // Discards the successful run's lines. Its password and challenge keys are still searched for
    // in the failing run's output below.
    lines_.Take();

    ASSERT_EQ(1, Start(c.directoryDead ? deadDirectory : std::string()));
    // Waits for start-up to finish before logging in, unless the case wants the login sent at
    // once.
    if (c.password && !c.loginAtOnce) {
      ASSERT_EQ(0, Settle());
    }
    if (c.password) {
      ASSERT_EQ(1, matchmaker_login("player", c.password));
    }
    // Each failure gives 1 once; the last ping finds nothing left.
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(1, Settle());
    EXPECT_EQ(0, Settle());
    matchmaker_exit();

    const Lines all = lines_.Take();
    Lines interface;
    std::string output;
    for (const std::string& line : all) {
      output += line;
      // "MM: Adding server" lines are left out of the comparison. Every captured line, whatever
      // its prefix, still goes into output for the secret search.
      if (line.rfind("MM: ", 0) == 0 && line.rfind("MM: Adding server", 0) != 0) interface.push_back(line);
    }
    EXPECT_EQ(c.lines, interface);
    // The key store keeps the first 8 bytes of each challenge.
    const std::vector<std::string> challenges = auth_->ChallengesSent();
    EXPECT_FALSE(challenges.empty());
    for (const std::string& secret : {std::string(kPassword), std::string(kWrongPassword)}) {
      EXPECT_EQ(output.find(secret), std::string::npos) << secret;
      EXPECT_EQ(output.find(Utf16(secret)), std::string::npos) << secret;
    }
    for (const std::string& challenge : challenges) {
      const std::string key = challenge.substr(0, 8);
      // Each key is searched for as raw bytes and as lowercase and uppercase hex.
      for (const std::string& form : {key, Hex(key, "0123456789abcdef"), Hex(key, "0123456789ABCDEF")}) {
        EXPECT_EQ(output.find(form), std::string::npos) << Hex(key, "0123456789abcdef");
      }
    }
  }
}

}  // namespace
