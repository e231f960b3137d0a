/*
 * Runs the directory operations GetDirOp, AddEntityOp and RenewEntityOp against a local DirServer
 * peer and checks both what the server received and what each op reports. The fixture seeds the
 * server with one subdirectory and three services under /Games, and Context builds a server
 * context whose only address is that server, reached by loopback. Every test is parameterized on
 * Mode and runs once blocking and once asynchronously through RunRequest. Script and
 * SetEntitiesPerReply shape the server's replies before an op runs, and Requests records each
 * decoded request for the assertions that follow.
 */
#include <gtest/gtest.h>

#include "kit/dir_add_entity_op.h"
#include "kit/dir_get_op.h"
#include "kit/dir_renew_entity_op.h"
#include "tests/directory/dir_test_util.h"
#include "tests/directory/request_test_util.h"
#include "tests/peers/dir_server.h"

namespace {

using namespace dirtest;
using peers::DirFault;
using peers::DirItem;
using peers::DirServer;

DirItem Service(const std::u16string& name, uint16_t port) {
  DirItem item;
  item.name = name;
  item.displayName = name + u" shown";
  item.netAddress = DirServer::RawAddress(0x7F000001, port);
  item.dataObjects = {{"b", {2}}, {"a", {1}}, {"c", {3}}};
  return item;
}

std::vector<std::u16string> Names(const GetDirOp& op) {
  std::vector<std::u16string> names;
  for (const SmartPtr<DirEntity>& entity : op.GetEntities()) names.push_back(entity->name);
  return names;
}

class DirOpsTest : public testing::TestWithParam<Mode>, public KitFixture {
 protected:
  DirOpsTest() {
    server_.AddDirectory(u"/Games/Sub");
    // Adds game0, game1 and game2 at ports 6000, 6001 and 6002; u'0' + i gives the digit, which
    // holds only while i stays below 10.
    for (int i = 0; i < 3; ++i) server_.AddService(u"/Games", Service(u"game" + std::u16string(1, u'0' + i), 6000 + i));
  }
  // A fresh context on each call, listing this fixture's server as its only address.
  SmartPtr<ServerContext> Context() { return OrderedContext({Loopback(server_.Port())}); }

  DirServer server_;
};

TEST_P(DirOpsTest, ServicesOnlyListingReadsEveryEntityAsAService) {
  SmartPtr<GetDirOp> op = new GetDirOp(Context());
  // With these flags the listing carries no type byte, so every entity comes back with type 0
  // rather than 'S'.
  op->SetFlags(0x2 | 0x2000000 | 0x4000000);
  op->SetPath(u"/Games");
  ASSERT_EQ(RunRequest(op, GetParam()), QS_Success);
  ASSERT_EQ(server_.Requests().size(), 1u);
  // The flags reach the server unchanged here, unlike the both-kinds test, where the op adds a
  // bit.
  EXPECT_EQ(server_.Requests()[0].flags, 0x2u | 0x2000000 | 0x4000000);
  EXPECT_EQ(Names(*op), std::vector<std::u16string>({u"game0", u"game1", u"game2"}));
  for (const SmartPtr<DirEntity>& entity : op->GetEntities()) EXPECT_EQ(entity->type, 0);
  EXPECT_EQ(op->GetEntities().back()->GetAddress().ToText(), "127.0.0.1:6002");
}

TEST_P(DirOpsTest, DefaultListingHasBothKindsWithTheirFields) {
  SmartPtr<GetDirOp> op = new GetDirOp(Context());
  op->SetFlags(GetDirOp::kDefaultFlags | 0x200 | 0x400);
  op->SetPath(u"/Games");
  // The types are added as c then a, yet the server receives a, c, and the service's objects come
  // back as a then c, with b left out.
  op->AddDataType("c");
  op->AddDataType("a");
  ASSERT_EQ(RunRequest(op, GetParam()), QS_Success);
  // One directory (Sub) and three services, with the directory first.
  ASSERT_EQ(op->GetEntities().size(), 4u);
  const DirEntity& directory = *op->GetEntities().front();
  EXPECT_EQ(directory.type, 'D');
  EXPECT_EQ(directory.name, u"Sub");
  const DirEntity& service = *op->GetEntities().back();
  EXPECT_EQ(service.type, 'S');
  EXPECT_EQ(service.displayName, u"game2 shown");
  ASSERT_EQ(service.dataObjects.size(), 2u);
  EXPECT_EQ(service.dataObjects.front().type, "a");
  EXPECT_EQ(service.dataObjects.back().type, "c");
  EXPECT_EQ(server_.Requests()[0].dataTypes, std::vector<std::string>({"a", "c"}));
}

TEST_P(DirOpsTest, BothKindsRequestCarriesTypeBytes) {
  SmartPtr<GetDirOp> op = new GetDirOp(Context());
  op->SetFlags(0x3 | 0x20000 | 0x2000000);
  op->SetPath(u"/Games");
  ASSERT_EQ(RunRequest(op, GetParam()), QS_Success);
  // Asking for both kinds (0x3) makes the request carry 0x13: the op adds 0x10, the bit under
  // which each entity in the reply starts with a type byte, as the parse tests show.
  EXPECT_EQ(server_.Requests()[0].flags, 0x13u | 0x20000 | 0x2000000);
  EXPECT_EQ(Names(*op), std::vector<std::u16string>({u"Sub", u"game0", u"game1", u"game2"}));
}

TEST_P(DirOpsTest, ListingInThreePartsAccumulatesInOrder) {
  // One entity per reply turns the listing into three replies; all of them must come over the
  // single connection that carried the single request, and the names accumulate in order.
  server_.SetEntitiesPerReply(1);
  SmartPtr<GetDirOp> op = new GetDirOp(Context());
  op->SetFlags(0x2 | 0x2000000);
  op->SetPath(u"/Games");
  ASSERT_EQ(RunRequest(op, GetParam()), QS_Success);
  EXPECT_EQ(Names(*op), std::vector<std::u16string>({u"game0", u"game1", u"game2"}));
  EXPECT_EQ(server_.Connections(), 1);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_P(DirOpsTest, FailingReplyKeepsEntitiesOfEarlierReplies) {
  server_.SetEntitiesPerReply(1);
  // The scripted status fault makes a reply fail with -1 after two entities have arrived;
  // RunRequest returns that status and the op still holds game0 and game1.
  server_.Script({DirFault::kStatus, -1, 2});
  SmartPtr<GetDirOp> op = new GetDirOp(Context());
  op->SetFlags(0x2 | 0x2000000);
  op->SetPath(u"/Games");
  EXPECT_EQ(RunRequest(op, GetParam()), -1);
  EXPECT_EQ(Names(*op), std::vector<std::u16string>({u"game0", u"game1"}));
}

TEST_P(DirOpsTest, TruncatedReplyStartsTheListingAfreshOnTheNextServer) {
  server_.SetEntitiesPerReply(1);
  // The first server's reply arrives truncated; the op moves on to the second server, and the
  // listing then holds only that server's entity, so nothing read from the first server survives.
  server_.Script({DirFault::kTruncated, 0, 1});
  DirServer other;
  other.AddService(u"/Games", Service(u"other", 7000));
  SmartPtr<GetDirOp> op = new GetDirOp(OrderedContext({Loopback(server_.Port()), Loopback(other.Port())}));
  op->SetFlags(0x2 | 0x2000000);
  op->SetPath(u"/Games");
  ASSERT_EQ(RunRequest(op, GetParam()), QS_Success);
  EXPECT_EQ(Names(*op), std::vector<std::u16string>({u"other"}));
}

TEST_P(DirOpsTest, UnknownDirectoryEndsWithTheServersStatus) {
  SmartPtr<GetDirOp> op = new GetDirOp(Context());
  op->SetPath(u"/Nowhere");
  // The server's not-found status is the result; no other server is configured to try.
  EXPECT_EQ(RunRequest(op, GetParam()), QS_DirServ_DirNotFound);
}

TEST_P(DirOpsTest, RegistrationWithReturnFlagTakesTheAddressTheServerSaw) {
  struct Case {
    uint8_t flags;
    bool fromReply;
  } cases[] = {{0x11, true}, {0x01, false}};
  const Bytes sent = DirServer::RawAddress(0x0A000005, 4321);  // 10.0.0.5, never contacted
  for (const Case& c : cases) {
    SmartPtr<AddEntityOp> op = new AddEntityOp(Context(), true);
    op->SetFlags(c.flags);
    op->SetPath(u"/Games");
    op->SetName(u"mine");
    op->SetDisplayName(u"My game");
    op->SetNetAddress(ToBuffer(sent));
    op->SetLifespan(120);
    op->AddDataObject({"k", ToBuffer({9, 9})});
    ASSERT_EQ(RunRequest(op, GetParam()), QS_Success);
    Bytes expected = c.fromReply ? DirServer::RawAddress(0x7F000001, 4321) : sent;
    EXPECT_EQ(ToBytes(op->GetNetAddress()), expected) << int(c.flags);
  }
  std::vector<DirItem> services = server_.Services(u"/Games");
  // Three seeded services plus mine: both passes register the same name, yet the list ends at four
  // entries rather than five.
  ASSERT_EQ(services.size(), 4u);
  EXPECT_EQ(services.back().name, u"mine");
  EXPECT_EQ(services.back().displayName, u"My game");
  EXPECT_EQ(services.back().lifespan, 120u);
  ASSERT_EQ(services.back().dataObjects.size(), 1u);
  EXPECT_EQ(services.back().dataObjects[0].data, Bytes({9, 9}));
  // The last request is the 0x01 pass, and it shows the address the op sent, not the one the
  // server reported.
  peers::DirRequest request = server_.Requests().back();
  EXPECT_EQ(request.type, 215);
  EXPECT_EQ(request.addFlags, 0x01);
  EXPECT_EQ(request.netAddress, sent);
}

TEST_P(DirOpsTest, DirectoryRegistrationAndRenewals) {
  // false registers a directory: request type 214 with no address field, after which /Games holds
  // Sub and Lobby.
  SmartPtr<AddEntityOp> add = new AddEntityOp(Context(), false);
  add->SetPath(u"/Games");
  add->SetName(u"Lobby");
  ASSERT_EQ(RunRequest(add, GetParam()), QS_Success);
  EXPECT_EQ(server_.Requests().back().type, 214);
  EXPECT_FALSE(server_.Requests().back().hasNetAddress);
  ASSERT_EQ(server_.Directories(u"/Games").size(), 2u);

  // A directory renewal names the directory by its full path, while the service renewal gives the
  // parent path and the name separately, plus the address.
  SmartPtr<RenewEntityOp> renewDirectory = new RenewEntityOp(Context(), false);
  renewDirectory->SetPath(u"/Games/Lobby");
  renewDirectory->SetLifespan(60);
  ASSERT_EQ(RunRequest(renewDirectory, GetParam()), QS_Success);
  EXPECT_EQ(server_.Directories(u"/Games").back().renewals, 1u);

  SmartPtr<RenewEntityOp> renewService = new RenewEntityOp(Context(), true);
  renewService->SetPath(u"/Games");
  renewService->SetName(u"game1");
  renewService->SetNetAddress(ToBuffer(DirServer::RawAddress(0x7F000001, 6001)));
  renewService->SetLifespan(90);
  ASSERT_EQ(RunRequest(renewService, GetParam()), QS_Success);
  peers::DirRequest request = server_.Requests().back();
  EXPECT_EQ(request.type, 205);
  EXPECT_EQ(request.name, u"game1");
  EXPECT_EQ(request.lifespan, 90u);
  // game1 is the second seeded service, so index 1 carries its renewal.
  EXPECT_EQ(server_.Services(u"/Games")[1].renewals, 1u);

  SmartPtr<RenewEntityOp> missing = new RenewEntityOp(Context(), true);
  missing->SetPath(u"/Games");
  missing->SetName(u"gone");
  // Renewing a name the server does not hold returns the server's service-not-found status.
  EXPECT_EQ(RunRequest(missing, GetParam()), QS_DirServ_ServiceNotFound);
}

// A positive status in a registration or renewal reply is returned as it is.
TEST_P(DirOpsTest, PositiveStatusIsTheResult) {
  DirServer other;
  server_.Script({DirFault::kStatus, 3});
  // A second server is listed so the test can show that it is never contacted: a positive status
  // does not move the op on.
  SmartPtr<AddEntityOp> add = new AddEntityOp(OrderedContext({Loopback(server_.Port()), Loopback(other.Port())}), true);
  add->SetFlags(0x11);
  add->SetPath(u"/Games");
  add->SetName(u"mine");
  EXPECT_EQ(RunRequest(add, GetParam()), 3);
  EXPECT_EQ(ToBytes(add->GetNetAddress()).size(), 6u) << "a status that is not negative carries the address";
  // The renewal sets no path, name or address, and the scripted status still comes back as its
  // result.
  SmartPtr<RenewEntityOp> renew = new RenewEntityOp(OrderedContext({Loopback(server_.Port())}), true);
  EXPECT_EQ(RunRequest(renew, GetParam()), 3);
  EXPECT_TRUE(other.Requests().empty());
}

// Each test runs once per mode and is named by ModeName.
INSTANTIATE_TEST_SUITE_P(Directory, DirOpsTest, testing::Values(Mode::kBlocking, Mode::kAsync),
                         [](const testing::TestParamInfo<Mode>& info) { return ModeName(info.param); });

}  // namespace
