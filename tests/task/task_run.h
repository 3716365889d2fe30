/*
 * Runs of the server task for its tests: AddInMain in this process with
 * a command line and notes.ini lines, whose log lines are collected and
 * which can be asked to stop when a given line is logged.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mail/message_context.h"
#include "mail/preload.h"
#include "task/task.h"

namespace qxtasktest {

struct TaskOutcome {
  std::vector<std::string> lines;
  std::string status_text;
  bool has(const std::string& line) const;
  /* Lines containing the text. */
  int count(const std::string& text) const;
  /* Index of the first line containing the text, -1 when none does. */
  int index(const std::string& text) const;
};

/* Runs the task with the words after the program name and notes.ini made of
 * these lines; idle delays take a few milliseconds. When stopAt is not empty
 * the task's stop request is raised as soon as a line containing it is
 * logged. onLine, when given, sees each line as it is logged. */
TaskOutcome runTask(const std::vector<std::string>& words, const std::vector<std::string>& notesIni,
                    const std::string& stopAt = "",
                    const std::function<void(const std::string&)>& onLine = nullptr);

/* The qxcorvale program started in its own process with extra environment
 * variables (idle delays of a few milliseconds); its standard output goes
 * to a file. argv0, when given, is the name it is started under (its
 * argv[0]) in place of its path. A program still running at the end is
 * killed. */
class Program {
 public:
  Program(const std::vector<std::string>& words, const std::vector<std::string>& environment,
          const std::string& argv0 = "");
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int pid() const { return pid_; }
  /* The log lines the program has written so far. */
  std::string log() const;
  /* Waits (at most 240 s) until the log holds the text. */
  bool waitForLog(const std::string& text, int pollMilliseconds = 10) const;
  /* The exit status; -1 when a signal ended it, -2 after 240 s. */
  int wait();
  /* Without waiting: true with the exit status (as wait) once it ended. */
  bool ended(int* code);
  int signal() const { return signal_; }
  std::string out() const;
  std::string err() const;
  /* The mask of signals the process catches (from /proc). */
  unsigned long long caughtSignals() const;

 private:
  int pid_ = -1;
  bool done_ = false;
  int signal_ = 0;
  size_t logStart_ = 0;
  std::string out_, err_;
};

/* A zeroed context with a settings record and task state, for reading
 * options without running the task. */
class OptionsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* Reads the words as a command line; 0 or the stop result. */
  int read(const std::vector<std::string>& words);
  /* Zeroes the context and the task state again (the record stays). */
  void fresh();

  MessageContext context{};
  PreloadContext preload{};
  TaskState state{};
  std::vector<std::string> log;

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

}  // namespace qxtasktest
