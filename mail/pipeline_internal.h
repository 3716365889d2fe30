/*
 * What the pipeline's main flow (pipeline.cpp) and its conversion step
 * (pipeline_convert.cpp) share: the working values of one call.
 */
#pragma once

#include "mail/message_store.h"
#include "platform/global.h"

struct MessageContext;
class OmbryRTChunk;
class OmbryRTItem;

struct pipeline_state {
  int msg_stored = 0;                  /* copied to the message store in this call */
  int sealed = 0;
  char spec_unid[QX_STORE_UNID_SIZE] = "00000000000000000000000000000000";
  SWORD store_kind = 0;                /* the message-store test's kind */
  char reason[64] = "";                /* why the message was copied */
  int rendered_form = 0;               /* the body comes from $QXBody */
  int temp_linkonly = 0;               /* a stored form that could not be rendered */
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* chunk = nullptr;
  int converted = 0;                   /* a conversion ran and succeeded */
  int aborted = 0;                     /* the conversion threw */
  char scratch[256] = "";
};

/* Copies the note to the chosen message store with the reason; sets
 * msg_stored when a copy was saved. */
void copy_to_store(MessageContext* context, pipeline_state* state, const char* reason);

/* The conversion of the body, inside the pipeline's catch-all: 0, or the
 * status of the step that failed (257 after a catastrophic error). */
STATUS convert_in_catch_all(MessageContext* context, pipeline_state* state);
