// The event server of a task: up to four clients on TCP port 9001 + task
// index receive kernel events, trace lines and produced public variables in
// "Z8" frames of kind 18, each client acknowledging each frame.
//
// Each cycle the task thread scans the event definitions and polls the
// server; while a task has no machine the supervisor polls it. Events may be
// posted from any thread (the trace comes from the supervisor and the window
// too): a small lock per client slot guards its queues, its frame and its
// state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "z8/codefile.h"
#include "z8/database.h"
#include "z8/eventrecords.h"
#include "z8/events.h"

#define Z8_EVENT_SLOTS 4u
#define Z8_EVENT_HOOKS 8u
#define Z8_EVENT_BACKLOG 4
#define Z8_EVENT_KEEPALIVE_MS 2001u
#define Z8_EVENT_ACK_TIMEOUT_MS 3000u
#define Z8_EVENT_DRAIN 1024u
#define Z8_EVENT_MAX_ACCEPTS 9u

// Called with every event posted (class, code, data length, data).
typedef void (*EventHook)(uint8_t cls, uint8_t code, uint8_t length, const void* data);

// Change-flag bits of a server.
enum : uint16_t {
  Z8ES_SUBSCRIPTION_CHANGED = 0x0001,  // a client gained a class or dropped to none
  Z8ES_PRODUCING = 0x0002              // the machine produces its public variables
};

// Subscription-mask bits beyond the four classes.
enum : uint16_t {
  Z8EM_CLASSES = 0x000F,
  Z8EM_NO_ACK = 0x0020,       // frames follow each other without acknowledgements
  Z8EM_STATUS = 0x0040,       // the 8 status bytes behind each produced value record
  Z8EM_SKIP_255 = 0x0080      // events with code 255 are not queued
};

// Client-slot states.
enum : uint16_t { Z8ESS_FREE = 0, Z8ESS_IDLE = 1, Z8ESS_SENDING = 2, Z8ESS_WAITING = 3 };

struct EventSlotParams {
  uint32_t capacity[Z8_EVENT_QUEUES];    // channel bytes (raised to a multiple of 8)
  uint32_t identifier[Z8_EVENT_QUEUES];  // channel identifiers an acknowledgement names
  uint16_t ownPort;                      // 0: the slot takes its clients from the server
};

struct EventClientSlot {
  EventQueue channel[Z8_EVENT_QUEUES];    // class 1, 2, 4 (and 132), 8
  uint32_t identifier[Z8_EVENT_QUEUES];
  uint8_t* storage;                       // the channels' buffers, one after another
  uint32_t ownListener;                   // Z8_NO_SOCKET unless the slot has a port of its own
  uint32_t socket;                        // Z8_NO_SOCKET when free
  EventClientBuffer out;                  // frame buffer; client number, mask and largest frame
  uint16_t progress;                      // bytes sent or received of the frame
  uint16_t length;                        // bytes of the frame to send or to receive
  uint32_t timeStamp;                     // clock of the last frame sent
  EventHook hooks[Z8_EVENT_HOOKS];
  uint16_t state;                         // Z8ESS_*
  std::recursive_mutex lock;
};

struct EventServer {
  uint32_t slotStride;                    // bytes of one slot with its buffers
  uint16_t port;
  std::atomic<uint16_t> changeFlags;      // Z8ES_*
  uint32_t listener;                      // backlog 4
  EventHook hooks[Z8_EVENT_HOOKS];
  EventClientSlot slots[Z8_EVENT_SLOTS];
};

// ---- Server and slots ---------------------------------------------------------

// A task's server: listening on `port` (backlog 4), four slots with channels
// of 1024, 16, 32000 and 8000 bytes, identifiers 0. Null when the socket
// cannot be opened (nothing is kept). Installs the event trace.
EventServer* CreateEventServer(uint16_t port);
// Closes every socket abortively and frees the server (null: nothing). The
// task slots that hold it let go of it first, once no trace line is on its
// way into it.
void FreeEventServer(EventServer* server);

// Clears the slot, lays out its channels and opens its own listening socket
// (backlog 1) when a port is given. 0, or 1 when that socket cannot be
// opened. A slot made here is freed by FreeEventSlot.
int InitEventSlot(EventClientSlot* slot, const EventSlotParams& params);
void FreeEventSlot(EventClientSlot* slot);

// One step of the server with the clock in ms (nothing for null or a server
// without its listening socket): up to 9 accepts, each slot's state machine.
void PollEventServer(EventServer* server, uint32_t clock);

// Marks whether the machine's all-clients definitions are produced (status
// bit 0x0200 clear).
void EventServerSetProducing(EventServer* server, bool producing);

// Drops the value events (classes 4 and 132) queued for every client that
// no frame has taken yet: the values of an application that stopped do not
// follow its withdrawal (class 1, code 9) to the consumers.
void EventServerDropValues(EventServer* server);

// ---- Events --------------------------------------------------------------------

// Queues an event in the slot's channel of its class. 0 queued or not
// subscribed; 1 for a class without a channel or a full channel (the
// channel counts the loss).
int QueueEvent(EventClientSlot* slot, uint8_t cls, uint8_t code, uint8_t length, const void* data, uint32_t date,
               uint32_t ms);
// QueueEvent stamped with the local date and ms of the day.
int PostEvent(EventClientSlot* slot, uint8_t cls, uint8_t code, uint8_t length, const void* data);
// The server's hooks, then PostEvent into every slot with a client. 0, or
// the first non-zero result; 1 for a null server.
int LogKernelEvent(EventServer* server, uint8_t cls, uint8_t code, uint8_t length, const void* data);

// The kernel trace's sink: the text goes as class 8, code 1 (at most 255
// characters) to the server of the calling task thread, else task 0's.
void EventTraceSink(const char* text);

// ---- Produced public variables and the event scan ----------------------------------

#define Z8_EVENT_LONG_STRING 223u

// Clears table 32, tells the clients (class 1, code 8) and defines every
// produced variable of the code for all clients. 0, or 1 when one was
// refused (table full, a type without a value size, a dead band whose size
// is not the type's). `server` may be null.
uint16_t ProducePublicVariables(const CodeImage& code, Z8STR_DBTABLE* db, EventServer* server);

// The event scan of one cycle: queues a value event for every definition
// that changed. Answers the number of definitions reported or pending; 0
// for a null database or server or an empty table 32.
uint32_t ScanEventVariables(Z8STR_DBTABLE* db, EventServer* server, uint8_t produce);

// Whether the definition's value changed since it was last reported, by its
// dead bands.
bool EventValueChanged(const Z8STR_DBTABLE* db, const Z8EventDef* e);
