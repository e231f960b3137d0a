#include "kit/motd_text.h"

#include <unistd.h>

#include "platform/regular_file.h"

namespace QAVAPI {

TextFileReader::~TextFileReader() {
  if (file_) std::fclose(file_);
}

bool TextFileReader::Open(const char* path) {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  const int fd = platform::OpenRegularFileForRead(path);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "rb");
  if (!file_) ::close(fd);
  return file_ != nullptr;
}

int TextFileReader::Get() {
  if (!file_) return EOF;
  const int c = std::getc(file_);
  if (c != '\r') return c;
  const int next = std::getc(file_);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, file_);
  return '\r';
}

size_t TextFileReader::Read(char* out, size_t size) {
  size_t count = 0;
  while (count < size) {
    const int c = Get();
    if (c == EOF) break;
    out[count++] = static_cast<char>(c);
  }
  return count;
}

}  // namespace QAVAPI
