// Modbus client frames: the request as each carrier sends it, the reply's
// framing per carrier, and the reply checks. Every length and count is held
// against the 264-byte frame and against the bytes that arrived.
#include <algorithm>
#include <cstring>

#include "modbus_internal.h"
#include "z8/codefile.h"

namespace z8mb {
namespace {

constexpr uint16_t kMbapHeader = 6;  // transaction, protocol, length; the unit follows

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool IsNetwork(Carrier k) { return k == Carrier::Tcp || k == Carrier::Udp; }

uint8_t Lrc(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return static_cast<uint8_t>(-sum);
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

int HexValue(uint8_t ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// The serial frame length that follows from the first three bytes (unit,
// function, byte count or address), counting a two-byte CRC; 0 when the
// function is not one a reply can carry.
uint16_t SerialReplyLength(const uint8_t* head) {
  uint8_t fn = head[1];
  if (fn & 0x80) return 5;
  if (fn >= 1 && fn <= 4) return static_cast<uint16_t>(head[2] + 5);
  if (fn == 5 || fn == 6 || fn == 15 || fn == 16) return 8;
  return 0;
}

void ResetReceive(ModbusConnection* c) {
  c->bytesDone = 0;
  c->bytesExpected = 0;
  c->serialMode &= ~(kHalfDigit | 0xFu);
}

}  // namespace

Carrier CarrierOf(const ModbusConnection* c) {
  if (c->transport == 1) return (c->serialMode & kSerialAscii) ? Carrier::Ascii : Carrier::Rtu;
  return (c->flags & Z8MBC_UDP) ? Carrier::Udp : Carrier::Tcp;
}

const uint8_t* RequestRecord(const Z8STR_DBTABLE* db, const ModbusRequest* r, bool* hasErrorPeriod) {
  auto* rec = static_cast<const uint8_t*>(z8_resolve_n(db, r->record, 26));
  if (!rec) return nullptr;
  bool has26 = z8_rd16(rec) > 26 && z8_resolve_n(db, r->record, 28) != nullptr;
  if (hasErrorPeriod) *hasErrorPeriod = has26;
  return rec;
}

void BuildModbusRequest(ModbusConnection* c, const uint8_t* record, const uint8_t* data, uint16_t dataSize) {
  const Carrier carrier = CarrierOf(c);
  c->transaction = c->transaction >= 2000 ? 1 : static_cast<uint16_t>(c->transaction + 1);
  const uint16_t unit = z8_rd16(record + 8);
  const uint16_t fn = z8_rd16(record + 14);
  const uint16_t address = z8_rd16(record + 16);
  const uint16_t quantity = z8_rd16(record + 18);

  uint8_t* f = c->frame;
  uint16_t n = 0;
  if (IsNetwork(carrier)) {
    Put16(f, c->transaction);
    Put16(f + 2, 0);
    n = kMbapHeader;  // the length goes in once the body is known
  }
  f[n++] = static_cast<uint8_t>(unit);
  f[n++] = static_cast<uint8_t>(fn);
  Put16(f + n, address);
  n += 2;
  auto reg = [&](uint16_t k) -> uint16_t {  // register k of the data, host order
    return 2u * k + 2u <= dataSize ? z8_rd16(data + 2u * k) : 0;
  };
  switch (fn) {
    case 5:
      Put16(f + n, dataSize > 0 && (data[0] & 1) ? 0xFF00 : 0x0000);
      n += 2;
      break;
    case 6:
      Put16(f + n, reg(0));
      n += 2;
      break;
    case 15: {
      // The build holds quantity and buffer to what one frame carries.
      uint16_t bytes = static_cast<uint16_t>((quantity + 7) / 8);
      Put16(f + n, quantity);
      f[n + 2] = static_cast<uint8_t>(bytes);
      n += 3;
      for (uint16_t i = 0; i < bytes; ++i) f[n++] = i < dataSize ? data[i] : 0;
      break;
    }
    case 16:
      Put16(f + n, quantity);
      f[n + 2] = static_cast<uint8_t>(2 * quantity);
      n += 3;
      for (uint16_t i = 0; i < quantity; ++i, n += 2) Put16(f + n, reg(i));
      break;
    case 101:
      f[n++] = 0xFF;
      f[n++] = 0x01;
      f[n++] = 0x00;
      break;
    default:  // 1 to 4
      Put16(f + n, quantity);
      n += 2;
      break;
  }
  if (IsNetwork(carrier)) Put16(f + 4, static_cast<uint16_t>(n - kMbapHeader));
  if (carrier == Carrier::Rtu) {
    uint16_t crc = Crc16(f, n);
    f[n++] = static_cast<uint8_t>(crc);
    f[n++] = static_cast<uint8_t>(crc >> 8);
  }
  c->bytesExpected = n;
  c->bytesDone = 0;
}

// ":" + two hex digits a byte + the LRC's two digits + CR LF.
uint16_t AsciiLength(const ModbusConnection* c) { return static_cast<uint16_t>(1 + 2 * c->bytesExpected + 2 + 2); }

uint8_t AsciiChar(const ModbusConnection* c, uint16_t k) {
  const uint16_t n = c->bytesExpected;
  if (k == 0) return ':';
  if (k <= 2 * n) {
    uint8_t b = c->frame[(k - 1) / 2];
    return static_cast<uint8_t>(HexDigit((k - 1) % 2 == 0 ? b >> 4 : b));
  }
  if (k <= 2 * n + 2) {
    uint8_t lrc = Lrc(c->frame, n);
    return static_cast<uint8_t>(HexDigit(k == 2 * n + 1 ? lrc >> 4 : lrc));
  }
  return k == 2 * n + 3 ? '\r' : '\n';
}

Take TakeReplyBytes(ModbusConnection* c, Carrier carrier, const uint8_t* in, size_t n, size_t* used) {
  *used = 0;
  uint8_t* f = c->frame;
  switch (carrier) {
    case Carrier::Udp: {
      // One datagram is one reply.
      *used = n;
      if (n < kMbapHeader + 2 || n > Z8_MODBUS_FRAME_SIZE || Get16(in) != c->transaction ||
          Get16(in + 4) != n - kMbapHeader) {
        ResetReceive(c);
        return Take::Discard;
      }
      std::memcpy(f, in, n);
      c->bytesDone = static_cast<uint16_t>(n);
      return Take::Complete;
    }
    case Carrier::Tcp: {
      while (*used < n) {
        uint16_t want = c->bytesExpected ? c->bytesExpected : kMbapHeader;
        size_t k = std::min<size_t>(want - c->bytesDone, n - *used);
        std::memcpy(f + c->bytesDone, in + *used, k);
        *used += k;
        c->bytesDone = static_cast<uint16_t>(c->bytesDone + k);
        if (c->bytesDone < want) return Take::More;
        if (c->bytesExpected == 0) {
          uint16_t length = Get16(f + 4);
          // The unit and the function at least; 257 or more can never be a reply.
          if (length < 2 || length >= 257) {
            ResetReceive(c);
            return Take::Discard;
          }
          c->bytesExpected = static_cast<uint16_t>(kMbapHeader + length);
          continue;
        }
        if (Get16(f) != c->transaction) {  // another transaction's reply: wait for ours
          ResetReceive(c);
          return Take::Discard;
        }
        return Take::Complete;
      }
      return Take::More;
    }
    case Carrier::Rtu: {
      while (*used < n) {
        uint16_t want = c->bytesExpected ? c->bytesExpected : 3;
        size_t k = std::min<size_t>(want - c->bytesDone, n - *used);
        std::memcpy(f + c->bytesDone, in + *used, k);
        *used += k;
        c->bytesDone = static_cast<uint16_t>(c->bytesDone + k);
        if (c->bytesDone < want) return Take::More;
        if (c->bytesExpected == 0) {
          c->bytesExpected = SerialReplyLength(f);
          if (c->bytesExpected == 0) {
            ResetReceive(c);
            return Take::Discard;
          }
          continue;
        }
        return Take::Complete;
      }
      return Take::More;
    }
    case Carrier::Ascii: {
      // Hex digit pairs make the bytes; anything else (":", CR, LF, noise)
      // between them is skipped. One LRC byte ends the frame.
      while (*used < n) {
        int v = HexValue(in[(*used)++]);
        if (v < 0) continue;
        if (!(c->serialMode & kHalfDigit)) {
          c->serialMode = (c->serialMode & ~0xFu) | kHalfDigit | static_cast<uint32_t>(v);
          continue;
        }
        f[c->bytesDone++] = static_cast<uint8_t>((c->serialMode & 0xF) << 4 | v);
        c->serialMode &= ~(kHalfDigit | 0xFu);
        if (c->bytesExpected == 0 && c->bytesDone == 3) {
          uint16_t length = SerialReplyLength(f);
          if (length == 0) {
            ResetReceive(c);
            return Take::Discard;
          }
          c->bytesExpected = static_cast<uint16_t>(length - 1);
        }
        if (c->bytesExpected != 0 && c->bytesDone >= c->bytesExpected) return Take::Complete;
      }
      return Take::More;
    }
  }
  return Take::More;
}

uint16_t ParseModbusReply(ModbusConnection* c, Carrier carrier, const uint8_t* record, uint8_t* data,
                          uint16_t dataSize) {
  const uint8_t* f = c->frame;
  uint16_t end = c->bytesDone;  // the reply's bytes, without its sum
  if (end > Z8_MODBUS_FRAME_SIZE) return kBroken;
  if (carrier == Carrier::Rtu) {
    if (end < 4) return kBadSum;
    end = static_cast<uint16_t>(end - 2);
    if (Crc16(f, end) != static_cast<uint16_t>(f[end] | f[end + 1] << 8)) return kBadSum;
  } else if (carrier == Carrier::Ascii) {
    if (end < 3) return kBadSum;
    end = static_cast<uint16_t>(end - 1);
    if (Lrc(f, end) != f[end]) return kBadSum;
  }
  const uint16_t base = IsNetwork(carrier) ? kMbapHeader : 0;
  if (end < base + 2) return kBroken;
  const uint8_t fn = static_cast<uint8_t>(z8_rd16(record + 14));
  if (f[base] != static_cast<uint8_t>(z8_rd16(record + 8))) return kBroken;
  if (f[base + 1] & 0x80) {
    uint8_t code = end > base + 2 ? f[base + 2] : 0;
    return code != 0 ? uint16_t{code} : uint16_t{kBroken};
  }
  if (f[base + 1] != fn) return kBroken;

  const uint8_t* body = f + base + 2;
  const uint16_t bodyLength = static_cast<uint16_t>(end - base - 2);
  switch (fn) {
    case 1: case 2: case 3: case 4: {
      if (bodyLength < 1 || body[0] > bodyLength - 1) return kBroken;
      // Exactly the bits or registers asked for: a shorter answer would leave
      // the rest of the buffer with its old values and still count as good.
      const uint16_t quantity = z8_rd16(record + 18);
      if (body[0] != (fn <= 2 ? (quantity + 7u) / 8u : 2u * quantity)) return kBroken;
      // A request without a buffer takes nothing of its reply.
      uint16_t bytes = data ? std::min<uint16_t>(body[0], dataSize) : 0;
      if (fn <= 2) {
        if (bytes) std::memcpy(data, body + 1, bytes);
      } else {
        for (uint16_t i = 0; i < bytes / 2; ++i) z8_wr16(data + 2 * i, Get16(body + 1 + 2 * i));
      }
      break;
    }
    case 101: {
      // Up to 16 groups of 6 bytes, each into an entry of 8 (the rest zero).
      uint16_t groups = std::min<uint16_t>(16, bodyLength / 6);
      for (uint16_t g = 0; g < groups; ++g) {
        uint8_t entry[8] = {};
        std::memcpy(entry, body + 6 * g, 6);
        if (8u * g >= dataSize) break;
        std::memcpy(data + 8u * g, entry, std::min<uint32_t>(8, dataSize - 8u * g));
      }
      break;
    }
    default:  // 5, 6, 15, 16 copy nothing
      break;
  }
  return 0;
}

}  // namespace z8mb
