/*
 * Basic types, records and status words of the platform stand-in.
 *
 * Every platform header includes this one. Handles are 32-bit ids looked up
 * in typed tables (handles.h), never pointers, so that a stale, freed or
 * wrong-kind handle gives a status instead of a crash.
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef int16_t SWORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int BOOL;
typedef double NUMBER;
typedef WORD STATUS;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Memory handles of OSMemAlloc and OSMemoryAllocate. 0 is never a valid handle. */
typedef DWORD DHANDLE;
typedef DWORD MEMHANDLE;
/* Database and note handles. */
typedef DWORD DBHANDLE;
typedef DWORD NOTEHANDLE;
typedef DWORD NOTEID;
/* Collections are addressed by a 16-bit handle, as the engine keeps them. */
typedef WORD HCOLLECTION;
/* Loaded character-set information (NLS_load_charset, OSGetLMBCSCLS). */
typedef DWORD NLS_PINFO;

#define NULLHANDLE ((DWORD)0)

/* Date and time: two DWORDs; the encoding is documented in timedate.h. */
struct TIMEDATE {
  DWORD Innards[2];
};

struct TIMEDATE_PAIR {
  TIMEDATE Lower;
  TIMEDATE Upper;
};

/* Universal note id: the file (database) part and the note part. */
struct UNIVERSALNOTEID {
  TIMEDATE File;
  TIMEDATE Note;
};
typedef UNIVERSALNOTEID UNID;

/* Originator id: the universal id first, then the sequence number and time. */
struct ORIGINATORID {
  TIMEDATE File;
  TIMEDATE Note;
  DWORD Sequence;
  TIMEDATE SequenceTime;
};

/* A value inside a memory block: the block's handle and a byte offset. */
struct BLOCKID {
  DHANDLE pool;
  DWORD block;
};
#define NULLBLOCKID BLOCKID{0, 0}

/* Status words. The error part of a status is its low 14 bits. */
#define ERR_MASK 0x3FFF
#define ERR(x) ((STATUS)((x) & ERR_MASK))
#define STS_DISPLAYED 0x8000

#define NOERROR 0
#define ERR_GENERAL 257           /* general failure; damaged rich text */
#define ERR_NOEXIST 259           /* file or object does not exist */
#define ERR_EXISTS 260            /* item already exists */
#define ERR_MEMORY 263            /* insufficient memory */
#define ERR_CREATE 264            /* file cannot be created */
#define ERR_BAD_HANDLE 269        /* invalid or freed handle */
#define ERR_IO 270                /* write, close or delete failed */
#define ERR_ITEM_NOT_FOUND 546    /* item not found; end of items */
#define ERR_BAD_ARGUMENT 551      /* invalid argument */
#define ERR_TERMINATE 673         /* termination requested */
#define ERR_EM_CONTINUE 725       /* extension manager: carry on */
#define ERR_ITEM_WALK 772         /* item walk goes on (legacy caller) */
#define ERR_LINK_INDEX 970        /* link index outside $Links */
#define ERR_SORT_ROWS 1026        /* a row sort needs two rows */
#define ERR_CD_STRUCTURE 1027     /* record structure failure */
#define ERR_NOT_FOUND 1028        /* entry not found */
#define ERR_TOO_BIG 1033          /* value does not fit */
#define ERR_TRANSPARENT 1173      /* bitmap transparency table not supported */
#define ERR_SAME_REPLICA 1283     /* source and target are replicas */
#define ERR_NO_CHANGE 1298        /* nothing changed */
#define ERR_PATH_OUTSIDE 1101     /* path lies outside the data directory */
#define ERR_NOT_DATABASE 1102     /* file is not a database */
#define ERR_NOT_SUPPORTED 1103    /* not supported by the stand-in yet */
#define ERR_NOTE_DELETED 1104     /* the note is a deletion stub */
#define ERR_CONFLICT 1105         /* the note changed since it was opened */
#define ERR_FILE_EXISTS 1106      /* a file that is not a database is in the way */
#define ERR_NO_DATA_DIRECTORY 1107 /* the data directory does not exist */
#define ERR_NO_ACCESS 1108        /* the system refuses this process access to the file */
#define ERR_ITEMS_END 1540        /* no more items */
#define ERR_RENDER_REFUSED 14409  /* rendering refused */

/* Engine error words sit above 20000. */
#define ENGERR_BAD_NAME 20012
#define ENGERR_OPERATION 20014
#define ENGERR_GENERAL 20017
#define ENGERR_ALLOCATION 20021
#define ENGERR_WRITER 20022
#define ENGERR_NOT_RICHTEXT 20026
#define ENGERR_IMPORT_FILE 20029
#define ENGERR_LIMIT 20032
#define ENGERR_RENDER_CONTEXT 20033
#define ENGERR_CSV_CUT 20034

/* Maximum length of a path, with or without a server part. */
#define MAXPATH 256
