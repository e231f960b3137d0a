/*
 * Tests AuthContext's per-server session cache, the login data it writes and its key store file,
 * then AuthPeerData's validity and expiry. ContextTest gives each test its own key store file and
 * pins the auth clock at 1000000, so ages are set by moving that clock. A session 299 s old is
 * still handed out, one 300 s old is dropped, and storing sweeps entries idle for more than 300 s.
 * PeerDataTest pins the auth clock to the server's time and builds identities with MakePeerData.
 * The last test also freezes the platform tick to fire the refresh timer by hand.
 */
#include "kit/auth/auth_context.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>

#include "kit/auth/auth_clock.h"
#include "kit/auth/auth_session.h"
#include "kit/kit_core.h"
#include "kit/write_buffer.h"
#include "platform/tick.h"
#include "tests/login/auth_fixtures.h"

namespace logintest {
namespace {

using namespace QAVAPI;

SocketAddress Address(int port) { return SocketAddress::FromHostPort("127.0.0.1", port); }

// Each session gets a random 16-byte Blowfish key, and only the id differs between sessions.
SmartPtr<AuthSession> NewSession(uint16_t id) {
  Blowfish cipher;
  cipher.SetRandomKey(16);
  return new AuthSession(1, id, cipher, 4);
}

// Copies the written bytes into a string so they compare directly with literals.
std::string Bytes(const WriteBuffer& out) { return std::string(reinterpret_cast<const char*>(out.Data()), out.Length()); }

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is named after the test so no two tests share a store, and it is removed first so
    // nothing left from an earlier run is read.
    path_ = ::testing::TempDir() + "ctx_ks_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(path_.c_str());
    context_->SetKeyStorePath(path_);
    // Tests move this clock forward themselves, and TearDown clears it.
    SetAuthTimeForTest(1000000);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    ClearAuthTimeForTest();
  }
  bool FileExists() { return std::ifstream(path_).good(); }

  std::string path_;
  SmartPtr<AuthContext> context_ = new AuthContext(u"bob", u"QAV", u"pwd");
};

TEST_F(ContextTest, FindSessionHandsOutTheOldestFreshSessionAndDropsStaleOnes) {
  SmartPtr<AuthSession> older = NewSession(1);
  SetAuthTimeForTest(1000100);
  SmartPtr<AuthSession> newer = NewSession(2);
  // The age counts from each session's own time, not from when it was stored. older dates from
  // 1000000 and newer from 1000100, though both are stored at 1000100.
  EXPECT_EQ(context_->StoreSession(Address(1), older), 0);
  context_->StoreSession(Address(1), newer);
  // Storing a null session adds nothing that FindSession later hands out: the finds below return
  // older, then newer, then none.
  context_->StoreSession(Address(1), nullptr);

  SetAuthTimeForTest(1000000 + 299);
  EXPECT_EQ(context_->FindSession(Address(1)).get(), older.get()) << "used 299 s ago: still fresh";
  EXPECT_EQ(context_->FindSession(Address(1)).get(), newer.get()) << "handed out sessions leave the cache";
  EXPECT_FALSE(context_->FindSession(Address(1)));

  // older is stored again and is 300 s old at 1000300. FindSession drops it, yet the server's
  // entry is still counted.
  context_->StoreSession(Address(1), older);
  SetAuthTimeForTest(1000000 + 300);
  EXPECT_FALSE(context_->FindSession(Address(1))) << "used 300 s ago: dropped";
  EXPECT_FALSE(context_->FindSession(Address(2)));
  EXPECT_EQ(context_->CachedServerCount(), 1u) << "the entry stays with its new stamp";
}

TEST_F(ContextTest, StoringSweepsEntriesIdleForMoreThan300Seconds) {
  context_->StoreSession(Address(1), NewSession(1));
  // The first entry was stored at 1000000. Storing at 1000301 finds it idle for 301 s and sweeps
  // it, leaving only Address(2).
  SetAuthTimeForTest(1000000 + 301);
  context_->StoreSession(Address(2), NewSession(2));
  EXPECT_EQ(context_->CachedServerCount(), 1u);
  EXPECT_TRUE(context_->FindSession(Address(2)));
}

TEST_F(ContextTest, NewPeerDataEmptiesTheSessionCache) {
  context_->StoreSession(Address(1), NewSession(1));
  // Setting new peer data drops every cached session.
  context_->SetPeerData(new AuthPeerData());
  EXPECT_EQ(context_->CachedServerCount(), 0u);
  EXPECT_FALSE(context_->FindSession(Address(1)));
}

TEST_F(ContextTest, LoginDataCarriesCommunitiesInMapOrderAndTheStoredKeys) {
  WriteBuffer empty;
  context_->WriteLoginData(empty);
  EXPECT_EQ(Bytes(empty), std::string("\0\1\3\0Q\0A\0V\0\0\0", 12));

  context_->AddCommunity(u"A");
  // Communities come out in map order, so A precedes QAV whatever order they were added in, and
  // the two keys follow as their raw 8 bytes.
  context_->AddCommunity(u"QAV");
  context_->AddKey("12345678");
  context_->AddKey("abcdefgh");
  WriteBuffer full;
  context_->WriteLoginData(full);
  std::string expected("\0\2\1\0A\0\3\0Q\0A\0V\0\1\0\6\x11\0\2", 20);
  expected += "12345678abcdefgh";
  EXPECT_EQ(Bytes(full), expected);

  WriteBuffer hashes;
  context_->WriteCommunityHashes(hashes, std::string(16, 'c'));
  EXPECT_EQ(Bytes(hashes), std::string(1, '\0'));
}

TEST_F(ContextTest, KeyStoreChangesAreWrittenOnlyWhenSomethingChanged) {
  // Updating an empty store writes no file.
  context_->UpdateKeyStore(100, 100);
  EXPECT_FALSE(FileExists()) << "an empty store is not written";
  // Adding a key writes the file at once.
  context_->AddKey("12345678");
  EXPECT_TRUE(FileExists());
  std::remove(path_.c_str());
  context_->RemoveKey("87654321");
  EXPECT_FALSE(FileExists()) << "no match, no write";
  // Removing the last key rewrites the file, and loading it back gives an empty store.
  context_->RemoveKey("12345678");
  ASSERT_TRUE(FileExists());
  EXPECT_TRUE(context_->KeyStoreEntries().empty());
  EXPECT_TRUE(context_->LoadKeyStore());
  EXPECT_TRUE(context_->KeyStoreEntries().empty());
}

class PeerDataTest : public ::testing::Test {
 protected:
  // Pinning the auth clock to the server's time lets MakePeerData's timestamps line up with
  // ServerNow.
  void SetUp() override { SetAuthTimeForTest(static_cast<int32_t>(peers::ServerNow())); }
  void TearDown() override { ClearAuthTimeForTest(); }
  peers::AuthIssuer issuer_{peers::TestAuthKeys(), 77};
};

TEST_F(PeerDataTest, ValidOnlyWithBlockCertificateAndPrivateKey) {
  SmartPtr<AuthPeerData> empty = new AuthPeerData();
  EXPECT_FALSE(empty->IsValid());
  // Empty peer data counts as expired at any margin and has 0 seconds left.
  EXPECT_TRUE(empty->IsExpired(0));
  EXPECT_EQ(empty->SecondsLeft(), 0);
  EXPECT_TRUE(MakePeerData(issuer_, 3600)->IsValid());
  // Built without the private key, the identity is not valid even though its certificates are.
  EXPECT_FALSE(MakePeerData(issuer_, 3600, 0, false)->IsValid());
}

TEST_F(PeerDataTest, ExpiryCountsOnTheServerClock) {
  SmartPtr<AuthPeerData> local = MakePeerData(issuer_, 200);
  // IsExpired(margin) is true once fewer than margin seconds remain. 200 s left is not expired at
  // 120, while 100 s left is.
  EXPECT_FALSE(local->IsExpired(120));
  EXPECT_NEAR(local->SecondsLeft(), 200, 1);
  EXPECT_TRUE(MakePeerData(issuer_, 100)->IsExpired(120));

  // The server runs 1000 s ahead: its certificate's times are 1000 s later.
  SmartPtr<AuthPeerData> ahead = MakePeerData(issuer_, 100, 1000);
  // The certificate times and the delta both move by 1000 and cancel, leaving 100 s. That is
  // expired at margin 120 but not at 60.
  EXPECT_TRUE(ahead->IsExpired(120));
  EXPECT_FALSE(ahead->IsExpired(60));
  EXPECT_NEAR(ahead->SecondsLeft(), 100, 1);
}

TEST_F(PeerDataTest, ExtremeClockOffsetsDoNotOverflow) {
  SmartPtr<AuthPeerData> data = MakePeerData(issuer_, 100);
  // A delta of INT_MAX makes the identity expired even at margin INT_MAX, and SecondsLeft is 0
  // rather than a wrapped value.
  SmartPtr<AuthPeerData> far = new AuthPeerData(data->Certificate(), data->PubKeyBlock(), data->PrivateKey(),
                                                INT_MAX, data->Certificate2());
  EXPECT_TRUE(far->IsExpired(INT_MAX));
  EXPECT_EQ(far->SecondsLeft(), 0);
  SmartPtr<AuthPeerData> behind = new AuthPeerData(data->Certificate(), data->PubKeyBlock(), data->PrivateKey(),
                                                   INT_MIN, data->Certificate2());
  // With INT_MIN the certificate lies far in the server's future, so it is neither expired nor
  // left with zero seconds.
  EXPECT_FALSE(behind->IsExpired(INT_MIN));
  EXPECT_GT(behind->SecondsLeft(), 0);
}

// A core pumped by hand with a frozen tick: the refresh timer fires exactly
// when its delay has passed.
TEST_F(PeerDataTest, AutoRefreshFiresTwoMinutesBeforeExpiryAtTheEarliest) {
  // The tick stays at 5000 until AdvanceTickCount moves it, so the timer fires only when the test
  // says.
  platform::FreezeTickCount(5000);
  {
    KitCore core(false, false, false);
    SmartPtr<AuthContext> context = new AuthContext(u"bob", u"QAV", u"pwd");
    context->SetKeyStorePath(::testing::TempDir() + "ctx_ks_timer");
    context->SetPeerData(MakePeerData(issuer_, 130));
    context->SetAutoRefresh(true);
    context->ScheduleRefresh();
    core.Pump(0);
    // With 130 s left, two minutes before expiry would be only 10 s away, yet the timer waits 120
    // s. Nothing happens at 119999 ms, and the fetch starts at 120000 ms.
    platform::AdvanceTickCount(119999);
    core.Pump(0);
    EXPECT_EQ(context->GetStatus(), QS_None) << "130 s left: the delay is at least 120 s";
    platform::AdvanceTickCount(1);
    // Several pumps let the fetch run to its end. With no servers configured it ends in
    // QS_ServerReq_NoServersSpecified.
    for (int i = 0; i < 5; ++i) core.Pump(0);
    EXPECT_EQ(context->GetStatus(), QS_ServerReq_NoServersSpecified) << "the timer started a fetch";
    // The timer is stopped and pumped out before the core goes out of scope.
    context->StopRefreshTimer();
    core.Pump(0);
  }
  // Puts the real tick back for the tests that follow.
  platform::ResetTickOffset();
}

}  // namespace
}  // namespace logintest
