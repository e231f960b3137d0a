// Start-up and clean-up of the socket library, counted as the platform
// counts them. Socket calls made while it is not started fail with 10093.
#pragma once
#include <cstdint>

namespace platform {

constexpr int kWsaNotInitialised = 10093;

// The version word holds the major version in its low byte; major 0 is
// refused with 10092. 0 on success, else the Winsock number (also the last error).
int SocketStartup(uint16_t version);
int SocketCleanup();
bool SocketLibraryStarted();

// For the socket calls: false (last error 10093) when not started.
bool SocketLibraryReady();

}  // namespace platform
