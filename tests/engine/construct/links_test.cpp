/* Link and popup generators, read back from the writer's output chain. */
#include "engine/construct/links.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/import_output.h"
#include "engine/session/record_fixture.h"
#include "html/cleaner/markweave.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "support/test_env.h"

namespace construct_links_test {

namespace {

// Runs the link and popup generators on one open item and judges them by the records the item
// still holds for writing. SetUp ties session, item and chunk together in process, which the
// generators receive. A test fills the chunk's string slots or passes texts directly, calls a
// generator, then compares the chain's signatures in order or reads single fields out of a record.
// Nothing is saved to disk for the chain itself, so an empty chain proves that a refusal came
// before the first record.
class LinkTest : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    // A failed assertion leaves SetUp at once with chunk still null. TearDown runs even then, and
    // deleting a null pointer does nothing.
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
    chunk = new OmbryRTChunk(session.get(), item);
    process->chunk = chunk;
  }
  void TearDown() override {
    // The fixture owns chunk and process->chunk only points at it. Both go before the base class
    // takes down the session and item they were built on.
    delete chunk;
    process.reset();
    RecordFixture::TearDown();
  }
  std::vector<record_storage*> written() { return nodes(item->internal->records_being_written); }
  std::vector<WORD> writtenSignatures() { return signatures(item->internal->records_being_written); }
  // The value at index i goes to slot i + 1, and a null leaves its slot empty. So {replica,
  // nullptr, nullptr, popup} puts the popup text in slot 4.
  void strings(std::vector<const char*> values, WORD kind) {
    // All six slots are emptied first, because a test may call this several times and a shorter
    // list must not inherit strings from the longer one before it.
    for (WORD slot = 1; slot <= 6; slot++) chunk->CleanupEventRetString(slot);
    for (size_t i = 0; i < values.size(); i++)
      if (values[i] != nullptr) chunk->SetEventRetString((WORD)(i + 1), values[i], (WORD)strlen(values[i]));
    chunk->link_kind = kind;
  }
  // The counter drops only on a matching signature, since the right side of && is skipped
  // otherwise. With which = 1 the first match lowers it to 0 and the second is returned; too few
  // matches give null.
  static const record_storage* find(const std::vector<record_storage*>& n, WORD signature, int which = 0) {
    for (record_storage* r : n)
      if (r->signature == signature && which-- == 0) return r;
    return nullptr;
  }
  /* A saved note in the fixture's database serves as the link database's. */
  NOTEID linkNote() {
    NOTEHANDLE target;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &target));
    // A new note has no ID until it is first saved, so the update has to come before the ID is
    // read.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(target, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(target, _NOTE_ID, &id);
    NSFNoteClose(target);
    session->internal->link_db = db;
    return id;
  }

  std::unique_ptr<chunkprocess_info> process;
  OmbryRTChunk* chunk = nullptr;
};

// Two popups share one chain, so the second record of each kind belongs to the call without
// properties. Mouseover with Style=None changes the type from 1 to 22 and adds bit 0x8 to the
// flags: 0x4 becomes 0xC.
TEST_F(LinkTest, PopupTypesAndFlags) {
  ASSERT_EQ(NOERROR, GeneratePopupFromReference("ref", "pop", "Hotspot=Mouseover Style=None", process.get()));
  ASSERT_EQ(NOERROR, GeneratePopupFromReference("ref", "pop", nullptr, process.get()));
  auto n = written();
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDHOTSPOTBEGIN, SIG_CDTEXT, SIG_CDV4HOTSPOTEND, SIG_CDEND, SIG_CDBEGIN,
                               SIG_CDHOTSPOTBEGIN, SIG_CDTEXT, SIG_CDV4HOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  const record_storage* first = find(n, SIG_CDHOTSPOTBEGIN, 0);
  const record_storage* second = find(n, SIG_CDHOTSPOTBEGIN, 1);
  EXPECT_EQ(22, qxp::getU16(first->data, HOTSPOTBEGIN_TYPE));
  EXPECT_EQ(0xCu, qxp::getU32(first->data, HOTSPOTBEGIN_FLAGS));
  EXPECT_EQ(1, qxp::getU16(second->data, HOTSPOTBEGIN_TYPE));
  EXPECT_EQ(0x4u, qxp::getU32(second->data, HOTSPOTBEGIN_FLAGS));
  // The data length counts the closing null: three letters and the null make 4.
  EXPECT_EQ(4, qxp::getU16(first->data, HOTSPOTBEGIN_DATALENGTH));
  EXPECT_EQ(20, qxp::getU16(first->data, CD_WORD_LENGTH));
  EXPECT_STREQ("pop", first->data + HOTSPOTBEGIN_SIZE);
  EXPECT_STREQ("Adding popup text to ref...", session->message1);
}

TEST_F(LinkTest, OneCharacterUrl) {
  ASSERT_EQ(NOERROR, GenerateURLFromReference("see", 0, "x", 0, process.get()));
  auto n = written();
  // The fixed indexes below need this many records; the assertion ends the test before a short
  // chain is indexed past its end.
  ASSERT_GE(n.size(), 5u);
  EXPECT_EQ(SIG_CDBEGIN, n[0]->signature);
  EXPECT_EQ(SIG_CDV5HOTSPOTBEGIN, n[1]->signature);
  const record_storage* href = n[2];
  EXPECT_EQ(SIG_CDRESOURCE, href->signature);
  // 28 fixed bytes and one URL byte make 29. The length word keeps that odd number, while the node
  // takes one pad byte more and is 30 long.
  EXPECT_EQ(29, qxp::getU16(href->data, CD_WORD_LENGTH));
  EXPECT_EQ(30u, href->length);
  EXPECT_EQ(1, qxp::getU16(href->data, CDRESOURCE_TYPE));
  EXPECT_EQ(1, qxp::getU16(href->data, CDRESOURCE_LENGTH1));
  EXPECT_EQ('x', href->data[CDRESOURCE_DATA]);
  const record_storage* v4 = n[3];
  EXPECT_EQ(SIG_CDV4HOTSPOTBEGIN, v4->signature);
  EXPECT_EQ(20, qxp::getU16(v4->data, CD_WORD_LENGTH));
  EXPECT_EQ(11, qxp::getU16(v4->data, HOTSPOTBEGIN_TYPE));
  EXPECT_EQ(0x1008u, qxp::getU32(v4->data, HOTSPOTBEGIN_FLAGS));
  EXPECT_EQ(2, qxp::getU16(v4->data, HOTSPOTBEGIN_DATALENGTH));
  // Both strings are built with an explicit length of 4, as a plain C string comparison would stop
  // at the first null and miss the zero bytes after it.
  EXPECT_EQ(std::string("x\0\0\0", 4), std::string(v4->data + HOTSPOTBEGIN_SIZE, 4));
  EXPECT_EQ(SIG_CDV4HOTSPOTEND, n[n.size() - 2]->signature);
  EXPECT_EQ(SIG_CDEND, n.back()->signature);
}

// The attributes come from the session's link properties, not from an argument. Double quotes let
// the title keep its apostrophe, and the texts are stored back to back without separators, so only
// the lengths 3 and 4 divide "extit's" into class and title.
TEST_F(LinkTest, UrlLinkTakesHtmlAttributesOfTheLinkProperties) {
  char properties[] = "HTMLClass='ext' HTMLTitle=\"it's\"";
  session->internal->link_properties = properties;
  ASSERT_EQ(NOERROR, GenerateURLBeginFromReference("a", 0, "u", 0, process.get(), 0));
  // The session outlives the local array, so it must not keep pointing at it.
  session->internal->link_properties = nullptr;
  const record_storage* idname = written().back();
  ASSERT_EQ(SIG_CDIDNAME, idname->signature);
  EXPECT_EQ(3, qxp::getU16(idname->data, CDIDNAME_CLASSLENGTH));
  EXPECT_EQ(4, qxp::getU16(idname->data, CDIDNAME_TITLELENGTH));
  EXPECT_EQ("extit's", std::string(idname->data + CDIDNAME_TEXT, 7));
}

TEST_F(LinkTest, UrlDisplayTextInsideAnImportGoesToTheTextImport) {
  htmlimport_info import{};
  _node text{};
  text.type = type_text;
  import.current_node = &text;
  // With a redirect set, the records land in the import's own chain instead of the item's, which
  // is why the loops below walk import.first_record.
  process->output.redirect = &import;
  // The text import writes the node's text (none here) in place of the
  // display text.
  EXPECT_EQ(NOERROR, GenerateURLBeginFromReference("a", 0, "u", 0, process.get(), 0));
  for (record_storage* n = import.first_record; n != nullptr; n = n->next)
    EXPECT_NE(SIG_CDTEXT, n->signature) << "no display text of its own";
  // The import is a local variable while process lives until TearDown, so the link between them is
  // cut here.
  process->output.redirect = nullptr;
  // No item owns these nodes, so the test releases them itself. The next pointer is read first
  // because the node is gone after the release.
  for (record_storage* n = import.first_record; n != nullptr;) {
    record_storage* next = n->next;
    ReleaseRecordNode(n);
    n = next;
  }
}

// The URL alone is as long as the largest record, leaving no room for the fixed part. The length
// has to be checked before the opening CDBEGIN, or an unclosed group would stay in the chain.
TEST_F(LinkTest, OverlongUrlIsRefusedBeforeAnyRecord) {
  std::string url(CD_RECORD_MAX, 'u');
  EXPECT_EQ(ERR_GENERAL, GenerateURLFromReference("see", 0, url.c_str(), 0, process.get()));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  EXPECT_TRUE(written().empty());
}

TEST_F(LinkTest, LongUrlIsWrittenWhole) {
  // Past the 4096-byte scratch the record used to be built in.
  std::string url = "http://example.com/" + std::string(6000, 'p');
  // The same 6019 characters serve as display text and as address, so one call checks both the
  // text record and the resource record.
  ASSERT_EQ(NOERROR, GenerateURLFromReference(url.c_str(), 0, url.c_str(), 0, process.get()));
  const record_storage* href = find(written(), SIG_CDRESOURCE);
  ASSERT_NE(nullptr, href);
  EXPECT_EQ(url, std::string(href->data + CDRESOURCE_DATA, url.size()));
  // The display text is not cut to the 4096-byte message buffer.
  const record_storage* text = find(written(), SIG_CDTEXT);
  ASSERT_NE(nullptr, text);
  // A text run has no closing null; its end is the record length. The length must give exactly
  // 6019 characters, so a pad byte counted in it would fail here.
  EXPECT_EQ(url, std::string(text->data + CDTEXT_TEXT, text->length - CDTEXT_TEXT));
}

TEST_F(LinkTest, HypertextLinksForEveryNoteOfASelection) {
  linkNote();
  linkNote();
  // The formula takes in the whole link database, so the expected count rests on the two saved
  // notes being the only ones there. Each gives four records, with no CDBEGIN or CDEND around
  // them.
  ASSERT_EQ(NOERROR, GenerateHyperlinksFromReference("SELECT @All", "word", nullptr, process.get()));
  std::vector<WORD> one = {SIG_CDV4HOTSPOTBEGIN, SIG_CDLINKEXPORT2, SIG_CDTEXT, SIG_CDV4HOTSPOTEND};
  std::vector<WORD> expected = one;
  expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(expected, writtenSignatures());
}

TEST_F(LinkTest, DoclinkWithASlashAndADisplayTextIsAUrlLink) {
  strings({"http://host/x"}, LINK_KIND_TEXT);
  ASSERT_EQ(NOERROR, GenerateLinkFromEventData("shown", 0, process.get(), 0));
  // The generator itself changes the kind from text to URL, so the later cases have to set the
  // kind again through strings().
  EXPECT_EQ(LINK_KIND_URL, chunk->link_kind);
  EXPECT_NE(nullptr, find(written(), SIG_CDV5HOTSPOTBEGIN));
  EXPECT_EQ(SIG_CDEND, written().back()->signature);
  strings({"a/b"}, LINK_KIND_TEXT);
  // The slash alone does not make a URL link: without a display text the same sort of string is an
  // error. An empty slot 1 is told apart from it by ERR_NOT_FOUND.
  EXPECT_EQ(ERR_GENERAL, GenerateLinkBeginFromEventData(nullptr, 0, process.get(), 0, 0));
  strings({}, LINK_KIND_TEXT);
  EXPECT_EQ(ERR_NOT_FOUND, GenerateLinkBeginFromEventData(nullptr, 0, process.get(), 0, 0));
}

TEST_F(LinkTest, DoclinkStages) {
  const char* replica = "0123456789ABCDEF";
  // The letter is a valid hexadecimal digit, but 31 of them are one short of a 32-digit
  // identifier, so the length alone makes the view stage fail.
  std::string view(31, 'a');
  const char* noteUnid = "00112233445566778899AABBCCDDEEFF";
  strings({replica, view.c_str(), noteUnid, nullptr, "*none*server", "anc"}, LINK_KIND_TEXT);
  ASSERT_EQ(NOERROR, GenerateLinkFromEventData("go", 0, process.get(), 0));
  EXPECT_EQ('Y', to_doclink[0]);
  // The failed view stage leaves its mark at 0 and does not stop the note stage after it, whose
  // mark is set.
  EXPECT_EQ(0, to_doclink[1]);
  EXPECT_EQ('Y', to_doclink[2]);
  EXPECT_STREQ("anc", to_anchor);
  EXPECT_STREQ("", to_hint);
  EXPECT_STREQ(DOCLINK_DEFAULT_POPUP, to_popup);
  EXPECT_EQ(3, process->number4);
  auto n = written();
  const record_storage* exported = find(n, SIG_CDLINKEXPORT2);
  ASSERT_NE(nullptr, exported);
  const char* link = exported->data + CDLINKEXPORT2_NOTELINK;
  // The 16 digits are stored as two 32-bit halves, the low one first: 89ABCDEF, then 01234567.
  EXPECT_EQ(0x89ABCDEFu, qxp::getU32(link, NOTELINK_REPLICA));
  EXPECT_EQ(0x01234567u, qxp::getU32(link, NOTELINK_REPLICA + 4));
  for (int i = 0; i < 16; i++) EXPECT_EQ(0, link[NOTELINK_VIEW + i]);
  // The 32 digits form two 8-byte halves, and within each the second group of eight digits comes
  // first. So 44556677 sits at offset 0 and 00112233 at 4, then CCDDEEFF at 8 and 8899AABB at 12.
  EXPECT_EQ(0x00112233u, qxp::getU32(link, NOTELINK_NOTE + 4));
  EXPECT_EQ(0x44556677u, qxp::getU32(link, NOTELINK_NOTE));
  EXPECT_EQ(0x8899AABBu, qxp::getU32(link, NOTELINK_NOTE + 12));
  EXPECT_EQ(0xCCDDEEFFu, qxp::getU32(link, NOTELINK_NOTE + 8));
  std::string popup = DOCLINK_DEFAULT_POPUP;
  // 3 + 1 is the anchor and its null, and 46 takes in the nulls that end the popup text and the
  // empty hint. The tail below shows the same six bytes after the popup.
  EXPECT_EQ(popup.size() + 46 + 3 + 1, qxp::getU16(exported->data, CD_WORD_LENGTH));
  std::string tail(exported->data + CDLINKEXPORT2_TEXT, popup.size() + 6);
  EXPECT_EQ(popup + std::string("\0\0anc\0", 6), tail);
  // Kind 3: a hotspot with its display text, closed by its end.
  EXPECT_NE(nullptr, find(n, SIG_CDV4HOTSPOTBEGIN));
  EXPECT_EQ(SIG_CDV4HOTSPOTEND, n[n.size() - 2]->signature);
}

TEST_F(LinkTest, IdentifiersThatAreNotHexadecimalAreNotParsed) {
  // Sixteen characters are the right length, but the final G is no hexadecimal digit. Without a
  // replica identifier there is no link at all, so this is an error.
  strings({"0123456789ABCDEG"}, LINK_KIND_ICON);
  EXPECT_EQ(ERR_GENERAL, GenerateLinkBeginFromEventData(nullptr, 0, process.get(), 0, 0));
  // The length is right and the digits are not. Unlike a bad replica, a bad view or note only
  // leaves its stage out, and the call succeeds.
  std::string view(32, 'z');
  strings({"0123456789ABCDEF", view.c_str(), view.c_str(), nullptr, nullptr, "anc"}, LINK_KIND_ICON);
  ASSERT_EQ(NOERROR, GenerateLinkBeginFromEventData(nullptr, 0, process.get(), 0, 0));
  EXPECT_EQ(0, to_doclink[1]);
  EXPECT_EQ(0, to_doclink[2]);
  // Slot 6 held an anchor, but with no note identifier accepted it is dropped.
  EXPECT_STREQ("", to_anchor);
}

TEST_F(LinkTest, IconLinkWithTheHotspotFlagIsClosed) {
  strings({"0123456789ABCDEF"}, LINK_KIND_ICON);
  ASSERT_EQ(NOERROR, GenerateLinkFromEventData(nullptr, 0, process.get(), 1));
  auto sig = writtenSignatures();
  EXPECT_EQ(SIG_CDV4HOTSPOTEND, sig[sig.size() - 2]);
  EXPECT_EQ(SIG_CDEND, sig.back());
  // The counter is back at zero, so the hotspot end written above was matched to the hotspot the
  // flag opened.
  EXPECT_EQ(0u, process->output.hotspot_open);
  // Without the flag an icon link opens nothing and ends nothing.
  ASSERT_EQ(NOERROR, GenerateLinkFromEventData(nullptr, 0, process.get(), 0));
  auto after = writtenSignatures();
  // Calls in one test add to the same chain, so only the records past the earlier size are
  // compared.
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDLINKEXPORT2, SIG_CDEND}),
            std::vector<WORD>(after.begin() + sig.size(), after.end()));
  // Another kind is written as an icon link.
  chunk->link_kind = 2;
  // Setting the kind directly keeps the replica string of the first call. The display text passed
  // here leaves no CDTEXT in the records.
  ASSERT_EQ(NOERROR, GenerateLinkFromEventData("shown", 0, process.get(), 0));
  auto other = writtenSignatures();
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDLINKEXPORT2, SIG_CDEND}),
            std::vector<WORD>(other.begin() + after.size(), other.end()));
}

TEST_F(LinkTest, OverlongPopupTextIsRefused) {
  std::string popup(CD_RECORD_MAX, 'p');
  strings({"0123456789ABCDEF", nullptr, nullptr, popup.c_str()}, LINK_KIND_TEXT);
  EXPECT_EQ(ERR_GENERAL, GenerateLinkFromEventData("go", 0, process.get(), 0));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  EXPECT_TRUE(written().empty());
}

TEST_F(LinkTest, HypertextLinkWithAnAnchor) {
  NOTEID id = linkNote();
  process->text2 = nullptr;
  // With no text2 the $3 in the class adds nothing, leaving the 8 letters of WikiLink.
  ASSERT_EQ(NOERROR, GenerateHyperlinksFromNoteID("word", "ab", id, "Anchor=xyz Class=WikiLink$3", process.get()));
  auto n = written();
  const record_storage* href = find(n, SIG_CDRESOURCE);
  ASSERT_NE(nullptr, href);
  EXPECT_EQ(3, qxp::getU16(href->data, CDRESOURCE_LENGTH1));
  EXPECT_EQ(2, qxp::getU16(href->data, CDRESOURCE_FILEHINT));
  // 28 fixed bytes, 40 for the note link (8 replica, 16 view, 16 note), 3 for the anchor and 2 for
  // the hint make 73. That is odd, so the node has a zero pad byte at index 73.
  EXPECT_EQ(73, qxp::getU16(href->data, CD_WORD_LENGTH));
  EXPECT_EQ(74u, href->length);
  EXPECT_EQ(0, href->data[73]);
  const record_storage* idname = find(n, SIG_CDIDNAME);
  ASSERT_NE(nullptr, idname);
  EXPECT_EQ(8, qxp::getU16(idname->data, CDIDNAME_CLASSLENGTH));
  EXPECT_EQ("WikiLink", std::string(idname->data + CDIDNAME_TEXT, 8));
  EXPECT_EQ(SIG_CDEND, n.back()->signature);
  // No note has this ID, and the failed lookup must come back as an error instead of a link to
  // nothing.
  EXPECT_NE(NOERROR, GenerateHyperlinksFromNoteID("w", nullptr, 99999, nullptr, process.get()));
}

TEST_F(LinkTest, HypertextLinkWithAnOverlongClassIsRefusedBeforeAnyRecord) {
  NOTEID id = linkNote();
  std::string second(CD_RECORD_MAX, 'c');
  // Here the class grows through text2, which stands behind $3, until it no longer fits a record.
  // The pointer is borrowed from a local string and is taken back right after the call.
  process->text2 = second.data();
  EXPECT_EQ(ERR_GENERAL, GenerateHyperlinksFromNoteID("word", nullptr, id, "Class=WikiLink$3", process.get()));
  process->text2 = nullptr;
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  EXPECT_TRUE(written().empty());
}

}  // namespace

}  // namespace construct_links_test
