/*
 * Fixture of the single-item export tests (HTML, memo header, EPUB, file):
 * the MIME tests' session, directory and mail note, a working folder of the
 * test's own that is also the current directory while the test runs, and
 * the item bound to the note's Body.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cdkit/cdkit.h"
#include "mime_input_fixture.h"
#include "qxplenimar/rtitem.h"

namespace qxexport {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* A shell command's standard output and exit status. */
inline std::string shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool have(const char* tool) {
  int status = 0;
  shell(std::string("command -v ") + tool + " >/dev/null", &status);
  return status == 0;
}

class ExportFixture : public qxmime::MimeFixture {
 protected:
  void SetUp() override {
    qxmime::MimeFixture::SetUp();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    work = fs::absolute(fs::path(qxtest::dataDir()) / "item-export" / name);
    fs::remove_all(work);
    fs::create_directories(work);
    previous = fs::current_path();
    fs::current_path(work);
  }
  void TearDown() override {
    delete item;
    item = nullptr;
    fs::current_path(previous);
    fs::remove_all(work);
    qxmime::MimeFixture::TearDown();
  }
  /* The body as rich text, and the item bound to it. */
  void richBody(const qxcdkit::RecordBuilder& body) {
    ASSERT_EQ(NOERROR, body.appendToNote(note, "Body"));
    bind();
  }
  void textBody(const std::string& text) {
    qxcdkit::RecordBuilder b;
    b.paragraph().text(text);
    richBody(b);
  }
  void bind() {
    delete item;
    item = new OmbryRTItem(session.get());
    ASSERT_EQ(NOERROR, item->CreateBackend(note, "Body", 0));
  }
  void bindMime() {
    delete item;
    item = new OmbryRTItem(session.get());
    ASSERT_EQ(NOERROR, item->ConnectMimeBackend(note, "Body", 0, nullptr));
  }
  /* A multipart/alternative MIME body with a plain and an HTML part. */
  void mimeBody(const std::string& html) {
    ASSERT_EQ(NOERROR, qxmime::addPart(note, "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n", "",
                                       MIME_PART_PROLOG));
    ASSERT_EQ(NOERROR, qxmime::addPart(note, "Content-Type: text/plain\r\n\r\n", "plain words\r\n", MIME_PART_BODY,
                                       MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY, "\r\n--b\r\n"));
    ASSERT_EQ(NOERROR, qxmime::addPart(note, "Content-Type: text/html; charset=us-ascii\r\n\r\n", html,
                                       MIME_PART_BODY, MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY, "\r\n--b\r\n"));
    ASSERT_EQ(NOERROR, qxmime::addPart(note, "", "", MIME_PART_EPILOG, MIME_PART_HAS_BOUNDARY, "\r\n--b--\r\n"));
    bindMime();
  }

  fs::path work;
  fs::path previous;
  OmbryRTItem* item = nullptr;
};

}  // namespace qxexport
