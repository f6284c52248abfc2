// Whole-file saves: the old file or the new one, never a part, and never
// written through a planted link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// A name as long as a file name may be is saved too, with its temporary
// named shorter, and no temporary is left.
TEST(AtomicFile, TheLongestNameIsSaved) {
  TempDir dir;
  for (size_t length : {245u, 255u}) {
    const std::string name(length, 'L');
    WriteFileText(name, "old");
    ASSERT_TRUE(platform::SaveFileAtomic(dir.file(name), "new", 3)) << length;
    EXPECT_EQ(ReadFileText(name), "new");
    ASSERT_TRUE(platform::SaveFileAtomic(name, "newer", 5)) << length;
    EXPECT_EQ(ReadFileText(name), "newer");
    EXPECT_EQ(Entries(dir.path()), 1u);
    std::remove(name.c_str());
  }
}

// A replaced file keeps its permissions; a new one gets the usual ones.
TEST(AtomicFile, AReplacedFileKeepsItsPermissions) {
  TempDir dir;
  WriteFileText("private.bin", "old");
  ASSERT_EQ(::chmod("private.bin", 0600), 0);
  ASSERT_TRUE(platform::SaveFileAtomic("private.bin", "new", 3));
  struct stat st {};
  ASSERT_EQ(::stat("private.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFileText("private.bin"), "new");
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

// A process that ends during a save leaves its temporary beside the target;
// the clean-up at start removes exactly those of the given names and keeps
// every other file, however close its name.
TEST(AtomicFile, StaleTemporariesOfTheGivenNamesAreRemoved) {
  TempDir dir;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* f = new platform::AtomicFile("app.cod");  // never committed nor destroyed
    _exit(f->ok() && f->Write("half", 4) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(Entries(dir.path()), 1u) << "the save's temporary is left";

  struct Case {
    const char* name;
    bool removed;
  };
  const Case planted[] = {
      {"app.hot.tmpAb12Z9", true},     {"app.ret.tmp000000", true},     {"app.hot.tmpAb12Z", false},
      {"app.hot.tmpAb12Z9x", false},   {"app.hot.tmpAb-2Z9", false},    {"app.hot.TMPAb12Z9", false},
      {"other.cod.tmpAb12Z9", false},  {"app.hot", false},              {"xapp.hot.tmpAb12Z9", false},
      {"app.hottmpAb12Z9", false},
  };
  for (const Case& c : planted) WriteFileText(c.name, "user");
  ASSERT_EQ(::mkdir("app.ret.tmpFOLDER", 0755), 0);
  ASSERT_EQ(::symlink("app.hot", "app.ret.tmpLINK01"), 0);

  EXPECT_EQ(platform::RemoveStaleTemporaries(dir.path(), {"app.cod", "app.hot", "app.ret"}), 3u);
  for (const Case& c : planted) EXPECT_EQ(FileExists(c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory("app.ret.tmpFOLDER")) << "a folder stays";
  EXPECT_TRUE(std::filesystem::is_symlink("app.ret.tmpLINK01")) << "a link stays";
  // The eight kept names, the folder and the link.
  EXPECT_EQ(Entries(dir.path()), 10u) << "only the three temporaries went";
  EXPECT_EQ(platform::RemoveStaleTemporaries(dir.path() + "/missing", {"app.cod"}), 0u);
}

}  // namespace
