// The close of every card that the library's unload runs, reachable by the
// tests of the library's objects.
#pragma once

namespace zorvex {

// Closes every card that this process has open (opened for full use or for
// flashing), as the library does when it leaves the process.
void CloseAllCards();

}  // namespace zorvex
