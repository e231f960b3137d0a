// Every reply and pushed-message parser, and the bookkeeping behind them,
// through RoutingConnection::MessageReceived. Input: messages, each behind
// a little-endian u16 length, offered to a connection with one request of
// every kind pending.
#include <cstddef>
#include <cstdint>

#include "kit/routing/routing_group_ops.h"
#include "kit/routing/routing_register_op.h"
#include "kit/routing/routing_requests.h"
#include "kit/routing/smart_routing_connection.h"

using namespace QAVAPI;

namespace {

template <typename Op>
void Pend(RoutingConnection* connection, Op* op) {
  SmartPtr<Op> keep(op);
  connection->AddPendingOp(op);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SmartPtr<SmartRoutingConnection> connection = new SmartRoutingConnection();
  connection->SetIgnoreFilePath("");
  RoutingConnection* c = connection.get();
  Pend(c, new RoutingRegisterClientOp(c, u"", u"", 0, 2, 5, 0));
  Pend(c, new RoutingGetGroupListOp(c, 255));
  auto* join = new RoutingJoinGroupOp(c);
  join->groupId = 1;
  join->options = kJoinWantsMembers;
  Pend(c, join);
  auto* create = new RoutingCreateGroupOp(c);
  create->join = 1;
  Pend(c, create);
  auto* chat = new RoutingSendChatOp(c);
  chat->chatFlags = kChatWantsReply;
  Pend(c, chat);
  Pend(c, new RoutingSetClientFlagsOp(c));
  Pend(c, new RoutingGetGroupListOp(c, 255));

  size_t at = 0;
  while (size - at >= 2) {
    size_t length = data[at] | (data[at + 1] << 8);
    at += 2;
    if (length > size - at) length = size - at;
    connection->MessageReceived(new ByteBuffer(data + at, static_cast<uint32_t>(length)));
    at += length;
  }
  connection->Dispose();
  return 0;
}
