// Whether a window shows every control whole, judged with the toolkit's own
// rectangles and text extents: each shown control lies inside its parent's
// client area (a group box's inside below its caption), no two shown
// siblings overlap, every caption, radio label and button text fits its
// control, every column title of a report list fits its column and shows
// in the list, and each list shows all its rows whole. Each fault comes
// back as one line naming the controls.
#pragma once

#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/renderer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "report_ctrl.h"
#include "test_util.h"

namespace monitors_test {

// Where `w` lies on the screen. A group box's own screen position is that
// of the inner area its controls are placed in (below its caption); its
// frame lies where its parent put it.
inline wxRect ScreenRectOf(wxWindow* w) {
  if (dynamic_cast<wxStaticBox*>(w) && w->GetParent()) {
    return wxRect(w->GetParent()->ClientToScreen(w->GetPosition()), w->GetSize());
  }
  return w->GetScreenRect();
}

inline std::string Describe(wxWindow* w) {
  std::string kind = w->GetClassInfo() ? wxString(w->GetClassInfo()->GetClassName()).utf8_string() : "?";
  std::string text;
  if (auto* c = dynamic_cast<wxControl*>(w)) text = c->GetLabel().utf8_string();
  const wxRect r = ScreenRectOf(w);
  return kind + " " + std::to_string(w->GetId()) + (text.empty() ? "" : " \"" + text + "\"") + " at (" +
         std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height) + ")";
}

inline std::string RectText(const wxRect& r) {
  return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height) + ")";
}

// The part of `parent` (in screen coordinates) its children may cover: the
// client area; for a group box, the area inside its frame and below its
// caption, which starts at the box's client origin and keeps the frame's
// side width from the other three edges.
inline wxRect InsideOf(wxWindow* parent) {
  const wxPoint origin = parent->ClientToScreen(wxPoint(0, 0));
  if (dynamic_cast<wxStaticBox*>(parent)) {
    const wxRect outer = ScreenRectOf(parent);
    const int side = origin.x - outer.x;
    return wxRect(origin, wxPoint(outer.GetRight() - side, outer.GetBottom() - side));
  }
  return wxRect(origin, parent->GetClientSize());
}

// The width a control needs besides its text: a radio button's indicator,
// a group box's frame on either side.
inline int Decoration(wxWindow* w) {
  if (dynamic_cast<wxRadioButton*>(w)) return wxRendererNative::Get().GetCheckBoxSize(w).x;
  if (auto* box = dynamic_cast<wxStaticBox*>(w)) {
    int top = 0, other = 0;
    box->GetBordersForSizer(&top, &other);
    const int side = box->ClientToScreen(wxPoint(0, 0)).x - ScreenRectOf(box).x;
    return 2 * std::max(other, side);
  }
  return 0;
}

inline void CheckText(wxWindow* w, std::vector<std::string>* faults) {
  const bool labelled = dynamic_cast<wxStaticBox*>(w) || dynamic_cast<wxRadioButton*>(w) ||
                        dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxButton*>(w);
  if (!labelled) return;
  const wxString label = static_cast<wxControl*>(w)->GetLabelText();
  if (label.empty()) return;
  const wxSize extent = w->GetTextExtent(label);
  const wxSize size = w->GetSize();
  if (extent.x + Decoration(w) > size.x || extent.y > size.y) {
    faults->push_back(Describe(w) + ": its text needs " + std::to_string(extent.x + Decoration(w)) + "x" +
                      std::to_string(extent.y));
  }
  // The toolkit's own measure of what shows the text whole (a button's may
  // ask for more than its text, to look like its neighbours).
  if (!dynamic_cast<wxButton*>(w)) {
    const wxSize best = w->GetBestSize();
    if (best.x > size.x || best.y > size.y) {
      faults->push_back(Describe(w) + ": the toolkit wants " + std::to_string(best.x) + "x" + std::to_string(best.y));
    }
  }
}

inline void CheckList(CReportCtrl* list, std::vector<std::string>* faults) {
  monitors::ReportCtrlModel& m = list->model();
  // The header draws its titles this far in from a column's sides.
  const int margin = CReportCtrl::kTitleMargin;
  const wxSize client = list->GetClientSize();
  int left = 0;
  for (int c = 0; c < m.GetColumnCount(); ++c) {
    // The title shows whole in its column and in the list's client area
    // (a column may reach past it).
    const std::string& title = m.Column(c).title;
    const int needs = list->GetTextExtent(wxString::FromUTF8(title)).x + 2 * margin;
    const int room = std::min(m.Column(c).width, client.x - left);
    if (needs > room) {
      faults->push_back(Describe(list) + ": column \"" + title + "\" shows " + std::to_string(room) +
                        " of its width, its title needs " + std::to_string(needs));
    }
    left += m.Column(c).width;
  }
  const int bottom = list->headerHeight() + m.GetItemCount() * list->rowHeight();
  if (bottom > client.y) {
    faults->push_back(Describe(list) + ": its " + std::to_string(m.GetItemCount()) + " rows end at " +
                      std::to_string(bottom) + ", its client area at " + std::to_string(client.y));
  }
}

// The faults of the shown controls under `parent`, recursively; a
// notebook's pages other than the selected one are left out (they are
// judged when shown).
inline void CheckChildren(wxWindow* parent, std::vector<std::string>* faults) {
  std::vector<wxWindow*> shown;
  for (wxWindow* w : parent->GetChildren()) {
    if (w->IsTopLevel() || !w->IsShown()) continue;
    if (auto* book = dynamic_cast<wxNotebook*>(parent); book && w != book->GetCurrentPage()) continue;
    shown.push_back(w);
  }
  const wxRect inside = InsideOf(parent);
  for (size_t i = 0; i < shown.size(); ++i) {
    wxWindow* w = shown[i];
    const wxRect r = ScreenRectOf(w);
    if (!inside.Contains(r)) {
      faults->push_back(Describe(w) + " is not inside " + Describe(parent) + " whose inside is " + RectText(inside));
    }
    for (size_t j = 0; j < i; ++j) {
      if (r.Intersects(ScreenRectOf(shown[j]))) {
        faults->push_back(Describe(w) + " overlaps " + Describe(shown[j]));
      }
    }
    CheckText(w, faults);
    if (auto* list = dynamic_cast<CReportCtrl*>(w)) CheckList(list, faults);
    CheckChildren(w, faults);
  }
}

// The faults of a top-level window: it lies on the display's work area and
// its controls are shown whole.
inline std::vector<std::string> LayoutFaults(wxWindow* top) {
  std::vector<std::string> faults;
  const wxRect display = wxGetClientDisplayRect();
  if (!display.Contains(ScreenRectOf(top))) {
    faults.push_back(Describe(top) + " is not on the display's work area " + RectText(display));
  }
  CheckChildren(top, &faults);
  return faults;
}

// The least client size a dialog of `dialogUnits` opens with: that size in
// its font, but no more than the display's work area holds (the content
// may still ask for more).
inline wxSize LeastClientSize(wxWindow* dialog, const wxSize& dialogUnits) {
  const wxSize room = wxGetClientDisplayRect().GetSize() - (dialog->GetSize() - dialog->GetClientSize());
  const wxSize least = dialog->ConvertDialogToPixels(dialogUnits);
  return wxSize(std::min(least.x, room.x), std::min(least.y, room.y));
}

inline std::string Lines(const std::vector<std::string>& faults) {
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  return all;
}

// Set in a run under another machine's font (below): its name.
inline const char* kOtherFontVariable = "MONITORS_TEST_FONT";

// A screenshot's file name, marked with the font of the run.
inline std::string ShotName(const std::string& base) {
  const char* font = std::getenv(kOtherFontVariable);
  return base + (font && *font ? std::string("_") + font : std::string()) + ".png";
}

// Runs this test program's tests that match `filter` once more in a child
// process, on the same display, with `variables` added to its environment
// (each "NAME=value"; one of them names the run for kOtherFontVariable) and
// FONTCONFIG_FILE taken from them alone. The child's exit status, -1 when
// it did not end within two minutes (it is killed then).
inline int RunWithEnvironment(const std::string& filter, const std::vector<std::string>& variables) {
  // Everything the child needs is made before the fork: the toolkit runs
  // threads, so the child only calls exec.
  std::vector<std::string> env = variables;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(variables.begin(), variables.end(),
                                      [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    if (!replaced && name != "FONTCONFIG_FILE=") env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = "monitor-layout", filterArg = "--gtest_filter=" + filter;
  char* argv[] = {name.data(), filterArg.data(), nullptr};
  const pid_t child = fork();
  if (child == 0) {
    execve("/proc/self/exe", argv, envp.data());
    _exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  for (int waited = 0; waited < 120000; waited += 50) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(50 * 1000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// The tests that match `filter` once more with the system's fonts all
// replaced by a wider face ("DejaVu Sans Mono" where it is installed):
// what another machine's default font does to the layout.
inline int RunUnderOtherFont(const std::string& filter) {
  z8test::TempDir dir(false);
  z8test::WriteFileText(dir.file("fonts.conf"), R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <edit name="family" mode="prepend_first" binding="strong"><string>DejaVu Sans Mono</string></edit>
  </match>
</fontconfig>
)");
  return RunWithEnvironment(filter, {"FONTCONFIG_FILE=" + dir.file("fonts.conf"),
                                     std::string(kOtherFontVariable) + "=mono"});
}

// The same with every font of the toolkit a quarter larger, as an
// operator's desktop setting for larger text makes it (GTK's font scale):
// the dialog units grow with the font.
inline int RunUnderLargerFont(const std::string& filter) {
  return RunWithEnvironment(filter, {"GDK_DPI_SCALE=1.25", std::string(kOtherFontVariable) + "=large"});
}

}  // namespace monitors_test
