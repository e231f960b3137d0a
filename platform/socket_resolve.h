// IPv4 addresses from text: dotted form first, then a name lookup.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Four decimal parts 0-255 separated by dots; the address in network order.
bool ParseDottedIPv4(const std::string& text, uint32_t* networkOrder);
// The first IPv4 address of a host name, blocking. Names under ".invalid"
// fail and "localhost" is the loopback address without a lookup.
bool ResolveHostIPv4(const std::string& name, uint32_t* networkOrder);
std::string FormatDottedIPv4(uint32_t networkOrder);

}  // namespace platform
