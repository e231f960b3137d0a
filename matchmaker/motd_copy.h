// A message-of-the-day text into the game's buffer.
#pragma once
#include "kit/byte_buffer.h"

// At most size - 1 bytes, the rest zero; size 0 (or a null buffer) leaves
// the buffer alone. A text that could not be read gives an empty text.
void mm_copy_motd(char* buffer, int size, const QAVAPI::SmartPtr<QAVAPI::ByteBuffer>& text);
