// Ardello's window under Xvfb over seeded exchange areas: caption, tabs,
// groups, rows and values after one tick, a cell edited with the mouse and
// keys reaching its area, "Set", the page switch, and a failed link
// (screenshot kept as ardello.png beside the tests), and each page shown
// whole at the first size.
#include <wx/button.h>
#include <wx/log.h>
#include <wx/statbox.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardello_dlg.h"
#include "gui_test_main.h"
#include "layout_probe.h"
#include "platform/corvanesharedmem.h"
#include "platform/ipc.h"
#include "widget_probe.h"

namespace monitors_test {
namespace {

using ardello::kExchangeAreas;
using ardello::kGroups;
constexpr size_t kBool = 0, kDint = 5, kString = 9;

class ArdelloWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < ardello::kAreaCount; ++i) {
      ASSERT_EQ(CVN_LinkCreateSharedMem(kExchangeAreas[i].name, kExchangeAreas[i].totalSize, CVN_LINK_OR_CREATE,
                                        &seed[i]),
                0);
    }
    for (uint8_t r = 0; r < 20; ++r) {
      const uint8_t b = r % 3;
      CVN_WriteToSharedMem(seed[kBool], r, &b, 1);
    }
    const int32_t dint = 123456;
    CVN_WriteToSharedMem(seed[kDint], 4, &dint, 4);
    CVN_WriteToSharedMem(seed[kString], 0, "Corvane", 8);
  }
  void TearDown() override {
    if (dlg) {
      dlg->Destroy();
      Pump();
    }
    for (uint16_t h : seed) CVN_CloseSharedMem(h);
    platform::ipc::ClearFailures();
  }
  void Open() {
    dlg = new CArdelloDlg(nullptr, [this](const std::string& m) { boxes.push_back(m); });
    dlg->Show();
    Pump();
  }
  CReportCtrl* List(size_t g) { return dlg->pageOf(g)->list(g); }

  uint16_t seed[ardello::kAreaCount] = {};
  CArdelloDlg* dlg = nullptr;
  std::vector<std::string> boxes;
};

TEST_F(ArdelloWindow, PagesRowsValuesEditsAndRanges) {
  Open();
  EXPECT_EQ(dlg->GetTitle(), "HMI - Corvane Monitor (Ver 1.0)");
  // Its size in dialog units (no more than the screen holds), or more where
  // its content needs more.
  EXPECT_GE(dlg->GetClientSize().x, LeastClientSize(dlg, wxSize(640, 300)).x);
  EXPECT_GE(dlg->GetClientSize().y, LeastClientSize(dlg, wxSize(640, 300)).y);
  ASSERT_EQ(dlg->tabs()->GetPageCount(), 3u);
  EXPECT_EQ(dlg->tabs()->GetPageText(0), "1-2 Byte");
  EXPECT_EQ(dlg->tabs()->GetPageText(1), "4-8 Byte");
  EXPECT_EQ(dlg->tabs()->GetPageText(2), "String");
  EXPECT_EQ(dlg->tabs()->GetId(), 1041);
  EXPECT_TRUE(dlg->timerRunning());
  EXPECT_TRUE(boxes.empty());
  for (size_t i = 0; i < ardello::kAreaCount; ++i) {
    SCOPED_TRACE(kGroups[i].caption);
    CReportCtrl* list = List(i);
    EXPECT_EQ(list->GetId(), kGroups[i].listId);
    auto* box = dynamic_cast<wxStaticBox*>(list->GetParent());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetLabel(), kGroups[i].caption);
    EXPECT_EQ(dlg->pageOf(i)->startEdit(i)->GetValue(), "0");
    EXPECT_EQ(dlg->pageOf(i)->quantityEdit(i)->GetValue(), "20");
    EXPECT_EQ(list->model().GetItemCount(), 20);
    EXPECT_GT(list->model().Column(1).width, list->model().Column(0).width);
    EXPECT_EQ(dlg->pageOf(i)->label(i)->model().textColour(), monitors::Rgb(127, 0, 0));
  }

  // One tick fills the visible page.
  dlg->Tick();
  EXPECT_EQ(List(kBool)->model().GetItemText(5, 1), "2");
  EXPECT_EQ(List(kDint)->model().GetItemText(1, 1), "");
  const wxRect offset = List(kBool)->CellRect(2, 0).Deflate(2);
  wxImage shot = CaptureShowing(dlg, "ardello.png", wxRect(), 0, 0);
  shot = CaptureShowing(List(kBool), "ardello_bool.png", offset,
                        List(kBool)->model().systemColours().buttonFace, offset.width * offset.height / 2, 2);
  EXPECT_GT(PixelsOf(shot, offset, List(kBool)->model().systemColours().buttonFace, 2),
            offset.width * offset.height / 2);

  // The second tab: its lists are read from now on.
  dlg->tabs()->SetSelection(1);
  Pump();
  EXPECT_EQ(dlg->model().visiblePage(), 1);
  dlg->Tick();
  EXPECT_EQ(List(kDint)->model().GetItemText(1, 1), "123456");
  CaptureShowing(dlg, "ardello_dint.png", wxRect(), 0, 0);

  // A cell edited with the mouse and Enter reaches its area.
  CReportCtrl* dint = List(kDint);
  Click(dint, 3, 1);
  Click(dint, 3, 1);
  ASSERT_NE(dint->editorWindow(), nullptr);
  ASSERT_TRUE(dint->editorWindow()->IsShown());
  dint->editorWindow()->ChangeValue("-77");
  Key(dint->editorWindow(), WXK_RETURN);
  int32_t v = 0;
  ASSERT_EQ(CVN_ReadFromSharedMem(seed[kDint], 12, &v, 4), 0);
  EXPECT_EQ(v, -77);
  EXPECT_TRUE(dlg->IsShown()) << "Enter went to the editor, not to the dialog";
  dlg->Tick();
  EXPECT_EQ(dint->model().GetItemText(3, 1), "-77");

  // "Set" lists 995 to 1004.
  dlg->tabs()->SetSelection(0);
  Pump();
  CExchangePage* page = dlg->pageOf(kBool);
  page->startEdit(kBool)->SetValue("995");
  page->quantityEdit(kBool)->SetValue("10");
  wxCommandEvent set(wxEVT_BUTTON, kGroups[kBool].setId);
  wxWindow* button = page->FindWindow(kGroups[kBool].setId);
  ASSERT_NE(button, nullptr);
  set.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(set);
  ASSERT_EQ(List(kBool)->model().GetItemCount(), 10);
  EXPECT_EQ(List(kBool)->model().GetItemText(9, 0), "1004");
}

TEST_F(ArdelloWindow, AFailedLinkIsToldAndNoTimerRuns) {
  platform::ipc::InjectFailure("Local\\XN4_CORVANE_BOOL", 1);
  Open();
  EXPECT_EQ(boxes, (std::vector<std::string>{"Initializing the Corvane shared memory failed (Error: -5)"}));
  EXPECT_FALSE(dlg->timerRunning());
  EXPECT_EQ(List(kBool)->model().GetItemCount(), 20);
}

// At the size it opens with, each page shows every group whole: its
// border, caption, edits, button and list with all 20 rows and both column
// titles (screenshots ardello_page0.png to ardello_page2.png).
TEST_F(ArdelloWindow, EveryControlIsShownWholeAtTheFirstSize) {
  Open();
  const wxSize client = dlg->GetClientSize();
  const wxSize least = LeastClientSize(dlg, wxSize(640, 300));
  EXPECT_GE(client.x, least.x);
  EXPECT_GE(client.y, least.y);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(ardello::kPageTitles[p]);
    dlg->tabs()->SetSelection(p);
    Pump();
    const std::vector<std::string> faults = LayoutFaults(dlg);
    EXPECT_TRUE(faults.empty()) << Lines(faults);
    CaptureShowing(dlg, ShotName("ardello_page" + std::to_string(p)), wxRect(), 0, 0);
  }
}

// The same with a wider font, as another machine may have (screenshots
// ardello_page0_mono.png to ardello_page2_mono.png).
TEST(ArdelloLayout, EveryControlIsShownWholeWithAnotherFont) {
  if (std::getenv(kOtherFontVariable)) GTEST_SKIP() << "this is the run under the other font";
  EXPECT_EQ(RunUnderOtherFont("ArdelloWindow.EveryControlIsShownWholeAtTheFirstSize"), 0);
}

// The same with the toolkit's fonts a quarter larger (screenshots
// ardello_page0_large.png to ardello_page2_large.png).
TEST(ArdelloLayout, EveryControlIsShownWholeWithALargerFont) {
  if (std::getenv(kOtherFontVariable)) GTEST_SKIP() << "this is the run under the other font";
  EXPECT_EQ(RunUnderLargerFont("ArdelloWindow.EveryControlIsShownWholeAtTheFirstSize"), 0);
}

}  // namespace
}  // namespace monitors_test

int main(int argc, char** argv) {
  wxLog::SetActiveTarget(new wxLogStderr);
  return z8test::RunWindowTests(argc, argv, "ardello-gui");
}
