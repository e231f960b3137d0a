// The journal's records on any bytes: no crash, and applied to a store
// through the loader's builder they give the same tree as applied one by
// one to a loaded tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry_builder.h"
#include "platform/registry_edit.h"
#include "platform/registry_journal.h"
#include "platform/registry_text.h"

namespace {
constexpr std::string_view kStore =
    "[HKEY_LOCAL_MACHINE\\Software\\QAV\\Bannerkit\\Cache\\ad1.gif]\n\"Request\"=dword:00000001\n"
    "[HKEY_CLASSES_ROOT\\.html]\n@=\"htmlfile\"\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view records(reinterpret_cast<const char*>(data), size);
  platform::RegistryTree built;
  platform::RegistryTreeBuilder builder(built);
  std::string error;
  if (!platform::ParseRegistryText(kStore, builder, built, error)) std::abort();
  platform::RegistryTree live;
  if (!platform::ParseRegistryText(kStore, live, error)) std::abort();
  size_t used = platform::ReadJournalRecords(records, [&](const platform::RegistryEdit& edit) {
    builder.Apply(edit);
    platform::ApplyRegistryEdit(live, edit);
  });
  if (used > size) std::abort();
  builder.Finish();
  if (platform::FormatRegistryText(built) != platform::FormatRegistryText(live)) std::abort();
  return 0;
}
