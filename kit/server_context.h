// The shared list of the servers of one kind. Requests copy it and try the
// servers in order; a server that failed moves to the end so that later
// requests try it last. The first copy shuffles the list once so that
// players spread over the servers.
#pragma once
#include <list>
#include <map>
#include <string>

#include "kit/lock.h"
#include "kit/ref_count.h"
#include "kit/socket_address.h"

namespace QAVAPI {

class DirEntity;

class ServerContext : public RefCount {
 public:
  ServerContext() = default;
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  // False for an invalid address or one already listed.
  bool AddAddress(const SocketAddress& address);
  void CopyAddresses(std::list<SocketAddress>& out);
  void NotifyFailed(const SocketAddress& address);
  // Adds the address of every service entity named name exactly (every
  // service when name is null or empty); true when one was added.
  bool AddFromDirEntities(const std::list<SmartPtr<DirEntity>>& entities, const char16_t* name);

 private:
  using Index = std::map<SocketAddress, std::list<SocketAddress>::iterator>;

  void ShuffleOnce();

  bool shufflePending_ = true;
  CriticalSection lock_;
  Index index_;
  std::list<SocketAddress> addresses_;
};

}  // namespace QAVAPI
