// The socket transform of an authenticated connection: every outgoing
// message through AuthSession::Encrypt, every incoming one through Decrypt.
#pragma once
#include "kit/auth/auth_session.h"
#include "kit/msg_transform.h"

namespace QAVAPI {

class CryptTransform : public MsgTransform {
 public:
  explicit CryptTransform(SmartPtr<AuthSession> session) : session_(std::move(session)) {}

  KitStatus Outgoing(SmartPtr<ByteBuffer>& message) override;
  KitStatus Incoming(SmartPtr<ByteBuffer>& message) override;

  const SmartPtr<AuthSession>& session() const { return session_; }

 private:
  SmartPtr<AuthSession> session_;
};

}  // namespace QAVAPI
