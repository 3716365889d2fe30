/* Image resource references and storage links, and a body of every link and
 * picture kind saved and read back. */
#include "engine/construct/resources.h"

#include <gtest/gtest.h>

#include "engine/records/operation_codes.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/construct/links.h"
#include "engine/session/record_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "support/test_env.h"

namespace construct_resources_test {

namespace {

// Checks image references and storage links first as records waiting in the item's chain, and at
// the end as a body saved to the note and loaded again. SetUp builds the same session, item and
// chunk arrangement in process for every test. A test generates one or more pictures, then finds
// records by signature and reads their fields. Since pictures in one test add to one chain, a test
// that makes several has to cut off the earlier part before searching.
class ResourceTest : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
    chunk = new OmbryRTChunk(session.get(), item);
    process->chunk = chunk;
  }
  void TearDown() override {
    delete chunk;
    process.reset();
    RecordFixture::TearDown();
  }
  std::vector<record_storage*> written() { return nodes(item->internal->records_being_written); }
  std::vector<WORD> writtenSignatures() { return signatures(item->internal->records_being_written); }
  // Only the first match is returned, so a chain with several pictures must be narrowed before the
  // call.
  static const record_storage* find(const std::vector<record_storage*>& n, WORD signature) {
    for (record_storage* r : n)
      if (r->signature == signature) return r;
    return nullptr;
  }
  // Fills in the arguments most tests leave alone. The 0 after the properties asks for an ordinary
  // picture, where the cell background test passes 1; a width or height of 0 means none was given.
  STATUS picture(const char* name, const char* properties, const char* alignment = nullptr, WORD width = 0,
                 WORD height = 0) {
    return GenerateResource(3, RESOURCE_CLASS_SHARED_IMAGE, name, properties, 0, process.get(), width, height, nullptr,
                            alignment, nullptr, nullptr, nullptr);
  }

  std::unique_ptr<chunkprocess_info> process;
  OmbryRTChunk* chunk = nullptr;
};

TEST_F(ResourceTest, NameIsCutOnACopy) {
  static const char name[] = "a.gif?Open";  // constant text: cutting it in place would fault
  ASSERT_EQ(NOERROR, picture(name, nullptr));
  EXPECT_STREQ("a.gif?Open", name);
  const record_storage* ref = find(written(), SIG_CDRESOURCE);
  ASSERT_NE(nullptr, ref);
  // The name ends at the question mark: of the ten characters in "a.gif?Open" five remain.
  EXPECT_EQ(5, qxp::getU16(ref->data, CDRESOURCE_LENGTH1));
  // The 36 bytes are 28 of fixed part and 8 for the replica identifier, which stands before the
  // name. That is also why the name is read 8 bytes into the data.
  EXPECT_EQ(36 + 5, qxp::getU16(ref->data, CD_WORD_LENGTH));
  EXPECT_EQ("a.gif", std::string(ref->data + CDRESOURCE_DATA + 8, 5));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDGRAPHIC, SIG_CDIMAGEHEADER, SIG_CDRESOURCE, SIG_CDEND}),
            writtenSignatures());
  // No sizes: 100 by 100 in the image header, none in the graphic.
  auto n = written();
  EXPECT_EQ(0, qxp::getU16(n[1]->data, CDGRAPHIC_DESTWIDTH));
  EXPECT_EQ(100, qxp::getU16(n[2]->data, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(100, qxp::getU16(n[2]->data, CDIMAGEHEADER_HEIGHT));
  // This is the value when no ImageType is given; ImageType=jpeg gives 2 in a later test.
  EXPECT_EQ(1, qxp::getU16(n[2]->data, CDIMAGEHEADER_IMAGETYPE));
}

// Left and right float the picture and set graphic flags 0x3. The other two place it against the
// line with a vertical alignment record and flags 0x1.
TEST_F(ResourceTest, Alignments) {
  struct {
    const char* alignment;
    BYTE graphicFlags;
    WORD placement;
    WORD value;
  } cases[] = {{"right", 0x3, SIG_CDFLOAT, 2},
               {"WRAP_AROUND", 0x1, SIG_CDVERTICALALIGN, 2},
               {"left", 0x3, SIG_CDFLOAT, 1},
               {"ALIGN_BOTTOM", 0x1, SIG_CDVERTICALALIGN, 5}};
  for (const auto& c : cases) {
    // Remembers where this case starts, so that find() cannot return a record of the case before.
    size_t from = written().size();
    ASSERT_EQ(NOERROR, picture("a.gif", nullptr, c.alignment));
    auto all = written();
    std::vector<record_storage*> n(all.begin() + from, all.end());
    EXPECT_EQ(c.graphicFlags, qxp::getU8(find(n, SIG_CDGRAPHIC)->data, CDGRAPHIC_FLAGS)) << c.alignment;
    WORD other = c.placement == SIG_CDFLOAT ? SIG_CDVERTICALALIGN : SIG_CDFLOAT;
    // A picture has one placement record, either float or vertical alignment, so the other kind
    // must be absent.
    EXPECT_EQ(nullptr, find(n, other)) << c.alignment;
    ASSERT_NE(nullptr, find(n, c.placement)) << c.alignment;
    // The value is read at the same offset for both placement kinds.
    EXPECT_EQ(c.value, qxp::getU16(find(n, c.placement)->data, CDFLOAT_VALUE)) << c.alignment;
  }
}

TEST_F(ResourceTest, ImageTypeHtmlClassAndClasses) {
  // The style's quote is never closed. That property counts as empty, with length 0 below, while
  // the type and class before it still take effect.
  ASSERT_EQ(NOERROR, picture("a.jpg", "ImageType=jpeg ImageHTMLClass='big' ImageHTMLStyle='unclosed"));
  auto n = written();
  EXPECT_EQ(2, qxp::getU16(find(n, SIG_CDIMAGEHEADER)->data, CDIMAGEHEADER_IMAGETYPE));
  const record_storage* idname = find(n, SIG_CDIDNAME);
  ASSERT_NE(nullptr, idname);
  EXPECT_EQ(3, qxp::getU16(idname->data, CDIDNAME_CLASSLENGTH));
  EXPECT_EQ(0, qxp::getU16(idname->data, CDIDNAME_STYLELENGTH));
  EXPECT_EQ("big", std::string(idname->data + CDIDNAME_TEXT, 3));
  size_t before = n.size();
  // This class is not the shared image class. The call succeeds without writing, so the chain
  // keeps its size.
  EXPECT_EQ(NOERROR, GenerateResource(3, 3, "a.gif", nullptr, 0, process.get(), 0, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr));
  EXPECT_EQ(before, written().size());
}

TEST_F(ResourceTest, CellBackgroundRepeat) {
  ASSERT_EQ(NOERROR,
            GenerateResource(3, RESOURCE_CLASS_SHARED_IMAGE, "bg.gif", "Repeat=size_to ReplicaID=0123456789ABCDEF", 1,
                             process.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
  auto n = written();
  // A cell background is two records with no CDBEGIN group, graphic or image header around them.
  ASSERT_EQ(std::vector<WORD>({SIG_CDRESOURCE_FF5A, SIG_CDCELLBACKGROUNDDATA}), writtenSignatures());
  EXPECT_EQ(5, qxp::getU8(n[1]->data, CDCELLBACKGROUNDDATA_REPEAT));
  // The low half of the identifier comes first, as in a document link: 89ABCDEF, then 01234567.
  EXPECT_EQ(0x89ABCDEFu, qxp::getU32(n[0]->data, CDRESOURCE_DATA));
  EXPECT_EQ(0x01234567u, qxp::getU32(n[0]->data, CDRESOURCE_DATA + 4));
}

TEST_F(ResourceTest, InLineImageOfAMissingResourceKeepsTheLookupsStatus) {
  process->action = QX_OP_RESOURCE;
  char name[] = "a.gif";
  process->text1 = name;
  // The width comes from the properties and the height from the argument. Both reach process even
  // though the image itself is not found.
  EXPECT_NE(NOERROR, picture("a.gif", "MakeInLine=Yes ImageWidth=40", nullptr, 0, 20));
  EXPECT_EQ(40, process->number3);
  EXPECT_EQ(20, process->number4);
  // The group still closes; no reference is written for an in-line image.
  auto sig = writtenSignatures();
  // The group is opened before the lookup, so its end must be written after a failure too. Writing
  // that end must not replace the lookup's error with its own success.
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDEND}), sig);
}

TEST_F(ResourceTest, OverlongAltTextIsRefusedBeforeAnyRecord) {
  // The text alone has the size of the largest record, so it cannot fit together with its header.
  // The check has to come before the group is opened.
  std::string alt(CD_RECORD_MAX, 'a');
  EXPECT_EQ(ERR_GENERAL, GenerateResource(3, RESOURCE_CLASS_SHARED_IMAGE, "a.gif", nullptr, 0, process.get(), 0, 0,
                                          alt.c_str(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  EXPECT_TRUE(written().empty());
}

TEST_F(ResourceTest, StorageLinkWithoutProperties) {
  ASSERT_EQ(NOERROR, GenerateStorageLink(STORAGE_LINK_KIND_URL, "http://x/a.png", nullptr, process.get()));
  EXPECT_EQ(
      std::vector<WORD>({SIG_CDTEXT, SIG_CDBEGIN, SIG_CDGRAPHIC, SIG_CDSTORAGELINK, SIG_CDBITMAPHEADER, SIG_CDEND}),
      writtenSignatures());
  auto n = written();
  // Eight bytes are the bare header: the text record in front of the group holds no characters.
  EXPECT_EQ(8u, n[0]->length);
  EXPECT_EQ(0, qxp::getU8(n[2]->data, CDGRAPHIC_FLAGS));
  EXPECT_EQ(0, qxp::getU16(n[3]->data, CDSTORAGELINK_LOADTYPE));
  EXPECT_EQ(1, qxp::getU16(n[3]->data, CDSTORAGELINK_TYPE));
  // Without sizes both dimensions become 100, as in the image header of a resource picture.
  EXPECT_EQ(100, qxp::getU16(n[4]->data, CDBITMAPHEADER_WIDTH));
  EXPECT_EQ(100, qxp::getU16(n[4]->data, CDBITMAPHEADER_HEIGHT));
}

TEST_F(ResourceTest, StorageLinkOptions) {
  // A width of 0 counts as not given and becomes 100, while the height of 50 is kept.
  ASSERT_EQ(NOERROR, GenerateStorageLink(STORAGE_LINK_KIND_FILE, "abc",
                                         "ImageWidth=0 ImageHeight=50 WrapText=WRAP_AROUND ImageHTMLID='' "
                                         "ImageHTMLClass='c1' border=1",
                                         process.get()));
  auto n = written();
  const record_storage* link = find(n, SIG_CDSTORAGELINK);
  // 24 fixed bytes and the three letters make 27. The length word stays odd, and the node adds a
  // zero byte to reach 28.
  EXPECT_EQ(27, qxp::getU16(link->data, CD_WORD_LENGTH));
  EXPECT_EQ(28u, link->length);
  EXPECT_EQ(0, link->data[27]);
  EXPECT_EQ(4, qxp::getU16(link->data, CDSTORAGELINK_TYPE));
  EXPECT_EQ(100, qxp::getU16(find(n, SIG_CDBITMAPHEADER)->data, CDBITMAPHEADER_WIDTH));
  EXPECT_EQ(50, qxp::getU16(find(n, SIG_CDBITMAPHEADER)->data, CDBITMAPHEADER_HEIGHT));
  EXPECT_EQ(nullptr, find(n, SIG_CDFLOAT));
  ASSERT_NE(nullptr, find(n, SIG_CDVERTICALALIGN));
  EXPECT_EQ(2, qxp::getU16(find(n, SIG_CDVERTICALALIGN)->data, CDFLOAT_VALUE));
  EXPECT_EQ(2, qxp::getU8(find(n, SIG_CDGRAPHIC)->data, CDGRAPHIC_FLAGS));
  const record_storage* idname = find(n, SIG_CDIDNAME);
  ASSERT_NE(nullptr, idname);
  // An empty ID has length 0 and does not keep the class from being written in the same record.
  EXPECT_EQ(0, qxp::getU16(idname->data, CDIDNAME_IDLENGTH));
  EXPECT_EQ(2, qxp::getU16(idname->data, CDIDNAME_CLASSLENGTH));
  // The lower-case border=1 is not taken as the border option; the next test writes Border and
  // gets the record.
  EXPECT_EQ(nullptr, find(n, SIG_CDBORDERINFO));
}

TEST_F(ResourceTest, StorageLinkNumbersAreHeldToTheirFields) {
  ASSERT_EQ(NOERROR, GenerateStorageLink(STORAGE_LINK_KIND_URL, "u", "ImageWidth=70000 Border BorderThickness=3px",
                                         process.get()));
  auto n = written();
  // 70000 does not fit a 16-bit field. It is held at the largest value, 65535, where a plain cast
  // would give 70000 - 65536 = 4464.
  EXPECT_EQ(65535, qxp::getU16(find(n, SIG_CDBITMAPHEADER)->data, CDBITMAPHEADER_WIDTH));
  ASSERT_NE(nullptr, find(n, SIG_CDBORDERINFO));
  // The number is read up to the first character that is no digit, so 3px gives 3.
  EXPECT_EQ(3, qxp::getU16(find(n, SIG_CDBORDERINFO)->data, CDBORDERINFO_THICKTOP));
}

TEST_F(ResourceTest, StorageLinkRefusesAnOverlongReferenceAndReportsFailures) {
  std::string url(CD_RECORD_MAX, 'u');
  EXPECT_EQ(ERR_GENERAL, GenerateStorageLink(STORAGE_LINK_KIND_URL, url.c_str(), nullptr, process.get()));
  EXPECT_TRUE(written().empty());
  // A writer without its item fails every record: the first failure is told.
  process->output.item = nullptr;
  EXPECT_NE(NOERROR, GenerateStorageLink(STORAGE_LINK_KIND_URL, "u", nullptr, process.get()));
  // The output gets its item back before TearDown releases process.
  process->output.item = item;
}

// Puts a popup, a URL link, a document link, a picture and a storage link into one body. The order
// matters below, because the dump is searched from front to back.
TEST_F(ResourceTest, EveryLinkAndPictureKindSavesAndReloads) {
  ASSERT_EQ(NOERROR, GeneratePopupFromReference("ref", "pop", nullptr, process.get()));
  ASSERT_EQ(NOERROR, GenerateURLFromReference("site", 0, "http://example.com/", 0, process.get()));
  chunk->SetEventRetString(1, "0123456789ABCDEF", 16);
  chunk->link_kind = LINK_KIND_TEXT;
  ASSERT_EQ(NOERROR, GenerateLinkFromEventData("doc", 0, process.get(), 0));
  ASSERT_EQ(NOERROR,
            picture("a.gif", "AltText='alt' Caption='cap' Border BorderStyle=SOLID ImageHTMLID='i'", "left", 20, 30));
  ASSERT_EQ(NOERROR, GenerateStorageLink(STORAGE_LINK_KIND_URL, "http://x/b.png", "AltText='b'", process.get()));
  std::vector<WORD> before = writtenSignatures();
  // The output must be stored in the item before the item's records are saved to the note; loading
  // then reads what was saved.
  ASSERT_EQ(NOERROR, StoreBodyItem(&process->output));
  ASSERT_EQ(NOERROR, SaveBodyItems(item->internal->records_being_written, item));

  bodycontext_info* context = load();
  ASSERT_NE(nullptr, context);
  EXPECT_EQ(before, signatures(context));
  auto values = itemValues("Body");
  ASSERT_FALSE(values.empty());
  std::string dump;
  // The first two bytes of each value stand before the records and are skipped.
  for (const auto& v : values) dump += qxcdkit::dumpRecords(v.data() + 2, v.size() - 2);
  std::vector<std::string> order = {"CDHOTSPOTBEGIN", "CDV5HOTSPOTBEGIN", "CDLINKEXPORT2", "CDGRAPHIC",
                                    "CDALTTEXT",      "CDBORDERINFO",     "CDCAPTION",     "CDFLOAT",
                                    "CDRESOURCE",     "CDIDNAME",         "CDSTORAGELINK", "CDBITMAPHEADER"};
  size_t at = 0;
  for (const auto& name : order) {
    // Each search starts at the last hit, so the names must occur in this order, with other
    // records allowed between them. The URL link also writes a CDRESOURCE, but the search for that
    // name starts at CDFLOAT and finds the picture's.
    size_t found = dump.find(name, at);
    ASSERT_NE(std::string::npos, found) << name << "\n" << dump;
    at = found;
  }
  // The dump marks records it cannot read, so one wrong length among the saved records would show
  // here.
  EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
}

}  // namespace

}  // namespace construct_resources_test
