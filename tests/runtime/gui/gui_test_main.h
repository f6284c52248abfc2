// The start of a window test program: the toolkit without an application
// object's main loop, each test pumping its own events, named objects of
// their own namespace, and toolkit assertions that fail the test instead of
// waiting for a click.
#pragma once

#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace z8test {

inline void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg) {
  ADD_FAILURE() << file << ":" << line << " " << func << ": " << cond << " " << msg;
}

inline int RunWindowTests(int argc, char** argv, const char* ipcPrefix) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(FailOnAssert);
  setenv("CORVANE_IPC_NAMESPACE", (ipcPrefix + std::to_string(getpid())).c_str(), 1);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

}  // namespace z8test
