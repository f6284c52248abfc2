// Drive-rooted and relative paths stay inside their folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "test_util.h"

using namespace z8test;

namespace {

// A root folder with "Data/Sub/File.txt", the working folder inside it, and
// an outside folder that links point to.
class Paths : public ::testing::Test {
 protected:
  // The variable names the root that drive-rooted paths are resolved against, so it is set before
  // a test makes its first call.
  void SetUp() override {
    ::setenv("CORVANE_ROOT", root_.path().c_str(), 1);
    platform::MakeFolders(root_.file("Data/Sub"));
    WriteFileText(root_.file("Data/Sub/File.txt"), "x");
    WriteFileText(outside_.file("secret.txt"), "s");
  }
  // The environment belongs to the whole process, so a value left set would outlive this fixture
  // and reach later tests.
  void TearDown() override { ::unsetenv("CORVANE_ROOT"); }
  std::string root(const std::string& rest = "") const { return rest.empty() ? root_.path() : root_.file(rest); }
  void link(const std::string& target, const std::string& at) const {
    ASSERT_EQ(::symlink(target.c_str(), root_.file(at).c_str()), 0);
  }

  TempDir outside_{false};
  TempDir root_{false};
};

// An empty out stands for the root itself, while nullptr expects the empty string MapWindowsPath
// returns on refusal.
struct PathCase {
  const char* in;
  const char* out;  // below the root; nullptr: refused
};

TEST_F(Paths, DriveRootedPathsResolveInsideTheRootOrAreRefused) {
  // Parts that exist take their spelling on disk; missing ones keep the caller's, as in New/a.txt.
  // Climbing is judged step by step: C:\Data\..\..\x goes down one, back to the root, then above
  // it, and is refused.
  const PathCase cases[] = {
      {"C:\\data\\sub\\file.TXT", "Data/Sub/File.txt"},
      {"c:/DATA/sub/new.txt", "Data/Sub/new.txt"},
      {"C:\\Data/.\\Sub\\.\\File.txt", "Data/Sub/File.txt"},
      {"C:\\Data\\Sub\\..\\Sub\\File.txt", "Data/Sub/File.txt"},
      {"C:\\Data\\..\\New\\a.txt", "New/a.txt"},
      {"C:\\Data\\..", ""},
      {"C:\\", ""},
      {"C:", ""},
      {"\\Data\\Sub", "Data/Sub"},  // the current drive's root
      {"/etc/passwd", "etc/passwd"},
      {"C:\\..\\..\\etc\\passwd", nullptr},
      {"C:\\..", nullptr},
      {"C:\\Data\\..\\..\\x", nullptr},
      {"C:/Data/Sub/../../../x", nullptr},
      {"\\..\\x", nullptr},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::string got = platform::MapWindowsPath(c.in);
    if (!c.out) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got, root(c.out));
    }
  }
}

TEST_F(Paths, RelativePathsStayInTheWorkingFolder) {
  // The fixture's Data becomes the working folder, so sub finds Data/Sub. The result stays
  // relative.
  ASSERT_EQ(::chdir(root("Data").c_str()), 0);
  EXPECT_EQ(platform::MapWindowsPath("sub\\file.txt"), "Sub/File.txt");
  EXPECT_EQ(platform::MapWindowsPath("./Sub/../Sub/x.txt"), "Sub/x.txt");
  EXPECT_EQ(platform::MapWindowsPath("."), ".");
  EXPECT_EQ(platform::MapWindowsPath(""), "");
  // Refused although it would come back into Data: leaving the folder on the way is enough.
  EXPECT_EQ(platform::MapWindowsPath("..\\Data\\x.txt"), "");
  EXPECT_EQ(platform::MapWindowsPath("Sub\\..\\..\\x"), "");
  // Moves the process out of the fixture's folder, so later tests don't start there.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(Paths, SymbolicLinksOutOfTheRootAreRefused) {
  // One link to a folder, one to a file and one to a name that does not exist, all leaving the
  // root; each is refused, whether it ends the path or stands inside it.
  link(outside_.path(), "Out");
  link(outside_.file("secret.txt"), "Data/secret.lnk");
  link(outside_.file("missing.txt"), "Data/dangling.lnk");
  link(root("Data/Sub"), "Inside");
  EXPECT_EQ(platform::MapWindowsPath("C:\\Out\\secret.txt"), "");
  EXPECT_EQ(platform::MapWindowsPath("C:\\out\\new.txt"), "");  // a new file through the link
  EXPECT_EQ(platform::MapWindowsPath("C:\\Data\\secret.lnk"), "");
  EXPECT_EQ(platform::MapWindowsPath("C:\\Data\\dangling.lnk"), "");  // creating it would write outside
  // A link that stays inside the root is followed.
  EXPECT_EQ(platform::MapWindowsPath("C:\\inside\\file.txt"), root("Inside/File.txt"));
}

TEST_F(Paths, FolderRuleServesAnyFolder) {
  EXPECT_EQ(platform::PathInFolder(root("Data"), "sub\\FILE.txt"), root("Data/Sub/File.txt"));
  EXPECT_EQ(platform::PathInFolder(root("Data"), "..\\x"), "");
  EXPECT_EQ(platform::PathInFolder(root("Data"), "Sub/../../Data/x"), "");
}

TEST(PlainNames, LettersDigitsAndUnderscoreOnly) {
  EXPECT_TRUE(platform::IsPlainName("ruve_tevrin", 15));
  EXPECT_TRUE(platform::IsPlainName("Z8BusMTSH", 15));
  EXPECT_TRUE(platform::IsPlainName(std::string(15, 'a'), 15));
  // The limit is inclusive: 15 characters pass, 16 fail.
  EXPECT_FALSE(platform::IsPlainName(std::string(16, 'a'), 15));
  // The last name ends in é, whose two UTF-8 bytes don't count as a letter.
  for (const char* bad : {"", "../x", "a/b", "a\\b", "a.b", "a b", "a-b", "x\xC3\xA9"}) {
    EXPECT_FALSE(platform::IsPlainName(bad, 15)) << bad;
  }
}

}  // namespace
