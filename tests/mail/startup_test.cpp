/*
 * Start-up pieces that need no fresh process: the process classes, the
 * program-name helpers and the process lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "mail/em_handler.h"
#include "mail/process_lock.h"
#include "mail/startup.h"

namespace mail_startup_test {

namespace {

struct ClassCase {
  const char* name;
  SWORD kit;
  const char* processClass;  // nullptr: excluded
};

class ClassifyProcessTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassifyProcessTest, FirstMatchingTestWins) {
  const char* got = classify_process(GetParam().name, GetParam().kit);
  if (GetParam().processClass == nullptr)
    EXPECT_EQ(got, nullptr) << GetParam().name;
  else
    EXPECT_STREQ(got, GetParam().processClass) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ClassifyProcessTest,
    ::testing::Values(ClassCase{"router", 2, "Router"}, ClassCase{"router", 1, nullptr},
                      ClassCase{"server", 2, "Server"}, ClassCase{"serverstat", 2, nullptr},
                      ClassCase{"serverST", 2, nullptr}, ClassCase{"http", 1, "HTTP"}, ClassCase{"http", 2, "HTTP"},
                      ClassCase{"http", 0, "HTTP"}, ClassCase{"httpserverst", 2, "HTTP"},
                      ClassCase{"traveler", 2, "Traveler"}, ClassCase{"traveler", 1, nullptr},
                      ClassCase{"notes2", 1, "Xpages"}, ClassCase{"lnotes", 1, "Client"},
                      ClassCase{"lnotes", 2, nullptr}, ClassCase{"ROUTER", 2, nullptr},
                      ClassCase{"qxtest_mail", 2, nullptr}));

TEST(ProgramName, NameWithoutPathAfterTheLastSeparator) {
  EXPECT_STREQ(QXFindNameWithoutPath("/opt/platform/bin/router"), "router");
  EXPECT_STREQ(QXFindNameWithoutPath("C:\\platform\\nhttp.exe"), "nhttp.exe");
  EXPECT_STREQ(QXFindNameWithoutPath("a\\b/c"), "c");
  EXPECT_STREQ(QXFindNameWithoutPath("plain"), "plain");
  EXPECT_STREQ(QXFindNameWithoutPath("dir/"), "");
}

TEST(ProgramName, TheRunningExecutableIsNamed) {
  char buffer[1024];
  ASSERT_EQ(QXGetProcessName(buffer, sizeof buffer), 1);
  EXPECT_STREQ(QXFindNameWithoutPath(buffer), "qxtest_mail");
  char tiny[4];
  ASSERT_EQ(GetNameOfProcess(tiny, sizeof tiny), 1);
  EXPECT_EQ(strlen(tiny), 3u);
}

TEST(ProcessLock, ACallBackIntoTheLibraryOnTheSameThreadGoesOn) {
  QXProcessLockGuard outer;
  EMRECORD record{};
  record.EId = EM_NSFNOTEUPDATEMAILBOX;
  EXPECT_EQ(EMHandlerProc(&record), ERR_EM_CONTINUE);
  CleanUp();  // takes the lock again; nothing was registered here
  QXProcessLockGuard inner;
}

TEST(ProcessLock, AnEventOnAnotherThreadWaitsForTheOneRunning) {
  std::unique_lock<std::recursive_mutex> held(qx_process_lock());
  std::atomic<bool> released{false};
  // The other thread's event ends only after the lock is given up: it
  // notes whether that had happened when its handler returned.
  auto other = std::async(std::launch::async, [&released] {
    EMRECORD record{};
    record.EId = EM_MAILSENDNOTE;
    const STATUS status = EMHandlerProc(&record);
    return std::make_pair(status, released.load());
  });
  // Time for the other thread to reach the lock; nothing is asserted on
  // how far it got.
  other.wait_for(std::chrono::milliseconds(100));
  released.store(true);
  held.unlock();
  const auto [status, afterRelease] = other.get();
  EXPECT_EQ(status, ERR_EM_CONTINUE);
  EXPECT_TRUE(afterRelease) << "the event ran while another held the lock";
}

}  // namespace

}  // namespace mail_startup_test
