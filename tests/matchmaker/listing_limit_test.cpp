// Directory listings beyond what a listing may hold, in either build: the
// request fails and names its status, and the game gets no list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/dir_get_op.h"
#include "tests/matchmaker/interface.h"
#include "tests/matchmaker/service_fixture.h"

namespace {

using Lines = std::vector<std::string>;

using ListingLimitTest = mmtest::ServiceTest;

TEST_F(ListingLimitTest, AListingOfMoreEntitiesThanItMayHoldFails) {
  const int tooMany = static_cast<int>(QAVAPI::GetDirOp::kMaxListingEntries) + 1;
  const std::string status = "(QS_GetDir_ListingTooLarge/100087)\n";
  auto* const untouched = reinterpret_cast<void*>(0x1);
  struct Case {
    const char* what;
    const char16_t* directory;
    std::function<int(void** list)> call;
    std::string line;
  };
  const Case cases[] = {
      {"game list", u"/Duskhollow",
       [&](void** list) {
         int count = -7;
         return Outcome(matchmaker_gamelist_get(reinterpret_cast<matchmaker_game**>(list), &count));
       },
#ifdef MM_TEST_LOBBYHUB
       "MM: Error could not get_game_servers, error " + status},
#else
       "MM: Game list failed " + status},
#endif
      {"chat-server list", u"/DemoTitle",
       [&](void** list) {
         int count = -7;
         return Outcome(matchmaker_chatserver_list_get(reinterpret_cast<matchmaker_chatserver**>(list), &count));
       },
       "MM: Could not get ChatServer list " + status},
  };
  for (const Case& c : cases) AddBareServices(c.directory, tooMany);
  StartAndSettle();
  lines_.Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* list = untouched;
    EXPECT_EQ(0, c.call(&list));
    EXPECT_TRUE(list == nullptr || list == untouched) << "no list is handed out";
    EXPECT_EQ(Lines{c.line}, lines_.TakeInterfaceLines());
  }
}

}  // namespace
