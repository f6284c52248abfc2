// The list and the label in a window under Xvfb: clicks and keys reach the
// model, the editor lies over its cell, the notices reach the parent, cells
// and label draw in their colours and a dropped bitmap shows (screenshots
// widgets_list.png, widgets_label.png and widgets_bitmap.png kept beside
// the tests).
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_test_main.h"
#include "report_ctrl.h"
#include "test_util.h"
#include "widget_probe.h"
#include "wx_colours.h"
#include "xstatic.h"

namespace monitors_test {
namespace {

constexpr monitors::Colour kDarkRed = monitors::Rgb(127, 0, 0);

// Each test gets a fresh window whose panel stands in for the owner of both controls: its handlers
// only record the notices in edits and sorts and never write to the model, so a test can tell what
// the list does by itself from what it leaves to its owner.
class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The label (y 5 to 29) and the list (y 40 to 440) lie clear of each other inside the frame,
    // because screenshots are read from the screen and would pick up anything lying on top.
    frame = new wxFrame(nullptr, wxID_ANY, "widgets", wxPoint(0, 0), wxSize(500, 500));
    panel = new wxPanel(frame);
    list = new CReportCtrl(panel, 1030, nullptr, wxPoint(10, 40), wxSize(300, 400));
    label = new CxStatic(panel, 1036, "", nullptr, wxPoint(10, 5), wxSize(200, 24), wxALIGN_RIGHT);
    panel->Bind(WM_ITEM_EDITED, [this](wxCommandEvent& e) {
      auto* info = static_cast<monitors::ItemEditedInfo*>(e.GetClientData());
      // The text is copied into the string while the notice is handled, so no pointer from the
      // event is kept.
      edits.push_back(std::to_string(info->row) + "," + std::to_string(info->column) + "," + info->editor->Text());
    });
    // Both numbers of the notice are packed into one: 1 and 1 are recorded as 11.
    panel->Bind(WM_ITEM_SORTED, [this](wxCommandEvent& e) { sorts.push_back(e.GetInt() * 10 + e.GetExtraLong()); });
    monitors::ReportCtrlModel& m = list->model();
    m.InsertColumn(0, "Offset", monitors::Align::kLeft, 75);
    m.InsertColumn(1, "BOOL Value", monitors::Align::kLeft, 225);
    // Row r holds r * 3 in column 1, so row 3 shows "9" and row 5 "15"; the tests rely on these
    // values.
    for (int r = 0; r < 20; ++r) {
      m.InsertItem(r, std::to_string(r));
      m.SetItemText(r, 1, std::to_string(r * 3));
      m.SetItemBkColor(r, 0, m.systemColours().buttonFace);
    }
    m.gridLines = true;
    m.editable = true;
    frame->Show();
    Pump();
  }
  void TearDown() override {
    // Destroying the frame takes the panel, list and label with it. The toolkit may put off
    // deleting a top-level window, so the pump after it lets that happen before the next test.
    frame->Destroy();
    Pump();
  }
  wxFrame* frame = nullptr;
  wxPanel* panel = nullptr;
  CReportCtrl* list = nullptr;
  CxStatic* label = nullptr;
  std::vector<std::string> edits;
  std::vector<long> sorts;
};

TEST_F(Widgets, ClicksAndKeysEditACellAndTheParentHearsOfIt) {
  monitors::ReportCtrlModel& m = list->model();
  Click(list, 3, 1);
  EXPECT_TRUE(m.IsSelected(3));
  EXPECT_FALSE(m.EditorShown());
  Click(list, 3, 1);
  ASSERT_TRUE(m.EditorShown());
  wxTextCtrl* editor = list->editorWindow();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetValue(), "9");
  EXPECT_EQ(editor->GetPosition().x, list->CellRect(3, 1).x);
  EXPECT_EQ(editor->GetPosition().y, list->CellRect(3, 1).y);
  editor->ChangeValue("77");
  Key(editor, WXK_TAB);
  EXPECT_EQ(edits, (std::vector<std::string>{"3,1,77"}));
  EXPECT_EQ(m.editColumn(), 0) << "Tab from the last column goes to column 0";
  EXPECT_EQ(m.GetItemText(3, 1), "9") << "the owner sets the cell";
  // The editor is now on column 0. Esc must close it without a notice, so edits still holds one
  // entry.
  Key(list->editorWindow(), WXK_ESCAPE);
  EXPECT_FALSE(m.EditorShown());
  EXPECT_TRUE(frame->IsShown()) << "Esc closed the editor, nothing else";
  EXPECT_EQ(edits.size(), 1u);

  // A click on the value header sorts by value (hexadecimal texts as
  // numbers) until sorting is switched off.
  m.SetItemText(0, 1, "A");
  // Read as hexadecimal, A is 10 and 10 is 16, so the order begins 6, 9, A, 10, with row 4's "12"
  // (18) next. Sorted as plain text, "10" would come before "6".
  m.SetItemText(1, 1, "10");
  wxMouseEvent header(wxEVT_LEFT_DOWN);
  header.SetPosition(list->CellRect(-1, 1).GetPosition() + wxPoint(10, 3));
  list->GetEventHandler()->ProcessEvent(header);
  EXPECT_EQ(sorts, (std::vector<long>{11}));
  std::vector<std::string> first;
  for (int r = 0; r < 4; ++r) first.push_back(m.GetItemText(r, 1));
  EXPECT_EQ(first, (std::vector<std::string>{"6", "9", "A", "10"}));
  m.DisableHeaderSort();
  list->GetEventHandler()->ProcessEvent(header);
  EXPECT_EQ(sorts.size(), 1u);
}

TEST_F(Widgets, CellsLabelAndADroppedBitmapDrawInTheirColours) {
  label->model().SetTextColour(kDarkRed);
  label->SetFont("Arial", 14, 700);
  label->SetText("Err 5");
  Pump();
  const monitors::ReportCtrlModel& m = list->model();
  // Two pixels are taken off each side to keep the grid lines out of the count.
  const wxRect offset = list->CellRect(5, 0).Deflate(2);
  const wxRect value = list->CellRect(5, 1).Deflate(2);
  const int area = offset.width * offset.height;
  wxImage shot = CaptureShowing(list, "widgets_list.png", offset, m.systemColours().buttonFace, area / 2, 2);
  EXPECT_GT(PixelsOf(shot, offset, m.systemColours().buttonFace, 2), area / 2) << "column 0 in button face";
  // The strip starts 62 pixels into the cell, to the right of the short left-aligned "15", so it
  // should be nearly all background.
  EXPECT_GT(PixelsOf(shot, wxRect(value.x + 60, value.y, 100, value.height), m.systemColours().window, 2),
            100 * value.height / 2);
  const wxRect whole(wxPoint(0, 0), label->GetClientSize());
  wxImage text = CaptureShowing(label, "widgets_label.png", whole, kDarkRed, 21, 30);
  EXPECT_GT(PixelsOf(text, whole, kDarkRed, 30), 20) << "the label's text in dark red";
  // PixelsOf leaves out the last row and column of a rectangle: at 24 pixels high it looks at 59 x
  // 23 = 1357 pixels, of which more than 1200 must be background.
  EXPECT_GT(PixelsOf(text, wxRect(0, 0, 60, text.GetHeight()), label->model().background(), 2), 60 * 20)
      << "right-aligned: the left part is background";

  // A dropped bitmap file (extension in capitals) shows stretched over the
  // label; two files, or another extension, change nothing.
  z8test::TempDir dir(false);
  wxImage picture(4, 4);
  picture.SetRGB(wxRect(0, 0, 4, 4), 0, 0, 255);
  const std::string file = dir.file("PICTURE.BMP");
  ASSERT_TRUE(picture.SaveFile(file, wxBITMAP_TYPE_BMP));
  const std::string other = dir.file("picture.png");  // a bitmap under another extension
  z8test::WriteFileBytes(other, z8test::ReadFileBytes(file));
  label->DropFiles({file, file});
  label->DropFiles({other});
  EXPECT_FALSE(label->model().bitmapMode());
  auto* names = new wxString[1]{wxString::FromUTF8(file)};  // the event owns them
  wxDropFilesEvent drop(wxEVT_DROP_FILES, 1, names);
  label->GetEventHandler()->ProcessEvent(drop);
  EXPECT_TRUE(label->model().bitmapMode());
  label->SetText("");
  // For a 200x24 area this is 4320 of 4800. PixelsOf can count at most 199 x 23 = 4577, so asking
  // for the full area would never succeed.
  const int most = whole.width * whole.height * 9 / 10;
  wxImage picked = CaptureShowing(label, "widgets_bitmap.png", whole, monitors::Rgb(0, 0, 255), most, 2);
  EXPECT_GE(PixelsOf(picked, whole, monitors::Rgb(0, 0, 255), 2), most) << "the picture stretched over the label";
}

}  // namespace
}  // namespace monitors_test

int main(int argc, char** argv) {
  wxLog::SetActiveTarget(new wxLogStderr);  // the toolkit's complaints go to the output, not to a box
  return z8test::RunWindowTests(argc, argv, "monitor-widgets");
}
