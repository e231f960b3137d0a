// How the ad client reaches the network: a raw request/reply exchange that
// each binding implements, and an HTTP download into a file that defaults
// to one built on that exchange.
#pragma once

class SimpleHTTPGetter;

// Called once when a request ends; ok only when it succeeded.
using AdDoneCallback = void (*)(bool ok, void* user);

class NetCommInterface {
 public:
  NetCommInterface() = default;
  virtual ~NetCommInterface();
  NetCommInterface(const NetCommInterface&) = delete;
  NetCommInterface& operator=(const NetCommInterface&) = delete;

  // Sends requestText to host:port, collects the HTTP reply (the final
  // head, then the body as that head frames it, decoded; nothing when the
  // server closes without a word) and calls done once from another thread;
  // a reply that breaks its framing or is cut short fails. *replyData and
  // *replyLength describe the reply only while done runs. False (done never
  // called) when the request did not start.
  virtual bool SendRequest(const char* host, unsigned short port, const char* requestText, int timeoutMs,
                           char** replyData, int* replyLength, AdDoneCallback done, void* user) = 0;
  // Fetches path from host:port into localFile, an empty file the caller
  // made, and calls done once; a body beyond AdReplyLimit fails. One
  // download at a time per interface.
  virtual bool HTTPGet(const char* host, unsigned short port, const char* path, const char* localFile,
                       int timeoutMs, AdDoneCallback done, void* user);

 private:
  SimpleHTTPGetter* simpleGetter_ = nullptr;
};
