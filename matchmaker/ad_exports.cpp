/*
 * Exposes the library's ad client to the game through C entry points; the client is created at
 * first use and adPicture remembers the last picture handed out so release can return it.
 */
#include "matchmaker/ad_exports.h"

#include "adclient/bannerkit.h"
#include "matchmaker/matchmaker.h"

namespace {
constexpr int kLanguage = 1;
constexpr int kShowCommand = 5;  // the browser shows itself
unsigned char* adPicture = nullptr;  // the picture last handed to the game
}  // namespace

AdInterface& mm_ad_client() {
  static AdInterface client;
  return client;
}

void mm_ad_start(const char* product) { mm_ad_client().Init(product, nullptr, kLanguage); }

void mm_ad_stop() {
  // Frees every picture still handed out.
  mm_ad_client().Shutdown();
  adPicture = nullptr;
}

extern "C" int matchmaker_ad_rgb_get(void** rgb, int* width, int* height) {
  int w = 0, h = 0;
  // A nonzero result from the client means no picture; each output pointer may be null.
  if (mm_ad_client().GetRGBImage(&adPicture, &w, &h) != 0) return 0;
  if (rgb) *rgb = adPicture;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

extern "C" int matchmaker_ad_release(void) {
  mm_ad_client().ReleaseRGBImage(adPicture);
  adPicture = nullptr;
  return 1;
}

extern "C" int matchmaker_ad_clicked(void) {
  mm_ad_client().AdClicked(kShowCommand);
  return 1;
}
