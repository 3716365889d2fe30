/*
 * Doclinks: the URL forms of a link record by configuration, broken links,
 * anchors of the current note, collection and EPUB links, the link icons
 * (files, data URIs, MIME references), the text forms of a NOTELINK and the
 * bounds that keep note data from breaking the markup or the URL text.
 */
#include <string>
#include <vector>

#include "engine/render/render_fixture.h"
#include "engine/render/xmldoclink.h"
#include "engine/session/property_strings.h"
#include "platform/standin/bytes.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/collection.h"
#include "engine/session/qxtext.h"

namespace qxrender {
namespace render_doclinks_test {
namespace {

// R, V and N are the printed forms of the default LinkWords. Each pair of words is printed second
// word first, so replica {0x89ABCDEF, 0x01234567} reads 0123456789ABCDEF, and the view words 1, 2,
// 3, 4 appear in the order 2, 1, 4, 3. A change to those defaults must be made here too.
const char* const R = "0123456789ABCDEF";
const char* const V = "22220002222200012222000422220003";
const char* const N = "33330002333300013333000433330003";

// The words stand in the order they are stored, not the order they are printed. The defaults make
// a full document link; the helpers below zero the note words for a view link, and the view words
// as well for a database link.
struct LinkWords {
  DWORD replica[2] = {0x89ABCDEF, 0x01234567};
  DWORD view[4] = {0x22220001, 0x22220002, 0x22220003, 0x22220004};
  DWORD note[4] = {0x33330001, 0x33330002, 0x33330003, 0x33330004};
};

// Lays the words out as the link record holds them: replica at bytes 0 to 7, view at 8 to 23, note
// at 24 to 39. It must agree with notelink() below, because tests render these bytes and expect
// them to match a NOTELINK built from the same words.
std::vector<BYTE> notelinkBytes(const LinkWords& w) {
  std::vector<BYTE> out(ODS_NOTELINK_SIZE, 0);
  qxp::putU32(out.data(), 0, w.replica[0]);
  qxp::putU32(out.data(), 4, w.replica[1]);
  for (int i = 0; i < 4; ++i) qxp::putU32(out.data(), 8 + 4 * i, w.view[i]);
  for (int i = 0; i < 4; ++i) qxp::putU32(out.data(), 24 + 4 * i, w.note[i]);
  return out;
}

// Builds the in-memory form of the same ten words. Words 0 and 1 of the view and note go to File,
// words 2 and 3 to Note, which mirrors the byte order of notelinkBytes.
NOTELINK notelink(const LinkWords& w) {
  NOTELINK link{};
  link.File.Innards[0] = w.replica[0];
  link.File.Innards[1] = w.replica[1];
  link.View.File.Innards[0] = w.view[0];
  link.View.File.Innards[1] = w.view[1];
  link.View.Note.Innards[0] = w.view[2];
  link.View.Note.Innards[1] = w.view[3];
  link.Note.File.Innards[0] = w.note[0];
  link.Note.File.Innards[1] = w.note[1];
  link.Note.Note.Innards[0] = w.note[2];
  link.Note.Note.Innards[1] = w.note[3];
  return link;
}

LinkWords documentLink() { return LinkWords{}; }
LinkWords viewLink() {
  LinkWords w;
  for (DWORD& d : w.note) d = 0;
  return w;
}
LinkWords databaseLink() {
  LinkWords w = viewLink();
  for (DWORD& d : w.view) d = 0;
  return w;
}

// Joins the three texts that follow a link in its record, each with its own NUL even when empty,
// so that position alone tells them apart. tail("", "", "a") is two NULs, the letter a and a last
// NUL.
std::string tail(std::string_view comment, std::string_view hint = {}, std::string_view anchor = {}) {
  std::string t(comment);
  t.push_back('\0');
  t.append(hint);
  t.push_back('\0');
  t.append(anchor);
  t.push_back('\0');
  return t;
}

class DoclinkTest : public RenderFixture {
 protected:
  // The collection was built on the fixture's session and r only borrows it. So r lets go of the
  // pointer first, then the collection is destroyed, and only then does the base class tear down
  // the rest.
  void TearDown() override {
    if (r != nullptr) r->collection = nullptr;
    collection.reset();
    RenderFixture::TearDown();
  }
  /* Renders the first record of the body as a link. */
  std::string render(const qxcdkit::RecordBuilder& body, int showIcon, LONG* currentNote = nullptr) {
    // The output is cleared after the load and before the link is rendered, so the returned text
    // is this link's markup alone, even when a test renders several times.
    load(body);
    clearOut();
    EXPECT_EQ(NOERROR, ProcessXMLDoclink(r, 0, 1, showIcon, currentNote));
    return out();
  }
  std::string renderExport(const LinkWords& w, std::string_view t = {}, int showIcon = 0) {
    qxcdkit::RecordBuilder b;
    b.linkExport2(notelinkBytes(w), t);
    return render(b, showIcon);
  }
  std::string href(const std::string& html) {
    // The 6 is the length of the text up to and including the opening quote. Cutting at the next
    // quote works because a quote inside a URL is written as %22. Entities such as &amp; stay as
    // written, and "(none)" keeps a missing attribute apart from an empty one.
    const size_t at = html.find("href=\"");
    if (at == std::string::npos) return "(none)";
    return html.substr(at + 6, html.find('"', at + 6) - at - 6);
  }
  void useCollection() {
    collection = std::make_unique<OmbryCollection>(session.get());
    r->collection = collection.get();
  }
  // Appends at the end of the list. The order of the calls matters, since a member's position
  // becomes the number in its capsuleDoc anchor.
  ombry_collection* addEntry(WORD flags, const LinkWords& w) {
    auto* e = new ombry_collection;
    e->Flags = flags;
    e->Link = notelink(w);
    e->Owner = collection.get();
    if (collection->LastEntry != nullptr) {
      collection->LastEntry->Next = e;
    } else {
      collection->FirstEntry = e;
    }
    collection->LastEntry = e;
    return e;
  }
  /* A link whose note is the fixture's note. */
  LinkWords currentNoteLink() {
    // Only the last two note words come from the fixture's note; the replica, the view and the
    // first two note words keep their defaults. Callers load a body before they ask for the link.
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    LinkWords w;
    w.note[2] = oid.Note.Innards[0];
    w.note[3] = oid.Note.Innards[1];
    return w;
  }
  std::string dataUri(WORD icon) { return std::string("data:image/gif;base64,") + XMLLinkIconBase64(icon); }

  std::unique_ptr<OmbryCollection> collection;
  char directory[64] = "notes://";
  char prefix[64] = "P/";
};

/* ---- URL forms ---- */

TEST_F(DoclinkTest, DefaultFormsNameReplicaViewAndNote) {
  // With no server hint the URL starts with two slashes. Levels whose words are all zero are left
  // off the end, so a view link stops after V and a database link after R.
  EXPECT_EQ("<a href=\"//" + std::string(R) + "/" + V + "/" + N + "\">", renderExport(documentLink()));
  EXPECT_EQ("//" + std::string(R) + "/" + V, href(renderExport(viewLink())));
  EXPECT_EQ("//" + std::string(R), href(renderExport(databaseLink())));
}

TEST_F(DoclinkTest, ServerHintBecomesThePrefix) {
  // The "cn=" is dropped in either case and the name ends at the first slash. A bare "CN=" has no
  // name after it and is kept whole. Characters that could end the attribute or open a tag are
  // percent-encoded, as the last case shows.
  struct Case {
    const char* hint;
    std::string prefix;
  } cases[] = {
      {"cn=Mail01/O=Org", "/Mail01/"},
      {"CN=", "/CN=/"},
      {"Mail02", "/Mail02/"},
      {"a b\"c'<d>", "/a%20b%22c%27%3Cd%3E/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    EXPECT_EQ(c.prefix + R + "/" + V + "/" + N, href(renderExport(documentLink(), tail("", c.hint))));
  }
}

TEST_F(DoclinkTest, MimePartModeWithoutFileUsesTheNotesScheme) {
  r->mime_part = 1;
  r->link_url_directory = directory;
  EXPECT_EQ("notes:///" + std::string(R) + "/" + V + "/" + N, href(renderExport(documentLink())));
  EXPECT_EQ("notes://Mail01/" + std::string(R) + "/" + V + "/" + N,
            href(renderExport(documentLink(), tail("", "CN=Mail01/O=Org"))));
}

TEST_F(DoclinkTest, LinkUrlDirectoryWithoutSlashIsJoinedWithOne) {
  // The directory lacks a final slash, so one is added. The link's own two leading slashes stay,
  // which makes three in a row before the replica.
  char web[] = "http://host/web";
  r->link_url_directory = web;
  EXPECT_EQ("http://host/web///" + std::string(R) + "/" + V + "/" + N, href(renderExport(documentLink())));
}

TEST_F(DoclinkTest, CollectionPrefixIsFollowedByTheNoteAndExtension) {
  useCollection();
  // With a collection prefix the replica and the view drop out, and the note text alone names the
  // file. The extension "none" is a marker for no extension and is not written.
  r->collection_prefix = prefix;
  strcpy(r->link_extension, ".html");
  EXPECT_EQ("P/" + std::string(N) + ".html", href(renderExport(documentLink())));
  strcpy(r->link_extension, "none");
  EXPECT_EQ("P/" + std::string(N), href(renderExport(documentLink())));
}

TEST_F(DoclinkTest, EveryOneFilePerDocumentCapsuleNamesTheFileWithThePrefix) {
  useCollection();
  addEntry(1, documentLink());
  r->collection_prefix = prefix;
  strcpy(r->link_extension, ".html");
  // The collection has one matching member. Capsule 1 points to an anchor within the same output,
  // while 0 and 2 both give the name of the member's own file.
  const struct {
    WORD capsule;
    std::string href;
  } cases[] = {{0, "P/" + std::string(N) + ".html"}, {2, "P/" + std::string(N) + ".html"}, {1, "#capsuleDoc1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capsule);
    r->capsule = c.capsule;
    EXPECT_EQ(c.href, href(renderExport(documentLink())));
  }
}

TEST_F(DoclinkTest, RelativeLinksLeaveTheReplicaOut) {
  r->flags_b |= XMLB_DOCLINKS_RELATIVE;
  strcpy(r->link_extension, ".html");
  // The extension is set, yet the view and note forms come out without it. Only the database form,
  // which has nothing but the replica to name, takes it.
  EXPECT_EQ(std::string(V) + "/" + N, href(renderExport(documentLink())));
  EXPECT_EQ(std::string(V), href(renderExport(viewLink())));
  EXPECT_EQ(std::string(R) + ".html", href(renderExport(databaseLink())));
  // An empty Extension= writes no extension (never the word "none").
  strcpy(r->link_extension, "none");
  EXPECT_EQ(std::string(R), href(renderExport(databaseLink())));
}

TEST_F(DoclinkTest, CommentBecomesAnEscapedTitle) {
  EXPECT_EQ("<a href=\"//" + std::string(R) + "/" + V + "/" + N + "\" title=\"Q&amp;A &lt;here&gt;\">",
            renderExport(documentLink(), tail("Q&A <here>")));
}

TEST_F(DoclinkTest, WalkerRendersLinkRecordsWithTheirIcon) {
  session->PreprocessXMLProperties(r, 0, 0, "HTML", "", 0, 0, nullptr);
  r->session = session.get();
  r->flags_e |= 0x80;
  qxcdkit::RecordBuilder b;
  // The note has no $Links item, so index 3 of the second link resolves to nothing and gives the
  // broken form. The text and both links go through one walk, which lets the last check compare
  // their order in the output.
  b.text("see ").linkExport2(notelinkBytes(documentLink()), tail("Doc")).text(" and ").link2(3).text(".");
  load(b);
  clearOut();
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  const std::string html = out();
  EXPECT_NE(std::string::npos,
            html.find("<a href=\"//" + std::string(R) + "/" + V + "/" + N +
                      "\" title=\"Doc\" style=\"text-decoration:none;\"><img src=\"/icons/doclink.gif\" "
                      "alt=\"doclink icon\" border=\"0\"></a>"))
      << html;
  EXPECT_NE(std::string::npos, html.find("<a href=\"/\" style=\"text-decoration:none;\">"
                                         "<img src=\"/icons/actn116.gif\" alt=\"Broken link icon\" "
                                         "border=\"0\"></a>"))
      << html;
  EXPECT_LT(html.find("see"), html.find("<a href"));
}

TEST_F(DoclinkTest, IconOptionsAreReadFromTheProperties) {
  // The option arrives here as property text instead of a field set by hand, so this covers the
  // way from "DataImages=Yes" to the icon's source.
  session->PreprocessXMLProperties(r, 0, 0, "HTML", "DataImages=Yes", 0, 0, nullptr);
  r->session = session.get();
  EXPECT_NE(std::string::npos,
            renderExport(viewLink(), {}, 1).find("src=\"" + dataUri(XML_LINK_ICON_VIEW) + "\""));
}

/* ---- broken links ---- */

TEST_F(DoclinkTest, OutOfRangeIndexGivesABrokenLink) {
  qxcdkit::RecordBuilder b;
  // The index has no entry to resolve to, and the record's comment is dropped with the link: no
  // title appears. Without an icon the broken link is the bare anchor, with no style attribute.
  b.link2(5, tail("never shown"));
  EXPECT_EQ("<a href=\"/\" style=\"text-decoration:none;\"><img src=\"/icons/actn116.gif\" alt=\"Broken link icon\" "
            "border=\"0\"></a>",
            render(b, 1));
  EXPECT_EQ("<a href=\"/\">", render(b, 0));
}

TEST_F(DoclinkTest, LinkIndexIsResolvedThroughLinksItem) {
  load(qxcdkit::RecordBuilder().paragraph());
  // The value is a count word followed by the links. Entry 0 is left as zeros and the real link is
  // copied in behind it, so index 1 finding it shows that the index counts from zero.
  std::string value(2 + ODS_NOTELINK_SIZE * 2, '\0');
  qxp::putU16(value.data(), 0, 2);
  const std::vector<BYTE> link = notelinkBytes(documentLink());
  memcpy(value.data() + 2 + ODS_NOTELINK_SIZE, link.data(), link.size());
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), (DWORD)value.size()));
  qxcdkit::RecordBuilder b;
  b.link2(1, tail("c", "", ""));
  EXPECT_EQ("//" + std::string(R) + "/" + V + "/" + N, href(render(b, 0)));
}

TEST_F(DoclinkTest, ResourceOfAnotherTypeOrCutShortIsBroken) {
  qxcdkit::RecordBuilder url;
  // A resource of the URL type holds no NOTELINK, so the record gives a broken link and not the
  // URL it carries.
  url.resourceUrl("http://x/");
  EXPECT_EQ("<a href=\"/\">", render(url, 0));
  // Hint lengths that reach past the record's end.
  qxcdkit::RecordBuilder cut;
  cut.resource(CDRESOURCE_TYPE_NOTELINK, CDRESOURCE_FLAG_NOTELINKINLINE, "Srv", "", notelinkBytes(documentLink()),
               "anchor", 400);
  EXPECT_EQ("<a href=\"/\">", render(cut, 0));
}

TEST_F(DoclinkTest, InlineResourceCarriesHintFileHintAndAnchor) {
  qxcdkit::RecordBuilder b;
  b.resource(CDRESOURCE_TYPE_NOTELINK, CDRESOURCE_FLAG_NOTELINKINLINE, "CN=Srv/O=Org", "file.nsf",
             notelinkBytes(documentLink()), "top");
  // The server hint becomes the path's first part, the anchor goes behind the "#", and the file
  // hint serves as the title.
  EXPECT_EQ("<a href=\"/Srv/" + std::string(R) + "/" + V + "/" + N + "#top\" title=\"file.nsf\">", render(b, 0));
}

TEST_F(DoclinkTest, TailWithoutNulsIsAllComment) {
  EXPECT_EQ("<a href=\"//" + std::string(R) + "/" + V + "/" + N + "\" title=\"only a comment\">",
            renderExport(documentLink(), "only a comment"));
  // A hint without its NUL at the end of the record: no anchor read past it.
  EXPECT_EQ("/Srv/" + std::string(R) + "/" + V + "/" + N,
            href(renderExport(documentLink(), std::string("c\0Srv", 5))));
}

TEST_F(DoclinkTest, UrlThatDoesNotFitIsABrokenLinkWithALogLine) {
  // Twenty characters remain of the URL size, while replica, view, note and their separators need
  // more than eighty. The link falls back to the broken form as a whole, without the comment as
  // title, and no cut-off URL is written.
  std::string longDirectory(XML_URL_SIZE - 20, 'd');
  r->link_url_directory = longDirectory.data();
  qxtest::LogCapture log;
  EXPECT_EQ("<a href=\"/\">", renderExport(documentLink(), tail("comment")));
  EXPECT_TRUE(log.contains("does not fit"));
  // A long anchor does the same.
  r->link_url_directory = nullptr;
  // Each quote becomes %22, so 1400 characters of anchor grow to 4200. The room has to be checked
  // against the encoded length, not the length in the record.
  EXPECT_EQ("<a href=\"/\">", renderExport(documentLink(), tail("", "", std::string(1400, '"'))));
}

/* ---- anchors ---- */

TEST_F(DoclinkTest, AnchorInTheCurrentNoteStaysInThePage) {
  load(qxcdkit::RecordBuilder().paragraph());
  const LinkWords w = currentNoteLink();
  // The flag starts at 0 so that the 1 afterwards can only come from the call. It reports that the
  // link stayed in the page.
  LONG current = 0;
  qxcdkit::RecordBuilder b;
  b.linkExport2(notelinkBytes(w), tail("", "", "my anchor"));
  EXPECT_EQ("<a href=\"#my%20anchor\">", render(b, 0, &current));
  EXPECT_EQ(1, current);
  EXPECT_EQ("<a href=\"#my%20anchor\" style=\"text-decoration:none;\"><img src=\"/icons/textlink.gif\" "
            "alt=\"anchor link icon\" border=\"0\"></a>",
            render(b, 1));
  // With this bit set the same link is written as a full URL even though it points into the
  // current note, and the flag stays 0. The note part comes from the fixture's note, so it is
  // dumped here instead of compared with N. Its 32 digits and the NUL fit into the 40 bytes.
  r->encoder_bits |= XMLENC_ICS;
  current = 0;
  const NOTELINK link = notelink(w);
  char noteText[40];
  DumpNotelink(&link, noteText, NOTELINK_DUMP_NOTE, XML_MODE_HTML, r, nullptr, 1, sizeof noteText);
  EXPECT_EQ("//" + std::string(R) + "/" + V + "/" + noteText + "#my%20anchor", href(render(b, 0, &current)));
  EXPECT_EQ(0, current);
}

TEST_F(DoclinkTest, AnchorNamesAreEncoded) {
  // The ampersand is the exception among these characters: it is written as an entity, because it
  // may stand in a URL but not bare in markup. The others, the tab included, are percent-encoded.
  EXPECT_EQ("//" + std::string(R) + "/" + V + "/" + N + "#a%22b%27%3Cc%3E&amp;d%09",
            href(renderExport(documentLink(), tail("", "", "a\"b'<c>&d\t"))));
  // The UTF-8 form: a browser finds id="my anchor &uuml;" by it.
  EXPECT_EQ("//" + std::string(R) + "/" + V + "/" + N + "#my%20anchor%20%C3%BC%D0%96",
            href(renderExport(documentLink(), tail("", "", qxtext::Utf8ToLmbcs("my anchor üЖ")))));
}

TEST_F(DoclinkTest, KeepSentReferenceCountsAsTheCurrentNote) {
  load(qxcdkit::RecordBuilder().paragraph());
  const LinkWords w = documentLink();
  const NOTELINK link = notelink(w);
  EXPECT_EQ(0, NotelinkIsCurrentNote(note, &link));
  // The value holds a count word and one 16-byte note id, 18 bytes in all. The same link is asked
  // about before and after the item is added, so the item alone turns the answer from 0 to 1.
  std::string value(2 + 16, '\0');
  qxp::putU16(value.data(), 0, 1);
  for (int i = 0; i < 4; ++i) qxp::putU32(value.data(), 2 + 4 * i, w.note[i]);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$KeepSent", 9, TYPE_NOTEREF_LIST, value.data(), (DWORD)value.size()));
  EXPECT_EQ(1, NotelinkIsCurrentNote(note, &link));
  EXPECT_EQ(0, NotelinkIsCurrentNote(NULLHANDLE, &link));
  EXPECT_EQ(0, NotelinkIsCurrentNote(note, nullptr));
}

TEST_F(DoclinkTest, ShortOrOtherKeepSentIsNotReadPastItsEnd) {
  load(qxcdkit::RecordBuilder().paragraph());
  const NOTELINK link = notelink(documentLink());
  std::string cut(2, '\0');
  qxp::putU16(cut.data(), 0, 3);  // three entries claimed, none present
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$KeepSent", 9, TYPE_NOTEREF_LIST, cut.data(), (DWORD)cut.size()));
  EXPECT_EQ(0, NotelinkIsCurrentNote(note, &link));
  // The item is deleted first so that the text item is the only one of that name. Otherwise the
  // lookup could still find the short list.
  NSFItemDelete(note, "$KeepSent", 9);
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "$KeepSent", "1", 1));
  EXPECT_EQ(0, NotelinkIsCurrentNote(note, &link));
}

/* ---- collections and EPUB ---- */

TEST_F(DoclinkTest, EpubLinkOutsideTheCollectionAlerts) {
  r->flags_e |= XMLE_PAGE_LINKS;
  EXPECT_EQ("javascript:alert('Linked document not included in collection');", href(renderExport(documentLink())));
  // A link URL directory that is not written adds no separator either.
  char web[] = "http://host";
  r->link_url_directory = web;
  EXPECT_EQ("javascript:alert('Linked document not included in collection');", href(renderExport(documentLink())));
}

TEST_F(DoclinkTest, CapsuleLinkNamesTheMemberAnchor) {
  useCollection();
  r->capsule = 1;
  // Three members test two rules. The second has the right link but not the flag, so it is passed
  // over as a target, yet it still counts, which makes the match number 3. The anchor of the link
  // itself is dropped in favour of the member's.
  LinkWords other;
  other.note[2] = 7;
  addEntry(1, other);
  addEntry(0, documentLink());  // not a single note
  addEntry(1, documentLink());
  EXPECT_EQ("#capsuleDoc3", href(renderExport(documentLink(), tail("", "", "ignored"))));
}

/* ---- the QueryLinkData event ---- */

struct EventLog {
  // The callbacks copy what they were given into this record. The kind starts at 99, so a 0 found
  // afterwards shows that the callback ran.
  std::string replica, view, note, comment, hint, anchor;
  WORD kind = 99;
  bool viewGiven = false, noteGiven = false;
};
// The callbacks are plain functions and cannot capture anything, so the log and the answer's kind
// reach them through globals. A test points g_events to its local log before rendering and clears
// it at the end.
EventLog* g_events = nullptr;
char g_answer1[] = "https://example.com/doc", g_answer2[] = "V2", g_answer3[] = "N3";
WORD g_kind = 2;

WORD collectionEvent(OmbryCollection* c, WORD kind, const char* replica, WORD, TIMEDATE*, UNIVERSALNOTEID*,
                     UNIVERSALNOTEID*, const char* t1, WORD, const char* t2, WORD, const char* t3, WORD) {
  g_events->kind = kind;
  g_events->replica = replica != nullptr ? replica : "";
  g_events->comment = t1 != nullptr ? t1 : "";
  g_events->hint = t2 != nullptr ? t2 : "";
  g_events->anchor = t3 != nullptr ? t3 : "";
  // The answer goes back through the collection's own fields: the kind as return code and the
  // three texts at indexes 0 to 2. The pointers refer to static arrays, which the collection does
  // not own.
  c->EventReturnCode = g_kind;
  c->EventReturnString[0] = g_answer1;
  c->EventReturnString[1] = g_answer2;
  c->EventReturnString[2] = g_answer3;
  return 0;
}

WORD chunkEvent(OmbryRTChunk* chunk, WORD kind, const char* replica, WORD, TIMEDATE*, UNIVERSALNOTEID*,
                UNIVERSALNOTEID*, const char*, WORD, const char*, WORD, const char*, WORD) {
  g_events->kind = kind;
  g_events->replica = replica != nullptr ? replica : "";
  // A chunk takes its answer differently from a collection: the kind goes into link_kind, and the
  // text is passed with its length under index 1. Only one text is given, as kind 2 needs no more.
  chunk->link_kind = g_kind;
  chunk->SetEventRetString(1, g_answer1, (WORD)strlen(g_answer1));
  return 0;
}

TEST_F(DoclinkTest, EventAnswerOfKindTwoIsTheWholeUrl) {
  EventLog log;
  g_events = &log;
  g_kind = 2;
  r->flags_a |= XMLA_RAISE_LINK_DOC;
  OmbryRTChunk chunk(session.get(), nullptr);
  chunk.internal->QueryLinkData = chunkEvent;
  r->chunk = &chunk;
  // The answer replaces the whole URL, but the record's anchor is still added, in its encoded
  // form. The log shows that a document link is reported as kind 0, together with the replica
  // text.
  EXPECT_EQ("https://example.com/doc#sec%201", href(renderExport(documentLink(), tail("c", "", "sec 1"))));
  EXPECT_EQ(0, log.kind);
  EXPECT_EQ(R, log.replica);
  r->chunk = nullptr;
  g_events = nullptr;
}

TEST_F(DoclinkTest, EventAnswerOfKindZeroBuildsTheUrlFromTheTexts) {
  EventLog log;
  g_events = &log;
  g_kind = 0;
  useCollection();
  collection->QueryLinkData = collectionEvent;
  r->flags_a |= XMLA_RAISE_LINK_DOC;
  char web[] = "http://host/";
  r->link_url_directory = web;
  // In a collection export the path is the note text alone (with the extension).
  strcpy(r->link_extension, "none");
  const std::string html = renderExport(documentLink(), tail("c", "Srv", "a"));
  // The directory already ends in a slash, so none is added before the first answer text. The
  // second and third answers do not show up in the URL, nor do the record's hint and anchor,
  // although the event was given both.
  EXPECT_EQ("http://host/https://example.com/doc?OpenDatabase", href(html));
  EXPECT_EQ(std::string(N), log.replica);
  EXPECT_EQ("c", log.comment);
  EXPECT_EQ("Srv", log.hint);
  EXPECT_EQ("a", log.anchor);
  // These point to the static answer arrays. They are cleared before TearDown destroys the
  // collection, so that it is not left holding text it did not allocate.
  collection->EventReturnString[0] = collection->EventReturnString[1] = collection->EventReturnString[2] = nullptr;
  g_events = nullptr;
}

/* ---- icons ---- */

TEST_F(DoclinkTest, IconsHaveTheirSizesAndLengths) {
  struct Case {
    WORD icon;
    int width, height, bytes;
    const char* file;
  } cases[] = {
      {XML_LINK_ICON_DOCUMENT, 12, 14, 926, "doclink.gif"}, {XML_LINK_ICON_VIEW, 12, 14, 210, "viewlink.gif"},
      {XML_LINK_ICON_DATABASE, 12, 11, 97, "dblink.gif"},   {XML_LINK_ICON_ANCHOR, 12, 14, 114, "textlink.gif"},
      {XML_LINK_ICON_BROKEN, 21, 21, 627, "brokenlink.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const char* text = XMLLinkIconBase64(c.icon);
    ASSERT_NE(nullptr, text);
    // Base64 writes four characters for each started group of three bytes: 926 bytes give 309
    // groups and 1236 characters, 97 bytes give 33 groups and 132. The text is thus longer than
    // its bytes, and a buffer of its length is enough for decoding.
    EXPECT_EQ((size_t)(c.bytes + 2) / 3 * 4, strlen(text));
    EXPECT_EQ(strlen(text), XMLLinkIconBase64Length(c.icon));
    std::vector<char> bytes(strlen(text));
    ASSERT_EQ(c.bytes, B64ToBinaryL(text, bytes.data(), (unsigned)strlen(text)));
    EXPECT_EQ(0, memcmp(bytes.data(), "GIF89a", 6));
    // A GIF keeps its width and height as 16-bit values at bytes 6 and 8 and ends with a
    // semicolon. Checking the last byte shows that the data was not cut short.
    EXPECT_EQ(c.width, qxp::getU16(bytes.data(), 6));
    EXPECT_EQ(c.height, qxp::getU16(bytes.data(), 8));
    EXPECT_EQ(';', bytes[c.bytes - 1]);
    EXPECT_STREQ(c.file, XMLLinkIconFileName(c.icon));
    // The alt text is chosen by words in the source: a data URI must hold none.
    for (const char* word : {"doclink", "textlink", "dblink", "viewlink"})
      EXPECT_EQ(nullptr, stristr(text, word)) << word;
  }
  EXPECT_EQ(nullptr, XMLLinkIconBase64(XML_LINK_ICON_COUNT));
}

TEST_F(DoclinkTest, DataImagesOutsideMimeGiveDataUris) {
  r->data_images = 8192;
  EXPECT_EQ(dataUri(XML_LINK_ICON_DOCUMENT), [&] {
    const std::string html = renderExport(documentLink(), {}, 1);
    EXPECT_NE(std::string::npos, html.find("alt=\"link icon\""));
    const size_t at = html.find("src=\"") + 5;
    return html.substr(at, html.find('"', at) - at);
  }());
  EXPECT_NE(std::string::npos, renderExport(viewLink(), {}, 1).find("src=\"" + dataUri(XML_LINK_ICON_VIEW) + "\""));
  r->flags_b |= XMLB_DOCLINKS_RELATIVE;
  strcpy(r->link_extension, ".html");
  EXPECT_NE(std::string::npos,
            renderExport(databaseLink(), {}, 1).find("src=\"" + dataUri(XML_LINK_ICON_DATABASE) + "\""));
  // The entries 0, 1 and 2 belong to the database, view and document icons. All stay 0 here,
  // because an icon held in the page needs no separate part or file.
  EXPECT_EQ(0u, r->link_icon_flags[0] | r->link_icon_flags[1] | r->link_icon_flags[2]);
}

TEST_F(DoclinkTest, DataImagesInMimeLeaveViewAndDatabaseAsPartReferences) {
  r->data_images = 8192;
  r->mime_part = 1;
  EXPECT_NE(std::string::npos,
            renderExport(documentLink(), {}, 1).find("src=\"" + dataUri(XML_LINK_ICON_DOCUMENT) + "\""));
  // A "cid:" source is written unquoted after the alt text.
  EXPECT_NE(std::string::npos,
            renderExport(viewLink(), {}, 1).find("<img alt=\"view link icon\" border=\"0\" src=cid:_a_viewlink></a>"));
  // The entry is set along with the "cid:" reference and records that the view icon was referred
  // to as a part. The document icon, rendered before it, was embedded instead.
  EXPECT_EQ(1u, r->link_icon_flags[1]);
  r->flags_b |= XMLB_DOCLINKS_RELATIVE;
  strcpy(r->link_extension, ".html");
  EXPECT_NE(std::string::npos, renderExport(databaseLink(), {}, 1).find("src=cid:_a_dblink"));
  EXPECT_EQ(1u, r->link_icon_flags[0]);
}

TEST_F(DoclinkTest, SmallDataImagesWithLocalSymbolsWriteLargeIconsAsFiles) {
  // The limit fits the base64 length, not the byte count. The view icon has only 210 bytes but 280
  // characters and goes to a file, while the anchor icon with 152 characters and the database icon
  // with 132 stay in the page.
  r->data_images = 256;
  r->local_symbols = 1;
  // The large icons are written as files; the link names them.
  EXPECT_NE(std::string::npos, renderExport(documentLink(), {}, 1).find("src=\"icons/doclink.gif\""));
  EXPECT_NE(std::string::npos, renderExport(viewLink(), {}, 1).find("src=\"icons/viewlink.gif\""));
  EXPECT_EQ(1u, r->link_icon_flags[2]);
  EXPECT_EQ(1u, r->link_icon_flags[1]);
  EXPECT_EQ(926u, std::filesystem::file_size(tempDir + "doclink.gif"));
  EXPECT_EQ(210u, std::filesystem::file_size(tempDir + "viewlink.gif"));
  load(qxcdkit::RecordBuilder().paragraph());
  qxcdkit::RecordBuilder anchor;
  anchor.linkExport2(notelinkBytes(currentNoteLink()), tail("", "", "a"));
  EXPECT_NE(std::string::npos, render(anchor, 1).find("src=\"" + dataUri(XML_LINK_ICON_ANCHOR) + "\""));
  r->flags_b |= XMLB_DOCLINKS_RELATIVE;
  strcpy(r->link_extension, ".html");
  EXPECT_NE(std::string::npos,
            renderExport(databaseLink(), {}, 1).find("src=\"" + dataUri(XML_LINK_ICON_DATABASE) + "\""));
}

TEST_F(DoclinkTest, IconSourceByOutputKind) {
  struct Case {
    const char* name;
    void (*set)(xmlproperties_info*);
    const char* html;
  } cases[] = {
      {"default", [](xmlproperties_info*) {}, "<img src=\"/icons/viewlink.gif\" alt=\"view link icon\" border=\"0\"></a>"},
      {"ics", [](xmlproperties_info* p) { p->encoder_bits |= XMLENC_ICS; },
       "<img src=\"viewlink.gif\" alt=\"view link icon\" border=\"0\"></a>"},
      {"epub", [](xmlproperties_info* p) { p->flags_e |= XMLE_PAGE_LINKS; },
       "<img src=\"icons/doclink.gif\" alt=\"doclink icon\"  style=\"border:none;\" /></a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fields are reset before each case, since r is shared by the loop and a bit left from
    // the case before would change the source. The last case gives the document icon although the
    // link is a view link.
    r->encoder_bits = 0;
    r->flags_e = 0;
    c.set(r);
    EXPECT_NE(std::string::npos, renderExport(viewLink(), {}, 1).find(c.html));
  }
}

TEST_F(DoclinkTest, IconFileGoesUnderTheIconsDirectory) {
  std::string images = tempDir + "images";
  r->image_directory = images.data();
  char path[XML_PATH_SIZE];
  EXPECT_EQ(NOERROR, WriteXMLLinkIconFile(r, XML_LINK_ICON_BROKEN, path, sizeof path));
  EXPECT_EQ(images + "/icons/brokenlink.gif", path);
  EXPECT_EQ(627u, std::filesystem::file_size(path));
  EXPECT_EQ(1, r->icons_directory_made);
  EXPECT_TRUE(std::filesystem::is_directory(images + "/icons"));
  // The pointer refers to a string local to this test, so it is cleared before that string goes
  // away.
  r->image_directory = nullptr;
}

/* ---- DumpNotelink ---- */

TEST_F(DoclinkTest, DumpNotelinkForms) {
  const NOTELINK link = notelink(documentLink());
  char text[XML_URL_SIZE];
  struct Case {
    WORD mode;
    LONG bare;
    std::string expected;
  } cases[] = {
      {NOTELINK_DUMP_REPLICA, 1, "0123456789abcdef"},
      {NOTELINK_DUMP_NOTE, 1, N},
      {NOTELINK_DUMP_VIEW, 1, V},
      {NOTELINK_DUMP_URL, 0, "__" + std::string(R) + ".nsf/" + V + "/" + N + "?OpenDocument"},
      {NOTELINK_DUMP_URL2, 1, std::string(R) + "/" + V + "/" + N},
      {1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LONG relative = 7;
    EXPECT_EQ(NOERROR, DumpNotelink(&link, text, c.mode, XML_MODE_HTML, r, &relative, c.bare));
    EXPECT_EQ(c.expected, text);
  }
  LinkWords w = documentLink();
  // A note without a view still needs something in the view's place, or the note id would be read
  // as the view. A single 0 fills it.
  for (DWORD& d : w.view) d = 0;
  const NOTELINK noView = notelink(w);
  DumpNotelink(&noView, text, NOTELINK_DUMP_URL, XML_MODE_HTML, r, nullptr, 1);
  EXPECT_EQ(std::string(R) + "/0/" + N, text);
  const NOTELINK view = notelink(viewLink()), database = notelink(databaseLink());
  DumpNotelink(&view, text, NOTELINK_DUMP_URL, XML_MODE_HTML, r, nullptr, 0);
  EXPECT_EQ("__" + std::string(R) + ".nsf/" + V + "?OpenView", text);
  DumpNotelink(&database, text, NOTELINK_DUMP_URL, XML_MODE_HTML, r, nullptr, 0);
  EXPECT_EQ("__" + std::string(R) + ".nsf?OpenDatabase", text);
}

TEST_F(DoclinkTest, DumpNotelinkStaysWithinItsRoom) {
  const NOTELINK link = notelink(documentLink());
  char text[20];
  memset(text, 'x', sizeof text);
  // The call is told of 10 bytes though the array has 20. A text that does not fit is left empty,
  // not cut off, and the x at index 10 shows that nothing was written behind the given room.
  EXPECT_EQ(ERR_TOO_BIG, DumpNotelink(&link, text, NOTELINK_DUMP_URL, XML_MODE_HTML, r, nullptr, 1, 10));
  EXPECT_STREQ("", text);
  EXPECT_EQ('x', text[10]);
}

TEST_F(DoclinkTest, BasePathStandsForTheRenderedDatabase) {
  const NOTELINK link = notelink(documentLink());
  // The replica has to equal the link's File for the base path to be used. It then stands in the
  // place of R, and the view and note follow as before.
  r->replica.ID = link.File;
  strcpy(r->base_path, "mail/user.nsf");
  EXPECT_EQ("///mail/user.nsf/" + std::string(V) + "/" + N, href(renderExport(documentLink())));
  // Parts of a base-path URL still give the document icon.
  EXPECT_NE(std::string::npos, renderExport(documentLink(), {}, 1).find("/icons/doclink.gif"));
}

TEST_F(DoclinkTest, PendingAutomaticLinkIsClosedFirst) {
  load(qxcdkit::RecordBuilder().linkExport2(notelinkBytes(documentLink())));
  clearOut();
  AppendXMLText(r, "<a href=\"http://x.y", 19);
  // The appended text is 19 characters long, 9 of them up to the opening quote, so link_start
  // points to the "h" of the URL. Rendering the doclink first ends that attribute, repeats the URL
  // as the link's text and closes the tag, then resets link_start. Otherwise the new link would be
  // written inside the open attribute.
  r->link_start = r->buffer + 9;
  ProcessXMLDoclink(r, 0, 1, 0, nullptr);
  EXPECT_EQ(0u, out().find("<a href=\"http://x.y\">http://x.y</a><a href=\"//"));
  EXPECT_EQ(nullptr, r->link_start);
}

}  // namespace
}  // namespace render_doclinks_test
}  // namespace qxrender
