#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/settings.h"

namespace platform {
namespace {
std::mutex g_lock;
DebugOutputSink& Sink() {
  static DebugOutputSink sink;
  return sink;
}
}  // namespace

void OutputDebugStringA(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> guard(g_lock);
  if (Sink()) {
    Sink()(text);
    return;
  }
  auto target = GetSetting("QAV_DEBUG_OUTPUT");
  if (!target || target->empty()) return;
  if (*target == "stderr") {
    std::fputs(text, stderr);
    return;
  }
  // The open does not wait: a pipe nobody reads loses the line rather
  // than holding the thread that logs (and every other one at the lock).
  int fd = open(target->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return;
  int flags = fcntl(fd, F_GETFL);
  FILE* file = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "a");
  if (file == nullptr) {
    close(fd);
    return;
  }
  std::fputs(text, file);
  std::fclose(file);
}

void SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> guard(g_lock);
  Sink() = std::move(sink);
}

}  // namespace platform
