// The service's 2048-bit ElGamal key pair, generated once and kept here as
// test data: its public half is the kit's built-in verifier key, its
// private half signs the key blocks of the emulated auth servers.
#pragma once
#include <string>

#include "tests/crypto_support/ref_elgamal.h"

namespace qavtest {

// DER private key blob (SEQUENCE p, q, g, y, x).
const std::string& ServiceKeyPrivateDer();
const RefKey& ServiceKey();
std::string ServiceKeyPublicDer();

}  // namespace qavtest
