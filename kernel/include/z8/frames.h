// Workbench frames over TCP and serial lines: the client slot a frame is
// received in and its reply sent from, the serial port record, and the
// transfer steps of the three modes (block mode over TCP, block mode over a
// serial line, byte-wise over either).
//
// Frames: "Z8", u16 big-endian payload length N (1 to 65000), N payload bytes
// (byte 4 the request kind), on a serial line followed by the kernel CRC-16
// high byte first. "M5" (byte-wise only): "M5", two address bytes, u16 length,
// payload, CRC-16 high byte first. Modbus TCP and RTU frames share the
// channels and are only delimited here.
//
// Both records sit inside database blocks (block instances, a ".hot" image):
// they hold generation-tagged handles only, never descriptors or pointers.
// Nothing here allocates or waits.
#pragma once

#include <cstddef>
#include <cstdint>

#define Z8_FRAME_BUFFER 65012u
#define Z8_FRAME_MAX_LENGTH 65000u
// The largest reply a user may place: room stays for the address bytes and
// check sum the transfer adds.
#define Z8_REPLY_MAX 65008u
#define Z8_COMM_SLOTS 8u
#define Z8_SERIAL_WRITE_TIMEOUT 5000

// A COM port as a record holds it: the port's handle (0 when closed) and the
// record every read and write passes.
struct SerialPort {
  uint32_t handle;
  uint32_t overlapped[12];
};
static_assert(sizeof(SerialPort) == 52);

// Slot flag bits.
enum : uint16_t {
  Z8CS_IN_USE = 0x0001,
  Z8CS_READY = 0x0002,      // a complete frame is in the receive buffer
  Z8CS_REPLY = 0x0004,      // a reply is placed and waits to be sent
  Z8CS_SUM_ADDED = 0x0008,  // the pending serial reply carries its check sum
  Z8CS_RECEIVING = 0x0010,
  Z8CS_SENDING = 0x0020,
  Z8CS_TCP = 0x0100,
  Z8CS_SERIAL = 0x0200,
  Z8CS_BYTEWISE = 0x0800
};

// Server mode flag: byte-wise transfer.
#define Z8_MODE_BYTEWISE 0x0800u

struct CommClientSlot {
  uint16_t number;          // 1 to 8 in use, 0 free
  uint16_t flags;
  uint16_t m5Address2;      // second address byte of the last "M5" frame
  uint16_t received;        // bytes in the receive buffer
  uint16_t expected;        // frame length, 0 while the header is incomplete
  uint16_t replyProgress;   // block mode: bytes still to send; byte-wise: bytes sent
  uint16_t replyLength;
  uint8_t m5Frame;          // the frame in the receive buffer arrived as "M5"
  uint8_t m5Address1;
  uint8_t receive[Z8_FRAME_BUFFER];
  uint8_t reply[Z8_FRAME_BUFFER];
  uint32_t timeStamp;       // ms of the caller's clock, 0 when none
  uint32_t socket;          // socket handle, Z8_NO_SOCKET when none
  SerialPort serial;
};
static_assert(offsetof(CommClientSlot, receive) == 16);
static_assert(offsetof(CommClientSlot, timeStamp) == 16 + 2 * Z8_FRAME_BUFFER);
static_assert(sizeof(CommClientSlot) == 130100);

// ---- Serial ports ----------------------------------------------------------

// Opens the port a text beginning "COMn" names (any case) with the settings
// the rest of the text gives over the port's current ones. True when open
// (also when it already was). Failures are traced; the handle is then 0.
bool SerialOpen(SerialPort* port, const char* parameters);

// Reads at most `maximum` bytes that are queued at the port; 0 when none or
// the port is closed.
uint16_t SerialRead(SerialPort* port, uint16_t maximum, uint8_t* buffer);

// Writes the bytes, waiting at most 5000 ms; the count written.
uint16_t SerialWrite(SerialPort* port, const uint8_t* data, uint16_t n);

void SerialClose(SerialPort* port);

// ---- Slots -----------------------------------------------------------------

// Clears the slot to zero with no socket.
void ClearClientSlot(CommClientSlot* slot);

// Resets the slot's connection (linger on, time 0) and clears the slot.
void HardCloseSlot(CommClientSlot* slot);

// True while a reply may be placed: in use, nothing pending or being sent.
bool SlotCanReply(const CommClientSlot* slot);

// Places a whole reply frame (at most Z8_REPLY_MAX bytes); false, with
// nothing changed, when the slot cannot take it.
bool PlaceReply(CommClientSlot* slot, const uint8_t* frame, uint16_t length);

// The served request leaves the receive buffer.
void ClearServedRequest(CommClientSlot* slot);

// ---- Transfer steps --------------------------------------------------------
// `clock` is the caller's millisecond clock (of the day); 0 when it keeps
// none, and then no time-out acts.

// `readable`, when given, has bit i set for slots[i] when a poll found bytes
// (or a closed connection) on its socket; block mode reads only those and
// clears a bit once a read comes short. Null reads every socket.
void TransferTcpSlots(CommClientSlot* slots, uint32_t modeFlags, uint32_t clock, uint32_t* readable = nullptr);
// True when the read got all the bytes it asked for: more may be waiting.
bool ReceiveTcpFrame(CommClientSlot* slot);
void TransferSerialSlot(CommClientSlot* slot, uint32_t modeFlags, uint32_t clock);
void ReceiveSerialFrame(CommClientSlot* slot, uint32_t clock);
void SendFrameBytewise(CommClientSlot* slot);
void ReceiveFrameBytewise(CommClientSlot* slot, uint32_t clock);
void CompleteFrameBytewise(CommClientSlot* slot);
