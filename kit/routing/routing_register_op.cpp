/*
 * Builds the register request from the fields the constructor stored and collects its one or two
 * replies. Reply 51 supplies the assigned client id and the server's name and value, and when the
 * options ask for it the client-list reply fills clients. repliesReceived counts both kinds, so
 * the operation finishes once RepliesExpected of them have arrived, in either order.
 */
#include "kit/routing/routing_register_op.h"

#include "kit/routing/routing_list_parse.h"
#include "kit/routing/routing_wire.h"

namespace QAVAPI {

RoutingRegisterClientOp::RoutingRegisterClientOp(RoutingConnection* connection, const std::u16string& name,
                                                 const std::u16string& secondText, uint32_t value,
                                                 uint32_t ownFlags, uint32_t options, uint32_t clientFlags)
    : RoutingOp(connection),
      name(name),
      secondText(secondText),
      value(value),
      ownFlags(ownFlags),
      options(options),
      clientFlags(clientFlags) {}

void RoutingRegisterClientOp::SendRequest() {
  // Reset before each send so a resent request starts with no clients and no replies counted.
  clients.clear();
  repliesReceived = 0;
  BeginRequest(RoutingCode::kRegisterClient);
  WriteBuffer& out = Request();
  out.AppendWString(name, 2);
  out.AppendWString(secondText, 2);
  out.AppendLong(value);
  out.AppendLong(ownFlags);
  out.AppendLong(options);
  out.AppendLong(clientFlags);
  SendRequestBuffer(true);
}

KitStatus RoutingRegisterClientOp::ParseReply(uint8_t code, ReadBuffer& reader) {
  KitStatus status;
  if (code == RoutingCode::kRegisterClientReply) {
    status = ReadRoutingShort(reader);
    if (status == QS_Success) {
      uint16_t id = reader.ReadShort();
      std::u16string newName = ReadRoutingText(reader);
      uint32_t newValue = reader.ReadLong();
      // The fields are assigned only after all three reads, so a read that fails partway leaves
      // name, value and clientId as they were.
      clientId = id;
      name = newName;
      value = newValue;
    }
  } else if (code == RoutingCode::kClientListReply && (options & kRegisterWantsClientList)) {
    status = ParseClientList(GetConnection(), reader, clients);
  } else {
    return QS_RoutingOp_DontWantReply;
  }
  ++repliesReceived;
  if (status != QS_Success) return status;
  // For example, with the client-list option, RepliesExpected is 2: the first good reply returns
  // NeedMoreReplies and the second returns success.
  return repliesReceived >= RepliesExpected() ? QS_Success : QS_RoutingOp_NeedMoreReplies;
}

}  // namespace QAVAPI
