// The Modbus client's connection state machine: one step of every client
// connection per task cycle, on the task thread. Nothing here waits: sockets
// and serial ports are polled.
#include <cstring>

#include "modbus_internal.h"
#include "z8/sockets.h"
#include "z8/taskstartstop.h"
#include "z8/vmclock.h"

namespace z8mb {
namespace {

// The connection's requests and statistics lie one after another.
ModbusRequest* RequestOf(Z8STR_DBTABLE* db, const ModbusConnection* c, uint32_t k) {
  // Also covers a connection without requests, whose current index is 0. Callers must expect null.
  if (k >= c->requestCount) return nullptr;
  return static_cast<ModbusRequest*>(
      z8_resolve_n(db, c->firstRequest + k * static_cast<uint32_t>(sizeof(ModbusRequest)), sizeof(ModbusRequest)));
}

// Does not test k. The caller has to stay below statisticsCount.
ModbusStatistics* StatisticsOf(Z8STR_DBTABLE* db, const ModbusConnection* c, uint32_t k) {
  return static_cast<ModbusStatistics*>(z8_resolve_n(
      db, c->firstStatistics + k * static_cast<uint32_t>(sizeof(ModbusStatistics)), sizeof(ModbusStatistics)));
}

// Resolves just the 14 fixed bytes. The host text behind them has its own length and is resolved
// separately when the line is opened.
const uint8_t* ConnectionRecord(const Z8STR_DBTABLE* db, const ModbusConnection* c) {
  return static_cast<const uint8_t*>(z8_resolve_n(db, c->record, 14));
}

uint8_t* DataOf(Z8STR_DBTABLE* db, const ModbusRequest* r) {
  // A request without data gives null, and the code that builds and parses frames is then passed a
  // size of 0.
  return r->dataSize ? static_cast<uint8_t*>(z8_resolve_n(db, r->data, r->dataSize)) : nullptr;
}

void Now(uint32_t* date, uint32_t* ms) { GetDateTime(true, date, ms, nullptr); }

bool EnableIsOn(Z8STR_DBTABLE* db, const ModbusConnection* c) {
  if (c->enable == 0) return true;  // no enable item bound
  auto* v = static_cast<const uint8_t*>(z8_resolve_n(db, c->enable, 1));
  // An enable address that does not resolve counts as off, unlike a missing enable item, which
  // counts as on.
  return v && *v != 0;
}

void CloseLine(ModbusConnection* c) { OpsOf(CarrierOf(c)).close(c); }

// Every request copies the connection's state and error, and every
// statistics item records the error.
void Propagate(Z8STR_DBTABLE* db, ModbusConnection* c) {
  for (uint32_t k = 0; k < c->requestCount; ++k) {
    ModbusRequest* r = RequestOf(db, c, k);
    if (!r) break;
    r->state = c->state;
    r->lastError = c->error;
    // A nonzero latch makes Complete set pending again when a try is repeated.
    if (c->error) r->triggerLatch = 255;
  }
  // Without an error the statistics keep the last one they recorded.
  if (c->error == 0) return;
  uint32_t date = 0, ms = 0;
  Now(&date, &ms);
  for (uint32_t k = 0; k < c->statisticsCount; ++k) {
    ModbusStatistics* s = StatisticsOf(db, c, k);
    if (!s) break;
    s->lastError = c->error;
    s->errorDate = date;
    s->errorTime = ms;
  }
}

// State and error must be set before Propagate, which copies them into the requests.
void Fail(Z8STR_DBTABLE* db, ModbusConnection* c, uint16_t error) {
  CloseLine(c);
  c->state = kFailed;
  c->error = error;
  Propagate(db, c);
}

// Opens the connection's line: state 0 when open, 2 while a connect is
// pending; a failure leaves state 7 with error 130. So does a host name not
// resolved yet (the resolver thread answers it), but the line is opened
// again at every step until the name's answer is in, whatever the
// reconnect rules say: a sound name connects as soon as it is known.
void ModbusOpenTransport(Z8STR_DBTABLE* db, ModbusConnection* c) {
  const uint8_t* rec = ConnectionRecord(db, c);
  const char* text = rec ? reinterpret_cast<const char*>(rec + 14) : nullptr;
  if (!text || !z8_resolve_n(db, c->record + 14, std::strlen(text) + 1)) {
    Fail(db, c, kBroken);
    return;
  }
  uint16_t port = z8_rd16(rec + 6);
  Carrier carrier = CarrierOf(c);
  // The prefix selects UDP at every open, the reopens included (the host
  // follows it).
  if (carrier != Carrier::Rtu && carrier != Carrier::Ascii && std::strncmp(text, "UDP:", 4) == 0) {
    // The flag stays on the connection for later steps. The local carrier was worked out before
    // the flag was set, so it is changed by hand too.
    c->flags |= Z8MBC_UDP;
    carrier = Carrier::Udp;
    text += 4;
  }
  // Clears what an exchange cut short by a failure may have left, so the first frame on the new
  // line starts at byte 0.
  c->bytesDone = c->bytesExpected = 0;
  int result = OpsOf(carrier).open(c, text, port);
  if (result == kOpenNamePending) {
    // While the name is awaited this runs at every step. Failing again each time would renew the
    // error date and time in the statistics every cycle.
    const bool already = (c->flags & Z8MBC_NAME_AWAITED) && c->state == kFailed && c->error == kBroken;
    c->flags |= Z8MBC_NAME_AWAITED;
    if (!already) Fail(db, c, kBroken);
    return;
  }
  c->flags &= static_cast<uint16_t>(~Z8MBC_NAME_AWAITED);
  if (result < 0) {
    Fail(db, c, kBroken);
  } else {
    // Only a TCP open can give 1, for a connect still under way. Connecting then polls the socket.
    c->state = result == 1 ? kConnectPending : kReady;
    c->error = 0;
  }
}

void StampReply(ModbusRequest* r) { Now(&r->replyDate, &r->replyTime); }

void CountInStatistics(Z8STR_DBTABLE* db, const ModbusRequest* r, uint16_t error) {
  auto* s = r->statistics ? static_cast<ModbusStatistics*>(z8_resolve_n(db, r->statistics, sizeof(ModbusStatistics)))
                          : nullptr;
  // A request without a statistics record is simply not counted.
  if (!s) return;
  ++s->requestCount;
  if (error) {
    ++s->errorCount;
    s->lastError = error;
    Now(&s->errorDate, &s->errorTime);
  }
}

// The request after the current one, its retry count cleared.
void NextRequest(Z8STR_DBTABLE* db, ModbusConnection* c) {
  // Wraps round: with three requests, 2 is followed by 0. The test for no requests avoids a
  // division by zero.
  c->currentRequest = c->requestCount ? static_cast<uint16_t>((c->currentRequest + 1) % c->requestCount) : 0;
  if (ModbusRequest* next = RequestOf(db, c, c->currentRequest)) next->retryCount = 0;
}

// State 0: the next due request, searched cyclically from the current one.
void Ready(Z8STR_DBTABLE* db, ModbusConnection* c, uint32_t now) {
  // Switching the variable off takes effect between requests: the states that send and receive do
  // not look at it, so an exchange under way is finished first.
  if ((c->flags & Z8MBC_ENABLE_VAR) && !EnableIsOn(db, c)) {
    Fail(db, c, kDisabled);
    return;
  }
  for (uint32_t j = 0; j < c->requestCount; ++j) {
    // Starting at the current request gives each one its turn, because NextRequest has moved on
    // after a finished one. After a failed try the index has not moved, so a repeat is looked at
    // first.
    uint32_t k = (c->currentRequest + j) % c->requestCount;
    ModbusRequest* r = RequestOf(db, c, k);
    bool has26 = false;
    const uint8_t* rec = r ? RequestRecord(db, r, &has26) : nullptr;
    if (!rec) continue;
    const uint16_t mode = z8_rd16(rec + 10);
    const bool inError = r->state == kRequestFailed || r->retryCount > 0;
    const uint32_t errorPeriod = has26 ? z8_rd16(rec + 26) : 0;
    const bool neverSent = r->lastSend == 0;
    // A mode 3 request in error arms itself again once the error period has passed since its last
    // send. A period of 0, or a record without that word, means at once.
    if (mode == 3 && inError && (errorPeriod == 0 || neverSent || Age(now, r->lastSend) >= errorPeriod)) {
      r->pending = 1;
    }
    bool due;
    if (mode == 1) {
      // Mode 1 is sent by time. With a period of 1000 and a last send at 5000 it is due from 6000
      // on; while in error the error period replaces the normal one if the record has it.
      uint32_t period = (inError && has26) ? errorPeriod : z8_rd16(rec + 12);
      due = neverSent || Age(now, r->lastSend) >= period;
    } else {
      due = r->pending != 0;
    }
    if (!due) continue;
    c->currentRequest = static_cast<uint16_t>(k);
    r->lastSend = now ? now : 1;  // 0 stands for "never sent"
    // Uses up the trigger, so requests that are not cyclic go out once for each time pending is
    // set.
    if (mode != 1) r->pending = 0;
    BuildModbusRequest(c, rec, DataOf(db, r), r->dataSize);
    c->replyTimeout = z8_rd16(rec + 22);
    r->state = kRequestBusy;
    c->state = kSending;
    return;
  }
}

void Connecting(Z8STR_DBTABLE* db, ModbusConnection* c) {
  int ready = SocketPoll(c->socket, Z8_POLL_WRITE | Z8_POLL_EXCEPT);
  // An exception is tested first, so it wins when the socket reports both. If neither is reported,
  // the state stays and the next step polls again.
  if (ready < 0 || (ready & Z8_POLL_EXCEPT)) {
    Fail(db, c, kBroken);
  } else if (ready & Z8_POLL_WRITE) {
    c->state = kReady;
  }
}

void Sending(Z8STR_DBTABLE* db, ModbusConnection* c) {
  const Carrier carrier = CarrierOf(c);
  const CarrierOps& ops = OpsOf(carrier);
  // Old input is dropped only while nothing of this frame has gone out, so the reply to come is
  // not mixed with a late one.
  if (c->bytesDone == 0) ops.drain(c);
  // In ASCII, bytesDone counts characters of the text, which is longer than the binary frame, so
  // the end has to be measured in characters too.
  const uint16_t total = carrier == Carrier::Ascii ? AsciiLength(c) : c->bytesExpected;
  int n = ops.send(c);
  if (n < 0) {
    Fail(db, c, kBroken);
    return;
  }
  // A carrier may take part of the frame, or 0 bytes when it would block. The next step goes on
  // from bytesDone.
  c->bytesDone = static_cast<uint16_t>(c->bytesDone + n);
  if (c->bytesDone >= total) c->state = kSent;
}

// The reply of the current request is in (error 0), or did not come (128).
void CompleteRequest(Z8STR_DBTABLE* db, ModbusRequest* r, uint16_t error) {
  r->retryCount = 0;
  r->triggerLatch = 255;
  r->noReplyYet = 0;
  if (error) {
    r->state = kRequestFailed;
    r->lastError = error;
    r->failedCount = CountUp(r->failedCount);
  } else {
    r->state = kRequestDone;
    r->lastError = 0;
    r->goodCount = CountUp(r->goodCount);
    StampReply(r);
  }
  CountInStatistics(db, r, error);
}

void Sent(Z8STR_DBTABLE* db, ModbusConnection* c, uint32_t now) {
  ModbusRequest* r = RequestOf(db, c, c->currentRequest);
  const uint8_t* rec = r ? RequestRecord(db, r) : nullptr;
  // Offset 8 is the unit, and 0 addresses all devices. Waiting for a reply would only end in a
  // timeout, so the request is completed as good at once.
  if (c->transport == 1 && rec && z8_rd16(rec + 8) == 0) {
    // A broadcast on a serial line gets no reply.
    CompleteRequest(db, r, 0);
    NextRequest(db, c);
    c->state = kReady;
    return;
  }
  // The reply time runs from the step after the frame was fully handed over, not from the start of
  // sending, so a slow line does not use it up.
  c->replyStart = now;
  c->bytesDone = c->bytesExpected = 0;
  c->serialMode &= ~(kHalfDigit | 0xFu);
  c->error = 0;
  c->state = kReceiving;
}

void Receiving(Z8STR_DBTABLE* db, ModbusConnection* c, uint32_t now) {
  const Carrier carrier = CarrierOf(c);
  const CarrierOps& ops = OpsOf(carrier);
  uint8_t buffer[Z8_MODBUS_FRAME_SIZE];
  // Bounded work per step: a few reads, whatever the line carries.
  for (int reads = 0; reads < 8; ++reads) {
    size_t want;
    switch (carrier) {
      case Carrier::Udp: want = sizeof buffer; break;
      case Carrier::Ascii: want = 64; break;
      default: {
        uint16_t target = c->bytesExpected ? c->bytesExpected : (carrier == Carrier::Tcp ? 6 : 3);
        // Reads no further than the part of the frame known so far: 6 bytes on TCP or 3 in RTU
        // until the expected length is set. With 2 TCP bytes in, it asks for 4. UDP asks for a
        // whole datagram because a rest would be lost.
        want = target > c->bytesDone ? target - c->bytesDone : 1;
        break;
      }
    }
    int got = ops.receive(c, buffer, want);
    if (got < 0) {
      Fail(db, c, kBroken);
      return;
    }
    if (got == 0) break;
    size_t off = 0;
    while (off < static_cast<size_t>(got)) {
      size_t used = 0;
      // One read may hold more than the parser takes at a time, so the rest is offered again until
      // it is used up or nothing more is taken.
      Take t = TakeReplyBytes(c, carrier, buffer + off, got - off, &used);
      off += used;
      if (t == Take::Complete) {
        c->state = kComplete;
        c->error = 0;
        return;
      }
      if (used == 0) break;
    }
  }
  // Tested after reading, so a reply that has arrived by this step still counts even if the time
  // is over.
  if (Age(now, c->replyStart) > c->replyTimeout) {
    c->state = kComplete;
    c->error = kNoReply;
  }
}

void Complete(Z8STR_DBTABLE* db, ModbusConnection* c, uint32_t now) {
  ModbusRequest* r = RequestOf(db, c, c->currentRequest);
  const uint8_t* rec = r ? RequestRecord(db, r) : nullptr;
  if (!rec) {
    c->state = kReady;
    return;
  }
  uint16_t tries = z8_rd16(rec + 20);
  if (tries == 0) tries = 1;
  // Only a missing reply is tried again; an error found in a reply is final. With tries = 3, retry
  // counts 0 and 1 lead to a repeat and the third miss completes the request as failed.
  if (c->error && r->retryCount < tries - 1) {
    ++r->retryCount;
    if (r->triggerLatch != 0) r->pending = 1;
    c->state = kReady;
    c->error = 0;
    return;
  }
  uint16_t error = c->error;
  // The reply is parsed only when one came in. The result, good or bad, is booked on the request,
  // and the connection itself stays usable.
  if (error == 0) error = ParseModbusReply(c, CarrierOf(c), rec, DataOf(db, r), DataOf(db, r) ? r->dataSize : 0);
  CompleteRequest(db, r, error);
  NextRequest(db, c);
  c->error = 0;
  const uint8_t* crec = ConnectionRecord(db, c);
  if (crec && z8_rd16(crec + 8) != 0) {
    c->pauseStart = now;
    c->state = kPause;
  } else {
    c->state = kReady;
  }
}

void Failed(Z8STR_DBTABLE* db, ModbusConnection* c, uint32_t now) {
  const uint8_t* rec = ConnectionRecord(db, c);
  // Comes before the reconnect rules because waiting for a name is not a lost line. A connection
  // switched off by its variable does not keep trying.
  if ((c->flags & Z8MBC_NAME_AWAITED) && (!(c->flags & Z8MBC_ENABLE_VAR) || EnableIsOn(db, c))) {
    ModbusOpenTransport(db, c);
    return;
  }
  // With an enable variable the reconnect flag and delay play no part: while it is on, the line is
  // reopened at the next step.
  if (c->flags & Z8MBC_ENABLE_VAR) {
    if (EnableIsOn(db, c)) {
      ModbusOpenTransport(db, c);
    } else if (c->error != kDisabled) {
      // Reports the change to disabled once, not at every step.
      c->error = kDisabled;
      Propagate(db, c);
    }
    return;
  }
  if (!(c->flags & Z8MBC_RECONNECT)) return;  // failed until the task restarts
  // A delay of 0 or 1 ms skips the waiting state and reopens right away.
  if (rec && z8_rd16(rec + 12) > 1) {
    c->reconnectStart = now;
    c->state = kReconnectDelay;
  } else {
    ModbusOpenTransport(db, c);
  }
}

void ReconnectDelay(Z8STR_DBTABLE* db, ModbusConnection* c, uint32_t now) {
  const uint8_t* rec = ConnectionRecord(db, c);
  if (rec && Age(now, c->reconnectStart) < z8_rd16(rec + 12)) return;
  ModbusOpenTransport(db, c);
  if (c->state == kFailed) {
    c->reconnectStart = now;
    c->state = kReconnectDelay;  // and wait again
  }
}

// Runs one state per call, so a state set here is acted on in the next cycle. Even with an instant
// reply, a request passes through five steps: ready, sending, sent, receiving and complete.
void Step(Z8STR_DBTABLE* db, ModbusConnection* c, uint32_t now) {
  switch (c->state) {
    case kReady: Ready(db, c, now); break;
    case kConnecting:
    case kConnectPending: Connecting(db, c); break;
    case kSending: Sending(db, c); break;
    case kSent: Sent(db, c, now); break;
    case kReceiving: Receiving(db, c, now); break;
    case kComplete: Complete(db, c, now); break;
    case kFailed: Failed(db, c, now); break;
    case kPause: {
      const uint8_t* rec = ConnectionRecord(db, c);
      if (!rec || Age(now, c->pauseStart) >= z8_rd16(rec + 8)) c->state = kReady;
      break;
    }
    case kReconnectDelay: ReconnectDelay(db, c, now); break;
    default: Fail(db, c, kBroken); break;
  }
}

// The transport hooks of the task start and stop routines.
void OpenHook(Z8STR_DBTABLE* db, ModbusConnection* c) {
  // Must come before the open: a failed open closes the line, and a socket number left from an
  // earlier run would then be closed as if it were this connection's.
  c->socket = Z8_MODBUS_NO_SOCKET;
  ModbusOpenTransport(db, c);
}
void CloseHook(Z8STR_DBTABLE*, ModbusConnection* c) { CloseLine(c); }

}  // namespace
}  // namespace z8mb

// The table is static, so the start and stop routines can keep the pointer.
const ModbusTransportHooks* ModbusClientTransport() {
  static const ModbusTransportHooks hooks = {&z8mb::OpenHook, &z8mb::CloseHook};
  return &hooks;
}

void ModbusClientCycle(Z8STR_DBTABLE* db, uint32_t now) {
  ModbusAreaHeader* h = db ? ModbusArea(db) : nullptr;
  for (uint32_t i = 0; h && i < h->connectionCount; ++i) {
    ModbusConnection* c = ModbusConnectionAt(db, i);
    if (!c) return;
    if (c->flags & Z8MBC_SLAVE) continue;
    // The time is reduced to one day before any state sees it. Times stored in requests and
    // connections are on this same scale, so ages must be taken with a reduced time as well.
    z8mb::Step(db, c, now % z8mb::kDayMs);
  }
}
