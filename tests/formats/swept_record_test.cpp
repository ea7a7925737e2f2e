/*
 * Checks the text record of swept folders and their write times. formatSweptRecord and
 * parseSweptRecord must undo each other, and the parser must refuse a damaged or incomplete record
 * as a whole instead of returning the part it could read.
 */
#include <gtest/gtest.h>

#include "formats/swept_record.h"

TEST(SweptRecord, RoundTrip) {
  // The empty path is the top folder, and each parent is listed before its subfolder. The times
  // include both ends of the 64-bit range.
  const std::vector<SweptFolder> folders = {
      {"", 0x01d9a0b1c2d3e4f5ull}, {"Data", 0}, {"Data/Sub Folder", 0xffffffffffffffffull}, {"Ini", 1}};
  const std::string text = formatSweptRecord(folders);
  // The 37 characters are the header (10), the top folder's line (19) and eight zeros of the next
  // time, which shows the padding to 16 digits.
  EXPECT_EQ(text.substr(0, 37), "KVSWEPT 1\n01d9a0b1c2d3e4f5 /\n00000000");
  std::vector<SweptFolder> back;
  ASSERT_TRUE(parseSweptRecord(text, back));
  ASSERT_EQ(back.size(), folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(back[i].path, folders[i].path);
    EXPECT_EQ(back[i].writeTime, folders[i].writeTime);
  }
}

TEST(SweptRecord, RefusedTexts) {
  const char* const texts[] = {
      "",
      "KVSWEPT 1\nend\n",                                       // not even the top folder
      "KVSWEPT 2\n0000000000000001 /\nend\n",
      "KVSWEPT 1\n0000000000000001 /\n",                        // no end: cut short
      "KVSWEPT 1\n0000000000000001 /Data\nend\n",               // no top folder
      "KVSWEPT 1\n0000000000000001 /\n0000000000000001 /\nend\n",  // the top twice
      "KVSWEPT 1\n0000000000000001 /\n0000000000000001 /A/B\nend\n",  // B without A
      "KVSWEPT 1\n0000000000000001 /\n0000000000000001 /A\n0000000000000002 /a\nend\n",  // A twice
      "KVSWEPT 1\n0000000000000001 /\n0000000000000001 /..\nend\n",
      "KVSWEPT 1\n0000000000000001 /\n0000000000000001 /A/\nend\n",
      "KVSWEPT 1\n0000000000000001 /\n0000000000000001 /C:\\x\nend\n",
      "KVSWEPT 1\n0000000000000001 /\n000000000000001 /A\nend\n",     // 15 digits
      "KVSWEPT 1\n0000000000000001 /\n000000000000000G /A\nend\n",
      "KVSWEPT 1\n0000000000000001 /\n000000000000000A /A\nend\n",    // upper-case hex
      "KVSWEPT 1\n0000000000000001 /\n0000000000000001 A\nend\n",
      "KVSWEPT 1\n0000000000000001 /\ngarbage\nend\n",
  };
  // Several texts begin with valid lines, so the empty list shows that folders already parsed are
  // not handed out on failure.
  for (const char* text : texts) {
    std::vector<SweptFolder> folders;
    EXPECT_FALSE(parseSweptRecord(text, folders)) << text;
    EXPECT_TRUE(folders.empty()) << text;
  }
}
