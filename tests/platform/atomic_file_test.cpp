#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

// Writers of one file at once (two servers starting together) each
// succeed, and the file ends as one of them wrote it, never half of each.
TEST(AtomicFileTest, WritersOfOneFileAtOnceAllSucceed) {
  TempDir dir;
  const std::string path = (dir.path() / "marker").string();
  std::vector<std::thread> writers;
  std::vector<int> failures(4, 0);
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      const std::string text(1000, static_cast<char>('a' + w));
      for (int i = 0; i < 50; ++i) {
        if (platform::WriteFileAtomically(path, text, 0600) != 0) ++failures[w];
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (int w = 0; w < 4; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(path, &text), 0);
  ASSERT_EQ(text.size(), 1000u);
  EXPECT_EQ(text, std::string(1000, text[0]));
  // No temporary copy is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}
