/*
 * Sends a hand-built HTTP/1.0 GET through the owner's SendRequest. The request gets this object as
 * the callback's user pointer, along with the addresses of replyData_ and replyLength_. OnReply
 * copies the reply those fields describe, then passes either false or HandleReply's verdict to the
 * caller's done callback. HandleReply accepts only a 200 status with an octet-stream content type
 * and writes the body to localFile_.
 */
#include "adclient/simple_http_getter.h"

#include "adclient/path_util.h"
#include "adclient/text_util.h"
#include "platform/control_bytes.h"

bool SimpleHTTPGetter::HTTPGet(const char* host, unsigned short port, const char* path, const char* localFile,
                               int timeoutMs, AdDoneCallback done, void* user) {
  if (host == nullptr || path == nullptr || localFile == nullptr || done == nullptr) return false;
  // Blanks and control characters would end the request line or start a
  // header line of their own.
  if (platform::HasControlBytes(host, true) || platform::HasControlBytes(path, true)) return false;
  localFile_ = localFile;
  done_ = done;
  user_ = user;
  // Connection: close asks the server to end the connection once the reply is sent.
  std::string request = std::string("GET ") + path + " HTTP/1.0\r\n" + "Host: " + host + "\r\n" +
                        "Connection: close\r\n\r\n";
  return owner_->SendRequest(host, port, request.c_str(), timeoutMs, &replyData_, &replyLength_, OnReply, this);
}

void SimpleHTTPGetter::OnReply(bool ok, void* user) {
  auto* self = static_cast<SimpleHTTPGetter*>(user);
  if (!ok) {
    self->replyData_ = nullptr;
    self->replyLength_ = 0;
    self->done_(false, self->user_);
    return;
  }
  std::string reply;
  if (self->replyData_ != nullptr && self->replyLength_ > 0) {
    reply.assign(self->replyData_, static_cast<size_t>(self->replyLength_));
  }
  self->done_(self->HandleReply(reply), self->user_);
}

bool SimpleHTTPGetter::HandleReply(const std::string& reply) {
  size_t statusEnd = reply.find('\n');
  if (statusEnd == std::string::npos) return false;
  // The status line only has to contain "200" somewhere, as in "HTTP/1.0 200 OK".
  if (reply.substr(0, statusEnd).find("200") == std::string::npos) return false;
  static const std::string kContentType = "content-type: ";
  long typeAt = FindNoCase(reply, kContentType);
  if (typeAt < 0) return false;
  size_t valueAt = static_cast<size_t>(typeAt) + kContentType.size();
  size_t lineFeed = reply.find('\n', valueAt);
  if (lineFeed == std::string::npos) return false;
  // "Content-Type: Application/Octet-Stream\r\n" passes: LineValue drops the CR and ToLower
  // removes the case difference.
  if (ToLower(LineValue(reply, valueAt, lineFeed)) != "application/octet-stream") return false;
  long bodyAt = FindHeaderEnd(reply);
  if (bodyAt < 0) return false;
  // Everything from the header end to the end of the reply is saved, with no length check.
  return SaveStringToFile(localFile_, std::string_view(reply).substr(static_cast<size_t>(bodyAt)));
}
