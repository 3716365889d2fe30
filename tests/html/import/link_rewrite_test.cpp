/*
 * Tests of the link rewrite of a parsed MIME body: attached-file markers
 * and attachment links collected (mode 1), links removed (2), appended (3),
 * marked (4) and renamed (5), and cid: images written as files beside the
 * body (6), with the sender's names kept inside the directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/mime/mime_input.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/attachments.h"
#include "engine/session/import_output.h"
#include "engine/session/output_stream.h"
#include "engine/session/record_fixture.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/html_import.h"
#include "platform/standin/nsfnote.h"

namespace import_link_rewrite_test {

namespace {

// Parses small HTML bodies, runs AlterParsedHTML over the tree in one of its modes, and compares
// the reprinted body, the collected chain or the files written. A test calls parse first, then
// rewrite or toFiles, then printed, because they share the one tree held in import. The settings
// of a mode are fields of process and must be in place before the rewrite runs. Collected
// attachments gather in chain, and the images to write come from images, filled through addImage
// beforehand. The files go to dir, a scratch directory emptied before a test and removed after it.
class LinkRewriteTest : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, StartChunkProcess(process.get(), session.get(), item, 0));
    // The rewrite takes the database path and note of its links from this item; one test points it
    // at another item and must set it back.
    process->output.item = item;
    import.session = session.get();
    // The process id keeps test programs that run at the same time out of each other's directory;
    // remove_all clears what an aborted run with the same id may have left.
    dir = tempDir + "/att" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The tree and both chains are released before the base class takes down the session they were
    // used with.
    release();
    FreeAttachmentChain(chain);
    FreeMimeImageChain(images);
    std::filesystem::remove_all(dir);
    RecordFixture::TearDown();
  }

  void parse(const std::string& body) {
    // Drops the tree of the previous parse, so a test may call this several times; without it the
    // pointers in import would be overwritten and the old tree lost.
    release();
    html = "<html><head><title>t</title></head><body>" + body + "</body></html>";
    MarkweaveHold hold;
    // Just the low 16 bits of the result are compared, so bits set above them do not fail the
    // parse. ASSERT leaves this helper alone, not the test that called it.
    ASSERT_EQ(NOERROR, LoadAndParseHTMLInline(html.c_str(), (DWORD)html.size(), "", &import, process.get()) & 0xFFFF);
  }
  // Nulling both pointers after the calls lets parse and TearDown run this in turn without freeing
  // a tree twice.
  void release() {
    MarkweaveHold hold;
    FreeNode(import.document);
    FreeLexer(import.lexer);
    import.document = nullptr;
    import.lexer = nullptr;
  }
  LONG rewrite(WORD mode) {
    MarkweaveHold hold;
    process->rewrite_mode = mode;
    // The chain's address is passed, so nodes the rewrite adds show up in the fixture's own chain
    // and are freed by TearDown. Nodes of an earlier rewrite are not dropped here.
    process->rewrite_chain = &chain;
    return AlterParsedHTML(nullptr, process.get(), &import);
  }
  /* The body's content as printed. */
  std::string printed() {
    std::vector<char> buffer(1 << 20);
    _outstream stream{};
    // Set up with the lexer of the parsed document before the first node is printed, and in force
    // until the function returns.
    MarkweavePrintRun run(import.lexer);
    OpenOutputForText(&stream, buffer.data(), (DWORD)buffer.size());
    // Starts at the body's first child and follows the siblings, so the text has no body tag
    // around it and tests compare bare content.
    for (_node* n = FindBody(import.document)->first_child; n != nullptr; n = n->next)
      PPrintXMLTree(&stream, 0, 0, import.lexer, n);
    std::string out(buffer.data(), stream.length);
    // Newlines are dropped so that expected strings do not depend on where the printer breaks its
    // lines. A space left at a break stays in the text.
    std::string flat;
    for (char c : out)
      if (c != '\n') flat += c;
    return flat;
  }
  // Builds the note's id as it stands in link addresses: four groups of 8 hex digits, the file
  // half before the note half and Innards[1] before Innards[0] in both. That is 32 digits and a
  // terminator, which fits the 40 bytes.
  std::string unid() {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char text[40];
    snprintf(text, sizeof text, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
             (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
             (unsigned long)oid.Note.Innards[0]);
    return text;
  }
  // Gives the address the rewrite is expected to write for a file of the Body item: fixed prefix,
  // database path, note id, item name, file name. A null path counts as empty. The name goes in
  // unescaped.
  std::string address(const std::string& name) {
    return std::string("xsp/.ibmmodres/domino/OpenAttachment/") +
           (item->database_path != nullptr ? item->database_path : "") + "/" + unid() + "/Body/" + name;
  }
  // Lists the chain in its own order as pairs of stored name and MIME name, so a test can compare
  // order and content at once.
  std::vector<std::pair<std::string, std::string>> chainNames() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (attachmentchain_info* c = chain; c != nullptr; c = c->next) out.emplace_back(c->stored_name, c->mime_name);
    return out;
  }
  void addImage(const char* contentId, const char* secondName, WORD kind, const std::string& bytes) {
    // The value-initialising parentheses zero the node, so its next pointer is null and the search
    // for the tail below ends at it.
    auto* image = new mimeimage_info();
    image->data = new unsigned char[bytes.size()];
    // The bytes are copied without a terminator; size alone tells where they end.
    memcpy(image->data, bytes.data(), bytes.size());
    image->size = (DWORD)bytes.size();
    image->kind = kind;
    image->content_id = copy(contentId);
    image->second_name = copy(secondName);
    // Walks to the last null link, so images stay in the order they were added. An empty chain
    // needs no special case because tail starts at the head pointer itself.
    mimeimage_info** tail = &images;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = image;
  }
  static char* copy(const char* text) {
    // Null stays null, which is how a test describes an image that has no second name.
    if (text == nullptr) return nullptr;
    char* out = new char[strlen(text) + 1];
    strcpy(out, text);
    return out;
  }
  static std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty
    // string, so comparing with the expected content still fails.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  LONG toFiles(const std::string& directory) {
    // Set on every call because the first addImage changes the head pointer from null to a node.
    process->rewrite_images = images;
    process->rewrite_directory = directory.c_str();
    // Reset so that a 1 read afterwards comes from this run and not from an earlier one.
    process->done = 0;
    const LONG r = rewrite(QX_REWRITE_CID_TO_FILES);
    // The pointer refers to the caller's string, often a temporary, so it is cleared before that
    // string can go away.
    process->rewrite_directory = nullptr;
    return r;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // Takes the entries as they are listed, so a symbolic link appears under its own name even if
    // its target does not exist.
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // The order of directory_iterator is unspecified; sorting makes the list comparable with a
    // fixed one.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<chunkprocess_info> process;
  htmlimport_info import{};
  std::string html;
  std::string dir;
  attachmentchain_info* chain = nullptr;
  mimeimage_info* images = nullptr;
};

TEST_F(LinkRewriteTest, AttachedFileMarkersBecomeLinks) {
  parse("<p>Report ((q3.pdf)) attached</p>");
  EXPECT_EQ(0, rewrite(QX_REWRITE_COLLECT_LINKS));
  // The text is split at the marker: "Report" stays in front, the link takes the marker's place
  // and " attached" follows it. The file name serves as the alt text too.
  EXPECT_EQ("<p>Report<a href=\"" + address("q3.pdf") +
                "\">  <img alt=\"q3.pdf\" border=\"0\" src=\"/icons/fileatt.gif\"></a> attached</p>",
            printed());
  ASSERT_EQ(1u, chainNames().size());
  EXPECT_EQ("q3.pdf", chainNames()[0].first);

  parse("<p>(See attached file: 'a.doc') and more</p>");
  EXPECT_EQ(0, rewrite(QX_REWRITE_COLLECT_LINKS));
  EXPECT_NE(std::string::npos, printed().find("<a href=\"" + address("a.doc") + "\">"));
  EXPECT_EQ(0u, printed().find("<p><a href="));  /* a marker at the start leaves no text before */

  // Two markers of different forms in one text: the text left over after the first link has to be
  // searched again for the second.
  parse("<p>x (Attached file: 'b.txt') y ((c.txt)) z</p>");
  EXPECT_EQ(0, rewrite(QX_REWRITE_COLLECT_LINKS));
  EXPECT_NE(std::string::npos, printed().find(address("b.txt")));
  EXPECT_NE(std::string::npos, printed().find(address("c.txt")));
  EXPECT_EQ(std::string::npos, printed().find("((c.txt))"));

  // Three texts that must stay as they are: a name of one letter without an extension, a marker
  // with nothing after it, and a name of 300 letters.
  for (const std::string& unchanged :
       {std::string("<p>a ((x)) b</p>"), std::string("<p>Report ((q3.pdf))</p>"), "<p>((" + std::string(300, 'n') + ")) z</p>"}) {
    parse(unchanged);
    const std::string before = printed();
    // Earlier rewrites in this test have filled the chain; emptying it makes the null check below
    // speak for this rewrite alone.
    FreeAttachmentChain(chain);
    chain = nullptr;
    EXPECT_EQ(0, rewrite(QX_REWRITE_COLLECT_LINKS));
    EXPECT_EQ(before, printed()) << unchanged;
    EXPECT_EQ(nullptr, chain);
  }
}

TEST_F(LinkRewriteTest, AttachmentLinksAreCollectedWithTheirMimeNames) {
  parse("<a href=\"xsp/.ibmmodres/domino/OpenAttachment/db.nsf/U/Body/a_1.pdf\" title=\"a.pdf\">a</a>"
        "<a href=\"/db.nsf/0/U/$File/b.doc\"><img src=\"i.gif\" alt=\"Brief.doc\"></a>"
        "<a href=\"/db.nsf/0/U/$File/c.txt\" title=\"c.txt\">c</a>"
        "<a href=\"http://example.com/x.pdf\">x</a>"
        "<a href=\"/db.nsf/0/U/$File/" + std::string(300, 'l') + "\">long</a>");
  EXPECT_EQ(0, rewrite(QX_REWRITE_COLLECT_LINKS));
  // The MIME name comes from the link's title, or from the alt of the image inside it as for
  // Brief.doc. A title equal to the stored name gives an empty MIME name, as for c.txt. The
  // outside link and the 300-letter name are not collected.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"a_1.pdf", "a.pdf"}, {"b.doc", "Brief.doc"}, {"c.txt", ""}}),
            chainNames());
}

TEST_F(LinkRewriteTest, LinksAreRenamedAndRemovedByTheirAttachmentName) {
  // Four cases: the full address, a $File path in other letter case, another attachment, and the
  // right name without an attachment path. The first two match; the last shows that the name alone
  // is not enough.
  const std::string body = "<a href=\"" + address("old.pdf") + "\">1</a><a href=\"/db/$File/OLD.pdf\">2</a>"
                           "<a href=\"/db/$File/other.pdf\">3</a><a href=\"old.pdf\">4</a>";
  parse(body);
  process->rewrite_old_name = "old.pdf";
  process->rewrite_new_name = "new.pdf";
  EXPECT_EQ(0, rewrite(QX_REWRITE_RENAME_LINKS));
  EXPECT_EQ("<a href=\"" + address("new.pdf") + "\">1</a><a href=\"/db/$File/new.pdf\">2</a>"
            "<a href=\"/db/$File/other.pdf\">3</a><a href=\"old.pdf\">4</a>",
            printed());

  // Parsed afresh because the rename has changed the tree and no old.pdf would be left to remove.
  parse(body);
  process->rewrite_name = "OLD.PDF";
  EXPECT_EQ(0, rewrite(QX_REWRITE_REMOVE_LINKS));
  // A removed link goes with its content: the texts 1 and 2 are gone as well, not just the tags
  // around them.
  EXPECT_EQ("<a href=\"/db/$File/other.pdf\">3</a><a href=\"old.pdf\">4</a>", printed());
}

TEST_F(LinkRewriteTest, AnAttachmentWithoutALinkGetsOneAtTheEnd) {
  DBHANDLE spaced = NULLHANDLE;
  // Clears a database left by an earlier run; the result is ignored since there may be none.
  NSFDbDelete("my mail&co.nsf");
  ASSERT_EQ(NOERROR, qxp::createDatabase("my mail&co.nsf", "Spaced", &spaced));
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(spaced, &n));
  OmbryRTItem other(session.get());
  other.CreateBackend(n, "Body", 1);
  // The link must now carry this database's path, whose space and ampersand need escaping.
  process->output.item = &other;
  parse("<p>text</p>");
  attachmentchain_info attachment{};
  // Two different names, to tell where each goes: the stored name ends the address, the MIME name
  // becomes the title and the alt text.
  strcpy(attachment.stored_name_target, "r 1.pdf");
  strcpy(attachment.mime_name_target, "Report.pdf");
  process->rewrite_attachment = &attachment;
  EXPECT_EQ(0, rewrite(QX_REWRITE_APPEND_LINK));
  EXPECT_EQ(1, attachment.referenced);
  const std::string out = printed();
  EXPECT_NE(std::string::npos, out.find("<p>text</p><hr><a ")) << out;
  // The space is percent-encoded in the address, while the ampersand stays and is printed as an
  // entity.
  EXPECT_NE(std::string::npos, out.find("my%20mail&amp;co.nsf/")) << out;
  EXPECT_NE(std::string::npos, out.find("title=\"Report.pdf\"")) << out;
  EXPECT_NE(std::string::npos, out.find("class=\"xspLinkFileDownload\"")) << out;
  EXPECT_NE(std::string::npos, out.find("/Body/r 1.pdf\"")) << out;
  EXPECT_NE(std::string::npos, out.find("alt=\"Report.pdf\"")) << out;
  // Put back before the note closes, so process does not keep a pointer to an item local to this
  // test.
  process->output.item = item;
  NSFNoteClose(n);
  NSFDbClose(spaced);
}

TEST_F(LinkRewriteTest, LinkedAttachmentsOfTheItemAreMarked) {
  auto add = [&](const char* stored, const char* mime) {
    auto* a = new attachmentchain_info();
    strcpy(a->stored_name_target, stored);
    strcpy(a->mime_name_target, mime);
    // Each node goes to the front, so the chain runs other, named, plain and then whatever the
    // item had. That makes plain->next the item's former chain.
    a->next = item->internal->attachment_chain;
    item->internal->attachment_chain = a;
    return a;
  };
  attachmentchain_info* plain = add("a.pdf", "");
  attachmentchain_info* named = add("b_1.doc", "b.doc");
  attachmentchain_info* other = add("c.txt", "");
  parse("<a href=\"/db/$File/a.pdf\">a</a><a href=\"/db/$File/b_1.doc\"><img src=\"i\" alt=\"b.doc\"></a>");
  EXPECT_EQ(0, rewrite(QX_REWRITE_MARK_LINKED));
  EXPECT_EQ(1, plain->referenced);
  EXPECT_EQ(1, named->referenced);
  EXPECT_EQ(0, other->referenced);
  // The nodes are the test's own: the item's chain is given back as it was.
  item->internal->attachment_chain = plain->next;
  delete other;
  delete named;
  delete plain;
}

TEST_F(LinkRewriteTest, CidImagesAreWrittenBesideTheBody) {
  // Without a second name the file is called after the content id plus the extension of its kind:
  // 123.gif.
  addImage("123", nullptr, QX_MIME_IMAGE_GIF, "GIF89a-one");
  addImage("pic", "photo.jpg", QX_MIME_IMAGE_JPEG, "JPEG-two");
  // The references cover a "_a_" prefix that is dropped before the lookup, a plain id, an id with
  // no image, and an address that is no cid.
  parse("<img src=\"cid:_a_123\"><img src=\"cid:pic\"><img src=\"cid:_a_404\"><img src=\"http://x/y.gif\">");
  EXPECT_EQ(1, toFiles(dir)); /* images without alt: warnings */
  EXPECT_EQ(1u, process->done);
  // An img src gets just the last part of the directory's path, so the link is relative to the
  // place where the body is kept.
  const std::string last = dir.substr(dir.rfind('/') + 1);
  // The unknown id 404 is still rewritten, to 404.gif, though no such file is written, as the list
  // of files below shows.
  EXPECT_EQ("<img src=\"" + last + "/123.gif\"><img src=\"" + last + "/photo.jpg\"><img src=\"" + last +
                "/404.gif\"><img src=\"http://x/y.gif\">",
            printed());
  EXPECT_EQ((std::vector<std::string>{"123.gif", "photo.jpg"}), files());
  EXPECT_EQ("GIF89a-one", readFile(dir + "/123.gif"));
  EXPECT_EQ("JPEG-two", readFile(dir + "/photo.jpg"));
}

/* A file named after a content id that holds a dot but no image extension
 * still ends in its kind's extension. */
TEST_F(LinkRewriteTest, CidImageFilesEndInTheirKindsExtension) {
  // The part after the last dot is "com@"-style address text and not an image extension, so the
  // kind's ".PNG" is added to the whole name.
  addImage("part1.06090408.01060107@example.com", "part1.06090408.01060107@example.com", QX_MIME_IMAGE_PNG, "PNG-one");
  addImage("ii_k1", "ii_k1", QX_MIME_IMAGE_JPEG, "JPEG-two");
  addImage("logo", "logo.gif", QX_MIME_IMAGE_GIF, "GIF-three");
  parse("<img src=\"cid:part1.06090408.01060107@example.com\" alt=\"a\"><img src=\"cid:ii_k1\" alt=\"b\">"
        "<img src=\"cid:logo\" alt=\"c\">");
  toFiles(dir);
  EXPECT_EQ((std::vector<std::string>{"ii_k1.jpg", "logo.gif", "part1.06090408.01060107@example.com.PNG"}), files());
}

TEST_F(LinkRewriteTest, BackgroundsAndStylesPointIntoTheDirectory) {
  // Unlike an img src, backgrounds and style urls receive the full directory. The plain id x gets
  // no extension, while _a_9 loses its prefix and gains ".gif".
  parse("<table background=\"cid:x\"><tr><td background=\"cid:_a_9\">a</td></tr></table>"
        "<div style=\"background: url(cid:y)\">b</div><p>c</p>");
  EXPECT_LE(toFiles(dir + "/"), 1);
  EXPECT_EQ(1u, process->done);
  // The printer may break a long attribute after its "=" (how long depends
  // on the scratch directory's name): the value is what counts.
  std::string out = printed();
  // Removes the space after "=" and searches again from the same place, so several spaces in a row
  // go one by one and the loop ends.
  for (size_t at = out.find("= "); at != std::string::npos; at = out.find("= ", at)) out.erase(at + 1, 1);
  EXPECT_NE(std::string::npos, out.find("background=\"" + dir + "/x\"")) << out;
  EXPECT_NE(std::string::npos, out.find("background=\"" + dir + "/9.gif\"")) << out;
  parse("<div style=\"background: url(cid:y)\">b</div>");
  EXPECT_LE(toFiles(dir), 1); /* no final "/": one is put in */
  EXPECT_NE(std::string::npos, printed().find("style=\"background: url(" + dir + "/y)\"")) << printed();
  EXPECT_TRUE(files().empty());
  // Without a directory nothing is written (not at the root either) and the
  // references stay.
  addImage("1", nullptr, QX_MIME_IMAGE_GIF, "x");
  parse("<img src=\"cid:_a_1\" alt=\"\"><div style=\"background: url(cid:y)\">b</div>");
  const std::string before = printed();
  // An empty directory is refused before anything changes; joined with "/" it would otherwise name
  // the root.
  EXPECT_EQ(ERR_BAD_ARGUMENT, toFiles(""));
  EXPECT_EQ(before, printed());
  EXPECT_FALSE(std::filesystem::exists("/1.gif"));
}

TEST_F(LinkRewriteTest, SendersNamesStayInsideTheDirectoryAndNoFileIsOverwritten) {
  // Just the last part of a path is kept, so this becomes escape.gif inside the directory.
  addImage("a", "../../escape.gif", QX_MIME_IMAGE_GIF, "one");
  addImage("b", "/etc/qx_escape", QX_MIME_IMAGE_PNG, "two");
  // Nothing usable remains of this name, so the file gets a numbered one, image1.gif.
  addImage("c", "..", QX_MIME_IMAGE_GIF, "three");
  // The control character is dropped. The escape ends before "n", which is no hex digit, so the
  // byte is 0x01.
  addImage("d", "bad\x01name.gif", QX_MIME_IMAGE_GIF, "four");
  addImage("e", "same.gif", QX_MIME_IMAGE_GIF, "five");
  addImage("f", "taken.gif", QX_MIME_IMAGE_GIF, "six");
  { std::ofstream(dir + "/same.gif") << "five"; }
  { std::ofstream(dir + "/taken.gif") << "other bytes"; }
  // A link to a missing target: a test that follows links finds no file there, and writing through
  // it would create "nowhere". The image must go to link-1.gif instead.
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/link.gif");
  addImage("g", "link.gif", QX_MIME_IMAGE_GIF, "seven");
  // The image f is referenced twice but is written once: there is a taken-1.gif and no
  // taken-2.gif.
  parse("<img src=\"cid:a\"><img src=\"cid:b\"><img src=\"cid:c\"><img src=\"cid:d\"><img src=\"cid:e\">"
        "<img src=\"cid:f\"><img src=\"cid:g\"><img src=\"cid:f\">");
  EXPECT_LE(toFiles(dir), 1);
  const std::string last = dir.substr(dir.rfind('/') + 1);
  const std::string out = printed();
  for (const char* name : {"/escape.gif\"", "/qx_escape.PNG\"", "/image1.gif\"", "/badname.gif\"", "/same.gif\"",
                           "/taken-1.gif\""})
    EXPECT_NE(std::string::npos, out.find(last + name)) << name << " in " << out;
  // same.gif already held the same bytes and is used again without a copy, while taken.gif held
  // others and forces the suffix "-1".
  EXPECT_EQ((std::vector<std::string>{"badname.gif", "escape.gif", "image1.gif", "link-1.gif", "link.gif",
                                      "qx_escape.PNG", "same.gif", "taken-1.gif", "taken.gif"}),
            files());
  EXPECT_EQ("other bytes", readFile(dir + "/taken.gif"));
  EXPECT_EQ("six", readFile(dir + "/taken-1.gif"));
  EXPECT_EQ("seven", readFile(dir + "/link-1.gif"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere"));
  EXPECT_FALSE(std::filesystem::exists(tempDir + "/escape.gif"));
  EXPECT_FALSE(std::filesystem::exists("/etc/qx_escape"));
}

TEST_F(LinkRewriteTest, AParseWithErrorsIsLeftAlone) {
  addImage("1", nullptr, QX_MIME_IMAGE_GIF, "x");
  parse("<p>Report ((q3.pdf)) attached</p><img src=\"cid:1\">");
  const std::string before = printed();
  import.lexer->error_count = 1;
  // With an error counted, both modes return 2 and leave tree, chain and directory untouched. That
  // is why one parse serves both calls.
  EXPECT_EQ(2, rewrite(QX_REWRITE_COLLECT_LINKS));
  EXPECT_EQ(2, toFiles(dir));
  EXPECT_EQ(before, printed());
  EXPECT_EQ(nullptr, chain);
  EXPECT_TRUE(files().empty());
  import.lexer->error_count = 0;
  import.lexer->warning_count = 1;
  // A warning does not stop the rewrite: it returns 1 and the file is written.
  EXPECT_EQ(1, toFiles(dir));
  EXPECT_EQ((std::vector<std::string>{"1.gif"}), files()); /* no second name: the kind gives the extension */
}

}  // namespace

}  // namespace import_link_rewrite_test
