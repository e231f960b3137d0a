/*
 * Feeds hand-built reply bytes straight into the directory ops' parsers, with no server, to pin
 * down how listing, status, add and renew replies are read. ListingHeader and WireWriter lay out a
 * listing reply field by field, and Parse runs GetDirOp::ParseListing and checks the status it
 * returns. The listing tests cover which fields each flag and type byte brings, how counts are
 * bounded by the bytes left, how the sequence byte ends a listing, and the per-listing limits on
 * entities, data objects and bytes as replies accumulate in one op through SetReply and
 * CheckResponse. The status-reply tests go through ParseDirStatusReply and through AddEntityOp and
 * RenewEntityOp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kit/dir_add_entity_op.h"
#include "kit/dir_get_op.h"
#include "kit/dir_renew_entity_op.h"
#include "kit/dir_status_reply.h"
#include "kit/read_buffer.h"
#include "tests/directory/dir_test_util.h"
#include "tests/peers/peer_wire.h"

namespace {

using namespace QAVAPI;
using dirtest::Bytes;
using dirtest::Hex;
using peers::WireWriter;

// Writes the header fields in order: 5, 2 and 3 (the values the parser accepts, as the header
// cases show), then status, sequence byte, flags and entity count; the header alone is 14 bytes.
WireWriter ListingHeader(int16_t status, uint8_t sequence, uint32_t flags, uint16_t count) {
  WireWriter out;
  out.U8(5).U16(2).U16(3).S16(status).U8(sequence).U32(flags).U16(count);
  return out;
}

// Runs the listing parser over reply, checks its status against expected, and returns the entities
// it appended.
std::list<SmartPtr<DirEntity>> Parse(const Bytes& reply, KitStatus expected) {
  std::list<SmartPtr<DirEntity>> entities;
  EXPECT_EQ(GetDirOp::ParseListing(*dirtest::ToBuffer(reply), entities), expected);
  return entities;
}

TEST(ListingParseTest, ServicesOnlyFlagsHaveNoTypeBytes) {
  // Without 0x10 there is no type byte, so each entity is just its name and an address with a
  // one-byte length; an empty address leaves the entity's address invalid.
  WireWriter out = ListingHeader(0, 0x80, 0x2 | 0x2000000 | 0x4000000, 2);
  out.WStr2(u"one").Buf1(Hex("1388 7f000001"));
  out.WStr2(u"two").Buf1({});
  auto entities = Parse(out.Data(), QS_Success);
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(entities.front()->type, 0);
  EXPECT_EQ(entities.front()->name, u"one");
  EXPECT_EQ(entities.front()->GetAddress().ToText(), "127.0.0.1:5000");
  EXPECT_EQ(entities.back()->name, u"two");
  EXPECT_FALSE(entities.back()->GetAddress().IsValid());
}

TEST(ListingParseTest, DirectoriesOnlyFlagsReadDirectoryFields) {
  // The directory fields are path, name and a visibility byte, and 1 reads as visible.
  WireWriter out = ListingHeader(0, 0x80, 0x1 | 0x10000 | 0x20000 | 0x40000, 1);
  out.WStr2(u"/a/b").WStr2(u"b").U8(1);
  auto entities = Parse(out.Data(), QS_Success);
  ASSERT_EQ(entities.size(), 1u);
  EXPECT_EQ(entities.front()->path, u"/a/b");
  EXPECT_EQ(entities.front()->name, u"b");
  EXPECT_TRUE(entities.front()->visible);
}

TEST(ListingParseTest, TypeBytesChooseTheFieldsAndCommonFieldsFollowInOrder) {
  // 0x13 turns on type bytes, so each entity starts with one: 'D' reads path, name and visibility,
  // 'S' reads path, name and address, and any other byte reads neither. Every entity then reads
  // the common fields: display name, four 32-bit values and a data object list.
  uint32_t flags = 0x13 | 0x20 | 0x40 | 0x80 | 0x100 | 0x2000 | 0x200 | 0x400 | 0x800 | 0x10000 | 0x20000 |
                   0x40000 | 0x1000000 | 0x2000000 | 0x4000000;
  WireWriter out = ListingHeader(0, 0x80, flags, 3);
  out.U8('D').WStr2(u"/d").WStr2(u"d").U8(0);
  // 0xFFFFFFFF lands in long2000 and reads back as -1, so these values are read as signed.
  out.WStr2(u"Dir").U32(100).U32(40).U32(80).U32(0xFFFFFFFF).U16(0);
  out.U8('S').WStr2(u"/").WStr2(u"s").Buf1(Hex("0050 0a000001"));
  // Each data object is a type name with a one-byte length followed by contents with a two-byte
  // length, and empty contents are accepted.
  out.WStr2(u"Svc").U32(1).U32(2).U32(3).U32(4).U16(2).Str1("k1").Buf2(Hex("0102")).Str1("k2").Buf2({});
  // Neither kind: only the common fields.
  out.U8('X').WStr2(u"?").U32(0).U32(0).U32(0).U32(0).U16(0);
  auto entities = Parse(out.Data(), QS_Success);
  ASSERT_EQ(entities.size(), 3u);
  auto it = entities.begin();
  const DirEntity& directory = **it++;
  EXPECT_EQ(directory.type, 'D');
  EXPECT_EQ(directory.path, u"/d");
  EXPECT_FALSE(directory.visible);
  EXPECT_EQ(directory.displayName, u"Dir");
  EXPECT_EQ(directory.long100, 100);
  EXPECT_EQ(directory.long40, 40);
  EXPECT_EQ(directory.long80, 80);
  EXPECT_EQ(directory.long2000, -1);
  const DirEntity& service = **it++;
  EXPECT_EQ(service.type, 'S');
  EXPECT_EQ(service.name, u"s");
  EXPECT_EQ(service.GetAddress().ToText(), "10.0.0.1:80");
  EXPECT_EQ(service.displayName, u"Svc");
  ASSERT_EQ(service.dataObjects.size(), 2u);
  EXPECT_EQ(service.dataObjects.front().type, "k1");
  EXPECT_EQ(dirtest::ToBytes(service.dataObjects.front().data), Hex("0102"));
  EXPECT_EQ(service.dataObjects.back().type, "k2");
  const DirEntity& other = **it;
  EXPECT_EQ(other.type, 'X');
  // The unknown kind reads no name, so its name stays empty.
  EXPECT_TRUE(other.name.empty());
  EXPECT_EQ(other.displayName, u"?");
}

TEST(ListingParseTest, DataObjectsWithoutTypeNamesCarryOnlyData) {
  // Without the type-name flag, each data object reads only its contents.
  WireWriter out = ListingHeader(0, 0x80, 0x2 | 0x800 | 0x400, 1);
  out.U16(1).Buf2(Hex("ff"));
  auto entities = Parse(out.Data(), QS_Success);
  ASSERT_EQ(entities.size(), 1u);
  ASSERT_EQ(entities.front()->dataObjects.size(), 1u);
  EXPECT_TRUE(entities.front()->dataObjects.front().type.empty());
  EXPECT_EQ(dirtest::ToBytes(entities.front()->dataObjects.front().data), Hex("ff"));
}

// Entities and objects that carry no field take no bytes: a reply of a
// few bytes must not ask for thousands of them. It holds at most one per
// byte of its own.
TEST(ListingParseTest, ItemsWithoutBytesAreBoundedByTheReplyLength) {
  // The 14-byte header plus a 16-bit count makes 16 bytes, so 16 field-less objects fit at one per
  // reply byte, and 17 are one too many.
  WireWriter fits = ListingHeader(0, 0x80, 0x2 | 0x800, 1);
  fits.U16(16);
  ASSERT_EQ(fits.Data().size(), 16u);
  auto entities = Parse(fits.Data(), QS_Success);
  ASSERT_EQ(entities.size(), 1u);
  EXPECT_EQ(entities.front()->dataObjects.size(), 16u);

  WireWriter tooMany = ListingHeader(0, 0x80, 0x2 | 0x800, 1);
  tooMany.U16(17);
  std::list<SmartPtr<DirEntity>> out;
  // Going past the bound throws rather than returning a status.
  EXPECT_THROW(GetDirOp::ParseListing(*dirtest::ToBuffer(tooMany.Data()), out), ReadBufferException);

  // Entities of no field count alike, with their objects.
  WireWriter few = ListingHeader(0, 0x80, 0x2, 3);
  // A 14-byte header may announce 3 field-less entities but not 65535, and one entity with 65535
  // objects fails the same way.
  EXPECT_EQ(Parse(few.Data(), QS_Success).size(), 3u);
  WireWriter many = ListingHeader(0, 0x80, 0x2, 0xFFFF);
  EXPECT_THROW(GetDirOp::ParseListing(*dirtest::ToBuffer(many.Data()), out), ReadBufferException);
  WireWriter both = ListingHeader(0, 0x80, 0x2 | 0x800, 1);
  both.U16(0xFFFF);
  EXPECT_THROW(GetDirOp::ParseListing(*dirtest::ToBuffer(both.Data()), out), ReadBufferException);
}

// A count is checked against the bytes left before anything is made for
// it: a short reply announcing 65535 entities or objects allocates none.
TEST(ListingParseTest, CountsBeyondTheBytesLeftAreRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint16_t count;
    Bytes body;
  };
  // Each body is too short for its count: the longs case, for one, needs 3 × 8 bytes for two
  // 32-bit values per entity but has only 20.
  const Case cases[] = {
      {"services of 2-byte names", 0x2 | 0x2000000, 0xFFFF, Hex("0000 0000")},
      {"type bytes only", 0x13, 0xFFFF, Hex("53 44")},
      {"longs", 0x2 | 0x40 | 0x80, 3, Hex("0100 0000 0200 0000 0300 0000 0400 0000 0500 0000")},
      {"data object lists", 0x2 | 0x800, 0x8000, Hex("0000")},
      {"typed data objects", 0x2 | 0x800 | 0x200, 1, Hex("ffff 00 00")},
      {"data objects with contents", 0x2 | 0x800 | 0x400, 1, Hex("0300 0000 0000")},
  };
  for (const Case& c : cases) {
    WireWriter out = ListingHeader(0, 0x80, c.flags, c.count);
    out.Raw(c.body);
    std::list<SmartPtr<DirEntity>> entities;
    EXPECT_THROW(GetDirOp::ParseListing(*dirtest::ToBuffer(out.Data()), entities), ReadBufferException) << c.what;
    // The list is still empty after the throw, so nothing was appended before the count was
    // refused.
    EXPECT_TRUE(entities.empty()) << c.what;
  }
  // Exactly enough bytes still parse.
  WireWriter fits = ListingHeader(0, 0x80, 0x2 | 0x2000000, 2);
  // Two empty names with two-byte lengths take exactly the four bytes after the header.
  fits.WStr2(u"").WStr2(u"");
  EXPECT_EQ(Parse(fits.Data(), QS_Success).size(), 2u);
}

TEST(ListingParseTest, SequenceByteStatusAndHeader) {
  // A sequence byte without bit 0x80 (0x00, 0x7F) gives QS_ServerReq_Recv and asks for more
  // replies; with it (0x80, 0x81) the listing is complete.
  EXPECT_TRUE(Parse(ListingHeader(0, 0x00, 0x2, 0).Data(), QS_ServerReq_Recv).empty());
  EXPECT_TRUE(Parse(ListingHeader(0, 0x7F, 0x2, 0).Data(), QS_ServerReq_Recv).empty());
  EXPECT_TRUE(Parse(ListingHeader(0, 0x81, 0x2, 0).Data(), QS_Success).empty());
  EXPECT_TRUE(Parse(ListingHeader(7, 0x80, 0x2, 0).Data(), QS_Success).empty()) << "positive status reads as 0";
  // A negative status stops reading right after the status field, so the header need not go on.
  EXPECT_TRUE(Parse(Hex("05 0200 0300 ffff"), -1).empty()) << "negative status ends the parse";
  // Each of these changes one of the first three header fields away from 5, 2, 3, and the parser
  // asks for the next server instead.
  EXPECT_TRUE(Parse(Hex("05 0200 0100 0000 80 02000000 0000"), QS_ServerReq_TryNextServer).empty());
  EXPECT_TRUE(Parse(Hex("05 0300 0300 0000 80 02000000 0000"), QS_ServerReq_TryNextServer).empty());
  EXPECT_TRUE(Parse(Hex("03 0200 0300 0000 80 02000000 0000"), QS_ServerReq_TryNextServer).empty());
}

TEST(ListingParseTest, TruncatedReplyThrowsAtEveryCut) {
  // Every prefix shorter than the whole reply, down to zero bytes, must throw; none may parse as a
  // shorter listing.
  WireWriter out = ListingHeader(0, 0x80, 0x2 | 0x2000000 | 0x4000000 | 0x20, 1);
  out.WStr2(u"name").Buf1(Hex("1388 7f000001")).WStr2(u"shown");
  const Bytes whole = out.Data();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Bytes part = whole;
    part.resize(cut);
    std::list<SmartPtr<DirEntity>> entities;
    EXPECT_THROW(GetDirOp::ParseListing(*dirtest::ToBuffer(part), entities), ReadBufferException) << cut;
  }
}

TEST(ListingParseTest, OpAccumulatesRepliesUntilReset) {
  // A null context is enough, since only SetReply, CheckResponse and Reset are used.
  SmartPtr<GetDirOp> op = new GetDirOp(nullptr);
  WireWriter first = ListingHeader(0, 0x00, 0x2 | 0x2000000, 1);
  first.WStr2(u"a");
  WireWriter last = ListingHeader(0, 0x80, 0x2 | 0x2000000, 1);
  last.WStr2(u"b");
  op->SetReply(dirtest::ToBuffer(first.Data()));
  EXPECT_EQ(op->CheckResponse(), QS_ServerReq_Recv);
  op->SetReply(dirtest::ToBuffer(last.Data()));
  EXPECT_EQ(op->CheckResponse(), QS_Success);
  ASSERT_EQ(op->GetEntities().size(), 2u);
  EXPECT_EQ(op->GetEntities().front()->name, u"a");
  EXPECT_EQ(op->GetEntities().back()->name, u"b");
  op->SetReply(dirtest::ToBuffer(Hex("05 0200 0300 ffff")));
  EXPECT_EQ(op->CheckResponse(), -1);
  EXPECT_EQ(op->GetEntities().size(), 2u) << "a failing reply keeps the entities read before";
  // Reset empties the list, and the next-server test relies on it restoring the full limit as
  // well.
  op->Reset();
  EXPECT_TRUE(op->GetEntities().empty());
}

// Replies of count services of one type byte each, in replies of at most
// 50,000; the last one ends the listing when last is set.
std::vector<SmartPtr<ByteBuffer>> MinimalServices(uint32_t count, bool last) {
  std::vector<SmartPtr<ByteBuffer>> replies;
  // The do-while makes a count of 0 still yield one empty reply; for example, 120000 gives parts
  // of 50000, 50000 and 20000, and only the last is flagged 0x80 when last is set.
  do {
    uint16_t part = static_cast<uint16_t>(std::min<uint32_t>(count, 50000));
    count -= part;
    WireWriter out = ListingHeader(0, last && count == 0 ? 0x80 : 0x00, 0x12, part);
    // Flags 0x12 give type bytes and no other field, so each entity is a single 'S' byte.
    out.Raw(Bytes(part, 'S'));
    replies.push_back(dirtest::ToBuffer(out.Data()));
  } while (count > 0);
  return replies;
}

// Stops at the first reply whose status is not QS_ServerReq_Recv and returns it; if every reply
// asks for more, that status is the result.
KitStatus Feed(GetDirOp& op, const std::vector<SmartPtr<ByteBuffer>>& replies) {
  KitStatus status = QS_ServerReq_Recv;
  for (const SmartPtr<ByteBuffer>& reply : replies) {
    op.SetReply(reply);
    status = op.CheckResponse();
    if (status != QS_ServerReq_Recv) break;
  }
  return status;
}

// An entity with objects data objects (of no bytes), ending the listing.
SmartPtr<ByteBuffer> EntityWithObjects(uint16_t objects) {
  // The objects carry no fields, so the whole entity is its type byte and a two-byte count.
  WireWriter out = ListingHeader(0, 0x80, 0x12 | 0x800, 1);
  out.U8('S').U16(objects);
  return dirtest::ToBuffer(out.Data());
}

// Replies of no entity that carry size bytes in all, the listing going on.
std::vector<SmartPtr<ByteBuffer>> Padding(uint64_t size) {
  // One reply padded with zeros to 250000 bytes in all, repeated size / 250000 + 1 times so the
  // total exceeds size; every copy shares one buffer.
  WireWriter out = ListingHeader(0, 0x00, 0x12, 0);
  out.Raw(Bytes(250000 - out.Data().size(), 0));
  SmartPtr<ByteBuffer> reply = dirtest::ToBuffer(out.Data());
  return std::vector<SmartPtr<ByteBuffer>>(static_cast<size_t>(size / reply->length() + 1), reply);
}

TEST(ListingParseTest, AListingBeyondItsLimitsFailsWithItsOwnStatus) {
  // Data objects count against the same limit as entities: most - 10 entities plus one entity with
  // 9 objects reach exactly the limit, and 10 objects go one over.
  const uint32_t most = GetDirOp::kMaxListingEntries;
  auto join = [](std::vector<SmartPtr<ByteBuffer>> a, const std::vector<SmartPtr<ByteBuffer>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<SmartPtr<ByteBuffer>> replies;
    KitStatus expected;
  };
  const Case cases[] = {
      {"as many entities as a listing holds", MinimalServices(most, true), QS_Success},
      {"one entity more", MinimalServices(most + 1, true), QS_GetDir_ListingTooLarge},
      {"data objects count too", join(MinimalServices(most - 10, false), {EntityWithObjects(9)}), QS_Success},
      {"one data object more", join(MinimalServices(most - 10, false), {EntityWithObjects(10)}),
       QS_GetDir_ListingTooLarge},
      {"replies beyond the byte limit", Padding(GetDirOp::kMaxListingBytes), QS_GetDir_ListingTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmartPtr<GetDirOp> op = new GetDirOp(nullptr);
    EXPECT_EQ(Feed(*op, c.replies), c.expected);
    // Even a refused listing never holds more than the entity limit.
    EXPECT_LE(op->GetEntities().size(), most);
  }
}

TEST(ListingParseTest, AListingFromTheNextServerHasTheWholeLimitAgain) {
  SmartPtr<GetDirOp> op = new GetDirOp(nullptr);
  // Filling the limit without ending the listing and then calling Reset must let a second full
  // listing succeed.
  ASSERT_EQ(Feed(*op, MinimalServices(GetDirOp::kMaxListingEntries, false)), QS_ServerReq_Recv);
  op->Reset();
  EXPECT_EQ(Feed(*op, MinimalServices(GetDirOp::kMaxListingEntries, true)), QS_Success);
  EXPECT_EQ(op->GetEntities().size(), GetDirOp::kMaxListingEntries);
}

// One status-reply case: the reply bytes, whether an address follows the status, the expected
// return, the address afterwards, and whether parsing must throw instead.
struct StatusCase {
  const char* name;
  const char* reply;
  bool readAddress;
  KitStatus expected;
  const char* address;  // hex of the address afterwards; "-" when unchanged
  bool truncated;
};

class StatusReplyTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusReplyTest, Parses) {
  const StatusCase& c = GetParam();
  // A marker address that shows whether the parser replaced it.
  SmartPtr<ByteBuffer> address = dirtest::ToBuffer(Hex("aaaa"));
  SmartPtr<ByteBuffer> reply = dirtest::ToBuffer(Hex(c.reply));
  if (c.truncated) {
    EXPECT_THROW(ParseDirStatusReply(*reply, c.readAddress, &address), ReadBufferException);
    return;
  }
  EXPECT_EQ(ParseDirStatusReply(*reply, c.readAddress, &address), c.expected);
  EXPECT_EQ(dirtest::ToBytes(address), std::string(c.address) == "-" ? Hex("aaaa") : Hex(c.address));
}

// PositiveIsReturned shows a positive status returned as it is, with the address replaced by the
// empty one read from its zero-length field; a negative status leaves the address alone even when
// one is expected.
INSTANTIATE_TEST_SUITE_P(
    Directory, StatusReplyTest,
    testing::Values(StatusCase{"Success", "05 0200 0100 0000", false, 0, "-", false},
                    StatusCase{"SuccessWithAddress", "05 0200 0100 0000 06 1388 7f000001", true, 0, "1388 7f000001", false},
                    StatusCase{"NegativeHasNoAddress", "05 0200 0100 4dfb", true, QS_DirServ_ServiceExists, "-", false},
                    StatusCase{"PositiveIsReturned", "05 0200 0100 0500 00", true, 5, "", false},
                    StatusCase{"WrongType", "05 0200 0300 0000", false, QS_ServerReq_TryNextServer, "-", false},
                    StatusCase{"WrongService", "05 0100 0100 0000", false, QS_ServerReq_TryNextServer, "-", false},
                    StatusCase{"MissingAddress", "05 0200 0100 0000", true, 0, "-", true},
                    StatusCase{"ShortAddress", "05 0200 0100 0000 06 1388", true, 0, "-", true},
                    StatusCase{"ShortStatus", "05 0200 0100 00", false, 0, "-", true}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// The reply's address replaces the sent one only for a service added with 0x11; a directory
// ignores the flag and keeps what was sent.
TEST(AddEntityReplyTest, FlagsDecideWhetherTheReplyCarriesTheAddress) {
  const Bytes sent = Hex("1388 00000000");
  const Bytes seen = Hex("1388 7f000001");
  struct Case {
    bool service;
    uint8_t flags;
    const char* reply;
    Bytes expected;
  } cases[] = {
      {true, 0x11, "05 0200 0100 0000 06 1388 7f000001", seen},
      {true, 0x01, "05 0200 0100 0000", sent},
      {false, 0x11, "05 0200 0100 0000", sent},
  };
  for (const Case& c : cases) {
    SmartPtr<AddEntityOp> op = new AddEntityOp(nullptr, c.service);
    op->SetFlags(c.flags);
    op->SetNetAddress(dirtest::ToBuffer(sent));
    op->SetReply(dirtest::ToBuffer(Hex(c.reply)));
    EXPECT_EQ(op->CheckResponse(), QS_Success);
    EXPECT_EQ(dirtest::ToBytes(op->GetNetAddress()), c.expected) << int(c.flags) << c.service;
  }
}

TEST(RenewEntityReplyTest, ReturnsTheStatus) {
  SmartPtr<RenewEntityOp> op = new RenewEntityOp(nullptr, true);
  // The renew op returns the server's status as it is, and a header of the wrong type asks for the
  // next server.
  op->SetReply(dirtest::ToBuffer(Hex("05 0200 0100 4ffb")));
  EXPECT_EQ(op->CheckResponse(), QS_DirServ_ServiceNotFound);
  op->SetReply(dirtest::ToBuffer(Hex("05 0200 0300 0000")));
  EXPECT_EQ(op->CheckResponse(), QS_ServerReq_TryNextServer);
}

}  // namespace
