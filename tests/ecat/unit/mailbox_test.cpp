// The command transaction, the status-ring reads, the register operations
// and the flash hand-shake, against the virtual card's firmware.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#include "card_driver/card_memory.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "mailbox.h"
#include "zorvex/zorvex.h"

namespace {

using ecattest::MachineEnv;
using namespace zorvex;

// Runs the library's low-level card access against a virtual card and checks results, bytes, write
// order, debugger texts and log lines. Two command handlers defined here give answers that depend
// on the parameters, so a lost, stale or mixed-up answer shows in the numbers. The fixture builds
// a machine of two cards and opens card 0 before each test; faults and time-outs are set per test
// and taken back in TearDown, which also closes card 0 and so needs it open. The CardModel tests
// build machines of their own.
constexpr int32_t kInvert = 9001;  // reply: the parameter words inverted; result: their byte count
constexpr int32_t kAdd = 9002;     // result: word 0 + word 1; reply word 0: word 0 x 2
// No handler is registered for this code, so the card answers it with kUnknownCommand. It serves
// as a second, different code in the history and log tests.
constexpr int32_t kOther = 9003;

int32_t Invert(cardsim::CommandCall& call) {
  // Each reply byte depends on the parameter byte at its place, so a zeroed, shifted or swapped
  // byte is noticed: 0x5A comes back as 0xA5.
  for (uint32_t i = 0; i < call.paramBytes; ++i) call.reply[i] = static_cast<uint8_t>(~call.params[i]);
  call.replyBytes = call.paramBytes;
  return static_cast<int32_t>(call.paramBytes);
}

// Reads two words whatever paramBytes says, so callers have to send 8 bytes. With 40 and 2 the
// result is 42 and the reply 80, which lets a test check that both belong to the same command.
int32_t Add(cardsim::CommandCall& call) {
  int32_t w[2];
  std::memcpy(w, call.params, 8);
  int32_t twice = w[0] * 2;
  std::memcpy(call.reply, &twice, 4);
  call.replyBytes = 4;
  return w[0] + w[1];
}

// The groups are the command count, the code, the code before it and a further number that no test
// looks at. The pattern ends in the newline and is used with regex_match, so it needs a line with
// its newline kept.
const std::regex kLogLine(
    R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} \[(\d+)\], (-?\d+), (-?\d+), (-?\d+), new error\n)");

// Splits after each newline and keeps it, so "a\nb" gives "a\n" and "b". Empty text gives no
// lines, which lets the size of the result count log entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

class Mailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers are in place before the card is opened and any test sends. Log and debugger
    // texts are cleared last, so that what opening the card left there does not count.
    cardsim::RegisterCommand(kInvert, Invert);
    cardsim::RegisterCommand(kAdd, Add);
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    card_ = cardsim::CardAt(0);
    card_->ClearLog();
    env_.ClearDebugTexts();
  }
  void TearDown() override {
    card_->SetThreaded(false);
    card_->ClearFaults();
    // Puts back 60, the value a fresh open is expected to have, after tests that set anything from
    // 0 to 5000.
    ECAT_SetDeviceCmdDataTimeOut(0, 60);
    // A test that closes card 0 has to open it again before it ends, or this close fails.
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
  }
  CardRecord& rec() { return Card(0); }
  // Reads the card's own busy word and not a copy in the record, so it shows what a time-out
  // really left behind.
  uint32_t Busy() { return cardmem::Read32(rec().busyWord); }

  // The second card exists but stays closed unless a test opens it; that is why card 1 answers
  // -1203 while 16 answers -1201.
  MachineEnv env_{ecattest::CardLines(2)};
  cardsim::Card* card_ = nullptr;
};

TEST_F(Mailbox, RoundTripCarriesTheExactParameterAndReplyBytes) {
  const uint8_t params[12] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99};
  uint8_t reply[12] = {};
  EXPECT_EQ(SendCommandLocked(0, kInvert, params, 12, reply, 12), 12);
  auto log = card_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, kInvert);
  EXPECT_EQ(log[0].params, std::vector<uint8_t>(params, params + 12));
  // The word at 4 goes first, then the three parameter words from 8, and the word at 0 last.
  // Written any earlier, word 0 would let the card start on an incomplete block.
  EXPECT_EQ(log[0].writeOffsets, (std::vector<uint32_t>{4, 8, 12, 16, 0}));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(reply[i], static_cast<uint8_t>(~params[i])) << i;
  EXPECT_EQ(rec().commandCount, 1u);
  EXPECT_EQ(rec().lastCodes[0], kInvert);
}

TEST_F(Mailbox, OnlyWholeWordsOfTheParametersAreSent) {
  const uint8_t params[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Ten bytes hold two whole words; the last two bytes are dropped and not padded to a third word,
  // so the card counts 8.
  EXPECT_EQ(SendCommandLocked(0, kInvert, params, 10, nullptr, 0), 8);
  auto log = card_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].params, std::vector<uint8_t>(params, params + 8));
  EXPECT_EQ(log[0].writeOffsets, (std::vector<uint32_t>{4, 8, 12, 0}));

  EXPECT_EQ(SendCommandLocked(0, kOther, nullptr, 0, nullptr, 0), cardsim::kUnknownCommand);
  EXPECT_EQ(card_->Log()[1].writeOffsets, (std::vector<uint32_t>{4, 0}));
}

TEST_F(Mailbox, BlocksAboveTheMailboxAreRefusedBeforeTheCardIsTouched) {
  // Parameters start at offset 8 and 2040 bytes still pass, so 2044, one word more, is the
  // smallest whole-word block to be refused.
  std::vector<uint8_t> big(2044, 0x5A);
  EXPECT_EQ(SendCommandLocked(0, kInvert, big.data(), 2044, nullptr, 0), -1018);
  EXPECT_EQ(SendCommandLocked(0, kInvert, nullptr, 0, big.data(), 2044), -1018);
  {
    // These two calls run under a lock taken by the test. SendCommandLocked needs none from its
    // caller, as the thread test below shows, so the scope ends the lock before it is used again.
    TransactionLock lock(rec());
    EXPECT_EQ(SendCommand(rec(), kInvert, big.data(), 2044), -1018);
    EXPECT_EQ(SendCommandTimeout(rec(), kInvert, big.data(), 4096, 10), -1018);
  }
  EXPECT_TRUE(card_->Log().empty());
  // A refused block must not count as a command either, since the log lines print this count.
  EXPECT_EQ(rec().commandCount, 0u);
  std::vector<uint8_t> reply(2040);
  EXPECT_EQ(SendCommandLocked(0, kInvert, big.data(), 2040, reply.data(), 2040), 2040);
  EXPECT_EQ(reply[2039], 0xA5);
}

TEST_F(Mailbox, FirmwareResultPassesThroughAndCardChecksComeFirst) {
  card_->SetResultForCode(kInvert, -77);
  EXPECT_EQ(SendCommandLocked(0, kInvert, nullptr, 0, nullptr, 0), -77);
  EXPECT_EQ(SendCommandLocked(16, kInvert, nullptr, 0, nullptr, 0), -1201);
  EXPECT_EQ(SendCommandLocked(1, kInvert, nullptr, 0, nullptr, 0), -1203);
}

TEST_F(Mailbox, FirmwareThatNeverAnswersTimesOutWithDebuggerTextAndLogLine) {
  ECAT_SetDeviceCmdDataTimeOut(0, 5);
  card_->SetNeverClearBusy(true);
  EXPECT_EQ(SendCommandLocked(0, kInvert, nullptr, 0, nullptr, 0), -1206);
  // The card does not clear busy here, so the library has done it on giving up; left set, it would
  // meet the next command as stale.
  EXPECT_EQ(Busy(), 0u);
  EXPECT_EQ(SendCommandLocked(0, kOther, nullptr, 0, nullptr, 0), -1206);
  EXPECT_EQ(Busy(), 0u);
  EXPECT_EQ(env_.DebugTexts(), (std::vector<std::string>{"H301: Timeout 9001\n", "H301: Timeout 9003\n"}));

  auto lines = Lines(env_.LogText());
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLogLine)) << lines[0];
  EXPECT_EQ(m[1], "1");
  EXPECT_EQ(m[2], "9001");
  // The history was empty, so the code before the first command is 0. In the second line the same
  // field holds 9001, so a command that timed out enters the history too.
  EXPECT_EQ(m[3], "0");
  ASSERT_TRUE(std::regex_match(lines[1], m, kLogLine)) << lines[1];
  EXPECT_EQ(m[1], "2");
  EXPECT_EQ(m[2], "9003");
  EXPECT_EQ(m[3], "9001");
  EXPECT_EQ(lines[1], rec().logLine);

  card_->SetNeverClearBusy(false);  // the next command starts clean
  // No parameters were sent, so the 0 is a byte count and not just a sign of success.
  EXPECT_EQ(SendCommandLocked(0, kInvert, nullptr, 0, nullptr, 0), 0);
}

TEST_F(Mailbox, OwnTimeOutOfTheAnswerWritesNoLogLine) {
  card_->SetNeverClearBusy(true);
  {
    TransactionLock lock(rec());
    // With its own time-out of 5, a missing answer gives the "Ex" text and no log line, unlike the
    // same fault through SendCommandLocked above.
    EXPECT_EQ(SendCommandTimeout(rec(), kInvert, nullptr, 0, 5), -1206);
  }
  EXPECT_EQ(Busy(), 0u);
  EXPECT_EQ(env_.DebugTexts(), (std::vector<std::string>{"H301: Ex Timeout 9001\n"}));
  EXPECT_EQ(env_.LogText(), "");
}

TEST_F(Mailbox, StaleBusyIsClearedBeforeTheCommand) {
  // Busy is up before anything was sent. The single log entry below shows that clearing it did not
  // run as a command of its own.
  card_->RaiseBusy();
  const int32_t w[2] = {40, 2};
  int32_t reply = 0;
  EXPECT_EQ(SendCommandLocked(0, kAdd, w, 8, &reply, 4), 42);
  EXPECT_EQ(reply, 80);
  EXPECT_EQ(card_->Log().size(), 1u);
}

TEST_F(Mailbox, StaleBusyThatWillNotClearWritesALogLineEvenWithItsOwnTimeOut) {
  card_->SetStaleBusyStuck(true);
  card_->RaiseBusy();
  {
    TransactionLock lock(rec());
    // The wait here is for the old busy to fall, before the command is written. That stage reports
    // in the plain form with a log line, even when the caller brings its own time-out.
    EXPECT_EQ(SendCommandTimeout(rec(), kInvert, nullptr, 0, 5), -1206);
  }
  EXPECT_TRUE(card_->Log().empty());  // the command never went out
  EXPECT_EQ(env_.DebugTexts(), (std::vector<std::string>{"H301: Timeout 9001\n"}));
  EXPECT_EQ(Lines(env_.LogText()).size(), 1u);
  card_->ClearFaults();
  EXPECT_EQ(SendCommandLocked(0, kInvert, nullptr, 0, nullptr, 0), 0);
}

TEST_F(Mailbox, ZeroTimeOutLetsOnlyAnAnswerSeenAtTheFirstPollThrough) {
  ECAT_SetDeviceCmdDataTimeOut(0, 0);
  // In this mode the card answers during the write itself, so the answer is already there at the
  // first poll and a time-out of 0 is enough.
  EXPECT_EQ(SendCommandLocked(0, kInvert, nullptr, 0, nullptr, 0), 0);
  card_->SetNeverClearBusy(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendCommandLocked(0, kInvert, nullptr, 0, nullptr, 0), -1206);
  // The bound only catches a wait that treats 0 as no limit; it is wide, so that a slow machine
  // does not fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(Mailbox, LateAnswerTimesOutAndTheNextCommandGetsItsOwnResult) {
  card_->SetThreaded(true);
  // Far beyond the 10 ms time-out, so that a test thread held back by a
  // busy machine still finds the answer missing when it looks.
  card_->SetLateAnswerMs(500);
  ECAT_SetDeviceCmdDataTimeOut(0, 10);
  EXPECT_EQ(SendCommandLocked(0, kInvert, nullptr, 0, nullptr, 0), -1206);
  EXPECT_EQ(Busy(), 0u);
  card_->SetLateAnswerMs(0);
  ECAT_SetDeviceCmdDataTimeOut(0, 5000);
  const int32_t w[2] = {7, 8};
  int32_t reply = 0;
  // 7 + 8 = 15 with reply 14. The late answer of the timed-out kInvert would give 0, so taking it
  // for this command would show.
  EXPECT_EQ(SendCommandLocked(0, kAdd, w, 8, &reply, 4), 15);
  EXPECT_EQ(reply, 14);
  card_->SetLateAnswerMs(3);  // late, but within the time-out
  EXPECT_EQ(SendCommandLocked(0, kAdd, w, 8, &reply, 4), 15);
}

TEST_F(Mailbox, ThreadsSendingAtOnceAreSerialisedOnTheCard) {
  ECAT_SetDeviceCmdDataTimeOut(0, 5000);
  for (bool threaded : {false, true}) {
    // Both ways of answering are tried: on the write in the sending thread, and from a thread of
    // the card's own.
    SCOPED_TRACE(threaded ? "firmware thread" : "answer on write");
    card_->SetThreaded(threaded);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The index t is captured by value because the loop changes it while the threads run. Within
      // a round each pair t * 1000 + i is used once: t = 2 and i = 5 send 2005 and need 2012 with
      // reply 4010, so an answer meant for another thread is counted as wrong.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) {
          const int32_t w[2] = {t * 1000 + i, 7};
          int32_t reply = 0;
          if (SendCommandLocked(0, kAdd, w, 8, &reply, 4) != w[0] + 7 || reply != w[0] * 2) ++wrong;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    card_->SetThreaded(false);
  }
  // 4 threads times 100 commands times 2 rounds; the log is not cleared between the rounds.
  EXPECT_EQ(card_->Log().size(), 800u);
}

// ---- status ring ----

TEST_F(Mailbox, DirectReadsTakeTheSlotBeforeTheOneBeingWritten) {
  for (uint32_t slot = 0; slot < 4; ++slot) {
    uint32_t words[80];
    // A word tells its slot and its place: 1004 is word 4 of slot 1. Offsets passed to the reads
    // are in bytes, so 8 means word 2.
    for (uint32_t i = 0; i < 80; ++i) words[i] = slot * 1000 + i;
    card_->WriteRing(slot, 0, words, sizeof(words));
  }
  // The slot read is the index less one, wrapping from 0 to 3.
  const uint32_t slotFor[4] = {3, 0, 1, 2};
  for (uint32_t index = 0; index < 4; ++index) {
    card_->SetRingIndex(index);
    uint32_t v = 0;
    ASSERT_EQ(ReadImageDirect(rec(), 8, v), 0);
    EXPECT_EQ(v, slotFor[index] * 1000 + 2) << index;
  }
  card_->SetRingIndex(2);
  uint32_t block[4] = {};
  ASSERT_EQ(ReadImageDirectBlock(rec(), 16, block, 16), 0);
  // Index 2 reads slot 1, and byte 16 is word 4, so the four words run from 1004 to 1007.
  EXPECT_EQ(block[0], 1004u);
  EXPECT_EQ(block[3], 1007u);

  uint32_t shifted = 0xABCD;
  card_->WriteRing(1, 256 + 8, &shifted, 4);
  // In mode 2 the read lies 256 bytes further into the slot. Byte 264 held 1066 until it was
  // overwritten, and an unshifted read would give 1002, so 0xABCD can only come from the shifted
  // place.
  rec().directReadMode = 2;
  uint32_t v = 0;
  ASSERT_EQ(ReadImageDirect(rec(), 8, v), 0);
  EXPECT_EQ(v, 0xABCDu);
  // The offset is 768, which alone would fit, but 768 + 256 = 1024 is the first byte past the
  // slot. The limit therefore applies after the shift.
  EXPECT_EQ(ReadImageDirect(rec(), 1020 - 256 + 4, v), -1018);  // past the slot
  rec().directReadMode = 0;
  EXPECT_EQ(ReadImageDirect(rec(), 1024, v), -1018);
  // The block starts inside the slot but would end at 1028, so its length counts in the check as
  // well.
  EXPECT_EQ(ReadImageDirectBlock(rec(), 1020, block, 8), -1018);
}

TEST_F(Mailbox, RingIndexAboveThreeIsNeverUsed) {
  card_->SetRingIndex(7);
  ECAT_SetDeviceCmdDataTimeOut(0, 5);
  uint32_t v = 0x77;
  // The read waits for an index from 0 to 3 and gives up after the time-out, leaving the output
  // untouched and naming the odd index in the debugger text.
  EXPECT_EQ(ReadImageDirect(rec(), 0, v), -1206);
  EXPECT_EQ(v, 0x77u);
  EXPECT_EQ(env_.DebugTexts(), (std::vector<std::string>{"H301: Timeout _Directly 7\n"}));
  EXPECT_EQ(Lines(env_.LogText()).size(), 1u);

  uint32_t mark = 0x5150;
  // The mark is written before the thread starts, so slot 1 is ready by the time index 2 appears.
  card_->WriteRing(1, 0, &mark, 4);
  ECAT_SetDeviceCmdDataTimeOut(0, 5000);
  // The index turns valid while the read is already waiting, so the read has to fetch it anew on
  // each poll; the time-out of 5000 leaves ample room for the 5 ms.
  std::thread firmware([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    card_->SetRingIndex(2);
  });
  EXPECT_EQ(ReadImageDirect(rec(), 0, v), 0);
  firmware.join();
  EXPECT_EQ(v, 0x5150u);
}

// ---- registers ----

TEST_F(Mailbox, RegisterReadsAndVerifiedWrites) {
  uint32_t v = 0;
  ASSERT_EQ(ReadRegisterStable(rec(), v, rec().registerBase + Registers::kIdSwitch), 0);
  // The switch bits read inverted: four ones stand for 0, the number this card was opened under.
  EXPECT_EQ(~v & 0xF, 0u);
  EXPECT_EQ(WriteRegisterVerified(rec(), 0x1234, rec().channel[0].compareStart), 0);
  EXPECT_EQ(cardmem::Read32(rec().channel[0].compareStart), 0x1234u);

  // The inputs in the upper half are the card's: a write of them never reads back.
  ECAT_SetDeviceCmdDataTimeOut(0, 5);
  card_->SetInputs(0x0001);
  EXPECT_EQ(WriteRegisterVerified(rec(), 0xFFFFFFFFu, rec().registerBase), -1206);
  EXPECT_EQ(env_.DebugTexts(), (std::vector<std::string>{"H301: Ex Timeout device do\n"}));
  EXPECT_EQ(env_.LogText(), "");
}

// ---- flash mailbox ----

struct FlashCase {
  const char* what;
  cardsim::FlashFault fault;
  int32_t result;
};

TEST_F(Mailbox, FlashHandshakeResults) {
  const FlashCase cases[] = {
      {"done", {}, 0},
      {"0x100", {true, 0x100, false, false}, -1401},
      {"0x200", {true, 0x200, false, false}, -1402},
      {"0x300", {true, 0x300, false, false}, -1403},
      {"0x400", {true, 0x400, false, false}, -1404},
      {"stays busy", {true, 0xFF00, false, false}, -1405},
      {"unknown status", {true, 0x500, false, false}, -1406},
      {"command echo", {true, 0, true, false}, -1407},
      {"length echo", {true, 0, false, true}, -1408},
      {"both echoes", {true, 0, true, true}, -1407},
  };
  const uint8_t* regs = card_->registers();
  // The offset is in bytes. The volatile read makes each check fetch the register again rather
  // than reuse an earlier value.
  auto word = [&](uint32_t off) { return *reinterpret_cast<const volatile uint32_t*>(regs + off); };
  for (const FlashCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets its whole fault anew, so the one before does not carry over. With both echoes
    // wrong the result is that of the command echo, which is therefore judged before the length.
    card_->SetFlashFault(c.fault);
    EXPECT_EQ(FlashHandshake(rec().registerBase, 0x31, 256, 0xBEEF), c.result);
    // Start and status are back at rest after failures as well, so the next hand-shake can begin
    // without a reset in between.
    EXPECT_EQ(word(FlashMailbox::kStart), 0u);
    EXPECT_EQ(word(FlashMailbox::kStatus), FlashMailbox::kIdle);
    EXPECT_EQ(word(FlashMailbox::kCommand), 0x31u);
    EXPECT_EQ(word(FlashMailbox::kLength), 256u);
    EXPECT_EQ(word(FlashMailbox::kValue), 0xBEEFu);
  }
}

// ---- open and close around the transactions ----

TEST_F(Mailbox, ClosingOneCardLeavesTheOtherWorking) {
  ASSERT_EQ(ECAT_OpenDevice(1), 0);
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  const int32_t w[2] = {1, 2};
  EXPECT_EQ(SendCommandLocked(1, kAdd, w, 8, nullptr, 0), 3);
  // Closing card 0 takes only its own mailbox away; card 1 has just answered 1 + 2 = 3.
  EXPECT_EQ(SendCommandLocked(0, kAdd, w, 8, nullptr, 0), -1203);
  ASSERT_EQ(ECAT_CloseDevice(1), 0);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);  // for TearDown
}

TEST_F(Mailbox, OpenStartsAFreshCommandHistory) {
  SendCommandLocked(0, kInvert, nullptr, 0, nullptr, 0);
  SendCommandLocked(0, kOther, nullptr, 0, nullptr, 0);
  EXPECT_EQ(rec().commandCount, 2u);
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  EXPECT_EQ(rec().commandCount, 0u);
  // The three codes are joined with OR, so the result is 0 only if each of them is.
  EXPECT_EQ(rec().lastCodes[0] | rec().lastCodes[1] | rec().lastCodes[2], 0);
  EXPECT_EQ(rec().commandTimeoutMs, 60u);
}

TEST_F(Mailbox, CardOpenedForFlashHasNoMailbox) {
  ASSERT_EQ(ECAT_OpenDeviceForFlash(1, 0), 0);
  EXPECT_EQ(SendCommandLocked(1, kInvert, nullptr, 0, nullptr, 0), -1203);
  uint32_t v;
  EXPECT_EQ(ReadImageDirect(Card(1), 0, v), -1203);
  EXPECT_NE(Card(1).registerBase, 0u);
  // The hand-shake takes the register base and not a card record, so it works without the mailbox
  // that the calls above find missing.
  EXPECT_EQ(FlashHandshake(Card(1).registerBase, 1, 2, 3), 0);
  EXPECT_EQ(ECAT_CloseDeviceForFlash(1), 0);
}

TEST(CardModel, SeventhFieldOfTheFirmwareTextGivesTheModel) {
  // Only a seventh field of exactly 701 gives 701. A missing field or 7010 gives 301, an eighth
  // field is ignored, and empty fields still count, so six dots lead to the 701.
  struct {
    const char* text;
    int32_t model;
  } cases[] = {
      {"2.0.1.0.0.0.701", 701}, {"2.0.1.0.0.0.301", 301}, {"1.2.3.4.5.6", 301},
      {"a.b.c.d.e.f.701.9", 701}, {"1.2.3.4.5.6.7010", 301}, {"......701", 701},
  };
  std::string machine;
  for (int i = 0; i < 6; ++i) {
    // The switch setting is the number a card is opened by, so case i becomes card i.
    machine += "card bus=" + std::to_string(i + 1) + " slot=0 switch=" + std::to_string(i) +
               " firmware=" + cases[i].text + "\n";
  }
  MachineEnv env(machine);
  for (uint16_t i = 0; i < 6; ++i) {
    ASSERT_EQ(ECAT_OpenDevice(i), 0);
    EXPECT_EQ(Card(i).model, cases[i].model) << cases[i].text;
  }
  for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(ECAT_CloseDevice(i), 0);
}

TEST(CardModel, FailedFirmwareTextLeavesTheModel) {
  MachineEnv env("card bus=1 slot=0 switch=4 firmware=1.1.1.1.1.1.701\n");
  // CardAt goes by place in the machine, where this card is the first, while the open goes by its
  // switch, 4. The fault has to be set before the open, which asks for the firmware text with code
  // 96.
  cardsim::CardAt(0)->SetResultForCode(96, -3);
  // The text would give 701, so a model still at 301 after the open shows that the failed answer
  // was not used.
  Card(4).model = 301;
  ASSERT_EQ(ECAT_OpenDevice(4), 0);
  EXPECT_EQ(Card(4).model, 301);
  EXPECT_EQ(ECAT_CloseDevice(4), 0);
}

}  // namespace
