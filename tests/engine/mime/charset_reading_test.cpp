/*
 * Mail read back in every character set mail commonly uses: a body part
 * labelled with the set's name, base64, quoted-printable or plain, and
 * encoded words of headers, each read into LMBCS holding the text sent.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/mime/header_text.h"
#include "engine/session/qxtext.h"
#include "mime_input_fixture.h"
#include "support/text_in_charset.h"

namespace qxmime {
namespace mime_charset_reading_test {
namespace {

using qxtest::CharsetText;
using qxtest::CommonCharsetTexts;
using qxtest::TextInCharset;

// Each step packs up to three bytes into 24 bits and writes them as four characters of 6 bits.
// "<p>" is 3C 70 3E, so the indexes are 15, 7, 0 and 62: "PHA+". No line breaks are put in.
std::string base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The casts keep a byte above 7F from being sign-extended over the bits of its neighbours.
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) v |= (unsigned char)bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // With one byte left over, the last two places become '='; with two, only the last.
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Spaces, CR and LF are escaped too, as =20, =0D and =0A, so bytes of a multibyte set that happen
// to look like line ends survive. Soft line breaks are not written.
std::string quotedPrintable(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const unsigned char c = (unsigned char)ch;
    if (c >= 0x21 && c <= 0x7E && c != '=') {
      out += ch;
    } else {
      out += '=';
      // The high half comes first: E9 gives kHex[14] and kHex[9], "=E9".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

/* The Q form of an encoded word: letters and digits as they are. */
std::string qEncoded(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const unsigned char c = (unsigned char)ch;
    // Narrower than the body form above: '?' would end the word early and '_' is read as a space
    // in the Q form, so both are escaped.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += ch;
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class CharsetReadingTest : public MimeInputFixture {
 protected:
  /* The part's text in UTF-8, as the extraction gives it to the import. */
  std::string readPart(const std::string& headers, const std::string& body) {
    // Tests call this once per set and encoding on the same note, so the part of the previous call
    // has to go first. The status is not checked, as the first call may find no item.
    NSFItemDelete(note, "Body", 4);
    EXPECT_EQ(NOERROR, addPart(note, headers, body));
    Extracted e = extract(note, "text/html", session.get());
    EXPECT_EQ(NOERROR, e.status);
    MimePartTextToUtf8(session.get(), &e.text);
    return e.text;
  }
};

TEST_F(CharsetReadingTest, EveryTransferEncodingOfEverySetReadsBackWhole) {
  for (const CharsetText& c : CommonCharsetTexts()) {
    SCOPED_TRACE(c.set);
    const std::string bytes = TextInCharset(std::string("<p>") + c.text + "</p>", c.set);
    const std::string type = std::string("Content-Type: text/html; charset=\"") + c.set + "\"\r\n";
    EXPECT_NE(std::string::npos,
              readPart(type + "Content-Transfer-Encoding: base64\r\n\r\n", base64(bytes)).find(c.text));
    EXPECT_NE(std::string::npos,
              readPart(type + "Content-Transfer-Encoding: quoted-printable\r\n\r\n", quotedPrintable(bytes))
                  .find(c.text));
    // Raw bytes are tried just where the set is ASCII compatible; for the others the two encoded
    // forms above are the whole check.
    if (qxtext::FindCharset(c.set).asciiCompatible())
      EXPECT_NE(std::string::npos, readPart(type + "Content-Transfer-Encoding: 8bit\r\n\r\n", bytes).find(c.text));
  }
}

TEST_F(CharsetReadingTest, EverySetReadsBackAsPlainText) {
  for (const CharsetText& c : CommonCharsetTexts()) {
    SCOPED_TRACE(c.set);
    NSFItemDelete(note, "Body", 4);
    // The text goes out with CRLF line ends and must come back with LF, so the comparison below
    // covers the entire text and its last line end.
    const std::string bytes = TextInCharset(std::string(c.text) + "\r\nline two\r\n", c.set);
    ASSERT_EQ(NOERROR, addPart(note,
                               std::string("Content-Type: text/plain; charset=") + c.set +
                                   "\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                               base64(bytes)));
    std::string text;
    ASSERT_EQ(NOERROR, ExtractMimePlainText(note, "Body", &text, session.get()));
    EXPECT_EQ(std::string(c.text) + "\nline two\n", qxtext::LmbcsToUtf8(text));
  }
}

TEST_F(CharsetReadingTest, EncodedWordsOfEverySetReadBackWhole) {
  for (const CharsetText& c : CommonCharsetTexts()) {
    SCOPED_TRACE(c.set);
    const std::string bytes = TextInCharset(c.text, c.set);
    const std::string b = "=?" + std::string(c.set) + "?B?" + base64(bytes) + "?=";
    // The plain "Re: " before the word must stay, including the space that separates them.
    EXPECT_EQ(std::string("Re: ") + c.text, qxtext::LmbcsToUtf8(DecodeHeaderText(session.get(), "Re: " + b)));
    const std::string word = "=?" + std::string(c.set) + "?Q?" + qEncoded(bytes) + "?=";
    EXPECT_EQ(c.text, qxtext::LmbcsToUtf8(DecodeHeaderText(session.get(), word)));
  }
}

TEST_F(CharsetReadingTest, AnUnknownSetIsReadAsUtf8AndNamedInTheLog) {
  // Must exist before the part is read, or the message naming the set would be missed.
  qxtest::LogCapture log;
  // C3 A9 is one letter in UTF-8. Finding the same two bytes in the result shows that they were
  // read as UTF-8 and not as two single-byte characters.
  const std::string text = readPart("Content-Type: text/html; charset=x-klingon\r\n\r\n", "<p>caf\xC3\xA9</p>");
  EXPECT_NE(std::string::npos, text.find("caf\xC3\xA9"));
  EXPECT_TRUE(log.contains("x-klingon"));
}

}  // namespace
}  // namespace mime_charset_reading_test
}  // namespace qxmime
