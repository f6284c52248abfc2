// The platform's named objects (platform/ipc.h) as handles of this layer:
// semaphores of count one, file mappings and mutexes shared by all processes
// of the machine, with the lifetime of their Windows counterparts. A process
// killed inside a transaction never leaves a semaphore taken.
#pragma once

#include <cstdint>
#include <string>

#include "card_driver/driver.h"
#include "platform/ipc.h"

namespace carddrv {

constexpr const char* kIpcNamespaceEnv = platform::ipc::kNamespaceEnv;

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
