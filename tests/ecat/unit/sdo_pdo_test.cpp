// A slave's object dictionary, process data and registers through the
// mailbox, against the virtual card's slave model.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "card_driver/driver.h"
#include "card_driver/slave_sim.h"
#include "motion_fixture.h"
#include "mailbox.h"
#include "sdo.h"
#include "zorvex/sdo_pdo.h"

namespace {

using ecattest::Bytes;
using ecattest::MotionCard;
namespace slaves = cardsim::slaves;

// Every test starts with slave 3 on the virtual card, holding 0x1237 in object 0x6041 and 0 in
// 0x607A, and with an empty command log, so the log then holds only what the test itself sent. A
// test calls an export, checks its result and outputs, then compares the logged command's code and
// parameter block with the bytes expected, and where it matters looks into the slave model to see
// what arrived. The log keeps growing, so a test clears it before it asks for a single command
// again.
class Slave3 : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    slaves::AddSlave(*card_, 3, {});
    slaves::SetObject(*card_, 3, 0x6041, 0, 0x1237);
    slaves::SetObject(*card_, 3, 0x607A, 0, 0);
    card_->ClearLog();
  }
  // Uses EXPECT because ASSERT cannot leave a function that returns a value. With an empty log it
  // hands back a default record, so the caller's comparisons fail instead of reading log[0] out of
  // bounds; with several entries it fails and returns the first.
  cardsim::CommandRecord Only() {
    auto log = card_->Log();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? cardsim::CommandRecord{} : log[0];
  }
};

TEST_F(Slave3, BlockingSdoReadsWritesAndRefusals) {
  // The starting values differ from each expected answer, so an output that was not written can be
  // told apart. After the successful read abort still holds 0xBBBB: a success leaves the abort
  // code alone.
  uint32_t value = 0xAAAA, abort = 0xBBBB;
  ASSERT_EQ(ECAT_GetSlaveSdoObject(0, 3, 0x6041, 0, 2, &value, &abort), 0);
  EXPECT_EQ(value, 0x1237u);
  EXPECT_EQ(abort, 0xBBBBu);
  auto rec = Only();
  EXPECT_EQ(rec.code, 6);
  // Read block: slave at byte 0, index at 2, subindex at 4 (0 here, so not put), size at 6. The
  // write block below adds the value at byte 8.
  EXPECT_EQ(rec.params, Bytes(8).Put<uint16_t>(0, 3).Put<uint16_t>(2, 0x6041).Put<uint16_t>(6, 2).v());

  card_->ClearLog();
  // The size is 2 but the value has four bytes. The block carries all of 0x12345678, and the cut
  // to 0x5678 happens in the slave.
  ASSERT_EQ(ECAT_SetSlaveSdoObject(0, 3, 0x607A, 0, 2, 0x12345678, &abort), 0);
  rec = Only();
  EXPECT_EQ(rec.code, 7);
  EXPECT_EQ(rec.params,
            Bytes(12).Put<uint16_t>(0, 3).Put<uint16_t>(2, 0x607A).Put<uint16_t>(6, 2).Put<uint32_t>(8, 0x12345678).v());
  uint32_t stored = 0;
  ASSERT_TRUE(slaves::ObjectValue(*card_, 3, 0x607A, 0, &stored));
  EXPECT_EQ(stored, 0x5678u);  // the low `size` bytes

  struct Refusal {
    const char* name;
    uint16_t index;
    uint32_t abort;
  };
  // 0x2000 was never given to the slave, while 0x6060 is set to refuse with a code of its own.
  // Both must give the same result, so only the abort code tells the caller the reason.
  slaves::RefuseObject(*card_, 3, 0x6060, 0, 0x06010002);
  for (Refusal r : {Refusal{"missing object", 0x2000, slaves::kAbortNoObject}, Refusal{"read only", 0x6060, 0x06010002}}) {
    SCOPED_TRACE(r.name);
    value = 0xAAAA;
    abort = 0;
    EXPECT_EQ(ECAT_GetSlaveSdoObject(0, 3, r.index, 0, 2, &value, &abort), slaves::kSdoRefused);
    EXPECT_EQ(value, 0xAAAAu);
    EXPECT_EQ(abort, r.abort);
    // Cleared between the two calls, or the code left by the read would satisfy the write's check.
    abort = 0;
    EXPECT_EQ(ECAT_SetSlaveSdoObject(0, 3, r.index, 0, 2, 5, &abort), slaves::kSdoRefused);
    EXPECT_EQ(abort, r.abort);
  }
}

TEST_F(Slave3, ASilentSlaveTimesOutAfterTheSdoTimeOut) {
  slaves::SilenceObject(*card_, 3, 0x6041, 0);
  env_.ClearDebugTexts();
  uint32_t value = 1, abort = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ECAT_GetSlaveSdoObject(0, 3, 0x6041, 0, 2, &value, &abort), -1206);
  // Only the lower bound is checked, so a slow machine cannot fail the test, but giving up before
  // the full 1000 ms does.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(abort, 2u);  // no answer, no abort code
  auto texts = env_.DebugTexts();
  // Must be an ASSERT: back() on an empty vector is undefined.
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "H301: Ex Timeout 6\n");
  EXPECT_EQ(env_.LogText(), "");  // a time-out of its own writes no log line
}

TEST_F(Slave3, TheInternalFormsRunInTheCallersHold) {
  zorvex::CardRecord& rec = zorvex::Card(0);
  // The lock lives to the end of the test body, so all four internal calls run within one hold.
  // They take the card record rather than a card number. The lock is released before the fixture's
  // TearDown runs.
  zorvex::TransactionLock lock(rec);
  ASSERT_EQ(lock.result(), 0);
  uint32_t value = 0, abort = 0;
  EXPECT_EQ(zorvex::SlaveSdoWriteInternal(rec, 3, 0x607A, 0, 4, 0xCAFEF00D, &abort), 0);
  EXPECT_EQ(zorvex::SlaveSdoReadInternal(rec, 3, 0x607A, 0, 4, &value, &abort), 0);
  EXPECT_EQ(value, 0xCAFEF00Du);
  EXPECT_EQ(zorvex::SlaveSdoReadInternal(rec, 3, 0x1234, 5, 4, &value, &abort), slaves::kSdoRefused);
  EXPECT_EQ(abort, slaves::kAbortNoObject);
  // With both outputs null the refusal must still come back as the result, so a caller may leave
  // out the value and the abort code.
  EXPECT_EQ(zorvex::SlaveSdoReadInternal(rec, 3, 0x1234, 5, 4, nullptr, nullptr), slaves::kSdoRefused);
}

// A request answers 1 while the mailbox is busy and 0 once it is accepted; a state query answers 1
// while the transfer runs and 0 when it is done. Busy 2 therefore gives 1, 1, 0 for the requests,
// and running 3 gives 1, 1, 1, 0 for the queries, the value being checked after the last.
TEST_F(Slave3, NonBlockingPairsFollowTheBusyAndRunningCounts) {
  slaves::SetSdoBusy(*card_, 2);
  slaves::SetSdoRunning(*card_, 3);
  std::vector<int32_t> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(ECAT_SlaveNonBlockSdoRequestRead(0, 3, 0x6041, 0, 0xDEAD));
  EXPECT_EQ(answers, (std::vector<int32_t>{1, 1, 0}));
  // The last logged command is the accepted request. It has the 16-byte layout of the write
  // request further down, with the value at byte 8 left 0 and the caller's last argument at byte
  // 12.
  EXPECT_EQ(card_->Log().back().params,
            Bytes(16).Put<uint16_t>(0, 3).Put<uint16_t>(2, 0x6041).Put<uint32_t>(12, 0xDEAD).v());
  uint32_t value = 0;
  answers.clear();
  for (int i = 0; i < 4; ++i) answers.push_back(ECAT_SlaveNonBlockSdoRequestReadState(0, 3, 2, &value));
  EXPECT_EQ(answers, (std::vector<int32_t>{1, 1, 1, 0}));
  EXPECT_EQ(value, 0x1237u);
  // A state query carries the slave and the size but no index, so its answer belongs to whichever
  // request was accepted before it.
  EXPECT_EQ(card_->Log().back().params, Bytes(8).Put<uint16_t>(0, 3).Put<uint16_t>(6, 2).v());
  // Done: nothing is kept any more.
  EXPECT_EQ(ECAT_SlaveNonBlockSdoRequestReadState(0, 3, 2, &value), slaves::kNoRequest);

  // The busy count was used up by the reads above, so the write is accepted at the first try;
  // running 1 then gives one 1 before the 0.
  slaves::SetSdoRunning(*card_, 1);
  ASSERT_EQ(ECAT_SlaveNonBlockSdoRequestWrite(0, 3, 0x607A, 0, 4, 0x01020304, 7), 0);
  EXPECT_EQ(card_->Log().back().params, Bytes(16).Put<uint16_t>(0, 3).Put<uint16_t>(2, 0x607A).Put<uint16_t>(6, 4)
                                            .Put<uint32_t>(8, 0x01020304).Put<uint32_t>(12, 7).v());
  EXPECT_EQ(ECAT_SlaveNonBlockSdoRequestWriteState(0, 3, 4), 1);
  EXPECT_EQ(ECAT_SlaveNonBlockSdoRequestWriteState(0, 3, 4), 0);
  uint32_t stored = 0;
  ASSERT_TRUE(slaves::ObjectValue(*card_, 3, 0x607A, 0, &stored));
  EXPECT_EQ(stored, 0x01020304u);

  // A refused background transfer ends its state queries with the refusal.
  slaves::SetSdoRunning(*card_, 0);
  // The request is accepted although the object does not exist. The refusal only shows in the
  // state query, so a 0 here does not mean that the transfer will succeed.
  ASSERT_EQ(ECAT_SlaveNonBlockSdoRequestRead(0, 3, 0x2000, 1, 0), 0);
  value = 9;
  EXPECT_EQ(ECAT_SlaveNonBlockSdoRequestReadState(0, 3, 4, &value), slaves::kSdoRefused);
  EXPECT_EQ(value, 9u);
}

TEST_F(Slave3, PdoLengthsAreCheckedBeforeTheCard) {
  // Longer than the 512 bytes asked for below, so a length that slipped through the check would
  // still stay inside the buffer.
  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  using Set = int32_t (*)(uint16_t, uint16_t, uint16_t, uint16_t, const void*);
  using Read = int32_t (*)(uint16_t, uint16_t, uint16_t, uint16_t, void*);
  for (Set f : {ECAT_SetSlaveRxPdoData, ECAT_SetSlaveRxPdoData_Ex}) {
    // Card 16 alone would give -1201, so -1018 shows that the length is checked before the card
    // number. The limit lies between 511, accepted further down, and 512.
    EXPECT_EQ(f(16, 3, 0, 512, data.data()), -1018);
    EXPECT_EQ(f(0, 3, 0, 512, data.data()), -1018);
    EXPECT_EQ(f(0, 3, 0, 4, nullptr), -1018);
  }
  for (Read f : {ECAT_GetSlaveRxPdoData, ECAT_GetSlaveTxPdoData, ECAT_GetSlaveRxPdoData_Ex, ECAT_GetSlaveTxPdoData_Ex})
    EXPECT_EQ(f(16, 3, 0, 512, data.data()), -1018);
  EXPECT_TRUE(card_->Log().empty());
  // A reader without a buffer still asks the card; it only has nowhere to copy.
  EXPECT_EQ(ECAT_GetSlaveTxPdoData(0, 3, 0, 4, nullptr), 0);
  EXPECT_EQ(ECAT_GetSlaveRxPdoData_Ex(0, 3, 0, 4, nullptr), 0);
  EXPECT_EQ(card_->Log().size(), 2u);
  card_->ClearLog();

  // The largest length, placed at offset 1 so that it ends at byte 512. The block has a 6-byte
  // head, and 6 + 511 = 517 is rounded up to whole words, giving 520.
  ASSERT_EQ(ECAT_SetSlaveRxPdoData(0, 3, 1, 511, data.data()), 0);
  auto rec = Only();
  EXPECT_EQ(rec.code, 10);
  ASSERT_EQ(rec.params.size(), 520u);
  EXPECT_EQ(ecattest::Field<uint16_t>(rec.params, 2), 1);
  EXPECT_EQ(ecattest::Field<uint16_t>(rec.params, 4), 511);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 511, rec.params.begin() + 6));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 511, slaves::RxPdo(*card_, 3).begin() + 1));
}

// The block is 8 bytes plus the length rounded up to a multiple of 4: length 5 gives 8 + 8 = 16,
// and 511 gives 8 + 512 = 520. A length of 0 is allowed and sends the head alone. The plain write
// puts its data at byte 6 instead.
TEST_F(Slave3, TheExWriteSendsWholeWordsWithTheDataAtEight) {
  const uint8_t data[511] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  struct Case {
    uint16_t length;
    size_t block;
  };
  for (Case c : {Case{0, 8}, Case{4, 12}, Case{5, 16}, Case{8, 16}, Case{511, 520}}) {
    SCOPED_TRACE(c.length);
    card_->ClearLog();
    ASSERT_EQ(ECAT_SetSlaveRxPdoData_Ex(0, 3, 1, c.length, data), 0);
    auto rec = Only();
    EXPECT_EQ(rec.code, 484);
    ASSERT_EQ(rec.params.size(), c.block);
    EXPECT_TRUE(std::equal(data, data + c.length, rec.params.begin() + 8));
  }
  // The image holds the last pass, 511 bytes from offset 1, so data[0] is found at rx[1] and
  // data[4] at rx[5].
  auto rx = slaves::RxPdo(*card_, 3);
  EXPECT_EQ(rx[1], 0xA1);
  EXPECT_EQ(rx[5], 0xA5);
}

TEST_F(Slave3, PdoReadersCopyExactlyTheLengthAsked) {
  // The two images get different contents, so a reader that asks for the wrong one is noticed:
  // from offset 10 the inputs start with 0x4A, the outputs with 7.
  std::vector<uint8_t> tx(512);
  for (size_t i = 0; i < tx.size(); ++i) tx[i] = static_cast<uint8_t>(0x40 + i);
  slaves::SetTxPdo(*card_, 3, 0, tx);
  const uint8_t rx[3] = {7, 8, 9};
  ASSERT_EQ(ECAT_SetSlaveRxPdoData(0, 3, 10, 3, rx), 0);
  using Read = int32_t (*)(uint16_t, uint16_t, uint16_t, uint16_t, void*);
  struct Case {
    const char* name;
    Read f;
    int32_t code;
    bool tx;
  };
  const Case cases[] = {{"rx", ECAT_GetSlaveRxPdoData, 11, false},
                        {"tx", ECAT_GetSlaveTxPdoData, 12, true},
                        {"rx ex", ECAT_GetSlaveRxPdoData_Ex, 459, false},
                        {"tx ex", ECAT_GetSlaveTxPdoData_Ex, 458, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card_->ClearLog();
    uint8_t out[8];
    // A fill that neither image has at the bytes read. Since out[5] keeps it after a read of 5,
    // the copy stops at the length asked and does not run on to a whole word.
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(c.f(0, 3, 10, 5, out), 0);
    auto rec = Only();
    EXPECT_EQ(rec.code, c.code);
    // All four readers send the same block of slave, offset and length; they differ only in the
    // command code.
    EXPECT_EQ(rec.params, Bytes(8).Put<uint16_t>(0, 3).Put<uint16_t>(2, 10).Put<uint16_t>(4, 5).v());
    if (c.tx) {
      EXPECT_TRUE(std::equal(out, out + 5, tx.begin() + 10));
    } else {
      // Just three bytes were written at offset 10, so the other two of the five come back as 0.
      EXPECT_EQ((std::vector<uint8_t>(out, out + 5)), (std::vector<uint8_t>{7, 8, 9, 0, 0}));
    }
    EXPECT_EQ(out[5], 0xEE);
    // A range outside the image: the card's refusal, nothing copied.
    EXPECT_EQ(c.f(0, 3, 510, 5, out), slaves::kBadRange);
    EXPECT_EQ(out[5], 0xEE);
  }
}

TEST_F(Slave3, LayoutTablesGiveByteOffsetsAndCounts) {
  // The table entries are bit positions and the exports answer bytes, rounded down: 0x0013 is bit
  // 19, 19 / 8 = 2; 0x0040 is bit 64, byte 8; 0x0108 in the other table is bit 264, byte 33 =
  // 0x21.
  slaves::SetPdoLayout(*card_, 3, false, {0x0013, 0x0040}, 4, 6);
  slaves::SetPdoLayout(*card_, 3, true, {0x0108}, 1, 2);
  uint16_t offset = 0;
  ASSERT_EQ(ECAT_GetSlaveRxPdoOffset(0, 3, 0, &offset), 0);
  EXPECT_EQ(offset, 2);  // bit 19
  EXPECT_EQ(Only().params, Bytes(4).Put<uint16_t>(0, 3).v());
  ASSERT_EQ(ECAT_GetSlaveRxPdoOffset(0, 3, 1, &offset), 0);
  EXPECT_EQ(offset, 8);
  ASSERT_EQ(ECAT_GetSlaveTxPdoOffset(0, 3, 0, &offset), 0);
  EXPECT_EQ(offset, 0x21);
  // The transmit table has one entry, so entry 1 is refused, and 77 must survive in the output.
  offset = 77;
  EXPECT_EQ(ECAT_GetSlaveTxPdoOffset(0, 3, 1, &offset), slaves::kBadRange);
  EXPECT_EQ(offset, 77);
  uint8_t a = 0, b = 0;
  ASSERT_EQ(ECAT_GetSlaveRxPdoChannel(0, 3, &a, &b), 0);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 6);
  ASSERT_EQ(ECAT_GetSlaveTxPdoChannel(0, 3, &a, &b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  auto log = card_->Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2].code, 74);
  EXPECT_EQ(log[2].params, Bytes(4).Put<uint16_t>(0, 3).v());
  // The entry number goes at byte 2. This is the refused query: the range is judged by the card,
  // so the command was sent and logged all the same.
  EXPECT_EQ(log[3].params, Bytes(4).Put<uint16_t>(0, 3).Put<uint8_t>(2, 1).v());
  EXPECT_EQ(log[4].code, 75);
  EXPECT_EQ(log[5].code, 76);
}

TEST_F(Slave3, RegistersAndTheirRefusals) {
  uint8_t err = 0;
  ASSERT_EQ(ECAT_SetSlaveRegister(0, 3, 0x0120, 2, 0xBEEF0102, &err), 0);
  EXPECT_EQ(Only().params,
            Bytes(12).Put<uint16_t>(0, 3).Put<uint16_t>(2, 0x0120).Put<uint16_t>(4, 2).Put<uint32_t>(8, 0xBEEF0102).v());
  // The block carries all of 0xBEEF0102, but with size 2 only the low two bytes are stored, lowest
  // first. The third byte still being 0 shows that the write went no further.
  EXPECT_EQ(slaves::Registers(*card_, 3, 0x0120, 3), (std::vector<uint8_t>{0x02, 0x01, 0x00}));
  uint32_t value = 0;
  ASSERT_EQ(ECAT_GetSlaveRegister(0, 3, 0x0120, 4, &value, &err), 0);
  EXPECT_EQ(value, 0x0102u);
  EXPECT_EQ(err, 0);

  value = 5;
  // Sizes 0 and 5 are turned down by the card itself, and its answer fills the error byte with 1
  // while the value stays as it was.
  EXPECT_EQ(ECAT_GetSlaveRegister(0, 3, 0x0120, 5, &value, &err), slaves::kBadRange);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(err, 1);
  err = 0;
  EXPECT_EQ(ECAT_SetSlaveRegister(0, 3, 0x0120, 0, 1, &err), slaves::kBadRange);
  EXPECT_EQ(err, 1);

  // No answer at all: the error code is not the card's, so it stays.
  err = 0x77;
  // Had the card answered, size 5 would give kBadRange and error 1 as above. Here the busy flag
  // never clears, so the short 20 ms wait runs out with -1206.
  ECAT_SetDeviceCmdDataTimeOut(0, 20);
  card_->SetNeverClearBusy(true);
  EXPECT_EQ(ECAT_GetSlaveRegister(0, 3, 0x0120, 5, &value, &err), -1206);
  EXPECT_EQ(err, 0x77);
}

TEST_F(Slave3, ErrorCountersAreReadAndCleared) {
  // Eight different values show the split: the first four counters go to the first array, the last
  // four to the second. The read after the clear passes null for the second array, which is
  // accepted.
  slaves::SetErrorCounters(*card_, 3, {1, 2, 3, 4, 5, 6, 7, 8});
  uint8_t c1[4] = {}, c2[4] = {};
  EXPECT_EQ(ECAT_SlaveNonBlockRegErrReadRequest(0, 3, 0x11), 0);
  EXPECT_EQ(Only().params, Bytes(4).Put<uint16_t>(0, 3).Put<uint16_t>(2, 0x11).v());
  ASSERT_EQ(ECAT_SlaveNonBlockRegErrReadState(0, 3, 0x11, c1, c2), 0);
  EXPECT_EQ((std::vector<uint8_t>(c1, c1 + 4)), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ((std::vector<uint8_t>(c2, c2 + 4)), (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(ECAT_SlaveNonBlockRegErClrRequest(0, 3, 0), 0);
  EXPECT_EQ(ECAT_SlaveNonBlockRegErrClrState(0, 3, 0), 0);
  ASSERT_EQ(ECAT_SlaveNonBlockRegErrReadState(0, 3, 0, c1, nullptr), 0);
  EXPECT_EQ((std::vector<uint8_t>(c1, c1 + 4)), (std::vector<uint8_t>{0, 0, 0, 0}));
  std::vector<int32_t> codes;
  for (const auto& rec : card_->Log()) codes.push_back(rec.code);
  EXPECT_EQ(codes, (std::vector<int32_t>{372, 373, 374, 375, 373}));
}

// Each export is reduced to a call taking just a card and a slave, then tried three ways. Card 16
// (-1201) and the unopened card 2 (-1203) must be refused before anything is sent; slave 9 is
// unknown only to the card, so exactly one command goes out. A new export that takes a card and a
// slave belongs in this table.
TEST_F(Slave3, RefusalsAndCardChecksForEveryExport) {
  using Call = std::function<int32_t(uint16_t card, uint16_t slave)>;
  uint8_t buf[16] = {};
  // One variable serves as both value and abort code, because only the results are compared here.
  uint32_t v = 0;
  const std::pair<const char*, Call> calls[] = {
      {"sdo get", [&](uint16_t c, uint16_t s) { return ECAT_GetSlaveSdoObject(c, s, 0x6041, 0, 2, &v, &v); }},
      {"sdo set", [&](uint16_t c, uint16_t s) { return ECAT_SetSlaveSdoObject(c, s, 0x6041, 0, 2, 1, &v); }},
      {"nb read", [](uint16_t c, uint16_t s) { return ECAT_SlaveNonBlockSdoRequestRead(c, s, 0x6041, 0, 0); }},
      {"nb read state", [&](uint16_t c, uint16_t s) { return ECAT_SlaveNonBlockSdoRequestReadState(c, s, 2, &v); }},
      {"nb write", [](uint16_t c, uint16_t s) { return ECAT_SlaveNonBlockSdoRequestWrite(c, s, 0x6041, 0, 2, 1, 0); }},
      {"nb write state", [](uint16_t c, uint16_t s) { return ECAT_SlaveNonBlockSdoRequestWriteState(c, s, 2); }},
      {"err read", [](uint16_t c, uint16_t s) { return ECAT_SlaveNonBlockRegErrReadRequest(c, s, 0); }},
      {"err state", [&](uint16_t c, uint16_t s) { return ECAT_SlaveNonBlockRegErrReadState(c, s, 0, buf, buf + 4); }},
      {"err clear", [](uint16_t c, uint16_t s) { return ECAT_SlaveNonBlockRegErClrRequest(c, s, 0); }},
      {"err clear state", [](uint16_t c, uint16_t s) { return ECAT_SlaveNonBlockRegErrClrState(c, s, 0); }},
      {"register get", [&](uint16_t c, uint16_t s) { return ECAT_GetSlaveRegister(c, s, 0, 2, &v, buf); }},
      {"register set", [&](uint16_t c, uint16_t s) { return ECAT_SetSlaveRegister(c, s, 0, 2, 1, buf); }},
      {"pdo set", [&](uint16_t c, uint16_t s) { return ECAT_SetSlaveRxPdoData(c, s, 0, 4, buf); }},
      {"pdo set ex", [&](uint16_t c, uint16_t s) { return ECAT_SetSlaveRxPdoData_Ex(c, s, 0, 4, buf); }},
      {"pdo get", [&](uint16_t c, uint16_t s) { return ECAT_GetSlaveTxPdoData(c, s, 0, 4, buf); }},
      {"pdo get ex", [&](uint16_t c, uint16_t s) { return ECAT_GetSlaveTxPdoData_Ex(c, s, 0, 4, buf); }},
      {"pdo offset", [](uint16_t c, uint16_t s) { return ECAT_GetSlaveRxPdoOffset(c, s, 0, nullptr); }},
      {"pdo channel", [](uint16_t c, uint16_t s) { return ECAT_GetSlaveTxPdoChannel(c, s, nullptr, nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    card_->ClearLog();
    EXPECT_EQ(call(16, 3), -1201);
    EXPECT_EQ(call(2, 3), -1203);
    EXPECT_TRUE(card_->Log().empty());
    EXPECT_EQ(call(0, 9), slaves::kNoSlave);  // a slave not on the network
    EXPECT_EQ(card_->Log().size(), 1u);
  }
  card_->ClearLog();
  EXPECT_EQ(ECAT_GetSlaveRegErr(16, 3, 4, buf, buf), 0);
  EXPECT_EQ(ECAT_GetSlaveRegErr(0), 0);
  EXPECT_TRUE(card_->Log().empty());
}

TEST_F(Slave3, TheInputImageIsReadByTheCardDriver) {
  slaves::SetTxPdo(*card_, 3, 0, {0x10, 0x20, 0x30});
  // The driver's control calls have a log of their own, apart from the card's command log that the
  // fixture empties.
  carddrv::ClearControlLog();
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof(out));
  ASSERT_EQ(ECAT_McGetPdo_Directly(0, 3, out), 0);
  // The export takes no length, and only the slave's three input bytes are copied, so the caller's
  // buffer has to be large enough for the slave's inputs.
  EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xEE}));
  auto controls = carddrv::ControlLog();
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].code, carddrv::kCtlReadInputImage);
  EXPECT_EQ(controls[0].in, Bytes(4).Put<uint32_t>(0, 3).v());
  EXPECT_TRUE(card_->Log().empty());  // not a mailbox command

  carddrv::InjectControlFailure(carddrv::kCtlReadInputImage, 1);
  // A failed control comes back as a positive number, so a caller that tests only for negative
  // results would miss it.
  EXPECT_EQ(ECAT_McGetPdo_Directly(0, 3, out), 64233);
  EXPECT_EQ(ECAT_McGetPdo_Directly(0, 3, nullptr), -1018);
  EXPECT_EQ(ECAT_McGetPdo_Directly(16, 3, out), -1201);
  EXPECT_EQ(ECAT_McGetPdo_Directly(1, 3, out), -1203);
}

}  // namespace
