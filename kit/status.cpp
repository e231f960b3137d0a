/*
 * Names status codes from a table built from the same list as the enum; a code is found by linear
 * search.
 */
#include "kit/status.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace QAVAPI {
namespace {
struct StatusName {
  KitStatus value;
  const char* name;
};

constexpr StatusName kNames[] = {
#define QS_STATUS(name, value) {value, #name},
#include "kit/status_list.inc"
#undef QS_STATUS
};
}  // namespace

const char* StatusToString(KitStatus status) {
  auto it = std::find_if(std::begin(kNames), std::end(kNames),
                         [status](const StatusName& n) { return n.value == status; });
  if (it != std::end(kNames)) return it->name;
  // Sixteen bytes fit any 32-bit code, e.g. -2147483648 takes 12 with the terminator.
  static char unknown[16];
  std::snprintf(unknown, sizeof unknown, "%d", static_cast<int>(status));
  return unknown;
}

}  // namespace QAVAPI
