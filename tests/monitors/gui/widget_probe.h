// Driving the monitors' widgets in a window test as an operator would:
// clicks at a cell, keys to the editor, and colours read back from a
// screenshot.
#pragma once

#include <wx/app.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "colours.h"
#include "report_ctrl.h"
#include "x_screen.h"

namespace monitors_test {

inline void Pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
    wxMilliSleep(5);
  }
}

inline void Click(CReportCtrl* list, int row, int column) {
  wxMouseEvent e(wxEVT_LEFT_DOWN);
  e.SetPosition(list->CellRect(row, column).GetPosition() + wxPoint(8, 4));
  e.SetEventObject(list);
  list->GetEventHandler()->ProcessEvent(e);
}

// A key as the toolkit first hands it to the focused editor.
inline void Key(wxWindow* target, int code) {
  wxKeyEvent e(wxEVT_CHAR_HOOK);
  e.m_keyCode = code;
  e.SetEventObject(target);
  target->GetEventHandler()->ProcessEvent(e);
}

// Pixels of `image` inside `r` whose colour is within `slack` of `c`.
inline int PixelsOf(const wxImage& image, const wxRect& r, monitors::Colour c, int slack = 8) {
  int n = 0;
  for (int y = std::max(0, r.y); y < std::min(image.GetHeight(), r.GetBottom()); ++y) {
    for (int x = std::max(0, r.x); x < std::min(image.GetWidth(), r.GetRight()); ++x) {
      n += std::abs(image.GetRed(x, y) - monitors::Red(c)) <= slack &&
           std::abs(image.GetGreen(x, y) - monitors::Green(c)) <= slack &&
           std::abs(image.GetBlue(x, y) - monitors::Blue(c)) <= slack;
    }
  }
  return n;
}

// The window's client area as the X server holds it (read from the server:
// the toolkit's screen context may hand back an earlier picture), kept as
// a PNG file.
inline wxImage CaptureWindow(wxWindow* window, const std::string& file) {
  window->Refresh();
  window->Update();
  Pump(2);
  wxImage image = z8test::ReadScreen(wxRect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize()));
  z8test::SavePng(image, file);
  return image;
}

// The window's screenshot once at least `least` pixels of `r` have colour
// `c`, or the last one after some seconds: a window just shown or changed
// reaches the X server when the toolkit gets round to it.
inline wxImage CaptureShowing(wxWindow* window, const std::string& file, const wxRect& r, monitors::Colour c,
                              int least, int slack = 8) {
  wxImage image;
  for (int i = 0; i < 100; ++i) {
    Pump(2);
    image = CaptureWindow(window, file);
    if (PixelsOf(image, r, c, slack) >= least) break;
    wxMilliSleep(20);
  }
  return image;
}

}  // namespace monitors_test
