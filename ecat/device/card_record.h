// The device API's record per card number and the layout of card memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "card_driver/card_memory.h"
#include "vessik/vessik.h"

namespace zorvex {

using cardmem::CardAddr;

constexpr uint16_t kCardNumbers = 16;

// Library codes.
constexpr int32_t kErrTooMany = -1005;
constexpr int32_t kErrArgument = -1017;  // channel, index, point or range out of range
constexpr int32_t kErrDataLength = -1018;
constexpr int32_t kCardInputNotReady = -1022;  // the card's answer for module input not ready
constexpr int32_t kErrFileOpen = -1025;  // missing, unreadable or not well-formed
constexpr int32_t kErrFileSave = -1026;
constexpr int32_t kErrNoRootElement = -1027;
constexpr int32_t kErrUnknownSlaveKind = -1028;
constexpr int32_t kErrInputNotReady = -1029;
constexpr int32_t kErrStoreRefused = -1039;
constexpr int32_t kErrStoreUnconfirmed = -1048;
constexpr int32_t kErrWorkerStop = -1101;
constexpr int32_t kErrChannel = -1104;
constexpr int32_t kErrDirectOff = -1140;
constexpr int32_t kErrAxesOutOfRange = -1109;
constexpr int32_t kErrCardNumber = -1201;
constexpr int32_t kErrCardInUse = -1202;
constexpr int32_t kErrNotOpen = -1203;
constexpr int32_t kErrSemaphore = -1204;
constexpr int32_t kErrTimeout = -1206;
constexpr int32_t kErrZeroWindow = -1211;
constexpr int32_t kErrEnumeration = -1301;
constexpr int32_t kErrInterfaceOpen = -1302;
constexpr int32_t kErrDriverClose = -1303;
constexpr int32_t kErrNoSuchCard = -1304;
constexpr int32_t kErrOpenElsewhere = -1306;

// Command mailbox (window 2).
struct CommandMailbox {
  static constexpr uint32_t kBusy = 0;
  static constexpr uint32_t kCode = 4;
  static constexpr uint32_t kData = 8;
  static constexpr uint32_t kDataBytes = 2040;
  static constexpr uint32_t kRing = 2048;
  static constexpr uint32_t kEventWord = 8180;
};
static_assert(CommandMailbox::kData + CommandMailbox::kDataBytes == CommandMailbox::kRing);

// Status ring: four slots that the firmware rewrites in turn.
struct StatusRing {
  static constexpr uint32_t kSlots = 4;
  static constexpr uint32_t kSlotBytes = 1024;
  static constexpr uint32_t kMode2Shift = 256;
};
static_assert(CommandMailbox::kRing + StatusRing::kSlots * StatusRing::kSlotBytes <= CommandMailbox::kEventWord);

// Register window (window 0).
struct Registers {
  static constexpr uint32_t kDigitalIo = 0;
  static constexpr uint32_t kIdSwitch = 4;
  static constexpr uint32_t kCompareKind = 12;
  static constexpr uint32_t kRingIndex = 72;
  static constexpr uint32_t kWindowBytes = 4096;
};

// Flash mailbox in the register window.
struct FlashMailbox {
  static constexpr uint32_t kCommand = 1024;
  static constexpr uint32_t kLength = 1028;
  static constexpr uint32_t kValue = 1032;
  static constexpr uint32_t kStart = 1036;
  static constexpr uint32_t kEchoCommand = 1040;
  static constexpr uint32_t kEchoLength = 1044;
  static constexpr uint32_t kStatus = 1052;
  static constexpr uint32_t kWriteBuffer = 1280;
  static constexpr uint32_t kReadBuffer = 1536;
  static constexpr uint32_t kIdle = 0x5A00;
  static constexpr uint32_t kBusy = 0xFF00;
};

// Encoder and compare registers of one on-board channel.
struct ChannelRegisters {
  CardAddr encoderProperty;
  CardAddr encoderCount;
  CardAddr compareStart;
  CardAddr compareInterval;
  CardAddr compareCount;
  CardAddr compareProperty;
};

struct AiScaleRow {
  uint8_t rangeCode;
  double voltsPerCount;
};
static_assert(sizeof(AiScaleRow) == 16);

// The users of one card's memory in this process: transactions, direct
// status reads and register operations hold the card for their whole access,
// so an open or a close (which maps or unmaps the card's windows) waits until
// no one holds it, and turns new users away meanwhile.
class CardGate {
 public:
  // False while the card is being opened or closed.
  bool Enter();
  void Leave();
  // Turns new users away and waits for the present ones to leave.
  void BeginChange();
  void EndChange();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  uint32_t users_ = 0;
  bool changing_ = false;
};

// A six-legged platform's joints as the host described them to the card
// (index k is leg k; the base is the fixed joint circle, the top the
// moving one). The design values of the first form stay until the next
// set-up of that form.
struct HexapodGeometry {
  double baseRadius;
  double topRadius;
  double baseSeparationRad;
  double baseSeparationDeg;
  double topSeparationRad;
  double topSeparationDeg;
  double legLengths[6];  // neutral length per leg
  double neutralHeight;  // of the top joint plane above the base joint plane
  double topAngle[6], topX[6], topY[6], topZ[6];
  double baseAngle[6], baseX[6], baseY[6], baseZ[6];
  double legValues[6];  // one further value per leg, passed to the card
  uint32_t geometrySet;  // 1 after a set-up the card took
};

// Handles of the record are those of the platform layer (32-bit values).
// `opened` and `commandTimeoutMs` are read by commands on other threads, the
// pulse generator's `mpgThread` and `mpgStop` also by its worker.
struct CardRecord {
  std::atomic<uint8_t> opened;
  // Set while a close of the card runs (either close, or the library's
  // unload): a wait it wakes ends as a wait on a closed card, not as one
  // ended by an abort, and a preset load stops after the preset being sent.
  std::atomic<uint8_t> closing;
  CardAddr busyWord;
  CardAddr codeWord;
  CardAddr dataArea;
  CardAddr ringIndexWord;
  CardAddr ringBase;
  CardAddr registerBase;
  CardAddr eventWord;
  std::atomic<uint32_t> commandTimeoutMs;
  ChannelRegisters channel[2];
  CardAddr compareKind;
  uint32_t transactionSemaphore;
  uint32_t deviceSemaphore;
  std::atomic<uint32_t> mpgThread;
  std::atomic<uint8_t> mpgStop;
  uint16_t mpgAxes[7];
  uint16_t mpgAxisCount;
  uint16_t groupAxisCounts[8];
  CardPciInfo pciInfo;
  uint8_t driverIndex;
  uint32_t interruptEnabled;
  AiScaleRow aiScaleTable[512];
  int32_t model;
  uint16_t mapSlaveNo[64];
  uint16_t mapSubAxisNo[64];
  uint16_t axisCount;
  double axisPulsesPerUnit[64];
  double axisPos1[64];
  double axisPos2[64];
  // Both gate the direct readers of other threads before they take the
  // semaphore, while a command or an open may set them.
  std::atomic<uint8_t> directReadMode;
  std::atomic<uint8_t> slaveDiMapMode;
  uint16_t slaveDiMapCount;
  uint16_t slaveDiMapSlave[64];
  uint16_t slaveDiMapKind[64];
  std::atomic<uint8_t> fpgaProgress;  // read by a progress poller while a download runs
  uint32_t axisPosTimeout[2];  // the two words ECAT_McSetAxisPos_Ex_TimeOut keeps
  char logLine[512];
  uint16_t captureSequence;
  int32_t lastCodes[3];
  uint32_t commandCount;
  uint16_t doListLength;
  HexapodGeometry hexapod;
  CardGate gate;
};
static_assert(sizeof(CardRecord::busyWord) == 8 && sizeof(CardRecord::commandTimeoutMs) == 4);
static_assert(sizeof(CardRecord::channel) + sizeof(CardRecord::compareKind) == 13 * 8);
static_assert(sizeof(CardRecord::transactionSemaphore) == 4 && sizeof(CardRecord::mpgThread) == 4);
static_assert(sizeof(CardRecord::mpgAxes) == 14 && sizeof(CardRecord::groupAxisCounts) == 16);
static_assert(sizeof(CardRecord::pciInfo) == 88 && sizeof(CardRecord::aiScaleTable) == 512 * 16);
static_assert(sizeof(CardRecord::axisPulsesPerUnit) == 512 && sizeof(CardRecord::logLine) == 512);
static_assert(sizeof(CardRecord::lastCodes) == 12);

// The records of card numbers 0..15.
CardRecord& Card(uint16_t card);

}  // namespace zorvex
