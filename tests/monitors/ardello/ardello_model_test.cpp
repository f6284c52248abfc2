// Ardello's model over the real exchange areas, seeded and read back
// through a handle of the test's own: start-up, display per type, the
// refresh and its rules, the write-back per type, the range set, a failed
// link.
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ardello_model.h"
#include "fake_report.h"
#include "platform/corvanesharedmem.h"
#include "platform/ipc.h"
#include "test_util.h"

namespace monitors_test {
namespace {

using ardello::ArdelloModel;
using ardello::kGroups;
namespace ipc = platform::ipc;

// Seeds raw bytes into the exchange areas, lets the model refresh or take an edit, and compares
// cells with bytes. Values travel from Seed through OnTimer to the cells of the visible page.
// Edits travel the other way: Edit drives the list's editor, the host callback hands the result to
// OnItemEdited, and Element reads the bytes back. The enumerators index kExchangeAreas, kGroups,
// seed and the model's areas and groups alike, so their order must match those tables. Start comes
// before the first tick, and new range texts are applied through OnSetRange.
enum Area : size_t { kBool, kSint, kUsint, kInt, kUint, kDint, kUdint, kReal, kLreal, kString };

// The model's callbacks hold `this`, so a model stays local to its test body and is gone before
// the fixture is.
class Ardello : public ::testing::Test {
 protected:
  // Process id and counter give each test its own namespace, so bytes seeded by one can't appear
  // in the next. The variable must be set before the first link below.
  void SetUp() override {
    static int n = 0;
    ::setenv(ipc::kNamespaceEnv, ("corvane-ardello-" + std::to_string(::getpid()) + "-" + std::to_string(n++)).c_str(),
             1);
    // The test's own handle on every area, as the runtime or the HMI would hold one.
    for (size_t i = 0; i < ardello::kAreaCount; ++i) {
      ASSERT_EQ(CVN_LinkCreateSharedMem(ardello::kExchangeAreas[i].name, ardello::kExchangeAreas[i].totalSize,
                                        CVN_LINK_OR_CREATE, &seed[i]),
                0);
    }
  }
  void TearDown() override {
    // Sweeps the handle numbers instead of `seed` alone, so that the handles a model linked are
    // covered too.
    for (int h = 1; h <= 255; ++h) CVN_CloseSharedMem(static_cast<uint16_t>(h));
    // A failure injected by one test must not reach the links of the next.
    ipc::ClearFailures();
    ipc::RemoveNamespaceObjects();
    ::unsetenv(ipc::kNamespaceEnv);
  }
  // The model with its reads counted per area handle.
  std::unique_ptr<ArdelloModel> Make() {
    ardello::CvnCalls calls = ardello::CvnCalls::Library();
    // Counts before the call, so a read the library refuses is counted as well; the range test
    // relies on that.
    calls.read = [this](uint16_t h, int64_t offset, void* p, uint32_t n) {
      ++reads[h];
      return CVN_ReadFromSharedMem(h, offset, p, n);
    };
    return std::make_unique<ArdelloModel>(calls, [this](const std::string& m) { boxes.push_back(m); });
  }
  std::unique_ptr<ArdelloModel> Started() {
    auto m = Make();
    // EXPECT, because ASSERT can't be used in a function that returns a value. The 400 is the list
    // width from which the column widths are derived.
    EXPECT_TRUE(m->Start([](size_t) { return 400; }));
    return m;
  }
  void Seed(Area a, uint32_t element, std::vector<uint8_t> bytes) {
    const uint32_t size = ardello::kExchangeAreas[a].elementSize;
    // `bytes` may be shorter than the element; the rest of it keeps its old content. STRING
    // element 2 starts at byte 2 * 81 = 162.
    ASSERT_EQ(CVN_WriteToSharedMem(seed[a], int64_t{element} * size, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  }
  std::vector<uint8_t> Element(Area a, uint32_t element) {
    const uint32_t size = ardello::kExchangeAreas[a].elementSize;
    std::vector<uint8_t> out(size);
    EXPECT_EQ(CVN_ReadFromSharedMem(seed[a], int64_t{element} * size, out.data(), size), 0);
    return out;
  }
  // An edit of `text` in row `row` of the area's list, as the operator makes it.
  void Edit(ArdelloModel& m, Area a, int row, const std::string& text) {
    monitors::ReportCtrlModel& list = m.group(a).list;
    list.Attach(&host, &editor);
    // Set again on each call because it keeps a reference to the model passed in.
    host.onEdited = [&m](const monitors::ItemEditedInfo& info) { m.OnItemEdited(info); };
    ASSERT_EQ(list.StartEdit(row, 1), 1);
    // The text goes in between StartEdit and EndEdit(true), which commits what the editor then
    // holds.
    editor.text = text;
    list.EndEdit(true);
    list.Attach(nullptr, nullptr);
  }
  std::string Cell(ArdelloModel& m, Area a, int row) { return m.group(a).list.GetItemText(row, 1); }

  uint16_t seed[ardello::kAreaCount] = {};
  // Keyed by the handle the model passes to the library, hence the lookups by m->area(a).handle
  // and not by seed[a].
  std::map<uint16_t, int> reads;
  std::vector<std::string> boxes;
  FakeEditor editor;
  FakeHost host;
};

TEST_F(Ardello, StartShowsTwentyRowsInEveryListAndLinksTheAreas) {
  auto m = Started();
  for (size_t i = 0; i < ardello::kAreaCount; ++i) {
    SCOPED_TRACE(kGroups[i].caption);
    ArdelloModel::Group& g = m->group(i);
    ASSERT_EQ(g.list.GetItemCount(), 20);
    for (int r = 0; r < 20; ++r) {
      EXPECT_EQ(g.list.GetItemText(r, 0), std::to_string(r));
      // Start lists the offsets but reads no values; those come with the first tick.
      EXPECT_EQ(g.list.GetItemText(r, 1), "");
      EXPECT_EQ(g.list.ItemBkColor(r, 0), g.list.systemColours().buttonFace);
    }
    EXPECT_EQ(g.startText, "0");
    EXPECT_EQ(g.quantityText, "20");
    EXPECT_EQ(g.list.Column(0).title, "Offset");
    EXPECT_EQ(g.list.Column(1).title, kGroups[i].valueTitle);
    // Integer division, so the two columns may fall short of the full width. For STRING, 400 / 18
    // gives 22 and 17 * 22 gives 374, which leaves 4 over.
    const int w = 400 / kGroups[i].divisor;
    EXPECT_EQ(g.list.Column(0).width, w);
    EXPECT_EQ(g.list.Column(1).width, (kGroups[i].divisor - 1) * w);
    EXPECT_TRUE(g.list.editable && g.list.gridLines);
    EXPECT_FALSE(g.list.headerClickable());
    EXPECT_EQ(g.label.textColour(), monitors::Rgb(127, 0, 0));
    EXPECT_EQ(g.label.font().face, "Arial");
    EXPECT_EQ(g.label.font().height, 14);
    EXPECT_EQ(g.label.font().weight, 700);
    EXPECT_NE(m->area(i).handle, 0);
  }
  EXPECT_EQ(m->group(kString).list.Column(0).width, 22);
  EXPECT_EQ(m->group(kString).list.Column(1).width, 374);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Ardello, EachTypeShowsAsItsCellsSay) {
  z8test::TempDir dir;
  // REAL and LREAL must show a decimal point even where the C library's locale would print a
  // comma.
  const bool comma = z8test::EnterCommaLocale(dir);
  auto m = Started();
  // A BOOL shows its byte as a number, so 2 stays "2" and isn't reduced to 1.
  Seed(kBool, 1, {2});
  Seed(kSint, 1, {0xFF});
  Seed(kUsint, 1, {0xFF});
  Seed(kInt, 1, {0xFE, 0xFF});
  Seed(kUint, 1, {0xFF, 0xFF});
  Seed(kDint, 1, {0x00, 0x00, 0x00, 0x80});
  Seed(kUdint, 1, {0xFF, 0xFF, 0xFF, 0xFF});
  Seed(kReal, 1, {0x00, 0x00, 0xC0, 0x3F});                          // 1.5f
  Seed(kLreal, 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0});  // -2.5
  // The text ends at the zero, so 'x' is not shown, and byte 0x80 becomes the euro sign, three
  // bytes in UTF-8.
  Seed(kString, 1, {'H', 'i', 0x80, 0, 'x'});
  // Without a terminator the text must stop at the element's end and not run on into element 3.
  Seed(kString, 2, std::vector<uint8_t>(81, 'A'));  // no zero in its 81 bytes
  const struct {
    Area area;
    int page;
    std::string text;
  } cases[] = {
      {kBool, 0, "2"},        {kSint, 0, "-1"},          {kUsint, 0, "255"},         {kInt, 0, "-2"},
      {kUint, 0, "65535"},    {kDint, 1, "-2147483648"}, {kUdint, 1, "4294967295"},  {kReal, 1, "1.500000"},
      {kLreal, 1, "-2.500000"}, {kString, 2, "Hi\xE2\x82\xAC"},
  };
  // A tick reads just the visible page, so each page needs its own before the cells are compared.
  for (int page = 0; page < 3; ++page) {
    m->SetVisiblePage(page);
    m->OnTimer();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(kGroups[c.area].caption);
    // Element 0 was not seeded and shows how a zeroed element looks in each type.
    EXPECT_EQ(Cell(*m, c.area, 0), c.area == kReal || c.area == kLreal ? "0.000000" : c.area == kString ? "" : "0");
    EXPECT_EQ(Cell(*m, c.area, 1), c.text);
  }
  EXPECT_EQ(Cell(*m, kString, 2), std::string(81, 'A'));
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, "C");
  if (!comma) std::printf("no decimal-comma locale here: REAL shown in C only\n");
}

TEST_F(Ardello, OnlyTheVisiblePageIsReadAndAnEditedListIsLeftAlone) {
  auto m = Started();
  Seed(kBool, 0, {1});
  Seed(kDint, 0, {7, 0, 0, 0});
  m->OnTimer();
  // One read per row: 20 rows make 20 reads.
  EXPECT_EQ(reads[m->area(kBool).handle], 20);
  EXPECT_EQ(reads[m->area(kUint).handle], 20);
  EXPECT_EQ(reads[m->area(kDint).handle], 0);
  EXPECT_EQ(Cell(*m, kDint, 0), "") << "an invisible page keeps its last values";
  m->SetVisiblePage(1);
  m->OnTimer();
  EXPECT_EQ(Cell(*m, kDint, 0), "7");
  EXPECT_EQ(reads[m->area(kBool).handle], 20);

  // While a cell is being edited its list is not read; the others are.
  m->SetVisiblePage(0);
  monitors::ReportCtrlModel& list = m->group(kBool).list;
  list.Attach(&host, &editor);
  ASSERT_EQ(list.StartEdit(3, 1), 1);
  Seed(kBool, 3, {9});
  Seed(kSint, 3, {9});
  // A marker: the model empties the label after a complete refresh, so text that survives shows
  // the list was skipped.
  m->group(kBool).label.SetText("kept");
  m->OnTimer();
  // Still the value of the first tick, although the area now holds 9.
  EXPECT_EQ(Cell(*m, kBool, 3), "0");
  EXPECT_EQ(Cell(*m, kSint, 3), "9");
  EXPECT_EQ(m->group(kBool).label.text(), "kept");
  list.EndEdit(false);
  m->OnTimer();
  EXPECT_EQ(Cell(*m, kBool, 3), "9");
  EXPECT_EQ(m->group(kBool).label.text(), "") << "emptied after a whole refresh";
  list.Attach(nullptr, nullptr);
}

TEST_F(Ardello, EditsWriteTheParsedValue) {
  auto m = Started();
  std::string hundred(100, 'x');
  // Repeating digits make the cut visible: 80 characters are kept, then a zero fills the 81st
  // byte.
  for (int i = 0; i < 100; ++i) hundred[static_cast<size_t>(i)] = static_cast<char>('0' + i % 10);
  std::vector<uint8_t> first80(hundred.begin(), hundred.begin() + 80);
  first80.push_back(0);
  // Narrow integers keep the low bits: 300 is 0x12C and leaves 0x2C = 44, 70000 is 0x11170 and
  // leaves 0x1170. DINT is clamped instead, so 3000000000 becomes 2147483647. Parsing skips
  // leading blanks and stops at the first character that doesn't fit, giving -12 for " -12x" and 0
  // for "abc".
  const struct {
    Area area;
    std::string text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {kBool, "2", {2}},
      {kBool, "300", {44}},  // low 8 bits
      {kSint, "-1", {0xFF}},
      {kUsint, "abc", {0}},
      {kInt, "-32769", {0xFF, 0x7F}},
      {kUint, "70000", {0x70, 0x11}},
      {kDint, "3000000000", {0xFF, 0xFF, 0xFF, 0x7F}},
      {kDint, " -12x", {0xF4, 0xFF, 0xFF, 0xFF}},
      {kUdint, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
      {kReal, "1.5", {0x00, 0x00, 0xC0, 0x3F}},
      {kReal, "1e300", {0x00, 0x00, 0x80, 0x7F}},  // beyond single precision: infinity
      {kLreal, "-2.5", {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
      {kString, hundred, first80},
      {kString, "\xE2\x82\xAC!", {0x80, '!', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kGroups[c.area].caption + std::string(" ") + c.text.substr(0, 12));
    Edit(*m, c.area, 4, c.text);
    std::vector<uint8_t> written = Element(c.area, 4);
    // Only the leading bytes are compared here; a STRING case lists fewer than 81.
    written.resize(c.bytes.size());
    EXPECT_EQ(written, c.bytes);
    EXPECT_EQ(Cell(*m, c.area, 4), "") << "the cell waits for the next refresh";
  }
  // The rest of a STRING element is zero.
  std::vector<uint8_t> euro(81, 0);
  // The case before left 80 digits in this same element, so zeros here prove that the short text
  // overwrote all of it.
  euro[0] = 0x80, euro[1] = '!';
  EXPECT_EQ(Element(kString, 4), euro);
  // Row r of a list that starts at 995 writes element 995 + r.
  m->group(kUint).startText = "995";
  m->OnSetRange(kUint);
  // Row 2 is element 997, and 513 is 0x0201, stored low byte first.
  Edit(*m, kUint, 2, "513");
  EXPECT_EQ(Element(kUint, 997), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_TRUE(boxes.empty());
  // Beyond the area: the library refuses and the operator is told.
  Edit(*m, kUint, 9, "1");
  EXPECT_EQ(boxes, (std::vector<std::string>{"Write to memory Error: -2"}));
}

TEST_F(Ardello, RangesAndTheFirstFailedReadEndingTheTick) {
  auto m = Started();
  // Elements 995 to 999 get 5 to 9, so row 4 must show "9".
  for (uint32_t e = 995; e < 1000; ++e) Seed(kBool, e, {static_cast<uint8_t>(e - 990)});
  m->group(kBool).startText = "995";
  m->group(kBool).quantityText = "10";
  m->OnSetRange(kBool);
  ArdelloModel::Group& g = m->group(kBool);
  ASSERT_EQ(g.list.GetItemCount(), 10);
  EXPECT_EQ(g.list.GetItemText(0, 0), "995");
  EXPECT_EQ(g.list.GetItemText(9, 0), "1004");
  EXPECT_EQ(g.list.ItemBkColor(9, 0), g.list.systemColours().buttonFace);
  g.label.SetText("kept");
  m->OnTimer();
  // Five reads succeed and the sixth, for element 1000, is refused and counted.
  EXPECT_EQ(reads[m->area(kBool).handle], 6) << "995 to 1000, where the library refuses";
  EXPECT_EQ(reads[m->area(kSint).handle], 0) << "the lists after it wait for the next tick";
  EXPECT_EQ(g.list.GetItemText(4, 1), "9");
  EXPECT_EQ(g.list.GetItemText(5, 1), "");
  EXPECT_EQ(g.label.text(), "kept");

  // Start is held as unsigned 32 bits: "-1" wraps to 4294967295, a larger number is clamped to it,
  // and "abc" gives 0.
  const struct {
    const char* start;
    const char* quantity;
    int rows;
    const char* first;
    const char* last;
  } ranges[] = {
      {"0", "5000", 1000, "0", "999"},                      // cut to the table
      {"4294967295", "3", 3, "4294967295", "4294967297"},  // addresses go on in 64 bits
      {"99999999999", "2", 2, "4294967295", "4294967296"},
      {"abc", "2", 2, "0", "1"},
      {"7", "0", 0, "", ""},
      {"-1", "1", 1, "4294967295", "4294967295"},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::string(r.start) + " " + r.quantity);
    m->group(kSint).startText = r.start;
    m->group(kSint).quantityText = r.quantity;
    m->OnSetRange(kSint);
    monitors::ReportCtrlModel& list = m->group(kSint).list;
    ASSERT_EQ(list.GetItemCount(), r.rows);
    EXPECT_EQ(list.GetItemText(0, 0), r.first);
    // With no rows this asks for row -1, which must give empty text like any absent row.
    EXPECT_EQ(list.GetItemText(r.rows - 1, 0), r.last);
  }
  // An empty list reads nothing and empties its label.
  for (Area a : {kBool, kSint}) {
    m->group(a).quantityText = "0";
    m->OnSetRange(a);
  }
  m->group(kSint).label.SetText("x");
  m->OnTimer();
  EXPECT_EQ(m->group(kSint).label.text(), "");
}

// A failed link: the message with the library's code, the areas after it
// unlinked, labels in their default look, no timer; an edit then fails with
// the write message.
TEST_F(Ardello, AFailedLinkIsToldAndStartsNoTimer) {
  // Injected after SetUp has linked the test's own handles, so it strikes the model's link. BOOL,
  // SINT and USINT come before INT and stay linked.
  ipc::InjectFailure("Local\\XN4_CORVANE_INT", 1);
  auto m = Make();
  EXPECT_FALSE(m->Start([](size_t) { return 400; }));
  EXPECT_EQ(boxes, (std::vector<std::string>{"Initializing the Corvane shared memory failed (Error: -5)"}));
  EXPECT_NE(m->area(kUsint).handle, 0);
  EXPECT_EQ(m->area(kInt).handle, 0);
  EXPECT_EQ(m->area(kString).handle, 0);
  EXPECT_NE(m->group(kBool).label.textColour(), monitors::Rgb(127, 0, 0));
  EXPECT_EQ(m->group(kString).list.GetItemCount(), 20);
  // Drops the start-up message so that the comparison below sees the write's message alone.
  boxes.clear();
  m->SetVisiblePage(2);
  Edit(*m, kString, 0, "text");
  EXPECT_EQ(boxes, (std::vector<std::string>{"Write to memory Error: -1"}));
}

}  // namespace
}  // namespace monitors_test
