// Registers this client on the chat server: reply 51, then with
// kRegisterWantsClientList in the options the client list (23). An error
// in either ends it at once.
#pragma once
#include <cstdint>
#include <string>

#include "kit/routing/routing_op.h"
#include "kit/routing/routing_records.h"

namespace QAVAPI {

class RoutingRegisterClientOp : public RoutingOp {
 public:
  RoutingRegisterClientOp(RoutingConnection* connection, const std::u16string& name, const std::u16string& secondText,
                          uint32_t value, uint32_t ownFlags, uint32_t options, uint32_t clientFlags);
  RoutingOpType GetType() const override { return kRoutingRegisterClient; }
  KitStatus ParseReply(uint8_t code, ReadBuffer& reader) override;

  std::u16string name;  // reply 51 gives the server's
  std::u16string secondText;
  uint32_t value;  // likewise
  uint32_t ownFlags;
  uint32_t options;
  uint32_t clientFlags;
  uint16_t clientId = 0;    // from reply 51
  RoutingClientMap clients;  // from reply 23
  int repliesReceived = 0;
  int RepliesExpected() const { return (options & kRegisterWantsClientList) ? 2 : 1; }

 protected:
  void SendRequest() override;
};

}  // namespace QAVAPI
