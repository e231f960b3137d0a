/*
 * The blocking game list. mm_fetch_game_list runs the product directory's listing within the call
 * limit, and matchmaker_gamelist_get turns its services into records and writes a trace line for
 * every listed entity. The records are packed at the front of an array with room for every entity,
 * so the count returned can be smaller than the array.
 */
#include <cstdlib>

#include "kit/dir_get_op.h"
#include "kit/status.h"
#include "matchmaker/game_entry.h"
#include "matchmaker/hub_fetch.h"
#include "matchmaker/library_state.h"
#include "matchmaker/lobbyhub.h"
#include "matchmaker/text_conversion.h"
#include "matchmaker/trace.h"

using QAVAPI::DirEntity;
using QAVAPI::GetDirOp;
using QAVAPI::SmartPtr;

namespace {

constexpr size_t kLineSize = 1024;

// The line that announces one listed entity. The server's texts are cut to
// the line, never read as a format.
void TraceEntity(const DirEntity& entity) {
  char path[kLineSize];
  char displayName[kLineSize];
  char line[kLineSize];
  mm_from_wide(path, entity.path.c_str(), sizeof path);
  mm_from_wide(displayName, entity.displayName.c_str(), sizeof displayName);
  if (entity.type == DirEntity::kDirectory) {
    mm_format_line(line, sizeof line, "Found directory: Path[%s]\n", path);
  } else if (entity.type == DirEntity::kService) {
    mm_format_line(line, sizeof line, "Found service  : Path[%s], (%s)\n", path, displayName);
  } else {
    // For other types, the type code is also shown as a character. A zero code is shown as a
    // space, so the formatted line is not cut short there.
    mm_format_line(line, sizeof line, "Found unknown  : Path[%s], (%s/%s) Type(%d-'%c')\n", path, displayName,
                   entity.GetAddress().ToText().c_str(), entity.type, entity.type ? entity.type : ' ');
  }
  mm_trace("%s", line);
}

}  // namespace

int mm_fetch_game_list(SmartPtr<GetDirOp>* listing) {
  SmartPtr<GetDirOp> op = mm_game_list_query();
  QAVAPI::KitStatus status = op->Run(QAVAPI::kModeBlock, mm_call_limit_ms());
  if (status != QAVAPI::QS_Success) {
    mm_trace("MM: Error could not get_game_servers, error (%s/%d)\n", QAVAPI::StatusToString(status), status);
    return 0;
  }
  *listing = op;
  return 1;
}

extern "C" int matchmaker_gamelist_get(matchmaker_game** list, int* count) {
  if (!list || !count || !mm_running()) return 0;
  SmartPtr<GetDirOp> listing;
  if (!mm_fetch_game_list(&listing)) {
    *list = nullptr;
    return 0;
  }
  const auto& entities = listing->GetEntities();
  // Room for every entity; the services are packed at the front.
  matchmaker_game* games = mm_alloc_games(entities.size());
  if (!games) {
    *list = nullptr;
    return 0;
  }
  int k = 0;
  for (const SmartPtr<DirEntity>& entity : entities) {
    TraceEntity(*entity);
    if (entity->type != DirEntity::kService) continue;
    // k counts services only, so it is both the packed slot and the record's index. For example, a
    // directory followed by two services fills slots 0 and 1, and the count is 2.
    mm_fill_game(games[k], k, *entity);
    ++k;
  }
  *list = games;
  *count = k;
  return 1;
}
