/*
 * Tests of pass-through HTML in the text records of a body: the encoding
 * of marked stretches before a parse (entities, the comment ahead of text,
 * splitting a pass-through run, records that outgrow one record, the parse
 * reading the text back) and the marking of bracket records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/import_output.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_fixture.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/html_import.h"
#include "qxplenimar/html_import.h"

namespace import_passthru_test {

namespace {

using qxcdkit::RecordBuilder;

// Builds a body of rich text records, runs the pass-through functions on it and compares the
// records that result. body() stores the builder's records in the note and loads them as a
// context, encode() or MarkDelimitedHTML changes that context in place, and shape() reduces it to
// a list of short strings. One test goes on to a full parse, which takes its markers from the
// import options, and reads the text back from the tree.
class PassthruTest : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    import.session = session.get();
  }

  bodycontext_info* body(RecordBuilder& b) {
    // The old item goes first, so a test that calls body() once per case does not pile one case's
    // records onto the last. A note without the item is no failure, so the status is ignored.
    NSFItemDelete(note, "Body", 4);
    EXPECT_EQ(NOERROR, b.appendToNote(note, "Body"));
    return load();
  }

  STATUS encode(bodycontext_info* context, const char* start = "{{", const char* end = "}}") {
    // The import gets pointers into these local copies. They die on return, so the status is kept
    // aside while the pointers are cleared.
    std::string s(start), e(end);
    import.passthru_start = &s[0];
    import.passthru_end = &e[0];
    const STATUS st = EncodePassthruHTML(context, &import);
    import.passthru_start = import.passthru_end = nullptr;
    return st;
  }

  /* The records as "T:<text>", "B" (CDHTMLBEGIN) and "E" (CDHTMLEND). */
  static std::vector<std::string> shape(bodycontext_info* context) {
    std::vector<std::string> out;
    // Records of other kinds, such as those of paragraph(), are passed over, so the expected lists
    // do not name them.
    for (record_storage* r : nodes(context)) {
      if (r->signature == SIG_CDHTMLBEGIN) out.push_back("B");
      else if (r->signature == SIG_CDHTMLEND) out.push_back("E");
      else if (r->signature == SIG_CDTEXT) {
        // The length word inside the record must agree with the stored length; the text follows
        // the 8 bytes of header and font.
        EXPECT_EQ(r->length, qxp::getU16(r->data, 2));
        out.push_back("T:" + std::string(r->data + 8, r->length - 8));
      }
    }
    return out;
  }

  using V = std::vector<std::string>;
  htmlimport_info import{};
};

TEST_F(PassthruTest, MarkedStretchesBecomeBracketedEntityText) {
  // The markers turn into [ and ], and the markup between them into entities, so that a parse
  // reads it as text. A stretch that does not begin with a tag gets an empty comment after the
  // bracket, as in the second case.
  static const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"a{{<b>x</b>}}c", "a[&lt;b&gt;x&lt;/b&gt;]c"},
      {"{{b & \"q\"}}x", "[<!-- -->b &amp; &quot;q&quot;]x"},
      {"ab{{", "ab{{"},                 /* a start marker ending its record */
      {"no markers", "no markers"},
      {"a{{<i>}}", "a[&lt;i&gt;]"},      /* an end marker ending its record closes */
      {"{{<p>{{x}}z", "[&lt;p&gt;{{x]z"}, /* a start marker inside a region is text */
  };
  for (const auto& c : kCases) {
    RecordBuilder b;
    b.paragraph().text(c.text);
    bodycontext_info* context = body(b);
    ASSERT_EQ(NOERROR, encode(context));
    EXPECT_EQ((V{std::string("T:") + c.expected}), shape(context)) << c.text;
  }
}

TEST_F(PassthruTest, MarkersAreFoundOnlyAtWholeCharacters) {
  // マ is 10 83 7D and ボ 10 83 7B in LMBCS: their last bytes are braces.
  const auto L = [](const char* utf8) { return qxtext::Utf8ToLmbcs(utf8); };
  // In the first case a bytewise search would pair the 7D that ends マ with the first real brace,
  // cutting the character and leaving a stray brace behind.
  static const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"{{<b>マ}}x", "[&lt;b&gt;マ]x"},
      {"マ{{<b>ボ}}", "マ[&lt;b&gt;ボ]"},
      {"ボ{x}}", "ボ{x}}"},                 /* no start marker: ボ's brace and the next are no marker */
      {"a{{ソ\"}}z", "a[<!-- -->ソ&quot;]z"},
  };
  for (const auto& c : kCases) {
    RecordBuilder b;
    b.paragraph().text(L(c.text));
    bodycontext_info* context = body(b);
    ASSERT_EQ(NOERROR, encode(context));
    EXPECT_EQ((V{"T:" + L(c.expected)}), shape(context)) << c.text;
  }
}

TEST_F(PassthruTest, ARegionRunsOnAcrossRecords) {
  RecordBuilder b;
  b.text("a{{<b>").text("x>").text("</b>}}c");
  bodycontext_info* context = body(b);
  ASSERT_EQ(NOERROR, encode(context));
  // The open region carries over from record to record: the middle one has no marker, yet its > is
  // encoded.
  EXPECT_EQ((V{"T:a[&lt;b&gt;", "T:x&gt;", "T:&lt;/b&gt;]c"}), shape(context));
}

TEST_F(PassthruTest, AStretchInsideAPassThroughRunSplitsIt) {
  RecordBuilder b;
  b.raw(SIG_CDHTMLBEGIN, {0, 0, 0, 0}).text("<div>").text("a{{<b>}}c").text("</div>").raw(SIG_CDHTMLEND, {0, 0, 0, 0});
  bodycontext_info* context = body(b);
  ASSERT_EQ(NOERROR, encode(context));
  // Text between B and E counts as markup, where the entities would not stay text. The run is
  // therefore closed before the record with the stretch and opened again after it; the plain a and
  // c of that record move out as well.
  EXPECT_EQ((V{"B", "T:<div>", "E", "T:a[&lt;b&gt;]c", "B", "T:</div>", "E"}), shape(context));
}

TEST_F(PassthruTest, TextThatOutgrowsARecordIsWrittenAsSeveral) {
  // Each < grows to the four bytes of &lt;, giving 80000, more than the 65535 a record's length
  // word can state.
  const std::string inner(20000, '<');
  RecordBuilder b;
  b.text("{{" + inner + "}}z");
  bodycontext_info* context = body(b);
  ASSERT_EQ(NOERROR, encode(context));
  std::string all;
  size_t records = 0;
  for (record_storage* r : nodes(context)) {
    ASSERT_EQ(SIG_CDTEXT, r->signature);
    ASSERT_LE(r->length, (DWORD)CD_RECORD_MAX);
    const std::string text(r->data + 8, r->length - 8);
    // Cut between entities only.
    if (records > 0) {
      EXPECT_TRUE(text[0] == '&' || text[0] == ']');
    }
    all += text;
    ++records;
  }
  EXPECT_EQ(2u, records);
  std::string expected = "[";
  for (size_t i = 0; i < inner.size(); ++i) expected += "&lt;";
  EXPECT_EQ(expected + "]z", all);
}

TEST_F(PassthruTest, TheBodyImportReadsTheMarkedHtmlBackAsText) {
  RecordBuilder b;
  b.paragraph().text("a{{<b>x</b>}}c");
  bodycontext_info* context = body(b);
  char options[] = "MarkPassthruHTML=Yes PassthruHTMLStart={{ PassthruHTMLEnd=}}";
  import.options = options;
  MarkweaveHold hold;
  ASSERT_EQ(NOERROR, LoadAndParseHTMLFromBodyContext(context, 0, "", &import) & 0xFFFF);
  EXPECT_EQ(nullptr, import.passthru_start);
  std::string text;
  // Text nodes hold offsets into the lexer's buffer, so the lexer has to outlive this loop.
  for (_node* n = FindBody(import.document)->first_child; n != nullptr; n = n->next)
    if (n->type == type_text) text += std::string(import.lexer->text + n->start, n->end - n->start);
  EXPECT_EQ("a[<b>x</b>]c", text);
  FreeNode(import.document);
  FreeLexer(import.lexer);
  import.options = nullptr;
}

TEST_F(PassthruTest, BracketRecordsBecomeDelimitedRuns) {
  RecordBuilder b;
  b.text("[<").text("b>x</b").text(">]").text("after").text("[<");
  bodycontext_info* context = body(b);
  ASSERT_EQ(NOERROR, MarkDelimitedHTML(nullptr, context, nullptr, nullptr));
  // Just the brackets are replaced; the < and > beside them stay. The last run has no closing
  // record, so it gets its E but no end delimiter.
  EXPECT_EQ((V{"B", "T:<!--DelimitedStart--><", "T:b>x</b", "T:><!--DelimitedEnd-->", "E", "T:after", "B",
               "T:<!--DelimitedStart--><", "E"}),
            shape(context));

  // Delimiters longer than a fixed buffer would hold.
  RecordBuilder c;
  c.text("[<").text(">]");
  context = body(c);
  const std::string start(300, 's'), end(200, 'e');
  ASSERT_EQ(NOERROR, MarkDelimitedHTML(nullptr, context, start.c_str(), end.c_str()));
  EXPECT_EQ((V{"B", "T:" + start + "<", "T:>" + end, "E"}), shape(context));
}

}  // namespace

}  // namespace import_passthru_test
