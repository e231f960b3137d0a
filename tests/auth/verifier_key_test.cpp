/*
 * Tests where the process-wide verifier key comes from: the built-in key, a file loaded directly,
 * the once-per-process load from the working directory, and a path named by the QAV_VERIFIER_KEY
 * setting. The fixture gives each test a fresh temporary directory and resets the shared key
 * before and after. A key is judged by whether it accepts a public-key block signed by the service
 * key or by a second generated key.
 */
#include "kit/auth/verifier_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kit/auth/auth_pub_key_block.h"
#include "kit/auth/verifier_key_builtin.h"
#include "platform/settings.h"
#include "tests/crypto_support/blob_builder.h"
#include "tests/crypto_support/test_keys.h"

using namespace QAVAPI;
using qavtest::RefKey;
using qavtest::RefRandom;

namespace {

class VerifierKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qav_verifier_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ResetVerifierKeyForTest();
  }
  void TearDown() override {
    // The override is cleared before the reset so that no later test starts from this test's
    // setting.
    platform::ClearSettingOverride("QAV_VERIFIER_KEY");
    ResetVerifierKeyForTest();
    // Files go first because rmdir removes only an empty directory.
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(dir_.c_str());
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
    return path;
  }
  // A key block signed by signer: what the verifier key must accept.
  std::string BlockSignedBy(const RefKey& signer) {
    // The body lists other_'s public key, and the signer signs that body.
    std::string body = qavtest::PubKeyBlockBody({1, 0, 0}, 5, {qavtest::DerPublicKey(other_)});
    return qavtest::SignBlob(signer, body, random_);
  }
  bool VerifierAccepts(const std::string& blob) {
    SmartPtr<AuthPubKeyBlock> block = UnpackAuthBlob<AuthPubKeyBlock>(blob.data(), static_cast<unsigned>(blob.size()));
    return block->VerifySignature(VerifierKey());
  }

  std::string dir_;
  std::vector<std::string> files_;
  RefRandom random_{91};
  // Members initialize in declaration order, so random_ exists before other_ is generated from it.
  RefKey other_ = qavtest::GenerateKey(512, 160, random_);
};

TEST_F(VerifierKeyTest, BuiltInKeyIsThePublicHalfOfTheServiceKey) {
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kBuiltinVerifierKey), sizeof(kBuiltinVerifierKey)),
            qavtest::ServiceKeyPublicDer());
  ASSERT_TRUE(VerifierKey().HasPublicKey());
  EXPECT_FALSE(VerifierKey().HasPrivateKey());
  EXPECT_EQ(VerifierKey().P().numBits(), 2048);
  EXPECT_TRUE(VerifierAccepts(BlockSignedBy(qavtest::ServiceKey())));
  EXPECT_FALSE(VerifierAccepts(BlockSignedBy(other_)));
  // Reading VerifierKey alone does not try the file.
  EXPECT_FALSE(VerifierFileTried());
}

TEST_F(VerifierKeyTest, MissingFileKeepsTheBuiltInKey) {
  EXPECT_FALSE(LoadVerifierKeyFile(dir_ + "/" + kVerifierKeyFileName));
  EXPECT_TRUE(VerifierFileTried());
  EXPECT_TRUE(VerifierAccepts(BlockSignedBy(qavtest::ServiceKey())));
}

TEST_F(VerifierKeyTest, ValidFileReplacesTheKey) {
  std::string path = WriteFile(kVerifierKeyFileName, qavtest::DerPublicKey(other_));
  EXPECT_TRUE(LoadVerifierKeyFile(path));
  EXPECT_TRUE(VerifierAccepts(BlockSignedBy(other_)));
  EXPECT_FALSE(VerifierAccepts(BlockSignedBy(qavtest::ServiceKey())));
}

TEST_F(VerifierKeyTest, GarbledOrEmptyFileLeavesNoKey) {
  std::string good = qavtest::DerPublicKey(other_);
  // The inputs are an empty file, bytes that are not DER, and half of a valid key. Each is loaded
  // after a reset, and a failed load leaves no key at all rather than the built-in one, so even
  // the service key's blocks are refused.
  for (const std::string& bytes : {std::string(), std::string("garbage"), good.substr(0, good.size() / 2)}) {
    ResetVerifierKeyForTest();
    EXPECT_FALSE(LoadVerifierKeyFile(WriteFile(kVerifierKeyFileName, bytes)));
    EXPECT_FALSE(VerifierKey().HasPublicKey());
    EXPECT_FALSE(VerifierAccepts(BlockSignedBy(qavtest::ServiceKey())));
  }
}

TEST_F(VerifierKeyTest, TheFileIsTriedOncePerProcess) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  WriteFile(kVerifierKeyFileName, qavtest::DerPublicKey(other_));
  // With no argument, the load reads kVerifierKeyFileName from the working directory, here the
  // temporary directory.
  LoadVerifierKeyFileOnce();
  EXPECT_TRUE(VerifierAccepts(BlockSignedBy(other_)));
  WriteFile(kVerifierKeyFileName, "garbage");
  LoadVerifierKeyFileOnce();
  EXPECT_TRUE(VerifierKey().HasPublicKey()) << "a second context does not read the file again";
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(VerifierKeyTest, SettingNamesTheStartupKey) {
  platform::SetSettingOverride("QAV_VERIFIER_KEY", WriteFile("deploy.der", qavtest::DerPublicKey(other_)));
  // After the reset, the key comes from the file the setting names.
  ResetVerifierKeyForTest();
  EXPECT_TRUE(VerifierAccepts(BlockSignedBy(other_)));
  EXPECT_FALSE(VerifierAccepts(BlockSignedBy(qavtest::ServiceKey())));
  // A path that does not exist leaves no key, rather than falling back to the built-in one.
  platform::SetSettingOverride("QAV_VERIFIER_KEY", dir_ + "/absent.der");
  ResetVerifierKeyForTest();
  EXPECT_FALSE(VerifierKey().HasPublicKey()) << "a wrong setting fails closed";
}

}  // namespace
