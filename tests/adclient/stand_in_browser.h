// A stand-in browser registered for ".html": a script that writes the
// links it is started with, one file per start, into its folder.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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
