// What the "Configuration" page does, without the window toolkit: the port
// and task-count fields with their corrections and messages, the start-mode
// radio buttons, Apply (new values, restart of the runtime, new rows) and
// the rule that every control is disabled while an application runs.
#pragma once

#include <cstdint>
#include <string>

#include "view_document.h"

// Control ids of the form.
enum : int {
  IDC_TCP_PORT = 1007,
  IDC_TASK_COUNT = 1010,
  IDC_TASK_SPIN = 1011,
  IDC_APPLY = 1018,
  IDC_START_NONE = 1200,
  IDC_START_COLD = 1201,
  IDC_START_WARM = 1202,
  IDC_START_HOT = 1203
};

inline constexpr uint32_t kMinPort = 1024;
inline constexpr uint32_t kMaxPort = 65535;
inline constexpr uint32_t kMinTasks = 1;
inline constexpr uint32_t kMaxTasks = 32;
inline constexpr int kStartModes = 4;

// A field's text as an unsigned decimal number: blanks around the digits
// are allowed; anything else (empty, a sign, letters) reads as 0; a number
// beyond 32 bits reads as the largest 32-bit value.
uint32_t ReadUnsignedField(const std::string& text);

// A correction of a field: its new text and the message to show.
struct FieldFix {
  bool rewrite = false;
  std::string text;
  std::string message;
};

class ConfigFormModel {
 public:
  explicit ConfigFormModel(ViewDocument& doc) : doc_(doc) {}

  struct Initial {
    std::string port, tasks;  // the two fields' texts
    int spinPosition = 0;
    int radio = 0;  // index of the checked start-mode radio button
  };
  Initial OnInitialUpdate();

  // While a handler rewrites a field, its change notification is ignored.
  bool editing() const { return editing_; }
  void SetEditing(bool on) { editing_ = on; }

  FieldFix OnChangeTcpPort(const std::string& text);
  FieldFix OnChangeTaskCount(const std::string& text);
  void OnApplyConfiguration(const std::string& portText, const std::string& tasksText);
  // `checked`: the four radio buttons, none to hot.
  void ReadStartModeRadios(const bool checked[kStartModes]);
  void OnStartModeClicked(const bool checked[kStartModes]) { ReadStartModeRadios(checked); }

  // Every control of the form is enabled only while no application runs.
  bool ControlsEnabled() const { return !doc_.ApplicationRunning(); }

  uint16_t port() const { return port_; }
  uint16_t tasks() const { return tasks_; }
  uint16_t startMode() const { return startMode_; }

 private:
  ViewDocument& doc_;
  bool editing_ = false;
  uint16_t port_ = 1100;
  uint16_t tasks_ = 4;
  uint16_t startMode_ = 0;
};
