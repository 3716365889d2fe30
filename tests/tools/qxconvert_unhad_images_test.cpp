/*
 * End-to-end tests of images that cannot be had, through qxconvert: a body
 * whose image resource no database holds, a table cell whose background
 * resource no database holds, and a cell background named by a formula
 * that does not evaluate (table-bgformula.cd, beside table-plain.cd, the
 * same table without the background). In every output the text stays
 * whole - the image's alternate text in its place, the table with its
 * cells - and nothing points at a part or a file that is not there: the
 * message checker, epubcheck and a check of every reference say so.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/cdrecords.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/output_checkers.h"
#include "support/test_env.h"

namespace tools_qxconvert_unhad_images_test {

namespace {

namespace fs = std::filesystem;

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

bool have(const fs::path& work, const std::string& tool) { return run(work, "command -v " + tool).code == 0; }

/* A reference to a named image resource (type 3, class 19), as a graphic's
 * source (0xFFF6) or a cell's background (0xFF78). */
HostImage resource(WORD signature, const std::string& name) {
  HostImage h(signature, CDRESOURCE_SIZE);
  h.u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT).u16(CDRESOURCE_CLASS, 19);
  h.u16(CDRESOURCE_LENGTH1, (WORD)name.size());
  const BYTE replica[8] = {};
  h.append(replica, sizeof replica).append(name);
  return h;
}

HostImage altText(const std::string& text) {
  HostImage h(SIG_CDALTTEXT, CDALTTEXT_SIZE);
  h.u16(CDALTTEXT_LENGTH, (WORD)text.size());
  h.append(text);
  return h;
}

/* Body: text, a graphic whose image resource is in no database, its
 * alternate text, more text. */
RecordBuilder imageBody() {
  RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{}).pabReference(1).text("Before the image").paragraph();
  b.pabReference(1).graphic().record(resource(SIG_CDRESOURCE, "missing-logo.gif")).record(altText("Company logo"));
  b.text("After the image").paragraph();
  return b;
}

/* Body: a table whose first cell has a background resource in no database. */
RecordBuilder cellBody() {
  RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{});
  qxcdkit::Cell first;
  first.right = 1440;
  qxcdkit::Cell second = first;
  second.column = 1;
  second.left = 1440;
  second.right = 2880;
  b.tableBegin().cell(first).record(resource(SIG_CDRESOURCE_FF78, "missing-background.gif")).cellBackground(4);
  b.pabReference(1).text("keep me").paragraph();
  b.cell(second).pabReference(1).text("and me").paragraph();
  b.tableEnd().paragraph();
  return b;
}

/* Body: a graphic citing the image resource name, its alternate text. */
RecordBuilder resourceBody(const std::string& name, const std::string& alt) {
  RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{}).pabReference(1).text("Before " + alt).paragraph();
  b.pabReference(1).graphic().record(resource(SIG_CDRESOURCE, name)).record(altText(alt));
  b.text("After " + alt).paragraph();
  return b;
}

/* Checks one output (mime: a message file; html: a page and the files
 * beside it; epub: a book): prints "text ok" when every expected text is
 * in the text an HTML parser reads, then one line per reference that names
 * nothing there. */
const char kCheck[] = R"PY(
import email, email.policy, html.parser, os, re, sys, urllib.parse, zipfile
mode, path, texts = sys.argv[1], sys.argv[2], sys.argv[3:]
class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.parts = []
    def handle_data(self, d): self.parts.append(d)
def text_of(page):
    t = Text(); t.feed(page); return ' '.join(' '.join(t.parts).split())
def refs(page):
    out = re.findall(r'(?:src|background|href)\s*=\s*["\']([^"\']*)["\']', page)
    return out + re.findall(r'url\(\s*["\']?([^)"\']*)', page)
def local(ref):
    return ref and not re.match(r'^(data|https?|mailto|notes|javascript):|^#|^//', ref, re.I)
def file_of(ref):
    return urllib.parse.unquote(ref.split('#')[0])
bad = []
if mode == 'mime':
    m = email.message_from_binary_file(open(path, 'rb'), policy=email.policy.default)
    ids = {p['Content-ID'].strip('<>') for p in m.walk() if p['Content-ID']}
    pages = [p.get_content() for p in m.walk() if p.get_content_type() == 'text/html']
    for r in refs(''.join(pages)):
        if r.lower().startswith('cid:') and r[4:] not in ids: bad.append('no part ' + r)
elif mode == 'html':
    pages = [open(path, encoding='latin-1').read()]
    for r in refs(pages[0]):
        f = os.path.join(os.path.dirname(path), file_of(r))
        if local(r) and not os.path.isfile(f): bad.append('no file ' + r)
else:
    z = zipfile.ZipFile(path); names = set(z.namelist()); pages = []
    for n in names:
        if not n.endswith(('.html', '.xhtml')) or n.endswith('titlepage.xhtml'): continue
        page = z.read(n).decode('utf-8'); pages.append(page)
        for r in refs(page):
            f = os.path.normpath(os.path.join(os.path.dirname(n), file_of(r)))
            if local(r) and f not in names: bad.append('no entry ' + r)
seen = ' '.join(text_of(p) for p in pages)
missing = [t for t in texts if t not in seen]
print('text ok' if not missing else 'text missing %r in %r' % (missing, seen))
for b in bad: print(b)
)PY";

class UnhadImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "qxconvert-unhad" / name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = "qxconvert-unhad-" + name + ".nsf";
    run(work_, std::string(QXDB_PROGRAM) + " create " + db_);
    std::ofstream(work_ / "check.py") << kCheck;
  }
  void TearDown() override { fs::remove_all(work_); }

  /* What convert reports for output whose checks find nothing. */
  static std::string ok() { return qxtest::outputCheckersRun() ? "text ok\n" : ""; }

  /* Stores the records (a file of canonical records) as a memo's Body. */
  std::string put(const std::string& recordsPath, const std::string& items = "") {
    const fs::path description = work_ / "memo.txt";
    std::ofstream(description) << "Form text Memo\nSubject text Images\nFrom text alice@acme.example\n"
                               << "SendTo text bob@example.org\nBody richtext-file " << recordsPath << "\n"
                               << items;
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  std::string put(const RecordBuilder& b, const std::string& name, const std::string& items = "") {
    const fs::path file = work_ / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.bytes().data()), (std::streamsize)b.bytes().size());
    return put(file.string(), items);
  }

  /* Stores a small GIF as the image resource name of the database. */
  void putImageResource(const std::string& db, const std::string& name) {
    RecordBuilder image;
    // One white pixel.
    image.image(1, 1, 1, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0,    0,    0,    0xFF, 0xFF,
                          0xFF, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0,    ';'});
    std::string file = name;
    for (char& c : file)
      if (c == '/' || c == ':') c = '_';
    const fs::path records = work_ / (file + ".cd"), description = work_ / (file + ".txt");
    std::ofstream(records, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes().data()), (std::streamsize)image.bytes().size());
    std::ofstream(description) << "class form\n$TITLE text " << name << "\n$Flags text 34CiQP\n$ImageData richtext-file "
                               << records.string() << "\n";
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
  }

  /* Converts the note to output (collect: every document of the database
   * to one book) and checks it: the checker's report, then what the
   * independent checkers said when they found fault; with the checkers
   * off, only a failed conversion's status. */
  std::string convert(const std::string& output, const std::string& note, const std::vector<std::string>& texts,
                      bool epubcheck = true) {
    const std::string qxconvert = std::string(QXCONVERT_PROGRAM) + " ";
    fs::path file;
    std::string mode = output;
    Outcome r;
    if (output == "collect") {
      // Every document of the database, one book.
      file = work_ / "collection.epub";
      mode = "epub";
      r = run(work_, qxconvert + "collect " + db_ + " epub " + quoted(file.string()));
    } else if (output == "mime" || output == "html") {
      file = work_ / (output == "mime" ? "message.eml" : "page.html");
      r = run(work_, qxconvert + output + " " + db_ + " " + note);
      std::ofstream(file, std::ios::binary) << r.out;
    } else {
      file = work_ / (output == "epub" ? "book.epub" : "export.html");
      if (output == "exporthtml") mode = "html";
      r = run(work_, qxconvert + output + " " + db_ + " " + note + " " + quoted(file.string()));
    }
    std::string report = r.code == 0 ? "" : "exit " + std::to_string(r.code) + ": " + r.err;
    if (!qxtest::outputCheckersRun()) return report;
    std::string command = "python3 " + quoted((work_ / "check.py").string()) + " " + mode + " " + quoted(file.string());
    for (const std::string& t : texts) command += " " + quoted(t);
    Outcome checked = run(work_, command);
    report += checked.out + checked.err;
    if (output == "mime") {
      Outcome message = run(work_, "python3 " + quoted(CHECK_MESSAGE_SCRIPT) + " " + quoted(file.string()));
      if (message.code != 0) report += "message checker: " + message.out + message.err;
    }
    if (mode == "epub" && epubcheck && have(work_, "epubcheck") && have(work_, "java")) {
      // What the body is about: a reference to a file the book lacks
      // (RSC-007), and a chapter that is no document at all. (The check
      // above finds such references too, in a fraction of the time.)
      Outcome book = qxtest::epubcheck(file);
      const std::string said = book.out + book.err;
      if (said.find("RSC-007") != std::string::npos || said.find("FATAL") != std::string::npos)
        report += "epubcheck: " + said;
    }
    return report;
  }
  /* Lines of the data directory's log that hold part. */
  int logged(const std::string& part) {
    std::ifstream in(fs::path(qxtest::dataDir()) / "log.txt");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

  fs::path work_;
  std::string db_;
};

}  // namespace

TEST_F(UnhadImagesTest, AMissingImageResourceLeavesItsAlternateTextAndNoReferenceInEveryOutput) {
  const std::string note = put(imageBody(), "image.cd");
  for (const char* output : {"mime", "exporthtml", "epub"}) {
    const int before = logged("image resource 'missing-logo.gif' cannot be had");
    EXPECT_EQ(ok(), convert(output, note, {"Before the image", "Company logo", "After the image"}))
        << output;
    EXPECT_EQ(before + 1, logged("image resource 'missing-logo.gif' cannot be had")) << output;
  }
}

TEST_F(UnhadImagesTest, ATableKeepsItsCellsWhenABackgroundCannotBeHad) {
  const std::string missing = put(cellBody(), "cell.cd");
  const std::string formula = put(qxtest::fixturePath("repro/table-bgformula.cd"));
  const std::string plain = put(qxtest::fixturePath("repro/table-plain.cd"));
  for (const char* output : {"html", "mime", "exporthtml", "epub"}) {
    EXPECT_EQ(ok(), convert(output, plain, {"keep me"}, false)) << output;
    EXPECT_EQ(ok(), convert(output, formula, {"keep me"}, false)) << output;
    // A page's background is the web server's to serve; the others'
    // references are checked.
    if (output != std::string("html"))
      EXPECT_EQ(ok(), convert(output, missing, {"keep me", "and me"}, false)) << output;
  }
}

/* A collection's book stores each image resource from the database whose
 * folder its pages cite: a resource no database holds, a cell background
 * no database holds, and a resource only another database holds (where
 * the document's $SourceDbPath points, which a message would take it
 * from) are left out of the pages too, each with its alternate text and
 * one line; a resource the database holds stays, cited by the name the
 * book stores it under. */
TEST_F(UnhadImagesTest, ACollectionBookCitesOnlyTheImagesItHolds) {
  // Inside the work folder, which goes with the test.
  const std::string other = fs::relative(work_ / "other.nsf", qxtest::dataDir()).string();
  ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + other).code);
  putImageResource(other, "elsewhere.gif");
  putImageResource(db_, "present.gif");
  put(imageBody(), "image.cd");
  put(cellBody(), "cell.cd");
  put(resourceBody("elsewhere.gif", "Held elsewhere"), "elsewhere.cd", "$SourceDbPath text " + other + "\n");
  put(resourceBody("present.gif", "Held here"), "present.cd");
  // A name that is no file name: the book stores it as one.
  putImageResource(db_, "art/logo:1.gif");
  put(resourceBody("art/logo:1.gif", "In a folder"), "folder.cd");
  const char* lines[] = {"image resource 'missing-logo.gif' cannot be had",
                         "background image 'missing-background.gif' of a table cell cannot be had",
                         "image resource 'elsewhere.gif' cannot be had", "present.gif' cannot be had"};
  int before[4];
  for (int i = 0; i < 4; ++i) before[i] = logged(lines[i]);
  EXPECT_EQ(ok(), convert("collect", "", {"Before the image", "Company logo", "After the image", "keep me",
                                                  "and me", "Held elsewhere", "After Held here",
                                                  "After In a folder"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(before[i] + (i < 3), logged(lines[i])) << lines[i];
  Outcome page = run(work_, "unzip -p " + quoted((work_ / "collection.epub").string()) + " '*.xhtml'");
  for (const char* held : {"present.gif", "art_logo_1.gif"}) {
    EXPECT_NE(std::string::npos, page.out.find(std::string("src=\"imageres/db1/") + held + "\"")) << page.out;
    EXPECT_EQ(0, run(work_, "unzip -l " + quoted((work_ / "collection.epub").string()) +
                                " EPUB/xhtml/imageres/db1/" + held)
                     .code)
        << held;
  }
}

/* The images an export readies first (platform bitmaps made GIF images,
 * images kept in attachments made inline): one that cannot be readied - a
 * bitmap whose rows overrun their record, a link to an attachment the note
 * lacks - is left out with one line naming it, and every other image and
 * all the text are kept, in every output that carries its images. */
TEST_F(UnhadImagesTest, AnImageAnExportCannotReadyIsNamedAndTheOthersKept) {
  const std::string bitmap = put(qxtest::fixturePath("damaged/bitmap-unreadable.cd"));
  RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{}).pabReference(1).text("Before the stored image").paragraph();
  b.pabReference(1).graphic(200, 200).record(HostImage(SIG_CDSTORAGELINK, CDSTORAGELINK_SIZE)
                                                  .u16(CDSTORAGELINK_TYPE, 1)
                                                  .u16(CDSTORAGELINK_LENGTH, 7)
                                                  .append("Missing"));
  b.bitmapHeader(8, 8, 1, 0, 0).text("Before the bitmap").paragraph();
  std::vector<BYTE> pixels(64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (BYTE)((i / 8 + i) % 2);
  b.pabReference(1).graphic(0, 0).bitmap(8, 8, 1, pixels, {255, 0, 0, 0, 0, 255}).text("After").paragraph();
  // The note holds a file, so the export looks for stored images.
  std::ofstream(work_ / "notes.txt") << "notes\n";
  const std::string stored = put(b, "stored.cd", "attach " + (work_ / "notes.txt").string() + "\n");
  struct Case {
    const char* output;
    std::string note;
    std::vector<std::string> texts;
    int images;  // kept in what was written
  };
  const std::vector<Case> cases = {
      {"mime", bitmap, {"Before the bitmap", "After"}, 0},
      {"epub", bitmap, {"Before the bitmap", "After"}, 0},
      {"exporthtml", bitmap, {"Before the bitmap", "After"}, 0},
      {"mime", stored, {"Before the stored image", "Before the bitmap", "After"}, 1},
      {"epub", stored, {"Before the stored image", "Before the bitmap", "After"}, 1},
      {"exporthtml", stored, {"Before the stored image", "Before the bitmap", "After"}, 1},
      {"collect", "", {"Before the stored image", "Before the bitmap", "After"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.note);
    const int before = logged("cannot be had; the image is left out");
    EXPECT_EQ(ok(), convert(c.output, c.note, c.texts, false));
    // One line per image left out: the collection holds both notes.
    EXPECT_EQ(before + (c.note.empty() ? 2 : 1), logged("cannot be had; the image is left out"));
    const std::string file = c.output == std::string("mime")         ? "message.eml"
                             : c.output == std::string("epub")       ? "book.epub"
                             : c.output == std::string("exporthtml") ? "export.html"
                                                                     : "collection.epub";
    std::string written = qxtest::readAll(work_ / file);
    if (written.compare(0, 2, "PK") == 0)
      written = run(work_, "unzip -p " + quoted((work_ / file).string()) + " '*.xhtml' '*.html'").out;
    int images = 0;
    for (size_t at = written.find("<img"); at != std::string::npos; at = written.find("<img", at + 1)) ++images;
    EXPECT_EQ(c.images, images) << written;
    // Nor does it point at the web server's copy of the stored image.
    EXPECT_EQ(std::string::npos, written.find("$File/Missing")) << written;
  }
}

/* The folders an HTML export writes its images into, under the output
 * folder: the page's own ("page") and the link icons' ("icons"). When one
 * is a link, to a folder or to nothing, no image is written through it or
 * in its place, and the page names no file it lacks: each image is left
 * out with its alternate text, and one line names it. */
TEST_F(UnhadImagesTest, AnExportLeavesOutTheImagesALinkedImageFolderKeepsFromIt) {
  const std::vector<unsigned char> gif = qxtest::readFixture("import/tiny.gif");
  std::vector<BYTE> notelink(40);
  for (size_t i = 0; i < notelink.size(); ++i) notelink[i] = (BYTE)(i + 1);
  RecordBuilder b;
  b.pabDefinition(qxcdkit::Pab{}).pabReference(1).text("Before the picture").paragraph();
  b.pabReference(1).image(1, 1, 1, std::vector<BYTE>(gif.begin(), gif.end())).record(altText("A tiny picture"));
  b.paragraph().pabReference(1).text("See ").linkExport2(notelink).text(" there").paragraph();
  const std::string note = put(b, "linked.cd");
  fs::create_directories(work_ / "victim");
  const fs::path page = work_ / "out" / "page.html";
  for (const char* target : {"victim", "nowhere"}) {
    fs::remove_all(work_ / "out");
    fs::create_directories(work_ / "out");
    for (const char* folder : {"page", "icons"}) fs::create_symlink(work_ / target, work_ / "out" / folder);
    const int picture = logged("The image of record"), icon = logged("The link icon 'doclink.gif' cannot be had");
    Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " exporthtml " + db_ + " " + note + " " +
                               quoted(page.string()));
    EXPECT_EQ(0, r.code) << target << ": " << r.err;
    Outcome checked = run(work_, "python3 " + quoted((work_ / "check.py").string()) + " html " +
                                     quoted(page.string()) + " 'Before the picture' 'A tiny picture' 'See' " +
                                     "'doclink icon' there");
    EXPECT_EQ("text ok\n", checked.out + checked.err) << target << ": " << qxtest::readAll(page);
    EXPECT_EQ(picture + 1, logged("The image of record")) << target;
    EXPECT_EQ(icon + 1, logged("The link icon 'doclink.gif' cannot be had")) << target;
    EXPECT_TRUE(fs::is_empty(work_ / "victim")) << target;
    for (const char* folder : {"page", "icons"}) EXPECT_TRUE(fs::is_symlink(work_ / "out" / folder)) << folder;
  }
}

}  // namespace tools_qxconvert_unhad_images_test
