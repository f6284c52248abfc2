/*
 * Gives tests file access, bounded waits and changes to the process that can be undone. TempDir
 * and FileSizeLimit save the old state when made and put it back when destroyed, so nested ones
 * must end in reverse order. The working folder, locale and size limit belong to the whole
 * process, so other threads feel them too.
 */
#include "test_util.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <stdexcept>
#include <thread>

namespace z8test {

TempDir::TempDir(bool enter) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
  if (enter) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd))) previous_ = cwd;
    if (::chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
  }
}

TempDir::~TempDir() {
  // The process leaves the folder before it is removed; `previous_` is empty when it never
  // entered.
  if (!previous_.empty()) (void)::chdir(previous_.c_str());
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A file that cannot be opened reads as empty, so a wait can poll a log that does not exist yet.
std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

long TcpQueue(uint16_t localPort, uint16_t remotePort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    unsigned local = 0, remote = 0, state = 0;
    unsigned long sendQueue = 0, receiveQueue = 0;
    // Ports and queues are printed in hexadecimal. Local port 1F90 with remote port 0000 and
    // receive queue 00000002 matches localPort 8080, remotePort 0 and returns 2.
    if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %x %lx:%lx", &local, &remote, &state, &sendQueue,
                    &receiveQueue) == 5 &&
        local == localPort && remote == remotePort) {
      return static_cast<long>(receiveQueue);
    }
  }
  return -1;
}

bool ReturnsDespitePipeAt(const std::string& path, const std::function<void()>& read, int ms) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
  // The task keeps an exception from `read` in its future; leaving the thread uncaught, it would
  // end the process.
  std::packaged_task<void()> job(read);
  std::future<void> done = job.get_future();
  std::thread reader(std::move(job));
  // Settled before the pipe is freed, so a reader that returns only through the loop below still
  // counts as blocked.
  bool returned = done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  // Open and close the writing end until the reader has seen its end of file.
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    // Without blocking, this open fails while nobody reads, so the loop cannot hang itself.
    // Repeating it also frees a reader that opens the pipe again.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  reader.join();
  ::unlink(path.c_str());
  return returned;
}

bool WaitFor(const std::function<bool()>& done, int ms, int pollMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is asked before the clock, so even `ms` 0 gives it one try.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

bool EnterCommaLocale(const TempDir& dir) {
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!set) {
    std::string cmd = "localedef -i de_DE -f UTF-8 -c " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != -1) {
      // LOCPATH is set just for this lookup, so later lookups and child programs do not search the
      // test's folder.
      setenv("LOCPATH", dir.path().c_str(), 1);
      set = std::setlocale(LC_ALL, "de_DE.UTF-8");
      unsetenv("LOCPATH");
    }
  }
  if (!set || std::string(std::localeconv()->decimal_point) != ",") {
    std::setlocale(LC_ALL, "C");
    return false;
  }
  return true;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit r{};
  ::getrlimit(RLIMIT_FSIZE, &r);
  before_ = r.rlim_cur;
  signal_ = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves, which lets the destructor raise it again without privileges. The
  // signal is ignored beforehand, so no write can meet the new limit with the old handler in
  // place.
  r.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit r{};
  ::getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = before_;
  ::setrlimit(RLIMIT_FSIZE, &r);
  ::signal(SIGXFSZ, signal_);
}

}  // namespace z8test
