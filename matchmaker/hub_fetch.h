// Lobbyhub's blocking fetches behind its exports.
#pragma once
#include "kit/dir_get_op.h"
#include "matchmaker/call_limit.h"

// One message text, blocking within what is left before deadline: 1
// written into buffer, 0 with a line.
int mm_fetch_system_motd(char* buffer, int size, const mm_call_deadline& deadline);
int mm_fetch_product_motd(char* buffer, int size, const mm_call_deadline& deadline);
// The listing of the product's directory, blocking within the call limit:
// 1 with *listing set, 0 with a line.
int mm_fetch_game_list(QAVAPI::SmartPtr<QAVAPI::GetDirOp>* listing);
