/*
 * The task body run in this process: start-up lines and status, the main
 * loop's QUILEnabled levels and stop requests, batch jobs without a usable
 * database, multi-process mode's seams, and the cleanup's lines.
 */
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mail/startup.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/nsfdb.h"
#include "support/test_env.h"
#include "task/task_run.h"

namespace task_addin_main_test {

namespace {

using qxtasktest::runTask;
using qxtasktest::TaskOutcome;

TEST(TaskMain, WithoutOptionsTheTaskMonitorsUntilItIsAskedToStop) {
  // The third argument is the log text that triggers the stop request, so here the run gets
  // through its start-up before it is told to end.
  const TaskOutcome run = runTask({}, {"QUILDebug=1"}, "Program started");
  EXPECT_TRUE(run.has("QXCorvale: Program started"));
  EXPECT_EQ("QXCorvale: Ready.", run.status_text);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ("QXCorvale: Monitor manager shutdown", run.lines.back());
  EXPECT_EQ(0, run.count("Cleanup initiated"));
  // The task body runs in this process, so its request file goes by this process's id; a nonzero
  // result from access means the file is gone.
  EXPECT_NE(0, access(qxp::stopRequestPath(getpid()).c_str(), F_OK)) << "its own request is removed at exit";
  // Both are globals of this process: a pointer left set here would still be there when the next
  // test starts the task.
  EXPECT_EQ(nullptr, gSession_);
  EXPECT_EQ(nullptr, CtxPreload_);
}

TEST(TaskMain, TheMonitorJobRunsUnderTheMonitorLabel) {
  const TaskOutcome run = runTask({}, {"QUILDebug=4"}, "About to run_job");
  EXPECT_TRUE(
      run.has("QXCorvale: 1) About to run_job with no multiprocessing in process 'Monitor process' with filename ''"));
  EXPECT_TRUE(run.has("Quillonex Corvale AddIn 4.3: held mail is released and converted to MIME, and batch jobs "
                      "run over databases"));
}

TEST(TaskMain, ARequestLeftBehindByAnEarlierProcessOfTheSameIdIsRemoved) {
  // Raised before the run begins, so it counts as left over. Were it obeyed, the task could end
  // before its first job, with a count of 0.
  qxp::setTerminationRequested(true);
  const TaskOutcome run = runTask({}, {"QUILDebug=4"}, "About to run_job");
  EXPECT_EQ(1, run.count("About to run_job")) << "the task ran its first cycle";
}

TEST(TaskMain, QUILEnabledZeroShutsTheTaskDown) {
  // No stop text is passed: level 0 alone has to end the run, and before the first job.
  const TaskOutcome run = runTask({}, {"QUILDebug=4", "QUILEnabled=0"});
  EXPECT_TRUE(run.has("QXCorvale: Processing disabled"));
  EXPECT_EQ(0, run.count("About to run_job"));
  EXPECT_EQ("QXCorvale: Monitor manager shutdown", run.lines.back());
}

TEST(TaskMain, QUILEnabledTwoSwitchesTheLevelAndWorkGoesOn) {
  const TaskOutcome run = runTask({}, {"QUILDebug=4", "QUILEnabled=2"}, "About to run_job");
  const int switched = run.index("QXCorvale: Processing level switched to 2");
  // A negative index would let the order check below pass without the switch line, so the test
  // stops here first.
  ASSERT_GE(switched, 0);
  EXPECT_GT(run.index("About to run_job"), switched);
}

TEST(TaskMain, WithoutQUILEnabledTheFirstCycleLogsNoLevel) {
  const TaskOutcome run = runTask({}, {"QUILDebug=4"}, "About to run_job");
  EXPECT_EQ(0, run.count("Processing"));
}

TEST(TaskMain, ABatchJobWhoseOnlyNameIsUnusableRunsNoJob) {
  // One name lacks the .nsf ending and the other begins like an option. Each still counts as the
  // only name, so the shutdown line repeats it.
  for (const char* name : {"abc", "-x"}) {
    const TaskOutcome run = runTask({"-scope:all", "-convert", name}, {"QUILDebug=4"});
    EXPECT_EQ(0, run.count("About to run_job")) << name;
    EXPECT_EQ(std::string("QXCorvale: Shutdown after ") + name + " completed", run.lines.back());
  }
}

TEST(TaskMain, BatchJobsTakeOneDatabasePerCycleAndStopAtAnOption) {
  const TaskOutcome run = runTask({"-scope:all", "-convert", "a.nsf", "b.nsf", "-max:5"}, {"QUILDebug=4"});
  EXPECT_EQ(1, run.count("About to run_job with no multiprocessing in process 'Convert process' with filename 'a.nsf'"));
  EXPECT_EQ(1, run.count("About to run_job with no multiprocessing in process 'Convert process' with filename 'b.nsf'"));
  EXPECT_EQ(1, run.count("In run_job in child process 'Convert process' with filename 'b.nsf'"));
  // With two names the last line names neither, while a job with a single name ends by naming it.
  EXPECT_EQ("QXCorvale: Shutdown", run.lines.back());
}

TEST(TaskMain, AnOptionBetweenTheDatabasesThatWouldDropTheRestRunsNoJob) {
  const TaskOutcome run = runTask({"-scope:all", "-convert", "a.nsf", "b.nsf", "-max:5", "c.nsf"}, {"QUILDebug=4"});
  EXPECT_EQ(1, run.count("QXCorvale: -max:5 stands between the databases of -convert, and 'c.nsf' after it would not "
                         "be processed; options go before -convert"));
  // Not even a.nsf and b.nsf, which stand before the option, are processed: the whole command is
  // refused.
  EXPECT_EQ(0, run.count("About to run_job"));
  EXPECT_EQ(QX_EXIT_USAGE, task_exit_status());
}

TEST(TaskMain, AnOptionErrorRunsNoJob) {
  const TaskOutcome run = runTask({"-convert", "a.nsf"}, {"QUILDebug=4"});
  EXPECT_TRUE(run.has("QXCorvale: -scope parameter required and must appear before -convert"));
  EXPECT_EQ(0, run.count("About to run_job"));
  EXPECT_EQ("QXCorvale: Monitor manager shutdown", run.lines.back());

  // The same command with -scope in front, run right after the failed one, ends as a batch job
  // does, so the error does not carry over.
  const TaskOutcome single = runTask({"-scope:all", "-convert", "a.nsf"}, {"QUILDebug=4"});
  EXPECT_EQ("QXCorvale: Shutdown after a.nsf completed", single.lines.back());
}

TEST(TaskMain, UnderMultiProcessModeASingleJobRunsAsAChild) {
  // A child's single batch job runs once and ends the task.
  const TaskOutcome run = runTask({"-scope:all", "-convert", "a.nsf"}, {"QUILDebug=4", "QUILMultiProcess=1"});
  // The label in quotes is the database name here, where batch jobs without QUILMultiProcess are
  // labelled 'Convert process'.
  EXPECT_EQ(1, run.count("QXCorvale: About to run_job in LOAD child process 'a.nsf' with filename 'a.nsf'"));
  EXPECT_EQ(1, run.count("In run_job in child process 'a.nsf' with filename 'a.nsf'"));
  EXPECT_EQ(0, run.count("Cleanup initiated."));
  EXPECT_EQ("QXCorvale: Shutdown after a.nsf completed", run.lines.back());
}

TEST(TaskMain, AnotherMultiProcessValueWithoutAJobIdlesUntilStopped) {
  // Asked to stop once it has started (its banner): a request raised
  // before then would be withdrawn as one left by an earlier process.
  const TaskOutcome run = runTask({}, {"QUILDebug=4", "QUILMultiProcess=3"}, "held mail is released and converted");
  EXPECT_EQ(1, run.count("held mail is released and converted"));
  // With the value 3 and no job on the command line nothing is processed, so it is the stop
  // request that ends the task.
  EXPECT_EQ(0, run.count("About to run_job"));
  EXPECT_EQ(0, run.count("Program started"));
  EXPECT_EQ(0, run.count("Multi-process"));
  EXPECT_EQ("QXCorvale: Monitor manager shutdown", run.lines.back());
}

TEST(TaskMain, OfTwoMessageStoresTheOneThatOpensIsCurrentAndTheOtherIsMarked) {
  DBHANDLE db = NULLHANDLE;
  // Removes a store an earlier run may have left, so that it can be created anew. It is then
  // closed, since open_message_stores has to open it itself.
  NSFDbDelete("store1.nsf");
  ASSERT_EQ(NOERROR, qxp::createDatabase("store1.nsf", "Store", &db));
  NSFDbClose(db);
  set_task_program_names();
  MessageContext context{};
  PreloadContext record{};
  record.message_store_count = 2;
  strcpy(record.message_store_path[0], "store1.nsf");
  strcpy(record.message_store_replica[0], "0123456789ABCDEF");
  strcpy(record.message_store_path[1], "store2.nsf");
  open_message_stores(&context, &record);
  EXPECT_NE(NULLHANDLE, context.msgstore_dbs[0]);
  EXPECT_EQ(context.msgstore_dbs[0], context.msgstore_db);
  EXPECT_EQ(0, context.msgstore_index);
  EXPECT_STREQ("0123456789ABCDEF", context.msgstore_replica);
  // The entry that failed is marked but stays in the record, so the count below is still 2.
  EXPECT_EQ('B', record.message_store_state[1]);
  EXPECT_EQ(2, record.message_store_count);
  NSFDbClose(context.msgstore_dbs[0]);

  MessageContext none{};
  // Clears the mark of the first call, then swaps store1.nsf for a name this test never creates,
  // so neither entry opens and the count drops from 2 to 0.
  record.message_store_state[1] = 0;
  strcpy(record.message_store_path[0], "store3.nsf");
  qxtest::LogCapture log;
  open_message_stores(&none, &record);
  EXPECT_EQ(0, record.message_store_count);
  EXPECT_TRUE(log.contains("QXCorvale: No valid Message Store databases available. Feature disabled."));
}

}  // namespace

}  // namespace task_addin_main_test
