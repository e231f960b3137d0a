// Shared pieces of the login tests: a running kit, a login identity bound
// to emulated auth servers in a fixed order, and a key store file of the
// test's own.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/auth/auth_clock.h"
#include "kit/auth/auth_context.h"
#include "kit/auth/get_cert_op.h"
#include "kit/kit_core.h"
#include "tests/directory/request_test_util.h"
#include "tests/kit/kit_test_util.h"

namespace logintest {

using namespace QAVAPI;
using dirtest::Loopback;
using dirtest::Mode;
using dirtest::OrderedContext;
using dirtest::RunRequest;

inline std::vector<SocketAddress> Addresses(const std::vector<uint16_t>& ports) {
  std::vector<SocketAddress> addresses;
  for (uint16_t port : ports) addresses.push_back(Loopback(port));
  return addresses;
}

class LoginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    keyStore_ = ::testing::TempDir() + "login_ks_" + name;
    std::remove(keyStore_.c_str());
  }
  void TearDown() override {
    std::remove(keyStore_.c_str());
    ClearAuthTimeForTest();
  }

  SmartPtr<AuthContext> NewContext(const std::vector<uint16_t>& ports, const std::u16string& user = u"bob",
                                   const std::u16string& password = u"pwd") {
    SmartPtr<AuthContext> context = new AuthContext(user, u"QAV", password);
    context->SetKeyStorePath(keyStore_);
    context->SetServerContext(OrderedContext(Addresses(ports)));
    context->SetRequestTimeouts(20000, 20000, 20000);
    return context;
  }

  KitStatus Login(AuthContext* context, Mode mode, bool create = false) {
    SmartPtr<GetCertOp> op = new GetCertOp(context);
    op->SetCreateAccount(create);
    return RunRequest(op, mode, 60000);
  }

  std::string keyStore_;
  std::unique_ptr<KitCore> core_ = std::make_unique<KitCore>(true, true, false);
};

}  // namespace logintest
