// The keys of the fuzz targets and of the seed recorder: the emulated auth
// world's 512-bit keys, with a 512-bit verifier in place of the service's
// 2048-bit one, so every signature check stays cheap. Made once per
// process; the recorder's servers sign with the same keys, so the seeds
// verify and decrypt in the targets.
#pragma once
#include "tests/peers/auth_keys.h"

namespace fuzzkeys {

const peers::AuthKeySet& Keys();
// Makes the kit's process-wide verifier key the one of Keys().
void UseVerifierKey();

}  // namespace fuzzkeys
