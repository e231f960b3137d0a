// A reply's head as the download and the ad client's exchange read it, one
// line at a time (CR LF removed): interim 1xx replies are skipped, their
// lines counted in the head's limit; the final reply's fields of note are
// kept; and at its end one decision says how its body is framed (RFC 9112
// section 6.3), so that every reader takes the same bytes as the body.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/http_header.h"
#include "kit/status.h"

namespace QAVAPI {

// How a body ends, and where its bytes go.
struct HttpBodyFraming {
  enum class End {
    kNone,    // no body: the head ends the reply
    kLength,  // exactly `length` bytes; a close before them cuts the body short
    kChunks,  // the chunked coding, up to its last chunk
    kClose    // everything up to the close
  };
  End end = End::kClose;
  // kLength: the body's bytes. kChunks, kClose: the exact (decoded) bytes
  // the body must hold, -1 for any number.
  int64_t length = -1;
  // The file offset the bytes go at: where the range a 206 answers starts;
  // -1 when they replace the whole file.
  int64_t at = -1;
};

class HttpReplyHead {
 public:
  // The next line: QS_Pending while the final reply's head goes on,
  // QS_Success once its empty line is read, or the failure
  // (QS_HTTP_InvalidHeader, QS_HTTP_HeadTooLong).
  KitStatus OnLine(const char* line, size_t length);
  // The next line is a status line: the first, or one after an interim
  // reply.
  bool AtStatusLine() const { return atStatusLine_; }

  // How the body is framed, for a request that asked for the bytes from
  // rangeFrom on (-1: the whole resource): QS_Success, or
  // QS_HTTP_InvalidHeader for a framing no reader could agree on (a coding
  // other than chunked, a 206 that is not the range asked for, or that
  // says two lengths), or QS_WSAENOBUFS for a range beyond 32 bits.
  KitStatus DecideBody(int64_t rangeFrom, HttpBodyFraming* body) const;

  // The status line read last is the final reply's (not an interim one's).
  bool IsFinal() const;
  // The status of the reply being read; 0 until its status line was read.
  int32_t Status() const { return status_; }
  // -1 when none was given.
  int64_t ContentLength() const { return contentLength_; }
  bool Chunked() const { return codings_ == 1 && chunked_; }
  const std::string& ContentType() const { return contentType_; }
  // 0 without a readable Last-Modified; -1 for a date 32-bit time cannot hold.
  int32_t LastModified() const { return lastModified_; }
  // Every Location given could be read (true when there was none).
  bool LocationValid() const { return locationValid_; }
  const std::string& LocationHost() const { return locationHost_; }
  const std::string& LocationPath() const { return locationPath_; }
  // A 416's "bytes */N": N; -1 without one.
  int64_t UnsatisfiedTotal() const { return unsatisfiedTotal_; }

 private:
  // Forgets the fields of an interim reply.
  void StartReply();
  KitStatus OnHeader(const char* line, size_t length);

  HttpHeadRules rules_;
  bool atStatusLine_ = true;
  bool statusRead_ = false;
  int32_t status_ = 0;
  int64_t contentLength_ = -1;
  // A field was given, even one whose lines name nothing.
  bool lengthGiven_ = false;
  bool codingGiven_ = false;
  // The codings named over all Transfer-Encoding lines.
  int codings_ = 0;
  bool chunked_ = false;
  HttpRange range_;
  bool rangeRead_ = false;
  int64_t unsatisfiedTotal_ = -1;
  std::string contentType_;
  int32_t lastModified_ = 0;
  bool locationValid_ = true;
  std::string locationHost_;
  std::string locationPath_;
};

}  // namespace QAVAPI
