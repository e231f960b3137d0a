// The ad client's network interface over the service kit: an exchange
// (connect, send the request text with its terminating zero, read the
// reply's head and then its body as HTTP frames it, as the download does)
// and HTTP downloads into a file, each a kit operation whose completion
// calls the ad client's callback. Requests are refused once the kit stops,
// so nothing is started that no one would deliver.
#pragma once
#include <cstdint>

#include "adclient/net_comm_interface.h"
#include "kit/async_op.h"
#include "kit/byte_buffer.h"
#include "kit/http_reply_head.h"
#include "kit/op_tracker.h"
#include "kit/queue_socket.h"
#include "kit/socket_address.h"

class AdReqOp : public QAVAPI::AsyncOpWithTracker {
 public:
  AdReqOp(const QAVAPI::SocketAddress& address, QAVAPI::ByteBuffer* request, char** replyData, int* replyLength);
  ~AdReqOp() override;

 protected:
  void Execute() override;
  void Cleanup() override;
  bool HandleTrackedOp(QAVAPI::AsyncOp* op, int tag) override;

 private:
  // Queues the body's receive once the head is read.
  void ReceiveBody(const QAVAPI::HttpReplyHead& head);
  // Hands out the head and body as the reply.
  bool TakeReply(const std::string& head, const QAVAPI::ByteBuffer* body);

  QAVAPI::SmartPtr<QAVAPI::QueueSocket> socket_;
  QAVAPI::SocketAddress address_;
  QAVAPI::SmartPtr<QAVAPI::ByteBuffer> request_;
  char** replyData_;
  int* replyLength_;
  char* reply_ = nullptr;
  std::string head_;
};

class QAVNetCommInterface : public NetCommInterface {
 public:
  class AdCompletion : public QAVAPI::Completion {
   public:
    AdCompletion(AdDoneCallback done, void* user) : user_(user), done_(done) {}
    void Complete(QAVAPI::SmartPtr<QAVAPI::AsyncOp> op) override;

   private:
    void* user_;
    AdDoneCallback done_;
  };

  bool SendRequest(const char* host, unsigned short port, const char* requestText, int timeoutMs, char** replyData,
                   int* replyLength, AdDoneCallback done, void* user) override;
  bool HTTPGet(const char* host, unsigned short port, const char* path, const char* localFile, int timeoutMs,
               AdDoneCallback done, void* user) override;
};

// The most bytes one ad reply may hold, head and body ("QAV_AD_REPLY_LIMIT",
// default 4 MiB); a longer reply fails the exchange.
uint32_t AdReplyLimit();
