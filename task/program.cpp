/*
 * The add-in start (NotesMain) and the task's names.
 */
#include <cstdio>
#include <cstring>

#include "mail/startup.h"
#include "platform/addin_task.h"
#include "task/task.h"

namespace {

const char kTaskName[] = "Quillonex Corvale";
const char kTaskShort[] = "QXCorvale";

}  // namespace

void set_task_program_names() {
  // The mail layer's log lines name the program through these globals. They
  // start with the library's names, which are longer, so the task's fit in
  // place; the test keeps a later change of either from writing past them.
  if (strlen(gProgramName) >= strlen(kTaskName)) memcpy(gProgramName, kTaskName, sizeof kTaskName);
  if (strlen(gProgramShort) >= strlen(kTaskShort)) memcpy(gProgramShort, kTaskShort, sizeof kTaskShort);
}

extern "C" STATUS NotesMain(int argc, char* argv[]) {
  STATUS status = AddInSDKInit(argc, argv);
  if (status != NOERROR) return status;
  HMODULE module = 0;
  NotesInitModule(&module, nullptr, nullptr);
  return AddInSDKTerm(AddInMain(module, argc, argv));
}
