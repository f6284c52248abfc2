// Public-variable consumer links (tables 33 and 34): records and the set-up
// done when a machine is built or changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/codefile.h"

#define Z8_LINK_RECEIVE_SIZE 65000u
#define Z8_LINK_ACK_SIZE 14u
#define Z8_LINK_NO_SOCKET 0xFFFFFFFFu

// Flags of a consumer-link record.
enum : uint16_t {
  Z8CL_PAIR_FIRST = 0x0010,
  Z8CL_PAIR_SECOND = 0x0020,
  Z8CL_NO_STAMP_COMPARE = 0x0040
};

// Link states.
enum : uint16_t {
  Z8LS_CLOSED = 0,
  Z8LS_CONNECTING = 1,
  Z8LS_RECEIVING = 2,
  Z8LS_ACKNOWLEDGING = 3,
  Z8LS_SILENT = 4
};

struct ConsumerLink {
  uint32_t codeRecord;     // VM address of the link's record in the code
  uint32_t socket;         // Z8_LINK_NO_SOCKET when closed
  uint32_t firstItem;      // VM address of its first ConsumedItem
  uint32_t partnerItems;   // VM address of the partner's first ConsumedItem, or 0
  uint8_t receive[Z8_LINK_RECEIVE_SIZE];
  uint8_t ack[Z8_LINK_ACK_SIZE];
  uint32_t timeStamp;      // clock of the last event, 0 = not taken
  uint16_t state;
  uint16_t expected;       // frame length, 0 while the header is incomplete
  uint16_t received;
  uint16_t ackSent;
  uint16_t itemCount;
  uint16_t linkFlags;      // bit 0: values valid
  uint32_t parameter;      // the link's entry of the table at extension word 24
  uint32_t reserved;
};
static_assert(sizeof(ConsumerLink) == 65056);
static_assert(offsetof(ConsumerLink, receive) == 16);
static_assert(offsetof(ConsumerLink, ack) == 65016);
static_assert(offsetof(ConsumerLink, timeStamp) == 65032);
static_assert(offsetof(ConsumerLink, parameter) == 65048);

struct ConsumedItem {
  uint32_t address;       // VM address of the local variable, 0 = none
  uint32_t lockByte;      // VM address of its byte in table 5
  uint32_t runtimeBytes;  // VM address of its symbol's 16 run-time bytes, or 0
  uint32_t lastTime;      // ms of the day of the last value applied
  uint32_t lastDate;      // date of the last value applied
  uint32_t structOffset;  // 0 = none
  uint16_t index;
  uint16_t identifier;
  uint8_t lockMask;
  uint8_t kind;
  uint8_t type;
  uint8_t reserved;
};
static_assert(sizeof(ConsumedItem) == 32);
static_assert(offsetof(ConsumedItem, index) == 24);
static_assert(offsetof(ConsumedItem, type) == 30);

// Consumed-variable kinds.
enum : uint8_t {
  Z8CK_VALUE = 1,
  Z8CK_STATUS = 2,
  Z8CK_QUALITY = 3,
  Z8CK_TIME = 4,
  Z8CK_DATE = 5
};

// Numbers of consumer-link and consumed-variable records of a code (both 0
// unless the extension section has at least 4 words and words 5 and 6 are
// set). False when a list does not lie inside the image.
bool CountConsumerRecords(const CodeImage& code, uint32_t* links, uint32_t* items);

// Fills tables 33 and 34 from the code. 0, or 1 when a record does not lie
// in the image or names items outside table 34.
int InitConsumerLinks(const CodeImage& code, Z8STR_DBTABLE* db);
// As InitConsumerLinks, but 1 when the code has more records than the
// tables hold (online change).
int CheckConsumerLinks(const CodeImage& code, Z8STR_DBTABLE* db);
// Resolves the variable, lock byte and run-time bytes of every item, and
// keeps beside the database the items' order by identifier, which the
// cycle reads: no value reaches an item between InitConsumerLinks and this.
int ResolveConsumedItems(Z8STR_DBTABLE* db);

// ---- The links at work ----------------------------------------------------------

// Connects every link after a start or an online change; host names are
// resolved here, once, and the cycle reuses their addresses. With
// `waitForNames` a name not answered yet is waited for a moment (a start,
// before the task's thread runs); without it (an online change, which holds
// the task's cycle) a name is only looked up, and a link whose name is not
// answered yet connects on a later try of the cycle.
void ConnectConsumerLinks(Z8STR_DBTABLE* db, bool waitForNames = true);
// Drops the addresses kept for the machine's links (when it is released).
void ForgetConsumerHosts(const Z8STR_DBTABLE* db);

// Starts the link's connection: state 2 when connected at once, 1 pending,
// 0 failed (or no items); then its quality and status items. A host name is
// resolved here and kept for the cycle's reconnects.
void ConnectConsumerLink(Z8STR_DBTABLE* db, ConsumerLink* link);

// One step of every link of table 33 with the cycle's clock in ms; the task
// thread runs it first in each cycle unless the machine is stopped or halted.
void ConsumerLinksCycle(Z8STR_DBTABLE* db, uint32_t clock);

// Receives toward a whole frame; true once the receive buffer holds one.
bool ReceiveEventFrame(Z8STR_DBTABLE* db, ConsumerLink* link);
// Applies the frame's value records and withdrawals; the number of value
// records applied.
uint32_t ApplyEventFrame(Z8STR_DBTABLE* db, ConsumerLink* link);
// Writes one received value into the link's items of its identifier (those
// before the link's first item of a greater one, as the items were resolved).
void ApplyValueRecord(Z8STR_DBTABLE* db, ConsumerLink* link, uint16_t identifier, uint32_t date, uint32_t time,
                      uint8_t type, const uint8_t* value, const uint8_t* data, uint8_t length);
void WriteLinkStatusItems(Z8STR_DBTABLE* db, ConsumerLink* link);
void WriteLinkQualityItems(Z8STR_DBTABLE* db, ConsumerLink* link);
// Bit 0: the first link's status code is non-zero; bit 1: the second's.
uint32_t LinkQuality(const Z8STR_DBTABLE* db, const ConsumerLink* link);
