/*
 * The HTML import context (htmlimport_info) as far as the record writer
 * feeds it: the import's own output chain, and CopyCDUpdatedToRec, which
 * appends a record to it while the writer's redirect is set.
 *
 * The writer sits below the HTML import, so the context is declared here;
 * the import adds its own fields behind the chain fields when it lands.
 */
#pragma once

#include "platform/global.h"

class LSXLsiSession;
struct record_storage;
struct _lexer;
struct _node; /* the HTML cleaner's parsed node (html/cleaner/markweave.h) */

struct htmlimport_info {
  record_storage* first_record; /* the import's output chain */
  record_storage* last_record;
  record_storage* insertion_point; /* when set, new nodes go directly after it */
  /* Read by the link and image generators; left empty until the import
   * fills them. */
  _node* current_node;                    /* the node being imported */
  const char* link_font;                  /* font text of link display texts, or NULL / "" */
  record_storage* current_record;         /* image maps: the record after which a map is looked for */
  record_storage* second_current_record;
  /* The parse (the cleaner's loaders): the lexer and the document root,
   * both owned by the parse's caller. */
  _lexer* lexer;
  _node* root;
  /* Read or set by the loaders. */
  LSXLsiSession* session;   /* pool copies and scratch; NULL: none kept */
  NOTEHANDLE note;          /* the note imported into (remote-image marks), or NULLHANDLE */
  char* options;            /* property string (pool); the body loader reads MarkPassthruHTML= */
  int word2000;             /* 1 when the inline loader met the xmlns:o namespace */
  char* passthru_start;     /* pass-through markers (pool copies, held by the body loader) */
  char* passthru_end;
  char* doclink_text;       /* link text (pool copy, held by the inline loader) */
};

/* Appends a copy of the host-form record (flag 2, owned data, a zero byte
 * more when the length is odd) after the insertion point, which it then
 * becomes, or at the chain's end. 0; 263 when memory runs out; 551 for a
 * missing context or record, or a record longer than a node holds; 1033
 * behind a node of the largest record number. */
STATUS CopyCDUpdatedToRec(const char* record, WORD signature, DWORD length, htmlimport_info* import);
