// A document for the views' tests: it records what the views did to it.
#pragma once

#include <functional>
#include <vector>

#include "view_document.h"

// Stands in for the document with plain public fields, which tests set beforehand and read after
// the model has called the overridden methods.
struct FakeDocument : ViewDocument {
  uint16_t port = 1100, tasks = 4;
  uint8_t mode = 0;
  bool modified = false, running = false;
  int restarts = 0;
  std::vector<int> hints;
  std::function<void(int hint, int value)> onUpdate;  // the views to update

  uint16_t DownloadPort() const override { return port; }
  void SetDownloadPort(uint16_t p) override { port = p; }
  uint16_t SupportedTasks() const override { return tasks; }
  void SetSupportedTasks(uint16_t c) override { tasks = c; }
  uint8_t StartMode() const override { return mode; }
  void SetStartMode(uint8_t m) override { mode = m; }
  void SetModified() override { modified = true; }
  bool ApplicationRunning() const override { return running; }
  void RestartRuntime() override { ++restarts; }
  void UpdateAllViews(int hint, int value) override {
    // The hint is recorded before the callback runs, so onUpdate already finds it in hints. An
    // empty onUpdate is skipped because calling an empty std::function throws.
    hints.push_back(hint);
    if (onUpdate) onUpdate(hint, value);
  }
};
