// The store file parser on any bytes: no crash, and what it accepts it
// writes back in a form that reads back the same, of the size counted
// without writing it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::RegistryTree tree;
  std::string error;
  if (!platform::ParseRegistryText(text, tree, error)) return 0;
  std::string written = platform::FormatRegistryText(tree);
  if (platform::FormattedRegistrySize(tree) != written.size()) std::abort();
  platform::RegistryTree again;
  if (!platform::ParseRegistryText(written, again, error)) std::abort();
  if (platform::FormatRegistryText(again) != written) std::abort();
  return 0;
}
