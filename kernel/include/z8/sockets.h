// The kernel's sockets as records of the database hold them.
//
// A record never holds a descriptor: it holds the 32-bit handle of an entry
// in this process-side table. A handle carries a generation, so a stale
// value (a closed socket, a record loaded from an image) never reaches a
// live socket: it names nothing and is ignored. Z8_NO_SOCKET is never a
// handle, nor is 0.
#pragma once

#include <cstdint>

#define Z8_NO_SOCKET 0xFFFFFFFFu

// Takes a socket into the table; its handle, or Z8_NO_SOCKET when the
// descriptor is negative or the table is full (the socket is then left to
// the caller).
uint32_t SocketAdd(int fd);

// The descriptor of a live handle, or -1.
int SocketFd(uint32_t handle);

// Closes the socket abortively (linger on, time 0: the connection is reset,
// not drained) and frees its handle. Stale handles are ignored.
void SocketHardClose(uint32_t handle);
