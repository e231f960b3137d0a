// The crypto's only shared state: the count of generators made and the
// process-wide verifier key.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/auth/blowfish.h"
#include "kit/auth/md5_random.h"
#include "kit/auth/verifier_key.h"

using namespace QAVAPI;

namespace {

// Eight threads each build 50 generators at once, and all 400 seeds must differ. Each thread also
// keys a Blowfish cipher from a random 8-byte key, so that path runs concurrently as well.
TEST(CryptoThreads, GeneratorsMadeAtOnceGetDifferentSeeds) {
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::vector<std::string>> seeds(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own seeds[t], so the vectors need no lock.
    threads.emplace_back([&seeds, t] {
      for (int i = 0; i < kEach; ++i) {
        MD5Random random;
        seeds[static_cast<size_t>(t)].push_back(random.SeedForTest());
        Blowfish cipher;
        EXPECT_TRUE(cipher.SetRandomKey(8));
      }
    });
  }
  // Joining before the set is built ensures every thread's writes are finished and visible.
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : seeds) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

// Six threads race to load a file that does not exist, and each must find the attempt marked as
// made and a public key still present. The reset on both sides keeps the process-wide key from
// leaking into other tests.
TEST(CryptoThreads, VerifierFileIsTriedOnceWhateverTheRace) {
  ResetVerifierKeyForTest();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([] {
      LoadVerifierKeyFileOnce("/nonexistent/qav/_qavkver.pub");
      EXPECT_TRUE(VerifierFileTried());
      // The key is read under VerifierKeyLock because other threads may be loading it at the same
      // moment.
      ScopedLock guard(VerifierKeyLock());
      EXPECT_TRUE(VerifierKey().HasPublicKey());
    });
  }
  for (std::thread& thread : threads) thread.join();
  ResetVerifierKeyForTest();
}

}  // namespace
