// File functions in a temporary folder that is both the working folder and
// the root folder of drive-rooted paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "built_machine.h"
#include "growth.h"
#include "machine_snapshot.h"
#include "std_call.h"
#include "vm_sections.h"
#include "z8/wstring.h"
#include "test_util.h"
#include "platform/paths.h"
#include "z8/resources.h"
#include "z8std/stdfunc.h"

namespace {

using z8test::CallStd;
using z8test::TempDir;
using z8test::VmLayout;
using z8test::VmMachine;

struct Files : ::testing::Test {
  TempDir dir{true};
  std::string oldRoot;
  VmMachine m{Layout()};
  static VmLayout Layout() {
    VmLayout l;
    l.stringMaxOf = {64, 64, 2};
    return l;
  }
  void SetUp() override {
    if (const char* r = std::getenv("CORVANE_ROOT")) oldRoot = r;
    setenv("CORVANE_ROOT", dir.path().c_str(), 1);
  }
  void TearDown() override {
    VmReleaseResources(m.db());
    if (oldRoot.empty()) unsetenv("CORVANE_ROOT");
    else setenv("CORVANE_ROOT", oldRoot.c_str(), 1);
  }
  // Opens `path` with index 70, 71 or 174; the handle.
  int32_t open(uint16_t index, const std::string& path) {
    m.setS(1, path);
    EXPECT_EQ(CallStd(m, index, {30, 1}), 1);
    return static_cast<int32_t>(m.d(30));
  }
  bool call(uint16_t index, std::vector<uint16_t> args) {
    EXPECT_EQ(CallStd(m, index, args), 1);
    return m.b(args[0]) != 0;
  }
  void handle(int32_t h) { m.setD(31, static_cast<uint32_t>(h)); }
};

TEST_F(Files, LinesOutAndIn) {
  int32_t h = open(71, "lines.txt");
  ASSERT_NE(h, 0);
  handle(h);
  m.setS(2, "x");
  EXPECT_TRUE(call(75, {1, 31, 2}));
  m.setS(2, "");
  EXPECT_FALSE(call(75, {1, 31, 2}));  // an empty line writes nothing
  EXPECT_TRUE(call(76, {1, 31}));
  EXPECT_EQ(z8test::ReadFileBytes("lines.txt"), (std::vector<uint8_t>{'x', 0x0D, 0x0A}));

  z8test::WriteFileText("ab.txt", "ab\r\ncd");
  handle(open(70, "ab.txt"));
  ASSERT_EQ(CallStd(m, 73, {2, 31}), 1);
  EXPECT_EQ(m.s(2), "ab");
  EXPECT_FALSE(call(77, {1, 31}));
  ASSERT_EQ(CallStd(m, 73, {2, 31}), 1);
  EXPECT_EQ(m.s(2), "cd");
  EXPECT_TRUE(call(77, {1, 31}));
  // A line longer than the result is cut at its capacity; the rest follows.
  z8test::WriteFileText("long.txt", "abcdef\n");
  handle(open(70, "long.txt"));
  ASSERT_EQ(CallStd(m, 73, {3, 31}), 1);
  EXPECT_EQ(m.s(3), "ab");
  ASSERT_EQ(CallStd(m, 73, {3, 31}), 1);
  EXPECT_EQ(m.s(3), "cd");
}

TEST_F(Files, ValuesOutAndIn) {
  handle(open(71, "values.bin"));
  m.setD(2, 0x11223344);
  EXPECT_TRUE(call(74, {1, 31, 2}));
  m.setH(1, 0xBEEF);
  m.setQ(1, 0x0102030405060708);
  m.setS(2, "hey");
  EXPECT_TRUE(call(173, {1, Z8TC_UINT, 31, 1}));
  EXPECT_TRUE(call(173, {1, Z8TC_LINT, 31, 1}));
  EXPECT_TRUE(call(173, {1, Z8TC_STRING, 31, 2}));
  EXPECT_FALSE(call(173, {1, 0x0102, 31, 1}));
  EXPECT_TRUE(call(76, {1, 31}));
  EXPECT_EQ(z8test::ReadFileBytes("values.bin").size(), 4u + 2 + 8 + 3);

  handle(open(70, "values.bin"));
  ASSERT_EQ(CallStd(m, 72, {3, 31}), 1);
  EXPECT_EQ(m.d(3), 0x11223344u);
  m.setH(1, 0);
  m.lock(1) = Z8LOCK_16;
  EXPECT_TRUE(call(172, {1, Z8TC_UINT, 31, 1}));  // locked: TRUE, nothing read
  EXPECT_EQ(m.h(1), 0);
  m.lock(1) = 0;
  EXPECT_TRUE(call(172, {1, Z8TC_UINT, 31, 1}));
  EXPECT_EQ(m.h(1), 0xBEEF);
  EXPECT_TRUE(call(172, {1, Z8TC_LINT, 31, 2}));
  EXPECT_EQ(m.q(2), 0x0102030405060708u);
  EXPECT_FALSE(call(172, {1, Z8TC_STRING, 31, 2}));
  EXPECT_FALSE(call(172, {1, Z8TC_DINT, 31, 4}));  // three bytes left
  ASSERT_EQ(CallStd(m, 72, {3, 31}), 1);
  EXPECT_EQ(m.d(3), 0u);
}

TEST_F(Files, HandlesAndTheResourceTable) {
  z8test::WriteFileText("f.txt", "1");
  std::vector<int32_t> handles;
  for (int i = 0; i < 128; ++i) handles.push_back(open(70, "f.txt"));
  for (int32_t h : handles) ASSERT_NE(h, 0);
  EXPECT_EQ(open(70, "f.txt"), 0);  // the 129th
  handle(handles[5]);
  EXPECT_TRUE(call(197, {1, 31}));
  EXPECT_TRUE(call(76, {1, 31}));
  EXPECT_FALSE(call(197, {1, 31}));
  EXPECT_FALSE(call(76, {1, 31}));  // closed already
  int32_t again = open(70, "f.txt");
  EXPECT_NE(again, 0);
  EXPECT_NE(again, handles[5]);  // the slot's new handle differs from the stale one
  handle(handles[5]);
  EXPECT_FALSE(call(197, {1, 31}));
  handle(0);
  EXPECT_FALSE(call(76, {1, 31}));
}

TEST_F(Files, CloseLeavesOtherKinds) {
  auto* res = static_cast<Z8Resource*>(z8_table(m.db(), Z8T_RESOURCES));
  res[0] = Z8Resource{77, 0, 1, Z8RES_SOCKET};
  handle(77);
  EXPECT_FALSE(call(76, {1, 31}));
  EXPECT_EQ(res[0].kind, Z8RES_SOCKET);
  EXPECT_EQ(res[0].tag, 1);
  res[0] = Z8Resource{};
}

TEST_F(Files, PathsStayBelowTheirFolder) {
  z8test::WriteFileText("inside.txt", "x");
  for (const char* bad : {"C:\\..\\x", "..\\inside.txt", "/etc/hostname", "C:/../../etc/hostname", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(open(70, bad), 0);
    m.setS(1, bad);
    EXPECT_FALSE(call(178, {1, 1}));
  }
  // A drive-rooted path lands below the root folder.
  ASSERT_TRUE(platform::MakeFolders(dir.file("Data")));
  handle(open(71, "C:\\DATA\\out.txt"));
  ASSERT_NE(m.d(31), 0u);
  m.setS(2, "y");
  EXPECT_TRUE(call(75, {1, 31, 2}));
  EXPECT_TRUE(call(76, {1, 31}));
  EXPECT_TRUE(z8test::FileExists(dir.file("Data/out.txt")));
}

TEST_F(Files, ExistSizeCopyRemoveRename) {
  z8test::WriteFileText("a.txt", std::string(200, 'q'));
  m.setS(1, "a.txt");
  m.setS(2, "b.txt");
  EXPECT_TRUE(call(178, {1, 1}));
  ASSERT_EQ(CallStd(m, 179, {3, 1}), 1);
  EXPECT_EQ(m.d(3), 200u);
  EXPECT_TRUE(call(180, {1, 1, 2}));
  EXPECT_EQ(z8test::ReadFileText("b.txt"), std::string(200, 'q'));
  EXPECT_TRUE(call(181, {1, 2}));
  EXPECT_FALSE(call(178, {1, 2}));
  ASSERT_EQ(CallStd(m, 179, {3, 2}), 1);
  EXPECT_EQ(m.d(3), 0u);
  EXPECT_FALSE(call(180, {1, 2, 1}));  // no source
  EXPECT_TRUE(call(182, {1, 1, 2}));
  EXPECT_TRUE(call(178, {1, 2}));
  EXPECT_FALSE(call(181, {1, 1}));
  // Appending to a missing file creates it.
  handle(open(174, "c.txt"));
  ASSERT_NE(m.d(31), 0u);
}

// Index 181 deletes files only: a folder, even an empty one and even the
// root folder of drive-rooted paths, stays and the answer is FALSE, as the
// workbench's delete does.
TEST_F(Files, RemoveLeavesFolders) {
  ASSERT_EQ(::mkdir("empty", 0755), 0);
  ASSERT_EQ(::mkdir("only", 0755), 0);
  for (const char* name : {"empty", "C:\\only", "C:\\"}) {
    SCOPED_TRACE(name);
    m.setS(1, name);
    EXPECT_FALSE(call(181, {1, 1}));
  }
  struct stat st {};
  EXPECT_EQ(::stat("empty", &st), 0);
  EXPECT_EQ(::stat("only", &st), 0);
  ::rmdir("only");
  ::rmdir("empty");
  // The root folder, emptied: still no folder is removed.
  m.setS(1, "C:\\");
  EXPECT_FALSE(call(181, {1, 1}));
  EXPECT_EQ(::stat(dir.path().c_str(), &st), 0);
}

// Index 182 never replaces a file: renaming onto an existing name answers
// FALSE and keeps both files, as the application's platform does; a new
// spelling of the same name is no other file.
TEST_F(Files, RenameKeepsAnExistingTarget) {
  z8test::WriteFileText("a.txt", "A");
  z8test::WriteFileText("b.txt", "B");
  m.setS(1, "a.txt");
  m.setS(2, "b.txt");
  EXPECT_FALSE(call(182, {1, 1, 2}));
  EXPECT_EQ(z8test::ReadFileText("a.txt"), "A");
  EXPECT_EQ(z8test::ReadFileText("b.txt"), "B");
  m.setS(2, "C:\\B.TXT");
  EXPECT_FALSE(call(182, {1, 1, 2}));
  EXPECT_EQ(z8test::ReadFileText("b.txt"), "B");
  m.setS(2, "A.TXT");
  EXPECT_TRUE(call(182, {1, 1, 2}));
  EXPECT_EQ(z8test::ReadFileText("a.txt"), "A");
}

// Only regular files open: a folder or a FIFO (held open at both ends here,
// so that no open can wait on it) gives 0, and a copy from a folder is FALSE.
TEST_F(Files, OnlyRegularFilesOpen) {
  ASSERT_TRUE(platform::MakeFolders(dir.file("folder")));
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  int both = ::open(dir.file("pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(both, 0);
  for (const char* path : {"folder", "pipe"}) {
    for (uint16_t index : {70, 71, 174}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(index));
      EXPECT_EQ(open(index, path), 0);
    }
  }
  m.setS(1, "folder");
  m.setS(2, "copy.txt");
  EXPECT_FALSE(call(180, {1, 1, 2}));
  ::close(both);
}

// A copy onto the file it reads (by its name, by a drive-rooted name in
// other letters, or through a link) would empty it: it is refused and the
// file keeps its bytes.
TEST_F(Files, CopyOntoItselfKeepsTheFile) {
  ASSERT_EQ(::symlink("self.txt", dir.file("link.txt").c_str()), 0);
  for (const char* to : {"self.txt", "C:\\SELF.TXT", "link.txt"}) {
    SCOPED_TRACE(to);
    z8test::WriteFileText("self.txt", std::string(100, 's'));
    m.setS(1, "self.txt");
    m.setS(2, to);
    EXPECT_FALSE(call(180, {1, 1, 2}));
    EXPECT_EQ(z8test::ReadFileText("self.txt"), std::string(100, 's'));
  }
}

TEST_F(Files, TheApplicationsCloseClosesItsFiles) {
  handle(open(71, "left.txt"));
  ASSERT_NE(m.d(31), 0u);
  VmReleaseResources(m.db());
  EXPECT_FALSE(call(197, {1, 31}));
  auto* res = static_cast<Z8Resource*>(z8_table(m.db(), Z8T_RESOURCES));
  EXPECT_EQ(res[0].tag, 0);
}

}  // namespace

namespace {

using namespace z8test;

// The variable image: saved by one machine, loaded into a new one of the
// same application; another application's image or a cut one changes nothing.
TEST(VariableImage, RoundTripIntoANewMachine) {
  TempDir dir(true);
  CodeBuilder app = RetainApp(0x5EED);
  app.stringMax({16, 16, 16});
  {
    BuiltMachine m(app);
    ASSERT_EQ(m.error, 0);
    z8_wr32(m.at(Z8T_VAR32, 1), 0x32000001);
    z8_string_assign(VmStringAt(m.db, 1), "retain", 6);
    VmStringAssign(m.db, m.at(Z8T_WSTRING_IDS, 1), u"eins", 4);
    z8_string_assign(VmStringAt(m.db, 3), "image.bin", 9);
    ASSERT_EQ(CallStd(m.db, 216, {1, 3}), 1);
    EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  }
  BuiltMachine n(app);
  ASSERT_EQ(n.error, 0);
  z8_string_assign(VmStringAt(n.db, 3), "image.bin", 9);
  ASSERT_EQ(CallStd(n.db, 217, {1, 3}), 1);
  EXPECT_EQ(*n.at(Z8T_VAR8, 1), 1);
  EXPECT_EQ(z8_rd32(n.at(Z8T_VAR32, 1)), 0x32000001u);
  Z8String* s = VmStringAt(n.db, 1);
  EXPECT_EQ(std::string(s->text, s->len), "retain");
  uint32_t len = 0;
  const char16_t* t = WstrText(n.db, n.at(Z8T_WSTRING_IDS, 1), &len);
  EXPECT_EQ(std::u16string(t, len), u"eins");

  // Another application's image and a cut image: FALSE, nothing changed.
  BuiltMachine other(RetainApp(0xBEEF).stringMax({16, 16, 16}));
  ASSERT_EQ(other.error, 0);
  z8_string_assign(VmStringAt(other.db, 3), "image.bin", 9);
  ASSERT_EQ(CallStd(other.db, 217, {1, 3}), 1);
  EXPECT_EQ(*other.at(Z8T_VAR8, 1), 0);
  EXPECT_EQ(z8_rd32(other.at(Z8T_VAR32, 1)), 0u);
  std::vector<uint8_t> bytes = ReadFileBytes("image.bin");
  bytes.resize(6);
  WriteFileBytes("cut.bin", bytes);
  BuiltMachine cut(app);
  z8_string_assign(VmStringAt(cut.db, 3), "cut.bin", 7);
  ASSERT_EQ(CallStd(cut.db, 217, {1, 3}), 1);
  EXPECT_EQ(*cut.at(Z8T_VAR8, 1), 0);
  EXPECT_EQ(z8_rd32(cut.at(Z8T_VAR32, 1)), 0u);
}

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) Put32(b, w);
  return b;
}

// A damaged image changes nothing at all: every record is checked before the
// first byte is written, so a bad record at the end does not leave the
// records before it, nor the areas, loaded.
TEST(VariableImage, ADamagedImageLeavesTheMachineByteIdentical) {
  TempDir dir(true);
  CodeBuilder app = RetainApp(0x5EED);
  app.stringMax({16, 16, 16});
  std::vector<uint8_t> good;
  size_t list = 4;  // where the WSTRING list starts
  {
    BuiltMachine m(app);
    ASSERT_EQ(m.error, 0);
    for (unsigned k = 0; k < Z8R_COUNT; ++k) list += k == Z8R_WSTRING ? 0 : VmExec(m.db)->retain[k].bytes;
    z8_wr32(m.at(Z8T_VAR32, 1), 0x32000001);
    z8_string_assign(VmStringAt(m.db, 1), "saved", 5);
    VmStringAssign(m.db, m.at(Z8T_WSTRING_IDS, 1), u"eins", 4);
    VmStringAssign(m.db, m.at(Z8T_WSTRING_IDS, 2), u"zwei", 4);
    auto* area = static_cast<uint8_t*>(z8_table(m.db, Z8T_STRUCT));
    VmStringAssign(m.db, area + 20, u"im Bereich", 10);
    z8_string_assign(VmStringAt(m.db, 3), "good.bin", 8);
    ASSERT_EQ(CallStd(m.db, 216, {3, 3}), 1);
    ASSERT_EQ(*m.at(Z8T_VAR8, 3), 1);
    good = ReadFileBytes("good.bin");
  }
  ASSERT_GT(good.size(), list + 4);
  ASSERT_EQ(z8_rd32(good.data() + list), 4u);  // the first record: WSTRING 1
  // The good image with `record` put in before the list's closing 0.
  auto withRecord = [&](std::vector<uint8_t> record) {
    std::vector<uint8_t> f(good.begin(), good.end() - 4);
    f.insert(f.end(), record.begin(), record.end());
    for (uint8_t b : Le32({0})) f.push_back(b);
    return f;
  };
  std::vector<uint8_t> overlong = Le32({4, 32001});
  overlong.resize(overlong.size() + 2 * 32001, 'a');
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool good = false;
  } cases[] = {
      {"the good image", good, true},
      {"other signature", [&] { auto f = good; f[0] ^= 1; return f; }()},
      {"cut inside the areas", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(list) - 1)},
      {"cut inside the last record", std::vector<uint8_t>(good.begin(), good.end() - 6)},
      {"the list's closing 0 missing", std::vector<uint8_t>(good.begin(), good.end() - 4)},
      {"a bad record at the end: a place not on an identifier", withRecord(Le32({6, 1, 0x41}))},
      {"a place beyond the used identifiers", withRecord(Le32({4 * 4, 1, 0x41}))},
      {"a place on a WSTRING that is not retained", withRecord(Le32({3 * 4, 1, 0x41}))},
      {"a place beyond the structured area", withRecord(Le32({0x80000000u | 64, 1, 0x41}))},
      {"a place in the structured area outside its retained bytes", withRecord(Le32({0x80000000u | 8, 1, 0x41}))},
      {"a length over 32000", withRecord(overlong)},
      {"a length beyond the file", [&] {
         std::vector<uint8_t> f(good.begin(), good.end() - 4);
         for (uint8_t b : Le32({4, 3, 0x00410041})) f.push_back(b);
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes("bad.bin", c.file);
    BuiltMachine n(app);
    ASSERT_EQ(n.error, 0);
    z8_wr32(n.at(Z8T_VAR32, 1), 7);
    z8_string_assign(VmStringAt(n.db, 1), "own", 3);
    VmStringAssign(n.db, n.at(Z8T_WSTRING_IDS, 1), u"alt", 3);
    VmStringAssign(n.db, static_cast<uint8_t*>(z8_table(n.db, Z8T_STRUCT)) + 20, u"bleibt", 6);
    z8_string_assign(VmStringAt(n.db, 3), "bad.bin", 7);
    MachineSnapshot before = Snapshot(n.db);
    ASSERT_EQ(CallStd(n.db, 217, {3, 3}), 1);
    EXPECT_EQ(*n.at(Z8T_VAR8, 3), c.good ? 1 : 0);
    if (!c.good) {
      EXPECT_TRUE(Snapshot(n.db) == before);
      continue;
    }
    EXPECT_EQ(z8_rd32(n.at(Z8T_VAR32, 1)), 0x32000001u);
    uint32_t len = 0;
    const char16_t* t = WstrText(n.db, n.at(Z8T_WSTRING_IDS, 2), &len);
    EXPECT_EQ(std::u16string(t, len), u"zwei");
  }
}

// An application that retains nothing still saves its image, the signature
// alone, and loads it back; an older file of the name is replaced by it,
// not removed.
TEST(VariableImage, AnApplicationThatRetainsNothingSavesItsSignature) {
  TempDir dir(true);
  CodeBuilder app = MinimalApp();
  app.table(kCount8, 2).table(kCountString, 1).stringMax({16});
  app.initEntry(9, app.append(RetainLayout({}, 0x5EED)));
  BuiltMachine m(app);
  ASSERT_EQ(m.error, 0);
  WriteFileBytes("image.bin", {1, 2, 3, 4, 5, 6, 7, 8});
  z8_string_assign(VmStringAt(m.db, 1), "image.bin", 9);
  ASSERT_EQ(CallStd(m.db, 216, {1, 1}), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  EXPECT_EQ(ReadFileBytes("image.bin"), Le32({0x5EED}));
  ASSERT_EQ(CallStd(m.db, 217, {1, 1}), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
}

// A file far longer than any image of the application (here 4 GB, nearly
// all of it a hole) is refused at once: it is not read whole into memory,
// which would hold the task for seconds and, where memory runs short, end
// the runtime. The load runs in a child process whose memory is capped.
TEST(VariableImage, AFileLongerThanAnyImageIsNotRead) {
  if (Sanitized()) GTEST_SKIP() << "the memory cap does not suit the sanitizers' shadow memory";
  TempDir dir(true);
  CodeBuilder app = RetainApp(0x5EED);
  app.stringMax({16, 16, 16});
  BuiltMachine m(app);
  ASSERT_EQ(m.error, 0);
  z8_string_assign(VmStringAt(m.db, 3), "huge.bin", 8);
  ASSERT_EQ(CallStd(m.db, 216, {3, 3}), 1);
  ASSERT_EQ(*m.at(Z8T_VAR8, 3), 1);
  ASSERT_EQ(::truncate("huge.bin", 4ll << 30), 0);
  z8_wr32(m.at(Z8T_VAR32, 1), 7);
  EXPECT_EXIT(
      {
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
        std::fclose(statm);
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (512u << 20);
        if (::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
        CallStd(m.db, 217, {3, 3});
        std::_Exit(*m.at(Z8T_VAR8, 3) == 0 && z8_rd32(m.at(Z8T_VAR32, 1)) == 7 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// What is no regular file is not read: a FIFO at the path (which would hold
// the task until a writer came), a folder, a missing file.
TEST(VariableImage, OnlyARegularFileIsRead) {
  TempDir dir(true);
  BuiltMachine m(RetainApp(0x5EED).stringMax({16, 16, 16}));
  ASSERT_EQ(m.error, 0);
  z8_wr32(m.at(Z8T_VAR32, 1), 7);
  ::mkdir("folder.bin", 0755);
  for (const char* name : {"pipe.bin", "folder.bin", "missing.bin"}) {
    SCOPED_TRACE(name);
    z8_string_assign(VmStringAt(m.db, 3), name, static_cast<uint32_t>(strlen(name)));
    *m.at(Z8T_VAR8, 3) = 1;
    MachineSnapshot before = Snapshot(m.db);
    auto load = [&] { EXPECT_EQ(CallStd(m.db, 217, {3, 3}), 1); };
    if (std::string(name) == "pipe.bin") EXPECT_TRUE(ReturnsDespitePipeAt(name, load));
    else load();
    EXPECT_EQ(*m.at(Z8T_VAR8, 3), 0);
    *m.at(Z8T_VAR8, 3) = 1;
    EXPECT_TRUE(Snapshot(m.db) == before);
  }
}

}  // namespace
