// Monitoring and debug requests answered between cycles of a builder-made
// machine, and without a machine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "built_machine.h"
#include "monitored_app.h"
#include "symbol_builder.h"
#include "vm_sections.h"
#include "z8/codesections.h"
#include "z8/monitoring.h"
#include "z8/recorder.h"
#include "z8/wstring.h"

using namespace z8test;

namespace {

// Sub-requests in the short form.
Bytes Short(uint8_t code, uint16_t index) { return {code, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)}; }

// The count byte comes first and the sub-requests follow without separators, so two short ones
// give 1 + 2 * 3 = 7 bytes. The count is cut to 8 bits: a list of more than 255 sub-requests would
// announce too few.
Bytes Request(const std::vector<Bytes>& subs) {
  Bytes r = {static_cast<uint8_t>(subs.size())};
  for (const Bytes& s : subs) r.insert(r.end(), s.begin(), s.end());
  return r;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Each test starts on a fresh MonitoredApp machine and may replace it through Build. Pointers
// taken earlier from st() or el() belong to the machine before and must be fetched again after
// that.
struct Monitor : ::testing::Test {
  std::unique_ptr<BuiltMachine> m;
  std::unique_ptr<uint8_t[]> reply{new uint8_t[Z8_MONITOR_REPLY_SIZE]};

  void SetUp() override { Build(MonitoredApp()); }
  void Build(const CodeBuilder& b) {
    m = std::make_unique<BuiltMachine>(b);
    // ASSERT_NE leaves Build alone, not its caller. A failure during SetUp keeps the test body
    // from running, but a test that calls Build itself goes on after a failed one.
    ASSERT_NE(m->db, nullptr) << m->error;
  }
  // The reply data, or an empty vector when the request failed.
  Bytes Ask(Z8STR_DBTABLE* db, const Bytes& request) {
    // A result of 0 bytes means failure and becomes the empty vector, which differs from a valid
    // reply with no answers, the single byte 0. The bytes are copied out because the next request
    // overwrites the shared buffer.
    uint16_t n = InterpretRequest(db, request.data(), request.size(), reply.get());
    return Bytes(reply.get(), reply.get() + n);
  }
  Bytes Ask(const std::vector<Bytes>& subs) { return Ask(m->db, Request(subs)); }
  Bytes AskNone(const std::vector<Bytes>& subs) { return Ask(nullptr, Request(subs)); }
  Z8VmStatus* st() const { return VmStatus(m->db); }
  // The cast is unchecked: T has to match the element type of the table, and the default suits
  // tables of single bytes such as the locks.
  template <typename T = uint8_t>
  T* el(unsigned table, uint32_t i) const { return static_cast<T*>(z8_element(m->db, table, i)); }
};

TEST_F(Monitor, EmptyRequestSignatureAndUnservedCodes) {
  // An empty list still sends its count byte, 0, and is answered. The request without any byte at
  // the end of this test fails.
  EXPECT_EQ(Ask({}), Bytes{0});
  EXPECT_EQ(AskNone({}), Bytes{0});
  // The layout the other tests rely on: the count of answers, then per answer the code and index
  // sent back in 3 bytes, then the data, here 4 bytes.
  EXPECT_EQ(Ask({Short(3, 0)}), (Bytes{1, 3, 0, 0, 0x2E, 0x58, 0x54, 0x49}));
  // One code that is not served fails the whole request, so the answer already made for code 3 is
  // lost too.
  EXPECT_EQ(Ask({Short(3, 0), Short(8, 0)}), Bytes{});
  EXPECT_EQ(Ask({Short(3, 0), Short(37, 0)}), Bytes{});
  EXPECT_EQ(AskNone({Short(31, 11)}), Bytes{});
  // Code 32 is written but not counted.
  Bytes r = Ask({Short(3, 0), Short(32, 0)});
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], 1);
  // Fewer bytes than the sub-requests take.
  EXPECT_EQ(Ask(m->db, {2, 3, 0, 0, 3, 0}), Bytes{});
  EXPECT_EQ(Ask(m->db, Bytes{}), Bytes{});
}

TEST_F(Monitor, WithoutAMachineOnlyCodes0To3And16Answer) {
  EXPECT_EQ(AskNone({Short(0, 1)}), (Bytes{1, 0, 0, 1, 4, 0x80, 0, 0, 0}));
  // Without a machine these give neutral data instead of failing: an empty name (length 0 and its
  // closing zero), a zero status word and 8 zero bytes for no error. With the count and three
  // 3-byte heads that makes 22 bytes.
  EXPECT_EQ(AskNone({Short(1, 0), Short(2, 0), Short(16, 0)}),
            (Bytes{3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (uint8_t code : {4, 5, 6, 7, 9, 14, 17, 27, 28, 30, 32, 35, 36}) EXPECT_EQ(AskNone({Short(code, 1)}), Bytes{}) << +code;
}

TEST_F(Monitor, IdentificationNeedsItsWholeRoom) {
  std::string text = "PLATFORM=TQ-5000-MCTL; OS=Windows IoT";
  // 0x26 is 38: the 37 characters of the text and the closing zero. Code 1 below counts
  // differently, its length leaves the zero out. An unknown index answers length 0 with no zero
  // after it.
  Bytes expect = {1, 0, 0, 7, 0x26};
  expect.insert(expect.end(), text.begin(), text.end());
  expect.push_back(0);
  EXPECT_EQ(Ask({Short(0, 7)}), expect);
  EXPECT_EQ(Ask({Short(0, 99)}), (Bytes{1, 0, 0, 99, 0}));
  // 249 fillers leave room for code 0; 250 do not, however short its text.
  std::vector<Bytes> subs(249, Short(30, 0));
  subs.push_back(Short(0, 3));
  Bytes r = Ask(subs);
  // Each filler answers 3 + 256 = 259 bytes, so code 0 starts at byte 64,492 and the reply ends at
  // 64,500. One filler more moves that start to 64,751, where the request is refused.
  ASSERT_EQ(r.size(), 1 + 249 * 259 + 3 + 5u);
  EXPECT_EQ(r[0], 250);
  subs.insert(subs.begin(), Short(30, 0));
  EXPECT_EQ(Ask(subs), Bytes{});
}

TEST_F(Monitor, StatusNameIdentityAndTimes) {
  std::memcpy(st()->appName, "ABCDEFGHIJKLMNOP", 16);  // no zero: all 16 characters
  Bytes name = {1, 1, 0, 0, 16};
  for (char c : std::string("ABCDEFGHIJKLMNOP")) name.push_back(static_cast<uint8_t>(c));
  name.push_back(0);
  EXPECT_EQ(Ask({Short(1, 0)}), name);
  // Any other index: the application record's text at byte 44 (the code's
  // extension section has 27 words or more), else at byte 0.
  CodeImage code = m->code();
  const char* at44 = reinterpret_cast<const char*>(code.data + AppRecordOffset(code) + 44);
  Bytes app44 = {1, 1, 0, 1, static_cast<uint8_t>(std::strlen(at44))};
  for (const char* c = at44; *c; ++c) app44.push_back(static_cast<uint8_t>(*c));
  app44.push_back(0);
  EXPECT_EQ(Ask({Short(1, 1)}), app44);
  // This destroys the first machine, and with it the code that at44 may point into. The expected
  // bytes were copied into app44 and compared before.
  Build(SampleApp().b);  // 22 extension words
  EXPECT_EQ(Ask({Short(1, 1)}), (Bytes{1, 1, 0, 1, 5, 'P', 'L', 'A', 'N', 'T', 0}));
  // Set on the new machine's status. Without the step bit the answer is just the status word, high
  // byte first; with it, 0x8401 becomes 0x8409 and four more bytes follow.
  st()->statusWord = 0x8401;
  EXPECT_EQ(Ask({Short(2, 0)}), (Bytes{1, 2, 0, 0, 0x84, 0x01}));
  // At a break: the program of call-stack entry [depth] and the resume offset.
  st()->statusWord |= Z8S_STEP;
  st()->resumeProgram = 3;
  st()->resumeOffset = 0x40;
  EXPECT_EQ(Ask({Short(2, 0)}), (Bytes{1, 2, 0, 0, 0x84, 0x09, 0, 3, 0, 0x40}));
  // At depth 1 the program comes from entry 1, so 4 replaces the 3 of resumeProgram, while the
  // offset is still resumeOffset.
  m->db[Z8T_CALL_STACK].usedEnd = 1;
  el<Z8CallFrame>(Z8T_CALL_STACK, 1)->program = 4;
  EXPECT_EQ(Ask({Short(2, 0)}), (Bytes{1, 2, 0, 0, 0x84, 0x09, 0, 4, 0, 0x40}));
  m->db[Z8T_CALL_STACK].usedEnd = 0xFFFF;  // a depth beyond the stack names nothing
  EXPECT_EQ(Ask({Short(2, 0)}), Bytes{});
  m->db[Z8T_CALL_STACK].usedEnd = 0;
  st()->execTime = 120;
  st()->cycleTime = 20000;
  st()->maxExecTime = 300;
  st()->overflowCount = 2;
  // Codes 4 to 6 answer fixed numbers, whatever times were just stored. An index past the known
  // ones, as in 6/2 here and 7/4 below, answers zero and does not fail the request.
  EXPECT_EQ(Ask({Short(4, 0), Short(5, 0), Short(6, 0), Short(6, 1), Short(6, 2)}),
            Cat({{5}, {4, 0, 0}, {0, 0, 0, 0x33}, {5, 0, 0}, {0, 0, 0, 0x11}, {6, 0, 0}, {0, 0, 0, 0x22},
                 {6, 0, 1}, {0, 0, 0, 0x66}, {6, 0, 2}, {0, 0, 0, 0}}));
  // The index picks the field, sent as 4 bytes with the high byte first: 20000 is 0x4E20 and 300
  // is 0x012C.
  EXPECT_EQ(Ask({Short(7, 0), Short(7, 1), Short(7, 2), Short(7, 3), Short(7, 4)}),
            Cat({{5}, {7, 0, 0}, {0, 0, 0, 120}, {7, 0, 1}, {0, 0, 0x4E, 0x20}, {7, 0, 2}, {0, 0, 1, 0x2C},
                 {7, 0, 3}, {0, 0, 0, 2}, {7, 0, 4}, {0, 0, 0, 0}}));
}

TEST_F(Monitor, ValuesWithTheirLockBits) {
  struct Case {
    uint8_t code;
    uint16_t index;
    uint8_t lockBit;
    Bytes value;
  } cases[] = {
      {9, 1, Z8LOCK_8, {1}},
      {10, 2, Z8LOCK_16, {0x12, 0x34}},
      {11, 1, Z8LOCK_32, {0xDE, 0xAD, 0xBE, 0xEF}},
      {12, 1, Z8LOCK_64, {1, 2, 3, 4, 5, 6, 7, 8}},
      {13, 2, Z8LOCK_TIME, {0, 0, 0x13, 0x88}},
      {14, 1, Z8LOCK_STRING, {5, 'h', 'e', 'l', 'l', 'o', 0}},
  };
  for (const Case& c : cases) {
    // One lock byte serves the variables of the different types at the same index, with a bit for
    // each type. This is a reference into the machine, so assigning it changes what the next
    // request sees.
    uint8_t& lock = *el(Z8T_LOCKS, c.index);
    // No bit, every bit but the type's own, and its own alone: the answer may be 1 just for the
    // last. A test for a nonzero lock byte would wrongly pass the second as locked.
    for (uint8_t bits : {uint8_t{0}, static_cast<uint8_t>(~c.lockBit), c.lockBit}) {
      lock = bits;
      Bytes expect = Cat({{1}, Short(c.code, c.index), {static_cast<uint8_t>(bits == c.lockBit)}, c.value});
      EXPECT_EQ(Ask({Short(c.code, c.index)}), expect) << +c.code << " lock " << +bits;
    }
    // Several cases share index 1 or 2, so the byte must not carry over.
    lock = 0;
    // An index at or above the table's capacity fails the request.
    unsigned table = c.code == 14 ? Z8T_STRING_PTRS : Z8T_VAR8 + (c.code - 9);
    // The capacity is the first index out of range. Code 3 goes first to show that an answer
    // already written does not survive the failure.
    EXPECT_EQ(Ask({Short(3, 0), Short(c.code, m->db[table].capacity)}), Bytes{}) << +c.code;
  }
  // A STRING whose pointer is 0 or whose length passes its maximum.
  EXPECT_EQ(Ask({Short(14, 0)}), Bytes{});
  Z8String* s = static_cast<Z8String*>(z8_resolve(m->db, z8_rd32(el(Z8T_STRING_PTRS, 1))));
  s->len = 200;
  Bytes r = Ask({Short(14, 1)});
  ASSERT_EQ(r.size(), 1 + 3 + 3 + 10u);
  // After the count, the 3-byte head and the lock byte, byte 5 is the length: 200 is cut to the
  // maximum of 10, and 10 characters and a zero follow.
  EXPECT_EQ(r[5], 10);
}

TEST_F(Monitor, OffsetFormReadsTheStructuredArea) {
  // The offset form takes 6 bytes: 31, the code wanted, and a 32-bit offset with the high byte
  // first. The answer is headed by the wanted code with index 0, so the offset does not come back.
  Bytes sub = {31, 11, 0, 0, 0, 8};
  EXPECT_EQ(Ask(m->db, Request({sub})), (Bytes{1, 11, 0, 0, 0, 0, 3, 2, 1}));
  EXPECT_EQ(Ask(nullptr, Request({sub})), Bytes{});
  EXPECT_EQ(Ask(m->db, Request({{31, 12, 0, 0, 0, 60}})), Bytes{});  // passes the area's end
  // Adding the 4 bytes of the value to 0xFFFFFFFE wraps to 2 in 32 bits. A bounds check on the
  // wrapped sum would let this offset through.
  EXPECT_EQ(Ask(m->db, Request({{31, 11, 0xFF, 0xFF, 0xFF, 0xFE}})), Bytes{});
  // One byte at 63 still fits, while the 8 bytes from 60 above do not: the value's size counts,
  // not just where it starts.
  EXPECT_EQ(Ask(m->db, Request({{31, 9, 0, 0, 0, 63}})), (Bytes{1, 9, 0, 0, 0, 0}));
  // Any other code behaves as with index 0.
  EXPECT_EQ(Ask(m->db, Request({{31, 3, 1, 2, 3, 4}})), (Bytes{1, 3, 0, 0, 0x2E, 0x58, 0x54, 0x49}));
  EXPECT_EQ(Ask(m->db, Request({{31, 11, 0, 0}})), Bytes{});  // cut short
}

TEST_F(Monitor, ReferencesAndProgramFlags) {
  // References 1 to 3 of the sample: DINT 3, STRING 1, INT 2.
  *el<int32_t>(Z8T_VAR32, 3) = -2;
  *el(Z8T_LOCKS, 1) = Z8LOCK_REF_PROTECT;
  // The lock byte follows the reference number, not the variable: lock 1 protects reference 1,
  // which names DINT 3, yet reference 2 to STRING 1 answers 0. The code sets the width, so code 20
  // returns just the low byte 0xFE of -2.
  EXPECT_EQ(Ask({Short(22, 1), Short(24, 1), Short(20, 1), Short(25, 2), Short(21, 3)}),
            Cat({{5}, Short(22, 1), {1, 0xFF, 0xFF, 0xFF, 0xFE}, Short(24, 1), {1, 0xFF, 0xFF, 0xFF, 0xFE},
                 Short(20, 1), {1, 0xFE}, Short(25, 2), {0, 5, 'h', 'e', 'l', 'l', 'o', 0}, Short(21, 3),
                 {0, 0x12, 0x34}}));
  EXPECT_EQ(Ask({Short(22, 0)}), Bytes{});  // reference 0 is not set
  EXPECT_EQ(Ask({Short(23, 99)}), Bytes{});
  el<uint32_t>(Z8T_REFERENCES, 1)[0] = 0x7FFFFFF0;  // points nowhere
  EXPECT_EQ(Ask({Short(22, 1)}), Bytes{});
  el<Z8ProgramEntry>(Z8T_PROGRAMS, 2)->flags = 0x0021;
  EXPECT_EQ(Ask({Short(15, 2)}), (Bytes{1, 15, 0, 2, 0, 0x21}));
  EXPECT_EQ(Ask({Short(15, m->db[Z8T_PROGRAMS].capacity)}), Bytes{});
}

TEST_F(Monitor, ErrorsAreTakenFromTheQueue) {
  VmPushError(m->db, 0x0102, 0x0304, 0x05060708);
  ASSERT_TRUE(st()->statusWord & Z8S_ERROR);
  // Asking twice in one request drains the queue as it goes: the second finds it empty and answers
  // 8 zero bytes rather than failing.
  EXPECT_EQ(Ask({Short(16, 0), Short(16, 0)}),
            Cat({{2}, Short(16, 0), {1, 2, 3, 4, 5, 6, 7, 8}, Short(16, 0), {0, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(st()->errorCount, 0);
  EXPECT_FALSE(st()->statusWord & Z8S_ERROR);
  VmPushError(m->db, 1, 0, 0);
  VmPushError(m->db, 2, 0, 0);
  // The oldest error leaves first, and the error bit stays set until the last one is taken.
  EXPECT_EQ(Ask({Short(16, 0)}), Cat({{1}, Short(16, 0), {0, 1, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(st()->errorCount, 1);
  EXPECT_TRUE(st()->statusWord & Z8S_ERROR);
  // A removed error stays removed when a later sub-request fails.
  EXPECT_EQ(Ask({Short(16, 0), Short(8, 0)}), Bytes{});
  EXPECT_EQ(st()->errorCount, 0);
}

TEST_F(Monitor, MissingNamesChartAndCallStack) {
  VmAddMissingName(m->db, "AB");
  VmAddMissingName(m->db, "CDE");
  // The 7 counts a leading space, AB, a comma and CDE; the closing zero is not included.
  EXPECT_EQ(Ask({Short(17, 0)}), Cat({{1}, Short(17, 0), {7, 0x20, 0x41, 0x42, 0x2C, 0x43, 0x44, 0x45, 0}}));
  Z8Record12* step = el<Z8Record12>(Z8T_RECORDS12, 1);
  step->state = 3;
  step->debug = 0x1205;
  step->elapsed = 70000;
  uint16_t* transition = el<uint16_t>(Z8T_INTERP, 2);
  transition[0] = 7;
  transition[1] = 1;
  // State 3 and the transition's 7 are both answered as 1, and of debug 0x1205 the low byte 5 is
  // sent. Code 33 adds the elapsed time, 70000 = 0x00011170. Index 0 answers zeros.
  EXPECT_EQ(Ask({Short(18, 1), Short(33, 1), Short(19, 2), Short(18, 0)}),
            Cat({{4}, Short(18, 1), {1, 5}, Short(33, 1), {1, 5, 0, 1, 0x11, 0x70}, Short(19, 2), {1, 1},
                 Short(18, 0), {0, 0}}));
  EXPECT_EQ(Ask({Short(18, m->db[Z8T_RECORDS12].capacity)}), Bytes{});
  EXPECT_EQ(Ask({Short(19, m->db[Z8T_INTERP].capacity)}), Bytes{});
  // Breakpoint entry 2 is a trace point of program 5 at marker 64.
  st()->breakpoints[2] = {5, 64, 3, 0};
  st()->breakpoints[3] = {6, 10, 1, 0};
  st()->breakpoints[4] = {7, 12, 2, 0};  // one-shot: read by the call-stack rule
  m->db[Z8T_CALL_STACK].usedEnd = 2;
  *el<Z8CallFrame>(Z8T_CALL_STACK, 0) = {9, 0x0010};
  *el<Z8CallFrame>(Z8T_CALL_STACK, 1) = {8, 0x0001};
  // Indexes from 128 name breakpoint entries, so 130 is entry 2, and 0x80 marks the trace point.
  // Lower ones count call-stack frames from 1, with 2 taken off the stored offset: 0x0010 gives
  // 0x0E, and 0x0001 wraps to 0xFFFF. Index 0 and frames past the depth answer zeros.
  EXPECT_EQ(Ask({Short(29, 130), Short(29, 131), Short(29, 132), Short(29, 0), Short(29, 1), Short(29, 2),
                 Short(29, 3)}),
            Cat({{7}, Short(29, 130), {0x80, 5, 0, 0x40}, Short(29, 131), {0, 6, 0, 10}, Short(29, 132),
                 {0, 0, 0, 0}, Short(29, 0), {0, 0, 0, 0}, Short(29, 1), {0, 9, 0, 0x0E}, Short(29, 2),
                 {0, 8, 0xFF, 0xFF}, Short(29, 3), {0, 0, 0, 0}}));
}

TEST_F(Monitor, TraceRecorderSetupAndState) {
  Z8TraceRecorder* rec = TraceRecorder(m->db);
  ASSERT_NE(rec, nullptr);
  rec->flags = Z8TR_ARMED;
  rec->period = 0x01020304;
  rec->startDelay = 5;
  rec->stopDelay = 6;
  rec->startTrigger = 1;
  rec->stopTrigger = 2;
  rec->vars[0] = 3;
  rec->countHi = 1;
  rec->countLo = 2;
  rec->writePos = 900;
  rec->stopDate = 0x07E80C0C;
  rec->stopMs = 1234;
  rec->samples[0] = 0xAA;
  rec->samples[899] = 0xBB;
  Bytes r = Ask({Short(26, 0), Short(27, 0)});
  // The setup takes 32 bytes and the state 22 bytes ahead of 900 samples. Both open with a 2-byte
  // length that leaves itself out: 30, and 920 = 0x0398.
  ASSERT_EQ(r.size(), 1 + 3 + 32 + 3 + 922u);
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 22),
            (Bytes{0, 30, 0, 1, 1, 2, 3, 4, 0, 5, 0, 6, 0, 1, 0, 2, 0, 3}));
  const uint8_t* s = r.data() + 1 + 3 + 32 + 3;
  EXPECT_EQ(Bytes(s, s + 22), (Bytes{0x03, 0x98, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0x03, 0x84, 0x07, 0xE8, 0x0C, 0x0C,
                                     0, 0, 0x04, 0xD2}));
  EXPECT_EQ(s[22], 0xAA);
  EXPECT_EQ(s[921], 0xBB);
  // While recording, the present time stands as the stop time.
  rec->flags = Z8TR_ARMED | Z8TR_RECORDING;
  rec->stopDate = 0;
  r = Ask({Short(27, 0)});
  // Asking is not a pure read here: the request itself writes the stop time into the recorder. The
  // year, in the upper 16 bits, comes from the computer's clock.
  EXPECT_NE(rec->stopDate, 0u);
  uint32_t year = rec->stopDate >> 16;
  EXPECT_GE(year, 2020u);
}

TEST_F(Monitor, WideStringsGetASlotAndGoHighByteFirst) {
  std::u16string text;
  // The low byte of each character is its position, so the last byte of a reply tells where the
  // text was cut.
  for (int i = 0; i < 200; ++i) text.push_back(static_cast<char16_t>(0x0400 + i));
  uint32_t* id = el<uint32_t>(Z8T_WSTRING_IDS, 1);
  ASSERT_NE(id, nullptr);
  uint32_t slot = 0;
  ASSERT_TRUE(WstrGetSlot(m->db, id, &slot));
  ASSERT_TRUE(WstrSetSlotText(m->db, slot, text.data(), 200));
  Bytes r = Ask({Short(35, 1)});
  // Code 35 sends at most the first 125 of the 200 characters here. Its first byte, 0xFD = 253,
  // counts itself, the 2-byte character count and 250 bytes of text; the count still gives the
  // full 200.
  ASSERT_EQ(r.size(), 1 + 3 + 3 + 250u);
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 9), (Bytes{0xFD, 0x00, 0xC8, 0x04, 0x00}));
  EXPECT_EQ(r[r.size() - 2], 0x04);
  EXPECT_EQ(r.back(), 124);
  r = Ask({Short(36, 1)});
  // Code 36 has no such length byte, just the character count, and carries the whole text of 400
  // bytes.
  ASSERT_EQ(r.size(), 1 + 3 + 2 + 400u);
  EXPECT_EQ(r.back(), 199);
  // A WSTRING without an identifier gets its slot; its text is empty.
  uint32_t* other = el<uint32_t>(Z8T_WSTRING_IDS, 2);
  *other = 0;
  EXPECT_EQ(Ask({Short(35, 2), Short(36, 2)}), Cat({{2}, Short(35, 2), {3, 0, 0}, Short(36, 2), {0, 0}}));
  // The request changed the machine: reading a WSTRING can hand out an identifier.
  EXPECT_NE(*other, 0u);
  EXPECT_EQ(Ask({Short(35, m->db[Z8T_WSTRING_IDS].capacity)}), Bytes{});
}

// Symbols 5, 6 and 7 with names of 5, 1 and no characters.
CodeBuilder SymbolApp() {
  SymbolSection s;
  for (int i = 0; i < 5; ++i) s.add({"SYM" + std::to_string(i), Z8TC_DINT, static_cast<uint16_t>(i + 1)});
  s.add({"ABCDE", Z8TC_DINT, 6});
  s.add({"X", Z8TC_DINT, 7});
  s.add({"", Z8TC_DINT, 8, 1, 0, 0, 0});
  s.add({"LAST", Z8TC_DINT, 9});
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 9).section(16, s.build());
  return b;
}

TEST_F(Monitor, SymbolListingFollowsTheLastSubRequest) {
  Build(SymbolApp());
  Bytes r28 = Ask({Short(28, 5)});
  ASSERT_FALSE(r28.empty());
  EXPECT_EQ(r28[0], 3);
  // One symbol was asked for and three are answered, each with 12 bytes and its name. The listing
  // takes in the empty name of symbol 7 and stops before LAST. Code 34 uses 14 bytes plus the name
  // and ends one symbol earlier.
  EXPECT_EQ(r28.size(), 1u + (3 + 17) + (3 + 13) + (3 + 12));
  // Added answers have heads of their own with the next symbol number, as if each had been asked
  // for. The first answer fills bytes 1 to 20, the second starts at 21 and the third at 37.
  EXPECT_EQ(Bytes(r28.begin() + 21, r28.begin() + 24), Short(28, 6));
  EXPECT_EQ(Bytes(r28.begin() + 37, r28.begin() + 40), Short(28, 7));
  Bytes r34 = Ask({Short(34, 5)});
  ASSERT_FALSE(r34.empty());
  EXPECT_EQ(r34[0], 2);
  EXPECT_EQ(r34.size(), 1u + (3 + 19) + (3 + 15));
  // Bytes 8 and 9 of the 14-byte form of a symbol without an extension are 0.
  EXPECT_EQ(r34[4 + 8], 0);
  EXPECT_EQ(r34[4 + 9], 0);
  Bytes notLast = Ask({Short(28, 5), Short(3, 0)});
  ASSERT_FALSE(notLast.empty());
  EXPECT_EQ(notLast[0], 2);
  // A short name starts no listing; a number beyond the table answers 12 zero bytes.
  EXPECT_EQ(Ask({Short(28, 6)})[0], 1);
  EXPECT_EQ(Ask({Short(28, 900)}), Cat({{1}, Short(28, 900), Bytes(12, 0)}));
}

TEST_F(Monitor, ListingStopsAtFiftyAnswers) {
  SymbolSection s;
  for (int i = 0; i < 80; ++i) s.add({"NAME" + std::to_string(i), Z8TC_DINT, 1});
  CodeBuilder b = MinimalApp();
  b.table(kCount32, 1).section(16, s.build());
  Build(b);
  // These ten answers count towards the limit, which leaves 40 for the listing: symbols 0 to 39 of
  // the 80.
  std::vector<Bytes> subs(10, Short(3, 0));
  subs.push_back(Short(28, 0));
  Bytes r = Ask(subs);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], 50);
}

TEST_F(Monitor, TypeDescriptionPages) {
  TypeSection types;
  for (int i = 0; i < 100; ++i) types.elementary(Z8TC_DINT);  // 600 bytes of descriptions
  Bytes section = types.build();
  CodeBuilder b = MinimalApp();
  b.extSection(9, StructSection(16, 0, {})).extSection(10, section);
  Build(b);
  uint32_t size = static_cast<uint32_t>(section.size());
  ASSERT_TRUE(st()->statusWord & Z8S_STRUCT);
  Bytes p0 = Ask({Short(32, 0)});
  ASSERT_EQ(p0.size(), 1 + 3 + 8 + 512u);
  EXPECT_EQ(p0[0], 0);  // not counted
  // The head gives the size of the whole section in 4 bytes and then this page's length, 0x0200 =
  // 512. A reader can tell from the first page how many to ask for.
  EXPECT_EQ(Bytes(p0.begin() + 4, p0.begin() + 12),
            (Bytes{0, 0, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 2, 0, 0, 0}));
  EXPECT_EQ(Bytes(p0.begin() + 12, p0.begin() + 16), Bytes(section.begin(), section.begin() + 4));
  Bytes p1 = Ask({Short(32, 1)});
  ASSERT_EQ(p1.size(), 1 + 3 + 8 + (size - 512u));
  EXPECT_EQ(p1.back(), section.back());
  Bytes p2 = Ask({Short(32, 2)});
  // A page past the end is not a failure: it still gives the section's size, with a page length of
  // 0. A section that is not offered has size 0 as well, which tells the two apart.
  EXPECT_EQ(p2, Cat({{0}, Short(32, 2), {0, 0, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0, 0, 0, 0}}));
  // Without the structured-area bit the section is not offered.
  st()->statusWord &= static_cast<uint16_t>(~Z8S_STRUCT);
  EXPECT_EQ(Ask({Short(32, 0)}), Cat({{0}, Short(32, 0), Bytes(8, 0)}));
}

}  // namespace
