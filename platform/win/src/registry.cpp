/*
 * Looks up a string value in a text file of bracketed keys and name=value lines, found in the root
 * folder whatever the case of its name. The file is scanned from the top at each call, so an edit
 * shows at the next lookup and nothing is cached. The product name alone has a fallback, the
 * system's release file, used when the text file gives no answer.
 */
#include "platform/registry.h"

#include <strings.h>

#include <fstream>

#include "platform/paths.h"

namespace platform {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Takes off one local-machine prefix in any letter case: hklm\SOFTWARE\X gives SOFTWARE\X. A key
// of another hive stays whole.
std::string StripHive(std::string key) {
  static const char* hives[] = {"HKEY_LOCAL_MACHINE\\", "HKLM\\"};
  for (const char* h : hives) {
    size_t n = std::char_traits<char>::length(h);
    if (key.size() >= n && ::strncasecmp(key.c_str(), h, n) == 0) return key.substr(n);
  }
  return key;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

bool OsPrettyName(std::string* out) {
  std::ifstream f("/etc/os-release");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      *out = Unquote(Trim(line.substr(12)));
      return !out->empty();
    }
  }
  return false;
}

}  // namespace

bool RegistryReadString(const std::string& key, const std::string& value, std::string* out) {
  std::string wanted = StripHive(key);
  std::string path = FindCaseInsensitive(RootFolder(), PLATFORM_REGISTRY_FILE);
  if (!path.empty()) {
    std::ifstream f(path);
    std::string line;
    bool inKey = false;
    while (std::getline(f, line)) {
      line = Trim(line);
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line.front() == '[' && line.back() == ']') {
        // Both sides lose their prefix, so a long and a short spelling match. A key may have
        // several sections; the first matching name wins.
        inKey = ::strcasecmp(StripHive(line.substr(1, line.size() - 2)).c_str(), wanted.c_str()) == 0;
        continue;
      }
      if (!inKey) continue;
      // Splits at the first '=', so the value may hold more of them.
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string name = Unquote(Trim(line.substr(0, eq)));
      if (::strcasecmp(name.c_str(), value.c_str()) == 0) {
        *out = Unquote(Trim(line.substr(eq + 1)));
        return true;
      }
    }
  }
  if (::strcasecmp(wanted.c_str(), "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion") == 0 &&
      ::strcasecmp(value.c_str(), "ProductName") == 0) {
    return OsPrettyName(out);
  }
  return false;
}

}  // namespace platform
