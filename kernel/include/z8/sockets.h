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

// ---- Socket functions of the kernel and the library ------------------------
// Every socket below is a handle of the table above; sockets are non-blocking
// and never wait. Errors read as the Windows socket numbers the system knows.

#define Z8_WSAEWOULDBLOCK 10035

// The last socket error (errno) as a Windows socket error number: EAGAIN,
// EWOULDBLOCK and EINPROGRESS read as 10035.
int SocketLastError();
int SocketErrorNumber(int err);

// Zero-time-out poll as the system's select reports it: bits 1 readable
// (data, a closed or reset connection, a waiting client), 2 writable, 4
// exception. A non-blocking connect that failed shows as an exception, never
// as writable. -1 when the handle names no socket or the poll fails.
enum : uint8_t { Z8_POLL_READ = 1, Z8_POLL_WRITE = 2, Z8_POLL_EXCEPT = 4 };
int SocketPoll(uint32_t handle, uint8_t wanted);

// One non-blocking send; the bytes sent, or -1 with `*error` the Windows
// number (10035 when nothing could be sent now). A closed peer never raises
// a signal.
int SocketSend(uint32_t handle, const void* data, int n, int* error);

// Polls with a zero time-out and reads at most `wanted` bytes. `*closed` is 1
// when the poll fails, the peer has closed or the read fails other than with
// 10035.
uint16_t ReceiveWithTimeout(uint32_t handle, uint16_t wanted, uint8_t* buffer, uint8_t* closed);

// A listening TCP socket on any local address at `port`; 0 on success, 1 on
// failure (nothing left open). Prints the server's name and address once per
// process and its port on every success.
int OpenServerSocket(uint16_t port, int backlog, uint32_t* socket);

// Accepts one waiting connection of a listening socket, non-blocking with
// TCP_NODELAY; its handle, or Z8_NO_SOCKET when none waits.
uint32_t AcceptTcpClient(uint32_t listener);

// Starts a non-blocking TCP connect; 0 with `*pending` 0 when connected, 0
// with `*pending` 1 when the connection completes later, 1 on failure
// (`*socket` Z8_NO_SOCKET), 2 while the host name is not resolved yet
// (nothing opened: ask again later).
int ConnectTcpClient(const char* host, uint16_t port, uint32_t* socket, uint8_t* pending);
#define Z8_CONNECT_NAME_PENDING 2

// A non-blocking UDP socket, bound to any local address at `port` unless it
// is 0; 0 on success, 1 on failure (`*socket` Z8_NO_SOCKET).
int OpenUdpSocket(uint16_t port, uint32_t* socket);

// "host" or "host:port" (a colon counts only in a text shorter than 64
// characters): writes the host's IPv4 address in network byte order to
// `*address` and answers the port (`defaultPort` without a colon). The
// address is 0 when the host does not resolve (yet: then `*namePending`,
// when given, is true) or the port passes 65535; nothing may be sent to
// address 0.
uint16_t ParseHostPort(uint32_t* address, const char* text, uint16_t defaultPort, bool* namePending = nullptr);

// The IPv4 address (network byte order) of a host name or dotted address,
// never waiting: a name is resolved on the runtime's resolver thread
// (platform/resolver.h), and reads as not resolved until its answer is in.
enum Z8HostLookup { Z8_HOST_RESOLVED = 0, Z8_HOST_FAILED = 1, Z8_HOST_PENDING = 2 };
Z8HostLookup LookupHost(const char* host, uint32_t* address);
// True when LookupHost answers resolved.
bool ResolveHost(const char* host, uint32_t* address);
