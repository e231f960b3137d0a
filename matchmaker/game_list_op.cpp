/*
 * Reads a directory listing straight into compact rows and turns them into game records
 * afterwards. Expect counts every listed entity, Add keeps a row only for services, with its name
 * narrowed and cut into one shared string, and MakeGames allocates room for the counted entities
 * and fills the rows in order. Reset empties all three so the op can run again.
 */
#include "matchmaker/game_list_op.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "matchmaker/game_entry.h"
#include "matchmaker/text_conversion.h"

using QAVAPI::DirEntity;
using QAVAPI::DirEntityView;
using QAVAPI::KitStatus;

namespace {

// A record's name holds this many characters and its terminating zero.
constexpr size_t kGameNameChars = sizeof matchmaker_game::name - 1;

}  // namespace

KitStatus GameListOp::CheckResponse() { return TakeReply(*this); }

void GameListOp::Reset() {
  GetDirOp::Reset();
  rows_.clear();
  names_.clear();
  entities_ = 0;
}

void GameListOp::Expect(uint32_t, uint16_t count) { entities_ += count; }

void GameListOp::Add(const DirEntityView& entity) {
  if (entity.type != DirEntity::kService) return;
  Row row = {};
  row.nameStart = static_cast<uint32_t>(names_.size());
  char name[kGameNameChars];
  // The name is cut to what the record holds, keeping the record's last byte for the terminating
  // zero. A zero unit ends the name earlier.
  uint32_t limit = std::min<uint32_t>(entity.displayName.count, kGameNameChars);
  uint32_t length = 0;
  for (; length < limit; ++length) {
    char16_t unit = entity.displayName.At(length);
    if (unit == 0) break;
    name[length] = mm_narrow_char(unit);
  }
  names_.append(name, length);
  row.nameLength = static_cast<uint8_t>(length);
  // With fewer than six address bytes, the row keeps the zeros from its initialisation.
  if (entity.netAddressLength > 5) std::memcpy(row.address, entity.netAddress, 6);
  rows_.push_back(row);
}

matchmaker_game* GameListOp::MakeGames(int* count) const {
  *count = 0;
  // Each record is zeroed as it is filled, so the memory is walked once.
  size_t room = std::max<size_t>(entities_, 1);
  auto* games = static_cast<matchmaker_game*>(std::malloc(room * sizeof(matchmaker_game)));
  if (!games) return nullptr;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    std::memset(&games[i], 0, sizeof games[i]);
    mm_fill_game(games[i], static_cast<int>(i), names_.data() + row.nameStart, row.nameLength, row.address);
  }
  // The slots after the last service are zeroed too, so the whole room is zero-filled.
  std::memset(games + rows_.size(), 0, (room - rows_.size()) * sizeof(matchmaker_game));
  *count = static_cast<int>(rows_.size());
  return games;
}
