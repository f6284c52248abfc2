// Sivrane: runs its dialog modally and ends when it closes.
#include <wx/app.h>

#include "sivrane_dlg.h"

class CSivraneApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    CSivraneDlg dlg(nullptr);
    dlg.ShowModal();
    return 0;
  }
};

wxIMPLEMENT_APP(CSivraneApp);
