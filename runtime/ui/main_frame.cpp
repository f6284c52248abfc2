/*
 * Builds the main window and turns menu choices, runtime messages, remote commands and stop
 * signals into calls on FrameModel, whose returned FrameActions are carried out by Apply. Runtime
 * messages enter through FrameSink and PostRuntime, which queue them for OnRuntimeMessage in the
 * GUI thread's event loop. A 100 ms timer collects remote commands, the stop signal's flag and the
 * end of the certificate manager. The constructor finishes the views before it installs the sink,
 * and the destructor removes the sink first.
 */
#include "main_frame.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/artprov.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <atomic>

#include "my_statusbar.h"
#include "rt/service.h"

extern char** environ;

namespace {

std::atomic<int> g_stopSignal{0};

void OnStopSignal(int) { g_stopSignal.store(1); }

wxIcon StateIcon(bool running) {
  return wxArtProvider::GetIcon(running ? wxART_TICK_MARK : wxART_CROSS_MARK, wxART_OTHER, wxSize(16, 16));
}

// The message sink is a plain function that carries no object, so it finds the window here. While
// this is null, FrameSink drops the message.
CMainFrame* g_frame = nullptr;

void FrameSink(uint32_t message, uint32_t wParam, uint32_t lParam) {
  if (CMainFrame* f = g_frame) f->PostRuntime(message, wParam, lParam);
}

}  // namespace

// A command numbered 32771 would travel as 2771, and CommandOf adds the 30000 back. The two must
// stay exact inverses, or a menu item would run another command.
int WxId(int command) { return command == ID_APP_ABOUT ? wxID_ABOUT : command - kWxIdOffset; }
int CommandOf(int wxId) { return wxId == wxID_ABOUT ? ID_APP_ABOUT : wxId + kWxIdOffset; }

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// Reading and clearing in one exchange keeps a signal that arrives in between from being lost.
// Several signals before one poll count as one.
bool TakeStopSignal() { return g_stopSignal.exchange(0) != 0; }

CTrayIcon::CTrayIcon(CMainFrame* frame) : frame_(frame) {
  Bind(wxEVT_TASKBAR_LEFT_DOWN, &CTrayIcon::OnLeftDown, this);
  Bind(wxEVT_TASKBAR_LEFT_DCLICK, &CTrayIcon::OnLeftDown, this);
}

wxMenu* CTrayIcon::CreatePopupMenu() {
  auto* menu = new wxMenu;
  menu->Append(WxId(ID_OPEN_UTILITY), "Open Utility");
  menu->AppendSeparator();
  menu->Append(WxId(ID_EXIT_RUNTIME), "Exit");
  return menu;
}

void CTrayIcon::OnLeftDown(wxTaskBarIconEvent&) { frame_->ShowFromTray(); }

// The header declares model_ before box_, so the model gets its copy of box before std::move takes
// the parameter's content. Swapping those members would hand the model a moved-from box.
CMainFrame::CMainFrame(const std::string& folder, MessageBoxSeam box)
    : wxFrame(nullptr, wxID_ANY, "Corvane TQ5M Runtime", wxDefaultPosition, wxSize(640, 400)),
      model_(folder, box),
      box_(std::move(box)),
      poll_(this) {
  SetName(RT_WINDOW_CLASS);
  auto* runtime = new wxMenu;
  runtime->Append(WxId(ID_START_RUNTIME), "&Start Runtime");
  runtime->Append(WxId(ID_STOP_RUNTIME), "S&top Runtime");
  runtime->Append(WxId(ID_RESTART_RUNTIME), "&Restart Runtime");
  runtime->AppendSeparator();
  runtime->Append(WxId(ID_EXIT_RUNTIME), "E&xit");
  auto* application = new wxMenu;
  application->Append(WxId(ID_START_APPLICATION), "&Start Application");
  application->Append(WxId(ID_STOP_APPLICATION), "S&top Application");
  application->AppendSeparator();
  application->Append(WxId(ID_DELETE_APPLICATION_CODE), "&Delete Application Code");
  auto* tools = new wxMenu;
  tools->Append(WxId(ID_OPEN_CERTIFICATE_MANAGER), "&Certificate Manager");
  auto* bar = new wxMenuBar;
  bar->Append(runtime, "&Runtime");
  bar->Append(application, "&Application");
  bar->Append(tools, "&Tools");
  bar->Append(new wxMenu, "&Help");
  SetMenuBar(bar);

  // The list shows the supervisor's missing-block list beside the table.
  TaskStatusSource tasks;
  tasks.missingBlocks = [] { return MissingBlockText(g_missingBlockList); };
  tabs_ = new CCVNTab(
      this, document_, [this](const std::string& text) { box_(text, "Corvane Runtime", BoxKind::kExclamation); },
      tasks);
  tabs_->OnInitialUpdate();

  auto* status = new CMyStatusbar(this);
  status->SetFieldsCount(static_cast<int>(std::size(kPaneOrder)));
  SetStatusBar(status);
  // Positive widths are pixels, negative ones are shares of the remainder. With 814 pixels to
  // divide, 24 and 90 leave 700 for seven shares, so -1 gives 100 and -2 gives 200. The number of
  // entries must equal the field count taken from kPaneOrder.
  const int widths[] = {24, -1, 90, -1, -2, -2, -1};
  status->SetStatusWidths(static_cast<int>(std::size(widths)), widths);
  stateIcon_ = new wxStaticBitmap(status, wxID_ANY, StateIcon(false));
  status->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    PlaceStateIcon();
    e.Skip();
  });

  tray_ = std::make_unique<CTrayIcon>(this);
  SetTray(true);

  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_MENU, &CMainFrame::OnCommand, this);
  Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdate, this);
  Bind(wxEVT_THREAD, &CMainFrame::OnRuntimeMessage, this);
  Bind(wxEVT_TIMER, &CMainFrame::OnPoll, this);
  remote_.Open(RT_WINDOW_CLASS);
  poll_.Start(100);
  // The pointer is set before the sink, so a message that comes as soon as the sink is in place
  // finds its window.
  g_frame = this;
  SetRuntimeMessageSink(FrameSink);
  RefreshViews();
}

CMainFrame::~CMainFrame() {
  SetRuntimeMessageSink(nullptr);
  g_frame = nullptr;
  poll_.Stop();
  if (tray_) tray_->RemoveIcon();
  CloseCertificateManager();
}

bool CMainFrame::trayUp() const { return tray_ && tray_->IsIconInstalled(); }

void CMainFrame::SetTray(bool shown) {
  if (!tray_) return;
  bool ok = shown ? tray_->SetIcon(StateIcon(model_.state().applicationRunning), "Corvane Runtime")
                  : tray_->RemoveIcon();
  model_.SetTrayShown(shown && ok);
}

// The event carries message in its id, lParam in its int and wParam in its extra long, and
// OnRuntimeMessage must unpack it the same way. It is made with new because wxQueueEvent takes
// ownership; that call may be made from any thread.
void CMainFrame::PostRuntime(uint32_t message, uint32_t wParam, uint32_t lParam) {
  auto* e = new wxThreadEvent(wxEVT_THREAD, static_cast<int>(message));
  e->SetInt(static_cast<int>(lParam));
  e->SetExtraLong(static_cast<long>(wParam));
  wxQueueEvent(this, e);
}

void CMainFrame::OnRuntimeMessage(wxThreadEvent& event) {
  switch (static_cast<uint32_t>(event.GetId())) {
    case WM_APPLICATION_RUNNING:
      Apply(model_.OnApplicationRunning());
      break;
    case WM_APPLICATION_STOPPED:
      Apply(model_.OnApplicationStopped());
      break;
    case WM_RUNTIME_ENDED:
      Apply(model_.OnRuntimeEnded());
      break;
    // Start-up posts this message and then WM_START_APPLICATION. The queue keeps that order, so
    // the runtime's start is tried before the application is asked for.
    case WM_START_RUNTIME:
      StartRuntime();
      break;
    case WM_START_APPLICATION:
      Apply(model_.OnStartApplication());
      break;
    case WM_REMOTE_COMMAND:
      Apply(model_.OnRemoteCommand(static_cast<uint32_t>(event.GetExtraLong())));
      break;
    default:
      break;
  }
}

void CMainFrame::Apply(const FrameActions& a) {
  if (a.showWindow) ShowFromTray();
  if (a.hideWindow) Hide();
  if (a.refreshViews) RefreshViews();
  // Closing is done once, even if more stop requests follow. closing_ also makes OnClose let a
  // close event pass. Destroy on a frame is delayed until pending events are handled, so members
  // can still be used when Apply returns.
  if (a.closeFrame && !closing_) {
    closing_ = true;
    if (tray_) tray_->RemoveIcon();
    model_.document().Save();
    CloseCertificateManager();
    Destroy();
  }
}

void CMainFrame::StartRuntime() {
  FrameActions a = model_.StartRuntime();
  if (a.refreshViews && tabs_) tabs_->UpdateAllViews(kHintRuntimeStarted, 1);
}

// OnCommand converts the id back, so it must go through WxId here. The call is direct: the menu's
// enabled state is not consulted.
void CMainFrame::RunCommand(int command) {
  wxCommandEvent e(wxEVT_MENU, WxId(command));
  OnCommand(e);
}

uint16_t FrameDocument::DownloadPort() const { return frame_->model().config().downloadPort; }
void FrameDocument::SetDownloadPort(uint16_t port) { frame_->model().config().downloadPort = port; }
uint16_t FrameDocument::SupportedTasks() const { return frame_->model().config().taskCount; }
void FrameDocument::SetSupportedTasks(uint16_t count) { frame_->model().config().taskCount = count; }
uint8_t FrameDocument::StartMode() const { return frame_->model().config().startMode; }
void FrameDocument::SetStartMode(uint8_t mode) { frame_->model().config().startMode = mode; }
bool FrameDocument::ApplicationRunning() const { return frame_->model().state().applicationRunning; }
void FrameDocument::RestartRuntime() { frame_->RunCommand(ID_RESTART_RUNTIME); }
void FrameDocument::UpdateAllViews(int hint, int value) {
  if (CCVNTab* tabs = frame_->tabs()) tabs->UpdateAllViews(hint, value);
}

void CMainFrame::PlaceStateIcon() {
  wxStatusBar* status = GetStatusBar();
  wxRect r;
  if (!status || !stateIcon_ || !status->GetFieldRect(0, r)) return;
  // Centres the 16-pixel icon in its pane: in a pane at x 2 that is 24 wide, 2 + (24 - 16) / 2
  // puts it at 6.
  stateIcon_->Move(r.x + (r.width - 16) / 2, r.y + (r.height - 16) / 2);
}

void CMainFrame::RefreshViews() {
  if (tabs_) tabs_->UpdateAllViews(kHintRebuild, 0);
  const FrameState& s = model_.state();
  wxStatusBar* status = GetStatusBar();
  if (stateIcon_) {
    stateIcon_->SetIcon(StateIcon(s.stateImage == IMAGE_RUNNING));
    PlaceStateIcon();
  }
  if (status) {
    status->SetStatusText(s.stateText, 2);
    status->SetStatusText(s.pane316, 4);
    status->SetStatusText(s.pane317, 5);
  }
  // SetIcon would install a missing icon, so without this test a refresh would bring back the one
  // that the exit command removed.
  if (trayUp()) tray_->SetIcon(StateIcon(s.applicationRunning), "Corvane Runtime");
  SetIcon(StateIcon(s.applicationRunning));
}

// The actions returned by OnOpenUtility are dropped: they ask for showWindow, which Apply answers
// by calling this method, so passing them on would recurse without end.
void CMainFrame::ShowFromTray() {
  (void)model_.OnOpenUtility();
  Show(true);
  Raise();
  SetFocus();
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  // A close event passes only once Apply has begun the closing; an earlier one is vetoed below and
  // does not end the runtime. With no tray icon the model returns no action and the window stays
  // open.
  if (closing_) {
    event.Skip();
    return;
  }
  // Closing hides the window while the tray icon can show it again.
  Apply(model_.OnClose(trayUp()));
  event.Veto();
}

void CMainFrame::OnUpdate(wxUpdateUIEvent& event) { event.Enable(model_.Enabled(CommandOf(event.GetId()))); }

void CMainFrame::OnCommand(wxCommandEvent& event) {
  int id = CommandOf(event.GetId());
  switch (id) {
    case ID_OPEN_UTILITY:
      ShowFromTray();
      break;
    case ID_EXIT_RUNTIME:
      SetTray(false);
      Apply(model_.OnExit());
      break;
    case ID_START_APPLICATION:
      Apply(model_.OnStartApplication());
      break;
    case ID_STOP_APPLICATION:
      Apply(model_.OnStopApplication());
      break;
    case ID_RESTART_RUNTIME:
      Apply(model_.OnRestartRuntime());
      break;
    case ID_START_RUNTIME:
      StartRuntime();
      break;
    case ID_STOP_RUNTIME:
      Apply(model_.OnStopRuntime());
      break;
    case ID_DELETE_APPLICATION_CODE:
      Apply(model_.DeleteApplicationCode());
      break;
    case ID_OPEN_CERTIFICATE_MANAGER:
      OpenCertificateManager();
      break;
    case ID_APP_ABOUT:
      ShowAbout();
      break;
    default:
      if (id >= ID_HELP_MANUAL_FIRST && id <= ID_HELP_MANUAL_LAST) {
        std::string path = model_.ManualPath(id);
        if (!path.empty()) wxLaunchDefaultApplication(path);
      }
      break;
  }
}

void CMainFrame::OnPoll(wxTimerEvent&) {
  uint32_t message = 0, wParam = 0, lParam = 0;
  while (remote_.Receive(&message, &wParam, &lParam)) {
    if (message == WM_REMOTE_COMMAND) Apply(model_.OnRemoteCommand(wParam));
  }
  if (TakeStopSignal()) Apply(model_.OnRemoteCommand(0));
  // WNOHANG returns 0 at once while the child runs. After its exit the child is reaped here and
  // its id forgotten, so a later CloseCertificateManager cannot signal an unrelated process that
  // was given the same number.
  if (quillon_ > 0 && waitpid(quillon_, nullptr, WNOHANG) == quillon_) quillon_ = -1;
}

void CMainFrame::BuildHelpMenu() {
  model_.ScanManuals();
  auto* manuals = new wxMenu;
  // Ids follow the order of the model's list, because ManualPath turns an id back into an index:
  // the third manual gets ID_HELP_MANUAL_FIRST + 2 and is found at index 2.
  int id = ID_HELP_MANUAL_FIRST;
  for (const std::string& name : model_.manuals()) manuals->Append(WxId(id++), wxString::FromUTF8(name));
  auto* help = new wxMenu;
  help->Append(WxId(ID_APP_ABOUT), "About Corvane TQ5M Runtime...");
  help->AppendSubMenu(manuals, "Manual");
  wxMenuBar* bar = GetMenuBar();
  int at = bar->FindMenu("Help");
  if (at != wxNOT_FOUND) delete bar->Replace(static_cast<size_t>(at), help, "&Help");
}

// The wait has no time limit, so the GUI thread stands still until the child has ended. The -1
// makes a repeated call do nothing, as when the destructor follows Apply.
void CMainFrame::CloseCertificateManager() {
  if (quillon_ > 0) {
    ::kill(quillon_, SIGTERM);
    ::waitpid(quillon_, nullptr, 0);
    quillon_ = -1;
  }
}

void CMainFrame::OpenCertificateManager() {
  CloseCertificateManager();
  // The certificate manager is an outside program in the working folder.
  char path[] = "./Quillon";
  char* argv[] = {path, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) {
    box_("Failed to start Certificate Manager", "Corvane Runtime", BoxKind::kExclamation);
    return;
  }
  quillon_ = pid;
}

void CMainFrame::ShowAbout() {
  // The dialog lives on the stack but owns the controls made with new, and deletes them when it
  // goes out of scope.
  wxDialog dlg(this, 100, "About Corvane TQ5M Runtime");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(&dlg, 1026, "Corvane TQ5M Runtime"), 0, wxALL, 8);
  auto* list = new wxListBox(&dlg, 1024, wxDefaultPosition, wxSize(360, 100));
  const VersionInfo& v = ProgramVersion();
  list->Append(wxString::Format("File Version: %d.%d.%d.%d", v.file[0], v.file[1], v.file[2], v.file[3]));
  list->Append(
      wxString::Format("Product Version: %d.%d.%d.%d", v.product[0], v.product[1], v.product[2], v.product[3]));
  list->Append(wxString::Format("Build Version: %d", v.file[3]));
  list->Append(wxString::Format("Build Date: %s, %s   ", BuildDate(), BuildTime()));
  sizer->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
  sizer->Add(new wxStaticText(&dlg, 1027, v.legal), 0, wxALL, 8);
  sizer->Add(dlg.CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_CENTER, 8);
  dlg.SetSizerAndFit(sizer);
  dlg.ShowModal();
}
