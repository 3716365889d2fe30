/*
 * Files the exports write under an output folder, made so that a symbolic
 * link planted at a file's name or at a folder below the output folder is
 * never written through: what is at a file's name is removed and the file
 * made anew (O_EXCL | O_NOFOLLOW), and the folders below the output folder
 * are opened one by one without following a link. The output folder
 * itself is the caller's choice and may be a link.
 */
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

/* Creates the file at path for writing: the folders of path below the
 * folder root are opened in turn from root without following a link
 * (missing ones made), what is at the file's name is removed (a file or a
 * link; a folder, device or pipe is not, and no file is made), and the file
 * is made with O_EXCL | O_NOFOLLOW.
 * With root NULL or "", or a path that does not lie below root, the file's
 * own folder is taken as given. A file descriptor, or -1 with errno set
 * (ELOOP or ENOTDIR: a folder below root is a link or no folder). */
int CreateOutputFile(const char* root, const char* path, mode_t mode);

/* CreateOutputFile as a stream for binary writing; NULL on failure. */
FILE* CreateOutputStream(const char* root, const char* path, mode_t mode);

/* Whether the folders of the file path below root are real folders (made
 * when missing), each opened without following a link: 1, or 0 with a log
 * line naming the folder that is a link or cannot be made. A path ending
 * in '/' is a folder's: all its names are checked. For writers that
 * create the file by path after this check. */
int OutputFoldersSafe(const char* root, const char* path);

/* OutputFoldersSafe for one folder below a folder taken as given (its
 * parent): 1 when it is a real folder (made when missing), else 0 with the
 * log line. */
int OutputFolderSafe(const char* folder);

/* A file the caller names as its output (a command's OUT), opened as a
 * shell redirection opens it: a symbolic link at the path is followed, and
 * a pipe or character device is written where it stands. A missing or
 * regular file is written as a new file beside it (mode 0666 less the
 * umask; a replaced file keeps its own mode) and put in its place only by
 * FinishOutputTarget, so a failure neither leaves a half-written file nor
 * destroys the older one. */
struct OutputTarget {
  int fd = -1;
  std::string path;  /* where the file ends, links followed */
  std::string temp;  /* the file being written; empty when written in place */
  /* A pipe or device that cannot seek, given to a writer that seeks: fd
   * is then an unnamed file of the temporary folder, spool a second
   * descriptor of it, and FinishOutputTarget copies it into place. */
  int place = -1;
  int spool = -1;
};

/* Opens the target at path: 0, or -1 with errno set (EISDIR for a folder). */
int OpenOutputTarget(const char* path, OutputTarget* target);

/* OpenOutputTarget for a writer that seeks back into what it wrote (an
 * archive): a target that cannot seek (a pipe) is written whole to an
 * unnamed file of the temporary folder first, copied into it when ended. */
int OpenSeekableOutputTarget(const char* path, OutputTarget* target);

/* OpenOutputTarget as a stream for binary writing; NULL on failure. The
 * stream owns the descriptor: close it with fclose, then FinishOutputTarget. */
FILE* OpenOutputTargetStream(const char* path, OutputTarget* target);

/* An output already open as the descriptor place (standard output): the
 * bytes are written to an unnamed file of the temporary folder and copied
 * to place only by FinishOutputTarget with keep, so a failure writes
 * nothing there. place itself stays open. A stream for binary writing
 * (closed by the caller with fclose, then FinishOutputTarget), or NULL with
 * errno set. */
FILE* OpenSpooledOutputStream(int place, OutputTarget* target);

/* Removes the folder at path with everything below it, no link followed
 * (a link in it is removed, not what it leads to). 0, or -1 when
 * something could not be removed. */
int RemoveFolderTree(const char* path);

/* Removes a symbolic link standing at path (nothing else): a file an
 * export makes itself then takes the link's place instead of writing
 * where it points. */
void RemoveLinkAt(const char* path);

/* Ends the target after its descriptor (or stream) is closed: with keep,
 * the file written beside is renamed into place (or the spooled bytes
 * copied into the pipe); without, it is removed. 0, or -1 with errno set
 * (the written file then removed). */
int FinishOutputTarget(OutputTarget* target, bool keep);
