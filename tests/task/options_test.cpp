/*
 * The task's command line: program modes, single jobs, scopes, formats,
 * the order rules and their stop messages, labels and the export file.
 */
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/standin/addin_task.h"
#include "platform/standin/nsfdb.h"
#include "support/test_env.h"
#include "task/task_run.h"

namespace task_options_test {

namespace {

using qxtasktest::OptionsFixture;

// Compares whole lines, so a message with different or extra text counts as missing; an empty log
// gives false.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// Adds nothing to the fixture and only names the suite. Each test hands words to read(), which
// returns 0 when it accepts them, and then looks at context, state, preload and log for what the
// words set. A test that must not see the results of an earlier reading calls fresh() in between.
class TaskOptions : public OptionsFixture {};

// The action stands directly before the last word, so that word is the one job and also gives the
// label. With the program name counted as word 0, a.nsf is word 3, the value expected in
// next_argument.
TEST_F(TaskOptions, AnActionOptionBeforeTheLastWordIsASingleJob) {
  ASSERT_EQ(0, read({"-scope:all", "-convert", "a.nsf"}));
  EXPECT_EQ(QX_MODE_CONVERT, context.program_mode);
  EXPECT_EQ(1, context.scope);
  EXPECT_EQ(1, state.single_job);
  EXPECT_STREQ("a.nsf", state.job_name);
  EXPECT_STREQ("a.nsf", context.handled_name);
  EXPECT_EQ(1, state.label_set);
  EXPECT_EQ(3, state.next_argument);
  EXPECT_EQ("QXCorvale: Convert Mode initiated.", qxp::addInStatusText());
}

// Here a.nsf is not the last word, so it is left to be handled as one of a list and no label is
// set. next_argument is 3 as in the single job although there is one word more: it marks the first
// database, not the number of words.
TEST_F(TaskOptions, SeveralDatabasesOrALaterOptionMakeNoSingleJob) {
  ASSERT_EQ(0, read({"-scope:all", "-convert", "a.nsf", "b.nsf"}));
  EXPECT_EQ(0, state.single_job);
  EXPECT_EQ(3, state.next_argument);
  EXPECT_EQ(0, state.label_set);

  fresh();
  // There is only one database, but -max:5 takes the last place, which is enough to rule out a
  // single job. The option is still read although it follows the database name.
  ASSERT_EQ(0, read({"-scope:all", "-convert", "a.nsf", "-max:5"}));
  EXPECT_EQ(0, state.single_job);
  EXPECT_EQ(5u, context.max_documents);
}

TEST_F(TaskOptions, OrderRulesStopTheReadingWithTheirMessages) {
  // Each row is one command line and the complete log line it must produce. The rows depend on
  // word order: an action needs its -scope, and -archive or -forward also its -targetdb or
  // -sendto, in an earlier word. The id in the -scope:unid row has 31 characters, one too few, and
  // the row after it has no id at all.
  const struct {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{"-convert", "a.nsf"}, "QXCorvale: -scope parameter required and must appear before -convert"},
      {{"-scope:all", "-convert", "-archive", "a.nsf"},
       "QXCorvale: -archive cannot be combined with other action mode parameters such as -convert"},
      // A scope after the action, and a word that is no scope, name what is
      // wrong rather than an action that was not asked for.
      {{"-load", "a.nsf", "-scope:all"}, "QXCorvale: -scope: must appear before -load"},
      {{"-scope:nothing"},
       "QXCorvale: -scope:nothing is not a scope; use -scope:all, -scope:rule NAME, -scope:view NAME, -scope:folder "
       "NAME or -scope:unid UNID"},
      {{"-scope:all", "-archive", "a.nsf"}, "QXCorvale: -targetdb parameter required and must appear before -archive"},
      {{"-archive", "a.nsf"}, "QXCorvale: -scope parameter required and must appear before -archive"},
      {{"-export", "a.nsf"}, "QXCorvale: -scope parameter required and must appear before -export"},
      {{"-forward", "a.nsf"}, "QXCorvale: -scope parameter required and must appear before -forward"},
      {{"-scope:all", "-forward", "a.nsf"}, "QXCorvale: -sendto parameter required and must appear before -forward"},
      {{"-scope:all", "-load", "-forward", "a.nsf"},
       "QXCorvale: -forward cannot be combined with other action mode parameters such as -convert"},
      {{"-targetdb:missing.nsf"}, "QXCorvale: invalid -targetdb specified for -archive"},
      {{"-fmt:pdf"}, "QXCorvale: -fmt:pdf is not a format; use -fmt:mbox, -fmt:eml, -fmt:ics, -fmt:htm or -fmt:mht"},
      {{"-scope:all", "-frobnicate", "-convert", "a.nsf"},
       "QXCorvale: '-frobnicate' is not an option; qxcorvale --help lists them"},
      {{"-scope:all", "-dir:out", "-export", "-fmt:mbox", "a.nsf"}, "QXCorvale: -fmt:mbox must appear before -export"},
      {{"-scope:unid", "0123456789ABCDEF0123456789ABCDE"},
       "QXCorvale: -scope:unid requires a valid unique id as next parameter"},
      {{"-scope:unid"}, "QXCorvale: -scope:unid requires a valid unique id as next parameter"},
  };
  for (const auto& c : cases) {
    fresh();
    EXPECT_NE(0, read(c.words)) << c.words[0];
    // The last log line is shown when the check fails; the test for an empty log is needed because
    // back() on an empty vector is undefined.
    EXPECT_TRUE(contains(log, c.message)) << c.words[0] << ": " << (log.empty() ? "" : log.back());
  }
}

// Both ids are exactly 32 characters long, so a check of the length alone would let them through.
// The first fails only on its final G.
TEST_F(TaskOptions, AUniversalIdOf32CharactersThatAreNotAllHexStops) {
  EXPECT_NE(0, read({"-scope:unid", "0123456789ABCDEF0123456789ABCDEG"}));
  EXPECT_TRUE(contains(log, "QXCorvale: -scope:unid requires a valid unique id as next parameter"));
  // A conversion such as strtoul with base 16 would take the first group, 0x234567, as a valid
  // number, so every character has to be checked as a hex digit.
  EXPECT_NE(0, read({"-scope:unid", "0x23456789ABCDEF0123456789ABCDEF"})) << "no sign or prefix inside a group";
}

// The id is read as four groups of eight digits. The first group goes to File.Innards[1] and the
// second to File.Innards[0], and Note is filled the same way, so index 1 holds the half that is
// printed first. Upper and lower case digits are mixed on purpose, and the scope word is the
// longer universalid.
TEST_F(TaskOptions, AUniversalIdIsStoredInTheOrderItIsPrinted) {
  ASSERT_EQ(0, read({"-scope:universalid", "0123456789abcdefFEDCBA9876543210", "-export", "a.nsf"}));
  EXPECT_EQ(4, context.scope);
  EXPECT_EQ(0x01234567u, context.unid.File.Innards[1]);
  EXPECT_EQ(0x89ABCDEFu, context.unid.File.Innards[0]);
  EXPECT_EQ(0xFEDCBA98u, context.unid.Note.Innards[1]);
  EXPECT_EQ(0x76543210u, context.unid.Note.Innards[0]);
  EXPECT_EQ(QX_MODE_EXPORT, context.program_mode) << "the id word itself is passed over";
}

// The word after -scope: is matched without regard to case, as Folder and RULE show. A view scope
// with no word after it falls back to ($All), and a folder's name is stored in view_name just as a
// view's is.
TEST_F(TaskOptions, ViewAndRuleScopesTakeTheirNames) {
  ASSERT_EQ(0, read({"-scope:view"}));
  EXPECT_EQ(3, context.scope);
  EXPECT_STREQ("($All)", context.scope_name);
  EXPECT_STREQ("($All)", context.view_name);
  ASSERT_EQ(0, read({"-scope:Folder", "Sent"}));
  EXPECT_STREQ("Sent", context.view_name);
  ASSERT_EQ(0, read({"-scope:RULE", "Old"}));
  EXPECT_EQ(2, context.scope);
  EXPECT_STREQ("Old", context.scope_name);
}

// An option after -scope:view is that option, not the view's name.
TEST_F(TaskOptions, AnOptionAfterViewScopeIsReadAsTheOption) {
  ASSERT_EQ(0, read({"-scope:view", "-fmt:eml"}));
  EXPECT_EQ(3, context.scope);
  EXPECT_STREQ("($All)", context.view_name);
  EXPECT_EQ(1, context.output_format);
}

// A count that is no whole number is refused, not read as 0 (no limit)
// or wrapped round to four thousand million.
TEST_F(TaskOptions, CountsThatAreNoWholeNumbersAreRefused) {
  // The words cover letters, a sign, trailing text, a fraction and a number too large: 99999999999
  // is above 4294967295, the highest value a 32-bit count can hold. The expected message repeats
  // the word as typed, so a line logged for another word cannot satisfy the check.
  for (const char* word : {"-max:abc", "-max:-5", "-start:-5", "-start:2x", "-r1.5", "-max:99999999999"}) {
    fresh();
    log.clear();
    EXPECT_NE(0, read({word})) << word;
    EXPECT_TRUE(contains(log, std::string("QXCorvale: ") + word +
                                  ": the value is not a count of documents (a whole number from 0)"))
        << word;
  }
}

TEST_F(TaskOptions, FormatsAndNumbers) {
  const struct {
    const char* word;
    int format;
  } formats[] = {{"-fmt:html", 3}, {"-fmt:.EML", 1}, {"-fmt:ical", 2}, {"-fmt:mht", 4}, {"-fmt:mbox", 0}};
  for (const auto& f : formats) {
    ASSERT_EQ(0, read({f.word})) << f.word;
    EXPECT_EQ(f.format, context.output_format) << f.word;
  }
  // A number above 1 is stored one lower, so -start:3 gives 2, while 1 stays 1. An empty value and
  // 0 both give 0.
  const struct {
    const char* word;
    DWORD start;
  } starts[] = {{"-start:1", 1}, {"-start:2", 1}, {"-start:3", 2}, {"-start:", 0}, {"-start:0", 0}};
  for (const auto& s : starts) {
    // No row expects 99, so a value that was not written shows up. Without this, -start:0 would
    // pass on the 0 left by the row before it.
    context.start_document = 99;
    ASSERT_EQ(0, read({s.word}));
    EXPECT_EQ(s.start, context.start_document) << s.word;
  }
  // An empty -max: means 100 documents, unlike an empty -start:, which gives 0.
  ASSERT_EQ(0, read({"-max:"}));
  EXPECT_EQ(100u, context.max_documents);
  EXPECT_TRUE(contains(log, "QXCorvale: Pipeline output limited to 100 documents"));
  ASSERT_EQ(0, read({"-r25"}));
  EXPECT_EQ(25u, context.report_interval);
  ASSERT_EQ(0, read({"-jrn:2"}));
  EXPECT_EQ(2, preload.journaling_with_envelope);
}

// Only "existing" skips: another word is refused rather than logged as a
// skip that never happens.
TEST_F(TaskOptions, SkipSetsItsSwitchOnlyForExisting) {
  EXPECT_NE(0, read({"-skip:all"}));
  EXPECT_EQ(0, preload.skip_existing);
  EXPECT_FALSE(contains(log, "QXCorvale: Existing files will be skipped"));
  EXPECT_TRUE(contains(log, "QXCorvale: -skip:all: -skip: takes only the word existing"));
  fresh();
  // The capital E shows that the word is compared without regard to case.
  ASSERT_EQ(0, read({"-skip:Existing"}));
  EXPECT_EQ(1, preload.skip_existing);
  EXPECT_TRUE(contains(log, "QXCorvale: Existing files will be skipped"));
}

// A journal header level is 0 to 3; anything else is refused, not read
// as 0 or as a level beyond the highest.
TEST_F(TaskOptions, JournalLevelsOutsideZeroToThreeAreRefused) {
  const struct {
    const char* word;
    int level;  // -1: refused
  } cases[] = {{"-jrn:0", 0}, {"-jrn:3", 3}, {"-jrn:9", -1}, {"-jrn:x", -1}, {"-jrn:", -1}, {"-jrn:-1", -1},
               {"-jrn:2x", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    fresh();
    log.clear();
    // 7 lies outside the accepted range, so it tells both outcomes apart: a refused word must
    // leave it alone, and an accepted one, even -jrn:0, must replace it.
    preload.journaling_with_envelope = 7;
    if (c.level < 0) {
      EXPECT_NE(0, read({c.word}));
      EXPECT_EQ(7, preload.journaling_with_envelope);
      EXPECT_TRUE(contains(log, std::string("QXCorvale: ") + c.word +
                                    ": the value is not a journal header level (0 to 3)"));
    } else {
      EXPECT_EQ(0, read({c.word}));
      EXPECT_EQ(c.level, preload.journaling_with_envelope);
    }
  }
}

TEST_F(TaskOptions, ForwardIsLimitedToTenUnlessALaterMaxReplacesIt) {
  ASSERT_EQ(0, read({"-sendto:someone@example.com", "-scope:all", "-forward", "a.nsf", "b.nsf"}));
  EXPECT_EQ(10u, context.max_documents);
  EXPECT_TRUE(contains(log, "QXCorvale: -forward limited to 10 emails unless -max parameter is added"));
  // There is no fresh() before this reading, so -max:3 meets the limit of 10 that -forward has set
  // and must replace it.
  ASSERT_EQ(0, read({"-max:3"}));
  EXPECT_EQ(3u, context.max_documents);
}

// A label has room for 31 characters. For a longer path it begins after a slash, so whole
// directory names are kept: dropping abcdefghijkl/ takes 13 of the 44 characters and leaves
// exactly 31.
TEST_F(TaskOptions, JobNamesGiveTheLabel) {
  // 44 characters, four leading directories; the last three with the file
  // name take 31 characters.
  const std::string name44 = "abcdefghijkl/ab/cd/archives/mail-2024-q1.nsf";
  ASSERT_EQ(44u, name44.size());
  ASSERT_EQ(0, read({"-load", name44}));
  EXPECT_STREQ("ab/cd/archives/mail-2024-q1.nsf", context.handled_name);
  EXPECT_EQ(31u, strlen(context.handled_name));

  // With no slash to cut at, the expected label of this 40-character name is the 31 characters
  // from index 1 to index 31.
  const std::string flat = "0123456789012345678901234567890123456789";
  ASSERT_EQ(0, read({"-load", flat}));
  EXPECT_EQ(flat.substr(1, 31), context.handled_name);
}

// -mbox needs no -scope and is a single job even as the last word, when the box defaults to
// MAIL.BOX. The form with a name is the one the children of a monitor manager are started with.
TEST_F(TaskOptions, MboxMonitorsOneBox) {
  ASSERT_EQ(0, read({"-mbox"}));
  EXPECT_EQ(QX_MODE_MONITOR, context.program_mode);
  EXPECT_EQ(1, state.single_job);
  EXPECT_STREQ("MAIL.BOX", state.job_name);
  EXPECT_STREQ("MAIL.BOX", context.handled_name);
  EXPECT_EQ("QXCorvale: Mailbox monitor initiated.", qxp::addInStatusText());
  EXPECT_TRUE(contains(log, "QXCorvale: Process monitoring MAIL.BOX"));
  ASSERT_EQ(0, read({"-mbox", "mail3.box"}));
  EXPECT_STREQ("mail3.box", context.handled_name);
}

// -d and -v match as prefixes and take the rest of the word as their value, so -debug is -d with
// the value ebug, and -view is -v with iew.
TEST_F(TaskOptions, PrefixesDAndVTakeLongerWords) {
  ASSERT_EQ(0, read({"-debug"}));
  EXPECT_TRUE(contains(log, "QXCorvale: Pipeline set to output to ebug"));
  ASSERT_EQ(0, read({"-d"}));
  EXPECT_TRUE(contains(log, "QXCorvale: Pipeline set to output to current directory"));
  ASSERT_EQ(0, read({"-view"}));
  EXPECT_STREQ("iew", context.view_name);
}

TEST_F(TaskOptions, DirMakesEveryMissingLevelAndEndsWithASlash) {
  const std::string base = qxtest::dataDir() + "/dirs";
  // Removes what an earlier run left, so that all the levels really are missing when -dir: is
  // read.
  std::filesystem::remove_all(base);
  ASSERT_EQ(0, read({"-dir:" + base + "/a/b/c"}));
  EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b/c"));
  EXPECT_EQ(base + "/a/b/c/", context.export_dir);

  // A plain file in the way fails both as a parent directory and as the directory itself; the
  // second case matters because the path does exist.
  std::ofstream(base + "/file").put('x');
  EXPECT_NE(0, read({"-dir:" + base + "/file/sub"}));
  EXPECT_TRUE(
      contains(log, "QXCorvale: Could not access or create -dir:directory '" + base + "/file/sub': Not a directory"));
  log.clear();
  EXPECT_NE(0, read({"-dir:" + base + "/file"}));
  EXPECT_TRUE(contains(log, "QXCorvale: Could not access or create -dir:directory '" + base + "/file': Not a directory"));
}

TEST_F(TaskOptions, TheExportFileTakesTheFormatInItsOwnNameOnly) {
  // The dot in the directory name is the point of the test. Replacing everything after the last
  // dot of the full path would turn exp.d/archive into exp.mbox beside the directory, which is why
  // that file is removed first and must not appear.
  const std::string base = qxtest::dataDir() + "/exp.d";
  std::filesystem::remove_all(base);
  std::filesystem::remove(qxtest::dataDir() + "/exp.mbox");
  ASSERT_EQ(0, read({"-dir:" + base + "/", "-scope:all", "-export", "mail/archive"}));
  ASSERT_NE(nullptr, context.output_file);
  EXPECT_TRUE(std::filesystem::exists(base + "/archive.mbox"));
  EXPECT_FALSE(std::filesystem::exists(qxtest::dataDir() + "/exp.mbox")) << "nothing outside the directory";
  EXPECT_TRUE(contains(log, "QXCorvale: Pipeline opened output to " + base + "/archive.mbox"));
  fclose(context.output_file);
  fresh();
  // Only the last extension gives way: cal.v2.nsf becomes cal.v2.ics. The directory is given
  // without its final slash this time.
  ASSERT_EQ(0, read({"-dir:" + base, "-fmt:ics", "-scope:all", "-export", "mail/cal.v2.nsf"}));
  EXPECT_TRUE(std::filesystem::exists(base + "/cal.v2.ics"));
  fclose(context.output_file);
  fresh();
  ASSERT_EQ(0, read({"-dir:" + base, "-fmt:eml", "-scope:all", "-export", "mail/x.nsf"}));
  EXPECT_EQ(nullptr, context.output_file) << "one file per document";
}

TEST_F(TaskOptions, WithoutADirectoryMboxGoesToStandardOutput) {
  ASSERT_EQ(0, read({"-scope:all", "-export", "a.nsf"}));
  EXPECT_EQ(stdout, context.output_file);
  // Standard output belongs to the whole process, so context gives up the pointer and no later
  // clean-up can close the stream through it.
  context.output_file = nullptr;
}

// The result of the delete is ignored because the database need not exist yet. The test closes its
// own handle before the reading, which has to open the target by itself.
TEST_F(TaskOptions, ArchiveNeedsAnOpenTargetDatabase) {
  DBHANDLE db = NULLHANDLE;
  NSFDbDelete("target.nsf");
  ASSERT_EQ(NOERROR, qxp::createDatabase("target.nsf", "Target", &db));
  NSFDbClose(db);
  ASSERT_EQ(0, read({"-targetdb:target.nsf", "-scope:all", "-archive", "a.nsf"}));
  EXPECT_NE(NULLHANDLE, context.target_db);
  EXPECT_EQ(QX_MODE_ARCHIVE, context.program_mode);
}

// The length matters to the reading only when the name is the single job and must fit the job name
// buffer. With b.nsf after it there is no single job, so the same name is passed over here.
TEST_F(TaskOptions, AJobNameTooLongForItsBufferStops) {
  const std::string longName(QX_JOB_NAME_SIZE + 10, 'x');
  EXPECT_NE(0, read({"-scope:all", "-convert", longName}));
  fresh();
  EXPECT_EQ(0, read({"-scope:all", "-convert", longName, "b.nsf"})) << "the main loop refuses it in its turn";
}

}  // namespace

}  // namespace task_options_test
