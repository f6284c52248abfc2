// corvanesharedmem: the typed exchange areas that the runtime shares with the
// HMI. An area is a named shared-memory object with the mutex
// "<name>.mutex", the same objects a Shm2 group of that name maps in the
// runtime, whichever of the two starts first. Every copy takes the mutex
// with a bounded wait and goes through the object's descriptor, so a peer
// that holds the mutex or shrinks the object makes a call fail, never hang
// or fault.
//
// Results: 0 or positive on success, negative on failure.
#pragma once

#include <cstdint>

extern "C" {

enum {
  CVN_ERR_HANDLE = -1,    // no area has this handle
  CVN_ERR_OUTSIDE = -2,   // offset and count reach outside the area
  CVN_ERR_BUSY = -3,      // the area's mutex was not had in time
  CVN_ERR_SHRUNK = -4,    // the object is shorter than the area (a peer shrank it)
  CVN_ERR_LINK = -5,      // the area could not be linked or created
  CVN_ERR_ARGUMENT = -6,  // a null pointer, a size of 0, an unknown mode or name
  CVN_ERR_HANDLES = -7,   // every handle is in use
};

// What CVN_LinkCreateSharedMem does: link an area some program holds, or
// link it or create it fresh (zero bytes) when none does.
enum { CVN_LINK_ONLY = 0, CVN_LINK_OR_CREATE = 1 };

// Opens the area `name` (UTF-16, zero-terminated within 240 units) of `size`
// bytes and stores its handle (1 and up) in *handle.
int32_t CVN_LinkCreateSharedMem(const char16_t* name, uint32_t size, int32_t mode, uint16_t* handle);
// Copies `count` bytes between the area at `offset` and the buffer.
int32_t CVN_ReadFromSharedMem(uint16_t handle, int64_t offset, void* buffer, uint32_t count);
int32_t CVN_WriteToSharedMem(uint16_t handle, int64_t offset, const void* buffer, uint32_t count);
// Closes a handle (the area ends with its last holder in any program).
int32_t CVN_CloseSharedMem(uint16_t handle);

}  // extern "C"
