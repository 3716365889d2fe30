/*
 * The renderer's side of the hand-over of code 2419: the record engine
 * calls it at each target's stop (mode 0, or 1 for a render in pieces) and
 * once more after the walk (mode 2) to finish a render in pieces.
 *
 * The two calls it stands for, ConsolidateParagraphForXML and
 * ProcessXMLStream, are not built yet. Until they are, RenderXMLNotBuilt
 * takes their place: it logs what is missing and returns 1103. It keeps
 * the last calls it was given, so that the record engine's part of the
 * hand-over can be checked.
 */
#pragma once

#include "platform/global.h"

struct chunkprocess_info;
struct record_storage;
struct xmlproperties_info;

/* Stands for ConsolidateParagraphForXML(process, context) followed, when
 * stream is set, by ProcessXMLStream(context, 0, 0, mode). The status is
 * the stream walker's, or the consolidation's without a stream. Not built:
 * logs what is missing and returns 1103. */
STATUS RenderXMLNotBuilt(chunkprocess_info* process, xmlproperties_info* context, WORD mode, int stream);

/* One call of RenderXMLNotBuilt as the context stood when it was made. */
struct render_handover_call {
  xmlproperties_info* context;
  WORD mode;
  int stream;
  record_storage* input_records;
  record_storage* current_record;
  record_storage* end_record;
  WORD target_type;
  LONG subdefinition;
};
#define RENDER_HANDOVER_CALLS_KEPT 16

/* The calls made since the last clear; only the first
 * RENDER_HANDOVER_CALLS_KEPT are kept. */
WORD RenderHandOverCallCount();
/* The index-th kept call, or NULL. */
const render_handover_call* RenderHandOverCall(WORD index);
/* Forgets the kept calls and puts the answer back to 1103. */
void ClearRenderHandOverCalls();
/* The status the stand-in answers with until the next clear; lets a test
 * follow a render in pieces past its first piece. */
void SetRenderHandOverAnswer(STATUS answer);
