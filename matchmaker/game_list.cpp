/*
 * The queued game list: the export queues a GameListOp request and returns at once, and later the
 * done handler writes the records and their count through the caller's pointers, or the failed
 * handler writes null and zero.
 */
#include <cstdlib>

#include "matchmaker/game_entry.h"
#include "matchmaker/game_list_op.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"

extern "C" int matchmaker_gamelist_get(matchmaker_game** list, int* count) {
  if (!mm_running()) return 0;
  mm_queue_request(MM_REQ_GAME_LIST, mm_game_list_op(), list, count);
  return 1;
}

void mm_game_list_done(mm_request& request) {
  int count = 0;
  matchmaker_game* games = static_cast<GameListOp*>(request.op.get())->MakeGames(&count);
  // With no pointer to receive the array, it is released here.
  if (request.value1) *static_cast<matchmaker_game**>(request.value1) = games;
  else std::free(games);
  if (request.value2) *static_cast<int*>(request.value2) = count;
}

void mm_game_list_failed(mm_request& request) {
  if (request.value1) *static_cast<matchmaker_game**>(request.value1) = nullptr;
  if (request.value2) *static_cast<int*>(request.value2) = 0;
}
