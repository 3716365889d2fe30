/*
 * The hook library runs on threads that the platform starts, some with
 * small stacks: every fixture body renders as HTML, as wrapped text and as
 * a MIME message on a thread with a 64 KB stack, and comes out as it does
 * on the test's own thread.
 */
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/session/record_fixture.h"
#include "support/fixture_files.h"

namespace render_small_stack_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define QX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_TEST_ASAN 1
#endif
#endif

/* The stack the platform's smallest threads have; the address sanitizer's
 * frames are several times larger. */
#ifdef QX_TEST_ASAN
constexpr size_t kSmallStack = 1024 * 1024;
#else
constexpr size_t kSmallStack = 64 * 1024;
#endif

/* Runs fn on a thread of its own with a stack of the given size; false
 * when the thread could not be made. */
bool onThreadWithStack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, bytes) == 0;
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ok = ok && pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  return ok && pthread_join(thread, nullptr) == 0;
}

/* The message in the file, but the lines that carry the time it was made. */
std::string readMessage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out, line;
  while (std::getline(in, line))
    if (line.rfind("From ", 0) != 0 && line.rfind("Date: ", 0) != 0) out += line + "\n";
  return out;
}

class SmallStackTest : public qxrecords::RecordFixture {
 protected:
  /* The body rendered every way the test looks at, one text per way. */
  std::vector<std::string> renderAll(const std::string& file) {
    std::vector<std::string> out;
    const char* const htmlOptions[] = {"", "Charset=UTF-8 MaxLineLength=76", "ContentTransferEncoding=quoted-printable", "Generation=1 AddNewlines=1",
                                       "UsePTags=1 CSSBorders=1"};
    for (const char* options : htmlOptions) {
      OmbryRTItem* body = newItem("Body");
      auto* chunk = new OmbryRTChunk(session.get(), body);
      char* html = chunk->GenerateHTML("", "HTML", options, (WORD)strlen(options), nullptr, nullptr,
                                       (QueryLinkDataProc) nullptr);
      out.push_back(html != nullptr ? html : "(none)");
      if (html != nullptr) OmbryDeallocatePtr(session.get(), html);
      char* text = chunk->GenerateHTML("", "Text", options, (WORD)strlen(options), nullptr, nullptr,
                                       (QueryLinkDataProc) nullptr);
      out.push_back(text != nullptr ? text : "(none)");
      if (text != nullptr) OmbryDeallocatePtr(session.get(), text);
      delete chunk;
      delete body;
    }
    for (const char* mimeOptions : {"", "QuotedPrintable=Yes Charset=UTF-8", "MaxLineLength=200 QuotedPrintable=Yes"}) {
      OmbryRTItem* body = newItem("Body");
      std::remove(file.c_str());
      const STATUS st = body->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", mimeOptions, 0, "", 0, nullptr);
      out.push_back(std::to_string(st) + "\n" + readMessage(file));
      delete body;
    }
    return out;
  }
};

TEST_F(SmallStackTest, EveryFixtureRendersOnAThreadWithA64KBStackAsOnTheTestsOwn) {
  const std::filesystem::path folder = std::filesystem::path(qxtest::fixturePath("cd/long-body.cd")).parent_path();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".cd") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 9u);
  const std::string file = tempDir + "/small-stack.eml";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> bytes = qxtest::readFixture("cd/" + name);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
    const std::vector<std::string> here = renderAll(file);
    std::vector<std::string> there;
    ASSERT_TRUE(onThreadWithStack(kSmallStack, [&] { there = renderAll(file); }));
    ASSERT_EQ(here.size(), there.size());
    for (size_t i = 0; i < here.size(); ++i) EXPECT_EQ(here[i], there[i]) << "rendering " << i;
    // The plain message is whole: it ends with its closing boundary.
    const std::string& message = here[here.size() - 3];
    EXPECT_EQ(0u, message.find("0\n")) << message;
    EXPECT_NE(std::string::npos, message.find("<html><body>")) << message;
    const size_t end = message.rfind("_--\n");
    ASSERT_NE(std::string::npos, end) << message;
    EXPECT_EQ(std::string::npos, message.find_first_not_of('\n', end + 4)) << message;
  }
}

}  // namespace
}  // namespace render_small_stack_test
