// The runtime's window: menus, status bar, tray icon, the runtime's
// messages and the remote command. What it shows lives in FrameModel.
#pragma once

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include <memory>

#include "model/frame_model.h"

class CMainFrame;

// The toolkit's item ids stay below 0x7FFF: the commands' own ids are
// carried with an offset, and About is the toolkit's own.
inline constexpr int kWxIdOffset = 30000;
int WxId(int command);
int CommandOf(int wxId);

class CTrayIcon : public wxTaskBarIcon {
 public:
  explicit CTrayIcon(CMainFrame* frame);

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  void OnLeftDown(wxTaskBarIconEvent& event);
  CMainFrame* frame_;
};

class CMainFrame : public wxFrame {
 public:
  CMainFrame(const std::string& folder, MessageBoxSeam box);
  ~CMainFrame() override;

  FrameModel& model() { return model_; }
  // Carries out one of the model's actions in the window.
  void Apply(const FrameActions& actions);
  // The runtime's messages arrive here on the GUI thread.
  void OnRuntimeMessage(wxThreadEvent& event);
  void PostRuntime(uint32_t message, uint32_t wParam, uint32_t lParam);
  // Replaces the Help menu by one built from the manuals.
  void BuildHelpMenu();
  void ShowFromTray();
  void Refresh();
  bool trayUp() const;

 private:
  void OnClose(wxCloseEvent& event);
  void OnCommand(wxCommandEvent& event);
  void OnUpdate(wxUpdateUIEvent& event);
  void OnPoll(wxTimerEvent& event);
  void OpenCertificateManager();
  void CloseCertificateManager();
  void ShowAbout();
  void SetTray(bool shown);

  FrameModel model_;
  MessageBoxSeam box_;
  std::unique_ptr<CTrayIcon> tray_;
  wxTimer poll_;
  RemoteCommandReceiver remote_;
  int quillon_ = -1;  // the certificate manager's process id
  bool closing_ = false;
};

// Set by SIGTERM and SIGINT: the window acts as on the remote stop command.
void InstallStopSignals();
bool TakeStopSignal();
