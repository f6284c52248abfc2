// The main window's status bar: without a size grip. Its panes and their
// texts belong to the frame.
#pragma once

#include <wx/statusbr.h>

class CMyStatusbar : public wxStatusBar {
 public:
  explicit CMyStatusbar(wxWindow* parent, wxWindowID id = wxID_ANY)
      : wxStatusBar(parent, id, wxSTB_DEFAULT_STYLE & ~wxSTB_SIZEGRIP) {}
};
