/*
 * The working record of one chunk operation (chunkprocess_info), as far as
 * the record write path and the generators need it now: the record writer
 * it carries, the operation's arguments and the walk's paragraph state.
 * The record engine adds its own fields behind these when it lands; the
 * writer is reached only through the output member, so nothing here needs
 * to move for that.
 *
 * Also the two pieces of session state that the record engine keeps for
 * the writer: the set-aside paragraph definitions (definitions an edit made
 * obsolete or deleted, written again when a reference names them) and the
 * record-marking switch (every node the writer makes while it is on gets
 * flag 4).
 */
#pragma once

#include "engine/construct/fonts.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/cdrecords.h"
#include "platform/global.h"

class OmbryRTChunk;
class OmbryRTItem;
struct htmlimport_info;

#define QX_CHUNK_RECORD_SCRATCH 4096

/* Actions that steer the writer's switches. */
#define QX_ACTION_MERGE_BORDERS 2355
#define QX_ACTION_FIT_MARGINS_1 2356
#define QX_ACTION_FIT_MARGINS_2 2357

/* Made zeroed by StartChunkProcess (it is large: keep it on the heap). */
struct chunkprocess_info {
  WORD leading;         /* the one word in front of the writer */
  cdoutput_info output; /* the record writer of the operation */
  LSXLsiSession* session;
  OmbryRTChunk* chunk;
  DWORD action;
  LONG number1;
  LONG number2;
  LONG number3;
  LONG number4;
  char* text1;
  char* text2;
  const char* properties;                          /* the property slot read by AppendChunk */
  BYTE paragraph_template[CDPARAGRAPH_SIZE];       /* a CDPARAGRAPH */
  BYTE pabreference_template[CDPABREFERENCE_SIZE]; /* a CDPABREFERENCE; generators set its id */
  WORD last_pab_id;                                /* the walk's last paragraph-definition id */
  WORD last_generated_pab;                         /* last generated paragraph id ... */
  DWORD last_generated_set;                        /* ... and whether it is set */
  LONG table_level;                                /* the walk's table level */
  record_storage* current_record;                  /* the record the walk is at */
  /* The node at which the current text run starts: the CDBEGIN naming
   * 0xFF85 that encloses its text, or a text-effect record; NULL when no run
   * is held. */
  record_storage* text_run_start;
  fontspec_info font_spec[2]; /* the working font specification pair */
  fontspec_mask font_mask[2];
  htmlimport_info* import; /* the HTML import the operation runs in, or NULL */
  char record_scratch[QX_CHUNK_RECORD_SCRATCH];
};

/* Zeroes the record, fills the writer's session, item, note and scratch
 * paragraph definition, sets the writer's switches for the action and
 * starts the first output segment. The status of CreateBodyItem; 551 for a
 * missing argument. */
STATUS StartChunkProcess(chunkprocess_info* process, LSXLsiSession* session, OmbryRTItem* item, DWORD action);

/* Sets a 92-byte copy of a host-form paragraph definition aside (deleted
 * non-zero: the edit deleted it, else made it obsolete). When the list is
 * full the definition is not kept and the matching "TARVO: Unable to save
 * additional ... PAB definitions." message is posted: ERR_TOO_BIG. */
STATUS SetAsidePABDefinition(LSXLsiSession* session, const char* definition, DWORD length, int deleted);
/* Drops every set-aside definition (the end of an operation). */
void ClearSetAsidePABDefinitions(LSXLsiSession* session);

/* The record-marking switch. */
void SetRecordMarking(LSXLsiSession* session, int on);
