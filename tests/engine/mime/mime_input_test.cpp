/*
 * Tests of the MIME input: the text of a body part by type, decoding,
 * character sets and the import's encoding words; the charset name that
 * must not carry property words; character references however many.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/session/attachments.h"
#include "engine/session/property_strings.h"
#include "mime_input_fixture.h"
#include "platform/standin/nls.h"

namespace qxmime {
namespace mime_mime_input_test {
namespace {

/* LMBCS text back in UTF-8. */
std::string utf8Of(const std::string& lmbcs) {
  // Three bytes for each LMBCS byte plus 8 spare leave room for the text to grow in UTF-8. Lengths
  // pass through WORD, so size * 3 + 8 must stay within 65535, which holds for up to 21842 bytes
  // of LMBCS.
  std::string out(lmbcs.size() * 3 + 8, '\0');
  const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), (WORD)lmbcs.size(), out.data(),
                             (WORD)out.size());
  // Cuts the spare room off again. Otherwise the zero bytes behind the text would make every
  // comparison with an expected string fail.
  out.resize(n);
  return out;
}

class MimeInputTest : public MimeInputFixture {};

// Each CR LF of plain text comes back as " <br />", so "one\r\ntwo\r\n" gives "one <br />two <br
// />". A request for text/plain gets the same HTML form; the plain flag tells of the part's type,
// not of the type asked for.
TEST_F(MimeInputTest, APlainTextPartServesAnHtmlRequestWithLineBreaksAndSaysItIsPlain) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain; charset=us-ascii\r\n\r\n", "one\r\ntwo\r\n"));
  for (const char* type : {"text/html", "text/plain"}) {
    SCOPED_TRACE(type);
    const Extracted e = extract(note, type, session.get());
    EXPECT_EQ(NOERROR, e.status);
    EXPECT_EQ("one <br />two <br />", e.text);
    EXPECT_EQ(TRUE, e.plain);
  }
}

/* Plain text served as HTML is text: its "<", ">" and "&" are escaped in
 * every transfer encoding and character set, so that an address in angle
 * brackets stays and markup in a mail never becomes live. */
TEST_F(MimeInputTest, PlainTextServedAsHtmlHasItsMarkupCharactersEscaped) {
  // The escaping has to follow the decoding: "=3Cb=3E" holds no markup character until
  // quoted-printable is undone, and the base64 body shows none at all. An "&amp;" typed in the
  // mail is text too and becomes "&amp;amp;", so that a browser shows what was written.
  const struct {
    const char* headers;
    const char* body;
    const char* html;  // in UTF-8
  } cases[] = {
      {"Content-Type: text/plain; charset=us-ascii\r\n\r\n", "Joe <joe@example.com> & <script>x</script>\r\n",
       "Joe &lt;joe@example.com&gt; &amp; &lt;script&gt;x&lt;/script&gt; <br />"},
      {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
       "a =3Cb=3E &amp; c=C3=A9", "a &lt;b&gt; &amp;amp; c\xC3\xA9"},
      {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n",
       "PGltZyBvbmVycm9yPWFsZXJ0KDEpPg==", "&lt;img onerror=alert(1)&gt;"},
      {"Content-Type: text/plain; charset=iso-8859-1\r\n\r\n", "Caf\xE9 <b>\r\nx & y\r\n",
       "Caf\xC3\xA9 &lt;b&gt; <br />x &amp; y <br />"},
      {"Content-Type: text/plain\r\nContent-Transfer-Encoding: binary\r\n\r\n", "<i>x</i>",
       "&lt;i&gt;x&lt;/i&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    // The parts of a note add up under one item name. Without the deletion a case would still find
    // the part of the case before it. On the first round there is nothing to delete, hence the
    // unchecked status.
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, addPart(note, c.headers, c.body));
    // Emptied before the call, because the test below reads this buffer to tell the character set
    // of the result; a value left by an earlier case would have the text translated wrongly.
    replacementproperties[0] = '\0';
    const Extracted e = extract(note, "text/html", session.get());
    ASSERT_EQ(NOERROR, e.status);
    EXPECT_EQ(TRUE, e.plain);
    std::string text = e.text;
    // The mark CharEncoding='raw' means the text came back in LMBCS, so it is brought to UTF-8
    // before it meets the table. Comparing 18 characters covers the mark without the blank that
    // may follow it.
    if (strncmp(replacementproperties, "CharEncoding='raw'", 18) == 0) text = utf8Of(text);
    EXPECT_EQ(c.html, text);
  }
  // Read as text, the same part keeps its characters.
  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain\r\n\r\n", "a <b> & c\r\n"));
  std::string lines;
  // ExtractMimePlainText escapes nothing and turns CR LF into a single LF, where the HTML form has
  // " <br />".
  ASSERT_EQ(NOERROR, ExtractMimePlainText(note, "Body", &lines, session.get()));
  EXPECT_EQ("a <b> & c\n", lines);
}

/* An empty part (no headers, no text; or blanks only) is no body while
 * another part holds text; when none does, the empty text is the body. */
TEST_F(MimeInputTest, AnEmptyPartIsPassedOverForThePartWithText) {
  // The order matters: the part without headers and the part of blanks stand before the one with
  // text, so taking the first part that matches would give an empty body.
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "", MIME_PART_PROLOG));
  ASSERT_EQ(NOERROR, addPart(note, "", ""));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain\r\n\r\n", "\r\n \r\n"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain\r\n\r\n", "Hello there important words\r\n"));
  for (const char* type : {"text/html", "text/plain"}) {
    SCOPED_TRACE(type);
    const Extracted e = extract(note, type, session.get());
    ASSERT_EQ(NOERROR, e.status);
    EXPECT_EQ("Hello there important words <br />", e.text);
  }
  std::string lines;
  ASSERT_EQ(NOERROR, ExtractMimePlainText(note, "Body", &lines, session.get()));
  EXPECT_EQ("Hello there important words\n", lines);

  // Only empty parts: the body is empty, not missing.
  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain\r\n\r\n", ""));
  const Extracted e = extract(note, "text/html", session.get());
  EXPECT_EQ(NOERROR, e.status);
  EXPECT_EQ("", e.text);
  // The string still holds the text of the earlier call, so the check that follows also shows that
  // an empty body overwrites the output.
  EXPECT_EQ(NOERROR, ExtractMimePlainText(note, "Body", &lines, session.get()));
  EXPECT_EQ("", lines);
}

// The plain part is stored first, so the HTML one wins by its type and not by its place. Its CR LF
// becomes one blank, not a <br />, since a line end in HTML source is mere white space.
TEST_F(MimeInputTest, AnHtmlPartIsChosenOverThePlainOneAndIsNotPlain) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n", "",
                             MIME_PART_PROLOG));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain\r\n\r\n", "plain\r\n"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=utf-8\r\n\r\n", "<p>x</p>\r\n"));
  const Extracted e = extract(note, "text/html", session.get());
  EXPECT_EQ(NOERROR, e.status);
  EXPECT_EQ("<p>x</p> ", e.text);
  EXPECT_EQ(FALSE, e.plain);
  EXPECT_STREQ("Charset='utf-8'", replacementproperties);
}

// The "=" at the end of a line is a soft break and vanishes with its CR LF, joining "me" and "br".
// The real CR LF between the paragraphs becomes a blank.
TEST_F(MimeInputTest, QuotedPrintableLatin1ComesBackInLmbcsWithoutZeroBytes) {
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: text/html; charset=\"iso-8859-1\"\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                             "<p>Caf=E9 cr=E8me=\r\nbr=FBl=E9e</p>\r\n<p>two</p>"));
  const Extracted e = extract(note, "text/html", session.get());
  ASSERT_EQ(NOERROR, e.status);
  EXPECT_EQ(std::string::npos, e.text.find('\0'));
  EXPECT_STREQ("CharEncoding='raw' ", replacementproperties);
  // The literal is split before "e</p>" because a hex escape takes in all hex digits that follow:
  // "\xA9e" would be read as one number.
  EXPECT_EQ("<p>Caf\xC3\xA9 cr\xC3\xA8me" "br\xC3\xBBl\xC3\xA9" "e</p> <p>two</p>", utf8Of(e.text));
}

// Byte A9 has no lead byte before it and becomes &copy;, and 81 becomes &#129; by its value, 129.
// C3 is a lead byte and keeps the next byte even though 41 continues nothing; E2 82 AC is a whole
// character and passes unchanged.
TEST_F(MimeInputTest, StrayBytesOfUtf8BecomeReferencesAndLeadBytesKeepTheirFollowers) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=UTF-8\r\n\r\n",
                             "a\xA9" "b\x81" "c\xC3\x41" "d\xE2\x82\xAC"));
  const Extracted e = extract(note, "text/html", session.get());
  ASSERT_EQ(NOERROR, e.status);
  EXPECT_EQ("a&copy;b&#129;c\xC3\x41" "d\xE2\x82\xAC", e.text);
}

// "=0D=0A" decodes to a CR LF that leaves nothing behind, not even a blank, so "a" and "b" meet.
// The tab becomes three blanks.
TEST_F(MimeInputTest, AnEncodedCrLfOfQuotedPrintableUtf8LeavesNoLineBreak) {
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: text/html; charset=utf-8\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                             "a=0D=0Ab=C3=A9\tc"));
  const Extracted e = extract(note, "text/html", session.get());
  ASSERT_EQ(NOERROR, e.status);
  EXPECT_EQ("ab\xC3\xA9   c", e.text);
}

// Headers of a bare CR LF name no type, and the part counts as plain text: it answers a text/html
// request with the plain flag set, but not one for image/gif.
TEST_F(MimeInputTest, ShortHeadersMatchOnlyAPlainTextRequest) {
  ASSERT_EQ(NOERROR, addPart(note, "\r\n", "body"));
  EXPECT_EQ(ERR_NOT_FOUND, extract(note, "image/gif", session.get()).status);
  const Extracted e = extract(note, "text/html", session.get());
  EXPECT_EQ(NOERROR, e.status);
  EXPECT_EQ("body", e.text);
  EXPECT_EQ(TRUE, e.plain);
}

// What is kept is 29 characters: 9 for "Charset='" and the first 20 of the 26 in the name. Whoever
// reads the property back cannot count on a closing quote.
TEST_F(MimeInputTest, ALongCharsetNameIsCutAndLeftWithoutItsClosingQuote) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=x-a-very-long-charset-name\r\n\r\n", "t"));
  const Extracted e = extract(note, "text/html", session.get());
  EXPECT_EQ(NOERROR, e.status);
  EXPECT_STREQ("Charset='x-a-very-long-charse", replacementproperties);
}

// The properties are one string searched by word, so a blank or quote inside a charset name could
// start a further property. The name therefore ends at the first of these: all three values leave
// just "x", and looking up the other words returns 0.
TEST_F(MimeInputTest, ACharsetCarriesNoFurtherPropertyWords) {
  char value[QX_MESSAGE_BUFFER_SIZE];
  for (const char* injected : {"x SaffroluxEditor=1", "x DBResource=/a.nsf", "x' DBResource=/a.nsf '"}) {
    SCOPED_TRACE(injected);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, addPart(note, std::string("Content-Type: text/html; charset=\"") + injected + "\"\r\n\r\n",
                               "<p>t</p>"));
    const Extracted e = extract(note, "text/html", session.get());
    EXPECT_EQ(NOERROR, e.status);
    EXPECT_STREQ("Charset='x'", replacementproperties);
    EXPECT_EQ(0, ExtractProperty_s(replacementproperties, "SaffroluxEditor=", value, sizeof value - 1));
    EXPECT_EQ(0, ExtractProperty_s(replacementproperties, "DBResource=", value, sizeof value - 1));
  }
}

TEST_F(MimeInputTest, EveryStrayByteGetsItsWholeReference) {
  // Each byte becomes a reference of up to ten bytes: far more than twice
  // the body.
  std::string body;
  // The remainder runs from 0 to 0x41, giving bytes 0x80 to 0xC1. None of them can begin a valid
  // UTF-8 sequence, so no byte takes a follower along and each one is stray.
  for (int i = 0; i < 6000; ++i) body.push_back((char)(0x80 + i % 0x42));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain; charset=utf-8\r\n\r\n", body));
  const Extracted e = extract(note, "text/plain", session.get());
  ASSERT_EQ(NOERROR, e.status);
  size_t references = 0;
  // The body holds no "&" of its own, so each one found starts a reference. The ";" must follow
  // it, or a reference was cut short.
  for (size_t at = e.text.find('&'); at != std::string::npos; at = e.text.find('&', at + 1)) {
    const size_t end = e.text.find(';', at);
    ASSERT_NE(std::string::npos, end);
    ++references;
  }
  EXPECT_EQ(6000u, references);
  // More than 18000 bytes out of 6000; room for twice the body would have ended at 12000.
  EXPECT_GT(e.text.size(), 3 * body.size());
  EXPECT_EQ(e.text.find("&#128;"), 0u);
}

// The byte order mark is dropped after decoding. The decoded CR LF becomes one blank here, unlike
// an encoded one in quoted-printable, which leaves nothing.
TEST_F(MimeInputTest, Base64Utf8LosesItsByteOrderMarkAndKeepsItsLines) {
  // "\xEF\xBB\xBF<p>\xC3\xA9</p>\r\n<p>2</p>"
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: text/html; charset=utf-8\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n",
                             "77u/PHA+w6k8L3A+DQo8cD4yPC9wPg==\r\n"));
  const Extracted e = extract(note, "text/html", session.get());
  ASSERT_EQ(NOERROR, e.status);
  EXPECT_EQ("<p>\xC3\xA9</p> <p>2</p>", e.text);
}

// The word base64 stands in the file name of another header. A search through all the headers
// would take the body for base64, and "QUJD", which decodes to "ABC", would show it.
TEST_F(MimeInputTest, OnlyTheTransferEncodingHeaderNamesTheEncoding) {
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Transfer-Encoding: 7bit\r\n"
                             "Content-Type: text/html; name=\"base64.htm\"\r\n\r\n",
                             "<p>QUJD</p>"));
  const Extracted e = extract(note, "text/html", session.get());
  ASSERT_EQ(NOERROR, e.status);
  EXPECT_EQ("<p>QUJD</p>", e.text);
}

TEST_F(MimeInputTest, ABodyInAFileObjectIsReadWholeAndTheObjectRemoved) {
  // At 70007 bytes the body is longer than a WORD can count, so a length held in 16 bits anywhere
  // on the way would cut it.
  std::string html = "<p>" + std::string(70000, 'x') + "</p>";
  DBHANDLE noteDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &noteDb);
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(noteDb, note, "part1.htm", html.data(), (int)html.size()));
  // With MIME_PART_BODY_IN_DBOBJECT the part's own text is the name of the attachment that holds
  // the body, so that attachment is made first.
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=utf-8\r\n\r\n", "part1.htm",
                             MIME_PART_BODY, MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT));
  const Extracted e = extract(note, "text/html", session.get());
  ASSERT_EQ(NOERROR, e.status);
  EXPECT_EQ(html, e.text);
  char* bytes = nullptr;
  DWORD size = 0;
  // Extracting changes the note: the attachment is gone afterwards and reading it must fail. The
  // pointer starts as null, so the delete[] is right when nothing was returned.
  EXPECT_NE(NOERROR, ExtractFileToBuffer(note, "part1.htm", &bytes, &size, 0));
  delete[] bytes;
}

// The object holds the still encoded text, so the transfer encoding of the headers is undone after
// the object is read, just as for an inline body.
TEST_F(MimeInputTest, ABase64PartInAFileObjectHoldsItsBase64Text) {
  const std::string html = "<p>\xC3\xA9t\xC3\xA9</p>";
  const std::string encoded = "PHA+w6l0w6k8L3A+\r\n";  // the part's body as it would stand inline
  DBHANDLE noteDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &noteDb);
  ASSERT_EQ(NOERROR,
            CreateAttachmentBackendFromBuffer(noteDb, note, "part2.htm", encoded.data(), (int)encoded.size()));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                             "part2.htm", MIME_PART_BODY, MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT));
  const Extracted e = extract(note, "text/html", session.get());
  ASSERT_EQ(NOERROR, e.status);
  EXPECT_EQ(html, e.text);
}

TEST_F(MimeInputTest, WhatTheItemsOfTheNameAnswer) {
  // Missing: found nothing, outputs untouched.
  char sentinel[] = "x";
  // A known pointer and length go in, so that any write to the outputs shows. A missing item gives
  // NOERROR, so a caller has to set both beforehand to tell it from a body found.
  char* buffer = sentinel;
  DWORD length = 7;
  EXPECT_EQ(NOERROR, ExtractMimePart(note, "Body", "text/html", &buffer, &length, nullptr, session.get()));
  EXPECT_EQ(sentinel, buffer);
  EXPECT_EQ(7u, length);
  // Not MIME parts.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Text", "plain", MAXWORD));
  EXPECT_EQ(ERR_NOT_FOUND, extract(note, "text/html", session.get(), "Text").status);
  // Only other types.
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/gif\r\n\r\n", "GIF89a"));
  EXPECT_EQ(ERR_NOT_FOUND, extract(note, "text/html", session.get()).status);
  // Only damaged parts: every one failed for another reason.
  NSFItemDelete(note, "Body", 4);
  MIME_PART part{};
  part.cPartType = MIME_PART_BODY;
  part.dwFlags = MIME_PART_HAS_HEADERS;
  // The record claims 400 bytes of headers while 10 bytes follow it.
  part.wHeadersLen = 400;
  part.wByteCount = 400;
  std::vector<BYTE> value(ODS_MIME_PART_SIZE);
  // ODSWriteMemory moves the pointer it is given past what it wrote, so it gets a copy and not the
  // vector's own.
  void* at = value.data();
  ODSWriteMemory(&at, _MIME_PART, &part, 1);
  value.resize(value.size() + 10, 'x');
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), (DWORD)value.size()));
  // A damaged part gives ERR_ITEM_NOT_FOUND, distinct from the ERR_NOT_FOUND of parts that are
  // sound but of another type.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, extract(note, "text/html", session.get()).status);
}

TEST_F(MimeInputTest, TheSingleItemFormAnswersForOnePart) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain\r\n\r\n", "abc"));
  ASSERT_EQ(NOERROR, addPart(note, "", "", MIME_PART_EPILOG, 0));
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "Body", 4, &item, &type, &value, &length));
  char* text = nullptr;
  DWORD size = 0;
  EXPECT_EQ(NOERROR, ExtractMIMEPart_OneItem(note, item, value, length, "text/plain", &text, &size, session.get()));
  EXPECT_EQ("abc", std::string(text, size));
  // The caller owns the returned buffer and frees it with delete[].
  delete[] text;
  // The pointer still holds the freed address here. On failure the call sets it to null, which
  // keeps a later delete[] from freeing it twice.
  EXPECT_EQ(ERR_NOT_FOUND, ExtractMIMEPart_OneItem(note, item, value, length, "image/png", &text, &size, nullptr));
  EXPECT_EQ(nullptr, text);
  // Goes on from the first item to the next of the same name, the epilog, which yields no text.
  ASSERT_EQ(NOERROR, NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length));
  EXPECT_EQ(ERR_NOT_FOUND, ExtractMIMEPart_OneItem(note, item, value, length, "", &text, &size, nullptr));
}

}  // namespace
}  // namespace mime_mime_input_test
}  // namespace qxmime
