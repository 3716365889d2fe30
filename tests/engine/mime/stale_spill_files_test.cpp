/*
 * The start-up sweep of spill files: a file whose owning process has ended
 * is removed; those of a live process, and files not of the spill form,
 * stay.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/mime/mime_related.h"
#include "engine/records/foreign_records.h"
#include "engine/session/output_stream.h"
#include "engine/session/scratch_names.h"
#include "qxplenimar/lsxsessi.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace mime_stale_spill_files_test {
namespace {

namespace fs = std::filesystem;

/* The id of a process that has ended (and been reaped). */
pid_t endedProcess() {
  // The child leaves through _exit, so it runs none of the test program's exit handlers and does
  // not flush its copied buffers. The wait is needed as well: until it is reaped, an ended child
  // still holds its process id and would look alive.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(StaleSpillFiles, OnlyFilesOfEndedProcessesAreRemoved) {
  const fs::path dir = fs::path(qxtest::dataDir()) / "spill-sweep";
  // A run that was broken off may have left files here, and they would upset the count checked
  // below.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string ended = std::to_string((long)endedProcess());
  const std::string live = std::to_string((long)getpid());
  // Only the first name qualifies. The others each miss one condition: the process is alive, there
  // is no process id, the ending "short" has five characters instead of six, or the prefix is
  // unknown.
  const std::string names[] = {"mime" + ended + "-a1B2c3", "mime" + live + "-a1B2c3", "mimeAbCdEf",
                               "mime" + ended + "-short", "other" + ended + "-a1B2c3"};
  for (const std::string& name : names) std::ofstream(dir / name) << "part body";
  // "folder" has the six characters of a valid ending, so it is only being a directory that keeps
  // this one.
  fs::create_directories(dir / ("mime" + ended + "-folder"));
  EXPECT_EQ(MimeRemoveStaleSpillFiles(dir.c_str()), 1);
  EXPECT_FALSE(fs::exists(dir / names[0]));
  for (size_t i = 1; i < sizeof names / sizeof names[0]; ++i) EXPECT_TRUE(fs::exists(dir / names[i])) << names[i];
  EXPECT_TRUE(fs::is_directory(dir / ("mime" + ended + "-folder")));
  fs::remove_all(dir);
}

/* A MIME part's own folder of images goes with everything in it when its
 * process has ended; a link in it goes, not what it leads to; the folder
 * of a live process, and a file of the folder form, stay. */
TEST(StaleSpillFiles, FoldersOfEndedProcessesAreRemovedWithoutFollowingLinks) {
  const fs::path dir = fs::path(qxtest::dataDir()) / "spill-folder-sweep";
  fs::remove_all(dir);
  // The target of the links lies in the swept directory itself, but its name has no scratch form,
  // so it can only be lost by following a link.
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "keep") << "kept";
  const std::string ended = std::to_string((long)endedProcess());
  const std::string live = std::to_string((long)getpid());
  const fs::path gone = dir / ("mimedir" + ended + "-a1B2c3");
  fs::create_directories(gone / "<stdout>" / "UNID");
  std::ofstream(gone / "<stdout>" / "Body_0_86.gif") << "GIF89a";
  std::ofstream(gone / "<stdout>" / "UNID" / "Body_1_2a.png") << "png";
  // One link leads to a directory and the next to a file, since a recursive removal could go wrong
  // on either.
  fs::create_symlink(dir / "outside", gone / "<stdout>" / "linked");
  fs::create_symlink(dir / "outside" / "keep", gone / "keep");
  fs::create_directories(dir / ("mimedir" + live + "-a1B2c3"));
  std::ofstream(dir / ("mimedir" + ended + "-x1Y2z3")) << "not a folder";
  // The folder counts as one, however many files, folders and links were in it. The plain file
  // that bears a folder's name is not counted.
  EXPECT_EQ(MimeRemoveStaleSpillFiles(dir.c_str()), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_EQ("kept", qxtest::readAll(dir / "outside" / "keep"));
  EXPECT_TRUE(fs::is_directory(dir / ("mimedir" + live + "-a1B2c3")));
  EXPECT_TRUE(fs::is_regular_file(dir / ("mimedir" + ended + "-x1Y2z3")));
  fs::remove_all(dir);
}

/* Every scratch name the engine and its tools make: the leftovers of an
 * ended process go, the same names of a live process stay. */
struct ScratchForm {
  // A scratch name is the kind, the process id, a hyphen and the rest: kind "mime" and rest
  // "a1B2c3" for process 123 give "mime123-a1B2c3".
  const char* kind;
  const char* rest;
  // Whether the sweep expects a directory under this name; an entry of the other type is left
  // alone.
  bool folder;
};

// Most kinds end in six characters of random form. The qxspill names end in the name of a MIME
// part attachment instead, with two numbers, or with none.
const ScratchForm kScratchForms[] = {
    {"mime", "a1B2c3", false},           {"mimedir", "a1B2c3", true},
    {"qxspool", "Zz09aB", false},        {"qxcopy", "q1w2e3", false},
    {"qxdir", "r4t5y6", true},           {"qxconvert-out", "u7i8o9", true},
    {"qxconvert-mbox", "p0a1s2", false}, {"qxspill", "$MIME_PART_0000000700000003_512", false},
    {"qxspill", "$MIME_PART", false},    {"qxspill", "$MIME_PART_00000004_1234", false},
};

TEST(StaleSpillFiles, EveryScratchNameOfAnEndedProcessGoesAndALiveOnesStays) {
  const fs::path dir = fs::path(qxtest::dataDir()) / "scratch-sweep";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string ended = std::to_string((long)endedProcess());
  const std::string live = std::to_string((long)getpid());
  // A folder gets a subfolder with a file in it, so removing it takes a recursive delete.
  auto make = [&](const fs::path& at, bool folder) {
    if (folder) {
      fs::create_directories(at / "inside");
      std::ofstream(at / "inside" / "part") << "scratch";
    } else {
      std::ofstream(at) << "scratch";
    }
  };
  for (const ScratchForm& form : kScratchForms) {
    make(dir / (form.kind + ended + "-" + form.rest), form.folder);
    make(dir / (form.kind + live + "-" + form.rest), form.folder);
  }
  // Not scratch names, or of the wrong type: left alone.
  const std::string others[] = {"QX" + ended + "-a1B2c3", "qxdir" + ended + "-a1B2c", "qxspill" + ended + "-other",
                                "qxspool" + ended + "a1B2c3", "qxspool-a1B2c3"};
  // In order: an unknown prefix, an ending of five characters, a qxspill ending that is no part
  // name, a missing hyphen and a missing process id. All but the last carry the ended process's
  // id, so it is the form that protects them.
  for (const std::string& name : others) make(dir / name, false);
  // qxcopy is a file form, so a folder with a well-formed name of that kind must stay.
  make(dir / ("qxcopy" + ended + "-f0lder"), true);

  // One removal for each row of the table, folders included; the live process's twins add nothing.
  EXPECT_EQ(MimeRemoveStaleSpillFiles(dir.c_str()), (int)(sizeof kScratchForms / sizeof kScratchForms[0]));
  for (const ScratchForm& form : kScratchForms) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (form.kind + ended + "-" + form.rest)))) << form.kind << form.rest;
    EXPECT_TRUE(fs::exists(dir / (form.kind + live + "-" + form.rest))) << form.kind << form.rest;
  }
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / ("qxcopy" + ended + "-f0lder")));
  fs::remove_all(dir);
}

/* The names the writers make read back as this process's. */
TEST(StaleSpillFiles, TheWritersNamesCarryTheirProcessId) {
  char pattern[64];
  ASSERT_TRUE(ScratchPattern(pattern, sizeof pattern, "", "qxdir"));
  EXPECT_EQ("qxdir" + std::to_string((long)getpid()) + "-XXXXXX", std::string(pattern));
  // Eight bytes cannot hold "qxdir", a process id and "-XXXXXX". The call reports failure and
  // leaves an empty string, not a cut-off name.
  EXPECT_FALSE(ScratchPattern(pattern, 8, "", "qxdir"));
  EXPECT_STREQ("", pattern);
  char path[64];
  ASSERT_TRUE(SpillFilePath(path, sizeof path, "/t/", "$MIME_PART_3"));
  scratch_name_info info{};
  // Skips the three characters of "/t/", as the reader takes a bare file name.
  ASSERT_TRUE(ReadScratchName(path + 3, &info));
  EXPECT_EQ(getpid(), info.owner);
  EXPECT_FALSE(info.folder);
  EXPECT_FALSE(SpillFilePath(path, 12, "/t/", "$MIME_PART_3"));
  EXPECT_STREQ("", path);
  std::string filled = ScratchPattern("", "mimedir");
  // Puts six characters in place of the X's, as mkdtemp would when it makes the folder.
  filled.replace(filled.size() - 6, 6, "Ab12Cd");
  ASSERT_TRUE(ReadScratchName(filled.c_str(), &info));
  EXPECT_EQ(getpid(), info.owner);
  EXPECT_TRUE(info.folder);
}

/* A process killed while its spill file and copy file are open leaves
 * them; the next start-up's sweep removes them, and not the spill file of
 * the process still running. */
TEST(StaleSpillFiles, FilesOfAKilledWriterGoAndALiveWritersStay) {
  const fs::path dir = fs::path(qxtest::dataDir()) / "killed-writer";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The temporary directory is a global of the engine, so it is kept here and put back at the end
  // for the tests that follow in this process.
  const std::string savedDirectory = temp_directory;
  const WORD savedLength = temp_directory_len;
  // The path ends in a slash and its length is stored beside it; the two must change together.
  snprintf(temp_directory, sizeof temp_directory, "%s/", dir.c_str());
  temp_directory_len = (WORD)strlen(temp_directory);
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    _outstream stream{};
    char buffer[16];
    OpenOutputForText(&stream, buffer, sizeof buffer);
    // A hundred characters do not fit the 16-byte buffer, so the stream has to open its spill
    // file.
    const std::string text(100, 'm');
    OutputStreamWrite(&stream, text.data(), (DWORD)text.size());
    fflush(stream.file);
    qx_temp_file copy;
    const bool made = copy.make();
    // Tells the parent "y" only if both files were really made; otherwise the sweep would have
    // nothing to prove.
    const char done = stream.error == NOERROR && stream.file != nullptr && made ? 'y' : 'n';
    if (write(ready[1], &done, 1) != 1) _exit(2);
    // SIGKILL cannot be caught, so no destructor or exit handler gets to remove the files. The
    // _exit behind it is reached only if the signal failed, and the parent's WIFSIGNALED check
    // would then report it.
    raise(SIGKILL);
    _exit(3);
  }
  // With the parent's own write end closed, a child that dies early makes the read return 0
  // instead of waiting for ever.
  close(ready[1]);
  char done = 0;
  ASSERT_EQ(1, read(ready[0], &done, 1));
  close(ready[0]);
  int status = 0;
  // Reaps the child before the sweep, so that its process id no longer counts as running.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ('y', done);

  _outstream mine{};
  char buffer[16];
  OpenOutputForText(&mine, buffer, sizeof buffer);
  const std::string text(100, 'l');
  OutputStreamWrite(&mine, text.data(), (DWORD)text.size());
  ASSERT_EQ(NOERROR, mine.error);

  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(dir)) before.push_back(entry.path().filename().string());
  // The killed child's spill file and copy file, and this process's spill file.
  EXPECT_EQ(3u, before.size());
  const int removed = MimeRemoveStaleSpillFiles(dir.c_str());
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(dir)) after.push_back(entry.path().filename().string());
  EXPECT_EQ(2, removed);
  // What is left must be this very stream's file, not merely one file.
  EXPECT_EQ(std::vector<std::string>({fs::path(mine.path).filename().string()}), after);
  EXPECT_EQ(NOERROR, CloseOutputFile(&mine));
  unlink(mine.path);
  // Restores the text and its length before the directory they pointed away from is deleted.
  snprintf(temp_directory, sizeof temp_directory, "%s", savedDirectory.c_str());
  temp_directory_len = savedLength;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mime_stale_spill_files_test
