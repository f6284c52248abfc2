// The JSON reader of the board and channel parameters.
#include <gtest/gtest.h>

#include <sstream>

#include "json.h"

namespace slotio {
namespace {

struct Parsed {
  bool ok;
  JsonObject object;
  ~Parsed() { ClearJsonObject(object); }
};

void Parse(const std::string& text, Parsed* p) { p->ok = ParseJsonText(text.c_str(), text.size() + 1, p->object); }

TEST(JsonReader, Objects) {
  struct Case {
    const char* text;
    bool ok;
    size_t members;
  } cases[] = {
      {"{}", true, 0},
      {"  { \t\n }", true, 0},
      {"{\"a\": 1}", true, 1},
      {"{\"a\": 1, \"b\": \"x\", \"c\": true, \"d\": false, \"e\": null, \"f\": [1, 2], \"g\": {\"h\": 1}}", true, 7},
      {"{\"a\": 1,}", false, 1},      // a key must follow a comma
      {"{\"a\": }", true, 0},         // a member without a value is dropped
      {"{\"a\": 1", false, 1},        // ends before the closing brace
      {"{\"a\" 1}", false, 0},
      {"{a: 1}", false, 0},
      {"", false, 0},
      {"[1]", false, 0},
      {"{\"a\": TRUE}", false, 0},    // tokens are case-sensitive
      {"{\"a\": tru}", false, 0},
      {"{\"a\": [1, 2,]}", true, 1},  // a failed element ends the list
      {"{\"a\": [1 2]}", false, 0},
      {"{\"a\": \"unterminated}", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p;
    Parse(c.text, &p);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.object.size(), c.members);
  }
}

TEST(JsonReader, Values) {
  Parsed p;
  Parse("{\"n\": 1e3, \"big\": 4294967295, \"s\": \"x\\u0041\", \"e\": \"\\\"\\/\\\\\\b\\f\\n\\r\\t\", "
        "\"arr\": [ ], \"list\": [1, \"two\", [3], {\"k\": null}], \"same\": 1, \"same\": 2, \"neg\": -2.5, "
        "\"plus\": +4, \"t\": true}",
        &p);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(*JsonNumber(p.object, "n"), 1000.0);
  EXPECT_EQ(*JsonNumber(p.object, "big"), 4294967295.0);
  EXPECT_EQ(*p.object["s"]->text, "x\\u0041");
  EXPECT_EQ(p.object["s"]->text->size(), 7u);
  EXPECT_EQ(*p.object["e"]->text, "\"/\\\b\f\n\r\t");
  EXPECT_EQ(p.object["arr"]->type, JsonValue::kArray);
  EXPECT_TRUE(p.object["arr"]->array->empty());
  const JsonArray& list = *p.object["list"]->array;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1]->type, JsonValue::kString);
  EXPECT_EQ(list[2]->type, JsonValue::kArray);
  EXPECT_EQ(list[3]->type, JsonValue::kObject);
  EXPECT_EQ(list[3]->object->at("k")->type, JsonValue::kNull);
  EXPECT_EQ(*JsonNumber(p.object, "same"), 2.0);
  EXPECT_EQ(*JsonNumber(p.object, "neg"), -2.5);
  EXPECT_EQ(*JsonNumber(p.object, "plus"), 4.0);
  EXPECT_EQ(p.object["t"]->type, JsonValue::kBool);
  EXPECT_TRUE(p.object["t"]->flag);
  EXPECT_EQ(JsonNumber(p.object, "s"), nullptr);
  EXPECT_EQ(JsonNumber(p.object, "missing"), nullptr);
}

TEST(JsonReader, TokensGiveBackWhatTheyRead) {
  std::istringstream in("  tru x");
  EXPECT_FALSE(MatchJsonToken("true", in));
  EXPECT_EQ(in.tellg(), 2);  // only the white space is consumed
  EXPECT_TRUE(MatchJsonToken("tru", in));
  EXPECT_TRUE(MatchJsonToken("x", in));
  std::istringstream end("tr");
  EXPECT_FALSE(MatchJsonToken("true", end));
}

// Deep nesting fails the parse instead of the stack; a length bounds the text.
TEST(JsonReader, BoundsOnDepthAndLength) {
  std::string deep = "{\"a\": ";
  for (int i = 0; i < 100000; ++i) deep += "[";
  Parsed p;
  Parse(deep, &p);
  EXPECT_FALSE(p.ok);
  std::string nested = "{\"a\": [[[[1]]]]}";
  Parse(nested, &p);
  EXPECT_TRUE(p.ok);
  JsonObject o;
  EXPECT_FALSE(ParseJsonText("{\"a\": 1}", 7, o));  // the closing brace lies beyond the length
  EXPECT_TRUE(ParseJsonText("{\"a\": 1}xyz", 8, o));
  ClearJsonObject(o);
}

}  // namespace
}  // namespace slotio
