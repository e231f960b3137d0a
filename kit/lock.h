// The kit's re-entrant lock and its counted guard.
#pragma once
#include "platform/critical_section.h"

namespace QAVAPI {

using CriticalSection = platform::CriticalSection;

// Enters on construction; leaves as often as it entered, also when an
// exception unwinds. Release drops the lock early (before calling out).
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& lock) : lock_(lock) {
    lock_.Enter();
    count_ = 1;
  }
  ~ScopedLock() {
    while (count_ > 0) Release();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void Release() {
    if (count_ > 0) {
      --count_;
      lock_.Leave();
    }
  }
  void Enter() {
    lock_.Enter();
    ++count_;
  }
  unsigned Count() const { return count_; }

 private:
  CriticalSection& lock_;
  unsigned count_ = 0;
};

}  // namespace QAVAPI
