// The runtime's window: menus, status bar, tray icon, the runtime's
// messages and the remote command. What it shows lives in FrameModel.
#pragma once

#include <wx/frame.h>
#include <wx/statbmp.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include <memory>

#include "cvn_tab.h"
#include "model/frame_model.h"
#include "view_document.h"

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

// The document as the views see it: the configuration of the frame's model,
// the application-running flag, the restart command.
class FrameDocument : public ViewDocument {
 public:
  explicit FrameDocument(CMainFrame* frame) : frame_(frame) {}
  uint16_t DownloadPort() const override;
  void SetDownloadPort(uint16_t port) override;
  uint16_t SupportedTasks() const override;
  void SetSupportedTasks(uint16_t count) override;
  uint8_t StartMode() const override;
  void SetStartMode(uint8_t mode) override;
  void SetModified() override {}
  bool ApplicationRunning() const override;
  void RestartRuntime() override;
  void UpdateAllViews(int hint, int value) override;

 private:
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
  void RefreshViews();
  bool trayUp() const;
  CCVNTab* tabs() { return tabs_; }
  void RunCommand(int command);

 private:
  void OnClose(wxCloseEvent& event);
  void OnCommand(wxCommandEvent& event);
  // Starts the runtime; the views learn of a start that succeeded.
  void StartRuntime();
  void OnUpdate(wxUpdateUIEvent& event);
  void OnPoll(wxTimerEvent& event);
  void PlaceStateIcon();
  void OpenCertificateManager();
  void CloseCertificateManager();
  void ShowAbout();
  void SetTray(bool shown);

  FrameModel model_;
  MessageBoxSeam box_;
  FrameDocument document_{this};
  wxStaticBitmap* stateIcon_ = nullptr;  // the state image in the first pane
  CCVNTab* tabs_ = nullptr;
  std::unique_ptr<CTrayIcon> tray_;
  wxTimer poll_;
  RemoteCommandReceiver remote_;
  int quillon_ = -1;  // the certificate manager's process id
  bool closing_ = false;
};

// Set by SIGTERM and SIGINT: the window acts as on the remote stop command.
void InstallStopSignals();
bool TakeStopSignal();
