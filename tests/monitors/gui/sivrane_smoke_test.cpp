// Sivrane's window under Xvfb over a seeded tag memory: caption, groups,
// display modes, rows and values after one tick, a mode switch, a cell
// edited with the mouse and keys, and a label "Err 5" in dark red
// (screenshots kept as sivrane.png and sivrane_label.png beside the tests),
// and the window shown whole at the first size.
#include <wx/log.h>
#include <wx/statbox.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_test_main.h"
#include "layout_probe.h"
#include "platform/tavrimmem.h"
#include "sivrane_dlg.h"
#include "widget_probe.h"

namespace monitors_test {
namespace {

using sivrane::kTables;
constexpr size_t kDo = 0, kDi = 1, kAi = 2;

TEST(SivraneWindow, GroupsModesValuesEditsAndAnErrorLabel) {
  for (uint8_t a = 0; a < 20; ++a) ASSERT_EQ(sm_WriteOneBitExt(0, a, a % 2), SM_OK);
  const uint16_t regs[] = {0x5678, 0x1234};
  ASSERT_EQ(sm_WriteInt16RegsExt(2, 0, 2, regs), SM_OK);
  const uint8_t text[256] = {'S', 'i', 'v', 'r', 'a', 'n', 'e'};
  ASSERT_EQ(sm_WriteStrRegsExt(0, 256, text), SM_OK);

  auto* dlg = new CSivraneDlg(nullptr);
  dlg->Show();
  Pump();
  EXPECT_EQ(dlg->GetTitle(), "Sivrane");
  // Its size in dialog units (no more than the screen holds), or more where
  // its content needs more.
  EXPECT_GE(dlg->GetClientSize().x, LeastClientSize(dlg, wxSize(707, 334)).x);
  EXPECT_GE(dlg->GetClientSize().y, LeastClientSize(dlg, wxSize(707, 334)).y);
  EXPECT_TRUE(dlg->timerRunning());
  for (size_t i = 0; i < sivrane::kTableCount; ++i) {
    SCOPED_TRACE(kTables[i].caption);
    auto* box = dynamic_cast<wxStaticBox*>(dlg->list(i)->GetParent());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetLabel(), kTables[i].caption);
    EXPECT_EQ(dlg->list(i)->GetId(), kTables[i].listId);
    EXPECT_EQ(dlg->startEdit(i)->GetValue(), "0");
    EXPECT_EQ(dlg->quantityEdit(i)->GetValue(), "20");
    for (size_t b = 0; b < kTables[i].modes.size(); ++b) {
      EXPECT_EQ(dlg->radio(i, b)->GetLabel(), kTables[i].modes[b].caption);
      EXPECT_EQ(dlg->radio(i, b)->GetValue(), b == kTables[i].defaultMode);
    }
  }

  dlg->Tick();
  EXPECT_EQ(dlg->list(kDo)->model().GetItemText(3, 1), "1");
  EXPECT_EQ(dlg->list(kAi)->model().GetItemText(0, 1), "22136");
  EXPECT_EQ(dlg->list(4)->model().GetItemText(0, 1), "Sivrane");

  // The "Long" button: pairs of registers from the next tick on.
  wxRadioButton* longMode = dlg->radio(kAi, 3);
  longMode->SetValue(true);
  wxCommandEvent chosen(wxEVT_RADIOBUTTON, longMode->GetId());
  chosen.SetEventObject(longMode);
  longMode->GetEventHandler()->ProcessEvent(chosen);
  dlg->Tick();
  EXPECT_EQ(dlg->list(kAi)->model().GetItemText(0, 1), "305419896");
  EXPECT_EQ(dlg->list(kAi)->model().GetItemText(1, 1), "");

  // A DO cell edited with the mouse and Enter reaches the tag memory.
  CReportCtrl* list = dlg->list(kDo);
  Click(list, 4, 1);
  Click(list, 4, 1);
  ASSERT_NE(list->editorWindow(), nullptr);
  list->editorWindow()->ChangeValue("7");
  Key(list->editorWindow(), WXK_RETURN);
  uint8_t bit = 0;
  ASSERT_EQ(sm_ReadBitsExt(0, 4, 1, &bit), SM_OK);
  EXPECT_EQ(bit, 1) << "\"Bool\" writes 1 for any value but 0";

  // DI from 65530: the reads past the table fail, the label says so in dark red.
  dlg->startEdit(kDi)->SetValue("65530");
  dlg->quantityEdit(kDi)->SetValue("10");
  wxWindow* set = dlg->FindWindow(kTables[kDi].setId);
  ASSERT_NE(set, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, kTables[kDi].setId);
  click.SetEventObject(set);
  set->GetEventHandler()->ProcessEvent(click);
  dlg->Tick();
  CxStatic* label = dlg->label(kDi);
  EXPECT_EQ(label->model().text(), "Err 5");
  const wxRect whole(wxPoint(0, 0), label->GetClientSize());
  wxImage shot = CaptureShowing(label, "sivrane_label.png", whole, monitors::Rgb(127, 0, 0), 21, 30);
  EXPECT_GT(PixelsOf(shot, whole, monitors::Rgb(127, 0, 0), 30), 20) << "\"Err 5\" in dark red";
  CaptureShowing(dlg, "sivrane.png", wxRect(), 0, 0);

  dlg->Destroy();
  Pump();
  sm_CloseExt();
}

// At the size it opens with, the window shows every group whole: its
// border, caption, edits, button, display modes and list with all 20 rows
// and both column titles (screenshot sivrane_whole.png).
TEST(SivraneWindow, EveryControlIsShownWholeAtTheFirstSize) {
  auto* dlg = new CSivraneDlg(nullptr);
  dlg->Show();
  Pump();
  const wxSize client = dlg->GetClientSize();
  const wxSize least = LeastClientSize(dlg, wxSize(707, 334));
  EXPECT_GE(client.x, least.x);
  EXPECT_GE(client.y, least.y);
  const std::vector<std::string> faults = LayoutFaults(dlg);
  EXPECT_TRUE(faults.empty()) << Lines(faults);
  CaptureShowing(dlg, ShotName("sivrane_whole"), wxRect(), 0, 0);
  dlg->Destroy();
  Pump();
  sm_CloseExt();
}

// The same with a wider font, as another machine may have (screenshot
// sivrane_whole_mono.png).
TEST(SivraneLayout, EveryControlIsShownWholeWithAnotherFont) {
  if (std::getenv(kOtherFontVariable)) GTEST_SKIP() << "this is the run under the other font";
  EXPECT_EQ(RunUnderOtherFont("SivraneWindow.EveryControlIsShownWholeAtTheFirstSize"), 0);
}

// The same with the toolkit's fonts a quarter larger (screenshot
// sivrane_whole_large.png): the window still fits the screen.
TEST(SivraneLayout, EveryControlIsShownWholeWithALargerFont) {
  if (std::getenv(kOtherFontVariable)) GTEST_SKIP() << "this is the run under the other font";
  EXPECT_EQ(RunUnderLargerFont("SivraneWindow.EveryControlIsShownWholeAtTheFirstSize"), 0);
}

// A value cell opened for editing in each list, the string register's as
// long as the register holds: the editor lies inside its list, so what is
// typed and the caret stay in sight (screenshot sivrane_editing.png).
TEST(SivraneWindow, AnEditedCellShowsItsEditorWhole) {
  uint8_t text[256] = {};
  for (int i = 0; i < 255; ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
  ASSERT_EQ(sm_WriteStrRegsExt(1, 256, text), SM_OK);
  auto* dlg = new CSivraneDlg(nullptr);
  dlg->Show();
  Pump();
  dlg->Tick();
  Pump();
  for (size_t t = 0; t < sivrane::kTableCount; ++t) {
    SCOPED_TRACE(kTables[t].caption);
    CReportCtrl* list = dlg->list(t);
    Click(list, 1, 1);
    Click(list, 1, 1);
    ASSERT_NE(list->editorWindow(), nullptr);
    ASSERT_TRUE(list->editorWindow()->IsShown());
    Pump();
    const std::vector<std::string> faults = LayoutFaults(dlg);
    EXPECT_TRUE(faults.empty()) << Lines(faults);
    if (t + 1 == sivrane::kTableCount) CaptureShowing(dlg, "sivrane_editing.png", wxRect(), 0, 0);
    Key(list->editorWindow(), WXK_ESCAPE);
    EXPECT_FALSE(list->editorWindow()->IsShown());
  }
  dlg->Destroy();
  Pump();
  sm_CloseExt();
}

// The operator's ordinary course: every display mode chosen in turn, each
// list set to other quantities, the window made larger and back; every
// control stays whole throughout.
TEST(SivraneWindow, EveryControlStaysWholeThroughTheOperatorsActions) {
  auto* dlg = new CSivraneDlg(nullptr);
  dlg->Show();
  Pump();
  const wxSize first = dlg->GetClientSize();
  auto judge = [&](const std::string& after) {
    dlg->Tick();
    Pump();
    const std::vector<std::string> faults = LayoutFaults(dlg);
    EXPECT_TRUE(faults.empty()) << "after " << after << ":\n" << Lines(faults);
  };
  for (size_t t = 0; t < sivrane::kTableCount; ++t) {
    for (size_t b = 0; b < kTables[t].modes.size(); ++b) {
      wxRadioButton* r = dlg->radio(t, b);
      r->SetValue(true);
      wxCommandEvent chosen(wxEVT_RADIOBUTTON, r->GetId());
      chosen.SetEventObject(r);
      r->GetEventHandler()->ProcessEvent(chosen);
      judge(kTables[t].modes[b].caption);
    }
  }
  for (const char* quantity : {"0", "5", "20"}) {
    for (size_t t = 0; t < sivrane::kTableCount; ++t) {
      dlg->startEdit(t)->SetValue("4294967295");
      dlg->quantityEdit(t)->SetValue(quantity);
      wxWindow* set = dlg->FindWindow(kTables[t].setId);
      ASSERT_NE(set, nullptr);
      wxCommandEvent click(wxEVT_BUTTON, kTables[t].setId);
      click.SetEventObject(set);
      set->GetEventHandler()->ProcessEvent(click);
    }
    judge(std::string("Set with quantity ") + quantity);
  }
  dlg->SetClientSize(first + wxSize(40, 200));
  Pump(10);
  judge("the window made larger");
  dlg->SetClientSize(first);
  Pump(10);
  EXPECT_EQ(dlg->GetClientSize(), first);
  judge("the window made its first size again");
  dlg->Destroy();
  Pump();
  sm_CloseExt();
}

// A list longer than it shows: a click on the row it shows only in part
// scrolls that row into view, so the editor the second click opens lies
// whole inside the list.
TEST(SivraneWindow, AnEditorOnARowShownInPartLiesWholeInItsList) {
  auto* dlg = new CSivraneDlg(nullptr);
  dlg->Show();
  Pump();
  for (size_t t = 0; t < sivrane::kTableCount; ++t) {
    SCOPED_TRACE(kTables[t].caption);
    CReportCtrl* list = dlg->list(t);
    dlg->quantityEdit(t)->SetValue("100");
    wxWindow* set = dlg->FindWindow(kTables[t].setId);
    ASSERT_NE(set, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, kTables[t].setId);
    click.SetEventObject(set);
    set->GetEventHandler()->ProcessEvent(click);
    Pump();
    // The first row not shown whole; a list whose rows end at its edge
    // gets a few pixels less, so that one row shows in part.
    const int whole = (list->GetClientSize().y - list->headerHeight()) / list->rowHeight();
    if (list->headerHeight() + whole * list->rowHeight() == list->GetClientSize().y) {
      list->SetMinSize(list->GetSize() - wxSize(0, list->rowHeight() / 2));
      list->SetSize(list->GetSize() - wxSize(0, list->rowHeight() / 2));
      Pump();
    }
    const int part = list->topRow() + (list->GetClientSize().y - list->headerHeight()) / list->rowHeight();
    ASSERT_LT(list->CellRect(part, 1).y, list->GetClientSize().y);
    ASSERT_GT(list->CellRect(part, 1).GetBottom(), list->GetClientSize().y - 1);
    // Both clicks at the row where it is shown at the time.
    Click(list, part, 1);
    Pump();
    Click(list, part, 1);
    ASSERT_NE(list->editorWindow(), nullptr);
    ASSERT_TRUE(list->editorWindow()->IsShown());
    const wxRect editor = list->editorWindow()->GetRect();
    EXPECT_TRUE(wxRect(wxPoint(0, 0), list->GetClientSize()).Contains(editor))
        << "the editor at " << RectText(editor) << " in a client area of " << list->GetClientSize().x << "x"
        << list->GetClientSize().y;
    Key(list->editorWindow(), WXK_ESCAPE);
  }
  dlg->Destroy();
  Pump();
  sm_CloseExt();
}

}  // namespace
}  // namespace monitors_test

int main(int argc, char** argv) {
  wxLog::SetActiveTarget(new wxLogStderr);
  return z8test::RunWindowTests(argc, argv, "sivrane-gui");
}
