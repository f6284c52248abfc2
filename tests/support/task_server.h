// A workbench server on a free loopback port, served as the task service
// serves it: kind 1 through DispatchRequest on the given machine (or none),
// every other kind noted and answered with the short reply, result 1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "workbench_client.h"
#include "z8/commserver.h"

namespace z8test {

class TaskServer {
 public:
  explicit TaskServer(Z8STR_DBTABLE* db = nullptr, uint32_t modeFlags = 0, const char* serialText = nullptr);
  ~TaskServer();
  TaskServer(const TaskServer&) = delete;
  TaskServer& operator=(const TaskServer&) = delete;

  CommServer* server() { return server_.get(); }
  uint16_t port() const { return port_; }
  bool listening() const;
  void setDb(Z8STR_DBTABLE* db) { db_ = db; }
  void setEventPort(uint16_t port) { eventPort_ = port; }

  // One poll and every pending request served.
  void Poll();
  Pump AsPump() {
    return [this] { Poll(); };
  }

  struct Given {
    uint8_t kind;
    uint16_t slot;
  };
  // Requests other than kind 1, as they came out of GetPendingRequest.
  const std::vector<Given>& given() const { return given_; }

 private:
  struct Free {
    void operator()(CommServer* s) const;
  };
  std::unique_ptr<CommServer, Free> server_;
  Z8STR_DBTABLE* db_;
  uint16_t port_ = 0;
  uint16_t eventPort_ = 9001;
  std::vector<Given> given_;
  std::unique_ptr<uint8_t[]> reply_;
};

}  // namespace z8test
