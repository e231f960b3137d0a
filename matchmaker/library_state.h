// The library's state: one per process, used from the game's thread except
// for the event list, which its lock guards, and what the pump thread's
// chat completions read: the current room and the chat connection's
// identity.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "kit/auth/auth_context.h"
#include "kit/dir_renew_entity_op.h"
#include "kit/kit_core.h"
#include "kit/lock.h"
#include "kit/ref_count.h"
#include "kit/routing/smart_routing_connection.h"
#include "kit/server_context.h"
#include "matchmaker/matchmaker_records.h"

struct mm_event;
struct mm_request;

struct mm_state {
  int active = 0;
  QAVAPI::KitCore* kitCore = nullptr;

  // Exists while the library runs; the kit's threads never outlive it.
  QAVAPI::CriticalSection* eventLock = nullptr;
  mm_event* events = nullptr;  // newest first

  matchmaker_name_callback onMemberJoined = nullptr;
  matchmaker_name_callback onMemberLeft = nullptr;
  matchmaker_chat_callback onChat = nullptr;
  matchmaker_chat_callback onEmote = nullptr;

  // Group id of the room joined or created last, -1 for none.
  std::atomic<int> currentRoom{-1};

  // The chat connection. The pointer is the game's thread's alone; the
  // pump thread only compares connections with its identity and marks it
  // closed, under chatLock, and the game's thread drops a closed one.
  QAVAPI::SmartPtr<QAVAPI::SmartRoutingConnection> chat;
  QAVAPI::CriticalSection chatLock;
  const QAVAPI::AsyncSocket* chatIdentity = nullptr;
  bool chatClosed = false;
  // The room request whose grant the game took last, until it leaves that
  // room or the connection: a late grant of it moves the game (under
  // chatLock, taken inside the connection's lock).
  QAVAPI::SmartPtr<QAVAPI::RoutingOp> roomRequest;

  // The keep-alive of the registered game.
  bool registered = false;
  uint32_t lastRenewal = 0;  // multimedia time of the last renewal try
  QAVAPI::SmartPtr<QAVAPI::RenewEntityOp> renewal;
  uint32_t renewalSerial = 0;      // the registration the renewal belongs to
  uint32_t registrationSerial = 0;  // counts queued registrations

  mm_request* requests = nullptr;  // newest first

  char* productName = nullptr;
  std::u16string productPath;  // "/" + product: the product's directory

  QAVAPI::SmartPtr<QAVAPI::ServerContext> authServers;
  QAVAPI::SmartPtr<QAVAPI::ServerContext> directoryServers;
  QAVAPI::SmartPtr<QAVAPI::AuthContext> identity;
};

mm_state& mm_state_get();

// Holds the event lock when the list exists.
class ScopedEventLock {
 public:
  explicit ScopedEventLock(mm_state& state) : lock_(state.eventLock) {
    if (lock_) lock_->Enter();
  }
  ~ScopedEventLock() {
    if (lock_) lock_->Leave();
  }
  ScopedEventLock(const ScopedEventLock&) = delete;
  ScopedEventLock& operator=(const ScopedEventLock&) = delete;
  bool Held() const { return lock_ != nullptr; }

 private:
  QAVAPI::CriticalSection* lock_;
};

// True while the library runs; otherwise writes a line saying so. Exports
// that need the kit return 0 without it.
bool mm_running();
