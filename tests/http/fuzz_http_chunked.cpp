// Feeds arbitrary bytes to the chunked-body decoder, whole and split at a
// point the first byte chooses: both ways give the same data, status and
// end, and never more data than bytes fed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/http_chunked.h"

using namespace QAVAPI;

namespace {

struct Outcome {
  KitStatus status = QS_Success;
  std::string data;
  bool finished = false;
};

Outcome Decode(const uint8_t* data, size_t size, size_t cut) {
  ChunkedDecoder decoder;
  Outcome outcome;
  const ChunkedDecoder::Sink sink = [&outcome](const unsigned char* bytes, size_t length) {
    outcome.data.append(reinterpret_cast<const char*>(bytes), length);
    return QS_Success;
  };
  outcome.status = decoder.Feed(data, cut, sink);
  if (outcome.status == QS_Success) outcome.status = decoder.Feed(data + cut, size - cut, sink);
  outcome.finished = decoder.Finished();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % size;
  ++data;
  --size;
  const Outcome whole = Decode(data, size, 0);
  const Outcome split = Decode(data, size, cut < size ? cut : size);
  if (whole.status != split.status || whole.data != split.data || whole.finished != split.finished) __builtin_trap();
  if (whole.data.size() > size) __builtin_trap();
  if (whole.finished && whole.status != QS_Success) __builtin_trap();
  return 0;
}
