// The game list's directory query, read straight into one compact row per
// listed game: a list of many thousand games holds no entity object per
// game, only the name and the address that its record needs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/dir_entity_view.h"
#include "kit/dir_get_op.h"
#include "matchmaker/matchmaker_records.h"

class GameListOp : public QAVAPI::GetDirOp, private QAVAPI::DirListingSink {
 public:
  explicit GameListOp(QAVAPI::ServerContext* context) : GetDirOp(context) {}

  QAVAPI::KitStatus CheckResponse() override;
  void Reset() override;

  // The listed services as records in listing order, in zero-filled room
  // for every listed entity (at least one), with their count; null and 0
  // when out of memory. Read once the op has finished.
  matchmaker_game* MakeGames(int* count) const;

 private:
  struct Row {
    uint32_t nameStart;
    uint8_t nameLength;
    unsigned char address[6];  // port and address, network order; zeros for none
  };

  void Expect(uint32_t flags, uint16_t count) override;
  void Add(const QAVAPI::DirEntityView& entity) override;

  std::vector<Row> rows_;
  std::string names_;  // the rows' names, already narrowed and cut
  size_t entities_ = 0;
};
