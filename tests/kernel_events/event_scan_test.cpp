// Produced public variables and the event scan against real clients: the
// value record, the status bytes, dead bands per type, long STRINGs, a
// client's own subscription, and every variable again for a new client.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "built_machine.h"
#include "event_fixture.h"
#include "symbol_builder.h"
#include "vm_sections.h"
#include "z8/sockets.h"
#include "z8/symbols.h"
#include "z8/wstring.h"

namespace {

using namespace z8test;

// 32-bit variables, the 64-bit one and the STRING, with their identifiers.
constexpr uint16_t kCountVar = 3, kBandVar = 4, kUdintVar = 5, kRealVar = 6, kUlintVar = 1, kText = 1;
constexpr uint16_t kCountId = 0x0102, kBandId = 2, kUdintId = 3, kRealId = 4, kUlintId = 5, kTextId = 6;

template <typename T>
Bytes Le(T v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

CodeBuilder ProducerApp() {
  SymbolSection s;
  s.runtimeData();
  s.add({"COUNT", Z8TC_DINT, kCountVar, 1, 0, 0, 0x0201});
  CodeBuilder b;
  b.section(16, s.build()).table(kCountTime, 0);
  b.table(kCount32, 8).table(kCount64, 2).table(kCountString, 1).stringMax({240});
  b.init32(kCountVar, 0x11223344).init32(kBandVar, 100).init32(kUdintVar, 5).initReal(kRealVar, 1.0f);
  b.init64(kUlintVar, 5).initString(kText, "abc");
  b.extWords(7);
  b.extSection(4, ProducedVariableList({
                      {Z8TC_DINT, kCountVar, kCountId},
                      {Z8TC_DINT, kBandVar, kBandId, Le<int32_t>(10), Le<int32_t>(5)},
                      {Z8TC_UDINT, kUdintVar, kUdintId, Le<uint32_t>(100), Le<uint32_t>(10)},
                      {Z8TC_REAL, kRealVar, kRealId, Le<float>(0.5f), Le<float>(0.5f)},
                      {Z8TC_ULINT, kUlintVar, kUlintId, Le<uint64_t>(100), Le<uint64_t>(10)},
                      {Z8TC_STRING, kText, kTextId},
                  }));
  return b;
}

uint16_t Id(const EventRecord& r) { return static_cast<uint16_t>(r.data[0] << 8 | r.data[1]); }

class Produced : public EventServerTest {
 protected:
  void SetUp() override {
    EventServerTest::SetUp();
    ASSERT_EQ(m_.error, 0);
  }

  // Scans once and polls; the class-4 and 132 records a client without
  // acknowledgements receives.
  std::vector<EventRecord> cycle(EventClient& c, uint32_t clock) { return cycleOf(m_.db, c, clock); }
  std::vector<EventRecord> cycleOf(Z8STR_DBTABLE* db, EventClient& c, uint32_t clock) {
    ScanEventVariables(db, server_, 1);
    poll(clock);
    std::vector<EventRecord> out;
    for (const EventRecord& r : c.ReadRecords(nullptr, 100)) {
      if (r.cls == 4 || r.cls == 132) out.push_back(r);
    }
    return out;
  }
  std::vector<uint16_t> ids(const std::vector<EventRecord>& records) {
    std::vector<uint16_t> out;
    for (const EventRecord& r : records) {
      if (r.cls == 4) out.push_back(Id(r));
    }
    return out;
  }
  // Produces the variables and runs the first scan of a client that has
  // subscribed: a subscription change reports everything, and the entries'
  // first scan right after it does so once more.
  void produce(EventClient& c, uint32_t clock) {
    ASSERT_EQ(ProducePublicVariables(m_.code(), m_.db, server_), 0);
    EXPECT_EQ(ids(cycle(c, clock)).size(), 6u);
    EXPECT_EQ(ids(cycle(c, clock + 1)).size(), 6u);
    EXPECT_TRUE(cycle(c, clock + 2).empty()) << "nothing changed";
  }

  uint32_t& d(uint16_t i) { return *m_.at<uint32_t>(Z8T_VAR32, i); }
  Z8String* text() { return VmStringAt(m_.db, kText); }
  void setText(const std::string& t) {
    text()->len = static_cast<uint8_t>(t.size());
    std::memcpy(text()->text, t.data(), t.size());
  }

  BuiltMachine m_{ProducerApp()};
};

TEST_F(Produced, ValueRecordWithAndWithoutStatusBytes) {
  EventClient plain, status;
  subscribe(plain, 0x2F, 0);
  subscribe(status, 0x6F, 0);
  ASSERT_EQ(ProducePublicVariables(m_.code(), m_.db, server_), 0);
  // The symbol's first two run-time words.
  Z8EventDef* e = EventEntry(m_.db, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->parameter, kCountId);
  ASSERT_NE(e->runtime, 0u);
  auto* run = static_cast<uint32_t*>(z8_resolve_n(m_.db, e->runtime, 16));
  run[0] = 0xA1;
  run[1] = 0xB2;

  ScanEventVariables(m_.db, server_, 1);
  poll(10);
  const Bytes expected = {0x01, 0x02, 0x02, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44};
  for (EventClient* c : {&plain, &status}) {
    std::vector<EventRecord> r = c->ReadRecords();
    ASSERT_GE(r.size(), 7u);
    EXPECT_EQ(r[0].cls, 1) << "variables (re)produced";
    EXPECT_EQ(r[0].code, 8);
    const EventRecord* count = nullptr;
    for (const EventRecord& k : r) {
      if (k.cls == 4 && Id(k) == kCountId) count = &k;
    }
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->code, 255);
    EXPECT_EQ(count->date, kDate);
    EXPECT_EQ(count->ms, kMs);
    Bytes want = expected;
    if (c == &status) want.insert(want.end(), {0, 0, 0, 0xA1, 0, 0, 0, 0xB2});
    EXPECT_EQ(count->data, want);
  }
  // The entries' first scan reports once more.
  ScanEventVariables(m_.db, server_, 1);
  poll(15);
  EXPECT_EQ(status.ReadRecords().size(), 6u);
  // The status words alone change: reported again, stamped with the third
  // and fourth words.
  run[1] = 0xB3;
  run[2] = 0x07EA0101;
  run[3] = 1234;
  ScanEventVariables(m_.db, server_, 1);
  poll(20);
  std::vector<EventRecord> r = status.ReadRecords();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].date, 0x07EA0101u);
  EXPECT_EQ(r[0].ms, 1234u);
  EXPECT_EQ(Bytes(r[0].data.end() - 4, r[0].data.end()), (Bytes{0, 0, 0, 0xB3}));
}

TEST_F(Produced, DeadBandsPerType) {
  EventClient c;
  subscribe(c, 0x2F, 0);
  produce(c, 10);

  struct Step {
    uint16_t var;
    uint32_t value;
    bool reported;
  } dint[] = {{kBandVar, 109, false}, {kBandVar, 96, false}, {kBandVar, 110, true}, {kBandVar, 105, true},
              // UDINT: d = 10 above last = 5 leaves no lower limit.
              {kUdintVar, 1, false},  {kUdintVar, 104, false}, {kUdintVar, 105, true}};
  uint32_t clock = 30;
  for (const Step& s : dint) {
    SCOPED_TRACE(testing::Message() << s.var << " = " << s.value);
    d(s.var) = s.value;
    EXPECT_EQ(ids(cycle(c, clock += 10)).size(), s.reported ? 1u : 0u);
  }
  // ULINT: the lower limit wraps to 2^64 - 5, so every change counts.
  *m_.at<uint64_t>(Z8T_VAR64, kUlintVar) = 6;
  EXPECT_EQ(ids(cycle(c, clock += 10)), std::vector<uint16_t>{kUlintId});
  // REAL: to NaN and back both count.
  float nan = std::numeric_limits<float>::quiet_NaN(), two = 2.0f;
  std::memcpy(m_.at<uint32_t>(Z8T_VAR32, kRealVar), &nan, 4);
  EXPECT_EQ(ids(cycle(c, clock += 10)), std::vector<uint16_t>{kRealId});
  std::memcpy(m_.at<uint32_t>(Z8T_VAR32, kRealVar), &two, 4);
  EXPECT_EQ(ids(cycle(c, clock += 10)), std::vector<uint16_t>{kRealId});
}

TEST_F(Produced, StringsShortAndLong) {
  EventClient c;
  subscribe(c, 0x2F, 0);
  produce(c, 10);
  setText("abd");
  std::vector<EventRecord> r = cycle(c, 20);
  ASSERT_EQ(r.size(), 1u) << "same length, other characters";
  EXPECT_EQ(r[0].data, (Bytes{0, kTextId, Z8TC_STRING, 0, kText, 3, 'a', 'b', 'd'}));

  std::string longText(230, 'q');
  setText(longText);
  r = cycle(c, 30);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].cls, 132);
  EXPECT_EQ(r[0].code, 255);
  EXPECT_EQ(std::string(r[0].data.begin(), r[0].data.end()), longText);
  EXPECT_EQ(r[1].cls, 4);
  EXPECT_EQ(r[1].data, (Bytes{0, kTextId, Z8TC_STRING, 0, kText, 0}));
}

// A client that joins later makes the next scan send every produced variable
// again, to every client, changed or not.
TEST_F(Produced, NewClientGetsEverythingAgain) {
  EventClient a;
  subscribe(a, 0x2F, 0);
  produce(a, 10);
  EventClient b;
  subscribe(b, 0x2F, 30);
  EXPECT_EQ(ids(cycle(b, 40)).size(), 6u);
  EXPECT_EQ(ids(EventRecords(a.ReadFrame(nullptr, 100))).size(), 6u);
  // Without production (status bit 0x0200) the all-clients entries rest.
  d(kCountVar) = 7;
  EXPECT_EQ(ScanEventVariables(m_.db, server_, 0), 0u);
}

// A client's own subscription is sent with code 2 and its entry number + 1,
// and goes with its last subscriber.
TEST_F(Produced, ClientSubscriptionEndsWithItsClient) {
  EventClient c;
  subscribe(c, 0x2F, 0);
  produce(c, 10);
  uint32_t entry = EventDefine(m_.db, 1, Z8TC_DINT, 7, 0, nullptr, nullptr, 0);
  ASSERT_EQ(entry, 7u);
  std::vector<EventRecord> r = cycle(c, 20);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 2);
  EXPECT_EQ(r[0].data, (Bytes{0, 7, Z8TC_DINT, 0, 7, 0, 0, 0, 0}));
  // The server notices the reset when it next sends: the keep-alive.
  c.net().Reset();
  for (int i = 0; i < 100 && slot(0).socket != Z8_NO_SOCKET; ++i) {
    poll(3000);
    usleep(1000);
  }
  ASSERT_EQ(slot(0).socket, Z8_NO_SOCKET);
  ScanEventVariables(m_.db, server_, 1);
  EXPECT_EQ(m_.db[Z8T_EVENTS].usedEnd, 6u) << "the client's entry is removed";
}

// A dead band whose size is not the type's, or a type without a value size,
// is refused; the others are produced.
TEST_F(Produced, RefusedRecords) {
  CodeBuilder b = ProducerApp();
  b.extSection(4, ProducedVariableList({{Z8TC_DINT, kBandVar, 1, Le<int16_t>(1), Le<int16_t>(1)},
                                        {Z8TC_WSTRING, 1, 2},
                                        {Z8TC_DINT, kCountVar, 3}}));
  BuiltMachine m(b);
  ASSERT_EQ(m.error, 0);
  EXPECT_EQ(ProducePublicVariables(m.code(), m.db, server_), 1);
  ASSERT_EQ(m.db[Z8T_EVENTS].usedEnd, 1u);
  EXPECT_EQ(EventEntry(m.db, 0)->parameter, 3);
}

// A STRING member of the structured area is read only inside the area: when
// its record shows a maximum length (the application's own bytes) that runs
// past the end, nothing of it is sent.
TEST_F(Produced, StructuredStringReadOnlyInsideTheArea) {
  CodeBuilder b = MinimalApp();
  b.extWords(10);
  b.extSection(9, StructSection(16, 0, {{11, {2, 2, 'o', 'k'}}}));
  b.extSection(4, ProducedVariableList({{Z8TC_STRING, 0, 7, {}, {}, true, 11}}));
  BuiltMachine m(b);
  ASSERT_EQ(m.error, 0);
  ASSERT_EQ(ProducePublicVariables(m.code(), m.db, server_), 0);
  ASSERT_EQ(m.db[Z8T_EVENTS].usedEnd, 1u);
  EventClient c;
  subscribe(c, 0x2F, 0);
  std::vector<EventRecord> r = cycleOf(m.db, c, 10);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().data, (Bytes{0, 7, Z8TC_STRING, 0, 0, 2, 'o', 'k', 0, 0, 0, 11}));

  auto* area = static_cast<uint8_t*>(z8_resolve_n(m.db, m.db[Z8T_STRUCT].data, 16));
  ASSERT_NE(area, nullptr);
  area[11] = 5;  // maximum and length: two characters past the end
  area[12] = 5;
  for (const EventRecord& e : cycleOf(m.db, c, 20)) {
    EXPECT_LE(e.data.size(), 12u) << "bytes from past the structured area sent";
  }
}

}  // namespace
