/*
 * Reads two identity strings from the registry into caller buffers through one shared helper.
 */
#include "rt/platform_id.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry.h"

namespace {

int ReadRegistryText(const char* key, const char* value, char* text, size_t size) {
  if (!text || size == 0) return -1;
  // Cleared before the read, so a failed lookup leaves an empty string.
  std::memset(text, 0, size);
  std::string v;
  if (!platform::RegistryReadString(key, value, &v)) return -1;
  if (v.size() > 256) v.resize(256);
  // Cuts to size - 1 characters: a 128-byte buffer keeps at most 127.
  std::snprintf(text, size, "%s", v.c_str());
  return 0;
}

}  // namespace

int GetControllerModel(char* text, size_t size) {
  return ReadRegistryText("SOFTWARE\\Kestrune\\OS", "HWID", text, size);
}

int GetWindowsProductName(char* text, size_t size) {
  return ReadRegistryText("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName", text, size);
}
