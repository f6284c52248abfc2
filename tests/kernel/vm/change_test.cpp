// Online change and hot restart on builder-made applications: the refusals
// of the change check (each leaving the database as it was apart from the
// queued error), an accepted update, and a machine restarted from its saved
// image at another address.
#include "z8/change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "built_machine.h"
#include "code_builder.h"
#include "z8/heap.h"
#include "symbol_builder.h"
#include "vm_sections.h"
#include "z8/database.h"
#include "z8/vmbuild.h"
#include "z8/wstring.h"

namespace {

using namespace z8test;

// The database's bytes apart from the error queue and what a queued error
// changes in the status header.
std::vector<uint8_t> Snapshot(const Z8STR_DBTABLE* db) {
  const auto* p = reinterpret_cast<const uint8_t*>(db);
  std::vector<uint8_t> b(p, p + VmDatabaseSize(db));
  auto blank = [&](uint32_t addr, size_t n) {
    auto* at = static_cast<const uint8_t*>(z8_resolve_n(db, addr, n));
    if (at) std::memset(b.data() + (at - p), 0, n);
  };
  blank(db[Z8T_ERRORS].data, sizeof(ErrorQueue));
  blank(db[Z8T_STATUS].data + offsetof(Z8VmStatus, errorCount), 2);
  blank(db[Z8T_STATUS].data + offsetof(Z8VmStatus, statusWord), 2);
  return b;
}

struct Refusal {
  const char* what;
  uint16_t error;
  uint16_t queued;                                 // the queue's code (0: nothing queued)
  std::function<void(SampleApp&)> change;          // the update's code
  std::function<void(Z8STR_DBTABLE*)> running;     // the running machine's state
};

TEST(VmCheckChange, RefusedUpdatesChangeNothingButTheQueue) {
  const Refusal cases[] = {
      {"another name", 44, 1, [](SampleApp& a) { a.b.appName("OTHER"); }, nullptr},
      {"header word 15", 76, 76, [](SampleApp& a) { a.b.identityWord(0x78); }, nullptr},
      {"a changed 32-bit capacity", 55, 55, [](SampleApp& a) { a.b.table(kCount32, 4, 3); }, nullptr},
      {"a lowered 16-bit change start", 154, 154, [](SampleApp& a) { a.b.count(kCount16 + 2, 1); }, nullptr},
      {"a breakpoint", 72, 72, nullptr, [](Z8STR_DBTABLE* db) { VmStatus(db)->statusWord |= Z8S_BREAKPOINTS; }},
      {"single step", 72, 72, nullptr, [](Z8STR_DBTABLE* db) { VmStatus(db)->statusWord |= Z8S_STEP; }},
      {"a waiting program", 73, 73, nullptr,
       [](Z8STR_DBTABLE* db) { static_cast<Z8ProgramEntry*>(z8_element(db, Z8T_PROGRAMS, 1))->resume = 2; }},
      {"another retain signature", 28, 28,
       [](SampleApp& a) {
         a.b.initEntry(9, a.b.append(RetainLayout({{33, 1}, {32, 2}, {35, 2}, {34, 3}, {39, 1}, {38, 2}}, 0x1234, 8, 8)));
       },
       nullptr},
      {"another symbol count", 48, 48,
       [](SampleApp& a) {
         a.b.section(Z8H_SYMBOLS, SymbolSection()
                                      .runtimeData()
                                      .capacity(10)
                                      .add({"FLAG", Z8TC_BOOL, 1})
                                      .add({"COUNTER", Z8TC_DINT, 3, 1, 0, 0, 0x0201})
                                      .add({"TEXT", Z8TC_STRING, 1, 1, 10})
                                      .add({"MORE", Z8TC_DINT, 4})
                                      .build());
       },
       nullptr},
      {"nine special programs", 49, 49,
       [](SampleApp& a) {
         for (int i = 0; i < 8; ++i) a.b.special("@@X" + std::to_string(i), {2, 0});
       },
       nullptr},
      {"a deeper call stack", 37, 37, [](SampleApp& a) { a.b.stackDepth(32); }, nullptr},
      // Refusals that only the change itself meets, met on a copy.
      {"a variable reference of no type", Z8E_BUILD, Z8E_BUILD,
       [](SampleApp& a) { a.b.headerWord(Z8H_REFERENCES, a.b.append({99, 0, 1, 0, 0, 0, 0, 0})); }, nullptr},
      {"a special program naming a missing program", Z8E_BUILD, Z8E_BUILD,
       [](SampleApp& a) { a.b.special("@@E", {9, 0}); }, nullptr},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    SampleApp base;
    BuiltMachine m(base.b);
    ASSERT_EQ(m.error, 0);
    if (c.running) c.running(m.db);
    SampleApp update;
    if (c.change) c.change(update);
    Bytes code = update.b.build();
    std::vector<uint8_t> before = Snapshot(m.db);
    uint16_t queuedBefore = VmStatus(m.db)->errorCount;
    EXPECT_EQ(VmCheckChange(CodeImage{code.data(), code.size()}, m.db), c.error);
    EXPECT_TRUE(Snapshot(m.db) == before);
    ASSERT_EQ(VmStatus(m.db)->errorCount, queuedBefore + 1);
    const auto* q = static_cast<const ErrorQueue*>(z8_table(m.db, Z8T_ERRORS));
    const Z8ErrorEntry& e = q->entry[queuedBefore];
    EXPECT_EQ(e.code, c.queued);
    EXPECT_EQ(e.arg16, 0);
    EXPECT_EQ(e.arg32, 0u);
  }
}

TEST(VmCheckChange, TheSameCodeFitsAndABadHeaderIsNotQueued) {
  SampleApp app;
  BuiltMachine m(app.b);
  ASSERT_EQ(m.error, 0);
  EXPECT_EQ(VmCheckChange(m.code(), m.db), 0);
  Bytes bad = app.b.build();
  bad[4 * 1] ^= 0xFF;  // the identification offset
  EXPECT_EQ(VmCheckChange(CodeImage{bad.data(), bad.size()}, m.db), 43);
  EXPECT_EQ(VmStatus(m.db)->errorCount, 0);
}

// An update that adds a DINT within the spare capacity: it gets its initial
// value, every old value stays, and the chart step active at the change
// starts its time again.
TEST(VmApplyChange, AnUpdateAddsADintAndKeepsTheOldValues) {
  SampleApp app;
  BuiltMachine m(app.b);
  ASSERT_EQ(m.error, 0);
  uint32_t* d = m.at<uint32_t>(Z8T_VAR32, 0);
  d[1] = 12345;                         // initial value 0xDEADBEEF, changed since
  d[3] = 7;
  *m.at<uint32_t>(Z8T_TIME, 2) = 42;     // a timer that has run
  auto* step = m.at<Z8Record12>(Z8T_RECORDS12, 1);
  step->state = 1;
  step->lastTick = 5;
  step->elapsed = 900;
  ASSERT_EQ(m.db[Z8T_VAR32].usedEnd, 5);

  SampleApp update;
  update.b.table(kCount32, 5, 1).init32(5, 0x55).init32(1, 0x11);
  Bytes code = update.b.build();
  CodeImage image{code.data(), code.size()};
  ASSERT_EQ(VmCheckChange(image, m.db), 0);
  VmStatus(m.db)->optionFlags |= Z8O_ONLINE_CHANGE;
  ASSERT_EQ(VmApplyChange(image, m.db, 777), 0);
  EXPECT_EQ(m.db[Z8T_VAR32].usedEnd, 6);
  EXPECT_EQ(d[5], 0x55u);    // new: its initial value
  EXPECT_EQ(d[1], 12345u);   // old: kept, not initialised again
  EXPECT_EQ(d[3], 7u);
  EXPECT_EQ(*m.at<uint32_t>(Z8T_TIME, 2), 42u);
  EXPECT_EQ(step->elapsed, 900u);
  EXPECT_EQ(step->lastTick, 777u);
  EXPECT_EQ(VmStatus(m.db)->clock, 777u);
  // The machine now runs the new image.
  EXPECT_EQ(z8_regions(m.db)->region[Z8_REGION_CODE].base, code.data());
  VmReleaseMachine(m.db);
  m.db = nullptr;
}

// The machine's block as StopVmTask saves it.
Bytes SavedImage(const Z8STR_DBTABLE* db) {
  const auto* p = reinterpret_cast<const uint8_t*>(db);
  return Bytes(p, p + VmDatabaseSize(db));
}

TEST(VmHotStart, TheSavedImageRunsAgainAtAnotherAddress) {
  SampleApp app;
  BuiltMachine m(app.b);
  ASSERT_EQ(m.error, 0);
  m.at<uint32_t>(Z8T_VAR32, 0)[2] = 0xCAFE;
  *m.at<uint8_t>(Z8T_VAR8, 2) = 9;
  *m.at<uint64_t>(Z8T_VAR64, 1) = 0x1122334455667788ull;
  static_cast<uint8_t*>(z8_table(m.db, Z8T_STRUCT))[40] = 0x77;
  uint32_t block = HandleHeapAlloc(m.db, 12);
  ASSERT_NE(block, 0u);
  std::memset(HeapLock(m.db, block), 0xAB, 12);  // pinned when saved
  Bytes hot = SavedImage(m.db);

  uint16_t error = 99;
  Z8STR_DBTABLE* db = VmHotStart(m.code(), hot.data(), hot.size(), 1234, &error);
  ASSERT_NE(db, nullptr) << error;
  EXPECT_EQ(error, 0);
  EXPECT_NE(db, m.db);
  for (unsigned t : {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME, Z8T_STRING_STORE, Z8T_STRUCT}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(z8_table_bytes(&db[t]), z8_table_bytes(&m.db[t]));
    EXPECT_EQ(std::memcmp(z8_table(db, t), z8_table(m.db, t), z8_table_bytes(&db[t])), 0);
  }
  auto* p = static_cast<uint8_t*>(HeapLock(db, block));  // the pin did not survive
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[11], 0xAB);
  HeapUnlock(db, block);
  EXPECT_EQ(VmStatus(db)->clock, 1234u);
  VmReleaseMachine(db);
}

// Whatever else rewrites a record's first byte (the workbench, a stray
// write), a write by index keeps to the maximum the code gave: in a machine
// brought back from its image and after an update that adds a STRING, as
// after a build.
void ExpectKeptMaximum(Z8STR_DBTABLE* db, uint32_t index, uint8_t max) {
  auto* record = static_cast<uint8_t*>(z8_resolve(db, z8_rd32(z8_element(db, Z8T_STRING_PTRS, index))));
  ASSERT_NE(record, nullptr);
  const auto* store = static_cast<const uint8_t*>(z8_table(db, Z8T_STRING_STORE));
  const uint8_t* end = store + z8_table_bytes(&db[Z8T_STRING_STORE]);
  const uint8_t* behind = record + Z8_STRING_SIZE(max);
  ASSERT_LE(behind, end);
  const Bytes before(behind, end);
  record[0] = static_cast<uint8_t>(std::min<ptrdiff_t>(end - record - 3, 255));  // over what follows
  Z8String* s = VmStringAt(db, index);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->maxLen, max);
  const std::string longText(200, 'L');
  z8_string_assign(s, longText.data(), static_cast<uint32_t>(longText.size()));
  EXPECT_EQ(s->len, max);
  EXPECT_EQ(Bytes(behind, end), before);
}

TEST(VmHotStart, StringsKeepTheMaximumOfTheCode) {
  {
    SCOPED_TRACE("hot restart");
    SampleApp app;
    BuiltMachine m(app.b);
    ASSERT_EQ(m.error, 0);
    Bytes hot = SavedImage(m.db);
    uint16_t error = 99;
    Z8STR_DBTABLE* db = VmHotStart(m.code(), hot.data(), hot.size(), 0, &error);
    ASSERT_NE(db, nullptr) << error;
    ExpectKeptMaximum(db, 1, 10);
    VmReleaseMachine(db);
  }
  {
    SCOPED_TRACE("online change");
    SampleApp app;
    app.b.table(kCountString, 2, 1).stringMax({10, 8, 6}).stringStorage(512);
    BuiltMachine m(app.b);
    ASSERT_EQ(m.error, 0);
    SampleApp update;
    update.b.table(kCountString, 3).stringMax({10, 8, 6}).stringStorage(512);
    Bytes code = update.b.build();
    CodeImage image{code.data(), code.size()};
    ASSERT_EQ(VmCheckChange(image, m.db), 0);
    VmStatus(m.db)->optionFlags |= Z8O_ONLINE_CHANGE;
    ASSERT_EQ(VmApplyChange(image, m.db, 1), 0);
    ExpectKeptMaximum(m.db, 3, 6);
    VmReleaseMachine(m.db);
    m.db = nullptr;
  }
}

// WSTRING identifiers that the saved image holds in its structured area were
// handed out by the process that saved it: after the restart they name no
// text of the new process, so a member that holds one gets a slot of its
// own and never writes the text of a variable that got its slot later.
TEST(VmHotStart, WstringMembersOfTheImageTakeSlotsOfTheirOwn) {
  CodeBuilder b = MinimalApp();
  b.appExec(0x44, 0x55).extWords(29).table(kCountWString, 4);
  b.extSection(9, StructSection(64, 0, {}));
  BuiltMachine m(b);
  ASSERT_EQ(m.error, 0);
  auto* member = static_cast<uint8_t*>(z8_table(m.db, Z8T_STRUCT)) + 60;
  ASSERT_EQ(VmStringAssign(m.db, member, u"saved", 5), 1);
  Bytes hot = SavedImage(m.db);

  uint16_t error = 99;
  Z8STR_DBTABLE* db = VmHotStart(m.code(), hot.data(), hot.size(), 0, &error);
  ASSERT_NE(db, nullptr) << error;
  auto* area = static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT));
  auto text = [&](void* var) {
    uint32_t len = 0;
    const char16_t* p = WstrText(db, var, &len);
    return std::u16string(p, len);
  };
  for (uint32_t k = 0; k < 4; ++k) {
    ASSERT_EQ(VmStringAssign(db, area + 4 * k, u"new", 3), 1);
    ASSERT_EQ(VmStringAssign(db, z8_element(db, Z8T_WSTRING_IDS, k), u"table", 5), 1);
  }
  EXPECT_EQ(VmStringAssign(db, area + 60, u"member", 6), 1);
  EXPECT_EQ(text(area + 60), u"member");
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(text(area + 4 * k), u"new") << k;
    EXPECT_EQ(text(z8_element(db, Z8T_WSTRING_IDS, k)), u"table") << k;
  }
  VmReleaseMachine(db);
}

TEST(VmHotStart, RefusedImagesLeaveNothingAllocated) {
  SampleApp app;
  BuiltMachine m(app.b);
  ASSERT_EQ(m.error, 0);
  Bytes hot = SavedImage(m.db);
  SampleApp other;
  other.b.appName("OTHER");
  BuiltMachine o(other.b);
  ASSERT_EQ(o.error, 0);
  Bytes foreign = SavedImage(o.db);
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"truncated by one byte", Bytes(hot.begin(), hot.end() - 1)},
      {"another application", foreign},
      {"a changed descriptor", hot},
      {"empty", {}},
      {"a STRING pointer elsewhere", hot},
  };
  z8_wr16(cases[2].image.data() + Z8T_VAR32 * sizeof(Z8STR_DBTABLE) + offsetof(Z8STR_DBTABLE, capacity), 6);
  // STRING 1 pointing at the descriptors.
  auto* ptrs = static_cast<uint8_t*>(z8_table(m.db, Z8T_STRING_PTRS));
  z8_wr32(cases[4].image.data() + (ptrs + 4 - reinterpret_cast<uint8_t*>(m.db)), m.db[Z8T_STATUS].data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t error = 0;
    EXPECT_EQ(VmHotStart(m.code(), c.image.data(), c.image.size(), 0, &error), nullptr);
    EXPECT_NE(error, 0);
  }
}

}  // namespace
