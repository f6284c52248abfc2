// The monitoring dispatcher of request kind 1 and the identification texts,
// on a builder-made machine and on none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "built_machine.h"
#include "vm_fixture.h"
#include "vm_sections.h"
#include "workbench_client.h"
#include "z8/commserver.h"
#include "z8/events.h"
#include "z8/registry.h"
#include "z8std/library.h"

using namespace z8test;

namespace {

// Sends requests to the monitoring dispatcher as bytes and compares whole replies, then does the
// same for the identification texts. Send builds a request from a code and its data, Body passes
// it on and copies the reply out of the shared buffer, and Ok and Failed build what a test
// expects. Each test gets its own machine from SetUp and may change its status or tables before
// asking. A null database means no machine, and the answer to that differs from code to code.
struct Dispatch : ::testing::Test {
  SampleApp app;
  std::unique_ptr<BuiltMachine> m;
  std::unique_ptr<uint8_t[]> reply{new uint8_t[Z8_DISPATCH_REPLY_MAX]};

  void SetUp() override {
    m = std::make_unique<BuiltMachine>(app.b);
    ASSERT_NE(m->db, nullptr) << m->error;
  }
  // The reply body of a request body (tag, code, length, data) as sent.
  Bytes Body(Z8STR_DBTABLE* db, const Bytes& body) {
    uint32_t n = DispatchRequest(db, body.data(), body.size(), reply.get(), 9003);
    return Bytes(reply.get(), reply.get() + n);
  }
  // Kind1 puts one byte in front of the tag; it is dropped because DispatchRequest takes the body
  // from the tag on.
  Bytes Send(Z8STR_DBTABLE* db, uint8_t code, const Bytes& data) {
    Bytes k = Kind1(0xAA, code, data);
    return Body(db, Bytes(k.begin() + 1, k.end()));
  }
  // Reply layout: tag, status 0, data length with the high byte first, then the data. Twelve data
  // bytes give AA 00 00 0C and the data.
  static Bytes Ok(const Bytes& data) {
    Bytes r = {0xAA, 0x00, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    for (uint8_t b : data) r.push_back(b);
    return r;
  }
  static Bytes Failed(const Bytes& data = {}) {
    Bytes r = Ok(data);
    r[1] = 0xFF;
    return r;
  }
  Z8VmStatus* status() const { return VmStatus(m->db); }
};

// With or without a machine the port is answered; the status alone tells whether the signature
// bytes matched. Without a machine there is nothing to compare, so even empty data succeeds.
TEST_F(Dispatch, Code1AnswersTheEventPortAndChecksTheSignature) {
  const Bytes answer = {0x23, 0x2B, 0, 0, 0, 0};  // 9003
  EXPECT_EQ(Send(m->db, 1, {0, 0, 0, 0x99}), Ok(answer));
  EXPECT_EQ(Send(m->db, 1, {0, 0, 0, 0x98}), Failed(answer));
  EXPECT_EQ(Send(m->db, 1, {}), Failed(answer));
  EXPECT_EQ(Send(nullptr, 1, {}), Ok(answer));
  VmExec(m->db)->extWord1 = 0;  // an application without a signature takes any
  EXPECT_EQ(Send(m->db, 1, {1, 2, 3, 4}), Ok(answer));
}

TEST_F(Dispatch, Code3AppendsPendingCallCode) {
  EXPECT_EQ(Send(m->db, 3, {0x02, 0x0E, 0x00, 0x01}), Ok({}));
  EXPECT_EQ(Send(m->db, 3, {0x12, 0x34}), Ok({}));
  EXPECT_EQ(status()->pendingLength, 6);
  const uint16_t* w = static_cast<const uint16_t*>(z8_table(m->db, Z8T_PENDING_CODE));
  // Words arrive high byte first and are stored in native order. The closing word 68 follows the
  // three received words but is not counted in pendingLength, so a later request can write over
  // it.
  EXPECT_EQ((std::vector<uint16_t>(w, w + 4)), (std::vector<uint16_t>{0x020E, 0x0001, 0x1234, 68}));
  EXPECT_EQ(Send(m->db, 3, {0x12}), Failed());  // half a word
  // 64997 bytes waiting plus 2 of data plus 2 for the closing word make 65001, one more than the
  // buffer's 65000. With no data the sum is 64999, and the request passes.
  status()->pendingLength = 65000 - 3;
  EXPECT_EQ(Send(m->db, 3, {0x00, 0x01}), Failed());  // waiting + data + closing word pass the buffer
  EXPECT_EQ(Send(m->db, 3, {}), Ok({}));
  EXPECT_EQ(Send(nullptr, 3, {0x00, 0x01}), Ok({}));
}

TEST_F(Dispatch, Codes4To7SubscribeAndUnsubscribe) {
  // COUNTER (DINT 3) with both dead bands; FLAG (BOOL 1) with a wrong value size.
  Bytes list = {2, Z8TC_DINT, 0, 3, 0, 1, 4, 0, 0, 0, 5, 0, 0, 0, 6, Z8TC_BOOL, 0, 1, 0, 1, 2, 0, 1, 0, 1};
  // Each item is type, index, client, value size and two bands of that size. The reply repeats
  // type and index and adds 1 or 0: FLAG gives size 2 where a BOOL has 1, so it gets 0, yet the
  // reply as a whole succeeds.
  EXPECT_EQ(Send(m->db, 4, list), Ok({2, Z8TC_DINT, 0, 3, 1, Z8TC_BOOL, 0, 1, 0}));
  ASSERT_EQ(m->db[Z8T_EVENTS].usedEnd, 1);
  Z8EventDef* e = EventEntry(m->db, 0);
  EXPECT_EQ(e->index, 3);
  EXPECT_EQ(e->client[0], Z8EVC_TO_SEND);
  uint32_t band = 0;
  std::memcpy(&band, e->param[0], 4);
  EXPECT_EQ(band, 5u);
  EXPECT_EQ(Send(m->db, 4, list), Ok({2, Z8TC_DINT, 0, 3, 0, Z8TC_BOOL, 0, 1, 0}));  // already subscribed
  EXPECT_EQ(Send(m->db, 5, {1, Z8TC_DINT, 0, 3, 0, 1}), Ok({}));
  EXPECT_EQ(m->db[Z8T_EVENTS].usedEnd, 0);
  // With a tag: the variable at that offset of the structured area.
  EXPECT_EQ(Send(m->db, 6, {1, Z8TC_DINT, 0, 0, 0, 0, 0, 8, 0, 2, 0}), Ok({1, Z8TC_DINT, 0, 0, 0, 0, 0, 8, 1}));
  EXPECT_EQ(EventEntry(m->db, 0)->structOffset, 8u);
  EXPECT_EQ(Send(m->db, 7, {1, Z8TC_DINT, 0, 0, 0, 0, 0, 8, 0, 2}), Ok({}));
  EXPECT_EQ(m->db[Z8T_EVENTS].usedEnd, 0);
  // Counts that claim more items than arrived define nothing.
  EXPECT_EQ(Send(m->db, 4, {2, Z8TC_DINT, 0, 3, 0, 1, 0}), Failed());
  EXPECT_EQ(Send(m->db, 4, {1, Z8TC_DINT, 0, 3, 0, 1, 4, 0, 0}), Failed());
  EXPECT_EQ(Send(m->db, 6, {1, Z8TC_DINT, 0, 3}), Failed());
  EXPECT_EQ(Send(m->db, 5, {3, Z8TC_DINT, 0, 3, 0, 1}), Failed());
  EXPECT_EQ(Send(m->db, 7, {1, Z8TC_DINT, 0, 3, 0, 1}), Failed());
  EXPECT_EQ(Send(m->db, 4, {}), Failed());
  // The first of these requests held one complete item; it must not have been applied either.
  EXPECT_EQ(m->db[Z8T_EVENTS].usedEnd, 0);
  EXPECT_EQ(Send(nullptr, 4, list), Ok({}));
}

TEST_F(Dispatch, Code8ReadsStayInsideTheirArea) {
  // The fields go out as eleven bytes, high byte first. A good read answers 0, repeats area,
  // offset and length and appends the bytes. A refused read is still an Ok reply, with one data
  // byte as the error: 6 for the range, 0x46 for the signature, 0x45 without a machine.
  auto read = [&](Z8STR_DBTABLE* db, uint8_t area, uint32_t offset, uint16_t length, uint32_t signature) {
    Bytes d = {area,
               static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
               static_cast<uint8_t>(offset),       static_cast<uint8_t>(length >> 8),  static_cast<uint8_t>(length),
               static_cast<uint8_t>(signature >> 24), static_cast<uint8_t>(signature >> 16),
               static_cast<uint8_t>(signature >> 8), static_cast<uint8_t>(signature)};
    return Send(db, 8, d);
  };
  const uint32_t sig = 0x22;  // identity word 4
  EXPECT_EQ(read(m->db, 255, 0, 4, sig), Ok({0, 255, 0, 0, 0, 0, 0, 4, 0xA0, 0x02, 0x00, 0x10}));
  Bytes big = read(m->db, Z8T_PENDING_CODE, 0, 64976, sig);
  EXPECT_EQ(big.size(), 4u + 8 + 64976);
  EXPECT_EQ(big[4], 0);
  // 64977 bytes would still lie inside the 65000-byte table, so this limit belongs to a single
  // read, not to the area.
  EXPECT_EQ(read(m->db, Z8T_PENDING_CODE, 0, 64977, sig), Ok({6}));
  EXPECT_EQ(read(m->db, Z8T_PENDING_CODE, 65000 - 3, 4, sig), Ok({6}));  // passes the table's end
  // Offset plus length wraps to 1 in 32 bits, so a plain 32-bit sum would look in range.
  EXPECT_EQ(read(m->db, Z8T_PENDING_CODE, 0xFFFFFFFF, 2, sig), Ok({6}));
  EXPECT_EQ(read(m->db, 255, 670, 4, sig), Ok({6}));
  EXPECT_EQ(read(m->db, 42, 0, 1, sig), Ok({6}));
  EXPECT_EQ(read(m->db, 253, 0, 1, sig), Ok({6}));
  EXPECT_EQ(read(m->db, 255, 0, 4, 0x23), Ok({0x46}));
  EXPECT_EQ(read(nullptr, 255, 0, 4, sig), Ok({0x45}));
  // Table 6 holds the 8-bit values; reading it shows the initial values.
  EXPECT_EQ(read(m->db, Z8T_VAR8, 1, 1, sig), Ok({0, Z8T_VAR8, 0, 0, 0, 1, 0, 1, 1}));
  // Area 254: the code from the offset its initial-value section names.
  CodeImage code = m->code();
  uint32_t start = code.u32(code.word(9) + 24, nullptr);
  ASSERT_LT(start, code.size);
  Bytes c = read(m->db, 254, 0, 2, sig);
  EXPECT_EQ(c, Ok({0, 254, 0, 0, 0, 0, 0, 2, code.data[start], code.data[start + 1]}));
  // Offsets in area 254 count from start, so size - start is the first byte past the end.
  EXPECT_EQ(read(m->db, 254, static_cast<uint32_t>(code.size - start), 1, sig), Ok({6}));
  // Ten data bytes leave the signature one byte short. A malformed request fails as a whole,
  // unlike a refused read.
  EXPECT_EQ(Send(m->db, 8, {255, 0, 0, 0, 0, 0, 4, 0, 0, 0}), Failed());  // a field short
}

TEST_F(Dispatch, Code9DescribesAVariableByName) {
  // The sixth byte is the variable's index, 3 for COUNTER and 1 for FLAG, and the last is the 0x22
  // that code 8 expects as signature.
  EXPECT_EQ(Send(m->db, 9, Text0("COUNTER")), Ok({0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x22}));
  EXPECT_EQ(Send(m->db, 9, {'F', 'L', 'A', 'G'}), Ok({0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x22}));
  EXPECT_EQ(Send(m->db, 9, Text0("NOPE")), Failed());
  EXPECT_EQ(Send(nullptr, 9, Text0("COUNTER")), Failed());
}

TEST_F(Dispatch, UnknownCodesAndLyingLengthsFail) {
  EXPECT_EQ(Send(m->db, 10, {}), Failed());
  EXPECT_EQ(Send(m->db, 0, {}), Failed());
  EXPECT_EQ(Send(nullptr, 255, {}), Failed());
  EXPECT_EQ(Body(m->db, {0xAA, 1, 0, 5, 0, 0, 0}), Failed());  // claims 5 data bytes, carries 3
  EXPECT_EQ(Body(m->db, {0xAA, 1, 0}), Failed());
  EXPECT_EQ(Body(m->db, {}), (Bytes{0, 0xFF, 0, 0}));
}

TEST_F(Dispatch, IdentificationCodes) {
  auto id = [&](const Z8STR_DBTABLE* db, uint16_t code) {
    uint8_t out[280];
    uint32_t n = GetIdentificationString(db, code, out);
    return Bytes(out, out + n);
  };
  status()->optionFlags = 0x21;
  status()->runTimeSeconds = 0x01020304;
  status()->runTimeMillis = 999;
  EXPECT_EQ(id(m->db, 1), (Bytes{0x80, 0, 0, 0x21}));
  EXPECT_EQ(id(nullptr, 1), (Bytes{0x80, 0, 0, 0}));
  EXPECT_EQ(id(m->db, 2), (Bytes{0xDF, 0x7F, 0xFF, 0xFF}));
  EXPECT_EQ(id(m->db, 3), (Bytes{0x2D, 0x62, 0x9F, 0xEF}));
  EXPECT_EQ(id(m->db, 4), (Bytes{0x00, 0x0C, 0x00, 0x01}));
  // Codes 5 and 6 walk one list of names: 5 restarts it, each 6 gives the next name, and an empty
  // text ends it. The position lasts between calls, so the order of these lines matters.
  EXPECT_EQ(id(m->db, 5), Text0(g_namedFunctionTable[0].name));
  EXPECT_EQ(id(m->db, 6), Text0(g_namedFunctionTable[1].name));
  unsigned named = 2;
  while (!id(m->db, 6).empty()) ++named;
  EXPECT_LE(named, static_cast<unsigned>(Z8_NAMED_FUNCTION_MAX) + FbPluginNameCount());
  EXPECT_EQ(id(m->db, 5), Text0(g_namedFunctionTable[0].name));  // code 5 starts over
  std::string platform = "PLATFORM=TQ-5000-MCTL; OS=Windows IoT";
  EXPECT_EQ(id(nullptr, 7), Text0(platform));
  EXPECT_EQ(id(nullptr, 8), Text0("COMPANY=Kestrune; VERSION=12.00.23; DATE=2024-03-18;"));
  EXPECT_EQ(id(nullptr, 9).size(), 4u);
  EXPECT_EQ(id(nullptr, 10), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(id(m->db, 13), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(id(m->db, 14), (Bytes{0, 0, 0x03, 0xE7}));
  EXPECT_EQ(id(nullptr, 13), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(id(m->db, 15), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(id(m->db, 16), Bytes{});
  EXPECT_EQ(id(m->db, 0), Bytes{});
  // Code 11: the descriptors and every table raised to a multiple of 8.
  uint32_t size = 672;
  // Adding 7 and clearing the low three bits rounds up: 13 bytes become 16, and 16 stay 16.
  for (unsigned t = 0; t < Z8_TABLE_COUNT; ++t) size += (z8_table_bytes(&m->db[t]) + 7) & ~7u;
  EXPECT_EQ(id(m->db, 11), (Bytes{static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                   static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)}));
  EXPECT_EQ(id(nullptr, 11), (Bytes{0, 0, 0, 0}));
  // Code 12: the arena's free bytes (1024-byte heap of the sample).
  Bytes heap = id(m->db, 12);
  ASSERT_EQ(heap.size(), 4u);
  uint32_t free = static_cast<uint32_t>(heap[0] << 24 | heap[1] << 16 | heap[2] << 8 | heap[3]);
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, 1024u);
  EXPECT_EQ(id(nullptr, 12), (Bytes{0, 0, 0, 0}));
}

TEST_F(Dispatch, Code10ListsLockedVariablesUpTo248Bytes) {
  uint8_t out[280];
  status()->lockCount = 2;
  uint8_t* locks = static_cast<uint8_t*>(z8_table(m->db, Z8T_LOCKS));
  locks[1] = Z8LOCK_8;
  locks[3] = Z8LOCK_32 | Z8LOCK_16;
  uint32_t n = GetIdentificationString(m->db, 10, out);
  // Four bytes of count, then index and lock bits per locked variable, then FF FF. Variable 2 has
  // no lock and takes no entry.
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0, 0, 0, 2, 0, 1, 0x01, 0, 3, 0x06, 0xFF, 0xFF}));
  // Many locks: entries stop once the list passes 248 bytes.
  VmLayout layout;
  layout.vars8 = 300;
  VmMachine many(layout);
  for (uint16_t i = 1; i <= 300; ++i) many.lock(i) = Z8LOCK_8;
  n = GetIdentificationString(many.db(), 10, out);
  // Room is judged by where an entry starts: entry 82 starts at 4 + 81 x 3 = 247 and is written,
  // the next would start at 250. The two closing bytes bring the length to 252.
  EXPECT_EQ(n, 4u + 82 * 3 + 2);  // the last entry starts at byte 247
  EXPECT_EQ(out[n - 2], 0xFF);
  EXPECT_EQ(out[n - 1], 0xFF);
  EXPECT_EQ(out[n - 5], 0);
  EXPECT_EQ(out[n - 4], 82);
}

}  // namespace
