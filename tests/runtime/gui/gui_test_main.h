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

#include "own_ipc_namespace.h"

namespace z8test {

inline void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg) {
  ADD_FAILURE() << file << ":" << line << " " << func << ": " << cond << " " << msg;
}

// Runs the toolkit's pending events `rounds` times, 20 ms apart.
inline void Pump(int rounds = 1) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
    wxMilliSleep(20);
  }
}

// Pumps the windows until `done` holds, at most `ms`.
template <typename F>
bool PumpUntil(F done, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    Pump();
  }
  return done();
}

inline int RunWindowTests(int argc, char** argv, const char* ipcPrefix) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(FailOnAssert);
  OwnIpcNamespace ipc(ipcPrefix);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

}  // namespace z8test
