// Workbench frames: the client slots and the transfer steps of the three
// modes. The receive state machine is written once per mode; a carrier (TCP
// socket or serial port) only moves bytes.
#include "z8/frames.h"

#include <cstring>

#include "platform/log.h"
#include "z8/codefile.h"
#include "z8/sockets.h"
#include "comms/wire.h"

namespace {

using wire::Be16;

constexpr uint32_t kDayMs = 86400000u;
constexpr uint32_t kSerialSilenceMs = 500;
constexpr uint32_t kBytewiseSilenceMs = 3000;
// A byte-wise call or a serial flush reads no more than this many bytes, so
// a peer that never stops sending cannot hold the caller.
constexpr int kMaxBytesPerCall = 2 * Z8_FRAME_BUFFER;
constexpr uint16_t kReplyBits = Z8CS_REPLY | Z8CS_SUM_ADDED | Z8CS_SENDING;
const char kBadSize[] = "Invalid frame size - endianness maybe incorrect";

uint32_t Elapsed(uint32_t now, uint32_t then) { return (now + kDayMs - then % kDayMs) % kDayMs; }

bool IsZ8(const uint8_t* p) { return p[0] == 'Z' && p[1] == '8'; }

bool TcpLive(const CommClientSlot* s) { return (s->flags & Z8CS_TCP) && SocketFd(s->socket) >= 0; }

// A slot comes from a record that may have been saved and loaded again: the
// receive counters are brought back into the buffer before they are used.
// `header` is the length of the header that gives the frame's length; no
// frame is shorter than the four bytes of the shortest header, and a frame
// that came whole is ready at once, so one that is not was never received.
void CheckReceiveState(CommClientSlot* s, uint16_t header) {
  bool bad = s->received > Z8_FRAME_BUFFER || s->expected > Z8_FRAME_BUFFER ||
             (s->expected != 0 && (s->expected < 4 || s->received >= s->expected)) ||
             (s->expected == 0 && s->received >= header);
  if (bad) {
    s->received = 0;
    s->expected = 0;
    s->flags &= static_cast<uint16_t>(~(Z8CS_RECEIVING | Z8CS_READY));
  }
}

bool ReplyStateBad(const CommClientSlot* s) {
  return s->replyLength > Z8_FRAME_BUFFER || s->replyProgress > s->replyLength;
}

void DropReply(CommClientSlot* s) {
  s->flags &= static_cast<uint16_t>(~kReplyBits);
  s->replyLength = 0;
  s->replyProgress = 0;
}

void FrameReady(CommClientSlot* s) {
  s->flags = static_cast<uint16_t>((s->flags & ~Z8CS_RECEIVING) | Z8CS_READY);
}

// Kernel CRC-16 check of a frame's last two bytes.
bool SumRight(const uint8_t* frame, uint16_t count, bool highFirst) {
  uint16_t crc = Crc16(frame, static_cast<uint16_t>(count - 2));
  uint8_t hi = static_cast<uint8_t>(crc >> 8), lo = static_cast<uint8_t>(crc);
  return highFirst ? frame[count - 2] == hi && frame[count - 1] == lo
                   : frame[count - 2] == lo && frame[count - 1] == hi;
}

void AppendSum(uint8_t* frame, uint16_t length, bool highFirst) {
  uint16_t crc = Crc16(frame, length);
  frame[length] = static_cast<uint8_t>(highFirst ? crc >> 8 : crc);
  frame[length + 1] = static_cast<uint8_t>(highFirst ? crc : crc >> 8);
}

// The serial receive side starts over; a reply being written stays.
void SerialReceiveReset(CommClientSlot* s) {
  s->received = 0;
  s->expected = 0;
  s->flags = static_cast<uint16_t>((s->flags & kReplyBits) | Z8CS_IN_USE | Z8CS_SERIAL);
}

void SerialDiscard(CommClientSlot* s) {
  SerialReceiveReset(s);
  uint8_t b;
  for (int i = 0; i < kMaxBytesPerCall && SerialRead(&s->serial, 1, &b) == 1; ++i) {
  }
}

void DropBytewise(CommClientSlot* s) {
  s->received = 0;
  s->expected = 0;
  s->m5Frame = 0;
  s->flags &= static_cast<uint16_t>(~Z8CS_RECEIVING);
}

}  // namespace

// ---- Slots -----------------------------------------------------------------

void ClearClientSlot(CommClientSlot* slot) {
  std::memset(slot, 0, sizeof(*slot));
  slot->socket = Z8_NO_SOCKET;
}

void HardCloseSlot(CommClientSlot* slot) {
  SocketHardClose(slot->socket);
  ClearClientSlot(slot);
}

bool SlotCanReply(const CommClientSlot* slot) {
  return (slot->flags & (Z8CS_IN_USE | Z8CS_REPLY | Z8CS_SENDING)) == Z8CS_IN_USE;
}

bool PlaceReply(CommClientSlot* slot, const uint8_t* frame, uint16_t length) {
  if (!SlotCanReply(slot) || length == 0 || length > Z8_REPLY_MAX) return false;
  std::memmove(slot->reply, frame, length);
  slot->replyLength = length;
  slot->replyProgress = length;
  slot->flags |= Z8CS_REPLY;
  return true;
}

void ClearServedRequest(CommClientSlot* slot) {
  slot->flags &= static_cast<uint16_t>(~Z8CS_READY);
  slot->received = 0;
  slot->expected = 0;
}

// ---- Block mode over TCP ---------------------------------------------------

bool ReceiveTcpFrame(CommClientSlot* s) {
  if (s->flags & Z8CS_READY) return false;
  CheckReceiveState(s, 4);
  uint16_t want = static_cast<uint16_t>(s->expected ? s->expected - s->received : 4 - s->received);
  uint8_t closed = 0;
  uint16_t n = ReceiveWithTimeout(s->socket, want, s->receive + s->received, &closed);
  if (closed) {
    HardCloseSlot(s);
    return false;
  }
  if (n == 0) return false;
  const bool whole = n == want;
  s->received = static_cast<uint16_t>(s->received + n);
  s->timeStamp = 0;
  const uint8_t* f = s->receive;
  if (s->received == 4 && s->expected == 0) {
    if (IsZ8(f)) {
      uint16_t len = Be16(f + 2);
      if (len == 0) {
        s->expected = 6;
      } else if (len <= Z8_FRAME_MAX_LENGTH) {
        s->expected = static_cast<uint16_t>(len + 4);
      } else {
        TracePrintf("%s", kBadSize);
        s->received = 0;
        return whole;
      }
    } else if (f[2] == 0 && f[3] == 0) {
      s->expected = 6;  // a Modbus TCP header
    } else {
      s->received = 0;  // the next four bytes are read as a new header
      return whole;
    }
  }
  if (s->received == 6 && s->expected == 6 && !(IsZ8(f) && Be16(f + 2) != 0)) {
    uint16_t len = Be16(f + 4);
    if (len < 1 || len > 256) {
      s->received = 0;
      s->expected = 0;
      s->flags &= static_cast<uint16_t>(~Z8CS_RECEIVING);
      return whole;
    }
    s->expected = static_cast<uint16_t>(len + 6);
  }
  if (s->received == s->expected) {
    FrameReady(s);
  } else {
    s->flags |= Z8CS_RECEIVING;
  }
  return whole;
}

void TransferTcpSlots(CommClientSlot* slots, uint32_t modeFlags, uint32_t clock, uint32_t* readable) {
  for (uint32_t i = 0; i < Z8_COMM_SLOTS; ++i) {
    CommClientSlot* s = &slots[i];
    if (modeFlags & Z8_MODE_BYTEWISE) {
      if (!TcpLive(s)) continue;
      if (s->flags & (Z8CS_REPLY | Z8CS_SENDING)) SendFrameBytewise(s);
      if (TcpLive(s) && !(s->flags & Z8CS_READY)) ReceiveFrameBytewise(s, clock);
      continue;
    }
    if (TcpLive(s) && (s->flags & (Z8CS_REPLY | Z8CS_SENDING))) {
      if (ReplyStateBad(s)) DropReply(s);
      int error = 0;
      int sent = s->replyProgress == 0
                     ? 0
                     : SocketSend(s->socket, s->reply + (s->replyLength - s->replyProgress), s->replyProgress, &error);
      if (sent < 0 && error != Z8_WSAEWOULDBLOCK) {
        HardCloseSlot(s);
        continue;
      }
      if (sent > 0) {
        s->replyProgress = static_cast<uint16_t>(s->replyProgress - sent);
        s->timeStamp = 0;
      }
      if (sent >= 0 || s->replyProgress == 0) {
        if (s->replyProgress > 0) {
          s->flags |= Z8CS_SENDING;
        } else {
          DropReply(s);
        }
      }
    }
    const uint32_t bit = 1u << i;
    if (readable && !(*readable & bit)) continue;
    // The pieces of a frame that came whole (header, Modbus length, body)
    // are read in one pass, so it is ready in the call it arrived in.
    bool more = true;
    for (int piece = 0; piece < 3 && more && TcpLive(s); ++piece) more = ReceiveTcpFrame(s);
    if (readable && !more) *readable &= ~bit;
  }
}

// ---- Block mode over a serial line -----------------------------------------

void ReceiveSerialFrame(CommClientSlot* s, uint32_t clock) {
  if (s->flags & Z8CS_READY) return;
  CheckReceiveState(s, 4);
  uint16_t want = static_cast<uint16_t>(s->expected ? s->expected - s->received : 4 - s->received);
  uint16_t n = SerialRead(&s->serial, want, s->receive + s->received);
  if (n == 0) return;
  if (clock != 0) s->timeStamp = clock;
  s->received = static_cast<uint16_t>(s->received + n);
  const uint8_t* f = s->receive;
  bool z8 = IsZ8(f);
  uint8_t function = f[1];
  if (s->received == 4 && s->expected == 0) {
    if (z8) {
      uint16_t len = Be16(f + 2);
      if (len == 0 || len > Z8_FRAME_MAX_LENGTH) {
        TracePrintf("%s", kBadSize);
        SerialDiscard(s);
        return;
      }
      s->expected = static_cast<uint16_t>(len + 6);
    } else if (function >= 1 && function <= 4) {
      s->expected = 6;
    } else if (function == 5 || function == 6 || function == 8 || function == 15 || function == 16) {
      s->expected = 8;
    } else if (function == 43) {
      s->expected = 7;
    } else {
      SerialDiscard(s);
      return;
    }
  }
  if (s->expected == 0 || s->received < s->expected) {
    s->flags |= Z8CS_RECEIVING;
    return;
  }
  uint16_t count = s->received;
  if (!z8) {
    // A Modbus RTU frame: its check sum tells which of the possible lengths it has.
    bool read = function >= 1 && function <= 4;
    bool right = SumRight(f, count, false);
    if ((count == 6 || count == 7) && read) {
      if (right) FrameReady(s);
      else s->expected = static_cast<uint16_t>(count + 1), s->flags |= Z8CS_RECEIVING;
      return;
    }
    if (count == 8 && (function == 15 || function == 16)) {
      if (right) FrameReady(s);
      else s->expected = static_cast<uint16_t>(f[6] + 9), s->flags |= Z8CS_RECEIVING;
      return;
    }
    if (count == 8 && read) {
      if (right) FrameReady(s);
      else if (f[2] >= 4) s->expected = static_cast<uint16_t>(f[2] + 5), s->flags |= Z8CS_RECEIVING;
      else SerialDiscard(s);
      return;
    }
  }
  if (SumRight(f, count, z8)) {
    FrameReady(s);
  } else {
    SerialDiscard(s);
  }
}

void TransferSerialSlot(CommClientSlot* s, uint32_t modeFlags, uint32_t clock) {
  if (modeFlags & Z8_MODE_BYTEWISE) {
    if (s->flags & (Z8CS_REPLY | Z8CS_SENDING)) SendFrameBytewise(s);
    if (!(s->flags & Z8CS_READY)) ReceiveFrameBytewise(s, clock);
    return;
  }
  if (s->flags & (Z8CS_REPLY | Z8CS_SENDING)) {
    if (ReplyStateBad(s)) DropReply(s);
    if (s->replyLength != 0 && s->replyProgress == s->replyLength && !(s->flags & Z8CS_SUM_ADDED)) {
      if (s->replyLength + 2u > Z8_FRAME_BUFFER) {
        DropReply(s);
      } else {
        // A workbench reply carries its sum high byte first, a Modbus RTU answer low byte first.
        AppendSum(s->reply, s->replyLength, IsZ8(s->reply));
        s->replyLength = static_cast<uint16_t>(s->replyLength + 2);
        s->replyProgress = static_cast<uint16_t>(s->replyProgress + 2);
        s->flags |= Z8CS_SUM_ADDED;
      }
    }
    if (s->flags & (Z8CS_REPLY | Z8CS_SENDING)) {
      uint16_t written = s->replyProgress == 0
                             ? 0
                             : SerialWrite(&s->serial, s->reply + (s->replyLength - s->replyProgress), s->replyProgress);
      s->replyProgress = static_cast<uint16_t>(s->replyProgress - written);
      if (s->replyProgress > 0) {
        s->flags |= Z8CS_SENDING;
      } else {
        DropReply(s);
      }
    }
  }
  if (clock != 0 && s->timeStamp != 0 && s->received != 0 && Elapsed(clock, s->timeStamp) > kSerialSilenceMs) {
    SerialReceiveReset(s);
  }
  ReceiveSerialFrame(s, clock);
}

// ---- Byte-wise mode --------------------------------------------------------

void ReceiveFrameBytewise(CommClientSlot* s, uint32_t clock) {
  if (s->flags & Z8CS_READY) return;
  // A "Z8" frame knows its length after four bytes, an "M5" frame after six.
  CheckReceiveState(s, s->m5Frame ? 6 : 4);
  bool tcp = (s->flags & Z8CS_TCP) != 0;
  for (int i = 0; i < kMaxBytesPerCall; ++i) {
    uint8_t b = 0;
    uint16_t n = 0;
    if (tcp) {
      uint8_t closed = 0;
      n = ReceiveWithTimeout(s->socket, 1, &b, &closed);
      if (closed) {
        HardCloseSlot(s);
        return;
      }
    } else {
      n = SerialRead(&s->serial, 1, &b);
    }
    if (n == 0) {
      if ((s->flags & Z8CS_RECEIVING) && clock != 0 && Elapsed(clock, s->timeStamp) > kBytewiseSilenceMs) {
        DropBytewise(s);
      }
      return;
    }
    uint8_t* f = s->receive;
    if (s->received == 0) {
      if (b != 'Z' && b != 'M') continue;
      f[0] = b;
      s->received = 1;
      s->expected = 0;
      s->timeStamp = clock;
      s->flags |= Z8CS_RECEIVING;
      s->m5Frame = b == 'M' ? 1 : 0;
      continue;
    }
    if (s->received == 1) {
      if (b != (s->m5Frame ? '5' : '8')) {
        DropBytewise(s);
        continue;
      }
      f[1] = b;
      s->received = 2;
      continue;
    }
    if (s->received >= Z8_FRAME_BUFFER) {  // never past the buffer, whatever the counters say
      DropBytewise(s);
      continue;
    }
    f[s->received++] = b;
    if (!s->m5Frame && s->received == 4) {
      uint16_t len = Be16(f + 2);
      if (len > Z8_FRAME_MAX_LENGTH) {
        DropBytewise(s);
        continue;
      }
      s->expected = static_cast<uint16_t>(len + (tcp ? 4 : 6));
    } else if (s->m5Frame && s->received == 6) {
      uint16_t len = Be16(f + 4);
      if (len > Z8_FRAME_MAX_LENGTH) {
        DropBytewise(s);
        continue;
      }
      s->expected = static_cast<uint16_t>(len + 8);
    }
    if (s->expected != 0 && s->received == s->expected) {
      CompleteFrameBytewise(s);
      return;
    }
  }
}

void CompleteFrameBytewise(CommClientSlot* s) {
  bool tcp = (s->flags & Z8CS_TCP) != 0;
  uint8_t* f = s->receive;
  uint16_t count = s->received;
  if (count < 4 || count > Z8_FRAME_BUFFER) {
    DropBytewise(s);
    return;
  }
  if (s->m5Frame || !tcp) {
    if (count < 6 || !SumRight(f, count, true)) {
      DropBytewise(s);
      return;
    }
  }
  if (s->m5Frame) {
    // Rewritten in place as a "Z8" frame; the sum bytes stay at its end.
    s->m5Address1 = f[2];
    s->m5Address2 = f[3];
    f[0] = 'Z';
    f[1] = '8';
    f[2] = f[4];
    f[3] = f[5];
    std::memmove(f + 4, f + 6, count - 6u);
    s->received = static_cast<uint16_t>(count - 2);
    s->expected = s->received;
  }
  FrameReady(s);
}

void SendFrameBytewise(CommClientSlot* s) {
  bool tcp = (s->flags & Z8CS_TCP) != 0;
  if (ReplyStateBad(s)) DropReply(s);
  if (s->flags & Z8CS_REPLY) {
    uint8_t* r = s->reply;
    uint16_t len = s->replyLength;
    if (s->m5Frame) {
      if (len < 4 || len + 4u > Z8_FRAME_BUFFER) {
        DropReply(s);
        return;
      }
      // The answer goes back as "M5" with the request's two address bytes;
      // its length field keeps the payload length.
      std::memmove(r + 4, r + 2, len - 2u);
      r[0] = 'M';
      r[1] = '5';
      r[2] = s->m5Address1;
      r[3] = static_cast<uint8_t>(s->m5Address2);
      len = static_cast<uint16_t>(len + 2);
      AppendSum(r, len, true);
      len = static_cast<uint16_t>(len + 2);
    } else if (!tcp) {
      if (len + 2u > Z8_FRAME_BUFFER) {
        DropReply(s);
        return;
      }
      AppendSum(r, len, true);
      len = static_cast<uint16_t>(len + 2);
    }
    s->replyLength = len;
    s->flags = static_cast<uint16_t>((s->flags & ~Z8CS_REPLY) | Z8CS_SENDING);
    s->replyProgress = 0;
  }
  if (!(s->flags & Z8CS_SENDING)) return;
  uint16_t left = static_cast<uint16_t>(s->replyLength - s->replyProgress);
  int sent = 0;
  if (tcp) {
    int error = 0;
    sent = left == 0 ? 0 : SocketSend(s->socket, s->reply + s->replyProgress, left, &error);
    if (sent < 0) {
      if (error != Z8_WSAEWOULDBLOCK) {
        HardCloseSlot(s);
        return;
      }
      sent = 0;
    }
  } else {
    sent = left == 0 ? 0 : SerialWrite(&s->serial, s->reply + s->replyProgress, left);
  }
  s->replyProgress = static_cast<uint16_t>(s->replyProgress + sent);
  if (s->replyProgress >= s->replyLength) DropReply(s);
}
