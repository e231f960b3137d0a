// The ignore file parser; whatever it reads must survive a write and a
// second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kit/routing/ignore_file.h"

using namespace QAVAPI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IgnoreSet names;
  ParseIgnoreFile(data, size, names);
  std::string bytes = FormatIgnoreFile(names);
  IgnoreSet again;
  ParseIgnoreFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), again);
  if (again != names) std::abort();
  return 0;
}
