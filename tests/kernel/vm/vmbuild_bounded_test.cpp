// Images made to make the machine build slow: repeated records, names that
// run on, lists whose counts and lengths disagree. Each builds (or fails
// with its error) in time about proportional to its size.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "code_builder.h"
#include "growth.h"
#include "registry_builder.h"
#include "symbol_builder.h"
#include "vm_sections.h"
#include "z8/codefile.h"
#include "z8/consumer.h"
#include "z8/modbus_client.h"
#include "z8/vmbuild.h"
#include "z8/wstring.h"

namespace {

using namespace z8test;

uint16_t BuildError(const Bytes& image) {
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
  VmReleaseMachine(db);
  return db ? 0 : error;
}

// A symbol section head for `count` records.
Bytes SymbolSectionHead(uint16_t count) {
  Bytes s;
  Put16(s, 16);
  Put16(s, count);
  Put16(s, count);
  Put16(s, 0);
  Put32(s, 1);
  Put16(s, 0);
  Put16(s, 0x8000);
  return s;
}

void SymbolRecord(Bytes& s, uint16_t next, const std::string& name, uint16_t fields = Z8TC_DINT) {
  Put16(s, next);
  for (int i = 0; i < 6; ++i) Put16(s, i == 0 ? fields : (i == 5 ? 0 : 1));
  Put16(s, 0x0001);
  PutText(s, name, false);
}

// Records 257 bytes apart, every byte non-zero, and one zero at the end: each
// name would run on to the end of the section.
Bytes RunOnNames(unsigned n) {
  CodeBuilder b = MinimalApp();
  Bytes s = SymbolSectionHead(static_cast<uint16_t>(n));
  for (unsigned i = 0; i < n; ++i) {
    Put16(s, i + 1 < n ? 257 : 0);
    for (int k = 0; k < 7; ++k) Put16(s, 0x4141);
    s.insert(s.end(), 241, 'A');
  }
  s.push_back(0);
  b.section(16, s);
  return b.build();
}

// 15-character names of n classes, none of which a long name completes,
// behind 4n long names of other numbers.
Bytes UnusedLongNames(unsigned n) {
  CodeBuilder b = MinimalApp();
  std::vector<ListEntry> classes;
  for (unsigned i = 1; i <= n; ++i) classes.push_back({static_cast<uint16_t>(i), 0, "QQQQQQQQQQQQQQQ"});
  SetClassList(b, classes);
  std::vector<LongNameEntry> names(4 * n, LongNameEntry{1, 0, "X"});
  SetLongNames(b, names);
  return b.build();
}

// n WSTRINGs with an initial value each.
Bytes ManyWstrings(unsigned n) {
  CodeBuilder b = MinimalApp();
  b.extWords(29).table(kCountWString, static_cast<uint16_t>(n));
  Bytes r;
  for (unsigned i = 1; i <= n; ++i) {
    Put16(r, static_cast<uint16_t>(i));
    Put16(r, 1);
    Put16(r, 'w');
  }
  Put16(r, 0);
  b.initEntry(11, b.append(r));
  return b.build();
}

// n classes and n instances of the last class.
Bytes InstancesOfTheLastClass(unsigned n) {
  CodeBuilder b = MinimalApp();
  std::vector<ListEntry> classes;
  for (unsigned i = 1; i <= n; ++i) classes.push_back({static_cast<uint16_t>(i), 0, "C" + std::to_string(i)});
  SetClassList(b, classes);
  SetInstances(b, std::vector<InstanceEntry>(n, InstanceEntry{0, static_cast<uint16_t>(n), 0}));
  return b.build();
}

// One connection with n statistics records and n requests for the last unit.
Bytes ManyStatistics(unsigned n) {
  CodeBuilder b = MinimalApp();
  ModbusListBuilder l;
  l.connection(1, 502, 0, "127.0.0.1");
  for (unsigned i = 1; i <= n; ++i) l.statistics(1, static_cast<uint16_t>(i));
  for (unsigned i = 1; i <= n; ++i) l.request(static_cast<uint16_t>(i), 1, static_cast<uint16_t>(n), 0, 3, 0, 1, 2);
  b.extSection(2, l.build());
  return b.build();
}

// Consumer links 4112 bytes apart, every byte non-zero, and one zero at the
// end: each producer host would run on to the end of the list.
Bytes RunOnHosts(unsigned n) {
  CodeBuilder b = MinimalApp();
  Bytes links;
  for (unsigned i = 0; i < n; ++i) {
    Put16(links, 0x1010);
    links.insert(links.end(), 0x1010 - 2, 'H');
  }
  links.push_back(0);
  Pad(links, 2);
  Put16(links, 0);
  b.extSection(5, links).extSection(6, ConsumedItemList({}));
  return b.build();
}

// n symbols of one DINT and n consumed items of one identifier, every other
// one naming no variable.
Bytes OneVariableAndOneIdentifier(unsigned n) {
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 2).extWords(7);
  SymbolSection s;
  s.runtimeData();
  for (unsigned i = 0; i < n; ++i) s.add({.name = "S" + std::to_string(i), .type = Z8TC_DINT, .index = 1});
  b.section(16, s.build());
  std::vector<ItemRecord> items;
  for (unsigned i = 0; i < n; ++i) items.push_back({Z8TC_DINT, Z8CK_VALUE, static_cast<uint16_t>(i % 2 ? 1 : 7), 1});
  b.extSection(5, ConsumerLinkList({{9, 0, 0, static_cast<uint16_t>(n), "127.0.0.1"}}));
  b.extSection(6, ConsumedItemList(items));
  return b.build();
}

struct Hostile {
  const char* what;
  std::function<Bytes(unsigned)> image;
  unsigned n;  // the size timed (and 4n); the error is checked at n / 8
  uint16_t error;
};

const Hostile kHostile[] = {
    {"symbol names that run on", RunOnNames, 1500, 1},
    {"15-character names and unused long names", UnusedLongNames, 8000, 0},
    {"WSTRING initial values", ManyWstrings, 16000, 0},
    {"instances of the last of many classes", InstancesOfTheLastClass, 16000, 0},
    {"requests and many statistics records", ManyStatistics, 8000, 0},
    {"consumer-link hosts that run on", RunOnHosts, 256, 1},
    {"symbols of one variable, items of one identifier", OneVariableAndOneIdentifier, 16000, 0},
};

TEST(VmBuildBounded, HostileImagesBuildInLinearTime) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.what);
    EXPECT_EQ(BuildError(h.image(h.n / 8)), h.error);
  }
  if (!TimingMeaningful()) GTEST_SKIP() << "timings only in an optimised build";
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.what);
    double ratio = GrowthRatio(
        [&](unsigned n) {
          Bytes image = h.image(n);
          return Seconds([&] { BuildError(image); });
        },
        h.n);
    EXPECT_LT(ratio, 10.0);  // quadratic work gives 16
  }
}

TEST(VmBuildBounded, SymbolNamesAndRecords) {
  struct Case {
    const char* what;
    uint16_t records;
    std::function<void(Bytes&)> write;
    uint16_t error;
  } cases[] = {
      {"a name of 255 characters", 1, [](Bytes& s) { SymbolRecord(s, 0, std::string(255, 'N')); s.push_back(0); }, 0},
      {"a name of 256 characters", 1, [](Bytes& s) { SymbolRecord(s, 0, std::string(256, 'N')); s.push_back(0); }, 1},
      {"a record inside the name before it", 2,
       [](Bytes& s) {
         SymbolRecord(s, 20, "ABCDEFGH");
         s.push_back(0);
         Pad(s, 4);
         SymbolRecord(s, 0, "B");
         s.push_back(0);
       },
       1},
      {"a record right behind the name before it", 2,
       [](Bytes& s) {
         SymbolRecord(s, 25, "ABCDEFGH");
         s.push_back(0);
         SymbolRecord(s, 0, "B");
         s.push_back(0);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b = MinimalApp();
    Bytes s = SymbolSectionHead(c.records);
    c.write(s);
    b.section(16, s);
    EXPECT_EQ(BuildError(b.build()), c.error);
  }
}

TEST(VmBuildBounded, ProducerHostsOfAtMost255Characters) {
  for (size_t length : {255u, 256u}) {
    SCOPED_TRACE(length);
    CodeBuilder b = MinimalApp();
    b.table(kCount8, 2);
    b.extSection(5, ConsumerLinkList({{9001, 0, 0, 1, std::string(length, 'h')}}));
    b.extSection(6, ConsumedItemList({{Z8TC_BOOL, 2, 1, 0}}));
    EXPECT_EQ(BuildError(b.build()), length <= 255 ? 0 : 1);
  }
}

TEST(VmBuildBounded, WstringInitialValueGivenTwiceIsRefused) {
  CodeBuilder b = MinimalApp();
  b.extWords(29).table(kCountWString, 2);
  Bytes r;
  for (uint16_t index : {1, 2, 1}) {
    Put16(r, index);
    Put16(r, 1);
    Put16(r, 'x');
  }
  Put16(r, 0);
  b.initEntry(11, b.append(r));
  EXPECT_EQ(BuildError(b.build()), 1);
}

// An exchange item of 20 bytes that ends 6 bytes before the image does.
TEST(VmBuildBounded, ExchangeItemAtTheEndOfTheImage) {
  CodeBuilder b = MinimalApp();
  b.table(kCount16, 2);
  b.ext(2, 0);
  Bytes image = b.build(false);
  Pad(image, 4);
  b.ext(2, static_cast<uint32_t>(image.size()));
  image = b.build(false);
  Pad(image, 4);
  Bytes list = ModbusListBuilder()
                   .connection(1, 502, 0, "127.0.0.1")
                   .request(10, 1, 1, 1, 3, 0, 1, 2)
                   .item(10, 0, 0, 0xFFFF, Z8TC_INT, 1, 0)
                   .build();
  image.insert(image.end(), list.begin(), list.end());
  AddTrailer(image);
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
  ASSERT_NE(db, nullptr) << error;
  const ModbusAreaHeader* h = ModbusArea(db);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->exchangeCount, 1u);
  auto* item = static_cast<const ModbusExchangeItem*>(z8_resolve_n(db, h->firstExchange, sizeof(ModbusExchangeItem)));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->variable, db[Z8T_VAR16].data + 2);
  VmReleaseMachine(db);
}

}  // namespace
