// A stand-in browser registered for ".html": a script that writes the
// links it is started with, one file per start, into its folder.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adclient/registry_key.h"
#include "platform/registry.h"
#include "tests/platform_store/scratch.h"

class StandInBrowser {
 public:
  // Needs the registry store of the test set already.
  explicit StandInBrowser(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    std::string program = folder_ + "/browser.sh";
    scratch::WriteText(program,
                       "#!/bin/sh\n"
                       "printf '%s' \"$1\" > '" + folder_ + "/part.'$$\n"
                       "mv '" + folder_ + "/part.'$$ '" + folder_ + "/link.'$$\n");
    chmod(program.c_str(), 0755);
    RegistryKey html;
    EXPECT_TRUE(html.Open(".html", platform::HKEY_CLASSES_ROOT, true, true));
    EXPECT_TRUE(html.SetString("", "TestBrowserHTML"));
    RegistryKey open;
    EXPECT_TRUE(open.Open("TestBrowserHTML\\shell\\open\\command", platform::HKEY_CLASSES_ROOT, true, true));
    EXPECT_TRUE(open.SetString("", "\"" + program + "\" \"%1\""));
  }

  std::vector<std::string> Links() const {
    std::vector<std::string> links;
    for (const auto& item : std::filesystem::directory_iterator(folder_)) {
      if (item.path().filename().string().rfind("link.", 0) == 0) links.push_back(scratch::ReadText(item.path()));
    }
    return links;
  }

  // Waits (generously) until count links were opened.
  std::vector<std::string> WaitForLinks(size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> links = Links();
    while (links.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      links = Links();
    }
    return links;
  }

 private:
  std::string folder_;
};

// True when no process has this one as its parent: a launch that reaps its
// helper leaves neither a running child nor a zombie. Read from /proc so the
// check itself reaps nothing.
inline bool NoChildProcesses() {
  const pid_t self = getpid();
  for (const auto& item : std::filesystem::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(item.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) return false;
  }
  return true;
}
