// The Modbus server core and the protocol parts of the Modbus blocks:
// masters outside read and write the slave images that the application's
// Modbus list declares (slave definitions in table 30), over Modbus TCP, UDP
// and serial RTU; master blocks send one request per trigger. Everything
// runs on the task thread and never waits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/frames.h"
#include "z8/modbus_client.h"

// A reply never needs more (2000 bits or 125 registers, or the device
// identification, behind a 6-byte header).
#define Z8_MODBUS_REPLY_MAX 262u

// ---- Slave definitions --------------------------------------------------------

// One entry of a slave definition's last-request history (newest first).
struct ModbusHistoryEntry {
  uint16_t address;
  uint16_t quantity;
  uint16_t function;
  uint16_t spare;
};
#define Z8_MODBUS_HISTORY 4u

// The slave definition named `name` (case-sensitive), or with no or an
// empty name the default one (the first in the list); null when none.
ModbusConnection* FindModbusSlave(const Z8STR_DBTABLE* db, const char* name);

// The four-entry history of a slave definition.
ModbusHistoryEntry* ModbusSlaveHistory(ModbusConnection* slave);

// Serves one request (`length` bytes) for the slave named `name` and builds
// the reply (at least Z8_MODBUS_REPLY_MAX bytes of room). With `header` the
// request begins with a 6-byte MBAP header and the reply gets one. `unit` 0
// takes the slave's default unit id. The reply's length, 0 for none.
uint16_t ServeModbusFrame(Z8STR_DBTABLE* db, const uint8_t* request, size_t length, uint8_t* reply, bool header,
                          uint8_t unit, const char* name);

// Serves a request PDU that begins with its unit byte; the reply's length.
uint16_t ModbusServerProcess(Z8STR_DBTABLE* db, ModbusConnection* slave, const uint8_t* pdu, size_t length,
                             uint8_t* reply);

// Function 43: the device identification texts and words.
uint16_t ModbusDeviceIdentification(const uint8_t* pdu, size_t length, uint8_t* reply);

// ---- Serial RTU slave link ------------------------------------------------------

struct ModbusRtuLink {
  uint8_t receive[256];
  uint8_t send[256];
  uint16_t received;
  uint16_t requestLength;  // L
  uint16_t replyLength;    // R, of another slave's reply
  uint16_t scan;           // bytes of the buffer already looked at
  uint16_t sendLength;
  uint16_t sent;
  SerialPort port;
  uint32_t portOpen;
  uint32_t framesForUnit;
  uint32_t goodFrames;
  uint32_t exceptionReplies;
  uint32_t normalReplies;
  uint32_t broadcasts;
  uint32_t crcErrors;
};
static_assert(sizeof(ModbusRtuLink) == 604);

// Takes bytes into the link's receive buffer (at most its free room) and
// scans them: frames for `unit` or broadcasts are served for the slave named
// `name`, other slaves' requests and replies pass by. The reply to send, if
// any, is left in the send buffer. The count of bytes taken.
size_t ModbusRtuSlaveTake(Z8STR_DBTABLE* db, ModbusRtuLink* link, const uint8_t* bytes, size_t n, uint8_t unit,
                          const char* name);

// One step of the link on its port: the reply being sent goes on; otherwise
// what the port holds is taken and scanned, and a reply is written.
void ModbusRtuSlaveCore(Z8STR_DBTABLE* db, ModbusRtuLink* link, uint8_t unit, const char* name);

// ---- Master blocks --------------------------------------------------------------

struct ModbusMaster {
  uint32_t sendTime;       // VM clock, ms
  uint16_t transaction;
  uint16_t frameLength;
  uint16_t moved;          // bytes sent or received
  uint16_t readQuantity;   // of the pending request
  uint8_t state;           // 0 closed, 1 connecting, 2 ready, 3 sending, 4 waiting for the reply
  uint8_t error;
  uint8_t done;
  uint8_t previousEnable;
  uint8_t previousSend;
  uint8_t frame[262];
  uint8_t nameAwaited;     // 1: the host name is being resolved; the connect is tried again each cycle
  uint32_t socket;
  SerialPort port;
};
static_assert(sizeof(ModbusMaster) == 336);

// The inputs of a master block as one request.
struct ModbusMasterRequest {
  uint8_t dataType;        // element type of the data array
  int32_t slave, function, readAddress, readQuantity, writeAddress, writeQuantity;
  int32_t arraySize;       // elements
  uint8_t* array;          // null when the array lies outside its table or area
  uint32_t arrayBytes;     // bytes behind `array` inside its table or area
};

// 0, or the request's error (1, 200, 201, 203, 204).
uint8_t ValidateMasterRequest(const ModbusMasterRequest& r);
// Builds the PDU (unit first) into `out`; its length. RTU appends the CRC.
uint16_t BuildMasterRequest(const ModbusMasterRequest& r, uint8_t* out, bool rtu);
// Parses a reply (unit first, without MBAP header; RTU with its CRC) into
// the array; 0 or the error (1, 129, 202, 203, an exception code).
uint8_t ParseMasterReply(const ModbusMasterRequest& r, const uint8_t* reply, size_t length, bool rtu);

// What a master block's other inputs say this cycle.
struct ModbusMasterInputs {
  bool enable;
  bool send;
  uint32_t timeout;        // ms
  const char* host;        // TCP
  uint16_t port;           // TCP
  const char* settings;    // RTU: the port settings
  bool rtu;
  uint32_t now;            // VM clock, ms of the day
};

// One cycle of a master block; its outputs are in `m` (state, done, error).
void ModbusMasterStep(ModbusMaster* m, const ModbusMasterRequest& r, const ModbusMasterInputs& in);
// Closes what the master holds open (disable, close of the machine).
void ModbusMasterClose(ModbusMaster* m, bool rtu);

// One cycle of a UDP slave block: opens the socket at `port` while enabled
// and the slave exists, serves one datagram of up to 300 bytes. `*socket`
// is the instance's socket handle (Z8_NO_SOCKET when closed).
void ModbusUdpSlaveStep(Z8STR_DBTABLE* db, uint32_t* socket, bool enable, uint16_t port, uint8_t unit, bool rtu,
                        const char* name);
