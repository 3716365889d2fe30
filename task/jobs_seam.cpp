/*
 * Placeholder of the task's jobs until they are built: each says so in the
 * log and answers 1103.
 */
#include "mail/startup.h"
#include "platform/addin.h"
#include "task/task.h"

STATUS run_job(MessageContext* context, const char* jobName) {
  AddInLogMessageText("%s: Jobs over mail boxes and databases are not built", ERR_NOT_SUPPORTED, gProgramShort);
  return ERR_NOT_SUPPORTED;
}

STATUS process_documents(MessageContext* context, const char* path, const char* extraProperties) {
  AddInLogMessageText("%s: Jobs over mail boxes and databases are not built", ERR_NOT_SUPPORTED, gProgramShort);
  return ERR_NOT_SUPPORTED;
}

int check_routing_state(MessageContext* context, NOTEHANDLE note) { return 0; }

void reset_routing_state(MessageContext* context, NOTEHANDLE note) {}

STATUS AddIDUniqueQX(void* param, SEARCH_MATCH* match, ITEM_TABLE* summary) { return ERR_NOT_SUPPORTED; }
