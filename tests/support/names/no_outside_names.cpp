// No test asks the machine's name server: every test program answers host
// names itself ("localhost" is 127.0.0.1, every other name does not exist),
// unless it runs in a network of its own whose name server is the test's
// own (own_name_server.sh says so through CORVANE_OWN_NAME_SERVER); there
// the names go to that server as they would in the runtime.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>

#include "platform/resolver.h"

namespace {

bool InstallTestNames() {
  const char* own = std::getenv("CORVANE_OWN_NAME_SERVER");
  if (own && *own == '1') return false;
  namespace r = platform::resolver;
  r::SetLookupForTests([](const std::string& host, uint32_t* address) {
    if (::strcasecmp(host.c_str(), "localhost") != 0) return r::Answer::kFailed;
    *address = htonl(INADDR_LOOPBACK);
    return r::Answer::kResolved;
  });
  return true;
}

[[maybe_unused]] const bool g_installed = InstallTestNames();

}  // namespace
