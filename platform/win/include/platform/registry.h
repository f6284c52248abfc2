// Registry values on Linux: a small text file "registry.txt" in the root
// folder, written like a .reg export:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Kestrune\OS]
//   HWID=XP-8000
//
// Keys and value names match case-insensitively; keys may be given with or
// without the "HKEY_LOCAL_MACHINE\" prefix.
#pragma once

#include <string>

namespace platform {

#define PLATFORM_REGISTRY_FILE "registry.txt"

// Reads a string value under HKEY_LOCAL_MACHINE. The Windows product name
// ("SOFTWARE\Microsoft\Windows NT\CurrentVersion", "ProductName") falls back
// to the system's own name when the file does not hold it.
bool RegistryReadString(const std::string& key, const std::string& value, std::string* out);

}  // namespace platform
