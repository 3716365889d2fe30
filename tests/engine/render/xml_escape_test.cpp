/*
 * Tests of text escaping: the session-level escaping with its room, the
 * renderer's escaping with spaces, tabs, line ends and characters outside
 * ASCII, formula results, and the revision of compiled formulas.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/xml_chars.h"
#include "engine/render/xmlforms.h"
#include "engine/render/xmltext.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "html/cleaner/markweave.h"
#include "platform/nls.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/collection.h"
#include "support/text_canary.h"

namespace render_xml_escape_test {

namespace {

std::string compile(const std::string& text) {
  FORMULAHANDLE h = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, text.data(), (WORD)text.size(), &h, &length, nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
  std::string bytes(static_cast<const char*>(OSLockObject(h)), length);
  OSUnlockObject(h);
  OSMemFree(h);
  return bytes;
}

std::string decompile(const char* formula) {
  DHANDLE h = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(NOERROR, NSFFormulaDecompile(formula, FALSE, &h, &length));
  std::string text(static_cast<const char*>(OSLockObject(h)), length);
  OSUnlockObject(h);
  OSMemFree(h);
  return text;
}

std::string xml(const std::string& text, int newline, int space, DWORD room = 256, STATUS* status = nullptr) {
  std::vector<char> out(room, 'Z');
  out[0] = '\0';
  STATUS st = CopyTranslatedTextToBufferXML(nullptr, text.data(), (WORD)text.size(), out.data(), room, newline,
                                            space, 0, 0);
  if (status != nullptr) *status = st;
  EXPECT_NE(out.end(), std::find(out.begin(), out.end(), '\0'));
  return std::string(out.data());
}

TEST(EscapeXMLTest, MarkupCharactersSpacesAndLineEnds) {
  EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e", xml("a&b<c>d\"e", 0, 0));
  EXPECT_EQ("&#160;&#160;&#160;", xml("   ", 0, 1));
  EXPECT_EQ("   ", xml("   ", 0, 0));
  EXPECT_EQ("a&#13;&#10;b", xml("a\r\nb", 0, 0));
  EXPECT_EQ("ab", xml("a\r\nb", 1, 0));
  EXPECT_EQ("a b", xml("a\tb", 0, 0));
  EXPECT_EQ("caf&#233;", xml("caf\x82", 0, 0));
  EXPECT_EQ("&#8364;", xml("\x14\x20\xac", 0, 0));
}

TEST(EscapeXMLTest, CharactersPastTheFirstPlaneAreOneReference) {
  // U+1F600 in the platform's LMBCS: two UCS-2 halves.
  EXPECT_EQ("&#128512;", xml("\x14\xd8\x3d\x14\xf6\xde", 0, 0));
  EXPECT_EQ("&#65533;x", xml("\x14\xd8\x3dx", 0, 0));
  EXPECT_EQ("&#65533;", xml("\x14\xf6\xde", 0, 0));
}

TEST(EscapeXMLTest, StopsBetweenWholeEscapesAtTheRoom) {
  STATUS st = NOERROR;
  // 10 bytes: "a&amp;" (6) fits with its NUL, the next "&amp;" does not.
  EXPECT_EQ("a&amp;", xml("a&&b", 0, 0, 10, &st));
  EXPECT_EQ(ERR_MEMORY, st);
  EXPECT_EQ("&#160;", xml("  ", 0, 1, 12, &st));
  EXPECT_EQ(ERR_MEMORY, st);
  EXPECT_EQ("ab", xml("ab", 0, 0, 3, &st));
  EXPECT_EQ(NOERROR, st);
}

class EscapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
  }
  void TearDown() override {
    session->CleanupXMLProperties(r);
    if (r->buffer != nullptr) OmbryDeallocatePtr(session.get(), r->buffer);
    OmbryDeallocatePtr(session.get(), r);
  }
  void read(const char* props) {
    session->PreprocessXMLProperties(r, 0, 0, "HTML", props, 0, 0, nullptr);
    r->session = session.get();
    if (r->buffer == nullptr)
      r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    memset(r->buffer, 0, r->capacity);
    r->write_position = r->buffer;
  }
  std::string copy(const std::string& text, int formula = 0) {
    memset(r->buffer, 0, r->capacity);
    r->write_position = r->buffer;
    CopyTranslatedText(r, text.data(), (WORD)text.size(), nullptr, 0, 0, formula);
    EXPECT_EQ(r->buffer + strlen(r->buffer), r->write_position);
    return std::string(r->buffer);
  }
  std::unique_ptr<LSXLsiSession> session;
  xmlproperties_info* r = nullptr;
};

TEST_F(EscapeTest, SpacesTabsAndLineFeeds) {
  read("PreserveSpaces=Yes");
  EXPECT_EQ("a b", copy("a b"));
  EXPECT_EQ("a&nbsp;&nbsp;b", copy("a  b"));
  EXPECT_EQ("a&nbsp;", copy("a "));
  EXPECT_EQ("x&nbsp;&nbsp;&nbsp;y", copy("x\ty"));
  EXPECT_EQ("a&#10;b", copy(std::string("a\0b", 3)));
  EXPECT_EQ("&euro;", copy("\x14\x20\xac"));
  EXPECT_EQ("&lt;&amp;&quot;", copy("<&\""));
  read("PreserveSpaces=No");
  EXPECT_EQ("a  b", copy("a  b"));
}

TEST_F(EscapeTest, XMLEntitiesTranslateThroughTheCharacterSets) {
  read("UseXMLEntities=Yes PreserveSpaces=Yes");
  EXPECT_EQ("&#8364;", copy("\x14\x20\xac"));
  EXPECT_EQ("&#233;", copy("\x82"));
  EXPECT_EQ("a&#160;&#160;b", copy("a  b"));
  EXPECT_EQ("&#128512;", copy("\x14\xd8\x3d\x14\xf6\xde"));
  EXPECT_EQ("&#65533;", copy("\x14\xf6\xde"));
}

/* A text whose last byte starts a longer character (damage) ends in the
 * replacement character, whichever writer writes it: the byte is never
 * written raw, where a translation of the output would read the next
 * text's first character into it. */
TEST_F(EscapeTest, EveryWriterWritesACutLastCharacterAsTheReplacement) {
  read("");
  const struct {
    const char* writer;
    std::function<std::string(const std::string&)> write;
  } writers[] = {
      {"text", [&](const std::string& t) { return copy(t); }},
      {"text held to a room", [&](const std::string& t) { return xml(t, 0, 0); }},
      {"field text",
       [&](const std::string& t) {
         memset(r->buffer, 0, r->capacity);
         r->write_position = r->buffer;
         EXPECT_EQ(NOERROR, AppendXMLEscaped(r, t.data(), (DWORD)t.size(), 1));
         return std::string(r->buffer);
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.writer);
    for (const char* group : {"\x02", "\x08", "\x10", "\x14"}) {
      SCOPED_TRACE((int)group[0]);
      EXPECT_EQ("a&#65533;", w.write(std::string("a") + group));
    }
    // Whole characters are as they were.
    for (const char* whole : {"a\x82", "a\x14\x20\xac", "a\t"})
      EXPECT_EQ(std::string::npos, w.write(whole).find("65533")) << whole;
  }
}

TEST_F(EscapeTest, NamedEntitiesOrTheirNumbers) {
  read("");
  EXPECT_EQ("&trade;&eacute;&alpha;", copy("\x01\x76\x82\x02\xd6"));
  read("UseXMLEntities=Yes");
  EXPECT_EQ("&#8482;&#233;&#945;", copy("\x01\x76\x82\x02\xd6"));
}

/* ExtendedSpecialCharacters= changes no character written: dashes and the
 * trade mark keep their names (their numbers with XML entities) whatever
 * its value. */
TEST_F(EscapeTest, ExtendedSpecialCharactersChangesNoCharacterWritten) {
  const struct {
    const char* props;
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "\x01\x29\x01\x76", "&ndash;&trade;"},
      {"ExtendedSpecialCharacters=Yes", "\x01\x29\x01\x76", "&ndash;&trade;"},
      {"ExtendedSpecialCharacters=No", "\x01\x29\x01\x76", "&ndash;&trade;"},
      {"UseXMLEntities=Yes", "\x01\x29\x01\x76", "&#8211;&#8482;"},
      {"UseXMLEntities=Yes ExtendedSpecialCharacters=No", "\x01\x29\x01\x76", "&#8211;&#8482;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.props);
    read(c.props);
    EXPECT_EQ(c.expected, copy(c.text));
  }
}

TEST_F(EscapeTest, SymbolFontBytes) {
  read("");
  r->symbol_kind = 5;
  EXPECT_EQ("&forall;&#8717;", copy("\x22\x27"));
  r->symbol_kind = 1;
  // The check mark is the font's 0xFC (u with diaeresis), LMBCS 0x81.
  EXPECT_EQ("&#x2714;", copy("\x81"));
  read("UseXMLEntities=Yes");
  r->symbol_kind = 5;
  // LMBCS 0xFF is the no-break space, the font's 0xA0, which has no glyph.
  EXPECT_EQ("&#8704;&#160;", copy("\x22\xff"));
  // Without the extended names a byte whose name goes is a reference, not
  // the platform's byte.
  for (BYTE kind = 1; kind <= 5; ++kind) {
    read("ExtendedSpecialCharacters=No");
    r->symbol_kind = kind;
    const std::string text = copy("a\xA9" "b");
    EXPECT_EQ(std::string::npos, text.find('\xA9')) << (int)kind << ": " << text;
  }
}

TEST_F(EscapeTest, CollectionValuesInCsvAndJsonStayOnOneLine) {
  read("");
  EXPECT_EQ("a&#13;&#10;b&#10;", copy(std::string("a\r\nb\0", 5)));
  OmbryCollection collection(session.get());
  r->collection = &collection;
  r->encoder_bits = XMLENC_CSV;
  EXPECT_EQ("ab", copy(std::string("a\r\nb\0", 5)));
  r->encoder_bits = XMLENC_JSON;
  EXPECT_EQ("ab", copy("a\nb"));
  r->collection = nullptr;
  r->encoder_bits = 0;
}

TEST_F(EscapeTest, FormulaResults) {
  read("");
  EXPECT_EQ("a;b", copy(compile("\"a\" : \"b\""), 1));
  EXPECT_EQ("x &lt; y", copy(compile("\"x < y\""), 1));
  EXPECT_EQ("42", copy(compile("40 + 2"), 1));
  EXPECT_EQ("2.5", copy(compile("2.5 : 7"), 1));
  // A formula that does not evaluate renders nothing.
  EXPECT_EQ("", copy(compile("1 / 0"), 1));
  EXPECT_EQ("", copy("not a compiled formula", 1));
  EXPECT_EQ("", copy("", 1));
}

TEST_F(EscapeTest, LongFormulaTextIsCutToTheScratchText) {
  read("");
  const std::string half(32700, 'x');
  const std::string formula = compile("v := \"" + half + "\"; v + v");
  const std::string out = copy(formula, 1);
  EXPECT_EQ(size_t(QX_SCRATCH_TEXT_SIZE - 1), out.size());
  EXPECT_EQ(QX_SCRATCH_TEXT_SIZE - 1, session->scratch_text_length);
  EXPECT_EQ('\0', session->scratch_text[QX_SCRATCH_TEXT_SIZE - 1]);
}

TEST_F(EscapeTest, FullOutputEndsWithoutAFlushSize) {
  read("");
  r->capacity = 16;
  memset(r->buffer, 0, XML_BUFFER_SIZE);
  EXPECT_EQ(ERR_MEMORY, CopyTranslatedTextToBuffer(r, "a&b&c&d", 7, nullptr, r->buffer, 0, 0, 0, 0, 1));
  EXPECT_EQ("a&amp;b&amp;c", std::string(r->buffer));
}

TEST_F(EscapeTest, DestinationsOutsideTheRenderersBuffersAreRefused) {
  read("");
  char mine[64] = "";
  EXPECT_EQ(ERR_BAD_ARGUMENT, CopyTranslatedTextToBuffer(r, "a", 1, nullptr, mine, 0, 0, 0, 0, 0));
  EXPECT_STREQ("", mine);
  session->message2[0] = '\0';
  EXPECT_EQ(NOERROR, CopyTranslatedTextToBuffer(r, "a b", 3, nullptr, session->message2, 0, 1, 0, 0, 0));
  EXPECT_STREQ("a&nbsp;b", session->message2);
}

/* ---- formula revision ---- */

const char kAllSix[] =
    "@IsNewDoc : @IsDocBeingLoaded : @IsDocBeingRecalculated : @IsDocBeingMailed : @IsDocBeingSaved : "
    "@IsDocBeingEdited";

std::string revised(const char* name, DWORD bits, const std::string& text, WORD* length = nullptr) {
  std::vector<char> buffer(QX_SCRATCH_TEXT_SIZE + 16, '\x5a');
  const std::string formula = compile(text);
  memcpy(buffer.data(), formula.data(), formula.size());
  const WORD n = ReviseCompiledFormula(name, bits, 0, buffer.data(), (WORD)formula.size());
  if (length != nullptr) *length = n;
  for (size_t i = QX_SCRATCH_TEXT_SIZE; i < buffer.size(); ++i) EXPECT_EQ('\x5a', buffer[i]);
  return decompile(buffer.data());
}

TEST(ReviseFormulaTest, BitsChooseTheAnswers) {
  WORD length = 0;
  const std::string original = compile(kAllSix);
  EXPECT_EQ(decompile(original.data()), revised("Body", 0, kAllSix, &length));
  EXPECT_EQ(original.size(), length);
  EXPECT_EQ("@Yes : @Yes : @Yes : @Yes : @Yes : @Yes", revised("Body", 0xBF, kAllSix));
  EXPECT_EQ("@No : @No : @No : @Yes : @No : @Yes", revised("Body", 0x10, kAllSix));
  EXPECT_EQ("@No : @No : @No : @No : @Yes : @Yes", revised("Body", 0x21, kAllSix));
  EXPECT_EQ("@Yes : @No", revised(nullptr, 0x03, "@isnewdoc : @ISDOCBEINGEDITED"));
}

TEST(ReviseFormulaTest, ThisNameAndThisValueNameTheField) {
  EXPECT_EQ("\"Body\" + Body", revised("Body", 0x80, "@ThisName + @ThisValue"));
  EXPECT_EQ("\"Body\" + Body", revised("Body", 0x80, "@thisname + @THISVALUE"));
  EXPECT_EQ("@ThisName + @ThisValue", revised("", 0x80, "@ThisName + @ThisValue"));
  // A name holding the function's own name is put in once.
  EXPECT_EQ("\"x@ThisName\"", revised("x@ThisName", 0x80, "@ThisName"));
  WORD length = 0;
  const std::string plain = compile("1 + 2");
  revised("Body", 0xBF, "1 + 2", &length);
  EXPECT_EQ(plain.size(), length);
}

TEST(ReviseFormulaTest, ARevisionLargerThanTheScratchTextKeepsTheFormula) {
  const std::string name(65390, 'n');
  WORD length = 0;
  const std::string original = compile("@ThisName");
  EXPECT_EQ("@ThisName", revised(name.c_str(), 0x80, "@ThisName", &length));
  EXPECT_EQ(original.size(), length);
}

}  // namespace

namespace {

TEST(CharacterReferenceTest, EachCharacterKeepsItsOwnCodeWhenMetAgain) {
  // Two passes over a thousand Cyrillic and CJK characters: the second pass
  // finds what the first wrote and must give each character its own code.
  XMLCharsets sets;
  const xmlcharref_style style{nullptr, false};
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned base : {0x0400u, 0x4E00u}) {
      for (unsigned code = base; code < base + 512; ++code) {
        const BYTE p[3] = {0x14, (BYTE)(code >> 8), (BYTE)(code & 0xFF)};
        char out[XML_CHAR_REF_ROOM + 8];
        size_t n = 0;
        EXPECT_EQ(XMLCharacterReference(sets, p, 3, nullptr, 0, style, out, &n), 3);
        EXPECT_EQ(std::string(out, n), "&#" + std::to_string(code) + ";") << pass;
      }
    }
  }
}

TEST(CharacterReferenceTest, ANonBreakingSpaceIsWrittenAsEachRunAsks) {
  XMLCharsets sets;
  const BYTE nbsp = 0xFF;  // the non-breaking space of the platform set's first group
  const char* const asked[] = {nullptr, "&nbsp;", nullptr, "&#xa0;"};
  for (const char* text : asked) {
    char out[XML_CHAR_REF_ROOM + 8];
    size_t n = 0;
    XMLCharacterReference(sets, &nbsp, 1, nullptr, 0, xmlcharref_style{text, false}, out, &n);
    EXPECT_EQ(std::string(out, n), text != nullptr ? text : "&#160;");
  }
}


/* What a text run's characters beyond ASCII become, written one at a time
 * as the general way writes each: the measure, the entity look-up and the
 * reference, each stop of XMLRunCharacters (a byte below 0x80 alone, a
 * half of a surrogate pair, fewer than three bytes left, no room for the
 * reference and its NUL before end, past stopAfter) taken one character
 * at a time. */
struct runExpected {
  std::string text;
  DWORD used = 0;
  DWORD count = 0;
};
runExpected expectedRun(const std::string& s, bool xmlEntities, bool tradeRaw, size_t room, long stopAfter) {
  runExpected e;
  XMLCharsets sets;
  const NLS_PINFO lmbcs = OSGetLMBCSCLS();
  const BYTE* b = reinterpret_cast<const BYTE*>(s.data());
  while (e.used < s.size()) {
    const BYTE* p = b + e.used;
    const DWORD remaining = (DWORD)s.size() - e.used;
    if (remaining < 3 || (p[0] >= 0x20 && p[0] < 0x80)) break;
    const WORD n = XMLCharLength(lmbcs, p, remaining);
    if (n > 3 || (n == 1 && p[0] < 0x80) || XMLSurrogateUnit(p, n) != 0) break;
    std::string unit;
    const char* name = xmlEntities ? nullptr : lookupExtended(lmbcs, reinterpret_cast<const char*>(p), n);
    if (name != nullptr) {
      unit = std::string("&") + name + ";";
    } else {
      char out[XML_CHAR_REF_ROOM + 8];
      size_t ul = 0;
      XMLCharacterReference(sets, p, n, nullptr, 0, xmlcharref_style{nullptr, tradeRaw}, out, &ul);
      unit.assign(out, ul);
    }
    if (room - e.text.size() <= unit.size()) break;
    e.text += unit;
    e.used += n;
    ++e.count;
    if (stopAfter >= 0 && (long)e.text.size() > stopAfter) break;
  }
  return e;
}

/* Runs of characters of every length the platform stores (one byte of its
 * first group, two and three bytes), alone and mixed, with what stops a
 * run inside them, in each style, written into every room from none to
 * more than they need and with a stop point at every byte: each run is
 * the characters written one at a time, and nothing past its NUL is
 * touched. Each text goes twice, so that characters already met are
 * written from what the thread kept. */
TEST(RunCharactersTest, ARunIsItsCharactersWrittenOneByOne) {
  const char* const texts[] = {
      "\xd0\x94\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe\xd0\xbf\xd1\x80\xd0\xb8",  // Cyrillic
      "\xe4\xb8\xad\xe6\x96\x87\xe6\x9c\x83\xe8\xad\xb0\xe8\xb3\x87",     // CJK
      "\xce\xb1\xce\xb2\xe2\x82\xac\xc3\xa9\xc3\xbc\xe4\xb8\xad\xd0\x96\xe2\x84\xa2\xc2\xa9",  // mixed
      "\xd0\x9f\xd1\x80\xf0\x9f\x98\x80\xd0\xb5\xd1\x82",  // a character past the first plane
      "\xe4\xb8\xad\xe6\x96\x87 abc",                          // ASCII after it
      "\xe4\xb8\xad\xc3\xa9",                                    // fewer than three bytes at its end
  };
  const struct {
    bool xmlEntities, tradeRaw;
  } styles[] = {{false, false}, {true, false}, {false, true}};
  const NLS_PINFO lmbcs = OSGetLMBCSCLS();
  XMLCharsets sets;
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* utf8 : texts) {
      const std::string s = qxtest::PlatformLmbcs(utf8);
      ASSERT_FALSE(s.empty()) << utf8;
      for (const auto& st : styles) {
        const runExpected whole = expectedRun(s, st.xmlEntities, st.tradeRaw, 4096, -1);
        for (size_t room = 1; room <= whole.text.size() + 2; ++room) {
          for (long stop = -1; stop <= (long)whole.text.size(); ++stop) {
            const runExpected e = expectedRun(s, st.xmlEntities, st.tradeRaw, room, stop);
            std::vector<char> out(whole.text.size() + 16, 'Z');
            out[0] = '\0';
            char* written = nullptr;
            DWORD count = 0;
            const DWORD used = XMLRunCharacters(lmbcs, sets, reinterpret_cast<const BYTE*>(s.data()),
                                                (DWORD)s.size(), st.xmlEntities, st.tradeRaw, out.data(),
                                                out.data() + room, stop >= 0 ? out.data() + stop : nullptr,
                                                &written, &count);
            const std::string what = ::testing::PrintToString(std::string(utf8)) + " pass " +
                                     std::to_string(pass) + " entities " + std::to_string(st.xmlEntities) +
                                     " raw " + std::to_string(st.tradeRaw) + " room " + std::to_string(room) +
                                     " stop " + std::to_string(stop);
            ASSERT_EQ(e.used, used) << what;
            ASSERT_EQ(e.count, count) << what;
            ASSERT_EQ(e.text, std::string(out.data(), (size_t)(written - out.data()))) << what;
            ASSERT_EQ('\0', *written) << what;
            for (size_t k = (size_t)(written - out.data()) + 1; k < out.size(); ++k)
              ASSERT_EQ('Z', out[k]) << what << ": byte " << k << " past the NUL";
          }
        }
      }
    }
  }
}
}  // namespace

}  // namespace render_xml_escape_test
