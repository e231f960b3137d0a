// The store shared between processes: this test process and qavreg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "tests/platform_store/scratch.h"

using namespace platform;

namespace {

// Fixture giving each test its own scratch store, which this process reaches through the setting
// override and qavreg reaches through its environment, so both sides open the same file.
class RegistryProcessTest : public ::testing::Test {
 protected:
  // The override must be in place before the first registry call of a test; TearDown clears it so
  // it does not outlive the fixture.
  void SetUp() override { SetSettingOverride("QAV_REGISTRY", store_); }
  void TearDown() override { ClearSettingOverride("QAV_REGISTRY"); }

  // qavreg gets only QAV_REGISTRY in its environment; tests read its exit status, standard output
  // and standard error from the returned Outcome.
  scratch::Outcome Qavreg(const std::vector<std::string>& args) {
    return scratch::Run(QAVREG_PATH, args, {"QAV_REGISTRY=" + store_});
  }

  // Declared before store_ because members are initialised in declaration order and store_ is
  // built from folder_.
  scratch::Folder folder_;
  std::string store_ = folder_ / "registry.reg";
};

// The path and name qavreg is asked for differ in case from the ones written, so its lookup must
// ignore case.
TEST_F(RegistryProcessTest, WriteOfOneProcessIsReadByAnother) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora\\Duskhollow", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const char text[] = "/opt/duskhollow/";
  // sizeof text is 17, the 16 characters plus their terminator; qavreg prints the text without it,
  // followed by a newline.
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(key, "installed_to", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
  auto got = Qavreg({"get", "HKLM\\software\\velmora\\duskhollow", "INSTALLED_TO"});
  EXPECT_EQ(0, got.status);
  EXPECT_EQ("/opt/duskhollow/\n", got.output);

  // The other way round, through the handle opened before the change.
  ASSERT_EQ(0, Qavreg({"set", "HKEY_LOCAL_MACHINE\\Software\\Velmora\\Duskhollow", "Level", "--dword", "7"}).status);
  // key was opened before qavreg wrote Level, and the test expects the query through it to return
  // the DWORD 7, not the tree as it was when the handle was made.
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "level", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(REG_DWORD, type);
  EXPECT_EQ(7u, value);
  RegCloseKey(key);
}

// A volatile key is not in the file, so qavreg lists Session as empty and reports Live as not
// found with exit status 1.
TEST_F(RegistryProcessTest, VolatileKeyIsGoneInTheNextProcess) {
  HKEY parent = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Session", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &parent, nullptr));
  HKEY live = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(parent, "Live", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                           &live, nullptr));
  EXPECT_EQ("", Qavreg({"list", "HKLM\\Software\\Session"}).output);
  EXPECT_EQ(1, Qavreg({"list", "HKLM\\Software\\Session\\Live"}).status);

  // Another process's write makes this one load the file again; its
  // volatile key lives on here.
  ASSERT_EQ(0, Qavreg({"set", "HKLM\\Software\\Session", "v", "1"}).status);
  HKEY again = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(parent, "live", 0, KEY_READ, &again));
  DWORD size = 0;
  // A size-only query: success means the value qavreg wrote is visible here alongside this
  // process's volatile Live.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(parent, "v", nullptr, nullptr, nullptr, &size));
  RegCloseKey(again);
  RegCloseKey(live);
  RegCloseKey(parent);
}

TEST_F(RegistryProcessTest, KeyDeletedByAnotherProcess) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Short", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
  ASSERT_EQ(0, Qavreg({"delete", "HKLM\\Software\\Short"}).status);
  const char text[] = "x";
  // The data length 2 counts "x" and its terminator; qavreg's delete has already removed the key,
  // so the handle reports it deleted.
  EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 2));
  RegCloseKey(key);
}

// All 16 qavreg processes are started before any is waited for, so their writes overlap; only
// after every one has exited is each value checked.
TEST_F(RegistryProcessTest, ConcurrentWritersLoseNothing) {
  // Each writer adds its own value; the file lock keeps every one of them.
  constexpr int kWriters = 16;
  std::vector<pid_t> pids;
  for (int i = 0; i < kWriters; ++i) {
    std::string name = "w" + std::to_string(i);
    std::string env = "QAV_REGISTRY=" + store_;
    // The name is passed twice: once as the value name, once as its data.
    std::vector<char*> argv{const_cast<char*>(QAVREG_PATH), const_cast<char*>("set"),
                            const_cast<char*>("HKLM\\Software\\Race"), name.data(), name.data(), nullptr};
    std::vector<char*> envp{env.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, QAVREG_PATH, nullptr, nullptr, argv.data(), envp.data()));
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A writer killed by a signal or exiting non-zero fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Race", 0, KEY_READ, &key));
  for (int i = 0; i < kWriters; ++i) {
    std::string name = "w" + std::to_string(i);
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size)) << name;
  }
  RegCloseKey(key);
}

// Exit statuses as this test expects them: 0 done, 1 value not found, 2 bad command line or
// argument, 3 operation refused; list prints subkeys with a trailing backslash before values in
// file order.
TEST_F(RegistryProcessTest, QavregShowsEveryKindOfValue) {
  scratch::WriteText(store_,
                     "[HKEY_LOCAL_MACHINE\\Software\\Kinds]\n"
                     "\"text\"=\"a b\"\n"
                     "\"number\"=dword:ffffffff\n"
                     "\"raw\"=hex(1):61,62\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Kinds\\Sub]\n");
  EXPECT_EQ("a b\n", Qavreg({"get", "HKLM\\Software\\Kinds", "text"}).output);
  // dword:ffffffff is printed as unsigned decimal, 4294967295.
  EXPECT_EQ("4294967295\n", Qavreg({"get", "HKLM\\Software\\Kinds", "number"}).output);
  EXPECT_EQ("ab\n", Qavreg({"get", "HKLM\\Software\\Kinds", "raw"}).output);
  EXPECT_EQ("Sub\\\n\"text\"=\"a b\"\n\"number\"=dword:ffffffff\n\"raw\"=hex(1):61,62\n",
            Qavreg({"list", "HKLM\\Software\\Kinds"}).output);
  EXPECT_EQ(0, Qavreg({"set", "HKLM\\Software\\Kinds", "bytes", "--hex=7", "61,00,00"}).status);
  EXPECT_EQ("hex(7):61,00,00\n", Qavreg({"get", "HKLM\\Software\\Kinds", "bytes"}).output);
  EXPECT_EQ(0, Qavreg({"delete", "HKLM\\Software\\Kinds", "bytes"}).status);
  EXPECT_EQ(1, Qavreg({"get", "HKLM\\Software\\Kinds", "bytes"}).status);
  EXPECT_EQ(3, Qavreg({"delete", "HKLM\\Software\\Kinds"}).status) << "a key with subkeys stays";
  EXPECT_EQ(2, Qavreg({"set", "HKLM\\Software\\Kinds", "n", "--dword", "-1"}).status);
  // A leading zero is read as decimal (010 gives 10) while a 0x prefix is read as hex (0x10 gives
  // 16); a negative number is refused with status 2.
  EXPECT_EQ(0, Qavreg({"set", "HKLM\\Software\\Kinds", "n", "--dword", "010"}).status);
  EXPECT_EQ("10\n", Qavreg({"get", "HKLM\\Software\\Kinds", "n"}).output);
  EXPECT_EQ(0, Qavreg({"set", "HKLM\\Software\\Kinds", "n", "--dword", "0x10"}).status);
  EXPECT_EQ("16\n", Qavreg({"get", "HKLM\\Software\\Kinds", "n"}).output);
  EXPECT_EQ(2, Qavreg({"frobnicate", "HKLM\\Software"}).status);
  EXPECT_EQ(2, Qavreg({"list", "HKEY_USERS\\Software"}).status);
}

// A refused delete keeps its status and exit status; the message says when
// the reason is the key's subkeys.
TEST_F(RegistryProcessTest, QavregSaysWhyAKeyIsNotDeleted) {
  // Each case is refused with status 3 and error code 5, and the store must stay byte for byte as
  // written.
  const std::string tree =
      "[HKEY_LOCAL_MACHINE\\Software\\Parent]\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Parent\\Child]\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Leaf]\n";
  struct Case {
    std::string key;
    bool readOnlyStore;
    std::string errors;
  } cases[] = {
      {"HKLM\\Software\\Parent", false,
       "qavreg: HKLM\\Software\\Parent: access denied, the key has subkeys (5)\n"},
      {"HKLM", false, "qavreg: HKLM: access denied (5)\n"},
      {"HKLM\\Software\\Leaf", true, "qavreg: HKLM\\Software\\Leaf: access denied (5)\n"},
  };
  // Deleting HKLM itself is refused without the subkeys note; Leaf has no subkeys and is refused
  // only because the store file is read-only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    scratch::WriteText(store_, tree);
    ASSERT_EQ(0, chmod(store_.c_str(), c.readOnlyStore ? 0444 : 0644));
    auto got = Qavreg({"delete", c.key});
    EXPECT_EQ(3, got.status);
    EXPECT_EQ(c.errors, got.errors);
    EXPECT_EQ(tree, scratch::ReadText(store_));
  }
}

// A damaged store gives status 3 and is left exactly as it was.
TEST_F(RegistryProcessTest, QavregReportsADamagedStore) {
  scratch::WriteText(store_, "[HKEY_LOCAL_MACHINE\\Software]\nnonsense\n");
  auto got = Qavreg({"list", "HKLM\\Software"});
  EXPECT_EQ(3, got.status);
  EXPECT_EQ("[HKEY_LOCAL_MACHINE\\Software]\nnonsense\n", scratch::ReadText(store_));
}

// Asked for, the usage goes to standard output with the key syntax and the
// store in use; after a wrong command line only to standard error.
TEST_F(RegistryProcessTest, QavregHelpIsOnStandardOutput) {
  // Both help flags exit 0 and print the usage, both root spellings, the setting name and the
  // store path in use on standard output.
  for (const char* ask : {"--help", "-h"}) {
    auto got = Qavreg({ask});
    EXPECT_EQ(0, got.status) << ask;
    for (const std::string& part : {std::string("usage: qavreg get KEY NAME"), std::string("HKLM"),
                                    std::string("HKEY_CLASSES_ROOT"), std::string("QAV_REGISTRY"), store_}) {
      EXPECT_NE(std::string::npos, got.output.find(part)) << ask << " lacks " << part << " in:\n" << got.output;
    }
  }
  // No arguments, an unknown flag, help with an extra argument and get without a value name all
  // exit 2 with nothing on standard output.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--bogus"}, {}, {"--help", "HKLM\\Software"}, {"get", "HKLM\\Software"}}) {
    auto got = Qavreg(wrong);
    EXPECT_EQ(2, got.status) << testing::PrintToString(wrong);
    EXPECT_EQ("", got.output) << testing::PrintToString(wrong);
  }
}

}  // namespace
