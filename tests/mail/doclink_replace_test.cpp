/*
 * What replaces a doclink: URL hotspots, URL and link texts, link files
 * with their references, as the link type, the server lists and the maps
 * say; the link files' text, names and detection.
 */
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/session/qxtext.h"
#include "mail/doclink_fixture.h"
#include "platform/mail.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/timedate.h"

namespace qxdoclinktest {
namespace mail_doclink_replace_test {
namespace {

namespace fs = std::filesystem;
using qxcdkit::RecordBuilder;

// Runs the doclink rewriting over memos with known links and compares the record dump, the URLs
// and the attached link files with what each setting should give. Most tests write the settings
// first, build a memo with oneLink(), call rewrite() and read the note back through dump() or
// attachment(). The others call the helpers for formulas, link texts, templates and link files
// directly on a filled context. The fixture's context keeps its counters after a rewrite, so tests
// read them there until the next contextFor() fills it anew.
class DoclinkReplaceTest : public DoclinkFixture {
 protected:
  /* A memo whose body holds the link in a link hotspot around text, or bare
   * when text is empty. */
  NOTEHANDLE oneLink(const std::vector<BYTE>& link, const std::string& hint, const std::string& text = "",
                     const std::string& comment = "comment") {
    // The hotspot's begin and end hang on the same condition, so the two records always come as a
    // pair. The link stands inside the hotspot, before its text.
    RecordBuilder b;
    b.text("Before ");
    if (!text.empty()) b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0);
    b.link2(0, linkTexts(comment, hint));
    if (!text.empty()) b.text(text).hotspotEnd();
    b.text(" after.");
    // The memo's $Links holds this one link, which is why the record above names index 0.
    return linkMemo(b, {link});
  }
  std::string replaced(const std::vector<std::string>& ini, const std::vector<BYTE>& link,
                       const std::string& hint = "CN=Mail1/O=Acme", const std::string& text = "") {
    // The settings are in place before the memo is built and before rewrite() fills the context.
    // An empty list stands for the default link type, which gives URL hotspots.
    writeIni(ini);
    NOTEHANDLE note = oneLink(link, hint, text);
    EXPECT_EQ(rewrite(note), NOERROR);
    return dump(note);
  }
  /* A file attached under a stored name. */
  void attach(NOTEHANDLE note, const std::string& name, const std::string& content = "x") {
    // The process id and the test's name keep test processes running side by side from writing the
    // same source file. The name the attachment gets in the note is passed separately and has
    // nothing to do with this path.
    const fs::path path = fs::path(qxtest::dataDir()) /
                          ("attach-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The stream is a temporary, destroyed at the end of this statement, so the content is flushed
    // and the file closed before the attach call reads it.
    std::ofstream(path) << content;
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), 0), NOERROR);
    fs::remove(path);
  }
  /* The bytes of the attachment with that stored name ("" when none). */
  static std::string attachment(NOTEHANDLE note, const std::string& name) {
    // The index counts attachments from 0, and the call's false return past the last one is what
    // ends the loop.
    for (WORD i = 0;; ++i) {
      BLOCKID item{};
      char stored[MAXPATH] = "";
      DWORD size = 0;
      if (!MailGetMessageAttachmentInfo(note, i, &item, stored, &size, nullptr, nullptr, nullptr, nullptr)) return "";
      if (name != stored) continue;
      std::string out;
      // The extraction takes a plain function pointer, so the lambda may capture nothing and gets
      // the string through the parameter. It appends, as the content may come in more than one
      // piece.
      NSFNoteExtractWithCallback(
          note, item, nullptr, 0,
          [](const BYTE* bytes, DWORD length, void* param) -> STATUS {
            static_cast<std::string*>(param)->append(reinterpret_cast<const char*>(bytes), length);
            return NOERROR;
          },
          &out);
      // The size stated for the attachment must agree with the bytes really extracted.
      EXPECT_EQ(out.size(), size);
      return out;
    }
  }
};

// What documentLink() becomes by default. UNIDs print with the words of each pair swapped:
// AAAAAAAA, BBBBBBBB gives BBBBBBBBAAAAAAAA. The view part is 0 because the link's view UNID is
// zero, and the line end makes sure that nothing follows the note's UNID.
constexpr const char* kDocUrl = "URL notes://Mail1/85256C1C0049A1F6/0/BBBBBBBBAAAAAAAADDDDDDDDCCCCCCCC\n";

// The hint CN=Mail1/O=Acme is matched by its common name, Mail1. Once an include list for servers
// exists, a server not on it is left out, but a listed replica id brings the link back in, over
// the exclude list too. A replica id that does not match takes nothing away, and its letters match
// in either case.
TEST_F(DoclinkReplaceTest, ServerListsDecideWhichLinksAreReplaced) {
  const struct {
    std::vector<std::string> ini;
    bool replaced;
  } cases[] = {
      {{"QUILExcludeHintServer1=Mail1"}, false},
      {{"QUILExcludeHintServer1=Mail1", "QUILIncludeReplicaID1=85256C1C0049A1F6"}, true},
      {{"QUILExcludeHintServer1=Other"}, true},
      {{"QUILIncludeHintServer1=Other", "QUILIncludeHintServer2=Mail1", "QUILIncludeReplicaID1=0000000000000001"},
       true},
      {{"QUILIncludeHintServer1=Other"}, false},
      {{"QUILIncludeHintServer1=Other", "QUILIncludeReplicaID1=85256c1c0049a1f6"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini.back());
    const std::string out = replaced(c.ini, documentLink(), "CN=Mail1/O=Acme", "the report");
    EXPECT_EQ(out.find(kDocUrl) != std::string::npos, c.replaced) << out;
    // An excluded link keeps its hotspot text as a link-style run.
    EXPECT_NE(out.find("font=1.4.4.10 text=\"the report\""), std::string::npos) << out;
    // Excluded or not, the link record itself is gone: an excluded link loses its target and only
    // the text stays.
    EXPECT_EQ(count(out, "CDLINK2"), 0u) << out;
  }
}

TEST_F(DoclinkReplaceTest, NotesUrlsNameTheDatabaseViewOrDocumentWithTheirIcon) {
  const struct {
    std::vector<BYTE> link;
    std::string url;
    const char* icon;
  } cases[] = {
      {databaseLink(), std::string("URL notes://Mail1/") + kReplica + "\n", "Notes dblink"},
      {viewLink(), std::string("URL notes://Mail1/") + kReplica + "/" + kViewUnid + "\n", "Notes viewlink"},
      {documentLink(), kDocUrl, "Notes doclink"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    const std::string out = replaced({}, c.link);
    EXPECT_NE(out.find("type=11 flags=0x00001008"), std::string::npos) << out;
    // Each wanted URL ends in a line end, so the database link's URL cannot be found as the mere
    // beginning of a view's or document's URL.
    EXPECT_NE(out.find(c.url), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("text=\"") + c.icon + "\""), std::string::npos) << out;
  }
}

/* The server hint has 79 bytes: one longer keeps the whole characters
 * that fit, never the first bytes of one cut short. */
TEST_F(DoclinkReplaceTest, AServerHintLongerThanItsRoomKeepsWholeCharacters) {
  // Of the 79 bytes "CN=" takes 3, which leaves 76 for the name. "a" and 37 two-byte letters make
  // 75, and one more would make 77. "ab" and 24 three-byte letters make 74, and one more would
  // again make 77. ASCII fills all 76.
  auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  const struct {
    const char* what;
    std::string name;  // the hint's common name, UTF-8
    std::string kept;  // what the URL names
  } cases[] = {
      {"two-byte characters", "a" + times("\xD0\x96", 40), "a" + times("\xD0\x96", 37)},
      {"three-byte characters with a '}' trail byte", "ab" + times("\xE3\x83\x9E", 30),
       "ab" + times("\xE3\x83\x9E", 24)},
      {"ASCII", std::string(80, 'x'), std::string(76, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out =
        replaced({}, documentLink(), qxhandlertest::lmbcs("CN=" + c.name + "/O=Acme"));
    // The slash and replica id right behind the kept name show that no stray byte of a cut
    // character is left between them.
    const std::string wanted = "URL notes://" + qxhandlertest::lmbcs(c.kept) + "/" + kReplica + "/0/" + kNoteUnid + "\n";
    EXPECT_NE(out.find(wanted), std::string::npos) << out;
  }
}

/* A record's texts end at a NUL character: a zero trail byte (一 stored
 * as 14 4E 00) belongs to its letter, and the server hint is read whole. */
TEST_F(DoclinkReplaceTest, AServerHintWithAZeroTrailByteIsReadWhole) {
  // The length is given because a string built from the literal alone would end before its zero
  // byte.
  const std::string zero("\x14\x4E\x00", 3);
  // First makes sure that the three bytes are one letter to the text conversion; otherwise the
  // rest would prove nothing.
  ASSERT_EQ("\xE4\xB8\x80", qxtext::LmbcsToUtf8(zero));
  const std::string out = replaced({}, documentLink(), "CN=Mail" + zero + "x/O=Acme");
  // The wanted name is made from UTF-8 and not from the stored bytes, since urls() cuts a URL at
  // its first zero byte and could not show 14 4E 00 whole.
  const std::string wanted = "URL notes://" + qxhandlertest::lmbcs("Mail\xE4\xB8\x80x") + "/" + kReplica + "/0/" +
                             kNoteUnid + "\n";
  EXPECT_NE(out.find(wanted), std::string::npos) << out;
}

TEST_F(DoclinkReplaceTest, TheLinkTypeChoosesTextsUrlsAndWebUrls) {
  // Type 8 fills the map's template, with or without a replica id to map from, and QUILHintServer
  // takes the place of the link's own server in it. Type 2 can be told to keep the link record or
  // to point a URL at the link file. Type 4 leaves the URL as plain text, type 1 a description in
  // link style, and type 32 a web URL with the replica id as the database's file name.
  const struct {
    const char* type;
    const char* hint;
    std::string wanted;
    std::vector<std::string> more;
  } cases[] = {
      {"8", "CN=Mail1/O=Acme", "URL http://web.example/85256C1C0049A1F6/BBBBBBBBAAAAAAAADDDDDDDDCCCCCCCC?OpenDocument\n",
       {"QUILMapDBFrom1=85256C1C0049A1F6", "QUILMapDBTo1=http://web.example/%dbid%/%note%%ext%"}},
      {"8", "CN=Mail1/O=Acme", "URL notes://Hub/85256C1C0049A1F6/0/BBBBBBBBAAAAAAAADDDDDDDDCCCCCCCC\n",
       {"QUILHintServer=Hub", "QUILMapDBTo=notes://%server%/%dbid%/%view%/%note%"}},
      {"2", "CN=Mail1/O=Acme", "CDLINK2 ", {"QUILDocLinkPreserve=1"}},
      {"2", "CN=Mail1/O=Acme", "URL file:Link1.ndl\n", {"QUILMakeLinkToNDL=1"}},
      {"4", "CN=Mail1/O=Acme",
       std::string("font=1.0.0.10 text=\"notes://Mail1/") + kReplica + "/0/BBBBBBBB", {}},
      {"1", "CN=Mail1/O=Acme",
       std::string("font=1.4.4.10 text=\"Doc-Link (comment) notes:///") + kReplica + "//BBBBBBBB", {}},
      {"32", "CN=Mail1/O=Acme",
       std::string("URL http://mail1.acme.example/__") + kReplica + ".nsf/0/" + kNoteUnid + "?OpenDocument\n", {}},
      {"32", "", std::string("URL http:/__") + kReplica + ".nsf/0/" + kNoteUnid + "?OpenDocument\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.hint);
    std::vector<std::string> ini = c.more;
    // The type joins the case's own settings, so each case lists only what it needs besides the
    // type.
    ini.push_back(std::string("QUILDocLinkType=") + c.type);
    const std::string out = replaced(ini, documentLink(), c.hint);
    EXPECT_NE(out.find(c.wanted), std::string::npos) << out;
  }
}

TEST_F(DoclinkReplaceTest, ALinkNoMapTakesGetsTheGeneralForcedViewInItsLinkFile) {
  writeIni({"QUILDocLinkType=2", "QUILForceView=($Inbox)"});
  NOTEHANDLE note = oneLink(viewLink(), "CN=Mail1/O=Acme");
  ASSERT_EQ(rewrite(note), NOERROR);
  // The link has a view UNID of its own, yet the VIEW line holds the forced view's name in place
  // of the OF...-ON form. No map is set that could take the link first.
  EXPECT_NE(attachment(note, "Link1.ndl").find("<VIEW ($Inbox)>\n"), std::string::npos);
}

TEST_F(DoclinkReplaceTest, TheUsageFormulaMatchesByItsResult) {
  NOTEHANDLE note = memo("Formula", {});
  MessageContext* context = contextFor(note);
  // Only a result of zero or false is no match. An empty formula, a text result and a formula that
  // cannot be compiled all count as a match, so a broken formula does not keep a message from
  // being handled.
  const struct {
    const char* formula;
    int matches;
  } cases[] = {{"", 1}, {"1", 1}, {"0", 0}, {"Subject = \"Formula\"", 1}, {"Subject = \"Other\"", 0},
               {"\"text\"", 1}, {"@NoSuchFunction(", 1}};
  for (const auto& c : cases) EXPECT_EQ(check_match_formula(context, note, c.formula), c.matches) << c.formula;
  // The count belongs to the caller and goes up by one with each name stored.
  WORD entries = 0;
  EXPECT_EQ(temp_store_attchment_name_to_note(note, "a.txt", &entries), NOERROR);
  EXPECT_EQ(temp_store_attchment_name_to_note(note, "b.txt", &entries), NOERROR);
  EXPECT_EQ(entries, 2);
}

TEST_F(DoclinkReplaceTest, LinkTextsAndTemplateTextsAreBuiltAsTheLinkAsks) {
  char text[QX_LINK_URL_SIZE];
  // The text names no server even when one is given: the part between the slashes stays empty. The
  // temporary vector lives until the end of the full statement, so its data() is valid for the
  // whole call.
  get_link_text("Mail1", "c", "", viewLink().data(), text, sizeof text);
  EXPECT_EQ(std::string(text), std::string("View-Link (c) notes:///") + kReplica + "/" + kViewUnid + " ");
  get_link_text("Mail1", "c", "anchor", documentLink().data(), text, sizeof text);
  // A link with an anchor gets no link text at all; the buffer is emptied and does not keep the
  // text of the call before.
  EXPECT_EQ(std::string(text), "");
  get_link_text("", "c", "", databaseLink().data(), text, sizeof text);
  EXPECT_EQ(std::string(text), std::string("DB-Link (c) notes:///") + kReplica + " ");

  NOTEHANDLE note = memo("Templates", {});
  MessageContext* context = contextFor(note);
  // %text% is taken from the context and not from an argument, so the test has to set it by hand.
  strcpy(context->link_text, "a \"b\"");
  char url[QX_LINK_URL_SIZE];
  ASSERT_TRUE(expand_link_template(context, 0, "%text%", "", databaseLink().data(), url, sizeof url));
  // Only the inserted text is escaped: the blank becomes %20 and the quotes become entities.
  EXPECT_EQ(std::string(url), "a%20&quot;b&quot;");
  ASSERT_TRUE(expand_link_template(context, 0, "notes://%server%/%dbid%/%view%%ext% 100%", "Mail1",
                                   viewLink().data(), url, sizeof url));
  // The template's own blank and its lone percent sign stay as they are. %ext% follows the link's
  // type, ?OpenView for a view.
  EXPECT_EQ(std::string(url), std::string("notes://Mail1/") + kReplica + "/" + kViewUnid + "?OpenView 100%");
  // 9 characters and 39 times the 6 of "%text%" make 243. Each of the 100 quotes grows to the 6
  // characters of &quot;, so one %text% gives 600 and the second already takes the URL past 1023.
  std::string longTemplate = "http://x/";
  while (longTemplate.size() < 240) longTemplate += "%text%";
  strcpy(context->link_text, std::string(100, '"').c_str());
  EXPECT_FALSE(expand_link_template(context, 0, longTemplate.c_str(), "", databaseLink().data(), url, sizeof url));
  // A URL that does not fit is given up whole; no cut-off beginning is left for a caller to use by
  // mistake.
  EXPECT_EQ(std::string(url), "");
}

TEST_F(DoclinkReplaceTest, AUrlThatDoesNotFitLeavesTheHotspotTextAsALinkRun) {
  std::string longTemplate = "http://x/";
  while (longTemplate.size() < 240) longTemplate += "%text%";
  writeIni({"QUILMapDBTo=" + longTemplate});
  // The same overflow as in the template test, reached through the rewrite: here %text% is the
  // hotspot's own text of 100 quotes.
  NOTEHANDLE note = oneLink(documentLink(), "CN=Mail1/O=Acme", std::string(100, '"'));
  qxtest::LogCapture log;
  ASSERT_EQ(rewrite(note), NOERROR);
  const std::string out = dump(note);
  // No part of the URL may appear, neither as a hotspot nor as text.
  EXPECT_EQ(out.find("http://x/"), std::string::npos) << out;
  EXPECT_NE(out.find("font=1.4.4.10 text="), std::string::npos) << out;
  EXPECT_TRUE(log.contains("Quillonex Plenimar: A link's URL is longer than 1023 characters and was left out in"));
}

TEST_F(DoclinkReplaceTest, TheLinkFileDescribesTheLinkAndIsAttachedAndReferenced) {
  writeIni({"QUILDocLinkType=2"});
  NOTEHANDLE note = oneLink(documentLink(), "CN=Mail1/O=Acme");
  ASSERT_EQ(rewrite(note), NOERROR);
  // The replica's and UNIDs' words print in swapped pairs here too. A document link gets its VIEW
  // line even though the view UNID is zero, and the hint is reduced to its common name.
  EXPECT_EQ(attachment(note, "Link1.ndl"),
            "Auto-generated by Quillonex!<NDL>\n<REPLICA 85256C1C:0049A1F6>\n"
            "<VIEW OF00000000:00000000-ON00000000:00000000>\n<NOTE OFBBBBBBBB:AAAAAAAA-ONDDDDDDDD:CCCCCCCC>\n"
            "<HINT>Mail1</HINT>\n<REM>comment</REM>\n</NDL>\n");
  EXPECT_EQ(context.link_file_count, 1);
  const std::string out = dump(note);
  // The reference in the body is the link file's name without its extension, in brackets and in
  // the plain font.
  EXPECT_NE(out.find("font=1.0.0.10 text=\"[Link1]\""), std::string::npos) << out;
}

/* The hook clears its message context only up to the tables (link files,
 * made objects): the link logic writes each entry before it reads it, so
 * garbage in them changes nothing. */
TEST_F(DoclinkReplaceTest, LinkFilesComeOutTheSameWhateverTheContextsTablesHeldBefore) {
  writeIni({"QUILDocLinkType=2"});
  std::string expected;
  // The clean pass has to come first, as it sets the text the second pass is compared with.
  for (const bool garbage : {false, true}) {
    SCOPED_TRACE(garbage);
    RecordBuilder b;
    // All three links use the same $Links entry; their comments c0 to c2 tell the link files
    // apart.
    for (int i = 0; i < 3; ++i) b.link2(0, linkTexts("c" + std::to_string(i), "CN=Mail1/O=Acme")).paragraph();
    NOTEHANDLE note = linkMemo(b, {documentLink()});
    MessageContext* c = contextFor(note);
    // The garbage goes in after the context is filled. The link logic is then called directly,
    // because rewrite() would fill the context once more.
    if (garbage)
      memset(reinterpret_cast<char*>(c) + QX_MESSAGE_CONTEXT_CLEARED, 0xA5,
             sizeof *c - QX_MESSAGE_CONTEXT_CLEARED);
    ASSERT_EQ(replace_links_in_note(c, note), NOERROR);
    EXPECT_EQ(c->link_file_count, 3);
    // Link4.ndl belongs to no link and normally adds nothing; a file made from garbage in the
    // tables would show up here.
    const std::string out = dump(note) + attachment(note, "Link1.ndl") + attachment(note, "Link2.ndl") +
                            attachment(note, "Link3.ndl") + attachment(note, "Link4.ndl");
    // Guards the comparison: two passes that both made no link files would be equal as well.
    EXPECT_NE(out.find("<REM>c2</REM>"), std::string::npos) << out;
    if (!garbage)
      expected = out;
    else
      EXPECT_EQ(out, expected);
  }
}

TEST_F(DoclinkReplaceTest, LinkFileTextsEscapeWhatComesFromTheMail) {
  NOTEHANDLE note = memo("Texts", {});
  MessageContext* context = contextFor(note);
  char text[4096];
  // Markup characters become entities so that mail text cannot open or close tags in the link
  // file, and a backslash becomes a slash. A view link has no NOTE line.
  compose_ndl_text(context, "Mail<1>", "a\\b <b>x</b> & \"q\"", "", viewLink().data(), "", text, sizeof text);
  EXPECT_EQ(std::string(text), std::string("Auto-generated by Quillonex!<NDL>\n<REPLICA 85256C1C:0049A1F6>\n"
                                           "<VIEW OF22222222:11111111-ON44444444:33333333>\n"
                                           "<HINT>Mail&lt;1&gt;</HINT>\n"
                                           "<REM>a/b &lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot;</REM>\n</NDL>\n"));
  // The configured server stands in when the link brings no hint, in this call and the next.
  strcpy(CtxPreload_->hint_server[0], "Hub");
  compose_ndl_text(context, "", "c", "anchor", documentLink().data(), "", text, sizeof text);
  // With an anchor the file names no replica, view or note, only the hint and the comment.
  EXPECT_EQ(std::string(text), "Auto-generated by Quillonex!<NDL>\n<HINT>Hub</HINT>\n<REM>c</REM>\n</NDL>\n");
  compose_ndl_text(context, "", "c", "", databaseLink().data(), "", text, sizeof text);
  EXPECT_EQ(std::string(text),
            "Auto-generated by Quillonex!<NDL>\n<REPLICA 85256C1C:0049A1F6>\n<HINT>Hub</HINT>\n<REM>c</REM>\n"
            "</NDL>\n");
}

TEST_F(DoclinkReplaceTest, NewLinkFilesCountOnFromTheMessagesExistingOnes) {
  writeIni({"QUILDocLinkType=2"});
  NOTEHANDLE note = oneLink(documentLink(), "CN=Mail1/O=Acme");
  attach(note, "Link7.ndl");
  attach(note, "Link12.ndl");
  attach(note, "report.txt");
  // The highest number in use counts, not the number of link files: 7 and 12 give 12, and
  // report.txt has no say. The next file is therefore Link13.
  EXPECT_EQ(FirstAppropriateLinkNo(note), 12);
  ASSERT_EQ(rewrite(note), NOERROR);
  EXPECT_EQ(context.first_link_number, 12);
  EXPECT_NE(dump(note).find("text=\"[Link13]\""), std::string::npos);
  EXPECT_NE(attachment(note, "Link13.ndl").find("<REM>comment</REM>"), std::string::npos);
  // The free numbers below 12 are not filled.
  EXPECT_EQ(attachment(note, "Link1.ndl"), "");
  // Attachments in item order; none past the last.
  char stored[MAXPATH];
  ASSERT_TRUE(MailGetMessageAttachmentInfo(note, 0, nullptr, stored, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ(stored, "Link7.ndl");
  // Index 3 is the new link file: it comes after the three attachments that were there before the
  // rewrite.
  EXPECT_TRUE(MailGetMessageAttachmentInfo(note, 3, nullptr, stored, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ(stored, "Link13.ndl");
  EXPECT_FALSE(MailGetMessageAttachmentInfo(note, 4, nullptr, stored, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DoclinkReplaceTest, AMessageWithALinkFileIsPassedOverWhenSoConfigured) {
  // The extension must end the name: Link3.ndl.txt is not taken for a link file, and its message
  // is processed as usual.
  for (const auto& [name, passed] : {std::pair<std::string, bool>{"Link3.ndl", true}, {"Link3.ndl.txt", false}}) {
    SCOPED_TRACE(name);
    writeIni({"QUILPreventMultipleProcessing=1", "QUILDebug=4"});
    NOTEHANDLE note = oneLink(documentLink(), "CN=Mail1/O=Acme");
    attach(note, name);
    qxtest::LogCapture log;
    ASSERT_EQ(rewrite(note), NOERROR);
    EXPECT_EQ(count(dump(note), "CDLINK2"), passed ? 1u : 0u);
    // 'Links' is the subject that linkMemo() gives its memos.
    EXPECT_EQ(log.contains("Quillonex Plenimar: found existing NDL file skipping message 'Links'"), passed);
  }
}

TEST_F(DoclinkReplaceTest, TheTwoHundredAndFirstLinkGetsABrokenLinkReference) {
  writeIni({"QUILDocLinkType=2"});
  RecordBuilder b;
  // One $Links entry serves all 201 records; the link files are counted by record, not by distinct
  // target.
  for (int i = 0; i < 201; ++i) b.link2(0, linkTexts("c", "CN=Mail1/O=Acme"));
  NOTEHANDLE note = linkMemo(b, {documentLink()});
  ASSERT_EQ(rewrite(note), NOERROR);
  const std::string out = dump(note);
  EXPECT_NE(out.find("text=\"[Link200]\""), std::string::npos);
  // From the 201st link on, the reference carries the link's number but no file is attached, and
  // the count stays at 200.
  EXPECT_NE(out.find("text=\"[Broken Link (201)]\""), std::string::npos);
  EXPECT_EQ(context.link_file_count, 200);
  EXPECT_NE(attachment(note, "Link200.ndl"), "");
  EXPECT_EQ(attachment(note, "Link201.ndl"), "");
}

TEST_F(DoclinkReplaceTest, ARecentStampPassesTheMessageOverWhileOutboundRenderingIsOff) {
  // The two ages lie on either side of the limit: a stamp of 10 seconds is recent, one of 600 is
  // not.
  for (const auto& [seconds, processed] : {std::pair<int, bool>{10, false}, {600, true}}) {
    SCOPED_TRACE(seconds);
    writeIni({});
    mime_rendering = 0;
    NOTEHANDLE note = oneLink(documentLink(), "CN=Mail1/O=Acme");
    TIMEDATE stamp{};
    OSCurrentTIMEDATE(&stamp);
    // Innards[0] counts hundredths of a second since midnight GMT, so the age in seconds is
    // multiplied by 100. The signed type is needed to see the result fall below zero.
    LONG hundredths = (LONG)stamp.Innards[0] - seconds * 100;
    if (hundredths < 0) {
      // Borrows a day of 24 * 3600 * 100 hundredths. At 5 seconds past midnight, 500 - 1000 = -500
      // becomes 8639500 on the day before; the day number sits in the low bits of Innards[1].
      hundredths += 8640000;
      stamp.Innards[1] -= 1;
    }
    stamp.Innards[0] = (DWORD)hundredths;
    ASSERT_EQ(NSFItemSetTime(note, "QuillonexStamp", &stamp), NOERROR);
    ASSERT_EQ(rewrite(note), NOERROR);
    EXPECT_EQ(count(dump(note), "CDLINK2"), processed ? 0u : 1u);
    // A message passed over keeps its stamp, while processing it removes the stamp.
    EXPECT_EQ(has(note, "QuillonexStamp"), !processed);
    mime_rendering = 1;
  }
}

TEST_F(DoclinkReplaceTest, TheNoticeNamesWhatTheLinksBecame) {
  const struct {
    const char* type;
    const char* notice;
  } cases[] = {{"10", "[NDL links attached at bottom]"},
               {"4", "[doclinks converted to URL text]"},
               {"32", "[doclinks converted to URL hotspots]"},
               {"1", "[doclinks converted]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    writeIni({std::string("QUILDocLinkType=") + c.type, "QUILDocLinkLimit=9"});
    // The value 1 asks for the notice at the start of a body that has a link. It is set straight
    // in the loaded settings, not through the ini lines.
    CtxPreload_->prepend_doclink = 1;
    // The lambda returns the note, so it must use EXPECT: the bare return inside ASSERT does not
    // compile in a function with a result.
    const std::string out = dump([&] {
      NOTEHANDLE note = oneLink(documentLink(), "CN=Mail1/O=Acme");
      EXPECT_EQ(rewrite(note), NOERROR);
      return note;
    }());
    EXPECT_NE(out.find(std::string("font=4.0.0.10 text=\"") + c.notice), std::string::npos) << out;
  }
  writeIni({"QUILDocLinkLimit=9", "QUILPrependDocLinkText1=Links were changed.", "QUILPrependDocLinkText2=See below."});
  CtxPreload_->prepend_doclink = 1;
  NOTEHANDLE note = oneLink(documentLink(), "CN=Mail1/O=Acme");
  ASSERT_EQ(rewrite(note), NOERROR);
  const std::string out = dump(note);
  // The configured lines appear in the order of their numbers and take the place of the built-in
  // notice.
  EXPECT_LT(out.find("text=\"Links were changed."), out.find("text=\"See below.")) << out;
  EXPECT_EQ(out.find("[doclinks converted"), std::string::npos) << out;
}

TEST_F(DoclinkReplaceTest, ABodyWithMoreLinksThanTheLimitIsLeftAlone) {
  writeIni({"QUILDocLinkLimit=1"});
  RecordBuilder b;
  b.link2(0, linkTexts("c", "")).link2(0, linkTexts("c", ""));
  NOTEHANDLE note = linkMemo(b, {documentLink()});
  ASSERT_EQ(rewrite(note), NOERROR);
  // The scan counts both links before anything is rewritten, and as 2 is above the limit of 1 the
  // body keeps its link records.
  EXPECT_EQ(context.links_found, 2);
  EXPECT_EQ(count(dump(note), "CDLINK2"), 2u);
}

TEST_F(DoclinkReplaceTest, ThePreScanSetsTheBitmapAndStorageFlags) {
  writeIni({"QUILDocLinkLimit=9", "QUILSkipNotesBitmaps=1"});
  RecordBuilder b;
  // The bitmap stands outside any hotspot; one inside a URL hotspot would not be counted as a
  // Notes bitmap.
  b.link2(0, linkTexts("c", "")).bitmap(2, 2, 1, {0, 1, 1, 0});
  NOTEHANDLE note = linkMemo(b, {documentLink()});
  ASSERT_EQ(rewrite(note), NOERROR);
  EXPECT_EQ(context.has_notes_bitmaps, 1);
  // Follows from the bitmap found together with QUILSkipNotesBitmaps.
  EXPECT_EQ(context.skip_conversion, 1);
}

}  // namespace
}  // namespace mail_doclink_replace_test
}  // namespace qxdoclinktest
