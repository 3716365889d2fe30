/*
 * End-to-end tests of images: a GIF, a PNG and a JPEG made with PIL are
 * built into a body, stored with qxdb and rendered with qxconvert, once as
 * data URIs and once as files written to an image directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "support/command_run.h"
#include "support/image_check.h"
#include "support/test_env.h"

namespace tools_qxconvert_images_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::readAll;
using qxtest::run;

struct picture {
  const char* file;
  const char* format;
  WORD type;
  WORD width, height;
};

const picture kPictures[] = {{"one.gif", "GIF", 1, 40, 30}, {"two.png", "PNG", 3, 50, 20}, {"three.jpg", "JPEG", 2, 64, 48}};

class QxconvertImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::path(qxtest::dataDir()) / "qxconvert_images" / info->name();
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = std::string("qxconvert_images/") + info->name() + ".nsf";
    Outcome create = run(work_, std::string(QXDB_PROGRAM) + " create " + db_);
    ASSERT_EQ(0, create.code) << create.err;
    python_ = qxtest::pythonWithPil();
    if (python_.empty()) GTEST_SKIP() << "python3 with PIL is not installed (scripts/setup)";
    for (const picture& p : kPictures)
      ASSERT_TRUE(qxtest::makeImage((work_ / p.file).string(), p.format, p.width, p.height)) << p.file;

    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    b.pabDefinition(pab).pabReference(1).text("Pictures:").paragraph();
    for (const picture& p : kPictures) {
      const std::string bytes = readAll(work_ / p.file);
      b.pabReference(1).image(p.type, p.width, p.height, std::vector<BYTE>(bytes.begin(), bytes.end())).paragraph();
    }
    b.pabReference(1).text("End").paragraph();
    const std::vector<BYTE> value = b.itemValue();
    std::ofstream(work_ / "item.cd", std::ios::binary).write(reinterpret_cast<const char*>(value.data()),
                                                              (long)value.size());
    std::ofstream(work_ / "note.txt") << "Body richtext-file " << (work_ / "item.cd").string() << "\n";
    Outcome put = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted((work_ / "note.txt").string()));
    ASSERT_EQ(0, put.code) << put.err;
    note_ = put.out.substr(0, put.out.find('\n'));
  }
  Outcome convert(const std::string& properties) {
    return run(work_, std::string(QXCONVERT_PROGRAM) + " html " + db_ + " " + note_ + " Body " + quoted(properties));
  }
  void tidyAccepts(const std::string& html) {
    std::ofstream(work_ / "tidy.html", std::ios::binary) << html;
    Outcome t = run(work_, "tidy -e -q " + quoted((work_ / "tidy.html").string()));
    EXPECT_TRUE(t.code == 0 || t.code == 1) << t.err << t.out << "\n" << html.substr(0, 2000);
  }
  Outcome checkImages(const std::string& html, const std::string& mode) {
    std::ofstream(work_ / "out.html", std::ios::binary) << html;
    std::string command = python_ + " " + quoted(CHECK_IMAGES_SCRIPT) + " " +
                          quoted((work_ / "out.html").string()) + " " + mode;
    for (const picture& p : kPictures) command += " " + quoted((work_ / p.file).string());
    return run(work_, command);
  }

  fs::path work_;
  std::string db_;
  std::string note_;
  std::string python_;
};

TEST_F(QxconvertImagesTest, DataURIsHoldTheImagesByteForByte) {
  Outcome r = convert("DataImages=Max");
  ASSERT_EQ(0, r.code) << r.err;
  tidyAccepts(r.out);
  Outcome check = checkImages(r.out, "data");
  EXPECT_EQ(0, check.code) << check.out << check.err << "\n" << r.out.substr(0, 2000);
}

/* Image files get the mode the umask gives, as the page does: a web server
 * running as another user reads them. */
TEST_F(QxconvertImagesTest, DiskModeWritesEachImageWithTheModeOfTheUmask) {
  const struct {
    const char* umask;
    const char* mode;
  } cases[] = {{"022", "644"}, {"027", "640"}, {"077", "600"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const fs::path images = work_ / (std::string("images-") + c.umask);
    Outcome r = run(work_, std::string("umask ") + c.umask + " && " + QXCONVERT_PROGRAM + " html " + db_ + " " +
                               note_ + " Body " + quoted("ImageHandling=DISK ImageDirectory=" + images.string()));
    ASSERT_EQ(0, r.code) << r.err;
    tidyAccepts(r.out);
    Outcome check = checkImages(r.out, "disk " + quoted(images.string()) + " " + c.mode);
    EXPECT_EQ(0, check.code) << check.out << check.err << "\n" << r.out.substr(0, 2000);
  }
}

/* A page named without a folder is written in the current folder, and its
 * images beside it where the page names them: none go to the temporary
 * folder. */
TEST_F(QxconvertImagesTest, APageNamedWithoutAFolderHasItsImagesBesideIt) {
  const fs::path temp = work_ / "temp";
  fs::create_directories(temp);
  Outcome r = run(work_, "cd " + quoted(work_.string()) + " && TEMP=" + quoted(temp.string()) + " TMP=" + quoted(temp.string()) + " " +
                             std::string(QXCONVERT_PROGRAM) + " exporthtml " + db_ + " " + note_ + " page.html");
  ASSERT_EQ(0, r.code) << r.err;
  const std::string page = readAll(work_ / "page.html");
  ASSERT_FALSE(page.empty());
  size_t images = 0;
  for (size_t at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 4)) {
    const size_t src = page.find("src=\"", at);
    ASSERT_NE(std::string::npos, src);
    const std::string name = page.substr(src + 5, page.find('"', src + 5) - src - 5);
    EXPECT_EQ(std::string::npos, name.find(':')) << name;
    EXPECT_TRUE(fs::is_regular_file(work_ / name)) << name;
    ++images;
  }
  EXPECT_EQ(3u, images) << page.substr(0, 2000);
  EXPECT_TRUE(fs::is_empty(temp));
}

/* A page named without a '.' (no extension) is written as that file, and
 * its images go to a folder of another name: not into a folder made where
 * the page belongs, and not left out because the page's file is there. */
TEST_F(QxconvertImagesTest, APageNamedWithoutAnExtensionKeepsItsImagesBesideIt) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new file");
    const fs::path out = work_ / (existing ? "old" : "new");
    fs::remove_all(work_ / "old_files");
    fs::remove_all(work_ / "new_files");
    if (existing) std::ofstream(out) << "sentinel";
    Outcome r = run(work_, std::string(QXCONVERT_PROGRAM) + " exporthtml " + db_ + " " + note_ + " " +
                               quoted(out.string()));
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("cannot be had")) << r.err;
    ASSERT_TRUE(fs::is_regular_file(out));
    const std::string page = readAll(out);
    size_t images = 0;
    for (size_t at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 4)) {
      const size_t src = page.find("src=\"", at);
      ASSERT_NE(std::string::npos, src);
      const std::string name = page.substr(src + 5, page.find('"', src + 5) - src - 5);
      EXPECT_TRUE(fs::is_regular_file(work_ / name)) << name;
      ++images;
    }
    EXPECT_EQ(3u, images) << page.substr(0, 2000);
  }
}

/* %XX of a URL as its byte. */
std::string urlDecoded(const std::string& url) {
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && isxdigit((unsigned char)url[i + 1]) && isxdigit((unsigned char)url[i + 2])) {
      out += (char)std::stoi(url.substr(i + 1, 2), nullptr, 16);
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

/* A page named in any script names its images where they were written:
 * the folder named after the page is the same folder on the disk and in
 * the page's links. */
TEST_F(QxconvertImagesTest, APageNamedInAnyScriptFindsItsImages) {
  const char* const pages[] = {"\xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x86\xD0\xB0 \xC3\xA9.html",
                               "\xE4\xBC\x9A\xE8\xAD\xB0 \xE3\x82\xBD.html", "caf\xC3\xA9.html"};
  for (const char* name : pages) {
    SCOPED_TRACE(name);
    const fs::path folder = work_ / ("in-" + std::to_string(&name - &pages[0]));
    fs::create_directories(folder);
    Outcome r = run(folder, "cd " + quoted(folder.string()) + " && " + std::string(QXCONVERT_PROGRAM) +
                                " exporthtml " + db_ + " " + note_ + " " + quoted(name));
    ASSERT_EQ(0, r.code) << r.err;
    const std::string page = readAll(folder / name);
    ASSERT_FALSE(page.empty());
    size_t images = 0;
    for (size_t at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 4)) {
      const size_t src = page.find("src=\"", at);
      ASSERT_NE(std::string::npos, src);
      const std::string link = page.substr(src + 5, page.find('"', src + 5) - src - 5);
      EXPECT_TRUE(fs::is_regular_file(folder / urlDecoded(link))) << link;
      ++images;
    }
    EXPECT_EQ(3u, images) << page.substr(0, 2000);
  }
}

/* A MIME conversion of a body with images leaves nothing in the temporary
 * folder: the images travel in the message's parts, and whatever was
 * written to build them is removed when the conversion ends. */
TEST_F(QxconvertImagesTest, AMimeConversionLeavesNothingInTheTemporaryFolder) {
  const fs::path temp = work_ / "temp";
  fs::create_directories(temp);
  const std::string env = "TEMP=" + quoted(temp.string()) + " TMP=" + quoted(temp.string()) + " ";
  for (const char* properties : {"", "DataImages=0", "ImageHandling=DISK"}) {
    SCOPED_TRACE(properties);
    Outcome r = run(work_, env + QXCONVERT_PROGRAM + " mime " + db_ + " " + note_ + " " + quoted(properties));
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Content-Type: image/gif")) << r.out.substr(0, 3000);
    EXPECT_NE(std::string::npos, r.out.find("Content-Type: image/png"));
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(temp)) left += entry.path().string() + "\n";
    EXPECT_EQ("", left);
    fs::remove_all(temp);
    fs::create_directories(temp);
  }
}

/* The page's path is taken as a shell redirection takes it: a link there is
 * followed and stays a link, a pipe is written where it stands, a new page
 * gets the mode the umask gives, and a folder that cannot be written is a
 * failure with exit 1 that leaves nothing behind. */
TEST_F(QxconvertImagesTest, APagesPathIsFollowedLikeARedirection) {
  const std::string exportTo = std::string(QXCONVERT_PROGRAM) + " exporthtml " + db_ + " " + note_ + " ";
  // A link to a page elsewhere.
  fs::create_directories(work_ / "real");
  std::ofstream(work_ / "real" / "page.html") << "old";
  fs::create_symlink(work_ / "real" / "page.html", work_ / "link.html");
  Outcome linked = run(work_, "cd " + quoted(work_.string()) + " && " + exportTo + "link.html");
  ASSERT_EQ(0, linked.code) << linked.err;
  EXPECT_TRUE(fs::is_symlink(work_ / "link.html"));
  EXPECT_NE(std::string::npos, readAll(work_ / "real" / "page.html").find("Pictures:"));
  // A new page, under umask 027.
  Outcome fresh = run(work_, "cd " + quoted(work_.string()) + " && umask 027 && " + exportTo + "new.html");
  ASSERT_EQ(0, fresh.code) << fresh.err;
  EXPECT_EQ(fs::perms(0640), fs::status(work_ / "new.html").permissions() & fs::perms::mask);
  // A pipe, read while the page is written (the pipe then opened and
  // closed once more, so that the reader ends even when nothing wrote).
  const fs::path fifo = work_ / "pipe.html";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  Outcome piped = run(work_, "cd " + quoted(work_.string()) + " && { cat pipe.html > piped.out & } && " + exportTo +
                                 "pipe.html; code=$?; exec 3<>pipe.html; exec 3>&-; wait; exit $code");
  ASSERT_EQ(0, piped.code) << piped.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_NE(std::string::npos, readAll(work_ / "piped.out").find("Pictures:"));
  // A folder that is a file, and (unless running as root, who writes
  // anywhere) a read-only folder.
  std::ofstream(work_ / "plain") << "file";
  Outcome notFolder = run(work_, "cd " + quoted(work_.string()) + " && " + exportTo + "plain/page.html");
  EXPECT_EQ(1, notFolder.code) << notFolder.out << notFolder.err;
  fs::create_directories(work_ / "locked");
  fs::permissions(work_ / "locked", fs::perms(0555));
  if (access((work_ / "locked").c_str(), W_OK) != 0) {
    Outcome locked = run(work_, "cd " + quoted(work_.string()) + " && " + exportTo + "locked/page.html");
    EXPECT_EQ(1, locked.code) << locked.out << locked.err;
  }
  fs::permissions(work_ / "locked", fs::perms(0755));
  EXPECT_TRUE(fs::is_empty(work_ / "locked"));
}

}  // namespace

}  // namespace tools_qxconvert_images_test
