// What the main window shows and does, without the window toolkit: menu
// enable rules, the status-bar panes, the tray icon, the runtime's messages,
// the exit sequence, the Help menu's manuals and the deletion of the
// application files. The wx layer only draws this and forwards events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rt/host.h"

// Command ids of the menus.
enum : int {
  ID_OPEN_UTILITY = 32775,
  ID_EXIT_RUNTIME = 32779,
  ID_START_RUNTIME = 32784,
  ID_STOP_RUNTIME = 32785,
  ID_RESTART_RUNTIME = 32787,
  ID_DELETE_APPLICATION_CODE = 32798,
  ID_START_APPLICATION = 32802,
  ID_STOP_APPLICATION = 32803,
  ID_OPEN_CERTIFICATE_MANAGER = 32804,
  ID_HELP_MANUAL_FIRST = 32900,
  ID_HELP_MANUAL_LAST = 32909,
  ID_APP_ABOUT = 57664
};

// Status-bar panes, in their order, and the images.
enum : int {
  ID_PANE_ICON = 311,
  ID_PANE_STATE = 312,
  ID_PANE_313 = 313,
  ID_PANE_314 = 314,
  ID_PANE_315 = 315,
  ID_PANE_TEXT1 = 316,
  ID_PANE_TEXT2 = 317,
  IMAGE_RUNNING = 315,
  IMAGE_STOPPED = 317,
  ICON_TRAY_STOPPED = 318
};
inline constexpr int kPaneOrder[] = {311, 313, 312, 314, 316, 317, 315};

// Answers of a message box.
enum class BoxAnswer { kOk, kYes, kNo };
enum class BoxKind { kInfo, kExclamation, kYesNoExclamation };
// Every message box goes through this seam; tests answer it.
using MessageBoxSeam = std::function<BoxAnswer(const std::string& text, const std::string& caption, BoxKind kind)>;

// What the frame shows.
struct FrameState {
  bool applicationRunning = false;
  int stateImage = IMAGE_STOPPED;
  std::string stateText = "DISABLED";
  bool stateTextColoured = false;  // pane 312 in the running colour
  int trayIcon = ICON_TRAY_STOPPED;
  bool trayShown = false;
  bool windowVisible = true;
  std::string pane316, pane317;
  bool pane316Black = true;
};

// What the frame is to do in the toolkit after a step of the model.
struct FrameActions {
  bool closeFrame = false;    // destroy the frame: the program ends
  bool hideWindow = false;
  bool showWindow = false;
  bool refreshViews = false;
};

class FrameModel {
 public:
  // `folder`: the program's folder (configuration, manuals, code files).
  FrameModel(std::string folder, MessageBoxSeam box);

  const FrameState& state() const { return state_; }
  RuntimeConfigRecord& config() { return doc_.config; }
  CCorvaneDoc& document() { return doc_; }
  const std::string& folder() const { return folder_; }

  // The menu rule of a command: enabled or not.
  bool Enabled(int command) const;

  // The runtime's messages. The running flag follows the status table:
  // any configured task with a machine.
  FrameActions OnApplicationRunning();
  FrameActions OnApplicationStopped();
  FrameActions OnRuntimeEnded();

  // Commands.
  FrameActions StartRuntime();  // shows the failure box itself
  FrameActions OnStartApplication();
  FrameActions OnStopApplication();
  FrameActions OnStopRuntime();
  FrameActions OnRestartRuntime();
  FrameActions OnExit();                      // the Exit command
  FrameActions OnRemoteCommand(uint32_t wParam);  // WM_REMOTE_COMMAND (and SIGTERM, SIGINT)
  FrameActions OnClose(bool trayIconUp);      // the window's close box
  FrameActions OnOpenUtility();
  FrameActions DeleteApplicationCode();

  void SetTrayShown(bool shown) { state_.trayShown = shown; }

  // Manuals beside the program: "*.pdf" (any case), in name order, at most 10.
  const std::vector<std::string>& manuals() const { return manuals_; }
  void ScanManuals();
  // The manual of a Help command, or "" for an id past the list.
  std::string ManualPath(int command) const;

  // Whether any configured task holds a machine.
  static bool AnyTaskRunning();

 private:
  FrameActions SetRunning(bool running);
  // Stop flag set, then a bounded wait for the supervisor's end.
  void StopRuntimeAndWait();

  std::string folder_;
  MessageBoxSeam box_;
  CCorvaneDoc doc_;
  FrameState state_;
  bool restartPending_ = false;
  bool runningAtRestart_ = false;
  std::vector<std::string> manuals_;
};

// Deletes every file of `folder` whose name ends with `suffix` (any case).
// 0, or -1 at the first deletion that fails.
int DeleteFilesMatching(const std::string& folder, const std::string& suffix);

// The runtime's window receiver stand-in: StartRuntime wants a window.
void* FrameWindowToken();
