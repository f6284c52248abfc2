// Sivrane's model over the real tag memory, seeded and read back through
// the library: start-up, the modes' texts and writes with their alignment
// rules, the labels' results, the editor skip and the range cut.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_report.h"
#include "platform/ipc.h"
#include "platform/tavrimmem.h"
#include "sivrane_model.h"

namespace monitors_test {
namespace {

using sivrane::kTables;
using sivrane::SivraneModel;
namespace ipc = platform::ipc;

// The values index kTables and model->table(), and kDo to kAo are also the area numbers 0 to 3
// that the tests pass to the sm_ calls, so the order matters. The string calls take no area. The
// enum is unscoped because the tests pass it where a size_t is wanted.
enum Table : size_t { kDo, kDi, kAi, kAo, kStr };

// Runs the model on the library's own memory and counts the calls the model makes. The tests seed
// and check through sm_ calls made directly, which bypass the counters, so writes and reads tell
// only what the model did.
class Sivrane : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and this counter give each test a namespace of its own, so values left by one
    // test, or by another process running at the same time, do not show up in the next.
    static int n = 0;
    ::setenv(ipc::kNamespaceEnv, ("corvane-sivrane-" + std::to_string(::getpid()) + "-" + std::to_string(n++)).c_str(),
             1);
    // Takes the library's calls and replaces the read and write entries with wrappers that count
    // and then forward. The wrappers capture the fixture, so the model must not outlive it.
    sivrane::TavrimCalls calls = sivrane::TavrimCalls::Library();
    calls.readBits = [this](int32_t a, int64_t at, int32_t n, uint8_t* v) {
      ++reads;
      return sm_ReadBitsExt(a, at, n, v);
    };
    calls.readRegisters = [this](int32_t a, int64_t at, int32_t n, uint16_t* v) {
      ++reads;
      return sm_ReadInt16RegsExt(a, at, n, v);
    };
    calls.readString = [this](int64_t at, int32_t n, uint8_t* v) {
      ++reads;
      return sm_ReadStrRegsExt(at, n, v);
    };
    calls.writeBit = [this](int32_t a, int64_t at, uint8_t v) {
      ++writes;
      return sm_WriteOneBitExt(a, at, v);
    };
    calls.writeRegister = [this](int32_t a, int64_t at, uint16_t v) {
      ++writes;
      return sm_WriteOneInt16RegExt(a, at, v);
    };
    calls.writeRegisters = [this](int32_t a, int64_t at, int32_t n, const uint16_t* v) {
      ++writes;
      return sm_WriteInt16RegsExt(a, at, n, v);
    };
    calls.writeString = [this](int64_t at, int32_t n, const uint8_t* v) {
      ++writes;
      return sm_WriteStrRegsExt(at, n, v);
    };
    model = std::make_unique<SivraneModel>(calls);
    // The callback answers 400 for whichever table is asked about. The start-up test finds 100 +
    // 300 = 400 in the DO list, while the string list has 50 and 750 and so does not follow this
    // number.
    model->Start([](size_t) { return 400; });
  }
  void TearDown() override {
    // The model goes first because its calls lead into the library. The namespace objects are
    // removed while the environment variable still names them, so the unsetenv has to stay last.
    model.reset();
    sm_CloseExt();
    ipc::RemoveNamespaceObjects();
    ::unsetenv(ipc::kNamespaceEnv);
  }
  // Selects a mode by its caption. A caption the table lacks changes nothing and reports nothing,
  // so a misspelt one leaves the former mode in force. The cells are checked only after a later
  // OnTimer.
  void Mode(Table t, const char* caption) {
    for (size_t b = 0; b < kTables[t].modes.size(); ++b) {
      if (std::string(kTables[t].modes[b].caption) == caption) model->SetMode(t, b);
    }
  }
  void Range(Table t, const std::string& start, const std::string& quantity) {
    model->table(t).startText = start;
    model->table(t).quantityText = quantity;
    model->OnSetRange(t);
  }
  // Follows a typed edit from end to end: EndEdit sends the notice to the fake host, whose
  // onEdited passes it to the model, which writes to the library. The row is a list row, not an
  // address: with Start Addr 2, row 2 means address 4.
  void Edit(Table t, int row, const std::string& text) {
    monitors::ReportCtrlModel& list = model->table(t).list;
    list.Attach(&host, &editor);
    host.onEdited = [this](const monitors::ItemEditedInfo& info) { model->OnItemEdited(info); };
    list.SetItemText(row, 1, "");  // so that the typed text is a change
    ASSERT_EQ(list.StartEdit(row, 1), 1);
    editor.text = text;
    // A commit sends a notice only if the text differs from the cell's, which was just emptied.
    // Calling Edit with an empty text would therefore write nothing.
    list.EndEdit(true);
    // One host and one editor serve the lists of all tables, so the list lets go of them before
    // another table is edited.
    list.Attach(nullptr, nullptr);
  }
  std::string Cell(Table t, int row) { return model->table(t).list.GetItemText(row, 1); }
  std::vector<uint16_t> Registers(int area, int64_t at, int n) {
    std::vector<uint16_t> r(static_cast<size_t>(n));
    // EXPECT and not ASSERT, since a fatal assertion can only stand in a function returning void.
    EXPECT_EQ(sm_ReadInt16RegsExt(area, at, n, r.data()), SM_OK);
    return r;
  }
  std::vector<uint8_t> String(int64_t at) {
    // A string register is 256 bytes, and the index counts whole registers, not bytes.
    std::vector<uint8_t> s(256);
    EXPECT_EQ(sm_ReadStrRegsExt(at, 256, s.data()), SM_OK);
    return s;
  }

  std::unique_ptr<SivraneModel> model;
  int writes = 0;
  int reads = 0;
  FakeEditor editor;
  FakeHost host;
};

TEST_F(Sivrane, StartShowsTwentyRowsInTheDefaultModes) {
  // In the order of the Table enum, because the loop pairs them with kTables by index.
  const char* defaults[] = {"Bool", "Bool", "Signed", "Signed", "ASCII"};
  for (size_t i = 0; i < sivrane::kTableCount; ++i) {
    SCOPED_TRACE(kTables[i].caption);
    SivraneModel::Table& t = model->table(i);
    ASSERT_EQ(t.list.GetItemCount(), 20);
    EXPECT_EQ(t.list.GetItemText(19, 0), "19");
    EXPECT_EQ(t.list.Column(0).title, "Reg");
    EXPECT_EQ(t.list.Column(1).title, kTables[i].valueTitle);
    EXPECT_EQ(t.startText, "0");
    EXPECT_EQ(t.quantityText, "20");
    EXPECT_STREQ(kTables[i].modes[t.mode].caption, defaults[i]);
    EXPECT_EQ(t.label.textColour(), monitors::Rgb(127, 0, 0));
    EXPECT_FALSE(t.list.headerClickable());
  }
  EXPECT_EQ(model->table(kDo).list.Column(0).width, 100);
  EXPECT_EQ(model->table(kDo).list.Column(1).width, 300);
  EXPECT_EQ(model->table(kStr).list.Column(0).width, 50);
  EXPECT_EQ(model->table(kStr).list.Column(1).width, 750);
}

TEST_F(Sivrane, BitsInEveryMode) {
  // A bit occupies a whole byte and the library keeps the value written. 0xFF thus shows as -1,
  // 255 or ff depending on the mode, while Bool shows 1 for 0xFF and for 0x05 alike.
  ASSERT_EQ(sm_WriteOneBitExt(0, 1, 0xFF), SM_OK);
  ASSERT_EQ(sm_WriteOneBitExt(0, 2, 0x05), SM_OK);
  const struct {
    const char* mode;
    const char* row1;
    const char* row2;
  } shows[] = {{"Signed", "-1", "5"}, {"Unsigned", "255", "5"}, {"Hex", "ff", "5"}, {"Bool", "1", "1"}};
  for (const auto& s : shows) {
    Mode(kDo, s.mode);
    model->OnTimer();
    EXPECT_EQ(Cell(kDo, 0), "0");
    EXPECT_EQ(Cell(kDo, 1), s.row1) << s.mode;
    EXPECT_EQ(Cell(kDo, 2), s.row2) << s.mode;
  }
  // The number is cut to its low byte: 300 - 256 = 44, and 256 becomes 0, which is why Bool stores
  // 0 for it but 1 for 5. A text without digits counts as 0.
  const struct {
    const char* mode;
    const char* text;
    uint8_t byte;
  } edits[] = {{"Bool", "5", 1},      {"Bool", "0", 0},      {"Bool", "256", 0}, {"Hex", "ff", 255},
               {"Hex", "x", 0},       {"Signed", "-1", 255}, {"Unsigned", "300", 44}};
  for (const auto& e : edits) {
    Mode(kDi, e.mode);
    Edit(kDi, 3, e.text);
    // 0xAA is none of the expected bytes, so a read that left the buffer alone would fail the
    // comparison.
    uint8_t b = 0xAA;
    ASSERT_EQ(sm_ReadBitsExt(1, 3, 1, &b), SM_OK);
    EXPECT_EQ(b, e.byte) << e.mode << " " << e.text;
  }
}

TEST_F(Sivrane, RegistersInOneTwoAndFourRegisterModes) {
  // The low register comes first: 0x5678 and 0x1234 make 0x12345678, which is 305419896, and
  // 0xABCD with 0xFFFF makes 0xFFFFABCD, which is -21555. Alone, 0x5678 is 22136.
  const uint16_t seed[] = {0x5678, 0x1234, 0xABCD, 0xFFFF};
  ASSERT_EQ(sm_WriteInt16RegsExt(2, 0, 4, seed), SM_OK);
  model->OnTimer();
  EXPECT_EQ(Cell(kAi, 0), "22136");
  EXPECT_EQ(Cell(kAi, 3), "-1");
  Mode(kAi, "Hex");
  model->OnTimer();
  EXPECT_EQ(Cell(kAi, 2), "abcd");
  Mode(kAi, "Unsigned");
  model->OnTimer();
  EXPECT_EQ(Cell(kAi, 3), "65535");

  // "Long": pairs from row 0, the second row of each emptied; an edit of
  // row 1 (address 1) writes nothing.
  Mode(kAi, "Long");
  model->OnTimer();
  EXPECT_EQ(Cell(kAi, 0), "305419896");
  EXPECT_EQ(Cell(kAi, 1), "");
  EXPECT_EQ(Cell(kAi, 2), "-21555");
  EXPECT_EQ(Cell(kAi, 3), "");
  Edit(kAi, 1, "7");
  // Exactly 0 holds because the seed above went straight to the library and was not counted.
  EXPECT_EQ(writes, 0);
  // -2 is 0xFFFFFFFE, so its low half 0xFFFE goes to address 2 and its high half to address 3.
  Edit(kAi, 2, "-2");
  EXPECT_EQ(Registers(2, 2, 2), (std::vector<uint16_t>{0xFFFE, 0xFFFF}));
  // 3000000000 exceeds 2147483647, so 0x7FFFFFFF is stored, again low half first.
  Edit(kAi, 0, "3000000000");
  EXPECT_EQ(Registers(2, 0, 2), (std::vector<uint16_t>{0xFFFF, 0x7FFF})) << "clamped to the signed 32-bit range";
  Mode(kAi, "Float");
  Edit(kAi, 0, "1.5");
  // 1.5 as a 32-bit float is 0x3FC00000.
  EXPECT_EQ(Registers(2, 0, 2), (std::vector<uint16_t>{0x0000, 0x3FC0}));
  model->OnTimer();
  EXPECT_EQ(Cell(kAi, 0), "1.500000");
  // A pair that reaches past the last row is still read, into its first row.
  Range(kAi, "0", "3");
  model->OnTimer();
  EXPECT_EQ(Cell(kAi, 2), "-nan") << "registers 2 and 3: 0xFFFE and 0xFFFF as a float";

  // "Double" at Start Addr 2: rows 0 and 4 show addresses 2 and 6; row 0
  // (address 2) is no multiple of 4 and writes nothing.
  Mode(kAo, "Double");
  // The highest register comes last: 0x4004000000000000 is 2.5. It fills addresses 2 to 5, so the
  // next value starts at address 6, in row 4.
  const uint16_t two[] = {0, 0, 0, 0x4004};  // 2.5
  ASSERT_EQ(sm_WriteInt16RegsExt(3, 2, 4, two), SM_OK);
  Range(kAo, "2", "8");
  model->OnTimer();
  EXPECT_EQ(Cell(kAo, 0), "2.500000");
  EXPECT_EQ(Cell(kAo, 1), "");
  EXPECT_EQ(Cell(kAo, 4), "0.000000");
  // Earlier edits in this test have already counted writes, so the check compares with the count
  // at this point.
  const int before = writes;
  Edit(kAo, 0, "1");
  EXPECT_EQ(writes, before);
  // Row 2 plus Start Addr 2 is address 4, a multiple of 4, so this one is written. -0.5 is
  // 0xBFE0000000000000.
  Edit(kAo, 2, "-0.5");  // address 4
  EXPECT_EQ(Registers(3, 4, 4), (std::vector<uint16_t>{0, 0, 0, 0xBFE0}));
  Mode(kAo, "Hex");
  // A one-register mode keeps the low 16 bits: 0x1234F becomes 0x234F. It also writes at address
  // 2, where the Double edit above was ignored.
  Edit(kAo, 0, "1234f");
  EXPECT_EQ(Registers(3, 2, 1), (std::vector<uint16_t>{0x234F}));
  Mode(kAo, "Signed");
  // Wraps where Long clamps: the low 16 bits of -32769 are 0x7FFF, not the 0x8000 that a clamp to
  // -32768 would give.
  Edit(kAo, 1, "-32769");
  EXPECT_EQ(Registers(3, 3, 1), (std::vector<uint16_t>{0x7FFF}));
}

TEST_F(Sivrane, StringRegistersAsciiUnicodeAndHex) {
  // ASCII: 300 characters keep their first 255 and a zero.
  Edit(kStr, 1, std::string(300, 'q'));
  std::vector<uint8_t> s = String(1);
  EXPECT_EQ(std::string(s.begin(), s.begin() + 255), std::string(255, 'q'));
  EXPECT_EQ(s[255], 0);
  // A register filled to the last byte, without a closing zero, to show that reading stops at 255
  // characters by itself.
  std::vector<uint8_t> full(256, 'z');
  ASSERT_EQ(sm_WriteStrRegsExt(2, 256, full.data()), SM_OK);
  model->OnTimer();
  EXPECT_EQ(Cell(kStr, 1), std::string(255, 'q'));
  EXPECT_EQ(Cell(kStr, 2), std::string(255, 'z')) << "byte 255 counts as a zero";
  // The two UTF-8 bytes of the last letter become the single byte 0xE9 at index 3.
  Edit(kStr, 3, "caf\xC3\xA9");
  EXPECT_EQ(String(3)[3], 0xE9) << "the system page";

  // Unicode: UTF-16 units, at most 128.
  Mode(kStr, "Unicode");
  // The literal is split before the e because a hexadecimal escape would otherwise take it as a
  // further digit.
  Edit(kStr, 4, "Gr\xC3\xBC\xC3\x9F" "e");
  s = String(4);
  EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 12),
            (std::vector<uint8_t>{'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, 'e', 0, 0, 0}));
  // 128 units of two bytes fill the 256 bytes, leaving no room for a zero unit. Byte 255 is merely
  // the high half of the last 'u', and the cell must still show 128 characters.
  Edit(kStr, 5, std::string(200, 'u'));
  s = String(5);
  EXPECT_EQ(s[254], 'u');
  EXPECT_EQ(s[255], 0);
  model->OnTimer();
  EXPECT_EQ(Cell(kStr, 4), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(Cell(kStr, 5), std::string(128, 'u'));

  // Hex: groups of three characters, one byte each.
  Mode(kStr, "Hex");
  Edit(kStr, 6, "41 42 43");
  std::vector<uint8_t> expected(256, 0);
  expected[0] = 0x41, expected[1] = 0x42, expected[2] = 0x43;
  EXPECT_EQ(String(6), expected);
  // The groups are "4 2", "zz " and "FF". Reading each stops at the first character that is no hex
  // digit, giving 4, 0 and 0xFF.
  Edit(kStr, 7, "4 2zz FF");
  EXPECT_EQ(String(7)[0], 4);
  EXPECT_EQ(String(7)[1], 0);
  EXPECT_EQ(String(7)[2], 0xFF);
  model->OnTimer();
  // Three bytes and 82 zeros are 85 groups of three characters, 255 in all, so the cell shows the
  // first 85 of the 256 bytes.
  std::string shown = "41 42 43 ";
  for (int i = 0; i < 82; ++i) shown += "00 ";
  EXPECT_EQ(Cell(kStr, 6), shown);
  EXPECT_EQ(Cell(kStr, 6).size(), 255u);
}

TEST_F(Sivrane, LabelsCarryTheLastResult) {
  // DO is the first table of the tick, so no earlier read has left a result that its empty list
  // could show.
  Range(kDo, "0", "0");
  model->OnTimer();
  EXPECT_EQ(model->table(kDo).label.text(), "Err 100") << "an empty first list";
  EXPECT_EQ(model->table(kDi).label.text(), "");
  // DI from 65530: the last reads fail with the library's address code; the
  // rows it could read show, the others keep their text.
  Range(kDi, "65530", "10");
  model->OnTimer();
  EXPECT_EQ(model->table(kDi).label.text(), "Err 5");
  EXPECT_EQ(model->table(kDi).list.GetItemText(5, 1), "0");
  EXPECT_EQ(model->table(kDi).list.GetItemText(6, 1), "");
  // An empty list after it carries that result over.
  Range(kAi, "0", "0");
  model->OnTimer();
  EXPECT_EQ(model->table(kAi).label.text(), "Err 5");
  // A later successful last read clears it.
  Range(kDi, "65530", "6");
  model->OnTimer();
  EXPECT_EQ(model->table(kDi).label.text(), "");
}

TEST_F(Sivrane, AnEditedListIsLeftAloneAndRangesAreCut) {
  ASSERT_EQ(sm_WriteOneInt16RegExt(2, 0, 9), SM_OK);
  ASSERT_EQ(sm_WriteOneInt16RegExt(3, 0, 9), SM_OK);
  monitors::ReportCtrlModel& ai = model->table(kAi).list;
  ai.Attach(&host, &editor);
  // The edit is open in row 5, yet row 0 must stay empty below: the tick passes over the whole
  // list and its label, but still refreshes AO.
  ASSERT_EQ(ai.StartEdit(5, 1), 1);
  model->table(kAi).label.SetText("kept");
  model->OnTimer();
  EXPECT_EQ(Cell(kAi, 0), "");
  EXPECT_EQ(Cell(kAo, 0), "9");
  EXPECT_EQ(model->table(kAi).label.text(), "kept");
  // Discards, so nothing is written, and the next tick fills the list again.
  ai.EndEdit(false);
  ai.Attach(nullptr, nullptr);
  model->OnTimer();
  EXPECT_EQ(Cell(kAi, 0), "9");

  Range(kAo, "0", "70000");
  EXPECT_EQ(model->table(kAo).list.GetItemCount(), 65536);
  // The quantity is cut to 256 rows whatever the start, so the last row is labelled 250 + 255 =
  // 505.
  Range(kStr, "250", "1000");
  EXPECT_EQ(model->table(kStr).list.GetItemCount(), 256);
  EXPECT_EQ(model->table(kStr).list.GetItemText(255, 0), "505");
}

// Lists as long as their tables (65536 rows, which the range cut allows)
// refresh with as few library calls as lists of twenty rows: each call
// takes the area's lock, and one per row held the window for seconds each
// 200 ms. Every row still shows its value, in every mode.
TEST_F(Sivrane, AFullLengthListCostsNoMoreReadsThanAShortOne) {
  // The seeds sit mostly at the far ends of the areas, where a refresh in blocks would lose rows
  // if its last block were cut wrongly.
  ASSERT_EQ(sm_WriteOneBitExt(0, 65535, 1), SM_OK);
  ASSERT_EQ(sm_WriteOneBitExt(1, 7, 1), SM_OK);
  const uint16_t pair[2] = {0x5678, 0x1234};
  ASSERT_EQ(sm_WriteInt16RegsExt(2, 65534, 2, pair), SM_OK);
  ASSERT_EQ(sm_WriteOneInt16RegExt(3, 65535, 0xBEEF), SM_OK);
  Mode(kAi, "Long");
  Mode(kAo, "Hex");
  // Cleared so that shortTick holds the reads of a single tick.
  reads = 0;
  model->OnTimer();
  const int shortTick = reads;
  // The string list keeps its twenty rows, so it adds the same reads to both ticks and the
  // comparison concerns the other four.
  for (Table t : {kDo, kDi, kAi, kAo}) Range(t, "0", "65536");
  reads = 0;
  model->OnTimer();
  EXPECT_LE(reads, shortTick);
  EXPECT_EQ(Cell(kDo, 65535), "1");
  EXPECT_EQ(Cell(kDo, 65534), "0");
  EXPECT_EQ(Cell(kDi, 7), "1");
  // The last pair takes addresses 65534 and 65535 and ends exactly at the end of the area.
  EXPECT_EQ(Cell(kAi, 65534), "305419896");
  EXPECT_EQ(Cell(kAi, 65535), "");
  EXPECT_EQ(Cell(kAo, 65535), "beef");
  for (Table t : {kDo, kDi, kAi, kAo}) EXPECT_EQ(model->table(t).label.text(), "") << t;
}

}  // namespace
}  // namespace monitors_test
