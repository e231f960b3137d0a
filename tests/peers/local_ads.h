// The ad side of the local service: the remote ad settings on the web
// server (the default ad server) and an emulated ad network serving an
// animated banner.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/ad_server.h"
#include "tests/peers/http_server.h"

class LocalAds {
 public:
  // products: the product names whose settings the web server serves (a
  // product names the settings' path); all of them get the same ads.
  LocalAds(httppeer::HttpServer& web, const std::vector<std::string>& products);
  bool Ok() const { return ok_; }
  uint16_t Port() const { return ads_.Port(); }

 private:
  adpeer::AdServer ads_;
  bool ok_ = false;
};
