// Runs the library against emulated servers on loopback: a directory
// server that lists the authentication servers, with the game's tick
// count under the test's control. Each test works in its own scratch
// folder, where the library keeps its files.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/matchmaker/interface.h"
#include "tests/matchmaker/debug_lines.h"
#include "tests/peers/dir_server.h"

namespace mmtest {

constexpr char kProduct[] = "Duskhollow";

// The raw net address of a service at a.b.c.d:port.
peers::Bytes RawAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
peers::DirItem Service(const std::u16string& name, const peers::Bytes& netAddress,
                       const std::u16string& displayName = std::u16string());

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the library with the given directory servers (the test's own
  // directory server when empty).
  int Start(const std::string& serverList = std::string());
  // Pings until no request runs any more (generous real-time limit).
  int Settle();
  // The result of a request export as Lobbyhub gives it: Lobbylink's
  // request is taken by the pings, and a failed one gives 0 here.
  int Outcome(int called);
  // Start, then let the start-up queries finish.
  void StartAndSettle();

  std::string DirAddress() const { return dir_->Address(); }
  // Directory requests seen so far of one message type.
  std::vector<peers::DirRequest> DirRequests(uint16_t type);
  // Adds count services of a name alone to directory, listed in replies of
  // a size the kit takes.
  void AddBareServices(const std::u16string& directory, int count);

  std::unique_ptr<peers::DirServer> dir_;
  DebugLines lines_;

 private:
  std::string previousFolder_;
  std::string scratchFolder_;
};

}  // namespace mmtest
