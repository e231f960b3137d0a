// The sample hosts' picture writer: ad.png is written as a new regular
// file, never through a link or into a pipe planted at its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/platform_store/scratch.h"

extern "C" {
#include "examples/ad_picture.h"
}

namespace {

// Three bytes per pixel for a 2 by 2 image, twelve bytes in all; GetPicture hands out this buffer
// with those dimensions.
unsigned char g_pixels[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

int GetPicture(void** rgb, int* width, int* height) {
  *rgb = g_pixels;
  *width = 2;
  *height = 2;
  return 1;
}

int Release() { return 1; }

// Runs the writer with the fixed callbacks and returns its result: the tests expect 1 when the
// picture is written and 0 when a link or pipe sits at the name.
int Save(const std::string& path) {
  int width = 0, height = 0;
  return save_ad_picture(path.c_str(), GetPicture, Release, &width, &height);
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

TEST(AdPictureTest, WritesAPngReplacingAnOldPicture) {
  scratch::Folder folder;
  const std::string path = folder / "ad.png";
  // A 100000-byte file already sits at the name, so a result under 1000 bytes shows the small 2 by
  // 2 PNG replaced the old contents rather than being written into them.
  scratch::WriteText(path, std::string(100000, 'o'));
  ASSERT_EQ(1, Save(path));
  const std::string written = scratch::ReadText(path);
  EXPECT_EQ(kSignature, written.substr(0, 8));
  EXPECT_LT(written.size(), 1000u) << "the old picture's bytes are gone";
}

TEST(AdPictureTest, LinkAtThePictureLeavesItsTargetAlone) {
  scratch::Folder folder;
  const std::string target = folder / "precious.txt";
  scratch::WriteText(target, "keep me");
  // The picture's name is a symbolic link to another file; the save must fail and the target must
  // keep its text.
  ASSERT_EQ(0, symlink(target.c_str(), (folder / "ad.png").c_str()));
  EXPECT_EQ(0, Save(folder / "ad.png"));
  EXPECT_EQ("keep me", scratch::ReadText(target));
}

TEST(AdPictureTest, PipeAtThePictureIsRefusedWithoutWaiting) {
  scratch::Folder folder;
  const std::string path = folder / "ad.png";
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  // The save runs on its own thread so that an open blocked on the FIFO cannot hang the test's own
  // thread.
  auto saved = std::async(std::launch::async, [&] { return Save(path); });
  // Sixty seconds is far beyond any normal write, so a future still pending then means the open is
  // waiting for a reader on the pipe.
  if (saved.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Lets the waiting open go so the test ends.
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    saved.wait();
    close(reader);
    FAIL() << "the save waited on a pipe with no reader";
  }
  EXPECT_EQ(0, saved.get());
}

}  // namespace
