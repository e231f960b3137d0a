// The store's journal, "<store>.journal": the changes made since the store
// file was last written, so that a change costs one short append however
// large the store. It begins with a header naming the store file it follows
// (its size and a hash of its bytes); a journal that names another file is
// stale and ignored. Then one record per change: payload length and CRC-32
// (both 32-bit little-endian), then the payload. A record cut short or
// damaged ends the journal there: what came before it stands.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/registry_edit.h"

namespace platform {

constexpr size_t kJournalHeaderSize = 24;

// Identifies a store file by its bytes.
uint64_t StoreTextHash(std::string_view text);

std::string JournalHeader(uint64_t storeSize, uint64_t storeHash);
bool JournalFollows(std::string_view journal, uint64_t storeSize, uint64_t storeHash);

std::string EncodeJournalRecord(const RegistryEdit& edit);

// Calls apply for each whole, sound record at the start of records (the
// journal past its header) and returns the bytes they take.
size_t ReadJournalRecords(std::string_view records, const std::function<void(const RegistryEdit&)>& apply);

}  // namespace platform
