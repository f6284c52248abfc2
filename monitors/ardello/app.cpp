// Ardello: runs its dialog modally and ends when it closes.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstdlib>

#include "ardello_dlg.h"

namespace {

// Message boxes: shown, or answered at once when CORVANE_BOX_ANSWER is set
// (unattended runs; the text then goes to the standard error).
void ShowBox(const std::string& text) {
  if (const char* answer = std::getenv("CORVANE_BOX_ANSWER"); answer && *answer) {
    std::fprintf(stderr, "Ardello: %s\n", text.c_str());
    return;
  }
  wxMessageBox(wxString::FromUTF8(text), "Ardello", wxOK);
}

}  // namespace

class CArdelloApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    CArdelloDlg dlg(nullptr, ShowBox);
    dlg.ShowModal();
    return 0;
  }
};

wxIMPLEMENT_APP(CArdelloApp);
