// The event server: client slots, their channels, the frame each client is
// sent and the acknowledgement it answers with.
#include "z8/eventserver.h"

#include <cstring>
#include <new>
#include <shared_mutex>

#include "platform/log.h"
#include "z8/sockets.h"
#include "z8/vmclock.h"

namespace {

constexpr EventSlotParams kTaskChannels{{1024, 16, 32000, 8000}, {0, 0, 0, 0}, 0};

using SlotLock = std::lock_guard<std::recursive_mutex>;

// Trace lines come from any thread and find their server through the task
// slots: a server is taken out of the slots and freed only while no line
// is on its way into it.
std::shared_mutex g_traceServers;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void LocalNow(uint32_t* date, uint32_t* ms) { GetDateTime(true, date, ms, nullptr); }

bool HasClient(const EventClientSlot& s) { return s.socket != Z8_NO_SOCKET; }

// The channel of a class, or -1.
int ChannelOf(uint8_t cls) {
  switch (cls) {
    case Z8EC_KERNEL: return 0;
    case Z8EC_TRACE: return 1;
    case Z8EC_VALUE: case Z8EC_LONG_TEXT: return 2;
    case Z8EC_CONNECTION: return 3;
    default: return -1;
  }
}

void CallHooks(const EventHook* hooks, uint8_t cls, uint8_t code, uint8_t length, const void* data) {
  for (uint32_t i = 0; i < Z8_EVENT_HOOKS && hooks[i]; ++i) hooks[i](cls, code, length, data);
}

// Hard close: queued events stay for the next client.
void ResetClient(EventClientSlot& s) {
  SocketHardClose(s.socket);
  s.socket = Z8_NO_SOCKET;
  EventForgetFrame(s.channel);
  s.out.mask = 0;
  s.out.limit = 0;
  s.progress = 0;
  s.length = 0;
  s.state = Z8ESS_FREE;
}

void Commit(EventClientSlot& s) { EventCommitFrame(s.channel); }

// Reads and drops what the client sent, at most Z8_EVENT_DRAIN bytes, in
// as few reads as the bytes allow: a peer that keeps sending costs the
// polling task one read per frame, not one per byte; a short read reads once
// more, to find the queue empty or the connection closed as a byte-wise
// drain would. False when the connection closed (the client is reset).
bool Drain(EventClientSlot& s) {
  uint8_t dropped[Z8_EVENT_DRAIN];
  for (uint32_t taken = 0; taken < Z8_EVENT_DRAIN;) {
    uint8_t closed = 0;
    uint16_t n = ReceiveWithTimeout(s.socket, static_cast<uint16_t>(Z8_EVENT_DRAIN - taken), dropped, &closed);
    if (closed) {
      ResetClient(s);
      return false;
    }
    if (n == 0) break;
    taken += n;
  }
  return true;
}

void Send(EventClientSlot& s) {
  if (!Drain(s)) return;
  while (s.progress < s.length) {
    int error = 0;
    int n = SocketSend(s.socket, s.out.frame + s.progress, s.length - s.progress, &error);
    if (n < 0) {
      if (error != Z8_WSAEWOULDBLOCK) ResetClient(s);
      return;
    }
    if (n == 0) return;
    s.progress = static_cast<uint16_t>(s.progress + n);
  }
  s.progress = 0;
  s.length = 0;
  if (s.out.mask & Z8EM_NO_ACK) {
    Commit(s);
    s.state = Z8ESS_IDLE;
  } else {
    s.state = Z8ESS_WAITING;
  }
}

void SendGreeting(EventClientSlot& s, uint32_t clock) {
  uint32_t date, ms;
  LocalNow(&date, &ms);
  s.timeStamp = clock;
  s.state = Z8ESS_SENDING;
  EventFrameReset(&s.out);
  EventAppendConnection(&s.out, date, ms);
  EventForgetFrame(s.channel);
  s.progress = 0;
  s.length = s.out.position;
  Send(s);
}

// The acknowledgement: "Z8", length, 18, mask, channel identifier and, with
// a length of 10 or more, the largest frame the client accepts.
void ApplyAcknowledgement(EventClientSlot& s) {
  const uint8_t* f = s.out.frame;
  uint16_t len = Be16(f + 2);
  if (len < 6 || f[4] != Z8_EVENT_FRAME_KIND) return;  // any other frame: sent again
  uint16_t mask = f[5];
  uint32_t id = Be32(f + 6);
  if (id == s.identifier[0]) {
  } else if (id == s.identifier[1]) {
    mask &= static_cast<uint16_t>(~0x1);
  } else if (id == s.identifier[2]) {
    mask &= static_cast<uint16_t>(~0x3);
  } else if (id == s.identifier[3]) {
    mask &= static_cast<uint16_t>(~0x7);
  } else {
    mask = 0;
  }
  s.out.mask = mask;
  s.out.limit = len >= 10 ? Be32(f + 10) : 0;
  Commit(s);
}

void ReceiveAcknowledgement(EventClientSlot& s) {
  uint8_t closed = 0;
  if (s.length == 0) {
    s.progress = static_cast<uint16_t>(s.progress + ReceiveWithTimeout(s.socket, static_cast<uint16_t>(4 - s.progress),
                                                                       s.out.frame + s.progress, &closed));
    if (closed) return ResetClient(s);
    if (s.progress < 4) return;
    if (s.out.frame[0] != 'Z' || s.out.frame[1] != '8') {
      if (!Drain(s)) return;
      s.progress = 0;
      s.state = Z8ESS_IDLE;
      return;
    }
    uint32_t total = Be16(s.out.frame + 2) + 4u;
    // No acknowledgement is that long: the client is not one we can serve.
    if (total > Z8_EVENT_FRAME_SIZE) return ResetClient(s);
    s.length = static_cast<uint16_t>(total);
  }
  if (s.progress < s.length) {
    s.progress = static_cast<uint16_t>(s.progress + ReceiveWithTimeout(s.socket, static_cast<uint16_t>(s.length - s.progress),
                                                                       s.out.frame + s.progress, &closed));
    if (closed) return ResetClient(s);
    if (s.progress < s.length) return;
  }
  ApplyAcknowledgement(s);
  s.progress = 0;
  s.length = 0;
  s.state = Z8ESS_IDLE;
}

void RunSlot(EventClientSlot& s, uint32_t clock) {
  switch (s.state) {
    case Z8ESS_FREE:
      if (!HasClient(s) && s.ownListener != Z8_NO_SOCKET) s.socket = AcceptTcpClient(s.ownListener);
      if (HasClient(s)) SendGreeting(s, clock);
      break;
    case Z8ESS_IDLE: {
      uint32_t date, ms;
      LocalNow(&date, &ms);
      EventBuildFrame(&s.out, s.channel, date, ms);
      if (s.out.frame[5] != 0) {
        s.timeStamp = clock;
        s.state = Z8ESS_SENDING;
        s.progress = 0;
        s.length = s.out.position;
        Send(s);
      } else {
        EventForgetFrame(s.channel);
        if (VmElapsed(clock, s.timeStamp) >= Z8_EVENT_KEEPALIVE_MS) SendGreeting(s, clock);
      }
      break;
    }
    case Z8ESS_SENDING:
      // A client that stops reading would hold its slot in this state for
      // ever (with mask bit 5 no acknowledgement wait ever ends it): a frame
      // gets the acknowledgement's time limit to go out.
      if (VmElapsed(clock, s.timeStamp) > Z8_EVENT_ACK_TIMEOUT_MS) {
        ResetClient(s);
      } else {
        Send(s);
      }
      break;
    case Z8ESS_WAITING:
      if (VmElapsed(clock, s.timeStamp) > Z8_EVENT_ACK_TIMEOUT_MS) {
        ResetClient(s);
      } else {
        ReceiveAcknowledgement(s);
      }
      break;
    default:
      ResetClient(s);
      break;
  }
}

uint32_t RoundUp8(uint32_t n) { return (n + 7u) & ~7u; }

}  // namespace

int InitEventSlot(EventClientSlot* slot, const EventSlotParams& params) {
  FreeEventSlot(slot);
  uint64_t total = 0;
  for (uint32_t c = 0; c < Z8_EVENT_QUEUES; ++c) total += RoundUp8(params.capacity[c]);
  slot->storage = total ? new (std::nothrow) uint8_t[total]() : nullptr;
  if (total && !slot->storage) return 1;
  uint8_t* at = slot->storage;
  for (uint32_t c = 0; c < Z8_EVENT_QUEUES; ++c) {
    uint32_t cap = RoundUp8(params.capacity[c]);
    slot->channel[c] = EventQueue{cap ? at : nullptr, cap, 0, 0, 0, 0};
    slot->identifier[c] = params.identifier[c];
    at += cap;
  }
  if (params.ownPort != 0 && OpenServerSocket(params.ownPort, 1, &slot->ownListener) != 0) {
    FreeEventSlot(slot);
    return 1;
  }
  return 0;
}

void FreeEventSlot(EventClientSlot* slot) {
  SocketHardClose(slot->socket);
  SocketHardClose(slot->ownListener);
  delete[] slot->storage;
  slot->storage = nullptr;
  for (EventQueue& q : slot->channel) q = EventQueue{};
  std::memset(slot->identifier, 0, sizeof(slot->identifier));
  slot->ownListener = Z8_NO_SOCKET;
  slot->socket = Z8_NO_SOCKET;
  slot->out = EventClientBuffer{};
  slot->progress = 0;
  slot->length = 0;
  slot->timeStamp = 0;
  std::memset(slot->hooks, 0, sizeof(slot->hooks));
  slot->state = Z8ESS_FREE;
}

EventServer* CreateEventServer(uint16_t port) {
  auto* server = new (std::nothrow) EventServer();
  if (!server) return nullptr;
  server->port = port;
  server->listener = Z8_NO_SOCKET;
  uint32_t buffers = 0;
  for (uint32_t c = 0; c < Z8_EVENT_QUEUES; ++c) buffers += RoundUp8(kTaskChannels.capacity[c]);
  server->slotStride = static_cast<uint32_t>(sizeof(EventClientSlot)) + buffers;
  bool ok = OpenServerSocket(port, Z8_EVENT_BACKLOG, &server->listener) == 0;
  for (uint32_t i = 0; i < Z8_EVENT_SLOTS; ++i) {
    EventClientSlot& s = server->slots[i];
    s.socket = Z8_NO_SOCKET;
    s.ownListener = Z8_NO_SOCKET;
    ok = ok && InitEventSlot(&s, kTaskChannels) == 0;
    s.out.client = static_cast<uint8_t>(i + 1);
  }
  if (!ok) {
    FreeEventServer(server);
    return nullptr;
  }
  SetTraceSink(&EventTraceSink);
  return server;
}

void FreeEventServer(EventServer* server) {
  if (!server) return;
  {
    std::unique_lock<std::shared_mutex> lines(g_traceServers);
    for (VmTaskSlot& t : g_vmTaskSlots) {
      if (t.eventServer == server) t.eventServer = nullptr;
    }
  }
  for (EventClientSlot& s : server->slots) {
    SlotLock lock(s.lock);
    FreeEventSlot(&s);
  }
  SocketHardClose(server->listener);
  delete server;
}

void EventServerSetProducing(EventServer* server, bool producing) {
  if (!server) return;
  if (producing) {
    server->changeFlags.fetch_or(Z8ES_PRODUCING);
  } else {
    server->changeFlags.fetch_and(static_cast<uint16_t>(~Z8ES_PRODUCING));
  }
}

void EventServerDropValues(EventServer* server) {
  if (!server) return;
  const int values = ChannelOf(Z8EC_VALUE);
  for (EventClientSlot& s : server->slots) {
    SlotLock lock(s.lock);
    EventQueue& q = s.channel[values];
    // The frame in flight keeps what it took: its commit removes it.
    if (q.writeEnd > q.taken) q.writeEnd = q.taken;
  }
}

void PollEventServer(EventServer* server, uint32_t clock) {
  if (!server || SocketFd(server->listener) < 0) return;
  uint32_t accepts = 0;
  uint32_t waiting = AcceptTcpClient(server->listener);
  if (waiting != Z8_NO_SOCKET) ++accepts;
  for (uint32_t i = 0; i < Z8_EVENT_SLOTS; ++i) {
    EventClientSlot& s = server->slots[i];
    SlotLock lock(s.lock);
    uint16_t before = s.out.mask;
    if (HasClient(s)) {
      RunSlot(s, clock);
    } else if (waiting != Z8_NO_SOCKET) {
      ResetClient(s);
      s.socket = waiting;
      s.out.client = static_cast<uint8_t>(i + 1);
      RunSlot(s, clock);
      waiting = Z8_NO_SOCKET;
      if (accepts < Z8_EVENT_MAX_ACCEPTS) {
        waiting = AcceptTcpClient(server->listener);
        if (waiting != Z8_NO_SOCKET) ++accepts;
      }
    } else if (s.ownListener != Z8_NO_SOCKET) {
      RunSlot(s, clock);
    }
    uint16_t after = s.out.mask;
    bool gained = (after & ~before & Z8EM_CLASSES) != 0;
    if (gained || (before != 0 && after == 0)) server->changeFlags.fetch_or(Z8ES_SUBSCRIPTION_CHANGED);
  }
  // No slot is free for it: reset at once.
  SocketHardClose(waiting);
}

int QueueEvent(EventClientSlot* slot, uint8_t cls, uint8_t code, uint8_t length, const void* data, uint32_t date,
               uint32_t ms) {
  if (!slot) return 1;
  SlotLock lock(slot->lock);
  CallHooks(slot->hooks, cls, code, length, data);
  int channel = ChannelOf(cls);
  if (channel < 0) return 1;
  uint16_t mask = slot->out.mask;
  if (!(mask & (1u << channel))) return 0;
  if (code == 255 && (mask & Z8EM_SKIP_255)) return 0;
  if (!data) length = 0;
  return EventQueuePut(&slot->channel[channel], cls, code, length, data, slot->out.client, date, ms) ? 0 : 1;
}

int PostEvent(EventClientSlot* slot, uint8_t cls, uint8_t code, uint8_t length, const void* data) {
  uint32_t date, ms;
  LocalNow(&date, &ms);
  return QueueEvent(slot, cls, code, length, data, date, ms);
}

int LogKernelEvent(EventServer* server, uint8_t cls, uint8_t code, uint8_t length, const void* data) {
  if (!server) return 1;
  CallHooks(server->hooks, cls, code, length, data);
  int result = 0;
  for (EventClientSlot& s : server->slots) {
    SlotLock lock(s.lock);
    if (!HasClient(s)) continue;
    int r = PostEvent(&s, cls, code, length, data);
    if (result == 0) result = r;
  }
  return result;
}

void EventTraceSink(const char* text) {
  if (!text) return;
  std::shared_lock<std::shared_mutex> lines(g_traceServers);
  int task = VmTaskOfCallingThread();
  EventServer* server = task >= 0 ? g_vmTaskSlots[task].eventServer : nullptr;
  if (!server) server = g_vmTaskSlots[0].eventServer;
  size_t n = std::strlen(text);
  LogKernelEvent(server, Z8EC_CONNECTION, 1, static_cast<uint8_t>(n > 255 ? 255 : n), text);
}
