/*
 * End to end: a memo with an attached file and its file hotspot, stored
 * with qxdb and rendered with qxconvert in DISK mode; the saved file must
 * be the attachment and the link must name it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/cdrecords.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace tools_qxconvert_attachment_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a missing attachment shows up as a failed comparison in the caller.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(QxconvertAttachmentTest, DiskModeSavesTheAttachmentAndLinksIt) {
  const fs::path work = fs::path(qxtest::dataDir()) / "qxconvert" / "attachment";
  // A report.pdf saved by an earlier run would satisfy the final check, so the folder starts out
  // empty.
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string db = "qxconvert/attachment.nsf";
  Outcome create = run(work, std::string(QXDB_PROGRAM) + " create " + db);
  ASSERT_EQ(0, create.code) << create.err;

  std::string pdf = "%PDF-1.4\n";
  // 251 is prime, so each run of 251 steps yields every value from 0 to 250 once: 0, 31, 62, and
  // at i = 9, 279 % 251 = 28. NUL, CR and LF are among them, so a copy that stops at a NUL or
  // translates line ends changes the content.
  for (int i = 0; i < 2000; ++i) pdf += (char)(i * 31 % 251);
  std::ofstream(work / "report.pdf", std::ios::binary) << pdf;

  qxcdkit::RecordBuilder b;
  b.paragraph().text("See the report: ");
  // The data is two NUL-terminated names, 22 bytes in all. Each NUL is added as a char because a
  // string literal would be cut at it.
  b.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, std::string("report.pdf") + '\0' + "report.pdf" + '\0');
  b.text("[icon]");
  b.hotspotEnd(SIG_CDHOTSPOTEND);
  b.text(" thanks.");
  const std::vector<BYTE> value = b.itemValue();
  std::ofstream(work / "body.cd", std::ios::binary).write(reinterpret_cast<const char*>(value.data()),
                                                          (long)value.size());
  std::ofstream(work / "memo.txt") << "Form text Memo\nSubject text Report\nBody richtext-file "
                                   << (work / "body.cd").string() << "\nattach "
                                   << (work / "report.pdf").string() << "\n";
  Outcome put = run(work, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted((work / "memo.txt").string()));
  ASSERT_EQ(0, put.code) << put.err;
  const std::string note = put.out.substr(0, put.out.find('\n'));

  // The test does not create this folder, so the conversion has to.
  const fs::path saved = work / "saved";
  Outcome html = run(work, std::string(QXCONVERT_PROGRAM) + " html " + db + " " + note + " Body " +
                               quoted("AttachmentHandling=DISK AttachmentDirectory=" + saved.string() +
                                      " AttachmentURLDirectory=files"));
  ASSERT_EQ(0, html.code) << html.err;
  EXPECT_EQ(pdf, slurp(saved / "report.pdf"));
  // The link is built from AttachmentURLDirectory, not from the folder on disk.
  EXPECT_NE(std::string::npos, html.out.find("<a href=\"files/report.pdf\">report.pdf")) << html.out;
}

}  // namespace

}  // namespace tools_qxconvert_attachment_test
