#include "adclient/ad_image_player.h"

#include <dlfcn.h>

#include <Magick++.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "adclient/gif_frames.h"
#include "adclient/png_chunks.h"
#include "platform/debug_output.h"
#include "platform/regular_file.h"
#include "platform/tick.h"

namespace {

// Only these coders may run, whatever a file's name or content claims: the
// decoder otherwise picks its coder by content (SVG, MVG, scripts...).
// Writing is allowed for the same three so that a host may make test images.
// No single allocation may exceed the memory limit: a chunk that claims a
// huge length would otherwise be allocated before it is read.
std::string DecoderPolicy(size_t maxMemoryBytes) {
  return "<policymap>"
         "<policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>"
         "<policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>"
         "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
         "<policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>"
         "<policy domain=\"coder\" rights=\"read|write\" pattern=\"{GIF,JPEG,PNG}\"/>"
         "<policy domain=\"system\" name=\"max-memory-request\" value=\"" +
         std::to_string(maxMemoryBytes) + "\"/></policymap>";
}

std::mutex limitsLock;
AdImageLimits limits;  // guarded by limitsLock

// The decoder refuses a count equal to its area and list-length limits; the
// checks after decoding are the exact ones.
size_t Above(size_t limit) { return limit < SIZE_MAX ? limit + 1 : limit; }

void ApplyLimits(const AdImageLimits& l) {
  Magick::ResourceLimits::width(l.maxWidth);
  Magick::ResourceLimits::height(l.maxHeight);
  Magick::ResourceLimits::area(Above(l.maxPixels));
  Magick::ResourceLimits::memory(l.maxMemoryBytes);
  Magick::ResourceLimits::map(l.maxMemoryBytes);
  // No pixel cache on disk: an image that does not fit in memory is refused.
  Magick::ResourceLimits::disk(0);
  Magick::ResourceLimits::listLength(Above(l.maxFrames));
  // Decoding runs on the calling thread only; no worker threads in the game.
  Magick::ResourceLimits::thread(1);
}

// The decoder keeps process-wide state that it cannot fully release: once
// used, it stays loaded even when a game unloads this library, so a new
// load finds it as it was instead of losing that state.
void KeepDecoderLoaded() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&MagickCore::MagickCoreGenesis), &info) != 0 && info.dli_fname) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

void SetUpDecoder() {
  static std::once_flag once;
  std::call_once(once, [] {
    KeepDecoderLoaded();
    Magick::InitializeMagick(nullptr);
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    MagickCore::SetMagickSecurityPolicy(DecoderPolicy(AdImageLimits().maxMemoryBytes).c_str(),
                                        exception);
    MagickCore::DestroyExceptionInfo(exception);
    if (MagickCore::IsRightsAuthorized(MagickCore::CoderPolicyDomain, MagickCore::ReadPolicyRights,
                                       "SVG")) {
      // The format checks below still keep other coders out.
      platform::OutputDebugStringA("AdImagePlayer: the decoder's coder policy is not in force\n");
    }
    std::lock_guard<std::mutex> hold(limitsLock);
    ApplyLimits(limits);
  });
}

// The coder for a file's signature; null for anything but GIF, JPEG, PNG.
const char* SniffFormat(const std::string& data) {
  static const char kPng[] = "\x89PNG\r\n\x1a\n";
  if (data.compare(0, 6, "GIF87a") == 0 || data.compare(0, 6, "GIF89a") == 0) return "GIF";
  if (data.compare(0, 8, kPng, 8) == 0) return "PNG";
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
      static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF)
    return "JPEG";
  return nullptr;
}

bool FrameFits(const Magick::Image& frame, const char* format, const AdImageLimits& l) {
  size_t columns = frame.columns(), rows = frame.rows();
  return frame.magick() == format && columns > 0 && rows > 0 && columns <= l.maxWidth &&
         rows <= l.maxHeight && columns <= l.maxPixels / rows;
}

// An image of at most the size limit, of a format the player knows.
bool ReadAdImage(const AdImagePlayer::Reader& read, std::string& bytes, const char*& format) {
  if (!read(AdImagePlayer::DecodeLimits().maxFileBytes, bytes)) return false;
  format = SniffFormat(bytes);
  if (!format) return false;
  // Text and profile chunks may expand far beyond the file and the
  // decoder's limits, and the player shows pixels only.
  if (std::strcmp(format, "PNG") == 0) bytes = PngPixelChunks(bytes);
  return true;
}

enum class Decode {
  kAll,
  kFirst,  // the decoder stops reading after the first frame
};

// What ends a decode before its last frame: the decoder asks after each one.
struct DecodeStop {
  const std::atomic<bool>& abandon;
  platform::Event& stop;
};

MagickCore::MagickBooleanType GoOnDecoding(const char*, const MagickCore::MagickOffsetType,
                                           const MagickCore::MagickSizeType, void* stopping) {
  const DecodeStop& end = *static_cast<const DecodeStop*>(stopping);
  return end.abandon || end.stop.Wait(0) ? MagickCore::MagickFalse : MagickCore::MagickTrue;
}

// False when the file is refused; *overBudget then tells whether the
// decoder ran out of its memory.
bool DecodeAdImage(const std::string& data, const char* format, Decode what, std::vector<Magick::Image>& frames,
                   const DecodeStop* end = nullptr, bool* overBudget = nullptr) {
  AdImageLimits l = AdImagePlayer::DecodeLimits();
  bool ignored;
  bool& exhausted = overBudget ? *overBudget : ignored;
  exhausted = false;
  try {
    Magick::ReadOptions options;
    // Named coder: the decoder does not guess from the content.
    MagickCore::CopyMagickString(options.imageInfo()->magick, format, MaxTextExtent);
    if (what == Decode::kFirst) {
      options.imageInfo()->scene = 0;
      options.imageInfo()->number_scenes = 1;
    }
    if (end) {
      MagickCore::SetImageInfoProgressMonitor(options.imageInfo(), GoOnDecoding,
                                              const_cast<DecodeStop*>(end));
    }
    // Read in place: a Magick::Blob would copy the whole file first.
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    Magick::insertImages(&frames,
                         MagickCore::BlobToImage(options.imageInfo(), data.data(), data.size(), exception));
    // The frames keep the reader's monitor; the steps that compose them must not.
    for (Magick::Image& frame : frames) MagickCore::SetImageProgressMonitor(frame.image(), nullptr, nullptr);
    try {
      // Releases the record itself when it throws, as Magick++'s own reads rely on.
      Magick::throwException(exception, options.quiet());
      MagickCore::DestroyExceptionInfo(exception);
    } catch (const Magick::Warning&) {
      // A warning still leaves the frames that were read.
    }
  } catch (const Magick::ErrorResourceLimit&) {
    exhausted = true;
    return false;
  } catch (const std::exception&) {
    return false;
  }
  if (frames.empty() || frames.size() > l.maxFrames) return false;
  try {
    for (Magick::Image& frame : frames) {
      // Coders also report on the frame itself: warnings pass, errors do not.
      const MagickCore::ExceptionType severity = frame.constImage()->exception.severity;
      exhausted = severity == MagickCore::ResourceLimitError;
      if (severity >= MagickCore::ErrorException) return false;
      if (!FrameFits(frame, format, l)) return false;
      // The game gets RGB: a CMYK JPEG is converted, not read as RGB.
      if (frame.colorSpace() == MagickCore::CMYKColorspace)
        frame.colorSpace(MagickCore::sRGBColorspace);
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

GifFrameLimits GifLimits() {
  AdImageLimits l = AdImagePlayer::DecodeLimits();
  return GifFrameLimits{l.maxWidth, l.maxHeight, l.maxPixels, l.maxFrames};
}

// The decoder's bytes for a pixel of a GIF frame: a colour-mapped image
// keeps an index beside each pixel.
constexpr size_t kFrameBytesPerPixel = sizeof(MagickCore::PixelPacket) + sizeof(MagickCore::IndexPacket);

// True when frames of that many pixels fit in the decoder's memory beside
// all it holds now.
bool FitsBesideDecoded(size_t pixels) {
  const size_t limit = AdImagePlayer::DecodeLimits().maxMemoryBytes;
  const MagickCore::MagickSizeType used = MagickCore::GetMagickResource(MagickCore::MemoryResource);
  return used <= limit && pixels <= (limit - used) / kFrameBytesPerPixel;
}

// Hundredths of a second to milliseconds; no delay means 100 ms.
int FrameDelayMs(const Magick::Image& frame) {
  uint64_t hundredths = frame.animationDelay();
  if (hundredths == 0) return 100;
  return static_cast<int>(std::min<uint64_t>(hundredths * 10, INT_MAX));
}

}  // namespace

struct AdImagePlayer::Frames {
  std::vector<Magick::Image> decoded;
  Magick::Image display;
  size_t current = 0;  // index into decoded, valid while decoded is not empty

  bool DisplayValid() const { return display.columns() != 0 && display.rows() != 0; }
  size_t Iterations() const { return decoded.empty() ? 0 : decoded.front().animationIterations(); }
};

AdImagePlayer::AdImagePlayer() : WorkerThread(nullptr) {
  SetUpDecoder();
  frames_ = std::make_unique<Frames>();
  Start();
}

AdImagePlayer::~AdImagePlayer() {
  Stop();
  for (unsigned char* buffer : handedOut_) delete[] buffer;
  handedOut_.clear();
}

int AdImagePlayer::Start() {
  int running = WorkerThread::Start();
  wake_.Reset();
  return running;
}

void AdImagePlayer::SetDecodeLimits(const AdImageLimits& l) {
  SetUpDecoder();
  std::lock_guard<std::mutex> hold(limitsLock);
  limits = l;
  ApplyLimits(l);
}

AdImageLimits AdImagePlayer::DecodeLimits() {
  std::lock_guard<std::mutex> hold(limitsLock);
  return limits;
}

void AdImagePlayer::SetDelayFromCurrentFrame() {
  bool steps = !frames_->decoded.empty() && frames_->DisplayValid() && frameCount_ >= 2;
  delay_ = steps ? FrameDelayMs(frames_->decoded[frames_->current]) : -1;
}

bool AdImagePlayer::Show(const std::string& imageFile) {
  return Show([&imageFile](size_t maxBytes, std::string& bytes) {
    return platform::ReadRegularFile(imageFile, maxBytes, bytes);
  });
}

bool AdImagePlayer::Show(const Reader& read) {
  // A decode of the file shown before would compete for the decoder's memory.
  std::shared_ptr<const std::string> previousPending = EndDecode();
  uint64_t shownBefore;
  {
    std::lock_guard<platform::CriticalSection> hold(lock_);
    shownBefore = shown_;
  }
  // Only the first frame's pixels are decoded here, before the lock is
  // taken: the game sees it at once and its fetches never wait on the
  // decoder. An animation's frames are counted and sized from its blocks
  // first, so the file is refused for too many or too large frames as
  // before, and for frames that with the composed picture (a copy of the
  // first frame) do not fit beside what is shown; the player's thread
  // decodes every frame for the steps that follow. Where the blocks cannot
  // tell what the decoder reads, every frame is decoded here instead.
  auto bytes = std::make_shared<std::string>();
  const char* format = nullptr;
  GifFrames scan;
  scan.frames = 1;
  std::vector<Magick::Image> decoded;
  bool ok = ReadAdImage(read, *bytes, format);
  if (ok && std::strcmp(format, "GIF") == 0) {
    scan = ScanGifFrames(*bytes, GifLimits());
    ok = scan.reading != GifFrames::Reading::kRefused;
  }
  bool whole = scan.reading == GifFrames::Reading::kUnknown;
  if (ok && !whole && scan.frames > 1) ok = FitsBesideDecoded(scan.pixels + scan.firstPixels);
  if (ok && whole) {
    bool overBudget = false;
    if (DecodeAdImage(*bytes, format, Decode::kAll, decoded, nullptr, &overBudget)) {
      ok = decoded.size() == 1 || FitsBesideDecoded(decoded.front().columns() * decoded.front().rows());
    } else {
      // Later frames the decoder cannot read leave the first one, as they
      // do when they turn out broken on the player's thread.
      decoded.clear();
      whole = false;
      scan.frames = 1;
      ok = !overBudget;
    }
  }
  ok = ok && (whole || DecodeAdImage(*bytes, format, Decode::kFirst, decoded));
  std::lock_guard<platform::CriticalSection> hold(lock_);
  if (ok) {
    frames_->decoded.swap(decoded);
    frames_->display = frames_->decoded.front();
    frames_->current = 0;
    frameCount_ = static_cast<int>(frames_->decoded.size());
    frameIndex_ = 0;
    pictureValid_ = false;
    ++shown_;
    shownTick_ = platform::GetTickCount();
    pendingBytes_.reset();
    if (!whole && scan.frames > 1) {
      pendingBytes_ = std::move(bytes);
      pendingFormat_ = format;
      decoded_.Reset();
    } else {
      decoded_.Set();
    }
  } else if (shown_ == shownBefore && !pendingBytes_) {
    // The ad on show keeps its decode, from the start.
    pendingBytes_ = std::move(previousPending);
  }
  SetDelayFromCurrentFrame();
  loops_ = 0;
  wake_.Set();
  return ok;
}

bool AdImagePlayer::WaitForAllFrames(uint32_t ms) { return decoded_.Wait(ms); }

std::shared_ptr<const std::string> AdImagePlayer::EndDecode() {
  std::shared_ptr<const std::string> pending;
  {
    std::lock_guard<platform::CriticalSection> hold(lock_);
    pending.swap(pendingBytes_);
    if (decoding_) abandon_ = true;
  }
  decodeIdle_.Wait(platform::kInfinite);
  return pending;
}

void AdImagePlayer::DecodeAllFrames() {
  std::shared_ptr<const std::string> bytes;
  const char* format = nullptr;
  uint64_t shown = 0;
  {
    std::lock_guard<platform::CriticalSection> hold(lock_);
    if (!pendingBytes_) return;
    bytes = pendingBytes_;
    format = pendingFormat_;
    shown = shown_;
    decoding_ = true;
    abandon_ = false;
    decodeIdle_.Reset();
  }
  std::vector<Magick::Image> all;
  const DecodeStop end{abandon_, stopEvent_};
  bool ok = DecodeAdImage(*bytes, format, Decode::kAll, all, &end);
  {
    std::lock_guard<platform::CriticalSection> hold(lock_);
    decoding_ = false;
    // Not ended, and no file shown since then has replaced this one.
    if (!abandon_ && !stopEvent_.Wait(0) && shown == shown_ && pendingBytes_ == bytes) {
      pendingBytes_.reset();
      if (ok) {
        // The first frame is on show already, unchanged: only the steps
        // start. The display takes the same pixels from the new frames, so
        // the first decode's copy is freed: the frames and one composed
        // picture are all the animation holds.
        frames_->decoded.swap(all);
        frames_->display = frames_->decoded.front();
        // The frame given up shares its pixels with the display it was: let
        // go of it under the lock, as every other use of the display is.
        all.clear();
        frameCount_ = static_cast<int>(frames_->decoded.size());
        SetDelayFromCurrentFrame();
        if (delay_ >= 0 && frameIndex_ == 0) {
          // The first frame's delay counts from when it was shown.
          uint32_t elapsed = platform::GetTickCount() - shownTick_;
          delay_ = elapsed < static_cast<uint32_t>(delay_) ? delay_ - static_cast<int>(elapsed) : 0;
        }
      }
      decoded_.Set();
    }
  }
  // Frames nobody wants are freed before a waiting Show measures what the
  // decoder holds.
  all.clear();
  decodeIdle_.Set();
}

bool AdImagePlayer::Advance() {
  std::lock_guard<platform::CriticalSection> hold(lock_);
  if (!fetched_ && !allowSceneSkipping_) {
    delay_ = 100;  // held until the game has fetched the picture
    return false;
  }
  fetched_ = false;
  pictureValid_ = false;
  Frames& f = *frames_;
  size_t iterations = f.Iterations();
  try {
    if (frameIndex_ <= 0) {
      ++frameIndex_;  // the first frame stays for a second delay
    } else if (frameIndex_ == frameCount_) {
      ++loops_;
      if (iterations == 0 || static_cast<size_t>(loops_) < iterations) {
        f.current = 0;
        f.display = f.decoded.front();
        frameIndex_ = 1;
      }
    } else if (static_cast<size_t>(frameIndex_) < f.decoded.size()) {
      f.current = static_cast<size_t>(frameIndex_);
      ++frameIndex_;
      const Magick::Image& frame = f.decoded[f.current];
      Magick::Geometry page = frame.page();
      f.display.composite(frame, page.xOff(), page.yOff(),
                          frame.matte() ? MagickCore::OverCompositeOp
                                        : MagickCore::ReplaceCompositeOp);
    }
  } catch (const std::exception&) {
    // A frame that cannot be composed is skipped; the timing goes on.
  }
  if (iterations != 0 && static_cast<size_t>(loops_) >= iterations)
    delay_ = -1;
  else
    SetDelayFromCurrentFrame();
  return true;
}

bool AdImagePlayer::ExportPicture() {
  if (pictureValid_) return true;
  size_t columns = frames_->display.columns(), rows = frames_->display.rows();
  try {
    picture_.resize(columns * rows * 3);
    frames_->display.write(0, 0, columns, rows, "RGB", MagickCore::CharPixel, picture_.data());
  } catch (const std::exception&) {
    picture_.clear();
    return false;
  }
  pictureValid_ = true;
  return true;
}

bool AdImagePlayer::GetRGBImage(unsigned char** rgb, int* width, int* height) {
  std::lock_guard<platform::CriticalSection> hold(lock_);
  *rgb = nullptr;
  if (!frames_->DisplayValid()) return false;
  size_t columns = frames_->display.columns(), rows = frames_->display.rows();
  size_t maxPixels = DecodeLimits().maxPixels;
  // Every shown picture passed this check when decoded; the export relies on it.
  if (columns > INT_MAX || rows > INT_MAX || columns > maxPixels / rows) return false;
  // The game asks every frame; the picture changes only with the animation.
  if (!ExportPicture()) return false;
  unsigned char* block = new (std::nothrow) unsigned char[picture_.size()];
  if (!block) return false;
  std::memcpy(block, picture_.data(), picture_.size());
  handedOut_.insert(block);
  fetched_ = true;
  *width = static_cast<int>(columns);
  *height = static_cast<int>(rows);
  *rgb = block;
  return true;
}

void AdImagePlayer::Release(unsigned char* rgb) {
  std::lock_guard<platform::CriticalSection> hold(lock_);
  if (handedOut_.erase(rgb) != 0) delete[] rgb;
}

void AdImagePlayer::Pause(bool paused) {
  {
    std::lock_guard<platform::CriticalSection> hold(lock_);
    paused_ = paused;
  }
  if (!paused) wake_.Set();
}

void AdImagePlayer::SetAllowSceneSkipping(bool allow) {
  std::lock_guard<platform::CriticalSection> hold(lock_);
  allowSceneSkipping_ = allow;
}

int AdImagePlayer::Delay() {
  std::lock_guard<platform::CriticalSection> hold(lock_);
  return delay_;
}

int AdImagePlayer::Run() {
  platform::Event* events[] = {&stopEvent_, &wake_};
  for (;;) {
    DecodeAllFrames();
    uint32_t timeout;
    {
      std::lock_guard<platform::CriticalSection> hold(lock_);
      timeout = (paused_ || delay_ < 0) ? platform::kInfinite : static_cast<uint32_t>(delay_);
    }
    int signalled = platform::Event::WaitAny(events, 2, timeout);
    if (signalled == 0) return 0;
    if (signalled == 1) continue;  // a new file, a new delay or the end of a pause
    bool paused;
    {
      std::lock_guard<platform::CriticalSection> hold(lock_);
      paused = paused_;
    }
    if (!paused) Advance();
  }
}
