/*
 * Runs the JSON parser on small texts and checks the verdict first, then the tree it fills. The
 * tables go from whole-document acceptance to number text and string escapes; the last test walks
 * a tree through jsonMember and jsonString. Parsing is strict on structure, such as trailing
 * commas and text after the document, but lenient on numbers, so acceptance alone says nothing
 * about the value taken.
 */
#include <gtest/gtest.h>

#include "formats/json.h"

namespace {

// Wraps inner in that many arrays: nested(2, "1") is [[1]]. With an empty inner the innermost
// array is empty, so nested(32, "") is 32 values deep, while 31 levels around {"a":1} reach 33:
// the arrays, the object and its number.
std::string nested(int levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

TEST(Json, DocumentsAcceptedOrRefused) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{\"ok\":true}", true},
      {"{\"ok\":true,}", false},
      {"[1,]", false},
      {"[,1]", false},
      {"{,}", false},
      {"[]", true},
      {"{}", true},
      {" \t\r\n{\"a\":1} \n", true},
      {"{\"a\":1} x", false},
      {"{\"a\":1}{}", false},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{\"a\":1}", true},
      {"\xEF\xBB\xBF", false},
      {"\xEF\xBB", false},
      {"{\"a\" : [ 1 , 2 ] , \"b\" : { } }", true},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"{\"a\":}", false},
      {"[1 2]", false},
      // truncations
      {"{\"a\":1", false},
      {"{\"a\":", false},
      {"{\"a\"", false},
      {"{\"a", false},
      {"[1,", false},
      {"[", false},
      {"\"abc", false},
      {"\"abc\\", false},
      {"\"\\u12", false},
      {"tru", false},
      {"nul", false},
      {"fals", false},
      {"trux", false},
      // literals may run straight into what follows; the document rule refuses the rest
      {"truex", false},
      {"[true,false,null]", true},
      // numbers: lenient text, a lone minus fails
      {"-", false},
      {"[-]", false},
      {"-5", true},
      {"5e", true},
      {"+1", true},
      {".5", true},
      {"1-2", true},
      {"x", false},
      // raw control bytes inside strings fail, escaped ones do not
      {"\"a\tb\"", false},
      {"\"a\nb\"", false},
      {"\"a\\tb\\n\"", true},
      {"\"\\x\"", false},
      {"\"\\ud83d\\ude00\"", true},
      {"\"\\ude00\"", false},
      {"\"\\ud83d\"", false},
      {"\"\\ud83dx\"", false},
      {"\"\\ud83d\\n\"", false},
      {"\"\\ud83d\\u0041\"", false},
      {"\"\\ud83d\\ud83d\"", false},
      {"\"\\uZZZZ\"", false},
      // depth: 32 nested values at most, the innermost scalar included
      {nested(32, ""), true},
      {nested(33, ""), false},
      {nested(31, "1"), true},
      {nested(32, "1"), false},
      {nested(31, "{}"), true},
      {nested(31, "{\"a\":1}"), false},
      {nested(5000, ""), false},
  };
  for (const Case& c : cases) {
    JsonValue v;
    // The message is cut because the 5000-level row is 10000 bytes long.
    EXPECT_EQ(parseJsonDocument(c.text, v), c.ok) << c.text.substr(0, 80);
  }
}

// A number takes the longest beginning that reads as one and drops the rest of its number bytes:
// "5e" gives 5 and "1-2" gives 1. With no such beginning, as in "e" or "--3", the value is 0 and
// the document still passes; a lone minus is refused instead.
TEST(Json, NumbersTakeTheirValidBeginning) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"0", 0},   {"-5", -5},    {"5e", 5},     {"+1", 1},     {".5", 0.5},   {"1.5e3", 1500},
      {"1-2", 1}, {"-1.25", -1.25}, {"2E2", 200}, {"e", 0},      {"--3", 0},    {"12345678901234567890", 12345678901234567890.0},
  };
  for (const Case& c : cases) {
    JsonValue v;
    ASSERT_TRUE(parseJsonDocument(c.text, v)) << c.text;
    EXPECT_EQ(v.kind, JsonValue::Number) << c.text;
    EXPECT_DOUBLE_EQ(v.number, c.value) << c.text;
  }
  // The taken text ends where the number bytes end, not at the end of the input.
  JsonValue v;
  ASSERT_TRUE(parseJsonDocument("[7,8]", v));
  ASSERT_EQ(v.elements.size(), 2u);
  EXPECT_EQ(v.elements[0].number, 7);
  EXPECT_EQ(v.elements[1].number, 8);
}

// The four-digit escapes come out as UTF-8, with rows on both sides of each length change: 7f is
// one byte, 80 and 7ff two, 800 and ffff three. A surrogate pair joins into one code point: d83d
// gives 0x3d * 0x400, de00 adds 0x200, and with 0x10000 the sum is 0x1f600, four bytes.
TEST(Json, StringEscapesDecode) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u0041\\u00e9\\u00E9\"", "A\xC3\xA9\xC3\xA9"},
      {"\"\\u4e2d\"", "\xE4\xB8\xAD"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\\u007f\\u0080\\u07ff\\u0800\\uffff\"", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\uD800\\uDC00\\uDBFF\\uDFFF\"", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"\"\xE4\xB8\xAD\xFF raw\"", "\xE4\xB8\xAD\xFF raw"},  // bytes pass unchecked
      {"\"\"", ""},
  };
  for (const Case& c : cases) {
    JsonValue v;
    ASSERT_TRUE(parseJsonDocument(c.text, v)) << c.text;
    EXPECT_EQ(v.kind, JsonValue::String);
    EXPECT_EQ(v.text, c.value) << c.text;
  }
}

TEST(Json, TreeMembersAndStrings) {
  JsonValue v;
  ASSERT_TRUE(parseJsonDocument(
      "{\"a\":\"first\",\"b\":[true,null,{\"c\":2}],\"a\":\"second\",\"n\":3,\"z\":null,\"o\":{}}", v));
  ASSERT_EQ(v.kind, JsonValue::Object);
  ASSERT_EQ(v.members.size(), 6u);
  EXPECT_EQ(v.members[2].first, "a");  // duplicates stay, in document order
  // The first of two equal names wins the lookup, although both stay in the tree.
  EXPECT_EQ(jsonString(v, "a"), "first");
  const JsonValue* b = jsonMember(v, "b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->kind, JsonValue::Array);
  ASSERT_EQ(b->elements.size(), 3u);
  EXPECT_TRUE(b->elements[0].boolean);
  EXPECT_EQ(b->elements[1].kind, JsonValue::Null);
  EXPECT_EQ(jsonMember(b->elements[2], "c")->number, 2);
  // A number, a null, an object, an array, an absent name and a name in the wrong case give the
  // same empty string, so the result cannot tell them apart.
  for (const char* name : {"n", "z", "o", "b", "missing", "A"})
    EXPECT_EQ(jsonString(v, name), "") << name;
  EXPECT_EQ(jsonMember(*b, "a"), nullptr);  // not an object
  EXPECT_EQ(jsonMember(v, std::string("a\0", 2)), nullptr);  // same length and bytes only

  JsonValue bom, plain;
  ASSERT_TRUE(parseJsonDocument("\xEF\xBB\xBF[\"x\",1]", bom));
  ASSERT_TRUE(parseJsonDocument("[\"x\",1]", plain));
  EXPECT_EQ(bom.elements[0].text, plain.elements[0].text);
  EXPECT_EQ(bom.elements[1].number, plain.elements[1].number);
}
