/*
 * Checks the exact request bytes each directory op builds, without a server. Each RequestCase
 * builds a configured op; GetRequest must return QS_ServerReq_Recv, and GetRequestMsg must equal
 * the expected body behind the length prefix that Framed adds. Query, Add and Renew fill in every
 * field their op writes, so the cases vary only the flags, the data types, or the service and
 * directory variants. A last test gives each op a field too long for the wire and expects
 * QS_InvalidMessage.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kit/dir_add_entity_op.h"
#include "kit/dir_get_op.h"
#include "kit/dir_renew_entity_op.h"
#include "tests/directory/dir_test_util.h"

namespace {

using namespace QAVAPI;
using dirtest::Bytes;
using dirtest::Hex;

struct RequestCase {
  const char* name;
  std::function<SmartPtr<ServerRequestOp>()> make;
  const char* body;  // hex, from the message tables
};

const Bytes kAddress = Hex("1388 7f000001");  // port 5000, 127.0.0.1

class RequestBytesTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytesTest, MatchesTheMessageTable) {
  SmartPtr<ServerRequestOp> op = GetParam().make();
  // QS_ServerReq_Recv here means the message was built and the op now waits for a reply.
  ASSERT_EQ(op->GetRequest(), QS_ServerReq_Recv);
  EXPECT_EQ(dirtest::ToBytes(op->GetRequestMsg()), dirtest::Framed(Hex(GetParam().body)));
}

SmartPtr<ServerRequestOp> Query(uint32_t flags, std::vector<std::string> types = {}) {
  SmartPtr<GetDirOp> op = new GetDirOp(nullptr);
  op->SetFlags(flags);
  op->SetPath(u"/ab");
  for (const std::string& type : types) op->AddDataType(type);
  return op;
}

SmartPtr<ServerRequestOp> Add(bool service, bool withAddress) {
  SmartPtr<AddEntityOp> op = new AddEntityOp(nullptr, service);
  op->SetFlags(0x11);
  op->SetPath(u"/g");
  op->SetName(u"n");
  op->SetDisplayName(u"D");
  if (withAddress) op->SetNetAddress(dirtest::ToBuffer(kAddress));
  op->SetLifespan(300);
  op->AddDataObject({"t", dirtest::ToBuffer(Hex("aabb"))});
  // The second data object has an empty type and a null buffer, so it must be written with neither
  // a type nor contents.
  op->AddDataObject({"", nullptr});
  return op;
}

SmartPtr<ServerRequestOp> Renew(bool service) {
  SmartPtr<RenewEntityOp> op = new RenewEntityOp(nullptr, service);
  op->SetPath(u"/g");
  op->SetName(u"n");
  op->SetNetAddress(dirtest::ToBuffer(kAddress));
  // Four distinct bytes make the byte order visible in the body, which ends 04030201.
  op->SetLifespan(0x01020304);
  return op;
}

// 0x3 and 0x6 both gain 0x10 on the wire while 0x1 and 0x2 alone stay as set; data types go out
// sorted, with the duplicate b dropped; a directory add leaves out the address even when one was
// set.
INSTANTIATE_TEST_SUITE_P(
    Directory, RequestBytesTest,
    testing::Values(
        RequestCase{"ServicesOnlyKeepFlags", [] { return Query(0x2); },
                    "05 0200 6700 02000000 0000 0300 2f00 6100 6200 0000"},
        RequestCase{"BothKindsAddTypeBytes", [] { return Query(0x3); },
                    "05 0200 6700 13000000 0000 0300 2f00 6100 6200 0000"},
        RequestCase{"SecondDirectoryBitAlsoAddsTypeBytes", [] { return Query(0x6); },
                    "05 0200 6700 16000000 0000 0300 2f00 6100 6200 0000"},
        RequestCase{"DirectoriesOnlyKeepFlags", [] { return Query(0x1); },
                    "05 0200 6700 01000000 0000 0300 2f00 6100 6200 0000"},
        RequestCase{"DefaultFlags", [] { return Query(GetDirOp::kDefaultFlags); },
                    "05 0200 6700 37080206 0000 0300 2f00 6100 6200 0000"},
        RequestCase{"DataTypesInSetOrder", [] { return Query(0x2, {"b", "a", "\xff", "b"}); },
                    "05 0200 6700 02000000 0000 0300 2f00 6100 6200 0300 0161 0162 01ff"},
        RequestCase{"AddService", [] { return Add(true, true); },
                    "05 0200 d700 11 0200 2f00 6700 0100 6e00 06 1388 7f000001 0100 4400 2c010000"
                    " 0200 0174 0200 aabb 00 0000 0000"},
        RequestCase{"AddServiceWithoutAddress", [] { return Add(true, false); },
                    "05 0200 d700 11 0200 2f00 6700 0100 6e00 00 0100 4400 2c010000"
                    " 0200 0174 0200 aabb 00 0000 0000"},
        RequestCase{"AddDirectoryHasNoAddress", [] { return Add(false, true); },
                    "05 0200 d600 11 0200 2f00 6700 0100 6e00 0100 4400 2c010000"
                    " 0200 0174 0200 aabb 00 0000 0000"},
        RequestCase{"RenewService", [] { return Renew(true); },
                    "05 0200 cd00 0200 2f00 6700 0100 6e00 06 1388 7f000001 04030201"},
        RequestCase{"RenewDirectory", [] { return Renew(false); }, "05 0200 cc00 0200 2f00 6700 04030201"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(RequestBytesLimitsTest, RequestThatDoesNotFitItsFieldsIsNotSent) {
  SmartPtr<GetDirOp> query = new GetDirOp(nullptr);
  // 256 is one more than a one-byte length can count, and a 70000-character path is past 65535.
  query->AddDataType(std::string(256, 'x'));
  EXPECT_EQ(query->GetRequest(), QS_InvalidMessage);

  SmartPtr<AddEntityOp> add = new AddEntityOp(nullptr, true);
  add->SetNetAddress(dirtest::ToBuffer(Bytes(256, 1)));
  EXPECT_EQ(add->GetRequest(), QS_InvalidMessage);

  SmartPtr<RenewEntityOp> renew = new RenewEntityOp(nullptr, false);
  renew->SetPath(std::u16string(70000, u'a'));
  EXPECT_EQ(renew->GetRequest(), QS_InvalidMessage);
}

}  // namespace
