// The serial I/O blocks: a COM port driven from application code, with
// STRING or byte-array buffers. The instance is the port's record; the
// port counts as open while the record's handle names a live port, so a
// record of another process (a ".hot" image) never reaches a port it did
// not open.
#include <cstring>
#include <string>

#include "block_args.h"
#include "blocks.h"
#include "platform/serial.h"
#include "z8/frames.h"

namespace z8std {
namespace {

struct SerialBlock {
  using Instance = SerialPort;
  // Command 6 clears the record, and so does a hot restart: the handle in
  // it was the saving process's and may name another owner's port here.
  // An online change keeps the port open.
  static void Command(uint16_t command, const Z8VmStatus& st, SerialPort& p) {
    if (command == Z8FB_INIT_INSTANCE || HotRestart(command, st)) p = SerialPort{};
  }
  // Command 7 closes the port.
  static void End(SerialPort& p) {
    SerialClose(&p);
    p = SerialPort{};
  }
  // RUN (word 0) opens the port CONF (word `conf`) names and keeps it open;
  // RUN FALSE closes it. True while it is open.
  static bool Keep(FbArgs& a, SerialPort& p, unsigned conf) {
    bool open = platform::ComValid(p.handle);
    if (a.boolean(0) && !open) {
      StrText t = TextOf(a.str(conf));
      std::string text(t.p, strnlen(t.p, t.n));
      p = SerialPort{};
      open = SerialOpen(&p, text.c_str());
    } else if (!a.boolean(0) && open) {
      End(p);
      open = false;
    }
    return open;
  }
};

// RUN; SND; CONF; DATA_SND; out OPEN; out RCV; out ERR; out DATA_RCV. Each
// cycle DATA_RCV holds what came since the last one (RCV TRUE when
// anything did); SND TRUE writes DATA_SND (ERR TRUE when nothing could be
// written).
struct Serio : SerialBlock {
  static constexpr uint32_t kNumber = 21;
  static void Execute(FbArgs& a, SerialPort& p) {
    bool open = Keep(a, p, 2);
    a.outBool(4, open);
    a.outBool(5, false);
    a.outBool(6, false);
    a.outText(7, "", 0);
    if (!open) return;
    const Z8String* rcv = a.str(7);
    uint8_t buffer[256];
    if (uint16_t n = SerialRead(&p, rcv ? rcv->maxLen : 0, buffer)) {
      a.outText(7, reinterpret_cast<const char*>(buffer), n);
      a.outBool(5, true);
    }
    StrText snd = TextOf(a.str(3));
    if (a.boolean(1) && snd.n > 0 &&
        SerialWrite(&p, reinterpret_cast<const uint8_t*>(snd.p), static_cast<uint16_t>(snd.n)) == 0) {
      a.outBool(6, true);
    }
  }
};

// RUN; CONF; send buffer, its size, offset, count; receive buffer, its
// size, offset, count; out OPEN; out SENT; out RECEIVED. A buffer word
// names a byte array; the bytes from the offset on, count of them.
struct SerioB : SerialBlock {
  static constexpr uint32_t kNumber = 55;
  // The bytes words k .. k + 3 name, or null when the count is not above
  // 0, the window does not lie inside the stated size or the stated size
  // not inside the array's storage.
  static uint8_t* Window(const FbArgs& a, unsigned k, uint16_t* count) {
    int32_t off = a.dint(k + 2), n = a.dint(k + 3);
    uint32_t size = a.word(k + 1), bytes = 0;
    if (off < 0 || n <= 0 || static_cast<uint32_t>(off) >= size || static_cast<uint32_t>(n) > size - off) return nullptr;
    auto* base = static_cast<uint8_t*>(ArrayArgAddress(a.db(), Z8TC_USINT, a.word(k), &bytes));
    if (!base || size > bytes) return nullptr;
    *count = static_cast<uint16_t>(n);
    return base + off;
  }
  static void Execute(FbArgs& a, SerialPort& p) {
    bool open = Keep(a, p, 1);
    a.outBool(10, open);
    int32_t sent = 0, received = 0;
    uint16_t n = 0;
    if (open) {
      if (const uint8_t* out = Window(a, 2, &n)) sent = SerialWrite(&p, out, n);
      if (uint8_t* in = Window(a, 6, &n)) received = SerialRead(&p, n, in);
    }
    a.outDint(11, sent);
    a.outDint(12, received);
  }
};

}  // namespace

Z8_BUILTIN(SerioBlock) { return BlockHandlerOf<Serio>(command, db, classData, instanceData, args); }
Z8_BUILTIN(SerioBBlock) { return BlockHandlerOf<SerioB>(command, db, classData, instanceData, args); }

}  // namespace z8std
