// The two ad networks. Both run the reply engine of AdNetworkClient; they
// differ in the request text, the cookie and what a click does.
#pragma once
#include <string>

#include "adclient/ad_network_client.h"

// Builds the request lines shared by both providers.
struct AdRequestText {
  // The contact address sent in the From header of Marlin requests.
  static constexpr const char* kContact = "ads@qav.example";
  // False when a text would break its line (control bytes).
  static bool Build(const std::string& version, const std::string& path, const std::string& host,
                    const std::string& product, const char* contact, const std::string& cookie, std::string& text);
};

class KestrelAdClient : public AdNetworkClient {
 public:
  using AdNetworkClient::AdNetworkClient;

 protected:
  bool BuildRequest(const std::string& path, const std::string& host, const std::string& cookie,
                    std::string& text) override;
};

class MarlinAdClient : public AdNetworkClient {
 public:
  using AdNetworkClient::AdNetworkClient;

  bool Click(QAVAPI::SmartPtr<AdRecord> record, int showCommand) override;
  QAVAPI::SmartPtr<AdRecord> GetCurrentAd() override;
  const std::string& Cookie() const { return cookie_; }

 protected:
  bool BuildRequest(const std::string& path, const std::string& host, const std::string& cookie,
                    std::string& text) override;
  void CaptureCookie(const std::string& reply) override;

 private:
  bool HandleClickReply(int showCommand);
  bool OpenClickLocation(int showCommand);
  bool OpenClickImage(int showCommand);
};
