#include "kit/motd_text.h"

#include <unistd.h>

#include <cerrno>

#include "kit/write_buffer.h"
#include "platform/regular_file.h"

namespace QAVAPI {

SmartPtr<ByteBuffer> MOTDTextOf(const unsigned char* bytes, size_t length) {
  WriteBuffer text(0);
  // The marker is one character, CR LF read as one too. Runs between CR
  // LF pairs go whole; each pair's CR is left out.
  size_t from = length >= 2 && bytes[0] == '\r' && bytes[1] == '\n' ? 2 : 1;
  for (size_t i = from; i + 1 < length; ++i) {
    if (bytes[i] != '\r' || bytes[i + 1] != '\n') continue;
    text.AppendBytes(bytes + from, static_cast<uint32_t>(i - from));
    from = i + 1;
  }
  if (from < length) text.AppendBytes(bytes + from, static_cast<uint32_t>(length - from));
  text.AppendByte(0);
  return text.ToByteBuffer();
}

bool ReadFileStart(const char* path, size_t maxBytes, std::string* out) {
  const int fd = platform::OpenRegularFileForRead(path);
  if (fd < 0) return false;
  out->assign(maxBytes, '\0');
  size_t got = 0;
  bool ok = true;
  while (got < maxBytes) {
    const ssize_t n = ::read(fd, &(*out)[got], maxBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out->resize(got);
  return ok;
}

}  // namespace QAVAPI
