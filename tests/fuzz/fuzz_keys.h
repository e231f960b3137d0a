// The keys of the fuzz targets and of the seed recorder: an auth world of
// the smallest keys the kit imports (p of 512 bits) with a short subgroup
// order q (64 bits), so private exponents and signatures stay short and
// every decryption and signature check stays cheap; a 512-bit verifier
// stands in for the service's 2048-bit one. Made once per process, from
// fixed seeds: the recorder's servers sign and seal with the same keys, so
// the seeds verify and decrypt in the targets.
#pragma once
#include "tests/peers/auth_keys.h"

namespace fuzzkeys {

const peers::AuthKeySet& Keys();
// Makes the kit's process-wide verifier key the one of Keys().
void UseVerifierKey();

}  // namespace fuzzkeys
