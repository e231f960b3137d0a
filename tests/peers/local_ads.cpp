#include "tests/peers/local_ads.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/adclient/ad_test_images.h"

namespace {

// Three 468x60 frames of half a second each, looping: a band sliding over
// a dark banner.
bool AnimatedBanner(std::string& bytes) {
  std::vector<adtest::Frame> frames;
  const adtest::Rgb colors[] = {{200, 40, 40}, {40, 160, 60}, {40, 80, 200}};
  for (int i = 0; i < 3; ++i) {
    adtest::Frame frame;
    frame.width = i == 0 ? 468 : 156;
    frame.height = 60;
    frame.x = i == 0 ? 0 : 156 * i;
    frame.color = colors[i];
    frame.delay = 50;
    frames.push_back(frame);
  }
  char path[] = "/tmp/local-ads-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  bool ok = adtest::WriteImage(path, frames, 0);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  std::remove(path);
  bytes = data.str();
  return ok && !bytes.empty();
}

}  // namespace

LocalAds::LocalAds(httppeer::HttpServer& web, const std::string& product) {
  std::string banner;
  if (!AnimatedBanner(banner)) return;
  ads_.OnPage("/adtag", "/click?id=1", "/img/local-banner.gif", "Play Duskhollow online");
  ads_.OnImage("/img/local-banner.gif", banner);
  ads_.OnRedirect("/click?id=1", "http://127.0.0.1:" + std::to_string(web.Port()) + "/");
  web.On("/Bannerkit/" + product + "/BannerkitRem.cfg",
         httppeer::Reply(200, "AdServer=127.0.0.1\nAdServerPort=" + std::to_string(ads_.Port()) +
                                  "\nAdTag=/adtag\nAdRotation=30\n"));
  ok_ = true;
}
