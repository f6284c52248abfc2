// The Modbus blocks: slaves that serve the task's slave definitions over
// TCP, UDP and serial RTU, masters that send one request per trigger, and
// MBSLAVELASTREQ. The protocol lives in the kernel's Modbus server; here
// each block reads its arguments, keeps its instance and writes its outputs.
#include <cstring>
#include <string>

#include "modbus_blocks.h"
#include "z8/commserver.h"
#include "z8/database.h"
#include "z8/modbus_server.h"
#include "z8/sockets.h"
#include "z8/wstring.h"
#include "z8std/stdfunc.h"

namespace {

// The argument words of one block call. Every index is held against its
// table where it is used: one outside reads as 0 and is never written.
class BlockArgs {
 public:
  BlockArgs(Z8STR_DBTABLE* db, const uint16_t* args) : db_(db), args_(args), count_(z8_rd16(args - 1)) {}
  unsigned count() const { return count_; }
  uint16_t word(unsigned k) const { return k < count_ ? z8_rd16(args_ + k) : 0; }

  bool boolean(unsigned k) const {
    auto* p = static_cast<const uint8_t*>(At(Z8T_VAR8, k));
    return p && *p != 0;
  }
  int32_t dint(unsigned k) const {
    const void* p = At(Z8T_VAR32, k);
    return p ? static_cast<int32_t>(z8_rd32(p)) : 0;
  }
  uint32_t time(unsigned k) const {
    const void* p = At(Z8T_TIME, k);
    return p ? z8_rd32(p) : 0;
  }
  std::string text(unsigned k) const {
    const Z8String* s = k < count_ ? VmStringAt(db_, word(k)) : nullptr;
    return s ? std::string(s->text, std::min(s->len, s->maxLen)) : std::string();
  }

  // Outputs go only where the lock-flag table allows.
  void setBool(unsigned k, bool v) {
    if (auto* p = static_cast<uint8_t*>(Writable(Z8T_VAR8, Z8LOCK_8, k))) *p = v ? 1 : 0;
  }
  void setDint(unsigned k, int32_t v) {
    if (void* p = Writable(Z8T_VAR32, Z8LOCK_32, k)) z8_wr32(p, static_cast<uint32_t>(v));
  }

 private:
  void* At(unsigned table, unsigned k) const { return k < count_ ? z8_element(db_, table, word(k)) : nullptr; }
  void* Writable(unsigned table, uint8_t lockBit, unsigned k) {
    void* p = At(table, k);
    auto* lock = static_cast<const uint8_t*>(k < count_ ? z8_element(db_, Z8T_LOCKS, word(k)) : nullptr);
    return p && !(lock && (*lock & lockBit)) ? p : nullptr;
  }

  Z8STR_DBTABLE* db_;
  const uint16_t* args_;
  unsigned count_;
};

bool OnlineChange(Z8STR_DBTABLE* db) {
  const Z8VmStatus* st = VmStatus(db);
  return st && (st->optionFlags & Z8O_ONLINE_CHANGE) != 0;
}

// Renumbering outside an online change is the hot restart: the instance
// comes back from the saved image, and the handles in it were taken by the
// process that saved it. Here they name nothing of the block's (the same
// value may be another owner's live socket or port), so the instance starts
// afresh without closing anything.
bool FromSavedImage(uint16_t command, Z8STR_DBTABLE* db) { return command == Z8FB_RENUMBER && !OnlineChange(db); }

uint32_t VmClock(Z8STR_DBTABLE* db) {
  const Z8VmStatus* st = VmStatus(db);
  return st ? st->clock : 0;
}

// The commands every Modbus block answers alike; -1 for the others.
int64_t Common(uint16_t command, uint32_t number, uint32_t instanceBytes) {
  switch (command) {
    case Z8FB_CLASS_NUMBER: return number;
    case Z8FB_CLASS_SIZE: return 0;
    case Z8FB_INSTANCE_SIZE: return instanceBytes;
    case Z8FB_IS_FUNCTION: return 1;
    case Z8FB_EXECUTE: case Z8FB_INIT_INSTANCE: case Z8FB_END_INSTANCE: case Z8FB_RENUMBER: return -1;
    default: return 0;
  }
}

// ---- TCP slaves ---------------------------------------------------------------------------

struct TcpSlave {
  CommServer server;
  uint32_t open;  // the server was opened and not closed since
};
static_assert(sizeof(TcpSlave) <= Z8_COMM_SERVER_INSTANCE_SIZE);

void CloseTcpSlave(TcpSlave* t) {
  if (t->open) CloseCommServer(&t->server);
  std::memset(t, 0, sizeof *t);
}

// enable, port, [unit, name,] out open, out client count
uint32_t TcpSlaveBlock(uint16_t command, Z8STR_DBTABLE* db, void* instance, const uint16_t* args, bool ex) {
  auto* t = static_cast<TcpSlave*>(instance);
  switch (command) {
    case Z8FB_INIT_INSTANCE:
    case Z8FB_END_INSTANCE:
      if (t) CloseTcpSlave(t);
      return 0;
    case Z8FB_RENUMBER:
      if (t && FromSavedImage(command, db)) std::memset(t, 0, sizeof *t);
      return 0;
    case Z8FB_EXECUTE:
      break;
    default:
      return 0;
  }
  if (!t) return 0;
  BlockArgs a(db, args);
  const unsigned outOpen = ex ? 4 : 2;
  const bool enable = a.boolean(0);
  if (!enable) {
    if (t->open) CloseTcpSlave(t);
  } else {
    if (t->open && SocketFd(t->server.listenSocket) < 0) CloseTcpSlave(t);  // retry a port that did not bind
    if (!t->open) {
      CommServerParams p{static_cast<uint16_t>(a.dint(1)), 1, nullptr, 1};
      OpenCommServer(&t->server, &p);
      t->open = 1;
    }
    const uint8_t unit = ex ? static_cast<uint8_t>(a.dint(2)) : 0;
    const std::string name = ex ? a.text(3) : std::string();
    t->server.clock = VmClock(db);
    // A poll takes at most one request per client: every one ready is
    // served before the next poll, so a client with requests queued cannot
    // keep the others waiting behind it.
    int served = 0;
    for (int k = 0; k < 10 && served < 10; ++k) {
      PollCommServer(&t->server);
      bool any = false;
      uint16_t number = 0;
      while (served < 10) {
        uint8_t kind = GetPendingRequest(&t->server, &number);
        if (kind == 0) break;
        CommClientSlot* slot = CommServerSlot(&t->server, number);
        if (!slot) break;
        any = true;
        ++served;
        if (kind == Z8RK_TCP_OTHER && SlotCanReply(slot)) {
          uint8_t reply[Z8_MODBUS_REPLY_MAX];
          uint16_t n = ServeModbusFrame(db, slot->receive, slot->received, reply, true, unit, name.c_str());
          if (n > 0) PlaceReply(slot, reply, n);
        }
        ClearServedRequest(slot);
      }
      if (any) continue;
      // A frame arrives in pieces (header, then body): poll on while one
      // is half read, so a request is served in the cycle it came in.
      bool partial = false;
      for (const CommClientSlot& s : t->server.slots) partial |= (s.flags & Z8CS_RECEIVING) != 0;
      if (!partial) break;
    }
  }
  a.setBool(outOpen, t->open && SocketFd(t->server.listenSocket) >= 0);
  if (a.count() >= outOpen + 2) {
    int32_t clients = 0;
    for (const CommClientSlot& s : t->server.slots) {
      if ((s.flags & Z8CS_IN_USE) && SocketFd(s.socket) >= 0) ++clients;
    }
    a.setDint(outOpen + 1, t->open ? clients : 0);
  }
  return 0;
}

// ---- UDP slaves --------------------------------------------------------------------------

// enable, port, unit, RTU mode, [name,] out open
uint32_t UdpSlaveBlock(uint16_t command, Z8STR_DBTABLE* db, void* instance, const uint16_t* args, bool ex) {
  auto* socket = static_cast<uint32_t*>(instance);
  if (!socket) return 0;
  if (command != Z8FB_EXECUTE) {
    if (!FromSavedImage(command, db) && *socket != 0 && *socket != Z8_NO_SOCKET) SocketHardClose(*socket);
    *socket = Z8_NO_SOCKET;
    return 0;
  }
  BlockArgs a(db, args);
  const std::string name = ex ? a.text(4) : std::string();
  ModbusUdpSlaveStep(db, socket, a.boolean(0), static_cast<uint16_t>(a.dint(1)), static_cast<uint8_t>(a.dint(2)),
                     a.boolean(3), name.c_str());
  a.setBool(ex ? 5 : 4, SocketFd(*socket) >= 0);
  return 0;
}

// ---- RTU slaves --------------------------------------------------------------------------

void CloseRtuSlave(ModbusRtuLink* l) {
  if (l->portOpen) SerialClose(&l->port);
  std::memset(l, 0, sizeof *l);
}

// enable, settings, unit, [name,] out open, [six counters]
uint32_t RtuSlaveBlock(uint16_t command, Z8STR_DBTABLE* db, void* instance, const uint16_t* args, bool ex,
                       bool counters) {
  auto* l = static_cast<ModbusRtuLink*>(instance);
  if (!l) return 0;
  if (command != Z8FB_EXECUTE) {
    if (FromSavedImage(command, db)) std::memset(l, 0, sizeof *l);
    else CloseRtuSlave(l);
    return 0;
  }
  BlockArgs a(db, args);
  const std::string name = ex ? a.text(3) : std::string();
  const unsigned outOpen = ex ? 4 : 3;
  if (!a.boolean(0)) {
    if (l->portOpen) CloseRtuSlave(l);
  } else {
    if (!l->portOpen && FindModbusSlave(db, name.c_str())) {
      l->portOpen = SerialOpen(&l->port, a.text(1).c_str()) ? 1 : 0;
    }
    if (l->portOpen) ModbusRtuSlaveCore(db, l, static_cast<uint8_t>(a.dint(2)), name.c_str());
  }
  a.setBool(outOpen, l->portOpen != 0);
  if (counters) {
    const uint32_t values[6] = {l->framesForUnit, l->goodFrames, l->exceptionReplies,
                                l->normalReplies, l->broadcasts, l->crcErrors};
    for (unsigned k = 0; k < 6; ++k) {
      if (outOpen + 1 + k < a.count()) a.setDint(outOpen + 1 + k, static_cast<int32_t>(values[k]));
    }
  }
  return 0;
}

// ---- Masters -----------------------------------------------------------------------------

// data type, enable, send, slave, function, read address, read quantity,
// write address, write quantity, data array, array size, time-out,
// (IP address, port | settings), out connected/open, out done, out error
uint32_t MasterBlock(uint16_t command, Z8STR_DBTABLE* db, void* instance, const uint16_t* args, bool rtu) {
  auto* m = static_cast<ModbusMaster*>(instance);
  if (!m) return 0;
  if (command != Z8FB_EXECUTE) {
    if (command == Z8FB_RENUMBER && OnlineChange(db)) return 0;
    if (!FromSavedImage(command, db)) ModbusMasterClose(m, rtu);
    std::memset(m, 0, sizeof *m);
    m->socket = Z8_NO_SOCKET;
    return 0;
  }
  BlockArgs a(db, args);
  ModbusMasterRequest r{};
  r.dataType = static_cast<uint8_t>(a.word(0));
  r.slave = a.dint(3);
  r.function = a.dint(4);
  r.readAddress = a.dint(5);
  r.readQuantity = a.dint(6);
  r.writeAddress = a.dint(7);
  r.writeQuantity = a.dint(8);
  r.array = static_cast<uint8_t*>(ArrayArgAddress(db, r.dataType, a.word(9), &r.arrayBytes));
  r.arraySize = a.word(10);
  const std::string host = rtu ? std::string() : a.text(12);
  const std::string settings = rtu ? a.text(12) : std::string();
  ModbusMasterInputs in{};
  in.enable = a.boolean(1);
  in.send = a.boolean(2);
  in.timeout = a.time(11);
  in.host = host.c_str();
  in.port = rtu ? 0 : static_cast<uint16_t>(a.dint(13));
  in.settings = settings.c_str();
  in.rtu = rtu;
  in.now = VmClock(db);
  ModbusMasterStep(m, r, in);
  const unsigned out = rtu ? 13 : 14;
  a.setBool(out, m->state >= 2);
  a.setBool(out + 1, m->done && m->error == 0);
  a.setDint(out + 2, m->error);
  return 0;
}

// ---- MBSLAVELASTREQ ------------------------------------------------------------------------

// pop, slave name, out function, out address, out quantity
uint32_t LastRequest(Z8STR_DBTABLE* db, const uint16_t* args) {
  BlockArgs a(db, args);
  ModbusConnection* slave = FindModbusSlave(db, a.text(1).c_str());
  if (!slave) {
    a.setDint(2, -1);
    a.setDint(3, 0);
    a.setDint(4, 0);
    return 0;
  }
  ModbusHistoryEntry* h = ModbusSlaveHistory(slave);
  a.setDint(2, h[0].function);
  a.setDint(3, h[0].address);
  a.setDint(4, h[0].quantity);
  if (a.boolean(0)) std::memmove(h, h + 1, (Z8_MODBUS_HISTORY - 1) * sizeof *h);
  h[Z8_MODBUS_HISTORY - 1] = {};
  return 0;
}

}  // namespace

#define Z8_MODBUS_BLOCK(Name, Number, Bytes, Call)                                                      \
  uint32_t Name(uint16_t command, Z8STR_DBTABLE* db, void*, [[maybe_unused]] void* instance,        \
                const uint16_t* args) {                                                                  \
    int64_t c = Common(command, Number, Bytes);                                                        \
    if (c >= 0) return static_cast<uint32_t>(c);                                                       \
    return Call;                                                                                        \
  }

Z8_MODBUS_BLOCK(MbSlaveTcp, 53, Z8_COMM_SERVER_INSTANCE_SIZE, TcpSlaveBlock(command, db, instance, args, false))
Z8_MODBUS_BLOCK(MbSlaveTcpEx, 57, Z8_COMM_SERVER_INSTANCE_SIZE, TcpSlaveBlock(command, db, instance, args, true))
Z8_MODBUS_BLOCK(MbSlaveUdp, 38, 4, UdpSlaveBlock(command, db, instance, args, false))
Z8_MODBUS_BLOCK(MbSlaveUdpEx, 47, 4, UdpSlaveBlock(command, db, instance, args, true))
Z8_MODBUS_BLOCK(MbSlaveRtu, 39, sizeof(ModbusRtuLink), RtuSlaveBlock(command, db, instance, args, false, false))
Z8_MODBUS_BLOCK(MbSlaveRtuEx, 48, sizeof(ModbusRtuLink), RtuSlaveBlock(command, db, instance, args, true, false))
Z8_MODBUS_BLOCK(MbSlaveRtuExd, 56, sizeof(ModbusRtuLink), RtuSlaveBlock(command, db, instance, args, true, true))
Z8_MODBUS_BLOCK(MbMasterTcp, 50, sizeof(ModbusMaster), MasterBlock(command, db, instance, args, false))
Z8_MODBUS_BLOCK(MbMasterRtu, 51, sizeof(ModbusMaster), MasterBlock(command, db, instance, args, true))
Z8_MODBUS_BLOCK(MbSlaveLastReq, 0, 0, command == Z8FB_EXECUTE ? LastRequest(db, args) : 0)
