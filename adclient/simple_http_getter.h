// An HTTP/1.0 download into a file over NetCommInterface::SendRequest, for
// network interfaces that bring no HTTP client of their own.
#pragma once
#include <string>

#include "adclient/net_comm_interface.h"

class SimpleHTTPGetter {
 public:
  explicit SimpleHTTPGetter(NetCommInterface* owner) : owner_(owner) {}

  // Holds the state of one download: a second call before the first one's
  // done overwrites it.
  bool HTTPGet(const char* host, unsigned short port, const char* path, const char* localFile, int timeoutMs,
               AdDoneCallback done, void* user);
  // Saves the body of a 200 reply of type application/octet-stream into the
  // local file; false for any other reply.
  bool HandleReply(const std::string& reply);

  static void OnReply(bool ok, void* user);

 private:
  NetCommInterface* owner_;
  std::string localFile_;
  AdDoneCallback done_ = nullptr;
  void* user_ = nullptr;
  char* replyData_ = nullptr;
  int replyLength_ = 0;
};
