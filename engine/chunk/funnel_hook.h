/*
 * Test seam of the chunk's funnel (AlterRichText): while a hook is set, every
 * operation a chunk sends is shown to it first, with its arguments, before
 * anything is checked or walked. The hook may stand in for the operation:
 * it then returns 1 and leaves its answer in the session's result places and
 * the chunk's status, which the funnel returns without a walk. Returning 0
 * lets the operation run as usual. NULL removes the hook.
 */
#pragma once

#include "platform/global.h"

class OmbryRTChunk;

struct chunk_operation_args {
  WORD code;
  DWORD number1;
  DWORD number2;
  DWORD number3;
  DWORD number4;
  char* text1;
  char* text2;
  const char* sub_definition;
  OmbryRTChunk* other;
};

typedef int (*chunk_operation_hook)(OmbryRTChunk* chunk, const chunk_operation_args* args);
void SetChunkOperationHookForTests(chunk_operation_hook hook);
