/*
 * Tests of the graphic renderer: which graphics are written, their data
 * URLs, in-place and content-id sources, image-resource references, the
 * attributes that size, label, frame and float the img element, and the
 * image maps in front of it. Bodies are built with the record builder and
 * handed to ProcessXMLGraphic at their CDGRAPHIC.
 */
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/session/qxtext.h"
#include "engine/render/xmldoclink.h"
#include "engine/render/xmlgraphic.h"
#include "engine/session/base64.h"
#include "platform/standin/addin.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/collection.h"
#include "render_fixture.h"
#include "support/design_notes.h"

namespace render_graphic_render_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

// Makes repeatable image data. The factor 131 is odd, so 256 neighbouring bytes all differ, and i
// >> 8 shifts the next block: with seed 7, byte 0 is 7 and byte 256 is 8. A slice that was lost,
// doubled or moved by a block therefore shows in a comparison. Different seeds tell two images
// apart.
std::vector<BYTE> bytes(size_t n, BYTE seed = 7) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (BYTE)(seed + i * 131 + (i >> 8));
  return v;
}

// Counts hits that do not overlap, as the search resumes behind each one. The part must not be
// empty, or the search would stay at one place forever.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

/* The base64 text between "base64," and the next quote. */
std::string dataOf(const std::string& html) {
  // Looks at the first data URL in the text; for a later image pass the text from its element on.
  // Without a data URL the result is empty. The 7 is the length of "base64,".
  const size_t at = html.find("base64,");
  if (at == std::string::npos) return {};
  return html.substr(at + 7, html.find('"', at + 7) - at - 7);
}

// A CDGRAPHIC with its own size. In the size test below, flag 0x01 makes width and height count as
// pixels instead of 1440 to the inch.
HostImage graphicRecord(WORD width, WORD height, WORD resize, BYTE flags) {
  HostImage h(SIG_CDGRAPHIC, CDGRAPHIC_SIZE);
  h.u16(CDGRAPHIC_DESTWIDTH, width).u16(CDGRAPHIC_DESTHEIGHT, height).u16(CDGRAPHIC_RESIZE, resize);
  h.u8(CDGRAPHIC_VERSION, 2).u8(CDGRAPHIC_FLAGS, flags);
  return h;
}

// A length of -1 stands for the true one; any other value is written as it is, so that a record
// can claim more text than it holds.
HostImage altText(const std::string& text, long length = -1) {
  HostImage h(SIG_CDALTTEXT, CDALTTEXT_SIZE);
  h.u16(CDALTTEXT_LENGTH, (WORD)(length >= 0 ? length : (long)text.size()));
  h.append(text);
  return h;
}

// A record of four bytes with its one value at offset 2, behind the signature.
HostImage wordRecord(WORD signature, WORD value) {
  HostImage h(signature, 4);
  h.u16(2, value);
  return h;
}

/* A named image resource reference (type 3, class 19). */
HostImage imageResource(const std::string& name, DWORD replicaLow = 0, const std::string& fileHint = {},
                        long fileHintLength = -1) {
  HostImage h(SIG_CDRESOURCE, CDRESOURCE_SIZE);
  h.u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT).u16(CDRESOURCE_CLASS, 19);
  h.u16(CDRESOURCE_LENGTH1, (WORD)name.size());
  // The name's length is the true one, while the length of the file hint can be overridden. The
  // hint is stored before the replica id and the name, so a wrong hint length also moves the place
  // where the name is looked for.
  h.u16(CDRESOURCE_FILEHINT, (WORD)(fileHintLength >= 0 ? fileHintLength : (long)fileHint.size()));
  h.append(fileHint);
  // Two bytes of replicaLow are kept, which limits it to 65535; the rest of the id is zero.
  BYTE replica[8] = {(BYTE)replicaLow, (BYTE)(replicaLow >> 8), 0, 0, 0, 0, 0, 0};
  h.append(replica, 8).append(name);
  return h;
}

HostImage mapElement(const std::string& name, long length = -1) {
  HostImage h(SIG_CDMAPELEMENT, 36);
  // The name's length sits at offset 8 and the name follows the 36 fixed bytes. A length that is
  // given replaces the true one.
  h.u16(8, (WORD)(length >= 0 ? length : (long)name.size()));
  h.append(name);
  return h;
}

HostImage area(WORD shape, const std::vector<LONG>& values, bool polygon = false, long points = -1) {
  HostImage h(SIG_CDAREAELEMENT, 32);
  h.u16(8, shape);
  if (polygon) {
    // A polygon starts with its number of points, half the number of values unless the caller
    // claims another. Other shapes have no count and start with their values directly.
    const WORD n = (WORD)(points >= 0 ? points : (long)values.size() / 2);
    h.append(&n, 2);
  }
  for (LONG v : values) h.append(&v, 4);
  return h;
}

// Fixture for the graphic renderer. options() prepares the render state from a property string,
// and graphic() loads a body and renders one record of it with that state. Anything a test sets
// directly in r must be set after options(), which clears it.
class GraphicRenderTest : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    // Gives each test a prepared state with no properties, so a test that does not call options()
    // itself can render.
    options("");
  }
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    // The properties are released through the session, so this has to happen before the base
    // fixture goes down.
    session->CleanupXMLProperties(r);
    RenderFixture::TearDown();
  }
  void options(const char* properties, const char* kind = "HTML", int mime = 0) {
    // The old properties must be released before the state is cleared, because clearing drops the
    // pointers to them.
    session->CleanupXMLProperties(r);
    char* buffer = r->buffer;
    OmbryRTItem* keptItem = r->item;
    // Clears the whole state, so nothing from an earlier set of options carries over. The output
    // buffer and the loaded item are saved above and put back afterwards; without that the buffer
    // would be lost and the next render would have nowhere to write.
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->buffer = buffer;
    r->capacity = XML_BUFFER_SIZE;
    session->PreprocessXMLProperties(r, 0, mime, kind, properties, 0, 0, nullptr);
    r->session = session.get();
    // Keeps the item of a body already loaded, and otherwise takes the fixture's.
    r->item = keptItem != nullptr ? keptItem : item;
    clearOut();
  }
  /* Renders the graphic at record index (from 0) of the body. */
  std::string graphic(const RecordBuilder& b, int index = 0, STATUS expected = NOERROR) {
    clearOut();
    load(b);
    // The current record is set after loading, because at() refers to the body just loaded. An
    // unexpected status is reported, but the text is returned all the same.
    r->current_record = at(index);
    EXPECT_EQ(expected, ProcessXMLGraphic(r, 0, 0));
    return out();
  }
  std::string unid() {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char text[40];
    // Writes the note's universal id as 32 hex digits, the higher half of each pair first, in the
    // form the image URLs use. The casts match %lX, which wants an unsigned long whatever the size
    // of the id's own words.
    snprintf(text, sizeof text, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
             (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
             (unsigned long)oid.Note.Innards[0]);
    return text;
  }
  /* An image resource of the item's database: a small GIF. */
  void saveImageResource(const char* name) {
    if (db == NULLHANDLE) {  // the database comes with the first body
      RecordBuilder first;
      load(first.text("x"));
    }
    // Zero would mean that no note was saved. The failed assertion ends this helper but not the
    // calling test.
    ASSERT_NE(0u, qxtest::saveImageResource(db, name, qxtest::tinyGif()));
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> log;
};

/* ---- graphics that are not written ---- */

TEST_F(GraphicRenderTest, IgnoredSuppressedAndLastGraphicsWriteNothing) {
  RecordBuilder b;
  b.image(1, 10, 10, bytes(50)).text("after");
  load(b);
  // The two settings differ in where the walk stands afterwards: ignoring leaves the graphic
  // current, while suppressing moves on to the last record of the image.
  options("ImageHandling=IGNORE");
  EXPECT_EQ("", graphic(b));
  EXPECT_EQ(at(0), r->current_record);

  options("SuppressImages=Yes");
  EXPECT_EQ("", graphic(b));
  EXPECT_EQ(at(2), r->current_record);  // the segment, the last image record before the text
  // With debug_level at 0 the line may be missing, so the check then passes without it.
  EXPECT_TRUE(logged("Image suppressed due to SuppressImages setting") || debug_level == 0);

  RecordBuilder last;
  // A graphic that is the body's last record has no image data behind it, so nothing may be
  // written.
  last.text("x").graphic();
  options("");
  EXPECT_EQ("", graphic(last, 1));
}

TEST_F(GraphicRenderTest, SuppressedGraphicLastInTheChainStaysCurrent) {
  options("SuppressImages=Yes");
  RecordBuilder b;
  // There are no image records to step over here. The graphic itself must stay current, and the
  // position must not become null.
  b.text("x").graphic();
  graphic(b, 1);
  EXPECT_EQ(at(1), r->current_record);
}

TEST_F(GraphicRenderTest, WalkerRendersEachGraphicWithItsOwnImage) {
  options("DataImages=Yes");
  RecordBuilder b;
  // Two images stand side by side with no text between them, with different types, sizes and
  // seeds. The data of the first must end where the second graphic begins.
  b.text("a").image(1, 10, 10, bytes(60, 1)).image(3, 20, 20, bytes(90, 2)).text("b");
  clearOut();
  load(b);
  ASSERT_EQ(NOERROR, ProcessXMLStream(r, 0, 0, 0));
  const std::string html = out();
  EXPECT_FALSE(logged("not supported")) << html;
  ASSERT_EQ(2u, count(html, "<img ")) << html;
  const size_t second = html.find("<img ", html.find("<img ") + 1);
  const std::string first = dataOf(html), other = dataOf(html.substr(second));
  char decoded[100];
  // The exact length matters as much as the content: 60 bytes show that nothing of the second
  // image was added to the first.
  ASSERT_EQ(60, B64ToBinaryL(first.c_str(), decoded, (unsigned)first.size()));
  EXPECT_EQ(0, memcmp(decoded, bytes(60, 1).data(), 60));
  ASSERT_EQ(90, B64ToBinaryL(other.c_str(), decoded, (unsigned)other.size()));
  EXPECT_EQ(0, memcmp(decoded, bytes(90, 2).data(), 90));
  // Searching from the second element on ties the png type to the second image.
  EXPECT_NE(std::string::npos, html.find("data:image/png;base64,", second)) << html;
}

/* ---- data URLs ---- */

TEST_F(GraphicRenderTest, SmallDataURLHoldsTheImageAndLargerImagesTakeTheImageHandling) {
  options("DataImages=Yes");
  RecordBuilder b;
  // 3000 is a multiple of 3, so the base64 text has exactly 4000 characters and no padding.
  b.image(1, 10, 10, bytes(3000)).text("x");
  std::string html = graphic(b);
  EXPECT_NE(std::string::npos, html.find("<img src=\"data:image/gif;base64,")) << html.substr(0, 80);
  EXPECT_EQ(4000u, dataOf(html).size());
  char decoded[3100];
  const std::string data = dataOf(html);
  ASSERT_EQ(3000, B64ToBinaryL(data.c_str(), decoded, (unsigned)data.size()));
  EXPECT_EQ(0, memcmp(decoded, bytes(3000).data(), 3000));

  RecordBuilder big;
  // 9000 bytes are too many for a data URL under Yes, though not under Max as used further down.
  // The image then gets a URL made of the note's id, the item name and the position.
  big.image(1, 10, 10, bytes(9000)).text("x");
  html = graphic(big);
  EXPECT_EQ(std::string::npos, html.find("data:")) << html;
  EXPECT_NE(std::string::npos, html.find(" src=\"/0/" + unid() + "/Body/0.")) << html;
  EXPECT_NE(std::string::npos, html.find("?OpenElement&FieldElemFormat=gif\"")) << html;
}

TEST_F(GraphicRenderTest, TypesNameTheirExtensionsAndSubtypes) {
  struct row {
    WORD type;
    const char* subtype;
    const char* extension;
  };
  // Types 2 and 4 are both JPEG. The data URL calls it jpeg and the element URL jpg, so the two
  // names cannot be swapped.
  for (const row& t : {row{1, "gif", "gif"}, row{3, "png", "png"}, row{2, "jpeg", "jpg"}, row{4, "jpeg", "jpg"}}) {
    options("DataImages=Yes");
    RecordBuilder b;
    b.image(t.type, 10, 10, bytes(30)).text("x");
    EXPECT_NE(std::string::npos, graphic(b).find(std::string("data:image/") + t.subtype + ";")) << t.type;
    // The second render needs the state without data URLs, otherwise this small image would be
    // written inline again.
    options("");
    EXPECT_NE(std::string::npos, graphic(b).find(std::string("FieldElemFormat=") + t.extension + "\"")) << t.type;
  }
  // A platform bitmap leaves the platform as a GIF.
  options("WAICompliant=Yes");
  RecordBuilder bitmap;
  // Two by two pixels of 8 bits, with a palette of black and white.
  bitmap.graphic().bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255}).text("x");
  const std::string html = graphic(bitmap);
  EXPECT_NE(std::string::npos, html.find("FieldElemFormat=gif\" border='0'")) << html;
  // The body has no alternate text, so with WAICompliant the renderer supplies one that names the
  // converted format.
  EXPECT_NE(std::string::npos, html.find(" alt=\"Inline GIF image\"")) << html;
}

/* The largest single write the output sink makes to the caller's file. */
size_t largestWrite = 0;
std::string written;
// Write function of the stream below. It returns the full count, since a smaller one would tell
// the C library that the write had failed.
ssize_t recordWrite(void*, const char* data, size_t n) {
  largestWrite = std::max(largestWrite, n);
  written.append(data, n);
  return (ssize_t)n;
}

TEST_F(GraphicRenderTest, LargeDataURLGoesOutInSlicesWithinTheFlushSize) {
  options("DataImages=Max");
  // With a flush size of 0 the bound checked below would say nothing about flushing.
  ASSERT_GT(r->flush_size, 0u);
  cookie_io_functions_t io{nullptr, recordWrite, nullptr, nullptr};
  FILE* file = fopencookie(nullptr, "w", io);
  ASSERT_NE(nullptr, file);
  // Without a buffer each write reaches recordWrite in the size the renderer chose. With one, the
  // C library would cut the output into its own block sizes and the measurement would be
  // worthless.
  setvbuf(file, nullptr, _IONBF, 0);
  r->output_file = file;
  // Both records are shared by the whole program, so they are reset before use.
  largestWrite = 0;
  written.clear();
  RecordBuilder b;
  const std::vector<BYTE> jpeg = bytes(300000, 3);
  b.image(2, 10, 10, jpeg).text("x");
  load(b);
  clearOut();
  r->current_record = at(0);
  ASSERT_EQ(NOERROR, ProcessXMLGraphic(r, 0, 0));
  // Rendering sends out what exceeds the flush size; the rest still waits in the buffer and has to
  // be flushed before the text is examined.
  ASSERT_EQ(NOERROR, FlushXMLOutput(r, 0));
  // Takes the stream out of the render state before it is closed, so that no later flush writes to
  // it.
  r->output_file = nullptr;
  fclose(file);
  // The buffer may be filled almost to the flush size when one more slice is added, hence the sum
  // as the bound.
  EXPECT_LE(largestWrite, r->flush_size + XML_DATA_URL_SLICE);
  const std::string data = dataOf(written);
  // 300000 bytes make 400000 characters, without padding. Fewer would mean a slice was lost
  // between two flushes.
  ASSERT_EQ(400000u, data.size());
  EXPECT_NE(std::string::npos, written.find("<img src=\"data:image/jpeg;base64,"));
  std::vector<char> decoded(300010);
  ASSERT_EQ(300000, B64ToBinaryL(data.c_str(), decoded.data(), (unsigned)data.size()));
  EXPECT_EQ(0, memcmp(decoded.data(), jpeg.data(), jpeg.size()));
}

TEST_F(GraphicRenderTest, DataURLIsSizedByWhatTheSegmentsHoldNotByTheHeader) {
  // The header claims 60,000 bytes; the segments hold 90.
  for (const char* limit : {"DataImages=Max", "DataImages=65000"}) {
    options(limit);
    RecordBuilder b;
    // Header and segment disagree on purpose. The 90 real bytes give 120 characters; space counted
    // from the header's 60000 would leave a tail behind the data.
    b.graphic().imageHeader(1, 10, 10, 60000, 1).imageSegment(bytes(90)).text("x");
    const std::string html = graphic(b);
    EXPECT_EQ(120u, dataOf(html).size()) << limit;
    // The closing quote must follow the data at once, with nothing in between.
    EXPECT_NE(std::string::npos, html.find("base64," + dataOf(html) + "\"")) << limit;
  }
}

/* ---- the prepared attribute text ---- */

TEST_F(GraphicRenderTest, AutoQuoteHTMLParamsQuotesUnquotedValues) {
  struct row {
    const char* other;
    const char* expected;
  };
  // Values without quotes get them and are escaped on the way, so a<b becomes "a&lt;b". A value
  // already in single quotes keeps them and is not changed.
  for (const row& t : {row{"width=100 height=50", "width=\"100\" height=\"50\""},
                       row{"alt='x' title=a<b", "alt='x' title=\"a&lt;b\""}}) {
    options("AutoQuoteHTMLParams=Yes");
    char* prepared = nullptr;
    ASSERT_EQ(NOERROR, PrepareXMLAttributeText(r, t.other, (WORD)strlen(t.other), &prepared));
    EXPECT_STREQ(t.expected, prepared);
    // The prepared text belongs to the caller and is given back through the session that it was
    // allocated from.
    OmbryDeallocatePtr(session.get(), prepared);
    RecordBuilder b;
    // The same text now goes through the img element, which must use the prepared form and not the
    // raw one.
    b.image(1, 10, 10, bytes(30)).idName("", "", "", "", t.other).text("x");
    EXPECT_NE(std::string::npos, graphic(b).find(t.expected)) << out();
  }
  options("");
  char* plain = nullptr;
  // 9 is the length of the text. Without the property it comes back unchanged.
  ASSERT_EQ(NOERROR, PrepareXMLAttributeText(r, "width=100", 9, &plain));
  EXPECT_STREQ("width=100", plain);
  OmbryDeallocatePtr(session.get(), plain);
}

/* ---- MIME parts and image resources ---- */

TEST_F(GraphicRenderTest, MimePartsNameResourcesAndLinkIconsByContentId) {
  // The last argument, 1, selects output for a MIME message, where images are named by content id.
  options("", "HTML", 1);
  saveImageResource("logo.gif");
  RecordBuilder b;
  // The reference carries a second name behind the bar. The content id uses the part before it,
  // which is also the name the resource was saved under.
  b.graphic().record(imageResource("logo.gif|Logo")).text("x");
  std::string html = graphic(b);
  EXPECT_NE(std::string::npos, html.find("<img src=\"cid:logo.gif\"")) << html;

  RecordBuilder icon;
  // The alternate text marks this image as a document link icon. It gets the fixed content id of
  // that icon instead of one made for its own data.
  icon.image(1, 10, 10, bytes(30)).record(altText("Notes doclink")).text("x");
  html = graphic(icon);
  EXPECT_NE(std::string::npos, html.find("<img src=cid:_a_doclink ")) << html;
  EXPECT_NE(std::string::npos, html.find(" alt=\"Notes doclink\"")) << html;
  // Rendering the icon also sets its flag, a record that the message refers to it.
  EXPECT_EQ(1u, *XMLLinkIconFlag(r, XML_LINK_ICON_DOCUMENT));

  RecordBuilder plain;
  // An ordinary image gets a made content id, which begins with its type, here 3.
  plain.image(3, 10, 10, bytes(30)).text("x");
  html = graphic(plain);
  EXPECT_NE(std::string::npos, html.find("<img src=\"cid:_3_000000")) << html;
}

TEST_F(GraphicRenderTest, ResourceReferencesEscapeTheNoteText) {
  options("XHTML=1", "XHTML 1.0");
  r->flags_e |= 0x200;  // EPUB pages of a collection, which carries the resources beside them
  // The name holds a quote, a blank and angle brackets. In the URL they become %22, %20 and
  // entities, while in the alternate text the quote becomes &quot; and the blank stays.
  const char* name = "a\" onerror=\"x<y>.gif";
  saveImageResource(name);
  // The collection's first database is the fixture's, which holds the
  // resource (the fixture closes it).
  OmbryCollection collection(session.get());
  // A writable array, as the collection holds its paths as plain char pointers.
  char path[] = "fixture.nsf";
  collection.DatabaseHandle[0] = db;
  collection.DatabasePath[0] = path;
  r->collection = &collection;
  // Databases are numbered from 1 here while the arrays start at 0, so number 1 stands for
  // DatabaseHandle[0] and appears as db1 in the URL.
  r->database_number = 1;
  RecordBuilder b;
  b.graphic().record(imageResource(name)).text("x");
  std::string html = graphic(b);
  // The collection is local to this test, so the render state must let go of it. The handle and
  // the path are taken out as well, because neither belongs to the collection.
  r->collection = nullptr;
  collection.DatabaseHandle[0] = NULLHANDLE;
  collection.DatabasePath[0] = nullptr;
  EXPECT_NE(std::string::npos, html.find(" src=\"imageres/db1/a%22%20onerror=%22x&lt;y&gt;.gif\"")) << html;
  EXPECT_NE(std::string::npos, html.find(" alt=\"Image resource: a&quot; onerror=&quot;x&lt;y&gt;.gif\"")) << html;

  // A reference whose hints run past its record names nothing.
  options("");
  RecordBuilder damaged;
  // The file hint claims 4000 bytes and has five, so the place of the name would lie far outside
  // the record.
  damaged.graphic().record(imageResource("logo.gif", 0, "f.nsf", 4000)).text("x");
  html = graphic(damaged);
  EXPECT_EQ(std::string::npos, html.find("logo")) << html;
  EXPECT_TRUE(logged("image-resource reference is damaged"));
}

/* An image that cannot be had leaves no reference behind in any output:
 * its element goes, its alternate text stays, one line names it. */
TEST_F(GraphicRenderTest, AnImageThatCannotBeHadIsLeftOutWithItsAlternateText) {
  struct row {
    const char* what;
    const char* properties;
    int mime;
    DWORD flagsE;
    bool bitmap;
    const char* logged;
  };
  // Kept in a variable that outlives the loop, since the row below stores just a pointer to its
  // characters.
  const std::string disk = "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + tempDir + "unhad";
  const row rows[] = {
      {"a message's resource", "", 1, 0, false, "image resource 'missing.gif' cannot be had"},
      {"a book's resource", "XHTML=1", 0, 0x200, false, "image resource 'missing.gif' cannot be had"},
      {"a resource written to disk", disk.c_str(), 0, 0, false, "image resource 'missing.gif' cannot be had"},
      {"a message's unconverted bitmap", "", 1, 0, true, "platform bitmap of record"},
      {"a book's unconverted bitmap", "XHTML=1", 0, 0x200, true, "platform bitmap of record"},
  };
  for (const row& t : rows) {
    // A row with flag bits gets the XHTML kind. The bits themselves are added after the call,
    // which clears the state.
    options(t.properties, t.flagsE != 0 ? "XHTML 1.0" : "HTML", t.mime);
    r->flags_e |= t.flagsE;
    // Cleared for each row, so that the count at the end covers one render.
    log.clear();
    RecordBuilder b;
    // A text before the graphic puts it at index 1, which is the record rendered below.
    b.text("Before ");
    if (t.bitmap) {
      // Rendered as it stands: no conversion ran.
      b.graphic().bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255});
    } else {
      b.graphic().record(imageResource("missing.gif"));
    }
    b.record(altText("Company & logo")).text("after");
    const std::string html = graphic(b, 1);
    EXPECT_EQ(std::string::npos, html.find("<img")) << t.what << ": " << html;
    EXPECT_EQ(std::string::npos, html.find("missing")) << t.what << ": " << html;
    // The alternate text appears as ordinary text in place of the element, escaped as such.
    EXPECT_NE(std::string::npos, html.find("Company &amp; logo")) << t.what << ": " << html;
    int lines = 0;
    for (const std::string& line : log) lines += line.find(t.logged) != std::string::npos;
    // Exactly one line: none would hide the loss from the user, and more would report one image
    // several times.
    EXPECT_EQ(1, lines) << t.what;
  }
}

/* The book of one item holds no resource files: a resource it finds
 * travels inside the page as a data URL, which the book makes an entry. */
TEST_F(GraphicRenderTest, ABooksResourceTravelsAsADataUrl) {
  options("XHTML=1", "XHTML 1.0");
  // The same flag as in the collection test, but no collection is set, so there is no imageres
  // folder the page could point to.
  r->flags_e |= 0x200;
  saveImageResource("logo.gif");
  RecordBuilder b;
  b.graphic().record(imageResource("logo.gif")).text("x");
  const std::string html = graphic(b);
  EXPECT_NE(std::string::npos, html.find("<img src=\"data:image/gif;base64,R0lGODlh")) << html;
  EXPECT_EQ(std::string::npos, html.find("imageres/")) << html;
}

/* ---- image attributes ---- */

TEST_F(GraphicRenderTest, SizesComeFromTheGraphicTheHeaderOrTheAttributeText) {
  struct row {
    HostImage graphic;
    const char* other;
    const char* attributes;
    const char* style;
  };
  // 1440 units are an inch and 96 pixels, so 1440 by 720 gives 96 by 48. With flag 0x01 the
  // numbers are pixels already. A graphic of size zero takes 320 by 240 from the image header, as
  // attributes and not in the style. In the last row the attribute text sets the width.
  const row rows[] = {
      {graphicRecord(1440, 720, 1, 0), "", " height=\"48\" width=\"96\"", "height:0.5in;width:1.0in;border:none;"},
      {graphicRecord(200, 100, 1, 0x01), "", " height=\"100\" width=\"200\"", "height:100px;width:200px;border:none;"},
      {graphicRecord(0, 0, 0, 0), "", " height=\"240\" width=\"320\"", "border:none;"},
      {graphicRecord(0, 0, 0, 0), "width=50", " height=\"50\"", nullptr},
  };
  for (const row& t : rows) {
    RecordBuilder b;
    b.record(t.graphic).imageHeader(1, 320, 240, 30, 1).imageSegment(bytes(30));
    if (t.other[0] != '\0') b.idName("", "", "", "", t.other);
    b.text("x");
    const std::string html = graphic(b);
    if (t.other[0] != '\0') {
      // The attribute text wins over the header: width="50" first, the header's 320 nowhere.
      EXPECT_NE(std::string::npos, html.find(" width=\"50\" height=\"240\"")) << html;
      // (The note's random universal id in the src may hold the digits.)
      EXPECT_EQ(std::string::npos, html.find("\"320\"")) << html;
      EXPECT_EQ(std::string::npos, html.find("=320")) << html;
      continue;
    }
    EXPECT_NE(std::string::npos, html.find(t.attributes)) << html;
    EXPECT_NE(std::string::npos, html.find(std::string(" style=\"") + t.style + "\">")) << html;
  }
}

TEST_F(GraphicRenderTest, AltTextBorderFloatAndDefaultsCloseTheElement) {
  options("BlankAltString='spacer'");
  // An alternate text equal to BlankAltString counts as blank and is written as an empty alt.
  RecordBuilder blank;
  blank.image(1, 10, 10, bytes(30)).record(altText("spacer")).text("x");
  EXPECT_NE(std::string::npos, graphic(blank).find(" alt=\"\"")) << out();

  options("");
  RecordBuilder escaped;
  escaped.image(1, 10, 10, bytes(30)).record(altText("a\"b<c")).text("x");
  EXPECT_NE(std::string::npos, graphic(escaped).find(" alt=\"a&quot;b&lt;c\"")) << out();
  // A text whose length runs past its record is not read.
  RecordBuilder damaged;
  // The length claims 3000 bytes where three follow. The text is dropped as a whole and the
  // attribute stays, empty.
  damaged.image(1, 10, 10, bytes(30)).record(altText("abc", 3000)).text("x");
  EXPECT_NE(std::string::npos, graphic(damaged).find(" alt=\"\"")) << out();

  RecordBuilder floated;
  floated.image(1, 10, 10, bytes(30)).record(wordRecord(SIG_CDFLOAT, 1)).text("x");
  // Set after options(), which would clear it. Together with the float record it puts the image on
  // the right.
  r->paragraph_rtl = 1;
  std::string html = graphic(floated);
  EXPECT_NE(std::string::npos, html.find(" align='right'")) << html;
  EXPECT_EQ(1, r->float_pending);
  // With this flag the float moves from the align attribute into the style. The paragraph
  // direction is set again, so that both renders begin alike.
  r->flags_e |= 0x200;
  r->paragraph_rtl = 1;
  html = graphic(floated);
  EXPECT_NE(std::string::npos, html.find("float:right;")) << html;

  // Nothing sizes it: 100 by 100, as attributes or as style.
  RecordBuilder bare;
  // Neither the graphic nor an image header gives a size, so the default of 100 applies.
  // StandardFontTags decides whether it is written as attributes or as style.
  bare.graphic().text("x");
  options("StandardFontTags=Yes");
  html = graphic(bare);
  EXPECT_NE(std::string::npos, html.find(" border=\"0\" height=\"100\" width=\"100\">")) << html;
  options("");
  html = graphic(bare);
  EXPECT_NE(std::string::npos, html.find(" style=\"border:none;height:100px;width:100px;\">")) << html;
  // An XHTML kind closes the element with a slash, as XML requires for an empty element.
  options("", "XHTML");
  html = graphic(bare);
  EXPECT_EQ(" />", html.substr(html.size() - 3)) << html;
}

/* ---- image maps ---- */

TEST_F(GraphicRenderTest, MapStandsBeforeTheImageUnderItsMadeName) {
  // The replica id goes into the name made for a map that has none: the letter m, then both words
  // as eight hex digits each, giving m0000000100000002. The item name and the number of the map's
  // record follow.
  r->replica.ID.Innards[1] = 1;
  r->replica.ID.Innards[0] = 2;
  RecordBuilder b;
  // The graphic ends before the map begins, so the renderer has to look past the end record to
  // find the map that belongs to the image.
  b.image(1, 10, 10, bytes(30)).end(SIG_CDGRAPHIC);
  b.begin(SIG_CDMAPELEMENT).record(mapElement(""));
  // A circle is stored by its bounds 10, 20, 50, 60. The centre is the middle, (30, 40), and the
  // radius half the width of 40, which gives coords 30,40,20.
  b.begin(SIG_CDAREAELEMENT).record(area(2, {10, 20, 50, 60})).record(altText("one")).record(altText("two"));
  b.end(SIG_CDAREAELEMENT);
  b.begin(SIG_CDAREAELEMENT).record(area(3, {1, 2, 3, 4, 5, 6}, true)).resourceUrl("http://x/?a=\"b\"");
  b.end(SIG_CDAREAELEMENT);
  b.end(SIG_CDMAPELEMENT);
  const std::string html = graphic(b);
  const std::string name = "m0000000100000002-Body-" + std::to_string(at(5)->record_number);
  // Confirms that index 5 is the map element, since the expected name above takes its number from
  // there: three image records, an end and a begin come first.
  ASSERT_EQ(SIG_CDMAPELEMENT, at(5)->signature);
  EXPECT_EQ(0u, html.find("<map name=\"" + name + "\" id=\"" + name + "\">")) << html;
  EXPECT_NE(std::string::npos, html.find("<area style=\"cursor:pointer;\" shape=\"circle\" coords=\"30,40,20\" "
                                         "alt=\"one\" alt=\"two\">")) << html;
  EXPECT_NE(std::string::npos, html.find(" shape=\"poly\" coords=\"1,2,3,4,5,6\" href=\"http://x/?a=%22b%22\">"))
      << html;
  // The map is written directly before the image. The usemap attribute checked next must repeat
  // its name behind a "#", or the browser would not connect the two.
  EXPECT_NE(std::string::npos, html.find("</map><img ")) << html;
  EXPECT_NE(std::string::npos, html.find(" usemap=\"#" + name + "\">")) << html;
}

TEST_F(GraphicRenderTest, MapNamesAreaAltTextsAndTargetsBeyondAsciiAreReferences) {
  // References read the same in every output set and in a us-ascii part.
  options("", "XHTML");
  // Record texts are held in the platform's character set, so the UTF-8 literals are converted
  // before they go in.
  const auto L = [](const char* utf8) { return qxtext::Utf8ToLmbcs(utf8); };
  RecordBuilder b;
  b.image(1, 10, 10, bytes(30)).record(mapElement(L("Карта")));
  HostImage target(SIG_CDTARGET, CDTARGET_SIZE);
  const std::string frame = L("фрейм");
  // The length is taken from the converted text, whose byte count may differ from that of the
  // literal.
  target.u16(CDTARGET_LENGTH, (WORD)frame.size()).append(frame);
  b.begin(SIG_CDAREAELEMENT).record(area(3, {1, 2, 3, 4}, true)).record(altText(L("Grüße 你好"))).record(target);
  b.end(SIG_CDAREAELEMENT).text("x");
  const std::string html = graphic(b);
  const std::string name = "&#1050;&#1072;&#1088;&#1090;&#1072;";
  EXPECT_NE(std::string::npos, html.find("<map name=\"" + name + "\" id=\"" + name + "\">")) << html;
  // Letters such as u with diaeresis become numbers here and not named entities, because XML
  // itself knows just five names and &uuml; is not among them.
  EXPECT_NE(std::string::npos, html.find(" alt=\"Gr&#252;&#223;e &#20320;&#22909;\"")) << html;
  EXPECT_NE(std::string::npos, html.find(" target=\"&#1092;&#1088;&#1077;&#1081;&#1084;\"")) << html;
  EXPECT_NE(std::string::npos, html.find(" usemap=\"#" + name + "\"")) << html;
  // The cast matters: where char is signed, a byte above 0x7F would be negative and pass the
  // comparison.
  for (const char c : html) EXPECT_LT((unsigned char)c, 0x80u) << html;
}

TEST_F(GraphicRenderTest, MapRecordsAreReadWithinTheirLength) {
  options("", "XHTML");
  RecordBuilder b;
  b.image(1, 10, 10, bytes(30)).record(mapElement("m\"1", 3));
  // The polygon claims 5000 points and holds two. Coordinates end with the record, so four numbers
  // are written and the area keeps its shape and alternate text.
  b.record(area(3, {1, 2, 3, 4}, true, 5000)).record(altText("<b>")).end(SIG_CDAREAELEMENT);
  b.record(area(1, {1, 2}));  // too short for its bounds
  b.end(SIG_CDAREAELEMENT).text("x");
  std::string html = graphic(b);
  // The quote in the map's name is escaped in name and id, and again in usemap below, so the three
  // still agree.
  EXPECT_NE(std::string::npos, html.find("<map name=\"m&quot;1\" id=\"m&quot;1\">")) << html;
  EXPECT_NE(std::string::npos, html.find(" shape=\"poly\" coords=\"1,2,3,4\" alt=\"&lt;b&gt;\"/>")) << html;
  // The area that is too short keeps its element but loses shape and coordinates.
  EXPECT_NE(std::string::npos, html.find("<area style=\"cursor:pointer;\"/></map>")) << html;
  EXPECT_NE(std::string::npos, html.find(" usemap=\"#m&quot;1\" />")) << html;

  RecordBuilder longName;
  // The length of 900 runs past the record, so the stored name is not used at all, not even its
  // three real bytes.
  longName.image(1, 10, 10, bytes(30)).record(mapElement("abc", 900)).text("x");
  html = graphic(longName);
  EXPECT_NE(std::string::npos, html.find("<map name=\"m")) << html;  // the made name
}

}  // namespace

}  // namespace render_graphic_render_test
