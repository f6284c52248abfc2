// Names found case-insensitively in big folders: a miss costs a look into
// the folder's index, not a listing of the folder, and the index follows
// every change of the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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

// A file system that stamps in whole seconds gives a change in the same
// second as the listing the same stamp: such a folder is listed again at a
// miss until its stamp has settled, and the new name is found.
TEST(FolderIndex, WholeSecondStampsSeeAChangeInTheSameSecond) {
  TempDir dir(false);
  Touch(dir.file("First.txt"));
  struct timespec t[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= 1;
  t[0].tv_nsec = 0;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), t, 0), 0);
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "SECOND.TXT"), "");
  Touch(dir.file("Second.txt"));
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), t, 0), 0);  // the stamp the change got
  EXPECT_EQ(platform::FindCaseInsensitive(dir.path(), "SECOND.TXT"), dir.file("Second.txt"));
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

// Sets the folder's modification time `seconds` from now, to the
// nanosecond, as a file system with fine stamps keeps it.
void StampFinely(const std::string& folder, int seconds) {
  struct timespec t[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec += seconds;
  t[0].tv_nsec = t[0].tv_nsec / 2 + 1;  // never a whole second
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), t, 0), 0);
}

// A folder that another program changed a second ago (a logger adds a file
// every second), or one stamped ahead of the clock (the clock was set back
// since), is listed once, not at every miss: 1,000 misses cost about what
// they cost in the same folder settled, not a thousand listings.
TEST(FolderIndex, AFolderChangedLatelyOrStampedAheadIsListedOnce) {
  if (!TimingMeaningful()) GTEST_SKIP() << "timings mean something in the optimised build only";
  BigFolder folder(10000);
  ASSERT_FALSE(folder.path().empty());
  auto misses = [&] {
    return std::max(Seconds([&] {
                      for (int i = 0; i < 1000; ++i) {
                        if (!platform::FindCaseInsensitive(folder.path(), "NoSuchFile.CSV").empty()) std::abort();
                      }
                    }),
                    1e-7);
  };
  struct Case {
    const char* what;
    int seconds;  // the folder's stamp from now
  } cases[] = {{"changed a second ago", -1}, {"stamped an hour ahead", 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double settled = 1e30, stamped = 1e30;
    for (int run = 0; run < 3; ++run) {
      Settle(folder.path());
      settled = std::min(settled, misses());
      StampFinely(folder.path(), c.seconds);
      stamped = std::min(stamped, misses());
    }
    EXPECT_LT(stamped / settled, 20.0) << "the misses cost " << stamped / settled << " times those in the settled folder";
    // Still found as it is, in any case.
    EXPECT_EQ(platform::FindCaseInsensitive(folder.path(), "SAMPLE_7.csv"), folder.file("Sample_7.csv"));
  }
}

// Listing a big folder (or one on a slow file system) holds no lookup in
// another folder: while one thread's misses list a big folder again and
// again (another program keeps changing it), another thread's lookups in a
// small folder go on. Counted: the small folder's lookups made while a
// listing ran (a few µs each, the listings tens of ms).
TEST(FolderIndex, ListingABigFolderHoldsNoLookupElsewhere) {
  BigFolder big(50000);
  ASSERT_FALSE(big.path().empty());
  TempDir small(false);
  Touch(small.file("Small.txt"));
  Settle(small.path());
  std::atomic<bool> stop{false};
  std::atomic<long> others{0};
  std::thread other([&] {
    while (!stop.load()) {
      if (platform::FindCaseInsensitive(small.path(), "SMALL.TXT") != small.file("Small.txt")) std::abort();
      others.fetch_add(1);
    }
  });
  while (others.load() == 0) std::this_thread::yield();
  constexpr int kListings = 10;
  long during = 0;
  for (int i = 0; i < kListings; ++i) {
    StampFinely(big.path(), -3600 - i);  // changed again: the next miss lists it
    const long before = others.load();
    if (!platform::FindCaseInsensitive(big.path(), "NoSuchFile.CSV").empty()) std::abort();
    during += others.load() - before;
  }
  stop = true;
  other.join();
  // Waiting for the listings, the other thread finished at most the lookup
  // it was in when each began.
  EXPECT_GT(during, 50L * kListings) << "lookups in the small folder while the big one was listed " << kListings
                                     << " times";
}

}  // namespace
