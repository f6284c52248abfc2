// The output words of many slaves in one command, the card's output list
// and its preset queue, against the virtual card's slaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "card_driver/device_sim.h"
#include "card_driver/slave_io_sim.h"
#include "card_driver/slave_sim.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "motion_fixture.h"
#include "zorvex/digital_outputs.h"

namespace {

using ecattest::Field;
namespace slaves = cardsim::slaves;
namespace device = cardsim::device;

class MultiSlaveDo : public ecattest::MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    // Slaves 1 to 40 cover a full list of 32 different slaves, and leave 99 as a number that no
    // slave has.
    for (uint16_t s = 1; s <= 40; ++s) slaves::AddSlave(*card_, s, {});
    card_->ClearLog();
  }
};

TEST_F(MultiSlaveDo, TheArraysBlockHoldsCountSlavesAndValuesAtTheirPlaces) {
  const uint16_t who[2] = {2, 4};
  const uint32_t values[2] = {0x11111111, 0x22222222};
  ASSERT_EQ(ECAT_SetMultiSlaveDO(0, who, values, 2), 0);
  cardsim::CommandRecord rec = Last();
  EXPECT_EQ(rec.code, 397);
  // An assertion rather than an expectation, because the field reads below need the whole block.
  // Its 452 bytes are fixed whatever the count: slaves from 2, values from 68, then two more runs
  // of 32 words from 196 and 324.
  ASSERT_EQ(rec.params.size(), 452u);
  EXPECT_EQ(Field<uint16_t>(rec.params, 0), 2);
  EXPECT_EQ(Field<uint16_t>(rec.params, 2), 2);
  EXPECT_EQ(Field<uint16_t>(rec.params, 4), 4);
  EXPECT_EQ(Field<uint32_t>(rec.params, 68), 0x11111111u);
  EXPECT_EQ(Field<uint32_t>(rec.params, 72), 0x22222222u);
  EXPECT_EQ(slaves::DigitalOutputs(*card_, 2), 0x11111111u);
  EXPECT_EQ(slaves::DigitalOutputs(*card_, 4), 0x22222222u);

  uint32_t read[2] = {};
  ASSERT_EQ(ECAT_GetMultiSlaveDO(0, who, read, 2), 0);
  EXPECT_EQ(Last().code, 398);
  EXPECT_EQ(Last().params.size(), 452u);
  EXPECT_EQ(read[0], 0x11111111u);
  EXPECT_EQ(read[1], 0x22222222u);

  const uint32_t second[2] = {5, 6}, third[2] = {7, 8};
  const uint32_t off[2] = {0, 0xF0};
  // The outputs are set from the first array, while the second and third are kept by the card per
  // slave. They fill the runs that the plain command shares the block with.
  ASSERT_EQ(ECAT_SetMultiSlaveDO_AutoOff(0, who, off, second, third, 2), 0);
  rec = Last();
  EXPECT_EQ(rec.code, 406);
  ASSERT_EQ(rec.params.size(), 452u);
  EXPECT_EQ(Field<uint32_t>(rec.params, 196), 5u);
  EXPECT_EQ(Field<uint32_t>(rec.params, 200), 6u);
  EXPECT_EQ(Field<uint32_t>(rec.params, 324), 7u);
  EXPECT_EQ(Field<uint32_t>(rec.params, 328), 8u);
  EXPECT_EQ(slaves::DigitalOutputs(*card_, 4), 0xF0u);
  EXPECT_EQ(device::AutoOffOf(*card_, 4).second, 6u);
  EXPECT_EQ(device::AutoOffOf(*card_, 4).third, 8u);

  // All 32 fill the arrays to their ends.
  std::vector<uint16_t> many(32);
  std::vector<uint32_t> words(32);
  for (uint16_t i = 0; i < 32; ++i) {
    many[i] = static_cast<uint16_t>(i + 1);
    words[i] = 0x1000u + i;
  }
  ASSERT_EQ(ECAT_SetMultiSlaveDO_AutoOff(0, many.data(), words.data(), words.data(), words.data(), 32), 0);
  // The last entry of the third run stands at 324 + 4 * 31 = 448, the final word of the block, and
  // holds 0x1000 + 31 = 0x101F.
  EXPECT_EQ(Field<uint32_t>(Last().params, 448), 0x101Fu);
  EXPECT_EQ(slaves::DigitalOutputs(*card_, 32), 0x101Fu);
}

TEST_F(MultiSlaveDo, ThePackedFormsCarryTheirEntriesAndLengths) {
  const uint16_t who[3] = {1, 3, 5};
  const uint32_t values[3] = {0xA, 0xB, 0xC}, second[3] = {1, 2, 3}, third[3] = {4, 5, 6};
  ASSERT_EQ(ECAT_SetMultiSlaveDO_Ex(0, who, values, 3), 0);
  cardsim::CommandRecord rec = Last();
  EXPECT_EQ(rec.code, 527);
  // The packed block grows with the list: a count word, then 8 bytes per entry with the slave at 4
  // + 8 * i and its value at 8 + 8 * i. Three entries take 28 bytes.
  ASSERT_EQ(rec.params.size(), 3u * 8 + 4);
  EXPECT_EQ(Field<uint16_t>(rec.params, 0), 3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Field<uint16_t>(rec.params, 4 + 8 * i), who[i]);
    EXPECT_EQ(Field<uint32_t>(rec.params, 8 + 8 * i), values[i]);
  }
  EXPECT_EQ(slaves::DigitalOutputs(*card_, 5), 0xCu);

  // The arrays are passed in swapped roles, so slaves 1, 3 and 5 now put out 4, 5 and 6 and hold
  // 0xA to 0xC as third values. The reads by 528 below rely on these outputs.
  ASSERT_EQ(ECAT_SetMultiSlaveDO_AutoOff_Ex(0, who, third, second, values, 3), 0);
  rec = Last();
  EXPECT_EQ(rec.code, 529);
  ASSERT_EQ(rec.params.size(), 3u * 16 + 4);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Field<uint16_t>(rec.params, 4 + 16 * i), who[i]);
    EXPECT_EQ(Field<uint32_t>(rec.params, 8 + 16 * i), third[i]);
    EXPECT_EQ(Field<uint32_t>(rec.params, 12 + 16 * i), second[i]);
    EXPECT_EQ(Field<uint32_t>(rec.params, 16 + 16 * i), values[i]);
  }
  EXPECT_EQ(device::AutoOffOf(*card_, 3).third, 0xBu);

  // 528: a u32 count and the slaves, raised to whole words.
  struct Case {
    uint16_t count;
    size_t length;
  };
  // The length is 4 + 2 * count raised to a multiple of 4: 3 slaves need 10 bytes and send 12, 1
  // slave needs 6 and sends 8.
  for (Case c : {Case{3, 12}, Case{2, 8}, Case{1, 8}, Case{0, 4}}) {
    SCOPED_TRACE(c.count);
    uint32_t read[3] = {0xEE, 0xEE, 0xEE};
    ASSERT_EQ(ECAT_GetMultiSlaveDO_Ex(0, who, read, c.count), 0);
    rec = Last();
    EXPECT_EQ(rec.code, 528);
    ASSERT_EQ(rec.params.size(), c.length);
    EXPECT_EQ(Field<uint32_t>(rec.params, 0), c.count);
    // Entries past the count keep their 0xEE.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read[i], i < c.count ? third[i] : 0xEEu) << i;
  }
}

TEST_F(MultiSlaveDo, ListsLongerThanTheirBlocksOrWithoutArraysAreRefusedUnsent) {
  // 70 entries are enough for every list that is accepted or one too long. The count of 65535 is
  // larger than the arrays, so it has to be refused before any element is read.
  std::vector<uint16_t> who(70, 1);
  std::vector<uint32_t> words(70, 1);
  std::vector<uint16_t> halves(70, 1);
  const uint16_t* s = who.data();
  const uint32_t* w = words.data();
  struct Case {
    const char* name;
    std::function<int32_t(uint16_t)> call;
    uint16_t max;
  };
  const Case cases[] = {
      {"397", [&](uint16_t n) { return ECAT_SetMultiSlaveDO(0, s, w, n); }, 32},
      {"398", [&](uint16_t n) { return ECAT_GetMultiSlaveDO(0, s, words.data(), n); }, 32},
      {"406", [&](uint16_t n) { return ECAT_SetMultiSlaveDO_AutoOff(0, s, w, w, w, n); }, 32},
      {"527", [&](uint16_t n) { return ECAT_SetMultiSlaveDO_Ex(0, s, w, n); }, 32},
      {"528", [&](uint16_t n) { return ECAT_GetMultiSlaveDO_Ex(0, s, words.data(), n); }, 32},
      {"529", [&](uint16_t n) { return ECAT_SetMultiSlaveDO_AutoOff_Ex(0, s, w, w, w, n); }, 32},
      {"477", [&](uint16_t n) { return ECAT_SetSlaveDO_Ex_Config(0, s, halves.data(), n); }, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One past the limit is the closest count that must fail. The empty log shows that the library
    // refuses it and the card sees no command.
    EXPECT_EQ(c.call(static_cast<uint16_t>(c.max + 1)), -1005);
    EXPECT_EQ(c.call(65535), -1005);
    EXPECT_TRUE(card_->Log().empty());
    // The limit itself is accepted, even though the list names slave 1 in every entry: repeated
    // slaves are no error.
    EXPECT_EQ(c.call(c.max), 0);
    card_->ClearLog();
  }

  // A count with a missing array.
  const uint16_t one = 1;
  const uint32_t v = 1;
  // A null array counts as an error as soon as the count is above 0, whichever array it is; the
  // result differs from that of a list that is too long.
  EXPECT_EQ(ECAT_SetMultiSlaveDO(0, nullptr, &v, 1), -1018);
  EXPECT_EQ(ECAT_SetMultiSlaveDO(0, &one, nullptr, 1), -1018);
  EXPECT_EQ(ECAT_SetMultiSlaveDO_AutoOff(0, &one, &v, &v, nullptr, 1), -1018);
  EXPECT_EQ(ECAT_SetMultiSlaveDO_AutoOff_Ex(0, &one, &v, nullptr, &v, 1), -1018);
  EXPECT_EQ(ECAT_GetMultiSlaveDO_Ex(0, nullptr, words.data(), 1), -1018);
  EXPECT_EQ(ECAT_SetSlaveDO_Ex_Config(0, &one, nullptr, 1), -1018);
  EXPECT_TRUE(card_->Log().empty());
  // Null outputs are skipped; empty lists need no arrays.
  EXPECT_EQ(ECAT_GetMultiSlaveDO(0, &one, nullptr, 1), 0);
  EXPECT_EQ(ECAT_GetMultiSlaveDO_Ex(0, &one, nullptr, 1), 0);
  EXPECT_EQ(ECAT_SetMultiSlaveDO(0, nullptr, nullptr, 0), 0);
}

TEST_F(MultiSlaveDo, ACardRefusalLeavesTheOutputsAlone) {
  const uint16_t who[2] = {1, 99};  // 99 is not on the network
  // Slave 1 exists, so its output could be read. Both entries must still keep their 7, as the
  // result applies to the whole list.
  uint32_t read[2] = {7, 7};
  EXPECT_EQ(ECAT_GetMultiSlaveDO(0, who, read, 2), slaves::kNoSlave);
  EXPECT_EQ(ECAT_GetMultiSlaveDO_Ex(0, who, read, 2), slaves::kNoSlave);
  EXPECT_EQ(read[0], 7u);
  EXPECT_EQ(read[1], 7u);
  const uint32_t on[2] = {1, 1};
  EXPECT_EQ(ECAT_SetMultiSlaveDO(0, who, on, 2), slaves::kNoSlave);
  // The valid first entry is not applied either: slave 1 stays at 0 although the list asked for 1.
  EXPECT_EQ(slaves::DigitalOutputs(*card_, 1), 0u);
}

TEST_F(MultiSlaveDo, TheListValuesFollowTheLastAcceptedConfiguration) {
  const uint16_t values[4] = {0x10, 0x20, 0x30, 0x40};
  // Before any configuration: n = 0 in a block of one word.
  ASSERT_EQ(ECAT_SetSlaveDO_Ex(0, values), 0);
  cardsim::CommandRecord rec = Last();
  EXPECT_EQ(rec.code, 476);
  ASSERT_EQ(rec.params.size(), 4u);
  EXPECT_EQ(Field<uint32_t>(rec.params, 0), 0u);
  EXPECT_EQ(ECAT_SetSlaveDO_Ex(0, nullptr), 0);

  const uint16_t who[3] = {2, 4, 6}, second[3] = {9, 8, 7};
  ASSERT_EQ(ECAT_SetSlaveDO_Ex_Config(0, who, second, 3), 0);
  rec = Last();
  EXPECT_EQ(rec.code, 477);
  // The block is fixed at 4 + 2 * 64 + 2 * 64 = 260 bytes: the count, the slaves from 4 and the
  // second values from 132. The third entries stand at 8 and 136.
  ASSERT_EQ(rec.params.size(), 260u);
  EXPECT_EQ(Field<uint32_t>(rec.params, 0), 3u);
  EXPECT_EQ(Field<uint16_t>(rec.params, 8), 6);
  EXPECT_EQ(Field<uint16_t>(rec.params, 132), 9);
  EXPECT_EQ(Field<uint16_t>(rec.params, 136), 7);
  device::DoList list = device::DoListOf(*card_);
  EXPECT_EQ(list.slaves, (std::vector<uint16_t>{2, 4, 6}));
  EXPECT_EQ(list.seconds, (std::vector<uint16_t>{9, 8, 7}));

  ASSERT_EQ(ECAT_SetSlaveDO_Ex(0, values), 0);
  rec = Last();
  ASSERT_EQ(rec.params.size(), 12u);  // 2 x 3 + 4 raised to whole words
  EXPECT_EQ(Field<uint32_t>(rec.params, 0), 3u);
  // Four values were at hand, but the list has three slaves, so 0x40 is not sent.
  EXPECT_EQ(device::DoListOf(*card_).values.back(), (std::vector<uint16_t>{0x10, 0x20, 0x30}));
  // With three entries configured, null values are now an error, unlike the same call before the
  // configuration.
  EXPECT_EQ(ECAT_SetSlaveDO_Ex(0, nullptr), -1018);

  // A refused configuration keeps the length the card holds.
  card_->SetResultForCode(477, -9);
  // Offers a list of 2 that the card turns down. Had the library taken over that length, the next
  // call would send a count of 2 while the card still expects 3.
  EXPECT_EQ(ECAT_SetSlaveDO_Ex_Config(0, who, second, 2), -9);
  card_->ClearResultForCode(477);
  ASSERT_EQ(ECAT_SetSlaveDO_Ex(0, values), 0);
  EXPECT_EQ(Field<uint32_t>(Last().params, 0), 3u);

  // A close forgets it.
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  ASSERT_EQ(ECAT_SetSlaveDO_Ex(0, values), 0);
  EXPECT_EQ(Last().params.size(), 4u);
  EXPECT_EQ(Field<uint32_t>(Last().params, 0), 0u);
}

TEST_F(MultiSlaveDo, PresetsQueueUpUntilCleared) {
  ASSERT_EQ(ECAT_PreSetSlaveDO(0, 1, 2, 3), 0);
  cardsim::CommandRecord rec = Last();
  EXPECT_EQ(rec.code, 481);
  // Three 16-bit arguments stand at 0, 2 and 4 in a block of 8 bytes.
  ASSERT_EQ(rec.params.size(), 8u);
  EXPECT_EQ(Field<uint16_t>(rec.params, 0), 1);
  EXPECT_EQ(Field<uint16_t>(rec.params, 2), 2);
  EXPECT_EQ(Field<uint16_t>(rec.params, 4), 3);
  ASSERT_EQ(ECAT_PreSetSlaveDO(0, 4, 5, 65535), 0);
  // The second preset is added behind the first and doesn't replace it. 65535 arrives whole, so
  // the third argument uses its full 16 bits.
  EXPECT_EQ(device::PresetQueue(*card_), (std::vector<device::Preset>{{1, 2, 3}, {4, 5, 65535}}));
  ASSERT_EQ(ECAT_ClearDoQueue(0), 0);
  EXPECT_EQ(Last().code, 480);
  EXPECT_TRUE(Last().params.empty());
  EXPECT_TRUE(device::PresetQueue(*card_).empty());
  // Card numbers are checked by these calls too, and 3 and 16 are refused with different results.
  EXPECT_EQ(ECAT_PreSetSlaveDO(3, 1, 2, 3), -1203);
  EXPECT_EQ(ECAT_ClearDoQueue(16), -1201);
}

}  // namespace
