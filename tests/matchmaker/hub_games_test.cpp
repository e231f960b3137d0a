// Lobbyhub's blocking game list, with its lines, and its blocking
// registration with the keep-alive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/status.h"
#include "matchmaker/lobbyhub.h"
#include "platform/tick.h"
#include "tests/matchmaker/service_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using mmtest::RawAddress;
using mmtest::Service;

// Adds entities to the "/Duskhollow" listing. count_ gives them the names e0, e1, e2 in the order
// they are added, so every name in one test is different.
class HubGameListTest : public mmtest::ServiceTest {
 protected:
  // An entity of the product's listing with its own type byte and path.
  void AddEntity(uint8_t type, const std::u16string& path, const std::u16string& displayName,
                 const peers::Bytes& address) {
    peers::DirItem item = Service(u"e" + std::u16string(1, static_cast<char16_t>(u'0' + count_++)), address, displayName);
    // The type byte decides the line that matchmaker_gamelist_get prints: 'D' gives a directory
    // line, 'S' gives a service line, and the other bytes used here give the unknown line.
    item.typeByte = type;
    item.listedPath = path;
    dir_->AddService(u"/Duskhollow", item);
  }
  int count_ = 0;
};

TEST_F(HubGameListTest, DirectoryServiceAndUnknownGiveThreeLinesAndOneRecord) {
  AddEntity('D', u"/Duskhollow/Ladder", u"", peers::Bytes());
  // The "%s %n" name checks that the text is printed as data, not used as a format, both in the
  // line and in the record.
  AddEntity('S', u"/Duskhollow", u"100% fun %s %n", RawAddress(127, 0, 0, 1, 6500));
  AddEntity('X', u"/Duskhollow", u"Odd", RawAddress(10, 1, 2, 3, 6073));
  StartAndSettle();

  matchmaker_game* games = nullptr;
  int count = -1;
  // Only the 'S' entity becomes a record. The unknown line shows the type byte both as a number
  // and as a character, so 'X' appears as 88-'X'.
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &count));
  EXPECT_EQ((Lines{"Found directory: Path[/Duskhollow/Ladder]\n", "Found service  : Path[/Duskhollow], (100% fun %s %n)\n",
                   "Found unknown  : Path[/Duskhollow], (Odd/10.1.2.3:6073) Type(88-'X')\n"}),
            lines_.Take());
  ASSERT_EQ(1, count);
  ASSERT_NE(nullptr, games);
  // index is the record's position in the returned array, so the only record has index 0.
  EXPECT_EQ(0, games[0].index);
  EXPECT_STREQ("100% fun %s %n", games[0].name);
  EXPECT_STREQ("127.0.0.1:6500", games[0].address_text);
  EXPECT_EQ(1, matchmaker_gamelist_free(games));
  EXPECT_EQ(0, matchmaker_ping()) << "nothing was left to ping";
}

TEST_F(HubGameListTest, LongServerTextsAreCutToTheLine) {
  // The path and name are far longer than one line. Each line is cut so that it is 1023 characters
  // including its newline: the 22-character prefix plus 1000 'p', and the 37-character prefix plus
  // 985 'u'. Everything after the cut, including the closing "], (", is lost. The record's name
  // keeps 127 characters.
  AddEntity('S', std::u16string(5000, u'p'), std::u16string(3000, u'n'), RawAddress(127, 0, 0, 1, 6500));
  // An entity of type 'Z' with no address still prints the unknown line, but it gives no record.
  AddEntity('Z', u"/Duskhollow", std::u16string(3000, u'u'), peers::Bytes());
  StartAndSettle();
  matchmaker_game* games = nullptr;
  int count = -1;
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &count));
  Lines lines = lines_.Take();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("Found service  : Path[" + std::string(1023 - 22 - 1, 'p') + "\n", lines[0]);
  EXPECT_EQ("Found unknown  : Path[/Duskhollow], (" + std::string(1023 - 37 - 1, 'u') + "\n", lines[1]);
  EXPECT_EQ(1, count);
  EXPECT_EQ(std::string(127, 'n'), games[0].name);
  matchmaker_gamelist_free(games);
}

TEST_F(HubGameListTest, FailedListingReturnsZeroWithNullAndALine) {
  StartAndSettle();
  // After a failed listing, games is set to null while count keeps the caller's -7, unlike the
  // chat-server list, which leaves both alone.
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  matchmaker_game* games = reinterpret_cast<matchmaker_game*>(0x1);
  int count = -7;
  EXPECT_EQ(0, matchmaker_gamelist_get(&games, &count));
  EXPECT_EQ(nullptr, games);
  EXPECT_EQ(-7, count) << "the count is not written";
  EXPECT_EQ((Lines{"MM: Error could not get_game_servers, error (" + std::string(QAVAPI::StatusToString(-1)) + "/-1)\n"}),
            lines_.TakeInterfaceLines());
}

// An empty listing still returns a non-null array with a count of 0. That array must still be
// passed to matchmaker_gamelist_free, which returns 1.
TEST_F(HubGameListTest, EmptyListingGivesAnArrayOfNoRecords) {
  StartAndSettle();
  matchmaker_game* games = nullptr;
  int count = -1;
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &count));
  EXPECT_EQ(0, count);
  EXPECT_NE(nullptr, games);
  EXPECT_EQ(1, matchmaker_gamelist_free(games));
}

class HubRegistrationTest : public mmtest::ServiceTest {
 protected:
  // The record is value-initialised and strncpy copies at most size - 1 bytes, so both texts stay
  // terminated even when they are too long.
  static matchmaker_game Game(const char* name, const char* addressText) {
    matchmaker_game game = {};
    std::strncpy(game.name, name, sizeof game.name - 1);
    std::strncpy(game.address_text, addressText, sizeof game.address_text - 1);
    return game;
  }
  // Keep-alives are directory requests of code 205. The registration itself is code 215, as the
  // test below reads.
  size_t Renewals() { return DirRequests(205).size(); }
};

TEST_F(HubRegistrationTest, RegistersBeforeReturningAndRenewsAfterTenSeconds) {
  StartAndSettle();
  const uint32_t base = platform::GetTickCount();
  // Freezing the tick count puts the keep-alive timing under the test's control. At base + 10000
  // nothing is sent, and at base + 10001 one renewal goes out, so a renewal needs more than 10000
  // ms to have passed.
  platform::FreezeTickCount(base);
  matchmaker_game game = Game("Mine", "127.0.0.1:6500");
  ASSERT_EQ(1, matchmaker_register(&game));
  std::vector<peers::DirRequest> adds = DirRequests(215);
  ASSERT_EQ(1u, adds.size()) << "registered before it returned";
  EXPECT_EQ(u"Mine", adds[0].name);
  EXPECT_EQ(RawAddress(127, 0, 0, 1, 6500), adds[0].netAddress);
  // The registration finished inside matchmaker_register, so the ping finds nothing pending and
  // returns 0.
  EXPECT_EQ(0, matchmaker_ping());

  platform::FreezeTickCount(base + 10000);
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(0u, Renewals());
  platform::FreezeTickCount(base + 10001);
  EXPECT_EQ(0, matchmaker_ping());
  ASSERT_EQ(1u, Renewals());
  EXPECT_EQ(u"Mine", DirRequests(205)[0].name);
  EXPECT_EQ(Lines{"MM: Sending keepalive...\n"}, lines_.TakeInterfaceLines());
}

TEST_F(HubRegistrationTest, RefusalReturnsZeroWithItsLineAndNoKeepAlive) {
  StartAndSettle();
  const uint32_t base = platform::GetTickCount();
  platform::FreezeTickCount(base);
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  // The "%s" in the name checks that the error line prints the name literally.
  matchmaker_game game = Game("Mine %s", "127.0.0.1:6500");
  EXPECT_EQ(0, matchmaker_register(&game));
  EXPECT_EQ((Lines{"MM: Error: trying to add service Mine %s, error = (" + std::string(QAVAPI::StatusToString(-1)) +
                   "/-1)\n"}),
            lines_.TakeInterfaceLines());
  // Even 20 s later no renewal goes out, so a refused registration starts no keep-alive.
  platform::FreezeTickCount(base + 20000);
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(0u, Renewals());
}

TEST_F(HubRegistrationTest, AddressWithoutColonRegistersNothing) {
  StartAndSettle();
  matchmaker_game game = Game("Mine", "10.1.2.3");
  // An address without ':' prints both lines and sends no add request of code 215.
  EXPECT_EQ(0, matchmaker_register(&game));
  EXPECT_EQ((Lines{"MM: Error: parsing host/port, no ':' seperator in \"10.1.2.3\"\n",
                   "MM: Error: could not parse host string 10.1.2.3!\n"}),
            lines_.TakeInterfaceLines());
  EXPECT_TRUE(DirRequests(215).empty());
}

}  // namespace
