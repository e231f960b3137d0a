#include <cstdlib>

#include "kit/dir_get_op.h"
#include "matchmaker/game_entry.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"

using QAVAPI::DirEntity;
using QAVAPI::GetDirOp;
using QAVAPI::SmartPtr;

extern "C" int matchmaker_gamelist_get(matchmaker_game** list, int* count) {
  if (!mm_running()) return 0;
  mm_queue_request(MM_REQ_GAME_LIST, mm_game_list_query(), list, count);
  return 1;
}

void mm_game_list_done(mm_request& request) {
  GetDirOp* listing = static_cast<GetDirOp*>(request.op.get());
  const auto& entities = listing->GetEntities();
  // Room for every entity; the services are packed at the front.
  matchmaker_game* games = mm_alloc_games(entities.size());
  int k = 0;
  if (games) {
    for (const SmartPtr<DirEntity>& entity : entities) {
      if (entity->type != DirEntity::kService) continue;
      mm_fill_game(games[k], k, *entity);
      ++k;
    }
  }
  if (request.value1) *static_cast<matchmaker_game**>(request.value1) = games;
  else std::free(games);
  if (request.value2) *static_cast<int*>(request.value2) = k;
}

void mm_game_list_failed(mm_request& request) {
  if (request.value1) *static_cast<matchmaker_game**>(request.value1) = nullptr;
  if (request.value2) *static_cast<int*>(request.value2) = 0;
}
