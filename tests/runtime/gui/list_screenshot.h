// Reads windows back from the X server and checks what a report list drew:
// each row's first cell holds drawn text, and nothing is drawn below the
// last row.
#pragma once

#include <wx/image.h>
#include <wx/listctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "x_screen.h"

namespace z8test {

// A rectangle of the screen as the X server holds it, kept as a PNG file.
inline wxImage CaptureScreen(const wxRect& rect, const std::string& file) {
  wxImage image = ReadScreen(rect);
  SavePng(image, file);
  return image;
}

// A window's client area, drawn anew first.
inline wxImage CaptureWindow(wxWindow* window, const std::string& file) {
  window->Refresh();
  window->Update();
  return CaptureScreen(wxRect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize()), file);
}

// The list's client area.
inline wxImage CaptureList(wxListCtrl* list, const std::string& file) { return CaptureWindow(list, file); }

inline void ExpectRowsDrawn(wxListCtrl* list, const wxImage& image) {
  wxColour bg = list->GetBackgroundColour();
  auto inked = [&](int x, int y) {
    return std::abs(image.GetRed(x, y) - bg.Red()) + std::abs(image.GetGreen(x, y) - bg.Green()) +
               std::abs(image.GetBlue(x, y) - bg.Blue()) > 60;
  };
  wxRect last;
  for (long r = 0; r < list->GetItemCount(); ++r) {
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(r, row));
    ASSERT_LE(row.GetBottom(), image.GetHeight()) << "row " << r << " is visible";
    int ink = 0;
    for (int y = row.y + 1; y < row.GetBottom() - 1; ++y) {
      for (int x = row.x + 2; x < row.x + list->GetColumnWidth(0) - 2; ++x) ink += inked(x, y);
    }
    EXPECT_GT(ink, 10) << "row " << r << " shows its label";
    last = row;
  }
  EXPECT_GT(image.GetHeight() - last.GetBottom(), 20) << "room below the rows";
  int stray = 0;
  for (int y = last.GetBottom() + 3; y < image.GetHeight() - 2; ++y) {
    for (int x = 2; x < image.GetWidth() - 2; ++x) stray += inked(x, y);
  }
  EXPECT_EQ(stray, 0) << "nothing drawn below the last row";
}

}  // namespace z8test
