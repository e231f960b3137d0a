// The debugger output. Discarded unless QAV_DEBUG_OUTPUT says "stderr" or
// names a file to append to; tests capture it with a callback.
#pragma once
#include <functional>
#include <string>

namespace platform {

void OutputDebugStringA(const char* text);

using DebugOutputSink = std::function<void(const std::string&)>;
// Replaces the sink for this process (empty restores the setting's choice).
void SetDebugOutputSink(DebugOutputSink sink);

}  // namespace platform
