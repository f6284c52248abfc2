// Private parts of the Modbus client: the carriers that move a connection's
// bytes, the frame steps and the bookkeeping the state machine shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/modbus_client.h"

namespace z8mb {

// Connection states.
enum : uint16_t {
  kReady = 0,
  kConnecting = 1,
  kConnectPending = 2,
  kSending = 3,
  kSent = 4,
  kReceiving = 5,
  kComplete = 6,
  kFailed = 7,
  kPause = 8,
  kReconnectDelay = 9
};

// Request states.
enum : uint16_t { kRequestDone = 0, kRequestBusy = 3, kRequestFailed = 7 };

// Errors of the client.
enum : uint16_t { kNoReply = 128, kBadSum = 129, kBroken = 130, kDisabled = 131 };

constexpr uint32_t kSerialAscii = 0x80000000u;  // serialMode: Modbus ASCII
constexpr uint32_t kHalfDigit = 0x20000000u;    // serialMode: a hex digit waits for its pair
constexpr uint32_t kDayMs = 86400000u;

// Which carrier moves a connection's bytes.
enum class Carrier { Tcp, Udp, Rtu, Ascii };
Carrier CarrierOf(const ModbusConnection* c);

// One backend per carrier: the state machine is written once and a carrier
// only moves bytes. Every call returns at once.
inline constexpr int kOpenNamePending = -2;

struct CarrierOps {
  // 0 open, 1 connect pending, -1 failed, kOpenNamePending while the host
  // name is not resolved yet (nothing left open in either case).
  int (*open)(ModbusConnection* c, const char* text, uint16_t port);
  void (*close)(ModbusConnection* c);
  // Drops what arrived unasked before a request goes out.
  void (*drain)(ModbusConnection* c);
  // Sends the request from frame byte `bytesDone` on (ASCII: from character
  // `bytesDone` of its text); the bytes taken, or -1 when the line failed.
  int (*send)(ModbusConnection* c);
  // Reads at most n bytes; the count, 0 when none came, -1 when the line
  // failed or the peer closed.
  int (*receive)(ModbusConnection* c, uint8_t* buffer, size_t n);
};
const CarrierOps& OpsOf(Carrier carrier);

// ---- Frames -----------------------------------------------------------------

// The request record of r, or null; `hasErrorPeriod` tells whether it holds
// the +26 field.
const uint8_t* RequestRecord(const Z8STR_DBTABLE* db, const ModbusRequest* r, bool* hasErrorPeriod = nullptr);

// Builds the request into c->frame (RTU: with its CRC; ASCII: the binary
// frame without a sum, encoded as it is sent); its length in bytesExpected.
void BuildModbusRequest(ModbusConnection* c, const uint8_t* record, const uint8_t* data, uint16_t dataSize);

// Length of the ASCII text of the request in c->frame, and its character k.
uint16_t AsciiLength(const ModbusConnection* c);
uint8_t AsciiChar(const ModbusConnection* c, uint16_t k);

enum class Take { More, Complete, Discard };

// Feeds reply bytes into c->frame by the carrier's framing; takes only what
// the frame still needs (`used`). Discard: what was gathered is dropped and
// the wait goes on.
Take TakeReplyBytes(ModbusConnection* c, Carrier carrier, const uint8_t* in, size_t n, size_t* used);

// Checks the reply in c->frame against the request and copies its data.
// 0, or the request's error (129, 130, an exception code).
uint16_t ParseModbusReply(ModbusConnection* c, Carrier carrier, const uint8_t* record, uint8_t* data,
                          uint16_t dataSize);

// Milliseconds from `then` to `now` on the clock of the day.
inline uint32_t Age(uint32_t now, uint32_t then) { return (now + kDayMs - then) % kDayMs; }

// 65535 is followed by 1, never 0.
inline uint16_t CountUp(uint16_t v) { return v == 0xFFFF ? 1 : static_cast<uint16_t>(v + 1); }

}  // namespace z8mb
