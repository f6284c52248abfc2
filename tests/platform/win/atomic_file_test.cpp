// Whole-file saves: the old file or the new one, never a part, and never
// written through a planted link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "test_util.h"

using namespace z8test;

namespace {

size_t Entries(const std::string& folder) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporary) {
  TempDir dir;
  WriteFileText("target.bin", "old content");
  const std::string text(10000, 'n');
  ASSERT_TRUE(platform::SaveFileAtomic(dir.file("target.bin"), text.data(), text.size(), 4096));
  EXPECT_EQ(ReadFileText("target.bin"), text);
  EXPECT_EQ(Entries(dir.path()), 1u);
  struct stat st {};
  ASSERT_EQ(::stat("target.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  EXPECT_TRUE(platform::SaveFileAtomic("empty.bin", nullptr, 0));
  EXPECT_EQ(ReadFileText("empty.bin"), "");
}

TEST(AtomicFile, AnUncommittedOrFailedSaveLeavesTheOldFile) {
  TempDir dir;
  WriteFileText("target.bin", "old");
  {
    platform::AtomicFile f("target.bin");
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f.Write("new", 3));
  }  // never committed
  EXPECT_EQ(ReadFileText("target.bin"), "old");
  EXPECT_EQ(Entries(dir.path()), 1u);
  EXPECT_FALSE(platform::SaveFileAtomic("missing_folder/target.bin", "x", 1));
  // A folder standing where the file should go cannot be replaced.
  ASSERT_EQ(::mkdir("folder.bin", 0755), 0);
  EXPECT_FALSE(platform::SaveFileAtomic("folder.bin", "x", 1));
  EXPECT_EQ(Entries(dir.path()), 2u);
}

// Links planted where a temporary file or the target would be are never
// written through: the file they point to keeps its content.
TEST(AtomicFile, PlantedLinksAreNotWrittenThrough) {
  TempDir dir;
  TempDir outside(false);
  WriteFileText(outside.file("victim"), "victim");
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), "target.bin.tmp"), 0);
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), "target.bin"), 0);
  ASSERT_TRUE(platform::SaveFileAtomic("target.bin", "new", 3));
  EXPECT_EQ(ReadFileText(outside.file("victim")), "victim");
  EXPECT_EQ(ReadFileText("target.bin"), "new");
  EXPECT_FALSE(std::filesystem::is_symlink("target.bin"));
}

}  // namespace
