// Every allocation of the program is counted through the C library's own
// entry points, so a peak covers operator new and the records' calloc.
// Include it in one file of a program only: it replaces malloc and free.
#pragma once
#include <malloc.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace heappeak {

inline std::atomic<long long> liveBytes{0};
inline std::atomic<long long> peakBytes{0};

inline void Count(long long delta) {
  long long now = liveBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
  long long peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

inline long long Usable(void* block) { return block ? static_cast<long long>(malloc_usable_size(block)) : 0; }

// Starts a new peak from what the program holds now.
inline long long Restart() {
  long long now = liveBytes.load();
  peakBytes.store(now);
  return now;
}

}  // namespace heappeak

extern "C" {
void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  heappeak::Count(heappeak::Usable(block));
  return block;
}
void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  heappeak::Count(heappeak::Usable(block));
  return block;
}
void* realloc(void* block, size_t size) {
  long long before = heappeak::Usable(block);
  void* moved = __libc_realloc(block, size);
  if (moved || size == 0) heappeak::Count(heappeak::Usable(moved) - before);
  return moved;
}
void free(void* block) {
  heappeak::Count(-heappeak::Usable(block));
  __libc_free(block);
}
}
