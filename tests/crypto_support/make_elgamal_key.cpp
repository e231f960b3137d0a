// Makes an ElGamal key pair in the kit's DER forms:
//   make_elgamal_key PBITS QBITS SEED PRIVATE.der PUBLIC.der
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/crypto_support/ref_elgamal.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PBITS QBITS SEED PRIVATE.der PUBLIC.der\n", argv[0]);
    return 2;
  }
  qavtest::RefRandom random(std::strtoull(argv[3], nullptr, 10));
  qavtest::RefKey key = qavtest::GenerateKey(static_cast<unsigned>(std::atoi(argv[1])),
                                             static_cast<unsigned>(std::atoi(argv[2])), random);
  std::ofstream(argv[4], std::ios::binary) << qavtest::DerPrivateKey(key);
  std::ofstream(argv[5], std::ios::binary) << qavtest::DerPublicKey(key);
  return 0;
}
