/*
 * Names of the scratch files and folders the engine and its tools make in
 * a temporary folder that the router, the task and the tools share: each
 * is "<kind><process id>-<rest>", so that a start-up sweep can tell the
 * leftovers of a process killed meanwhile from the files of one still at
 * work. Kinds:
 *   mime, qxspool, qxcopy, qxconvert-mbox      a file; rest from mkstemp
 *   mimedir, qxdir, qxconvert-out              a folder; rest from mkdtemp
 *   qxspill                                    a file; rest is the name of
 *                                              the attachment it becomes
 *                                              ("$MIME_PART...")
 */
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

/* "<folder><kind><this process's id>-XXXXXX", a pattern for mkstemp or
 * mkdtemp; folder ends in "/" (or is empty). */
std::string ScratchPattern(const char* folder, const char* kind);
/* The same into a caller's buffer: false, with out emptied, when it does
 * not fit. */
bool ScratchPattern(char* out, size_t size, const char* folder, const char* kind);

/* The path of a spill file to be attached as attachment:
 * "<folder>qxspill<this process's id>-<attachment>". false, with out
 * emptied, when it does not fit. */
bool SpillFilePath(char* out, size_t size, const char* folder, const char* attachment);

/* What a name of a temporary folder's entry says, when it is a scratch
 * name: its owner's process id and whether it should be a folder. */
struct scratch_name_info {
  pid_t owner;
  bool folder;
};
/* false for a name that is none of the forms above. */
bool ReadScratchName(const char* name, scratch_name_info* info);
