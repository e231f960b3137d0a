// The messages a chat server pushes without being asked. Each becomes an
// operation of its class (RoutingConnection::CreatePushedOp) that reads
// its own message into the fields below and finishes with 0, or with
// 100084 when the message is shorter than its fields.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/byte_buffer.h"
#include "kit/routing/routing_op.h"

namespace QAVAPI {

// Accepts only its own code; the subclass reads the payload.
class RoutingPushedOp : public RoutingOp {
 public:
  // Declared final, so every pushed message goes through the same check of its code before the
  // subclass's fields are filled, and no subclass can accept a different code.
  KitStatus ParseReply(uint8_t code, ReadBuffer& reader) final;
  RoutingOpType GetType() const final { return type_; }
  uint8_t GetCode() const { return code_; }

 protected:
  // Protected, so only subclasses build one. Each passes its fixed message code and operation
  // type, which GetCode and GetType then report unchanged.
  RoutingPushedOp(RoutingConnection* connection, uint8_t code, RoutingOpType type)
      : RoutingOp(connection), code_(code), type_(type) {}
  // Reads the payload in wire order into the subclass's public fields. ParseReply calls it once
  // the code is this operation's own.
  virtual void ReadPayload(ReadBuffer& reader) = 0;

 private:
  // Fixed by the constructor; the only code that ParseReply accepts.
  uint8_t code_;
  RoutingOpType type_;
};

// SmartRoutingConnection replaces a known client's stored flags with clientFlags as a whole,
// without merging bits.
class RoutingClientFlagsChangedOp : public RoutingPushedOp {
 public:
  explicit RoutingClientFlagsChangedOp(RoutingConnection* c);
  int16_t clientId = 0;
  uint32_t clientFlags = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingClientJoinedGroupOp : public RoutingPushedOp {
 public:
  // Bits of fieldMask. kHasName means a name was sent, and kHasFlags means flags were sent.
  static constexpr uint8_t kHasName = 1;
  static constexpr uint8_t kHasFlags = 2;
  explicit RoutingClientJoinedGroupOp(RoutingConnection* c);
  // Kept as received. SmartRoutingConnection sets the name only when kHasName is set here, and it
  // reads hasFlags, not this mask, to decide on the flags.
  uint8_t fieldMask = 0;
  int16_t groupId = 0;
  // The connection records the member even for a client it has not seen join the server, making
  // that client's record on first use.
  int16_t clientId = 0;
  uint8_t memberFlags = 0;
  std::u16string clientName;  // when fieldMask has kHasName
  bool hasFlags = false;      // fieldMask had kHasFlags
  // Meaningful only when hasFlags is true.
  uint32_t clientFlags = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

// Each such message makes a new client record in SmartRoutingConnection, replacing any record
// stored under the same id.
class RoutingClientJoinedServerOp : public RoutingPushedOp {
 public:
  explicit RoutingClientJoinedServerOp(RoutingConnection* c);
  int16_t clientId = 0;
  std::u16string clientName;
  uint32_t clientFlags = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingClientLeftGroupOp : public RoutingPushedOp {
 public:
  explicit RoutingClientLeftGroupOp(RoutingConnection* c);
  int16_t groupId = 0;
  int16_t clientId = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingClientLeftServerOp : public RoutingPushedOp {
 public:
  explicit RoutingClientLeftServerOp(RoutingConnection* c);
  // Removes the client's record from the connection's client map. Member entries in groups keep
  // their own pointers to that record.
  int16_t clientId = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingDataObjectCreatedOp : public RoutingPushedOp {
 public:
  explicit RoutingDataObjectCreatedOp(RoutingConnection* c);
  int16_t id = 0;
  std::string narrowText;
  std::u16string wideText;
  SmartPtr<ByteBuffer> data;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingDataObjectDeletedOp : public RoutingPushedOp {
 public:
  explicit RoutingDataObjectDeletedOp(RoutingConnection* c);
  int16_t id = 0;
  std::string narrowText;
  std::u16string wideText;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingDataObjectModifiedOp : public RoutingPushedOp {
 public:
  explicit RoutingDataObjectModifiedOp(RoutingConnection* c);
  int16_t id = 0;
  std::string narrowText;
  std::u16string wideText;
  int16_t value = 0;
  bool flag = false;
  SmartPtr<ByteBuffer> data;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingGroupCaptainChangedOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupCaptainChangedOp(RoutingConnection* c);
  int16_t groupId = 0;
  int16_t captainId = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

// The connection builds a new group record from these fields, with captainId -1 and no members,
// replacing any group stored under the same id.
class RoutingGroupCreatedOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupCreatedOp(RoutingConnection* c);
  int16_t groupId = 0;
  std::u16string groupName;
  int16_t maxPlayers = 0;
  uint32_t groupFlags = 0;
  uint32_t groupValue = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingGroupDeletedOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupDeletedOp(RoutingConnection* c);
  int16_t groupId = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingGroupFlagsChangedOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupFlagsChangedOp(RoutingConnection* c);
  int16_t groupId = 0;
  uint32_t groupFlags = 0;
  uint32_t secondValue = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingGroupInvitationOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupInvitationOp(RoutingConnection* c);
  int16_t groupId = 0;
  // Checked against the ignore list. If the inviter is ignored, the message reaches no completion.
  int16_t inviterId = 0;
  bool flag = false;
  std::u16string text;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingGroupJoinAttemptOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupJoinAttemptOp(RoutingConnection* c);
  // Checked against the ignore list in the same way as the inviter of an invitation.
  int16_t clientId = 0;
  int16_t secondId = 0;
  std::u16string text;
  uint8_t byteValue = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingGroupMaxPlayersChangedOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupMaxPlayersChangedOp(RoutingConnection* c);
  int16_t groupId = 0;
  int16_t maxPlayers = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingGroupNameChangedOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupNameChangedOp(RoutingConnection* c);
  int16_t groupId = 0;
  std::u16string groupName;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingGroupObserverCountOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupObserverCountOp(RoutingConnection* c);
  int16_t groupId = 0;
  int16_t observerCount = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingMemberFlagsChangedOp : public RoutingPushedOp {
 public:
  explicit RoutingMemberFlagsChangedOp(RoutingConnection* c);
  int16_t groupId = 0;
  int16_t clientId = 0;
  uint8_t memberFlags = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingPeerChatOp : public RoutingPushedOp {
 public:
  explicit RoutingPeerChatOp(RoutingConnection* c);
  // Checked against the ignore list. A message from an ignored sender loses its completion.
  int16_t senderId = 0;
  int16_t chatFlags = 0;
  std::u16string text;
  std::vector<int16_t> recipients;  // in the order received

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingPeerDataOp : public RoutingPushedOp {
 public:
  explicit RoutingPeerDataOp(RoutingConnection* c);
  int16_t clientId = 0;
  SmartPtr<ByteBuffer> data;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingServerAlertOp : public RoutingPushedOp {
 public:
  explicit RoutingServerAlertOp(RoutingConnection* c);
  std::u16string text;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

// Has no fields of its own; only the message code carries meaning.
class RoutingServerShutdownAbortedOp : public RoutingPushedOp {
 public:
  explicit RoutingServerShutdownAbortedOp(RoutingConnection* c);

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

class RoutingServerShutdownStartedOp : public RoutingPushedOp {
 public:
  explicit RoutingServerShutdownStartedOp(RoutingConnection* c);
  std::u16string text;
  uint32_t value = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

// Ban and mute notices: on the wire the reason comes before the seconds.
class RoutingSanctionNoticeOp : public RoutingPushedOp {
 public:
  int16_t groupId = 0;
  bool on = false;
  int32_t seconds = 0;
  std::u16string reason;

 protected:
  using RoutingPushedOp::RoutingPushedOp;
  // One reader serves both notices and reads the fields in the wire order given above.
  void ReadPayload(ReadBuffer& reader) override;
};

// Differs from the mute notice only in the code and type its constructor passes.
class RoutingYouWereBannedOp : public RoutingSanctionNoticeOp {
 public:
  explicit RoutingYouWereBannedOp(RoutingConnection* c);
};

class RoutingYouWereMutedOp : public RoutingSanctionNoticeOp {
 public:
  explicit RoutingYouWereMutedOp(RoutingConnection* c);
};

class RoutingGroupMemberCountOp : public RoutingPushedOp {
 public:
  explicit RoutingGroupMemberCountOp(RoutingConnection* c);
  int16_t groupId = 0;
  int16_t memberCount = 0;

 protected:
  void ReadPayload(ReadBuffer& reader) override;
};

}  // namespace QAVAPI
