// What the process holds, from /proc: resident memory, threads and open
// descriptors. Free heap memory is handed back first, so the resident size
// follows what is really in use.
#pragma once
#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mmtest {

inline long ResidentKb() {
  malloc_trim(0);
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kb;
}

inline int EntriesIn(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The listing itself holds one descriptor while it counts.
inline int OpenDescriptors() { return EntriesIn("/proc/self/fd") - 1; }
inline int Threads() { return EntriesIn("/proc/self/task"); }

// Sanitizers keep freed memory in quarantine and shadow it: resident
// memory says nothing about the library there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
#else
constexpr bool kMeasuresMemory = true;
#endif

}  // namespace mmtest
