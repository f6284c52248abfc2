// The configuration file, the single instance and the remote command.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "rt/host.h"
#include "test_util.h"

namespace {

using namespace z8test;

TEST(RuntimeConfig, FileContents) {
  TempDir dir;
  const std::string path = dir.file(RT_CONFIG_FILE);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
    uint16_t port, tasks;
    uint8_t mode;
  } cases[] = {
      {"two tasks, hot", {0x4C, 0x04, 0x02, 0x00, 0x03}, true, 1100, 2, 3},
      {"3 bytes", {0x4C, 0x04, 0x02}, false, 1100, 4, 0},
      {"4 bytes", {0x4D, 0x04, 0x02, 0x00}, false, 1100, 4, 0},
      {"6 bytes", {0x00, 0x10, 0x20, 0x00, 0x09, 0xFF}, true, 4096, 32, 9},
      {"empty", {}, false, 1100, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(path, c.bytes);
    RuntimeConfigRecord config;
    EXPECT_EQ(LoadRuntimeConfig(path, &config), c.loads);
    EXPECT_EQ(config.downloadPort, c.port);
    EXPECT_EQ(config.taskCount, c.tasks);
    EXPECT_EQ(config.startMode, c.mode);
  }
  std::remove(path.c_str());
  RuntimeConfigRecord config;
  EXPECT_FALSE(LoadRuntimeConfig(path, &config));
  ASSERT_TRUE(SaveRuntimeConfig(path, config));
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{0x4C, 0x04, 0x04, 0x00, 0x00}));
}

TEST(RuntimeConfig, APipeInPlaceOfTheFileGivesTheDefaults) {
  // Read once at start-up: a named pipe must not hold the program there.
  TempDir dir;
  RuntimeConfigRecord config;
  bool loaded = true;
  EXPECT_TRUE(ReturnsDespitePipeAt(dir.file(RT_CONFIG_FILE), [&] { loaded = LoadRuntimeConfig(dir.file(RT_CONFIG_FILE), &config); }));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(config.downloadPort, 1100);
  EXPECT_EQ(config.taskCount, 4);
}

class Named : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("CORVANE_IPC_NAMESPACE");
    saved_ = old ? old : "";
    setenv("CORVANE_IPC_NAMESPACE", ("hosttest" + std::to_string(getpid())).c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("CORVANE_IPC_NAMESPACE");
    } else {
      setenv("CORVANE_IPC_NAMESPACE", saved_.c_str(), 1);
    }
  }
  std::string saved_;
};

TEST_F(Named, OneInstanceHoldsTheMutex) {
  EXPECT_EQ(NamedObjectName("Global\\{X}"), "hosttest" + std::to_string(getpid()) + ".Global_{X}");
  InstanceLock first, second;
  ASSERT_TRUE(first.Acquire(RT_INSTANCE_MUTEX));
  EXPECT_FALSE(second.Acquire(RT_INSTANCE_MUTEX));
  EXPECT_TRUE(second.Acquire(RT_UTILITY_MUTEX)) << "another name is another mutex";
  first.Release();
  EXPECT_TRUE(first.Acquire(RT_INSTANCE_MUTEX));
}

TEST_F(Named, RemoteCommandsOfTwelveBytesOnly) {
  RemoteCommandReceiver rx;
  ASSERT_TRUE(rx.Open(RT_WINDOW_CLASS));
  RemoteCommandReceiver again;
  EXPECT_FALSE(again.Open(RT_WINDOW_CLASS)) << "one window of the class";

  // A datagram of another size is dropped.
  std::string name = "corvane." + NamedObjectName(RT_WINDOW_CLASS);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  const uint8_t odd[13] = {0x66, 0x06};
  ASSERT_EQ(::sendto(fd, odd, sizeof odd, 0, reinterpret_cast<sockaddr*>(&addr), length), 13);
  ASSERT_EQ(::sendto(fd, odd, 8, 0, reinterpret_cast<sockaddr*>(&addr), length), 8);
  ::close(fd);
  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, 0x666, 0, 7));
  uint32_t m = 0, w = 1, l = 0;
  ASSERT_TRUE(rx.Receive(&m, &w, &l));
  EXPECT_EQ(m, 0x666u);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(l, 7u);
  EXPECT_FALSE(rx.Receive(&m, &w, &l));
}

}  // namespace
