// The workbench server: one per task (and one inside each Modbus server
// block), with a TCP listening port, eight client slots, a share in the UDP
// discovery socket and the requests it serves by itself (file transfer and
// the check request); and the monitoring dispatcher of request kind 1.
//
// The record sits whole inside block instance data that a ".hot" image saves,
// so it holds generation-tagged handles only (sockets, the open transfer
// file, the folder listing, the serial port), never descriptors or pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/database.h"
#include "z8/frames.h"

#define Z8_DISCOVERY_PORT 11173
#define Z8_DISCOVERY_EVENT_PORT 9001
// Bytes of a `DispatchRequest` reply at most (header included): the frame
// around it is Z8_REPLY_MAX bytes.
#define Z8_DISPATCH_REPLY_MAX (Z8_REPLY_MAX - 5u)

struct CommServerParams {
  uint16_t port;             // 0: no listening socket
  uint16_t serialFlag;       // 0: a serial text may be given
  const char* serialText;    // "COMn:..." or null
  uint16_t modbusOnly = 0;   // 1: Modbus frames only (a Modbus block's port): no discovery,
                             // no file transfer, no workbench requests
};

// Server mode flag: the server passes Modbus frames only.
#define Z8_MODE_MODBUS_ONLY 0x1000u

struct CommServer {
  uint32_t file;             // open transfer file (handle), 0 when none
  uint32_t checkValue;       // running CRC-32 of the transfer file
  uint32_t listing;          // folder listing (handle), 0 when none
  uint32_t modeFlags;        // Z8_MODE_BYTEWISE
  uint32_t clock;            // ms of the user's clock, 0 when it keeps none
  CommClientSlot slots[Z8_COMM_SLOTS];  // slot 1 is the serial line when opened with one
  uint32_t listenSocket;     // Z8_NO_SOCKET when none
  uint32_t discoverySocket;  // Z8_NO_SOCKET when none
  uint16_t port;
  uint16_t reserved;
};
// The Modbus server blocks hold a whole server in their instance data.
#define Z8_COMM_SERVER_INSTANCE_SIZE 1040844u
static_assert(sizeof(CommServer) <= Z8_COMM_SERVER_INSTANCE_SIZE);

// Request kinds the server knows by number.
enum : uint8_t {
  Z8RK_MONITOR = 1,
  Z8RK_SERIAL_OTHER = 16,  // a serial frame that is not "Z8" (Modbus RTU)
  Z8RK_TCP_OTHER = 17,     // a TCP frame that is not "Z8", or "Z8" of length 0 (Modbus TCP)
  Z8RK_FILE = 19,
  Z8RK_CHECK = 21
};

void OpenCommServer(CommServer* server, const CommServerParams* params);
void CloseCommServer(CommServer* server);
// One pass of discovery, accepting and transfer.
void PollCommServer(CommServer* server);
// The kind of the first pending request and its slot number; 0 when none.
// File transfer and check requests are served inside and never come out.
uint8_t GetPendingRequest(CommServer* server, uint16_t* slotNumber);

// The slot of a slot number (1 to 8), or null.
CommClientSlot* CommServerSlot(CommServer* server, uint16_t slotNumber);

// The 7-byte short reply: "Z8", 0, 3, kind, result u16 big-endian. False
// when the slot cannot take a reply.
bool PlaceShortReply(CommClientSlot* slot, uint8_t kind, uint16_t result);

// The event port that discovery answers: process-wide, 9001 at start.
void SetDiscoveryEventPort(uint16_t port);
uint16_t DiscoveryEventPort();
// Servers open in the process.
uint32_t OpenCommServerCount();

// Monitoring dispatcher: `body` is a kind-1 request from frame byte 5 (tag,
// code, u16 data length, data), `bodyLength` the bytes that arrived. Writes
// the reply body (tag, error byte, u16 data length, data; at most
// Z8_DISPATCH_REPLY_MAX bytes) and answers its length. `db` is null when the
// task has no virtual machine.
uint32_t DispatchRequest(Z8STR_DBTABLE* db, const uint8_t* body, size_t bodyLength, uint8_t* reply,
                         uint16_t eventPort);

// Identification texts and numbers; `out` holds at least 280 bytes. Answers
// the bytes written.
uint32_t GetIdentificationString(const Z8STR_DBTABLE* db, uint16_t code, uint8_t* out);

// Codes 4 and 6 of the dispatcher: subscribe each listed variable (code 6
// with a tag). Answer: reply data length, or -1 when the list claims more
// items than `length` holds (nothing subscribed then).
int32_t SubscribeVariableList(Z8STR_DBTABLE* db, const uint8_t* data, size_t length, uint8_t* reply);
int32_t SubscribeVariableListEx(Z8STR_DBTABLE* db, const uint8_t* data, size_t length, uint8_t* reply);
