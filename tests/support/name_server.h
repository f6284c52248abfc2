// A name server of the test's own, for tests that run through
// own_name_server.sh (a network of their own whose /etc/resolv.conf names
// 127.0.0.1): it answers A queries on 127.0.0.1 port 53 the way each name is
// set to be answered, at once, late or never, and counts what it was asked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace z8test {

class OwnNameServer {
 public:
  enum class Way {
    kAddress,     // the name's address (late by `delayMs` when given)
    kNoSuchName,  // "no such name"
    kSilent,      // never answers
  };

  OwnNameServer();
  ~OwnNameServer();
  OwnNameServer(const OwnNameServer&) = delete;
  OwnNameServer& operator=(const OwnNameServer&) = delete;

  // True in the network of the test's own with the server listening; a test
  // skips otherwise (it must never ask the machine's name server).
  bool ok() const { return fd_ >= 0; }

  // How `name` is answered from now on; names never set: "no such name".
  void Set(const std::string& name, Way way, const std::string& address = "127.0.0.1", uint32_t delayMs = 0);
  // The A queries `name` has had.
  int Queries(const std::string& name);

 private:
  struct Rule {
    Way way = Way::kNoSuchName;
    uint32_t address = 0;
    uint32_t delayMs = 0;
  };
  void Run();

  int fd_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::map<std::string, Rule> rules_;
  std::map<std::string, int> queries_;
  std::thread thread_;
};

}  // namespace z8test

// Skips the test unless it has a name server of its own.
#define SKIP_WITHOUT_OWN_NAME_SERVER(server)                                                 \
  do {                                                                                       \
    if (!(server).ok()) GTEST_SKIP() << "no network and name server of the test's own here"; \
  } while (0)
