// Lobbyhub's blocking fetches behind its exports.
#pragma once
#include "kit/dir_get_op.h"

// One message text, blocking: 1 written into buffer, 0 with a line.
int mm_fetch_system_motd(char* buffer, int size);
int mm_fetch_product_motd(char* buffer, int size);
// The listing of the product's directory, blocking: 1 with *listing set,
// 0 with a line.
int mm_fetch_game_list(QAVAPI::SmartPtr<QAVAPI::GetDirOp>* listing);
