/*
 * Simulates a machine of PCI functions and interface cards whose register and mailbox windows live
 * in shared memory. CurrentMachine picks the machine by an environment variable, loads it from a
 * text file on first use and keeps it until ResetMachines. A host write reaches OnHostWrite, which
 * emulates register side effects, or records the mailbox transaction and has Answer run the
 * registered handler, either at once or on the firmware thread. Firmware state is guarded by fw_
 * and driver state by drv_. Methods that join a thread must be called without the lock that thread
 * needs.
 */
#include "machine.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "card_driver/flash_sim.h"
#include "card_driver/named_objects.h"
#include "platform/ipc.h"

namespace cardsim {
namespace detail {
namespace {

// Answer drops the oldest log record beyond this many.
constexpr size_t kLogCapacity = 1024;
// Further offsets of one transaction go unrecorded, while its parameter length still grows.
constexpr size_t kTxnWritesCapacity = 4096;

// ---- command registry ----
std::mutex g_commandsMutex;
// Built on first use, so static objects in other files can register commands during start-up in
// any order. The map is never freed and stays usable while the process exits.
std::map<int32_t, CommandHandler>& commands() {
  static auto* m = new std::map<int32_t, CommandHandler>;
  return *m;
}

}  // namespace

// Gives a null handler for an unknown code, which Answer turns into kUnknownCommand. The lock is
// released on return, so a handler does not run under it.
CommandHandler FindCommand(int32_t code) {
  std::lock_guard<std::mutex> lock(g_commandsMutex);
  auto it = commands().find(code);
  return it == commands().end() ? nullptr : it->second;
}

// ---- CardImpl ----

CardImpl::CardImpl(int index, const PciRecord& pci, uint8_t idSwitch, std::string firmware,
                   InterfaceState iface)
    : index_(index), pci_(pci), idSwitch_(idSwitch), firmware_(std::move(firmware)), iface_(iface) {}

// The threads go first: the firmware thread reads and writes the mailbox, so unmapping under it
// would crash, and destroying a thread object that is still joinable ends the process.
CardImpl::~CardImpl() {
  StopFirmwareThread();
  SetTimerPeriod(0);
  if (regs_) ::munmap(regs_, kRegisterWindowBytes);
  if (mbx_) ::munmap(mbx_, kMailboxWindowBytes);
  for (int fd : fd_) {
    if (fd >= 0) ::close(fd);
  }
}

// Opens and maps both windows. The window pointers are set once both mappings exist, so
// hasMemory() is true for a full pair or not at all. The descriptors stay open for WindowFd until
// the destructor.
bool CardImpl::Attach(const std::string& objectPrefix, std::string* error) {
  const uint32_t sizes[2] = {kRegisterWindowBytes, kMailboxWindowBytes};
  const char* names[2] = {"-w0", "-w2"};
  bool created[2] = {false, false};
  uint8_t* maps[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    fd_[i] = platform::ipc::OpenLockedObject(objectPrefix + names[i], sizes[i], &created[i]);
    if (fd_[i] < 0) {
      *error = "card memory " + objectPrefix + names[i] + ": " + std::strerror(errno);
      return false;
    }
    void* p = ::mmap(nullptr, sizes[i], PROT_READ | PROT_WRITE, MAP_SHARED, fd_[i], 0);
    if (p == MAP_FAILED) {
      *error = "card memory " + objectPrefix + names[i] + " cannot be mapped";
      return false;
    }
    maps[i] = static_cast<uint8_t*>(p);
  }
  regs_ = maps[0];
  mbx_ = maps[1];
  // An object that already existed keeps its contents, so attaching again does not reset a card in
  // use. Its stored ID word is then taken over in place of the one built from idSwitch_.
  if (created[0]) {
    // Power-up state of the registers: the ID switch, no input on.
    SetIdWord(~static_cast<uint32_t>(idSwitch_));
    // The high half holds the inputs inverted, so all inputs off reads as 0xFFFF; the low half
    // holds the outputs.
    StoreWord(regs_, kRegDio, 0xFFFF0000u);
  } else {
    SetIdWord(LoadWord(regs_, kRegIdSwitch));
  }
  return true;
}

// BARs other than 0 and 2 have no memory here and give -1. The descriptor still belongs to the
// card, so callers must not close it.
int CardImpl::WindowFd(int bar) const { return bar == 0 ? fd_[0] : bar == 2 ? fd_[1] : -1; }
uint32_t CardImpl::WindowBytes(int bar) const {
  return bar == 0 ? kRegisterWindowBytes : bar == 2 ? kMailboxWindowBytes : 0;
}

// The mailbox part expects the value to be in the window already, since Answer reads it back from
// there. Register writes with side effects overwrite the word with what the card would show.
void CardImpl::OnHostWrite(int bar, uint32_t offset, uint32_t value) {
  if (bar == 2 && mbx_) {
    if (offset == kMbBusy) {
      if (value != 0) {
        {
          // Counting the raise under fw_ lets FirmwareLoop see it. The lock must be gone before
          // Answer, which takes it again.
          std::lock_guard<std::mutex> lock(fw_);
          if (txnWrites_.size() < kTxnWritesCapacity) txnWrites_.push_back(offset);
          ++raised_;
        }
        if (!threaded_.load()) Answer();
      } else {
        {
          // Clearing busy abandons the transaction, so its offsets and length do not leak into the
          // next one.
          std::lock_guard<std::mutex> lock(fw_);
          txnWrites_.clear();
          txnParamBytes_ = 0;
        }
        // With this fault on, the host's clear does not hold and the mailbox keeps looking busy.
        if (staleStuck_.load()) StoreWord(mbx_, kMbBusy, 1);
      }
    } else if (offset < kMbRing) {
      std::lock_guard<std::mutex> lock(fw_);
      if (txnWrites_.size() < kTxnWritesCapacity) txnWrites_.push_back(offset);
      // The length is the end of the highest word written, whatever the order: a write at kMbData
      // + 8 gives 12, and a later one at kMbData leaves it at 12.
      if (offset >= kMbData) txnParamBytes_ = std::max(txnParamBytes_, offset + 4 - kMbData);
    }
  } else if (bar == 0 && regs_) {
    NoteRegisterWrite(offset);
    if (offset == kRegIdSwitch) {
      // The ID switch and the FPGA version are the card's own.
      StoreWord(regs_, kRegIdSwitch, IdWord());
    } else if (offset == kRegFlashStart && value == 1) {
      AnswerFlash();
    } else if (offset >= flash::kWriteBuffer && offset < flash::kWriteBuffer + flash::kBlockBytes) {
      // An injected dropout inverts the word, so the host's read-back differs from what it wrote
      // in all 32 bits.
      if (TakeFlashDropout(*this)) StoreWord(regs_, offset, ~value);
    } else if (offset == kRegDio) {
      // The inputs are the card's own: a write sets the outputs only.
      uint32_t in = static_cast<uint32_t>(static_cast<uint16_t>(~inputs_.load())) << 16;
      // With inputs 0x0001, a write of 0x00FF leaves 0xFFFE00FF in the word.
      StoreWord(regs_, kRegDio, (value & 0xFFFFu) | in);
    } else if ((offset == kRegEncCount0 || offset == kRegEncCount1) && value == 0) {
      // Writing 0 latches the encoder's count into the word.
      StoreWord(regs_, offset, enc_[offset == kRegEncCount0 ? 0 : 1].load());
    } else if (offset == kRegEncProperty0 || offset == kRegEncProperty1) {
      // A write of the property word restarts the encoder's count.
      enc_[offset == kRegEncProperty0 ? 0 : 1] = 0;
    }
  }
}

// Takes a snapshot of the request under fw_, runs the handler without it, then writes the reply.
// answerMutex_ spans all of this, so an answer on a host thread and one on the firmware thread
// cannot mix their replies.
void CardImpl::Answer() {
  std::lock_guard<std::mutex> answering(answerMutex_);
  std::vector<uint8_t> params(kMbDataBytes);
  std::vector<uint8_t> reply(kMbDataBytes);
  CommandRecord rec;
  bool silent;
  int32_t injected = 0;
  bool hasInjected = false;
  {
    std::lock_guard<std::mutex> lock(fw_);
    // The host may have given up during a late answer; replying now would overwrite the data area
    // it may be filling for its next command.
    if (LoadWord(mbx_, kMbBusy) == 0) {  // nobody waits for an answer any more
      txnWrites_.clear();
      txnParamBytes_ = 0;
      return;
    }
    rec.code = static_cast<int32_t>(LoadWord(mbx_, kMbCode));
    for (uint32_t i = 0; i < kMbDataBytes; i += 4) {
      uint32_t w = LoadWord(mbx_, kMbData + i);
      std::memcpy(&params[i], &w, 4);
    }
    // The record keeps just the bytes the host wrote, while the handler's pointer covers the whole
    // data area, including leftovers from earlier traffic.
    rec.params.assign(params.begin(), params.begin() + txnParamBytes_);
    rec.writeOffsets = std::move(txnWrites_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly before the next
    // transaction.
    txnWrites_.clear();
    txnParamBytes_ = 0;
    // Logged before the faults are looked at, so commands that get no answer still show up in
    // Log().
    log_.push_back(rec);
    if (log_.size() > kLogCapacity) log_.pop_front();
    silent = neverClearBusy_;
    auto it = resultFor_.find(rec.code);
    if (it != resultFor_.end()) {
      hasInjected = true;
      injected = it->second;
    }
  }
  if (silent) return;
  int32_t result;
  uint32_t replyBytes = 0;
  // An injected result replaces the handler altogether: it does not run, and the data area keeps
  // its old contents.
  if (hasInjected) {
    result = injected;
  } else if (CommandHandler h = FindCommand(rec.code)) {
    CommandCall call{*this, rec.code, params.data(), static_cast<uint32_t>(rec.params.size()), reply.data(), 0};
    result = h(call);
    // Busy stays set, so to the host this looks like firmware that hangs.
    if (result == kNoAnswer) return;
    replyBytes = std::min(call.replyBytes, kMbDataBytes);
  } else {
    result = kUnknownCommand;
  }
  // Replies go out in whole words, the last padded with zeros: 6 reply bytes become two words, the
  // second with two bytes of data.
  for (uint32_t i = 0; i < replyBytes; i += 4) {
    uint32_t w = 0;
    std::memcpy(&w, &reply[i], std::min<uint32_t>(4, replyBytes - i));
    StoreWord(mbx_, kMbData + i, w);
  }
  StoreWord(mbx_, kMbCode, static_cast<uint32_t>(result));
  // Busy must be cleared last. The release store means that a host which reads 0 with acquire
  // order also sees the result and the reply data.
  StoreWord(mbx_, kMbBusy, 0);
}

// Polls for raises, yielding for the first 2000 idle rounds to answer quickly, then sleeping 50
// microseconds a round to spare the processor.
void CardImpl::FirmwareLoop() {
  uint32_t idle = 0;
  while (!fwStop_.load()) {
    bool pending;
    uint32_t late;
    {
      std::lock_guard<std::mutex> lock(fw_);
      pending = handled_ < raised_;
      // Raises that piled up since the last round are taken together and get one answer, as the
      // mailbox holds a single request.
      handled_ = raised_;
      late = lateMs_;
    }
    if (pending) {
      idle = 0;
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(late);
      // The delay is slept in short slices so a stop is noticed soon; a stop during it drops the
      // answer. Answers given directly from OnHostWrite have no such delay.
      while (late && !fwStop_.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!fwStop_.load()) Answer();
    } else if (++idle < 2000) {
      sched_yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}

void CardImpl::SetThreaded(bool threaded) {
  if (threaded == threaded_.load()) return;
  if (threaded) {
    {
      std::lock_guard<std::mutex> lock(fw_);
      // Raises counted so far belonged to the direct mode; without this the new thread would take
      // them for fresh requests.
      handled_ = raised_;
    }
    // Must come before the thread starts, or FirmwareLoop could see the old stop flag and leave at
    // once.
    fwStop_ = false;
    threaded_ = true;
    fwThread_ = std::thread([this] { FirmwareLoop(); });
  } else {
    StopFirmwareThread();
  }
}

void CardImpl::StopFirmwareThread() {
  fwStop_ = true;
  if (fwThread_.joinable()) fwThread_.join();
  threaded_ = false;
}

void CardImpl::SetNeverClearBusy(bool on) {
  std::lock_guard<std::mutex> lock(fw_);
  neverClearBusy_ = on;
}
// Atomic and set without fw_, because OnHostWrite reads it after releasing that lock.
void CardImpl::SetStaleBusyStuck(bool on) { staleStuck_ = on; }
void CardImpl::SetLateAnswerMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(fw_);
  lateMs_ = ms;
}
void CardImpl::SetResultForCode(int32_t code, int32_t result) {
  std::lock_guard<std::mutex> lock(fw_);
  resultFor_[code] = result;
}
void CardImpl::ClearResultForCode(int32_t code) {
  std::lock_guard<std::mutex> lock(fw_);
  resultFor_.erase(code);
}
void CardImpl::SetFlashFault(const FlashFault& fault) {
  std::lock_guard<std::mutex> lock(fw_);
  flashFault_ = fault;
}
// Sets the word directly, past OnHostWrite, so no raise is counted and no answer follows.
void CardImpl::RaiseBusy() {
  if (mbx_) StoreWord(mbx_, kMbBusy, 1);
}
// Resets the fault settings but not their effects: a busy word that is already stuck stays set
// until somebody clears it.
void CardImpl::ClearFaults() {
  std::lock_guard<std::mutex> lock(fw_);
  neverClearBusy_ = false;
  staleStuck_ = false;
  lateMs_ = 0;
  resultFor_.clear();
  flashFault_ = FlashFault{};
}
std::vector<CommandRecord> CardImpl::Log() const {
  std::lock_guard<std::mutex> lock(fw_);
  return std::vector<CommandRecord>(log_.begin(), log_.end());
}
void CardImpl::ClearLog() {
  std::lock_guard<std::mutex> lock(fw_);
  log_.clear();
}

void CardImpl::WriteRing(uint32_t slot, uint32_t offset, const void* data, uint32_t bytes) {
  // The size is compared with the room left after the offset, not as offset + bytes, which could
  // wrap around. Writes that do not fit are dropped whole.
  if (!mbx_ || slot > 3 || offset > kMbRingSlotBytes || bytes > kMbRingSlotBytes - offset) return;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  uint32_t base = kMbRing + slot * kMbRingSlotBytes + offset;
  // Bytes become visible one at a time. Calling SetRingIndex afterwards lets a reader that
  // acquires the new index see them complete.
  for (uint32_t i = 0; i < bytes; ++i) __atomic_store_n(mbx_ + base + i, src[i], __ATOMIC_RELEASE);
}
void CardImpl::SetRingIndex(uint32_t index) {
  if (regs_) StoreWord(regs_, kRegRingIndex, index);
}
void CardImpl::SetInputs(uint16_t inputs) {
  // Kept apart from the register so that OnHostWrite can restore the input half after a host
  // write.
  inputs_ = inputs;
  if (regs_) {
    uint32_t w = LoadWord(regs_, kRegDio);
    StoreWord(regs_, kRegDio, (w & 0xFFFFu) | (static_cast<uint32_t>(static_cast<uint16_t>(~inputs)) << 16));
  }
}
void CardImpl::SetEncoderCount(int channel, uint32_t count) {
  // The register does not change yet: the host sees a count of 500 after it writes 0 to the count
  // word, which latches it.
  if (channel == 0 || channel == 1) enc_[channel] = count;
}

// ---- driver side ----

void CardImpl::DriverOpened() {
  std::lock_guard<std::mutex> lock(drv_);
  ++driverHandles_;
}

void CardImpl::DriverClosed() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(drv_);
    // The first test keeps a surplus close from wrapping the unsigned count to a huge value.
    last = driverHandles_ > 0 && --driverHandles_ == 0;
    if (last) {
      intEnabled_ = false;
      userEvent_.reset();
      apiEvent_.reset();
    }
  }
  // Called after drv_ is released, since it joins the ticker thread, which needs drv_ to finish.
  if (last) SetTimerPeriod(0);
}

void CardImpl::SetInterruptEnabled(bool on) {
  std::lock_guard<std::mutex> lock(drv_);
  intEnabled_ = on;
}
bool CardImpl::InterruptEnabled() const {
  std::lock_guard<std::mutex> lock(drv_);
  return intEnabled_;
}
uint32_t CardImpl::InterruptCount() const {
  std::lock_guard<std::mutex> lock(drv_);
  return intCount_;
}
uint32_t CardImpl::TimerPeriod() const {
  std::lock_guard<std::mutex> lock(drv_);
  return period_;
}
void CardImpl::SetUserEvent(std::shared_ptr<carddrv::detail::EventObject> ev) {
  std::lock_guard<std::mutex> lock(drv_);
  userEvent_ = std::move(ev);
}
void CardImpl::SetApiEvent(std::shared_ptr<carddrv::detail::EventObject> ev) {
  std::lock_guard<std::mutex> lock(drv_);
  apiEvent_ = std::move(ev);
}

void CardImpl::RaiseEvent(uint32_t eventWord) {
  // The event word is stored even with the interrupt disabled, so a host that polls can still read
  // it.
  if (mbx_) StoreWord(mbx_, kMbEventWord, eventWord);
  std::shared_ptr<carddrv::detail::EventObject> ev;
  {
    std::lock_guard<std::mutex> lock(drv_);
    if (!intEnabled_) return;
    ++intCount_;
    // The copied pointer keeps the event alive if another thread replaces it before Set() runs
    // outside the lock.
    ev = apiEvent_;
  }
  if (ev) ev->Set();
}

void CardImpl::TimerTick() {
  std::shared_ptr<carddrv::detail::EventObject> ev;
  {
    std::lock_guard<std::mutex> lock(drv_);
    if (intEnabled_) ++intCount_;
    // Unlike RaiseEvent, the user event is set with the interrupt off too; just the count depends
    // on it.
    ev = userEvent_;
  }
  if (ev) ev->Set();
}

// Callers hold timerMutex_ but not drv_. Changing the flag under drv_ prevents a lost wake-up
// between the ticker's check of the flag and its wait.
void CardImpl::StopTicker() {
  {
    std::lock_guard<std::mutex> lock(drv_);
    tickerStop_ = true;
  }
  tickerCv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

// Stops the old ticker completely before starting another; 0 just stops it. It must not run on the
// ticker's own thread, which would then join itself.
void CardImpl::SetTimerPeriod(uint32_t ms) {
  std::lock_guard<std::mutex> serial(timerMutex_);
  StopTicker();
  std::lock_guard<std::mutex> lock(drv_);
  period_ = ms;
  tickerStop_ = false;
  if (ms == 0) return;
  ticker_ = std::thread([this, ms] {
    std::unique_lock<std::mutex> lock(drv_);
    for (;;) {
      // True means a stop was asked for, false that the period ran out. Each wait begins after the
      // previous tick is done, so a slow tick pushes the later ones back.
      if (tickerCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return tickerStop_; })) return;
      // TimerTick locks drv_ itself, so holding it here would deadlock.
      lock.unlock();
      TimerTick();
      lock.lock();
    }
  });
}

// ---- machine file ----

const PciFunction* Machine::Find(uint32_t bus, uint32_t slot) const {
  for (const PciFunction& f : functions) {
    if (f.pci.bus == bus && f.pci.slot == slot) return &f;
  }
  return nullptr;
}

PciFunction* Machine::Find(uint32_t bus, uint32_t slot) {
  return const_cast<PciFunction*>(static_cast<const Machine*>(this)->Find(bus, slot));
}

namespace {

// The limit of 8 characters includes any 0x prefix. On failure *out is left alone, so the caller's
// default survives.
bool ParseHex(const std::string& s, uint32_t max, uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end != 0 || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseHex64(const std::string& s, uint64_t* out) {
  // Sixteen hex digits fill 64 bits exactly, so the conversion cannot overflow; a prefix or sign
  // is refused.
  if (s.empty() || s.size() > 16 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *out = std::strtoull(s.c_str(), nullptr, 16);
  return true;
}

bool ParseDec(const std::string& s, uint32_t max, uint32_t* out) {
  // Ten digits fit easily in the wide type, so the comparison with max sees the true value.
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Writes neither half unless both are good: "10EE:7" gives 0x10EE and 0x0007, while "10EE:"
// changes nothing.
bool ParsePair(const std::string& s, uint16_t* a, uint16_t* b) {
  size_t colon = s.find(':');
  uint32_t x, y;
  if (colon == std::string::npos || !ParseHex(s.substr(0, colon), 0xFFFF, &x) ||
      !ParseHex(s.substr(colon + 1), 0xFFFF, &y))
    return false;
  *a = static_cast<uint16_t>(x);
  *b = static_cast<uint16_t>(y);
  return true;
}

void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The 64-bit FNV-1a hash. The names of shared objects derive from it, so processes that load the
// same file must compute the same value.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

constexpr size_t kMaxLines = 4096;

// Bad lines are reported in m->error and skipped while the rest still loads. The result is never
// null, even for an unreadable file.
std::shared_ptr<Machine> LoadMachine(const std::string& path) {
  auto m = std::make_shared<Machine>();
  m->path = path;
  std::ifstream in(path);
  if (!in) {
    m->error = "machine file " + path + " cannot be read";
    return m;
  }
  char real[PATH_MAX];
  // The resolved path makes different spellings of one file, such as a symbolic link, lead to the
  // same card memory.
  std::string id = ::realpath(path.c_str(), real) ? std::string(real) : path;
  char tag[40];
  std::snprintf(tag, sizeof(tag), "corvane-card-%016llx", static_cast<unsigned long long>(Fnv1a(id)));

  struct CardLine {
    PciRecord pci;
    uint8_t idSwitch;
    std::string firmware;
    InterfaceState iface;
    uint64_t serial;
  };
  std::vector<CardLine> cardLines;
  std::string line;
  size_t lineNo = 0;
  auto fail = [&](const std::string& what) {
    m->error += "line " + std::to_string(lineNo) + ": " + what + "\n";
  };
  while (std::getline(in, line)) {
    if (++lineNo > kMaxLines) {
      fail("too many lines");
      break;
    }
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    if (kind != "card" && kind != "pci") {
      fail("unknown entry '" + kind + "'");
      continue;
    }
    bool isCard = kind == "card";
    CardLine c{};
    c.pci.vendor = isCard ? 0x10EE : 0xFFFF;
    c.pci.device = isCard ? 0x0007 : 0xFFFF;
    c.pci.subVendor = isCard ? 0x3577 : 0;
    c.pci.subId = isCard ? 0x8000 : 0;
    c.pci.irq = 11;
    c.idSwitch = 0;
    c.firmware = "2.0.1.0.0.0.301";
    c.iface = isCard ? InterfaceState::Present : InterfaceState::None;
    // Counts the cards accepted so far, so a rejected line uses up no addresses. With n = 1 the
    // defaults are 0xF0020000, 0xC041 and 0xF0030000.
    uint32_t n = static_cast<uint32_t>(cardLines.size());
    if (isCard) {
      c.pci.bar[0] = 0xF0000000u + n * 0x20000u;
      // Bit 0 marks a BAR as I/O space. The mask keeps the base within 16 bits, at most 0xFFC0.
      c.pci.bar[1] = (0xC000u + (n & 0xFF) * 0x40u) | 1u;
      c.pci.bar[2] = 0xF0010000u + n * 0x20000u;
    }
    bool haveBus = false, haveSlot = false, ok = true;
    std::string kv;
    while (ok && words >> kv) {
      size_t eq = kv.find('=');
      if (eq == std::string::npos) {
        fail("expected key=value, got '" + kv + "'");
        ok = false;
        break;
      }
      std::string key = kv.substr(0, eq), val = kv.substr(eq + 1);
      uint32_t v = 0;
      // The parsers are part of the conditions, so a known key with a bad value falls through to
      // the final error, as does a card key on a pci line. A repeated key takes its last value.
      if (key == "bus" && ParseDec(val, 255, &v)) {
        c.pci.bus = static_cast<uint8_t>(v);
        haveBus = true;
      } else if (key == "slot" && ParseDec(val, 31, &v)) {
        c.pci.slot = static_cast<uint8_t>(v);
        haveSlot = true;
      } else if (key == "id" && ParsePair(val, &c.pci.vendor, &c.pci.device)) {
      } else if (key == "sub" && ParsePair(val, &c.pci.subVendor, &c.pci.subId)) {
      } else if (key == "irq" && ParseDec(val, 255, &v)) {
        c.pci.irq = static_cast<uint8_t>(v);
      } else if (key == "switch" && isCard && ParseDec(val, 15, &v)) {
        c.idSwitch = static_cast<uint8_t>(v);
      } else if (key == "firmware" && isCard && val.size() < 256) {
        c.firmware = val;
      } else if (key == "serial" && isCard && ParseHex64(val, &c.serial)) {
      } else if (key == "interface" && isCard && (val == "present" || val == "none" || val == "broken")) {
        c.iface = val == "present" ? InterfaceState::Present
                  : val == "none"  ? InterfaceState::None
                                   : InterfaceState::Broken;
      } else if (key.size() == 4 && key.compare(0, 3, "bar") == 0 && key[3] >= '0' && key[3] <= '5' &&
                 ParseHex(val, 0xFFFFFFFFu, &v)) {
        c.pci.bar[key[3] - '0'] = v;
      } else {
        fail("bad value '" + kv + "'");
        ok = false;
      }
    }
    if (!ok) continue;
    if (!haveBus || !haveSlot) {
      fail("bus and slot are needed");
      continue;
    }
    // Cards and other devices share one address space, so Find can rely on a single match.
    if (m->Find(c.pci.bus, c.pci.slot)) {
      fail("bus " + std::to_string(c.pci.bus) + " slot " + std::to_string(c.pci.slot) + " given twice");
      continue;
    }
    PciFunction f;
    f.pci = c.pci;
    // Offsets follow the standard PCI header: BAR i sits at 0x10 + 4 * i, so BAR 2 is at 0x18.
    Put16(f.config + 0x00, c.pci.vendor);
    Put16(f.config + 0x02, c.pci.device);
    f.config[0x0B] = 0x02;  // network controller
    for (int i = 0; i < 6; ++i) Put32(f.config + 0x10 + 4 * i, c.pci.bar[i]);
    Put16(f.config + 0x2C, c.pci.subVendor);
    Put16(f.config + 0x2E, c.pci.subId);
    f.config[0x3C] = c.pci.irq;
    f.config[0x3D] = 1;
    if (isCard) {
      // This stays a valid index into m->cards because the loop below adds cards in the same
      // order.
      f.cardIndex = static_cast<int>(cardLines.size());
      cardLines.push_back(c);
    }
    m->functions.push_back(f);
  }
  for (size_t i = 0; i < cardLines.size(); ++i) {
    const CardLine& c = cardLines[i];
    auto card = std::make_shared<CardImpl>(static_cast<int>(i), c.pci, c.idSwitch, c.firmware, c.iface);
    card->SetSerialNumber(c.serial);
    char prefix[96];
    std::snprintf(prefix, sizeof(prefix), "%s-%u-%u", tag, c.pci.bus, c.pci.slot);
    std::string err;
    if (!card->Attach(carddrv::PosixObjectName(prefix), &err)) m->error += err + "\n";
    // A card whose memory failed to attach is added as well; leaving it out would shift the
    // indexes of those behind it.
    m->cards.push_back(card);
  }
  if (!m->error.empty()) std::fprintf(stderr, "virtual card: %s", m->error.c_str());
  return m;
}

std::mutex g_machinesMutex;
std::map<std::string, std::shared_ptr<Machine>>& machines() {
  static auto* m = new std::map<std::string, std::shared_ptr<Machine>>;
  return *m;
}

// Stops the cards' threads before the process ends.
struct MachinesCleanup {
  // Runs before g_machinesMutex is destroyed, being declared after it, and the map itself is never
  // freed.
  ~MachinesCleanup() { ResetMachines(); }
} g_cleanup;

}  // namespace

// The variable is read on each call, so changing it switches machines. A load that failed is kept
// too and not retried before ResetMachines. Loading under the lock gives concurrent first callers
// the same machine.
std::shared_ptr<Machine> CurrentMachine() {
  const char* env = std::getenv(kMachineEnv);
  std::string path = env ? env : "";
  std::lock_guard<std::mutex> lock(g_machinesMutex);
  auto& all = machines();
  auto it = all.find(path);
  if (it != all.end()) return it->second;
  std::shared_ptr<Machine> m = path.empty() ? std::make_shared<Machine>() : LoadMachine(path);
  all[path] = m;
  return m;
}

}  // namespace detail

void RegisterCommand(int32_t code, CommandHandler handler) {
  std::lock_guard<std::mutex> lock(detail::g_commandsMutex);
  // A second registration of a code replaces the first.
  detail::commands()[code] = handler;
}

int CardCount() { return static_cast<int>(detail::CurrentMachine()->cards.size()); }

// The pointer is borrowed from the machine and may dangle after ResetMachines.
Card* CardAt(int index) {
  auto m = detail::CurrentMachine();
  if (index < 0 || index >= static_cast<int>(m->cards.size())) return nullptr;
  return m->cards[index].get();
}

std::string MachineError() { return detail::CurrentMachine()->error; }

void ResetMachines() {
  std::map<std::string, std::shared_ptr<detail::Machine>> old;
  {
    std::lock_guard<std::mutex> lock(detail::g_machinesMutex);
    // The map is emptied under the lock but the threads are joined outside it, since a command
    // handler waiting in CurrentMachine would otherwise block the join.
    old.swap(detail::machines());
  }
  for (auto& [path, m] : old) {
    for (auto& c : m->cards) {
      // Stopped explicitly because somebody may still hold a card, in which case its destructor
      // does not run here.
      c->SetThreaded(false);
      c->SetTimerPeriod(0);
    }
  }
}

}  // namespace cardsim
