// The virtual card's EtherCAT network: what the firmware stand-in does with
// the network, slave, SDO, PDO and transfer commands, and the controls tests
// use to set the slaves up.
//
// Network state: the one state is the motion controller's master state
// (card_driver/motion_sim.h): 538 and 8 start the operation task
// (Operational kOpTaskStartMs later), 9 stops it (Pre-Operational at once).
// 2 answers the state in bits 0-3 of reply +4 (bit 4 the network error flag
// that SetNetworkError sets) with the slave count at +0; 369 answers the
// slave count at +0, the state at +4 and at +8 bit 0 whether the task runs.
//
// Slaves are addressed by their slave number; the network starts empty and
// AddSlave puts slaves on it. A command naming a slave that is not on the
// network answers kNoSlave. Per slave:
// - identity (3 and 482): position at +0, product at +4, vendor at +8,
//   revision at +12, serial number at +16, 0 at +20 and +24, the name
//   (at most 67 bytes, zero-terminated when shorter) from +25;
// - an object dictionary (6, 7 and the non-blocking 102-105): a missing
//   object answers kSdoRefused with abort code kAbortNoObject at reply +4;
//   RefuseObject gives one object an abort code of its own, SilenceObject
//   makes the slave never answer for it (the host times out). A write
//   stores the low `size` bytes of its value. A slave of vendor 0x66F
//   starts with the homing-logic objects 0x3401-0x3406 (0x3404-0x3406 at
//   their "inactive" codes), one of the maker's modules
//   (ecat/device/maker/maker_constants.h) with 0x8012 + 0x100 n subindexes
//   0x30 and 0x31 or 0x2001 subindexes 1 to 4, each 0;
// - RxPDO and TxPDO images of kPdoImageBytes (10, 484 write the Rx image;
//   11 and 459 read it, 12 and 458 the Tx image); a range outside the image
//   answers kBadRange;
// - the PDO layout tables 73-76: per image a list of entry bit offsets
//   (73/74 answer entry n's at reply +0, kBadRange past the list) and two
//   counts (75/76 answer them in bytes 2 and 3 of reply +0);
// - ESC registers (77, 78: lengths 1 to 4, else kBadRange with error code 1
//   at reply +4) and eight error-counter bytes (373 answers them at +0,
//   374 clears them).
//
// Non-blocking SDO: a request (102, 104) answers 1 while the busy count of
// SetSdoBusy lasts (each such answer uses one), else 0 and the slave keeps
// it; its state query (103, 105) answers 1 as many times as SetSdoRunning
// says, then carries it out: 0 (a read's value at reply +0) or kSdoRefused.
// A state query with no request kept answers kNoRequest.
//
// Uploads (4, 64, 290, 370, 371, 386, 387, 471 and 405): each block's data
// is stored per code and kind (the kind only for 4 and 405) at its target
// offset; the card takes at most SetUploadTake bytes of a block (all when
// 0) and answers the count at reply +0. The flag of the latest block is
// kept; 405 answers the FoE result of SetFoeResult (0 until set), which 444
// reads back at reply +2.
// Downloads (5, 376): served from the data SetDownload gives per code and
// kind, from a read position, in blocks of at most SetDownloadBlock bytes
// (512 until set): last flag at +0, the read position after the block as
// the info word at +4, the count at +8, the data from +12; the position
// goes back to 0 after the last block. A size query answers the data's
// length at +8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cardsim {

class Card;

namespace slaves {

constexpr int32_t kNoSlave = -3201;    // the slave is not on the network
constexpr int32_t kBadRange = -3202;   // offset, length or entry outside an image, table or store
constexpr int32_t kNoRequest = -3203;  // a state query without a request kept
constexpr int32_t kSdoRefused = -1;    // the slave refused the SDO transfer
constexpr uint32_t kAbortNoObject = 0x06020000;
constexpr uint32_t kPdoImageBytes = 512;
constexpr uint32_t kUploadStoreBytes = 16u << 20;  // highest offset + length an upload store takes
constexpr uint32_t kNameBytes = 67;

struct Identity {
  uint16_t position = 0;
  uint32_t vendor = 0;
  uint32_t product = 0;
  uint32_t revision = 0;
  uint32_t serial = 0;
  std::string name;
};

// Network.
void AddSlave(Card& card, uint16_t slave, const Identity& identity);  // replaces one of that number
void RemoveSlaves(Card& card);
void SetNetworkError(Card& card, bool on);

// Object dictionary.
void SetObject(Card& card, uint16_t slave, uint16_t index, uint8_t subindex, uint32_t value);
void RefuseObject(Card& card, uint16_t slave, uint16_t index, uint8_t subindex, uint32_t abortCode);
void SilenceObject(Card& card, uint16_t slave, uint16_t index, uint8_t subindex);
// False when the object is missing.
bool ObjectValue(Card& card, uint16_t slave, uint16_t index, uint8_t subindex, uint32_t* value);
void SetSdoBusy(Card& card, uint32_t requests);
void SetSdoRunning(Card& card, uint32_t queries);

// Process data and its layout.
void SetTxPdo(Card& card, uint16_t slave, uint32_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> RxPdo(Card& card, uint16_t slave);  // empty for a slave not on the network
void SetPdoLayout(Card& card, uint16_t slave, bool tx, const std::vector<uint16_t>& bitOffsets, uint8_t count1,
                  uint8_t count2);

// Registers and error counters.
void SetRegisters(Card& card, uint16_t slave, uint16_t address, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Registers(Card& card, uint16_t slave, uint16_t address, uint16_t length);
void SetErrorCounters(Card& card, uint16_t slave, const std::vector<uint8_t>& eightBytes);

// Transfers.
std::vector<uint8_t> Uploaded(Card& card, int32_t code, uint16_t kind);
uint8_t UploadLastFlag(Card& card, int32_t code, uint16_t kind);
void SetUploadTake(Card& card, uint32_t bytesPerBlock);
void SetFoeResult(Card& card, int32_t result);
void SetDownload(Card& card, int32_t code, uint16_t kind, const std::vector<uint8_t>& bytes);
void SetDownloadBlock(Card& card, uint32_t bytes);

}  // namespace slaves
}  // namespace cardsim
