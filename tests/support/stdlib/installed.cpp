// Every test program but the kernel's own stands on the standard library: it
// is installed into the kernel once, before any test runs, as the runtime
// does at start-up.
#include "z8std/library.h"

namespace {

[[maybe_unused]] const bool g_installed = (z8std::Install(), true);

}  // namespace
