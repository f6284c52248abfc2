// The CSV path files and the path blocks called as the kernel calls them:
// files in a base folder of the test's own, loads and path moves against
// the virtual card.
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "block_rig.h"
#include "card_rig.h"
#include "csv_files.h"
#include "handlers.h"
#include "motion_state.h"
#include "test_util.h"

namespace {

using namespace blocktest;
namespace fs = std::filesystem;
namespace sim = cardsim::motion;

constexpr int32_t kTextWrite = 141, kInterval = 176, kGroupText = 140, kGroupState = 52;

class CsvPaths : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    ostrel::SetCsvBaseFolder(base_.path());
  }
  void TearDown() override {
    ostrel::CsvCloseAll();
    ostrel::SetCsvBaseFolder("");
    CardRig::TearDown();
  }
  std::string Folder() const { return base_.path() + "/Motion/CSV"; }
  std::string InFolder(const std::string& name) const { return Folder() + "/" + name; }
  // Every entry below the base folder, relative to it.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(base_.path())) {
      out.push_back(fs::relative(e.path(), base_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  z8test::TempDir base_{false};
};

BlockRig OpenRig() {
  return BlockRig(MCV_CSVFILE_OPEN_I, {{"FileName", Pin::kString}, {"Mode", Pin::kUsint}, {"Handle", Pin::kDint}});
}
BlockRig AddPointRig() {
  return BlockRig(MCV_CSVFILE_ADDPOINT_I, {{"Handle", Pin::kDint}, {"Values", Pin::kRecord, 64}, {"Count", Pin::kCount},
                                           {"Ok", Pin::kBool}});
}
BlockRig CloseRig() { return BlockRig(MCV_CSVFILE_CLOSE_I, {{"Handle", Pin::kDint}, {"Ok", Pin::kBool}}); }

int32_t Open(BlockRig& rig, const std::string& name, int mode) {
  rig.Text("FileName", name);
  rig.Set("Mode", mode);
  rig.Cycle();
  return rig.Id("Handle");
}

void Values(BlockRig& rig, std::initializer_list<double> values) {
  std::vector<uint8_t> bytes(values.size() * 8);
  size_t k = 0;
  for (double v : values) {
    std::memcpy(bytes.data() + k, &v, 8);
    k += 8;
  }
  rig.Record("Values", bytes);
  rig.Set("Count", static_cast<double>(values.size()));
}

bool AddPoint(BlockRig& rig, int32_t handle) {
  rig.Set("Handle", handle);
  rig.Cycle();
  return rig.Get("Ok") != 0;
}

bool Close(int32_t handle) {
  BlockRig rig = CloseRig();
  rig.Set("Handle", handle);
  rig.Cycle();
  return rig.Get("Ok") != 0;
}

TEST_F(CsvPaths, TheFileBlocksKeepNoInstanceAndRunWithoutOne) {
  for (BlockHandler h : {MCV_CSVFILE_OPEN_I, MCV_CSVFILE_ADDPOINT_I, MCV_CSVFILE_CLOSE_I}) {
    EXPECT_EQ(h(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(h(Z8FB_IS_FUNCTION, nullptr, nullptr, nullptr, nullptr), 1u);
  }
  BlockRig rig = OpenRig();
  rig.Text("FileName", "Bare");
  rig.Set("Mode", 1);
  EXPECT_EQ(MCV_CSVFILE_OPEN_I(Z8FB_EXECUTE, rig.vm.db(), nullptr, nullptr, rig.args.data()), 0u);
  EXPECT_NE(rig.Id("Handle"), 0);
  EXPECT_TRUE(z8test::FileExists(InFolder("Bare.csv")));
}

TEST_F(CsvPaths, NamesEndInLowerCaseCsv) {
  struct {
    const char* given;
    const char* file;
  } cases[] = {
      {"Path1.CSV", "Path1.csv"}, {"p.cs", "p.cs.csv"},   {".csv", ".csv.csv"},   {"a.Csv", "a.csv"},
      {"x", "x.csv"},             {"t.csv.CsV", "t.csv.csv"}, {"", ".csv"},   {"sp ace", "sp ace.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    BlockRig rig = OpenRig();
    int32_t h = Open(rig, c.given, 1);
    EXPECT_NE(h, 0);
    EXPECT_TRUE(Close(h));
    EXPECT_TRUE(z8test::FileExists(InFolder(c.file)));
    fs::remove(InFolder(c.file));
  }
  EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(CsvPaths, ExistingFoldersAreFoundWhateverTheirCase) {
  fs::create_directories(base_.path() + "/MOTION/csv");
  BlockRig rig = OpenRig();
  int32_t h = Open(rig, "p", 1);
  ASSERT_NE(h, 0);
  EXPECT_TRUE(z8test::FileExists(base_.path() + "/MOTION/csv/p.csv"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"MOTION", "MOTION/csv", "MOTION/csv/p.csv"}));
}

TEST_F(CsvPaths, ModesOpenAsTheirStreamModes) {
  BlockRig rig = OpenRig();
  // 5 and above: no file, nothing made.
  EXPECT_EQ(Open(rig, "m", 5), 0);
  EXPECT_EQ(Open(rig, "m", 255), 0);
  EXPECT_FALSE(z8test::FileExists(InFolder("m.csv")));
  // Reading modes need the file.
  EXPECT_EQ(Open(rig, "m", 0), 0);
  EXPECT_EQ(Open(rig, "m", 3), 0);
  EXPECT_FALSE(z8test::FileExists(InFolder("m.csv")));

  BlockRig add = AddPointRig();
  Values(add, {1});
  int32_t w = Open(rig, "m", 1);  // write
  ASSERT_TRUE(AddPoint(add, w));
  ASSERT_TRUE(Close(w));
  int32_t a = Open(rig, "m", 2);  // append
  ASSERT_TRUE(AddPoint(add, a));
  ASSERT_TRUE(Close(a));
  EXPECT_EQ(z8test::ReadFileText(InFolder("m.csv")), "1.000000\n1.000000\n");
  int32_t r = Open(rig, "m", 0);  // read: a line cannot be written
  EXPECT_NE(r, 0);
  EXPECT_FALSE(AddPoint(add, r));
  ASSERT_TRUE(Close(r));
  int32_t rw = Open(rig, "m", 3);  // read and write from the start
  ASSERT_TRUE(AddPoint(add, rw));
  ASSERT_TRUE(Close(rw));
  EXPECT_EQ(z8test::ReadFileText(InFolder("m.csv")), "1.000000\n1.000000\n");
  int32_t wr = Open(rig, "m", 4);  // emptied, read and write
  ASSERT_NE(wr, 0);
  ASSERT_TRUE(Close(wr));
  EXPECT_EQ(z8test::ReadFileText(InFolder("m.csv")), "");
}

TEST_F(CsvPaths, AddPointWritesOneLineOfSixDecimals) {
  BlockRig rig = OpenRig();
  int32_t h = Open(rig, "line", 1);
  BlockRig add = AddPointRig();
  Values(add, {1, 2.5});
  EXPECT_TRUE(AddPoint(add, h));
  Values(add, {-0.5, 1e6, 1.0 / 3});
  EXPECT_TRUE(AddPoint(add, h));
  EXPECT_EQ(z8test::ReadFileText(InFolder("line.csv")), "1.000000,2.500000\n-0.500000,1000000.000000,0.333333\n");

  // A count of 0 writes nothing, nor does a count the array cannot hold
  // beyond what it holds.
  add.Set("Count", 0);
  EXPECT_FALSE(AddPoint(add, h));
  add.Offset("Values", 512 - 8);
  add.Set("Count", 5);
  std::memset(add.Area() + 504, 0, 8);
  EXPECT_TRUE(AddPoint(add, h));
  ASSERT_TRUE(Close(h));
  EXPECT_EQ(z8test::ReadFileText(InFolder("line.csv")),
            "1.000000,2.500000\n-0.500000,1000000.000000,0.333333\n0.000000\n");
}

TEST_F(CsvPaths, AFullDiskLeavesNoTornLineBeforeTheNextPoint) {
  BlockRig rig = OpenRig();
  int32_t h = Open(rig, "full", 1);
  BlockRig add = AddPointRig();
  Values(add, {1, 2.5});
  EXPECT_TRUE(AddPoint(add, h));
  {
    // Room for a few bytes of the next line only.
    z8test::FileSizeLimit limit(18 + 5);
    Values(add, {3, 4});
    EXPECT_FALSE(AddPoint(add, h));
  }
  // Room again: the next point is a line of its own, and the file holds
  // only lines written whole.
  Values(add, {5, 6});
  EXPECT_TRUE(AddPoint(add, h));
  ASSERT_TRUE(Close(h));
  EXPECT_EQ(z8test::ReadFileText(InFolder("full.csv")), "1.000000,2.500000\n5.000000,6.000000\n");
}

TEST_F(CsvPaths, AddPointTakesTheLrealTableWhenTheAreaIsEmpty) {
  z8test::VmLayout layout = BlockRig::Layout();
  layout.structBytes = 0;
  BlockRig add(MCV_CSVFILE_ADDPOINT_I, {{"Handle", Pin::kDint}, {"Values", Pin::kLreal}, {"Count", Pin::kCount},
                                        {"Ok", Pin::kBool}},
               nullptr, layout);
  add.vm.setLr(2, 7.25);
  add.vm.setLr(3, -1);
  add.Set("Count", 2);
  BlockRig rig = OpenRig();
  int32_t h = Open(rig, "table", 1);
  EXPECT_TRUE(AddPoint(add, h));
  ASSERT_TRUE(Close(h));
  EXPECT_EQ(z8test::ReadFileText(InFolder("table.csv")), "7.250000,-1.000000\n");
}

TEST_F(CsvPaths, AddPointWritesADotUnderACommaLocale) {
  z8test::TempDir dir(false);
  if (!z8test::EnterCommaLocale(dir)) GTEST_SKIP() << "no locale with a decimal comma";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_STREQ(probe, "2,5");  // the locale is in force
  BlockRig rig = OpenRig();
  int32_t h = Open(rig, "comma", 1);
  BlockRig add = AddPointRig();
  Values(add, {1, 2.5});
  bool ok = AddPoint(add, h);
  setlocale(LC_ALL, "C");
  EXPECT_TRUE(ok);
  ASSERT_TRUE(Close(h));
  EXPECT_EQ(z8test::ReadFileText(InFolder("comma.csv")), "1.000000,2.500000\n");
}

TEST_F(CsvPaths, HandlesThatNameNoOpenStreamReachNothing) {
  BlockRig rig = OpenRig();
  int32_t h = Open(rig, "keep", 1);
  ASSERT_GT(h, 0);
  BlockRig add = AddPointRig();
  Values(add, {4});
  for (int32_t bad : {12345, -1, h + 1, h ^ 0x40, INT32_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Close(bad));
    EXPECT_FALSE(AddPoint(add, bad));
  }
  EXPECT_FALSE(Close(0));
  EXPECT_FALSE(AddPoint(add, 0));
  EXPECT_TRUE(AddPoint(add, h));
  EXPECT_TRUE(Close(h));
  // Closed: a second close and a write reach nothing, also once the slot
  // holds another stream.
  EXPECT_FALSE(Close(h));
  EXPECT_FALSE(AddPoint(add, h));
  int32_t next = Open(rig, "other", 1);
  ASSERT_NE(next, 0);
  EXPECT_NE(next, h);
  EXPECT_FALSE(AddPoint(add, h));
  EXPECT_FALSE(Close(h));
  EXPECT_TRUE(Close(next));
  EXPECT_EQ(z8test::ReadFileText(InFolder("keep.csv")), "4.000000\n");
  EXPECT_EQ(z8test::ReadFileText(InFolder("other.csv")), "");
}

TEST_F(CsvPaths, OpenOpensAtEveryCallUntilTheTableIsFull) {
  BlockRig rig = OpenRig();
  rig.Text("FileName", "many");
  rig.Set("Mode", 2);
  std::vector<int32_t> handles;
  for (int i = 0; i < ostrel::kCsvStreams; ++i) {
    rig.Cycle();
    ASSERT_NE(rig.Id("Handle"), 0) << i;
    handles.push_back(rig.Id("Handle"));
  }
  rig.Cycle();
  EXPECT_EQ(rig.Id("Handle"), 0);
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
  ASSERT_TRUE(Close(handles[10]));
  rig.Cycle();
  EXPECT_NE(rig.Id("Handle"), 0);
  rig.Cycle();
  EXPECT_EQ(rig.Id("Handle"), 0);
}

// Names that would reach outside the folder, or things that are no file.
TEST_F(CsvPaths, NamesOutsideTheFolderOrOfNoFileOpenNothing) {
  z8test::TempDir outside(false);
  fs::create_directories(Folder() + "/dir.csv");
  ASSERT_EQ(::mkfifo(InFolder("pipe.csv").c_str(), 0600), 0);
  fs::create_symlink(outside.file("target.csv"), InFolder("out.csv"));
  fs::create_symlink(outside.path(), InFolder("away"));
  const std::vector<std::string> before = Entries();
  const std::vector<std::string> names = {"..\\x", "../x", "a/../../x", "/etc/passwd", "C:\\x", "dir",
                                          "pipe", "out", "away/y", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    BlockRig rig = OpenRig();
    for (int mode = 0; mode <= 4; ++mode) EXPECT_EQ(Open(rig, name, mode), 0) << "mode " << mode;
  }
  EXPECT_EQ(Entries(), before);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// ---- MCV_INCPATHLOADFILECSV_I ----

BlockRig LoadRig() {
  return BlockRig(MCV_INCPATHLOADFILECSV_I,
                  {{"Card", Pin::kUint}, {"Execute", Pin::kBool}, {"FileName", Pin::kString}, {"Table", Pin::kUint},
                   {"Done", Pin::kBool}, {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint},
                   {"SystemError", Pin::kDint}, {"BytesLoaded", Pin::kDint}});
}
std::vector<int64_t> LoadOut(const BlockRig& r) {
  return blocktest::Values(r, {"Done", "Busy", "Error", "ErrorID", "SystemError", "BytesLoaded"});
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST_F(CsvPaths, LoadSendsAChunkPerCycleFirstWithFlagTwoThenFour) {
  fs::create_directories(Folder());
  const std::vector<uint8_t> bytes = Pattern(1024);
  z8test::WriteFileBytes(InFolder("Path1.csv"), bytes);
  BlockRig rig = LoadRig();
  rig.Text("FileName", "PATH1.CSV");
  rig.Set("Table", 3);
  rig.Cycle("Execute", true);
  EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{0, 1, 0, 0, 0, 0}));
  ASSERT_EQ(Sent(kTextWrite), 1u);
  cardsim::CommandRecord first = LastOf(kTextWrite);
  EXPECT_EQ(At<uint16_t>(first.params, 0), 3);
  EXPECT_EQ(At<uint8_t>(first.params, 2), 2);
  EXPECT_EQ(At<uint32_t>(first.params, 4), 0u);
  EXPECT_EQ(At<uint32_t>(first.params, 8), 512u);
  EXPECT_EQ(std::vector<uint8_t>(first.params.begin() + 12, first.params.begin() + 12 + 512),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512));
  rig.Cycle();
  EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{1, 0, 0, 0, 0, 1024}));
  ASSERT_EQ(Sent(kTextWrite), 2u);
  cardsim::CommandRecord second = LastOf(kTextWrite);
  EXPECT_EQ(At<uint8_t>(second.params, 2), 4);
  EXPECT_EQ(At<uint32_t>(second.params, 8), 512u);
  EXPECT_EQ(std::vector<uint8_t>(second.params.begin() + 12, second.params.begin() + 12 + 512),
            std::vector<uint8_t>(bytes.begin() + 512, bytes.end()));
  EXPECT_EQ(sim::ProfileText(Card(), 3), std::string(bytes.begin(), bytes.end()));
  rig.Cycle();
  EXPECT_EQ(Sent(kTextWrite), 2u);
  EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{1, 0, 0, 0, 0, 1024}));
  rig.Cycle("Execute", false);
  EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{0, 0, 0, 0, 0, 0}));
  // The file was closed: it can be removed and made anew.
  EXPECT_TRUE(fs::remove(InFolder("Path1.csv")));
}

TEST_F(CsvPaths, LoadSizesByChunks) {
  fs::create_directories(Folder());
  struct {
    size_t bytes;
    size_t cycles;  // cycles with Execute 1 until Done
  } cases[] = {{100, 1}, {512, 1}, {513, 2}, {0, 1}, {1536, 3}, {1600, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    z8test::WriteFileBytes(InFolder("s.csv"), Pattern(c.bytes));
    BlockRig rig = LoadRig();
    rig.Text("FileName", "s");
    rig.Set("Table", 1);
    ClearLog();
    rig.Cycle("Execute", true);
    for (size_t i = 1; i < c.cycles; ++i) {
      EXPECT_EQ(rig.Get("Busy"), 1) << "cycle " << i;
      rig.Cycle();
    }
    EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{1, 0, 0, 0, 0, static_cast<int64_t>(c.bytes)}));
    EXPECT_EQ(Sent(kTextWrite), c.cycles);
    EXPECT_EQ(sim::ProfileText(Card(), 1).size(), c.bytes);
  }
}

TEST_F(CsvPaths, LoadOfAFileCutShortWhileItLoadsFails) {
  fs::create_directories(Folder());
  // Longer than what one read of the file takes in.
  z8test::WriteFileBytes(InFolder("cut.csv"), Pattern(64 * 1024));
  BlockRig rig = LoadRig();
  rig.Text("FileName", "cut");
  rig.Set("Table", 2);
  rig.Cycle("Execute", true);
  EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{0, 1, 0, 0, 0, 0}));
  // Another writer empties the file and writes a shorter one in its place
  // while the first chunk is on the card.
  z8test::WriteFileBytes(InFolder("cut.csv"), Pattern(600));
  for (int cycle = 0; cycle < 200 && rig.Get("Busy"); ++cycle) rig.Cycle();
  // What the card holds is no version of the file: the load is not Done.
  EXPECT_EQ(rig.Get("Done"), 0);
  EXPECT_EQ(rig.Get("Error"), 1);
  EXPECT_EQ(rig.Id("ErrorID"), -2041);
  EXPECT_NE(rig.Id("SystemError"), 0);
}

// The same bytes with every one changed: another version of a file.
std::vector<uint8_t> Other(size_t n) {
  std::vector<uint8_t> bytes = Pattern(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(b ^ 0x5A);
  return bytes;
}

// A file written with a modification time long past, so that any later
// write to it shows in its time, however soon it comes.
void WriteAged(const std::string& path, const std::vector<uint8_t>& bytes) {
  z8test::WriteFileBytes(path, bytes);
  const struct timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), longAgo, 0), 0);
}

// Bytes written to the end of a file, as a writer of points adds lines.
void Append(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A file saved again while it loads: rewritten where it lies, or another
// file put in its place, is no version the card may hold, and the load ends
// in -2041; a file that only grew at its end loads to its new end. The file
// is longer than what one read of it takes in, and was last written long
// ago, as a path saved before the load began.
TEST_F(CsvPaths, AFileChangedWhileItLoadsLoadsAsOneVersionOrFails) {
  fs::create_directories(Folder());
  const std::vector<uint8_t> old = Pattern(24 * 512);
  const std::vector<uint8_t> more = Other(300);
  std::vector<uint8_t> grown = old;
  grown.insert(grown.end(), more.begin(), more.end());
  const std::string path = InFolder("v.csv");
  struct {
    const char* what;
    std::function<void()> change;
    std::vector<uint8_t> loaded;  // empty: the load fails
  } cases[] = {
      {"rewritten in place, as long", [&] { z8test::WriteFileBytes(path, Other(old.size())); }, {}},
      {"rewritten in place, longer", [&] { z8test::WriteFileBytes(path, Other(old.size() + 700)); }, {}},
      {"rewritten in place, shorter", [&] { z8test::WriteFileBytes(path, Other(old.size() - 700)); }, {}},
      {"replaced under its name",
       [&] {
         z8test::WriteFileBytes(path + ".new", Other(old.size()));
         fs::rename(path + ".new", path);
       },
       {}},
      {"appended to", [&] { Append(path, more); }, grown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(WriteAged(path, old));
    BlockRig rig = LoadRig();
    rig.Text("FileName", "v");
    rig.Set("Table", 6);
    rig.Cycle("Execute", true);
    rig.Cycle();
    ASSERT_EQ(rig.Get("Busy"), 1);
    c.change();
    for (int cycle = 0; cycle < 100 && rig.Get("Busy"); ++cycle) rig.Cycle();
    if (c.loaded.empty()) {
      EXPECT_EQ(blocktest::Values(rig, {"Done", "Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 1, -2041}));
      EXPECT_NE(rig.Id("SystemError"), 0);
      EXPECT_EQ(rig.Id("BytesLoaded"), 0);
    } else {
      EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{1, 0, 0, 0, 0, static_cast<int64_t>(c.loaded.size())}));
      EXPECT_TRUE(sim::ProfileText(Card(), 6) == std::string(c.loaded.begin(), c.loaded.end()))
          << "the table holds another text than the file's";
    }
    rig.Cycle("Execute", false);
  }
}

// A file saved again in place, longer, whose first bytes differ from the old
// version's while they come to the same FNV-1a 32 sum ("declinate" and
// "macallums" do): it did not only grow, and the load ends in -2041.
TEST_F(CsvPaths, ARewriteThatSharesASumWithTheOldStartIsNoGrowth) {
  fs::create_directories(Folder());
  const std::string oldHead = "declinate", newHead = "macallums";
  const std::vector<uint8_t> rest = Pattern(3 * 512 - oldHead.size());
  std::vector<uint8_t> old(oldHead.begin(), oldHead.end()), rewritten(newHead.begin(), newHead.end());
  old.insert(old.end(), rest.begin(), rest.end());
  rewritten.insert(rewritten.end(), rest.begin(), rest.end());
  const std::vector<uint8_t> more = Other(300);
  rewritten.insert(rewritten.end(), more.begin(), more.end());
  const std::string path = InFolder("sum.csv");
  ASSERT_NO_FATAL_FAILURE(WriteAged(path, old));
  BlockRig rig = LoadRig();
  rig.Text("FileName", "sum");
  rig.Set("Table", 7);
  rig.Cycle("Execute", true);
  rig.Cycle();
  ASSERT_EQ(rig.Get("Busy"), 1);
  z8test::WriteFileBytes(path, rewritten);
  for (int cycle = 0; cycle < 100 && rig.Get("Busy"); ++cycle) rig.Cycle();
  EXPECT_EQ(blocktest::Values(rig, {"Done", "Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 1, -2041}))
      << "the table holds " << sim::ProfileText(Card(), 7).substr(0, 9) << "...";
}

// The bytes this process has read by read calls so far ("rchar" of
// /proc/self/io).
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A large file changed when most of it is on the card: what was loaded is
// read again to tell a growth from a rewrite, yet no cycle of the load
// reads much more than a chunk (the reading is spread over cycles, as the
// lock of the stream table is held while it reads), and the load still ends
// as the change asks: a growth loads whole, a rewrite ends in -2041.
TEST_F(CsvPaths, ALargeFileChangedLateHoldsNoCycleLong) {
  fs::create_directories(Folder());
  // Bytes on the card when the file changes: the file grown fills most of
  // the card's table text.
  constexpr size_t kLoadedFirst = (1u << 20) - 4096;
  const std::vector<uint8_t> old = Pattern(kLoadedFirst + 4 * 512);
  const std::vector<uint8_t> more = Other(700);
  std::vector<uint8_t> grown = old;
  grown.insert(grown.end(), more.begin(), more.end());
  std::vector<uint8_t> rewritten = grown;
  rewritten[100] ^= 1;
  const std::string path = InFolder("big.csv");
  struct {
    const char* what;
    std::function<void()> change;
    bool loads;
  } cases[] = {
      {"appended to", [&] { Append(path, more); }, true},
      {"rewritten longer", [&] { z8test::WriteFileBytes(path, rewritten); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(WriteAged(path, old));
    BlockRig rig = LoadRig();
    rig.Text("FileName", "big");
    rig.Set("Table", 8);
    rig.Cycle("Execute", true);
    for (size_t i = 1; i < kLoadedFirst / 512; ++i) rig.Cycle();
    ASSERT_EQ(LoadOut(rig), (std::vector<int64_t>{0, 1, 0, 0, 0, 0}));
    c.change();
    uint64_t most = 0;
    int cycles = 0;
    for (; cycles < 10000 && rig.Get("Busy"); ++cycles) {
      const uint64_t before = BytesReadSoFar();
      rig.Cycle();
      most = std::max(most, BytesReadSoFar() - before);
    }
    EXPECT_LT(most, 64u * 1024) << "bytes read in one cycle of the load, of " << cycles;
    if (c.loads) {
      EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{1, 0, 0, 0, 0, static_cast<int64_t>(grown.size())}));
      EXPECT_TRUE(sim::ProfileText(Card(), 8) == std::string(grown.begin(), grown.end()));
    } else {
      EXPECT_EQ(blocktest::Values(rig, {"Done", "Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 1, -2041}));
    }
    rig.Cycle("Execute", false);
  }
}

// How a load written to while it ran has ended: no longer busy, and either
// Done with the table holding the file's first BytesLoaded bytes as they
// are now, or -2041; either way the table takes the next load.
void ExpectEndedAsAPrefixOrFileError(BlockRig& rig, const std::string& held, uint16_t table, const std::string& path,
                                     const char* name) {
  EXPECT_EQ(rig.Get("Busy"), 0);
  if (rig.Get("Done") == 1) {
    const std::vector<uint8_t> now = z8test::ReadFileBytes(path);
    const size_t loaded = static_cast<size_t>(rig.Id("BytesLoaded"));
    ASSERT_LE(loaded, now.size());
    EXPECT_TRUE(held == std::string(now.begin(), now.begin() + static_cast<long>(loaded)))
        << "the table holds no prefix of the file of the bytes the load reports";
  } else {
    EXPECT_EQ(blocktest::Values(rig, {"Error", "ErrorID", "BytesLoaded"}), (std::vector<int64_t>{1, -2041, 0}));
    EXPECT_NE(rig.Id("SystemError"), 0);
  }
  BlockRig next = LoadRig();
  next.Text("FileName", name);
  next.Set("Table", table);
  next.Cycle("Execute", true);
  EXPECT_EQ(blocktest::Values(next, {"Error", "ErrorID"}), (std::vector<int64_t>{0, 0})) << "the table is still held";
  EXPECT_EQ(next.Command(Z8FB_END_INSTANCE), 0u);
}

// A path recorded point by point by the file block (35 bytes a point, as
// a teach-in in another task adds them) while a file of 66 KB loads, or
// changed once while it loads. Every load ends within a bounded number of
// cycles, three times those the unchanged file takes, as one version of the
// file: Done with a prefix of the file, or -2041. A writer slow enough for
// the loaded part to be read again between its points lets the load reach
// the file's end with them, also one that adds its points in pairs (the
// second makes the reading started for the first start over, again and
// again in one load), a single point loads whole, a rewrite in place or a
// cut ends in -2041.
TEST_F(CsvPaths, ALoadOfAFileWrittenToAtAnyRateEnds) {
  fs::create_directories(Folder());
  const std::vector<uint8_t> old = Pattern(66 * 1024);
  const std::string path = InFolder("teach.csv");
  const int kBound = 3 * static_cast<int>(old.size() / 512);
  constexpr int kChangeAt = 60;  // 30 KB on the card
  enum Ends { kPrefixOrError, kGrown, kWhole, kFileError };
  struct {
    const char* what;
    int first, every, points;  // cycles of the load before the first point and between points
    std::function<void()> change;  // at kChangeAt
    Ends ends;
    int again = 0;  // cycles after each point to a second one (0: none)
  } cases[] = {
      {"a point every 2 cycles", 1, 2, INT_MAX, nullptr, kPrefixOrError},
      {"a point every 4 cycles", 1, 4, INT_MAX, nullptr, kPrefixOrError},
      {"a point every 40 cycles", 1, 40, INT_MAX, nullptr, kGrown},
      {"two points a cycle apart every 20 cycles", 1, 20, INT_MAX, nullptr, kGrown, 1},
      {"two points 3 cycles apart every 24 cycles", 1, 24, INT_MAX, nullptr, kGrown, 3},
      {"a single point", kChangeAt, 1, 1, nullptr, kWhole},
      {"rewritten in place",
       0, 0, 0,
       [&] {
         int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::pwrite(fd, "rewritten", 9, 100), 9);
         ::close(fd);
       },
       kFileError},
      {"cut short", 0, 0, 0, [&] { fs::resize_file(path, old.size() / 2); }, kFileError},
      {"cut to nothing", 0, 0, 0, [&] { fs::resize_file(path, 0); }, kFileError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(WriteAged(path, old));
    BlockRig open = OpenRig(), add = AddPointRig();
    const int32_t writer = c.points ? Open(open, "teach", 2) : 0;
    Values(add, {1234.56789, -123.456789, 100});
    BlockRig rig = LoadRig();
    rig.Text("FileName", "teach");
    rig.Set("Table", 10);
    rig.Cycle("Execute", true);
    int cycles = 1, added = 0;
    for (; cycles <= kBound && rig.Get("Busy"); ++cycles) {
      if (added < c.points && cycles >= c.first &&
          ((cycles - c.first) % c.every == 0 || (c.again && (cycles - c.first) % c.every == c.again))) {
        EXPECT_TRUE(AddPoint(add, writer));
        ++added;
      }
      if (c.change && cycles == kChangeAt) c.change();
      rig.Cycle();
    }
    EXPECT_EQ(rig.Get("Busy"), 0) << "still busy after " << kBound << " cycles, " << added << " points added";
    if (writer) EXPECT_TRUE(Close(writer));
    ExpectEndedAsAPrefixOrFileError(rig, sim::ProfileText(Card(), 10), 10, path, "teach");
    if (c.ends == kWhole) {
      EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{1, 0, 0, 0, 0, static_cast<int64_t>(old.size() + 35)}));
    } else if (c.ends == kGrown) {
      EXPECT_EQ(rig.Get("Done"), 1);
      EXPECT_GT(rig.Id("BytesLoaded"), static_cast<int32_t>(old.size()));
    } else if (c.ends == kFileError) {
      EXPECT_EQ(rig.Id("ErrorID"), -2041);
    }
    rig.Cycle("Execute", false);
    EXPECT_EQ(rig.Command(Z8FB_END_INSTANCE), 0u);  // a load still busy leaves no table held for the next case
  }
}

// A load that its application leaves in the middle of the file: with
// Execute fallen it goes on to its end and then frees the table; command 8
// (an online change) keeps the load and its table; command 7 (the
// application stops) closes the file and frees the table at once. A freed
// table takes the next load.
TEST_F(CsvPaths, ALoadLeftInTheMiddleOfItsFileFreesItsTableWhenItEnds) {
  fs::create_directories(Folder());
  const std::vector<uint8_t> bytes = Pattern(8 * 512);
  z8test::WriteFileBytes(InFolder("mid.csv"), bytes);
  enum How { kExecuteFalls, kOnlineChange, kApplicationStops };
  for (How how : {kExecuteFalls, kOnlineChange, kApplicationStops}) {
    SCOPED_TRACE(how);
    BlockRig rig = LoadRig(), next = LoadRig();
    for (BlockRig* r : {&rig, &next}) {
      r->Text("FileName", "mid");
      r->Set("Table", 9);
    }
    rig.Cycle("Execute", true);
    rig.Cycle();
    ASSERT_EQ(rig.Get("Busy"), 1);
    if (how == kExecuteFalls) {
      rig.Cycle("Execute", false);
    } else {
      EXPECT_EQ(rig.Command(how == kOnlineChange ? Z8FB_RENUMBER : Z8FB_END_INSTANCE), 0u);
    }
    if (how != kApplicationStops) {
      next.Cycle("Execute", true);
      EXPECT_EQ(LoadOut(next), (std::vector<int64_t>{0, 0, 1, -2046, 0, 0})) << "the table is still being loaded";
      next.Cycle("Execute", false);
      for (int i = 0; i < 20 && rig.Get("Busy"); ++i) rig.Cycle();
      EXPECT_EQ(rig.Get("Error"), 0);
      EXPECT_TRUE(sim::ProfileText(Card(), 9) == std::string(bytes.begin(), bytes.end()));
    }
    next.Cycle("Execute", true);
    EXPECT_EQ(LoadOut(next), (std::vector<int64_t>{0, 1, 0, 0, 0, 0}));
    for (int i = 0; i < 20 && next.Get("Busy"); ++i) next.Cycle();
    EXPECT_EQ(next.Get("Done"), 1);
    next.Cycle("Execute", false);
    if (how != kApplicationStops) rig.Cycle("Execute", false);
  }
}

TEST_F(CsvPaths, LoadRefusals) {
  fs::create_directories(Folder() + "/dir.csv");
  ASSERT_EQ(::mkfifo(InFolder("pipe.csv").c_str(), 0600), 0);
  z8test::TempDir outside(false);
  z8test::WriteFileText(outside.file("t.csv"), "1,2\n");
  fs::create_symlink(outside.file("t.csv"), InFolder("out.csv"));
  struct {
    const char* name;
    int32_t code;
    int32_t systemError;  // -1: any non-zero
  } cases[] = {
      {"", -2044, 0},        {"missing", -2041, ENOENT}, {"dir", -2041, EISDIR}, {"pipe", -2041, EINVAL},
      {"out", -2041, -1},    {"..\\x", -2041, -1},       {"/etc/passwd", -2041, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockRig rig = LoadRig();
    rig.Text("FileName", c.name);
    rig.Cycle("Execute", true);
    EXPECT_EQ(blocktest::Values(rig, {"Done", "Busy", "Error", "ErrorID", "BytesLoaded"}),
              (std::vector<int64_t>{0, 0, 1, c.code, 0}));
    if (c.systemError < 0) {
      EXPECT_NE(rig.Id("SystemError"), 0);
    } else {
      EXPECT_EQ(rig.Id("SystemError"), c.systemError);
    }
    rig.Cycle();
    EXPECT_EQ(rig.Id("ErrorID"), c.code) << "held while Execute stays";
    rig.Cycle("Execute", false);
    EXPECT_EQ(LoadOut(rig), (std::vector<int64_t>{0, 0, 0, 0, 0, 0}));
  }
  EXPECT_TRUE(Log().empty());
}

TEST_F(CsvPaths, LoadRefusesAFileLargerThanBytesLoadedHolds) {
  fs::create_directories(Folder());
  {
    int fd = ::open(InFolder("huge.csv").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // sparse: no space taken
    ::close(fd);
  }
  BlockRig rig = LoadRig();
  rig.Text("FileName", "huge");
  rig.Cycle("Execute", true);
  EXPECT_EQ(blocktest::Values(rig, {"Error", "ErrorID", "SystemError"}), (std::vector<int64_t>{1, -2041, EFBIG}));
  EXPECT_TRUE(Log().empty());
}

TEST_F(CsvPaths, LoadFailsWhenTheFolderCannotBeMade) {
  z8test::WriteFileText(base_.file("Motion"), "a file where the folder goes");
  BlockRig rig = LoadRig();
  rig.Text("FileName", "p");
  rig.Cycle("Execute", true);
  EXPECT_EQ(blocktest::Values(rig, {"Error", "ErrorID"}), (std::vector<int64_t>{1, -2042}));
  BlockRig open = OpenRig();
  EXPECT_EQ(Open(open, "p", 1), 0);
}

TEST_F(CsvPaths, LoadTriesTheCardAHundredTimesThenGivesUp) {
  fs::create_directories(Folder());
  z8test::WriteFileBytes(InFolder("c.csv"), Pattern(600));
  BlockRig rig = LoadRig();
  rig.Text("FileName", "c");
  rig.Set("Card", 16);  // never opens
  rig.Cycle("Execute", true);  // the first failure
  for (int i = 0; i < 98; ++i) {
    ASSERT_EQ(rig.Get("Busy"), 1) << i;
    rig.Cycle();
  }
  EXPECT_EQ(rig.Get("Busy"), 1);
  rig.Cycle();  // the hundredth failure in a row
  EXPECT_EQ(blocktest::Values(rig, {"Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 1, -1201}));
  // The file was closed on the error.
  EXPECT_TRUE(fs::remove(InFolder("c.csv")));
}

TEST_F(CsvPaths, LoadSendFailureEndsTheLoadAndCommandSevenClosesAFileInUse) {
  fs::create_directories(Folder());
  z8test::WriteFileBytes(InFolder("f.csv"), Pattern(2000));
  BlockRig rig = LoadRig();
  rig.Text("FileName", "f");
  rig.Set("Table", 16);  // the card refuses the table
  rig.Cycle("Execute", true);
  EXPECT_EQ(blocktest::Values(rig, {"Busy", "Error"}), (std::vector<int64_t>{0, 1}));
  EXPECT_LT(rig.Id("ErrorID"), 0);
  EXPECT_NE(rig.Id("ErrorID"), -2041);

  BlockRig busy = LoadRig();
  busy.Text("FileName", "f");
  busy.Cycle("Execute", true);
  ASSERT_EQ(busy.Get("Busy"), 1);
  // 64 streams in all: the load holds one of them until its end.
  BlockRig open = OpenRig();
  std::vector<int32_t> handles;
  for (int i = 0; i < ostrel::kCsvStreams; ++i) handles.push_back(Open(open, "o", 2));
  EXPECT_EQ(handles.back(), 0);
  EXPECT_NE(handles[handles.size() - 2], 0);
  EXPECT_EQ(busy.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_NE(Open(open, "o", 2), 0);
}

// ---- MCV_GRPMOVEINCPATH_I ----

BlockRig PathMoveRig() {
  return BlockRig(MCV_GRPMOVEINCPATH_I,
                  {{"AxesGroup", Pin::kRecord, 4}, {"Execute", Pin::kBool}, {"Table", Pin::kUint},
                   {"Interval", Pin::kInt}, {"Done", Pin::kBool}, {"Busy", Pin::kBool}, {"Active", Pin::kBool},
                   {"CommandAborted", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}});
}
std::vector<int64_t> MoveOut(const BlockRig& r) {
  return blocktest::Values(r, {"Done", "Busy", "Active", "CommandAborted", "Error", "ErrorID"});
}
std::vector<int64_t> MoveFailed(int32_t code) { return {0, 0, 0, 0, 1, code}; }

int32_t g_groupState = 1;
int32_t ScriptedGroupState(cardsim::CommandCall& call) {
  std::memset(call.reply, 0, 12);
  std::memcpy(call.reply + 8, &g_groupState, 4);
  call.replyBytes = 12;
  return 0;
}

class PathMoves : public CsvPaths {
 protected:
  void SetUp() override {
    CsvPaths::SetUp();
    std::memset(ostrel::FbPathBusy, 0, sizeof ostrel::FbPathBusy);
  }
  void TearDown() override {
    if (scripted_) cardsim::RegisterCommand(kGroupState, saved_);
    CsvPaths::TearDown();
  }
  void ScriptState(int32_t state) {
    if (!scripted_) saved_ = cardsim::CommandFor(kGroupState);
    scripted_ = true;
    g_groupState = state;
    cardsim::RegisterCommand(kGroupState, ScriptedGroupState);
  }
  bool scripted_ = false;
  cardsim::CommandHandler saved_{};
};

TEST_F(PathMoves, RefusalsAtTheEdge) {
  ScriptState(1);
  struct {
    uint16_t card, group, table;
    int16_t interval;
    int32_t state;
    int32_t code;
  } cases[] = {
      {16, 0, 1, 10, 1, -2036}, {0, 8, 1, 10, 1, -2036}, {0, 0, 16, 10, 1, -2043}, {0, 0, 1, 0, 1, -2045},
      {0, 0, 1, 10, 0, -2001},  {0, 0, 1, 10, 3, -2004}, {0, 0, 1, 10, 4, -2005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    g_groupState = c.state;
    BlockRig rig = PathMoveRig();
    rig.Words("AxesGroup", {c.card, c.group});
    rig.Set("Table", c.table);
    rig.Set("Interval", c.interval);
    ClearLog();
    rig.Cycle("Execute", true);
    EXPECT_EQ(MoveOut(rig), MoveFailed(c.code));
    EXPECT_EQ(Sent(kInterval) + Sent(kGroupText), 0u);
    EXPECT_EQ(ostrel::FbPathBusy[1], 0);
  }
}

TEST_F(PathMoves, ASecondMoveOnABusyTableIsRefusedAndLeavesTheMark) {
  ScriptState(5);
  BlockRig first = PathMoveRig(), second = PathMoveRig();
  for (BlockRig* r : {&first, &second}) {
    r->Words("AxesGroup", {0, 0});
    r->Set("Table", 2);
    r->Set("Interval", 4);
  }
  g_groupState = 1;
  Card().SetResultForCode(kGroupText, 0);  // the card takes the move
  first.Cycle("Execute", true);
  EXPECT_EQ(MoveOut(first), (std::vector<int64_t>{0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(ostrel::FbPathBusy[2], 1);
  EXPECT_EQ(At<uint16_t>(LastOf(kInterval).params, 4), 2);
  EXPECT_EQ(At<uint16_t>(LastOf(kInterval).params, 6), 4);
  EXPECT_EQ(At<uint16_t>(LastOf(kGroupText).params, 4), 2);

  second.Cycle("Execute", true);
  EXPECT_EQ(MoveOut(second), MoveFailed(-2046));
  EXPECT_EQ(ostrel::FbPathBusy[2], 1);
  second.Command(Z8FB_END_INSTANCE);
  EXPECT_EQ(ostrel::FbPathBusy[2], 1);

  g_groupState = 5;
  first.Cycle();
  EXPECT_EQ(MoveOut(first), (std::vector<int64_t>{0, 1, 1, 0, 0, 0}));
  g_groupState = 1;
  first.Cycle();
  EXPECT_EQ(MoveOut(first), (std::vector<int64_t>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ostrel::FbPathBusy[2], 0);
  Card().ClearResultForCode(kGroupText);
}

TEST_F(PathMoves, WhatTheGroupDoesWhileTheMoveRuns) {
  ScriptState(1);
  Card().SetResultForCode(kGroupText, 0);
  struct {
    int32_t state;
    std::vector<int64_t> out;
    uint8_t mark;
  } cases[] = {
      {5, {0, 1, 1, 0, 0, 0}, 1},           {7, {0, 1, 1, 0, 0, 0}, 1},  {1, {1, 0, 0, 0, 0, 0}, 0},
      {3, {0, 0, 0, 1, 0, 0}, 0},           {2, MoveFailed(-2013), 0},    {0, MoveFailed(-2011), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    g_groupState = 1;
    BlockRig rig = PathMoveRig();
    rig.Words("AxesGroup", {0, 1});
    rig.Set("Table", 7);
    rig.Set("Interval", 1);
    rig.Cycle("Execute", true);
    ASSERT_EQ(ostrel::FbPathBusy[7], 1);
    g_groupState = c.state;
    rig.Cycle();
    EXPECT_EQ(MoveOut(rig), c.out);
    EXPECT_EQ(ostrel::FbPathBusy[7], c.mark);
    rig.Command(Z8FB_END_INSTANCE);  // gives back a mark still held
    EXPECT_EQ(ostrel::FbPathBusy[7], 0);
  }
  Card().ClearResultForCode(kGroupText);
}

// One load per card and table at a time, none into a table a path move runs
// on, and no move along a table that is being loaded: the later one is
// refused with -2046 and sends nothing, the earlier one goes on untouched.
TEST_F(PathMoves, ATableBeingLoadedOrRunTakesNoSecondLoadNorAMove) {
  fs::create_directories(Folder());
  const std::vector<uint8_t> first = Pattern(2000), second = Other(1500);
  z8test::WriteFileBytes(InFolder("a.csv"), first);
  z8test::WriteFileBytes(InFolder("b.csv"), second);
  auto aim = [](BlockRig& rig, const char* file, uint16_t card, uint16_t table) {
    rig.Text("FileName", file);
    rig.Set("Card", card);
    rig.Set("Table", table);
  };
  const std::vector<int64_t> busy{0, 1, 0, 0, 0, 0}, refused{0, 0, 1, -2046, 0, 0};

  BlockRig a = LoadRig(), b = LoadRig(), other = LoadRig(), card1 = LoadRig();
  aim(a, "a", 0, 4);
  aim(b, "b", 0, 4);
  aim(other, "b", 0, 5);
  aim(card1, "b", 1, 4);
  a.Cycle("Execute", true);
  ASSERT_EQ(LoadOut(a), busy);
  ClearLog();
  b.Cycle("Execute", true);
  EXPECT_EQ(LoadOut(b), refused);
  EXPECT_TRUE(Log().empty());
  other.Cycle("Execute", true);
  EXPECT_EQ(LoadOut(other), busy) << "another table of the card";
  card1.Cycle("Execute", true);
  EXPECT_EQ(LoadOut(card1), busy) << "the same table of another card";
  EXPECT_EQ(card1.Command(Z8FB_END_INSTANCE), 0u);
  // The first load goes on to its end alone, and then frees the table.
  for (int i = 0; i < 10 && a.Get("Busy"); ++i) a.Cycle();
  EXPECT_EQ(LoadOut(a), (std::vector<int64_t>{1, 0, 0, 0, 0, 2000}));
  EXPECT_TRUE(sim::ProfileText(Card(), 4) == std::string(first.begin(), first.end()));
  b.Cycle("Execute", false);
  b.Cycle("Execute", true);
  EXPECT_EQ(LoadOut(b), busy);
  for (int i = 0; i < 10 && b.Get("Busy"); ++i) b.Cycle();
  EXPECT_TRUE(sim::ProfileText(Card(), 4) == std::string(second.begin(), second.end()));

  // A move runs on table 4: no load into it until the move has ended.
  ScriptState(1);
  Card().SetResultForCode(kGroupText, 0);
  BlockRig move = PathMoveRig();
  move.Words("AxesGroup", {0, 0});
  move.Set("Table", 4);
  move.Set("Interval", 2);
  move.Cycle("Execute", true);
  ASSERT_EQ(MoveOut(move), (std::vector<int64_t>{0, 1, 1, 0, 0, 0}));
  a.Cycle("Execute", false);
  ClearLog();
  g_groupState = 5;
  a.Cycle("Execute", true);
  EXPECT_EQ(LoadOut(a), refused);
  EXPECT_EQ(Sent(kTextWrite), 0u);
  g_groupState = 1;
  move.Cycle();
  ASSERT_EQ(MoveOut(move), (std::vector<int64_t>{1, 0, 0, 0, 0, 0}));
  a.Cycle("Execute", false);
  a.Cycle("Execute", true);
  EXPECT_EQ(LoadOut(a), busy);

  // And no move along table 4 while it is being loaded.
  move.Cycle("Execute", false);
  ClearLog();
  move.Cycle("Execute", true);
  EXPECT_EQ(MoveOut(move), MoveFailed(-2046));
  EXPECT_EQ(Sent(kGroupText), 0u);
  for (int i = 0; i < 10 && a.Get("Busy"); ++i) a.Cycle();
  EXPECT_EQ(a.Get("Done"), 1);
  EXPECT_EQ(other.Command(Z8FB_END_INSTANCE), 0u);
  Card().ClearResultForCode(kGroupText);
}

// A file written by the file blocks, loaded into a table and run by a group
// of two axes on the virtual card.
TEST_F(PathMoves, AGroupRunsAlongAWrittenAndLoadedPath) {
  On(0);
  On(1);
  sim::FormGroup(Card(), 0, {0, 1});
  BlockRig open = OpenRig();
  int32_t h = Open(open, "Run", 1);
  BlockRig add = AddPointRig();
  for (int i = 1; i <= 100; ++i) {
    Values(add, {i * 0.5, i * -0.25});
    ASSERT_TRUE(AddPoint(add, h));
  }
  ASSERT_TRUE(Close(h));

  BlockRig load = LoadRig();
  load.Text("FileName", "run.CSV");
  load.Set("Table", 3);
  load.Cycle("Execute", true);
  for (int i = 0; i < 10 && !load.Get("Done"); ++i) load.Cycle();
  ASSERT_EQ(load.Get("Done"), 1);
  EXPECT_EQ(load.Id("BytesLoaded"), static_cast<int32_t>(fs::file_size(InFolder("Run.csv"))));

  BlockRig move = PathMoveRig();
  move.Words("AxesGroup", {0, 0});
  move.Set("Table", 3);
  move.Set("Interval", 2);
  move.Cycle("Execute", true);
  ASSERT_EQ(MoveOut(move), (std::vector<int64_t>{0, 1, 1, 0, 0, 0}));
  int cycles = 0;
  while (move.Get("Busy") && cycles < 500) {
    Advance(10);
    move.Cycle();
    ++cycles;
  }
  EXPECT_EQ(MoveOut(move), (std::vector<int64_t>{1, 0, 0, 0, 0, 0}));
  EXPECT_GT(cycles, 5);
  EXPECT_DOUBLE_EQ(Axis(0).position, 50.0);
  EXPECT_DOUBLE_EQ(Axis(1).position, -25.0);
  EXPECT_EQ(ostrel::FbPathBusy[3], 0);
}

}  // namespace
