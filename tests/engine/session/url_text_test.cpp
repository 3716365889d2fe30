/*
 * Tests of the URL check every writer uses (script URLs in any spelling a
 * browser accepts) and of the form of a URL in output (percent-encoded
 * UTF-8, the host in IDNA form).
 */
#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "engine/session/url_text.h"
#include "platform/standin/nls.h"
#include "support/vector_paths.h"

namespace session_url_text_test {

namespace {

struct SchemeCase {
  std::string url;
  bool script;
};

TEST(UrlTextTest, ScriptSchemesAreFoundAsABrowserReadsThem) {
  const SchemeCase cases[] = {
      {"javascript:alert(1)", true},
      {"JaVaScRiPt:alert(1)", true},
      {"java\tscript:alert(1)", true},
      {"java\nscr\ript:alert(1)", true},
      {"  \x01javascript:alert(1)", true},
      {"javascript\x0b:alert(1)", true},
      {"VBScript:msgbox(1)", true},
      {"data:text/html;base64,PHNjcmlwdD4=", true},
      {"DATA:Text/HTML,<script>alert(1)</script>", true},
      {"data: text/html ,x", true},
      {"data:application/xhtml+xml,x", true},
      {"data:image/png;base64,iVBORw0KGgo=", false},
      {"data:,plain", false},
      {"http://example.com/javascript:x", false},
      {"https://example.com/?u=javascript:alert(1)", false},
      {"mailto:a@example.com", false},
      {"javascripts:alert(1)", false},
      {"/relative/javascript:", false},
      {"&#106;avascript:alert(1)", false},  // written as text with "&amp;", a relative URL
      {"javascript", false},
      {"", false},
  };
  for (const SchemeCase& c : cases) EXPECT_EQ(c.script, IsScriptURL(c.url)) << c.url;
  EXPECT_FALSE(IsScriptURL(nullptr, 4));
  // A NUL ends the URL as a C text would.
  EXPECT_FALSE(IsScriptURL(std::string("java\0script:x", 13)));
}

TEST(UrlTextTest, MarkupReferencesAreReadBeforeTheCheck) {
  const SchemeCase cases[] = {
      {"&#106;avascript:alert(1)", true},  {"&#x6A;avascript:alert(1)", true}, {"java&#x09;script:alert(1)", true},
      {"java&Tab;script:alert(1)", true},  {"javascript&colon;alert(1)", true}, {"&#0000106avascript:alert(1)", true},
      {"http://x/?a=1&amp;b=2", false},    {"&unknown;javascript:x", false},
  };
  for (const SchemeCase& c : cases) EXPECT_EQ(c.script, LeaveOutScriptURLInMarkup(c.url, "link")) << c.url;
}

TEST(UrlTextTest, NonAsciiCharactersArePercentEncodedInUtf8AndTheHostInIdnaForm) {
  EXPECT_EQ("http://example.com/caf%C3%A9?q=%E2%82%AC", UTF8URLForOutput("http://example.com/café?q=€"));
  EXPECT_EQ("http://xn--bcher-kva.example/b%C3%BCcher", UTF8URLForOutput("http://bücher.example/bücher"));
  EXPECT_EQ("https://user@xn--bcher-kva.example:8080/x", UTF8URLForOutput("https://user@bücher.example:8080/x"));
  EXPECT_EQ("caf%C3%A9.html", UTF8URLForOutput("café.html"));
  EXPECT_EQ("http://a.example/%09x", UTF8URLForOutput("http://a.example/\tx"));
  const std::string plain = "https://example.com/a?b=c&d=\"e\"";
  EXPECT_EQ(plain, UTF8URLForOutput(plain));
}

TEST(UrlTextTest, LmbcsUrlsGoOutAsAscii) {
  LSXLsiSession session;
  session.StartSession();
  // 0x82 is "é" in LMBCS (code page 850 without a group byte).
  const std::string lmbcs = "https://www.example.com/s\x82o.html";
  EXPECT_EQ("https://www.example.com/s%C3%A9o.html", URLForOutput(&session, lmbcs.data(), lmbcs.size()));
  const std::string ascii = "https://example.com/x?y=1";
  EXPECT_EQ(ascii, URLForOutput(&session, ascii.data(), ascii.size()));
  EXPECT_EQ("", URLForOutput(&session, nullptr, 3));
  // A NUL ends the URL, in a printable one and in one to encode: nothing after it goes out.
  static const char kCut[] = "https://example.com/x\0\x82y";
  EXPECT_EQ("https://example.com/x", URLForOutput(&session, kCut, sizeof kCut - 1));
  static const char kCutEncoded[] = "https://www.example.com/s\x82o\0z\x82";
  EXPECT_EQ("https://www.example.com/s%C3%A9o", URLForOutput(&session, kCutEncoded, sizeof kCutEncoded - 1));
  static const char kCutFirst[] = "\0https://example.com/";
  EXPECT_EQ("", URLForOutput(&session, kCutFirst, sizeof kCutFirst - 1));
}

TEST(UrlTextTest, AUtf8UrlComesInWithAllItsCharactersAndNothingAfterThem) {
  LSXLsiSession session;
  session.StartSession();
  // Ten characters in sixteen bytes: the whole name and no byte more.
  const std::string url = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.png";
  const std::string lmbcs = URLInLmbcs(&session, url, NLS_CS_UTF8);
  EXPECT_EQ(lmbcs.find('\0'), std::string::npos);
  // It goes out again as the same characters, percent-encoded.
  EXPECT_EQ("%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82.png", URLForOutput(&session, lmbcs.data(), lmbcs.size()));
}

/* The checks as they were written byte by byte, before the faster forms. */
bool referenceScript(const std::string& url) {
  std::string scheme;
  size_t at = 0;
  for (; at < url.size(); ++at) {
    const unsigned char c = (unsigned char)url[at];
    if (c == '\0') return false;
    if (c <= 0x20 || c == 0x7F) continue;
    if (c == ':') break;
    const char l = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const bool schemeCharacter = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '+' || l == '-' || l == '.';
    if (!schemeCharacter || scheme.size() > 16) return false;
    scheme += l;
  }
  if (at == url.size()) return false;
  if (scheme == "javascript" || scheme == "vbscript") return true;
  if (scheme != "data") return false;
  std::string type;
  for (size_t i = at + 1; i < url.size() && url[i] != ';' && url[i] != ','; ++i) {
    const unsigned char c = (unsigned char)url[i];
    if (c <= 0x20 || c == 0x7F) continue;
    type += (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (type.size() > 64) break;
  }
  return type == "text/html" || type == "application/xhtml+xml";
}

TEST(UrlTextTest, FastChecksAnswerAsTheByteByByteOnesOverManyURLs) {
  LSXLsiSession session;
  session.StartSession();
  unsigned seed = 4242;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string pieces[] = {"javascript", "JavaScript", "vbscript", "data", "text/html", "www.", "WwW.", ":",
                                " ",          "\t",         "\x7F",     "\x82", "a",         "-",    "+",    ".",
                                ";",          ",",          "/",        "\x01", "0123456789abcdefgh"};
  size_t scripts = 0, plain = 0, schemes = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string url;
    const size_t count = next() % 8;
    for (size_t k = 0; k < count; ++k) url += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    if (next() % 4 == 0) url += std::string(next() % 40, (char)('a' + next() % 26));
    if (!url.empty() && next() % 16 == 0) url[next() % url.size()] = (char)(next() % 256);
    const bool script = referenceScript(url);
    ASSERT_EQ(script, IsScriptURL(url)) << url;
    scripts += script;
    // A URL of printable ASCII goes out as it is; any other is rewritten.
    bool printable = true;
    for (const char c : url) printable = printable && (unsigned char)c >= 0x20 && (unsigned char)c < 0x7F;
    const std::string out = URLForOutput(&session, url.data(), url.size());
    if (printable) {
      ASSERT_EQ(url, out);
      ++plain;
    } else if (url.find('\0') == std::string::npos) {
      ASSERT_NE(url, out);
    } else {
      ASSERT_EQ(URLForOutput(&session, url.data(), url.find('\0')), out);
    }
    const bool www = url.size() > 4 && strncasecmp(url.c_str(), "www.", 4) == 0;
    ASSERT_EQ(www ? "http://" + url : url, WithWebScheme(url)) << url;
    schemes += www;
  }
  // Each way through was taken many times.
  EXPECT_GT(scripts, 100u);
  EXPECT_GT(plain, 1000u);
  EXPECT_GT(schemes, 100u);
}

/* The printable run's length on every path the processor has, from the
 * first byte: every byte value where the 16-byte steps meet and at the
 * text's edges, against a table written here, with bytes behind the text
 * that would end the run, or carry it on, were they read. */
TEST(UrlTextTest, PrintableRunsAreThoseOfTheByteTableOnEveryPath) {
  bool printable[256];
  for (int b = 0; b < 256; ++b) printable[b] = b >= 0x20 && b <= 0x7E;
  std::vector<std::string> texts = qxtest::EveryByteAtPlaces(
      {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 70, 255, 256, 257, 511, 513}, {14, 15, 16, 17, 31, 32, 33, 48, 64});
  // The common bytes of the even random rounds, with the NUL behind them.
  const char kCommon[] = "ab/:.%~ \x1F\x7E\x7F\x80\xFF";
  for (std::string& t : qxtest::RandomTextsOf(31, 400, 300, std::string(kCommon, sizeof kCommon)))
    texts.push_back(std::move(t));
  for (VectorPath path : qxtest::PathsOfThisProcessor()) {
    SCOPED_TRACE(qxtest::PathName(path));
    for (const std::string& t : texts) {
      size_t expected = 0;
      while (expected < t.size() && printable[(unsigned char)t[expected]]) ++expected;
      for (char behind : {'x', '\x01'}) {
        const std::string buffer = t + std::string(32, behind);
        ASSERT_EQ(expected, PrintableAsciiLengthOn(path, buffer.data(), t.size()))
            << t.size() << " bytes, " << (behind == 'x' ? "printable" : "control") << " bytes behind";
      }
    }
    EXPECT_EQ(0u, PrintableAsciiLengthOn(path, "", 0));
  }
}

}  // namespace

}  // namespace session_url_text_test
