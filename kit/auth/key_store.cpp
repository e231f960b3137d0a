/*
 * Keeps the store as a vector of entries in insertion order and moves it to and from a file of one
 * count byte followed by entries of a 4-byte little-endian expiry and the 8-byte key. Add and
 * Remove work on pending entries (expiry 0), Update dates those and drops expired ones, and
 * WriteKeys serialises the keys for the login data.
 */
#include "kit/auth/key_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kit/file_replace.h"
#include "kit/write_buffer.h"
#include "platform/regular_file.h"

namespace QAVAPI {
namespace {

constexpr size_t kEntryBytes = 4 + KeyStoreEntry::kKeyLength;

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool KeyStore::Load(const std::string& path) {
  entries_.clear();
  const int fd = platform::OpenRegularFileForRead(path);
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  // An empty file gives EOF and so an empty store, yet still returns true; a count larger than the
  // entries present stops at the first short read.
  int count = std::fgetc(file);
  for (int i = 0; count != EOF && i < count; ++i) {
    uint8_t raw[kEntryBytes];
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) break;
    KeyStoreEntry entry;
    entry.expiry = ReadU32(raw);
    std::memcpy(entry.key.data(), raw + 4, KeyStoreEntry::kKeyLength);
    entries_.push_back(entry);
  }
  std::fclose(file);
  return true;
}

KitStatus KeyStore::Save(const std::string& path) const {
  // The count byte holds the size modulo 256; Add, Update and Load keep the store within
  // kMaxEntries.
  std::string image(1 + kEntryBytes * entries_.size(), '\0');
  image[0] = static_cast<char>(entries_.size());
  auto* p = reinterpret_cast<uint8_t*>(&image[1]);
  for (const KeyStoreEntry& entry : entries_) {
    PutU32(p, entry.expiry);
    std::memcpy(p + 4, entry.key.data(), KeyStoreEntry::kKeyLength);
    p += kEntryBytes;
  }
  return ReplaceFileWith(path, image);
}

void KeyStore::Add(const void* key) {
  if (entries_.size() >= kMaxEntries) {
    // Pending entries are scanned in insertion order, so the earliest pending one goes; only a
    // store full of dated entries loses its soonest-expiring one, compared signed.
    auto victim = std::find_if(entries_.begin(), entries_.end(), [](const KeyStoreEntry& e) { return e.expiry == 0; });
    if (victim == entries_.end()) {
      victim = std::min_element(entries_.begin(), entries_.end(), [](const KeyStoreEntry& a, const KeyStoreEntry& b) {
        return static_cast<int32_t>(a.expiry) < static_cast<int32_t>(b.expiry);
      });
    }
    entries_.erase(victim);
  }
  KeyStoreEntry entry;
  std::memcpy(entry.key.data(), key, KeyStoreEntry::kKeyLength);
  entries_.push_back(entry);
}

bool KeyStore::Remove(const void* key) {
  // Dated entries are never matched, so a key already dated by a successful login stays.
  auto it = std::find_if(entries_.begin(), entries_.end(), [key](const KeyStoreEntry& e) {
    return e.expiry == 0 && std::memcmp(e.key.data(), key, KeyStoreEntry::kKeyLength) == 0;
  });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool KeyStore::Update(int32_t now, int32_t lifetime) {
  if (entries_.empty()) return false;
  // The times come from a server: a negative lifetime dates nothing in the
  // past, and the sum saturates instead of wrapping into the past (or to 0,
  // which would read as pending again).
  int64_t dated = static_cast<int64_t>(now) + std::max<int32_t>(lifetime, 0) + kGraceSeconds;
  // For example now 1000 with lifetime 3600 dates keys 4720, lifetime -5 gives 1120, and a now
  // near the int32 maximum clamps to 2147483647.
  dated = std::clamp<int64_t>(dated, 1, std::numeric_limits<int32_t>::max());
  std::vector<KeyStoreEntry> kept;
  kept.reserve(entries_.size());
  for (KeyStoreEntry entry : entries_) {
    if (entry.expiry == 0) {
      entry.expiry = static_cast<uint32_t>(dated);
    } else if (static_cast<int32_t>(entry.expiry) <= now) {
      continue;
    }
    kept.push_back(entry);
  }
  if (kept.size() > kMaxEntries) kept.resize(kMaxEntries);
  entries_.swap(kept);
  return true;
}

void KeyStore::WriteKeys(WriteBuffer& out) const {
  out.AppendByte(static_cast<uint8_t>(entries_.size()));
  for (const KeyStoreEntry& entry : entries_) out.AppendBytes(entry.key.data(), KeyStoreEntry::kKeyLength);
}

}  // namespace QAVAPI
