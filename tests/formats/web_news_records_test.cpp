/*
 * Checks the text rules around web news: which strings pass as web links, which direction controls
 * are removed from text, and how the cached reply is written and read back. The cache is a version
 * line, an ETag line, a blank line and then the body byte for byte. Each part is a plain function
 * fed from a table or from literals, so no network or file is involved.
 */
#include <gtest/gtest.h>

#include "formats/web_news_records.h"

// The scheme is matched in any letter case and needs at least one character after it. The length
// limit counts wide units with the scheme included: 8 + 2040 = 2048 passes, one more fails.
TEST(WebNewsRecords, LinkTest) {
  struct Case {
    std::wstring text;
    bool ok;
  };
  const Case cases[] = {
      {L"https://a", true},           {L"http://a", true},
      {L"HTTPS://A.example/x", true}, {L"HtTp://a", true},
      {L"https://", false},           {L"http://", false},
      {L"ftp://a", false},            {L"https:/a", false},
      {L"https://a b", false},        {L"https://a\tb", false},
      {L"https://a\r", false},        {L"https://a\nb", false},
      {L"", false},                   {L"javascript:alert(1)", false},
      {L"file:///C:/x", false},       {L" https://a", false},
      // Nothing a shell or a reader could take for something else.
      {L"https://localhost/\"--x", false}, {L"https://a/'x", false},
      {L"https://a/`x", false},         {L"https://\\\\server\\share", false},
      {L"https://a/b\\c", false},       {L"https://a\x01", false},
      {L"https://a\x7f", false},         {L"https://a\x85", false},
      {L"https://a\xA0" L"b", false},   {L"https://a\x3000" L"b", false},
      {L"https://a\xFEFF", false},       {L"https://a/\x202Egnp.exe", false},
      {L"https://a/\x2067x", false},     {L"https://a/\x200Fx", false},
      {L"https://a/%22x?q=1&r=%5C#f", true}, {L"https://\x4E2D.example/\x6587", true},
      {L"https://" + std::wstring(2040, L'x'), true},   // 2048 units
      {L"https://" + std::wstring(2041, L'x'), false},  // 2049 units
  };
  for (const Case& c : cases) EXPECT_EQ(isWebLink(c.text), c.ok) << c.text.size();
}

TEST(WebNewsRecords, BidiControlsDropped) {
  EXPECT_EQ(withoutBidiControls(L"photo\x202Egnp.exe"), L"photognp.exe");
  EXPECT_EQ(withoutBidiControls(L"\x202A\x202B\x202C\x202D\x202E\x2066\x2067\x2068\x2069\x200E\x200F\x061C"), L"");
  EXPECT_EQ(withoutBidiControls(L"\x05D0\x0627 a\x200D\x2069"), L"\x05D0\x0627 a\x200D");  // letters and joiners stay
}

TEST(WebNewsRecords, CacheFormat) {
  EXPECT_EQ(formatNewsCache("\"v1\"", "{}"), "KVWEBNEWS 1\netag \"v1\"\n\n{}");
  // A line break inside the ETag would end its line early and shift the body, so such a tag is
  // written as empty. The same happens to one longer than 255 bytes, while the body is still
  // stored.
  EXPECT_EQ(formatNewsCache("a\nb", "{}"), "KVWEBNEWS 1\netag \n\n{}");
  EXPECT_EQ(formatNewsCache(std::string(256, 'e'), "{}"), "KVWEBNEWS 1\netag \n\n{}");
  EXPECT_EQ(formatNewsCache(std::string(255, 'e'), "{}"), "KVWEBNEWS 1\netag " + std::string(255, 'e') + "\n\n{}");
  struct Case {
    std::string text;
    bool ok;
    std::string etag, body;
  };
  const Case cases[] = {
      {"KVWEBNEWS 1\netag W/\"x\"\n\n{\"a\":1}\n\n", true, "W/\"x\"", "{\"a\":1}\n\n"},
      {"KVWEBNEWS 1\netag \n\nB", true, "", "B"},
      {"KVWEBNEWS 1\netag \n\n", false, "", ""},        // no body
      {"KVWEBNEWS 1\netag x\n{}", false, "", ""},       // no blank line
      {"KVWEBNEWS 1\netag x", false, "", ""},           // ETag line never ends
      {"KVWEBNEWS 1\netags x\n\n{}", false, "", ""},
      {"KVWEBNEWS 1\netag  x y\n\n{}", true, " x y", "{}"},  // the rest of the line, as it is
      {"KVWEBNEWS 1\nEtag x\n\n{}", false, "", ""},
      {"KVWEBNEWS 1\netagx\n\n{}", false, "", ""},
      {"KVWEBNEWS 1\r\netag x\n\n{}", false, "", ""},
      {"KVWEBNEWS 2\netag x\n\n{}", false, "", ""},
      {"KVWEBNEWS 1", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Both outputs start with a leftover value, so a successful parse must overwrite them even
    // when the stored ETag is empty.
    std::string etag = "old", body = "old";
    EXPECT_EQ(parseNewsCache(c.text, etag, body), c.ok) << c.text;
    // For refused text only the return value is fixed; what the outputs then hold is not part of
    // the rule.
    if (c.ok) {
      EXPECT_EQ(etag, c.etag);
      EXPECT_EQ(body, c.body);
    }
  }
}
