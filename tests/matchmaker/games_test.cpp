// The game list and the registration with its keep-alive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "matchmaker/matchmaker.h"
#include "kit/status.h"
#include "platform/tick.h"
#include "tests/matchmaker/service_fixture.h"

namespace {

using mmtest::RawAddress;
using mmtest::Service;
using mmtest::ServiceTest;

// Copies size raw bytes, so that records are compared byte for byte, padding included.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + size);
}

// The record as the game sees it, byte by byte.
std::vector<uint8_t> ExpectedGame(int index, const std::string& name, const std::vector<uint8_t>& addressBytes,
                                  const std::string& addressText) {
  // The offsets give a 280-byte record. The 4-byte index is at 0, the name from 4, the address
  // bytes from 132 and the address text from 148. Every byte not written stays zero, so the
  // comparison also fixes the padding and the unused tails.
  std::vector<uint8_t> record(280, 0);
  std::memcpy(&record[0], &index, 4);
  std::memcpy(&record[4], name.data(), name.size());
  std::memcpy(&record[132], addressBytes.data(), addressBytes.size());
  std::memcpy(&record[148], addressText.data(), addressText.size());
  return record;
}

class GameListTest : public ServiceTest {};

TEST_F(GameListTest, ServicesPackedInListingOrderByteExact) {
  // Directories are added between the services; the expected count of 3 shows that only services
  // become game records.
  dir_->AddService(u"/Duskhollow", Service(u"g1", RawAddress(192, 168, 1, 2, 80), u"First game"));
  dir_->AddDirectory(u"/Duskhollow/Ladder");
  dir_->AddService(u"/Duskhollow", Service(u"g2", RawAddress(10, 1, 2, 3, 6073), u"Second game"));
  dir_->AddDirectory(u"/Duskhollow/Clans");
  dir_->AddService(u"/Duskhollow", Service(u"g3", peers::Bytes(), std::u16string(200, u'n')));
  StartAndSettle();

  matchmaker_game* games = nullptr;
  int count = -1;
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &count));
  ASSERT_EQ(0, Settle());
  ASSERT_EQ(3, count);
  // The address bytes are the family (2, 0), then the port in network order, then the IPv4 octets
  // in reverse order.
  ASSERT_NE(nullptr, games);
  // 192.168.1.2:80: port bytes 00 50, address bytes 02 01 A8 C0.
  EXPECT_EQ(ExpectedGame(0, "First game", {2, 0, 0x00, 0x50, 0x02, 0x01, 0xA8, 0xC0}, "192.168.1.2:80"),
            Bytes(&games[0], sizeof games[0]));
  // 10.1.2.3:6073: port bytes 17 B9, address bytes 03 02 01 0A.
  EXPECT_EQ(ExpectedGame(1, "Second game", {2, 0, 0x17, 0xB9, 0x03, 0x02, 0x01, 0x0A}, "10.1.2.3:6073"),
            Bytes(&games[1], sizeof games[1]));
  EXPECT_EQ(ExpectedGame(2, std::string(127, 'n'), {2, 0}, "0.0.0.0:0"), Bytes(&games[2], sizeof games[2]))
      << "a 200-character name is cut to 127; no address gives 0.0.0.0:0";
  matchmaker_gamelist_free(games);

  // Two requests of this code come before the game-list query, so the one made by
  // matchmaker_gamelist_get is the third.
  std::vector<peers::DirRequest> queries = DirRequests(103);
  ASSERT_EQ(3u, queries.size());
  EXPECT_EQ(u"/Duskhollow", queries[2].path);
  EXPECT_EQ(0x703003au, queries[2].flags);
}

TEST_F(GameListTest, ListingInSeveralRepliesGivesEveryGameOnceInOrder) {
  for (int i = 0; i < 7; ++i) {
    dir_->AddService(u"/Duskhollow", Service(u"g" + std::u16string(1, static_cast<char16_t>(u'0' + i)),
                                             RawAddress(10, 0, 0, static_cast<uint8_t>(i), 6000),
                                             u"Game " + std::u16string(1, static_cast<char16_t>(u'0' + i))));
  }
  // Seven services sent three per reply arrive as 3, 3 and 1. The loop checks that the pieces are
  // joined with no loss or repeat and that the indexes run 0 to 6.
  dir_->SetEntitiesPerReply(3);
  StartAndSettle();
  matchmaker_game* games = nullptr;
  int count = -1;
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &count));
  ASSERT_EQ(0, Settle());
  ASSERT_EQ(7, count);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(i, games[i].index);
    EXPECT_EQ("Game " + std::to_string(i), std::string(games[i].name));
    EXPECT_EQ("10.0.0." + std::to_string(i) + ":6000", std::string(games[i].address_text));
  }
  matchmaker_gamelist_free(games);
}

// An empty listing still reports success with a count of 0, and releasing that result returns 1.
TEST_F(GameListTest, EmptyListGivesNoRecords) {
  StartAndSettle();
  matchmaker_game* games = nullptr;
  int count = -1;
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &count));
  EXPECT_EQ(0, Settle());
  EXPECT_EQ(0, count);
  EXPECT_EQ(1, matchmaker_gamelist_free(games));
}

TEST_F(GameListTest, FailureGivesNullAndZeroAndNamesItsStatus) {
  StartAndSettle();
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  // games starts as a non-null marker, so the test proves that a failure writes null into it.
  matchmaker_game* games = reinterpret_cast<matchmaker_game*>(0x1);
  int count = -1;
  ASSERT_EQ(1, matchmaker_gamelist_get(&games, &count));
  // Settle returns 1 here for the single failed request.
  EXPECT_EQ(1, Settle());
  EXPECT_EQ(nullptr, games);
  EXPECT_EQ(0, count);
  EXPECT_EQ(std::vector<std::string>{"MM: Game list failed (QS_CommServ_Failure/-1)\n"}, lines_.TakeInterfaceLines());
}

// The newer request's failure is reported by the first Settle while the older count stays -1. The
// older result is delivered only by the following Settle.
TEST_F(GameListTest, NewerFailureFirstThenTheOlderResult) {
  dir_->AddService(u"/Duskhollow", Service(u"g1", RawAddress(127, 0, 0, 1, 6001), u"One"));
  StartAndSettle();
  matchmaker_game* older = nullptr;
  int olderCount = -1;
  ASSERT_EQ(1, matchmaker_gamelist_get(&older, &olderCount));
  // The older query reaches the server before the failure is scripted.
  for (int i = 0; i < 12000 && DirRequests(103).size() < 3; ++i) platform::Sleep(5);
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  matchmaker_game* newer = nullptr;
  int newerCount = -1;
  ASSERT_EQ(1, matchmaker_gamelist_get(&newer, &newerCount));
  EXPECT_EQ(1, Settle()) << "the newer request failed";
  EXPECT_EQ(0, newerCount);
  EXPECT_EQ(nullptr, newer);
  EXPECT_EQ(-1, olderCount) << "the older one waits for the next call";
  EXPECT_EQ(0, Settle());
  EXPECT_EQ(1, olderCount);
  matchmaker_gamelist_free(older);
}

class RegistrationTest : public ServiceTest {
 protected:
  // Copies at most size - 1 characters into the zeroed record, so the name and the address text
  // stay NUL-terminated even when cut.
  static matchmaker_game Game(const char* name, const char* addressText) {
    matchmaker_game game = {};
    std::strncpy(game.name, name, sizeof game.name - 1);
    std::strncpy(game.address_text, addressText, sizeof game.address_text - 1);
    return game;
  }
  // Registers and takes the registration at a frozen time t (the clock
  // never runs backwards: the kit's pending time-outs count on that).
  void RegisterAt(const matchmaker_game& game, uint32_t t, int expected = 0) {
    platform::FreezeTickCount(t);
    ASSERT_EQ(1, matchmaker_register(&game));
    ASSERT_EQ(expected, Settle());
  }
  // Counts the keep-alive renewals the directory has received so far.
  size_t Renewals() { return DirRequests(205).size(); }
};

TEST_F(RegistrationTest, AddressWithoutColonQueuesNothing) {
  StartAndSettle();
  size_t before = dir_->Requests().size();
  matchmaker_game game = Game("Mine", "10.1.2.3");
  // Without a ':' the host and port cannot be split. Register returns 0, writes the two error
  // lines and sends nothing, which the unchanged request count and the empty ping confirm.
  EXPECT_EQ(0, matchmaker_register(&game));
  EXPECT_EQ((std::vector<std::string>{"MM: Error: parsing host/port, no ':' seperator in \"10.1.2.3\"\n",
                                      "MM: Error: could not parse host string 10.1.2.3!\n"}),
            lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(before, dir_->Requests().size());
}

TEST_F(RegistrationTest, RegistersTheWholeNameAndTheAddress) {
  StartAndSettle();
  std::string longName(100, 'x');
  matchmaker_game game = Game(longName.c_str(), "127.0.0.1:6500");
  ASSERT_EQ(1, matchmaker_register(&game));
  EXPECT_EQ(0, Settle());
  // Unlike the 127-character cut in the game list, the 100-character name is sent whole. The
  // lifespan is 30, and no display name is sent.
  std::vector<peers::DirRequest> adds = DirRequests(215);
  ASSERT_EQ(1u, adds.size());
  EXPECT_EQ(u"/Duskhollow", adds[0].path);
  EXPECT_EQ(std::u16string(100, u'x'), adds[0].name);
  EXPECT_EQ(RawAddress(127, 0, 0, 1, 6500), adds[0].netAddress);
  EXPECT_EQ(30u, adds[0].lifespan);
  EXPECT_TRUE(adds[0].displayName.empty());
}

// A renewal is sent only when more than 10000 ticks have passed since registration. At base +
// 10000 nothing goes out; at base + 10001 one renewal does.
TEST_F(RegistrationTest, RenewsOnlyAfterMoreThanTenSeconds) {
  StartAndSettle();
  const uint32_t base = platform::GetTickCount();
  RegisterAt(Game("Mine", "127.0.0.1:6500"), base);
  platform::FreezeTickCount(base + 10000);
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(0u, Renewals());
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
  platform::FreezeTickCount(base + 10001);
  EXPECT_EQ(0, matchmaker_ping());
  std::vector<peers::DirRequest> renewals = DirRequests(205);
  ASSERT_EQ(1u, renewals.size());
  EXPECT_EQ(u"Mine", renewals[0].name);
  EXPECT_EQ(RawAddress(127, 0, 0, 1, 6500), renewals[0].netAddress);
  EXPECT_EQ(30u, renewals[0].lifespan);
  EXPECT_EQ(std::vector<std::string>{"MM: Sending keepalive...\n"}, lines_.TakeInterfaceLines());
  // The clock stays frozen at base + 10001, so a second ping at the same time sends no further
  // renewal.
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(1u, Renewals()) << "the next renewal waits ten seconds again";
}

TEST_F(RegistrationTest, FailedRenewalWritesBothLinesAndWaitsForTheInterval) {
  StartAndSettle();
  const uint32_t base = platform::GetTickCount();
  RegisterAt(Game("Mine", "127.0.0.1:6500"), base);
  // The scripted status makes the renewal fail. Ping still returns 0, and three lines are written:
  // the attempt, the status by name and number, and the error.
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  platform::FreezeTickCount(base + 10001);
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ((std::vector<std::string>{"MM: Sending keepalive...\n", "MM: running keep alive failed, error = (" +
                                                                        std::string(QAVAPI::StatusToString(-1)) + "/-1)\n",
                                      "MM: Error, could not send keepalive this ping.\n"}),
            lines_.TakeInterfaceLines());
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(1u, Renewals()) << "not retried on the next ping";
  // The next renewal comes only at base + 20002, a full interval after the failed attempt rather
  // than at the following ping.
  platform::FreezeTickCount(base + 20002);
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(2u, Renewals());
  EXPECT_EQ(std::vector<std::string>{"MM: Sending keepalive...\n"}, lines_.TakeInterfaceLines());
}

TEST_F(RegistrationTest, FailedSecondRegistrationKeepsTheFirstAlive) {
  StartAndSettle();
  const uint32_t base = platform::GetTickCount();
  RegisterAt(Game("First", "127.0.0.1:6500"), base);
  dir_->Script({peers::DirFault::kStatus, -1, 0, 1});
  // The second registration fails, and Settle returns 1 for it. Renewals still go out, but only
  // for "First".
  RegisterAt(Game("Second", "127.0.0.1:6501"), base, 1);
  platform::FreezeTickCount(base + 10001);
  EXPECT_EQ(0, matchmaker_ping());
  std::vector<peers::DirRequest> renewals = DirRequests(205);
  ASSERT_EQ(1u, renewals.size());
  EXPECT_EQ(u"First", renewals[0].name);
}

TEST_F(RegistrationTest, RestartDropsTheKeepAlive) {
  StartAndSettle();
  const uint32_t base = platform::GetTickCount();
  RegisterAt(Game("Mine", "127.0.0.1:6500"), base);
  // The kit's pump waits on the running clock: it must not stand still
  // while the library stops.
  platform::ResetTickOffset();
  matchmaker_exit();
  ASSERT_EQ(1, Start());
  ASSERT_EQ(0, Settle());
  lines_.Take();
  // Even 10001 ticks after the restart no renewal is sent, because the registration from before
  // matchmaker_exit is gone.
  platform::FreezeTickCount(platform::GetTickCount() + 10001);
  EXPECT_EQ(0, matchmaker_ping());
  EXPECT_EQ(0u, Renewals()) << "the first run's game was renewed by the second";
  EXPECT_TRUE(lines_.TakeInterfaceLines().empty());
}

TEST_F(RegistrationTest, UnresolvableHostRegistersZeroAddress) {
  StartAndSettle();
  matchmaker_game game = Game("Mine", "no-such-host.invalid:6500");
  // A host name that cannot be resolved does not stop the registration. It is sent with an address
  // of six zero bytes.
  ASSERT_EQ(1, matchmaker_register(&game));
  EXPECT_EQ(0, Settle());
  std::vector<peers::DirRequest> adds = DirRequests(215);
  ASSERT_EQ(1u, adds.size());
  EXPECT_EQ(peers::Bytes(6, 0), adds[0].netAddress);
}

}  // namespace
