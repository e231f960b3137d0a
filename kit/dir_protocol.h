// The directory service's wire constants and the header every one of its
// messages starts with: form 5, u16 service 2, u16 message type.
#pragma once
#include <cstdint>

#include "kit/read_buffer.h"
#include "kit/write_buffer.h"

namespace QAVAPI {

namespace dir {

constexpr uint8_t kHeaderForm = 5;
constexpr uint16_t kService = 2;

enum MessageType : uint16_t {
  kStatusReply = 1,
  kListingReply = 3,
  kQuery = 103,
  kRenewDirectory = 204,
  kRenewService = 205,
  kAddDirectory = 214,
  kAddService = 215,
};

// Listing flags: what a query asks for and what a listing reply carries.
enum ListingFlag : uint32_t {
  kListDirectories = 0x1,
  kListServices = 0x2,
  kListDirectoriesToo = 0x4,
  kQueryMarker = 0x8,
  kTypeBytes = 0x10,
  kDisplayName = 0x20,
  kLong40 = 0x40,
  kLong80 = 0x80,
  kLong100 = 0x100,
  kDataObjectTypes = 0x200,
  kDataObjectData = 0x400,
  kDataObjects = 0x800,
  kLong2000 = 0x2000,
  kDirectoryPath = 0x10000,
  kDirectoryName = 0x20000,
  kDirectoryVisible = 0x40000,
  kServicePath = 0x1000000,
  kServiceName = 0x2000000,
  kServiceAddress = 0x4000000,
};

constexpr uint32_t kAnyDirectories = kListDirectories | kListDirectoriesToo;

// Registration flag: the status reply carries the address the server saw.
constexpr uint8_t kAddReturnsAddress = 0x10;

// Bit of a listing reply's sequence byte that marks the last reply.
constexpr uint8_t kLastReply = 0x80;

inline void WriteHeader(WriteBuffer& out, uint16_t type) {
  out.AppendByte(kHeaderForm);
  out.AppendShort(kService);
  out.AppendShort(type);
}

// False when the message is not a directory message of this type.
inline bool ReadHeader(ReadBuffer& in, uint16_t type) {
  uint8_t form = in.ReadByte();
  uint16_t service = in.ReadShort();
  uint16_t messageType = in.ReadShort();
  return form == kHeaderForm && service == kService && messageType == type;
}

}  // namespace dir

}  // namespace QAVAPI
