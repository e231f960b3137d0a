// Captures the debugger output line by line while it lives.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace mmtest {

class DebugLines {
 public:
  DebugLines() {
    platform::SetDebugOutputSink([this](const std::string& text) {
      std::lock_guard<std::mutex> guard(mutex_);
      lines_.push_back(text);
    });
  }
  ~DebugLines() { platform::SetDebugOutputSink(nullptr); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  // The lines so far, which are then forgotten.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }
  // Only the lines of the interface ("MM: ").
  std::vector<std::string> TakeInterfaceLines() {
    std::vector<std::string> all = Take();
    std::vector<std::string> interface;
    for (const std::string& line : all) {
      if (line.rfind("MM: ", 0) == 0) interface.push_back(line);
    }
    return interface;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace mmtest
