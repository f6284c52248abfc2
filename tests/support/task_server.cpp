/*
 * Runs a CommServer that moves only when the test calls Poll. The constructor opens it on a free
 * port, and Poll then takes requests until none is pending, answers them through their slots and
 * clears each one.
 */
#include "task_server.h"

#include <cstdlib>
#include <cstring>

#include "z8/sockets.h"

namespace z8test {

// The memory comes from calloc, so it is closed while still valid and then given back with free.
void TaskServer::Free::operator()(CommServer* s) const {
  CloseCommServer(s);
  std::free(s);
}

TaskServer::TaskServer(Z8STR_DBTABLE* db, uint32_t modeFlags, const char* serialText)
    : server_(static_cast<CommServer*>(std::calloc(1, sizeof(CommServer)))),
      db_(db),
      reply_(new uint8_t[Z8_REPLY_MAX]) {
  // A free port can be taken before it is opened, so up to five are tried; after the last failure
  // listening() stays false.
  for (int attempt = 0; attempt < 5 && !listening(); ++attempt) {
    if (attempt > 0) CloseCommServer(server_.get());
    port_ = FreeTcpPort();
    CommServerParams params{port_, 0, serialText};
    OpenCommServer(server_.get(), &params);
  }
  server_->modeFlags = modeFlags;
}

TaskServer::~TaskServer() = default;

bool TaskServer::listening() const { return SocketFd(server_->listenSocket) >= 0; }

void TaskServer::Poll() {
  CommServer* s = server_.get();
  PollCommServer(s);
  uint16_t slotNumber = 0;
  while (uint8_t kind = GetPendingRequest(s, &slotNumber)) {
    CommClientSlot* slot = CommServerSlot(s, slotNumber);
    if (kind == Z8RK_MONITOR) {
      // The length, high byte first, counts the kind byte at offset 4. A length of 9 therefore
      // means 8 request bytes from offset 5; an 8-byte answer is likewise sent with length 9, 13
      // bytes in all.
      uint32_t payload = static_cast<uint32_t>(slot->receive[2] << 8 | slot->receive[3]);
      uint8_t* r = reply_.get();
      uint32_t n = DispatchRequest(db_, slot->receive + 5, payload - 1, r + 5, eventPort_);
      r[0] = 'Z';
      r[1] = '8';
      r[2] = static_cast<uint8_t>((n + 1) >> 8);
      r[3] = static_cast<uint8_t>(n + 1);
      r[4] = Z8RK_MONITOR;
      (void)PlaceReply(slot, r, static_cast<uint16_t>(n + 5));
    } else {
      given_.push_back({kind, slotNumber});
      // A frame that is not "Z8" gets no reply from a task server.
      if (kind != Z8RK_SERIAL_OTHER && kind != Z8RK_TCP_OTHER) (void)PlaceShortReply(slot, kind, 1);
    }
    ClearServedRequest(slot);
  }
}

}  // namespace z8test
