// A hosted game as a directory entry: its registration and its renewal,
// and the game records built from a listing.
#pragma once
#include <cstddef>

#include "kit/dir_add_entity_op.h"
#include "kit/dir_entity.h"
#include "kit/dir_get_op.h"
#include "kit/dir_renew_entity_op.h"
#include "matchmaker/game_list_op.h"
#include "matchmaker/matchmaker_records.h"

// The registration of game in the product's directory and the renewal that
// keeps it; neither is started. False, with the lines, when the address
// text has no colon.
bool mm_prepare_registration(const matchmaker_game* game, QAVAPI::SmartPtr<QAVAPI::AddEntityOp>* add,
                             QAVAPI::SmartPtr<QAVAPI::RenewEntityOp>* renewal);

// The listing of the product's directory that the game list shows, not
// yet started.
QAVAPI::SmartPtr<QAVAPI::GetDirOp> mm_game_list_query();

// Zero-filled room for count records (at least one, so that an empty list
// is still an array the game releases); null when out of memory.
matchmaker_game* mm_alloc_games(size_t count);
// The game list's query that reads the listing straight into records.
QAVAPI::SmartPtr<GameListOp> mm_game_list_op();

// Record index of a zero-filled array from a listed service: its name,
// nameLength bytes already narrowed and cut to the record, and its six raw
// address bytes (zeros for none).
void mm_fill_game(matchmaker_game& game, int index, const char* name, size_t nameLength,
                  const unsigned char address[6]);
// The same from a listed entity.
void mm_fill_game(matchmaker_game& game, int index, const QAVAPI::DirEntity& entity);
