/*
 * Builds an animated banner image and registers it, with its ad page and click target, on an ad
 * server, and serves the matching ad settings from the given web server. Banner paints the whole
 * banner at one animation step. AnimatedBanner turns the steps into frames: a full first frame,
 * then only the animated rectangle for each later step. It writes them to a temporary image file
 * and reads the bytes back. LocalAds builds the image first and registers nothing if that fails.
 */
#include "tests/peers/local_ads.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/adclient/ad_test_images.h"
#include "tests/peers/banner_canvas.h"

namespace {

constexpr int kWidth = 468;
constexpr int kHeight = 60;
constexpr adtest::Rgb kNight{18, 22, 46};
constexpr adtest::Rgb kGold{222, 178, 60};
constexpr adtest::Rgb kBronze{120, 84, 30};
constexpr adtest::Rgb kMist{190, 196, 214};
constexpr adtest::Rgb kEmber{200, 52, 36};
constexpr adtest::Rgb kFlame{250, 120, 40};
constexpr adtest::Rgb kAsh{70, 60, 80};
constexpr adtest::Rgb kCream{255, 244, 214};

// The animated part: three arrows lighting up in turn towards the button,
// whose colour follows. Every step repaints only this rectangle.
constexpr int kStepX = 270, kStepY = 12, kStepWidth = 186, kStepHeight = 36;
// Both the number of arrows and the number of frames; the button lights up only at the last step
// (2).
constexpr int kSteps = 3;

// The whole banner as it shows at animation step `step`.
BannerCanvas Banner(int step) {
  BannerCanvas canvas(kWidth, kHeight, kNight);
  canvas.Border(0, 0, kWidth, kHeight, 3, kGold);
  canvas.Border(5, 5, kWidth - 10, kHeight - 10, 1, kBronze);
  canvas.Text(16, 10, 4, "DUSKHOLLOW", kGold);
  canvas.Text(17, 43, 1, "THE SPRING LADDER IS OPEN - JOIN TODAY!", kMist);
  for (int arrow = 0; arrow < kSteps; ++arrow) {
    // Arrows sit at x = 274, 292 and 310; only the one whose index equals step is lit.
    canvas.Text(kStepX + 4 + arrow * 18, kStepY + 8, 3, ">", arrow == step ? kFlame : kAsh);
  }
  const std::string label = "PLAY NOW";
  // Button spans x 332 to 456, which is the right edge of the step rectangle (270 + 186), so each
  // cropped frame holds every pixel that changes.
  int buttonX = kStepX + 62, buttonWidth = kStepWidth - 62;
  canvas.Fill(buttonX, kStepY, buttonWidth, kStepHeight, step == kSteps - 1 ? kFlame : kEmber);
  canvas.Border(buttonX, kStepY, buttonWidth, kStepHeight, 2, kGold);
  // Centres the label in the 124-pixel button from its measured width.
  canvas.Text(buttonX + (buttonWidth - BannerCanvas::TextWidth(label, 2)) / 2, kStepY + 11, 2, label, kCream);
  return canvas;
}

// A 468x60 banner in frames of 0.4 s, looping: the whole banner at the
// first step, then the animated part repainted at each further step.
bool AnimatedBanner(std::string& bytes) {
  std::vector<adtest::Frame> frames;
  adtest::Frame first;
  first.width = kWidth;
  first.height = kHeight;
  first.rgb = Banner(0).Crop(0, 0, kWidth, kHeight);
  first.delay = 40;
  frames.push_back(first);
  for (int step = 1; step < kSteps; ++step) {
    adtest::Frame frame;
    frame.width = kStepWidth;
    frame.height = kStepHeight;
    frame.x = kStepX;
    frame.y = kStepY;
    // Later frames are placed at (270, 12) and cover only the step rectangle, so the rest of the
    // first frame stays on screen.
    frame.rgb = Banner(step).Crop(kStepX, kStepY, kStepWidth, kStepHeight);
    frame.delay = 40;
    frames.push_back(frame);
  }
  // mkstemp fills in the XXXXXX and creates the file; its descriptor is closed because WriteImage
  // opens the file by path.
  char path[] = "/tmp/local-ads-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  bool ok = adtest::WriteImage(path, frames, 0);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  // The file is removed whether or not the write succeeded; success needs both the write result
  // and a non-empty read-back.
  std::remove(path);
  bytes = data.str();
  return ok && !bytes.empty();
}

}  // namespace

LocalAds::LocalAds(httppeer::HttpServer& web, const std::vector<std::string>& products) {
  std::string banner;
  // On failure ok_ stays false and neither server gets any ad script.
  if (!AnimatedBanner(banner)) return;
  ads_.OnPage("/adtag", "/click?id=1", "/img/local-banner.gif", "Play Duskhollow online");
  ads_.OnImage("/img/local-banner.gif", banner);
  // A click leads to the web server's root page.
  ads_.OnRedirect("/click?id=1", "http://127.0.0.1:" + std::to_string(web.Port()) + "/");
  // Points the ad client at this ad server's own port and its /adtag page.
  const std::string settings = "AdServer=127.0.0.1\nAdServerPort=" + std::to_string(ads_.Port()) +
                               "\nAdTag=/adtag\nAdRotation=30\n";
  for (const std::string& product : products) {
    // Each product has its own settings path, and all of them serve the same text.
    web.On("/Bannerkit/" + product + "/BannerkitRem.cfg", httppeer::Reply(200, settings));
  }
  ok_ = true;
}
