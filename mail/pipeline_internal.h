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

/* Steps of the conversion that the rendering of opened notes shares. */
/* Hands a text to the message sink, as the engine's messages go. */
void post_to_message_sink(MessageContext* context, const char* text);
/* A stored form that could not be rendered: with a store copy saved by
 * this call the body is replaced by the failure text (0); without one the
 * message goes on unconverted (257). */
STATUS replace_unrendered_stored_form(MessageContext* context, pipeline_state* state);
/* Connects the item to Body, or gives it a new empty Body when the message
 * was stored sealed or link-only; the status of the binding. */
STATUS connect_or_replace_body(MessageContext* context, pipeline_state* state);
/* Content the store flags forbid is copied to the store first. */
void store_forbidden_content(MessageContext* context, pipeline_state* state);
/* The link block to the store copy. */
void write_store_link_block(MessageContext* context, pipeline_state* state);
/* Renders a stored form into $QXBody and connects the item to it; sets
 * rendered_form, or leaves temp_linkonly set when it could not be
 * rendered. */
void render_stored_form(MessageContext* context, pipeline_state* state);
/* The note carries a stored form ($Body, $Body_StoredForm or $TITLE). */
bool has_stored_form(NOTEHANDLE note);
