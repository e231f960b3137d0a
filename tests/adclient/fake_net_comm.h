// A NetCommInterface that answers from a script instead of the network:
// each request gets the next scripted reply (an empty script refuses the
// request), and every request is recorded. done runs on a thread of its
// own, as the kit's pump would run it, and before SendRequest returns.
#pragma once
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "adclient/net_comm_interface.h"

struct FakeExchange {
  std::string host;
  unsigned short port = 0;
  std::string text;
};

struct FakeReply {
  bool ok = true;  // false: the exchange fails (no connection, time-out)
  std::string bytes;
};

class FakeNetComm : public NetCommInterface {
 public:
  void Script(std::vector<FakeReply> replies) { replies_.assign(replies.begin(), replies.end()); }
  void Add(const std::string& bytes) { replies_.push_back({true, bytes}); }
  void AddFailure() { replies_.push_back({false, ""}); }
  // Forgets the script and the record.
  void Clear() {
    replies_.clear();
    exchanges.clear();
  }

  bool SendRequest(const char* host, unsigned short port, const char* requestText, int, char** replyData,
                   int* replyLength, AdDoneCallback done, void* user) override {
    if (!host || port == 0 || !requestText || !replyData || !replyLength || !done) return false;
    exchanges.push_back({host, port, requestText});
    if (replies_.empty()) return false;
    FakeReply reply = replies_.front();
    replies_.pop_front();
    current_ = reply.bytes;
    std::thread pump([&] {
      *replyData = current_.empty() ? nullptr : &current_[0];
      *replyLength = static_cast<int>(current_.size());
      done(reply.ok, user);
    });
    pump.join();
    return true;
  }

  std::vector<FakeExchange> exchanges;

 private:
  std::deque<FakeReply> replies_;
  std::string current_;
};
