/*
 * The task body: start-up, the once-a-second main loop and the cleanup.
 */
#include "mail/startup.h"
#include "platform/addin.h"
#include "task/task.h"

extern "C" STATUS AddInMain(HMODULE module, int argc, char* argv[]) {
  set_task_program_names();
  AddInLogMessageText("%s: The task body is being built", ERR_NOT_SUPPORTED, gProgramShort);
  return NOERROR;
}
