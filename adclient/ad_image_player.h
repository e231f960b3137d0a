// The ad picture the game displays: decodes an ad image file (GIF, JPEG or
// PNG), steps an animation through its frames on its own thread and hands
// the composed picture out as packed 8-bit RGB.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "adclient/worker_thread.h"
#include "platform/critical_section.h"
#include "platform/event.h"

// Bounds on what the decoder accepts. They apply to the whole process, since
// the decoder's resource limits do.
struct AdImageLimits {
  size_t maxFileBytes = 16u << 20;
  size_t maxWidth = 2048;
  size_t maxHeight = 2048;
  size_t maxPixels = 2048u * 1024u;  // per frame; also caps the RGB buffer
  size_t maxMemoryBytes = 128u << 20;  // its default also caps every single allocation
  size_t maxFrames = 512;
};

class AdImagePlayer : public WorkerThread {
 public:
  AdImagePlayer();  // starts the thread
  ~AdImagePlayer() override;

  int Run() override;
  int Start() override;

  // Decodes the first frame of imageFile and shows it; the player's thread
  // then decodes every frame of an animation and steps through them from
  // there. False when the file cannot be decoded or is refused (its frames'
  // count and sizes are checked at once, and an animation whose frames and
  // composed picture do not fit in the decoder's memory beside the ad on
  // show); the previous ad then stays, its loop restarted. A decode of the
  // frames of the file shown before is ended first. An animation whose
  // later frames' pixels turn out broken stays on its first frame.
  bool Show(const std::string& imageFile);
  // Gives the whole image, of at most maxBytes (the decode limits' file
  // size); false when it cannot be read or is larger.
  using Reader = std::function<bool(size_t maxBytes, std::string& bytes)>;
  // As Show, for the image read gives: a file that must be read in a way of
  // its own, such as one of the ad cache's.
  bool Show(const Reader& read);
  // Waits until every frame of the file shown last is decoded (or refused):
  // until then an animation does not step. True when done within ms.
  bool WaitForAllFrames(uint32_t ms);
  // A new buffer of width * height * 3 bytes with the shown picture; give it
  // back with Release. False (and *rgb null) when nothing is shown.
  bool GetRGBImage(unsigned char** rgb, int* width, int* height);
  // Frees a buffer from GetRGBImage; unknown addresses are ignored.
  void Release(unsigned char* rgb);
  void Pause(bool paused);
  // One animation step; the thread calls it when the frame's delay is over.
  // False when the step waits for the game to fetch the picture first.
  bool Advance();

  void SetAllowSceneSkipping(bool allow);
  // Milliseconds until the next step, -1 when none is due.
  int Delay();

  // Sets the decoder's limits for the process (the defaults apply without it).
  static void SetDecodeLimits(const AdImageLimits& limits);
  static AdImageLimits DecodeLimits();

 private:
  struct Frames;  // the decoder's images, kept out of this header

  void SetDelayFromCurrentFrame();
  // On the player's thread: every frame of the file shown last, unless a
  // Show or the stop ends the decode first.
  void DecodeAllFrames();
  // Ends the decode under way, once its frames are freed, and takes the
  // file it was for (null when none was waiting).
  std::shared_ptr<const std::string> EndDecode();
  // The shown picture as RGB, exported once per change of the picture.
  bool ExportPicture();

  platform::CriticalSection lock_;
  std::unique_ptr<Frames> frames_;
  int frameCount_ = 0;
  int frameIndex_ = 0;
  int delay_ = -1;
  bool allowSceneSkipping_ = true;
  bool fetched_ = false;
  bool paused_ = false;
  int loops_ = 0;
  std::unordered_set<unsigned char*> handedOut_;
  std::vector<unsigned char> picture_;  // RGB of the display while pictureValid_
  bool pictureValid_ = false;
  platform::Event wake_{false, false};
  // The file shown last while its frames after the first wait to be decoded.
  std::shared_ptr<const std::string> pendingBytes_;
  const char* pendingFormat_ = nullptr;
  bool decoding_ = false;  // the thread decodes pendingBytes_
  std::atomic<bool> abandon_{false};  // the decode under way is no longer wanted
  platform::Event decodeIdle_{true, true};
  uint64_t shown_ = 0;  // counts the files shown
  uint32_t shownTick_ = 0;
  platform::Event decoded_{true, true};
};
