// The protocol of the master blocks: the request check, the request frame
// and the reply's parse into the application's array.
#include <cstring>

#include "z8/codefile.h"
#include "z8/modbus_server.h"
#include "z8/sockets.h"

namespace {

// Modbus fields go high byte first. The parameter is 32 bits wide so that an int32_t expression
// such as an address minus 1 goes in without a cast; only its low 16 bits are stored.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool IsBool(uint8_t t) { return t == Z8TC_BOOL; }
bool IsWord(uint8_t t) { return t == Z8TC_INT || t == Z8TC_UINT; }
bool IsByte(uint8_t t) { return t == Z8TC_SINT || t == Z8TC_USINT; }

uint32_t ElementBytes(uint8_t t) { return IsWord(t) ? 2 : 1; }

// Addresses count from 1 here and go out less 1, so 1..65536 become 0..65535 in the frame.
bool AddressOk(int32_t a) { return a >= 1 && a <= 65536; }
bool QuantityOk(int32_t q, int32_t size, int32_t limit) { return q >= 1 && q <= size && q <= limit; }

// The array must really hold its elements.
int32_t Elements(const ModbusMasterRequest& r) {
  // Gives 0 rather than the part that fits: 10 INT elements need 20 bytes, and with arrayBytes 19
  // the result is 0, not 9. The callers' ordinary size checks then refuse the request.
  if (!r.array || r.arraySize <= 0) return 0;
  uint32_t fit = r.arrayBytes / ElementBytes(r.dataType);
  return static_cast<uint32_t>(r.arraySize) <= fit ? r.arraySize : 0;
}

}  // namespace

// Returns 0 or the first error found: 200 slave, 201 address, 203 data type, 204 quantity, 1
// unknown function. BuildMasterRequest() checks nothing itself, so it may run only after this
// returned 0 for the same request.
uint8_t ValidateMasterRequest(const ModbusMasterRequest& r) {
  // The cast turns a negative slave into a huge number, so one comparison covers both ends of
  // 0..255.
  if (static_cast<uint32_t>(r.slave) > 255) return 200;
  const int32_t size = Elements(r);
  switch (r.function) {
    case 1: case 2:
      if (!AddressOk(r.readAddress)) return 201;
      if (!IsBool(r.dataType)) return 203;
      return QuantityOk(r.readQuantity, size, 2000) ? 0 : 204;
    case 3: case 4:
      if (!AddressOk(r.readAddress)) return 201;
      if (!IsWord(r.dataType)) return 203;
      return QuantityOk(r.readQuantity, size, 125) ? 0 : 204;
    case 5: case 6:
      if (!AddressOk(r.writeAddress)) return 201;
      if (r.function == 5 ? !IsBool(r.dataType) : !IsWord(r.dataType)) return 203;
      return r.writeQuantity == 1 && size >= 1 ? 0 : 204;
    case 7: case 17:
      if (!IsByte(r.dataType)) return 203;
      return size >= 1 ? 0 : 204;
    case 15:
      if (!AddressOk(r.writeAddress)) return 201;
      if (!IsBool(r.dataType)) return 203;
      return QuantityOk(r.writeQuantity, size, 1968) ? 0 : 204;
    case 16:
      if (!AddressOk(r.writeAddress)) return 201;
      if (!IsWord(r.dataType)) return 203;
      return QuantityOk(r.writeQuantity, size, 120) ? 0 : 204;
    // Both quantities are held against the same array: it supplies the registers to write and
    // later receives the ones read, from element 0 in both cases.
    case 23:
      if (!AddressOk(r.readAddress) || !AddressOk(r.writeAddress)) return 201;
      if (!IsWord(r.dataType)) return 203;
      if (!QuantityOk(r.writeQuantity, size, 121)) return 204;
      return QuantityOk(r.readQuantity, size, 125) ? 0 : 204;
    default:
      return 1;
  }
}

// Writes the frame from the slave byte on and returns its length. For TCP the caller keeps six
// bytes free before `out` and fills them once the length is known.
uint16_t BuildMasterRequest(const ModbusMasterRequest& r, uint8_t* out, bool rtu) {
  const uint8_t* a = r.array;
  auto word = [&](int32_t i) { return z8_rd16(a + 2 * i); };
  uint16_t n = 0;
  out[n++] = static_cast<uint8_t>(r.slave);
  out[n++] = static_cast<uint8_t>(r.function);
  switch (r.function) {
    case 1: case 2: case 3: case 4:
      Put16(out + n, r.readAddress - 1);
      Put16(out + n + 2, r.readQuantity);
      n += 4;
      break;
    case 5:
      Put16(out + n, r.writeAddress - 1);
      // The element is taken as a signed byte: 1..127 switch the coil on, 0 and 128..255 switch it
      // off.
      Put16(out + n + 2, static_cast<int8_t>(a[0]) > 0 ? 0xFF00 : 0x0000);
      n += 4;
      break;
    case 6:
      Put16(out + n, r.writeAddress - 1);
      Put16(out + n + 2, word(0));
      n += 4;
      break;
    case 15: {
      uint16_t bytes = static_cast<uint16_t>((r.writeQuantity + 7) / 8);
      Put16(out + n, r.writeAddress - 1);
      Put16(out + n + 2, r.writeQuantity);
      out[n + 4] = static_cast<uint8_t>(bytes);
      n += 5;
      // The loop only ORs bits in, so the bytes must start at 0, which also clears the unused bits
      // of the last one. With 10 coils there are 2 bytes, and element 9 lands in byte 1, bit 1.
      std::memset(out + n, 0, bytes);
      for (int32_t i = 0; i < r.writeQuantity; ++i) {
        if (static_cast<int8_t>(a[i]) > 0) out[n + i / 8] = static_cast<uint8_t>(out[n + i / 8] | 1u << (i % 8));
      }
      n = static_cast<uint16_t>(n + bytes);
      break;
    }
    // Function 23 puts its read range first and then shares the write part with 16. The byte count
    // fits its single byte: the limit of 121 registers gives 242.
    case 16: case 23:
      if (r.function == 23) {
        Put16(out + n, r.readAddress - 1);
        Put16(out + n + 2, r.readQuantity);
        n += 4;
      }
      Put16(out + n, r.writeAddress - 1);
      Put16(out + n + 2, r.writeQuantity);
      out[n + 4] = static_cast<uint8_t>(2 * r.writeQuantity);
      n += 5;
      for (int32_t i = 0; i < r.writeQuantity; ++i, n += 2) Put16(out + n, word(i));
      break;
    default:  // 7, 17: the function alone
      break;
  }
  if (rtu) {
    // The CRC goes low byte first, the opposite of Put16().
    uint16_t crc = Crc16(out, n);
    out[n++] = static_cast<uint8_t>(crc);
    out[n++] = static_cast<uint8_t>(crc >> 8);
  }
  return n;
}

// The reply's function byte selects the layout. The request is the one passed in this cycle, not a
// copy from the time of sending, so data type and array size are tested again before anything is
// written.
uint8_t ParseMasterReply(const ModbusMasterRequest& r, const uint8_t* reply, size_t length, bool rtu) {
  if (rtu) {
    // The length test must come first: it keeps `length - 2` from wrapping below zero.
    if (length < 4 || Crc16(reply, static_cast<uint16_t>(length - 2)) !=
                          static_cast<uint16_t>(reply[length - 2] | reply[length - 1] << 8)) {
      return 129;
    }
    length -= 2;
  }
  if (length < 2) return 202;
  const uint8_t fn = reply[1];
  // An exception reply. The mask keeps the slave's code below 128, apart from the codes 128 to 130
  // and 200 to 204 set here.
  if (fn & 0x80) return length >= 3 ? static_cast<uint8_t>(reply[2] & 0x7F) : 202;
  const int32_t size = Elements(r);
  const uint8_t count = length >= 3 ? reply[2] : 0;
  const bool arrived = length >= 3u + count;
  switch (fn) {
    case 1: case 2: {
      if (!IsBool(r.dataType)) return 203;
      // 10 bits need a count of (10 + 7) / 8 = 2. They are spread to one element per bit, so
      // element 9 comes from bit 1 of reply[4].
      if (!arrived || r.readQuantity > size || count != (r.readQuantity + 7) / 8) return 202;
      for (int32_t i = 0; i < r.readQuantity; ++i) r.array[i] = (reply[3 + i / 8] >> (i % 8)) & 1;
      return 0;
    }
    case 3: case 4: case 23: {
      if (!IsWord(r.dataType)) return 203;
      // Exactly the registers asked for: a shorter reply would leave the
      // missing elements with their old values and still say done.
      if (!arrived || count < 2 || count > 2 * size || count != 2 * r.readQuantity) return 202;
      for (int32_t i = 0; i < count / 2; ++i) z8_wr16(r.array + 2 * i, Get16(reply + 3 + 2 * i));
      return 0;
    }
    case 5: case 6: case 15: case 16:
      return 0;
    case 7:
      if (!IsByte(r.dataType)) return 203;
      // The data byte stands where other replies carry their count, so `arrived` says nothing here
      // and the length is tested directly.
      if (length < 3 || size < 1) return 202;
      r.array[0] = reply[2];
      return 0;
    case 17:
      if (!IsByte(r.dataType)) return 203;
      // The slave decides how much it sends: a count from 2 up to the array size is taken, and
      // elements behind it keep their values.
      if (!arrived || count < 2 || count > size) return 202;
      std::memcpy(r.array, reply + 3, count);
      return 0;
    default:
      return 1;
  }
}

// ---- The master's cycle -------------------------------------------------------------

namespace {

enum : uint8_t { kClosed = 0, kConnecting = 1, kReady = 2, kSending = 3, kWaiting = 4 };

// Adding a day before subtracting carries the difference over midnight: now 1000 and then 86399000
// give 2000. Both times must be below 86400000.
uint32_t Age(uint32_t now, uint32_t then) { return (now + 86400000u - then) % 86400000u; }

// Ends a request with the line left open. `done` is set for failures too, so the result is read
// from `error`.
void Finish(ModbusMaster* m, uint8_t error) {
  m->error = error;
  m->done = 1;
  m->state = kReady;
}

// The close must leave `error` alone, as it does, or the 130 would have to be set elsewhere. From
// kClosed a new connection needs a new enable edge.
void Broken(ModbusMaster* m, bool rtu) {
  ModbusMasterClose(m, rtu);
  m->error = 130;
}

// Sends what is left of the frame; then waits for the reply.
void SendRest(ModbusMaster* m, const ModbusMasterRequest& r, const ModbusMasterInputs& in) {
  int sent;
  if (in.rtu) {
    sent = SerialWrite(&m->port, m->frame + m->moved, static_cast<uint16_t>(m->frameLength - m->moved));
    // A serial write that takes nothing counts as a broken line, whereas a full TCP send buffer
    // merely delays the rest.
    if (sent == 0) return Broken(m, true);
  } else {
    int error = 0;
    sent = SocketSend(m->socket, m->frame + m->moved, m->frameLength - m->moved, &error);
    if (sent < 0) {
      if (error != Z8_WSAEWOULDBLOCK) return Broken(m, false);
      sent = 0;  // no send room yet: the frame waits in state 3
    }
  }
  m->moved = static_cast<uint16_t>(m->moved + sent);
  if (m->moved < m->frameLength) {
    m->state = kSending;
    return;
  }
  // The timeout runs from the moment the last byte was handed over, so a slow send does not use it
  // up. `moved` changes its meaning here, from bytes sent to bytes received.
  m->sendTime = in.now;
  m->moved = 0;
  if (in.rtu) {
    uint8_t junk[256];
    // Empties the serial input so that old bytes are not read as the head of the reply. The bound
    // of 64 reads keeps a line that talks without pause from holding up the cycle.
    for (int i = 0; i < 64 && SerialRead(&m->port, sizeof junk, junk) > 0; ++i) {
    }
    if (r.slave == 0) return Finish(m, 0);  // a broadcast has no reply
  }
  m->state = kWaiting;
}

void Receive(ModbusMaster* m, const ModbusMasterRequest& r, const ModbusMasterInputs& in) {
  // Tested before reading: with a timeout of 1000, an age of 1000 still waits and 1001 ends the
  // request with 128.
  if (Age(in.now, m->sendTime) > in.timeout) return Finish(m, 128);
  // At most four reads in one cycle; a partial reply stays in the frame and the next cycle goes on
  // from `moved`.
  for (int reads = 0; reads < 4; ++reads) {
    uint16_t want;
    if (in.rtu) {
      // Asking for just the missing bytes makes `moved` stop at exactly 3, where the length is
      // worked out. Until then frameLength still holds the request's length.
      want = m->moved < 3 ? static_cast<uint16_t>(3 - m->moved) : static_cast<uint16_t>(m->frameLength - m->moved);
      uint16_t got = SerialRead(&m->port, want, m->frame + m->moved);
      if (got == 0) return;
      m->moved = static_cast<uint16_t>(m->moved + got);
      if (m->moved == 3) {
        uint8_t fn = m->frame[1];
        if (fn & 0x80) {
          m->frameLength = 5;
        } else if ((fn >= 1 && fn <= 4) || fn == 17 || fn == 23) {
          // Three leading bytes, the counted data and two CRC bytes: 10 registers give 20 + 5 =
          // 25.
          m->frameLength = static_cast<uint16_t>(m->frame[2] + 5);
        } else if (fn == 5 || fn == 6 || fn == 15 || fn == 16) {
          // These replies repeat six bytes of the request and add the CRC.
          m->frameLength = 8;
        } else if (fn == 7) {
          m->frameLength = 5;
        } else {
          return Finish(m, 1);
        }
      }
      if (m->moved >= 3 && m->moved == m->frameLength) {
        return Finish(m, ParseMasterReply(r, m->frame, m->frameLength, true));
      }
    } else {
      // Over TCP the first six bytes are the header, whose bytes 4 and 5 give the length of what
      // follows. The same exact reads make `moved` stop at 6.
      want = m->moved < 6 ? static_cast<uint16_t>(6 - m->moved) : static_cast<uint16_t>(m->frameLength - m->moved);
      uint8_t closed = 0;
      uint16_t got = ReceiveWithTimeout(m->socket, want, m->frame + m->moved, &closed);
      if (closed) return Broken(m, false);
      if (got == 0) return;
      m->moved = static_cast<uint16_t>(m->moved + got);
      if (m->moved == 6) {
        uint16_t length = static_cast<uint16_t>(m->frame[4] << 8 | m->frame[5]);
        if (length > sizeof m->frame - 6) return Broken(m, false);  // more than the buffer holds
        m->frameLength = static_cast<uint16_t>(6 + length);
      }
      if (m->moved >= 6 && m->moved == m->frameLength) {
        // A reply that comes after its request timed out is skipped this way; the open connection
        // still delivers it before the current one.
        if ((m->frame[0] << 8 | m->frame[1]) != m->transaction) {
          m->moved = 0;  // another transaction's reply: wait for ours
          continue;
        }
        return Finish(m, ParseMasterReply(r, m->frame + 6, m->frameLength - 6u, false));
      }
    }
  }
}

}  // namespace

// A socket value of 0 counts as not open, like Z8_NO_SOCKET, so a zeroed instance can be closed.
// Error and done stay as they are.
void ModbusMasterClose(ModbusMaster* m, bool rtu) {
  if (rtu) {
    SerialClose(&m->port);
  } else if (m->socket != Z8_NO_SOCKET && m->socket != 0) {
    SocketHardClose(m->socket);
  }
  m->socket = Z8_NO_SOCKET;
  m->state = kClosed;
}

// Called once per cycle and handles one state per call. A new request is sent in the cycle of its
// send edge, while its reply is read from the next cycle on.
void ModbusMasterStep(ModbusMaster* m, const ModbusMasterRequest& r, const ModbusMasterInputs& in) {
  // Both edges are taken before the early return, so the previous values stay current while
  // disabled. A send edge outside kReady is not remembered: send must fall and rise again.
  const bool enableEdge = in.enable && !m->previousEnable;
  const bool sendEdge = in.send && !m->previousSend;
  m->previousEnable = in.enable;
  m->previousSend = in.send;
  // The instance is block data a saved image may bring back with any
  // counters: a transfer whose counters lie outside the frame has failed.
  if (m->frameLength > sizeof m->frame || m->moved > m->frameLength) {
    m->moved = 0;
    m->frameLength = 0;
    if (m->state == kSending || m->state == kWaiting) Finish(m, 130);
  }
  if (!in.enable) {
    if (m->state != kClosed) ModbusMasterClose(m, in.rtu);
    m->error = 0;
    m->nameAwaited = 0;
    return;
  }
  switch (m->state) {
    case kClosed:
      // A host name not resolved yet at the enable edge: error 130 until
      // its answer is in, and the connect is tried again at every cycle.
      if (!enableEdge && !(m->nameAwaited && !in.rtu)) break;
      // Only a fresh pending answer below sets this again, so other connect failures wait for the
      // next enable edge.
      m->nameAwaited = 0;
      if (in.rtu) {
        if (SerialOpen(&m->port, in.settings ? in.settings : "")) {
          m->state = kReady;
        } else {
          m->error = 130;
        }
      } else {
        uint32_t s = Z8_NO_SOCKET;
        uint8_t pending = 0;
        // This `r` hides the request of the same name within the block.
        const int r = ConnectTcpClient(in.host ? in.host : "", in.port, &s, &pending);
        if (r != 0) {
          m->error = 130;
          m->nameAwaited = r == Z8_CONNECT_NAME_PENDING;
        } else {
          m->socket = s;
          m->state = pending ? kConnecting : kReady;
        }
      }
      break;
    case kConnecting: {
      int ready = SocketPoll(m->socket, Z8_POLL_WRITE | Z8_POLL_EXCEPT);
      if (ready < 0 || (ready & Z8_POLL_EXCEPT)) {
        Broken(m, false);
      } else if (ready & Z8_POLL_WRITE) {
        m->state = kReady;
      }
      break;
    }
    case kReady: {
      if (!sendEdge) break;
      m->done = 0;
      // A refused request sends nothing and stays in kReady with `done` 0 and the error set.
      uint8_t error = ValidateMasterRequest(r);
      if (error != 0) {
        m->error = error;
        break;
      }
      m->error = 0;
      m->readQuantity = static_cast<uint16_t>(r.readQuantity);
      uint16_t header = 0;
      if (!in.rtu) {
        // Computed in 32 bits so that 65535 + 1 is seen as an overflow. The skipped value restarts
        // the count as well: 0x5A37 is followed by 1.
        uint32_t next = m->transaction + 1u;
        if (next > 0xFFFF || next == 0x5A38) next = 1;  // never the workbench's "Z8"
        m->transaction = static_cast<uint16_t>(next);
        header = 6;
      }
      // Built behind the header space because the header carries its length: a register read gives
      // n = 6 and a frame of 12 bytes.
      uint16_t n = BuildMasterRequest(r, m->frame + header, in.rtu);
      if (!in.rtu) {
        m->frame[0] = static_cast<uint8_t>(m->transaction >> 8);
        m->frame[1] = static_cast<uint8_t>(m->transaction);
        m->frame[2] = m->frame[3] = 0;
        m->frame[4] = static_cast<uint8_t>(n >> 8);
        m->frame[5] = static_cast<uint8_t>(n);
      }
      m->frameLength = static_cast<uint16_t>(n + header);
      m->moved = 0;
      SendRest(m, r, in);
      break;
    }
    case kSending:
      SendRest(m, r, in);
      break;
    case kWaiting:
      Receive(m, r, in);
      // Finish() leaves `moved` at the reply's length, so it is cleared once the request has
      // ended.
      if (m->state == kReady) m->moved = 0;
      break;
    default:
      // A state outside the five known ones, as a restored instance may hold, is brought back to
      // kClosed.
      ModbusMasterClose(m, in.rtu);
      break;
  }
}
