#include "task/task_run.h"

#include <cstring>
#include <mutex>

#include "platform/addin.h"
#include "platform/addin_task.h"
#include "platform/nsfdb.h"
#include "support/test_env.h"

namespace qxtasktest {

bool TaskOutcome::has(const std::string& line) const {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

int TaskOutcome::count(const std::string& text) const {
  int n = 0;
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

int TaskOutcome::index(const std::string& text) const {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TaskOutcome runTask(const std::vector<std::string>& words, const std::vector<std::string>& notesIni,
                    const std::string& stopAt) {
  qxtest::writeNotesIni(notesIni);
  qxp::setIdleDelayOverride(2);
  TaskOutcome outcome;
  qxp::setLogCapture([&](const std::string& line) {
    outcome.lines.push_back(line);
    if (!stopAt.empty() && line.find(stopAt) != std::string::npos) qxp::raiseStopRequest();
  });
  std::vector<std::string> all{"qxcorvale"};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : all) argv.push_back(w.data());
  argv.push_back(nullptr);
  AddInMain(0, static_cast<int>(all.size()), argv.data());
  qxp::setLogCapture({});
  qxp::setIdleDelayOverride(-1);
  outcome.status_text = qxp::addInStatusText();
  return outcome;
}

void OptionsFixture::SetUp() {
  qxtest::writeNotesIni({});
  set_task_program_names();
  memset(&context, 0, sizeof context);
  memset(&preload, 0, sizeof preload);
  memset(&state, 0, sizeof state);
  context.preload = &preload;
  qxp::setLogCapture([this](const std::string& line) { log.push_back(line); });
}

void OptionsFixture::TearDown() {
  qxp::setLogCapture({});
  if (context.output_file != nullptr && context.output_file != stdout) fclose(context.output_file);
  if (context.target_db != NULLHANDLE) NSFDbClose(context.target_db);
}

void OptionsFixture::fresh() {
  memset(&context, 0, sizeof context);
  memset(&state, 0, sizeof state);
  context.preload = &preload;
  log.clear();
}

int OptionsFixture::read(const std::vector<std::string>& words) {
  words_ = {"qxcorvale"};
  words_.insert(words_.end(), words.begin(), words.end());
  argv_.clear();
  for (std::string& w : words_) argv_.push_back(w.data());
  argv_.push_back(nullptr);
  state.argc = static_cast<int>(words_.size());
  state.argv = argv_.data();
  return read_task_options(&context, &state, state.argc, argv_.data());
}

}  // namespace qxtasktest
