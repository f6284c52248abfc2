// The jog handwheel (manual pulse generator): one worker thread per card
// that, every 10 ms and holding the card's semaphore for that one cycle,
// reads which input selects an axis and which multiplier inputs 7..9 give,
// and turns the counts of encoder 0 into jog commands for that axis.
#include "pulse_generator.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "card_driver/named_objects.h"
#include "device_command.h"
#include "platform/log.h"
#include "zorvex/onboard.h"

namespace zorvex {
namespace {

using cardmem::Write32;

constexpr CommandRow kJog{90};
// The jog command's block: the axis, and the counts times the multiplier.
struct JogBlock {
  static constexpr uint32_t kAxis = 0;
  static constexpr uint32_t kDistance = 12;
  static constexpr uint32_t kBytes = 40;
};
static_assert(JogBlock::kDistance + 4 <= JogBlock::kBytes);

constexpr uint16_t kMaxAxes = 6;
constexpr uint16_t kDefaultAxes[7] = {0, 1, 2, 3, 4, 5, 6};
constexpr uint16_t kDefaultAxisCount = 4;
constexpr uint32_t kSelectMask = 0x1FFF;
// Encoder 0's property as the handwheel counts: A = 3, B = 0, C = 0.
constexpr uint32_t kHandwheelProperty = 0x6;
constexpr uint32_t kPropertyBits = 0xFF07;

// The worker of one card as this process keeps it. `control` makes starts
// and stops of one card one at a time; `ended` (under `mutex`) tells a
// stopper that the thread has left the card.
struct Worker {
  std::mutex control;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  bool ended = true;
};

// Kept for the whole process (never destroyed: a thread object still
// joinable at destruction would end the process).
Worker& WorkerOf(uint16_t card) {
  static Worker* workers = new Worker[kCardNumbers];
  return workers[card < kCardNumbers ? card : 0];
}

std::atomic<MpgCycleHook> g_cycleHook{nullptr};

// Without waiting for the output's reader.
void Say(const char* format, long value = 0) { StdoutPrintf(format, value); }

// Bit 23 of word 0 clear: x1; bit 23 set: x10; bits 23 and 24: x100; all three: x1.
uint32_t MultiplierOf(uint32_t word) {
  if (!(word >> 23 & 1)) return 1;
  if (!(word >> 24 & 1)) return 10;
  if (!(word >> 25 & 1)) return 100;
  return 1;
}

// Counts wrap around at 32 bits: the turn is their difference as a signed
// number. A far turn times the multiplier keeps its direction and goes as
// far as the jog's 32 bits carry: wrapped round, it would jog the other way.
int32_t JogDistance(uint32_t counts, uint32_t multiplier) {
  const int64_t d = static_cast<int64_t>(static_cast<int32_t>(counts)) * multiplier;
  return static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}

// Writing encoder 0's property word back unchanged restarts its count.
void RestartEncoder(CardRecord& rec) {
  uint32_t property = 0;
  if (ReadRegisterStable(rec, property, rec.channel[0].encoderProperty) == 0) {
    Write32(rec.channel[0].encoderProperty, property);
  }
}

// What the worker remembers from one cycle to the next.
struct Selection {
  bool selected = false;
  uint16_t axis = 0;
  uint32_t multiplier = 0;
  uint32_t lastCount = 0;
};

// One cycle, holding the card's semaphore.
void Cycle(CardRecord& rec, Selection& s) {
  uint32_t word = 0;
  if (ReadRegisterStable(rec, word, rec.registerBase + Registers::kDigitalIo) != 0) return;
  const uint32_t inputs = ~(word >> 16) & kSelectMask;
  const uint16_t n = rec.mpgAxisCount < 7 ? rec.mpgAxisCount : 7;
  int input = -1;
  for (int i = 0; i < n && input < 0; ++i) {
    if (inputs >> i & 1) input = i;
  }
  if (input < 0) {
    s.selected = false;
    return;
  }
  const uint16_t axis = rec.mpgAxes[input];
  const uint32_t multiplier = MultiplierOf(word);
  if (!s.selected || axis != s.axis || multiplier != s.multiplier) {
    s.selected = true;
    s.axis = axis;
    s.multiplier = multiplier;
    s.lastCount = 0;
    RestartEncoder(rec);
  }
  const CardAddr countWord = rec.channel[0].encoderCount;
  Write32(countWord, 0);  // latches the count
  uint32_t count = 0;
  if (ReadRegisterStable(rec, count, countWord) != 0 || count == s.lastCount) return;
  Block<JogBlock::kBytes> block;
  block.Put<uint16_t>(JogBlock::kAxis, axis);
  block.Put<int32_t>(JogBlock::kDistance, JogDistance(count - s.lastCount, multiplier));
  Exchange(rec, kJog.code, block.bytes, JogBlock::kBytes, nullptr, 0, kJog.timeoutMs);
  s.lastCount = count;
}

// The card and its semaphore held for one cycle of the worker. The worker
// does not wait for the semaphore blindly: other threads that take it in a
// tight loop would keep a stop waiting on it for as long as they run, so it
// tries again every millisecond and gives up as soon as a stop is asked.
class CycleLock {
 public:
  CycleLock(CardRecord& rec, Worker& w) : use_(rec) {
    if (use_.result() != 0) return;
    const uint32_t sem = rec.transactionSemaphore;
    std::unique_lock<std::mutex> l(w.mutex, std::defer_lock);
    while (!rec.mpgStop.load()) {
      if (carddrv::TryWaitSemaphore(sem)) {
        semaphore_ = sem;
        return;
      }
      l.lock();
      w.changed.wait_for(l, std::chrono::milliseconds(1), [&] { return rec.mpgStop.load() != 0; });
      l.unlock();
    }
  }
  ~CycleLock() {
    if (semaphore_) carddrv::ReleaseSemaphore(semaphore_);
  }
  CycleLock(const CycleLock&) = delete;
  CycleLock& operator=(const CycleLock&) = delete;
  // 0 with the semaphore held; -1203 for a card closed under the worker;
  // -1101 for a stop asked meanwhile.
  int32_t result() const { return use_.result() != 0 ? use_.result() : semaphore_ ? 0 : kErrWorkerStop; }

 private:
  CardUse use_;
  uint32_t semaphore_ = 0;
};

void Run(uint16_t card) {
  CardRecord& rec = Card(card);
  Worker& w = WorkerOf(card);
  Say("_beginthread %d \n", static_cast<long>(::syscall(SYS_gettid)));
  {
    CycleLock lock(rec, w);
    uint32_t property = 0;
    if (lock.result() == 0 && ReadRegisterStable(rec, property, rec.channel[0].encoderProperty) == 0) {
      Write32(rec.channel[0].encoderProperty, (property & ~kPropertyBits) | kHandwheelProperty);
    }
  }
  Selection s;
  while (!rec.mpgStop.load()) {
    if (MpgCycleHook hook = g_cycleHook.load()) hook(card);
    {
      CycleLock lock(rec, w);
      // A stop asked while it waited ends it, and so does a card closed
      // under it: it must not go on with a card it cannot hold.
      if (lock.result() != 0) break;
      Cycle(rec, s);
    }
    std::unique_lock<std::mutex> l(w.mutex);
    w.changed.wait_for(l, std::chrono::milliseconds(kMpgCycleMs), [&] { return rec.mpgStop.load() != 0; });
  }
  // The flags are this process's own (atomic): clearing them needs no wait
  // for the card's semaphore, which keeps the stop within its bound.
  rec.mpgStop = 0;
  rec.mpgThread = 0;
  Say("ThreadMpgFunc exit\n");
  std::lock_guard<std::mutex> l(w.mutex);
  w.ended = true;
  w.changed.notify_all();
}

// Asks the worker to end and waits up to `waitMs` for it: false when it
// still runs. The caller holds the worker's control.
bool Stop(uint16_t card, Worker& w, uint32_t waitMs) {
  if (!w.thread.joinable()) return true;
  CardRecord& rec = Card(card);
  {
    std::unique_lock<std::mutex> l(w.mutex);
    if (!w.ended) {
      rec.mpgStop = 1;
      w.changed.notify_all();
      if (!w.changed.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return w.ended; })) return false;
    }
  }
  w.thread.join();
  rec.mpgStop = 0;  // a stop asked while the worker was leaving is no one's now
  return true;
}

// At the process's end, before the card records are torn down: no worker
// may outlive them.
void StopAllAtExit() {
  for (uint16_t card = 0; card < kCardNumbers; ++card) {
    Worker& w = WorkerOf(card);
    std::lock_guard<std::mutex> control(w.control);
    if (!Stop(card, w, kMpgStopWaitMs) && w.thread.joinable()) w.thread.join();
  }
}

uint32_t NextThreadHandle() {
  static std::atomic<uint32_t> next{0};
  uint32_t h = ++next;
  return h ? h : ++next;
}

int32_t Start(uint16_t card, const uint16_t* axes, uint16_t count) {
  Worker& w = WorkerOf(card);
  std::lock_guard<std::mutex> control(w.control);
  CardRecord& rec = Card(card);
  if (rec.mpgThread.load() != 0 && !rec.mpgStop.load()) return 0;
  if (count > kMaxAxes) return kErrAxesOutOfRange;
  // A worker still on its way out after an earlier stop ends first.
  if (!Stop(card, w, kMpgStopWaitMs)) return kErrWorkerStop;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(StopAllAtExit); });
  return Locked(card, [&](CardRecord& r) {
    if (axes) {
      std::copy(axes, axes + count, r.mpgAxes);
      r.mpgAxisCount = count;
    } else {
      std::copy(std::begin(kDefaultAxes), std::end(kDefaultAxes), r.mpgAxes);
      r.mpgAxisCount = kDefaultAxisCount;
    }
    r.mpgStop = 0;
    r.mpgThread = NextThreadHandle();
    {
      std::lock_guard<std::mutex> l(w.mutex);
      w.ended = false;
    }
    try {
      w.thread = std::thread(Run, card);
    } catch (const std::system_error&) {
      // The process may start no more threads (its task limit): no worker
      // runs, and the caller hears it, not a C++ exception.
      r.mpgThread = 0;
      std::lock_guard<std::mutex> l(w.mutex);
      w.ended = true;
      return kErrWorkerStop;
    }
    return 0;
  });
}

}  // namespace

MpgControl::MpgControl(uint16_t card) : card_(card < kCardNumbers ? card : 0) { WorkerOf(card_).control.lock(); }
MpgControl::~MpgControl() { WorkerOf(card_).control.unlock(); }
bool MpgControl::StopWorker() { return Stop(card_, WorkerOf(card_), kMpgStopWaitMs); }

void JoinMpgWorkers() { StopAllAtExit(); }

void SetMpgCycleHook(MpgCycleHook hook) { g_cycleHook.store(hook); }

}  // namespace zorvex

using namespace zorvex;

extern "C" {

ZORVEX_API int32_t ECAT_SetDeviceMPG(uint16_t card, uint8_t enable, const uint16_t* axes, uint16_t count) {
  if (int32_t r = CheckCard(card)) return r;
  if (enable) return Start(card, axes, count);
  return MpgControl(card).StopWorker() ? 0 : kErrWorkerStop;
}

ZORVEX_API int32_t ECAT_GetDeviceMPG(uint16_t card, uint8_t* running, uint16_t* axes, uint16_t* count) {
  return Locked(card, [&](CardRecord& rec) {
    const uint16_t n = rec.mpgAxisCount < 7 ? rec.mpgAxisCount : 7;
    Output(0, running, rec.mpgThread.load() != 0 ? 1 : 0);
    Output(0, count, n);
    if (axes) std::copy(rec.mpgAxes, rec.mpgAxes + n, axes);
    return 0;
  });
}

}  // extern "C"
