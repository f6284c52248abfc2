// Small helpers shared by the tests: temporary folders, file contents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace z8test {

// A fresh folder under $TMPDIR, removed with its contents at the end of the
// scope. With `enter`, the process works in it until then.
class TempDir {
 public:
  explicit TempDir(bool enter = true);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

// Asks `done` every `pollMs` until it holds or `ms` have passed; answers
// whether it held.
bool WaitFor(const std::function<bool()>& done, int ms = 5000, int pollMs = 5);

// The kernel's queue of an IPv4 TCP socket of this process's network, from
// /proc/net/tcp: for the listening socket of `localPort` (remotePort 0) the
// connections waiting to be accepted, for a connection the bytes it received
// that its owner has not read yet; -1 when there is no such socket. Lets a
// test wait for what a server in another thread or process has taken in.
long TcpQueue(uint16_t localPort, uint16_t remotePort = 0);

// Plants a named pipe at `path`, runs `read` (which opens that path) on a
// thread of its own and answers whether it came back within `ms`. A reader
// still blocked in the pipe is freed afterwards, so the test always ends.
bool ReturnsDespitePipeAt(const std::string& path, const std::function<void()>& read, int ms = 2000);

// Switches the whole process to a locale whose decimal mark is a comma, made
// with localedef in `dir` when the system has none; false (and the "C"
// locale) when none can be had. The caller goes back with setlocale(LC_ALL, "C").
bool EnterCommaLocale(const TempDir& dir);

// A full disk as the process sees it, for the scope: regular files cannot
// grow beyond `bytes` (writes beyond it fail with EFBIG; the signal that
// would end the process is ignored meanwhile). Process-wide: the other
// threads' files are held to it too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t before_ = 0;
  void (*signal_)(int) = nullptr;
};

}  // namespace z8test
