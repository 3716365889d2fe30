/*
 * Test support: the processes a task program started, as the system shows
 * them, and the platform's stop for the whole task.
 *
 * The stand-in's stop request belongs to one process, while the platform's
 * quit reaches every process of a task; a test stops a task of several
 * processes by raising the request for the manager and each child.
 */
#pragma once

#include <string>
#include <vector>

namespace qxtest {

/* The live children of a process (from /proc), in no particular order. */
std::vector<int> childProcesses(int pid);
/* The command line of a process, its words separated by single blanks ("" when
 * it has ended). */
std::string commandLine(int pid);
/* The program file a process runs ("" when it has ended). */
std::string executable(int pid);
/* Raises the stop request of the process and of each of its children. */
void stopProcessTree(int pid);

}  // namespace qxtest
