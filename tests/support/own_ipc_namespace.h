// A namespace of its own for the named objects of a test process (and of a
// runtime it starts), named after the process: what an earlier process of
// the same number left goes first, and what was made in it goes when the
// object goes (after any runtime started in it has ended).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/ipc.h"

namespace z8test {

class OwnIpcNamespace {
 public:
  explicit OwnIpcNamespace(const std::string& prefix) {
    setenv("CORVANE_IPC_NAMESPACE", (prefix + std::to_string(getpid())).c_str(), 1);
    platform::ipc::RemoveNamespaceObjects();
  }
  ~OwnIpcNamespace() { platform::ipc::RemoveNamespaceObjects(); }
  OwnIpcNamespace(const OwnIpcNamespace&) = delete;
  OwnIpcNamespace& operator=(const OwnIpcNamespace&) = delete;
};

}  // namespace z8test
