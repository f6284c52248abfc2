// The steps that look a variable up once per item: watch lists, produced
// variables, consumed items and the values a producer sends them, symbols
// by table index, online change and hot restart. They answer what a walk of
// the tables in their order answers (the first symbol of a variable, the
// last of a table index, the items of an identifier before the first
// greater one), and cost about the same at 60,000 symbols as at 1,000.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "built_machine.h"
#include "growth.h"
#include "large_app.h"
#include "symbol_builder.h"
#include "vm_sections.h"
#include "z8/change.h"
#include "z8/commserver.h"
#include "z8/consumer.h"
#include "z8/events.h"
#include "z8/eventserver.h"
#include "z8/symbols.h"

namespace {

using namespace z8test;

// Places a frame in the link's receive buffer, as ReceiveEventFrame leaves it.
uint32_t Apply(Z8STR_DBTABLE* db, ConsumerLink* link, const Bytes& frame) {
  std::memcpy(link->receive, frame.data(), frame.size());
  link->expected = link->received = static_cast<uint16_t>(frame.size());
  return ApplyEventFrame(db, link);
}

int32_t Dint(const Z8STR_DBTABLE* db, uint16_t i) {
  int32_t v;
  std::memcpy(&v, z8_element(db, Z8T_VAR32, i), 4);
  return v;
}

Z8Addr RunBytesOf(const Z8STR_DBTABLE* db, uint32_t entry) {
  return z8_addr_of(db, Z8_REGION_DB, SymbolRunData(db, static_cast<Z8SymbolEntry*>(z8_element(db, Z8T_SYMBOLS, entry))));
}

// ---- A walk's answers --------------------------------------------------------------

// Consumed items of random kinds, identifiers (out of order and repeated)
// and variables (some beyond the table: no variable), in a redundant pair
// and a lone link, take from random frames exactly what the walk of the
// items in their order gives them: per record, the items of its identifier
// before the first item of a greater one; stamps against the partner's item
// at the same place; the quality on a withdrawal.
TEST(PerVariableLookups, ValuesReachTheItemsAWalkReaches) {
  constexpr uint16_t kVars = 24, kNoVariable = 60000;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    const uint16_t pairCount = static_cast<uint16_t>(1 + pick(12)), loneCount = static_cast<uint16_t>(1 + pick(12));
    // Each link's items; a pair's two ranges hold the same identifiers.
    std::vector<ItemRecord> items;
    auto randomItems = [&](uint16_t n, const std::vector<uint16_t>* ids) {
      std::vector<uint16_t> out;
      for (uint16_t k = 0; k < n; ++k) {
        static const uint8_t kKinds[] = {Z8CK_VALUE, Z8CK_VALUE, Z8CK_VALUE, Z8CK_QUALITY,
                                         Z8CK_TIME,  Z8CK_DATE,  Z8CK_STATUS};
        uint8_t kind = kKinds[pick(sizeof(kKinds))];
        uint16_t id = ids ? (*ids)[k] : static_cast<uint16_t>(1 + pick(6));
        uint16_t var = pick(6) ? static_cast<uint16_t>(1 + pick(kVars)) : kNoVariable;
        items.push_back({Z8TC_DINT, kind, var, id});
        out.push_back(id);
      }
      return out;
    };
    std::vector<uint16_t> pairIds = randomItems(pairCount, nullptr);
    randomItems(pairCount, &pairIds);
    randomItems(loneCount, nullptr);
    CodeBuilder b = MinimalApp();
    b.table(kCount32, kVars).extWords(7);
    b.extSection(5, ConsumerLinkList({{9, Z8CL_PAIR_FIRST, 0, pairCount, "127.0.0.1"},
                                      {9, Z8CL_PAIR_SECOND, pairCount, pairCount, "127.0.0.1"},
                                      {9, 0, static_cast<uint16_t>(2 * pairCount), loneCount, "127.0.0.1"}}));
    b.extSection(6, ConsumedItemList(items));
    BuiltMachine m(b);
    ASSERT_EQ(m.error, 0);

    // The walk, over a copy of what the machine holds.
    std::vector<int32_t> vars(kVars + 1, 0);
    std::vector<std::pair<uint32_t, uint32_t>> stamps(items.size(), {0, 0});  // (date, time)
    const uint32_t firsts[3] = {0, pairCount, 2u * pairCount}, counts[3] = {pairCount, pairCount, loneCount};
    auto write = [&](const ItemRecord& item, int32_t v) {
      if (item.index != kNoVariable) vars[item.index] = v;
    };
    for (int frame = 0; frame < 12; ++frame) {
      unsigned l = pick(3);
      const int32_t quality = l < 2 ? 3 : 1;  // every link is closed: its code is 2
      Bytes f = EventFrameHead();
      unsigned records = 1 + pick(8);
      for (unsigned r = 0; r < records; ++r) {
        if (pick(8) == 0) {  // the producer withdraws its variables
          PutWithdrawal(f);
          for (uint32_t k = 0; k < counts[l]; ++k) {
            if (items[firsts[l] + k].kind == Z8CK_QUALITY) write(items[firsts[l] + k], quality);
          }
          continue;
        }
        uint16_t id = static_cast<uint16_t>(pick(8));
        uint32_t date = 1 + pick(3), time = 1 + pick(3);
        int32_t value = static_cast<int32_t>(rng() % 100000);
        PutDintRecord(f, id, date, time, value, false);
        for (uint32_t k = 0; k < counts[l]; ++k) {
          const ItemRecord& item = items[firsts[l] + k];
          if (item.identifier > id) break;
          if (item.identifier != id || item.kind == Z8CK_STATUS || item.index == kNoVariable) continue;
          if (l < 2) {
            auto& partner = stamps[firsts[1 - l] + k];
            if (std::make_pair(date, time) < partner) continue;
            stamps[firsts[l] + k] = {date, time};
          }
          switch (item.kind) {
            case Z8CK_VALUE: write(item, value); break;
            case Z8CK_QUALITY: write(item, quality); break;
            case Z8CK_TIME: write(item, static_cast<int32_t>(time)); break;
            case Z8CK_DATE: write(item, static_cast<int32_t>(date)); break;
          }
        }
      }
      CloseFrame(f, static_cast<uint8_t>(records));
      Apply(m.db, m.at<ConsumerLink>(Z8T_CONSUMER_LINKS, l), f);
      for (uint16_t v = 1; v <= kVars; ++v) ASSERT_EQ(Dint(m.db, v), vars[v]) << "frame " << frame << ", DINT " << v;
    }
  }
}

// Two symbols of one variable: the run-time bytes are the first one's (none
// when it has none), whoever asks; a search by table index finds the last.
TEST(PerVariableLookups, TheFirstSymbolOfAVariableAnswers) {
  CodeBuilder b = MinimalApp();
  b.appExec(0x44, 0x55).table(kCount32, 4).extWords(7);
  SymbolSection s;
  s.runtimeData();
  s.add({.name = "PLAIN", .type = Z8TC_DINT, .index = 1});  // no run-time bytes
  s.add({.name = "LATER1", .type = Z8TC_DINT, .index = 1, .flags = 0x0201});
  s.add({.name = "FIRST2", .type = Z8TC_DINT, .index = 2, .flags = 0x0201});
  s.add({.name = "LATER2", .type = Z8TC_UDINT, .index = 2, .flags = 0x0201});
  enum : uint32_t { PLAIN, LATER1, FIRST2, LATER2 };
  b.section(16, s.build());
  b.extSection(4, ProducedVariableList({{Z8TC_DINT, 1, 11}, {Z8TC_DINT, 2, 12}, {Z8TC_DINT, 3, 13}}));
  b.extSection(5, ConsumerLinkList({{9, 0, 0, 3, "127.0.0.1"}}));
  b.extSection(6, ConsumedItemList({{Z8TC_DINT, Z8CK_VALUE, 1, 1}, {Z8TC_DINT, Z8CK_VALUE, 2, 2},
                                    {Z8TC_DINT, Z8CK_VALUE, 3, 3}}));
  BuiltMachine m(b);
  ASSERT_EQ(m.error, 0);
  const Z8Addr expected[] = {0, 0, RunBytesOf(m.db, FIRST2), 0};  // by DINT index

  auto* items = m.at<ConsumedItem>(Z8T_CONSUMED_ITEMS, 0);
  for (uint16_t i = 1; i <= 3; ++i) EXPECT_EQ(items[i - 1].runtimeBytes, expected[i]) << "consumed DINT " << i;

  ASSERT_EQ(ProducePublicVariables(m.code(), m.db, nullptr), 0);
  for (uint16_t i = 1; i <= 3; ++i) EXPECT_EQ(EventEntry(m.db, i - 1)->runtime, expected[i]) << "produced DINT " << i;

  Bytes watch = {3};
  for (uint16_t i = 1; i <= 3; ++i) watch.insert(watch.end(), {Z8TC_DINT, 0, static_cast<uint8_t>(i), 0, 2, 0});
  uint8_t reply[64];
  ASSERT_EQ(SubscribeVariableList(m.db, watch.data(), watch.size(), reply), 13);
  for (uint16_t i = 1; i <= 3; ++i) EXPECT_EQ(EventEntry(m.db, 2 + i)->runtime, expected[i]) << "watched DINT " << i;

  CodeImage code = VmRunningCode(m.db);
  EXPECT_EQ(FindSymbol(m.db, code, Z8TC_DINT, 1), m.at<Z8SymbolEntry>(Z8T_SYMBOLS, LATER1));
  EXPECT_EQ(FindSymbol(m.db, code, Z8TC_DINT, 2), m.at<Z8SymbolEntry>(Z8T_SYMBOLS, LATER2)) << "a UDINT";
  EXPECT_EQ(FindSymbol(m.db, code, Z8TC_REAL, 2), nullptr) << "another storage class";
  EXPECT_EQ(FindSymbol(m.db, code, Z8TC_DINT, 3), nullptr);
  EXPECT_EQ(FindSymbolByData(m.db, m.db[Z8T_VAR32].data + 4), m.at<Z8SymbolEntry>(Z8T_SYMBOLS, PLAIN));
  EXPECT_EQ(FindSymbolByData(m.db, m.db[Z8T_VAR32].data + 12), nullptr);
  EXPECT_EQ(FindSymbolByData(m.db, 0), nullptr);

  // An entry changed since the table was filled is not trusted.
  m.at<Z8SymbolEntry>(Z8T_SYMBOLS, LATER1)->record = z8_make_addr(Z8_REGION_DB, 0);
  EXPECT_EQ(FindSymbol(m.db, code, Z8TC_DINT, 1), nullptr);
}

// An online change and a hot restart fill the symbols and items anew: a
// value of the new identifier reaches the item, the old one no longer; the
// run-time bytes follow the symbol to its new variable.
TEST(PerVariableLookups, ChangeAndHotRestartTakeTheNewOrders) {
  auto app = [](uint16_t identifier, uint16_t symbolIndex) {
    CodeBuilder b = MinimalApp();
    b.appExec(0x44, 0x55).table(kCount32, 4).extWords(7);
    SymbolSection s;
    s.runtimeData();
    s.add({.name = "SEEN", .type = Z8TC_DINT, .index = symbolIndex, .flags = 0x0201});
    b.section(16, s.build());
    b.extSection(5, ConsumerLinkList({{9, 0, 0, 1, "127.0.0.1"}}));
    b.extSection(6, ConsumedItemList({{Z8TC_DINT, Z8CK_VALUE, 2, identifier}}));
    return b.build();
  };
  auto frame = [](uint16_t identifier, int32_t value) {
    Bytes f = EventFrameHead();
    PutDintRecord(f, identifier, 1, 1, value, true);
    CloseFrame(f, 1);
    return f;
  };
  Bytes v1 = app(5, 2), v2 = app(7, 3);
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{v1.data(), v1.size()}, &error);
  ASSERT_NE(db, nullptr) << error;
  auto* item = static_cast<ConsumedItem*>(z8_element(db, Z8T_CONSUMED_ITEMS, 0));
  EXPECT_EQ(item->runtimeBytes, RunBytesOf(db, 0));

  CodeImage next{v2.data(), v2.size()};
  ASSERT_EQ(VmCheckChange(next, db), 0);
  VmStatus(db)->optionFlags |= Z8O_ONLINE_CHANGE;
  ASSERT_EQ(VmApplyChange(next, db, 1), 0);
  VmStatus(db)->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
  auto* link = static_cast<ConsumerLink*>(z8_element(db, Z8T_CONSUMER_LINKS, 0));
  Apply(db, link, frame(5, 50));
  EXPECT_EQ(Dint(db, 2), 0) << "the old identifier";
  Apply(db, link, frame(7, 70));
  EXPECT_EQ(Dint(db, 2), 70);
  EXPECT_EQ(item->runtimeBytes, 0u) << "the symbol names DINT 3 now";
  EXPECT_EQ(FindSymbol(db, next, Z8TC_DINT, 2), nullptr);
  EXPECT_NE(FindSymbol(db, next, Z8TC_DINT, 3), nullptr);

  const auto* p = reinterpret_cast<const uint8_t*>(db);
  Bytes hot(p, p + VmDatabaseSize(db));
  VmReleaseMachine(db);
  Z8STR_DBTABLE* again = VmHotStart(next, hot.data(), hot.size(), 1, &error);
  ASSERT_NE(again, nullptr) << error;
  Apply(again, static_cast<ConsumerLink*>(z8_element(again, Z8T_CONSUMER_LINKS, 0)), frame(7, 71));
  EXPECT_EQ(Dint(again, 2), 71);
  EXPECT_NE(FindSymbol(again, next, Z8TC_DINT, 3), nullptr);
  VmReleaseMachine(again);
}

// An online change takes the new code's links and items only: no link of
// the code before runs on (a code without links), and no item of the code
// before is left behind the new code's items (a link that claims more items
// than the code lists finds none there, as after a first build). Otherwise a
// producer's value reaches a variable of the new code that lies where the
// old item's variable lay.
TEST(PerVariableLookups, AChangeLeavesNoLinkNorItemOfTheCodeBefore) {
  auto app = [](std::vector<LinkRecord> links, std::vector<ItemRecord> items) {
    CodeBuilder b = MinimalApp();
    b.appExec(0x44, 0x55).table(kCount32, 4).extWords(7);
    if (!links.empty()) {
      b.extSection(5, ConsumerLinkList(links));
      b.extSection(6, ConsumedItemList(items));
    }
    return b.build();
  };
  const Bytes before = app({{9, 0, 0, 2, "127.0.0.1"}},
                           {{Z8TC_DINT, Z8CK_VALUE, 2, 5}, {Z8TC_DINT, Z8CK_VALUE, 3, 6}});
  struct Case {
    const char* what;
    Bytes after;
  };
  const Case cases[] = {
      {"a code without links", app({}, {})},
      {"a link claiming two items of one", app({{9, 0, 0, 2, "127.0.0.1"}}, {{Z8TC_DINT, Z8CK_VALUE, 1, 4}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t error = 0;
    Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{before.data(), before.size()}, &error);
    ASSERT_NE(db, nullptr) << error;
    CodeImage next{c.after.data(), c.after.size()};
    ASSERT_EQ(VmCheckChange(next, db), 0);
    VmStatus(db)->optionFlags |= Z8O_ONLINE_CHANGE;
    ASSERT_EQ(VmApplyChange(next, db, 1), 0);
    VmStatus(db)->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
    auto* link = static_cast<ConsumerLink*>(z8_element(db, Z8T_CONSUMER_LINKS, 0));
    Bytes f = EventFrameHead();
    PutDintRecord(f, 5, 1, 1, 50, true);
    PutDintRecord(f, 6, 1, 1, 60, true);
    CloseFrame(f, 2);
    Apply(db, link, f);
    EXPECT_EQ(Dint(db, 2), 0);
    EXPECT_EQ(Dint(db, 3), 0);
    VmReleaseMachine(db);
  }
}

// ---- What they cost --------------------------------------------------------------

// Each step at 60,000 symbols (20,000 consumed variables) against 1,000
// (1,000): a walk of the tables per variable grows 20 to 90 times; a lookup
// stays within 3 (per item where the step's work is per item).
TEST(PerVariableLookups, EachStepCostsAlikeAt1000And60000Symbols) {
  if (!TimingMeaningful()) GTEST_SKIP() << "timings only in an optimised build";
  const LargeApp shapes[2] = {{1000, 1000, 1000}, {60000, 20000, 1000}};
  struct Sized {
    LargeApp shape;
    BuiltMachine m;
    Bytes watch, frame;
    explicit Sized(const LargeApp& s) : shape(s), m(s.build()), watch(WatchList(s, 255)), frame(ValueFrame(s, 255)) {}
  };
  Sized small(shapes[0]), large(shapes[1]);
  ASSERT_EQ(small.m.error, 0);
  ASSERT_EQ(large.m.error, 0);
  static uint8_t reply[2048];
  struct Step {
    const char* what;
    int repeats;                               // runs per timing, so that each takes about a millisecond
    std::function<double(const Sized&)> items;  // the step's time is divided by this
    std::function<void(Sized&)> run;
  };
  const Step steps[] = {
      {"a watch list of 255", 10, [](const Sized&) { return 1.0; },
       [](Sized& z) {
         std::memset(z8_table(z.m.db, Z8T_EVENTS), 0, z8_table_bytes(&z.m.db[Z8T_EVENTS]));
         z.m.db[Z8T_EVENTS].usedEnd = 0;
         SubscribeVariableList(z.m.db, z.watch.data(), z.watch.size(), reply);
       }},
      {"producing 1,000", 20, [](const Sized&) { return 1.0; },
       [](Sized& z) { ProducePublicVariables(z.m.code(), z.m.db, nullptr); }},
      {"resolving the consumed items", 2, [](const Sized& z) { return z.shape.consumed + 1.0; },
       [](Sized& z) { ResolveConsumedItems(z.m.db); }},
      {"a frame of 255", 50, [](const Sized&) { return 1.0; },
       [](Sized& z) { Apply(z.m.db, z.m.at<ConsumerLink>(Z8T_CONSUMER_LINKS, 0), z.frame); }},
      {"255 symbols by index", 50, [](const Sized&) { return 1.0; },
       [](Sized& z) {
         for (unsigned k = 0; k < 255; ++k) FindSymbol(z.m.db, z.m.code(), Z8TC_DINT, z.shape.spread(k, 255));
       }},
      {"an online change", 1, [](const Sized& z) { return static_cast<double>(z.shape.symbols + z.shape.consumed); },
       [](Sized& z) {
         VmStatus(z.m.db)->optionFlags |= Z8O_ONLINE_CHANGE;
         if (VmCheckChange(z.m.code(), z.m.db) == 0) VmApplyChange(z.m.code(), z.m.db, 1);
         VmStatus(z.m.db)->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    double ratio = SizeRatio(
        [&](unsigned size) {
          Sized& z = size ? large : small;
          return Seconds([&] {
                   for (int r = 0; r < step.repeats; ++r) step.run(z);
                 }) /
                 step.items(z);
        },
        0, 1, 7);
    EXPECT_LT(ratio, 3.0);
  }
  // The last record of the frame reached its item's variable.
  uint16_t last = large.shape.identifier(254, 255);
  EXPECT_EQ(Dint(large.m.db, large.shape.spread(last - 1u, large.shape.consumed)), 1254);
}

// n symbols of one DINT, and a link of n consumed items of one identifier,
// all but the last naming no variable.
CodeBuilder SharedApp(unsigned n) {
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 4).extWords(7);
  SymbolSection s;
  s.runtimeData();
  for (unsigned i = 0; i < n; ++i) {
    s.add({.name = "S" + std::to_string(i), .type = Z8TC_DINT, .index = 1, .flags = 0x0201});
  }
  b.section(16, s.build());
  std::vector<ItemRecord> items(n - 1, ItemRecord{Z8TC_DINT, Z8CK_VALUE, 9, 1});
  items.push_back({Z8TC_DINT, Z8CK_VALUE, 1, 1});
  b.extSection(5, ConsumerLinkList({{9, 0, 0, static_cast<uint16_t>(n), "127.0.0.1"}}));
  b.extSection(6, ConsumedItemList(items));
  return b;
}

// Many symbols of one variable and many items of one identifier that name
// no variable: a watch list and a frame cost alike at 1,000 and 64,000.
TEST(PerVariableLookups, SharedVariablesAndIdentifiersCostAlike) {
  BuiltMachine small(SharedApp(1000)), large(SharedApp(64000));
  ASSERT_EQ(small.error, 0);
  ASSERT_EQ(large.error, 0);
  LargeApp shape{4, 1, 0};
  Bytes watch = WatchList(shape, 4), frame = ValueFrame(shape, 255);
  static uint8_t reply[64];
  auto watchList = [&](const BuiltMachine& m) {
    std::memset(z8_table(m.db, Z8T_EVENTS), 0, z8_table_bytes(&m.db[Z8T_EVENTS]));
    m.db[Z8T_EVENTS].usedEnd = 0;
    return SubscribeVariableList(m.db, watch.data(), watch.size(), reply);
  };
  auto applyFrame = [&](const BuiltMachine& m) {
    return Apply(m.db, m.at<ConsumerLink>(Z8T_CONSUMER_LINKS, 0), frame);
  };
  for (const BuiltMachine* m : {&small, &large}) {
    EXPECT_EQ(watchList(*m), 17);
    EXPECT_EQ(EventEntry(m->db, 0)->runtime, RunBytesOf(m->db, 0)) << "the first of the symbols";
    EXPECT_EQ(applyFrame(*m), 255u);
    EXPECT_EQ(Dint(m->db, 1), 1254) << "the last record reached the last item";
  }
  if (!TimingMeaningful()) GTEST_SKIP() << "timings only in an optimised build";
  for (auto step : {std::function<void(const BuiltMachine&)>(watchList), std::function<void(const BuiltMachine&)>(applyFrame)}) {
    double ratio = SizeRatio(
        [&](unsigned size) {
          return Seconds([&] {
            for (int r = 0; r < 50; ++r) step(size ? large : small);
          });
        },
        0, 1, 7);
    EXPECT_LT(ratio, 3.0);
  }
}

}  // namespace
