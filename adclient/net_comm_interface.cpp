/*
 * The default download makes one SimpleHTTPGetter over this interface on first use, reuses it for
 * later calls and frees it with the interface.
 */
#include "adclient/net_comm_interface.h"

#include "adclient/simple_http_getter.h"

NetCommInterface::~NetCommInterface() { delete simpleGetter_; }

bool NetCommInterface::HTTPGet(const char* host, unsigned short port, const char* path, const char* localFile,
                               int timeoutMs, AdDoneCallback done, void* user) {
  if (simpleGetter_ == nullptr) simpleGetter_ = new SimpleHTTPGetter(this);
  return simpleGetter_->HTTPGet(host, port, path, localFile, timeoutMs, done, user);
}
