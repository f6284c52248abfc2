/*
 * Simulates a rack of module slots in POSIX shared memory, so that programs naming the same rack
 * file work on one state. Open looks in a process-wide cache and otherwise calls Attach, where one
 * process creates the state, fills it from the file and publishes it, while later ones wait for
 * that. An operation on the rack then takes the shared mutex through Guard and gives up if it
 * cannot have it. The calls that stand for library functions also consume injected failures and
 * are recorded in a ring log, which CallText turns into text. Current picks the rack from the
 * environment and must find its shared object whole before handing it out.
 */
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
#include <iterator>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "hovkit/hovkit.h"

namespace hovrack {

namespace {

// Stored in State::ready as the very last step of creation. A new shared object reads as zeros, so
// any other value means the creator is still at work.
constexpr uint32_t kReady = 0x4B435252u;  // "RRCK"

// What a module answers for one channel in one range.
struct AnalogPoint {
  float value;
  uint32_t raw;
  uint16_t code;
};

// Lives inside the shared mapping, which each process may see at a different address. Keep it to
// plain fixed-size fields: a pointer or a std::string here would mean nothing to another process.
struct SlotState {
  char name[kNameMax + 1];
  uint8_t exists;
  uint16_t jumper;
  uint32_t inputs;
  uint32_t outputs;
  uint16_t firmware;
  uint8_t initCount;  // queued initialise answers (another program may write any count)
  uint16_t init[kInitQueue];
  uint8_t dio[4];
  AnalogPoint analog[kChannels][kRanges];
};

}  // namespace

// The whole content of the shared object. Attach compares the object's size with sizeof(State), so
// programs whose layouts differ in size refuse to share one. Fields that the rack file does not
// set start as zero.
struct State {
  std::atomic<uint32_t> ready;
  uint32_t size;
  pthread_mutex_t mutex;
  int32_t first;
  int32_t count;
  // Failures still to inject, per operation: 0 is none, 2 makes the next two calls fail, and a
  // negative number makes them fail until it is changed.
  int32_t fail[static_cast<int>(Fn::kCount)];
  // Counts all calls since the last clear and runs on past kLogSize; the next entry goes to
  // log[calls % kLogSize].
  uint64_t calls;
  Call log[kLogSize];
  SlotState slot[kSlots];
};

namespace {

// How long a call waits for the rack's lock. Another program that stops
// while it holds the lock (stopped in a debugger, hung) must not hold up
// the runtime's cycle for ever: past this the call answers as failed.
constexpr auto kLockWait = std::chrono::seconds(2);

// The rack's lock for a scope; held() is false when it could not be had in
// kLockWait, and the caller then touches nothing of the state.
class Guard {
 public:
  // pthread_mutex_timedlock takes an absolute time on the realtime clock, hence system_clock and
  // not steady_clock. The nanoseconds are split for timespec: 5.25 s becomes 5 and 250000000.
  explicit Guard(State* s) : s_(s) {
    const auto until = std::chrono::system_clock::now() + kLockWait;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    const timespec deadline{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    int r = pthread_mutex_timedlock(&s_->mutex, &deadline);
    // The last owner died while holding the lock. This thread now owns it, but must mark it
    // consistent before unlocking, or the mutex becomes unusable for everyone. Whatever the dead
    // owner had written so far stays in the state.
    if (r == EOWNERDEAD) r = pthread_mutex_consistent(&s_->mutex);
    held_ = r == 0;
  }
  ~Guard() {
    if (held_) pthread_mutex_unlock(&s_->mutex);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool held() const { return held_; }

 private:
  State* s_;
  bool held_ = false;
};

// Both the cache key and the shared name come from this, so "/a/./b/../rack" and "/a/rack" lead to
// one rack. The path is tidied as text only: symbolic links are not followed, and two links to one
// file give two racks. If the path cannot be made absolute, it is used as given.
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

// Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. Empty text needs its own
// test, since strtoll would give 0 with nothing left over. *out changes only on success.
bool ParseInt(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0) return false;
  *out = v;
  return true;
}

// Longer names are cut to kNameMax characters. The field has one byte more and is zeroed first, so
// a terminating zero remains and nothing of a longer old name shows behind a shorter one.
void SetName(SlotState& s, const std::string& name) {
  size_t n = name.size() < kNameMax ? name.size() : kNameMax;
  std::memset(s.name, 0, sizeof(s.name));
  std::memcpy(s.name, name.data(), n);
}

// Lowest byte first: 0x04030201 gives dio[0] = 1 up to dio[3] = 4. ReadDio puts its logged word
// together in the same order.
void SetBytes(SlotState& s, uint32_t bytes) {
  for (int i = 0; i < 4; ++i) s.dio[i] = static_cast<uint8_t>(bytes >> (8 * i));
}

// The classic locale keeps the decimal point a point, whatever global locale the host program has
// set. Text after the number is refused, so "1.5 V" does not parse.
bool ParseReal(const std::string& text, float* out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double d = 0;
  if (!(in >> d) || !(in >> std::ws).eof()) return false;
  *out = static_cast<float>(d);
  return true;
}

// The channel and range words of an analog setting.
AnalogPoint* PointOf(SlotState& s, const std::vector<std::string>& w) {
  int64_t channel = 0, range = 0;
  // w[0], the kind of setting, is left for the caller to check. The words "ai 2 1" select channel
  // 2 in range 1.
  if (w.size() != 3 || !ParseInt(w[1], &channel) || !ParseInt(w[2], &range) || channel < 0 ||
      channel >= kChannels || range < 0 || range >= kRanges) {
    return nullptr;
  }
  return &s.analog[channel][range];
}

// A setting of one slot; `w` holds the words after "slot N". The module
// name (no words) is taken by the caller.
bool SlotSetting(SlotState& s, const std::vector<std::string>& w, const std::string& value) {
  if (w.empty()) return true;
  int64_t v = 0;
  if (w[0] == "init" && w.size() == 1) {
    // A list that does not parse whole leaves the queue as it was.
    std::istringstream list(value);
    uint16_t init[kInitQueue] = {};
    // An empty value has no words, so it succeeds with n = 0 and empties the queue.
    uint8_t n = 0;
    for (std::string word; list >> word;) {
      // One word too many refuses the whole list; it is not cut to fit.
      if (n >= kInitQueue || !ParseInt(word, &v) || v < 0 || v > UINT16_MAX) return false;
      init[n++] = static_cast<uint16_t>(v);
    }
    std::memcpy(s.init, init, sizeof(init));
    s.initCount = n;
    return true;
  }
  // Three-word keys with valid indexes are settled here, also when the first word is unknown. With
  // a bad channel or range the pointer is null, and the size test further down then refuses the
  // key.
  if (AnalogPoint* p = PointOf(s, w)) {
    if (w[0] == "ai") return ParseReal(value, &p->value);
    // Parsing into 64 bits lets the full unsigned 32-bit range through, while negative and larger
    // numbers are refused instead of wrapping.
    if (!ParseInt(value, &v) || v < 0 || v > UINT32_MAX) return false;
    if (w[0] == "raw") p->raw = static_cast<uint32_t>(v);
    else if (w[0] == "code" && v <= UINT16_MAX) p->code = static_cast<uint16_t>(v);
    else return false;
    return true;
  }
  if (w.size() != 1 || !ParseInt(value, &v) || v < 0 || v > UINT32_MAX) return false;
  if (w[0] == "jumper" && v <= UINT16_MAX) s.jumper = static_cast<uint16_t>(v);
  else if (w[0] == "inputs") s.inputs = static_cast<uint32_t>(v);
  else if (w[0] == "outputs") s.outputs = static_cast<uint32_t>(v);
  else if (w[0] == "firmware" && v <= UINT16_MAX) s.firmware = static_cast<uint16_t>(v);
  else if (w[0] == "dio") SetBytes(s, static_cast<uint32_t>(v));
  else return false;
  return true;
}

// Reads the rack file into a fresh state. Lines that do not parse are
// reported on the standard error and skipped.
bool LoadFile(const std::string& file, State* st, std::string* error) {
  // Only a file that cannot be opened makes the load fail. No lock is taken here: Attach calls
  // this before the state is marked ready, so no other process uses it yet.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read the rack file " + file;
    return false;
  }
  std::string line;
  // Names are gathered here and set after the loop, so for a slot named twice the last line wins.
  std::map<int, std::string> names;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string text = Trim(line);
    // A '#' starts a comment only at the beginning of a line; later in the line it belongs to the
    // setting.
    if (text.empty() || text[0] == '#') continue;
    // The first '=' splits the line, so a value may itself contain '='.
    size_t eq = text.find('=');
    bool ok = eq != std::string::npos;
    std::string key = ok ? Trim(text.substr(0, eq)) : "";
    std::string value = ok ? Trim(text.substr(eq + 1)) : "";
    std::istringstream words(key);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    int64_t v = 0, index = 0;
    if (!ok || w.empty()) {
      ok = false;
    } else if (w[0] == "first" && w.size() == 1) {
      ok = ParseInt(value, &v) && v >= 0 && v < kSlots;
      if (ok) st->first = static_cast<int32_t>(v);
    } else if (w[0] == "count" && w.size() == 1) {
      // A negative count is accepted and later reported as it stands by SlotCount; with it, or
      // with 0, no slot exists.
      ok = ParseInt(value, &v) && v >= INT32_MIN && v < kSlots;
      if (ok) st->count = static_cast<int32_t>(v);
    } else if (w[0] == "slot" && w.size() >= 2 && ParseInt(w[1], &index) && index >= 0 && index < kSlots) {
      ok = SlotSetting(st->slot[index], std::vector<std::string>(w.begin() + 2, w.end()), value);
      // A bare "slot N" passes SlotSetting without effect, and its value is the module name. Keys
      // with more words were settled there.
      if (ok && w.size() == 2) {
        // Quotes keep outer spaces that Trim would otherwise remove. The length test leaves a lone
        // quote as it is; a pair with nothing between gives an empty name, which HasModule treats
        // as no module.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        names[static_cast<int>(index)] = value;
      }
    } else {
      ok = false;
    }
    if (!ok) std::fprintf(stderr, "slot rack %s:%d: setting not understood: %s\n", file.c_str(), number, text.c_str());
  }
  for (const auto& [index, name] : names) SetName(st->slot[index], name);
  // Done after the last line because "first" and "count" may come anywhere in the file. With first
  // 2 and count 3, slots 2, 3 and 4 exist. The sum is taken in 64 bits so that it cannot overflow.
  for (int i = 0; i < kSlots; ++i) {
    st->slot[i].exists = st->count > 0 && i >= st->first && static_cast<int64_t>(i) < int64_t{st->first} + st->count;
  }
  return true;
}

void InitMutex(State* st) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // The mutex lies in the shared mapping and is locked by several processes, which a default mutex
  // does not allow.
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  // Without this, the death of a process holding the lock would make every later attempt run into
  // its timeout. A robust mutex reports EOWNERDEAD instead, which Guard handles.
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&st->mutex, &a);
  pthread_mutexattr_destroy(&a);
}

// Guards both Cache() and Last(). It is not recursive, so nothing that holds it may call Open,
// Remove or Current.
std::mutex g_cacheMutex;
std::map<std::string, std::shared_ptr<Rack>>& Cache() {
  // Never freed, so the map is still there for calls made while static objects are being destroyed
  // at exit.
  static auto* m = new std::map<std::string, std::shared_ptr<Rack>>;
  return *m;
}

// The rack the environment named last, found again without a path lookup.
struct LastCurrent {
  // The variable's text exactly as it was read, so a changed setting is noticed at the next
  // Current.
  std::string env;
  std::shared_ptr<Rack> rack;
};
LastCurrent& Last() {
  static auto* l = new LastCurrent;
  return *l;
}

// An existing slot can still be empty. ModuleName answers for such a slot, with success and its
// stored name, while the I/O and module calls refuse it.
bool HasModule(const SlotState& s) {
  return s.exists && s.name[0] != 0 && std::strcmp(s.name, "Invalid slot") != 0;
}

bool ValidSlot(int32_t slot) { return slot >= 0 && slot < kSlots; }

// A count of 4 gives 0xF. 32 has its own case because shifting a 32-bit value by 32 is undefined.
// IoSlot has already limited the count to 1..32.
uint32_t Mask(int32_t count) { return count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u); }

}  // namespace

std::string StateName(const std::string& file) {
  // FNV-1a of the absolute path: any path gives a valid short name.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : Absolute(file)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Programs share a rack only if this variable agrees between them as well as the file. A shared
  // memory name should have no slash but the leading one, so "a/b" gives "/a_b." in front of the
  // hash part.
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

// Takes over the mapping and the descriptor. The descriptor stays open because Whole asks it for
// the object's size.
Rack::Rack(State* state, int fd) : state_(state), fd_(fd) {}

// Gives up this process's view only. The named object and its state remain for other programs and
// for a later Open, until Remove unlinks it.
Rack::~Rack() {
  ::munmap(state_, sizeof(State));
  ::close(fd_);
}

namespace {

// The outcome is in *out and *outFd, which are set only on success; Open goes by the state pointer
// and not by the return value.
std::shared_ptr<Rack> Attach(const std::string& file, std::string* error, State** out, int* outFd) {
  const std::string name = StateName(file);
  // The second round serves one case: the object existed at the exclusive create but was gone at
  // the plain open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL lets exactly one process create the object and so become the one that fills it; the
    // others get EEXIST and go on to wait.
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Gives the object its size and zeroed content, and is what the size wait in other processes
      // looks for. From here on each failure also unlinks the name, so that later openers do not
      // wait for a state nobody will fill.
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
      // Must come before the ready mark, since others may lock the mutex as soon as they see it.
      InitMutex(st);
      if (!LoadFile(file, st, error)) {
        ::munmap(p, sizeof(State));
        ::close(fd);
        ::shm_unlink(name.c_str());
        return nullptr;
      }
      // The release store pairs with the acquire load of a waiting process: one that sees kReady
      // also sees the finished mutex and all settings from the file.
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
    // The object is visible at size 0 before the creator sizes it. Touching a mapping beyond the
    // object's end would raise SIGBUS, so the size is checked before mapping.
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
    // Uses the same deadline as the size wait, so both together take about two seconds at most.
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

// A rack already in the cache is returned without reading the file again; Reload is the way to
// pick up changes. The cache lock is held through Attach, so two threads cannot attach the same
// rack twice, but other openers wait meanwhile.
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

// Starts a fresh state from the file under the same name. Whoever still holds the old Rack, here
// or in another process, goes on working with the old state.
std::shared_ptr<Rack> Rack::Reload(const std::string& file, std::string* error) {
  Remove(file);
  return Open(file, error);
}

void Rack::Remove(const std::string& file) {
  const std::string key = Absolute(file);
  {
    // Last() is cleared along with the cache entry, or Current would keep handing out the removed
    // rack. Unlinking takes away only the name; existing mappings stay usable.
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    Cache().erase(key);
    Last() = LastCurrent{};
  }
  ::shm_unlink(StateName(key).c_str());
}

// The environment is read on every call. Null means that the variable is unset or empty, that the
// rack could not be opened, or that its object has shrunk.
std::shared_ptr<Rack> Rack::Current() {
  const char* env = std::getenv(kRackEnv);
  if (!env || !*env) return nullptr;
  std::shared_ptr<Rack> r;
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (Last().rack && Last().env == env) r = Last().rack;
  }
  if (!r) {
    // Open takes g_cacheMutex itself, so the lock is dropped before this call and taken again
    // afterwards.
    r = Open(env);
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (r) Last() = LastCurrent{env, r};
  }
  return r && r->Whole() ? r : nullptr;
}

// If another program truncated the object, touching the mapping would kill this process with
// SIGBUS. Current therefore asks before each use.
bool Rack::Whole() const {
  struct stat sb{};
  return ::fstat(fd_, &sb) == 0 && static_cast<size_t>(sb.st_size) >= sizeof(State);
}

namespace {

// Changes a slot's state under the rack's mutex; an index outside the rack
// changes nothing.
template <typename F>
void WithSlot(State* st, int slot, F change) {
  if (!ValidSlot(slot)) return;
  // If the lock cannot be had, the change is dropped without notice to the caller.
  Guard g(st);
  if (g.held()) change(st->slot[slot]);
}

// The same for one channel in one range.
template <typename F>
void WithPoint(State* st, int slot, int channel, int range, F change) {
  if (channel < 0 || channel >= kChannels || range < 0 || range >= kRanges) return;
  WithSlot(st, slot, [&](SlotState& s) { change(s.analog[channel][range]); });
}

}  // namespace

// Sets the name only. A slot outside the range given by the file stays absent, and an empty name
// takes the module out.
void Rack::Plug(int slot, const std::string& name) {
  WithSlot(state_, slot, [&](SlotState& s) { SetName(s, name); });
}

void Rack::SetInputs(int slot, uint32_t word) {
  WithSlot(state_, slot, [&](SlotState& s) { s.inputs = word; });
}

void Rack::SetOutputs(int slot, uint32_t word) {
  WithSlot(state_, slot, [&](SlotState& s) { s.outputs = word; });
}

// 0 also comes back for an index outside the rack or when the lock could not be had.
uint32_t Rack::Outputs(int slot) const {
  uint32_t word = 0;
  WithSlot(state_, slot, [&](SlotState& s) { word = s.outputs; });
  return word;
}

void Rack::SetJumper(int slot, uint16_t value) {
  WithSlot(state_, slot, [&](SlotState& s) { s.jumper = value; });
}

// Changes only the number that SlotCount reports. Which slots exist was settled when the file was
// loaded and stays so.
void Rack::SetSlotCount(int32_t count) {
  Guard g(state_);
  if (g.held()) state_->count = count;
}

// Replaces what was queued before. Results beyond kInitQueue are dropped, and an empty list makes
// ModuleInit answer 0.
void Rack::QueueInit(int slot, const std::vector<uint16_t>& results) {
  WithSlot(state_, slot, [&](SlotState& s) {
    s.initCount = 0;
    for (uint16_t r : results) {
      if (s.initCount >= kInitQueue) break;
      s.init[s.initCount++] = r;
    }
  });
}

void Rack::SetFirmware(int slot, uint16_t version) {
  WithSlot(state_, slot, [&](SlotState& s) { s.firmware = version; });
}

void Rack::SetDioInputs(int slot, uint32_t bytes) {
  WithSlot(state_, slot, [&](SlotState& s) { SetBytes(s, bytes); });
}

void Rack::SetAnalog(int slot, int channel, int range, float value) {
  WithPoint(state_, slot, channel, range, [&](AnalogPoint& p) { p.value = value; });
}

void Rack::SetAnalogRaw(int slot, int channel, int range, uint32_t raw) {
  WithPoint(state_, slot, channel, range, [&](AnalogPoint& p) { p.raw = raw; });
}

void Rack::SetAnalogCode(int slot, int channel, int range, uint16_t code) {
  WithPoint(state_, slot, channel, range, [&](AnalogPoint& p) { p.code = code; });
}

// The count replaces any failures still pending for fn; 0 cancels them.
void Rack::Fail(Fn fn, int32_t count) {
  if (fn >= Fn::kCount) return;
  Guard g(state_);
  if (g.held()) state_->fail[static_cast<int>(fn)] = count;
}

// Keeps the lock while sleeping, so other calls meet a busy rack. With 3000 ms, a call that starts
// in the first second runs out of its two seconds and fails, while a later one gets through.
void Rack::HoldLock(uint32_t ms) {
  Guard g(state_);
  if (g.held()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<Call> Rack::Calls() const {
  Guard g(state_);
  std::vector<Call> out;
  if (!g.held()) return out;
  uint64_t n = state_->calls;
  // Oldest entry still kept: with kLogSize + 3 calls made, entries 0 to 2 have been overwritten
  // and the copy starts at 3.
  uint64_t first = n > kLogSize ? n - kLogSize : 0;
  for (uint64_t i = first; i < n; ++i) out.push_back(state_->log[i % kLogSize]);
  return out;
}

uint64_t Rack::CallCount() const {
  Guard g(state_);
  return g.held() ? state_->calls : 0;
}

void Rack::ClearCalls() {
  Guard g(state_);
  // Old entries stay in the array but are out of reach, since Calls reads only below the counter.
  if (g.held()) state_->calls = 0;
}

namespace {

// Takes one injected failure of fn; the caller holds the mutex.
bool TakeFailure(State* st, Fn fn) {
  int32_t& f = st->fail[static_cast<int>(fn)];
  if (f == 0) return false;
  // Only positive counts run down, which is what makes a negative one permanent.
  if (f > 0) --f;
  return true;
}

// The caller holds the mutex. The -1 defaults mark calls that have no channel or range.
void Record(State* st, Fn fn, int32_t slot, uint32_t value, int32_t result, int32_t channel = -1,
            int32_t range = -1, float real = 0.0f) {
  st->log[st->calls % kLogSize] = Call{fn, slot, value, result, channel, range, real};
  st->calls++;
}

}  // namespace

void Rack::Log(Fn fn, int32_t slot, uint32_t value, int32_t result) {
  Guard g(state_);
  if (g.held()) Record(state_, fn, slot, value, result);
}

// Returns 0 on success and leaves *error alone then. The buffer needs room for kNameMax + 1
// characters; a null name only asks whether the slot exists.
int32_t Rack::ModuleName(int32_t slot, char* name, uint32_t* error) {
  Guard g(state_);
  int32_t result = 0;
  if (!g.held()) {
    *error = HOVKIT_ERR_NO_SLOT;
    if (name) name[0] = 0;
    return static_cast<int32_t>(HOVKIT_ERR_NO_SLOT);
  }
  // TakeFailure stands first so that an injected failure is used up by the call even when the slot
  // is absent too.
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
  if (!g.held()) return -1;
  // An injected failure answers -1, the same as a lock that could not be had, but it is logged.
  int32_t n = TakeFailure(state_, Fn::kSlotCount) ? -1 : state_->count;
  Record(state_, Fn::kSlotCount, -1, 0, n);
  return n;
}

namespace {

// The answer of an I/O call that could not have the rack's lock.
int32_t NoLock(uint32_t* error) {
  *error = HOVKIT_ERR_NO_SLOT;
  return 0;
}

// The slot's module for an I/O call, or null (with the last error set).
SlotState* IoSlot(State* st, Fn fn, int32_t slot, int32_t count, uint32_t* error) {
  // Only an absent slot or module writes *error. An injected failure or a count outside 1..32
  // returns null and leaves the last error as it was.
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
  if (!g.held()) return NoLock(error);
  SlotState* s = IoSlot(state_, Fn::kWriteDO, slot, count, error);
  // Outputs above the count are cleared, not kept: count 4 with word 0x1F stores 0x0F. The log
  // below keeps the word as it was passed.
  if (s) s->outputs = word & Mask(count);
  Record(state_, Fn::kWriteDO, slot, word, s ? 1 : 0);
  return s ? 1 : 0;
}

namespace {

// Reads the outputs or the inputs of the slot's module into *word.
int32_t ReadWord(State* st, Fn fn, int32_t slot, int32_t count, uint32_t* word, uint32_t* error) {
  SlotState* s = IoSlot(st, fn, slot, count, error);
  // fn selects both the failure counter and the field to read. Bits above the count read as 0, and
  // on failure *word is not touched.
  uint32_t v = s ? (fn == Fn::kReadDO ? s->outputs : s->inputs) & Mask(count) : 0;
  if (s && word) *word = v;
  Record(st, fn, slot, v, s ? 1 : 0);
  return s ? 1 : 0;
}

}  // namespace

int32_t Rack::ReadOutputs(int32_t slot, int32_t count, uint32_t* word, uint32_t* error) {
  Guard g(state_);
  if (!g.held()) return NoLock(error);
  return ReadWord(state_, Fn::kReadDO, slot, count, word, error);
}

int32_t Rack::ReadInputs(int32_t slot, int32_t count, uint32_t* word, uint32_t* error) {
  Guard g(state_);
  if (!g.held()) return NoLock(error);
  return ReadWord(state_, Fn::kReadDI, slot, count, word, error);
}

bool Rack::Jumper(Fn fn, int32_t slot, uint16_t* value) {
  Guard g(state_);
  if (!g.held()) return false;
  bool ok = !TakeFailure(state_, fn) && ValidSlot(slot) && HasModule(state_->slot[slot]);
  uint16_t v = ok ? state_->slot[slot].jumper : 0;
  if (ok && value) *value = v;
  // The logged result is 0 for success and 1 for failure, the reverse of the digital I/O calls.
  Record(state_, fn, slot, v, ok ? 0 : 1);
  return ok;
}

// ---- The module libraries ----------------------------------------------------

namespace {

// The slot's module for a module-library call, or null: an injected
// failure, an index outside the rack, a slot without a module.
SlotState* ModuleSlot(State* st, Fn fn, int32_t slot) {
  if (TakeFailure(st, fn) || !ValidSlot(slot) || !HasModule(st->slot[slot])) return nullptr;
  return &st->slot[slot];
}

// The channel's answers in the range, or null.
AnalogPoint* PointOf(SlotState* s, int32_t channel, int32_t range) {
  // Accepts a null slot so that the result of ModuleSlot can be passed straight in.
  if (!s || channel < 0 || channel >= kChannels || range < 0 || range >= kRanges) return nullptr;
  return &s->analog[channel][range];
}

}  // namespace

uint16_t Rack::ModuleInit(Fn fn, int32_t slot) {
  Guard g(state_);
  if (!g.held()) return kModuleFault;
  SlotState* s = ModuleSlot(state_, fn, slot);
  uint16_t code = kModuleFault;
  if (s) {
    // The count lies in shared memory, so it is limited to the array before it sets the length of
    // the move below.
    const uint8_t n = s->initCount < kInitQueue ? s->initCount : kInitQueue;
    // Answers are used up from the front: a queue of 5, 0 gives 5, then 0, and 0 again for every
    // call after that.
    code = n > 0 ? s->init[0] : 0;
    if (n > 0) {
      std::memmove(s->init, s->init + 1, (n - 1) * sizeof(s->init[0]));
      s->initCount = static_cast<uint8_t>(n - 1);
    }
  }
  Record(state_, fn, slot, 0, code);
  return code;
}

uint16_t Rack::Firmware(Fn fn, int32_t slot, uint16_t* version) {
  Guard g(state_);
  if (!g.held()) return kModuleFault;
  SlotState* s = ModuleSlot(state_, fn, slot);
  if (s && version) *version = s->firmware;
  Record(state_, fn, slot, s ? s->firmware : 0, s ? 0 : kModuleFault);
  return s ? 0 : kModuleFault;
}

// A nonzero code on the point is returned as the answer, and *value and *raw then stay untouched.
// The log still takes the point's number, raw or real according to which pointer was given.
uint16_t Rack::ReadAnalog(Fn fn, int32_t slot, int32_t channel, int32_t range, float* value, uint32_t* raw) {
  Guard g(state_);
  if (!g.held()) return kModuleFault;
  AnalogPoint* p = PointOf(ModuleSlot(state_, fn, slot), channel, range);
  const uint16_t code = p ? p->code : kModuleFault;
  if (code == 0) {
    if (value) *value = p->value;
    if (raw) *raw = p->raw;
  }
  Record(state_, fn, slot, p && raw ? p->raw : 0, code, channel, range, p && value ? p->value : 0.0f);
  return code;
}

// Nothing is stored in the rack: the written number goes to the log only, and the answer is the
// point's code. A non-null raw marks the raw form of the call.
uint16_t Rack::WriteAnalog(Fn fn, int32_t slot, int32_t channel, int32_t range, float value, const int16_t* raw) {
  Guard g(state_);
  if (!g.held()) return kModuleFault;
  AnalogPoint* p = PointOf(ModuleSlot(state_, fn, slot), channel, range);
  const uint16_t code = p ? p->code : kModuleFault;
  // Widening through int32_t keeps the sign: -1 is logged as 0xFFFFFFFF, and CallText turns it
  // back into -1.
  Record(state_, fn, slot, raw ? static_cast<uint32_t>(int32_t{*raw}) : 0, code, channel, range, raw ? 0.0f : value);
  return code;
}

uint16_t Rack::ReadDio(Fn fn, int32_t slot, uint8_t bytes[4]) {
  Guard g(state_);
  if (!g.held()) return kModuleFault;
  SlotState* s = ModuleSlot(state_, fn, slot);
  uint32_t word = 0;
  if (s) {
    for (int i = 0; i < 4; ++i) word |= uint32_t{s->dio[i]} << (8 * i);
    if (bytes) std::memcpy(bytes, s->dio, sizeof(s->dio));
  }
  Record(state_, fn, slot, word, s ? 0 : kModuleFault);
  return s ? 0 : kModuleFault;
}

uint16_t Rack::WriteDoBit(Fn fn, int32_t slot, int32_t channel, uint8_t bit) {
  Guard g(state_);
  if (!g.held()) return kModuleFault;
  SlotState* s = ModuleSlot(state_, fn, slot);
  const bool ok = s && channel >= 0 && channel < 32;
  // Any nonzero bit switches the output on: channel 3 on outputs 0x1 gives 0x9. The shifted 1 is
  // unsigned so that channel 31 is well defined.
  if (ok) s->outputs = bit ? (s->outputs | 1u << channel) : (s->outputs & ~(1u << channel));
  Record(state_, fn, slot, bit, ok ? 0 : kModuleFault, channel);
  return ok ? 0 : kModuleFault;
}

// ---- The call log as text ------------------------------------------------------

namespace {

// What a call's arguments are, after the slot.
enum class Shape : uint8_t {
  kNone,       // no slot
  kSlot,       // (slot)
  kWord,       // (slot, word)
  kRead,       // (slot, channel, range)
  kWriteReal,  // (slot, channel, range, value)
  kWriteRaw,   // (slot, channel, range, raw)
  kReal,       // (slot, channel, value): a call without a range
  kRaw,        // (slot, channel, raw)
  kBit,        // (slot, channel, bit)
};

struct FnInfo {
  Fn fn;
  const char* name;
  Shape shape;
};

constexpr FnInfo kFnInfo[] = {
    {Fn::kModuleName, "Hovkit_GetModuleName", Shape::kSlot},
    {Fn::kSlotCount, "Hovkit_GetSlotCount", Shape::kNone},
    {Fn::kLastError, "Hovkit_GetLastError", Shape::kNone},
    {Fn::kSetLastError, "Hovkit_SetLastError", Shape::kNone},
    {Fn::kWriteDO, "Hovkit_WriteDO", Shape::kWord},
    {Fn::kReadDO, "Hovkit_ReadDO", Shape::kSlot},
    {Fn::kReadDI, "Hovkit_ReadDI", Shape::kSlot},
    {Fn::kJumper2610, "pac_m2610A_GetSingleEndJumper", Shape::kSlot},
    {Fn::kJumper2620, "pac_m2620B_GetSingleEndJumper", Shape::kSlot},
    {Fn::kInit2610, "pac_m2610A_Init", Shape::kSlot},
    {Fn::kFirmware2610, "pac_m2610A_GetFirmwareVer_L1", Shape::kSlot},
    {Fn::kReadAI2610, "pac_m2610A_ReadAI", Shape::kRead},
    {Fn::kReadAIHex2610, "pac_m2610A_ReadAIHex", Shape::kRead},
    {Fn::kInit2620, "pac_m2620B_Init", Shape::kSlot},
    {Fn::kFirmware2620, "pac_m2620B_GetFirmwareVersion", Shape::kSlot},
    {Fn::kReadAI2620, "pac_m2620B_ReadAI", Shape::kRead},
    {Fn::kReadAIHex2620, "pac_m2620B_ReadAIHex", Shape::kRead},
    {Fn::kInit2630, "pac_m2630A_Initial", Shape::kSlot},
    {Fn::kFirmware2630, "pac_m2630A_GetFirmwareVersion", Shape::kSlot},
    {Fn::kVoltageOut2630, "pac_m2630A_VoltageOut", Shape::kReal},
    {Fn::kCurrentOut2630, "pac_m2630A_CurrentOut", Shape::kReal},
    {Fn::kVoltageHex2630, "pac_m2630A_VoltageOut_Hex", Shape::kRaw},
    {Fn::kCurrentHex2630, "pac_m2630A_CurrentOut_Hex", Shape::kRaw},
    {Fn::kInit2640, "pac_m2640A_Init", Shape::kSlot},
    {Fn::kFirmware2640, "pac_m2640A_GetFirmwareVer", Shape::kSlot},
    {Fn::kReadDIO2640, "pac_m2640A_ReadDIO", Shape::kSlot},
    {Fn::kReadAI2640, "pac_m2640A_ReadAI", Shape::kRead},
    {Fn::kReadAIHex2640, "pac_m2640A_ReadAIHex", Shape::kRead},
    {Fn::kWriteDOBit2640, "pac_m2640A_WriteDOBit", Shape::kBit},
    {Fn::kWriteAO2640, "pac_m2640A_WriteAO", Shape::kWriteReal},
    {Fn::kWriteAOHex2640, "pac_m2640A_WriteAOHex", Shape::kWriteRaw},
    {Fn::kInit2650, "pac_m2650C ordinal 1", Shape::kSlot},
    {Fn::kFirmware2650, "pac_m2650C ordinal 4", Shape::kSlot},
    {Fn::kWriteAO2650, "pac_m2650C ordinal 6", Shape::kWriteReal},
    {Fn::kWriteAOHex2650, "pac_m2650C ordinal 8", Shape::kWriteRaw},
};
static_assert(std::size(kFnInfo) == static_cast<size_t>(Fn::kCount), "one row per operation");

// Together with the size check this lets CallText use fn directly as the index. A row added out of
// order stops the build instead of naming the wrong function.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < std::size(kFnInfo); ++i) {
    if (kFnInfo[i].fn != static_cast<Fn>(i)) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "rows in the order of the operations");

}  // namespace

std::string CallText(const Call& c) {
  // Log entries come from shared memory that other programs can write, so the operation is checked
  // before it indexes the table.
  if (c.fn >= Fn::kCount) return "?";
  const FnInfo& f = kFnInfo[static_cast<size_t>(c.fn)];
  char buf[160];
  // The log keeps raw numbers unsigned; seen as signed, 0xFFFFFFFF prints as -1. The word form
  // prints the unsigned value in hex instead.
  const auto raw = static_cast<int32_t>(c.value);
  switch (f.shape) {
    case Shape::kNone: std::snprintf(buf, sizeof(buf), "%s()", f.name); break;
    case Shape::kSlot: std::snprintf(buf, sizeof(buf), "%s(%d)", f.name, c.slot); break;
    case Shape::kWord: std::snprintf(buf, sizeof(buf), "%s(%d, 0x%X)", f.name, c.slot, c.value); break;
    case Shape::kRead: std::snprintf(buf, sizeof(buf), "%s(%d, %d, %d)", f.name, c.slot, c.channel, c.range); break;
    case Shape::kWriteReal:
      std::snprintf(buf, sizeof(buf), "%s(%d, %d, %d, %g)", f.name, c.slot, c.channel, c.range, c.real);
      break;
    case Shape::kWriteRaw:
      std::snprintf(buf, sizeof(buf), "%s(%d, %d, %d, %d)", f.name, c.slot, c.channel, c.range, raw);
      break;
    // These functions take no range, so it is left out of the text whatever the entry holds.
    case Shape::kReal: std::snprintf(buf, sizeof(buf), "%s(%d, %d, %g)", f.name, c.slot, c.channel, c.real); break;
    case Shape::kRaw:
    case Shape::kBit: std::snprintf(buf, sizeof(buf), "%s(%d, %d, %d)", f.name, c.slot, c.channel, raw); break;
  }
  return buf;
}

}  // namespace hovrack
