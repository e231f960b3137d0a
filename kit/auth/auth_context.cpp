/*
 * Holds one identity's state under lock_ and drives certificate fetches. RefreshCertificate starts
 * at most one GetCertOp at a time, and ops waiting on it are finished by OnRefreshDone, which then
 * arms a timer through ScheduleRefresh. The timer's completion calls OnRefreshTimer, which starts
 * the next fetch. Sessions are cached per server address, handed out by FindSession and given back
 * by StoreSession, which also sweeps a few stale entries. The lock is taken again by methods
 * called while it is held, such as ScheduleRefresh and SaveKeyStore.
 */
#include "kit/auth/auth_context.h"

#include <algorithm>

#include "kit/auth/auth_clock.h"
#include "kit/auth/auth_session.h"
#include "kit/auth/crypt_transform.h"
#include "kit/auth/get_cert_op.h"
#include "kit/auth/light_get_cert_op.h"
#include "kit/auth/md5_digest.h"
#include "kit/auth/peer_auth_op.h"
#include "kit/auth/verifier_key.h"
#include "kit/write_buffer.h"

namespace QAVAPI {
namespace {

using ContextCompletion = ParamCompletion<SmartPtr<AsyncOp>, SmartPtr<AuthContext>>;

// A negative time-out means none, e.g. -1 gives kNoTimeout.
uint32_t ToTimeout(int ms) { return ms < 0 ? kNoTimeout : static_cast<uint32_t>(ms); }

// Fills in the u16 length field at lengthPos with the size of what follows it.
void FillItemLength(WriteBuffer& out, uint32_t lengthPos) {
  // The 2 skips the length field itself: lengthPos 20 and length 30 give 8.
  uint32_t content = out.Length() - lengthPos - 2;
  out.SetShort(lengthPos, static_cast<uint16_t>(content));
}

}  // namespace

AuthContext::AuthContext() { Init(); }

AuthContext::AuthContext(const std::u16string& userName, const std::u16string& community,
                         const std::u16string& password)
    : userName_(userName), password_(password) {
  Init();
  AddCommunity(community);
}

AuthContext::~AuthContext() = default;

void AuthContext::Init() {
  peerData_ = new AuthPeerData();
  authServers_ = new ServerContext();
  // Starting at end makes the first sweep wrap to begin.
  sweepCursor_ = sessionCache_.end();
  connectTimeout_ = sendTimeout_ = recvTimeout_ = ServerRequestOp::kDefaultRequestStepTimeout;
  LoadVerifierKeyFileOnce(kVerifierKeyFileName);
}

void AuthContext::SetServerContext(SmartPtr<ServerContext> servers) {
  ScopedLock guard(lock_);
  authServers_ = servers;
}

SmartPtr<ServerContext> AuthContext::GetServerContext() {
  ScopedLock guard(lock_);
  return authServers_;
}

void AuthContext::SetUserName(const std::u16string& userName) {
  ScopedLock guard(lock_);
  userName_ = userName;
}

void AuthContext::SetPassword(const std::u16string& password) {
  ScopedLock guard(lock_);
  password_ = password;
}

std::u16string AuthContext::GetUserName() {
  ScopedLock guard(lock_);
  return userName_;
}

std::u16string AuthContext::GetPassword() {
  ScopedLock guard(lock_);
  return password_;
}

void AuthContext::AddCommunity(const std::u16string& name) {
  ScopedLock guard(lock_);
  communities_.emplace(name, CommunityRecord());
}

SmartPtr<AuthPeerData> AuthContext::GetPeerData() {
  ScopedLock guard(lock_);
  return peerData_;
}

void AuthContext::SetPeerData(SmartPtr<AuthPeerData> peerData) {
  ScopedLock guard(lock_);
  // A null argument is replaced by an empty record, so peerData_ is never null.
  peerData_ = peerData ? peerData : SmartPtr<AuthPeerData>(new AuthPeerData());
  sessionCache_.clear();
  // clear() leaves the old cursor dangling, so it is reset here.
  sweepCursor_ = sessionCache_.begin();
}

KitStatus AuthContext::GetStatus() {
  ScopedLock guard(lock_);
  return status_;
}

void AuthContext::RefreshCertificate(SmartPtr<AsyncOp> waitingOp, int timeoutMs, uint32_t limitMs) {
  ScopedLock guard(lock_);
  // Joining a fetch counts as activity, so any armed timer is dropped; OnRefreshDone arms a new
  // one.
  StopRefreshTimer();
  if (waitingOp) {
    waitingOps_.insert(waitingOp);
    // Started pending with its own time-out, so it can end on time-out before the fetch finishes.
    waitingOp->RunAsync(ToTimeout(timeoutMs));
  }
  // A fetch is already running; the op just registered is concluded when it ends.
  if (refreshOp_) return;
  refreshOp_ = new GetCertOp(this);
  ApplyRequestTimeouts(refreshOp_);
  refreshOp_->SetCompletion(new ContextCompletion(
      [](SmartPtr<AsyncOp> op, SmartPtr<AuthContext> context) {
        context->OnRefreshDone(static_cast<GetCertOp*>(op.get()));
      },
      this));
  // Capped at kRefreshTimeoutMs: limitMs 90000 runs for at most 60000 ms, limitMs 10000 for 10000
  // ms.
  status_ = refreshOp_->RunAsync(std::min(limitMs, kRefreshTimeoutMs));
}

KitStatus AuthContext::RefreshCertificateBlocking(int timeoutMs) {
  SmartPtr<GetCertOp> op = new GetCertOp(this);
  ApplyRequestTimeouts(op);
  // Runs before the lock is taken, so the blocking fetch never runs under it.
  op->Run(kModeBlock, ToTimeout(timeoutMs));
  KitStatus status = op->GetStatus();
  ScopedLock guard(lock_);
  status_ = status;
  if (status == QS_Success) ScheduleRefresh();
  return status;
}

void AuthContext::OnRefreshDone(GetCertOp* op) {
  ScopedLock guard(lock_);
  // A completion from a fetch that is no longer current changes nothing.
  if (op == nullptr || op != refreshOp_.get()) return;
  KitStatus status = op->GetStatus();
  SmartPtr<AuthPeerData> result = status == QS_Success ? op->Result() : nullptr;
  for (const SmartPtr<AsyncOp>& waiting : waitingOps_) {
    // A LightGetCertOp is always concluded with the result, or with null on failure.
    if (auto* light = dynamic_cast<LightGetCertOp*>(waiting.get())) {
      light->Conclude(result, status);
    } else if (waiting->GetStatus() == QS_Pending) {
      waiting->Finish(status);
    }
  }
  waitingOps_.clear();
  refreshOp_ = nullptr;
  status_ = status;
  ScheduleRefresh();
}

void AuthContext::SetAutoRefresh(bool on) {
  ScopedLock guard(lock_);
  autoRefresh_ = on;
}

void AuthContext::ScheduleRefresh() {
  ScopedLock guard(lock_);
  StopRefreshTimer();
  if (!autoRefresh_ || !peerData_->IsValid()) return;
  // Refreshes two minutes before expiry, but never sooner than 120 s and never past the largest
  // time-out in milliseconds: 3600 seconds left give 3480 s, and 100 left give 120 s.
  int64_t delay = static_cast<int64_t>(peerData_->SecondsLeft()) - 120;
  delay = std::clamp<int64_t>(delay, 120, (kNoTimeout - 1) / 1000);
  refreshTimer_ = new AsyncOp();
  refreshTimer_->SetCompletion(new ContextCompletion(
      [](SmartPtr<AsyncOp> op, SmartPtr<AuthContext> context) { context->OnRefreshTimer(op); }, this));
  refreshTimer_->RunAsync(static_cast<uint32_t>(delay * 1000));
}

void AuthContext::OnRefreshTimer(AsyncOp* op) {
  ScopedLock guard(lock_);
  if (op == nullptr || op != refreshTimer_.get()) return;
  refreshTimer_ = nullptr;
  // A killed timer was stopped on purpose, so it starts no fetch; otherwise the fetch has no
  // waiting op and no time-out.
  if (op->GetStatus() != QS_Killed) RefreshCertificate(nullptr, -1);
}

void AuthContext::StopRefreshTimer() {
  ScopedLock guard(lock_);
  SmartPtr<AsyncOp> timer = std::move(refreshTimer_);
  // Dropped first: its late completion then finds it no longer current.
  if (timer && timer->GetStatus() == QS_Pending) timer->Kill();
}

int AuthContext::StoreSession(const SocketAddress& server, SmartPtr<AuthSession> session) {
  // A null session is ignored; the result is 0 in every case.
  if (!session) return 0;
  ScopedLock guard(lock_);
  int32_t now = AuthTimeNow();
  // Creates the entry on first use; the session goes to the back of the list.
  SessionCacheEntry& entry = sessionCache_[server];
  entry.stamp = now;
  entry.sessions.push_back(session);
  SweepSessions(now);
  return 0;
}

void AuthContext::SweepSessions(int32_t now) {
  // Visits at most kSweepSteps entries per call, so sweeping the whole cache is spread over many
  // stores.
  for (int step = 0; step < kSweepSteps; ++step) {
    if (sweepCursor_ == sessionCache_.end()) {
      sweepCursor_ = sessionCache_.begin();
      // Wrapping ends this call, so one call never passes the end twice.
      return;
    }
    // The cursor moves on before erase, because a map erase invalidates only the erased iterator.
    SessionCache::iterator current = sweepCursor_++;
    // Drops entries untouched too long: now 1000 and stamp 600 give 400 > 300. The entry just
    // stored has stamp now, so it is kept.
    if (static_cast<int64_t>(now) - current->second.stamp > kSessionIdleSeconds) sessionCache_.erase(current);
  }
}

SmartPtr<AuthSession> AuthContext::FindSession(const SocketAddress& server) {
  ScopedLock guard(lock_);
  auto it = sessionCache_.find(server);
  if (it == sessionCache_.end()) return nullptr;
  int32_t now = AuthTimeNow();
  // A lookup counts as a touch, even when no session comes back.
  it->second.stamp = now;
  std::list<SmartPtr<AuthSession>>& sessions = it->second.sessions;
  while (!sessions.empty()) {
    SmartPtr<AuthSession> session = sessions.front();
    sessions.pop_front();
    // Sessions checked and found stale are discarded: now 1000 and lastUse 750 give 250, so that
    // one is returned. The returned session stays out of the cache until stored again.
    if (static_cast<int64_t>(now) - session->lastUse() < kSessionIdleSeconds) return session;
  }
  return nullptr;
}

size_t AuthContext::CachedServerCount() {
  ScopedLock guard(lock_);
  return sessionCache_.size();
}

void AuthContext::WriteLoginData(WriteBuffer& out) {
  ScopedLock guard(lock_);
  out.AppendByte(0);
  // Byte 0, the community count and names, then the item list.
  out.AppendByte(static_cast<uint8_t>(communities_.size()));
  for (const auto& community : communities_) out.AppendWString(community.first, 2);

  uint32_t countPos = out.Length();
  // The item count is written as 0 for now and filled in at the end, once all items are known.
  out.AppendShort(0);
  uint16_t items = 0;
  // Each item is a type byte and a u16 length placeholder; it returns the placeholder's position
  // for FillItemLength.
  auto beginItem = [&out, &items](uint8_t type) {
    ++items;
    out.AppendByte(type);
    uint32_t lengthPos = out.Length();
    out.AppendShort(0);
    return lengthPos;
  };
  for (const auto& community : communities_) {
    const CommunityRecord& record = community.second;
    // Only communities marked for sending that have data become type 1 items.
    if (!record.sendData || !record.data) continue;
    uint32_t lengthPos = beginItem(1);
    out.AppendWString(community.first, 2);
    out.AppendBytes(record.data->data(), record.data->length());
    FillItemLength(out, lengthPos);
  }
  for (const auto& block : loginDataBlocks_) {
    if (!block.second) continue;
    uint32_t lengthPos = beginItem(7);
    out.AppendWString(block.first, 2);
    // Type 7 carries the block's name and a u32 0 before its bytes.
    out.AppendLong(0);
    out.AppendBytes(block.second->data(), block.second->length());
    FillItemLength(out, lengthPos);
  }
  if (!keyStore_.Empty()) {
    uint32_t lengthPos = beginItem(6);
    keyStore_.WriteKeys(out);
    FillItemLength(out, lengthPos);
  }
  for (const auto& attribute : loginAttributes_) {
    uint32_t lengthPos = beginItem(4);
    out.AppendWString(attribute.first, 2);
    FillItemLength(out, lengthPos);
    // Every attribute gets a type 4 item with its name; only a non-empty value adds a type 3 item
    // with name and value.
    if (attribute.second.empty()) continue;
    lengthPos = beginItem(3);
    out.AppendWString(attribute.first, 2);
    out.AppendWString(attribute.second, 2);
    FillItemLength(out, lengthPos);
  }
  out.SetShort(countPos, items);
}

void AuthContext::WriteCommunityHashes(WriteBuffer& out, const std::string& challenge) {
  ScopedLock guard(lock_);
  // Counted first so the count byte matches the entries written below: only communities with a
  // hash key.
  uint8_t count = static_cast<uint8_t>(std::count_if(communities_.begin(), communities_.end(),
                                                      [](const auto& c) { return !c.second.hashKey.empty(); }));
  out.AppendByte(count);
  for (const auto& community : communities_) {
    const CommunityRecord& record = community.second;
    if (record.hashKey.empty()) continue;
    out.AppendByte(1);
    out.AppendWString(community.first, 2);
    out.AppendBytes(record.hashKey.data(), static_cast<uint32_t>(record.hashKey.size()));
    MD5Digest md5;
    std::string digest;
    // The digest is MD5 of the challenge followed by the community's hash data, after the name and
    // raw key.
    md5.Update(challenge);
    md5.Update(record.hashData);
    md5.Final(digest);
    out.AppendBytes(digest.data(), static_cast<uint32_t>(digest.size()));
  }
}

void AuthContext::WriteKeyStoreKeys(WriteBuffer& out) {
  ScopedLock guard(lock_);
  keyStore_.WriteKeys(out);
}

bool AuthContext::LoadKeyStore() {
  ScopedLock guard(lock_);
  return keyStore_.Load(keyStorePath_);
}

KitStatus AuthContext::SaveKeyStore() {
  ScopedLock guard(lock_);
  return keyStore_.Save(keyStorePath_);
}

void AuthContext::AddKey(const void* key) {
  ScopedLock guard(lock_);
  keyStore_.Add(key);
  // Saved after every add; RemoveKey and UpdateKeyStore save only when the store reports a change.
  SaveKeyStore();
}

void AuthContext::RemoveKey(const void* key) {
  ScopedLock guard(lock_);
  if (keyStore_.Remove(key)) SaveKeyStore();
}

void AuthContext::UpdateKeyStore(int32_t now, int32_t lifetime) {
  ScopedLock guard(lock_);
  if (keyStore_.Update(now, lifetime)) SaveKeyStore();
}

std::vector<KeyStoreEntry> AuthContext::KeyStoreEntries() {
  ScopedLock guard(lock_);
  return keyStore_.Entries();
}

void AuthContext::SetKeyStorePath(const std::string& path) {
  ScopedLock guard(lock_);
  keyStorePath_ = path;
}

void AuthContext::SetRequestTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t recvMs) {
  ScopedLock guard(lock_);
  connectTimeout_ = connectMs;
  sendTimeout_ = sendMs;
  recvTimeout_ = recvMs;
}

void AuthContext::ApplyRequestTimeouts(GetCertOp* op) {
  ScopedLock guard(lock_);
  op->SetTimeouts(connectTimeout_, sendTimeout_, recvTimeout_);
}

SmartPtr<RefCount> AuthContext::TakeStoredSession(const SocketAddress& server) {
  // Hands out the cached session, or null, as the generic type server requests use.
  return SmartPtr<RefCount>(FindSession(server).get());
}

void AuthContext::KeepSession(const SocketAddress& server, RefCount* session) {
  // Anything that is not an AuthSession casts to null, which StoreSession ignores.
  StoreSession(server, dynamic_cast<AuthSession*>(session));
}

MsgTransform* AuthContext::NewSessionTransform(RefCount* session) {
  auto* authSession = dynamic_cast<AuthSession*>(session);
  // Only an AuthSession gets a CryptTransform; any other session gets null.
  return authSession ? new CryptTransform(authSession) : nullptr;
}

uint64_t AuthContext::SealedLength(int authType, uint8_t lengthFieldSize, uint32_t length) {
  // The handshake gives its session the auth type as its mode.
  return AuthSession::SealedLength(authType, lengthFieldSize, length);
}

SmartPtr<ServerOp> AuthContext::NewPeerAuth(const SocketAddress& server, int authType, BlockingSocket* connection,
                                             bool preferAuth2) {
  return SmartPtr<ServerOp>(new PeerAuthOp(server, this, authType, connection, preferAuth2));
}

SmartPtr<RefCount> AuthContext::PeerAuthSession(ServerOp* peerAuth) {
  auto* op = dynamic_cast<PeerAuthOp*>(peerAuth);
  // Null when the op is not a PeerAuthOp.
  return op ? SmartPtr<RefCount>(op->Session().get()) : nullptr;
}

}  // namespace QAVAPI
