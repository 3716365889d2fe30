/*
 * Runs of the server task for its tests: AddInMain in this process with
 * a command line and notes.ini lines, whose log lines are collected and
 * which can be asked to stop when a given line is logged.
 */
#pragma once

#include <gtest/gtest.h>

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
 * logged. */
TaskOutcome runTask(const std::vector<std::string>& words, const std::vector<std::string>& notesIni,
                    const std::string& stopAt = "");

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
