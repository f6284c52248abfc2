/*
 * Reads JSON by trial: ParseValue tries each kind of value in turn on the same stream, and
 * MatchJsonToken gives back the characters of a mismatch so that the next kind starts at the same
 * place. ParseValue and ParseObject call each other for nested data and pass a depth that bounds
 * the recursion. The tree is held by raw owning pointers, so whatever leaves it must go through
 * Clear or ClearJsonObject. A value gets its type only when it has parsed, and stays kInvalid
 * otherwise.
 */
#include "json.h"

#include <cstring>
#include <locale>
#include <sstream>

namespace slotio {

void ClearJsonObject(JsonObject& object) {
  for (auto& [key, value] : object) delete value;
  object.clear();
}

void JsonValue::Clear() {
  // The type says which union member is live, so it must be read before it is reset below.
  // Deleting an element runs its destructor, which calls Clear again and so frees the whole
  // subtree.
  switch (type) {
    case kString: delete text; break;
    case kArray:
      for (JsonValue* e : *array) delete e;
      delete array;
      break;
    case kObject:
      ClearJsonObject(*object);
      delete object;
      break;
    default: break;
  }
  type = kInvalid;
  number = 0.0;
}

bool MatchJsonToken(const char* token, std::istream& in) {
  in >> std::ws;
  const size_t n = std::strlen(token);
  for (size_t i = 0; i < n; ++i) {
    if (in.eof() || in.fail()) return false;
    int c = in.get();
    if (c != static_cast<unsigned char>(token[i])) {
      if (c != std::char_traits<char>::eof()) in.putback(static_cast<char>(c));
      // Characters go back in reverse order. For "true" against "trap", 'a' is returned first,
      // then 'u' is not involved, only the matched 'r' and 't'.
      for (size_t k = i; k > 0; --k) in.putback(token[k - 1]);
      return false;
    }
  }
  return true;
}

// Only the opening quote is matched with white space skipped; get() then keeps every blank inside
// the string. Without a closing quote the result is false and the characters read stay consumed.
bool ParseJsonString(std::istream& in, std::string& text) {
  text.clear();
  if (!MatchJsonToken("\"", in)) return false;
  bool closed = false;
  while (in.good()) {
    int c = in.get();
    if (c == std::char_traits<char>::eof()) break;
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\') {
      int e = in.get();
      if (e == std::char_traits<char>::eof()) break;
      switch (e) {
        case '"': case '/': case '\\': text += static_cast<char>(e); break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        default:
          // Kept as written, backslash and all (no Unicode escapes).
          text += '\\';
          text += static_cast<char>(e);
          break;
      }
      continue;
    }
    text += static_cast<char>(c);
  }
  return !in.fail() && closed;
}

namespace {

bool ParseObject(std::istream& in, JsonObject& object, int depth);

bool ParseValue(std::istream& in, JsonValue& value, int depth) {
  value.Clear();
  // The top-level object has depth 0 and its members share that depth, so a value 64 levels
  // further down still parses and one at 65 fails.
  if (depth > kJsonMaxDepth) return false;
  std::string text;
  if (ParseJsonString(in, text)) {
    value.type = JsonValue::kString;
    value.text = new std::string(std::move(text));
    return true;
  }
  double d = 0.0;
  in >> std::ws;
  if (in >> d) {
    value.type = JsonValue::kNumber;
    value.number = d;
    return true;
  }
  // The failed number leaves the stream's fail bit set, and MatchJsonToken refuses a failed
  // stream, so without this no later kind could match.
  in.clear();
  if (MatchJsonToken("true", in)) {
    value.type = JsonValue::kBool;
    value.flag = true;
    return true;
  }
  if (MatchJsonToken("false", in)) {
    value.type = JsonValue::kBool;
    value.flag = false;
    return true;
  }
  if (MatchJsonToken("null", in)) {
    value.type = JsonValue::kNull;
    return true;
  }
  if (in.peek() == '[') {
    MatchJsonToken("[", in);
    auto* array = new JsonArray;
    do {
      auto* e = new JsonValue;
      // A failed element ends the loop without failing the array, which is how "[]" gives an empty
      // one: no element parses, then "]" matches.
      if (!ParseValue(in, *e, depth + 1)) {
        delete e;
        break;
      }
      array->push_back(e);
    } while (MatchJsonToken(",", in));
    if (MatchJsonToken("]", in)) {
      value.type = JsonValue::kArray;
      value.array = array;
      return true;
    }
    for (JsonValue* e : *array) delete e;
    delete array;
  }
  auto* object = new JsonObject;
  if (ParseObject(in, *object, depth + 1)) {
    value.type = JsonValue::kObject;
    value.object = object;
    return true;
  }
  ClearJsonObject(*object);
  delete object;
  return false;
}

bool ParseObject(std::istream& in, JsonObject& object, int depth) {
  ClearJsonObject(object);
  if (depth > kJsonMaxDepth) return false;
  if (!MatchJsonToken("{", in)) return false;
  if (MatchJsonToken("}", in)) return true;
  for (;;) {
    std::string key;
    if (!ParseJsonString(in, key) || !MatchJsonToken(":", in)) return false;
    auto* value = new JsonValue;
    if (ParseValue(in, *value, depth)) {
      // A new key starts with a null slot, for which the delete does nothing. {"a":1,"a":2} leaves
      // a single member holding 2.
      JsonValue*& slot = object[key];
      delete slot;  // a repeated key replaces the earlier value
      slot = value;
      if (MatchJsonToken(",", in)) continue;
    } else {
      delete value;
    }
    return MatchJsonToken("}", in);
  }
}

}  // namespace

bool ParseJsonValue(std::istream& in, JsonValue& value) { return ParseValue(in, value, 0); }

bool ParseJsonObject(std::istream& in, JsonObject& object) { return ParseObject(in, object, 0); }

bool ParseJsonText(const char* text, size_t length, JsonObject& object) {
  ClearJsonObject(object);
  if (!text) return false;
  std::istringstream in(std::string(text, strnlen(text, length)));
  // Numbers must use '.' as the decimal point whatever the process's global locale is.
  in.imbue(std::locale::classic());
  return ParseJsonObject(in, object);
}

const double* JsonNumber(const JsonObject& object, const char* key) {
  auto it = object.find(key);
  // The type test must come first, because the union's number has meaning for kNumber alone. The
  // pointer returned leads into the tree and dies with the value.
  if (it == object.end() || it->second->type != JsonValue::kNumber) return nullptr;
  return &it->second->number;
}

const std::string* JsonText(const JsonObject& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->second->type != JsonValue::kString) return nullptr;
  return it->second->text;
}

}  // namespace slotio
