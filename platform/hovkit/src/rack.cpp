#include "hovkit/rack.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "hovkit/hovkit.h"

namespace hovrack {

namespace {

constexpr uint32_t kReady = 0x4B435252u;  // "RRCK"

struct SlotState {
  char name[kNameMax + 1];
  uint8_t exists;
  uint16_t jumper;
  uint32_t inputs;
  uint32_t outputs;
};

}  // namespace

struct State {
  std::atomic<uint32_t> ready;
  uint32_t size;
  pthread_mutex_t mutex;
  int32_t first;
  int32_t count;
  int32_t fail[static_cast<int>(Fn::kCount)];
  uint64_t calls;
  Call log[kLogSize];
  SlotState slot[kSlots];
};

namespace {

class Guard {
 public:
  explicit Guard(State* s) : s_(s) {
    if (pthread_mutex_lock(&s_->mutex) == EOWNERDEAD) pthread_mutex_consistent(&s_->mutex);
  }
  ~Guard() { pthread_mutex_unlock(&s_->mutex); }

 private:
  State* s_;
};

std::string Absolute(const std::string& file) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(file, ec);
  return ec ? file : p.lexically_normal().string();
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool ParseInt(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0) return false;
  *out = v;
  return true;
}

void SetName(SlotState& s, const std::string& name) {
  size_t n = name.size() < kNameMax ? name.size() : kNameMax;
  std::memset(s.name, 0, sizeof(s.name));
  std::memcpy(s.name, name.data(), n);
}

// Reads the rack file into a fresh state. Lines that do not parse are
// reported on the standard error and skipped.
bool LoadFile(const std::string& file, State* st, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read the rack file " + file;
    return false;
  }
  std::string line;
  std::map<int, std::string> names;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    size_t eq = text.find('=');
    bool ok = eq != std::string::npos;
    std::string key = ok ? Trim(text.substr(0, eq)) : "";
    std::string value = ok ? Trim(text.substr(eq + 1)) : "";
    std::istringstream words(key);
    std::string w1, w2, w3, extra;
    words >> w1 >> w2 >> w3 >> extra;
    int64_t v = 0, index = 0;
    if (!ok || !extra.empty()) {
      ok = false;
    } else if (w1 == "first" && w2.empty()) {
      ok = ParseInt(value, &v) && v >= 0 && v < kSlots;
      if (ok) st->first = static_cast<int32_t>(v);
    } else if (w1 == "count" && w2.empty()) {
      ok = ParseInt(value, &v) && v >= INT32_MIN && v < kSlots;
      if (ok) st->count = static_cast<int32_t>(v);
    } else if (w1 == "slot" && ParseInt(w2, &index) && index >= 0 && index < kSlots) {
      SlotState& s = st->slot[index];
      if (w3.empty()) {
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        names[static_cast<int>(index)] = value;
      } else if (ParseInt(value, &v) && v >= 0 && v <= UINT32_MAX) {
        if (w3 == "jumper" && v <= UINT16_MAX) s.jumper = static_cast<uint16_t>(v);
        else if (w3 == "inputs") s.inputs = static_cast<uint32_t>(v);
        else if (w3 == "outputs") s.outputs = static_cast<uint32_t>(v);
        else ok = false;
      } else {
        ok = false;
      }
    } else {
      ok = false;
    }
    if (!ok) std::fprintf(stderr, "slot rack %s:%d: setting not understood: %s\n", file.c_str(), number, text.c_str());
  }
  for (const auto& [index, name] : names) SetName(st->slot[index], name);
  for (int i = 0; i < kSlots; ++i) {
    st->slot[i].exists = st->count > 0 && i >= st->first && static_cast<int64_t>(i) < int64_t{st->first} + st->count;
  }
  return true;
}

void InitMutex(State* st) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&st->mutex, &a);
  pthread_mutexattr_destroy(&a);
}

std::mutex g_cacheMutex;
std::map<std::string, std::shared_ptr<Rack>>& Cache() {
  static auto* m = new std::map<std::string, std::shared_ptr<Rack>>;
  return *m;
}

// The rack the environment named last, found again without a path lookup.
struct LastCurrent {
  std::string env;
  std::shared_ptr<Rack> rack;
};
LastCurrent& Last() {
  static auto* l = new LastCurrent;
  return *l;
}

bool HasModule(const SlotState& s) {
  return s.exists && s.name[0] != 0 && std::strcmp(s.name, "Invalid slot") != 0;
}

bool ValidSlot(int32_t slot) { return slot >= 0 && slot < kSlots; }

uint32_t Mask(int32_t count) { return count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u); }

}  // namespace

std::string StateName(const std::string& file) {
  // FNV-1a of the absolute path: any path gives a valid short name.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : Absolute(file)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  const char* ns = std::getenv("CORVANE_IPC_NAMESPACE");
  char buf[64];
  std::snprintf(buf, sizeof(buf), "corvane_rack_%016llx", static_cast<unsigned long long>(h));
  std::string name = "/";
  if (ns && *ns) {
    for (const char* p = ns; *p; ++p) name += (*p == '/' || *p == '\\') ? '_' : *p;
    name += '.';
  }
  return name + buf;
}

Rack::Rack(State* state, int fd) : state_(state), fd_(fd) {}

Rack::~Rack() {
  ::munmap(state_, sizeof(State));
  ::close(fd_);
}

namespace {

std::shared_ptr<Rack> Attach(const std::string& file, std::string* error, State** out, int* outFd) {
  const std::string name = StateName(file);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::ftruncate(fd, sizeof(State)) != 0) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        break;
      }
      void* p = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        break;
      }
      auto* st = static_cast<State*>(p);
      st->size = sizeof(State);
      InitMutex(st);
      if (!LoadFile(file, st, error)) {
        ::munmap(p, sizeof(State));
        ::close(fd);
        ::shm_unlink(name.c_str());
        return nullptr;
      }
      st->ready.store(kReady, std::memory_order_release);
      *out = st;
      *outFd = fd;
      return nullptr;
    }
    if (errno != EEXIST) break;
    fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) continue;  // removed meanwhile: create it
    // The creator sizes and fills the state; wait for it a bounded time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    struct stat sb{};
    while (::fstat(fd, &sb) == 0 && static_cast<size_t>(sb.st_size) < sizeof(State) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (static_cast<size_t>(sb.st_size) != sizeof(State)) {
      ::close(fd);
      if (error) *error = "the slot rack's shared state " + name + " has another size";
      return nullptr;
    }
    void* p = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      break;
    }
    auto* st = static_cast<State*>(p);
    while (st->ready.load(std::memory_order_acquire) != kReady && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (st->ready.load(std::memory_order_acquire) != kReady) {
      ::munmap(p, sizeof(State));
      ::close(fd);
      if (error) *error = "the slot rack's shared state " + name + " was never filled";
      return nullptr;
    }
    *out = st;
    *outFd = fd;
    return nullptr;
  }
  if (error) *error = "cannot open the slot rack's shared state " + name + ": " + std::strerror(errno);
  return nullptr;
}

}  // namespace

std::shared_ptr<Rack> Rack::Open(const std::string& file, std::string* error) {
  const std::string key = Absolute(file);
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  auto it = Cache().find(key);
  if (it != Cache().end()) return it->second;
  State* st = nullptr;
  int fd = -1;
  Attach(key, error, &st, &fd);
  if (!st) return nullptr;
  std::shared_ptr<Rack> r(new Rack(st, fd));
  Cache()[key] = r;
  return r;
}

std::shared_ptr<Rack> Rack::Reload(const std::string& file, std::string* error) {
  Remove(file);
  return Open(file, error);
}

void Rack::Remove(const std::string& file) {
  const std::string key = Absolute(file);
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    Cache().erase(key);
    Last() = LastCurrent{};
  }
  ::shm_unlink(StateName(key).c_str());
}

std::shared_ptr<Rack> Rack::Current() {
  const char* env = std::getenv(kRackEnv);
  if (!env || !*env) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (Last().rack && Last().env == env) return Last().rack;
  }
  std::shared_ptr<Rack> r = Open(env);
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  if (r) Last() = LastCurrent{env, r};
  return r;
}

void Rack::Plug(int slot, const std::string& name) {
  if (!ValidSlot(slot)) return;
  Guard g(state_);
  SetName(state_->slot[slot], name);
}

void Rack::SetInputs(int slot, uint32_t word) {
  if (!ValidSlot(slot)) return;
  Guard g(state_);
  state_->slot[slot].inputs = word;
}

void Rack::SetOutputs(int slot, uint32_t word) {
  if (!ValidSlot(slot)) return;
  Guard g(state_);
  state_->slot[slot].outputs = word;
}

uint32_t Rack::Outputs(int slot) const {
  if (!ValidSlot(slot)) return 0;
  Guard g(state_);
  return state_->slot[slot].outputs;
}

void Rack::SetJumper(int slot, uint16_t value) {
  if (!ValidSlot(slot)) return;
  Guard g(state_);
  state_->slot[slot].jumper = value;
}

void Rack::SetSlotCount(int32_t count) {
  Guard g(state_);
  state_->count = count;
}

void Rack::Fail(Fn fn, int32_t count) {
  if (fn >= Fn::kCount) return;
  Guard g(state_);
  state_->fail[static_cast<int>(fn)] = count;
}

std::vector<Call> Rack::Calls() const {
  Guard g(state_);
  std::vector<Call> out;
  uint64_t n = state_->calls;
  uint64_t first = n > kLogSize ? n - kLogSize : 0;
  for (uint64_t i = first; i < n; ++i) out.push_back(state_->log[i % kLogSize]);
  return out;
}

uint64_t Rack::CallCount() const {
  Guard g(state_);
  return state_->calls;
}

void Rack::ClearCalls() {
  Guard g(state_);
  state_->calls = 0;
}

namespace {

// Takes one injected failure of fn; the caller holds the mutex.
bool TakeFailure(State* st, Fn fn) {
  int32_t& f = st->fail[static_cast<int>(fn)];
  if (f == 0) return false;
  if (f > 0) --f;
  return true;
}

void Record(State* st, Fn fn, int32_t slot, uint32_t value, int32_t result) {
  st->log[st->calls % kLogSize] = Call{fn, slot, value, result};
  st->calls++;
}

}  // namespace

void Rack::Log(Fn fn, int32_t slot, uint32_t value, int32_t result) {
  Guard g(state_);
  Record(state_, fn, slot, value, result);
}

int32_t Rack::ModuleName(int32_t slot, char* name, uint32_t* error) {
  Guard g(state_);
  int32_t result = 0;
  if (TakeFailure(state_, Fn::kModuleName) || !ValidSlot(slot) || !state_->slot[slot].exists) {
    result = static_cast<int32_t>(HOVKIT_ERR_NO_SLOT);
    *error = HOVKIT_ERR_NO_SLOT;
    if (name) name[0] = 0;
  } else if (name) {
    // Another program may have written the field without its zero: at most
    // kNameMax characters count.
    const size_t n = strnlen(state_->slot[slot].name, kNameMax);
    std::memcpy(name, state_->slot[slot].name, n);
    name[n] = 0;
  }
  Record(state_, Fn::kModuleName, slot, result == 0 ? 0 : *error, result);
  return result;
}

int32_t Rack::SlotCount() {
  Guard g(state_);
  int32_t n = TakeFailure(state_, Fn::kSlotCount) ? -1 : state_->count;
  Record(state_, Fn::kSlotCount, -1, 0, n);
  return n;
}

namespace {

// The slot's module for an I/O call, or null (with the last error set).
SlotState* IoSlot(State* st, Fn fn, int32_t slot, int32_t count, uint32_t* error) {
  if (TakeFailure(st, fn)) return nullptr;
  if (!ValidSlot(slot) || !HasModule(st->slot[slot])) {
    *error = HOVKIT_ERR_NO_SLOT;
    return nullptr;
  }
  if (count < 1 || count > 32) return nullptr;
  return &st->slot[slot];
}

}  // namespace

int32_t Rack::WriteOutputs(int32_t slot, int32_t count, uint32_t word, uint32_t* error) {
  Guard g(state_);
  SlotState* s = IoSlot(state_, Fn::kWriteDO, slot, count, error);
  if (s) s->outputs = word & Mask(count);
  Record(state_, Fn::kWriteDO, slot, word, s ? 1 : 0);
  return s ? 1 : 0;
}

namespace {

// Reads the outputs or the inputs of the slot's module into *word.
int32_t ReadWord(State* st, Fn fn, int32_t slot, int32_t count, uint32_t* word, uint32_t* error) {
  SlotState* s = IoSlot(st, fn, slot, count, error);
  uint32_t v = s ? (fn == Fn::kReadDO ? s->outputs : s->inputs) & Mask(count) : 0;
  if (s && word) *word = v;
  Record(st, fn, slot, v, s ? 1 : 0);
  return s ? 1 : 0;
}

}  // namespace

int32_t Rack::ReadOutputs(int32_t slot, int32_t count, uint32_t* word, uint32_t* error) {
  Guard g(state_);
  return ReadWord(state_, Fn::kReadDO, slot, count, word, error);
}

int32_t Rack::ReadInputs(int32_t slot, int32_t count, uint32_t* word, uint32_t* error) {
  Guard g(state_);
  return ReadWord(state_, Fn::kReadDI, slot, count, word, error);
}

bool Rack::Jumper(Fn fn, int32_t slot, uint16_t* value) {
  Guard g(state_);
  bool ok = !TakeFailure(state_, fn) && ValidSlot(slot) && HasModule(state_->slot[slot]);
  uint16_t v = ok ? state_->slot[slot].jumper : 0;
  if (ok && value) *value = v;
  Record(state_, fn, slot, v, ok ? 0 : 1);
  return ok;
}

}  // namespace hovrack
