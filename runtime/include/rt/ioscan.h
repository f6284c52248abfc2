// The I/O slot-scan service: a small TCP service on port 12024 that tells a
// remote tool which I/O modules sit in the controller's local slots (the
// controller model and one record per slot), or that it is busy while a task
// runs. It runs on a thread of its own until its stop byte is set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#define RT_IOSCAN_PORT 12024
#define RT_IOSCAN_MAX_SOCKETS 64   // the listener and the clients
#define RT_IOSCAN_MAX_SLOTS 64     // slot counts answered in full

struct IoScanService {
  std::atomic<uint8_t> stop{0};       // 1 ends the service
  std::atomic<int> listenSocket{-1};  // -1 once the service has ended
  // The task table as the busy test reads it: the task count and whether a
  // task's thread is alive. Null: the runtime's own (TaskCount and the
  // status table's alive fields).
  uint32_t (*taskCount)() = nullptr;
  bool (*taskAlive)(uint32_t task) = nullptr;
};

// The thread body: listens, serves and returns when the service ends (the
// stop byte, a failed poll, or an empty socket set). A failed bind or listen
// prints its line and returns at once.
void RunIoScanService(IoScanService* service);

// What a received segment asks: nothing (a malformed frame or an unknown
// command), its echo, or a slot scan.
enum class IoScanRequest { kDrop, kEcho, kScan };
IoScanRequest CheckIoScanFrame(const uint8_t* data, size_t size);

// The reply to a received segment (empty for none): the segment itself, the
// scan reply or the busy reply.
std::vector<uint8_t> IoScanReply(const IoScanService& service, const uint8_t* data, size_t size);
// The scan reply, or the busy reply while a task runs, or the 7-byte reply
// with status 2 when the slot count cannot be answered.
std::vector<uint8_t> BuildIoSlotScanReply(const IoScanService& service);
// Builds the scan reply and sends it on the client socket in one send.
void ReplyIoSlotScan(int client, const IoScanService& service);
