/*
 * The chunk's property table (rtchunk_prop_table): one row per named fact of
 * a target, in ascending order of name without regard to case, saying where
 * the record engine leaves the answer (the result kind), which operation
 * codes read and set it, and whether the chunk answers it itself. With the
 * helper that turns a count of characters into bytes of the session's
 * character set, shared by the chunk's text methods.
 */
#pragma once

#include "platform/global.h"

class LSXLsiSession;

#define QX_PROP_NUMBER 0x0300
#define QX_PROP_TEXT 0x0500
#define QX_CHUNK_PROPERTY_COUNT 81

/* Result kinds: the session place that holds a property's answer. Kinds
 * below 11 are texts, the others numbers. */
#define QX_RESULT_SCRATCH 0       /* scratch text and its length word */
#define QX_RESULT_MESSAGE1 1      /* first message buffer */
#define QX_RESULT_MESSAGE3 3      /* third message buffer */
#define QX_RESULT_TRUE1 11        /* first message buffer: 1 for "TRUE" */
#define QX_RESULT_TRUE3 13        /* third message buffer: 1 for "TRUE" */
#define QX_RESULT_FOUND 14        /* the found counter */
#define QX_RESULT_FIRST 15        /* the first position counter */
#define QX_RESULT_LAST 16         /* the second position counter */
#define QX_RESULT_OPTION 17       /* the chunk's own search option */
#define QX_RESULT_RECORD_TYPE 18  /* the record-type slot */
#define QX_RESULT_NUMBER3 19      /* third message buffer read as a number */
#define QX_RESULT_PABID 20        /* the paragraph-definition id */

struct rtchunk_prop_info {
  const char* name;
  WORD value_type;  /* QX_PROP_NUMBER or QX_PROP_TEXT */
  WORD kind;        /* QX_RESULT_* */
  WORD id;          /* the operations' first number */
  WORD get_code;
  WORD set_code;    /* 0: not settable through the record engine */
  DWORD read_only;
  DWORD by_method;  /* the chunk answers it; its codes are not sent as they stand */
};

/* The QX_CHUNK_PROPERTY_COUNT rows, then a row without a name. */
extern const rtchunk_prop_info rtchunk_prop_table[QX_CHUNK_PROPERTY_COUNT + 1];

/* The bytes of text that hold its first characters characters (0: the whole
 * text) in the session's character set; never more than the text's string
 * length. */
WORD ChunkTextBytes(LSXLsiSession* session, const char* text, WORD characters);
