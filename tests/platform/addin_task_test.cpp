/*
 * The add-in task calls: status lines and defaults, stop requests (a file
 * per process id, raised from outside or by a signal handler), the idle
 * delay, and the start-up calls of a task program with their failures.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/standin/addin_task.h"
#include "platform/status.h"
#include "support/test_env.h"

namespace platform_addin_task_test {

namespace {

// Tests only that the path is there (F_OK), not that it can be read, which is enough because a
// stop request counts by its file's existence.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A stop request and the idle override outlast a single test, so the request is removed at both
// ends and the override is put back to -1, which means none. TearDown also runs after a fatal
// assertion, so a test that breaks off halfway cannot stop the next one.
class AddInStopRequest : public ::testing::Test {
 protected:
  void SetUp() override { qxp::removeStopRequest(); }
  void TearDown() override {
    qxp::removeStopRequest();
    qxp::setIdleDelayOverride(-1);
  }
};

TEST_F(AddInStopRequest, AFileNamedByThisProcessIdAsksThisProcessOnly) {
  const std::string own = qxp::stopRequestPath(getpid());
  EXPECT_EQ(qxtest::dataDir() + "/qxstop." + std::to_string(getpid()), own);
  // The next process id serves only as a number other than our own; no such process has to exist.
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // check below.
  std::ofstream(qxp::stopRequestPath(getpid() + 1)).put('x');
  EXPECT_FALSE(AddInShouldTerminate()) << "another process's request";
  std::ofstream(own).put('x');
  EXPECT_TRUE(AddInShouldTerminate());
  qxp::removeStopRequest();
  EXPECT_FALSE(AddInShouldTerminate());
  EXPECT_FALSE(exists(own));
  EXPECT_TRUE(exists(qxp::stopRequestPath(getpid() + 1))) << "only this process's own request is removed";
  unlink(qxp::stopRequestPath(getpid() + 1).c_str());
}

void raise_from_handler(int) { qxp::raiseStopRequest(); }

TEST_F(AddInStopRequest, ASignalHandlerRaisesTheRequestAsAFile) {
  ASSERT_EQ(NOERROR, AddInSDKInit(0, nullptr));
  struct sigaction action = {}, previous = {};
  action.sa_handler = raise_from_handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
  // raise returns only after the handler has run on this thread, so the checks below need no wait.
  raise(SIGUSR1);
  // The old handler goes back before the expectations, so SIGUSR1 is restored whatever they find.
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(exists(qxp::stopRequestPath(getpid())));
  EXPECT_TRUE(AddInShouldTerminate());
}

// Three cases share one long delay of 600000 ms, ten minutes, so a delay that fails to end early
// shows up as a hanging run. An overridden delay runs out normally with NOERROR; a raised request
// ends it with another status.
TEST_F(AddInStopRequest, IdleDelayEndsAtOnceOrAsSoonAsARequestIsRaised) {
  qxp::setIdleDelayOverride(0);
  EXPECT_EQ(NOERROR, AddInIdleDelay(600000)) << "the override shortens every delay";
  // With the override still at 0 the delays below would end at once by themselves and prove
  // nothing about requests.
  qxp::setIdleDelayOverride(-1);

  qxp::setTerminationRequested(true);
  EXPECT_NE(NOERROR, AddInIdleDelay(600000));
  // The flag must be cleared first, or the last case would end because of it and not because of
  // the request raised 30 ms later by the other thread.
  qxp::setTerminationRequested(false);

  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    qxp::raiseStopRequest();
  });
  EXPECT_NE(NOERROR, AddInIdleDelay(600000));
  // A std::thread destroyed while still joinable ends the program, so the check above is an
  // EXPECT, which always lets this line run.
  stopper.join();
}

TEST(AddInStatusLine, TheDefaultLineCanBeReplacedAndKeepsTheLatestText) {
  HMODULE module = 0;
  HSTATUSLINE line = 0;
  AddInQueryDefaults(&module, &line);
  EXPECT_NE(0u, module);
  EXPECT_NE(0u, line);
  AddInDeleteStatusLine(line);
  const HSTATUSLINE own = AddInCreateStatusLine("Quillonex");
  EXPECT_NE(0u, own);
  // The first line was deleted just before, so this also shows that its handle is not handed out
  // again at once.
  EXPECT_NE(line, own);
  AddInSetDefaults(module, own);
  HMODULE again = 0;
  HSTATUSLINE current = 0;
  AddInQueryDefaults(&again, &current);
  EXPECT_EQ(module, again);
  EXPECT_EQ(own, current);
  AddInSetStatusText("QXCorvale: Ready.");
  EXPECT_EQ("QXCorvale: Ready.", qxp::addInStatusText());
  AddInDeleteStatusLine(own);
}

TEST(AddInStartUp, EachCallCanBeMadeToFailOnce) {
  char* argv[] = {const_cast<char*>("qxcorvale"), nullptr};
  int argc = 1;
  char** args = argv;
  HMODULE module = 0;
  const struct {
    const char* name;
    std::function<STATUS()> call;
  } calls[] = {
      {"NotesInitExtended", [&] { return NotesInitExtended(argc, argv); }},
      {"NotesSDKMAINCommandLineBegin", [&] { return NotesSDKMAINCommandLineBegin(argc, argv, &argc, &args); }},
      {"NotesSDKMAINInit", [&] { return NotesSDKMAINInit(nullptr, argc, argv, 0, 0); }},
      {"AddInSDKInit", [&] { return AddInSDKInit(argc, argv); }},
      {"NotesInitModule", [&] { return NotesInitModule(&module, nullptr, nullptr); }},
  };
  // Each entry runs three times: a plain success, the armed failure, and a success again. The
  // lambdas capture by reference, so the calls share argc, args and module, and the module checked
  // after the loop was filled in by the last entry.
  for (const auto& c : calls) {
    EXPECT_EQ(NOERROR, c.call()) << c.name;
    qxp::failStartupCall(c.name, ERR_MEMORY);
    EXPECT_EQ(ERR_MEMORY, c.call()) << c.name;
    EXPECT_EQ(NOERROR, c.call()) << c.name << " fails once only";
  }
  EXPECT_NE(0u, module);
  EXPECT_EQ(ERR_CONFLICT, AddInSDKTerm(ERR_CONFLICT));
}

TEST(AddInStartUp, NotesInitExtendedNeedsTheDataDirectory) {
  const std::string kept = qxtest::dataDir();
  setenv("QX_DATA_DIRECTORY", (kept + "/missing").c_str(), 1);
  const STATUS status = NotesInitExtended(0, nullptr);
  // The variable is restored before anything is checked, and the second NotesInitExtended then
  // succeeds, so the directory is looked up on each call and not remembered from the first.
  setenv("QX_DATA_DIRECTORY", kept.c_str(), 1);
  EXPECT_EQ(ERR_NO_DATA_DIRECTORY, status);
  EXPECT_EQ(NOERROR, NotesInitExtended(0, nullptr));

  char message[256];
  EXPECT_EQ(ERR_NO_DATA_DIRECTORY, NotesSDKMAINInitError(status, message, 255));
  EXPECT_STREQ("The data directory does not exist", message);
  EXPECT_EQ(ERR_NO_DATA_DIRECTORY, NotesSDKMAINInitError(status | STS_DISPLAYED, message, 255))
      << "the value is the error code, without the displayed mark";
  char small[8];
  // The return value is the length of the text: a buffer of 8 holds 7 characters and the
  // terminating zero, so the longer message is cut to 7.
  EXPECT_EQ(7, NotesSDKMAINError(ERR_MEMORY, small, sizeof small));
}

}  // namespace

}  // namespace platform_addin_task_test
