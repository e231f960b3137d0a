/*
 * Encodes registry edits as journal records and reads them back, with a 24-byte header tying a
 * journal to one store file's size and hash. A record is a 4-byte payload length, a CRC-32 of the
 * payload, then the payload. The payload holds kind, root and depth, and each path part with a
 * 1-byte length. Value edits add the name with a 2-byte length; kSetValue adds type and data with
 * a 4-byte length. Put writes little-endian numbers and Reader reads them, failing stickily on
 * overrun.
 */
#include "platform/registry_journal.h"

#include <array>

namespace platform {
namespace {

constexpr char kMagic[] = "QAVJ";
constexpr uint32_t kVersion = 1;
// No one change comes near this; a larger length is damage.
constexpr uint32_t kMaxRecord = 64 * 1024 * 1024;

uint32_t Crc32(std::string_view bytes) {
  // The 256-entry reflected CRC-32 table is built on first call and kept.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones and inverting at the end makes the CRC of an empty string 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (char b : bytes) crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void Put(std::string& out, uint64_t value, int bytes) {
  // Writes the low bytes of value, least significant first: Put(out, 0x0102, 2) appends 0x02 then
  // 0x01.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads little-endian numbers and byte strings; any overrun sets failed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Number(int bytes) {
    if (!Has(static_cast<size_t>(bytes))) return 0;
    uint64_t value = 0;
    // Assembles from the last byte down, so bytes 0x02 0x01 give 0x0102.
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_[pos_ + i]);
    pos_ += static_cast<size_t>(bytes);
    return value;
  }
  std::string Bytes(size_t count) {
    if (!Has(count)) return {};
    std::string out(bytes_.substr(pos_, count));
    pos_ += count;
    return out;
  }
  bool Done() const { return !failed_ && pos_ == bytes_.size(); }

 private:
  bool Has(size_t count) {
    // Comparing the bytes left with count avoids overflowing pos_ + count; once failed, every
    // later read yields 0 or empty.
    if (failed_ || bytes_.size() - pos_ < count) failed_ = true;
    return !failed_;
  }
  std::string_view bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

bool DecodePayload(std::string_view payload, RegistryEdit& edit) {
  Reader in(payload);
  uint64_t kind = in.Number(1);
  uint64_t root = in.Number(1);
  uint64_t depth = in.Number(2);
  // kNone or unknown kinds, roots other than the two, and paths deeper than kMaxRegistryDepth are
  // refused.
  if (kind < RegistryEdit::kCreateKey || kind > RegistryEdit::kDeleteKey || root > 1 || depth > kMaxRegistryDepth) {
    return false;
  }
  // ReadJournalRecords reuses one edit for every record, so it is reset before filling.
  edit = RegistryEdit{};
  edit.kind = static_cast<RegistryEdit::Kind>(kind);
  edit.classesRoot = root == 1;
  for (uint64_t i = 0; i < depth; ++i) {
    edit.path.push_back(in.Bytes(in.Number(1)));
    if (!ValidRegistryKeyName(edit.path.back())) return false;
  }
  if (edit.kind == RegistryEdit::kSetValue || edit.kind == RegistryEdit::kDeleteValue) {
    edit.name = in.Bytes(in.Number(2));
    if (!ValidRegistryValueName(edit.name)) return false;
  }
  if (edit.kind == RegistryEdit::kSetValue) {
    edit.type = static_cast<uint32_t>(in.Number(4));
    edit.data = in.Bytes(in.Number(4));
  }
  // A payload that ran short or has bytes left unread is refused.
  return in.Done();
}

}  // namespace

uint64_t StoreTextHash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string JournalHeader(uint64_t storeSize, uint64_t storeHash) {
  // Four magic bytes, version, store size and hash: 4 + 4 + 8 + 8 = 24 bytes, kJournalHeaderSize.
  std::string out(kMagic, 4);
  Put(out, kVersion, 4);
  Put(out, storeSize, 8);
  Put(out, storeHash, 8);
  return out;
}

bool JournalFollows(std::string_view journal, uint64_t storeSize, uint64_t storeHash) {
  return journal.size() >= kJournalHeaderSize &&
         journal.substr(0, kJournalHeaderSize) == JournalHeader(storeSize, storeHash);
}

std::string EncodeJournalRecord(const RegistryEdit& edit) {
  std::string payload;
  Put(payload, edit.kind, 1);
  Put(payload, edit.classesRoot ? 1 : 0, 1);
  Put(payload, edit.path.size(), 2);
  for (const auto& part : edit.path) {
    Put(payload, part.size(), 1);
    payload += part;
  }
  if (edit.kind == RegistryEdit::kSetValue || edit.kind == RegistryEdit::kDeleteValue) {
    Put(payload, edit.name.size(), 2);
    payload += edit.name;
  }
  if (edit.kind == RegistryEdit::kSetValue) {
    Put(payload, edit.type, 4);
    Put(payload, edit.data.size(), 4);
    payload += edit.data;
  }
  std::string record;
  Put(record, payload.size(), 4);
  Put(record, Crc32(payload), 4);
  return record + payload;
}

size_t ReadJournalRecords(std::string_view records, const std::function<void(const RegistryEdit&)>& apply) {
  size_t pos = 0;
  RegistryEdit edit;
  // Subtracting from size rather than adding to pos keeps the bounds checks from overflowing. A
  // length above kMaxRecord counts as damage and stops the read.
  while (records.size() - pos >= 8) {
    Reader head(records.substr(pos, 8));
    uint64_t length = head.Number(4);
    uint64_t crc = head.Number(4);
    if (length > kMaxRecord || records.size() - pos - 8 < length) break;
    std::string_view payload = records.substr(pos + 8, length);
    if (Crc32(payload) != crc || !DecodePayload(payload, edit)) break;
    apply(edit);
    // A record with a 10-byte payload advances pos by 18; the returned pos is the end of the last
    // record applied.
    pos += 8 + length;
  }
  return pos;
}

}  // namespace platform
