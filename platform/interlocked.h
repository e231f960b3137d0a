// Interlocked counter: increment and decrement return the new value.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

inline int32_t InterlockedIncrement(std::atomic<int32_t>& value) {
  return value.fetch_add(1, std::memory_order_acq_rel) + 1;
}

inline int32_t InterlockedDecrement(std::atomic<int32_t>& value) {
  return value.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

}  // namespace platform
