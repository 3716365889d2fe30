/*
 * Tests of a flush of the renderer's output: the encoders (quoted-printable,
 * JSON, CSV with the collection's size limit, iCalendar, base64 over several
 * flushes), the character-set translation, line wrapping, and the sink's
 * destinations (buffer, event, file, spill file), with the failures a flush
 * reports.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/render/xmlproperties.h"
#include "engine/session/base64.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/nls.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtchunk.h"
#include "support/fixture_files.h"
#include "support/output_pins.h"
#include "support/test_env.h"

namespace render_output_sink_test {

namespace {

std::string gEvents;
int gEventCount = 0;
WORD collectText(OmbryRTChunk*, const char* text, WORD length) {
  gEvents.append(text, length);
  ++gEventCount;
  return 0;
}

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::useScratchDataDirectory();
    tempDir = qxtest::dataDir() + "/tmp/";
    std::filesystem::create_directories(tempDir);
    qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
    r->session = session.get();
    r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    r->tab_width = 3;
    r->charset = 32;
    chunk = new OmbryRTChunk(session.get(), nullptr);
    chunk->internal->ActOnText = collectText;
    r->chunk = chunk;
    gEvents.clear();
    gEventCount = 0;
  }
  void TearDown() override {
    if (r->spill_file != nullptr) fclose(r->spill_file);
    ReleaseXMLSpillBuffer(r);
    delete chunk;
  }
  /* The translation of text to UTF-8 (character set 0xAB, loaded as utf8)
   * keeps what the character set writes for it. */
  void expectTranslatedToUtf8(const std::string& text, NLS_PINFO utf8) {
    BYTE expected[2048];
    WORD size = sizeof expected;
    ASSERT_EQ(NLS_SUCCESS, NLS_translate(reinterpret_cast<const BYTE*>(text.data()), (WORD)text.size(), expected,
                                         &size, NLS_TARGETISPLATFORM | NLS_SOURCEISLMBCS, utf8));
    if (size > 1 && expected[size - 1] == '\0') --size;
    r->flags_a = XMLA_TRANSLATION;
    r->charset = 0xAB;
    put(text);
    ASSERT_EQ(NOERROR, ProcessHTMLTranslation(r, 0));
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(expected), size), kept());
    ReleaseXMLTargetCharset(r);
  }
  void put(const std::string& text) {
    memset(r->buffer, 0, r->capacity);
    memcpy(r->buffer, text.data(), text.size());
    r->used_length = r->known_length = 0;
  }
  std::string kept() const { return std::string(r->buffer, r->used_length); }
  /* What a round of flushes delivered: the caller's file (closed here), the
   * spill file (closed and removed), the events and what stays in the
   * buffer. */
  std::string delivered(FILE* file) {
    std::string all;
    if (file != nullptr) {
      const long size = ftell(file);
      std::string written(size > 0 ? (size_t)size : 0, '\0');
      rewind(file);
      EXPECT_EQ(written.size(), fread(written.data(), 1, written.size(), file));
      fclose(file);
      r->output_file = nullptr;
      all += written;
    }
    if (r->spill_file != nullptr) {
      fclose(r->spill_file);
      r->spill_file = nullptr;
      FILE* in = fopen(r->spill_path, "rb");
      EXPECT_NE(nullptr, in) << r->spill_path;
      if (in != nullptr) {
        char block[4096];
        for (size_t got; (got = fread(block, 1, sizeof block, in)) > 0;) all.append(block, got);
        fclose(in);
      }
      remove(r->spill_path);
    }
    return all + gEvents + "|" + kept() + "|";
  }
  /* A MIME part's HTML, quoted-printable, handed to the ActOnText event
   * (no spill file: the event takes the text). */
  void quotedPrintableToEvent() {
    r->markup_mode = XML_MODE_HTML;
    r->mime_part = 1;
    r->encoder_bits = XMLENC_QP;
    r->flags_a = XMLA_OUTPUT_TO_EVENT;
    r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
    r->flags_f = XMLF_RENDER_BEGIN;
  }
  std::string encode(const std::string& text, DWORD bits) {
    r->encoder_bits = bits;
    put(text);
    EXPECT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
    return kept();
  }

  std::string tempDir;
  std::unique_ptr<LSXLsiSession> session;
  xmlproperties_info* r = nullptr;
  OmbryRTChunk* chunk = nullptr;
};

TEST_F(SinkTest, QuotedPrintableEscapes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"From here", "=46rom here"}, {"a=b", "a=3Db"}, {"a=\r\nb", "a=\r\nb"},
               {"x\ty", "x   y"},          {"a\r\n\nb", "a\r\n\r\nb"}, {"\xC3\x80", "=C3=80"}};
  for (const auto& c : cases) EXPECT_EQ(c.out, encode(c.in, XMLENC_QP)) << c.in;
  r->tab_width = 0;
  EXPECT_EQ("x y", encode("x\ty", XMLENC_QP));
}

/* Text of letters, "=" (alone, in runs, before a line end) and CR LF in
 * every arrangement within the encoder's 32-byte steps: an "=" is its
 * escape but before a line end, whether a step takes one "=" or all of its
 * own at once. */
TEST_F(SinkTest, QuotedPrintableEscapesEveryEqualsSignOfATextOnce) {
  static const char* const kPieces[] = {"a", "xyz", "=", "==", "=\r\n", "\r\n", "=a=b=c",
                                        "0123456789abcdefghijklmnopqrstuv"};
  std::mt19937 rng(3301);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t k = 0, n = rng() % 120; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    std::string expected;
    for (size_t j = 0; j < text.size(); ++j) {
      const bool lineEndNext = j + 1 < text.size() && (text[j + 1] == '\r' || text[j + 1] == '\n');
      expected += text[j] == '=' && !lineEndNext ? std::string("=3D") : std::string(1, text[j]);
    }
    ASSERT_EQ(expected, encode(text, XMLENC_QP)) << "round " << round;
  }
}

TEST_F(SinkTest, JSONEscapesWithLowerCaseUnicodeForOtherControlBytes) {
  r->special_output = 1;
  EXPECT_EQ("\\\"\\/\\t", encode("\"/\t", XMLENC_JSON)) << "no opening quote without a collection";
  EXPECT_EQ("a\\u001eb\\u001f", encode("a\x1e" "b\x1f", XMLENC_JSON));
}

TEST_F(SinkTest, CSVFieldStopsAtTheSizeLimitAcrossFlushes) {
  OmbryCollection collection(session.get());
  r->collection = &collection;
  r->special_output = 1;
  r->encoder_bits = XMLENC_CSV | XMLENC_CSV_LIMIT;
  put(std::string(20000, 'x'));
  ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
  EXPECT_EQ(20001u, r->used_length) << "the opening quote and the text";
  EXPECT_EQ(0, collection.Error);
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  put(std::string(20000, 'x'));
  ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
  EXPECT_EQ(ENGERR_CSV_CUT, collection.Error);
  EXPECT_EQ(32667u - 20001u, r->used_length) << "stops once more than 32,666 bytes are written";
  put("more");
  ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
  EXPECT_EQ(0u, r->used_length) << "the next flush of the field writes nothing";
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1));
  EXPECT_EQ("\"", kept()) << "the final flush adds the closing quote";
}

TEST_F(SinkTest, CSVFieldOfOneFlushStopsToo) {
  OmbryCollection collection(session.get());
  r->collection = &collection;
  r->special_output = 1;
  encode(std::string(40000, 'y'), XMLENC_CSV | XMLENC_CSV_LIMIT);
  EXPECT_EQ(32667u, r->used_length);
  EXPECT_EQ(ENGERR_CSV_CUT, collection.Error);
}

TEST_F(SinkTest, ICalendarEscapesAndFolds) {
  r->markup_mode = XML_MODE_TEXT;
  EXPECT_EQ("a\\,b\\;c\\\\", encode("a,b;c\\", XMLENC_ICS));
  r->markup_mode = XML_MODE_HTML;
  EXPECT_EQ("a,b;c\\", encode("a,b;c\\", XMLENC_ICS));
  EXPECT_EQ("a\r\n :b", encode("a:b", XMLENC_ICS));
  const std::string folded = encode(std::string(100, 'z'), XMLENC_ICS);
  EXPECT_EQ(std::string(72, 'z') + "\r\n " + std::string(28, 'z'), folded);
}

TEST_F(SinkTest, Base64OverSeveralFlushesIsOneText) {
  r->encoder_bits = XMLENC_BASE64;
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  const std::string data = "abcdefghij";
  put(data.substr(0, 4));
  ASSERT_EQ(NOERROR, FlushXMLOutput(r, 0));
  put(data.substr(4, 5));
  ASSERT_EQ(NOERROR, FlushXMLOutput(r, 0));
  r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
  put(data.substr(9));
  ASSERT_EQ(NOERROR, FlushXMLOutput(r, 1));
  EXPECT_EQ("YWJjZGVmZ2hpag==", gEvents);
}

TEST_F(SinkTest, ACharacterSetThatCannotLoadDeliversNothing) {
  qxtest::LogCapture log;
  r->flags_a = XMLA_TRANSLATION | XMLA_OUTPUT_TO_EVENT;
  r->charset = 9999;
  put("text");
  EXPECT_NE(NOERROR, FlushXMLOutput(r, 0));
  EXPECT_EQ("", gEvents);
  EXPECT_TRUE(log.contains("9999"));
}

TEST_F(SinkTest, TranslationIntoTheOutputCharacterSet) {
  r->flags_a = XMLA_TRANSLATION;
  r->charset = 0xAB;  // UTF-8
  put("\x81");        // LMBCS (code page 850) u-umlaut
  ASSERT_EQ(NOERROR, FlushXMLOutput(r, 1));
  EXPECT_EQ("\xC3\xBC", kept());
  put("");
  ASSERT_EQ(NOERROR, ProcessHTMLTranslation(r, 0));
  EXPECT_EQ(0u, r->used_length);
  ReleaseXMLTargetCharset(r);
}

/* A translation that does not fit the buffer (with the NUL after it) is
 * reported and leaves the buffer's text as it was: part of it is never
 * kept as if it were all. */
TEST_F(SinkTest, ATranslationPastTheBufferIsReportedNotCut) {
  const struct {
    size_t umlauts;  // LMBCS "\x81", two bytes each in UTF-8
    STATUS expected;
  } kCases[] = {{49, NOERROR}, {50, ERR_MEMORY}, {90, ERR_MEMORY}};
  for (const auto& c : kCases) {
    r->flags_a = XMLA_TRANSLATION;
    r->charset = 0xAB;  // UTF-8
    r->capacity = 100;
    r->sink_error = NOERROR;
    const std::string text(c.umlauts, '\x81');
    put(text);
    EXPECT_EQ(c.expected, ProcessHTMLTranslation(r, 0)) << c.umlauts;
    EXPECT_EQ(c.expected, r->sink_error) << c.umlauts;
    std::string utf8;
    for (size_t i = 0; i < c.umlauts; ++i) utf8 += "\xC3\xBC";
    EXPECT_EQ(c.expected == NOERROR ? utf8 : text, std::string(r->buffer, strlen(r->buffer))) << c.umlauts;
    r->capacity = XML_BUFFER_SIZE;
    ReleaseXMLTargetCharset(r);
  }
  r->sink_error = NOERROR;
}

TEST_F(SinkTest, PlainAsciiTranslatesToItselfOnlyInSetsThatKeepAscii) {
  const struct {
    WORD charset;
    std::string text, expected;
  } kCases[] = {
      {0xAB, "<p>a\tb</p>\r\n~", "<p>a\tb</p>\r\n~"},  // UTF-8 keeps ASCII
      {0x20, "x=1; y", "x=1; y"},                         // so does ISO 8859-1
      {0xAB, "a\x81" "b", "a\xC3\xBC" "b"},              // a byte past ASCII: translated
      {0xA0, "ab", std::string("a\0b", 3)},  // UTF-16 writes two bytes each (its last NUL is dropped)
  };
  for (const auto& c : kCases) {
    r->flags_a = XMLA_TRANSLATION;
    r->charset = c.charset;
    put(c.text);
    ASSERT_EQ(NOERROR, ProcessHTMLTranslation(r, 0)) << c.charset;
    EXPECT_EQ(c.expected, kept()) << c.charset;
    ReleaseXMLTargetCharset(r);
  }
}

/* Text of ASCII with one other byte, at places the test of plain text
 * meets in each of its steps (the stretches of 128, 32 and 16 bytes and
 * the last bytes): only text of plain ASCII is kept as it stands, every
 * other text is translated as the character set writes it. */
TEST_F(SinkTest, OnlyPlainAsciiSkipsTheTranslation) {
  NLS_PINFO utf8 = 0;
  ASSERT_EQ(NLS_SUCCESS, NLS_load_charset(0xAB, &utf8));
  const size_t kPlaces[] = {0, 1, 31, 32, 95, 127, 128, 159, 160, 175, 176, 191, 250, 255, 256, 263, 271, 272, 299};
  for (int b = 1; b < 256; ++b) {
    for (const size_t at : kPlaces) {
      std::string text(300, 'a');
      text[at] = (char)b;
      ASSERT_NO_FATAL_FAILURE(expectTranslatedToUtf8(text, utf8)) << "byte " << b << " at " << at;
    }
  }
  NLS_unload_charset(utf8);
}

/* Text of ASCII whose line end or tab, the first byte that is not
 * printable, lies before another byte: the stretches after the line end are
 * tested as well, whether the other byte is ASCII (kept) or not
 * (translated). */
TEST_F(SinkTest, PlainAsciiIsTestedPastTheFirstLineEnd) {
  NLS_PINFO utf8 = 0;
  ASSERT_EQ(NLS_SUCCESS, NLS_load_charset(0xAB, &utf8));
  const struct {
    size_t endAt;
    char end;
    size_t at;
    char b;
  } kCases[] = {
      {0, '\n', 255, '\x81'},   {10, '\r', 256, '\x7F'},  {255, '\t', 300, '\x1F'}, {256, '\n', 383, '\x80'},
      {100, '\n', 384, '\xFF'}, {300, '\t', 511, '\x81'}, {5, '\n', 640, '\x81'},   {5, '\n', 699, '\x7F'},
      {5, '\n', 400, '\t'},     {5, '\n', 600, '~'},      {260, '\r', 520, ' '},
  };
  for (const auto& c : kCases) {
    std::string text(700, 'a');
    text[c.endAt] = c.end;
    text[c.at] = c.b;
    ASSERT_NO_FATAL_FAILURE(expectTranslatedToUtf8(text, utf8)) << c.endAt << " " << c.at;
  }
  NLS_unload_charset(utf8);
}

TEST_F(SinkTest, QuotedPrintableEscapeGroupsWrapIntoWholeGroups) {
  r->encoder_bits = XMLENC_QP;
  r->line_length = 72;
  std::string text;
  for (int i = 0; i < 100; ++i) text += "=3D";
  put(text);
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1));
  std::vector<std::string> lines;
  const std::string out = kept();
  size_t start = 0;
  for (size_t p; (p = out.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(out.substr(start, p - start));
  if (start < out.size()) lines.push_back(out.substr(start));
  ASSERT_EQ(5u, lines.size()) << out;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(70u, lines[i].size()) << i;  // 23 groups and '='
  for (int i = 0; i < 4; ++i) EXPECT_EQ('=', lines[i].back());
  EXPECT_EQ(24u, lines[4].size());
}

TEST_F(SinkTest, ALongLineIsCutAtItsSpace) {
  r->line_length = 256;
  std::string text(300, 'a');
  text[199] = ' ';
  put(text);
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1));
  const std::string out = kept();
  EXPECT_EQ(std::string(199, 'a') + "\r\n " + std::string(100, 'a') + "\r\n", out);
}

/* Without an encoding a line end the wrapper adds is read as a blank: it
 * goes only where a blank changes nothing. */
TEST_F(SinkTest, MarkupIsCutOnlyWhereABlankChangesNothing) {
  const struct {
    const char* label;
    WORD width;
    const char* in;
    const char* out;
  } cases[] = {
      {"a word of references stays whole; its space starts the next line", 20,
       "&#1044;&#1086;&#1089;&#1090;&#1086; &#1087;&#1088;", "&#1044;&#1086;&#1089;&#1090;&#1086;\r\n &#1087;&#1088;\r\n"},
      {"a word longer than the line makes a longer line", 10, "&#948;&#949;&#950;&#951;", "&#948;&#949;&#950;&#951;\r\n"},
      {"inline tags inside a word: cut between the attributes of a tag", 16,
       "ab<b>cd</b><span style=\"x\">ef</span>gh", "ab<b>cd</b><span\r\n style=\"x\">ef</span>gh\r\n"},
      {"no cut inside a quoted attribute value", 8, "x<span title=\"a b c d\">y</span>z",
       "x<span\r\n title=\"a b c d\">y</span>z\r\n"},
      {"next to block tags and <br>", 20, "&#1044;&#1086;<br>&#1089;&#1090;", "&#1044;&#1086;<br>\r\n&#1089;&#1090;\r\n"},
      {"white space inside pre is kept", 6, "<pre>aaa bbb ccc</pre>x y", "<pre>aaa bbb ccc</pre>\r\nx y\r\n"},
      {"a quote in a comment opens no attribute value", 6, "<pre><!-- it's -->a b 'c d'</pre>",
       "<pre><!-- it's -->a b 'c d'</pre>\r\n"},
  };
  r->markup_mode = XML_MODE_HTML;
  for (const auto& c : cases) {
    r->line_length = c.width;
    r->wrap_column = 0;
    put(c.in);
    ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1)) << c.label;
    EXPECT_EQ(c.out, kept()) << c.label;
  }
}

/* Which tags a line end may go next to: the wrapper's lookup of block
 * element names against the plain list it replaced, for every name in the
 * list and names close to them (prefixes, a letter more or changed, other
 * case, other digits). The name is read lower case and cut at 15 bytes. */
TEST_F(SinkTest, ALineEndGoesNextToBlockTagsOnly) {
  static const char* const kBlocks[] = {
      "address", "article", "aside", "blockquote", "body", "br", "caption", "center", "col", "colgroup",
      "dd", "div", "dl", "dt", "fieldset", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
      "head", "header", "hr", "html", "li", "link", "meta", "nav", "ol", "p", "pre", "section", "style",
      "table", "tbody", "td", "textarea", "tfoot", "th", "thead", "title", "tr", "ul", "!"};
  const auto expected = [](std::string name) {
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    name = name.substr(0, 15);
    for (const char* b : kBlocks)
      if (name == b) return true;
    return false;
  };
  std::vector<std::string> names = {"?",  "span", "b",   "i",       "a",   "img", "font",  "h0",  "h7",
                                    "h10", "s",   "script", "xmp", "listing", "sup", "sub", "em",  "strong",
                                    "tt", "th1",  "brr", "d",       "t",   "h",   "1",     "blockquoteblockquote"};
  for (const char* b : kBlocks) {
    const std::string name = b;
    names.push_back(name);
    if (name == "!") continue;
    std::string upper = name;
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    names.push_back(upper);
    for (size_t n = 1; n < name.size(); ++n) names.push_back(name.substr(0, n));
    for (const char* more : {"a", "s", "1", "p"}) names.push_back(name + more);
    for (size_t k = 0; k < name.size(); ++k) {
      std::string changed = name;
      changed[k] = (char)toupper((unsigned char)name[k]);
      names.push_back(changed);
      changed[k] = name[k] == 'z' ? 'a' : name[k] == '9' ? '0' : (char)(name[k] + 1);
      names.push_back(changed);
      changed[k] = name[k] == 'a' ? 'z' : name[k] == '0' ? '9' : (char)(name[k] - 1);
      names.push_back(changed);
    }
  }
  r->markup_mode = XML_MODE_HTML;
  r->line_length = 4;
  for (const std::string& name : names) {
    r->wrap_column = 0;
    put("aaaaaaaa<" + name + ">bbbbbbbb");
    ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1)) << name;
    const std::string out = kept();
    EXPECT_EQ(expected(name), out.rfind("aaaaaaaa\r\n<", 0) == 0) << name << ": " << out;
  }
}

/* What wrapping may do to markup: add line ends, nothing else. The output
 * without the CRs and LFs it adds is the input; no line end goes inside a
 * character reference; in a MIME part no line passes the mail limit. */
void expectOnlyLineEndsAdded(const std::string& in, const std::string& out, bool mimePart, const std::string& label) {
  const auto referenceByte = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
  };
  size_t i = 0, j = 0;
  size_t referenceStart = std::string::npos;  // the "&" of a reference open at in[i]
  for (; i < in.size() && j < out.size();) {
    if (in[i] == out[j]) {
      if (in[i] == '&') {
        referenceStart = i;
      } else if (!referenceByte(in[i])) {
        referenceStart = std::string::npos;
      }
      ++i;
      ++j;
    } else if (out[j] == '\r' || out[j] == '\n') {
      ASSERT_FALSE(referenceStart != std::string::npos && (referenceByte(in[i]) || in[i] == ';'))
          << label << ": a line end inside a reference: " << qxtest::shownBytes(out, j > 40 ? j - 40 : 0, 80);
      ++j;
    } else {
      break;
    }
  }
  while (j < out.size() && (out[j] == '\r' || out[j] == '\n')) ++j;
  ASSERT_TRUE(i == in.size() && j == out.size())
      << label << ": the output differs from the input at byte " << i << " of the input, " << j
      << " of the output\ninput  " << qxtest::shownBytes(in, i > 40 ? i - 40 : 0, 100) << "\noutput "
      << qxtest::shownBytes(out, j > 40 ? j - 40 : 0, 100);
  if (!mimePart) return;
  size_t start = 0;
  for (size_t p; (p = out.find('\n', start)) != std::string::npos; start = p + 1)
    ASSERT_LE(p - start - (p > start && out[p - 1] == '\r' ? 1 : 0), 998u)
        << label << ": " << qxtest::shownBytes(out, start, p - start);
}

/* Markup of random words, blanks, line ends, tags, comments and references
 * in random flushes, wrapped at several line lengths: the digests are those
 * of the output the wrapper has always given, so a line cut elsewhere shows. */
TEST_F(SinkTest, WrappedMarkupOfRandomFlushesKeepsItsBytes) {
  static const char* const kPieces[] = {
      "word", "longerword", "a", " ", "  ", "\t", "\n", "\r\n", "<p>", "</p>", "<b>", "</b>", "<br>", "<BR/>",
      "<pre>", "</pre>", "<span style=\"a b\">", "</span>", "&#1044;", "&amp;", ";", "<!-- it's a -->",
      "<div class='x y'>", "</div>", "<td>", "<!DOCTYPE html>", "\xd0\x94\xd0\xbe", "x=y", "<textarea>", "</textarea>",
      "<blockquote>", "<h1>", "<tablex>", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"};
  const struct {
    WORD width;
    uint64_t expected;
  } cases[] = {
      {10, 17024960428534105276ull},
      {40, 1563966283865001313ull},
      {76, 4447123130594398445ull},
      {200, 3214782696606935061ull},
  };
  r->markup_mode = XML_MODE_HTML;
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
  for (const auto& c : cases) {
    std::mt19937 rng(77);
    r->line_length = c.width;
    qxtest::OutputPins pins("WrappedMarkupOfRandomFlushesKeepsItsBytes.pins",
                            "width " + std::to_string(c.width));
    std::string all;
    for (int round = 0; round < 30; ++round) {
      r->wrap_column = 0;
      gEvents.clear();
      const int flushes = 1 + (int)(rng() % 5);
      std::string input;
      for (int f = 0; f < flushes; ++f) {
        std::string text;
        for (size_t k = 0, n = rng() % 400; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        put(text);
        ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, f + 1 == flushes)) << "round " << round;
        input += text;
      }
      expectOnlyLineEndsAdded(input, gEvents, false, "width " + std::to_string(c.width) + " round " + std::to_string(round));
      all += gEvents;
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
}

/* Markup whose tags hold long attribute values, blanks, quotes left open,
 * line ends and other tags' brackets, with declarations and comments that
 * run over lines, cut into flushes at random bytes (inside a tag, a
 * reference or between a CR and its LF), wrapped at several line lengths
 * and in a MIME part at the mail limit: the digests are those of the
 * output the wrapper gave when it went through a tag one byte at a time,
 * so a line end put elsewhere inside or next to a tag shows. */
TEST_F(SinkTest, WrappedTagsCutAnywhereKeepTheirBytes) {
  static const char* const kPieces[] = {
      "word", " ", "  ", "\t", "\n", "\r\n", "\r", "<p>", "</p>", "<br>", "&#1044;", "&amp;", ";", "x",
      "<span style=\"font-size: 10pt; font-family: sans-serif; \">", "</span>", "<div align='left'>", "</div>",
      "<a href=\"http://x.org/a b\" title='it\"s'>", "</a>", "<img src=x alt=\"a > b\">", "<b\tclass=y\n>",
      "<td\r\nwidth=\"1\r\n2\">", "<!-- a > b\n -- c -->", "<!DOCTYPE html\nPUBLIC \"x\">", "<?xml v='1'?>",
      "<pre>", "</pre>", "<i title=\"open", "\"", "'", ">", "<", "</",
      "<table cellpadding=\"0\" cellspacing=\"0\" style=\"border-collapse: collapse; width: 100%\">",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"};
  const struct {
    WORD width;
    bool mimePart;
    uint64_t expected;
  } cases[] = {
      {10, false, 3701713076853532355ull},  {40, false, 2116730247662742033ull},
      {76, false, 1533944531312654891ull},  {512, true, 13876922786387540830ull},
      {1500, true, 9795231564774193160ull},
  };
  r->markup_mode = XML_MODE_HTML;
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
  r->flags_f |= XMLF_RENDER_BEGIN;  // a MIME part's flushes go to the event, not a spill file
  for (const auto& c : cases) {
    std::mt19937 rng(2718);
    r->line_length = c.width;
    r->mime_part = c.mimePart ? 1 : 0;
    qxtest::OutputPins pins("WrappedTagsCutAnywhereKeepTheirBytes.pins",
                            "width " + std::to_string(c.width) + (c.mimePart ? " in a MIME part" : ""));
    std::string all;
    for (int round = 0; round < 30; ++round) {
      r->wrap_column = 0;
      gEvents.clear();
      std::string text;
      for (size_t k = 0, n = rng() % 600; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
      const int flushes = 1 + (int)(rng() % 5);
      size_t at = 0;
      for (int f = 0; f < flushes; ++f) {
        const size_t end = f + 1 == flushes ? text.size() : std::min(text.size(), at + rng() % (text.size() + 1));
        put(text.substr(at, end - at));
        ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, f + 1 == flushes)) << "round " << round;
        at = end;
      }
      expectOnlyLineEndsAdded(text, gEvents, c.mimePart, "width " + std::to_string(c.width) + " round " + std::to_string(round));
      all += gEvents + "|";
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
  r->mime_part = 0;
}

/* Paragraphs whose closing and opening tags stand one right after the
 * other, over and over, with now and then a tag that differs, one that
 * keeps its white space, a blank inside a tag, a "<" that starts no tag
 * or a comment: wrapped at every line length from 20 to 300 bytes, so
 * that a line's end falls on every byte of the runs of tags, and in a MIME
 * part at lengths around the mail limit. The digests are those of the
 * output the wrapper gave when it looked every tag up on its own and kept
 * none it had met. */
TEST_F(SinkTest, RepeatedRunsOfTagsWrapAsEachTagOnItsOwn) {
  static const char* const kRuns[] = {
      "</span></div><div align='left'><span style=\"font-size: 10pt; font-family: sans-serif; \">",
      "</span></div><div align='left'><span style=\"font-size: 10pt; font-family: sans-serif; \">",
      "</span></div><div align='left'><span style=\"font-size: 10pt; font-family: sans-serif; \">",
      "</span></div><div align='right'><span style=\"font-size: 10pt; font-family: sans-serif; \">",
      "</b></i><br><b><i>", "</b></i><br><b><i>", "</td><td width=\"1 2\"><pre>", "</pre></td><td>",
      "</span></div>< div><div align='left'><span>", "</span></div><!-- c --><div align='left'><span>",
      "</b></i><<br><b><i>", "</b></i><<br><b><i>"};
  const struct {
    WORD from, to;
    bool mimePart;
    uint64_t expected;
  } cases[] = {
      {20, 300, false, 15569492877058766725ull},
      {990, 1010, true, 5599297593736701393ull},
  };
  r->markup_mode = XML_MODE_HTML;
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
  r->flags_f |= XMLF_RENDER_BEGIN;
  for (const auto& c : cases) {
    std::mt19937 rng(1847);
    r->mime_part = c.mimePart ? 1 : 0;
    qxtest::OutputPins pins("RepeatedRunsOfTagsWrapAsEachTagOnItsOwn.pins",
                            "widths from " + std::to_string(c.from));
    std::string all;
    for (WORD width = c.from; width <= c.to; ++width) {
      r->line_length = width;
      r->wrap_column = 0;
      gEvents.clear();
      std::string text = "<html><body><div><span>";
      for (int k = 0; k < 40; ++k) {
        text += "Paragraph " + std::to_string(k) + " of the memo: the quick brown fox jumps over the lazy dog.";
        text += kRuns[rng() % (sizeof kRuns / sizeof *kRuns)];
      }
      put(text);
      ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1)) << "width " << width;
      expectOnlyLineEndsAdded(text, gEvents, c.mimePart, "width " + std::to_string(width));
      all += gEvents + "|";
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
  r->mime_part = 0;
}

/* A flush that ends inside a word adds no line end; the next flush goes on
 * with the line it left open. */
/* Quoted-printable markup with runs of blanks between words, blanks after
 * ">" and before "<", escape groups ("=", bytes from 0x80 up, characters
 * of several bytes with their break marks), "From " and line ends, in
 * random flushes, wrapped at several lengths with and without the text's
 * own wrapping: the digests are those of the output the wrapper gave when
 * it stepped through the blanks one at a time, so a soft line break put
 * elsewhere shows. */
TEST_F(SinkTest, QuotedPrintableLinesOfRandomFlushesKeepTheirBytes) {
  static const char* const kPieces[] = {
      "word", "longerword", "a", " ", "  ", "     ", "\t", "\r\n", "\n", "<p>", "</p>", "<br>", "> ", " <", "> <",
      "<span style=\"font-size: 10pt; font-family: sans-serif; \">", "</span>", "&nbsp;", ";", "x=y", "=", "From ",
      "caf\xE9", "\xE9\xE9\xE9", "\x10\x41\x42", "\x12\x80\x81", "end.  Next", "/", "</div><div align='left'>",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij"};
  const struct {
    WORD width;
    WORD textLength;
    uint64_t expected;
  } cases[] = {
      {10, 0, 5548705820465423427ull},   {40, 0, 10281519985676065943ull}, {76, 0, 4477996810456008373ull},
      {76, 72, 2990003574385205798ull},  {200, 0, 17132084056690678311ull}, {76, 200, 13846507028165250018ull},
  };
  quotedPrintableToEvent();
  for (const auto& c : cases) {
    std::mt19937 rng(4242);
    r->line_length = c.width;
    r->markup_line_length = c.textLength;
    qxtest::OutputPins pins("QuotedPrintableLinesOfRandomFlushesKeepTheirBytes.pins",
                            "width " + std::to_string(c.width) + " text length " + std::to_string(c.textLength));
    std::string all;
    for (int round = 0; round < 30; ++round) {
      r->wrap_column = 0;
      r->qp_after_cr = 0;
      gEvents.clear();
      const int flushes = 1 + (int)(rng() % 4);
      for (int f = 0; f < flushes; ++f) {
        std::string text;
        for (size_t k = 0, n = rng() % 500; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        put(text);
        ASSERT_EQ(NOERROR, FlushXMLOutput(r, f + 1 == flushes)) << "round " << round;
      }
      all += gEvents + "|";
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
  r->mime_part = 0;
  r->encoder_bits = 0;
  r->markup_line_length = 0;
}

/* Encoded text dense in the bytes the line scan of encoded output has a
 * rule for ("<", ">", "/", ";", blanks, line ends, "<br" after a ">", the
 * break marks of characters of several bytes), in random flushes, at line
 * lengths from 1 to past 1,000 (below and above 100, where a line end near
 * a line's start stops the scan or not), to the event, a file and a MIME
 * spill file, with the line-end options, and encoded as formula text (no
 * break marks): the digests are those of the output the scan gave when it
 * stepped through every byte with a rule, so a line cut elsewhere shows.
 * Dense stretches of escapes make texts longer than 16 KB. */
TEST_F(SinkTest, EncodedLinesOfEveryLengthKeepTheirBytes) {
  static const char* const kPieces[] = {
      "<", ">", "/", "</", "<br", "<BR>", "><br>", "><bR/>", "> <", "><", ">x<", " <", "> ", "; ", ";", "&nbsp;",
      "\n", "\r\n", "\r", " ", "   ", "\t", "word", "ab", "x", "</span></div>", "<a href='x/y'>", "</ b>", "<b",
      "r>", "x=y", "\xE9", "\x10\x41\x42", "\x14\x80\x81", "From ",
      "<span style=\"font-size: 10pt; font-family: sans-serif; \">",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij"};
  enum Where { kEvent, kFile, kSpill };
  const struct {
    DWORD encoding;
    WORD width;
    Where where;
    DWORD options;
    bool dense;
    uint64_t expected;
  } cases[] = {
      {XMLENC_QP, 1, kEvent, 0, false, 4917445263581732152ull},
      {XMLENC_QP, 2, kEvent, 0, false, 544492690396655698ull},
      {XMLENC_QP, 3, kEvent, 0, false, 3670228434725814426ull},
      {XMLENC_QP, 7, kEvent, 0, false, 11300204016012622502ull},
      {XMLENC_QP, 8, kEvent, 0, false, 16095511767160896169ull},
      {XMLENC_QP, 9, kEvent, 0, false, 10939104733325921887ull},
      {XMLENC_QP, 20, kEvent, 0, false, 1852664288550246036ull},
      {XMLENC_QP, 30, kEvent, 0, false, 6070510490268870738ull},
      {XMLENC_QP, 64, kEvent, 0, false, 15820977159606390407ull},
      {XMLENC_QP, 76, kEvent, 0, false, 8550824381788474741ull},
      {XMLENC_QP, 77, kEvent, 0, false, 9761381938078266208ull},
      {XMLENC_QP, 99, kEvent, 0, false, 17422608261448532465ull},
      {XMLENC_QP, 100, kEvent, 0, false, 16021185240365309912ull},
      {XMLENC_QP, 101, kEvent, 0, false, 12572496825091510966ull},
      {XMLENC_QP, 300, kEvent, 0, false, 12000628767434142467ull},
      {XMLENC_QP, 1100, kEvent, 0, false, 16884061568669203708ull},
      {XMLENC_QP, 76, kEvent, 0, true, 9684940344731509081ull},
      {XMLENC_QP, 72, kEvent, 0, true, 5931649807346635586ull},
      {XMLENC_QP, 8, kEvent, 0, true, 18277023304480777732ull},
      {XMLENC_QP, 500, kEvent, 0, true, 1472131392565610929ull},
      {XMLENC_QP, 76, kEvent, XMLA_NEWLINES_CRLF, false, 15888268532158945873ull},
      {XMLENC_QP, 40, kEvent, XMLA_NEWLINES_NL, false, 3087749425367747782ull},
      {XMLENC_QP, 76, kFile, 0, false, 12660839569107290862ull},
      {XMLENC_QP, 998, kFile, 0, true, 17535937063947399905ull},
      {XMLENC_QP, 76, kSpill, 0, false, 14984222363921709137ull},
      {XMLENC_QP, 150, kSpill, 0, false, 14961246849126573742ull},
      {XMLENC_FORMULA, 10, kEvent, 0, false, 6861337988433792174ull},
      {XMLENC_FORMULA, 76, kEvent, 0, false, 1018909282542129018ull},
      {XMLENC_FORMULA, 99, kEvent, 0, false, 13234509964374208514ull},
      {XMLENC_QP, 72, kSpill, 0, false, 6033766038442060438ull},
      {XMLENC_FORMULA, 120, kEvent, 0, false, 14712932097059802197ull},
  };
  for (const auto& c : cases) {
    std::mt19937 rng(1729);
    r->encoder_bits = c.encoding;
    r->line_length = c.width;
    r->mime_part = c.where == kSpill ? 1 : 0;
    r->flags_f = 0;
    qxtest::OutputPins pins("EncodedLinesOfEveryLengthKeepTheirBytes.pins",
                            "encoding " + std::to_string(c.encoding) + ", line length " + std::to_string(c.width) + ", to " +
                                std::to_string(c.where) + ", options " + std::to_string(c.options) + (c.dense ? ", dense" : ""));
    std::string all;
    for (int round = 0; round < 40; ++round) {
      FILE* file = c.where == kFile ? tmpfile() : nullptr;
      r->output_file = file;
      r->flags_a = (c.where == kEvent ? XMLA_OUTPUT_TO_EVENT : 0) | c.options;
      r->flags_c = c.where == kEvent ? XMLC_OUTPUT_ALL_TO_EVENT : 0;
      r->tab_width = (WORD)(rng() % 3);
      r->qp_after_cr = 0;
      r->special_output = 0;
      gEvents.clear();
      const int flushes = 1 + (int)(rng() % 4);
      for (int f = 0; f < flushes; ++f) {
        std::string text;
        // A last flush that no spill file takes stays in the buffer: it is
        // kept short enough to fit it encoded.
        const size_t n = c.dense                                 ? rng() % 4000
                         : c.where == kSpill && f + 1 == flushes ? rng() % 800
                                                                 : rng() % 1600;
        for (size_t k = 0; k < n; ++k) {
          if (c.dense && rng() % 5 != 0) {
            text += rng() % 2 ? "\x10\x41\x42" : "\xE9\xE9";
          } else {
            text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
          }
        }
        put(text);
        all += "#" + std::to_string(FlushXMLOutput(r, f + 1 == flushes));
      }
      all += delivered(file);
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
  r->mime_part = 0;
  r->encoder_bits = 0;
  r->flags_a = 0;
  r->flags_c = 0;
}

/* Encoded text straight into the line wrapper: escape groups, bare "="
 * before line ends, break marks (NULs) after groups, spaces, tags, CR, LF
 * and CR LF, long words and bytes past ASCII, in random flushes, at line
 * lengths 0, 1, 2, 70, 76 and 998, to the event, a file, a MIME spill
 * file and the buffer, with the line-end options. The digests are those of
 * the output the wrapper gave when it built each line in a block of its
 * own and copied it on, so a byte that the direct build gets wrong shows. */
TEST_F(SinkTest, WrappedEncodedTextOfEveryShapeKeepsItsBytes) {
  // A break mark is a NUL: the pieces keep their lengths.
  using namespace std::string_literals;
  static const std::string kPieces[] = {
      "=3D"s, "=E9"s, "=C3=A9"s, "=\r\n"s, "=\n"s, "="s, "=20"s, " "s, "  "s, "\t"s, "\r\n"s, "\n"s, "\r"s, "<p>"s, "</p>"s,
      "<br>"s, "> <"s, "><"s, "/"s, ";"s, "&nbsp;"s, "word"s, "x"s, "=10=41=42\0"s, "=E9\0"s, "\0"s, "From"s, "\xE9\xC3"s,
      "<span style=3D\"font-size: 10pt\">"s, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr"s};
  enum Where { kEvent, kFile, kSpill, kBuffer };
  const struct {
    WORD width;
    Where where;
    DWORD options;
    uint64_t expected;
  } cases[] = {
      {0, kEvent, 0, 14424648627573849343ull},
      {1, kEvent, 0, 5243936899814909983ull},
      {2, kEvent, 0, 4079081306534513967ull},
      {70, kEvent, 0, 14700838901951513386ull},
      {76, kEvent, 0, 8552454984050416910ull},
      {998, kEvent, 0, 17697735516697791333ull},
      {76, kFile, 0, 13637478486124600380ull},
      {2, kFile, 0, 11561743066391626353ull},
      {998, kFile, 0, 15529500277492636186ull},
      {76, kSpill, 0, 9073494183419999826ull},
      {70, kSpill, 0, 1294467252485946144ull},
      {1, kSpill, 0, 14234101565150052566ull},
      {76, kBuffer, 0, 1605835978279109789ull},
      {2, kBuffer, 0, 4757137605546495566ull},
      {76, kEvent, XMLA_NEWLINES_CRLF, 13780197344818369097ull},
      {70, kFile, XMLA_NEWLINES_CRLF, 1559994696074389956ull},
      {76, kEvent, XMLA_NEWLINES_NL, 557529913143309872ull},
      {998, kSpill, XMLA_NEWLINES_NL, 2361906305764940594ull},
  };
  for (const auto& c : cases) {
    std::mt19937 rng(6007);
    r->encoder_bits = XMLENC_QP;
    r->line_length = c.width;
    r->markup_line_length = 0;
    r->mime_part = c.where == kSpill ? 1 : 0;
    r->flags_f = 0;
    qxtest::OutputPins pins("WrappedEncodedTextOfEveryShapeKeepsItsBytes.pins",
                            "line length " + std::to_string(c.width) + ", to " + std::to_string(c.where) + ", options " +
                                std::to_string(c.options));
    std::string all;
    for (int round = 0; round < 60; ++round) {
      FILE* file = c.where == kFile ? tmpfile() : nullptr;
      r->output_file = file;
      r->flags_a = (c.where == kEvent ? XMLA_OUTPUT_TO_EVENT : 0) | c.options;
      r->flags_c = c.where == kEvent ? XMLC_OUTPUT_ALL_TO_EVENT : 0;
      gEvents.clear();
      const int flushes = c.where == kBuffer ? 1 : 1 + (int)(rng() % 4);
      for (int f = 0; f < flushes; ++f) {
        std::string text;
        const size_t n = rng() % 300;
        for (size_t k = 0; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        if (text.size() > 4000) text.resize(4000);
        put(text);
        r->known_length = (WORD)text.size();
        all += "#" + std::to_string(ProcessHTMLOutput(r, f + 1 == flushes));
      }
      all += delivered(file);
      pins.add(all);
      all.clear();
    }
    EXPECT_TRUE(pins.same(c.expected));
  }
  r->mime_part = 0;
  r->encoder_bits = 0;
  r->flags_a = 0;
  r->flags_c = 0;
}

/* Encoded text whose lines start inside tags, inside a closing tag's name
 * ("</" and its name up to a blank or ">"), right after a "<" or ">", at a
 * "/" after a "<" and before a "<br", at every line length from 8 to 99
 * (those whose lines are scanned from column W back): a line takes the
 * state the scan of the line before it left, which may have looked past
 * where that line was cut. The digest is that of the output the scan gave
 * when it asked each byte's state of the bytes before it one at a time. */
TEST_F(SinkTest, LinesStartingInsideTagsKeepTheirBytes) {
  using namespace std::string_literals;
  static const std::string kPieces[] = {
      "<"s, ">"s, "</"s, "/"s, " "s, "  "s, ";"s, "<br>"s, "><br"s, "><BR"s, "><"s, "> <"s, "x"s, "abc"s, "\0"s,
      "=3D"s, "</span>"s, "<a b=3D'c d'>"s, " </ b>"s, "\n"s, "\r\n"s, "word word"s, "<p x y z>"s, "</div><div>"s};
  std::mt19937 rng(8081);
  r->encoder_bits = XMLENC_QP;
  r->markup_line_length = 0;
  r->mime_part = 0;
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
  r->flags_f = 0;
  qxtest::OutputPins pins("LinesStartingInsideTagsKeepTheirBytes.pins", "widths 8 to 99");
  std::string all;
  for (WORD width = 8; width < 100; ++width) {
    r->line_length = width;
    for (int round = 0; round < 12; ++round) {
      gEvents.clear();
      const int flushes = 1 + (int)(rng() % 3);
      for (int f = 0; f < flushes; ++f) {
        std::string text;
        for (size_t k = 0, n = rng() % 400; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        if (text.size() > 4000) text.resize(4000);
        put(text);
        r->known_length = (WORD)text.size();
        all += "#" + std::to_string(ProcessHTMLOutput(r, f + 1 == flushes));
      }
      all += gEvents + "|";
      pins.add(all);
      all.clear();
    }
  }
  EXPECT_TRUE(pins.same(10428275004379640775ull));
  r->encoder_bits = 0;
  r->flags_a = 0;
  r->flags_c = 0;
}

/* The measure of the buffer's text and the bound taken from the write
 * position give what a count to the first NUL past the known text gives,
 * with the known length past the buffer, NULs at and after it and write
 * positions anywhere in the buffer, at buffers of a few bytes too. */
TEST_F(SinkTest, TheTextsMeasureAndBoundAreThoseOfItsFirstNul) {
  const DWORD full = r->capacity;
  std::mt19937 rng(5150);
  for (DWORD capacity : {1u, 2u, 3u, 64u, 1000u, full}) {
    r->capacity = capacity;
    for (int round = 0, rounds = capacity > 1000 ? 100 : 3000; round < rounds; ++round) {
      const DWORD filled = rng() % capacity + 1;
      for (DWORD i = 0; i < filled; ++i) r->buffer[i] = (char)(rng() % 4 == 0 ? 0 : 'a' + rng() % 26);
      if (round % 3 == 0) r->buffer[rng() % filled] = '\0';
      r->known_length = (WORD)(rng() % 2 == 0 ? rng() % (capacity + 2) : rng() % 65536);
      DWORD known = r->known_length < capacity ? r->known_length : capacity - 1;
      DWORD expected = known + (DWORD)strnlen(r->buffer + known, capacity - known);
      if (expected >= capacity) expected = capacity - 1;
      EXPECT_EQ(std::min<DWORD>(expected, 65535), MeasureXMLText(r)) << capacity << " " << round;
      const DWORD at = rng() % (capacity + 1);
      r->write_position = rng() % 8 == 0 ? nullptr : r->buffer + at;
      const bool atEnd =
          r->write_position != nullptr && at >= r->known_length && at < capacity && r->buffer[at] == '\0';
      EXPECT_EQ(atEnd ? std::min<DWORD>(at, 65535) : std::min<DWORD>(expected, 65535), XMLTextBound(r))
          << capacity << " " << round;
    }
  }
  r->capacity = full;
  memset(r->buffer, 0, full);
  r->known_length = r->used_length = 0;
  r->write_position = r->buffer;
}

TEST_F(SinkTest, AFlushLeavesItsLastLineOpenForTheNext) {
  r->markup_mode = XML_MODE_HTML;
  r->line_length = 20;
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
  put("&#1044;&#1086;");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  EXPECT_EQ("&#1044;&#1086;", gEvents);
  put("&#1089;&#1090; abc");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1));
  EXPECT_EQ("&#1044;&#1086;&#1089;&#1090;\r\n abc\r\n", gEvents);
}

/* A MIME part's line never passes 998 bytes: a word without a place to cut
 * is cut there between two whole references, and never after an "&" that
 * no ";" has ended yet: words of references of every length, with named
 * ones, an "&" that starts none, a lone ";" and plain letters among them,
 * at two line lengths. */
TEST_F(SinkTest, AMIMEPartLineStaysWithinTheMailLimit) {
  const auto repeated = [](const std::string& piece, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += piece;
    return all;
  };
  const struct {
    const char* label;
    std::string word;
    bool everyLineARef;  // each line starts with an "&"
  } cases[] = {
      {"Cyrillic references", repeated("&#1044;", 300), true},
      {"CJK references", repeated("&#20013;", 400), true},
      {"references of mixed lengths", repeated("&#1044;&amp;&#20013;&#128512;&lt;", 120), true},
      {"an \"&\" that starts none", repeated("&#20013;", 120) + "&x" + repeated("&#1086;", 300), true},
      {"a lone \";\" and letters", repeated("&#1044;&#1086;;ab", 150), false},
      {"letters and references", repeated("xyz&#20013;", 200), false},
  };
  r->markup_mode = XML_MODE_HTML;
  r->mime_part = 1;
  for (const auto& c : cases) {
    for (WORD width : {76, 512}) {
      SCOPED_TRACE(std::string(c.label) + ", line length " + std::to_string(width));
      r->line_length = width;
      r->wrap_column = 0;
      put(c.word);
      ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1));
      const std::string out = kept();
      std::string joined;
      size_t at = 0;
      int lines = 0;
      while (at < out.size()) {
        const size_t end = out.find("\r\n", at);
        ASSERT_NE(std::string::npos, end);
        const std::string line = out.substr(at, end - at);
        EXPECT_LE(line.size(), 998u);
        if (c.everyLineARef) EXPECT_EQ('&', line[0]) << "cut between whole references";
        const size_t amp = line.rfind('&');
        if (end + 2 < out.size() && amp != std::string::npos)
          EXPECT_NE(std::string::npos, line.find(';', amp)) << "cut inside a reference: " << line.substr(amp);
        joined += line;
        at = end + 2;
        ++lines;
      }
      EXPECT_GT(lines, 1);
      EXPECT_EQ(c.word, joined);
    }
  }
  r->mime_part = 0;
}

TEST_F(SinkTest, TheFirstFlushOfAMIMEPartOpensANumberedSpillFile) {
  r->mime_part = 1;
  r->caller_word = 7;
  put("<p>part</p>");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  ASSERT_NE(nullptr, r->spill_file);
  const std::string name = r->spill_name;
  EXPECT_EQ(0u, name.rfind("$MIME_PART_0000000700000000_", 0)) << name;
  // On disk behind this process's id, so a later start-up knows whose it is.
  EXPECT_EQ(tempDir + "qxspill" + std::to_string((long)getpid()) + "-" + name, std::string(r->spill_path));
  EXPECT_EQ(0u, r->used_length);
  fclose(r->spill_file);
  r->spill_file = nullptr;
  put("second");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  ASSERT_NE(nullptr, r->spill_file);
  EXPECT_EQ(0u, std::string(r->spill_name).rfind("$MIME_PART_0000000700000001_", 0)) << r->spill_name;
  EXPECT_EQ(std::filesystem::perms(0600),
            std::filesystem::status(r->spill_path).permissions() & std::filesystem::perms::all);
  fclose(r->spill_file);
  r->spill_file = nullptr;
  // The widest numbers, and the ticks in as many digits as they have.
  r->caller_word = 65535;
  r->spill_counter = 65535;
  put("third");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  ASSERT_NE(nullptr, r->spill_file);
  const std::string widest = r->spill_name;
  const std::string prefix = "$MIME_PART_0006553500065535_";
  ASSERT_EQ(0u, widest.rfind(prefix, 0)) << widest;
  const std::string ticks = widest.substr(prefix.size());
  EXPECT_TRUE(!ticks.empty() && ticks.size() <= 4 && (ticks == "0" || ticks[0] != '0') &&
              ticks.find_first_not_of("0123456789") == std::string::npos)
      << widest;
  EXPECT_EQ(tempDir + "qxspill" + std::to_string((long)getpid()) + "-" + widest, std::string(r->spill_path));
}

TEST_F(SinkTest, AnExistingSpillPathIsNeverOpened) {
  // A planted file or link at every name of this second is passed over.
  r->mime_part = 1;
  put("x");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  const std::string first = r->spill_path;
  fclose(r->spill_file);
  r->spill_file = nullptr;
  r->spill_counter = 0;  // the same numbers again: the names clash
  put("y");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  ASSERT_NE(nullptr, r->spill_file);
  EXPECT_NE(first, std::string(r->spill_path));
}

TEST_F(SinkTest, FileOutputTurnsCRLFIntoLF) {
  const std::string path = tempDir + "out.htm";
  FILE* f = fopen(path.c_str(), "w+b");
  r->output_file = f;
  r->flags_a = XMLA_TRANSLATION;  // no native translation on top
  put("a\r\nb");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  r->encoder_bits = XMLENC_QP;
  put("c\r\nd");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  fclose(f);
  r->output_file = nullptr;
  FILE* in = fopen(path.c_str(), "rb");
  char got[32] = {};
  fread(got, 1, sizeof got - 1, in);
  fclose(in);
  EXPECT_STREQ("a\nbc\r\nd", got);
}

/* Only a CR right before an LF goes: lone CRs, CRs in a row, and a CR at
 * the end of a flush (its LF, if any, is in the next) stay. */
TEST_F(SinkTest, FileOutputDropsOnlyTheCRBeforeAnLF) {
  const char* const kTexts[] = {"a\rb",      "a\r\r\nb", "\r",         "x\r\n\r\n", "\r\n\r",  "ab\r",
                                "\r\r\r\n", "\n\r\nq",  "no line end", "a\r\nb\rc\r\nd\r"};
  for (const char* text : kTexts) {
    std::string expected;
    for (size_t i = 0; text[i] != '\0'; ++i)
      if (!(text[i] == '\r' && text[i + 1] == '\n')) expected += text[i];
    FILE* f = tmpfile();
    ASSERT_NE(nullptr, f);
    r->output_file = f;
    r->flags_a = XMLA_TRANSLATION;
    put(text);
    ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0)) << text;
    const long size = ftell(f);
    std::string written((size_t)size, '\0');
    rewind(f);
    ASSERT_EQ((size_t)size, fread(written.data(), 1, (size_t)size, f));
    fclose(f);
    r->output_file = nullptr;
    EXPECT_EQ(expected, written) << ::testing::PrintToString(std::string(text));
  }
}

/* A MIME part's quoted-printable lines reach its spill file as they reach
 * the caller's file: a CR before an LF dropped, every other byte kept,
 * whether the text holds no NUL, CR or LF at all, or one only at its
 * first or last byte or on either side of a 64-byte stretch's end. */
TEST_F(SinkTest, SpillFileLinesDropTheCRBeforeAnLFAsAFileDoes) {
  using namespace std::string_literals;
  const std::string words = "<span style=3D\"font-size: 10pt\">some words of text</span> ";
  const std::string kTexts[] = {
      "",
      words + words + words + words,
      "\r\n" + words + words,
      "\r" + words + words,
      words + words + "\r\n",
      words + words + "\r",
      std::string(63, 'x') + "\r\n" + words,
      std::string(64, 'x') + "\r\n" + words,
      std::string(127, 'x') + "\r",
      words + "=E9\0"s + words,
  };
  r->encoder_bits = XMLENC_QP;
  r->line_length = 76;
  r->flags_a = XMLA_TRANSLATION;  // no native translation for the caller's file
  for (const std::string& text : kTexts) {
    FILE* f = tmpfile();
    ASSERT_NE(nullptr, f);
    r->output_file = f;
    r->mime_part = 0;
    put(text);
    r->known_length = (WORD)text.size();
    ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
    const std::string toFile = delivered(f);
    r->mime_part = 1;  // opens a spill file
    put(text);
    r->known_length = (WORD)text.size();
    ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
    ASSERT_NE(nullptr, r->spill_file);
    const std::string toSpill = delivered(nullptr);
    EXPECT_EQ(toFile, toSpill) << ::testing::PrintToString(text);
    EXPECT_EQ(std::string::npos, toSpill.find("\r\n")) << ::testing::PrintToString(text);
  }
  r->mime_part = 0;
  r->encoder_bits = 0;
  r->flags_a = 0;
}

TEST_F(SinkTest, AFailedWriteIsReported) {
  FILE* f = fopen("/dev/null", "rb");
  r->output_file = f;
  r->flags_a = XMLA_TRANSLATION;
  put("text");
  EXPECT_EQ(ERR_IO, ProcessHTMLOutput(r, 0));
  EXPECT_EQ(ERR_IO, r->sink_error);
  fclose(f);
  r->output_file = nullptr;
}

TEST_F(SinkTest, EventOutputKeepsTheFinalTextWithoutOutputAllToEvent) {
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  put("one");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  EXPECT_EQ("one", gEvents);
  EXPECT_EQ(0u, r->used_length);
  put("two");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 1));
  EXPECT_EQ("one", gEvents);
  EXPECT_EQ("two", kept());
}

TEST_F(SinkTest, NewlineSeparatedLinesAreNotLostByTheNextFlush) {
  r->flags_a = XMLA_NEWLINES_NL;
  r->line_length = 20;
  put("aaaa bbbb cccc dddd eeee ffff");
  ASSERT_EQ(NOERROR, ProcessHTMLOutput(r, 0));
  const WORD first = r->used_length;
  // AddNewlines=Yes ends a line with a line feed: a NUL would end the text.
  EXPECT_EQ(nullptr, memchr(r->buffer, '\0', first));
  EXPECT_NE(nullptr, memchr(r->buffer, '\n', first));
  // The renderer appends behind the kept lines.
  strcpy(r->write_position, "gggg");
  EXPECT_EQ(first + 4, MeasureXMLText(r));
}

TEST_F(SinkTest, ALargeEncodedFlushIsDeliveredInPieces) {
  r->encoder_bits = XMLENC_QP;
  r->flags_a = XMLA_OUTPUT_TO_EVENT;
  r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
  std::string text;
  for (int i = 0; i < 40000; ++i) text += (char)(i % 2 ? 'a' : '=');
  put(text);
  ASSERT_EQ(NOERROR, FlushXMLOutput(r, 1));
  EXPECT_GT(gEventCount, 1);
  std::string decoded;
  for (size_t i = 0; i < gEvents.size(); ++i) {
    if (gEvents.compare(i, 3, "=3D") == 0) {
      decoded += '=';
      i += 2;
    } else {
      decoded += gEvents[i];
    }
  }
  EXPECT_EQ(text, decoded);
}

/* Quoted-printable text with a line length above the encoding's limit:
 * the text itself is wrapped at that length (hard line ends of the
 * encoding, put only where a blank changes nothing), and every encoded line
 * keeps within 76 bytes. Over several flushes, one of them delivered in
 * pieces. */
TEST_F(SinkTest, QuotedPrintableTextIsWrappedAtItsOwnLengthWithinTheEncodingsLimit) {
  static const char* const kWords[] = {"<p>", "</p>", "caf\xE9", "cr\xE8me", "x=y", "From", "&#1078;&#1078;",
                                       "<span style=\"a b\">", "</span>", "quarterly", "report", "<br>"};
  const struct {
    WORD textLength;  // 0: the text is not wrapped, only encoded lines are
    size_t longestAbove;
  } cases[] = {{200, 76}, {120, 76}, {77, 60}, {0, 1000}};
  quotedPrintableToEvent();
  for (const auto& c : cases) {
    std::mt19937 rng(91);
    r->line_length = 76;
    r->markup_line_length = c.textLength;
    r->wrap_column = 0;
    gEvents.clear();
    std::string all;
    for (int f = 0; f < 3; ++f) {
      std::string text;
      // The second flush is longer than one piece of the sink.
      const size_t words = f == 1 ? 2500 : 300;
      for (size_t k = 0; k < words; ++k) {
        text += kWords[rng() % (sizeof kWords / sizeof *kWords)];
        text += ' ';
      }
      all += text;
      put(text);
      ASSERT_EQ(NOERROR, FlushXMLOutput(r, f == 2)) << c.textLength;
    }
    // Every encoded line within the limit.
    size_t start = 0, longestEncoded = 0;
    for (size_t p; (p = gEvents.find("\r\n", start)) != std::string::npos; start = p + 2)
      longestEncoded = std::max(longestEncoded, p - start);
    longestEncoded = std::max(longestEncoded, gEvents.size() - start);
    EXPECT_LE(longestEncoded, 76u) << c.textLength;
    // Decoded: soft line breaks gone, escape groups read.
    std::string decoded;
    for (size_t i = 0; i < gEvents.size(); ++i) {
      if (gEvents[i] != '=') {
        decoded += gEvents[i];
      } else if (gEvents.compare(i + 1, 2, "\r\n") == 0) {
        i += 2;
      } else if (i + 1 == gEvents.size()) {
        // A soft line break ending the text.
      } else {
        ASSERT_TRUE(i + 2 < gEvents.size() && isxdigit((unsigned char)gEvents[i + 1]) &&
                    isxdigit((unsigned char)gEvents[i + 2]))
            << c.textLength << ": " << gEvents.substr(i > 80 ? i - 80 : 0, 160);
        decoded += (char)std::stoi(gEvents.substr(i + 1, 2), nullptr, 16);
        i += 2;
      }
    }
    std::vector<size_t> lengths;
    std::string joined;
    start = 0;
    for (size_t p; (p = decoded.find("\r\n", start)) != std::string::npos; start = p + 2) {
      lengths.push_back(p - start);
      joined += decoded.substr(start, p - start);
    }
    lengths.push_back(decoded.size() - start);
    joined += decoded.substr(start);
    // The line ends only were added: the text is the text given.
    EXPECT_EQ(all, joined) << c.textLength;
    const size_t longest = *std::max_element(lengths.begin(), lengths.end());
    EXPECT_GT(longest, c.longestAbove) << c.textLength;
    if (c.textLength != 0) {
      // A line passes the length only where a flush or a piece of one ended
      // on it, by a word: the place to cut went with the earlier flush.
      const size_t over = (size_t)std::count_if(lengths.begin(), lengths.end(),
                                                [&](size_t n) { return n > c.textLength; });
      EXPECT_LE(over, 4u) << c.textLength;
      EXPECT_LE(longest, (size_t)c.textLength + 20) << c.textLength;
      EXPECT_GT(lengths.size(), all.size() / c.textLength) << c.textLength;
    } else {
      EXPECT_EQ(1u, lengths.size());
    }
  }
}

TEST_F(SinkTest, Base64InMIMEModeWithAFileLeavesAnEmptyBuffer) {
  const std::string path = tempDir + "b64.txt";
  FILE* f = fopen(path.c_str(), "w+b");
  r->output_file = f;
  r->mime_part = 1;
  r->encoder_bits = XMLENC_BASE64;
  put("abc");
  ASSERT_EQ(NOERROR, FlushXMLOutput(r, 1));
  EXPECT_EQ(0u, r->used_length);
  fclose(f);
  r->output_file = nullptr;
  FILE* in = fopen(path.c_str(), "rb");
  char got[16] = {};
  fread(got, 1, sizeof got - 1, in);
  fclose(in);
  EXPECT_STREQ("YWJj\n", got);
}


/* A flush empties the buffer by a NUL at its start: what the buffer held
 * behind it is never read before it is written again, since every writer
 * ends what it writes with a NUL. Each fixture body rendered to the event
 * in small flushes, under several options, comes out the same when each
 * event fills the whole buffer with garbage before the flush empties it. */
std::string gRunText;
bool gGarbageAfterFlush = false;
WORD collectAndSpoil(OmbryRTChunk* chunk, const char* text, WORD length) {
  gRunText.append(text, length);
  gRunText += '|';
  xmlproperties_info* r = chunk->internal->renderer_context;
  if (gGarbageAfterFlush && r != nullptr && r->buffer != nullptr) memset(r->buffer, 0xA5, r->capacity);
  return 0;
}

class SinkRunTest : public qxrecords::RecordFixture {};

TEST_F(SinkRunTest, WhatAFlushLeavesInTheBufferIsNeverRead) {
  const char* const bodies[] = {"AboutDocument.Body.cd", "Main.page.Body.cd",  "Profile.form.Body.cd",
                                "Profile.form.V5ACTIONS.cd", "long-body.cd", "passthru-accents.cd",
                                "placeholder.cd",        "unknown-face.cd",    "wrap-nonlatin.cd"};
  const char* const options[] = {"", "Charset=UTF-8", "Generation=1 AddNewlines=1", "UsePTags=1 CSSBorders=1",
                                 "MaxLineLength=76"};
  size_t flushes = 0;
  for (const char* name : bodies) {
    const std::vector<unsigned char> bytes = qxtest::readFixture(std::string("cd/") + name);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
    for (const char* o : options) {
      SCOPED_TRACE(std::string(name) + " " + o);
      const std::string props = std::string("OutputToEvent=300 OutputAllToEvent=Yes ") + o;
      std::string runs[2];
      for (int garbage = 0; garbage < 2; ++garbage) {
        OmbryRTItem* body = newItem("Body");
        OmbryRTChunk* chunk = new OmbryRTChunk(session.get(), body);
        gRunText.clear();
        gGarbageAfterFlush = garbage == 1;
        char* rest = chunk->GenerateHTML("", "HTML", props.c_str(), (WORD)props.size(), nullptr,
                                         collectAndSpoil, (QueryLinkDataProc) nullptr);
        gGarbageAfterFlush = false;
        runs[garbage] = gRunText + "#" + (rest != nullptr ? rest : "");
        if (rest != nullptr) OmbryDeallocatePtr(session.get(), rest);
        delete chunk;
        delete body;
      }
      flushes += (size_t)std::count(runs[0].begin(), runs[0].end(), '|');
      EXPECT_EQ(runs[0], runs[1]);
    }
  }
  // The larger bodies flush many times each.
  EXPECT_GT(flushes, 200u);
}

}  // namespace

}  // namespace render_output_sink_test
