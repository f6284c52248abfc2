// The workbench requests of one task: monitoring under the task mutex, the
// download of code and update files, stop, start, hot start and online
// change, each answered with a short reply.
#include <cstring>

#include "platform/log.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "service_internal.h"
#include "z8/busdrivers.h"
#include "z8/codefile.h"

namespace {

constexpr uint32_t kMutexWaitMs = 3000;
constexpr size_t kNameScan = 255;

// The high byte comes first: bytes 1 and 44 give 256 + 44 = 300.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would
  // overflow a signed int.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Five bytes are the two letters, the two length bytes and the byte at offset 4 that opens the
// body. Frames that fail this get no short reply.
bool CarriesZ8(const CommClientSlot* slot) {
  return slot->received >= 5 && slot->receive[0] == 'Z' && slot->receive[1] == '8';
}

// The request's body (from the command byte) and its length as the frame
// states it, cut to what arrived.
struct Body {
  const uint8_t* data;
  size_t length;
};
Body RequestBody(const CommClientSlot* slot) {
  // With 20 bytes received, 16 lie behind the header: a stated length of 30 is cut to 16, while a
  // stated 10 stays 10 and the rest is ignored. Callers check for at least five bytes first,
  // because the length field is read unconditionally.
  size_t stated = Be16(slot->receive + 2);
  size_t arrived = slot->received > 4 ? slot->received - 4u : 0u;
  return {slot->receive + 4, stated < arrived ? stated : arrived};
}

// Command bytes a request kind may carry.
bool CommandAllowed(uint8_t kind, uint8_t command) {
  // The command only has to fall in the same group as the kind, not equal it; Carry then goes by
  // the kind alone.
  if (kind >= 2 && kind <= 4) return command >= 2 && command <= 4;
  if (kind >= 5 && kind <= 8) return command >= 5 && command <= 8;
  return false;
}

CodeFileRecord* DownloadRecord(VmTaskSlot& slot, uint8_t fileKind) {
  if (fileKind == Z8CF_COD) return &slot.code;
  if (fileKind == Z8CF_UPD) return &slot.update;
  // Any other file kind ends in result 1, so a machine-memory image cannot be downloaded.
  return nullptr;
}

// A download request: the block {file kind, u32 length, name, data} must lie
// whole inside the body, else nothing is written.
uint16_t Download(VmTaskSlot& slot, uint8_t kind, const Body& body) {
  if (body.length < 2) return 1;
  CodeFileRecord* rec = DownloadRecord(slot, body.data[1]);
  if (!rec) return 1;
  // Creating and checking need only the file kind; the length, name and data are parsed just for
  // kind 3, which appends.
  if (kind == 2) return static_cast<uint16_t>(CreateDownloadFile(rec, slot.baseName));
  if (kind == 4) return static_cast<uint16_t>(CheckDownloadFile(rec, slot.baseName));
  if (body.length < 7) return 1;
  uint32_t length = Be32(body.data + 2);
  // The name starts at offset 6, after the command, the file kind and the four length bytes. Its
  // zero must lie inside the body and within 255 bytes. The name is only skipped: the file goes by
  // the slot's base name.
  size_t scan = body.length - 6 < kNameScan ? body.length - 6 : kNameScan;
  const void* end = std::memchr(body.data + 6, 0, scan);
  if (!end) return 1;
  size_t dataAt = static_cast<size_t>(static_cast<const uint8_t*>(end) - body.data) + 1;
  // Subtracting cannot wrap, as the zero was found inside the body, whereas adding dataAt to a
  // huge length could. With a zero at offset 8 in a body of 20, data starts at 9 and at most 11
  // bytes are accepted.
  if (length > body.length - dataAt) return 1;
  return static_cast<uint16_t>(AppendDownloadFile(rec, body.data + dataAt, length, slot.baseName));
}

// The start text of a stop, start or online-change request (at most 255
// characters, ended by its zero or by the body).
StartRequest ParseStart(const Body& body, char* text) {
  StartRequest r;
  // Flags the body is too short to hold count as 0, so a bare command byte gives a cold start with
  // empty text.
  r.warm = body.length > 1 && body.data[1] ? 1 : 0;
  r.startStopped = body.length > 2 && body.data[2] ? 1 : 0;
  size_t n = 0;
  // Stopping at kStartTextMax leaves room for the zero, so the caller's buffer must hold
  // kStartTextMax + 1 characters.
  for (size_t i = 3; i < body.length && n < kStartTextMax && body.data[i]; ++i) text[n++] = static_cast<char>(body.data[i]);
  text[n] = '\0';
  r.startText = text;
  return r;
}

// Stopping task 0 stops the whole application: the other tasks that have a machine go first, and
// only task 0's own result is answered.
uint16_t StopRequestOf(uint32_t task) {
  if (task != 0) return StopVmTask(task);
  for (uint32_t t = 1; t < TaskCount() && t < RT_MAX_TASKS; ++t) {
    if (VmSlotMachine(g_vmTaskSlots[t])) StopVmTask(t);
  }
  return StopVmTask(0);
}

uint16_t Carry(uint32_t task, uint8_t kind, const Body& body) {
  VmTaskSlot& slot = g_vmTaskSlots[task];
  if (kind <= 4) return Download(slot, kind, body);
  // The request points into this buffer, so its start text is valid only until Carry returns.
  char text[kStartTextMax + 1];
  StartRequest request = ParseStart(body, text);
  switch (kind) {
    case 5:
      return StopRequestOf(task);
    case 6:
    case 7:
      // A start only clears the shared block when the machine may start.
      if (task == 0 && !VmSlotMachine(slot)) ClearSharedBlock();
      return StartApplication(task, request, kind == 7 ? 1 : 0);
    default:
      return ApplyOnlineChange(task, request);
  }
}

std::atomic<RuntimeMessageSink> g_sink{nullptr};

}  // namespace

void SetRuntimeMessageSink(RuntimeMessageSink sink) { g_sink.store(sink); }
void PostRuntimeMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  // The sink is loaded once, so the pointer tested is the one called even if another thread
  // replaces it meanwhile. Without a sink the message is dropped.
  if (RuntimeMessageSink sink = g_sink.load()) sink(message, wParam, lParam);
}

void ClearSharedBlock() { MtshClearBlock(); }

void HandleTaskRequest(CommServer* server, Z8STR_DBTABLE* db, uint16_t client, uint16_t eventPort) {
  CommClientSlot* slot = CommServerSlot(server, client);
  if (!slot) return;
  bool taken = (slot->flags & (Z8CS_IN_USE | Z8CS_READY)) == (Z8CS_IN_USE | Z8CS_READY) && slot->received >= 5 &&
               slot->receive[4] == Z8RK_MONITOR;
  if (taken && SlotCanReply(slot)) {
    Body body = RequestBody(slot);
    uint8_t* r = ReplyScratch();
    uint32_t n = DispatchRequest(db, body.data + 1, body.length - 1, r + 5, eventPort);
    if (n > Z8_DISPATCH_REPLY_MAX) n = Z8_DISPATCH_REPLY_MAX;
    r[0] = slot->receive[0];
    r[1] = slot->receive[1];
    // The length counts the kind byte as well as the n bytes behind it: for n = 10 it states 11,
    // and 15 bytes are placed with the four header bytes.
    r[2] = static_cast<uint8_t>((n + 1) >> 8);
    r[3] = static_cast<uint8_t>(n + 1);
    r[4] = Z8RK_MONITOR;
    (void)PlaceReply(slot, r, static_cast<uint16_t>(n + 5));
    return;
  }
  if (CarriesZ8(slot)) (void)PlaceShortReply(slot, Z8RK_MONITOR, 1);
}

void ServiceTask(uint32_t task) {
  if (task >= RT_MAX_TASKS || !g_vmTaskSlots[task].server) return;
  PollCommServer(g_vmTaskSlots[task].server);
  ServePendingRequests(task);
}

void ServePendingRequests(uint32_t task) {
  if (task >= RT_MAX_TASKS) return;
  VmTaskSlot& slot = g_vmTaskSlots[task];
  CommServer* server = slot.server;
  if (!server) return;
  uint16_t client = 0;
  while (uint8_t kind = GetPendingRequest(server, &client)) {
    CommClientSlot* cs = CommServerSlot(server, client);
    if (!cs) break;
    if (kind == Z8RK_MONITOR) {
      SetDiscoveryEventPort(slot.eventPort);
      // The machine is fetched only under the mutex, because a failed online change releases it
      // while holding the same one. If the wait runs out, the client gets result 1.
      if (VmLockTask(slot, kMutexWaitMs)) {
        HandleTaskRequest(server, VmSlotMachine(slot), client, slot.eventPort);
        VmUnlockTask(slot);
      } else if (CarriesZ8(cs)) {
        (void)PlaceShortReply(cs, Z8RK_MONITOR, 1);
      }
    } else if (kind != Z8RK_SERIAL_OTHER && kind != Z8RK_TCP_OTHER && CarriesZ8(cs)) {
      // A request that fails a check below is answered with 1. The mutex is not taken here;
      // ApplyOnlineChange locks it itself.
      uint16_t result = 1;
      Body body = RequestBody(cs);
      bool complete = (cs->flags & (Z8CS_IN_USE | Z8CS_READY)) == (Z8CS_IN_USE | Z8CS_READY);
      if (kind >= 2 && kind <= 8 && complete && body.length >= 1 && CommandAllowed(kind, body.data[0])) {
        result = Carry(task, kind, body);
      }
      (void)PlaceShortReply(cs, kind, result);
    }
    // Requests that earned no reply are cleared too.
    ClearServedRequest(cs);
  }
}
