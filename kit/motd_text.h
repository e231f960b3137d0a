// Reading a cache file as text: CR LF reads as LF, every other byte as it
// is, as the files were always read.
#pragma once
#include <cstddef>
#include <cstdio>

namespace QAVAPI {

class TextFileReader {
 public:
  TextFileReader() = default;
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // False unless a regular file is at path (a pipe there never blocks).
  // Reading stops after maxBytes bytes of the file, as at its end.
  bool Open(const char* path, size_t maxBytes);
  // The next character, or EOF at the end or on a read error.
  int Get();
  // Up to size characters; fewer only at the end or on a read error.
  size_t Read(char* out, size_t size);

 private:
  int Next();

  std::FILE* file_ = nullptr;
  size_t left_ = 0;
};

}  // namespace QAVAPI
