// The serial RTU slave link. The line is shared with other slaves, so the
// scanner predicts each frame's length from its function byte: the request
// length L and, for another slave's reply passing by, the reply length R.
#include <cstring>

#include "z8/codefile.h"
#include "z8/modbus_server.h"

namespace {

bool SumRight(const uint8_t* b, uint16_t n) {
  if (n < 4) return false;
  return Crc16(b, static_cast<uint16_t>(n - 2)) == static_cast<uint16_t>(b[n - 2] | b[n - 1] << 8);
}

bool RequestFunction(uint8_t f) {
  return (f >= 1 && f <= 8) || f == 15 || f == 16 || f == 17 || f == 23 || f == 43;
}

// Drops the first n bytes of the buffer and starts the scan over.
void Drop(ModbusRtuLink* l, uint16_t n) {
  if (n > l->received) n = l->received;
  std::memmove(l->receive, l->receive + n, l->received - n);
  l->received = static_cast<uint16_t>(l->received - n);
  l->scan = 0;
  l->requestLength = 0;
  l->replyLength = 0;
}

// The link lives in block instance data, which a saved image brings back
// with whatever counters it holds: they are brought into the buffers first.
void CheckCounters(ModbusRtuLink* l) {
  if (l->received > sizeof l->receive || l->scan > l->received) {
    l->received = 0;
    l->scan = 0;
    l->requestLength = 0;
    l->replyLength = 0;
  }
  if (l->sendLength > sizeof l->send || l->sent > l->sendLength) {
    l->sendLength = 0;
    l->sent = 0;
  }
}

// Looks from byte 1 for this unit's id (any byte for unit 0) followed by a
// request function, and drops what lies before it.
void Resynchronise(ModbusRtuLink* l, uint8_t unit) {
  uint16_t at = 1;
  for (; at + 1 < l->received; ++at) {
    if ((unit == 0 || l->receive[at] == unit) && RequestFunction(l->receive[at + 1])) break;
  }
  Drop(l, at);
}

void Serve(Z8STR_DBTABLE* db, ModbusRtuLink* l, uint16_t n, uint8_t unit, const char* name) {
  const uint8_t target = l->receive[0];
  ++l->goodFrames;
  if (target == 0) ++l->broadcasts;
  if (target != unit && target != 0) return;  // another slave's request
  if (target == unit) ++l->framesForUnit;
  uint8_t reply[Z8_MODBUS_REPLY_MAX];
  uint16_t r = ServeModbusFrame(db, l->receive, static_cast<uint16_t>(n - 2), reply, false, unit, name);
  if (r == 0 || r + 2u > sizeof l->send) return;
  if (reply[1] & 0x80) {
    ++l->exceptionReplies;
  } else {
    ++l->normalReplies;
  }
  uint16_t crc = Crc16(reply, r);
  std::memcpy(l->send, reply, r);
  l->send[r] = static_cast<uint8_t>(crc);
  l->send[r + 1] = static_cast<uint8_t>(crc >> 8);
  l->sendLength = static_cast<uint16_t>(r + 2);
  l->sent = 0;
}

// Scans the buffer from the scan position; stops when it needs more bytes
// or a reply waits to be sent.
void Scan(Z8STR_DBTABLE* db, ModbusRtuLink* l, uint8_t unit, const char* name) {
  while (l->scan < l->received && l->sendLength == 0) {
    const uint16_t n = ++l->scan;  // bytes looked at
    if (n < 2) continue;
    const uint8_t* b = l->receive;
    const uint8_t f = b[1];
    if (n == 2) {
      if (f >= 1 && f <= 4) {
        l->requestLength = 8, l->replyLength = 3;
      } else if (f == 5 || f == 6 || f == 8) {
        l->requestLength = 8, l->replyLength = 8;
      } else if (f == 15 || f == 16) {
        l->requestLength = 7, l->replyLength = 8;
      } else if (f == 17) {
        l->requestLength = 4, l->replyLength = 3;
      } else if (f == 43) {
        l->requestLength = 7, l->replyLength = 10;
      } else if (f & 0x80) {
        l->requestLength = 0, l->replyLength = 5;
      } else {
        Drop(l, 1);
        continue;
      }
      continue;
    }
    if (n == 3 && ((f >= 1 && f <= 4) || f == 17)) {
      uint16_t r = static_cast<uint16_t>(b[2] + 5);
      l->replyLength = r > 255 ? 0 : r;
    }
    const bool mine = b[0] == unit || b[0] == 0;
    if (n == l->requestLength) {
      if ((f == 15 || f == 16) && l->requestLength == 7) {
        uint16_t len = static_cast<uint16_t>(b[6] + 9);
        l->requestLength = len > 255 ? 0 : len;
        continue;
      }
      if (SumRight(b, n)) {
        Serve(db, l, n, unit, name);
        Drop(l, n);
        continue;
      }
      if (mine) {
        ++l->crcErrors;
        Drop(l, n);
        continue;
      }
    }
    if (!mine && n == l->replyLength && SumRight(b, n)) {
      Drop(l, n);  // another slave's reply
      continue;
    }
    if (n > l->requestLength && n > l->replyLength) Resynchronise(l, unit);
  }
}

}  // namespace

size_t ModbusRtuSlaveTake(Z8STR_DBTABLE* db, ModbusRtuLink* link, const uint8_t* bytes, size_t n, uint8_t unit,
                          const char* name) {
  CheckCounters(link);
  size_t room = sizeof link->receive - link->received;
  size_t take = n < room ? n : room;
  std::memcpy(link->receive + link->received, bytes, take);
  link->received = static_cast<uint16_t>(link->received + take);
  Scan(db, link, unit, name);
  return take;
}

void ModbusRtuSlaveCore(Z8STR_DBTABLE* db, ModbusRtuLink* link, uint8_t unit, const char* name) {
  CheckCounters(link);
  if (link->sendLength == 0) {
    uint8_t in[256];
    uint16_t room = static_cast<uint16_t>(sizeof link->receive - link->received);
    uint16_t got = room ? SerialRead(&link->port, room, in) : 0;
    if (got > 0 || link->scan < link->received) ModbusRtuSlaveTake(db, link, in, got, unit, name);
  }
  if (link->sendLength > 0) {
    uint16_t n = SerialWrite(&link->port, link->send + link->sent, static_cast<uint16_t>(link->sendLength - link->sent));
    link->sent = static_cast<uint16_t>(link->sent + n);
    if (link->sent >= link->sendLength || n == 0) {
      link->sendLength = 0;
      link->sent = 0;
      Scan(db, link, unit, name);  // what came behind the request
    }
  }
}
