/*
 * The doclink record walk on a message body: records that are no link
 * come back unchanged and in order (real stored items included), link
 * constructs are replaced whole, damaged records leave the note as it was.
 */
#include <algorithm>
#include <random>

#include "mail/doclink_fixture.h"
#include "support/fixture_files.h"

namespace qxdoclinktest {
namespace mail_doclink_walk_test {
namespace {

using qxcdkit::RecordBuilder;

class DoclinkWalkTest : public DoclinkFixture {
 protected:
  /* A walk over the note's Body with its output item made, as the rewrite
   * starts one. */
  void beginWalk(linkwalk_info* walk, NOTEHANDLE note) {
    walk->context = contextFor(note);
    walk->note = note;
    ASSERT_EQ(CreateBodyItemQX(walk), NOERROR);
  }
};

TEST_F(DoclinkWalkTest, RealStoredItemsWithoutDoclinksComeBackRecordForRecord) {
  for (const char* name : {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> bytes = qxtest::readFixture(std::string("cd/") + name);
    RecordBuilder b;
    b.bytesAsIs(std::vector<BYTE>(bytes.begin(), bytes.end()));
    NOTEHANDLE note = linkMemo(b);
    ASSERT_EQ(rewrite(note), NOERROR);
    const std::vector<BYTE> out = records(note);
    EXPECT_EQ(qxcdkit::dumpRecords(out.data(), out.size()), qxcdkit::dumpRecords(bytes.data(), bytes.size()));
  }
}

TEST_F(DoclinkWalkTest, ABodyLongerThanOneBufferComesBackAsTwoItemsInOrder) {
  RecordBuilder first, second;
  first.text(std::string(30000, 'a')).paragraph().text(std::string(30000, 'b'));
  second.text(std::string(30000, 'c')).paragraph().text("end");
  NOTEHANDLE note = linkMemo({&first, &second});
  ASSERT_EQ(rewrite(note), NOERROR);
  int items = 0;
  const std::vector<BYTE> out = records(note, "Body", &items);
  EXPECT_EQ(items, 2);
  std::vector<BYTE> in = first.bytes();
  in.insert(in.end(), second.bytes().begin(), second.bytes().end());
  EXPECT_EQ(qxcdkit::dumpRecords(out.data(), out.size()), qxcdkit::dumpRecords(in.data(), in.size()));
}

/* Bodies whose records must come back exactly: constructs without a link,
 * one that never closes, and a large record held inside one. */
TEST_F(DoclinkWalkTest, ConstructsWithoutALinkComeBackUnchangedEachRecordOnce) {
  const std::vector<BYTE> big(40000, 0x5A);
  RecordBuilder withoutLink, neverClosed, bigInside;
  withoutLink.text("before")
      .begin(SIG_CDV4HOTSPOTBEGIN)
      .hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0)
      .raw(SIG_CDTEXT, {})  // a text record shorter than its fixed part
      .text("hotspot text")
      .hotspotEnd()
      .end(SIG_CDV4HOTSPOTEND)
      .text("after");
  neverClosed.text("before").begin(SIG_CDV4HOTSPOTBEGIN).text("held to the end").paragraph();
  bigInside.text("before")
      .begin(SIG_CDV4HOTSPOTBEGIN)
      .hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0)
      .text("a")
      .raw(SIG_CDIMAGESEGMENT, big)
      .text("b")
      .hotspotEnd()
      .end(SIG_CDV4HOTSPOTEND)
      .text("after");
  for (const RecordBuilder* b : {&withoutLink, &neverClosed, &bigInside}) {
    NOTEHANDLE note = linkMemo(*b);
    ASSERT_EQ(rewrite(note), NOERROR);
    EXPECT_EQ(records(note), b->bytes());
  }
}

/* A body without a link whose rewrite would give it back byte for byte is
 * the same note whether rewritten or not, when it is one item and the
 * note's last (the rewrite appends at the end): that item is kept as it
 * stands. With another item behind it, two items, or a pad byte that is
 * not zero, it is rewritten as before: its records come back in order, at
 * the end of the note, padded with zeros. */
TEST_F(DoclinkWalkTest, ABodyTheRewriteWouldGiveBackAsItIsKeepsItsItem) {
  RecordBuilder plain, construct, neverClosed, oddPad, urlBitmap;
  plain.text("first").paragraph().text("odd");
  construct.text("before")
      .begin(SIG_CDV4HOTSPOTBEGIN)
      .hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0)
      .text("hotspot text")
      .hotspotEnd()
      .end(SIG_CDV4HOTSPOTEND)
      .resourceUrl("http://a.example/")
      .text("after");
  neverClosed.text("before").begin(SIG_CDV4HOTSPOTBEGIN).text("held to the end");
  std::vector<BYTE> padded = RecordBuilder().text("abc").paragraph().bytes();
  ASSERT_EQ(padded.size() % 2, 0u);
  padded[8 + 3] = 0x7F;  // the pad byte of the 11-byte text record
  oddPad.bytesAsIs(padded);
  urlBitmap.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 10, 0, "http://x/").bitmap(2, 2, 1, {0, 1, 1, 0}).hotspotEnd();
  const struct {
    const char* name;
    std::vector<const RecordBuilder*> items;
    bool itemAfter;
    bool kept;
  } cases[] = {
      {"plain, last", {&plain}, false, true},
      {"construct, last", {&construct}, false, true},
      {"never closed, last", {&neverClosed}, false, true},
      {"bitmap in a URL hotspot, last", {&urlBitmap}, false, true},
      {"plain, an item after it", {&plain}, true, false},
      {"construct, an item after it", {&construct}, true, false},
      {"two items", {&plain, &construct}, false, false},
      {"a pad byte not zero", {&oddPad}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NOTEHANDLE note = memo("Kept", {});
    std::vector<BYTE> expected;
    for (const RecordBuilder* b : c.items) {
      ASSERT_EQ(b->appendToNote(note, "Body"), NOERROR);
      expected.insert(expected.end(), b->bytes().begin(), b->bytes().end());
    }
    if (c.itemAfter) ASSERT_EQ(NSFItemSetText(note, "After", "x", 1), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    if (c.items[0] == &oddPad) expected[8 + 3] = 0;
    BLOCKID before{}, after{}, value{};
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "Body", 4, &before, &type, &value, &length), NOERROR);
    qxtest::LogCapture log;
    ASSERT_EQ(rewrite(note), NOERROR);
    EXPECT_TRUE(log.contains("Got to the end"));
    EXPECT_EQ(records(note), expected);
    ASSERT_EQ(NSFItemInfo(note, "Body", 4, &after, &type, &value, &length), NOERROR);
    EXPECT_EQ(after.block == before.block, c.kept);
    // Kept or rewritten, the body is the note's last item.
    BLOCKID last = after, next{};
    while (NSFItemInfoNext(note, last, "Body", 4, &next, &type, &value, &length) == NOERROR) last = next;
    EXPECT_EQ(NSFItemInfoNext(note, last, nullptr, 0, &next, &type, &value, &length), ERR_ITEM_NOT_FOUND);
  }
}

/* What the rewrite notes of a body (Notes bitmaps outside file and URL
 * hotspots, storage links) is noted as well when the body is kept. */
TEST_F(DoclinkWalkTest, AKeptBodyNotesItsBitmapsAndStorageLinksAsTheRewriteDoes) {
  writeIni({"QUILSkipNotesBitmaps=1"});
  RecordBuilder bitmap, urlBitmap, storage, none;
  bitmap.text("x").bitmap(2, 2, 1, {0, 1, 1, 0});
  urlBitmap.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 10, 0, "http://x/").bitmap(2, 2, 1, {0, 1, 1, 0}).hotspotEnd();
  std::vector<BYTE> link(2, 0);
  qxp::putU16(link.data(), 0, 1);
  storage.text("x").raw(SIG_CDSTORAGELINK, link).raw(SIG_CDSTORAGELINK, {0});
  none.text("x").raw(SIG_CDSTORAGELINK, {2, 0});
  const struct {
    const char* name;
    const RecordBuilder* body;
    int bitmaps, skip, storageLinks;
  } cases[] = {
      {"bitmap", &bitmap, 1, 1, 0},
      {"bitmap in a URL hotspot", &urlBitmap, 0, 0, 0},
      {"storage link", &storage, 0, 0, 1},
      {"other storage", &none, 0, 0, 0},
  };
  for (const auto& c : cases) {
    for (bool itemAfter : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (itemAfter ? ", rewritten" : ", kept"));
      NOTEHANDLE note = memo("Flags", {});
      ASSERT_EQ(c.body->appendToNote(note, "Body"), NOERROR);
      if (itemAfter) ASSERT_EQ(NSFItemSetText(note, "After", "x", 1), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      ASSERT_EQ(rewrite(note), NOERROR);
      EXPECT_EQ(context.has_notes_bitmaps, c.bitmaps);
      EXPECT_EQ(context.skip_conversion, c.skip);
      EXPECT_EQ(context.has_storage_links, c.storageLinks);
      EXPECT_EQ(records(note), c.body->bytes());
    }
  }
}

/* Random bodies of records the rewrite gives back or not (hotspots of
 * each kind, bitmaps, storage links, URL resources, odd records, pad bytes
 * that are not zero, damaged headers): kept as the note's last item or
 * rewritten behind another, the note ends with the same body, the same
 * notes and the same status; and it is kept exactly when the rewrite gives
 * the body back as it was. */
TEST_F(DoclinkWalkTest, AKeptBodyIsTheBodyTheRewriteWouldWrite) {
  writeIni({"QUILSkipNotesBitmaps=1"});
  std::mt19937 random(92);
  auto pick = [&](size_t n) { return (size_t)(random() % n); };
  const WORD hotspotTypes[] = {4, 10, 11, 32, 1};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    RecordBuilder b;
    const size_t count = 1 + pick(12);
    for (size_t i = 0; i < count; ++i) {
      switch (pick(11)) {
        case 0: b.text(std::string(pick(6), 'a' + (char)pick(26))); break;
        case 1: b.paragraph(); break;
        case 2: b.hotspotBegin(pick(2) ? SIG_CDV4HOTSPOTBEGIN : SIG_CDHOTSPOTBEGIN, hotspotTypes[pick(5)], 0,
                               pick(2) ? "http://x/" : ""); break;
        case 3: b.hotspotEnd(pick(2) ? SIG_CDV4HOTSPOTEND : SIG_CDHOTSPOTEND); break;
        case 4: b.bitmap(2, 2, 1, {0, 1, 1, 0}); break;
        case 5: b.raw(SIG_CDSTORAGELINK, {(BYTE)(1 + pick(2)), 0}); break;
        case 6: b.begin(SIG_CDV4HOTSPOTBEGIN); break;
        case 7: b.end(SIG_CDV4HOTSPOTEND); break;
        case 8: b.resourceUrl("http://r.example/"); break;
        case 9: b.raw(SIG_CDTEXT, std::vector<BYTE>(pick(5), 0x41)); break;
        default: b.color((BYTE)pick(256), 0, 0); break;
      }
    }
    std::vector<BYTE> bytes = b.bytes();
    switch (pick(6)) {
      case 0:  // a pad byte that is not zero, where the body has one
        for (size_t at = 0; at + 1 < bytes.size();) {
          const DWORD length = bytes[at + 1] == 0xFF ? qxp::getU16(bytes.data() + at, 2)
                               : bytes[at + 1] == 0  ? qxp::getU32(bytes.data() + at, 2)
                                                     : bytes[at + 1];
          if (length == 0 || at + length >= bytes.size()) break;
          if (length & 1) {
            bytes[at + length] = 0x20;
            break;
          }
          at += length;
        }
        break;
      case 1: {  // a damaged last header: too long, too short, or cut off within the value
        static const std::vector<BYTE> kDamaged[] = {
            {0xC4, 0xFF, 0x40, 0x00}, {0x85}, {0x85, 0xFF, 0x08}, {0x10, 0x00, 0x06, 0x00, 0x00}, {0x81, 0x01},
            {0x81, 0x03}, {0x85, 0xFF, 0x02, 0x00}, {0x10, 0x00, 0x04, 0x00, 0x00, 0x00},
        };
        const std::vector<BYTE>& tail = kDamaged[round % (sizeof kDamaged / sizeof kDamaged[0])];
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        break;
      }
      default:
        break;
    }
    RecordBuilder body;
    body.bytesAsIs(bytes);
    struct Outcome {
      STATUS status;
      std::vector<BYTE> records;
      int bitmaps, skip, storageLinks;
      bool kept;
    };
    auto run = [&](bool itemAfter) {
      NOTEHANDLE note = memo("Random", {});
      EXPECT_EQ(body.appendToNote(note, "Body"), NOERROR);
      if (itemAfter) EXPECT_EQ(NSFItemSetText(note, "After", "x", 1), NOERROR);
      EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      BLOCKID before{}, after{}, value{};
      WORD type = 0;
      DWORD length = 0;
      NSFItemInfo(note, "Body", 4, &before, &type, &value, &length);
      Outcome o{rewrite(note), records(note), 0, 0, 0, false};
      NSFItemInfo(note, "Body", 4, &after, &type, &value, &length);
      o.bitmaps = context.has_notes_bitmaps;
      o.skip = context.skip_conversion;
      o.storageLinks = context.has_storage_links;
      o.kept = after.block == before.block;
      return o;
    };
    const Outcome rewritten = run(true);
    const Outcome kept = run(false);
    EXPECT_EQ(rewritten.status, kept.status);
    EXPECT_EQ(rewritten.records, kept.records);
    EXPECT_EQ(rewritten.bitmaps, kept.bitmaps);
    EXPECT_EQ(rewritten.skip, kept.skip);
    EXPECT_EQ(rewritten.storageLinks, kept.storageLinks);
    if (rewritten.status == NOERROR) {
      EXPECT_FALSE(rewritten.kept);
      EXPECT_EQ(kept.kept, rewritten.records == bytes);
    } else {
      // A failed rewrite leaves the note as it was.
      EXPECT_TRUE(rewritten.kept && kept.kept);
      EXPECT_EQ(bytes, kept.records);
    }
  }
}

TEST_F(DoclinkWalkTest, ADoclinkInsideAHotspotConstructIsReplacedWhole) {
  RecordBuilder b;
  b.text("See ")
      .begin(SIG_CDV4HOTSPOTBEGIN)
      .hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0)
      .link2(0, linkTexts("The report", "CN=Mail1/O=Acme"))
      .text("the report")
      .hotspotEnd()
      .end(SIG_CDV4HOTSPOTEND)
      .text(" today.");
  NOTEHANDLE note = linkMemo(b, {documentLink()});
  ASSERT_EQ(rewrite(note), NOERROR);
  const std::string out = dump(note);
  EXPECT_EQ(count(out, "CDLINK2"), 0u) << out;
  EXPECT_EQ(count(out, "CDBEGIN"), 0u) << out;
  EXPECT_NE(out.find(std::string("URL notes://Mail1/") + kReplica + "/0/" + kNoteUnid + "\n"), std::string::npos) << out;
  // The hotspot's text stays as the link's text, underlined blue; no icon.
  EXPECT_NE(out.find("font=1.4.4.10 text=\"the report\""), std::string::npos) << out;
  EXPECT_EQ(count(out, "CDIMAGEHEADER"), 0u) << out;
  EXPECT_LT(out.find("text=\"See \""), out.find("CDV4HOTSPOTBEGIN")) << out;
  EXPECT_LT(out.find("CDV4HOTSPOTBEGIN"), out.find("text=\" today.\"")) << out;
}

TEST_F(DoclinkWalkTest, AHotspotTextLongerThanARecordOf127BytesLeavesTheLinkWithItsIcon) {
  for (const size_t length : {size_t(20), size_t(200)}) {
    RecordBuilder b;
    b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0)
        .link2(0, linkTexts("c", "CN=Mail1/O=Acme"))
        .text(std::string(length, 'x'))
        .hotspotEnd();
    NOTEHANDLE note = linkMemo(b, {viewLink()});
    ASSERT_EQ(rewrite(note), NOERROR);
    const std::string out = dump(note);
    const bool icon = out.find("text=\"Notes viewlink\"") != std::string::npos;
    EXPECT_EQ(icon, length == 200) << out;
    EXPECT_EQ(out.find("text=\"" + std::string(length, 'x') + "\"") != std::string::npos, length == 20) << out;
  }
}

TEST_F(DoclinkWalkTest, AResourceNoteLinkIsRewrittenLikeADoclink) {
  RecordBuilder inlineLink, indexed;
  inlineLink.text("x ").resource(2, 0x0002, "CN=Mail1/O=Acme", "comment", documentLink(), "").text(" y");
  std::vector<BYTE> index(2, 0);
  indexed.text("x ").resource(2, 0, "CN=Mail1/O=Acme", "comment", index, "").text(" y");
  for (const RecordBuilder* b : {&inlineLink, &indexed}) {
    NOTEHANDLE note = linkMemo(*b, {documentLink()});
    ASSERT_EQ(rewrite(note), NOERROR);
    const std::string out = dump(note);
    EXPECT_EQ(count(out, "CDRESOURCE"), 0u) << out;
    EXPECT_NE(out.find(std::string("URL notes://Mail1/") + kReplica + "/0/" + kNoteUnid + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("text=\"Notes doclink\""), std::string::npos) << out;
  }
}

/* Damaged bodies and links that cannot be resolved: the status says why
 * and the note keeps its body. */
struct DamageCase {
  const char* name;
  STATUS status;
  const char* logged;  // a line that must be logged, or nullptr
};

TEST_F(DoclinkWalkTest, DamagedBodiesAndUnresolvableLinksLeaveTheNoteUnchanged) {
  std::vector<BYTE> truncated;
  {
    RecordBuilder text;
    text.text("a text record");
    truncated = text.bytes();
    qxp::putU16(truncated.data(), 2, 200);  // longer than what remains
  }
  std::vector<BYTE> hintTooLong;
  {
    RecordBuilder r;
    r.resource(2, 0x0002, "CN=Mail1/O=Acme", "", documentLink(), "");
    hintTooLong = r.bytes();
    qxp::putU16(hintTooLong.data(), 14, 0xFFF0);  // the server hint's length
  }
  const DamageCase cases[] = {
      {"record past the value", ERR_GENERAL,
       "Quillonex: Invalid length on composite data record encountered at CDR934"},
      {"index beyond $Links count", ERR_LINK_INDEX, nullptr},
      {"count beyond real NOTELINKs", ERR_LINK_INDEX, nullptr},
      {"hint beyond its record", ERR_GENERAL, nullptr},
      {"no $Links", ERR_ITEM_NOT_FOUND, nullptr},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBuilder b;
    b.text("kept");
    std::vector<std::vector<BYTE>> links = {documentLink()};
    int stated = -1;
    const std::string name = c.name;
    if (name == "record past the value") b.bytesAsIs(truncated);
    if (name == "index beyond $Links count") b.link2(1, linkTexts("c", ""));
    if (name == "count beyond real NOTELINKs") {
      b.link2(2, linkTexts("c", ""));
      stated = 5;
    }
    if (name == "hint beyond its record") b.bytesAsIs(hintTooLong);
    if (name == "no $Links") {
      b.link2(0, linkTexts("c", ""));
      links.clear();
    }
    NOTEHANDLE note = memo("Damaged", {});
    ASSERT_EQ(b.appendToNote(note, "Body"), NOERROR);
    if (!links.empty()) addLinks(note, links, stated);
    const std::vector<BYTE> before = records(note);
    qxtest::LogCapture log;
    EXPECT_EQ(rewrite(note), c.status);
    EXPECT_EQ(records(note), before);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

TEST_F(DoclinkWalkTest, AValueAbove65405BytesIsRefusedByTheScanAndByTheRewrite) {
  const struct {
    std::vector<std::string> ini;
    const char* logged;
  } cases[] = {
      {{"QUILDocLinkLimit=5"}, "Quillonex: Invalid length on rich text item encountered at CDR740"},
      {{}, "Quillonex: Length too long on rich text item encountered at CDR875"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    writeIni(c.ini);
    RecordBuilder b;
    b.text("x").raw(SIG_CDIMAGESEGMENT, std::vector<BYTE>(65500, 1));
    NOTEHANDLE note = linkMemo(b);
    const std::vector<BYTE> before = records(note);
    qxtest::LogCapture log;
    EXPECT_EQ(rewrite(note), ERR_GENERAL);
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_EQ(records(note), before);
  }
}

TEST_F(DoclinkWalkTest, ARecordThatCannotFitAnEmptyBufferIsRefused) {
  linkwalk_info walk{};
  ASSERT_NO_FATAL_FAILURE(beginWalk(&walk, memo("Buffers", {})));
  std::vector<BYTE> record(65405, 0);
  qxtest::LogCapture log;
  EXPECT_EQ(CopyCDUpdatedQX(record.data(), (DWORD)record.size(), &walk), ERR_MEMORY);
  EXPECT_TRUE(log.contains("Quillonex: Record would exceed total allocated spaced at CDR1385"));
  EXPECT_EQ(CopyCDUpdatedQX(record.data(), 65403, &walk), NOERROR);
  ReleaseBodyItemsQX(&walk);
}

/* One construct after another: the reserve's block is emptied and taken
 * again, not made anew for each, and the first record held still names the
 * construct; a record too large for the block still comes back in order. */
TEST_F(DoclinkWalkTest, TheReserveKeepsOneBlockFromConstructToConstruct) {
  linkwalk_info walk{};
  ASSERT_NO_FATAL_FAILURE(beginWalk(&walk, memo("Reserve", {})));
  const std::vector<BYTE> small(40, 0x11), big(QX_RESERVE_BLOCK_FILL + 1, 0x22), last(10, 0x33);

  ASSERT_EQ(StoreCDInReserve(small.data(), (DWORD)small.size(), SIG_CDV4HOTSPOTBEGIN, &walk), NOERROR);
  reserve_block* const block = walk.reserve;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(walk.first_held_signature, SIG_CDV4HOTSPOTBEGIN);
  ASSERT_EQ(RestoreCDFromReserve(&walk), NOERROR);
  ASSERT_EQ(walk.reserve, block);
  EXPECT_EQ(block->used, 0u);
  EXPECT_EQ(walk.first_held_signature, 0);

  ASSERT_EQ(StoreCDInReserve(big.data(), (DWORD)big.size(), SIG_CDBEGIN, &walk), NOERROR);
  EXPECT_EQ(walk.first_held_signature, SIG_CDBEGIN);
  ASSERT_EQ(StoreCDInReserve(last.data(), (DWORD)last.size(), SIG_CDTEXT, &walk), NOERROR);
  EXPECT_EQ(walk.first_held_signature, SIG_CDBEGIN);
  EXPECT_EQ(walk.reserve, block);
  ASSERT_EQ(RestoreCDFromReserve(&walk), NOERROR);

  std::vector<BYTE> expected = small;
  expected.insert(expected.end(), big.begin(), big.end());
  expected.insert(expected.end(), last.begin(), last.end());
  ASSERT_NE(walk.first_buffer, nullptr);
  ASSERT_EQ(walk.first_buffer->length, 2 + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), walk.first_buffer->begin + 2));

  ReleaseReserve(&walk);
  EXPECT_EQ(walk.reserve, nullptr);
  ReleaseBodyItemsQX(&walk);
}

TEST_F(DoclinkWalkTest, NoticesAreWrittenWhereTheirSettingSaysInTheTypewriterFace) {
  const struct {
    SWORD when;
    bool withLink;
    bool atStart, atEnd;
  } cases[] = {
      {1, true, true, false}, {1, false, false, false}, {2, true, false, true},
      {2, false, false, false}, {4, true, false, true}, {0, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "prepend " << c.when << (c.withLink ? " with link" : " without"));
    writeIni({"QUILDocLinkLimit=50"});
    CtxPreload_->prepend_doclink = c.when;
    RecordBuilder b;
    b.text("first");
    if (c.withLink) b.link2(0, linkTexts("c", "CN=Mail1/O=Acme"));
    b.text("last");
    NOTEHANDLE note = linkMemo(b, {documentLink()});
    ASSERT_EQ(rewrite(note), NOERROR);
    const std::string out = dump(note);
    const size_t notice = out.find("font=4.0.0.10 text=\"[doclinks converted to URL hotspots]");
    EXPECT_EQ(notice != std::string::npos, c.atStart || c.atEnd) << out;
    if (c.atStart) {
      EXPECT_LT(notice, out.find("text=\"first\"")) << out;
    }
    if (c.atEnd) {
      EXPECT_GT(notice, out.find("text=\"last\"")) << out;
    }
  }
}

}  // namespace
}  // namespace mail_doclink_walk_test
}  // namespace qxdoclinktest
