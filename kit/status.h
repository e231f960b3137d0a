// Status codes: 0 success, Winsock numbers unchanged, the kit's own codes
// from 100000, and negative codes that servers send.
#pragma once
#include <cstdint>

namespace QAVAPI {

using KitStatus = int32_t;

enum : KitStatus {
#define QS_STATUS(name, value) name = value,
#include "kit/status_list.inc"
#undef QS_STATUS
};

// The code's "QS_" name; an unknown code as decimal text in one static
// buffer that the next unknown code overwrites (game thread only).
const char* StatusToString(KitStatus status);

}  // namespace QAVAPI
