#include <cstdlib>
#include <cstring>

#include "kit/dir_get_op.h"
#include "kit/socket_address.h"
#include "matchmaker/library_state.h"
#include "matchmaker/matchmaker.h"
#include "matchmaker/requests.h"
#include "matchmaker/text_conversion.h"

using QAVAPI::DirEntity;
using QAVAPI::GetDirOp;
using QAVAPI::SmartPtr;

namespace {

// Services only, each with its type byte, display name, path, name and address.
constexpr uint32_t kGameListFlags = 0x703003au;

void FillGame(matchmaker_game& game, int index, const DirEntity& entity) {
  game.index = index;
  mm_from_wide(game.name, entity.displayName.c_str(), sizeof game.name);
  QAVAPI::SocketAddress address = entity.GetAddress();
  game.address.family = 2;
  const unsigned char* raw = address.GetRawPortIP();
  std::memcpy(&game.address.port, raw, 2);  // already in network order
  game.address.ip = address.GetIP();
  std::string text = address.IsValid() ? address.ToText() : std::string("0.0.0.0:0");
  std::strncpy(game.address_text, text.c_str(), sizeof game.address_text - 1);
}

}  // namespace

extern "C" int matchmaker_gamelist_get(matchmaker_game** list, int* count) {
  mm_state& state = mm_state_get();
  if (!mm_running()) return 0;
  SmartPtr<GetDirOp> op = new GetDirOp(state.directoryServers);
  op->SetPath(state.productPath);
  op->SetFlags(kGameListFlags);
  mm_queue_request(MM_REQ_GAME_LIST, op, list, count);
  return 1;
}

void mm_game_list_done(mm_request& request) {
  GetDirOp* listing = static_cast<GetDirOp*>(request.op.get());
  const auto& entities = listing->GetEntities();
  // Room for every entity; the services are packed at the front.
  matchmaker_game* games =
      static_cast<matchmaker_game*>(std::calloc(entities.size() ? entities.size() : 1, sizeof(matchmaker_game)));
  int k = 0;
  if (games) {
    for (const SmartPtr<DirEntity>& entity : entities) {
      if (entity->type != 'S') continue;
      FillGame(games[k], k, *entity);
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
