// Named objects shared by all processes of the machine: semaphores of count
// one, file mappings and mutexes. A name maps one-to-one to a POSIX shared
// memory object "/NAME" ('\' becomes '_'), prefixed by "NS." when the
// environment variable CORVANE_IPC_NAMESPACE is set to NS.
//
// An object exists while some handle to it is open in some process, as on
// Windows: every handle holds a shared lock on the object, and the creator
// (who found no holder) starts the object fresh. The semaphore is a lock on
// the object that the kernel drops when its holder dies, so a process killed
// inside a transaction never leaves it taken.
#pragma once

#include <cstdint>
#include <string>

#include "card_driver/driver.h"

namespace carddrv {

constexpr const char* kIpcNamespaceEnv = "CORVANE_IPC_NAMESPACE";

std::string PosixObjectName(const std::string& name);

// Each returns 0 with the last error on failure; *existed tells (with the
// last error kErrorAlreadyExists) that the object was there already.
Handle CreateNamedSemaphore(const std::string& name, bool* existed);
Handle CreateNamedMutex(const std::string& name, bool* existed);
Handle CreateNamedMapping(const std::string& name, uint32_t bytes, bool* existed);

// Takes the semaphore, waiting without limit; false for a bad handle.
bool WaitSemaphore(Handle semaphore);
// Takes it when free at once.
bool TryWaitSemaphore(Handle semaphore);
bool ReleaseSemaphore(Handle semaphore);

// A writable view of a mapping; nullptr on failure.
void* MapView(Handle mapping);
bool UnmapView(void* view);

// Test control: the next `count` creations of `name` fail (count < 0: all).
void InjectNamedObjectFailure(const std::string& name, int count = -1);
void ClearNamedObjectFailures();

// Removes every shared-memory object of the current namespace (tests only;
// does nothing without a namespace).
void RemoveNamespaceObjects();

}  // namespace carddrv
