// Names found case-insensitively in big folders: a miss costs a look into
// the folder's index, not a listing of the folder, and the index follows
// every change of the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "growth.h"
#include "platform/paths.h"
#include "test_util.h"

using namespace z8test;

namespace {

// Sets the folder's modification time back an hour, as that of a folder
// nobody changed lately.
void Settle(const std::string& folder) {
  struct timespec t[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= 3600;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), t, 0), 0);
}

void Touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

TEST(FolderIndex, FollowsEveryChangeOfTheFolder) {
  TempDir dir(false);
  Touch(dir.file("Report.TXT"));
  Settle(dir.path());
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "report.txt"), dir.file("Report.TXT"));
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "Report.TXT"), dir.file("Report.TXT"));
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "missing.txt"), "");

  // Added, renamed and removed after the folder was indexed.
  Touch(dir.file("New.Dat"));
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "NEW.DAT"), dir.file("New.Dat"));
  // In the same tick of the folder's clock as the last change: still seen.
  ASSERT_EQ(::rename(dir.file("New.Dat").c_str(), dir.file("Other.Dat").c_str()), 0);
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "NEW.DAT"), "");
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "other.dat"), dir.file("Other.Dat"));
  Settle(dir.path());
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "OTHER.DAT"), dir.file("Other.Dat"));
  ASSERT_EQ(::unlink(dir.file("Report.TXT").c_str()), 0);
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "report.txt"), "");

  // A folder put in the place of another under the same name.
  const std::string sub = dir.file("Sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  Touch(sub + "/A.txt");
  Settle(sub);
  EXPECT_EQ(platform::FindCaseInsensitive(sub, "a.TXT"), sub + "/A.txt");
  ASSERT_EQ(::rename(sub.c_str(), dir.file("Old").c_str()), 0);
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  Touch(sub + "/B.txt");
  Settle(sub);
  EXPECT_EQ(platform::FindCaseInsensitive(sub, "a.txt"), "");
  EXPECT_EQ(platform::FindCaseInsensitive(sub, "b.TXT"), sub + "/B.txt");
  EXPECT_EQ(platform::FindCaseInsensitive(dir.file("gone"), "b.txt"), "");
}

// A folder of `n` empty files in memory (made quickly, one call a file).
class BigFolder {
 public:
  explicit BigFolder(int n) {
    char tmpl[] = "/dev/shm/corvane-folder-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
    for (int i = 0; i < n && !path_.empty(); ++i) {
      ::mknod(file("Sample_" + std::to_string(i) + ".csv").c_str(), S_IFREG | 0644, 0);
    }
  }
  ~BigFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// 1,000 lookups of a name the folder lacks cost the same in a folder of
// 100,000 names as in one of 25,000: nothing of the work grows with it.
TEST(FolderIndex, MissesDoNotGrowWithTheFolder) {
  if (!TimingMeaningful()) GTEST_SKIP() << "timings mean something in the optimised build only";
  BigFolder small(25000), big(100000);
  ASSERT_FALSE(small.path().empty());
  ASSERT_FALSE(big.path().empty());
  Settle(small.path());
  Settle(big.path());
  auto lookups = [](const BigFolder& d) {
    (void)platform::FindCaseInsensitive(d.path(), "NoSuchFile.CSV");  // the folder is indexed once
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
      best = std::min(best, Seconds([&] {
                        for (int i = 0; i < 1000; ++i) {
                          if (!platform::FindCaseInsensitive(d.path(), "NoSuchFile.CSV").empty()) std::abort();
                        }
                      }));
    }
    return std::max(best, 1e-7);
  };
  const double ratio = lookups(big) / lookups(small);
  EXPECT_LT(ratio, 2.0) << "4 times the names made the misses " << ratio << " times slower";
  EXPECT_EQ(platform::FindCaseInsensitive(big.path(), "sample_99999.CSV"), big.file("Sample_99999.csv"));
}

}  // namespace
