// Reads the status reply that answers a registration or a renewal.
#pragma once
#include "kit/byte_buffer.h"
#include "kit/status.h"

namespace QAVAPI {

// Returns 100052 for a reply of another kind, else the server's status.
// With readAddress, a status that is not negative is followed by the
// address the server saw, which replaces *address. A truncated reply
// throws ReadBufferException.
KitStatus ParseDirStatusReply(const ByteBuffer& reply, bool readAddress, SmartPtr<ByteBuffer>* address);

}  // namespace QAVAPI
