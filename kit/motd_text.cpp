#include "kit/motd_text.h"

#include <unistd.h>

#include "platform/regular_file.h"

namespace QAVAPI {

TextFileReader::~TextFileReader() {
  if (file_) std::fclose(file_);
}

bool TextFileReader::Open(const char* path, size_t maxBytes) {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  left_ = maxBytes;
  const int fd = platform::OpenRegularFileForRead(path);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "rb");
  if (!file_) ::close(fd);
  return file_ != nullptr;
}

int TextFileReader::Next() {
  if (!file_ || left_ == 0) return EOF;
  const int c = std::getc(file_);
  if (c != EOF) --left_;
  return c;
}

int TextFileReader::Get() {
  const int c = Next();
  if (c != '\r') return c;
  const int next = Next();
  if (next == '\n') return '\n';
  if (next != EOF) {
    std::ungetc(next, file_);
    ++left_;
  }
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
