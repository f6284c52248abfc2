// Profile and cam tables and the profile text: the chunks the host sends,
// the replies it refuses, and the stand-in's tables read back as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "motion_fixture.h"
#include "scripted_command.h"

namespace ecattest {
namespace {

namespace sim = cardsim::motion;

using Writer = int32_t (*)(uint16_t, uint16_t, const double*, uint16_t);
using Reader = int32_t (*)(uint16_t, uint16_t, double*, uint16_t);

// Checks how profile tables, cam tables and profile text are cut into chunks, sent to a simulated
// card and put together again. Table tests run the same steps over both rows of kKinds; text tests
// compare the logged blocks as Chunk records and the text the card ends up with. Where the card
// has to misbehave, a script replaces the handler of one command code and shortens, falsifies or
// withholds its reply. The card's log is shared by the calls of a test, so counts hold only from
// the last ClearLog. Two closing tests feed the text parser directly, without a card.
struct TableKind {
  const char* what;
  Writer write;
  Reader read;
  int32_t writeCode, readCode, badTable;
};
// A table test loops over these rows and names the row in its trace. The write code also serves as
// the Ramp scale in some tests, which gives the two kinds different values.
const TableKind kKinds[] = {
    {"profile", ECAT_McSetProfileData, ECAT_McGetProfileData, 33, 34, -1120},
    {"cam", ECAT_McSetEcamTable, ECAT_McGetEcamTable, 81, 82, -1128},
};

// Ramp(3, 0.5) gives 0.25, 0.75, 1.25. The offset keeps element 0 from being zero, so it can't be
// mistaken for untouched memory, and the scales used here give exact doubles that can be compared
// with ==.
std::vector<double> Ramp(size_t n, double scale) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<double>(i) + 0.25;
  return v;
}

// `n` doubles between guard bytes.
class Guarded {
 public:
  // For 70 values this allocates 64 + 560 + 64 = 688 bytes, all set to the guard byte before the
  // middle is cleared.
  explicit Guarded(size_t n) : bytes_(2 * kGuard + 8 * n, kGuardByte) {
    // Tests rely on these zeros: a value that still reads 0.0 after a failed transfer was not
    // written.
    std::memset(bytes_.data() + kGuard, 0, 8 * n);
  }
  // The guard length is a multiple of 8, so the values keep the 8-byte alignment of the
  // allocation.
  double* get() { return reinterpret_cast<double*>(bytes_.data() + kGuard); }
  bool Intact() const {
    // One index walks both guards at once, inward from the first byte and from the last.
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  // A stray write is noticed up to 64 bytes, or eight doubles, on either side of the values;
  // beyond that it would leave the vector.
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;
  std::vector<uint8_t> bytes_;
};

// Starts each test with an empty log, so Sent() counts the test's own commands and not those
// logged during the base set-up.
class Tables : public MotionCard {
 protected:
  void SetUp() override {
    // Has to come first: card_ is used on the next line.
    MotionCard::SetUp();
    card_->ClearLog();
  }
  size_t Sent() { return card_->Log().size(); }
};

// Follows 130 values through both directions: chunks of 64, 64 and 2 starting at 0, 64 and 128.
TEST_F(Tables, A130ValueTableGoesOutIn64s64sAnd2sAndReadsBackWhole) {
  for (const TableKind& k : kKinds) {
    SCOPED_TRACE(k.what);
    card_->ClearLog();
    const auto values = Ramp(130, k.writeCode);
    ASSERT_EQ(k.write(0, 3, values.data(), 130), 0);
    const auto log = card_->Log();
    ASSERT_EQ(log.size(), 3u);
    const uint16_t counts[] = {64, 64, 2}, firsts[] = {0, 64, 128};
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(log[c].code, k.writeCode);
      // A block is 8 header bytes plus room for 64 doubles, 8 + 512 = 520, and the last chunk has
      // that size too although it carries just two values.
      EXPECT_EQ(log[c].params.size(), 520u);
      EXPECT_EQ(Field<uint16_t>(log[c].params, 0), 3);
      EXPECT_EQ(Field<uint16_t>(log[c].params, 2), counts[c]);
      EXPECT_EQ(Field<uint16_t>(log[c].params, 4), firsts[c]);
      // Value i of chunk c is element firsts[c] + i of the table, so in the last chunk the two
      // values are elements 128 and 129.
      for (int i = 0; i < counts[c]; ++i) EXPECT_EQ(Field<double>(log[c].params, 8 + 8 * i), values[firsts[c] + i]);
    }
    Guarded out(130);
    ASSERT_EQ(k.read(0, 3, out.get(), 130), 0);
    EXPECT_EQ(std::vector<double>(out.get(), out.get() + 130), values);
    EXPECT_TRUE(out.Intact());
    // The log was not cleared after the three writes, hence 3 + 3.
    EXPECT_EQ(card_->Log().size(), 6u) << "three reads";
  }
}

// Tables 0 to 15 and up to 3000 values are accepted. A count of zero succeeds without sending and
// permits a null pointer, while null with a count above zero is refused. The highest table and the
// full length are then used for real, so a limit set one too low would fail as well.
TEST_F(Tables, LimitsAreCheckedBeforeAnythingIsSent) {
  const auto full = Ramp(3001, 0.5);
  for (const TableKind& k : kKinds) {
    SCOPED_TRACE(k.what);
    card_->ClearLog();
    EXPECT_EQ(k.write(0, 16, full.data(), 1), k.badTable);
    // The temporary vector lives until the whole expression has been evaluated, so its pointer is
    // valid during the call.
    EXPECT_EQ(k.read(0, 16, std::vector<double>(1).data(), 1), k.badTable);
    EXPECT_EQ(k.write(0, 1, full.data(), 3001), -1018);
    EXPECT_EQ(k.read(0, 1, std::vector<double>(3001).data(), 3001), -1018);
    EXPECT_EQ(k.write(0, 1, nullptr, 0), 0);
    EXPECT_EQ(k.read(0, 1, nullptr, 0), 0);
    EXPECT_EQ(k.write(0, 1, nullptr, 5), -1018);
    EXPECT_EQ(k.write(5, 1, full.data(), 1), -1203) << "a card not open";
    EXPECT_EQ(Sent(), 0u);
    // Exactly 3000 values go out and come back.
    ASSERT_EQ(k.write(0, 15, full.data(), 3000), 0);
    std::vector<double> back(3000);
    ASSERT_EQ(k.read(0, 15, back.data(), 3000), 0);
    EXPECT_EQ(back, std::vector<double>(full.begin(), full.begin() + 3000));
    // 3000 values take 47 chunks: 46 * 64 = 2944, and one more for the remaining 56. Writing and
    // reading send that many each.
    EXPECT_EQ(Sent(), 2u * 47u);
  }
  EXPECT_EQ(ECAT_McConfigEcamTable(0, 16, 1), -1128);
  // The count is unchanged from the cam row of the loop, so the refused table number did not reach
  // the card.
  EXPECT_EQ(Sent(), 2u * 47u);
}

TEST_F(Tables, AFailingChunkEndsTheTransferWithItsResult) {
  const auto values = Ramp(200, 1);
  // 200 values would need four chunks. The card answers the first with 9, which must come back
  // unchanged with no second chunk in the log.
  card_->SetResultForCode(33, 9);
  EXPECT_EQ(ECAT_McSetProfileData(0, 0, values.data(), 200), 9);
  EXPECT_EQ(Sent(), 1u);
  card_->ClearResultForCode(33);
  // The stand-in refuses what does not fit a table: the first chunk stays.
  card_->ClearLog();
  const auto bad = std::vector<double>{1.0, std::nan(""), 3.0};
  EXPECT_EQ(ECAT_McSetProfileData(0, 2, bad.data(), 3), sim::kBadValue);
}

// A read reply that answers another table, count or index is a failure,
// and no value lands outside the caller's array.
TEST_F(Tables, AReplyThatAnswersAnotherChunkIsRefused) {
  struct Lie {
    const char* what;
    uint32_t offset;
    uint16_t value;
  };
  // For 70 values the truthful second reply names table 3, count 6, index 64. Count 64 would run
  // to element 128 and index 2990 far past the array, whereas index 0 stays inside it but would
  // overwrite the first chunk.
  const Lie lies[] = {{"table", 0, 4}, {"count", 2, 64}, {"index", 4, 2990}, {"index back", 4, 0}};
  for (const TableKind& k : kKinds) {
    for (const Lie& lie : lies) {
      SCOPED_TRACE(std::string(k.what) + " " + lie.what);
      // The first chunk is answered truthfully, the second lies.
      int calls = 0;
      ScriptedCommand script(k.readCode, [&](cardsim::CommandCall& call) {
        // Echoing the request's 8 header bytes makes a truthful reply; the lie then replaces one
        // 16-bit field of it.
        std::memcpy(call.reply, call.params, 8);
        for (int i = 0; i < 64; ++i) PutAt<double>(call.reply, 8 + 8 * i, 7.0);
        if (++calls == 2) PutAt<uint16_t>(call.reply, lie.offset, lie.value);
        call.replyBytes = 520;
        // The command itself reports success, so the refusal can come only from comparing the
        // reply's header with the request.
        return 0;
      });
      Guarded out(70);
      EXPECT_EQ(k.read(0, 3, out.get(), 70), k.badTable);
      EXPECT_EQ(calls, 2);
      EXPECT_TRUE(out.Intact());
      // The last value of the good chunk stays in the caller's array: a failed read doesn't undo
      // what was copied earlier.
      EXPECT_EQ(out.get()[63], 7.0);
      EXPECT_EQ(out.get()[64], 0.0) << "nothing of the refused reply";
    }
  }
}

TEST_F(Tables, ConfigAndIntervalBlocks) {
  ASSERT_EQ(ECAT_McConfigEcamTable(0, 7, 1), 0);
  auto b = Last();
  EXPECT_EQ(b.code, 83);
  EXPECT_EQ(b.params.size(), 4u);
  EXPECT_EQ(Field<uint16_t>(b.params, 0), 7);
  EXPECT_EQ(b.params[2], 1);
  ASSERT_EQ(ECAT_McSetProfileInterval(0, 5, 20), 0);
  b = Last();
  EXPECT_EQ(b.code, 176);
  EXPECT_EQ(b.params.size(), 40u);
  // The table number sits at +4 in this block, unlike the cam configuration, which has it at +0.
  EXPECT_EQ(Field<uint32_t>(b.params, 0), 0u) << "nothing at 0";
  EXPECT_EQ(Field<uint16_t>(b.params, 4), 5);
  EXPECT_EQ(Field<uint16_t>(b.params, 6), 20);
  EXPECT_EQ(ECAT_McSetProfileInterval(0, 16, 20), sim::kBadNumber);
  EXPECT_EQ(ECAT_McSetProfileInterval(0, 1, 0), sim::kBadValue);
  // The card refuses the move because nothing was written to table 4, but the block is logged all
  // the same, so its layout can still be checked.
  ASSERT_EQ(ECAT_McAxisMoveProfile(0, 9, 4, 2), sim::kBadValue) << "an empty table";
  b = Last();
  EXPECT_EQ(b.code, 44);
  EXPECT_EQ(b.params.size(), 40u);
  EXPECT_EQ(Field<uint16_t>(b.params, 0), 9);
  EXPECT_EQ(Field<uint16_t>(b.params, 4), 4);
  EXPECT_EQ(Field<uint16_t>(b.params, 6), 2);
  ASSERT_EQ(ECAT_McAxisMoveProfileCSV(0, 9, 6), sim::kBadValue) << "no text";
  b = Last();
  EXPECT_EQ(b.code, 139);
  EXPECT_EQ(Field<uint16_t>(b.params, 4), 6);
}

// ---- profile text ----

std::string Text(size_t n) {
  // The letters repeat after 26 bytes. Offsets of 300 or 512 are not multiples of 26, so text
  // stored that far out of place does not match.
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// What a text block says about itself: offset from +4, length from +8 and the flag byte from +2.
// The single-chunk form sends 2 or 4 in that byte, so it isn't limited to 0 and 1.
struct Chunk {
  uint32_t offset, length;
  uint8_t last;
  // Needed to compare whole vectors of chunks with one EXPECT_EQ.
  bool operator==(const Chunk&) const = default;
};

class ProfileText : public Tables {
 protected:
  // Other commands in the log are passed over, so a test may mix them in. Blocks keep their full
  // 532 bytes however short the text they carry.
  std::vector<Chunk> Chunks(int32_t code = 141) {
    std::vector<Chunk> out;
    for (const auto& r : card_->Log()) {
      if (r.code != code) continue;
      EXPECT_EQ(r.params.size(), 532u);
      out.push_back({Field<uint32_t>(r.params, 4), Field<uint32_t>(r.params, 8), r.params[2]});
    }
    return out;
  }
};

// The next chunk starts at the first byte the card did not take. With 300 taken of each, offsets
// run 100, 400, 700, 1000. The chunk at 700 holds the remaining 400 bytes and is marked last, but
// 100 of them are not taken, so a further chunk marked last follows. A card that takes nothing
// ends the write after one chunk instead of having it repeated for ever.
TEST_F(ProfileText, TheWriterResendsFromTheFirstByteNotTaken) {
  const std::string text = Text(1000);
  struct Case {
    const char* what;
    uint32_t take;
    int32_t result;
    std::vector<Chunk> chunks;
  };
  const Case cases[] = {
      {"whole", 512, 0, {{100, 512, 0}, {612, 488, 1}}},
      {"300 of each", 300, 0, {{100, 512, 0}, {400, 512, 0}, {700, 400, 1}, {1000, 100, 1}}},
      {"nothing", 0, -1018, {{100, 512, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    card_->ClearLog();
    std::string stored;
    ScriptedCommand script(141, [&](cardsim::CommandCall& call) {
      const uint32_t length = GetAt<uint32_t>(call.params, 8);
      const uint32_t taken = std::min(length, c.take);
      EXPECT_EQ(GetAt<uint16_t>(call.params, 0), 1) << "the table in the kind field";
      stored.append(reinterpret_cast<const char*>(call.params + 12), taken);
      // The reply's first word tells the host how many bytes were taken, and the next offset
      // follows from it.
      PutAt<uint32_t>(call.reply, 0, taken);
      call.replyBytes = 4;
      return 0;
    });
    EXPECT_EQ(ECAT_McSetProfileCSV(0, 1, 100, text.data(), 1000, 1), c.result);
    EXPECT_EQ(Chunks(), c.chunks);
    if (c.result == 0) {
      // Pieces are appended in order of arrival without looking at their offsets, so equality
      // means no byte was skipped or taken twice.
      EXPECT_EQ(stored, text);
    }
  }
}

TEST_F(ProfileText, TheWriterAgainstACardThatTakes300OfTheFirstChunkOnly) {
  const std::string text = Text(1000);
  int calls = 0;
  ScriptedCommand script(141, [&](cardsim::CommandCall& call) {
    const uint32_t length = GetAt<uint32_t>(call.params, 8);
    PutAt<uint32_t>(call.reply, 0, ++calls == 1 ? 300 : length);
    call.replyBytes = 4;
    return 0;
  });
  ASSERT_EQ(ECAT_McSetProfileCSV(0, 1, 100, text.data(), 1000, 1), 0);
  // After 300 bytes the second chunk starts at 400 and is taken whole. The third starts at 912 and
  // carries the rest, 1100 - 912 = 188.
  EXPECT_EQ(Chunks(), (std::vector<Chunk>{{100, 512, 0}, {400, 512, 0}, {912, 188, 1}}));
}

TEST_F(ProfileText, TheStandInStoresTheTextAtItsOffsets) {
  const std::string text = Text(1300);
  ASSERT_EQ(ECAT_McSetProfileCSV(0, 2, 0, text.data(), 1300, 1), 0);
  EXPECT_EQ(sim::ProfileText(*card_, 2), text);
  // Part of it rewritten in the middle, then cut short by a last chunk.
  ASSERT_EQ(ECAT_McSetProfileCSV(0, 2, 10, "XYZ", 3, 0), 0);
  // Without the last flag the text behind the rewritten bytes stays: 'n' is still at 13, right
  // after the three new letters at 10 to 12.
  EXPECT_EQ(sim::ProfileText(*card_, 2).substr(8, 7), "ijXYZno");
  // The same kind of write with the last flag ends the text at its own end, 5 + 1 = 6 bytes.
  ASSERT_EQ(ECAT_McSetProfileCSV(0, 2, 5, "!", 1, 1), 0);
  EXPECT_EQ(sim::ProfileText(*card_, 2), "abcde!");
  // A card that takes 300 bytes a chunk still gets all of it.
  sim::SetProfileTextTake(*card_, 300);
  ASSERT_EQ(ECAT_McSetProfileCSV(0, 2, 0, text.data(), 1300, 1), 0);
  EXPECT_EQ(sim::ProfileText(*card_, 2), text);
  sim::SetProfileTextTake(*card_, 0);
  EXPECT_EQ(ECAT_McSetProfileCSV(0, 2, 0, text.data(), 10, 1), -1018);
  sim::SetProfileTextTake(*card_, sim::kTakeAll);
  EXPECT_EQ(ECAT_McSetProfileCSV(0, 2, 7000, "x", 1, 1), sim::kBadValue) << "beyond the text's end";
  EXPECT_EQ(ECAT_McSetProfileCSV(0, 16, 0, "x", 1, 1), sim::kBadNumber);
}

// This form sends one block of at most 512 bytes: 513 are refused on the host, 512 pass. The flag
// goes through as given, 2 starting a new text and 4 adding to the present one. A partial take is
// reported as a failure and not followed by a second block.
TEST_F(ProfileText, TheSingleChunkFormStartsAppendsAndRefusesAPartialTake) {
  const std::string text = Text(513);
  card_->ClearLog();
  EXPECT_EQ(ECAT_McSetProfileCSV_PLC(0, 3, 77, text.data(), 513, 2), -1018);
  EXPECT_EQ(Sent(), 0u);
  ASSERT_EQ(ECAT_McSetProfileCSV_PLC(0, 3, 77, "1,2\n", 4, 2), 0);
  ASSERT_EQ(ECAT_McSetProfileCSV_PLC(0, 3, 77, "3,4\n", 4, 4), 0);
  EXPECT_EQ(Chunks(), (std::vector<Chunk>{{0, 4, 2}, {0, 4, 4}})) << "offset 0, the flag unchanged";
  EXPECT_EQ(sim::ProfileText(*card_, 3), "1,2\n3,4\n");
  ASSERT_EQ(ECAT_McSetProfileCSV_PLC(0, 3, 0, "5,6\n", 4, 2), 0);
  EXPECT_EQ(sim::ProfileText(*card_, 3), "5,6\n") << "flag 2 starts anew";
  sim::SetProfileTextTake(*card_, 2);
  EXPECT_EQ(ECAT_McSetProfileCSV_PLC(0, 3, 0, "7,8\n", 4, 4), -1018) << "a partial take";
  sim::SetProfileTextTake(*card_, sim::kTakeAll);
  ASSERT_EQ(ECAT_McSetProfileCSV_PLC(0, 3, 0, text.data(), 512, 2), 0);
  EXPECT_EQ(sim::ProfileText(*card_, 3), text.substr(0, 512));
}

// The value of last on entry selects the action: 255 asks for the size, 0 reads text. Reads take
// no offset; each goes on where the one before stopped, until last comes back as 1.
TEST_F(ProfileText, TheReaderAnswersTheSizeOrTheTextInOrder) {
  const std::string text = Text(1300);
  ASSERT_EQ(ECAT_McSetProfileCSV(0, 4, 0, text.data(), 1300, 1), 0);
  // The size query writes only the size.
  int32_t info = -7;
  uint32_t size = 0;
  uint8_t last = 255;
  std::vector<char> buffer(1000, '#');
  ASSERT_EQ(ECAT_McGetProfileCSV(0, 4, &info, buffer.data(), &size, &last), 0);
  EXPECT_EQ(size, 1300u);
  EXPECT_EQ(info, -7);
  EXPECT_EQ(last, 255);
  EXPECT_EQ(buffer[0], '#');
  auto request = Last();
  EXPECT_EQ(request.code, 142);
  EXPECT_EQ(request.params.size(), 8u);
  EXPECT_EQ(Field<uint16_t>(request.params, 0), 4);
  EXPECT_EQ(request.params[2], 1);
  // A 1000-byte buffer takes one chunk: less than a chunk's room is left.
  size = 1000;
  last = 0;
  card_->ClearLog();
  ASSERT_EQ(ECAT_McGetProfileCSV(0, 4, &info, buffer.data(), &size, &last), 0);
  // After one chunk 1000 - 512 = 488 bytes are left, too few for another, so the call returns with
  // what it has and last still 0.
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(Sent(), 1u);
  EXPECT_EQ(std::string(buffer.data(), 512), text.substr(0, 512));
  // Calls with a chunk's room each read on from there to the end.
  std::string read(buffer.data(), 512);
  // Two more calls are expected, for 512 and 276 bytes. The bound of four keeps the test from
  // running on if last is not set.
  for (int i = 0; i < 4 && last == 0; ++i) {
    size = 512;
    ASSERT_EQ(ECAT_McGetProfileCSV(0, 4, &info, buffer.data(), &size, &last), 0);
    read.append(buffer.data(), size);
  }
  EXPECT_EQ(last, 1);
  EXPECT_EQ(read, text);
  // Too little room: nothing sent.
  card_->ClearLog();
  // One byte short of a chunk. The room is checked against a full chunk, not against the amount of
  // text left.
  size = 511;
  last = 0;
  EXPECT_EQ(ECAT_McGetProfileCSV(0, 4, &info, buffer.data(), &size, &last), -1018);
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(ProfileText, AReplyLongerThanAChunkCopiesNothing) {
  ScriptedCommand script(142, [](cardsim::CommandCall& call) {
    std::memset(call.reply, 'z', 532);
    call.reply[0] = 0;
    // 513 is one more than a chunk can hold. The caller's buffer has 2048 bytes, so the refusal
    // comes from the chunk limit and not from lack of room.
    PutAt<uint32_t>(call.reply, 8, 513);
    call.replyBytes = 532;
    return 0;
  });
  std::vector<char> buffer(2048, '#');
  uint32_t size = 2048;
  uint8_t last = 0;
  EXPECT_EQ(ECAT_McGetProfileCSV(0, 0, nullptr, buffer.data(), &size, &last), -1018);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(size, 2048u);
}

// ---- a busy flag jammed in the middle of a transfer ----

// From the `at`-th chunk on, the firmware leaves the busy word raised and
// raises it again whenever the host clears it; the chunks before are
// handled as the stand-in does.
class Jam {
 public:
  // The first at - 1 calls go to the previous handler. With at = 2, call 1 is answered normally
  // and call 2 raises the busy word and gives no answer.
  Jam(cardsim::Card& card, int32_t code, int at)
      : card_(card), old_(cardsim::CommandFor(code)), script_(code, [this, at](cardsim::CommandCall& call) {
          if (++calls_ < at) return old_(call);
          card_.SetStaleBusyStuck(true);
          return cardsim::kNoAnswer;
        }) {}
  // Runs before the members are destroyed, so the stuck busy word is cleared before the script
  // goes.
  ~Jam() { card_.ClearFaults(); }
  int calls() const { return calls_; }

 private:
  cardsim::Card& card_;
  // Must be declared before script_, as members are initialised in that order: the previous
  // handler has to be fetched before the script takes its place. The script's lambda also uses it,
  // and script_ is destroyed first.
  cardsim::CommandHandler old_;
  int calls_ = 0;
  ScriptedCommand script_;
};

// Every chunked transfer ends at the jammed chunk with the time-out, sends
// nothing after it, writes nothing outside the caller's buffer, and the
// same transfer goes through whole once the card answers again.
TEST_F(ProfileText, ABusyFlagJammedInTheMiddleEndsTheTransferWithATimeOut) {
  constexpr int32_t kTimeout = -1206;
  // Six transfers below run into this time-out, so its length is waited out six times.
  ECAT_SetDeviceCmdDataTimeOut(0, 20);
  for (const TableKind& k : kKinds) {
    SCOPED_TRACE(k.what);
    const auto values = Ramp(200, k.writeCode);
    {
      card_->ClearLog();
      Jam jam(*card_, k.writeCode, 2);
      EXPECT_EQ(k.write(0, 5, values.data(), 200), kTimeout);
      EXPECT_EQ(jam.calls(), 2);
      EXPECT_EQ(Sent(), 2u) << "nothing after the jammed chunk";
    }
    // The jam's scope has ended, so the card answers again. The transfer is repeated from its
    // first value, not resumed at the jammed chunk.
    ASSERT_EQ(k.write(0, 5, values.data(), 200), 0);
    {
      card_->ClearLog();
      Jam jam(*card_, k.readCode, 2);
      Guarded out(200);
      EXPECT_EQ(k.read(0, 5, out.get(), 200), kTimeout);
      EXPECT_EQ(jam.calls(), 2);
      EXPECT_EQ(Sent(), 2u);
      EXPECT_TRUE(out.Intact());
      EXPECT_EQ(out.get()[64], 0.0) << "nothing of the jammed chunk";
    }
    Guarded out(200);
    ASSERT_EQ(k.read(0, 5, out.get(), 200), 0);
    EXPECT_EQ(std::vector<double>(out.get(), out.get() + 200), values);
  }

  const std::string text = Text(1300);
  {
    card_->ClearLog();
    Jam jam(*card_, 141, 2);
    EXPECT_EQ(ECAT_McSetProfileCSV(0, 6, 0, text.data(), 1300, 1), kTimeout);
    // The whole text would take chunks of 512, 512 and 276 bytes; the third is missing from the
    // log.
    EXPECT_EQ(Chunks(), (std::vector<Chunk>{{0, 512, 0}, {512, 512, 0}}));
  }
  ASSERT_EQ(ECAT_McSetProfileCSV(0, 6, 0, text.data(), 1300, 1), 0);
  EXPECT_EQ(sim::ProfileText(*card_, 6), text);
  std::vector<char> buffer(2048, '#');
  uint32_t size = 2048;
  uint8_t last = 255;
  {
    card_->ClearLog();
    // The size query uses the same command code and counts as call 1, so the jam falls on the
    // second text chunk.
    Jam jam(*card_, 142, 3);
    ASSERT_EQ(ECAT_McGetProfileCSV(0, 6, nullptr, buffer.data(), &size, &last), 0) << "the size query";
    size = 2048;
    last = 0;
    EXPECT_EQ(ECAT_McGetProfileCSV(0, 6, nullptr, buffer.data(), &size, &last), kTimeout);
    EXPECT_EQ(Sent(), 3u) << "the size, the first chunk, the jammed one";
    // The size is left as the caller set it, although one chunk had already arrived before the
    // time-out.
    EXPECT_EQ(size, 2048u);
  }
  // Asked from the start again, the whole text comes back.
  size = 2048;
  // The size is asked for again before reading. The read after it starts at the first byte, even
  // though the failed one had already been given a chunk.
  last = 255;
  ASSERT_EQ(ECAT_McGetProfileCSV(0, 6, nullptr, buffer.data(), &size, &last), 0);
  EXPECT_EQ(size, 1300u);
  size = 2048;
  last = 0;
  // With 2048 bytes there is still room for a chunk after 512 and after 1024, so one call fetches
  // the whole text.
  ASSERT_EQ(ECAT_McGetProfileCSV(0, 6, nullptr, buffer.data(), &size, &last), 0);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(std::string(buffer.data(), size), text);
}

// Blank lines, CRLF ends, spaces around numbers, a leading plus and a missing final newline are
// accepted, and columns beyond the width are ignored. A missing or empty column, trailing letters,
// nan, inf, a number too large for a double or a text without points makes the whole text fail.
TEST(ProfileTextReader, LinesOfNumbers) {
  struct Case {
    const char* text;
    size_t width;
    bool ok;
    std::vector<std::vector<double>> points;
  };
  const Case cases[] = {
      {"1.000000,2.000000\n3.000000,4.000000\n", 2, true, {{1, 2}, {3, 4}}},
      {"1,2\r\n\n  3 , -4.5e1 \r\n", 2, true, {{1, 2}, {3, -45}}},
      {"1,2,3\n4,5,6", 2, true, {{1, 2}, {4, 5}}},
      {"+7\n", 1, true, {{7}}},
      {"1\n", 2, false, {}},
      {"1,x\n", 2, false, {}},
      {"1,2x\n", 2, false, {}},
      {"1,,2\n", 2, false, {}},
      {"nan,1\n", 2, false, {}},
      {"inf,1\n", 2, false, {}},
      {"1e999,1\n", 2, false, {}},
      {"", 1, false, {}},
      {"\n \n", 1, false, {}},
  };
  for (const Case& c : cases) {
    // Starts with a point already in it, which shows that the parser clears the list on success
    // and on failure alike.
    std::vector<std::vector<double>> points{{9}};
    EXPECT_EQ(sim::ParseProfileText(c.text, c.width, &points), c.ok) << c.text;
    EXPECT_EQ(points, c.points) << c.text;
  }
  std::vector<std::vector<double>> points;
  EXPECT_FALSE(sim::ParseProfileText(std::string(sim::kProfileLineBytes + 1, '1') + "\n", 1, &points));
  std::string many;
  // The <= makes one line more than the limit.
  for (size_t i = 0; i <= sim::kProfilePoints; ++i) many += "1\n";
  EXPECT_FALSE(sim::ParseProfileText(many, 1, &points));
  EXPECT_TRUE(points.empty());
}

// A text of exactly the most points reads whole, blank lines after its last
// point included (they are skipped wherever they stand).
TEST(ProfileTextReader, TheMostPointsReadWithBlankLinesAfterThem) {
  std::string most;
  for (size_t i = 0; i < sim::kProfilePoints; ++i) most += "1,2\n";
  std::vector<std::vector<double>> points;
  ASSERT_TRUE(sim::ParseProfileText(most, 2, &points));
  EXPECT_EQ(points.size(), sim::kProfilePoints);
  // These lines follow a full list, so a parser that refused further lines before finding them
  // blank would fail here. points is reused, so its size also shows that a parse replaces the old
  // points.
  for (const char* tail : {"\n", "\r\n", "  \n\n", "\t"}) {
    EXPECT_TRUE(sim::ParseProfileText(most + tail, 2, &points)) << static_cast<int>(tail[0]);
    EXPECT_EQ(points.size(), sim::kProfilePoints);
  }
  EXPECT_FALSE(sim::ParseProfileText(most + "3,4\n", 2, &points)) << "one point beyond";
  EXPECT_TRUE(points.empty());
}

}  // namespace
}  // namespace ecattest
