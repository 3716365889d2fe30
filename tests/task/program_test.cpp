/*
 * The qxcorvale program in its own process: the runtime start-up and its
 * failures on standard error with exit status 1, --help, a stop request
 * from outside, and SIGTERM with QUILSignalHandling.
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

#include "platform/standin/addin_task.h"
#include "support/command_run.h"
#include "support/sanitizer.h"
#include "support/test_env.h"
#include "task/task_run.h"

namespace task_program_test {

namespace {

using qxtasktest::Program;

// Signal n is bit n - 1 of the mask: SIGTERM, 15 on Linux, is bit 14, so a mask of 0x4000 holds
// just that one.
bool caught(unsigned long long mask, int signalNumber) { return (mask >> (signalNumber - 1)) & 1; }

class TaskProgram : public ::testing::Test {
 protected:
  // No QUILSignalHandling line here, so the program starts with it unset. Tests that need it write
  // notes.ini again before they create their Program.
  void SetUp() override { qxtest::writeNotesIni({"QUILDebug=1"}); }
};

TEST_F(TaskProgram, AStopRequestFromOutsideEndsTheMonitorWithExitZero) {
  Program program({}, {});
  // The pid stays -1 when the spawn fails, and the path of the stop request is built from it.
  ASSERT_GT(program.pid(), 0);
  // The request has to come after the start: the add-in start-up withdraws stop requests already
  // present for its process.
  ASSERT_TRUE(program.waitForLog("QXCorvale: Program started"));
  // The temporary stream closes at the end of this statement, so the request is fully written
  // before the wait begins.
  std::ofstream(qxp::stopRequestPath(program.pid())).put('\n');
  EXPECT_EQ(0, program.wait());
  EXPECT_NE(std::string::npos, program.log().find("QXCorvale: Monitor manager shutdown"));
  EXPECT_NE(0, access(qxp::stopRequestPath(program.pid()).c_str(), F_OK)) << "removed at exit";
  EXPECT_EQ("", program.out());
}

// A failed start exits 1, whatever its status: the status itself, cut to 8
// bits by the shell, could read as success (512, 1024) or as anything.
TEST_F(TaskProgram, FailedStartsExitOneWithTheStatusOnStandardError) {
  // 512 is 2 * 256 and 1024 is 4 * 256, so their low 8 bits are 0; 263 would leave 7. For the
  // first two only the tail with the number is compared, not the message text.
  const struct {
    const char* call;
    STATUS status;
    const char* err;
  } cases[] = {
      {"NotesInitExtended", ERR_MEMORY, "qxcorvale: cannot start: Insufficient memory (status 263)\n"},
      {"NotesInitExtended", 512, "(status 512)\n"},
      {"NotesInitExtended", 1024, "(status 1024)\n"},
      {"NotesSDKMAINInit", ERR_MEMORY, "qxcorvale: cannot start: Insufficient memory (status 263)\n"},
      {"NotesSDKMAINCommandLineBegin", ERR_MEMORY, "qxcorvale: cannot start: Insufficient memory (status 263)\n"},
      {"AddInSDKInit", ERR_MEMORY, "qxcorvale: cannot start: Insufficient memory (status 263)\n"},
  };
  for (const auto& c : cases) {
    // The entry names the call and its status, as in QX_FAIL_STARTUP=NotesInitExtended:512. An
    // inherited variable of this name is dropped by the Program constructor, so it can't compete
    // with this one.
    Program program({}, {std::string("QX_FAIL_STARTUP=") + c.call + ":" + std::to_string(c.status)});
    EXPECT_EQ(1, program.wait()) << c.call << " " << c.status;
    // Read only after wait has returned, when the child has finished writing the file.
    const std::string err = program.err();
    EXPECT_NE(std::string::npos, err.find(c.err)) << c.call << ": " << err;
    EXPECT_EQ("", program.out()) << c.call;
    EXPECT_EQ("", program.log()) << c.call << ": the task did not run";
  }
}

TEST_F(TaskProgram, AnAlreadyDisplayedFailureIsNotShownAgain) {
  // Bit 0x8000 marks the error as already shown: 32768 + 263 gives status 33031. The exit status
  // must still be 1 although nothing is printed.
  Program program({}, {"QX_FAIL_STARTUP=NotesInitExtended:" + std::to_string(0x8000 | ERR_MEMORY)});
  EXPECT_EQ(1, program.wait());
  EXPECT_EQ("", program.out());
  EXPECT_EQ("", program.err());
}

TEST_F(TaskProgram, WithoutADataDirectoryTheRuntimeDoesNotStart) {
  // These entries stand ahead of the inherited environment, so a lookup that takes the first match
  // finds this directory and not the test's own.
  Program program({}, {"QX_DATA_DIRECTORY=" + qxtest::dataDir() + "/missing"});
  // 1107 is 4 * 256 + 83, which is where the 83 comes from.
  EXPECT_EQ(1, program.wait()) << "not 83, the status cut to 8 bits";
  EXPECT_EQ("qxcorvale: cannot start: The data directory does not exist (status 1107)\n", program.err());
  EXPECT_EQ("", program.out());
}

// Only these two words ask for help: any other word may be a database name.
TEST_F(TaskProgram, HelpPrintsTheOptionsAndDoesNotStartTheTask) {
  for (const char* word : {"--help", "-h"}) {
    Program program({word}, {});
    EXPECT_EQ(0, program.wait()) << word;
    const std::string out = program.out();
    // Each option is searched with a newline and two spaces before it, so it must begin a line of
    // the list; a mention inside another option's description does not count.
    for (const char* option : {"-dir:", "-bcc:", "-fmt:", "-jrn:", "-sendto:", "-targetdb:", "-scope:", "-archive",
                               "-convert", "-export", "-forward", "-load", "-mbox", "-dTEXT", "-vVIEW", "-start:",
                               "-skip:", "-max:", "-rN"})
      EXPECT_NE(std::string::npos, out.find("\n  " + std::string(option))) << word << " lacks " << option;
    EXPECT_EQ("", program.log()) << word << ": the task did not start";
    EXPECT_EQ("", program.err()) << word;
  }
}

TEST_F(TaskProgram, HelpThatCannotBeWrittenSaysWhy) {
  // Writes to /dev/full fail with ENOSPC. Only standard output goes there, so the message on
  // standard error still reaches the outcome.
  const qxtest::Outcome outcome =
      qxtest::run(qxtest::dataDir(), "{ " + qxtest::quoted(QXCORVALE_PROGRAM) + " --help > /dev/full; }");
  EXPECT_EQ(1, outcome.code);
  EXPECT_EQ("qxcorvale: --help: cannot write standard output: No space left on device\n", outcome.err);
}

TEST_F(TaskProgram, SigtermWithSignalHandlingEndsTheTaskThroughItsCleanup) {
  // Replaces the notes.ini of SetUp, and must do so before the program starts.
  qxtest::writeNotesIni({"QUILDebug=1", "QUILSignalHandling=1"});
  Program program({}, {});
  ASSERT_TRUE(program.waitForLog("QXCorvale: Program started"));
  // Taken while the program runs: once it has ended, the mask reads as 0 and the checks would say
  // nothing about its handlers.
  const unsigned long long mask = program.caughtSignals();
  EXPECT_TRUE(caught(mask, SIGTERM));
  EXPECT_TRUE(caught(mask, SIGINT));
  EXPECT_TRUE(caught(mask, SIGFPE));
  // The address sanitizer catches SIGSEGV itself.
  if (!QXTEST_ADDRESS_SANITIZER) EXPECT_FALSE(caught(mask, SIGSEGV)) << "level 1 leaves SIGSEGV to the system";
  kill(program.pid(), SIGTERM);
  // Exit 0 shows that the handler led to a normal end; a process killed by the signal would give
  // -1.
  EXPECT_EQ(0, program.wait());
  EXPECT_NE(std::string::npos, program.log().find("QXCorvale: Monitor manager shutdown"));
  EXPECT_NE(0, access(qxp::stopRequestPath(program.pid()).c_str(), F_OK));
}

TEST_F(TaskProgram, SigintAtLevelTwoStopsTooAndSigsegvIsHandled) {
  qxtest::writeNotesIni({"QUILDebug=1", "QUILSignalHandling=2"});
  Program program({}, {});
  ASSERT_TRUE(program.waitForLog("QXCorvale: Program started"));
  // Level 1, in the test above, leaves this signal alone outside address sanitizer builds; level 2
  // adds it.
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
  // wait returns -1 for a death by signal and records which one, so signal() is meaningful only
  // after it.
  EXPECT_EQ(-1, program.wait());
  EXPECT_EQ(SIGTERM, program.signal());
}

}  // namespace

}  // namespace task_program_test
