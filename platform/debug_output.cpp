#include "platform/debug_output.h"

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
  if (FILE* file = std::fopen(target->c_str(), "a")) {
    std::fputs(text, file);
    std::fclose(file);
  }
}

void SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> guard(g_lock);
  Sink() = std::move(sink);
}

}  // namespace platform
