// The Modbus client's runtime area (table 30): its records, and the sizing
// and set-up done when a machine is built. The area is built from the Modbus
// list that extension word 2 of the code names. Every pointer field is a VM
// address: records of the list point into the code (region 2), the others
// into the database (region 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/codefile.h"

// Record kinds of the Modbus list.
enum : uint16_t {
  Z8MB_CONNECTION = 1,
  Z8MB_REQUEST = 2,
  Z8MB_ITEM_INDEX = 3,
  Z8MB_ITEM_STRUCT = 4,
  Z8MB_ITEM_INDEX_SCALED = 5,
  Z8MB_ITEM_STRUCT_SCALED = 6,
  Z8MB_STATISTICS = 7,
  Z8MB_CONNECTION_DATA = 8
};

// Connection record flags.
enum : uint16_t {
  Z8MBC_RECONNECT = 0x0001,
  Z8MBC_ENABLE_VAR = 0x0002,
  Z8MBC_SERIAL = 0x0010,
  Z8MBC_SLAVE = 0x0100,
  Z8MBC_NAME_AWAITED = 0x4000,  // the host name is being resolved: the line opens once it is
  Z8MBC_UDP = 0x8000
};

#define Z8_MODBUS_FRAME_SIZE 264u
#define Z8_MODBUS_NO_SOCKET 0xFFFFFFFFu
#define Z8_MODBUS_ENABLE_KIND 21u

struct ModbusAreaHeader {
  uint32_t totalSize;
  uint32_t firstConnection;
  uint32_t defaultSlave;     // the first connection flagged as a slave definition, or 0
  uint32_t firstStatistics;
  uint32_t firstRequest;
  uint32_t fixedEnd;         // end of the records; the data buffers follow
  uint32_t firstExchange;
  uint32_t exchangeCount;
  uint16_t connectionCount;
  uint16_t statisticsCount;
  uint16_t requestCount;
  uint16_t reserved;
};
static_assert(sizeof(ModbusAreaHeader) == 40);

struct ModbusConnection {
  uint32_t record;           // the kind-1 record
  uint32_t firstRequest;     // its requests lie one after another from here
  uint32_t firstStatistics;  // its statistics items likewise
  uint32_t enable;           // the enable variable (read as BOOL), or 0
  uint32_t data;             // the block of its kind-8 record, or 0
  uint16_t currentRequest;   // index within its requests
  uint16_t requestCount;
  uint16_t statisticsCount;
  uint16_t transport;        // 1 serial, 0 network
  uint16_t flags;            // record flags; Z8MBC_UDP
  uint16_t reserved;
  uint32_t serialMode;       // bit 31 ASCII, bits 30/29 partial transfer, low nibble a half hex digit
  uint32_t reconnectStart;   // ms
  uint32_t pauseStart;       // ms
  // Frame state block.
  uint16_t state;
  uint16_t error;
  uint16_t bytesDone;
  uint16_t bytesExpected;
  uint16_t transaction;
  uint8_t asciiReply;
  uint8_t reserved2;
  uint32_t replyStart;       // ms
  uint32_t replyTimeout;     // ms
  uint8_t frame[Z8_MODBUS_FRAME_SIZE];
  uint32_t socket;           // Z8_MODBUS_NO_SOCKET when closed
  uint32_t serialPort[13];   // the serial port record of the line (52 bytes)
};
static_assert(sizeof(ModbusConnection) == 384);
static_assert(offsetof(ModbusConnection, state) == 44);
static_assert(offsetof(ModbusConnection, frame) == 64);

struct ModbusRequest {
  uint32_t record;           // the kind-2 record
  uint32_t connection;
  uint32_t statistics;       // by connection and unit id, or 0
  uint32_t lastSend;         // ms
  uint32_t data;             // data buffer (record +24 bytes; twice for served coils and registers)
  uint32_t replyDate;        // packed date of the last reply
  uint32_t replyTime;        // ms of the day of the last reply
  uint16_t state;            // 0 done, 3 busy, 7 failed
  uint16_t lastError;
  uint16_t retryCount;
  uint16_t goodCount;
  uint16_t failedCount;
  uint16_t dataSize;         // bytes of one data buffer
  uint8_t pending;
  uint8_t onSlave;
  uint8_t triggerLatch;
  uint8_t noReplyYet;
};
static_assert(sizeof(ModbusRequest) == 44);

struct ModbusStatistics {
  uint16_t unitId;
  uint16_t lastError;
  uint32_t errorDate;
  uint32_t errorTime;
  uint32_t resetDate;
  uint32_t resetTime;
  uint32_t requestCount;
  uint32_t errorCount;
};
static_assert(sizeof(ModbusStatistics) == 28);

// Variable classes of an exchange item.
enum : uint8_t {
  Z8MV_STRUCT = 0,
  Z8MV_8 = 1,
  Z8MV_16 = 2,
  Z8MV_32 = 4,
  Z8MV_64 = 8,
  Z8MV_TIME = 16,
  Z8MV_STRING = 32,
  Z8MV_STRING_REF = 128
};

struct ModbusExchangeItem {
  uint32_t record;           // the kind-3..6 record
  uint32_t variable;         // 0 when the item names no variable
  uint32_t request;
  uint16_t byteOffset;       // in the request's data buffer
  uint16_t mask;
  uint16_t kind;             // exchange kind (record +16)
  uint8_t bitAccess;
  uint8_t varClass;          // Z8MV_*
  uint32_t lockFlag;         // the variable's byte in table 5, or 0
};
static_assert(sizeof(ModbusExchangeItem) == 24);

// Bytes of the runtime area for the list at `list`: the header, the records
// and the data buffers, rounded up to 8 and at least the list's minimum
// size. False when the list does not lie inside the image or is malformed.
bool GetModbusAreaSize(const CodeImage& code, uint32_t list, uint32_t* size);

// Zero-fills table 30 and builds the area's records in list order (a request
// without its connection and an item without its request are left out).
// 0, or 1 when the list is malformed or does not fit table 30.
int BuildModbusArea(const CodeImage& code, uint32_t list, Z8STR_DBTABLE* db);

// Resolves each exchange item's variable, class, place in the request data,
// mask and lock byte, and binds the enable variables. 0, or 1 when an item
// names a variable outside its table or data outside its request's buffer.
int BindExchangeItems(Z8STR_DBTABLE* db);

// The area's header, or null when table 30 holds none.
ModbusAreaHeader* ModbusArea(const Z8STR_DBTABLE* db);

// Connection i of the area (slave definitions included), or null.
ModbusConnection* ModbusConnectionAt(const Z8STR_DBTABLE* db, uint32_t i);

// ---- The client at run time ------------------------------------------------

// One step of every client connection (slave definitions are served
// elsewhere): connect, send the next due request, gather and check its
// reply. `now` is the VM clock (ms of the day). Never waits.
void ModbusClientCycle(Z8STR_DBTABLE* db, uint32_t now);

// Moves values between the requests' register images and the variables,
// then clears the masters' marks of served coils and registers.
void ExchangeListCycle(Z8STR_DBTABLE* db);
