// What the views need of the document and the frame: the runtime
// configuration (port, task count, start mode), the application-running
// flag, the restart command and the views' update.
#pragma once

#include <cstdint>

// Hints of a views' update: kHintRuntimeStarted with the frame's update value
// 1 marks a runtime start; every other hint rebuilds the task list's rows.
enum : int { kHintRebuild = 0, kHintRuntimeStarted = 1 };

class ViewDocument {
 public:
  virtual ~ViewDocument() = default;

  virtual uint16_t DownloadPort() const = 0;
  virtual void SetDownloadPort(uint16_t port) = 0;
  virtual uint16_t SupportedTasks() const = 0;
  virtual void SetSupportedTasks(uint16_t count) = 0;
  virtual uint8_t StartMode() const = 0;
  virtual void SetStartMode(uint8_t mode) = 0;
  virtual void SetModified() = 0;

  // Whether an application runs (the frame's application-running flag).
  virtual bool ApplicationRunning() const = 0;
  // ID_RESTART_RUNTIME to the main window.
  virtual void RestartRuntime() = 0;
  // Every view's update with a hint (the configuration view's own included).
  virtual void UpdateAllViews(int hint, int value) = 0;
};
