// Consumer links against scripted producers: connecting and reconnecting,
// exact frames and the acknowledgement, withdrawals, malformed frames,
// silence and redundant pairs.
#include "link_fixture.h"

#include <arpa/inet.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>

#include "platform/resolver.h"

namespace {

using namespace z8test;

constexpr uint16_t kStatus = 1, kQuality = 2, kDint = 3, kReal = 4, kTime = 5, kDate = 6, kBits = 7;

std::vector<ItemRecord> Items(uint16_t base = 0) {
  auto v = [base](uint16_t i) { return static_cast<uint16_t>(base + i); };
  return {{Z8TC_DINT, Z8CK_STATUS, v(kStatus), 0},   {Z8TC_DINT, Z8CK_QUALITY, v(kQuality), 0},
          {Z8TC_DINT, 6 + 16 * 2, v(kBits), 0},      {Z8TC_DINT, Z8CK_VALUE, v(kDint), 5},
          {Z8TC_REAL, Z8CK_VALUE, v(kReal), 5},      {Z8TC_UDINT, Z8CK_TIME, v(kTime), 5},
          {Z8TC_UDINT, Z8CK_DATE, v(kDate), 5}};
}

// Nothing listens: status 2 (after 1 while pending) with quality 1; a
// listener opened there gets its connect at 3001 ms of the cycle clock.
TEST_F(ConsumerTest, ClosedPortThenListener) {
  uint16_t port;
  {
    ScriptedProducer probe;
    port = probe.port();
  }
  build({{port, 0, 0, 7, "127.0.0.1"}}, Items());
  ConnectConsumerLinks(db());
  EXPECT_TRUE(d(kStatus) == 1 || d(kStatus) == 2) << d(kStatus);
  ASSERT_TRUE(cycleUntil(100, Z8LS_CLOSED));
  EXPECT_EQ(d(kStatus), 2u);
  EXPECT_EQ(d(kQuality), 1u);
  EXPECT_EQ(d(kBits), 2u) << "bit 1 set while the status is not 0";

  ScriptedProducer later(port);
  ASSERT_EQ(later.port(), port);
  cycle(200);  // takes the clock
  cycle(3200);
  EXPECT_FALSE(later.accept(50)) << "3000 ms are not idle yet";
  cycle(3201);
  EXPECT_TRUE(later.accept(1000));
}

TEST_F(ConsumerTest, ScriptedFrameAndAcknowledgement) {
  ScriptedProducer p;
  build({{p.port(), 0, 0, 7, "127.0.0.1"}}, Items());
  ConnectConsumerLinks(db());
  ASSERT_TRUE(p.accept());
  ASSERT_TRUE(cycleUntil(10, Z8LS_RECEIVING));
  EXPECT_EQ(d(kStatus), 4u) << "connected, no values yet";
  ASSERT_TRUE(p.send({0x5A, 0x38, 0x00, 0x17, 0x12, 0x01, 0x04, 0xFF, 0x09, 0x01, 0x07, 0xEA, 0x0C, 0x0C, 0x00,
                      0x00, 0x03, 0xE8, 0x00, 0x05, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x2A}));
  ASSERT_TRUE(cycleUntil(20, Z8LS_RECEIVING) && d(kDint) == 42);
  EXPECT_EQ(r(kReal), 42.0f);
  EXPECT_EQ(d(kTime), 1000u);
  EXPECT_EQ(d(kDate), 0x07EA0C0Cu);
  EXPECT_EQ(d(kStatus), 0u);
  EXPECT_EQ(d(kBits), 0u);
  EXPECT_EQ(p.read(14), kAck);
  EXPECT_TRUE(p.read(1, 50).empty()) << "exactly the 14 bytes";

  // The producer withdraws its variables: status 4 on the same connection;
  // the next value frame brings 0 back.
  ASSERT_TRUE(p.send({0x5A, 0x38, 0x00, 0x0E, 0x12, 0x01, 0x01, 0x09, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (int k = 0; k < 200 && d(kStatus) != 4; ++k) cycle(30);
  EXPECT_EQ(d(kStatus), 4u);
  EXPECT_EQ(p.read(14), kAck);
  ASSERT_TRUE(p.send(DintFrame(5, 43)));
  for (int k = 0; k < 200 && d(kStatus) != 0; ++k) cycle(40);
  EXPECT_EQ(d(kStatus), 0u);
  EXPECT_EQ(d(kDint), 43u);
}

// Frames that are not "Z8", or whose length no frame has, or whose records
// run past them, close the link; silence of 3001 ms shows 3 and reconnects.
TEST_F(ConsumerTest, MalformedFramesAndSilence) {
  struct Case {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"not Z8", {0x41, 0x42, 0x00, 0x04, 0x12, 0x00, 0, 0}},
      {"length 1", {0x5A, 0x38, 0x00, 0x01, 0x12}},
      {"length 64997", {0x5A, 0x38, 0xFD, 0xE5}},
      {"record past the frame", {0x5A, 0x38, 0x00, 0x0E, 0x12, 0x02, 0x04, 0xFF, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedProducer p;
    build({{p.port(), 0, 0, 7, "127.0.0.1"}}, Items());
    ConnectConsumerLinks(db());
    ASSERT_TRUE(p.accept());
    ASSERT_TRUE(cycleUntil(10, Z8LS_RECEIVING));
    ASSERT_TRUE(p.send(c.frame));
    ASSERT_TRUE(cycleUntil(20, Z8LS_CLOSED));
    EXPECT_EQ(d(kStatus), 2u);
    EXPECT_TRUE(p.ended());
    EXPECT_EQ(d(kDint), 0u);
    CloseConsumerLinks(db());
  }

  ScriptedProducer p;
  build({{p.port(), 0, 0, 7, "127.0.0.1"}}, Items());
  ConnectConsumerLinks(db());
  ASSERT_TRUE(p.accept());
  ASSERT_TRUE(cycleUntil(1000, Z8LS_RECEIVING));
  cycle(4000);
  EXPECT_EQ(link()->state, Z8LS_RECEIVING);
  cycle(4001);
  EXPECT_EQ(link()->state, Z8LS_SILENT);
  EXPECT_EQ(d(kStatus), 3u);
  cycle(4002);
  EXPECT_TRUE(p.accept()) << "reconnected at once";
}

// A value whose bytes run past its record is skipped; a STRING goes only
// into a STRING.
TEST_F(ConsumerTest, ValueRecordBounds) {
  ScriptedProducer p;
  build({{p.port(), 0, 0, 7, "127.0.0.1"}}, Items());
  ConnectConsumerLinks(db());
  ASSERT_TRUE(p.accept());
  ASSERT_TRUE(cycleUntil(10, Z8LS_RECEIVING));
  // A DINT record of length 7: two value bytes only.
  ASSERT_TRUE(p.send({0x5A, 0x38, 0x00, 0x15, 0x12, 0x01, 0x04, 0xFF, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                      0x05, 0x02, 0x00, 0x03, 0x00, 0x2A}));
  ASSERT_TRUE(cycleUntil(20, Z8LS_RECEIVING));
  EXPECT_EQ(p.read(14), kAck);
  EXPECT_EQ(d(kDint), 0u);
  EXPECT_EQ(d(kTime), 0u) << "nothing of the record written";
}

// A redundant pair: the newer value wins, equal stamps apply, the first
// link's status is the low four bits; with 0x0040 every value applies.
TEST_F(ConsumerTest, RedundantPair) {
  for (uint16_t noCompare : {uint16_t{0}, uint16_t{Z8CL_NO_STAMP_COMPARE}}) {
    SCOPED_TRACE(noCompare);
    ScriptedProducer a, b;
    build({{a.port(), static_cast<uint16_t>(Z8CL_PAIR_FIRST | noCompare), 0, 7, "127.0.0.1"},
           {b.port(), static_cast<uint16_t>(Z8CL_PAIR_SECOND | noCompare), 7, 7, "127.0.0.1"}},
          [] {
            std::vector<ItemRecord> items = Items();
            std::vector<ItemRecord> second = Items(7);
            items.insert(items.end(), second.begin(), second.end());
            return items;
          }());
    ConnectConsumerLinks(db());
    ASSERT_TRUE(a.accept());
    ASSERT_TRUE(cycleUntil(10, Z8LS_RECEIVING, 0));
    // Only the first is up: first 4 (no values), second 2 (closed) or 1.
    EXPECT_EQ(d(kStatus) & 0xF, 4u);
    ASSERT_TRUE(b.accept());
    ASSERT_TRUE(cycleUntil(10, Z8LS_RECEIVING, 1));

    ASSERT_TRUE(a.send(DintFrame(5, 10, 0x07EA0C0C, 2000)));
    for (int k = 0; k < 200 && d(kDint) != 10; ++k) cycle(20);
    ASSERT_EQ(d(kDint), 10u);
    EXPECT_EQ(a.read(14), kAck);
    // The second link brings an older value: kept out unless 0x0040.
    ASSERT_TRUE(b.send(DintFrame(5, 20, 0x07EA0C0C, 1000)));
    for (int k = 0; k < 200 && d(7 + kDint) != 20; ++k) cycle(30);
    EXPECT_EQ(b.read(14), kAck);
    EXPECT_EQ(d(7 + kDint), noCompare ? 20u : 0u);
    // Equal stamps apply.
    ASSERT_TRUE(b.send(DintFrame(5, 30, 0x07EA0C0C, 2000)));
    for (int k = 0; k < 200 && d(7 + kDint) != 30; ++k) cycle(40);
    EXPECT_EQ(d(7 + kDint), 30u);
    EXPECT_EQ(b.read(14), kAck);
    EXPECT_EQ(d(7 + kStatus), 0u) << "both have values";
    // The second link drops: its items show the first link's code in the
    // low four bits and its own above; quality bit 1.
    b.drop();
    for (int k = 0; k < 200 && link(1)->state != Z8LS_CLOSED; ++k) cycle(50);
    EXPECT_EQ(d(7 + kStatus), 0x20u);
    EXPECT_EQ(d(7 + kQuality), 2u);
    // The first link drops too: its items show its own code low.
    a.drop();
    for (int k = 0; k < 200 && link(0)->state != Z8LS_CLOSED; ++k) cycle(60);
    EXPECT_EQ(d(kStatus), 0x22u);
    EXPECT_EQ(d(kQuality), 3u);
    CloseConsumerLinks(db());
  }
}

// A name server that keeps one name's answer back (never past `kHoldMs`,
// so that the test ends on its own); every other name answers as in every
// test program ("localhost", else no such name).
class HeldName {
 public:
  static constexpr int kHoldMs = 20000;
  explicit HeldName(std::string name) : name_(std::move(name)) {
    namespace r = platform::resolver;
    r::SetLookupForTests([this](const std::string& host, uint32_t* address) {
      if (host == name_) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(kHoldMs), [this] { return released_; });
        return r::Answer::kFailed;
      }
      if (::strcasecmp(host.c_str(), "localhost") != 0) return r::Answer::kFailed;
      *address = htonl(INADDR_LOOPBACK);
      return r::Answer::kResolved;
    });
  }
  ~HeldName() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    // The resolver thread leaves the lookup before the test's names go back.
    uint32_t a = 0;
    (void)platform::resolver::LookupWithin(name_.c_str(), &a, kHoldMs);
    platform::resolver::SetLookupForTests([](const std::string& host, uint32_t* address) {
      if (::strcasecmp(host.c_str(), "localhost") != 0) return platform::resolver::Answer::kFailed;
      *address = htonl(INADDR_LOOPBACK);
      return platform::resolver::Answer::kResolved;
    });
    platform::resolver::ForgetAnswersForTests();
  }

 private:
  std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

// Links that name a host whose name server does not answer hold a start
// (on the supervisor thread, with the task's mutex held) for one short wait
// in all, not one per link: a start with 8 such links takes no longer than
// one with 2. The links connect later from the cycle, once the name is in.
TEST_F(ConsumerTest, AStartWaitsForHostNamesOnceForAllItsLinks) {
  HeldName held("silent.test");
  auto start = [this](uint16_t links) {
    build(std::vector<LinkRecord>(links, LinkRecord{1, 0, 0, 7, "silent.test"}), Items());
    const auto t0 = std::chrono::steady_clock::now();
    ConnectConsumerLinks(db());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (uint16_t i = 0; i < links; ++i) EXPECT_EQ(link(i)->state, Z8LS_CLOSED) << "link " << i;
    CloseConsumerLinks(db());
    m_.reset();
    return took;
  };
  const double two = start(2), eight = start(8);
  EXPECT_LT(eight / two, 2.0) << "8 links held the start " << eight << " s, 2 links " << two << " s";
}

}  // namespace

namespace {

using namespace z8test;

// Members of the structured area as items: a value is written only where
// the whole of it lies in the area (a STRING by the maximum length its
// record shows now); of one that runs past the end nothing is written.
TEST(ConsumerStructuredItems, AValueWritesOnlyInsideTheStructuredArea) {
  CodeBuilder b = MinimalApp();
  b.extWords(10);
  b.extSection(9, StructSection(16, 0, {{12, {40}}}));  // a STRING of 40 at 12
  b.extSection(5, ConsumerLinkList({{1, 0, 0, 4, "127.0.0.1"}}));
  b.extSection(6, ConsumedItemList({{Z8TC_LREAL, Z8CK_VALUE, 0, 1, true, 4},
                                    {Z8TC_LREAL, Z8CK_VALUE, 0, 1, true, 10},
                                    {Z8TC_DINT, Z8CK_VALUE, 0, 1, true, 14},
                                    {Z8TC_STRING, Z8CK_VALUE, 0, 2, true, 12}}));
  BuiltMachine m(b);
  ASSERT_NE(m.db, nullptr) << m.error;
  const Z8STR_DBTABLE& t = m.db[Z8T_STRUCT];
  ASSERT_EQ(t.rawSize, 16u);
  auto* area = static_cast<uint8_t*>(z8_resolve_n(m.db, t.data, 16));
  ASSERT_NE(area, nullptr);
  std::memset(area + 4, 0xEE, 8);
  area[12] = 40;
  std::memset(area + 13, 0xEE, 3);
  auto* link = m.at<ConsumerLink>(Z8T_CONSUMER_LINKS, 0);

  uint8_t lreal[13] = {0x00, 0x01, Z8TC_LREAL, 0x00, 0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};  // 1.5
  ApplyValueRecord(m.db, link, 1, 0, 0, Z8TC_LREAL, lreal + 5, lreal, sizeof(lreal));
  double v = 0;
  std::memcpy(&v, area + 4, 8);
  EXPECT_EQ(v, 1.5) << "the member that fits";
  uint8_t text[9] = {0x00, 0x02, Z8TC_STRING, 0x00, 0x00, 3, 'a', 'b', 'c'};
  ApplyValueRecord(m.db, link, 2, 0, 0, Z8TC_STRING, text + 5, text, sizeof(text));
  EXPECT_EQ(area[12], 40);
  for (int k = 13; k < 16; ++k) EXPECT_EQ(area[k], 0xEE) << "byte " << k;
}

}  // namespace
