// Event records in a client's frame and in its class queues: the frame head,
// big-endian stamps, the refusal rules, overflow records and the frame built
// from the four queues.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "z8/eventrecords.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDate = 0x07E80C1F;  // 2024-12-31
constexpr uint32_t kMs = 0x05265BFF;    // 86399999

Bytes Frame(const EventClientBuffer& b) { return Bytes(b.frame, b.frame + b.position); }

// A record as a frame carries it.
Bytes Record(uint8_t cls, uint8_t code, uint8_t client, const Bytes& data, uint32_t date = kDate, uint32_t ms = kMs) {
  Bytes r = {cls, code, static_cast<uint8_t>(data.size()), client};
  for (uint32_t v : {date, ms})
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

Bytes Head(size_t bytes, uint8_t count) {
  return {'Z', '8', static_cast<uint8_t>((bytes - 4) >> 8), static_cast<uint8_t>(bytes - 4), 18, count};
}

Bytes Cat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::unique_ptr<EventClientBuffer> Client(uint8_t number, uint16_t mask, uint32_t limit = 0) {
  auto b = std::make_unique<EventClientBuffer>();
  std::memset(b.get(), 0xAA, sizeof(*b));
  b->client = number;
  b->mask = mask;
  b->limit = limit;
  EventFrameReset(b.get());
  return b;
}

TEST(EventFrame, RecordsBehindTheHead) {
  auto b = Client(3, 0xF);
  EXPECT_EQ(Frame(*b), Head(6, 0));
  Bytes data = {0x12, 0x34, 0x56};
  ASSERT_TRUE(EventFrameAppend(b.get(), 4, 255, 3, data.data(), kDate, kMs));
  ASSERT_TRUE(EventFrameAppend(b.get(), 1, 9, 0, nullptr, 0x00010203, 0x04050607));
  ASSERT_TRUE(EventAppendConnection(b.get(), kDate, 1));
  EXPECT_EQ(Frame(*b), Cat({Head(6 + 15 + 12 + 15, 3), Record(4, 255, 3, data), Record(1, 9, 3, {}, 0x00010203, 0x04050607),
                            Record(8, 0, 3, {12, 0, 1}, kDate, 1)}));
  EXPECT_FALSE(EventFrameAppend(b.get(), 4, 1, 2, nullptr, kDate, kMs));  // data missing
  EventFrameReset(b.get());
  EXPECT_EQ(Frame(*b), Head(6, 0));
}

// A record is refused when write position + 12 + length reaches the limit.
TEST(EventFrame, LimitAndCountRefuse) {
  struct Case {
    const char* what;
    uint32_t limit;
    uint8_t length;
    int fit;  // records that fit
  } cases[] = {
      {"no limit given: 1024", 0, 88, 10},       // 6 + 10 x 100 = 1006; 1106 is over
      {"limit above 1024", 65000, 88, 10},
      {"one byte short of the limit", 1007, 88, 10},
      {"reaching the limit exactly", 1006, 88, 9},
      {"small limit", 100, 20, 2},               // 6 + 64 = 70; 102 reaches it
      {"limit below the head", 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = Client(1, 0xF, c.limit);
    Bytes data(c.length, 0x5A);
    int n = 0;
    while (n < 300 && EventFrameAppend(b.get(), 2, 0, c.length, data.data(), kDate, kMs)) ++n;
    EXPECT_EQ(n, c.fit);
    EXPECT_EQ(b->frame[5], c.fit);
    EXPECT_EQ(b->position, 6u + c.fit * (12u + c.length));
  }
  // The count byte never passes 255.
  auto b = Client(1, 0xF);
  b->frame[5] = 255;
  EXPECT_FALSE(EventFrameAppend(b.get(), 1, 0, 0, nullptr, kDate, kMs));
  b->frame[5] = 254;
  EXPECT_TRUE(EventFrameAppend(b.get(), 1, 0, 0, nullptr, kDate, kMs));
  EXPECT_EQ(b->frame[5], 255);
}

struct Queues {
  uint8_t mem[4][64] = {};
  EventQueue q[4];
  Queues() {
    for (int i = 0; i < 4; ++i) q[i] = EventQueue{mem[i], 64, 0, 0, 0, 0};
  }
};

TEST(EventQueue, RecordsInNativeOrderAndOverflow) {
  Queues qs;
  EventQueue& q = qs.q[2];
  Bytes data(20, 7);
  ASSERT_TRUE(EventQueuePut(&q, 4, 255, 20, data.data(), 2, kDate, kMs));  // 32 bytes
  uint32_t d, m;
  std::memcpy(&d, qs.mem[2] + 4, 4);
  std::memcpy(&m, qs.mem[2] + 8, 4);
  EXPECT_EQ(Bytes(qs.mem[2], qs.mem[2] + 4), (Bytes{4, 255, 20, 2}));
  EXPECT_EQ(d, kDate);
  EXPECT_EQ(m, kMs);
  ASSERT_TRUE(EventQueuePut(&q, 4, 1, 20, data.data(), 2, kDate, kMs));   // 64: exactly full
  EXPECT_FALSE(EventQueuePut(&q, 4, 2, 0, nullptr, 2, kDate, kMs));       // 76 exceeds
  EXPECT_FALSE(EventQueuePut(&q, 4, 3, 0, nullptr, 2, kDate, kMs));
  EXPECT_EQ(q.writeEnd, 64u);
  EXPECT_EQ(q.dropped, 2);
}

TEST(EventFrame, BuiltFromTheClassQueues) {
  Queues qs;
  ASSERT_TRUE(EventQueuePut(&qs.q[0], 1, 5, 2, "AB", 2, 1, 2));
  ASSERT_TRUE(EventQueuePut(&qs.q[1], 2, 0, 1, "T", 2, 3, 4));
  ASSERT_TRUE(EventQueuePut(&qs.q[2], 4, 255, 3, "xyz", 2, 5, 6));
  ASSERT_TRUE(EventQueuePut(&qs.q[2], 132, 255, 1, "L", 2, 7, 8));
  ASSERT_TRUE(EventQueuePut(&qs.q[3], 8, 0, 0, nullptr, 2, 9, 10));
  qs.q[1].dropped = 3;
  qs.q[3].dropped = 1;

  // Class 1 and 4 subscribed: the overflow records of queues 2 and 4 first.
  auto b = Client(2, 0x5);
  EventBuildFrame(b.get(), qs.q, kDate, kMs);
  EXPECT_EQ(Frame(*b), Cat({Head(6 + 12 + 12 + 14 + 15 + 13, 5), Record(1, 2, 2, {}), Record(1, 4, 2, {}),
                            Record(1, 5, 2, {'A', 'B'}, 1, 2), Record(4, 255, 2, {'x', 'y', 'z'}, 5, 6),
                            Record(132, 255, 2, {'L'}, 7, 8)}));
  EXPECT_EQ(qs.q[1].reported, 3);
  EXPECT_EQ(qs.q[3].reported, 1);
  EXPECT_EQ(qs.q[0].taken, 14u);
  EXPECT_EQ(qs.q[1].taken, 0u);
  EXPECT_EQ(qs.q[2].taken, 28u);
  EXPECT_EQ(qs.q[3].taken, 0u);

  // The client has it: the records leave their queues, the reported counts
  // are subtracted; one more refusal meanwhile stays to be reported.
  qs.q[1].dropped = 4;
  EventCommitFrame(qs.q);
  EXPECT_EQ(qs.q[1].dropped, 1);
  EXPECT_EQ(qs.q[3].dropped, 0);
  EXPECT_EQ(qs.q[0].writeEnd, 0u);
  EXPECT_EQ(qs.q[2].writeEnd, 0u);
  EXPECT_EQ(qs.q[1].writeEnd, 13u);
  EXPECT_EQ(qs.q[1].buffer[0], 2);
  qs.q[1].dropped = 0;

  // Without class 1 no overflow record is sent and the mark stays.
  qs.q[0].dropped = 1;
  b->mask = 0xA;
  EventBuildFrame(b.get(), qs.q, kDate, kMs);
  EXPECT_EQ(Frame(*b), Cat({Head(6 + 13 + 12, 2), Record(2, 0, 2, {'T'}, 3, 4), Record(8, 0, 2, {}, 9, 10)}));
  EXPECT_EQ(qs.q[0].dropped, 1);
  EXPECT_EQ(qs.q[0].taken, 0u);
  EXPECT_EQ(qs.q[1].taken, 13u);
  EXPECT_EQ(qs.q[3].taken, 12u);
}

// The frame stops at the first record that does not fit; `taken` covers
// what went in.
TEST(EventFrame, FullFrameStopsTheCopy) {
  Queues qs;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(EventQueuePut(&qs.q[2], 4, static_cast<uint8_t>(i), 4, "abcd", 1, 0, 0));
  ASSERT_TRUE(EventQueuePut(&qs.q[3], 8, 0, 0, nullptr, 1, 0, 0));
  qs.q[1].dropped = 1;
  auto b = Client(1, 0xF, 6 + 12 + 2 * 16 + 1);  // the overflow record and two records
  EventBuildFrame(b.get(), qs.q, kDate, kMs);
  EXPECT_EQ(b->frame[5], 3);
  EXPECT_EQ(b->position, 6u + 12 + 32);
  EXPECT_EQ(qs.q[2].taken, 32u);
  EXPECT_EQ(qs.q[3].taken, 0u);

  // An overflow record that does not fit keeps its mark.
  auto tiny = Client(1, 0xF, 18);
  EventBuildFrame(tiny.get(), qs.q, kDate, kMs);
  EXPECT_EQ(tiny->frame[5], 0);
  qs.q[0].dropped = 2;
  EventBuildFrame(tiny.get(), qs.q, kDate, kMs);
  EXPECT_EQ(qs.q[0].dropped, 2);
}

}  // namespace
