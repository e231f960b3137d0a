/*
 * Sets up each service test with its own scratch folder under /tmp as the working directory and an
 * emulated directory server that starts with three directories; TearDown shuts the library down if
 * it is still active and then undoes both. Start builds the init record from the product and a
 * server list. Settle and Outcome turn the results of matchmaker_ping into one final answer. The
 * remaining helpers build directory entries and pick recorded directory requests by message type.
 */
#include "tests/matchmaker/service_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "matchmaker/library_state.h"
#include "platform/tick.h"

namespace mmtest {

peers::Bytes RawAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  return peers::Bytes{static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF), a, b, c, d};
}

peers::DirItem Service(const std::u16string& name, const peers::Bytes& netAddress,
                       const std::u16string& displayName) {
  peers::DirItem item;
  item.name = name;
  item.displayName = displayName;
  item.netAddress = netAddress;
  return item;
}

void ServiceTest::SetUp() {
  // mkdtemp replaces the XXXXXX in place, so the buffer must be writable; afterwards it holds the
  // created folder's name.
  char folder[] = "/tmp/mmtest-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  scratchFolder_ = folder;
  // Kept so that TearDown can go back to this folder before it deletes the scratch folder.
  previousFolder_ = std::filesystem::current_path().string();
  std::filesystem::current_path(scratchFolder_);
  dir_ = std::make_unique<peers::DirServer>();
  dir_->AddDirectory(u"/QuarnServers");
  dir_->AddDirectory(u"/QuarnServers/Auth");
  dir_->AddDirectory(u"/Duskhollow");
}

void ServiceTest::TearDown() {
  // Undoes any tick shift the test made, so the next test starts from the real tick count.
  platform::ResetTickOffset();
  // The library is shut down while the directory server it may still talk to exists; dir_ is only
  // reset afterwards.
  if (mm_state_get().active) matchmaker_exit();
  dir_.reset();
  std::filesystem::current_path(previousFolder_);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(scratchFolder_, ignored);
}

int ServiceTest::Start(const std::string& serverList) {
  // Held in a local so that the pointer given as server_list stays valid through matchmaker_init.
  std::string servers = serverList.empty() ? DirAddress() : serverList;
  matchmaker_init_info info = {};
  info.product = kProduct;
  info.server_list = servers.c_str();
  return matchmaker_init(&info);
}

int ServiceTest::Settle() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int result;
  do {
    result = matchmaker_ping();
  } while (result == 2 && std::chrono::steady_clock::now() < deadline);
  return result;
}

int ServiceTest::Outcome(int called) {
#ifdef MM_TEST_LOBBYHUB
  return called;
#else
  // Lobbylink's call only starts the request: success needs the call to give 1 and the pings to
  // end with 0.
  return called == 1 && Settle() == 0 ? 1 : 0;
#endif
}

void ServiceTest::StartAndSettle() {
  ASSERT_EQ(1, Start());
  ASSERT_EQ(0, Settle());
  // Drops the start-up's debug lines so that a test sees only its own.
  lines_.Take();
}

void ServiceTest::AddBareServices(const std::u16string& directory, int count) {
  peers::DirItem service;
  service.name = u"s";
  for (int i = 0; i < count; ++i) dir_->AddService(directory, service);
  dir_->SetEntitiesPerReply(5000);
}

std::vector<peers::DirRequest> ServiceTest::DirRequests(uint16_t type) {
  std::vector<peers::DirRequest> found;
  for (const peers::DirRequest& request : dir_->Requests()) {
    if (request.type == type) found.push_back(request);
  }
  return found;
}

}  // namespace mmtest
