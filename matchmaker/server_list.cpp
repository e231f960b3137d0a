/*
 * Turns the game's directory-server text into addresses in the shared directory-server set.
 * mm_parse_server_list copies the text and cuts the copy at each semicolon. mm_split_host_port
 * splits each part at its first colon, and mm_add_directory_server adds each host and port.
 */
#include "matchmaker/server_list.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kit/socket_address.h"
#include "matchmaker/library_state.h"
#include "matchmaker/trace.h"

// The colon is overwritten with a terminator, so text is changed and host points into it. For
// example, "a:80x" gives host "a" and port 80, while "a:" gives port 0.
int mm_split_host_port(char* text, char** host, int* port) {
  char* colon = std::strchr(text, ':');
  if (!colon) {
    mm_trace("MM: Error: parsing host/port, no ':' seperator in \"%s\"\n", text);
    return 0;
  }
  *colon = '\0';
  *host = text;
  // atoi's reading (leading digits, none gives 0) without its overflow.
  long value = std::strtol(colon + 1, nullptr, 10);
  *port = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return 1;
}

int mm_add_directory_server(const char* host, int port) {
  mm_trace("MM: Adding server %s:%d\n", host, port);
  QAVAPI::SocketAddress address = QAVAPI::SocketAddress::FromHostPort(host, port);
  mm_state_get().directoryServers->AddAddress(address);
  return 1;
}

int mm_parse_server_list(const char* list) {
  // The split writes terminators, so it works on a copy and the caller's text is left unchanged. A
  // failed strdup returns 0 before anything is added.
  char* copy = strdup(list);
  if (!copy) return 0;
  int result = 1;
  char* part = copy;
  for (;;) {
    char* end = std::strchr(part, ';');
    if (end) *end = '\0';
    char* host = nullptr;
    int port = 0;
    if (!mm_split_host_port(part, &host, &port)) {
      mm_trace("MM: Error: Unable to parse hostname in server list.\n");
      result = 0;
      break;
    }
    mm_add_directory_server(host, port);
    // The last part has no semicolon after it, and it ends the loop after being added.
    if (!end) break;
    part = end + 1;
  }
  std::free(copy);
  return result;
}
