// The Modbus blocks when a hot restart brings their instances back: the
// handles an instance holds were taken by the process that saved the image.
// Here they name nothing of the block's, though the same value may well be
// a live socket or port of another owner, which must stay open.
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "../../stdlib/src/blocks/modbus_blocks.h"
#include "modbus_rig.h"
#include "platform/serial.h"
#include "pty_pair.h"
#include "z8/commserver.h"
#include "z8/database.h"
#include "z8/modbus_server.h"
#include "z8/sockets.h"

namespace {

using namespace z8test;

using Handler = uint32_t (*)(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);

// Another owner's live socket and port, whose handle values the saved
// instances happen to carry.
struct OtherOwner {
  int peer = -1;
  uint32_t socket = Z8_NO_SOCKET;
  PtyPair line;
  uint32_t port = 0;
  OtherOwner() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
      socket = SocketAdd(pair[0]);
      peer = pair[1];
    }
    port = platform::ComOpen(line.device());
  }
  ~OtherOwner() {
    SocketHardClose(socket);
    if (peer >= 0) ::close(peer);
    platform::ComClose(port);
  }
  bool live() const { return SocketFd(socket) >= 0 && platform::ComValid(port); }
};

struct Row {
  const char* block;
  Handler handler;
  size_t bytes;
  // Writes the other owner's handles into the instance as the image left them.
  std::function<void(uint8_t*, const OtherOwner&)> fill;
  // The instance starts afresh.
  std::function<bool(const uint8_t*)> fresh;
};

ModbusMaster* AsMaster(uint8_t* p) { return reinterpret_cast<ModbusMaster*>(p); }
const ModbusMaster* AsMaster(const uint8_t* p) { return reinterpret_cast<const ModbusMaster*>(p); }

TEST(ModbusBlocksHotRestart, HandlesOfTheSavedImageReachNoLiveSocketOrPort) {
  ModbusRig rig;
  rig.Start(ModbusApp(ModbusListBuilder().connection(1, 5, Z8MBC_SLAVE, "S1").request(1, 1, 0, 0, 3, 0, 8, 16)));
  auto masterFill = [](uint8_t* p, const OtherOwner& o) {
    ModbusMaster* m = AsMaster(p);
    m->state = 4;
    m->socket = o.socket;
    m->port.handle = o.port;
  };
  auto masterFresh = [](const uint8_t* p) {
    return AsMaster(p)->state == 0 && AsMaster(p)->socket == Z8_NO_SOCKET && AsMaster(p)->port.handle == 0;
  };
  const Row rows[] = {
      {"MBMASTERTCP", MbMasterTcp, sizeof(ModbusMaster), masterFill, masterFresh},
      {"MBMASTERRTU", MbMasterRtu, sizeof(ModbusMaster), masterFill, masterFresh},
      {"MBSLAVEUDP", MbSlaveUdp, 4, [](uint8_t* p, const OtherOwner& o) { std::memcpy(p, &o.socket, 4); },
       [](const uint8_t* p) { return z8_rd32(p) == Z8_NO_SOCKET || z8_rd32(p) == 0; }},
      {"MBSLAVERTU", MbSlaveRtu, sizeof(ModbusRtuLink),
       [](uint8_t* p, const OtherOwner& o) {
         auto* l = reinterpret_cast<ModbusRtuLink*>(p);
         l->portOpen = 1;
         l->port.handle = o.port;
         l->received = 9;
       },
       [](const uint8_t* p) {
         auto* l = reinterpret_cast<const ModbusRtuLink*>(p);
         return l->portOpen == 0 && l->port.handle == 0 && l->received == 0;
       }},
      {"MBSLAVETCP", MbSlaveTcp, Z8_COMM_SERVER_INSTANCE_SIZE,
       [](uint8_t* p, const OtherOwner& o) {
         auto* s = reinterpret_cast<CommServer*>(p);
         s->listenSocket = o.socket;
         s->discoverySocket = Z8_NO_SOCKET;
         s->slots[2].flags = Z8CS_IN_USE | Z8CS_TCP;
         s->slots[2].socket = o.socket;
         s->slots[0].flags = Z8CS_IN_USE | Z8CS_SERIAL;
         s->slots[0].serial.handle = o.port;
         const uint32_t open = 1;
         std::memcpy(p + sizeof(CommServer), &open, 4);  // the block's "opened" mark
       },
       [](const uint8_t* p) {
         auto* s = reinterpret_cast<const CommServer*>(p);
         return (s->listenSocket == 0 || s->listenSocket == Z8_NO_SOCKET) && s->slots[2].flags == 0 &&
                s->slots[0].flags == 0 && z8_rd32(p + sizeof(CommServer)) == 0;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.block);
    OtherOwner other;
    ASSERT_TRUE(other.live());
    std::unique_ptr<uint8_t[]> instance(new uint8_t[row.bytes]());
    row.fill(instance.get(), other);
    const uint32_t servers = OpenCommServerCount();
    // The hot restart renumbers every instance the image holds, online change off.
    VmStatus(rig.db())->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
    row.handler(Z8FB_RENUMBER, rig.db(), nullptr, instance.get(), nullptr);
    EXPECT_TRUE(other.live());
    EXPECT_TRUE(row.fresh(instance.get()));
    EXPECT_EQ(OpenCommServerCount(), servers);
    row.handler(Z8FB_END_INSTANCE, rig.db(), nullptr, instance.get(), nullptr);
    EXPECT_TRUE(other.live());
  }
}

// During an online change the master keeps what it holds open in this process.
TEST(ModbusBlocksHotRestart, AnOnlineChangeKeepsTheMastersConnection) {
  ModbusRig rig;
  rig.Start(ModbusApp(ModbusListBuilder().connection(1, 5, Z8MBC_SLAVE, "S1").request(1, 1, 0, 0, 3, 0, 8, 16)));
  OtherOwner own;
  ModbusMaster m{};
  m.state = 4;
  m.socket = own.socket;
  VmStatus(rig.db())->optionFlags |= Z8O_ONLINE_CHANGE;
  MbMasterTcp(Z8FB_RENUMBER, rig.db(), nullptr, &m, nullptr);
  EXPECT_EQ(m.state, 4);
  EXPECT_EQ(m.socket, own.socket);
  VmStatus(rig.db())->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
  MbMasterTcp(Z8FB_END_INSTANCE, rig.db(), nullptr, &m, nullptr);
  EXPECT_LT(SocketFd(own.socket), 0);  // the block's own connection ends with it
  own.socket = Z8_NO_SOCKET;
}

}  // namespace
