// The CSV logging block in applications: the lines it appends for the log
// lists of the code, emptying the file, and what it answers for paths,
// lists and variables it cannot use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "block_app.h"
#include "test_util.h"

namespace {

using namespace z8test;

struct LogVar {
  uint16_t type;
  uint16_t index;
  uint32_t structOff = 0;
};
using LogList = std::vector<LogVar>;

Bytes ListBytes(const LogList& vars) {
  Bytes b;
  Put16(b, static_cast<uint16_t>(vars.size()));
  Put16(b, 0);
  for (const LogVar& v : vars) {
    Put16(b, v.type);
    Put16(b, v.index);
    Put32(b, v.structOff);
  }
  return b;
}

// The lists in the code, numbered from 0, and their directory at extension
// word 14; a 64-byte structured-data area.
std::function<void(CodeBuilder&)> WithLists(std::vector<LogList> lists) {
  return [lists](CodeBuilder& b) {
    std::vector<uint32_t> at;
    for (const LogList& l : lists) at.push_back(b.append(ListBytes(l)));
    Bytes dir;
    Put16(dir, 0);
    Put16(dir, static_cast<uint16_t>(lists.size()));
    for (uint32_t a : at) Put32(dir, a);
    b.extSection(14, dir);
    b.extSection(9, StructSection(64, 0, {}));
  };
}

// LOG b1, RST b2, ID d1, PATH s1 | OK b3, ERR d2. Logged: BOOL b10, REAL
// d10, STRING s2 and whatever a test sets.
const Words kLog{1, 2, 1, 1, 3, 2};

BlockAppSpec LogSpec(std::vector<LogList> lists, Words before = {}) {
  BlockAppSpec s;
  s.strings = {64, 16, 16, 16};
  s.sections = WithLists(std::move(lists));
  s.before = std::move(before);
  return s;
}

const LogList kThree{{Z8TC_BOOL, 10}, {Z8TC_REAL, 10}, {Z8TC_STRING, 2}};

struct LogApp {
  TempDir dir;
  BuiltMachine m;
  uint32_t clock = 1000;
  explicit LogApp(const BlockAppSpec& spec, const std::string& path = "log.csv") : m(BlockAppCode("LOGFILECSV", kLog, spec)) {
    if (!m.db) return;
    SetString(m, 1, path);
    *m.at(Z8T_VAR8, 10) = 1;
    Set(m, {'r', 10, 1.5});
    SetString(m, 2, "ab");
  }
  // One cycle with LOG and RST as given.
  void cycle(bool log, bool rst = false) {
    *m.at(Z8T_VAR8, 1) = log;
    *m.at(Z8T_VAR8, 2) = rst;
    ASSERT_EQ(VmRunCycle(m.db, clock += 10), 0u);
  }
  // LOG rises once.
  void log() {
    cycle(false);
    cycle(true);
  }
  bool ok() const { return *m.at(Z8T_VAR8, 3) != 0; }
  int32_t err() const { return static_cast<int32_t>(Get(m, 'd', 2)); }
  std::string file(const std::string& name = "log.csv") const { return ReadFileText(dir.file(name)); }
};

TEST(CsvLog, AppendsALineOfQuotedValues) {
  LogApp app(LogSpec({kThree}));
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  app.log();
  EXPECT_TRUE(app.ok());
  EXPECT_EQ(app.err(), 0);
  EXPECT_EQ(app.file(), "\"1\";\"1.5\";\"ab\"\r\n");
  // LOG held TRUE writes no further line; a new rise writes the next.
  app.cycle(true);
  EXPECT_FALSE(app.ok());
  EXPECT_EQ(app.err(), 0);
  EXPECT_EQ(app.file(), "\"1\";\"1.5\";\"ab\"\r\n");
  *app.m.at(Z8T_VAR8, 10) = 0;
  app.log();
  EXPECT_EQ(app.file(), "\"1\";\"1.5\";\"ab\"\r\n\"0\";\"1.5\";\"ab\"\r\n");
}

TEST(CsvLog, SeparatorsOfTheApplication) {
  // Before the call: BOOL 20 := 198(STRING 3 "|", STRING 4 ",").
  LogApp app(LogSpec({kThree}, {285, 198, 3, 20, 3, 4}));
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  SetString(app.m, 3, "|");
  SetString(app.m, 4, ",");
  app.log();
  EXPECT_EQ(*app.m.at(Z8T_VAR8, 20), 1);
  EXPECT_EQ(app.file(), "\"1\"|\"1,5\"|\"ab\"\r\n");
}

TEST(CsvLog, NumbersIgnoreTheProcessLocale) {
  TempDir localeDir(false);
  if (!EnterCommaLocale(localeDir)) GTEST_SKIP() << "no locale with a decimal comma";
  LogApp app(LogSpec({kThree}));
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  app.log();
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(app.file(), "\"1\";\"1.5\";\"ab\"\r\n");
}

// Every type the block logs, by index and in the structured-data area.
TEST(CsvLog, ValueTextsByType) {
  const LogList list{
      {Z8TC_DINT, 11},  {Z8TC_SINT, 13},  {Z8TC_INT, 1},    {Z8TC_USINT, 12}, {Z8TC_UINT, 2},
      {Z8TC_TIME, 1},   {Z8TC_UDINT, 12}, {Z8TC_LINT, 1},  {Z8TC_ULINT, 2},  {Z8TC_LREAL, 3},
      {Z8TC_REAL, 13},  {Z8TC_LREAL, 4},  {Z8TC_STRING, 3}, {Z8TC_STRING, 4}, {Z8TC_DINT, 0, 8},
      {Z8TC_STRING, 0, 16}, {Z8TC_BOOL, 9, 40},
  };
  LogApp app(LogSpec({list}));
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  BuiltMachine& m = app.m;
  Set(m, {'d', 11, -7});
  *m.at(Z8T_VAR8, 13) = static_cast<uint8_t>(-5);  // SINT lies in the 8-bit table
  z8_wr16(m.at(Z8T_VAR16, 1), static_cast<uint16_t>(-300));
  *m.at(Z8T_VAR8, 12) = 200;
  z8_wr16(m.at(Z8T_VAR16, 2), 60000);
  Set(m, {'t', 1, 4000000000.0});
  Set(m, {'u', 12, 4000000000.0});
  z8_wr64(m.at(Z8T_VAR64, 1), static_cast<uint64_t>(std::numeric_limits<int64_t>::min()));
  z8_wr64(m.at(Z8T_VAR64, 2), std::numeric_limits<uint64_t>::max());
  Set(m, {'l', 3, 1e20});
  Set(m, {'r', 13, 0.1});
  Set(m, {'l', 4, 123456789.0});
  SetString(m, 3, "a\"b");
  SetString(m, 4, "");
  auto* area = static_cast<uint8_t*>(z8_table(m.db, Z8T_STRUCT));
  z8_wr32(area + 8, 77);
  const uint8_t record[] = {5, 2, 'x', 'y', 0};
  std::memcpy(area + 16, record, sizeof record);
  area[40] = 1;
  app.log();
  EXPECT_EQ(app.err(), 0);
  EXPECT_EQ(app.file(),
            "\"-7\";\"-5\";\"-300\";\"200\";\"60000\";\"4000000000\";\"4000000000\";\"-9223372036854775808\";"
            "\"18446744073709551615\";\"1e+20\";\"0.1\";\"1.23457e+08\";\"a\"b\";\"\";\"77\";\"xy\";\"1\"\r\n");
}

TEST(CsvLog, RstEmptiesTheFileAndWinsOverLog) {
  LogApp app(LogSpec({kThree}));
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  app.log();
  app.log();
  ASSERT_EQ(app.file().size(), 2 * std::string("\"1\";\"1.5\";\"ab\"\r\n").size());
  app.cycle(false);
  app.cycle(true, true);
  EXPECT_TRUE(app.ok());
  EXPECT_EQ(app.err(), 0);
  EXPECT_TRUE(FileExists(app.dir.file("log.csv")));
  EXPECT_EQ(app.file(), "");
  // RST held: no new emptying, and LOG rising now writes.
  app.cycle(false, true);
  app.cycle(true, true);
  EXPECT_EQ(app.file(), "\"1\";\"1.5\";\"ab\"\r\n");
}

// Lists and variables that cannot be logged: the error, and the file as it was.
TEST(CsvLog, BadListsLeaveTheFileAsItWas) {
  const struct {
    const char* name;
    std::vector<LogList> lists;
    int32_t id;
    int32_t err;
  } cases[] = {
      {"NegativeId", {kThree}, -1, 4},
      {"IdBeyondTheLists", {kThree}, 1, 4},
      {"Wstring", {{{Z8TC_BOOL, 10}, {Z8TC_WSTRING, 1}}}, 0, 5},
      {"UnknownType", {{{Z8TC_BOOL, 10}, {99, 1}}}, 0, 5},
      {"ReferenceFlag", {{{Z8TC_DINT | Z8TC_REF_FLAG, 1}}}, 0, 5},
      {"IndexOutsideItsTable", {{{Z8TC_BOOL, 10}, {Z8TC_DINT, 900}}}, 0, 5},
      {"StringOutsideItsTable", {{{Z8TC_STRING, 9}}}, 0, 5},
      {"OffsetOutsideTheArea", {{{Z8TC_BOOL, 10}, {Z8TC_DINT, 0, 62}}}, 0, 5},
      {"StringRecordOutsideTheArea", {{{Z8TC_STRING, 0, 60}}}, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogApp app(LogSpec(c.lists));
    ASSERT_NE(app.m.db, nullptr) << app.m.error;
    WriteFileText(app.dir.file("log.csv"), "kept\r\n");
    auto* area = static_cast<uint8_t*>(z8_table(app.m.db, Z8T_STRUCT));
    area[60] = 200;  // a record head whose text would run past the area
    Set(app.m, {'d', 1, static_cast<double>(c.id)});
    app.log();
    EXPECT_FALSE(app.ok());
    EXPECT_EQ(app.err(), c.err);
    EXPECT_EQ(app.file(), "kept\r\n");
  }
}

// A code without lists, and lists whose places lie outside the code.
TEST(CsvLog, ListsOutsideTheCode) {
  const struct {
    const char* name;
    std::function<void(CodeBuilder&)> sections;
    int32_t err;
  } cases[] = {
      {"NoLists", [](CodeBuilder& b) { b.extWords(20); }, 3},
      {"FewExtensionWords", [](CodeBuilder& b) { b.extWords(12); }, 3},
      {"DirectoryOutside", [](CodeBuilder& b) { b.ext(14, 0x7FFFFFF0); }, 3},
      {"ListOutside",
       [](CodeBuilder& b) {
         Bytes dir;
         Put16(dir, 0);
         Put16(dir, 1);
         Put32(dir, 0x7FFFFFF0);
         b.extSection(14, dir);
       },
       5},
      {"CountRunsPastTheCode",
       [](CodeBuilder& b) {
         Bytes list;
         Put16(list, 60000);
         Put16(list, 0);
         uint32_t at = b.append(list);
         Bytes dir;
         Put16(dir, 0);
         Put16(dir, 1);
         Put32(dir, at);
         b.extSection(14, dir);
       },
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockAppSpec spec = LogSpec({});
    spec.sections = c.sections;
    LogApp app(spec);
    ASSERT_NE(app.m.db, nullptr) << app.m.error;
    app.log();
    EXPECT_FALSE(app.ok());
    EXPECT_EQ(app.err(), c.err);
    EXPECT_EQ(app.file(), "");
  }
}

TEST(CsvLog, PathsThatCannotBeOpened) {
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"MissingFolder", "nofolder/log.csv"}, {"Empty", ""}, {"AboveTheFolder", "../../../../../x.csv"},
               {"AFolder", "sub"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogApp app(LogSpec({kThree}), c.path);
    ASSERT_NE(app.m.db, nullptr) << app.m.error;
    ::mkdir(app.dir.file("sub").c_str(), 0755);
    app.log();
    EXPECT_FALSE(app.ok());
    EXPECT_EQ(app.err(), 2);
    app.cycle(false);
    app.cycle(false, true);
    EXPECT_FALSE(app.ok());
    EXPECT_EQ(app.err(), 1);
  }
}

// A disk that fills in the middle of a line (a file size limit in a child
// process): ERR 5, and no half line stays behind for the next line to join.
TEST(CsvLog, AFullDiskLeavesNoHalfLine) {
  const std::string line = "\"1\";\"1.5\";\"ab\"\r\n";
  LogApp app(LogSpec({kThree}));
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  app.log();
  ASSERT_EQ(app.file(), line);
  app.cycle(false);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = line.size() + 5;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    *app.m.at(Z8T_VAR8, 1) = 1;
    VmRunCycle(app.m.db, app.clock + 10);
    ::_exit(static_cast<int>(Get(app.m, 'd', 2)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(app.file(), line);
  *app.m.at(Z8T_VAR8, 10) = 0;
  app.log();
  EXPECT_EQ(app.err(), 0);
  EXPECT_EQ(app.file(), line + "\"0\";\"1.5\";\"ab\"\r\n");
}

TEST(CsvLog, ANamedPipeNeverHoldsTheCycle) {
  for (bool rst : {false, true}) {
    SCOPED_TRACE(rst);
    LogApp app(LogSpec({kThree}), "pipe.csv");
    ASSERT_NE(app.m.db, nullptr) << app.m.error;
    app.cycle(false);
    EXPECT_TRUE(ReturnsDespitePipeAt(app.dir.file("pipe.csv"), [&] { app.cycle(!rst, rst); }));
    EXPECT_EQ(app.err(), rst ? 1 : 2);
  }
}

TEST(CsvLog, DriveRootedPathBelowTheRootFolder) {
  TempDir root(false);
  ::setenv("CORVANE_ROOT", root.path().c_str(), 1);
  ::mkdir((root.path() + "/Logs").c_str(), 0755);
  LogApp app(LogSpec({kThree}), "C:\\logs\\day.csv");
  ASSERT_NE(app.m.db, nullptr) << app.m.error;
  app.log();
  ::unsetenv("CORVANE_ROOT");
  EXPECT_EQ(app.err(), 0);
  EXPECT_EQ(ReadFileText(root.path() + "/Logs/day.csv"), "\"1\";\"1.5\";\"ab\"\r\n");
}

}  // namespace
