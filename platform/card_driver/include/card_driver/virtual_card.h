// The virtual master card: the simulated machine's PCI functions and cards,
// the card memory windows in POSIX shared memory, and the firmware stand-in
// that answers the command mailbox and the flash mailbox.
//
// Machine file, named by $CORVANE_CARD_CONFIG (no variable: no card at all):
//
//   # one PCI function per line; '#' starts a comment
//   card bus=2 slot=0 switch=1                       # a master card
//   card bus=3 slot=4 id=E159:0001 sub=4180:0000 switch=0 firmware=1.0.0.0.0.0.701
//   pci  bus=0 slot=2 id=8086:1234                   # some other device
//
// Keys: bus (0..255), slot (0..31), id (vendor:device, hex), sub (subsystem
// vendor:subsystem id, hex), switch (the ID switch, 0..15), irq, firmware
// (text of command 96), serial (the serial number command 69 answers, up to
// 16 hex digits), interface (present, none, broken: the card driver's
// device interface exists, is missing, or cannot be opened), bar0..bar5 (hex).
// A card defaults to id 10EE:0007 sub 3577:8000, BAR0 a 4 KiB register
// window, BAR1 an I/O range, BAR2 an 8 KiB mailbox window.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cardsim {

constexpr const char* kMachineEnv = "CORVANE_CARD_CONFIG";
constexpr uint32_t kRegisterWindowBytes = 4096;
constexpr uint32_t kMailboxWindowBytes = 8192;

// Mailbox window words.
constexpr uint32_t kMbBusy = 0;
constexpr uint32_t kMbCode = 4;
constexpr uint32_t kMbData = 8;
constexpr uint32_t kMbDataBytes = 2040;
constexpr uint32_t kMbRing = 2048;
constexpr uint32_t kMbRingSlotBytes = 1024;
constexpr uint32_t kMbEventWord = 8180;
// The card's input process image that the card driver copies out (control
// 0x2221CC): the TxPDO images of the slaves in the order of their numbers
// (card_driver/slave_sim.h), cut at this size.
constexpr uint32_t kInputImageBytes = 4096;
// Register window words.
constexpr uint32_t kRegDio = 0;
constexpr uint32_t kRegIdSwitch = 4;
constexpr uint32_t kRegEncProperty0 = 16;
constexpr uint32_t kRegEncCount0 = 20;
constexpr uint32_t kRegEncProperty1 = 24;
constexpr uint32_t kRegEncCount1 = 28;
constexpr uint32_t kRegRingIndex = 72;
constexpr uint32_t kRegFlashCommand = 1024;
constexpr uint32_t kRegFlashLength = 1028;
constexpr uint32_t kRegFlashValue = 1032;
constexpr uint32_t kRegFlashStart = 1036;
constexpr uint32_t kRegFlashEchoCommand = 1040;
constexpr uint32_t kRegFlashEchoLength = 1044;
constexpr uint32_t kRegFlashStatus = 1052;

// Result of a command the firmware does not know.
constexpr int32_t kUnknownCommand = -1;
// What a command answers to leave the busy word raised: the firmware never
// answers it (the host's time-out ends the transaction).
constexpr int32_t kNoAnswer = INT32_MIN;

struct PciRecord {
  uint8_t bus = 0, slot = 0;
  uint16_t vendor = 0, device = 0, subVendor = 0, subId = 0;
  uint8_t irq = 0;
  uint32_t bar[6] = {};  // as configuration space holds them (bit 0 set: I/O)
};

// One command as the firmware received it.
struct CommandRecord {
  int32_t code = 0;
  std::vector<uint8_t> params;         // the bytes the host wrote into the data area
  std::vector<uint32_t> writeOffsets;  // every host write to the mailbox for it, in order
};

class Card;

// A command of the firmware: reads `params`, may fill `reply` and set
// `replyBytes` (written back to the data area), answers the result.
struct CommandCall {
  Card& card;
  int32_t code;
  const uint8_t* params;  // kMbDataBytes bytes: the data area when the command started
  uint32_t paramBytes;    // how many of them this process's host wrote
  uint8_t* reply;         // kMbDataBytes bytes
  uint32_t replyBytes;
};
using CommandHandler = int32_t (*)(CommandCall& call);

// Adds a command to the firmware (a later registration of a code replaces the earlier).
void RegisterCommand(int32_t code, CommandHandler handler);
// The command registered for a code (null: none), so that a test can wrap it.
CommandHandler CommandFor(int32_t code);

// The firmware's answer to the flash mailbox, when a test sets one.
struct FlashFault {
  bool active = false;
  uint32_t status = 0;       // 0 done, 0xFF00 stays busy, 0x100.. failures
  bool wrongCommandEcho = false;
  bool wrongLengthEcho = false;
};

class Card {
 public:
  virtual ~Card() = default;
  virtual const PciRecord& pci() const = 0;
  virtual uint8_t idSwitch() const = 0;
  virtual std::string firmwareText() const = 0;
  // The firmware's own view of the windows (not hooked).
  virtual uint8_t* registers() = 0;
  virtual uint8_t* mailbox() = 0;

  // Firmware mode: answers on the host's write (default) or from a thread of
  // this process that polls the busy word.
  virtual void SetThreaded(bool threaded) = 0;

  // Faults.
  virtual void SetNeverClearBusy(bool on) = 0;
  virtual void SetStaleBusyStuck(bool on) = 0;  // re-raises busy whenever the host clears it
  virtual void SetLateAnswerMs(uint32_t ms) = 0;  // threaded mode: answer after this delay
  virtual void SetResultForCode(int32_t code, int32_t result) = 0;
  virtual void ClearResultForCode(int32_t code) = 0;
  virtual void SetFlashFault(const FlashFault& fault) = 0;
  virtual void RaiseBusy() = 0;  // a busy word left raised from an earlier command
  virtual void ClearFaults() = 0;

  // What the firmware received, oldest first (at most 1024 commands).
  virtual std::vector<CommandRecord> Log() const = 0;
  virtual void ClearLog() = 0;

  // Status ring, inputs and encoders.
  virtual void WriteRing(uint32_t slot, uint32_t offset, const void* data, uint32_t bytes) = 0;
  virtual void SetRingIndex(uint32_t index) = 0;
  // Bit set: input on. Word 0 holds the inputs inverted in bits 16..31.
  virtual void SetInputs(uint16_t inputs) = 0;
  // An encoder's count (a host write to its property word restarts it at 0;
  // a host write of 0 to its count word latches the count there).
  virtual void SetEncoderCount(int channel, uint32_t count) = 0;
  // How many words the host wrote to a register window offset since the card was made.
  uint64_t RegisterWrites(uint32_t offset) const;

  // The serial number that command 69 answers (low word, then high word).
  void SetSerialNumber(uint64_t serial);
  uint64_t SerialNumber() const;

  // Register word 4 as the card's logic drives it: the ID switch inverted in
  // its low half, the FPGA version in its upper half. Host writes to it
  // change nothing.
  void SetIdWord(uint32_t word);
  uint32_t IdWord() const;

  // Interrupts: a card event (event word, then the interrupt when enabled)
  // and one tick of the cyclic timer.
  virtual void RaiseEvent(uint32_t eventWord) = 0;
  virtual void TimerTick() = 0;
  virtual bool InterruptEnabled() const = 0;
  virtual uint32_t TimerPeriod() const = 0;

  // The state a command family of the firmware keeps for this card (the
  // motion controller, ...): made by `make` on the first call, dropped with
  // the card, so a new machine starts from power-up.
  std::shared_ptr<void> FamilyState(const char* family, std::shared_ptr<void> (*make)());

  // The two values of the card driver's copy setting (control 0x2221D0).
  void SetCopySetting(uint32_t first, uint32_t second);
  std::pair<uint32_t, uint32_t> CopySetting() const;

 protected:
  void NoteRegisterWrite(uint32_t offset);

 private:
  std::atomic<uint64_t> copySetting_{0};
  std::atomic<uint64_t> serial_{0};
  std::atomic<uint32_t> idWord_{0};
  std::atomic<uint64_t> registerWrites_[kRegisterWindowBytes / 4] = {};
  std::mutex familyMutex_;
  std::vector<std::pair<std::string, std::shared_ptr<void>>> families_;
};

// The cards of the current machine, in the order of the machine file.
int CardCount();
Card* CardAt(int index);

// Error text of the machine file ("" when it was read cleanly).
std::string MachineError();

// Forgets every loaded machine of this process (tests, after all handles are closed).
void ResetMachines();

}  // namespace cardsim
