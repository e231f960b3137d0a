#include <cstdlib>

#include "matchmaker/matchmaker_records.h"

// The arrays handed to the game come from the C heap.
extern "C" int matchmaker_gamelist_free(matchmaker_game* list) {
  std::free(list);
  return 1;
}

extern "C" int matchmaker_chatserver_list_free(matchmaker_chatserver* list) {
  std::free(list);
  return 1;
}

extern "C" int matchmaker_chatroom_list_free(matchmaker_chatroom* list) {
  std::free(list);
  return 1;
}

extern "C" int matchmaker_chatroom_members_free(matchmaker_member* list) {
  std::free(list);
  return 1;
}
