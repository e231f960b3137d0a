// The exit of a library whose ad settings come from a server that streams
// without end.
#pragma once
#include <chrono>
#include <functional>

#include "platform/settings.h"
#include "tests/adclient/wait_until.h"
#include "tests/matchmaker/interface.h"
#include "tests/peers/http_server.h"

// Header lines without end, or a body without end.
inline httppeer::HttpReply EndlessReply(bool head) {
  httppeer::HttpReply reply = httppeer::Reply(200);
  (head ? reply.endlessHead : reply.endlessBody) = true;
  return reply;
}

// The milliseconds matchmaker_exit takes once web streams to the library
// that start brought up; a minute when it never streamed.
// The ad client's replies may hold 256 MiB meanwhile, so that an endless
// body is still being read at the exit.
inline long long ExitWhileStreamingMs(httppeer::HttpServer& web, const std::function<int()>& start) {
  platform::SetSettingOverride("QAV_AD_REPLY_LIMIT", "268435456");
  const uint64_t before = web.StreamedBytes();
  long long took = 60000;
  if (start() == 1 && WaitUntil([&] { return web.StreamedBytes() > before; })) {
    const auto begin = std::chrono::steady_clock::now();
    matchmaker_exit();
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  }
  platform::ClearSettingOverride("QAV_AD_REPLY_LIMIT");
  return took;
}

// A bound for a busy machine: an exit that cancels takes a few milliseconds.
constexpr long long kPromptExitMs = 500;
