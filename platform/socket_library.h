// Start-up and clean-up of the socket library, counted as the platform
// counts them. Socket calls made while it is not started fail with 10093.
#pragma once
#include <cstdint>

namespace platform {

constexpr int kWsaNotInitialised = 10093;

// 0 on success.
int SocketStartup(uint16_t version);
int SocketCleanup();
bool SocketLibraryStarted();

}  // namespace platform
