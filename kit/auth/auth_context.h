// One user's identity with the online service: credentials, the auth
// servers, what the last login yielded, the machinery that fetches and
// refreshes the certificates, the login key store and a cache of encrypted
// sessions per server. Server requests reach it through ServerAuthContext.
//
// Lock order: this identity's lock, then an operation's lock. Operations
// are started and finished under the lock only in asynchronous mode, which
// queues them, so no completion ever runs inside it.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/async_op.h"
#include "kit/auth/auth_peer_data.h"
#include "kit/auth/key_store.h"
#include "kit/byte_buffer.h"
#include "kit/lock.h"
#include "kit/server_context.h"
#include "kit/server_op_auth.h"
#include "kit/socket_address.h"

namespace QAVAPI {

class AuthSession;
class GetCertOp;
class WriteBuffer;

class AuthContext : public ServerAuthContext {
 public:
  static constexpr uint32_t kRefreshTimeoutMs = 60000;
  // A cached session older than this is not reused; nor is a cache entry
  // untouched for this long kept.
  static constexpr int32_t kSessionIdleSeconds = 300;
  static constexpr int kSweepSteps = 5;
  static constexpr const char* kDefaultKeyStorePath = "_qavlogin.ks";

  AuthContext();
  AuthContext(const std::u16string& userName, const std::u16string& community, const std::u16string& password);
  ~AuthContext() override;
  AuthContext(const AuthContext&) = delete;
  AuthContext& operator=(const AuthContext&) = delete;

  void SetServerContext(SmartPtr<ServerContext> servers);
  SmartPtr<ServerContext> GetServerContext();
  void SetUserName(const std::u16string& userName);
  void SetPassword(const std::u16string& password);
  std::u16string GetUserName();
  std::u16string GetPassword();
  // A name already present keeps its record.
  void AddCommunity(const std::u16string& name);

  SmartPtr<AuthPeerData> GetPeerData();
  // Also empties the session cache: sessions of the old certificate are
  // not reused.
  void SetPeerData(SmartPtr<AuthPeerData> peerData);
  // How the last certificate fetch ended: QS_None, QS_Pending or its status.
  KitStatus GetStatus();

  // Starts a fetch unless one runs; waitingOp (may be null) pends until the
  // fetch ends and then carries its status and result. timeoutMs -1: none.
  // A fetch started here ends within limitMs, which only lowers
  // kRefreshTimeoutMs.
  void RefreshCertificate(SmartPtr<AsyncOp> waitingOp, int timeoutMs, uint32_t limitMs = kRefreshTimeoutMs);
  // A fetch of its own on the calling thread; returns its status.
  KitStatus RefreshCertificateBlocking(int timeoutMs);
  void OnRefreshDone(GetCertOp* op);
  void ScheduleRefresh();
  void StopRefreshTimer();
  void OnRefreshTimer(AsyncOp* op);
  // Nothing in the kit turns this on; it arms the refresh timer after
  // each successful fetch.
  void SetAutoRefresh(bool on);

  // Session cache (auth type 1). FindSession hands a session out by taking
  // it out of the cache; the request stores it back when it ends.
  int StoreSession(const SocketAddress& server, SmartPtr<AuthSession> session);
  SmartPtr<AuthSession> FindSession(const SocketAddress& server);
  size_t CachedServerCount();

  // Login data and key store.
  void WriteLoginData(WriteBuffer& out);
  void WriteCommunityHashes(WriteBuffer& out, const std::string& challenge);
  void WriteKeyStoreKeys(WriteBuffer& out);
  bool LoadKeyStore();
  KitStatus SaveKeyStore();
  void AddKey(const void* key);
  void RemoveKey(const void* key);
  void UpdateKeyStore(int32_t now, int32_t lifetime);
  std::vector<KeyStoreEntry> KeyStoreEntries();
  void SetKeyStorePath(const std::string& path);

  // Connect, send and receive time-outs of every login this identity runs.
  void SetRequestTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t recvMs);
  void ApplyRequestTimeouts(GetCertOp* op);

  // ServerAuthContext: how server requests authenticate with this identity.
  SmartPtr<RefCount> TakeStoredSession(const SocketAddress& server) override;
  void KeepSession(const SocketAddress& server, RefCount* session) override;
  MsgTransform* NewSessionTransform(RefCount* session) override;
  SmartPtr<ServerOp> NewPeerAuth(const SocketAddress& server, int authType, BlockingSocket* connection,
                                 bool preferAuth2 = false) override;
  SmartPtr<RefCount> PeerAuthSession(ServerOp* peerAuth) override;
  uint64_t SealedLength(int authType, uint8_t lengthFieldSize, uint32_t length) override;

 private:
  struct CommunityRecord {
    SmartPtr<ByteBuffer> data;
    bool sendData = false;
    std::string hashKey;
    std::string hashData;
  };
  struct SessionCacheEntry {
    int32_t stamp = 0;
    std::list<SmartPtr<AuthSession>> sessions;
  };
  using SessionCache = std::map<SocketAddress, SessionCacheEntry>;

  void Init();
  void SweepSessions(int32_t now);

  CriticalSection lock_;
  std::set<SmartPtr<AsyncOp>> waitingOps_;
  SmartPtr<GetCertOp> refreshOp_;
  SmartPtr<AsyncOp> refreshTimer_;
  KitStatus status_ = QS_None;
  bool autoRefresh_ = false;
  SessionCache sessionCache_;
  SessionCache::iterator sweepCursor_;
  SmartPtr<AuthPeerData> peerData_;
  std::u16string userName_;
  std::u16string password_;
  std::string keyStorePath_ = kDefaultKeyStorePath;
  std::map<std::u16string, CommunityRecord> communities_;
  KeyStore keyStore_;
  std::map<std::u16string, SmartPtr<ByteBuffer>> loginDataBlocks_;
  std::map<std::u16string, std::u16string> loginAttributes_;
  SmartPtr<ServerContext> authServers_;
  uint32_t connectTimeout_;
  uint32_t sendTimeout_;
  uint32_t recvTimeout_;
};

}  // namespace QAVAPI
