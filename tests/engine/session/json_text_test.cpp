/*
 * Tests of JSON escaping: the escapes, the bound of in-place escaping and
 * the file writer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/session/json_text.h"

namespace session_json_text_test {

namespace {

// The buffer is at least as long as the text with its terminator, even when size is smaller. A
// small size therefore limits only what JSONifyBuffer may produce, never the copy into the buffer.
std::string escaped(const std::string& text, size_t size = 4096) {
  std::vector<char> buf(size > text.size() + 1 ? size : text.size() + 1);
  memcpy(buf.data(), text.c_str(), text.size() + 1);
  JSONifyBuffer(buf.data(), size);
  return buf.data();
}

}  // namespace

TEST(JSONifyBuffer, EscapesLineEndsSlashesQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b\n", "a\\/b\\n"},
      {"CR\r", "CR\\r"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"tab\there", "tab\\u0009here"},
      {"caf\x82 \x7f", "caf\x82 \x7f"},  // LMBCS and DEL pass as they are
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(JSONifyBuffer, BoundsTheTextToTheWorkSizeAtWholeEscapes) {
  // The literal is split because a hex escape takes in every hex digit after it: \x1fcd would be
  // read as one character.
  const std::string text = "a\x01/\"b\n\\\x1f" "cd";
  const std::string full = escaped(text);
  // Offsets where an escape ends in the full text.
  std::vector<size_t> ends;
  size_t at = 0;
  for (char c : text) {
    // For this text the ends are 1, 7, 9, 11, 12, 14, 16, 22, 23 and 24.
    at += c == '\x01' || c == '\x1f' ? 6 : (c == '/' || c == '"' || c == '\n' || c == '\\') ? 2 : 1;
    ends.push_back(at);
  }
  // Size 7 has room for six characters and the terminator, so the escape ending at 7 must be left
  // out whole; size 8 can hold it.
  for (size_t size = 1; size <= full.size() + 2; ++size) {
    const std::string got = escaped(text, size);
    EXPECT_LT(got.size(), size);
    EXPECT_EQ(full.compare(0, got.size(), got), 0) << size;
    if (!got.empty()) {
      EXPECT_NE(std::find(ends.begin(), ends.end(), got.size()), ends.end()) << size;
    }
    if (size > full.size()) {
      EXPECT_EQ(got, full);
    }
  }
  // Twice the length plus one, the callers' sizing, never overruns.
  EXPECT_EQ(escaped("\x01\x02\x03", 7), "\\u0001");
}

TEST(JSONifyBufferOut, WritesTheSameEscapesInPieces) {
  std::string text;
  // The escapes bring the 3000 characters to 4599, more than one read of buf can take.
  for (int i = 0; i < 3000; ++i) text += static_cast<char>(i % 7 == 0 ? '/' : i % 11 == 0 ? '\x02' : 'a' + i % 26);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  JSONifyBufferOut(text.c_str(), f);
  rewind(f);
  std::string written;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) written.append(buf, n);
  fclose(f);
  // Six characters is the longest escape, so this size can never cut the expected text.
  EXPECT_EQ(written, escaped(text, text.size() * 6 + 1));
  JSONifyBufferOut(text.c_str(), nullptr);  // no file: nothing happens
}

TEST(JSONifyBase64Buffer, AFullLineOfSlashesFitsTheWorkBuffer) {
  // The worst line needs 76 * 2 + 4 = 156 characters and a terminator, 157 bytes in all.
  char line[QX_JSON_BASE64_WORK_SIZE];
  std::string text(76, '/');
  text += "\r\n";
  strcpy(line, text.c_str());
  JSONifyBase64Buffer(line);
  std::string expected;
  for (int i = 0; i < 76; ++i) expected += "\\/";
  expected += "\\r\\n";
  EXPECT_EQ(line, expected);
}

}  // namespace session_json_text_test
