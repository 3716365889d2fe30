/*
 * Parts of the task that are not built yet: batch scopes, the document
 * filter and search callback of batch jobs, calendar time zones of an
 * export, and multi-process mode. Each says in the log what is missing and
 * answers honestly; multi-process mode ends the task through its cleanup.
 */
#include "mail/startup.h"
#include "platform/addin.h"
#include "task/task.h"

namespace {

void stop_without_multi_process(MessageContext* context, const char* where) {
  AddInLogMessageText("%s: Multi-process mode is not built (%s); the task ends", ERR_NOT_SUPPORTED, gProgramShort,
                      where);
  context->status = QX_STATUS_STOP;
}

}  // namespace

STATUS run_batch_scope(MessageContext* context, DBHANDLE db, const char* path, const char* extraProperties) {
  AddInLogMessageText("%s: Batch scopes are not built; '%s' was not processed", ERR_NOT_SUPPORTED, gProgramShort,
                      path != nullptr ? path : "");
  return ERR_NOT_SUPPORTED;
}

int filter_out_document(MessageContext* context, NOTEHANDLE note) {
  AddInLogMessageText("%s: The document filter of batch jobs is not built; the document is skipped",
                      ERR_NOT_SUPPORTED, gProgramShort);
  return 1;
}

STATUS process_document_by_noteid(void* param, SEARCH_MATCH* match, ITEM_TABLE* summary) {
  AddInLogMessageText("%s: Search-scope batch jobs are not built", ERR_NOT_SUPPORTED, gProgramShort);
  return ERR_NOT_SUPPORTED;
}

STATUS AddToICSTimeZones(MessageContext* context) {
  AddInLogMessageText("%s: Calendar time zones of an export are not built", ERR_NOT_SUPPORTED, gProgramShort);
  return NOERROR;
}

void start_monitor_manager(MessageContext* context, TaskState* state) {
  stop_without_multi_process(context, "monitor manager");
}

void start_load_manager(MessageContext* context, TaskState* state, int loadIndex) {
  stop_without_multi_process(context, "load manager");
}

void run_child_cycle(MessageContext* context, TaskState* state) { stop_without_multi_process(context, "child process"); }

void run_manager_cycle(MessageContext* context, TaskState* state) {
  stop_without_multi_process(context, "manager cycle");
}
