// The chunked-body decoder on its own: every case fed whole, a byte at a
// time, and split in two at every point, with the same result each way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/http_chunked.h"

namespace {
using namespace QAVAPI;

// What one decode run ends with: the status of the last Feed call made, every byte the sink was
// handed, and whether the decoder reported the body's end. The defaults are success, no data and
// not finished.
struct Result {
  KitStatus status = QS_Success;
  std::string data;
  bool finished = false;
};

// Feeds input in pieces that end at each cut in turn and then at the input's end. Cuts must be
// ascending and at most input.size(), since end - at is unsigned. For a 10-byte input with cuts
// {3, 7} the calls get bytes [0,3), [3,7) and [7,10); with no cuts one call gets the whole input.
// Finished is read after the last call, whether or not it failed.
Result Decode(const std::string& input, const std::vector<size_t>& cuts) {
  ChunkedDecoder decoder;
  Result result;
  // The sink accepts every span and appends it, so data is exactly what the decoder passed on,
  // including what it passed before a later failure.
  const ChunkedDecoder::Sink sink = [&result](const unsigned char* data, size_t size) {
    result.data.append(reinterpret_cast<const char*>(data), size);
    return QS_Success;
  };
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  for (size_t end : ends) {
    result.status = decoder.Feed(reinterpret_cast<const unsigned char*>(input.data()) + at, end - at, sink);
    at = end;
    // Stopping at the first failure keeps that status from being overwritten by a later call on
    // the rest of the input.
    if (result.status != QS_Success) break;
  }
  result.finished = decoder.Finished();
  return result;
}

// One expectation: the input, the status after feeding all of it, the data the sink must have
// received, and whether the decoder must report the end.
struct Case {
  const char* name;
  std::string input;
  KitStatus status;
  std::string data;
  bool finished;
};

// A filler run exactly as long as the decoder's bound on framing bytes; the cases below add or
// drop a byte or two around it, so the passing and failing cases differ only by one byte of
// extension.
const std::string kFraming(ChunkedDecoder::kMaxFramingBytes, 'x');

// Each row must give the same status, data and end whether fed whole or split. A size of 16 hex
// digits up to 7fff... is taken, while 2^63 or more fails with QS_WSAENOBUFS rather than
// QS_HTTP_InvalidHeader. In the last row the one-byte chunk "a" has already reached the sink when
// the trailers push the shared count past the bound.
std::vector<Case> Cases() {
  return {
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", QS_Success, "hello world", true},
      {"upper and lower hex", "B\r\nhello world\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", QS_Success,
       "hello worldabcdefghijklmnopqrstuvwxyz", true},
      {"extensions", "5;a=1;b=\"x;y\"\r\nhello\r\n0;last\r\n\r\n", QS_Success, "hello", true},
      {"blanks before an extension", "5 \t ;a\r\nhello\r\n0 \r\n\r\n", QS_Success, "hello", true},
      {"leading zeros", "0000000000000000000005\r\nhello\r\n00\r\n\r\n", QS_Success, "hello", true},
      {"trailers", "5\r\nhello\r\n0\r\nA: 1\r\nContent-Length: 9\r\n\r\n", QS_Success, "hello", true},
      {"empty body", "0\r\n\r\n", QS_Success, "", true},
      {"bytes after the end", "5\r\nhello\r\n0\r\n\r\nmore\r\n", QS_Success, "hello", true},
      {"binary data", std::string("3\r\n\r\n\0\r\n0\r\n\r\n", 13), QS_Success, std::string("\r\n\0", 3), true},
      {"cut in the data", "5\r\nhel", QS_Success, "hel", false},
      {"cut in the trailers", "5\r\nhello\r\n0\r\nA: 1\r\n", QS_Success, "hello", false},
      {"no digits", "\r\nhello", QS_HTTP_InvalidHeader, "", false},
      {"only an extension", ";a\r\n", QS_HTTP_InvalidHeader, "", false},
      {"not hex", "g\r\n", QS_HTTP_InvalidHeader, "", false},
      {"sign", "-5\r\nhello", QS_HTTP_InvalidHeader, "", false},
      {"hex prefix", "0x5\r\nhello", QS_HTTP_InvalidHeader, "", false},
      {"leading blank", " 5\r\nhello", QS_HTTP_InvalidHeader, "", false},
      {"digits after a blank", "5 6\r\nhello", QS_HTTP_InvalidHeader, "", false},
      {"size line ended by LF", "5\nhello", QS_HTTP_InvalidHeader, "", false},
      {"LF in an extension", "5;a\nb\r\nhello", QS_HTTP_InvalidHeader, "", false},
      {"CR without LF", "5\rhello", QS_HTTP_InvalidHeader, "", false},
      {"data longer than its size", "5\r\nhello!\r\n0\r\n\r\n", QS_HTTP_InvalidHeader, "hello", false},
      {"data without CR LF", "5\r\nhello0\r\n\r\n", QS_HTTP_InvalidHeader, "hello", false},
      {"trailer ended by LF", "0\r\nA: 1\n\r\n", QS_HTTP_InvalidHeader, "", false},
      {"trailer with a lone CR", "0\r\nA\rB\r\n\r\n", QS_HTTP_InvalidHeader, "", false},
      {"final line not CR LF", "0\r\n\rX", QS_HTTP_InvalidHeader, "", false},
      {"largest size", "7fffffffffffffff\r\nabc", QS_Success, "abc", false},
      {"size of 2^63", "8000000000000000\r\n", QS_WSAENOBUFS, "", false},
      {"size beyond 64 bits", "100000000000000000\r\n", QS_WSAENOBUFS, "", false},
      {"framing at its bound", "5;" + kFraming.substr(1) + "\r\nhello\r\n0\r\n\r\n", QS_Success, "hello", true},
      {"extension past the bound", "5;" + kFraming + "\r\nhello", QS_HTTP_HeadTooLong, "", false},
      {"endless size line", "5;" + kFraming + kFraming, QS_HTTP_HeadTooLong, "", false},
      {"endless leading zeros", std::string(ChunkedDecoder::kMaxFramingBytes + 17, '0') + "5\r\n",
       QS_HTTP_HeadTooLong, "", false},
      {"trailers past the bound", "0\r\n" + kFraming.substr(4) + "\r\nX\r\n\r\n", QS_HTTP_HeadTooLong, "", false},
      {"extensions and trailers share the bound",
       "1;" + kFraming.substr(0, 40000) + "\r\na\r\n0\r\n" + kFraming.substr(0, 30000) + "\r\n\r\n",
       QS_HTTP_HeadTooLong, "a", false},
  };
}

// For each case the feed plans are: no cuts (whole), a cut at every byte (one byte per call), and
// a single cut at each inner point. For "0\r\n\r\n" (5 bytes) that is {}, {1,2,3,4}, {1}, {2}, {3}
// and {4}: six runs.
TEST(ChunkedDecoder, WholeByteByByteAndSplitAnywhere) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<size_t>> feeds = {{}};
    std::vector<size_t> bytes;
    // Every inner cut point 1 .. size-1; for an empty or one-byte input this stays empty and only
    // the whole feed runs.
    for (size_t i = 1; i < c.input.size(); ++i) bytes.push_back(i);
    // Inputs of 1000 bytes or more are fed only whole: each single-cut plan reruns the whole
    // input, so the number of bytes fed grows with the square of the length.
    if (c.input.size() < 1000) {
      feeds.push_back(bytes);
      for (size_t i = 1; i < c.input.size(); ++i) feeds.push_back({i});
    }
    for (const auto& cuts : feeds) {
      const Result result = Decode(c.input, cuts);
      // The message names the status and the number of cuts, so a failing plan can be told apart:
      // 0 is the whole feed and 1 a single split.
      ASSERT_EQ(result.status, c.status) << StatusToString(result.status) << " after " << cuts.size() << " cuts";
      ASSERT_EQ(result.data, c.data) << cuts.size() << " cuts";
      ASSERT_EQ(result.finished, c.finished) << cuts.size() << " cuts";
    }
  }
}

// The sink refuses any span that would take it past 3 bytes. "ab" fits; "cd" would make 4 and is
// refused whole, so kept ends as "ab", which also shows the sink got "cd" in one call, since a
// call with "c" alone would have been taken.
TEST(ChunkedDecoder, AFailureOfTheSinkStopsItAndStays) {
  ChunkedDecoder decoder;
  std::string kept;
  const ChunkedDecoder::Sink sink = [&kept](const unsigned char* data, size_t size) {
    if (kept.size() + size > 3) return QS_WSAENOBUFS;
    kept.append(reinterpret_cast<const char*>(data), size);
    return QS_Success;
  };
  const std::string first = "2\r\nab\r\n2\r\ncd\r\n";
  const std::string rest = "0\r\n\r\n";
  EXPECT_EQ(decoder.Feed(reinterpret_cast<const unsigned char*>(first.data()), first.size(), sink), QS_WSAENOBUFS);
  // The failure stays: the second Feed returns the same error instead of reading the final chunk,
  // and Finished stays false.
  EXPECT_EQ(decoder.Feed(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), sink), QS_WSAENOBUFS);
  EXPECT_EQ(kept, "ab");
  EXPECT_FALSE(decoder.Finished());
}

}  // namespace
