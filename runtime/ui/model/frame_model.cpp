/*
 * Decides what the window should do and leaves the doing to the caller: a command or message
 * changes state_, raises flags for the runtime, or both, and returns FrameActions. Stopping is
 * asynchronous, so a restart has two halves: OnRestartRuntime raises the stop flag and remembers
 * the request, and OnRuntimeEnded starts the runtime again. OnExit and OnRemoteCommand instead
 * wait for the end before they ask for the frame to close. The folder helpers serve the manuals
 * and the deletion of application files.
 */
#include "frame_model.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "rt/service.h"
#include "rt/tasks.h"

namespace {

constexpr int kExitWaitMs = 10000;
constexpr size_t kManualMax = 10;

bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
  // The length test comes first, as the subtraction below would otherwise point before the start
  // of a shorter name.
  return name.size() >= suffix.size() &&
         strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

// Entries of the folder whose names end with `suffix`, in name order
// (folders too unless `filesOnly`).
std::vector<std::string> FilesEnding(const std::string& folder, const std::string& suffix, bool filesOnly) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !EndsWithNoCase(name, suffix)) continue;
    struct stat st {};
    if (!filesOnly || (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))) out.push_back(name);
  }
  ::closedir(d);
  // readdir promises no order; sorting keeps the menu, and the choice of names that survive the
  // cut to kManualMax, the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void* FrameWindowToken() {
  static int token;
  return &token;
}

int DeleteFilesMatching(const std::string& folder, const std::string& suffix) {
  // A match that cannot be deleted (a folder, a file in use) fails the pattern.
  for (const std::string& name : FilesEnding(folder, suffix, false)) {
    // Stops at the first failure: with a.cod, a folder b.cod and c.cod, the first is gone and the
    // last remains.
    if (::unlink((folder + "/" + name).c_str()) != 0) return -1;
  }
  return 0;
}

FrameModel::FrameModel(std::string folder, MessageBoxSeam box) : folder_(std::move(folder)), box_(std::move(box)) {
  doc_.path = folder_ + "/" RT_CONFIG_FILE;
}

bool FrameModel::AnyTaskRunning() {
  uint32_t count = TaskCount();
  for (uint32_t t = 0; t < count && t < RT_MAX_TASKS; ++t) {
    if (VmSlotMachine(g_vmTaskSlots[t])) return true;
  }
  return false;
}

bool FrameModel::Enabled(int command) const {
  bool running = state_.applicationRunning;
  switch (command) {
    case ID_START_APPLICATION:
    case ID_START_RUNTIME:
    case ID_DELETE_APPLICATION_CODE:
      return !running;
    case ID_STOP_APPLICATION:
    case ID_STOP_RUNTIME:
      return running;
    case ID_OPEN_UTILITY:
      return state_.windowVisible;
    default:
      return true;
  }
}

FrameActions FrameModel::SetRunning(bool running) {
  state_.applicationRunning = running;
  state_.stateImage = running ? IMAGE_RUNNING : IMAGE_STOPPED;
  state_.stateText = running ? "RUNNING" : "DISABLED";
  state_.stateTextColoured = running;
  state_.trayIcon = running ? IMAGE_RUNNING : ICON_TRAY_STOPPED;
  if (!running) state_.pane316Black = true;
  FrameActions a;
  a.refreshViews = true;
  return a;
}

// Both messages look at the task slots rather than take their own name as the answer: if one of
// two tasks loses its machine, the state stays RUNNING.
FrameActions FrameModel::OnApplicationRunning() { return SetRunning(AnyTaskRunning()); }
FrameActions FrameModel::OnApplicationStopped() { return SetRunning(AnyTaskRunning()); }

FrameActions FrameModel::OnRuntimeEnded() {
  FrameActions a = SetRunning(false);
  if (restartPending_) {
    restartPending_ = false;
    StartRuntime();
  }
  if (runningAtRestart_) {
    g_startMode.store(doc_.config.startMode);
    g_startApplicationFlag.store(1);
  }
  return a;
}

FrameActions FrameModel::StartRuntime() {
  state_.pane316.clear();
  state_.pane317.clear();
  state_.pane316Black = true;
  RuntimeStartBlock block;
  block.window = FrameWindowToken();
  block.taskCount = doc_.config.taskCount;
  block.downloadPort = doc_.config.downloadPort;
  block.eventBasePort = 9001;
  // The leading :: calls the runtime's function; without it the name would mean this method.
  int error = ::StartRuntime(block);
  if (error != 0) box_(RuntimeStartFailedText(error), "Corvane Runtime", BoxKind::kExclamation);
  FrameActions a;
  a.refreshViews = error == 0;
  return a;
}

FrameActions FrameModel::OnStartApplication() {
  // The mode is stored before the flag, so that whoever sees the flag already finds the mode that
  // goes with it.
  g_startMode.store(doc_.config.startMode);
  g_startApplicationFlag.store(1);
  FrameActions a;
  a.refreshViews = true;
  return a;
}

FrameActions FrameModel::OnStopApplication() {
  g_stopApplicationFlag.store(1);
  return {};
}

FrameActions FrameModel::OnStopRuntime() {
  g_runtimeStopFlag.store(1);
  return {};
}

FrameActions FrameModel::OnRestartRuntime() {
  // Noted now because OnRuntimeEnded clears applicationRunning before it decides whether to ask
  // for the application again.
  runningAtRestart_ = state_.applicationRunning;
  g_runtimeStopFlag.store(1);
  restartPending_ = true;
  return {};
}

void FrameModel::StopRuntimeAndWait() {
  // Every ".hot" and ".ret" is written before the program ends.
  g_runtimeStopFlag.store(1);
  // The end is awaited here, unlike in OnStopRuntime, because both callers go on to ask for the
  // frame to close.
  WaitRuntimeEnded(kExitWaitMs);
}

FrameActions FrameModel::OnExit() {
  state_.trayShown = false;
  if (state_.applicationRunning &&
      box_("PLC Runtime is executing!\nDo you want to terminate the runtime with the logic control application?",
           "Corvane Runtime", BoxKind::kYesNoExclamation) != BoxAnswer::kYes) {
    return {};
  }
  StopRuntimeAndWait();
  FrameActions a;
  a.closeFrame = true;
  return a;
}

FrameActions FrameModel::OnRemoteCommand(uint32_t wParam) {
  // Only 0 acts: it stops and closes without the question that OnExit puts to the user.
  if (wParam != 0) return {};
  state_.trayShown = false;
  StopRuntimeAndWait();
  FrameActions a;
  a.closeFrame = true;
  return a;
}

FrameActions FrameModel::OnClose(bool trayIconUp) {
  FrameActions a;
  if (trayIconUp) {
    state_.windowVisible = false;
    a.hideWindow = true;
  }
  return a;
}

FrameActions FrameModel::OnOpenUtility() {
  state_.windowVisible = true;
  FrameActions a;
  a.showWindow = true;
  return a;
}

FrameActions FrameModel::DeleteApplicationCode() {
  static const struct {
    const char* suffix;
    const char* listed;
  } kPatterns[] = {{".cod", "*.cod, "}, {".ret", "*.ret, "}, {".hot", "*.hot, "}, {".upd", "*.upd."}};
  std::string failed;
  for (const auto& p : kPatterns) {
    // Each pattern is tried even after another has failed. If .cod and .hot fail, the text lists
    // "*.cod, *.hot, ".
    if (DeleteFilesMatching(folder_, p.suffix) != 0) failed += p.listed;
  }
  if (!failed.empty()) {
    box_("Failed to delete the following files:  " + failed, "Corvane Runtime", BoxKind::kExclamation);
  } else {
    box_("All application files have been deleted.", "Corvane Runtime", BoxKind::kInfo);
  }
  return {};
}

void FrameModel::ScanManuals() {
  manuals_ = FilesEnding(folder_, ".pdf", true);
  if (manuals_.size() > kManualMax) manuals_.resize(kManualMax);
}

std::string FrameModel::ManualPath(int command) const {
  if (command < ID_HELP_MANUAL_FIRST) return "";
  size_t i = static_cast<size_t>(command - ID_HELP_MANUAL_FIRST);
  // With two manuals, ID_HELP_MANUAL_FIRST + 2 gives index 2 and so an empty path. The test above
  // keeps a lower id from wrapping round to a huge index.
  if (i >= manuals_.size()) return "";
  return folder_ + "/" + manuals_[i];
}
