// Field readers of routing messages. Counts and lengths on this wire are
// unsigned (u16 for w and d2, u8 for w1 and a1).
#pragma once
#include <cstdint>
#include <string>

#include "kit/byte_buffer.h"
#include "kit/read_buffer.h"

namespace QAVAPI {

inline int16_t ReadRoutingShort(ReadBuffer& reader) { return static_cast<int16_t>(reader.ReadShort()); }

inline std::u16string ReadRoutingText(ReadBuffer& reader) {
  std::u16string text;
  reader.ReadRawWString(text, reader.ReadShort());
  return text;
}

inline std::u16string ReadRoutingShortText(ReadBuffer& reader) {
  std::u16string text;
  reader.ReadRawWString(text, reader.ReadByte());
  return text;
}

inline std::string ReadRoutingNarrowText(ReadBuffer& reader) {
  std::string text;
  reader.ReadRawString(text, reader.ReadByte());
  return text;
}

inline SmartPtr<ByteBuffer> ReadRoutingData(ReadBuffer& reader) {
  uint32_t n = reader.ReadShort();
  const unsigned char* p = reader.ReadBytes(n);
  return new ByteBuffer(p, n);
}

// The next entry of a list: a u16 length, then that many bytes, which the
// returned reader covers. The list's reader moves past the whole entry, so
// reading never moves backwards; a field beyond the entry throws.
inline ReadBuffer ReadRoutingEntry(ReadBuffer& reader) {
  uint32_t length = reader.ReadShort();
  const unsigned char* p = reader.ReadBytes(length);
  return ReadBuffer(p, length);
}

}  // namespace QAVAPI
