// The first run as its user sees it, on an X server of the depth that
// scripts/run.sh gives it: the main window started as the runtime program
// starts it, with the real supervisor running the sample, shows task 1's
// row running (in the list's cells and in the window's pixels) and every
// cell of that row whole, and its menus drop down drawn when their titles
// are clicked.
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_test_main.h"
#include "list_screenshot.h"
#include "main_frame.h"
#include "rt/host.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "sample_app.h"
#include "test_util.h"
#include "x_screen.h"
#include "z8/registry.h"
#include "z8/taskstartstop.h"
#include "z8/vmclock.h"

namespace {

using namespace z8test;

// Pixels of an image by how they look: near black, light, and all.
struct Tones {
  long black = 0, light = 0, all = 0;
};
Tones ToneCount(const wxImage& image) {
  Tones t;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      int sum = image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y);
      t.black += sum < 3 * 40;
      t.light += sum > 3 * 170;
      ++t.all;
    }
  }
  return t;
}

// The colour most pixels of an image have.
wxColour Ground(const wxImage& image) {
  std::map<unsigned long, long> count;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      ++count[(static_cast<unsigned long>(image.GetRed(x, y)) << 16) | (image.GetGreen(x, y) << 8) |
              image.GetBlue(x, y)];
    }
  }
  auto most = std::max_element(count.begin(), count.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == count.end() ? wxColour(0, 0, 0)
                             : wxColour((most->first >> 16) & 255, (most->first >> 8) & 255, most->first & 255);
}

bool Inked(const wxImage& image, int x, int y, const wxColour& ground) {
  return std::abs(image.GetRed(x, y) - ground.Red()) + std::abs(image.GetGreen(x, y) - ground.Green()) +
             std::abs(image.GetBlue(x, y) - ground.Blue()) > 60;
}

// The menu bar's titles where they are drawn: runs of inked columns, apart
// from each other by more than the gap between two letters.
std::vector<wxRect> TitlesDrawn(const wxImage& bar) {
  wxColour ground = Ground(bar);
  std::vector<wxRect> titles;
  int gap = 1000;
  for (int x = 0; x < bar.GetWidth(); ++x) {
    bool inked = false;
    for (int y = 2; y < bar.GetHeight() - 2 && !inked; ++y) inked = Inked(bar, x, y, ground);
    if (!inked) {
      ++gap;
      continue;
    }
    if (gap > 8) titles.emplace_back(x, 0, 0, bar.GetHeight());
    titles.back().SetRight(x);
    gap = 0;
  }
  return titles;
}

// Bands of rows holding ink inside a dropped-down menu (its labels and
// separators), its border left out.
int InkedBands(const wxImage& menu) {
  wxColour ground = Ground(menu);
  int bands = 0;
  bool in = false;
  for (int y = 3; y < menu.GetHeight() - 3; ++y) {
    bool inked = false;
    for (int x = 3; x < menu.GetWidth() - 3 && !inked; ++x) inked = Inked(menu, x, y, ground);
    bands += inked && !in;
    in = inked;
  }
  return bands;
}

// The main window over a folder holding the sample, started as the runtime
// program starts it: the configuration read, the runtime and the
// application started by the window's own messages.
class SampleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* plugin : {"ruve_tevrin.so", "Fb_Ostrel.so"}) {
      std::filesystem::copy_file(std::string(CORVANE_BIN_DIR) + "/" + plugin, dir_.file(plugin));
    }
    bool configWritten = false;
    ASSERT_EQ(sample::WriteSample(dir_.path(), &configWritten), "");
    SetPluginFolder(dir_.path().c_str());
    VmAnchorClock();
    ModbusSetTransportHooks(ModbusClientTransport());
    InstallTaskControl();
    frame_ = new CMainFrame(dir_.path(), [this](const std::string& text, const std::string&, BoxKind) {
      boxes_.push_back(text);
      return BoxAnswer::kOk;
    });
    frame_->model().document().Open();
    frame_->Show(true);
    frame_->PostRuntime(WM_START_RUNTIME, 0, 0);
    frame_->PostRuntime(WM_START_APPLICATION, 0, 0);
    frame_->BuildHelpMenu();
    Pump(5);
  }
  void TearDown() override {
    if (wxTopLevelWindows.Find(frame_)) {
      SendRemoteCommand(RT_WINDOW_CLASS, WM_REMOTE_COMMAND, 0, 0);
      EXPECT_TRUE(PumpUntil([&] { return !wxTopLevelWindows.Find(frame_); }, 30000)) << "the frame went";
    }
    EXPECT_TRUE(WaitRuntimeEnded(30000));
    EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0]);
    g_runtimeStopFlag.store(0);
    SetPluginFolder(nullptr);
  }

  // The runtime keeps its log and finds its task files in its working
  // folder: the test's own.
  TempDir dir_{true};
  CMainFrame* frame_ = nullptr;
  std::vector<std::string> boxes_;
};

TEST_F(SampleWindow, StatusShowsTaskOneRunningWholeAndDrawn) {
  CTaskList* list = frame_->tabs()->taskList();
  auto cell = [&](int column) { return list->GetItemText(0, column).ToStdString(); };
  // The Status view's first row once the sample's cycles are measured.
  ASSERT_TRUE(PumpUntil([&] { return cell(5) != kNoValue && cell(8) != kNoValue && cell(8) != "0"; }, 20000))
      << "thread " << cell(2) << ", task " << cell(3);
  EXPECT_EQ(cell(1), "SAMPLE");
  EXPECT_EQ(cell(2), "RUNNING");
  EXPECT_EQ(cell(3), "RUNNING");
  EXPECT_EQ(cell(4), "10.000") << "the set cycle time";
  EXPECT_EQ(cell(13), "COLD");
  // At the window's first size no cell of the row is cut.
  for (int c = 0; c < kTaskListColumnCount; ++c) {
    SCOPED_TRACE(kTaskListColumns[c].title);
    EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(list->GetItemText(0, c)).GetWidth());
  }

  // The window's pixels: the size of its client area, not a blank frame,
  // and the list's rows drawn with their texts.
  Pump(5);
  wxImage window = CaptureWindow(frame_, "sample_window_screenshot.png");
  EXPECT_EQ(window.GetSize(), frame_->GetClientSize());
  Tones tones = ToneCount(window);
  EXPECT_LT(tones.black, tones.all / 2) << "not a black frame";
  EXPECT_LT(tones.light, tones.all * 99 / 100) << "not an empty frame";
  ExpectRowsDrawn(list, CaptureList(list, "sample_window_list.png"));
}

// Each menu of the bar, its title clicked as a user clicks it (through the
// X server's input), drops down under its title drawn: not a black
// rectangle, not the pixels that were there before, a band of ink for
// every item's label. Escape closes it again.
TEST_F(SampleWindow, MenusDropDownDrawnUnderTheirTitles) {
  wxMenuBar* bar = frame_->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  wxMenu* opened = nullptr;
  bool closed = false;
  frame_->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    opened = e.GetMenu();
    e.Skip();
  });
  frame_->Bind(wxEVT_MENU_CLOSE, [&](wxMenuEvent& e) {
    closed = true;
    e.Skip();
  });
  Pump(5);
  const wxRect barRect = bar->GetScreenRect();
  std::vector<wxRect> titles = TitlesDrawn(CaptureScreen(barRect, "sample_menu_bar.png"));
  ASSERT_EQ(titles.size(), bar->GetMenuCount()) << "each title drawn on the bar";

  const wxSize screen = wxGetDisplaySize();
  wxUIActionSimulator user;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
    const std::string title = bar->GetMenuLabelText(i).ToStdString();
    SCOPED_TRACE(title);
    wxMenu* menu = bar->GetMenu(i);
    int labels = 0;
    for (wxMenuItem* item : menu->GetMenuItems()) labels += !item->IsSeparator();

    const wxImage before = ReadScreen(wxRect(wxPoint(0, 0), screen));
    const wxPoint at = barRect.GetPosition() + titles[i].GetPosition() + wxPoint(titles[i].width / 2, barRect.height / 2);
    opened = nullptr;
    closed = false;
    user.MouseMove(at);
    Pump(2);
    user.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return opened == menu; }, 5000)) << "the menu opened";

    // The dropped-down menu once its pixels reached the server.
    wxRect drop;
    wxImage image;
    int changed = 0;
    auto drawn = [&] {
      std::vector<wxRect> popups = PopupRects();
      if (popups.empty()) return false;
      drop = popups.back();
      image = ReadScreen(drop);
      changed = 0;
      for (int y = 0; y < drop.height; ++y) {
        for (int x = 0; x < drop.width; ++x) {
          changed += drop.x + x < screen.x && drop.y + y < screen.y &&
                     Inked(image, x, y, wxColour(before.GetRed(drop.x + x, drop.y + y),
                                                 before.GetGreen(drop.x + x, drop.y + y),
                                                 before.GetBlue(drop.x + x, drop.y + y)));
        }
      }
      return changed > drop.width * drop.height / 50 && InkedBands(image) >= labels;
    };
    bool shown = PumpUntil(drawn, 5000);
    SavePng(image, "sample_menu_" + std::to_string(i) + ".png");
    ASSERT_FALSE(drop.IsEmpty()) << "a menu window on the screen";
    EXPECT_TRUE(shown) << "drawn: " << changed << " pixels changed, " << InkedBands(image) << " bands of ink for "
                       << labels << " labels";
    EXPECT_GE(drop.y, barRect.GetBottom() - 2) << "below the bar";
    EXPECT_LE(std::abs(drop.x - (barRect.x + titles[i].x)), 30) << "under its title";
    Tones tones = ToneCount(image);
    EXPECT_LT(tones.black, tones.all / 4) << "not a black rectangle";
    EXPECT_LT(tones.light, tones.all * 99 / 100) << "not an empty one";

    user.Char(WXK_ESCAPE);
    EXPECT_TRUE(PumpUntil([&] { return closed && PopupRects().empty(); }, 5000)) << "Escape closes it";
  }
}

}  // namespace

int main(int argc, char** argv) { return z8test::RunWindowTests(argc, argv, "samplewin"); }
