/*
 * Tests StatusToString: named KitStatus codes from the positive and negative blocks map to their
 * names, and codes with no name come back as their decimal text. That text lives in one shared
 * buffer, so each call for an unknown code overwrites the previous result.
 */
#include "kit/status.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace QAVAPI;

TEST(StatusToString, NamesFromEveryBlock) {
  struct Case {
    KitStatus code;
    const char* name;
  } cases[] = {
      {0, "QS_Success"},
      {10004, "QS_WSAEINTR"},
      {10054, "QS_WSAECONNRESET"},
      {10101, "QS_WSAEDISCON"},
      {100000, "QS_Pending"},
      {100049, "QS_ServerReq_FailedAllServers"},
      {100086, "QS_RoutingOp_NeedMoreReplies"},
      {100088, "QS_HTTP_HeadTooLong"},
      {-1, "QS_CommServ_Failure"},
      {-19, "QS_CommServ_ExpiredPeerCertificate"},
      {-1199, "QS_DirServ_FailureStart"},
      {-1222, "QS_DirServ_NoACLs"},
      {-1507, "QS_AuthServ_BadPassword"},
      {-1902, "QS_EventServ_InvalidDataType"},
      {-2040, "QS_RoutingServ_MustBeHostOrModerator"},
      {-2500, "QS_RoutingServG2_BlankNamesNotAllowed"},
      {-2546, "QS_RoutingServG2_SubscriptionDoesNotExist"},
      {-2547, "QS_RoutingServG2_SubscriptionDoesNotExists"},
      {-2617, "QS_ProfileServ_RemoveNewsLettersFailed"},
  };
  // The code is streamed on failure to show which case broke.
  for (const Case& c : cases) EXPECT_STREQ(StatusToString(c.code), c.name) << c.code;
  EXPECT_EQ(QS_Killed, 100002);
  EXPECT_EQ(QS_AwaitingCompletion, 100005);
}

TEST(StatusToString, UnknownCodesAreDecimalTextInOneBuffer) {
  for (KitStatus code : {-2023, 10000, 100500, 10005, -2025, -1501}) {
    EXPECT_EQ(std::string(StatusToString(code)), std::to_string(code));
  }
  const char* first = StatusToString(-2023);
  const char* second = StatusToString(100500);
  // Both calls return the same pointer, which now holds the later text, "100500".
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "100500");
}

}  // namespace
