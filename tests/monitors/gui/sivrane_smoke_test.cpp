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
  // Its size in dialog units, or more where its content needs more.
  EXPECT_GE(dlg->GetClientSize().x, dlg->ConvertDialogToPixels(wxSize(707, 334)).x);
  EXPECT_GE(dlg->GetClientSize().y, dlg->ConvertDialogToPixels(wxSize(707, 334)).y);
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
  const wxSize least = dlg->ConvertDialogToPixels(wxSize(707, 334));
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

}  // namespace
}  // namespace monitors_test

int main(int argc, char** argv) {
  wxLog::SetActiveTarget(new wxLogStderr);
  return z8test::RunWindowTests(argc, argv, "sivrane-gui");
}
