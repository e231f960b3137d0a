/*
 * Hashes the whole string with OpenSSL's one-shot MD5 and returns the raw 16-byte digest, not hex.
 */
#include "tests/crypto_support/ref_md5.h"

#include <openssl/md5.h>

namespace qavtest {

std::string RefMd5(const std::string& data) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

}  // namespace qavtest
