// A message-of-the-day cache file as text: its first byte is the marker,
// the rest is the text, CR LF read as LF and every other byte as it is, as
// the files were always read.
#pragma once
#include <cstddef>
#include <string>

#include "kit/byte_buffer.h"

namespace QAVAPI {

// The text of a cache file's bytes, with a closing zero byte that the
// length counts; an empty file gives an empty text.
SmartPtr<ByteBuffer> MOTDTextOf(const unsigned char* bytes, size_t length);

// The first maxBytes bytes of the regular file at path, or all of a
// shorter one (a pipe there never blocks); false when it cannot be read.
bool ReadFileStart(const char* path, size_t maxBytes, std::string* out);

}  // namespace QAVAPI
