// The login key store: the first 8 bytes of each login challenge, pending
// until a login succeeds and then dated on the server clock. The login sends
// the stored keys back so the auth servers can recognise this machine.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/status.h"

namespace QAVAPI {

class WriteBuffer;

struct KeyStoreEntry {
  static constexpr size_t kKeyLength = 8;
  uint32_t expiry = 0;  // seconds on the server clock, compared signed; 0 = pending
  std::array<uint8_t, kKeyLength> key{};
};

// Not locked: the login identity guards its store with its own lock.
class KeyStore {
 public:
  // One count byte in the file.
  static constexpr size_t kMaxEntries = 255;
  // Seconds a dated key outlives the certificate that dated it.
  static constexpr int32_t kGraceSeconds = 120;

  // Empties the store, then reads the file: a short file gives the whole
  // entries it holds. False when the file cannot be opened or is not a
  // regular file.
  bool Load(const std::string& path);
  // Writes a new file readable by its owner only and moves it into place,
  // so a failed write leaves the old file whole (see ReplaceFileWith).
  KitStatus Save(const std::string& path) const;

  // Appends a pending entry; a full store first drops its oldest pending
  // entry (or, with none pending, the one that expires first).
  void Add(const void* key);
  // Erases the first pending entry with this key; false when none matched.
  bool Remove(const void* key);
  // Dates pending entries now + lifetime + grace and erases expired ones;
  // false when the store was empty and nothing changed.
  bool Update(int32_t now, int32_t lifetime);

  // u8 count, then every key in store order (login-data item 6).
  void WriteKeys(WriteBuffer& out) const;

  bool Empty() const { return entries_.empty(); }
  size_t Size() const { return entries_.size(); }
  const std::vector<KeyStoreEntry>& Entries() const { return entries_; }

 private:
  std::vector<KeyStoreEntry> entries_;
};

}  // namespace QAVAPI
