/*
 * Keeps each server address once, in a list with a map from the address to its list node, so a
 * failed server's node can be moved to the end without searching or copying. The first copy
 * shuffles the order, and later copies keep the order that failures have built up.
 */
#include "kit/server_context.h"

#include <chrono>
#include <random>
#include <vector>

#include "kit/dir_entity.h"
#include "platform/tick.h"

namespace QAVAPI {

namespace {

// The process-wide generator is left alone; this one is seeded from the
// system's entropy and the clock so that every start shuffles differently.
std::mt19937& ShuffleGenerator() {
  static std::mt19937 generator = [] {
    std::random_device device;
    auto now = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Mixes two entropy draws with the wall clock and the tick count into the seed.
    std::seed_seq seed{device(), device(), now, platform::GetTickCount()};
    return std::mt19937(seed);
  }();
  return generator;
}

}  // namespace

bool ServerContext::AddAddress(const SocketAddress& address) {
  if (!address.IsValid()) return false;
  ScopedLock guard(lock_);
  if (index_.count(address) != 0) return false;
  index_[address] = addresses_.insert(addresses_.end(), address);
  return true;
}

// Callers hold lock_; the cleared flag means later copies keep the order that failures have built.
void ServerContext::ShuffleOnce() {
  if (!shufflePending_) return;
  shufflePending_ = false;
  std::vector<SocketAddress> order(addresses_.begin(), addresses_.end());
  {
    // The generator is shared by every context.
    static CriticalSection generatorLock;
    ScopedLock guard(generatorLock);
    std::mt19937& generator = ShuffleGenerator();
    // Each element k swaps with a uniform pick from 0..k; with three addresses that gives 2×3 = 6
    // equally likely orders.
    for (size_t k = 1; k < order.size(); ++k) {
      std::uniform_int_distribution<size_t> pick(0, k);
      std::swap(order[k], order[pick(generator)]);
    }
  }
  // The map's iterators point into the old list, so both are rebuilt together.
  index_.clear();
  addresses_.clear();
  for (const SocketAddress& address : order) index_[address] = addresses_.insert(addresses_.end(), address);
}

void ServerContext::CopyAddresses(std::list<SocketAddress>& out) {
  ScopedLock guard(lock_);
  ShuffleOnce();
  out = addresses_;
}

void ServerContext::NotifyFailed(const SocketAddress& address) {
  ScopedLock guard(lock_);
  auto found = index_.find(address);
  if (found == index_.end()) return;
  // splice moves the node in place, so the map's iterator to it stays valid.
  addresses_.splice(addresses_.end(), addresses_, found->second);
}

bool ServerContext::AddFromDirEntities(const std::list<SmartPtr<DirEntity>>& entities, const char16_t* name) {
  std::u16string wanted = name ? std::u16string(name) : std::u16string();
  bool added = false;
  for (const SmartPtr<DirEntity>& entity : entities) {
    // An address rejected as invalid or already listed does not count as added.
    if (!entity || entity->type == 'D') continue;
    if (!wanted.empty() && entity->name != wanted) continue;
    if (AddAddress(entity->GetAddress())) added = true;
  }
  return added;
}

}  // namespace QAVAPI
