/*
 * Tests of images imported from HTML: the sources a src is resolved
 * against (data URLs, link icons, image resources, decoded MIME images,
 * attachment URLs, the images of the rich text the HTML came from, the
 * reference), the property texts built from the document's values, image
 * maps, and the image notes a src may delete.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/mime/mime_input.h"
#include "html/import/element_import.h"
#include "html/import/import_chain.h"
#include "platform/standin/names.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/rtchunk.h"
#include "support/test_env.h"
#include "tests/html/import/walk_fixture.h"
#include "tests/support/design_notes.h"

namespace import_image_import_test {

namespace {

using qximport::Rec;

/* A PNG of one pixel and its base64 form. */
const char kPngBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Parses small pages, imports one img element through ImportHTMLGraphic and examines the records
// that this leaves in the chain. Most tests go through image(), which does all three steps; those
// that must set fields of the import context do so between parsing and importing, and call the
// steps themselves. The static helpers pick records by signature or join their bytes. Loops over
// cases rebuild the fixture with again() before each case, so that records and context fields of
// one case do not reach the next.
std::string decode(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char ch : text) {
    const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = strchr(abc, ch);
    // strchr also finds the terminator of the alphabet, so a null character needs its own test.
    // Padding and other characters outside the alphabet are skipped.
    if (ch == '\0' || at == nullptr) continue;
    bits = (bits << 6) | (unsigned)(at - abc);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Each character adds 6 bits and a byte leaves as soon as 8 are there: after two characters
      // 12 bits give a byte and keep 4, the third makes 10 and keeps 2, the fourth makes 8 and
      // keeps none. The mask drops older bits still standing above the byte.
      out += (char)((bits >> count) & 0xFF);
    }
  }
  return out;
}

class ImageImportTest : public qximport::WalkTest {
 protected:
  void TearDown() override {
    if (chunk != nullptr) {
      // The list entry is the fixture's own member, whose data points into a test's string, so it
      // is taken off the chunk before the chunk is deleted.
      chunk->internal->mime_images = nullptr;
      process->chunk = nullptr;
      delete chunk;
      // again() runs TearDown on the same fixture object, and the framework runs it once more at
      // the end; the null keeps the second run from deleting the chunk again.
      chunk = nullptr;
    }
    WalkTest::TearDown();
  }
  /* Imports the nth img of the markup; the chain. */
  std::vector<Rec> image(const std::string& markup, int nth = 0) {
    parse(markup);
    _node* node = element("img", nth);
    // An ASSERT cannot stand here, because it returns without a value and this method has a
    // result.
    EXPECT_NE(nullptr, node);
    status = ImportHTMLGraphic(process.get(), import, node, 1);
    return chain();
  }
  void again() {
    TearDown();
    SetUp();
  }
  // The index nth counts from 0 and goes down only on records of the wanted signature. The result
  // points into the caller's vector, so that vector must outlive it; null means there are not that
  // many.
  static const Rec* find(const std::vector<Rec>& records, WORD signature, int nth = 0) {
    for (const Rec& r : records)
      if (r.signature == signature && nth-- == 0) return &r;
    return nullptr;
  }
  static int count(const std::vector<Rec>& records, WORD signature) {
    int n = 0;
    for (const Rec& r : records) n += r.signature == signature;
    return n;
  }
  /* Every record's bytes, one after the other. */
  static std::string all(const std::vector<Rec>& records) {
    // The bytes are joined without a separator, so this suits a search for a name or address and
    // not a test of which record holds it.
    std::string out;
    for (const Rec& r : records) out += r.data;
    return out;
  }
  /* The image data of the segments. */
  static std::string imageData(const std::vector<Rec>& records) {
    std::string out;
    for (const Rec& r : records)
      if (r.signature == SIG_CDIMAGESEGMENT) {
        // Each segment states how many data bytes it has. Taking just that many after the fixed
        // part keeps any filler behind the data out of the comparison.
        const WORD n = qxp::getU16(reinterpret_cast<const BYTE*>(r.data.data()), CDIMAGESEGMENT_DATASIZE);
        out += r.data.substr(CDIMAGESEGMENT_SIZE, n);
      }
    return out;
  }
  static std::string altText(const std::vector<Rec>& records) {
    const Rec* r = find(records, SIG_CDALTTEXT);
    // The marker tells a missing record from one whose text is empty.
    if (r == nullptr) return "<none>";
    const WORD n = qxp::getU16(reinterpret_cast<const BYTE*>(r->data.data()), CDALTTEXT_LENGTH);
    return r->data.substr(CDALTTEXT_TEXT, n);
  }
  // Must follow again(), which deletes the chunk made here. Only pointers are stored for the image
  // bytes and the content id, so both arguments have to live until the import is done; a temporary
  // string would leave the chunk with a dangling pointer.
  void holdMimeImage(const char* contentId, const std::string& bytes) {
    chunk = new OmbryRTChunk(session.get(), item);
    process->chunk = chunk;
    mime.data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    mime.size = (DWORD)bytes.size();
    mime.kind = QX_MIME_IMAGE_PNG;
    mime.content_id = const_cast<char*>(contentId);
    chunk->internal->mime_images = &mime;
  }

  // Differs from NOERROR, so a status check fails if the import was never reached.
  SWORD status = -1;
  OmbryRTChunk* chunk = nullptr;
  mimeimage_info mime{};
  char star[2] = "*";
};

TEST_F(ImageImportTest, WithoutASourceNothingIsWrittenNotEvenTheMap) {
  const std::vector<Rec> records = image(
      "<body><img usemap=\"#m\" alt=\"x\"><map name=\"m\"><area href=\"http://a/\" shape=\"rect\" "
      "coords=\"0,0,4,4\"></map></body>");
  EXPECT_EQ(NOERROR, status);
  EXPECT_TRUE(records.empty());
}

TEST_F(ImageImportTest, AnImageLeftOutNamesTheAlternateTextItTakesWithIt) {
  const std::string noSource = "an image without a source is left out, and its alternate text with it";
  const std::string script = "an image whose address runs script is left out, and its alternate text with it";
  const struct {
    const char* markup;
    // Null means that neither message may be logged. That holds for a missing, empty or blank
    // alternate text, as then no text is lost with the image.
    const std::string* logged;
  } cases[] = {{"<img alt=\"Company logo\">", &noSource},
               {"<img alt=\"\">", nullptr},
               {"<img alt=\"  \">", nullptr},
               {"<img>", nullptr},
               {"<img width=\"10\" alt=\"x\" usemap=\"#m\">", &noSource},
               {"<img src=\"javascript:alert(1)\" alt=\"Chart\">", &script},
               {"<img src=\"javascript:alert(1)\">", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    TearDown();
    SetUp();
    qxtest::LogCapture log;
    const std::vector<Rec> records = image(std::string("<body>") + c.markup + "</body>");
    EXPECT_EQ(NOERROR, status);
    EXPECT_TRUE(records.empty());
    // Comparing the pointers checks both directions: the expected message must be in the log and
    // the other one must not.
    EXPECT_EQ(c.logged == &noSource, log.contains(noSource));
    EXPECT_EQ(c.logged == &script, log.contains(script));
  }
}

TEST_F(ImageImportTest, ADataUrlWritesItsDecodedImage) {
  const std::vector<Rec> records =
      image(std::string("<body><img src=\"data:image/png;base64,") + kPngBase64 + "\"></body>");
  EXPECT_EQ(NOERROR, status);
  const Rec* header = find(records, SIG_CDIMAGEHEADER);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(3, qxp::getU16(reinterpret_cast<const BYTE*>(header->data.data()), CDIMAGEHEADER_IMAGETYPE));
  // The image may be spread over several segments; joined in chain order they must give exactly
  // the bytes of the data URL.
  EXPECT_EQ(decode(kPngBase64), imageData(records));
  EXPECT_EQ(0, count(records, SIG_CDBEGIN)); /* nothing asks for the envelope */
}

TEST_F(ImageImportTest, AnEmptyAltTakesTheBlankAltTextInTheEnvelope) {
  import->blank_alt_text = star;
  const std::vector<Rec> records =
      image(std::string("<body><img alt=\"\" src=\"data:image/png;base64,") + kPngBase64 + "\"></body>");
  EXPECT_EQ(NOERROR, status);
  EXPECT_EQ("*", altText(records));
  // front() and back() on an empty vector are undefined, so the test has to stop here if nothing
  // was written.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(SIG_CDBEGIN, records.front().signature);
  EXPECT_EQ(SIG_CDEND, records.back().signature);
  EXPECT_EQ(1, count(records, SIG_CDBORDERINFO));
}

/* An image kept as a reference, or in its envelope, keeps its alternate
 * text whole, long ones too. */
TEST_F(ImageImportTest, KeptImagesKeepTheirWholeAlternateText) {
  const std::string longAlt(700, 'w');
  const struct {
    std::string source;
    std::string alt;
  } cases[] = {{"pic.gif", "Chart of sales"},
               {"pic.gif", longAlt},
               {std::string("data:image/png;base64,") + kPngBase64 + "\" border=\"2", "Red dot"},
               {std::string("data:image/png;base64,") + kPngBase64 + "\" border=\"2", longAlt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 20) + " " + std::to_string(c.alt.size()));
    TearDown();
    SetUp();
    qxtest::LogCapture log;
    // Two of the sources carry a quote and the start of a border attribute. The quote added after
    // the source here closes that attribute, so the tag reads src="..." border="2", and the border
    // is what asks for the envelope.
    const std::vector<Rec> records = image("<body><img src=\"" + c.source + "\" alt=\"" + c.alt + "\"></body>");
    EXPECT_EQ(NOERROR, status);
    EXPECT_EQ(c.alt, altText(records));
    EXPECT_FALSE(log.contains("cut")) << "nothing cut";
  }
}

TEST_F(ImageImportTest, DataUrlsThatAreNotImages) {
  /* A comma within 8 characters of "image/" falls through to a reference. */
  std::vector<Rec> records = image("<body><img src=\"data:image/x,AAAA\"></body>");
  EXPECT_EQ(1, count(records, SIG_CDSTORAGELINK));
  EXPECT_EQ(0, count(records, SIG_CDIMAGEHEADER));
  /* Base64 that decodes to nothing, or to bytes of no known kind (the
   * media type notwithstanding): 257, a log line, no image, and the
   * alternate text in its place. */
  for (const std::string& data : {std::string(1 << 20, '!'), std::string("QUJDREVGR0g="), std::string("AAAA")}) {
    again();
    qxtest::LogCapture log;
    // The first payload is a megabyte of characters outside the base64 alphabet, so it decodes to
    // nothing; the shorter ones do decode, but to no kind of image the importer knows.
    records = image("<body><img alt=\"a\" src=\"data:image/png;base64," + data + "\"></body>");
    EXPECT_EQ(ERR_GENERAL, status);
    // Must stop the test on failure, because the next lines read the first record.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(SIG_CDTEXT, records[0].signature);
    EXPECT_EQ("a", records[0].text());
    bool logged = false;
    for (const std::string& line : log.lines()) logged = logged || line.find("unrecognised image data") != std::string::npos;
    EXPECT_TRUE(logged);
  }
  again();
  // The same failure without an alt attribute: the error is still returned.
  image("<body><img src=\"data:image/png;base64,!!!!\"></body>");
  EXPECT_EQ(ERR_GENERAL, status);
  /* A media type the importer does not name: the kind its bytes show. */
  again();
  records = image(std::string("<body><img src=\"data:image/other;base64,") + kPngBase64 + "\"></body>");
  EXPECT_EQ(NOERROR, status);
  EXPECT_EQ(decode(kPngBase64), imageData(records));
}

TEST_F(ImageImportTest, LinkIconsInsideAnOpenLinkWithTextWriteNothing) {
  for (const char* src : {"/icons/doclink.gif", "icons/viewlink.gif", "cid:_a_dblink", "x/icons/textlink.gif"}) {
    SCOPED_TRACE(src);
    again();
    // The word after the icon gives the link something to show, which is what allows the icon to
    // be dropped.
    parse(std::string("<body><a href=\"http://h/\"><img src=\"") + src + "\"> Title</a></body>");
    import->in_link = 1;
    // Only the img is imported, not the a element around it, so the open link has to be set in the
    // context by hand.
    status = ImportHTMLGraphic(process.get(), import, element("img"), 1);
    EXPECT_EQ(NOERROR, status);
    EXPECT_TRUE(chain().empty());
  }
  /* Outside a link the same src is an image by reference. */
  again();
  EXPECT_EQ(1, count(image("<body><img src=\"/icons/doclink.gif\"></body>"), SIG_CDSTORAGELINK));
}

/* A link whose only content is its icon keeps the icon: without it the link
 * would show nothing and be lost. */
TEST_F(ImageImportTest, ALinkIconThatIsTheLinksOnlyContentIsAnImage) {
  // Blanks and line breaks around the icon do not count as link text, so all three variants must
  // keep the image.
  for (const char* content : {"", " ", "\n  "}) {
    for (const char* src : {"/icons/doclink.gif", "icons/viewlink.gif", "x/icons/textlink.gif", "/icons/dblink.gif"}) {
      SCOPED_TRACE(std::string(src) + " [" + content + "]");
      again();
      parse(std::string("<body><a href=\"//85257C3E00562DEA/0/1\">") + content + "<img src=\"" + src + "\">" +
            content + "</a></body>");
      import->in_link = 1;
      status = ImportHTMLGraphic(process.get(), import, element("img"), 1);
      EXPECT_EQ(NOERROR, status);
      const std::vector<Rec> records = chain();
      EXPECT_EQ(1, count(records, SIG_CDSTORAGELINK));
      EXPECT_NE(std::string::npos, all(records).find(src));
    }
  }
}

TEST_F(ImageImportTest, TheLocalResourcePrefixNamesImageResources) {
  // The context holds a pointer to this array, so it is declared outside the loop and outlives
  // each case.
  char prefix[] = "/images/";
  struct Case {
    const char* src;
    const char* used;
    const char* notUsed;
  };
  // For foo.gif a resource exists both with and without the folder, and the name with the folder
  // wins. For bar.gif there is only the bare name, so the folder is dropped.
  const Case cases[] = {
      {"/images/foo.gif", "images/foo.gif", nullptr},
      {"/images/bar.gif", "bar.gif", "images/bar.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    again();
    /* Each test case has a new database. */
    qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "images/foo.gif", "34CiQ");
    qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "foo.gif", "34CiQ");
    qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "bar.gif", "34CiQ");
    parse(std::string("<body><img src=\"") + c.src + "\"></body>");
    import->resolve_local_resources = 1;
    import->resource_prefix = prefix;
    import->resource_db = db;
    status = ImportHTMLGraphic(process.get(), import, element("img"), 1);
    const std::string bytes = all(chain());
    EXPECT_EQ(NOERROR, status);
    EXPECT_NE(std::string::npos, bytes.find(c.used));
    if (c.notUsed != nullptr) EXPECT_EQ(std::string::npos, bytes.find(c.notUsed));
    // The address with its leading slash must be gone in both cases, also in the first, where
    // images/foo.gif remains as the resource name.
    EXPECT_EQ(std::string::npos, bytes.find("/images/"));
  }
}

/* At trace level 3 the log names the address it resolves in its own set,
 * cut between whole characters. */
TEST_F(ImageImportTest, TheTraceNamesTheImageAddressByCharacter) {
  // The second address has 4 + 251 = 255 bytes before its last character, which takes three more.
  // The log must end before that character, not inside it.
  const struct {
    std::string src, shown;
  } cases[] = {
      {"cid:\xE4\xBC\x9A\xE8\xAD\xB0 caf\xC3\xA9", "cid:\xE4\xBC\x9A\xE8\xAD\xB0 caf\xC3\xA9"},
      {"cid:" + std::string(251, 'x') + "\xE4\xBC\x9A", "cid:" + std::string(251, 'x')},
  };
  const WORD saved = debug_level;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    again();
    parse("<body><img src=\"" + c.src + "\"></body>");
    qxtest::LogCapture log;
    debug_level = 3;
    status = ImportHTMLGraphic(process.get(), import, element("img", 0), 1);
    // The level is a global, so it goes back directly after the import; the checks below and other
    // tests then run at the level they expect.
    debug_level = saved;
    EXPECT_TRUE(log.contains("Resolving image address '" + c.shown + "'"));
    EXPECT_TRUE(log.contains("No image packets to match '" + c.shown + "'"));
  }
}

TEST_F(ImageImportTest, ContentIdsOfHeldMimeImages) {
  // Declared outside the loop because the held image points into this string.
  const std::string png = decode(kPngBase64);
  struct Case {
    const char* src;
    bool written;
  };
  // An id that matches no held image writes nothing and is still no error. PART1 finds part1, so
  // ids are compared without regard to case.
  const Case cases[] = {
      {"cid:_a_doclink", false}, {"cid:unknown", false}, {"cid:../../x", false}, {"cid:PART1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    again();
    holdMimeImage("part1", png);
    const std::vector<Rec> records = image(std::string("<body><img src=\"") + c.src + "\"></body>");
    EXPECT_EQ(NOERROR, status);
    if (c.written) {
      EXPECT_EQ(png, imageData(records));
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

TEST_F(ImageImportTest, ASizelessImageTakesItsCellsWidth) {
  // The width stands on the cell and the img has none of its own. The table level is then set by
  // hand, since only the img is imported.
  parse("<body><table><tr><td width=\"50\"><img src=\"pic.gif\"></td></tr></table></body>");
  import->table_level = 1;
  status = ImportHTMLGraphic(process.get(), import, element("img"), 1);
  EXPECT_EQ(NOERROR, status);
  const std::vector<Rec> records = chain();
  ASSERT_EQ(1, count(records, SIG_CDSTORAGELINK));
  const Rec* bitmap = find(records, SIG_CDBITMAPHEADER);
  ASSERT_NE(nullptr, bitmap);
  EXPECT_EQ(50, qxp::getU16(reinterpret_cast<const BYTE*>(bitmap->data.data()), CDBITMAPHEADER_WIDTH));
  // With no size known for the picture, the cell's 50 serves as the height as well.
  EXPECT_EQ(50, qxp::getU16(reinterpret_cast<const BYTE*>(bitmap->data.data()), CDBITMAPHEADER_HEIGHT));
  EXPECT_NE(std::string::npos, all(records).find("NBase")) << all(records);
}

TEST_F(ImageImportTest, AttachmentUrlsQuoteTheDocumentsValues) {
  struct Case {
    const char* attributes;
    const char* alt;
  };
  // A value is wrapped in a delimiter it does not contain. The first holds both kinds of quote and
  // still comes through whole; the second leaves no delimiter free, so it loses its alternate text
  // but not the image link. In the third, text that looks like another property must stay part of
  // the alternate text.
  const Case cases[] = {
      {"alt=\"it's &quot;q&quot;\"", "it's \"q\""},
      {"alt=\"'&quot;|~\"", "<none>"}, /* every delimiter: left out */
      {"alt=\"x' HSpace='9\" hspace=\"5px\"", "x' HSpace='9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    again();
    const std::vector<Rec> records =
        image(std::string("<body><img ") + c.attributes + " src=\"/d.nsf/0/A/$File/pic.gif?OpenElement\"></body>");
    EXPECT_EQ(NOERROR, status);
    EXPECT_EQ(1, count(records, SIG_CDSTORAGELINK));
    EXPECT_EQ(c.alt, altText(records));
  }
}

TEST_F(ImageImportTest, AlignmentOfAnImageOfTheSourceRichText) {
  qxcdkit::RecordBuilder b;
  // The header gives a width of 20 and a height of 10, low byte first, to agree with the sizes
  // passed to image(). The rest is filler up to 40 bytes.
  std::vector<BYTE> gif = {'G', 'I', 'F', '8', '9', 'a', 20, 0, 10, 0};
  gif.resize(40, 0x21);
  b.text("before").image(1, 20, 10, gif).text("after");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Old"));
  bodycontext_info* old = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, note, "Old");
  ASSERT_NE(nullptr, old);
  loaded.push_back(old);
  record_storage* graphic = nullptr;
  for (record_storage* r = GetNextCDRecord(old, nullptr); r != nullptr; r = GetNextCDRecord(old, r))
    if (r->signature == SIG_CDGRAPHIC) graphic = r;
  ASSERT_NE(nullptr, graphic);
  ASSERT_NE(nullptr, RecordExtra(graphic));
  // The segment and offset kept with the loaded record are what the address must name for the
  // import to find this picture again.
  const auto* at = static_cast<const recordextra_image*>(RecordExtra(graphic));
  char src[160];
  // The address has 32 zeros where a document id stands, the item name, then segment and offset,
  // the offset in hexadecimal: segment 0 and offset 26 give Old/0.1a. The ampersand is written as
  // an entity because the text passes through the HTML parser.
  snprintf(src, sizeof src, "/d.nsf/0/%032d/Old/%d.%x?OpenElement&amp;FieldElemFormat=gif", 0, (int)at->segment,
           (unsigned)at->offset);

  parse(std::string("<body><img align=\"middle\" src=\"") + src + "\"></body>");
  import->source_body_2 = old;
  status = ImportHTMLGraphic(process.get(), import, element("img"), 1);
  EXPECT_EQ(NOERROR, status);
  const std::vector<Rec> records = chain();
  ASSERT_EQ(1, count(records, SIG_CDVERTICALALIGN)) << records.size();
  // The value follows the two header bytes of the record; middle arrives as 1 and makes no
  // floating image.
  EXPECT_EQ(1, qxp::getU16(reinterpret_cast<const BYTE*>(find(records, SIG_CDVERTICALALIGN)->data.data()), 2));
  EXPECT_EQ(0, count(records, SIG_CDFLOAT));
  // The picture is copied from the source rich text, so no reference to the address may be left.
  EXPECT_EQ(0, count(records, SIG_CDSTORAGELINK));
  EXPECT_EQ(1, count(records, SIG_CDGRAPHIC));
  EXPECT_EQ(std::string(gif.begin(), gif.end()), imageData(records));
  /* The copy stands in its own envelope and stops before the text. */
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(SIG_CDBEGIN, records.front().signature);
  EXPECT_EQ(SIG_CDEND, records.back().signature);
  EXPECT_EQ(0, count(records, SIG_CDTEXT));
}

TEST_F(ImageImportTest, AnImageMapBecomesAreasAfterTheImage) {
  const std::vector<Rec> records = image(std::string("<body><img usemap=\"#m\" src=\"data:image/png;base64,") +
                                         kPngBase64 +
                                         "\"><map name=\"m\"><area href=\"http://a/\" shape=\"rect\" "
                                         "coords=\"0,0,4,4\"><area shape=\"circle\" coords=\"1,1,1\" "
                                         "onclick=\"x()\"><area href=\"http://b/\" shape=\"circle\" "
                                         "coords=\"2,2,1\"></map></body>");
  EXPECT_EQ(NOERROR, status);
  EXPECT_EQ(1, count(records, SIG_CDMAPELEMENT));
  /* The area without an href has no script the hook gives: nothing. */
  EXPECT_EQ(2, count(records, SIG_CDAREAELEMENT));
  // This address belongs to the third area, so the one skipped before it did not end the map.
  EXPECT_NE(std::string::npos, all(records).find("http://b/"));
}

TEST_F(ImageImportTest, HostileSourcesAndMaps) {
  std::string areas;
  for (int i = 0; i < 10000; ++i) areas += "<area href=\"http://a/\" shape=\"rect\" coords=\"0,0,1,1\">";
  // The long values have 65536 characters, one more than a 16-bit length can count. The others
  // cover a map that does not exist, resource ids with and without valid hexadecimal digits, and a
  // map of 10000 areas.
  const std::string cases[] = {
      "<body><img src=\"pic.gif\" usemap=\"#none\"></body>",
      "<body><img src=\"pic.gif\" alt=\"" + std::string(65536, 'a') + "\"></body>",
      "<body><img src=\"" + std::string(65536, 'b') + "\"></body>",
      "<body><img src=\"/__0123456789ABCDEF/x?OpenImageResource\"></body>",
      "<body><img src=\"/__notHexadecimal!/x?OpenImageResource\"></body>",
      "<body><img src=\"pic.gif\" usemap=\"#m\"><map name=\"m\">" + areas + "</map></body>",
  };
  for (const std::string& markup : cases) {
    SCOPED_TRACE(markup.substr(0, 80));
    again();
    image(markup);
    EXPECT_NE(-1, status);
  }
}

}  // namespace

namespace {

/* A src naming an image note of a profile: the note's picture is written
 * on every road; the profile document its AttachKey names is deleted only
 * on an editor's road without PreserveImageNotes=Yes. */
class ImageNoteTest : public ImageImportTest {
 protected:
  /* The image note (a GIF attached, AttachKey "key") and the profile;
   * the src that names the note. */
  std::string makeNotes() {
    NOTEHANDLE profile = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &profile));
    // MAXWORD as the length tells the call that the text ends at its null. This item is what lets
    // the profile be opened by the name key later.
    NSFItemSetText(profile, "$ProfileName", "key", MAXWORD);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(profile, 0));
    NSFNoteClose(profile);

    NOTEHANDLE image = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &image));
    NSFItemSetText(image, "AttachKey", "key", MAXWORD);
    // The process id in the name keeps test processes that run side by side from writing the same
    // file.
    const std::string path = tempDir + "/pic" + std::to_string(getpid()) + ".gif";
    std::string gif = "GIF89a";
    // The explicit length 4 keeps the null bytes, which would otherwise end the string after the
    // width's first byte.
    gif += std::string("\x14\0\x0a\0", 4);
    gif.resize(40, '\x21');
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(gif.data(), 1, gif.size(), f);
    fclose(f);
    EXPECT_EQ(NOERROR, NSFNoteAttachFile(image, "$FILE", 5, path.c_str(), "pic.gif", 0));
    // The attachment no longer needs the file on disk; the test later reads all 40 bytes back from
    // the note.
    unlink(path.c_str());
    EXPECT_EQ(NOERROR, NSFNoteUpdate(image, 0));
    ORIGINATORID oid{};
    NSFNoteGetInfo(image, _NOTE_OID, &oid);
    NSFNoteClose(image);
    char unid[33];
    // Builds the 32 hexadecimal digits of the note's id, each half with its higher word first;
    // with the terminator that is the 33 bytes of the buffer. The casts match the arguments to the
    // lX format whatever the width of DWORD.
    snprintf(unid, sizeof unid, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
             (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
             (unsigned long)oid.Note.Innards[0]);
    return std::string("/records.nsf/0/") + unid + "/$File/pic.gif";
  }
  bool profileExists() {
    NOTEHANDLE profile = NULLHANDLE;
    // A failed open is read as absence. The 3 is the length of key.
    if (NSFProfileOpen(db, "key", 3, nullptr, 0, FALSE, &profile) != NOERROR) return false;
    NSFNoteClose(profile);
    return true;
  }
};

TEST_F(ImageNoteTest, OnlyAnEditorsImportDeletesTheProfileItsImageNames) {
  struct Case {
    int flavour;
    int preserve;
    bool deleted;
  };
  // Out of the four combinations only an editor's import that does not preserve image notes
  // deletes the profile.
  const Case cases[] = {{0, 0, false}, {0, 1, false}, {1, 1, false}, {1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour * 10 + c.preserve);
    again();
    const std::string src = makeNotes();
    // Without this check a profile that was never created would pass for a deleted one.
    ASSERT_TRUE(profileExists());
    parse("<body><img src=\"" + src + "\"></body>");
    // Names the same database as the first part of the address makeNotes returns.
    snprintf(import->base_path, sizeof import->base_path, "records.nsf");
    import->editor_flavour = c.flavour;
    import->preserve_image_notes = c.preserve;
    status = ImportHTMLGraphic(process.get(), import, element("img"), 1);
    EXPECT_EQ(NOERROR, status);
    const std::vector<Rec> records = chain();
    EXPECT_EQ(1, count(records, SIG_CDIMAGEHEADER));
    // The whole 40-byte picture is written in each case, also when the profile is deleted during
    // the same import.
    EXPECT_EQ(40u, imageData(records).size());
    EXPECT_EQ(!c.deleted, profileExists());
  }
}

}  // namespace

namespace {

TEST_F(ImageImportTest, AMapsAreasStayWhereTheImageStands) {
  parse(std::string("<body><img usemap=\"#m\" src=\"data:image/png;base64,") + kPngBase64 +
        "\"><map name=\"m\"><area href=\"http://a/\" shape=\"rect\" coords=\"0,0,4,4\"></map></body>");
  /* A construct already in the chain with the insertion point inside it,
   * as in a table cell. */
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("in", 2, nullptr, 0, import));
  // Remembers the first text before the second is appended. Making it the insertion point places
  // the image between the two, with a record already behind it.
  record_storage* inside = import->latest_record;
  ASSERT_EQ(NOERROR, GenerateCDTextToRec("end", 3, nullptr, 0, import));
  import->insert_after = inside;
  status = ImportHTMLGraphic(process.get(), import, element("img"), 1);
  EXPECT_EQ(NOERROR, status);
  const std::vector<Rec> records = chain();
  ASSERT_FALSE(records.empty());
  // The text must still be last: a map or area added at the end of the chain, not at the insertion
  // point, would stand behind it.
  EXPECT_EQ("end", records.back().text());
  EXPECT_EQ(1, count(records, SIG_CDAREAELEMENT));
}

}  // namespace

}  // namespace import_image_import_test
