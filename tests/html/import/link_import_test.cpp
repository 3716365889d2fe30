/*
 * Anchors of imported HTML: named anchors, doclinks into the note, its
 * database and other databases, URL hotspots with targets and link fonts,
 * and file hotspots for the note's own attachments.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/session/attachments.h"
#include "html/import/element_import.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"
#include "support/test_env.h"
#include "tests/html/import/walk_fixture.h"

namespace qximport {
namespace import_link_import_test {
namespace {

// Anchors are imported by walking small pages, and the link records are then decoded and compared
// with the identity of the note and database under test. The fixture adds a rich text chunk to the
// process and turns on doclink resolving and automatic file attachment, so both the chunk and the
// switches are in place before any markup is read. Note and link identifiers are brought to one
// hexadecimal form so they can be compared as strings. Besides the link records, tests compare the
// joined text, because an anchor's words must be neither lost nor written twice.
class LinkTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    // Built after the base SetUp, since it needs the session and the item made there.
    chunk = new OmbryRTChunk(session.get(), item);
    process->chunk = chunk;
    import->resolve_doclinks = 1;
    import->auto_attach_files = 1;
  }
  void TearDown() override {
    // The chunk goes before the base TearDown because it was built on that fixture's session and
    // item, and the process is cleared first so that it never points at a deleted chunk.
    process->chunk = nullptr;
    delete chunk;
    chunk = nullptr;
    WalkTest::TearDown();
  }

  std::string noteUnid() const {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char text[33];
    // Each half is printed with its second DWORD first, padded to eight digits, so 0x1A becomes
    // 0000001A. That gives 32 digits, and the buffer has one more byte for the terminator.
    snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
             (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    return text;
  }
  DBID replica() const {
    DBREPLICAINFO info{};
    NSFDbReplicaInfoGet(db, &info);
    return info.ID;
  }
  static std::string hexOf(const BYTE* unid) {
    /* A UNID of a note link: file part then note part, each TIMEDATE as
     * its second DWORD then its first. */
    char text[33];
    // Offsets 4, 0, 12, 8 give the same digit order as noteUnid, so the two strings can be
    // compared directly.
    snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", qxp::getU32(unid, 4), qxp::getU32(unid, 0),
             qxp::getU32(unid, 12), qxp::getU32(unid, 8));
    return text;
  }
  static const Rec* find(const std::vector<Rec>& r, WORD signature) {
    for (const Rec& x : r)
      if (x.signature == signature) return &x;
    return nullptr;
  }
  static int count(const std::vector<Rec>& r, WORD signature) {
    return (int)std::count_if(r.begin(), r.end(), [&](const Rec& x) { return x.signature == signature; });
  }
  /* The note link of the chain's CDLINKEXPORT2. */
  struct NoteLink {
    DWORD replica[2];
    // view and note are in the 32-digit form of hexOf. tail is everything from the record's text
    // offset to its end, so tests search it for a part instead of comparing it whole.
    std::string view, note, tail;
  };
  static NoteLink noteLink(const Rec& r) {
    const BYTE* d = reinterpret_cast<const BYTE*>(r.data.data()) + CDLINKEXPORT2_NOTELINK;
    NoteLink l;
    l.replica[0] = qxp::getU32(d, 0);
    l.replica[1] = qxp::getU32(d, 4);
    l.view = hexOf(d + NOTELINK_VIEW);
    l.note = hexOf(d + NOTELINK_NOTE);
    l.tail = r.data.substr(CDLINKEXPORT2_TEXT);
    return l;
  }
  // Joins the text records in chain order, which shows lost, doubled or reordered words at once,
  // however the text was split into runs.
  std::string allText(const std::vector<Rec>& r) {
    std::string s;
    for (const Rec& t : texts(r)) s += t.text();
    return s;
  }

  OmbryRTChunk* chunk = nullptr;
};

TEST_F(LinkTest, NamedAnchorWritesTheAnchorAndKeepsItsText) {
  std::vector<Rec> r = walk("<body><p><a name=\"top\">Title</a> rest</p></body>");
  const Rec* anchor = find(r, SIG_CDANCHOR);
  ASSERT_NE(nullptr, anchor);
  // The length word counts the three letters of "top", and the name itself starts at byte 12.
  EXPECT_EQ(3, qxp::getU16(anchor->data.data(), 4));
  EXPECT_EQ("top", anchor->data.substr(12, 3));
  // An empty run follows it; the anchor's text is not lost.
  auto at = std::find_if(r.begin(), r.end(), [](const Rec& x) { return x.signature == SIG_CDANCHOR; });
  ASSERT_NE(r.end(), at + 1);
  EXPECT_TRUE((at + 1)->isText() && (at + 1)->text().empty());
  EXPECT_EQ("Title rest", allText(r));
  EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));
}

TEST_F(LinkTest, HashLinkIsATextDoclinkToThisNoteInTheDefaultView) {
  // The bold part in the middle splits the anchor into two runs, which tests that one hotspot
  // spans both and that the link does not flatten the font.
  std::vector<Rec> r = walk("<body><p><a href=\"#Part2\">see <b>part two</b></a> after</p></body>");
  const Rec* exported = find(r, SIG_CDLINKEXPORT2);
  ASSERT_NE(nullptr, exported);
  NoteLink l = noteLink(*exported);
  EXPECT_EQ(replica().Innards[0], l.replica[0]);
  EXPECT_EQ(replica().Innards[1], l.replica[1]);
  EXPECT_EQ(noteUnid(), l.note);
  EXPECT_NE(std::string::npos, l.tail.find("Part2"));
  // The link is a hotspot holding all of the anchor's text, with its fonts.
  EXPECT_EQ(1, count(r, SIG_CDV4HOTSPOTEND));
  const Rec* bold = textOf(r, "part two");
  ASSERT_NE(nullptr, bold);
  // The bit that the b element sets in the font's attributes.
  EXPECT_TRUE(bold->font(FONTID_ATTRIB) & 0x01);
  EXPECT_EQ("see part two after", allText(r));
  EXPECT_EQ(NOERROR, HTMLImportWalkResult(import));
}

TEST_F(LinkTest, DatabasePathsBecomeDoclinks) {
  snprintf(import->base_path, sizeof import->base_path, "mail/user.nsf");
  const std::string view = "0123456789ABCDEF0123456789ABCDEF";
  const std::string target = "FEDCBA9876543210FEDCBA9876543210";
  struct Case {
    std::string href;
    std::string view, note;
  } cases[] = {
      {"/mail/user.nsf/" + view + "/" + target + "?OpenDocument", view, target},
      {"/mail/user.nsf/0/" + target + "?OpenDocument", "", target}, /* default view: none in this database */
      {"/__0123456789abcdef.nsf", std::string(32, '0'), std::string(32, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    TearDown();
    SetUp();
    // Set again because the reset just above must not leave the case without its base path.
    snprintf(import->base_path, sizeof import->base_path, "mail/user.nsf");
    std::vector<Rec> r = walk("<body><p><a href=\"" + c.href + "\">go</a></p></body>");
    const Rec* exported = find(r, SIG_CDLINKEXPORT2);
    ASSERT_NE(nullptr, exported);
    NoteLink l = noteLink(*exported);
    // Skipped for the default view, which the row leaves open.
    if (!c.view.empty()) EXPECT_EQ(c.view, l.view);
    EXPECT_EQ(c.note, l.note);
    EXPECT_EQ("go", allText(r));
  }
}

TEST_F(LinkTest, NotesUrlPlaceholderBecomesAnIconAndOrdinaryTextATextLink) {
  // The placeholder the cleaner writes for a doclink (DoclinkText=).
  parse("<body><p><a href=\"notes://srv/0123456789abcdef/\">Doclink</a></p></body>");
  import->doclink_text = OmbryAllocatePtrAndCopy(session.get(), __LINE__, __FILE__, "Doclink", 7);
  {
    // The walk is started by hand because doclink_text has to be set after the parse and before
    // the walk. The inner block ends the hold before that text is freed.
    MarkweaveHold hold;
    RecurseOnParsedHTML(process.get(), import, FindBody(import->document), 1);
  }
  // The test allocated this text from the session, so it frees it there and clears the pointer
  // before the fixture is torn down.
  OmbryDeallocatePtr(session.get(), import->doclink_text);
  import->doclink_text = nullptr;
  std::vector<Rec> r = chain();
  EXPECT_NE(nullptr, find(r, SIG_CDLINKEXPORT2));
  EXPECT_EQ(0, count(r, SIG_CDV4HOTSPOTEND)); /* an icon, no hotspot */
  EXPECT_EQ("", allText(r));

  TearDown();
  SetUp();
  // Same address, but the anchor's text is no placeholder, so it is kept as the hotspot's content,
  // italics included.
  r = walk("<body><p><a href=\"notes://srv/0123456789abcdef/\"><i>read this</i></a></p></body>");
  EXPECT_NE(nullptr, find(r, SIG_CDLINKEXPORT2));
  EXPECT_EQ(1, count(r, SIG_CDV4HOTSPOTEND));
  const Rec* text = textOf(r, "read this");
  ASSERT_NE(nullptr, text);
  EXPECT_TRUE(text->font(FONTID_ATTRIB) & 0x02);
}

TEST_F(LinkTest, UrlLinksTakeTheBasePathTargetAndLinkFont) {
  snprintf(import->base_path, sizeof import->base_path, "http://host/db.nsf/");
  std::vector<Rec> r = walk("<body><p><a href=\"page.html\" target=\"_blank\">page</a> and "
                            "<a href=\"http://x.org/\" style=\"color:red\">red</a></p></body>");
  const Rec* target = find(r, SIG_CDTARGET);
  ASSERT_NE(nullptr, target);
  // Six is the length of "_blank", which follows the record's fixed part.
  EXPECT_EQ(6, qxp::getU16(target->data.data(), CDTARGET_LENGTH));
  EXPECT_EQ("_blank", target->data.substr(CDTARGET_SIZE, 6));
  // The target follows the hotspot begin of its link.
  auto begin = std::find_if(r.begin(), r.end(), [](const Rec& x) { return x.signature == SIG_CDV4HOTSPOTBEGIN; });
  auto at = std::find_if(r.begin(), r.end(), [](const Rec& x) { return x.signature == SIG_CDTARGET; });
  EXPECT_LT(begin - r.begin(), at - r.begin());
  // The relative page.html must be joined to the base path. Every record is searched, so the test
  // does not depend on which one carries the address.
  bool based = false;
  for (const Rec& x : r) based |= x.data.find("http://host/db.nsf/page.html") != std::string::npos;
  EXPECT_TRUE(based);
  EXPECT_EQ(2, count(r, SIG_CDV4HOTSPOTEND));
  const Rec* page = textOf(r, "page");
  ASSERT_NE(nullptr, page);
  // The first link has no style of its own and gets the link font: colour 4 and the attribute bit
  // checked below.
  EXPECT_EQ(4, page->font(FONTID_COLOR));
  EXPECT_TRUE(page->font(FONTID_ATTRIB) & 0x04);
  // A styled anchor's text carries its colour record.
  auto red = std::find_if(r.begin(), r.end(), [](const Rec& x) { return x.isText() && x.text() == "red"; });
  ASSERT_NE(r.end(), red);
  // The colour record comes directly after the text it belongs to.
  EXPECT_EQ(SIG_CDCOLOR, (red + 1)->signature);
  EXPECT_EQ("page and red", allText(r));
}

TEST_F(LinkTest, LinkFontTextIsCutBetweenWords) {
  std::string colour(40, 'a');
  walk("<body><p><a href=\"http://x/\" style=\"color:" + colour +
       ";text-decoration:line-through;font-style:italic;font-weight:bold\">x</a></p></body>");
  // Inside the walk the text is emptied at the anchor's end; read it at
  // the importer.
  TearDown();
  SetUp();
  // The hotspot importer is called without the walk, so font_colour still holds what it built.
  parse("<body><a href=\"http://x/\" style=\"color:" + colour +
        ";text-decoration:line-through;font-style:italic;font-weight:bold\">x</a></body>");
  MarkweaveHold hold;
  ImportHTMLHotspot(process.get(), import, element("a"), 1);
  const std::string text = import->font_colour;
  EXPECT_LE(text.size(), 63u);
  // The 40 letters, the 15 characters of " +Strikethrough" and the 8 of " +italic" make exactly
  // 63. " +bold" would need 6 more, so it is dropped whole instead of being cut.
  EXPECT_EQ(colour + " +Strikethrough +italic", text);
}

TEST_F(LinkTest, DollarFileOfThisNoteIsAFileHotspotShowingTheAnchorText) {
  // The process ID keeps test processes that run side by side from sharing the file.
  const std::string path = qxtest::dataDir() + "/report" + std::to_string(getpid()) + ".pdf";
  { std::ofstream(path) << "%PDF-1.4 report"; }
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "report.pdf", 0));
  // Removed only after the attach call has read it; from here on the test works with the note's
  // attachment.
  std::remove(path.c_str());
  // The address carries this note's own UNID, which makes the file one of its own attachments and
  // not a link elsewhere.
  const std::string href = "/db.nsf/0/" + noteUnid() + "/$File/report.pdf";
  std::vector<Rec> r = walk("<body><p><a href=\"" + href + "\">The report</a></p></body>");
  const Rec* hotspot = find(r, SIG_CDHOTSPOTBEGIN);
  ASSERT_NE(nullptr, hotspot);
  EXPECT_EQ(4, qxp::getU16(hotspot->data.data(), HOTSPOTBEGIN_TYPE));
  const std::string data = hotspot->data.substr(HOTSPOTBEGIN_SIZE);
  // The file name and the shown text each end in a NUL: 10 + 1 + 10 + 1 = 22 bytes. The length is
  // given because of the NUL in the middle.
  EXPECT_EQ(0u, data.find(std::string("report.pdf\0The report\0", 22)));
  EXPECT_EQ("The report", allText(r));
  // A file hotspot opens with a record of its own kind but is closed by the same end record as the
  // URL links.
  EXPECT_EQ(1, count(r, SIG_CDV4HOTSPOTEND));
}

/* A hotspot's display text longer than a name holds is cut between whole
 * characters: a character is never split in two. */
TEST_F(LinkTest, ALongDisplayTextIsCutBetweenWholeCharacters) {
  const std::string path = qxtest::dataDir() + "/report" + std::to_string(getpid()) + ".pdf";
  { std::ofstream(path) << "%PDF-1.4 report"; }
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "report.pdf", 0));
  std::remove(path.c_str());
  struct Case {
    std::string unit;
    size_t whole;       // units within 255 bytes
    std::string after;  // the whole characters of the next unit that fit too
  };
  // With 255 bytes to fill, 127 two-byte characters take 254 and a further one would not fit,
  // while 85 three-byte ones take exactly 255. The mixed unit is 4 bytes: 63 of them take 252,
  // "ab" brings it to 254, and the two-byte letter no longer fits.
  const Case cases[] = {{"\xD0\x96", 127, ""}, {"\xE4\xBC\x9A", 85, ""}, {"ab\xC3\xA9", 63, "ab"}};
  const std::string href = "/db.nsf/0/" + noteUnid() + "/$File/report.pdf";
  std::string page = "<body>";
  for (const Case& c : cases) {
    std::string text;
    // 200 units make 400, 600 and 800 bytes, so every case is well over the limit.
    for (int i = 0; i < 200; ++i) text += c.unit;
    page += "<p><a href=\"" + href + "\">" + text + "</a></p>";
  }
  std::vector<Rec> r = walk(page + "</body>");
  std::vector<const Rec*> hotspots;
  for (const Rec& x : r)
    if (x.signature == SIG_CDHOTSPOTBEGIN) hotspots.push_back(&x);
  ASSERT_EQ(3u, hotspots.size());
  for (size_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.unit);
    std::string kept;
    for (size_t k = 0; k < c.whole; ++k) kept += c.unit;
    kept += c.after;
    char lmbcs[1024];
    // The expected text is cut first and translated afterwards, since the limit counts bytes of
    // the untranslated text.
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, kept.data(), (WORD)kept.size(), lmbcs, sizeof lmbcs);
    const std::string expected = std::string("report.pdf\0", 11) + std::string(lmbcs, n) + std::string(1, '\0');
    // Only the leading bytes are compared, up to and including the NUL that ends the shown text;
    // whatever follows is left open.
    EXPECT_EQ(expected, hotspots[i]->data.substr(HOTSPOTBEGIN_SIZE, expected.size()));
  }
}

/* A file hotspot of an image view's address shows the anchor's text (or
 * the file's name) translated once. */
TEST_F(LinkTest, AnImageViewFileHotspotShowsItsTextTranslatedOnce) {
  snprintf(import->image_view, sizeof import->image_view, "%s", "Pictures");
  snprintf(import->base_path, sizeof import->base_path, "%s", "base");
  struct Case {
    std::string anchor, shown;
  };
  // Letters outside ASCII from several scripts, so that text translated a second time would no
  // longer match.
  const std::string text = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x82\xAC \xE4\xBC\x9A\xE8\xAE\xAE";
  // The second anchor holds only an image and so has no text of its own; the file name from the
  // address is shown instead.
  const Case cases[] = {{"<a href=\"/base/other/$File/x.pdf\">" + text + "</a>", text},
                        {"<a href=\"/base/other/$File/caf\xC3\xA9.pdf\"><img src=\"i.gif\"></a>", "caf\xC3\xA9.pdf"}};
  std::string page = "<body>";
  for (const Case& c : cases) page += "<p>" + c.anchor + "</p>";
  std::vector<Rec> r = walk(page + "</body>");
  std::vector<const Rec*> hotspots;
  for (const Rec& x : r)
    if (x.signature == SIG_CDHOTSPOTBEGIN) hotspots.push_back(&x);
  ASSERT_EQ(2u, hotspots.size());
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].shown);
    char lmbcs[256];
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, cases[i].shown.data(), (WORD)cases[i].shown.size(), lmbcs,
                               sizeof lmbcs);
    // The name before the first NUL is empty here, unlike for an attachment of the note, and the
    // shown text follows it.
    const std::string expected = std::string(1, '\0') + std::string(lmbcs, n) + std::string(1, '\0');
    EXPECT_EQ(expected, hotspots[i]->data.substr(HOTSPOTBEGIN_SIZE, expected.size()));
  }
}

TEST_F(LinkTest, TextDoclinkDoesNotHideTheNextImage) {
  walk("<body><p><a href=\"#x\">text</a></p></body>");
  // The flag must be clear after a link kept as text, or an image later in the page would be
  // dropped.
  EXPECT_EQ(0, import->skip_next_image);
}

TEST_F(LinkTest, HostileHrefsAndTextsImportWithADefinedStatus) {
  // 65536 bytes, one more than a WORD can count, so lengths kept in 16 bits are put to the test.
  const std::string big(64 * 1024, 'h');
  const std::string text(1024 * 1024, 't');
  for (const std::string& markup :
       {"<a href=\"http://x/" + big + "\">x</a>", "<a href=\"#" + big + "\">x</a>", "<a name=\"" + big + "\">x</a>",
        "<a href=\"http://x/\">" + text + "</a>", "<a href=\"#p\">" + text + "</a>",
        "<a href=\"/__0123456789abcdef.nsf/" + big + "\">x</a>"}) {
    TearDown();
    SetUp();
    std::vector<Rec> r = walk("<body><p>" + markup + "</p></body>");
    const STATUS st = HTMLImportWalkResult(import);
    // A refused link may end in an error, but only in one of these.
    EXPECT_TRUE(st == NOERROR || st == ERR_GENERAL || st == ERR_MEMORY) << st;
    // What was opened is closed.
    EXPECT_EQ(count(r, SIG_CDBEGIN), count(r, SIG_CDEND));
  }
}

}  // namespace
}  // namespace import_link_import_test
}  // namespace qximport
