// Pings the way a game's frame loop does until no request of the library is
// pending.
#pragma once
#include <chrono>

#include "tests/matchmaker/interface.h"

// The last ping's result: 0 when every request ended well. A minute bounds
// the wait, so a benchmark whose service stopped answering still ends.
inline int SettlePings() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int result;
  do {
    result = matchmaker_ping();
  } while (result == 2 && std::chrono::steady_clock::now() < deadline);
  return result;
}
