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
#include "support/test_env.h"

extern char** environ;

namespace {

std::string logFile() { return qxtest::dataDir() + "/log.txt"; }

/* The program started with extra environment variables; standard output
 * goes to a file. */
class Program {
 public:
  Program(const std::vector<std::string>& words, const std::vector<std::string>& environment) {
    logStart_ = qxtest::readAll(logFile()).size();
    out_ = qxtest::dataDir() + "/program.out." + std::to_string(counter_++);
    std::vector<std::string> args{QXCORVALE_PROGRAM};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<std::string> env{"QX_IDLE_DELAY_MS=5"};
    env.insert(env.end(), environment.begin(), environment.end());
    for (char** e = environ; *e != nullptr; ++e) {
      if (strncmp(*e, "QX_IDLE_DELAY_MS=", 17) != 0 && strncmp(*e, "QX_FAIL_STARTUP=", 16) != 0) env.push_back(*e);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  /* The log lines the program has written so far. */
  std::string log() const { return qxtest::readAll(logFile()).substr(logStart_); }
  bool waitForLog(const std::string& text) const {
    for (int i = 0; i < 2000; ++i) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  /* The exit status; -1 when it was ended by a signal, -2 on a timeout. */
  int wait() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
  }
  int signal() const { return signal_; }
  std::string out() const { return qxtest::readAll(out_); }
  /* The mask of signals the process catches (from /proc). */
  unsigned long long caughtSignals() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
  }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  bool done_ = false;
  int signal_ = 0;
  size_t logStart_ = 0;
  std::string out_;
};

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
  EXPECT_FALSE(caught(mask, SIGSEGV)) << "level 1 leaves SIGSEGV to the system";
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
