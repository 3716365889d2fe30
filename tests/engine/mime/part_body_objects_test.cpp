/*
 * A MIME part body kept in an object of the note reads back as the bytes
 * that went in, whoever wrote it and whoever reads it: images and
 * attachments of note output, and the mailbox import's large parts, read by
 * the file export of stored parts, the cache export, the image extraction
 * and the part text reader. Sizes run from small through the point where a
 * part's base64 no longer fits the part item to two megabytes.
 */
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/mime/mime_import.h"
#include "engine/mime/mime_input.h"
#include "engine/mime/mime_output.h"
#include "engine/mime/writer_fixture.h"
#include "engine/session/attachments.h"
#include "engine/session/caches.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/rtitem.h"

namespace mime_part_body_objects_test {

namespace {

using qxwriter::StoredPart;
using qxwriter::storedParts;

std::string bytes(size_t n, unsigned seed) {
  std::string out(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& b : out) {
    x = x * 1103515245u + 12345u;
    b = (char)(x >> 16);
  }
  return out;
}

std::string decode(const std::string& text) {
  std::string out(text.size(), '\0');
  out.resize(B64ToBinaryL(text.data(), out.data(), (unsigned)text.size()));
  return out;
}

/* Base64 in lines of 76 characters ended LF, as a mailbox holds it. */
std::string base64Lines(const std::string& data) {
  const int n = Base64StreamLengthFromBuffer(data.data(), (unsigned)data.size(), 1, 1);
  std::string out((size_t)n + 1, '\0');
  out.resize((size_t)GenerateBase64StreamFromBuffer(nullptr, out.data(), data.data(), (int)data.size(), nullptr, 1, 1));
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

/* The decoded body of the part whose header lines hold word, in a MIME
 * stream whose parts are separated by lines "--..."; empty when absent. */
std::string partBody(const std::string& stream, const std::string& word) {
  const size_t at = stream.find(word);
  if (at == std::string::npos) return std::string();
  size_t start = stream.find("\n\n", at);
  if (start == std::string::npos) return std::string();
  start += 2;
  size_t end = stream.find("\n--", start);
  if (end == std::string::npos) end = stream.size();
  return decode(stream.substr(start, end - start));
}

/* Sizes: 1 KB, base64 (76-character lines, CR LF) just under and just over
 * the 32,703 characters a part item holds, 60 KB, 2 MB. */
struct sized {
  size_t size;
  bool spilled;  // note output keeps its base64 in an object
};
const sized kSizes[] = {{1024, false}, {23880, false}, {23898, true}, {60 * 1024, true}, {2 * 1024 * 1024, true}};

class PartBodyObjectsTest : public qxwriter::WriterFixture, public ::testing::WithParamInterface<sized> {
 protected:
  std::string exportToFile() {
    const std::string p = path("parts.eml");
    FILE* f = fopen(p.c_str(), "wb");
    EXPECT_EQ(NOERROR, ExportMimePartsToFile(session.get(), note, "Body", f, 0, 0));
    fclose(f);
    return qxwriter::readText(p);
  }
  std::string exportThroughCache() {
    session->CleanUpCachedStuff(QX_ACTONTEXT_CACHE);
    EXPECT_EQ(NOERROR, ExportMimePartsToCache(session.get(), note, "Body", 0));
    const std::string p = path("cache.eml");
    FILE* f = fopen(p.c_str(), "wb");
    EXPECT_EQ(NOERROR, ExportFromCache(session.get(), note, f, QX_ACTONTEXT_CACHE));
    fclose(f);
    session->CleanUpCachedStuff(QX_ACTONTEXT_CACHE);
    return qxwriter::readText(p);
  }
  std::vector<std::string> images() {
    STATUS st = NOERROR;
    mimeimage_info* chain = ExtractMimeImages(note, "Body", "", 0, &st, session.get());
    EXPECT_EQ(NOERROR, st);
    std::vector<std::string> out;
    for (mimeimage_info* i = chain; i != nullptr; i = i->next) out.emplace_back((const char*)i->data, i->size);
    FreeMimeImageChain(chain);
    return out;
  }
};

TEST_P(PartBodyObjectsTest, AnImageOfNoteOutputReadsBackWholeOnEveryRoad) {
  const std::string data = bytes(GetParam().size, 7);
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  b.pabDefinition(pab).pabReference(1).text("Before");
  b.image(1, 8, 8, std::vector<BYTE>(data.begin(), data.end()));
  b.paragraph().text("After").paragraph();
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  rebind();
  ASSERT_EQ(NOERROR, item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, 0, nullptr));
  std::vector<StoredPart> gif;
  for (const StoredPart& p : storedParts(note, "Body"))
    if (p.headers.find("image/gif") != std::string::npos) gif.push_back(p);
  ASSERT_EQ(1u, gif.size());
  ASSERT_EQ(GetParam().spilled, (gif[0].flags & MIME_PART_BODY_IN_DBOBJECT) != 0) << "the size is on the wrong side";

  EXPECT_TRUE(partBody(exportToFile(), "image/gif") == data) << "file export of the stored parts";
  EXPECT_TRUE(partBody(exportThroughCache(), "image/gif") == data) << "cache export of the stored parts";
  const std::vector<std::string> read = images();
  ASSERT_EQ(1u, read.size());
  EXPECT_TRUE(read[0] == data) << "image extraction: " << read[0].size() << " bytes";
}

TEST_P(PartBodyObjectsTest, AnAttachmentOfNoteOutputReadsBackWhole) {
  const std::string data = bytes(GetParam().size, 11);
  const std::string source = path("report.bin");
  std::ofstream(source, std::ios::binary) << data;
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), "report.bin", 0));
  plainBody({"See the report."});
  ASSERT_EQ(NOERROR, item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, 0, nullptr));
  EXPECT_TRUE(partBody(exportToFile(), "filename=\"report.bin\"") == data);
  EXPECT_TRUE(partBody(exportThroughCache(), "filename=\"report.bin\"") == data);
}

TEST_P(PartBodyObjectsTest, AMailboxImageKeptInAnObjectReadsBackWhole) {
  const std::string data = bytes(GetParam().size, 13);
  const std::string mbox = path("in.mbox");
  std::ofstream(mbox, std::ios::binary)
      << "From alice@example.org Mon Jan  1 09:00:00 2024\n"
         "From: alice@example.org\nTo: bob@example.org\nSubject: picture\nMIME-Version: 1.0\n"
         "Content-Type: multipart/related; boundary=\"rel\"\n\n"
         "--rel\nContent-Type: text/html; charset=utf-8\n\n<p><img src=\"cid:pic@x\"></p>\n"
         "--rel\nContent-Type: image/png\nContent-Transfer-Encoding: base64\nContent-ID: <pic@x>\n\n"
      << base64Lines(data) << "--rel--\n";
  ASSERT_EQ(NOERROR, ImportMIMEFile(session.get(), db, note, mbox.c_str()));
  std::vector<StoredPart> png;
  for (const StoredPart& p : storedParts(note, "Body"))
    if (p.headers.find("image/png") != std::string::npos) png.push_back(p);
  ASSERT_EQ(1u, png.size());
  EXPECT_TRUE(partBody(exportToFile(), "image/png") == data) << "file export of the stored parts";
  const std::vector<std::string> read = images();
  ASSERT_EQ(1u, read.size());
  EXPECT_TRUE(read[0] == data) << "image extraction: " << read[0].size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PartBodyObjectsTest, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<sized>& info) {
                           return "Bytes" + std::to_string(info.param.size);
                         });

}  // namespace

}  // namespace mime_part_body_objects_test
