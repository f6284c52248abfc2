#pragma once

#include <cstdint>
#include <string>

namespace carddrv::detail {

// Opens (creating when missing) the shared-memory object of a POSIX name and
// takes its existence lock. The creator, who found no other holder, starts
// it fresh: `bytes` zero bytes. Answers the descriptor (-1 on failure; errno
// kept) and whether this call created it.
int OpenLockedObject(const std::string& posixName, uint32_t bytes, bool* created);

}  // namespace carddrv::detail
