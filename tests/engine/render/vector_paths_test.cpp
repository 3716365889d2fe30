/*
 * The renderer's byte scans have a plain path, an SSE2 path and an AVX2
 * path, chosen once per process (QX_VECTOR_PATH lowers it). Every path
 * gives the plain path's bytes: every fixture body, texts of every length
 * around the vector blocks' edges in several scripts, and every byte value
 * at every place of a 64-byte block, rendered as HTML, wrapped and
 * quoted-printable, as text and as a MIME message, each path in a process
 * of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/record_fixture.h"
#include "engine/session/vector_path.h"
#include "platform/nls.h"
#include "support/fixture_files.h"

namespace render_vector_paths_test {
namespace {

TEST(VectorPath, AnAskedPathIsTakenOnlyWhereTheProcessorHasIt) {
  struct Case {
    const char* asked;
    VectorPath best;
    VectorPath got;
  } cases[] = {{nullptr, kVectorAvx2, kVectorAvx2}, {"scalar", kVectorAvx2, kVectorScalar},
               {"SSE2", kVectorAvx2, kVectorSse2},   {"avx2", kVectorAvx2, kVectorAvx2},
               {"avx2", kVectorSse2, kVectorSse2},   {"sse2", kVectorScalar, kVectorScalar},
               {"fast", kVectorAvx2, kVectorAvx2},   {"", kVectorSse2, kVectorSse2}};
  for (const Case& c : cases)
    EXPECT_EQ(c.got, ChooseVectorPath(c.asked, c.best)) << (c.asked ? c.asked : "(unset)") << " " << c.best;
}

/* Text in the platform's character set. */
std::string lmbcs(const std::string& utf8) {
  std::vector<char> out(utf8.size() * 3 + 16);
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(),
                             (WORD)out.size());
  return std::string(out.data(), n);
}

/* n bytes of UTF-8 text from the sample, repeated, cut at a whole
 * character. */
std::string ofLength(const std::string& sample, size_t n) {
  std::string out;
  size_t at = 0;
  while (out.size() < n) {
    size_t length = 1;
    const unsigned char c = (unsigned char)sample[at];
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    if (out.size() + length > n) break;
    out.append(sample, at, length);
    at = (at + length) % sample.size();
  }
  return out;
}

class VectorPathsTest : public qxrecords::RecordFixture {
 protected:
  void setBody(const std::vector<unsigned char>& bytes) {
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
  }
  void setText(const std::string& text) {
    qxcdkit::RecordBuilder b;
    b.paragraph().text(text);
    const std::vector<BYTE>& bytes = b.bytes();
    setBody(std::vector<unsigned char>(bytes.begin(), bytes.end()));
  }
  /* The body rendered in the given ways, one text. */
  std::string render(const std::vector<const char*>& htmlOptions, bool mime) {
    std::string out;
    for (const char* options : htmlOptions) {
      for (const char* kind : {"HTML", "Text"}) {
        OmbryRTItem* body = newItem("Body");
        auto* chunk = new OmbryRTChunk(session.get(), body);
        char* text = chunk->GenerateHTML("", kind, options, (WORD)strlen(options), nullptr, nullptr,
                                         (QueryLinkDataProc) nullptr);
        out += std::string("\n### ") + kind + " " + options + "\n" + (text != nullptr ? text : "(none)");
        if (text != nullptr) OmbryDeallocatePtr(session.get(), text);
        delete chunk;
        delete body;
      }
    }
    if (mime) {
      const std::string file = tempDir + "/paths.eml";
      OmbryRTItem* body = newItem("Body");
      std::remove(file.c_str());
      const STATUS st =
          body->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "QuotedPrintable=Yes Charset=UTF-8", 0, "", 0,
                             nullptr);
      out += "\n### MIME " + std::to_string(st) + "\n";
      std::ifstream in(file, std::ios::binary);
      std::string line;
      // Less the lines that carry the time the message was made.
      while (std::getline(in, line))
        if (line.rfind("From ", 0) != 0 && line.rfind("Date: ", 0) != 0) out += line + "\n";
      delete body;
    }
    return out;
  }
  /* Everything this test renders, on the path of this process. */
  std::string renderEverything() {
    // One note id in every process: the message's headers and boundaries
    // carry it.
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    oid.File.Innards[0] = 0x11111111;
    oid.File.Innards[1] = 0x22222222;
    oid.Note.Innards[0] = 0x33333333;
    oid.Note.Innards[1] = 0x44444444;
    NSFNoteSetInfo(note, _NOTE_OID, &oid);
    std::string out;
    const std::vector<const char*> all = {"", "Charset=UTF-8 MaxLineLength=76",
                                          "ContentTransferEncoding=quoted-printable", "Generation=1 AddNewlines=1"};
    const std::filesystem::path folder =
        std::filesystem::path(qxtest::fixturePath("cd/long-body.cd")).parent_path();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().extension() == ".cd") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      setBody(qxtest::readFixture("cd/" + name));
      out += "\n## " + name + render(all, true);
    }
    const std::vector<const char*> some = {"ContentTransferEncoding=quoted-printable MaxLineLength=76"};
    const char* const samples[] = {
        "The quick brown fox = From the <b>bar</b> & \"baz\"; ok\tend ",
        "Fête à l'œil: Ça, déjà vu, Müller straße. ",
        "Съешь же ещё этих мягких французских булок. ",
        "漢字とかなの文章、中文的句子。한국어 문장. ",
        "=\r\n=3D F\nFrom x=y<a href=\"u?a=1&b=2\">l</a>\r",
        "emoji \xF0\x9F\x98\x80 and \xE2\x82\xAC signs ",
    };
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 70; ++n) lengths.push_back(n);
    for (size_t edge : {256u, 512u, 1024u, 4096u})
      for (size_t n = edge - 1; n <= edge + 1; ++n) lengths.push_back(n);
    for (const char* sample : samples)
      for (size_t n : lengths) {
        setText(lmbcs(ofLength(sample, n)));
        out += "\n## " + std::to_string(n) + render(some, true);
      }
    // Every byte value at every place of a 64-byte block.
    std::string bytes;
    for (int c = 1; c < 256; ++c) bytes += (char)c;
    for (size_t shift = 0; shift < 64; ++shift) {
      setText(std::string(shift, 'a') + bytes);
      out += "\n## bytes " + std::to_string(shift) + render(some, false);
    }
    return out;
  }
};

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/* Where two texts first differ, with the bytes around it. */
std::string firstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = at > 80 ? at - 80 : 0;
  return "first difference at byte " + std::to_string(at) + "\nscalar: ..." + a.substr(from, 200) +
         "\nthis path: ..." + b.substr(from, 200);
}

TEST_F(VectorPathsTest, EveryPathGivesThePlainPathsBytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* asked = getenv("QX_VECTOR_PATH");
  const std::string before = asked != nullptr ? asked : "";
  // The children start the program again through the test library, whose
  // own containers are not annotated for the address sanitizer.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asanBefore = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (asanBefore + ":detect_container_overflow=0").c_str(), 1);
  std::vector<std::string> outputs;
  for (const char* path : {"scalar", "sse2", "avx2"}) {
    const std::string file = qxtest::dataDir() + "/vector-path-" + path + ".out";
    std::remove(file.c_str());
    setenv("QX_VECTOR_PATH", path, 1);
    // A process of its own: the path is chosen once per process.
    EXPECT_EXIT(
        {
          std::ofstream(file, std::ios::binary) << renderEverything();
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    outputs.push_back(readWhole(file));
  }
  setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
  if (asked != nullptr) setenv("QX_VECTOR_PATH", before.c_str(), 1);
  else unsetenv("QX_VECTOR_PATH");
  ASSERT_GT(outputs[0].size(), 100000u);
  EXPECT_TRUE(outputs[1] == outputs[0]) << "SSE2: " << firstDifference(outputs[0], outputs[1]);
  EXPECT_TRUE(outputs[2] == outputs[0]) << "AVX2: " << firstDifference(outputs[0], outputs[2]);
}

}  // namespace
}  // namespace render_vector_paths_test
