// CCorvaneApp: single instance, configuration, the main window, the start
// of the runtime and the application, the slot-scan service.
#include <unistd.h>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "main_frame.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "rt/host.h"
#include "rt/ioscan.h"
#include "platform/log.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "z8/eventserver.h"
#include "z8/taskstartstop.h"
#include "z8/vmclock.h"

namespace {

// Message boxes: shown, or answered at once when CORVANE_BOX_ANSWER says
// how (for unattended runs; the text then goes to the standard error).
BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxKind kind) {
  if (const char* answer = std::getenv("CORVANE_BOX_ANSWER"); answer && *answer) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    if (kind != BoxKind::kYesNoExclamation) return BoxAnswer::kOk;
    return std::strcmp(answer, "no") == 0 ? BoxAnswer::kNo : BoxAnswer::kYes;
  }
  long style = kind == BoxKind::kYesNoExclamation ? (wxYES_NO | wxICON_EXCLAMATION)
               : kind == BoxKind::kExclamation    ? (wxOK | wxICON_EXCLAMATION)
                                                  : (wxOK | wxICON_INFORMATION);
  int r = wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), style);
  if (r == wxYES) return BoxAnswer::kYes;
  if (r == wxNO) return BoxAnswer::kNo;
  return BoxAnswer::kOk;
}

}  // namespace

class CCorvaneApp : public wxApp {
 public:
  bool OnInit() override {
    if (!instance_.Acquire(RT_INSTANCE_MUTEX)) {
      // Another runtime holds it; or it could not be asked, which is said
      // as it is rather than taken for a runtime that may not exist.
      ShowBox(instance_.failure().empty()
                  ? "Corvane runtime is already running. \nOnly one instance of the runtime is allowed to run."
                  : "Corvane runtime cannot make sure that it runs alone: its single-instance socket " +
                        instance_.failure(),
              "Corvane Runtime: Start Error", BoxKind::kExclamation);
      return false;
    }
    utility_.Acquire(RT_UTILITY_MUTEX);
    InstallStopSignals();
    // A write past a file-size limit fails as on a full disk (every save
    // answers it and keeps the older file) instead of killing the runtime
    // in the middle of a stop, before the retained values are saved.
    std::signal(SIGXFSZ, SIG_IGN);
    VmAnchorClock();
    ModbusSetTransportHooks(ModbusClientTransport());
    InstallTaskControl();

    std::string folder = platform::ProgramFolder();
    // A configuration save cut short by a kill left its temporary behind.
    platform::RemoveStaleTemporaries(folder, {RT_CONFIG_FILE});
    frame_ = new CMainFrame(folder, ShowBox);
    // A missing or short file leaves the defaults.
    frame_->model().document().Open();
    frame_->Show(true);
    frame_->PostRuntime(WM_START_RUNTIME, 0, 0);
    frame_->PostRuntime(WM_START_APPLICATION, 0, 0);
    frame_->BuildHelpMenu();

    ioscan_.stop.store(0);
    ioscanThread_ = std::thread([this] { RunIoScanService(&ioscan_); });
    return true;
  }

  int OnExit() override {
    ioscan_.stop.store(1);
    if (ioscanThread_.joinable()) ioscanThread_.join();
    // The frame has waited for the supervisor; a runtime still running
    // (the window went another way) is stopped here.
    g_runtimeStopFlag.store(1);
    WaitRuntimeEnded(10000);
    return wxApp::OnExit();
  }

 private:
  InstanceLock instance_;
  InstanceLock utility_;
  CMainFrame* frame_ = nullptr;
  IoScanService ioscan_;
  std::thread ioscanThread_;
};

wxIMPLEMENT_APP(CCorvaneApp);
