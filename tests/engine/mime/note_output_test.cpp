/*
 * Note output of the MIME writer: the MIME part items and note items that
 * ConvertToMIME leaves in the note, the multipart levels a body gets, and
 * that a failed step leaves the note as it was.
 */
#include <algorithm>
#include <regex>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/mime/writer_fixture.h"
#include "qxplenimar/rtitem.h"

namespace mime_note_output_test {

namespace {

using qxwriter::storedParts;

// Adds two shorthands to the writer fixture, which supplies the note, the item object and the
// temporary directory used below.
class NoteOutputTest : public qxwriter::WriterFixture {
 protected:
  // Fixes the arguments these tests share and varies two: a non-null plainHeader asks for a plain
  // text part beside the HTML one, and mimeOptions carries settings such as "SkipHTML=Yes". The
  // null second argument is the caller's own header for the HTML part, so the writer makes that
  // header itself.
  STATUS convert(const char* plainHeader = nullptr, const char* mimeOptions = "") {
    return item->ConvertToMIME("Body", nullptr, plainHeader, "HTML", mimeOptions, 0, "", 0, nullptr);
  }
  // Gives at most 1023 characters, which is ample for the short items read here. The call's status
  // is dropped, so a test that must tell an absent item from an empty one asks NSFItemIsPresent
  // instead.
  std::string text(const char* name) {
    char buffer[1024] = "";
    NSFItemGetText(note, name, buffer, sizeof buffer);
    return buffer;
  }
};

TEST_F(NoteOutputTest, ATextOnlyBodyBecomesOneBodyPartWithTheNoteItemsOfANativeMimeNote) {
  // The domain set here is what the message ID must end with further down; the test without any
  // domain covers the fallback.
  qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "QUILInternetDomain=mail1.acme.example"});
  plainBody({"First paragraph of the memo", "Second paragraph"});
  ASSERT_EQ(NOERROR, convert());
  EXPECT_EQ(0, item->error);

  const std::vector<std::vector<BYTE>> version = itemValues("MIME_Version");
  ASSERT_EQ(1u, version.size());
  // Two bytes of item type, then 36 of value: a fixed part of 14 bytes and 22 characters of text.
  ASSERT_EQ(2u + 36u, version[0].size());
  EXPECT_EQ(TYPE_RFC822_TEXT, qxp::getU16(version[0].data(), 0));
  // Skips the type word, so the offsets below count from the start of the fixed part.
  const BYTE* d = version[0].data() + 2;
  EXPECT_EQ(14, qxp::getU16(d, 0));
  EXPECT_EQ(0x0Au, qxp::getU32(d, 2));
  // The four words from here on are the lengths of the pieces that follow the fixed part, in
  // order: "1.0" is 3, "MIME-Version" is 12, ": " is 2 and "1.0" with its CR LF is 5. Together
  // they make the 22 characters compared below.
  EXPECT_EQ(3, qxp::getU16(d, 6));
  EXPECT_EQ(12, qxp::getU16(d, 8));
  EXPECT_EQ(2, qxp::getU16(d, 10));
  EXPECT_EQ(5, qxp::getU16(d, 12));
  EXPECT_EQ("1.0MIME-Version: 1.0\r\n", std::string(reinterpret_cast<const char*>(d) + 14, 22));
  char versionText[16] = "";
  // As text the item gives just its first piece, the 3 characters of the value, and not the header
  // line stored behind it.
  NSFItemConvertToText(note, "MIME_Version", versionText, sizeof versionText, ',');
  EXPECT_STREQ("1.0", versionText);

  EXPECT_TRUE(std::regex_match(text("$MessageID"),
                               std::regex("<OF[0-9A-F]{8}\\.[0-9A-F]{8}-ON[0-9A-F]{8}@mail1\\.acme\\.example>")))
      << text("$MessageID");

  const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
  ASSERT_EQ(1u, parts.size());
  EXPECT_EQ(TYPE_MIME_PART, parts[0].type);
  // ITEM_SUMMARY is in the mask but not in the expected value, so this also checks that the part
  // is not a summary item. Flags outside the mask are not looked at.
  EXPECT_EQ(ITEM_SIGN | ITEM_SEAL, parts[0].item_flags & (ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY));
  EXPECT_EQ(2, parts[0].version);
  // A lone body part carries 2; the parts inside a multipart body carry 3 and the closing part 1,
  // as the alternative test shows.
  EXPECT_EQ(2u, parts[0].flags);
  EXPECT_EQ(2, parts[0].part_type);
  EXPECT_EQ("", parts[0].boundary);
  EXPECT_EQ("Content-type: text/html; charset=\"us-ascii\"\r\n\r\n", parts[0].headers);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The same idiom is used throughout these tests.
  EXPECT_EQ(0u, parts[0].body.rfind("\r\n", 0));
  EXPECT_NE(std::string::npos, parts[0].body.find("First paragraph of the memo")) << parts[0].body;
  // The last blank line must sit exactly four characters before the end, which means that the body
  // ends with it.
  EXPECT_EQ(parts[0].body.size() - 4, parts[0].body.rfind("\r\n\r\n"));

  EXPECT_EQ("1", text("$NoteHasNativeMIME"));
  EXPECT_EQ("0", text("$MsgTrackFlags"));
  EXPECT_EQ(0u, text("$MIMETrack").rfind("Itemized by ", 0)) << text("$MIMETrack");
  // A successful conversion leaves the item object with container type 3; the failure test expects
  // 0 at the same point.
  EXPECT_EQ(3, item->GetContainerType());
}

/* The track names the server as the settings name it at each conversion,
 * whatever an earlier conversion named. */
TEST_F(NoteOutputTest, TheTrackNamesTheServerAsTheSettingsNameItAtEachConversion) {
  // The first setting comes back as the third case, so a server name kept from an earlier
  // conversion would show up there. The names are expected in their short form, without the CN=,
  // OU= and O= labels. The last two cases set no server: the user's name stands in, and with an
  // empty one the track names nobody.
  const struct {
    const char* setting;
    const char* named;
  } cases[] = {
      {"ServerName=CN=mail1/O=Acme", " on mail1/Acme at "},
      {"ServerName=CN=relay2/OU=Hub/O=Acme", " on relay2/Hub/Acme at "},
      {"ServerName=CN=mail1/O=Acme", " on mail1/Acme at "},
      {"UserName=CN=Carol Wu/O=Acme", " on Carol Wu/Acme at "},
      {"UserName=", "Itemized by Quillonex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, c.setting});
    // Takes away the parts the previous case left, so each conversion starts from a body of plain
    // text alone.
    NSFItemDelete(note, "Body", 4);
    plainBody({"Text"});
    ASSERT_EQ(NOERROR, convert());
    const std::string track = text("$MIMETrack");
    EXPECT_NE(std::string::npos, track.find(c.named)) << track;
    // The text searched for in this case would also be found in a track that names a server, so
    // the absence of " on " needs a check of its own.
    if (c.setting == std::string("UserName=")) EXPECT_EQ(std::string::npos, track.find(" on ")) << track;
  }
}

TEST_F(NoteOutputTest, WithoutAnyDomainTheMessageIdEndsWithTheProductName) {
  plainBody({"Text"});
  ASSERT_EQ(NOERROR, convert());
  // The ID is rebuilt from the note's originator ID: File.Innards[1], a dot, File.Innards[0], then
  // "-ON" and Note.Innards[0], each as eight hex digits padded with zeros.
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char expected[64];
  snprintf(expected, sizeof expected, "<OF%.8lX.%.8lX-ON%.8lX@Quillonex>", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[0]);
  EXPECT_EQ(expected, text("$MessageID"));
  // The track's time ends in its hundredths.
  EXPECT_TRUE(std::regex_search(text("$MIMETrack"), std::regex(" at [^ ].*\\.[0-9]{2}$"))) << text("$MIMETrack");
}

TEST_F(NoteOutputTest, APlainHeaderGivesTheAlternativePrologPlainHtmlAndEpilog) {
  plainBody({"Plain words here"});
  // Passing a plain header is enough to turn the single part of the first test into four.
  ASSERT_EQ(NOERROR, convert("Content-type: text/plain; charset=\"us-ascii\""));
  const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
  ASSERT_EQ(4u, parts.size());
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // Sixteen hex digits and the terminator. The boundary takes both halves of the note's Note time,
  // [1] before [0], so it can be computed here instead of being read back from the part under
  // test.
  char digits[17];
  snprintf(digits, sizeof digits, "%.8lX%.8lX", (unsigned long)oid.Note.Innards[1],
           (unsigned long)oid.Note.Innards[0]);
  const std::string A = std::string("=_alt1 ") + digits + "_";

  EXPECT_EQ(1, parts[0].part_type);
  EXPECT_EQ(3u, parts[0].flags);
  // No delimiter line stands before the prolog; the boundary it announces in its headers is used
  // by the parts after it.
  EXPECT_EQ("", parts[0].boundary);
  EXPECT_EQ("Content-type: multipart/alternative; \r\n\tBoundary=\"" + A + "\"\r\n", parts[0].headers);
  EXPECT_EQ("\r\n", parts[0].body);

  EXPECT_EQ(2, parts[1].part_type);
  EXPECT_EQ(3u, parts[1].flags);
  EXPECT_EQ("\r\n--" + A + "\r\n", parts[1].boundary);
  EXPECT_EQ("Content-type: text/plain; charset=\"us-ascii\"\r\n\r\n", parts[1].headers);
  EXPECT_NE(std::string::npos, parts[1].body.find("Plain words here")) << parts[1].body;
  // No "<" at all shows that the text was rendered as plain words and that no HTML tag slipped
  // through.
  EXPECT_EQ(std::string::npos, parts[1].body.find("<")) << parts[1].body;

  EXPECT_EQ(2, parts[2].part_type);
  EXPECT_EQ(3u, parts[2].flags);
  // This delimiter starts with one CR LF more than the one before the plain part.
  EXPECT_EQ("\r\n\r\n--" + A + "\r\n", parts[2].boundary);
  EXPECT_EQ(0u, parts[2].headers.rfind("Content-type: text/html", 0));
  EXPECT_NE(std::string::npos, parts[2].body.find("Plain words")) << parts[2].body;

  EXPECT_EQ(3, parts[3].part_type);
  EXPECT_EQ(1u, parts[3].flags);
  // The two hyphens after the boundary mark the end of the multipart, as MIME requires.
  EXPECT_EQ("\r\n\r\n--" + A + "--\r\n", parts[3].boundary);
}

TEST_F(NoteOutputTest, CallerHeadersWithBareLineFeedsGetCarriageReturns) {
  plainBody({"Text"});
  // The second argument is the header of the HTML part and the third that of the plain part,
  // though the plain part is stored first. In both, the line feed of the folded line becomes CR
  // LF, its leading space stays, and the blank line that ends the headers is added.
  ASSERT_EQ(NOERROR, item->ConvertToMIME("Body", "Content-type: text/html;\n charset=\"us-ascii\"",
                                         "Content-type: text/plain;\n charset=\"us-ascii\"", "HTML", "", 0, "", 0,
                                         nullptr));
  const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
  ASSERT_EQ(4u, parts.size());
  EXPECT_EQ("Content-type: text/plain;\r\n charset=\"us-ascii\"\r\n\r\n", parts[1].headers);
  EXPECT_EQ("Content-type: text/html;\r\n charset=\"us-ascii\"\r\n\r\n", parts[2].headers);
}

TEST_F(NoteOutputTest, MultiPartYesGivesTheAlternativePrologWithAnEmptyBoundary) {
  plainBody({"Text"});
  // The option asks for the multipart form without a plain header, so there is one body part
  // between prolog and epilog: three parts where the plain header gives four.
  ASSERT_EQ(NOERROR, convert(nullptr, "MultiPart=Yes"));
  const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
  ASSERT_EQ(3u, parts.size());
  EXPECT_EQ(1, parts[0].part_type);
  EXPECT_EQ(3u, parts[0].flags);
  EXPECT_EQ("", parts[0].boundary);
  EXPECT_EQ(2, parts[1].part_type);
  EXPECT_EQ(3, parts[2].part_type);
}

TEST_F(NoteOutputTest, SkipHtmlWritesThePlainPartAndTheClosingOnly) {
  plainBody({"Only plain"});
  // Both are needed: the header brings the plain part and the option leaves out the HTML one, so
  // prolog, plain part and closing remain.
  ASSERT_EQ(NOERROR, convert("Content-type: text/plain; charset=\"us-ascii\"", "SkipHTML=Yes"));
  const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
  ASSERT_EQ(3u, parts.size());
  EXPECT_EQ(0u, parts[1].headers.rfind("Content-type: text/plain", 0));
  EXPECT_EQ(3, parts[2].part_type);
}

TEST_F(NoteOutputTest, AnAppointmentGetsItsCalendarPartAfterTheHtmlPart) {
  // The form name is what makes this note an appointment for the writer. MAXWORD as the length
  // means that the text ends at its zero byte.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "notice", MAXWORD));
  plainBody({"Meeting at noon"});
  ASSERT_EQ(NOERROR, convert());
  const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
  // parts.size() stands for "not found". The loop keeps the first HTML part and the last calendar
  // part. Only calendar is asserted to exist, but a missing HTML part fails too, since its index
  // would then be above calendar's.
  size_t html = parts.size(), calendar = parts.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].headers.find("text/html") != std::string::npos && html == parts.size()) html = i;
    if (parts[i].headers.find("text/calendar; method=\"REQUEST\"") != std::string::npos) calendar = i;
  }
  ASSERT_LT(calendar, parts.size());
  EXPECT_LT(html, calendar);
  EXPECT_EQ(0u, parts[calendar].body.rfind("\r\nBEGIN:VCALENDAR\r\n", 0)) << parts[calendar].body;
  EXPECT_TRUE(NSFItemIsPresent(note, "MIME_Version", 12));
}

/* A failed append or rendering leaves every item the note had. */
class NoteFailureTest : public NoteOutputTest, public ::testing::WithParamInterface<int> {};

// Parameter 0 makes the append of the second part fail, when one part has already been handled;
// parameter 1 makes the rendering fail. A fault number of 0 switches that fault off.
TEST_P(NoteFailureTest, TheNoteKeepsItsItemsAndTheCallReports20014) {
  plainBody({"Body that must survive"});
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "$MessageID", "<old@id>", MAXWORD));
  const std::vector<BYTE> oldVersion = {1, 2, 3};
  // A marker value under the name the writer uses itself. Its type, TYPE_TEXT, differs from the
  // TYPE_RFC822_TEXT of a conversion, so the check at the end can tell the old item from a new
  // one.
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "MIME_Version", 12, TYPE_TEXT, oldVersion.data(), 3));
  const std::vector<std::vector<BYTE>> before = itemValues("Body");
  const int which = GetParam();
  SetMimeWriterFaultsForTests(which == 0 ? 2 : 0, which == 1 ? 1 : 0);
  // The plain header matters here: without it the body is a single part, and a fault set for the
  // second append would not be reached.
  EXPECT_NE(NOERROR, convert("Content-type: text/plain; charset=\"us-ascii\""));
  EXPECT_EQ(ENGERR_OPERATION, item->error);
  EXPECT_NE(NOERROR, item->status);
  EXPECT_EQ(before, itemValues("Body"));
  EXPECT_EQ("<old@id>", text("$MessageID"));
  const std::vector<std::vector<BYTE>> version = itemValues("MIME_Version");
  ASSERT_EQ(1u, version.size());
  EXPECT_EQ(TYPE_TEXT, qxp::getU16(version[0].data(), 0));
  EXPECT_FALSE(NSFItemIsPresent(note, "$NoteHasNativeMIME", 18));
  EXPECT_EQ(0, item->GetContainerType());
}

INSTANTIATE_TEST_SUITE_P(PartAppendAndRendering, NoteFailureTest, ::testing::Values(0, 1));

/* The names of the note's items, in order. */
std::vector<std::string> itemNames(NOTEHANDLE note) {
  std::vector<std::string> names;
  BLOCKID item{};
  // A null name starts the scan at the note's first item whatever it is called. Any status but
  // NOERROR ends the loop, and items that share a name are listed once for each item.
  STATUS st = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    char name[256] = "";
    NSFItemQuery(note, item, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr);
    names.emplace_back(name);
    st = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr);
  }
  return names;
}

/* A body of two items with other items between and behind them: a
 * conversion leaves the other items in their order and its parts behind
 * them all; a failed one, at any part, leaves the body's items and those
 * between them where they were. */
TEST_F(NoteOutputTest, TheFormerBodyItemsGoOnlyOnceEveryPartIsIn) {
  // 0 is the run without a fault; the others fail the append of the first, second or third of the
  // four parts.
  for (int failAt : {0, 1, 2, 3}) {
    SCOPED_TRACE(failAt);
    NSFItemDelete(note, "Body", 4);
    NSFItemDelete(note, "Between", 7);
    NSFItemDelete(note, "After", 5);
    for (const char* words : {"First item of the body", "Second item of the body"}) {
      qxcdkit::RecordBuilder b;
      qxcdkit::Pab pab;
      b.pabDefinition(pab).pabReference(1).text(words).paragraph();
      ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
      // Set only in the first pass, once the first body item is in, so that it lies between the
      // two. "After" is set when both are there.
      if (!NSFItemIsPresent(note, "Between", 7)) ASSERT_EQ(NOERROR, NSFItemSetText(note, "Between", "b", MAXWORD));
    }
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "After", "a", MAXWORD));
    rebind();
    const std::vector<std::vector<BYTE>> body = itemValues("Body");
    ASSERT_EQ(2u, body.size());
    const std::vector<std::string> before = itemNames(note);
    SetMimeWriterFaultsForTests(failAt, 0);
    // Four parts: the alternative's prolog, plain, HTML and epilog.
    const STATUS st = convert("Content-type: text/plain; charset=\"us-ascii\"");
    // Cleared at once, so that the fault cannot reach the next round.
    SetMimeWriterFaultsForTests(0, 0);
    const std::vector<std::string> after = itemNames(note);
    // The note items the writer sets itself go back at the end.
    auto withoutWriterItems = [](std::vector<std::string> names) {
      names.erase(std::remove_if(names.begin(), names.end(),
                                 [](const std::string& n) { return n == "MIME_Version" || n == "$MessageID"; }),
                  names.end());
      return names;
    };
    if (failAt != 0) {
      EXPECT_NE(NOERROR, st);
      // The order is compared, not just the set of names: body items that were removed and put
      // back behind the others would fail here.
      EXPECT_EQ(withoutWriterItems(before), withoutWriterItems(after));
      EXPECT_EQ(body, itemValues("Body"));
      continue;
    }
    ASSERT_EQ(NOERROR, st);
    std::vector<std::string> others, othersAfter;
    for (const std::string& n : before)
      if (n != "Body" && n != "MIME_Version" && n != "$MessageID") others.push_back(n);
    // Both start at values that any find improves: lastOther rises to the last of the other items,
    // firstBody falls to the first part. For Between, After and then four Body items they end as 1
    // and 2.
    size_t lastOther = 0, firstBody = after.size();
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == "Body") {
        firstBody = std::min(firstBody, i);
        continue;
      }
      // Items the conversion adds for the first time were not in the list taken before, and their
      // place is not checked.
      if (std::find(others.begin(), others.end(), after[i]) == others.end()) continue;
      othersAfter.push_back(after[i]);
      lastOther = i;
    }
    EXPECT_EQ(others, othersAfter);
    EXPECT_LT(lastOther, firstBody);
    const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
    ASSERT_EQ(4u, parts.size());
    for (const qxwriter::StoredPart& part : parts) EXPECT_EQ(TYPE_MIME_PART, part.type);
  }
}

TEST_F(NoteOutputTest, ARenderingThatSpillsRefersToItsAttachmentWithFlag4) {
  // More text than one part body holds.
  std::vector<std::string> paragraphs;
  // Each paragraph has 50 characters and its number, so the 1400 of them come to 74,490 characters
  // before any markup.
  for (int i = 0; i < 1400; ++i) paragraphs.push_back("Paragraph " + std::to_string(i) + std::string(40, 'x'));
  plainBody(paragraphs);
  ASSERT_EQ(NOERROR, convert("Content-type: text/plain; charset=\"us-ascii\""));
  const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
  ASSERT_EQ(4u, parts.size());
  // 3 is what a part inside the alternative carries anyway; 4 is added when its body went to an
  // attachment. The body then holds the attachment's name in place of the text.
  EXPECT_EQ(3u | 4u, parts[2].flags) << "the HTML part spilled";
  EXPECT_EQ(0u, parts[2].body.rfind("$MIME_PART_", 0)) << parts[2].body;
  // The plain text spilled too: each part names its own attachment.
  EXPECT_EQ(3u | 4u, parts[1].flags);
  EXPECT_NE(parts[1].body, parts[2].body);
  EXPECT_EQ(2u, itemValues("$FILE").size());
}

TEST_F(NoteOutputTest, AFailedConversionDropsTheSpillAttachmentsItMade) {
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 1400; ++i) paragraphs.push_back("Paragraph " + std::to_string(i) + std::string(40, 'x'));
  plainBody(paragraphs);
  // The same amount of text as in the test above, which does leave attachments; here the very
  // first append fails, so none may remain and the body must still be rich text.
  SetMimeWriterFaultsForTests(1, 0);
  EXPECT_NE(NOERROR, convert());
  EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
  EXPECT_EQ(TYPE_COMPOSITE, storedParts(note, "Body")[0].type);
}

TEST_F(NoteOutputTest, TheJsonFormIsForFilesSoANoteGetsItsMimeParts) {
  plainBody({"Journal copy"});
  ASSERT_EQ(NOERROR, convert(nullptr, "JSON=Yes"));
  const std::vector<qxwriter::StoredPart> parts = storedParts(note, "Body");
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(TYPE_MIME_PART, parts[0].type);
  EXPECT_TRUE(NSFItemIsPresent(note, "MIME_Version", 12));
  // Headers and bodies are joined because the test does not care which part holds the words, only
  // that the JSON key is in none of them.
  std::string all;
  for (const qxwriter::StoredPart& p : parts) all += p.headers + p.body;
  EXPECT_NE(std::string::npos, all.find("Journal")) << all;
  EXPECT_EQ(std::string::npos, all.find("\"contentType\""));
}

}  // namespace

}  // namespace mime_note_output_test
