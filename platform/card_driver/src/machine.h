// The simulated machine and its cards, as the driver layer and the card
// memory accessor see them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_driver/virtual_card.h"
#include "events_impl.h"

namespace cardsim::detail {

enum class InterfaceState { Present, None, Broken };

// The firmware's own accesses to a word of its windows.
inline uint32_t LoadWord(const uint8_t* base, uint32_t offset) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(base + offset), __ATOMIC_ACQUIRE);
}
inline void StoreWord(uint8_t* base, uint32_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(base + offset), value, __ATOMIC_RELEASE);
}

struct PciFunction {
  PciRecord pci;
  uint8_t config[256] = {};
  int cardIndex = -1;  // the card's place among the machine's cards, -1 for other devices
};

// True when a write to the flash write buffer is to read back wrong (flash_commands.cpp).
bool TakeFlashDropout(Card& card);

class CardImpl final : public Card {
 public:
  CardImpl(int index, const PciRecord& pci, uint8_t idSwitch, std::string firmware, InterfaceState iface);
  ~CardImpl() override;
  bool Attach(const std::string& objectPrefix, std::string* error);

  // Card
  const PciRecord& pci() const override { return pci_; }
  uint8_t idSwitch() const override { return idSwitch_; }
  std::string firmwareText() const override { return firmware_; }
  uint8_t* registers() override { return regs_; }
  uint8_t* mailbox() override { return mbx_; }
  void SetThreaded(bool threaded) override;
  void SetNeverClearBusy(bool on) override;
  void SetStaleBusyStuck(bool on) override;
  void SetLateAnswerMs(uint32_t ms) override;
  void SetResultForCode(int32_t code, int32_t result) override;
  void ClearResultForCode(int32_t code) override;
  void SetFlashFault(const FlashFault& fault) override;
  void RaiseBusy() override;
  void ClearFaults() override;
  std::vector<CommandRecord> Log() const override;
  void ClearLog() override;
  void WriteRing(uint32_t slot, uint32_t offset, const void* data, uint32_t bytes) override;
  void SetRingIndex(uint32_t index) override;
  void SetInputs(uint16_t inputs) override;
  void SetEncoderCount(int channel, uint32_t count) override;
  void RaiseEvent(uint32_t eventWord) override;
  void TimerTick() override;
  bool InterruptEnabled() const override;
  uint32_t TimerPeriod() const override;

  int index() const { return index_; }
  InterfaceState interfaceState() const { return iface_; }
  bool hasMemory() const { return regs_ && mbx_; }
  // The card's memory behind BAR `bar` (0 register window, 2 mailbox window).
  int WindowFd(int bar) const;
  uint32_t WindowBytes(int bar) const;

  // A word that host code wrote into a mapped window.
  void OnHostWrite(int bar, uint32_t offset, uint32_t value);

  // Driver side (per process): handles, interrupt, events, timer.
  void DriverOpened();
  void DriverClosed();
  void SetInterruptEnabled(bool on);
  uint32_t InterruptCount() const;
  void SetUserEvent(std::shared_ptr<carddrv::detail::EventObject> ev);
  void SetApiEvent(std::shared_ptr<carddrv::detail::EventObject> ev);
  void SetTimerPeriod(uint32_t ms);

 private:
  void Answer();
  // The flash mailbox's answer to a start (flash_commands.cpp).
  void AnswerFlash();
  void FirmwareLoop();
  void StopTicker();
  void StopFirmwareThread();

  const int index_;
  const PciRecord pci_;
  const uint8_t idSwitch_;
  const std::string firmware_;
  const InterfaceState iface_;
  int fd_[2] = {-1, -1};  // register window, mailbox window
  uint8_t* regs_ = nullptr;
  uint8_t* mbx_ = nullptr;

  // Firmware.
  mutable std::mutex fw_;
  bool neverClearBusy_ = false;
  std::atomic<bool> staleStuck_{false};
  uint32_t lateMs_ = 0;
  std::map<int32_t, int32_t> resultFor_;
  FlashFault flashFault_;
  std::deque<CommandRecord> log_;
  std::vector<uint32_t> txnWrites_;
  uint32_t txnParamBytes_ = 0;
  uint64_t raised_ = 0, handled_ = 0;
  std::atomic<bool> threaded_{false};
  std::thread fwThread_;
  std::atomic<bool> fwStop_{false};
  std::mutex answerMutex_;  // one answer at a time
  std::atomic<uint16_t> inputs_{0};
  std::atomic<uint32_t> enc_[2] = {0, 0};

  // Driver side.
  std::mutex timerMutex_;  // one start or stop of the ticker at a time
  mutable std::mutex drv_;
  uint32_t driverHandles_ = 0;
  bool intEnabled_ = false;
  uint32_t intCount_ = 0;
  uint32_t period_ = 0;
  std::shared_ptr<carddrv::detail::EventObject> userEvent_, apiEvent_;
  std::thread ticker_;
  std::condition_variable tickerCv_;
  bool tickerStop_ = false;
};

struct Machine {
  std::string path;
  std::string error;
  std::vector<PciFunction> functions;
  std::vector<std::shared_ptr<CardImpl>> cards;
  const PciFunction* Find(uint32_t bus, uint32_t slot) const;
  PciFunction* Find(uint32_t bus, uint32_t slot);

  // Configuration space writes and the I/O port space, under this lock.
  std::mutex hardwareMutex;
  std::vector<uint8_t> ports = std::vector<uint8_t>(65536);
};

// The machine named by the environment (an empty one without it).
std::shared_ptr<Machine> CurrentMachine();

CommandHandler FindCommand(int32_t code);

}  // namespace cardsim::detail
