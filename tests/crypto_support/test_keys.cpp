/*
 * Loads the service's private key file from QAV_TEST_KEY_DIR once and parses it once, caching both
 * in function-local statics. A missing or unparsable file throws, which leaves the static
 * uninitialized so a later call tries again. The public DER is re-encoded from the parsed key on
 * each call.
 */
#include "tests/crypto_support/test_keys.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qavtest {

const std::string& ServiceKeyPrivateDer() {
  static const std::string der = [] {
    std::ifstream in(QAV_TEST_KEY_DIR "/service_2048_private.der", std::ios::binary);
    if (!in) throw std::runtime_error("missing " QAV_TEST_KEY_DIR "/service_2048_private.der");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return der;
}

const RefKey& ServiceKey() {
  static const RefKey key = [] {
    auto parsed = ParseDerKey(ServiceKeyPrivateDer(), true);
    if (!parsed) throw std::runtime_error("service_2048_private.der does not parse");
    return *parsed;
  }();
  return key;
}

std::string ServiceKeyPublicDer() { return DerPublicKey(ServiceKey()); }

}  // namespace qavtest
