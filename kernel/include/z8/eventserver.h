// The event server of a task: up to four clients on TCP port 9001 + task
// index receive kernel events, trace lines and produced public variables.
// Each cycle the task thread scans the event definitions and polls the
// server; while a task has no machine the supervisor polls it.
#pragma once

#include <cstdint>

#include "z8/database.h"

// Change-flag bits of a server.
enum : uint16_t {
  Z8ES_SUBSCRIPTION_CHANGED = 0x0001,  // a client gained a class or dropped to none
  Z8ES_PRODUCING = 0x0002              // the machine produces its public variables
};

// Marks whether the machine's all-clients definitions are produced (status
// bit 0x0200 clear).
void EventServerSetProducing(EventServer* server, bool producing);

// One step of the server with the clock in ms (nothing for null).
void PollEventServer(EventServer* server, uint32_t clock);

// The event scan of one cycle: queues a value event for every definition
// that changed. Answers the number of definitions reported or pending.
uint32_t ScanEventVariables(Z8STR_DBTABLE* db, EventServer* server, uint8_t produce);
