// A small JSON reader for the web news answers and their cache: UTF-8 bytes in, a tree of
// values out, nesting bounded so hostile input cannot run the stack away. Pure: any thread.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
  enum Kind { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };
  int kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8, escapes decoded
  std::vector<JsonValue> elements;
  std::vector<std::pair<std::string, JsonValue>> members;  // document order, duplicates kept
};

// At most this many values nest, the innermost scalar included.
constexpr int kJsonMaxDepth = 32;

struct JsonReader {
  const char* cursor = nullptr;
  const char* end = nullptr;
  int depth = 0;
};

// One value at the cursor; on failure the output holds a partial tree the caller drops.
bool parseJsonValue(JsonReader& reader, JsonValue& out);
// Exactly one value with optional whitespace around it; a leading byte-order mark is skipped.
bool parseJsonDocument(const std::string& bytes, JsonValue& out);
// The first member with exactly this key, or null unless the value is an object.
const JsonValue* jsonMember(const JsonValue& value, const std::string& name);
// The member's text when it is a string; empty otherwise.
std::string jsonString(const JsonValue& object, const std::string& name);
