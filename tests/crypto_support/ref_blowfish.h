// The kit's Blowfish message framing over OpenSSL's Blowfish in CBC mode:
// u32 length, data, zero padding to whole blocks (at least one byte).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qavtest {

using ChainingValue = std::array<uint8_t, 8>;

// QAV_BLOWFISH_IV when set (16 hex digits), else the service's default.
ChainingValue RefChainingValue();

std::string RefFrame(const std::string& data);
std::string RefBlowfishCbc(const std::string& key, const std::string& plain, const ChainingValue& iv, bool encrypt);
std::string RefBlowfishEncrypt(const std::string& key, const std::string& data);
// The message, or nothing when the length field is out of bounds.
std::optional<std::string> RefBlowfishDecrypt(const std::string& key, const std::string& cipher);

}  // namespace qavtest
