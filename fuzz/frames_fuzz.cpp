// Arbitrary byte streams, cut anywhere, through the receive side of the
// three transfer modes: block mode over TCP, block mode on a serial line,
// byte-wise over either. Ready frames are answered with a short reply so the
// send side runs too.
//
// Input: byte 0 picks the mode (bit 0 serial, bit 1 byte-wise; bit 2: the
// slot starts with the counters of the next five bytes, as a reloaded record
// may hold them), byte 1 seeds the cut lengths, the rest is the stream.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "z8/frames.h"
#include "z8/sockets.h"

namespace {

CommClientSlot* g_slot;
int g_ptyMaster = -1;
SerialPort g_port{};

void Check(bool ok) {
  if (!ok) std::abort();
}

void Drain(int fd) {
  uint8_t buf[4096];
  while (::read(fd, buf, sizeof(buf)) > 0) {
  }
}

void StepAndServe(uint32_t mode, uint32_t clock, bool serial, int peer) {
  for (int i = 0; i < 4; ++i) {
    if (serial) {
      TransferSerialSlot(g_slot, mode, clock);
    } else {
      TransferTcpSlots(g_slot, mode, clock);
    }
    Drain(peer);
    CommClientSlot& s = *g_slot;
    Check(s.received <= Z8_FRAME_BUFFER && s.replyLength <= Z8_FRAME_BUFFER);
    if (s.flags & Z8CS_READY) {
      Check(s.received == s.expected && s.received >= 4);
      static const uint8_t reply[] = {'Z', '8', 0, 3, 0x15, 0, 0};
      (void)PlaceReply(&s, reply, sizeof(reply));
      ClearServedRequest(&s);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Slot 1 and seven free slots, as a server holds them.
  g_slot = static_cast<CommClientSlot*>(std::calloc(Z8_COMM_SLOTS, sizeof(CommClientSlot)));
  for (uint32_t i = 0; i < Z8_COMM_SLOTS; ++i) ClearClientSlot(&g_slot[i]);
  g_ptyMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (g_ptyMaster < 0 || ::grantpt(g_ptyMaster) != 0 || ::unlockpt(g_ptyMaster) != 0) std::abort();
  ::fcntl(g_ptyMaster, F_SETFL, O_NONBLOCK);
  ::setenv("CORVANE_COM1", ::ptsname(g_ptyMaster), 1);
  if (!SerialOpen(&g_port, "COM1:9600,n,8,1")) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool serial = data[0] & 1;
  uint32_t mode = (data[0] & 2) ? Z8_MODE_BYTEWISE : 0;
  bool stale = data[0] & 4;
  uint32_t seed = data[1];
  data += 2;
  size -= 2;
  uint8_t counters[5] = {};
  if (stale) {
    if (size < sizeof(counters)) return 0;
    std::memcpy(counters, data, sizeof(counters));
    data += sizeof(counters);
    size -= sizeof(counters);
  }

  CommClientSlot& s = *g_slot;
  ClearClientSlot(&s);
  s.number = 1;
  int peer = -1;
  if (serial) {
    s.flags = static_cast<uint16_t>(Z8CS_IN_USE | Z8CS_SERIAL | mode);
    s.serial = g_port;
    peer = g_ptyMaster;
    Drain(peer);
  } else {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    s.flags = static_cast<uint16_t>(Z8CS_IN_USE | Z8CS_TCP | mode);
    s.socket = SocketAdd(pair[0]);
    peer = pair[1];
  }
  if (stale) {
    s.received = static_cast<uint16_t>(counters[0] << 8 | counters[1]);
    s.expected = static_cast<uint16_t>(counters[2] << 8 | counters[3]);
    s.m5Frame = counters[4] & 1;
    s.receive[0] = (counters[4] & 2) ? 'M' : 'Z';
    s.receive[1] = (counters[4] & 2) ? '5' : '8';
  }
  uint32_t clock = 1000;
  size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    size_t cut = 1 + (seed >> 16) % 97;
    if (cut > size - at) cut = size - at;
    if (::write(peer, data + at, cut) < 0) break;
    at += cut;
    clock += (seed >> 8) % 1200;  // now and then long enough for a time-out
    StepAndServe(mode, clock, serial, peer);
  }
  StepAndServe(mode, clock + 4000, serial, peer);
  if (serial) {
    Drain(peer);
    g_port = s.serial;  // the port stays open across inputs
  } else {
    SocketHardClose(s.socket);
    ::close(peer);
  }
  return 0;
}
