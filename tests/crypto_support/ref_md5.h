// MD5 from OpenSSL.
#pragma once
#include <string>

namespace qavtest {

std::string RefMd5(const std::string& data);

}  // namespace qavtest
