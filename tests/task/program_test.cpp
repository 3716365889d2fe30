/*
 * The qxcorvale program in its own process: the runtime start-up and its
 * failures on standard output with main's exit values, a stop request from
 * outside, and SIGTERM with QUILSignalHandling.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/addin_task.h"
#include "support/command_run.h"
#include "support/sanitizer.h"
#include "support/test_env.h"
#include "task/task_run.h"

namespace task_program_test {

namespace {

using qxtasktest::Program;

bool caught(unsigned long long mask, int signalNumber) { return (mask >> (signalNumber - 1)) & 1; }

class TaskProgram : public ::testing::Test {
 protected:
  void SetUp() override { qxtest::writeNotesIni({"QUILDebug=1"}); }
};

TEST_F(TaskProgram, AStopRequestFromOutsideEndsTheMonitorWithExitZero) {
  Program program({}, {});
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(program.waitForLog("QXCorvale: Program started"));
  std::ofstream(qxp::stopRequestPath(program.pid())).put('\n');
  EXPECT_EQ(0, program.wait());
  EXPECT_NE(std::string::npos, program.log().find("QXCorvale: Monitor manager shutdown"));
  EXPECT_NE(0, access(qxp::stopRequestPath(program.pid()).c_str(), F_OK)) << "removed at exit";
  EXPECT_EQ("", program.out());
}

TEST_F(TaskProgram, AFailedRuntimeStartIsShownOnStandardOutput) {
  Program program({}, {"QX_FAIL_STARTUP=NotesInitExtended:263"});
  EXPECT_EQ(ERR_MEMORY & 0xFF, program.wait()) << "main returns the error's value";
  EXPECT_EQ("\r\nInsufficient memory\r\n\r\n", program.out());
  EXPECT_EQ("", program.log());
}

TEST_F(TaskProgram, AnAlreadyDisplayedFailureIsNotShownAgain) {
  Program program({}, {"QX_FAIL_STARTUP=NotesInitExtended:" + std::to_string(0x8000 | ERR_MEMORY)});
  EXPECT_EQ(ERR_MEMORY & 0xFF, program.wait());
  EXPECT_EQ("", program.out());
}

TEST_F(TaskProgram, WithoutADataDirectoryTheRuntimeDoesNotStart) {
  Program program({}, {"QX_DATA_DIRECTORY=" + qxtest::dataDir() + "/missing"});
  EXPECT_EQ(ERR_NO_DATA_DIRECTORY & 0xFF, program.wait());
  EXPECT_EQ("\r\nThe data directory does not exist\r\n\r\n", program.out());
}

TEST_F(TaskProgram, FailedStartsOfTheProgramAndTheAddIn) {
  const struct {
    const char* call;
    int exit;
    const char* out;
  } cases[] = {
      {"NotesSDKMAINInit", 255, ""},
      {"NotesSDKMAINCommandLineBegin", ERR_MEMORY & 0xFF, "\r\nInsufficient memory\r\n\r\n"},
      {"AddInSDKInit", 255, "\r\nInsufficient memory\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Program program({}, {std::string("QX_FAIL_STARTUP=") + c.call + ":263"});
    EXPECT_EQ(c.exit, program.wait()) << c.call;
    EXPECT_EQ(c.out, program.out()) << c.call;
    EXPECT_EQ("", program.log()) << c.call << ": the task did not run";
  }
}

TEST_F(TaskProgram, SigtermWithSignalHandlingEndsTheTaskThroughItsCleanup) {
  qxtest::writeNotesIni({"QUILDebug=1", "QUILSignalHandling=1"});
  Program program({}, {});
  ASSERT_TRUE(program.waitForLog("QXCorvale: Program started"));
  const unsigned long long mask = program.caughtSignals();
  EXPECT_TRUE(caught(mask, SIGTERM));
  EXPECT_TRUE(caught(mask, SIGINT));
  EXPECT_TRUE(caught(mask, SIGFPE));
  // The address sanitizer catches SIGSEGV itself.
  if (!QXTEST_ADDRESS_SANITIZER) EXPECT_FALSE(caught(mask, SIGSEGV)) << "level 1 leaves SIGSEGV to the system";
  kill(program.pid(), SIGTERM);
  EXPECT_EQ(0, program.wait());
  EXPECT_NE(std::string::npos, program.log().find("QXCorvale: Monitor manager shutdown"));
  EXPECT_NE(0, access(qxp::stopRequestPath(program.pid()).c_str(), F_OK));
}

TEST_F(TaskProgram, SigintAtLevelTwoStopsTooAndSigsegvIsHandled) {
  qxtest::writeNotesIni({"QUILDebug=1", "QUILSignalHandling=2"});
  Program program({}, {});
  ASSERT_TRUE(program.waitForLog("QXCorvale: Program started"));
  EXPECT_TRUE(caught(program.caughtSignals(), SIGSEGV));
  kill(program.pid(), SIGINT);
  EXPECT_EQ(0, program.wait());
  EXPECT_NE(std::string::npos, program.log().find("QXCorvale: Monitor manager shutdown"));
}

TEST_F(TaskProgram, WithoutSignalHandlingSigtermEndsTheProcessAsUsual) {
  Program program({}, {});
  ASSERT_TRUE(program.waitForLog("QXCorvale: Program started"));
  EXPECT_FALSE(caught(program.caughtSignals(), SIGTERM));
  kill(program.pid(), SIGTERM);
  EXPECT_EQ(-1, program.wait());
  EXPECT_EQ(SIGTERM, program.signal());
}

}  // namespace

}  // namespace task_program_test
