/*
 * Tests of the exports' file creation: a symbolic link planted at a file's
 * name is replaced, one planted at a folder below the output folder is
 * refused, and nothing is ever written where a link points.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/session/output_files.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace session_output_files_test {

namespace {

namespace fs = std::filesystem;

const char kKeep[] = "keep";

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::absolute(fs::path(qxtest::dataDir()) / "output_files");
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "victim");
    std::ofstream(dir_ / "victim" / "file") << kKeep;
  }
  void TearDown() override { fs::remove_all(dir_); }

  /* Creates the file through CreateOutputFile and writes "new" into it. */
  int create(const fs::path& root, const fs::path& path) {
    const int fd = CreateOutputFile(root.empty() ? nullptr : root.c_str(), path.c_str(), 0600);
    if (fd >= 0) {
      EXPECT_EQ(3, write(fd, "new", 3));
      close(fd);
    }
    return fd;
  }
  void victimUntouched() {
    EXPECT_EQ(kKeep, qxtest::readAll(dir_ / "victim" / "file"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_ / "victim"), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(OutputFilesTest, ALinkAtTheFilesNameIsReplacedNotFollowed) {
  const fs::path out = dir_ / "out";
  // Below the output folder, and without one (the file's folder as given).
  for (const fs::path& root : {out, fs::path()}) {
    fs::create_symlink(dir_ / "victim" / "file", out / "page.htm");
    ASSERT_GE(create(root, out / "page.htm"), 0) << root;
    EXPECT_FALSE(fs::is_symlink(out / "page.htm"));
    EXPECT_EQ("new", qxtest::readAll(out / "page.htm"));
    fs::remove(out / "page.htm");
    victimUntouched();
  }
  // A file of the same name goes, with its bytes.
  std::ofstream(out / "old.htm") << "older and longer";
  ASSERT_GE(create(out, out / "old.htm"), 0);
  EXPECT_EQ("new", qxtest::readAll(out / "old.htm"));
}

TEST_F(OutputFilesTest, ALinkAtAFolderBelowTheOutputFolderIsRefused) {
  const fs::path out = dir_ / "out";
  struct Case {
    const char* linked;  // the folder made a link to the victim folder
    const char* file;    // the file created below out
  };
  const Case cases[] = {{"page", "page/Body_0_8e.gif"}, {"page", "page/UNID/Body_0_8e.gif"},
                        {"page/UNID", "page/UNID/Body_0_8e.gif"}, {"a/b/c", "a/b/c/d/e.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::create_directories((out / c.linked).parent_path());
    fs::create_symlink(dir_ / "victim", out / c.linked);
    errno = 0;
    EXPECT_LT(create(out, out / c.file), 0);
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_EQ(0, OutputFoldersSafe(out.c_str(), (out / c.file).c_str()));
    victimUntouched();
    fs::remove_all(out);
    fs::create_directories(out);
  }
  // A link to a file where a folder belongs is no folder either.
  fs::create_symlink(dir_ / "victim" / "file", out / "page");
  EXPECT_LT(create(out, out / "page" / "x.gif"), 0);
  EXPECT_EQ(0, OutputFolderSafe((out / "page").c_str()));
  victimUntouched();
}

TEST_F(OutputFilesTest, MissingFoldersAreMadeAndTheOutputFolderMayBeALink) {
  fs::create_symlink(dir_ / "out", dir_ / "chosen");
  const fs::path root = dir_ / "chosen";
  ASSERT_GE(create(root, root / "page" / "UNID" / "Body_0_8e.gif"), 0);
  EXPECT_EQ("new", qxtest::readAll(dir_ / "out" / "page" / "UNID" / "Body_0_8e.gif"));
  EXPECT_EQ(1, OutputFoldersSafe(root.c_str(), (root / "new" / "folder" / "x.gif").c_str()));
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "new" / "folder"));
  EXPECT_EQ(1, OutputFolderSafe((root / "made").c_str()));
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "made"));
  // A path that does not lie below the root has its own folder taken as given.
  EXPECT_EQ(1, OutputFoldersSafe(root.c_str(), (dir_ / "victim" / "x").c_str()));
}

TEST_F(OutputFilesTest, NamesThatLeaveTheFolderOrNameAFolderOrPipeAreRefused) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out / "page");
  EXPECT_LT(create(out, out / "page" / ".." / ".." / "victim" / "file"), 0);
  EXPECT_LT(create(out, out / "page"), 0);
  EXPECT_TRUE(fs::is_directory(out / "page"));
  EXPECT_LT(create(out, ""), 0);
  // A pipe at the name is no file to replace: it stays, and no file is made.
  ASSERT_EQ(0, mkfifo((out / "pipe").c_str(), 0600));
  EXPECT_LT(create(out, out / "pipe"), 0);
  EXPECT_TRUE(fs::is_fifo(out / "pipe"));
  victimUntouched();
}

/* A writer that seeks back (an archive) may be given a pipe: it writes to
 * a spooled copy, and the pipe receives the finished bytes only when the
 * target is kept; a regular file is written beside and renamed. */
TEST_F(OutputFilesTest, ASeekingWriterReachesAPipeWhole) {
  const fs::path out = dir_ / "out";
  ASSERT_EQ(0, mkfifo((out / "pipe").c_str(), 0600));
  std::ofstream(out / "file") << "older";
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    const int reader = open((out / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const fs::path& path : {out / "pipe", out / "file"}) {
      OutputTarget target;
      ASSERT_EQ(0, OpenSeekableOutputTarget(path.c_str(), &target)) << path;
      ASSERT_EQ(3, write(target.fd, "abc", 3));
      ASSERT_EQ(0, lseek(target.fd, 0, SEEK_SET));
      ASSERT_EQ(1, write(target.fd, "X", 1));
      ASSERT_EQ(0, close(target.fd));
      EXPECT_EQ(0, FinishOutputTarget(&target, keep));
    }
    char got[16] = {};
    const ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(keep ? "Xbc" : "", std::string(got, n > 0 ? static_cast<size_t>(n) : 0));
    EXPECT_TRUE(fs::is_fifo(out / "pipe"));
    EXPECT_EQ(keep ? "Xbc" : "older", qxtest::readAll(out / "file"));
    std::ofstream(out / "file") << "older";
    // Nothing is left beside either.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(out), fs::directory_iterator()));
  }
}

}  // namespace

}  // namespace session_output_files_test
