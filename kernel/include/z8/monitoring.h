// Monitoring and debug requests of the workbench: up to 255 small reads in
// one request, answered in request order in one reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/z8plugin.h"

// The reply data area: the answer count and at most 64998 bytes of answers.
#define Z8_MONITOR_REPLY_SIZE 64999u
#define Z8_MONITOR_ROOM 64998u

// Serves the request data (`length` bytes: N, then N sub-requests) into
// `reply` (Z8_MONITOR_REPLY_SIZE bytes). Answers the bytes written (at least
// 1), or 0 when the request failed. `db` is null when the task has no
// virtual machine. Runs between cycles (under the task mutex).
uint16_t InterpretRequest(Z8STR_DBTABLE* db, const uint8_t* request, size_t length, uint8_t* reply);
