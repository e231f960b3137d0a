// A service test whose web host (the message of the day's) is a loopback
// web server of the test's own.
#pragma once
#include <gtest/gtest.h>

#include "platform/settings.h"
#include "tests/matchmaker/service_fixture.h"
#include "tests/peers/http_server.h"

namespace mmtest {

class WebServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(web_.Ok());
    platform::SetSettingOverride("QAV_WEB_HOST", web_.Host());
  }
  void TearDown() override {
    ServiceTest::TearDown();
    platform::ClearSettingOverride("QAV_WEB_HOST");
  }

  httppeer::HttpServer web_;
};

}  // namespace mmtest
