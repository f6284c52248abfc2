// The Modbus server core: requests of outside masters against the slave
// images of the Modbus list. Every count and length is held against the
// bytes that arrived and against the image's data buffer.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "modbus_internal.h"
#include "z8/codefile.h"
#include "z8/sockets.h"
#include "z8/modbus_server.h"
#include "z8/taskstartstop.h"
#include "z8/vmclock.h"

namespace {

using z8mb::RequestRecord;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// In the server functions `pdu` starts at the unit byte, so the function code is pdu[1]. The reply
// keeps the unit and marks the function with its top bit.
uint16_t Exception(const uint8_t* pdu, uint8_t* reply, uint8_t code) {
  reply[0] = pdu[0];
  reply[1] = static_cast<uint8_t>(pdu[1] | 0x80);
  reply[2] = code;
  return 3;
}

// The caller must have checked that six bytes arrived. For 15 and 16 they hold the address and
// quantity without the data.
uint16_t Echo(const uint8_t* pdu, uint8_t* reply) {
  std::memcpy(reply, pdu, 6);
  return 6;
}

// The name follows 14 fixed record bytes; resolving 15 makes sure that at least its first
// character or terminator is there.
const char* SlaveName(const Z8STR_DBTABLE* db, const ModbusConnection* c, size_t* length) {
  auto* rec = static_cast<const char*>(z8_resolve_n(db, c->record, 15));
  if (!rec) return nullptr;
  // The build checked that the text ends inside the code image.
  *length = std::strlen(rec + 14);
  return rec + 14;
}

// The image of `function` that holds the whole range [address, address + n).
struct Image {
  // A null `data` means that no image serves the range; callers test it before using the other
  // fields.
  ModbusRequest* request = nullptr;
  uint8_t* data = nullptr;
  uint8_t* marks = nullptr;  // coils and holding registers
  uint32_t offset = 0;       // of `address` within the image, in bits or registers
};

// The range must lie in one image; neighbours are not joined. With first 100 and quantity 10,
// address 105 takes 5 elements, but 6 would end at 111, past 110. The sums are 32 bits wide and
// cannot wrap.
Image FindImage(Z8STR_DBTABLE* db, ModbusConnection* slave, uint16_t function, uint32_t address, uint32_t n) {
  for (uint32_t k = 0; k < slave->requestCount; ++k) {
    auto* r = static_cast<ModbusRequest*>(z8_resolve_n(
        db, slave->firstRequest + k * static_cast<uint32_t>(sizeof(ModbusRequest)), sizeof(ModbusRequest)));
    const uint8_t* rec = r ? RequestRecord(db, r) : nullptr;
    if (!rec || z8_rd16(rec + 14) != function) continue;
    uint32_t first = z8_rd16(rec + 16), quantity = z8_rd16(rec + 18);
    if (address < first || address + n > first + quantity) continue;
    Image im;
    im.request = r;
    im.offset = address - first;
    // The part of the image its buffer really holds.
    uint32_t need = (function <= 2) ? (im.offset + n + 7) / 8 : 2 * (im.offset + n);
    // Too small a buffer ends the search; a later image covering the same range is not tried.
    if (need > r->dataSize || r->dataSize == 0) return {};
    im.data = static_cast<uint8_t*>(z8_resolve_n(db, r->data, r->dataSize));
    if (function == 1 || function == 3) {
      // The marks lie directly behind the data in an area of equal size, so one offset serves
      // both. They may be null, which is why writers test them separately.
      im.marks = static_cast<uint8_t*>(z8_resolve_n(db, r->data + r->dataSize, r->dataSize));
    }
    if (!im.data) return {};
    GetDateTime(true, &r->replyDate, &r->replyTime, nullptr);  // the access stamp
    return im;
  }
  return {};
}

bool GetBit(const uint8_t* bits, uint32_t i) { return (bits[i / 8] >> (i % 8)) & 1; }
// Bits count from the lowest of each byte: i = 10 is byte 1, mask 4.
void SetBit(uint8_t* bits, uint32_t i, bool v) {
  uint8_t m = static_cast<uint8_t>(1u << (i % 8));
  bits[i / 8] = v ? static_cast<uint8_t>(bits[i / 8] | m) : static_cast<uint8_t>(bits[i / 8] & ~m);
}

// The newest entry is at index 0 and the oldest drops off the end. The ranges overlap, hence
// memmove. Callers record an access only after its image was found.
void PushHistory(ModbusConnection* slave, uint16_t address, uint16_t quantity, uint16_t function) {
  ModbusHistoryEntry* h = ModbusSlaveHistory(slave);
  std::memmove(h + 1, h, (Z8_MODBUS_HISTORY - 1) * sizeof(ModbusHistoryEntry));
  h[0] = {address, quantity, function, 0};
}

}  // namespace

// Without a name the area's default slave is returned, or null if none is set. Otherwise the first
// slave whose name matches exactly wins; entries without the slave flag are passed over.
ModbusConnection* FindModbusSlave(const Z8STR_DBTABLE* db, const char* name) {
  ModbusAreaHeader* h = db ? ModbusArea(db) : nullptr;
  if (!h) return nullptr;
  if (!name || !*name) {
    return h->defaultSlave ? static_cast<ModbusConnection*>(z8_resolve_n(db, h->defaultSlave, sizeof(ModbusConnection)))
                           : nullptr;
  }
  for (uint32_t i = 0; i < h->connectionCount; ++i) {
    ModbusConnection* c = ModbusConnectionAt(db, i);
    if (!c || !(c->flags & Z8MBC_SLAVE)) continue;
    size_t n = 0;
    const char* own = SlaveName(db, c, &n);
    if (own && std::strcmp(own, name) == 0) return c;
  }
  return nullptr;
}

// A slave definition is never opened by the client: its frame buffer keeps
// the history.
ModbusHistoryEntry* ModbusSlaveHistory(ModbusConnection* slave) {
  // Stops the build if the history would outgrow the frame buffer it borrows.
  static_assert(Z8_MODBUS_HISTORY * sizeof(ModbusHistoryEntry) <= sizeof(slave->frame));
  return reinterpret_cast<ModbusHistoryEntry*>(slave->frame);
}

// Needs at least four bytes, since they are copied at once; ModbusServerProcess() checks this. A
// missing object byte becomes 0xFF, which neither branch below accepts.
uint16_t ModbusDeviceIdentification(const uint8_t* pdu, size_t length, uint8_t* reply) {
  std::memcpy(reply, pdu, 4);
  const uint8_t mei = pdu[2], code = pdu[3], object = length > 4 ? pdu[4] : 0xFF;
  const ModbusDeviceId id = GetModbusDeviceId();
  if (length >= 5 && mei == 14 && code == 1 && object <= 2) {
    const char* texts[3] = {id.vendor, id.product, id.revision};
    reply[4] = code;
    reply[5] = 0;
    reply[6] = 0;
    // The number of texts that follow: object 1 gives 2, the product and the revision.
    reply[7] = static_cast<uint8_t>(3 - object);
    uint16_t n = 8;
    for (uint8_t k = object; k < 3; ++k) {
      // The bound holds even for a text without a terminator, and its length goes out in front of
      // it.
      size_t len = strnlen(texts[k], Z8_MODBUS_ID_TEXT);
      reply[n++] = k;
      reply[n++] = static_cast<uint8_t>(len);
      std::memcpy(reply + n, texts[k], len);
      n = static_cast<uint16_t>(n + len);
    }
    return n;
  }
  if (length >= 5 && mei == 14 && code == 4 && object >= 128 && object <= 135) {
    reply[4] = 0x83;
    reply[5] = 0;
    reply[6] = 0;
    reply[7] = 1;
    reply[8] = object;
    reply[9] = 2;
    // Objects 128..135 map to words 0..7, so object 130 returns words[2].
    Put16(reply + 10, id.words[object - 128]);
    return 12;
  }
  reply[1] = static_cast<uint8_t>(reply[1] | 0x80);
  reply[3] = 1;
  return 4;
}

// Returns the reply's length, or 0 when no answer is to be sent. Requests too short to read get 0;
// those that can be read but not served get an exception.
uint16_t ModbusServerProcess(Z8STR_DBTABLE* db, ModbusConnection* slave, const uint8_t* pdu, size_t length,
                             uint8_t* reply) {
  if (length < 2) return 0;
  const uint8_t fn = pdu[1];
  // Every function but 17 needs at least an address and a value.
  if (fn != 17 && length < (fn == 43 ? 4u : 6u)) return 0;
  if (fn == 43) return ModbusDeviceIdentification(pdu, length, reply);
  if (fn == 8) {
    // Only subfunction 0 is served, by returning the request's first six bytes.
    if (Get16(pdu + 2) == 0) return Echo(pdu, reply);
    return Exception(pdu, reply, 1);
  }
  if (fn == 17) {
    reply[0] = pdu[0];
    reply[1] = 17;
    reply[2] = 0x01;
    reply[3] = 0xFF;
    return 4;
  }
  // Functions 8, 17 and 43 are dealt with above, so only 1 to 6, 15 and 16 get past this line.
  if (fn == 0 || fn > 16 || fn == 7 || (fn >= 9 && fn <= 14)) return Exception(pdu, reply, 1);

  // The six bytes checked above cover both fields. For functions 5 and 6 `q` is the value to
  // write, not a quantity.
  const uint16_t a = Get16(pdu + 2), q = Get16(pdu + 4);
  switch (fn) {
    case 1: case 2: {
      // The limit keeps the reply's count in one byte: 2000 bits are 250 bytes.
      if (q > 2000) return Exception(pdu, reply, 2);
      Image im = FindImage(db, slave, fn, a, q);
      if (!im.data) return Exception(pdu, reply, 2);
      uint16_t bytes = static_cast<uint16_t>((q + 7) / 8);
      reply[0] = pdu[0];
      reply[1] = fn;
      reply[2] = static_cast<uint8_t>(bytes);
      std::memset(reply + 3, 0, bytes);
      // Bits are moved singly because the range may start inside an image byte: image bit
      // im.offset becomes bit 0 of the reply.
      for (uint32_t i = 0; i < q; ++i) SetBit(reply + 3, i, GetBit(im.data, im.offset + i));
      PushHistory(slave, a, q, fn);
      return static_cast<uint16_t>(3 + bytes);
    }
    case 3: case 4: {
      if (q > 125) return Exception(pdu, reply, 2);
      Image im = FindImage(db, slave, fn, a, q);
      if (!im.data) return Exception(pdu, reply, 2);
      reply[0] = pdu[0];
      reply[1] = fn;
      reply[2] = static_cast<uint8_t>(2 * q);
      for (uint32_t i = 0; i < q; ++i) Put16(reply + 3 + 2 * i, z8_rd16(im.data + 2 * (im.offset + i)));
      PushHistory(slave, a, q, fn);
      return static_cast<uint16_t>(3 + 2 * q);
    }
    case 5: {
      // Writes go to the image that function 1 reads, so a master reads back the coil it set.
      Image im = FindImage(db, slave, 1, a, 1);
      if (!im.data) return Exception(pdu, reply, 2);
      SetBit(im.data, im.offset, q != 0);  // any non-zero value sets the coil
      if (im.marks) SetBit(im.marks, im.offset, true);
      PushHistory(slave, a, 1, fn);
      return Echo(pdu, reply);
    }
    case 6: {
      Image im = FindImage(db, slave, 3, a, 1);
      if (!im.data) return Exception(pdu, reply, 2);
      z8_wr16(im.data + 2 * im.offset, q);
      // The marks of registers are registers too, so a written one is marked with all 16 bits.
      if (im.marks) z8_wr16(im.marks + 2 * im.offset, 0xFFFF);
      PushHistory(slave, a, 1, fn);
      return Echo(pdu, reply);
    }
    case 15: case 16: {
      // The byte count must match the quantity and every byte must be there.
      const uint32_t count = fn == 15 ? (q + 7u) / 8u : 2u * q;
      if (length < 7) return 0;
      // 10 coils need a count of 2 and 9 bytes in all. Every check, including the image search,
      // comes before the first write, so a refused request leaves the image unchanged.
      if (q == 0 || q > (fn == 15 ? 1968 : 123) || pdu[6] != count || length < 7 + count) {
        return Exception(pdu, reply, 2);
      }
      Image im = FindImage(db, slave, fn == 15 ? 1 : 3, a, q);
      if (!im.data) return Exception(pdu, reply, 2);
      for (uint32_t i = 0; i < q; ++i) {
        if (fn == 15) {
          SetBit(im.data, im.offset + i, GetBit(pdu + 7, i));
          if (im.marks) SetBit(im.marks, im.offset + i, true);
        } else {
          z8_wr16(im.data + 2 * (im.offset + i), Get16(pdu + 7 + 2 * i));
          if (im.marks) z8_wr16(im.marks + 2 * (im.offset + i), 0xFFFF);
        }
      }
      PushHistory(slave, a, q, fn);
      return Echo(pdu, reply);
    }
    default:
      return Exception(pdu, reply, 1);
  }
}

// With `header` the request has six bytes before the unit, and so has the reply; without it the
// frame starts at the unit and the caller has taken off the CRC. A result of 0 means send nothing.
uint16_t ServeModbusFrame(Z8STR_DBTABLE* db, const uint8_t* request, size_t length, uint8_t* reply, bool header,
                          uint8_t unit, const char* name) {
  ModbusConnection* slave = FindModbusSlave(db, name);
  if (!slave) return 0;
  if (unit == 0) {
    auto* rec = static_cast<const uint8_t*>(z8_resolve_n(db, slave->record, 8));
    // A unit of 0 takes the id from the slave's own record.
    unit = rec ? rec[6] : 0;
  }
  const size_t skip = header ? 6 : 0;
  if (length < skip + 2) return 0;
  const uint8_t* pdu = request + skip;
  // Unit 0 in the request is accepted beside the slave's own. With a header it is answered like
  // any other; without one it is a broadcast.
  if (pdu[0] != 0 && pdu[0] != unit) return 0;
  if (!header && pdu[0] == 0) {
    // The reply buffer is still written to, so it must be valid even though nothing is returned.
    ModbusServerProcess(db, slave, pdu, length - skip, reply);  // a broadcast is served, not answered
    return 0;
  }
  uint16_t n = ModbusServerProcess(db, slave, pdu, length - skip, reply + skip);
  if (n == 0 || !header) return n;
  reply[0] = request[0];
  reply[1] = request[1];
  reply[2] = 0;
  reply[3] = 0;
  // The length counts from the unit byte, so it leaves out the six header bytes.
  Put16(reply + 4, n);
  return static_cast<uint16_t>(n + 6);
}

// ---- UDP slave ------------------------------------------------------------------------

void ModbusUdpSlaveStep(Z8STR_DBTABLE* db, uint32_t* socket, bool enable, uint16_t port, uint8_t unit, bool rtu,
                        const char* name) {
  if (!enable) {
    if (*socket != Z8_NO_SOCKET && *socket != 0) SocketHardClose(*socket);
    *socket = Z8_NO_SOCKET;
    return;
  }
  if (SocketFd(*socket) < 0) {
    *socket = Z8_NO_SOCKET;
    // The port stays closed until the named slave exists; each enabled call tries again.
    if (!FindModbusSlave(db, name)) return;
    uint32_t s = Z8_NO_SOCKET;
    if (OpenUdpSocket(port, &s) != 0) return;
    *socket = s;
  }
  int fd = SocketFd(*socket);
  uint8_t request[301];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  // One datagram is read per call, without waiting. MSG_TRUNC reports the true length, so a
  // datagram that was cut to 300 bytes is recognised and dropped below.
  ssize_t n = recvfrom(fd, request, 300, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
  if (n <= 0 || n > 300) return;  // nothing, or a datagram over 300 bytes
  // Two bytes more than the largest reply, for the CRC of RTU mode.
  uint8_t reply[Z8_MODBUS_REPLY_MAX + 2];
  // In RTU mode the request's own CRC is not checked; the reply gets one.
  size_t body = rtu ? (n >= 2 ? static_cast<size_t>(n) - 2 : 0) : static_cast<size_t>(n);
  uint16_t r = ServeModbusFrame(db, request, body, reply, !rtu, unit, name);
  if (r == 0) return;
  if (rtu) {
    uint16_t crc = Crc16(reply, r);
    reply[r++] = static_cast<uint8_t>(crc);
    reply[r++] = static_cast<uint8_t>(crc >> 8);
  }
  // Goes back to the sender's address. A reply that cannot leave at once is dropped, not waited
  // for.
  sendto(fd, reply, r, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), len);
}
