// Paths that application code names: drive-rooted ones below the root
// folder, relative ones below the working folder, none outside them.
#pragma once

#include <cstring>
#include <string>

#include "platform/paths.h"
#include "stdlib_internal.h"

namespace z8std {

// The file path of a STRING argument: its characters up to the first zero
// byte through the path rule; "" when refused.
inline std::string PathOf(const Z8String* s) {
  StrText t = TextOf(s);
  std::string raw(t.p, strnlen(t.p, t.n));
  return raw.empty() ? std::string() : platform::MapWindowsPath(raw);
}

}  // namespace z8std
