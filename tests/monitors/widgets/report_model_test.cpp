// The report list's model: the in-place edit with its mouse and key rules,
// the notices, the cells' colours and the typed sort.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_report.h"

namespace monitors_test {
namespace {

using monitors::ReportKey;

// Joins the list model to a fake editor and host, so a test can type by setting editor.text and
// see what the parent would hear in host.notices. SetUp adds no columns or rows, as some tests
// build their own.
class ReportList : public ::testing::Test {
 protected:
  // Two columns, "Offset" and "Value", rows "0".."n-1" with values "v<r>".
  void Fill(int rows, Align valueAlign = Align::kLeft) {
    // The widths return in the editor's position: an edit in column 1 opens at x 40 and is 120
    // wide.
    list.InsertColumn(0, "Offset", Align::kLeft, 40);
    list.InsertColumn(1, "Value", valueAlign, 120);
    for (int r = 0; r < rows; ++r) {
      list.InsertItem(r, std::to_string(r));
      list.SetItemText(r, 1, "v" + std::to_string(r));
    }
  }
  void SetUp() override {
    list.Attach(&host, &editor);
    list.editable = true;
  }
  std::vector<std::string> Column(int c) const {
    std::vector<std::string> out;
    for (int r = 0; r < list.GetItemCount(); ++r) out.push_back(list.GetItemText(r, c));
    return out;
  }

  ReportCtrlModel list{1030};
  FakeEditor editor;
  FakeHost host;
};

TEST_F(ReportList, AClickSelectsTheNextClickOnAValueEdits) {
  Fill(3);
  list.OnLeftButton(1, 1);
  EXPECT_TRUE(list.IsSelected(1));
  EXPECT_TRUE(list.IsFocused(1));
  EXPECT_EQ(list.editRow(), -1) << "the first click only selects";
  // Row 1 is selected by now, so only the column keeps this click from opening the editor.
  list.OnLeftButton(1, 0);
  EXPECT_EQ(list.editRow(), -1) << "column 0 is never opened by the mouse";
  list.OnLeftButton(1, 1);
  EXPECT_EQ(list.editRow(), 1);
  EXPECT_EQ(list.editColumn(), 1);
  EXPECT_TRUE(list.EditorShown());
  EXPECT_EQ(editor.text, "v1");
  EXPECT_EQ(editor.x, 40);
  EXPECT_EQ(editor.width, 120);

  // A click while an edit is open only closes it (committing).
  editor.text = "new";
  // The row is selected and the column is 1, so without the open edit this click would open one.
  // "new" differs from "v1", which is why closing sends a notice.
  list.OnLeftButton(1, 1);
  EXPECT_EQ(list.editRow(), -1);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].message, monitors::kItemEditedMessage);
  // A click on another row selects it alone; a right click commits and selects.
  list.OnLeftButton(2, 1);
  EXPECT_FALSE(list.IsSelected(1));
  EXPECT_TRUE(list.IsSelected(2));
  // The second click on row 2 opens the edit that the right click below has to commit.
  list.OnLeftButton(2, 1);
  editor.text = "v2 changed";
  list.OnOtherButton(0, 1, true);
  EXPECT_EQ(host.notices.size(), 2u);
  EXPECT_TRUE(list.IsSelected(0));
  // Not editable: nothing opens.
  list.editable = false;
  // The right click has left row 0 selected, so this click would open an edit if the list were
  // still editable.
  list.OnLeftButton(0, 1);
  EXPECT_EQ(list.editRow(), -1);
}

TEST_F(ReportList, EnterSendsOnlyAChangedTextAndTheCellKeepsItsOwn) {
  Fill(2);
  // Opening puts the cell's text into the editor, so Enter straight away finds no difference.
  ASSERT_EQ(list.StartEdit(0, 1), 1);
  EXPECT_TRUE(host.notices.empty());
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kEnter));
  EXPECT_TRUE(host.notices.empty()) << "unchanged text sends nothing";
  EXPECT_FALSE(list.EditorShown());

  ASSERT_EQ(list.StartEdit(0, 1), 1);
  // The comparison with the cell's text is case-sensitive, so this counts as a change.
  editor.text = "V0";  // differs only in case
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kEnter));
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].row, 0);
  EXPECT_EQ(host.notices[0].column, 1);
  EXPECT_EQ(host.notices[0].text, "V0");
  EXPECT_EQ(list.GetItemText(0, 1), "v0") << "the parent decides what the cell shows";
  EXPECT_EQ(list.editRow(), -1);

  // Esc discards.
  ASSERT_EQ(list.StartEdit(1, 1), 1);
  editor.text = "gone";
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kEscape));
  EXPECT_EQ(host.notices.size(), 1u);
  EXPECT_FALSE(list.EditorShown());
}

// OnKeyDown returns true when the list has used the key up and false when the key should go on to
// its normal handling. The checks on the return value matter as much as those on the editor's
// place.
TEST_F(ReportList, TabUpAndDownMoveTheEditor) {
  Fill(3);
  ASSERT_EQ(list.StartEdit(0, 1), 1);
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kTab));
  EXPECT_EQ(list.editRow(), 0);
  EXPECT_EQ(list.editColumn(), 0) << "after the last column, column 0";
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kTab));
  EXPECT_EQ(list.editColumn(), 1);

  EXPECT_FALSE(list.OnKeyDown(ReportKey::kUp)) << "on the first row Up takes its normal course";
  EXPECT_EQ(list.editRow(), 0);
  // Typed after the refused Up, to show that the edit was still open and that the move down
  // commits it.
  editor.text = "changed";
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kDown));
  EXPECT_EQ(list.editRow(), 1);
  EXPECT_EQ(host.notices.size(), 1u) << "moving on commits";
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kDown));
  EXPECT_EQ(list.editRow(), 2);
  // The host is asked to bring the new row into view on each move down. The Tab moves, which stay
  // in row 0, ask for nothing.
  EXPECT_EQ(host.shown, (std::vector<int>{1, 2}));
  EXPECT_FALSE(list.OnKeyDown(ReportKey::kDown)) << "Down on the last row stays";
  EXPECT_EQ(list.editRow(), 2);
  EXPECT_TRUE(list.EditorShown());
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kUp));
  EXPECT_EQ(list.editRow(), 1);
  EXPECT_FALSE(list.OnKeyDown(ReportKey::kOther));
  EXPECT_FALSE(list.OnKeyDown(ReportKey::kSpace)) << "space goes to the editor";

  list.EndEdit(false);
  EXPECT_TRUE(list.OnKeyDown(ReportKey::kSpace)) << "without an edit the space is swallowed";
  // Without an open edit Down is left to the list's normal handling, unlike the space.
  EXPECT_FALSE(list.OnKeyDown(ReportKey::kDown));
}

// Whatever changes the list ends an open edit: a commit for columns, rows,
// texts and sorts, a discard for deleting all rows.
TEST_F(ReportList, OperationsEndAnOpenEdit) {
  Fill(3);
  // The cases run in turn on one list, so each finds the rows and columns the former ones left.
  // The case that empties the list therefore stands last.
  struct Case {
    const char* what;
    std::function<void()> op;
    size_t notices;
  } cases[] = {
      {"SetItemText", [&] { list.SetItemText(2, 1, "x"); }, 1},
      {"InsertItem", [&] { list.InsertItem(3, "3"); }, 1},
      {"InsertColumn", [&] { list.InsertColumn(2, "More"); }, 1},
      {"SortItems", [&] { list.SortItems(0, true); }, 1},
      {"DeleteAllItems", [&] { list.DeleteAllItems(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.notices.clear();
    if (list.GetItemCount() == 0) Fill(3);
    ASSERT_EQ(list.StartEdit(0, 1), 1);
    // Differs from the cell's text, so a commit must send a notice, and none means the text was
    // discarded.
    editor.text = "typed";
    c.op();
    EXPECT_EQ(list.editRow(), -1);
    EXPECT_FALSE(list.EditorShown());
    size_t edits = 0;
    // Only edit notices count, since SortItems also sends a notice of its own about the sort.
    for (const Notice& n : host.notices) edits += n.message == monitors::kItemEditedMessage;
    EXPECT_EQ(edits, c.notices);
  }
}

// A parent that rewrites the list while it handles the notice ends no edit
// a second time.
TEST_F(ReportList, AParentChangingTheListDuringTheNoticeGetsOneNotice) {
  Fill(2);
  // SetItemText ends an open edit, as the test above shows. The list must therefore regard the
  // edit as closed before it sends the notice, or this handler would commit the same text again.
  host.onEdited = [&](const ItemEditedInfo& info) {
    EXPECT_EQ(info.list, &list);
    EXPECT_EQ(info.editor, &editor);
    // The editor still holds the typed text during the notice, so the parent can take it from
    // there and put it into the cell itself.
    list.SetItemText(info.row, 1, info.editor->Text());
  };
  ASSERT_EQ(list.StartEdit(1, 1), 1);
  editor.text = "42";
  // The result 1 tells that there was an edit to end. With none open, EndEdit returns 0.
  EXPECT_EQ(list.EndEdit(true), 1);
  EXPECT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(list.GetItemText(1, 1), "42");
}

TEST_F(ReportList, TheEditorFollowsTheColumnsAlignmentAndImages) {
  Fill(2, Align::kRight);
  ASSERT_EQ(list.StartEdit(0, 0), 1);
  EXPECT_EQ(editor.creates, 1);
  EXPECT_EQ(editor.alignment, Align::kLeft);
  ASSERT_EQ(list.StartEdit(0, 1), 1);
  EXPECT_EQ(editor.creates, 2) << "another alignment: the editor is made anew";
  EXPECT_EQ(editor.alignment, Align::kRight);
  // Same alignment as the editor already has, so it is moved and not made again.
  ASSERT_EQ(list.StartEdit(1, 1), 1);
  EXPECT_EQ(editor.creates, 2);
  EXPECT_EQ(list.StartEdit(1, 1), 1) << "the cell already edited";

  // A cell with an image, with a small image list, moves the editor 16 px.
  list.EndEdit(false);
  list.SetSmallImageList(true);
  // The shift needs both the small image list and an image in the cell: 40 + 16 = 56. Row 1 has no
  // image, so its editor stays at 40.
  list.SetItemImage(0, 1, 0);
  ASSERT_EQ(list.StartEdit(0, 1), 1);
  EXPECT_EQ(editor.x, 56);
  ASSERT_EQ(list.StartEdit(1, 1), 1);
  EXPECT_EQ(editor.x, 40);

  // Outside the list, not editable, or no editor window to be had: no edit.
  list.EndEdit(false);
  EXPECT_EQ(list.StartEdit(2, 1), 0);
  EXPECT_EQ(list.StartEdit(0, 2), 0);
  EXPECT_EQ(list.StartEdit(-1, 0), 0);
  // The existing editor has to go first, because only then must StartEdit call Create, which
  // refuse makes fail.
  editor.Destroy();
  editor.refuse = true;
  EXPECT_EQ(list.StartEdit(0, 1), 0);
  EXPECT_EQ(list.editRow(), -1);
  // With no edit open, text left in the editor must not reach the parent.
  editor.text = "never committed";
  EXPECT_EQ(list.EndEdit(true), 0);
  EXPECT_TRUE(host.notices.empty());
}

TEST_F(ReportList, CellsKeepTheirColours) {
  monitors::SystemColours sys;
  sys.windowText = monitors::Rgb(1, 2, 3);
  sys.window = monitors::Rgb(250, 250, 250);
  sys.buttonFace = monitors::Rgb(200, 200, 200);
  list.SetSystemColours(sys);
  Fill(3);
  EXPECT_EQ(list.ItemTextColor(1, 1), sys.windowText);
  EXPECT_EQ(list.ItemBkColor(1, 1), sys.window);
  EXPECT_TRUE(list.SetItemBkColor(-1, 0, sys.buttonFace)) << "a row outside the list: every row";
  for (int r = 0; r < 3; ++r) EXPECT_EQ(list.ItemBkColor(r, 0), sys.buttonFace);
  EXPECT_TRUE(list.SetItemBkColor(1, 1, monitors::Rgb(9, 9, 9)));
  // The default is a marker and not a colour: asking for the cell's background yields the system's
  // window colour.
  EXPECT_TRUE(list.SetItemBkColor(1, 0, monitors::kDefaultColour));
  EXPECT_EQ(list.ItemBkColor(1, 0), sys.window);
  EXPECT_FALSE(list.SetItemBkColor(0, 2, 0)) << "a column outside the list does nothing";
  // A new column brings the default colours into every row at its place.
  list.InsertColumn(1, "Mid");
  EXPECT_EQ(list.ItemBkColor(1, 1), sys.window);
  EXPECT_EQ(list.ItemBkColor(1, 2), monitors::Rgb(9, 9, 9));
  EXPECT_EQ(list.GetItemText(1, 2), "v1");
  monitors::ReportRowData data;
  // Only the texts are given two entries, so index 2 is just past their end and even index 0 is
  // outside the backgrounds.
  data.text.assign(2, 0);
  EXPECT_THROW(data.TextAt(2), std::invalid_argument);
  EXPECT_THROW(data.BackgroundAt(0), std::invalid_argument);
  EXPECT_EQ(list.DeleteAllItems(), 3);
  EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(ReportList, SortsByTypedComparison) {
  list.InsertColumn(0, "Key");
  list.InsertColumn(1, "Other");
  // The kind of comparison follows from the texts: whole hexadecimal numbers, then decimals, dates
  // or plain text. "10", "9" and "A" are 16, 9 and 10. "2.5" is no whole hexadecimal number, so
  // that list is compared as decimals and -1.5 comes first.
  struct Case {
    std::vector<std::string> texts;
    bool ascending;
    std::vector<std::string> sorted;
  } cases[] = {
      {{"10", "9", "A"}, true, {"9", "A", "10"}},        // hexadecimal
      {{"1.5%", "0.25%"}, true, {"0.25%", "1.5%"}},      // decimal, with a percent sign
      {{"x", "X"}, true, {"X", "x"}},                    // texts, case-sensitive
      {{"10", "9", "A"}, false, {"10", "A", "9"}},
      {{"2.5", "-1.5", "10.25"}, true, {"-1.5", "2.5", "10.25"}},
      {{"2", "-1"}, true, {"2", "-1"}},  // both whole hexadecimal: -1 is 0xFFFFFFFF
      {{"1/2/2003", "12/31/2002", "2002-12-30 13:00"}, true, {"2002-12-30 13:00", "12/31/2002", "1/2/2003"}},
      {{"12/29/1899 18:00", "12/29/1899 6:00", "12/28/1899"}, true,
       {"12/28/1899", "12/29/1899 6:00", "12/29/1899 18:00"}},  // before the epoch, times still order
      {{"", "b", "a", ""}, true, {"", "", "a", "b"}},
  };
  for (const Case& c : cases) {
    list.DeleteAllItems();
    for (size_t i = 0; i < c.texts.size(); ++i) {
      list.InsertItem(static_cast<int>(i), c.texts[i], static_cast<uint32_t>(i));
      // Ties column 1 to the key, so the check after the sort shows that rows move whole and not
      // just their sorted cells.
      list.SetItemText(static_cast<int>(i), 1, "row" + c.texts[i]);
    }
    // The two times on 12/29/1899 test more than the date. Its day number is -1 and the time adds
    // to the size, so 6:00 is -1.25 and 18:00 is -1.75. Comparing these numbers directly would put
    // the evening first.
    ASSERT_TRUE(list.SortItems(0, c.ascending));
    EXPECT_EQ(Column(0), c.sorted);
    for (int r = 0; r < list.GetItemCount(); ++r) EXPECT_EQ(list.GetItemText(r, 1), "row" + list.GetItemText(r, 0));
  }
  // Each row takes its colours and its selection along; the parent hears of
  // the sort.
  list.DeleteAllItems();
  for (const char* t : {"3", "1", "2"}) list.InsertItem(list.GetItemCount(), t);
  // Row 0 holds "3", which the ascending sort moves to row 2. Its colour and selection must be
  // found there.
  list.SetItemBkColor(0, 1, monitors::Rgb(1, 1, 1));
  list.SelectOnly(0);
  host.notices.clear();
  ASSERT_TRUE(list.SortItems(0, true));
  EXPECT_EQ(list.ItemBkColor(2, 1), monitors::Rgb(1, 1, 1));
  EXPECT_TRUE(list.IsSelected(2));
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].message, monitors::kItemSortedMessage);
  // For a sort notice the fake host stores the sorted column as row and the order as column, so 0
  // and 1 mean column 0, ascending.
  EXPECT_EQ(host.notices[0].row, 0);
  EXPECT_EQ(host.notices[0].column, 1);
  // A header click on the column sorted ascending sorts it descending; the
  // next one, or one on another column, ascending.
  list.OnColumnClick(0);
  EXPECT_FALSE(list.sortAscending());
  EXPECT_EQ(Column(0), (std::vector<std::string>{"3", "2", "1"}));
  list.OnColumnClick(0);
  EXPECT_TRUE(list.sortAscending());
  // Leaves column 0 descending, so that the click on column 1 shows a new column starting
  // ascending whatever the last order was.
  list.OnColumnClick(0);
  list.OnColumnClick(1);
  EXPECT_EQ(list.sortColumn(), 1);
  EXPECT_TRUE(list.sortAscending());
  // Changing a row forgets the sort.
  list.SetItemText(0, 1, "x");
  EXPECT_EQ(list.sortColumn(), -1);
  EXPECT_FALSE(list.SortItems(2, true)) << "a column outside the header";
}

TEST_F(ReportList, ASortAfterDisableHeaderSortOnlyEndsTheEdit) {
  Fill(3);
  EXPECT_TRUE(list.DisableHeaderSort());
  EXPECT_FALSE(list.headerClickable());
  ASSERT_EQ(list.StartEdit(2, 1), 1);
  editor.text = "typed";
  host.notices.clear();
  // The refused sort returns false but still commits the open edit first. Had it sorted,
  // descending order would have put "2" into row 0.
  EXPECT_FALSE(list.SortItems(0, false));
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].message, monitors::kItemEditedMessage);
  EXPECT_EQ(list.GetItemText(0, 0), "0");
  // Without a header there is nothing to disable, and the call says so by returning false.
  list.hasHeader = false;
  EXPECT_FALSE(list.DisableHeaderSort());
}

// A long list of equal and mixed keys sorts without deep recursion.
TEST_F(ReportList, ALongListSorts) {
  list.InsertColumn(0, "Key");
  // Every third key is "7" and the others fall from 19999, so the input is nearly in reverse order
  // with thousands of equal keys, a hard case for a simple quicksort.
  for (int i = 0; i < 20000; ++i) list.InsertItem(i, i % 3 == 0 ? "7" : std::to_string(20000 - i));
  ASSERT_TRUE(list.SortItems(0, true));
  for (int r = 1; r < list.GetItemCount(); ++r) {
    // Checking neighbours is enough to show the order. ASSERT stops at the first wrong pair
    // instead of reporting thousands.
    ASSERT_LE(monitors::CompareReportTexts(list.GetItemText(r - 1, 0), list.GetItemText(r, 0)), 0) << r;
  }
}

TEST(ReportDates, ParsedAsDaysSinceTheEpoch) {
  // Day 0 is 12/30/1899 and the time is a fraction of a day: noon is 0.5 and 6:00 PM is 0.75.
  // Before the epoch the fraction is taken away from the day, so 6:00 on day -1 is -1.25. A time
  // alone falls on day 0. With slashes the month comes first, so "1/2/03" is 2 January 2003.
  struct Case {
    const char* text;
    bool ok;
    double days;
  } cases[] = {
      {"12/30/1899", true, 0},          {"1/1/1900", true, 2},
      {"2003-01-05 12:00", true, 37626.5}, {"Jan 5, 2003", true, 37626},
      {"5 January 2003 6:00 PM", true, 37626.75}, {"12:00", true, 0.5},
      {"12/29/1899 6:00", true, -1.25},  {"1/2/03", true, 37623},
      {"2/29/2001", false, 0},          {"13/1/2001", false, 0},
      {"25:00", false, 0},              {"1/2/2003 x", false, 0},
      {"", false, 0},                   {"Janx 5 2003", false, 0},
  };
  for (const Case& c : cases) {
    double d = -99;
    EXPECT_EQ(monitors::ParseReportDate(c.text, &d), c.ok) << c.text;
    // The value is compared only after a successful parse. What a failed one leaves in d is not
    // laid down here.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(d, c.days) << c.text;
    }
  }
}

}  // namespace
}  // namespace monitors_test
