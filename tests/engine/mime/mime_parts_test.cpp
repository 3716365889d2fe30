/*
 * A note's existing MIME parts written out again: the wrapper of a lone
 * body part, parts as stored, binary bodies re-encoded, line ends by
 * target, the HTML-only mode, bodies kept in $FILE attachments, damaged
 * part records, and item values as header text.
 */
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/mime/mime_output.h"
#include "engine/mime/writer_fixture.h"
#include "engine/session/caches.h"
#include "engine/session/qxtext.h"
#include "platform/standin/nsfobject.h"
#include "support/piece_mixes.h"

namespace mime_mime_parts_test {

namespace {

using qxwriter::count;
using qxwriter::readText;

// Helpers to store parts in a note byte by byte, write them out again to a file or the cache, and
// read the result in a form that is easy to compare. The parts are appended in the order of the
// calls, which is the order the export writes them in.
class MimePartsTest : public qxwriter::WriterFixture {
 protected:
  /* Appends one MIME part item. */
  void part(DWORD flags, BYTE type, const std::string& boundary, const std::string& headers,
            const std::string& body, const char* name = "Body") {
    // The value is the fixed record followed by boundary, headers and body without separators. The
    // count at offset 8 covers all three, those at 10 and 12 the boundary and headers; the body's
    // length is stored nowhere and is what remains. All three together must fit a WORD.
    std::vector<BYTE> value(ODS_MIME_PART_SIZE + boundary.size() + headers.size() + body.size());
    qxp::putU16(value.data(), 0, 2);
    qxp::putU32(value.data(), 2, flags);
    qxp::putU8(value.data(), 6, type);
    qxp::putU16(value.data(), 8, (WORD)(boundary.size() + headers.size() + body.size()));
    qxp::putU16(value.data(), 10, (WORD)boundary.size());
    qxp::putU16(value.data(), 12, (WORD)headers.size());
    memcpy(value.data() + ODS_MIME_PART_SIZE, (boundary + headers + body).data(),
           boundary.size() + headers.size() + body.size());
    // A failed ASSERT in a helper returns from the helper alone; the calling test records the
    // failure but runs on.
    ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SIGN | ITEM_SEAL, name, (WORD)strlen(name), TYPE_MIME_PART,
                                     value.data(), (DWORD)value.size()));
  }
  std::string toFile(int htmlOnly = 0, int mbox = 0, STATUS* status = nullptr) {
    const std::string p = path("parts.eml");
    // Binary mode keeps the C library from changing line ends, which the tests compare exactly.
    // The file is closed before it is read so that buffered output has arrived. A second call
    // overwrites the first one's file.
    FILE* f = fopen(p.c_str(), "wb");
    const STATUS st = ExportMimePartsToFile(session.get(), note, "Body", f, htmlOnly, mbox);
    fclose(f);
    // A test that passes no status does not check it and relies on the text alone.
    if (status != nullptr) *status = st;
    return readText(p);
  }
  /* The cache's entries as kind:text. */
  std::vector<std::string> cacheEntries() {
    // Neighbouring entries of kind 0 are joined, so that a test does not depend on how the export
    // splits its text. Another kind ends the run: "ab", "c", then kind 1 with "f" gives "0:abc",
    // "1:f".
    std::vector<std::string> out;
    std::string text;
    for (cachedstuff_info* c = session->GetNextCache(QX_ACTONTEXT_CACHE, nullptr); c != nullptr;
         c = session->GetNextCache(QX_ACTONTEXT_CACHE, c)) {
      if (c->kind != 0) {
        if (!text.empty()) out.push_back("0:" + text);
        text.clear();
        // For a reference the text ends at a zero byte or after the used bytes, whichever comes
        // first. Entries of kind 0 are taken at full length, zeros included.
        out.push_back(std::to_string(c->kind) + ":" + std::string(c->data, strnlen(c->data, c->used)));
      } else {
        text.append(c->data, c->used);
      }
    }
    // Text after the last reference has no later entry to push it out.
    if (!text.empty()) out.push_back("0:" + text);
    return out;
  }
  // The boundary is built from the note's own id, so the expected text can be computed here. Two
  // numbers of eight hex digits, Innards[1] first, need 16 characters and a terminator. The name
  // contains a blank, so the header has to quote it.
  std::string wrapperBoundary() {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char digits[17];
    snprintf(digits, sizeof digits, "%.8lX%.8lX", (unsigned long)oid.Note.Innards[1],
             (unsigned long)oid.Note.Innards[0]);
    return std::string("_alt1 ") + digits + "_";
  }
  /* Attaches text as a deflated $FILE, as qxdb's attach stores it. */
  void attach(const std::string& name, const std::string& content) {
    const std::string p = path(name);
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the next call attaches it.
    std::ofstream(p, std::ios::binary) << content;
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, p.c_str(), name.c_str(), COMPRESS_DEFLATE));
  }
};

// Without a prolog part there is no multipart header, so the export supplies one with its own
// delimiters. The stored CR LF become LF in the file, and nothing follows the closing "--".
TEST_F(MimePartsTest, ALoneBodyPartIsWrappedAndTheStreamEndsWithTheClosingDelimiter) {
  part(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", "Content-Type: text/plain\r\n\r\n", "Hello\r\nWorld\r\n");
  const std::string B = wrapperBoundary();
  EXPECT_EQ("Content-type: multipart/alternative; \n\tBoundary=\"" + B + "\"\n\n--" + B +
                "\nContent-Type: text/plain\n\nHello\nWorld\n--" + B + "--",
            toFile());
}

// A prolog brings its own structure, so no wrapper is added. The same parts leave with LF in a
// file and with CR LF in the cache; as everything is text, the cache gives a single joined entry.
TEST_F(MimePartsTest, AMultipartBodyIsWrittenAsStoredAndTheCacheKeepsCrLf) {
  part(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, "--b\r\n", "Content-Type: text/plain\r\n\r\n",
       "Text\r\n");
  part(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "--b--\r\n", "", "");
  EXPECT_EQ("Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nText\n--b--\n",
            toFile());
  ASSERT_EQ(NOERROR, ExportMimePartsToCache(session.get(), note, "Body", 0));
  const std::vector<std::string> entries = cacheEntries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("0:Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nText\r\n"
            "--b--\r\n",
            entries[0]);
}

// The length 8 is given because the body starts with a zero byte, which would end a C string.
// Those 8 bytes make 12 base64 characters, and the header changes with the body: "binary" must not
// remain anywhere, or a reader would not decode it.
TEST_F(MimePartsTest, ABinaryPartIsWrittenAsBase64) {
  part(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, "--b\r\n",
       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n",
       std::string("\x00\x01\x02hello", 8));
  const std::string out = toFile();
  EXPECT_NE(std::string::npos, out.find("Content-Transfer-Encoding: base64\n\nAAECaGVsbG8=\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("binary"));
}

// Headers, boundaries and the plain part before it are all left out; what remains is the inner
// text of the text/html part.
TEST_F(MimePartsTest, HtmlOnlyWritesTheBodyOfTheHtmlPartAlone) {
  part(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n", "");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, "--b\r\n", "Content-Type: text/plain\r\n\r\n",
       "plain");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, "--b\r\n", "Content-Type: text/html\r\n\r\n",
       "<p>html</p>");
  part(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "--b--\r\n", "", "");
  EXPECT_EQ("<p>html</p>", toFile(1));
}

TEST_F(MimePartsTest, BodiesInDeflatedAttachmentsBecomeCacheReferencesByEncoding) {
  attach("body.txt", "Stored text\r\n");
  attach("image.bin", std::string("\x01\x02\x03", 3));
  part(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "--b\r\n",
       "Content-Type: text/plain\r\n\r\n", "body.txt");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "--b\r\n",
       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n", "image.bin");
  part(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "--b--\r\n", "", "");
  ASSERT_EQ(NOERROR, ExportMimePartsToCache(session.get(), note, "Body", 0));
  const std::vector<std::string> entries = cacheEntries();
  // Text and references alternate: the structure is in entries 0, 2 and 4, the attachment names in
  // 1 and 3. Kind 2 goes with the binary body, whose headers in entry 2 already announce base64.
  ASSERT_EQ(5u, entries.size());
  EXPECT_EQ("1:body.txt", entries[1]);
  EXPECT_EQ("2:image.bin", entries[3]);
  EXPECT_NE(std::string::npos, entries[2].find("Content-Transfer-Encoding: base64")) << entries[2];
}

/* A body of more than 255 bytes names its object by its first 131 bytes,
 * cut between whole characters. */
TEST_F(MimePartsTest, ALongObjectNameIsCutBetweenWholeCharacters) {
  std::string cyrillic;
  for (int i = 0; i < 130; ++i) cyrillic += "\xD0\x96";  // Ж
  const std::string name = qxtext::Utf8ToLmbcs(cyrillic);
  // The cut below rests on two bytes for each of the 130 letters. Byte 131 would be the first half
  // of the 66th letter, so the name ends after 65 letters, at 130 bytes.
  ASSERT_EQ(260u, name.size());
  part(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "--b\r\n",
       "Content-Type: text/plain\r\n\r\n", name);
  part(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "--b--\r\n", "", "");
  // No object of this name is attached, and the cache export succeeds all the same: it records the
  // name and leaves the object unread.
  ASSERT_EQ(NOERROR, ExportMimePartsToCache(session.get(), note, "Body", 0));
  const std::vector<std::string> entries = cacheEntries();
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("1:" + name.substr(0, 130), entries[1]);
}

TEST_F(MimePartsTest, AttachmentBodiesInFileOutputReportWhatCannotBeStreamedAndWriteTheRest) {
  attach("body.txt", "Stored text\r\n");
  part(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "--b\r\n",
       "Content-Type: text/plain\r\n\r\n", "body.txt");
  part(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "--b--\r\n", "", "");
  STATUS st = NOERROR;
  // The status is taken out and not asserted, since two outcomes are accepted; an error other than
  // ERR_NOT_SUPPORTED fails the test. The closing delimiter is required in both.
  const std::string out = toFile(0, 0, &st);
  // Until attachment streaming is part of the build the part's body is
  // missing and the export says so; the structure around it is written.
  if (st != NOERROR) {
    EXPECT_EQ(ERR_NOT_SUPPORTED, st);
  } else {
    EXPECT_NE(std::string::npos, out.find("Stored text\n")) << out;
  }
  EXPECT_NE(std::string::npos, out.find("--b--")) << out;
}

TEST_F(MimePartsTest, APartWhoseCountsExceedItsValueIsNotWritten) {
  // Counts that claim 600 bytes of texts in a value of 30.
  std::vector<BYTE> value(ODS_MIME_PART_SIZE + 10, 'x');
  qxp::putU16(value.data(), 0, 2);
  qxp::putU32(value.data(), 2, MIME_PART_HAS_HEADERS);
  qxp::putU8(value.data(), 6, MIME_PART_BODY);
  qxp::putU16(value.data(), 8, 600);
  qxp::putU16(value.data(), 10, 0);
  qxp::putU16(value.data(), 12, 500);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), (DWORD)value.size()));
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, "--b\r\n", "Content-Type: text/plain\r\n\r\n",
       "fine");
  // Captures from here on, so it has to stand before the export that logs.
  qxtest::LogCapture log;
  STATUS st = NOERROR;
  const std::string out = toFile(0, 0, &st);
  // A damaged part does not stop the export: the sound part behind it is written in full, and the
  // error is still returned at the end.
  EXPECT_EQ(ERR_GENERAL, st);
  EXPECT_EQ("--b\nContent-Type: text/plain\n\nfine", out);
  EXPECT_TRUE(log.contains("exceed")) << "the damaged part is logged";
  // A value too short for the record itself.
  const BYTE tiny[4] = {2, 0, 0, 0};
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, tiny, sizeof tiny));
  toFile(0, 0, &st);
  EXPECT_EQ(ERR_GENERAL, st);
}

// A reader of an mbox takes a line that begins with "From " for the start of the next message.
// Lines already quoted get one more ">", so that removing one restores the text; "From " inside a
// line stays. Without the mbox flag the body is left as stored.
TEST_F(MimePartsTest, AnMboxTargetQuotesFromLinesOfTheBodies) {
  part(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "");
  part(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY, "--b\r\n", "Content-Type: text/plain\r\n\r\n",
       "From the desk of Alice\r\n>From quoted\r\nNot From here\r\n");
  part(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "--b--\r\n", "", "");
  const std::string out = toFile(0, 1);
  EXPECT_NE(std::string::npos, out.find("\n>From the desk of Alice\n>>From quoted\nNot From here\n")) << out;
  EXPECT_EQ(std::string::npos, toFile(0, 0).find(">From the desk"));
}

/* Every CR, LF and CR LF pair becomes the one line end asked for, read
 * byte by byte as before the runs between line ends were copied whole. */
std::string referenceLineEnds(const char* text, bool crlf) {
  std::string out;
  // Ends at the first zero byte. That also makes the look at p[1] valid for a CR at the very end,
  // where it meets the terminator.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') {
      // Steps over the LF of a pair so that it counts once. "\n\r" is no pair and gives two line
      // ends, and "\r\r\n" gives two as well.
      if (p[1] == '\n') ++p;
      out += crlf ? "\r\n" : "\n";
    } else if (*p == '\n') {
      out += crlf ? "\r\n" : "\n";
    } else {
      out += *p;
    }
  }
  return out;
}

TEST(MimeNormalizeLineEnds, EveryMixOfLineEndsBecomesTheOneAsked) {
  // The pieces meet in ways that form new pairs, such as "\r" before "\n". Nine pieces taken none
  // to four at a time make 1 + 9 + 81 + 729 + 6561 = 7381 texts, which is why more than 7000 are
  // demanded below.
  const char* pieces[] = {"\r", "\n", "\r\n", "\n\r", "a", "From x", "\r\r", "\n\n", "\xE9"};
  const size_t checked = qxtest::forEachMix(pieces, 0, 4, [](const std::string& text) {
    for (const bool crlf : {true, false})
      ASSERT_EQ(referenceLineEnds(text.c_str(), crlf), MimeNormalizeLineEnds(text.c_str(), crlf)) << text;
  });
  // Long texts: runs past the reserved room, line ends that lengthen them.
  const std::string longText = std::string(5000, 'x') + std::string(100, '\n') + "end\r";
  EXPECT_EQ(referenceLineEnds(longText.c_str(), true), MimeNormalizeLineEnds(longText.c_str(), true));
  // A null text is allowed and counts as empty.
  EXPECT_EQ("", MimeNormalizeLineEnds(nullptr, true));
  EXPECT_GT(checked, 7000u);
}

TEST(MimeQuoteFromLines, QuotesEveryLineThatWouldStartAMessage) {
  // "From" without the blank after it is no start of a message and stays, as does "xFrom d". The
  // first line counts as a line start although no line end precedes it.
  const std::string in = "From a\n>From b\n>>From c\nFrom\nxFrom d\n";
  EXPECT_EQ(">From a\n>>From b\n>>>From c\nFrom\nxFrom d\n", MimeQuoteFromLines(in.data(), in.size()));
}

/* A rendered body read back from its scratch file a piece at a time gives
 * the bytes the whole text quoted at once gives, wherever a line that must
 * be quoted (or almost must) meets the border of two pieces. */
TEST(MimeQuoteFromLines, TheFileReadInPiecesQuotesAsTheWholeText) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t border : {size_t{8192}, size_t{16384}}) {
    // The line begins exactly at offset "at": at - 1 letters and a line end come before it. With
    // border 8192 and at = 8188, "From" fills the last four bytes before the border and its blank
    // is the first byte after it, so neither side alone can decide.
    for (size_t at = border - 8; at <= border + 2; ++at) {
      for (const char* line : {"From x\n", ">>From y\n", "Fro\n", "From\n"}) {
        std::string text(at - 1, 'a');
        text += '\n';
        text += line;
        text += std::string(100, 'b') + "\n";
        cases.push_back({"line at " + std::to_string(at) + ": " + line, text});
      }
    }
  }
  // Whether this line is quoted is known only after 20000 bytes of ">", more than twice 8192, so
  // the run cannot be held in one piece. The next case has the same run with no "From " behind it
  // and must come out unchanged.
  cases.push_back({"a run of '>' longer than two pieces", "x\n" + std::string(20000, '>') + "From z\n"});
  cases.push_back({"a run of '>' to the end", "x\n" + std::string(20000, '>')});
  // The text before the line fills 8192 bytes exactly, and no line end follows "From ". In the
  // next case the "F" is byte 8192 and the rest lies behind the border, with no blank to complete
  // it.
  cases.push_back({"\"From \" at the very end", std::string(8191, 'a') + "\nFrom "});
  cases.push_back({"\"From\" at the very end", std::string(8190, 'a') + "\nFrom"});
  cases.push_back({"first line", "From the start\r\nFrom the next\r\n"});
  cases.push_back({"one long line", std::string(30000, 'c')});
  cases.push_back({"empty", ""});
  for (const auto& [what, text] : cases) {
    for (int quoting : {0, 1}) {
      FILE* in = tmpfile();
      FILE* out = tmpfile();
      ASSERT_NE(in, nullptr);
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(fwrite(text.data(), 1, text.size(), in), text.size());
      // Writing left the position at the end of the file, where a read would find nothing. C also
      // demands a repositioning between writing and reading the same stream.
      rewind(in);
      mimeconvert_info ctx{};
      ctx.target = MIME_TARGET_FILE;
      ctx.file = out;
      ctx.mbox_quoting = quoting;
      EXPECT_EQ(NOERROR, MimeOutBodyFromFile(&ctx, in)) << what;
      // The context keeps a failure mark apart from the returned status, so both are checked.
      EXPECT_EQ(0, ctx.failed) << what;
      rewind(out);
      std::string written;
      char piece[4096];
      for (size_t n; (n = fread(piece, 1, sizeof piece, out)) > 0;) written.append(piece, n);
      fclose(in);
      fclose(out);
      // With quoting, the whole-text function is the measure; without it the bytes must come
      // through untouched, the CR LF of the "first line" case included.
      EXPECT_EQ(quoting ? MimeQuoteFromLines(text.data(), text.size()) : text, written) << what << " quoting " << quoting;
    }
  }
}

// Two items of one name give one text: the prefix is repeated for each item, and the separator
// stands between them but not after the last.
TEST_F(MimePartsTest, FieldValuesBecomeHeaderTextWithinTheBuffer) {
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$MIMETrack", 10, TYPE_TEXT, "one", 3));
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$MIMETrack", 10, TYPE_TEXT, "two", 3));
  char buffer[64];
  ASSERT_EQ(NOERROR, GenerateBufferFromFieldValue(note, "$MIMETrack", "X-MIMETrack: ", "\r\n", "\r\n", "", buffer,
                                                  sizeof buffer, nullptr));
  EXPECT_STREQ("X-MIMETrack: one\r\nX-MIMETrack: two", buffer);

  // Nothing is written past the capacity.
  char small[16];
  memset(small, '#', sizeof small);
  // A capacity of 10 holds 9 characters and the terminator. The text is cut and the call still
  // returns NOERROR, so the status does not tell of the cut. The "#" at index 10 shows that the
  // buffer's real size of 16 was not used.
  ASSERT_EQ(NOERROR, GenerateBufferFromFieldValue(note, "$MIMETrack", "X-MIMETrack: ", "\r\n", "\r\n", "", small, 10,
                                                  nullptr));
  EXPECT_STREQ("X-MIMETra", small);
  EXPECT_EQ('#', small[10]);

  // A missing item leaves the buffer alone.
  strcpy(buffer, "kept");
  // The call succeeds without writing, so a caller has to give the buffer a defined content
  // beforehand.
  EXPECT_EQ(NOERROR, GenerateBufferFromFieldValue(note, "Missing", "p", ",", ";", "", buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("kept", buffer);
}

TEST_F(MimePartsTest, FieldValuesOfListsNumbersAndRfc822Text) {
  // A count of 2, two lengths of 1, then the texts with nothing between them: 6 + 2 = 8 bytes. The
  // literal is split because "a" and "b" are hex digits and would join the last escape.
  const char list[] = "\x02\x00\x01\x00\x01\x00" "ab";
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "L", 1, TYPE_TEXT_LIST, list, 8));
  NUMBER n = 2.5;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note, "N", &n));
  // A record of 14 bytes, then 22 bytes of text: the 3 characters "1.0" and a header line of 19.
  // The 3 at offset 6 is the length of that first piece, and it alone is returned; the header line
  // behind it is left out.
  std::vector<BYTE> rfc(14 + 22);
  qxp::putU16(rfc.data(), 0, 14);
  qxp::putU16(rfc.data(), 6, 3);
  memcpy(rfc.data() + 14, "1.0MIME-Version: 1.0\r\n", 22);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "R", 1, TYPE_RFC822_TEXT, rfc.data(), (DWORD)rfc.size()));
  char buffer[64];
  // For a list, ", " goes between the values of one item.
  ASSERT_EQ(NOERROR, GenerateBufferFromFieldValue(note, "L", "", ", ", ";", "?", buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("a, b", buffer);
  ASSERT_EQ(NOERROR, GenerateBufferFromFieldValue(note, "N", "", ", ", ";", "?", buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("2.5", buffer);
  ASSERT_EQ(NOERROR, GenerateBufferFromFieldValue(note, "R", "", ", ", ";", "?", buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("1.0", buffer);
}

}  // namespace

}  // namespace mime_mime_parts_test
