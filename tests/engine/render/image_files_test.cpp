/*
 * Tests of the image files and image resources of ImageHandling= DISK and
 * RESOURCE: the naming rules, the caller's renaming, the saving, the
 * resource store and fetch, and the src attribute each writes.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/construct/graphics.h"
#include "engine/render/xmlimages.h"
#include "engine/session/qxtext.h"
#include "platform/standin/addin.h"
#include "platform/standin/nls.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/md5.h"
#include "qxplenimar/rtchunk.h"
#include "render_fixture.h"

namespace render_image_files_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrender::RenderFixture;

// The thirty-two digits include upper-case letters, so the lower-cased copy in the folder test is
// really a different string.
const char kUnid[] = "0011223344556677AABBCCDDEEFF0011";

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. The bytes are no real
// picture, so the tests that compare them or their count expect the image data to be written as it
// stands.
std::vector<BYTE> bytes(size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (BYTE)(seed + i * 7);
  return v;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for a directory as well as a file, since only the success of stat counts.
bool exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// These are globals because the names callback is a plain function pointer and can carry no test
// object. SetUp resets them. The answers are borrowed pointers, so the string a test points them
// at must outlive the Process call.
std::string g_kind;
const char* g_answerFile = nullptr;
const char* g_answerUrl = nullptr;

// Return string 1 is the file path and 2 is the URL. A null answer leaves its string unset, which
// is how a test stands for a caller that does not answer.
int exportNames(OmbryRTChunk* chunk, const char* kind, const char*, const char*) {
  g_kind = kind != nullptr ? kind : "";
  if (g_answerFile != nullptr) chunk->SetEventRetString(1, g_answerFile, (WORD)strlen(g_answerFile));
  if (g_answerUrl != nullptr) chunk->SetEventRetString(2, g_answerUrl, (WORD)strlen(g_answerUrl));
  return 0;
}

// Each test sets its properties with options(), builds the records with image() or by hand, runs
// one Process function on r, and then compares the attribute text in out() and the files below
// out_dir.
class ImageFilesTest : public RenderFixture {
 protected:
  // The base goes first because tempDir is used here. The output directory is removed and not made
  // again, so files of an earlier run cannot satisfy a check and the code under test has to create
  // its directories.
  void SetUp() override {
    RenderFixture::SetUp();
    qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
    qxp::setLogToStderr(false);
    out_dir = tempDir + "out";
    std::filesystem::remove_all(out_dir);
    g_kind.clear();
    g_answerFile = g_answerUrl = nullptr;
  }
  // The log capture holds this, so it is cleared before the fixture goes away. The chunk was made
  // from the session and is deleted before the base's TearDown; deleting a null one does nothing.
  void TearDown() override {
    qxp::setLogCapture({});
    qxp::setLogToStderr(true);
    delete chunk;
    session->CleanupXMLProperties(r);
    RenderFixture::TearDown();
  }
  // Starts r afresh from a property string. Whatever a test put into r by hand, such as chunk,
  // collection or attachment_hotspot_open, is zeroed here and must be set again after the call.
  // WAICompliant=No comes last, and the resource test still gets its alt text from a Yes given
  // before it.
  void options(const std::string& properties) {
    OmbryRTItem* keptItem = r->item;
    // The item is taken out of r while the cleanup runs and is put back at the end, so the cleanup
    // never sees it.
    r->item = nullptr;
    session->CleanupXMLProperties(r);
    // The buffer pointer has to be saved before the memset, or it would be lost; the capacity is
    // set again for the same reason.
    char* buffer = r->buffer;
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->buffer = buffer;
    r->capacity = XML_BUFFER_SIZE;
    const std::string all = properties + " WAICompliant=No";
    session->PreprocessXMLProperties(r, 0, 0, "HTML", all.c_str(), (WORD)all.size(), 0, nullptr);
    r->session = session.get();
    r->item = keptItem;
    clearOut();
  }
  /* A body of one graphic of the type with its image data; the image
   * names the body item 1 and offset 0x2a. */
  xmlimage_info image(WORD type, const std::vector<BYTE>& data, std::string_view ownName = {}) {
    RecordBuilder b;
    if (!ownName.empty()) b.idName({}, {}, {}, {}, {}, ownName);
    b.image(type, 20, 10, data);
    load(b);
    xmlimage_info info;
    // The positions depend on the optional name record: with a name it is record 0, the graphic 1
    // and the image header 2; without one the graphic is 0 and the header 1.
    int at = 0;
    if (!ownName.empty()) info.id_name = this->at(at++);
    info.graphic = this->at(at++);
    info.image_header = this->at(at);
    info.image_type = type;
    snprintf(info.unid, sizeof info.unid, "%s", kUnid);
    // With these two values the default file name is Body_1_2a, the offset being written in
    // lower-case hex. The extension follows the type: the tests expect gif for 1, jpg for 2 and
    // png for 3.
    info.body_item = 1;
    info.offset = 0x2a;
    return info;
  }
  // Call this after options(), which clears r->chunk, and once per test at most, since TearDown
  // deletes just the chunk the member points to.
  void withChunk() {
    chunk = new OmbryRTChunk(session.get(), item);
    chunk->internal->QueryExportNames = exportNames;
    r->chunk = chunk;
  }
  // Searches the lines captured since SetUp; options() does not empty them.
  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // The trailing blank lets a test append further properties directly.
  std::string disk() { return "ImageHandling=DISK ImageDirectory=" + out_dir + " "; }

  std::string out_dir;
  // Owned by the fixture; r->chunk is a second pointer to the same object.
  OmbryRTChunk* chunk = nullptr;
  std::vector<std::string> log;
};

TEST_F(ImageFilesTest, DefaultNamingWritesTheFileUnderTheSubdirectory) {
  options(disk() + "DefaultSubdirectory=pics ImageURLDirectory=img");
  const std::vector<BYTE> data = bytes(3000, 1);
  xmlimage_info info = image(1, data);
  // The file gets the mode the umask gives, as the page that shows it.
  const mode_t former = umask(027);
  // The status is kept and checked later, so that the umask is put back at once and no other file
  // is made under it.
  const STATUS made = ProcessXMLImageFile(r, &info);
  umask(former);
  EXPECT_EQ(NOERROR, made);
  EXPECT_EQ(" src=\"img/pics/Body_1_2a.gif\"", out());
  const std::string file = out_dir + "/pics/Body_1_2a.gif";
  EXPECT_EQ(std::string(data.begin(), data.end()), readFile(file));
  struct stat st{};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  // A file created with 0666 under umask 027 ends as 0640. Setting the umask in the test makes
  // this independent of the environment.
  EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST_F(ImageFilesTest, UNIDFolderJoinsTheURLDirectoryWithOneSlash) {
  struct row {
    std::string extra;
    std::string src;
    std::string file;
  };
  const std::string folder = std::string(kUnid);
  // The src takes the URL directory and the file takes the image directory, with the same folder
  // and name behind both. Without a URL directory the src still begins with the slash before the
  // folder.
  const row rows[] = {
      {"ImageURLDirectory=img", "img/" + folder + "/Body_1_2a.gif", "/" + folder + "/Body_1_2a.gif"},
      {"", "/" + folder + "/Body_1_2a.gif", "/" + folder + "/Body_1_2a.gif"},
  };
  for (const row& w : rows) {
    options(disk() + "ImageUNIDAsFolder=Yes " + w.extra);
    xmlimage_info info = image(1, bytes(100, 2));
    EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
    EXPECT_EQ(" src=\"" + w.src + "\"", out()) << w.extra;
    EXPECT_TRUE(exists(out_dir + w.file)) << w.extra;
  }
  // An image directory that already names the note (in any case) adds no
  // second folder.
  std::string lower = kUnid;
  for (char& c : lower) c = (char)tolower((unsigned char)c);
  const std::string named = out_dir + "/" + lower;
  options("ImageHandling=DISK ImageUNIDAsFolder=Yes ImageURLDirectory=img ImageDirectory=" + named);
  xmlimage_info info = image(1, bytes(100, 2));
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
  EXPECT_TRUE(exists(named + "/Body_1_2a.gif"));
  EXPECT_FALSE(exists(named + "/" + kUnid));
}

TEST_F(ImageFilesTest, ImageOverwriteNoKeepsAnExistingFile) {
  options(disk() + "DefaultSubdirectory=pics ImageOverwrite=No");
  std::filesystem::create_directories(out_dir + "/pics");
  const std::string file = out_dir + "/pics/Body_1_2a.gif";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // image is processed.
  std::ofstream(file) << "old";
  xmlimage_info info = image(1, bytes(100, 3));
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
  // Keeping the old file counts as success: the status is NOERROR and the src still points at it.
  EXPECT_EQ("old", readFile(file));
  EXPECT_EQ(" src=\"pics/Body_1_2a.gif\"", out());
  // Overwriting is the preset.
  options(disk() + "DefaultSubdirectory=pics");
  info = image(1, bytes(100, 3));
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
  // The 100 bytes of the image have replaced the three of "old".
  EXPECT_EQ(100u, readFile(file).size());
}

TEST_F(ImageFilesTest, OwnNamesAreOneComponentOfTheImageDirectory) {
  struct row {
    const char* own;
    const char* file;
  };
  // The name is the image's; a path in it cannot leave the directory.
  const row rows[] = {{"photo", "photo.png"},        {"logo.png", "logo.png"},
                      {"../../escape", "escape.png"}, {"..\\..\\win.png", "win.png"},
                      {"sub/..", "image.png"},        {"a\tb", "ab.png"}};
  // What follows the last slash or backslash is the name, and the type adds .png unless it is
  // there already: "../../escape" becomes escape.png and logo.png stays. "sub/.." leaves only
  // "..", which is replaced by "image", and the tab in "a\tb" is dropped.
  for (const row& w : rows) {
    options(disk() + "ImageUseName=Yes ImageURLDirectory=img");
    xmlimage_info info = image(3, bytes(64, 4), w.own);
    EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info)) << w.own;
    EXPECT_EQ(std::string(" src=\"img/") + w.file + "\"", out()) << w.own;
    EXPECT_TRUE(exists(out_dir + "/" + w.file)) << w.own;
  }
  EXPECT_FALSE(exists(tempDir + "escape.png"));
  EXPECT_FALSE(exists(out_dir + "/../escape.png"));
}

TEST_F(ImageFilesTest, OwnNamesBeyondAsciiNameTheFileInUtf8AndTheSourceUrlEncoded) {
  struct row {
    std::string utf8, file, src;
  };
  // The file keeps the blank and the quotes of its name, while the src turns them into %20 and %22
  // and every byte beyond ASCII into its own escape, so C3 A9 becomes %C3%A9.
  const row rows[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9.png", "caf%C3%A9.png"},
      {"\xD0\x9B\xD0\xBE\xD0\xB3\xD0\xBE \"x\".png", "\xD0\x9B\xD0\xBE\xD0\xB3\xD0\xBE \"x\".png",
       "%D0%9B%D0%BE%D0%B3%D0%BE%20%22x%22.png"},
      {"\xE5\x9B\xBE", "\xE5\x9B\xBE.png", "%E5%9B%BE.png"},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.utf8);
    // Leaves three bytes for each UTF-8 byte, and eight more, for the translated name.
    std::vector<char> own(w.utf8.size() * 3 + 8);
    const WORD n =
        OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, w.utf8.data(), (WORD)w.utf8.size(), own.data(), (WORD)own.size());
    options(disk() + "ImageUseName=Yes ImageURLDirectory=img");
    // The translation returns a length, so the string is cut to n bytes before c_str() ends it
    // with a zero. The temporary lives until image() returns, which is long enough for the view it
    // is passed as.
    xmlimage_info info = image(3, bytes(64, 4), std::string(own.data(), n).c_str());
    EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
    EXPECT_EQ(" src=\"img/" + w.src + "\"", out());
    EXPECT_TRUE(exists(out_dir + "/" + w.file));
  }
}

TEST_F(ImageFilesTest, DigestNamesTheImageAndABitmapFallsBackToTheUNIDFolder) {
  options(disk() + "ImageMD5AsName=Yes");
  xmlimage_info info = image(2, bytes(500, 5));
  // An MD5 digest in hex takes 32 characters, plus the terminating zero.
  char digest[33];
  ASSERT_EQ(NOERROR, MD5HashFromCDRecords(info.image_header, digest));
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
  EXPECT_EQ(std::string(" src=\"") + digest + ".jpg\"", out());
  EXPECT_TRUE(exists(out_dir + "/" + digest + ".jpg"));

  options(disk() + "ImageMD5AsName=Yes");
  RecordBuilder b;
  b.graphic(0, 0).bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255});
  load(b);
  xmlimage_info bitmap;
  // No image header is set, so there is no image record to take a digest from, and the name falls
  // back to item and offset in the UNID folder.
  bitmap.graphic = at(0);
  bitmap.bitmap_header = at(1);
  snprintf(bitmap.unid, sizeof bitmap.unid, "%s", kUnid);
  bitmap.body_item = 1;
  bitmap.offset = 0x2a;
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &bitmap));
  EXPECT_EQ(std::string(" src=\"/") + kUnid + "/Body_1_2a.gif\"", out());
  const std::string gif = readFile(out_dir + "/" + kUnid + "/Body_1_2a.gif");
  // The bitmap has no image file of its own to copy; the signature shows that it was converted to
  // a GIF.
  EXPECT_EQ("GIF", gif.substr(0, 3));
}

TEST_F(ImageFilesTest, NamesEventAsksTheCallerAndUsesItsAnswer) {
  options(disk() + "RaiseNamesEvent=Images DefaultSubdirectory=pics");
  withChunk();
  // Neither chosen nor deep exists yet, so the file can appear only if the directories of the
  // answered path are created. The DefaultSubdirectory plays no part in the answered names.
  const std::string answer = out_dir + "/chosen/deep/mine.gif";
  g_answerFile = answer.c_str();
  g_answerUrl = "http://host/mine.gif";
  xmlimage_info info = image(1, bytes(80, 6));
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
  EXPECT_EQ("Image,gif", g_kind);
  EXPECT_EQ(" src=\"http://host/mine.gif\"", out());
  EXPECT_EQ(80u, readFile(answer).size());

  // The icon of an attachment says so; without an answer the names stay.
  options(disk() + "RaiseNamesEvent=Images DefaultSubdirectory=pics");
  // options() has zeroed r, so the chunk is attached again; its callback is still set.
  r->chunk = chunk;
  g_answerFile = g_answerUrl = nullptr;
  r->attachment_hotspot_open = 1;
  info = image(1, bytes(80, 6));
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
  EXPECT_EQ("Image,gif,FileIcon", g_kind);
  EXPECT_EQ(" src=\"pics/Body_1_2a.gif\"", out());
}

TEST_F(ImageFilesTest, NamesPastTheirRoomWriteNoFileAndAnEmptySource) {
  // The src would need 300 + 1 + 250 + 4 = 555 characters, which is more than the 511 the log line
  // names.
  const std::string longDir(300, 'd');
  options(disk() + "ImageUseName=Yes ImageURLDirectory=" + longDir);
  xmlimage_info info = image(1, bytes(50, 7), std::string(250, 'n'));
  EXPECT_EQ(ERR_NOT_FOUND, ProcessXMLImageFile(r, &info));
  // The attribute is still written, but empty, so the page does not point at a file that was not
  // made.
  EXPECT_EQ(" src=\"\"", out());
  EXPECT_TRUE(logged("would exceed 511 characters"));
  EXPECT_FALSE(exists(out_dir + "/" + std::string(250, 'n') + ".gif"));

  // An answer too long for its room is not used either.
  options(disk() + "RaiseNamesEvent=Images");
  withChunk();
  const std::string huge = out_dir + "/" + std::string(600, 'x');
  g_answerFile = huge.c_str();
  info = image(1, bytes(50, 7));
  EXPECT_EQ(ERR_NOT_FOUND, ProcessXMLImageFile(r, &info));
  EXPECT_EQ(" src=\"\"", out());
}

TEST_F(ImageFilesTest, SourcesCannotLeaveTheirAttribute) {
  options(disk() + "WAICompliant=Yes");
  RecordBuilder b;
  b.graphic(0, 0);
  // The record is a fixed header followed by the URL text. The length field counts the text alone,
  // without a terminating zero.
  qxcdkit::HostImage link(SIG_CDSTORAGELINK, CDSTORAGELINK_SIZE);
  const std::string url = "http://x/a b\"onerror=\"alert(1)&c<d>";
  link.u16(CDSTORAGELINK_TYPE, 4).u16(CDSTORAGELINK_LENGTH, (WORD)url.size()).append(url);
  b.record(link);
  load(b);
  xmlimage_info info;
  info.graphic = at(0);
  info.storage_link = at(1);
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
  // Two encodings meet here: the blank and the quotes are percent-encoded, and the ampersand and
  // angle brackets become entities. A raw quote would end the attribute early.
  EXPECT_EQ(" src=\"http://x/a%20b%22onerror=%22alert(1)&amp;c&lt;d&gt;\"", out());
}

/* A source's text is the platform's: each character beyond ASCII leaves
 * percent-encoded in UTF-8, whichever part of the source holds it (a trail
 * byte that is a blank, '\\' or '"' is never taken for one). */
TEST_F(ImageFilesTest, SourcesBeyondAsciiArePercentEncodedInUtf8) {
  // Each of the two characters takes three bytes in UTF-8 and so three escapes.
  const std::string so = "%E3%82%BD", ma = "%E3%83%9E";  // ソ マ
  // An answered URL.
  options(disk() + "RaiseNamesEvent=Images");
  withChunk();
  const std::string answer = qxtext::Utf8ToLmbcs("http://host/ソ マ.gif");
  g_answerUrl = answer.c_str();
  xmlimage_info info = image(1, bytes(80, 6));
  EXPECT_EQ(NOERROR, ProcessXMLImageFile(r, &info));
  EXPECT_EQ(" src=\"http://host/" + so + "%20" + ma + ".gif\"", out());

  // The URL directory of a resource.
  options("ImageHandling=RESOURCE ImageUseName=Yes ImageURLDirectory='" + qxtext::Utf8ToLmbcs("картинки ソ") + "'");
  info = image(1, bytes(200, 8), "logo.gif");
  EXPECT_EQ(NOERROR, ProcessXMLImageResource(r, &info));
  EXPECT_EQ(" src=\"%D0%BA%D0%B0%D1%80%D1%82%D0%B8%D0%BD%D0%BA%D0%B8%20" + so + "/logo.gif?OpenImageResource\"",
            out());

  // A resource fetched to disk: the file is named in UTF-8, the source is
  // that name encoded.
  xmlimage_info stored = image(1, bytes(120, 9));
  const std::string name = qxtext::Utf8ToLmbcs("рис ソ.gif");
  ASSERT_EQ(NOERROR, GenerateImageResourceFromCDRecords(session.get(), name.c_str(), stored.graphic, db, 1));
  options(disk() + "ImageResourceToDisk=Yes");
  // This image of 10 bytes only fills the argument. The 120 bytes expected below show that the
  // file comes from the stored resource.
  info = image(1, bytes(10, 1));
  EXPECT_EQ(NOERROR, ProcessXMLResourceToDisk(r, &info, name.c_str(), ""));
  EXPECT_EQ(" src=\"%D1%80%D0%B8%D1%81%20" + so + ".gif\"", out());
  EXPECT_EQ(120u, readFile(out_dir + "/рис ソ.gif").size());
}

TEST_F(ImageFilesTest, ResourceModeStoresTheImageAndOpensIt) {
  options("ImageHandling=RESOURCE ImageUseName=Yes WAICompliant=Yes ImageURLDirectory=img");
  // The resource is stored under the last component, logo.gif, and that is the name used in the
  // src, in the alt text and in the read-back below.
  xmlimage_info info = image(1, bytes(200, 8), "dir\\logo.gif");
  EXPECT_EQ(NOERROR, ProcessXMLImageResource(r, &info));
  EXPECT_EQ(" src=\"img/logo.gif?OpenImageResource\" alt=\"Image resource logo.gif\"", out());
  // The stored resource can be read back by its name.
  const std::string path = out_dir + "-back.gif";
  // Nothing so far in this test writes an image file, so the directory for the read-back is made
  // here.
  std::filesystem::create_directories(tempDir);
  EXPECT_EQ(NOERROR, GenerateGraphicFileFromImageResource(session.get(), "", "render.nsf", "logo.gif", path.c_str()));
  EXPECT_EQ(200u, readFile(path).size());

  options("ImageHandling=RESOURCE");
  info = image(3, bytes(200, 8));
  EXPECT_EQ(NOERROR, ProcessXMLImageResource(r, &info));
  // Without a name of its own the resource is called after the UNID, joined by an underscore where
  // the files on disk have a folder.
  EXPECT_EQ(std::string(" src=\"") + kUnid + "_Body_1_2a.png?OpenImageResource\"", out());
}

TEST_F(ImageFilesTest, ResourceFetchedToDiskNamesItsFileAndRestoresMessages) {
  // A resource whose name holds a path is written into the directory.
  xmlimage_info stored = image(1, bytes(120, 9));
  ASSERT_EQ(NOERROR, GenerateImageResourceFromCDRecords(session.get(), "../pic.gif", stored.graphic, db, 1));
  ASSERT_EQ(NOERROR, GenerateImageResourceFromCDRecords(session.get(), "pic.gif", stored.graphic, db, 1));

  options(disk() + "ImageResourceToDisk=Yes ImageURLDirectory=img");
  xmlimage_info info = image(1, bytes(10, 1));
  // The lookup uses the whole name with its path, and only the file name is reduced to pic.gif.
  EXPECT_EQ(NOERROR, ProcessXMLResourceToDisk(r, &info, "../pic.gif", ""));
  EXPECT_EQ(" src=\"img/pic.gif\"", out());
  EXPECT_EQ(120u, readFile(out_dir + "/pic.gif").size());

  // In a collection run the lookups are quiet, and the process's setting
  // comes back afterwards.
  OmbryCollection collection(session.get());
  collection.DatabaseCount = 1;
  collection.DatabaseServer[0] = new char[1]{'\0'};
  // "render.nsf" has ten characters, and the eleventh is for the terminating zero.
  collection.DatabasePath[0] = new char[11];
  strcpy(collection.DatabasePath[0], "render.nsf");
  options(disk() + "ImageResourceToDisk=Yes");
  // Set after options(), which would have zeroed both fields.
  r->collection = &collection;
  r->database_number = 1;
  GlobalSuppressMessages = 0;
  // The database named here does not have to give the resource: pic.gif is stored in the test's
  // database and is still found.
  EXPECT_EQ(NOERROR, ProcessXMLResourceToDisk(r, &info, "pic.gif", "missing.nsf"));
  EXPECT_EQ(0, GlobalSuppressMessages);
  EXPECT_EQ(" src=\"pic.gif\"", out());
  // One that no database gives is not pointed at.
  EXPECT_NE(NOERROR, ProcessXMLResourceToDisk(r, &info, "absent", ""));
  // out() was not cleared after the previous call, so the same text means that the failed fetch
  // added nothing.
  EXPECT_EQ(" src=\"pic.gif\"", out());
  EXPECT_EQ(0, GlobalSuppressMessages);
  // The collection is local to this test, while r is still used by the cleanup in TearDown, so the
  // pointer must not stay behind.
  r->collection = nullptr;
}

TEST_F(ImageFilesTest, ResourceToDiskWithoutItsDirectoryWritesNoSource) {
  const std::string blocked = tempDir + "blocked";
  // A regular file in the place of a parent directory makes creating "sub" fail whatever rights
  // the test runs with.
  std::ofstream(blocked) << "a file, not a directory";
  options("ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + blocked + "/sub");
  xmlimage_info info = image(1, bytes(10, 1));
  EXPECT_EQ(ERR_NOT_FOUND, ProcessXMLResourceToDisk(r, &info, "pic.gif", ""));
  // Here the attribute is missing altogether, unlike the empty src that ProcessXMLImageFile writes
  // when a name is too long.
  EXPECT_EQ("", out());
  EXPECT_TRUE(logged("image directory is not available"));
}

TEST(SafeFileNameTest, KeepsOneComponentWithoutControls) {
  struct row {
    const char* in;
    const char* out;
  };
  // The part after the last slash or backslash is kept and control characters, 0x7F included, are
  // dropped. If that part is empty, "." or "..", the fallback is used, so "dir/" and "x/./.." both
  // give "attachment".
  const row rows[] = {{"report.pdf", "report.pdf"}, {"../../x", "x"},    {"a\\b\\c.txt", "c.txt"},
                      {"..", "attachment"},        {".", "attachment"}, {"", "attachment"},
                      {"dir/", "attachment"},      {"a\t\n" "b\x7f", "ab"}, {"x/./..", "attachment"}};
  for (const row& w : rows) {
    char out[64];
    XMLSafeFileName(w.in, strlen(w.in), "attachment", out, sizeof out);
    EXPECT_STREQ(w.out, out) << w.in;
  }
  // Four bytes hold three characters and the zero. The return value is the length written, 3, and
  // not the six of the input.
  char small[4];
  EXPECT_EQ(3u, XMLSafeFileName("abcdef", 6, "x", small, sizeof small));
  EXPECT_STREQ("abc", small);
}

/* The name is counted: a character stored with a zero trail byte (一 as
 * 14 4E 00) stays, in the form a C string carries, and so does what
 * follows it; a NUL character ends the name. */
TEST(SafeFileNameTest, KeepsACharacterStoredWithAZeroTrailByte) {
  // The explicit length is needed because the literal contains a zero byte, at which a plain C
  // string would end.
  const std::string zero("\x14\x4E\x00", 3);
  struct row {
    std::string in;
    const char* out;  // UTF-8
  };
  // The literal is split before the b because a hex escape would otherwise take that letter as a
  // further digit.
  const row rows[] = {{"dir/a" + zero + "b.png", "a\xE4\xB8\x80" "b.png"},
                      {zero + zero + ".gif", "\xE4\xB8\x80\xE4\xB8\x80.gif"},
                      {std::string("ab\0cd", 5), "ab"}};
  for (const row& w : rows) {
    char out[64];
    const size_t n = XMLSafeFileName(w.in.data(), w.in.size(), "attachment", out, sizeof out);
    // The result must hold no zero byte before its end, or strlen would come out shorter than the
    // returned length.
    EXPECT_EQ(strlen(out), n);
    EXPECT_EQ(w.out, qxtext::LmbcsToUtf8(out)) << w.out;
  }
}

}  // namespace

}  // namespace render_image_files_test
