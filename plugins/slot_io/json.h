// The reader of the small JSON texts that boards and channels carry as their
// parameters. It reads from a character stream (made from the zero-terminated
// text, with the classic locale) and builds a tree of values; callers look
// keys up in the top-level object. Bad input is a false result, never an
// exception; nesting deeper than kJsonMaxDepth fails the parse.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace slotio {

constexpr int kJsonMaxDepth = 64;

struct JsonValue;
using JsonObject = std::map<std::string, JsonValue*>;  // owns its values
using JsonArray = std::vector<JsonValue*>;             // owns its values

struct JsonValue {
  enum Type : uint32_t { kNumber = 0, kString = 1, kBool = 2, kNull = 3, kArray = 4, kObject = 5, kInvalid = 6 };

  JsonValue() : number(0.0) {}
  ~JsonValue() { Clear(); }
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  // Destroys what the payload owns; the value becomes invalid.
  void Clear();

  uint32_t type = kInvalid;
  union {
    double number;
    std::string* text;
    bool flag;
    JsonArray* array;
    JsonObject* object;
  };
};
static_assert(sizeof(JsonValue) == 16);

// Destroys every value of the object and empties it.
void ClearJsonObject(JsonObject& object);

// Skips white space, then matches `token` exactly; a failed match gives back
// the characters it read (only the white space stays consumed).
bool MatchJsonToken(const char* token, std::istream& in);
bool ParseJsonString(std::istream& in, std::string& text);
bool ParseJsonValue(std::istream& in, JsonValue& value);
bool ParseJsonObject(std::istream& in, JsonObject& object);

// A whole parameter text: `length` bytes at most, up to its first zero.
// Answers false when it does not parse; members read before a failure stay.
bool ParseJsonText(const char* text, size_t length, JsonObject& object);

// The number under `key` of a parsed object, or null.
const double* JsonNumber(const JsonObject& object, const char* key);
// The text under `key` of a parsed object, or null.
const std::string* JsonText(const JsonObject& object, const char* key);

}  // namespace slotio
