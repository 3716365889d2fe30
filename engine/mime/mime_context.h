/*
 * The state of one MIME conversion (one call of the message writer,
 * OmbryRTItem::SaveAsMimeInternal): its target (note, file or buffer), the
 * options read from the two property strings and notes.ini, the level
 * flags and boundaries, and the output path every unit of the message
 * (header lines, level headers, parts, closings) goes through.
 *
 * The writer fills it at the start of a call; the header writer and the
 * directory lookups read it and write through MimeOutText / MimeOutLine.
 * It lives on the writer's stack for one call.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/global.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtchunk.h"

class LSXLsiSession;
class OmbryCollection;
class OmbryRTChunk;
class OmbryRTItem;

/* Where the message goes. */
enum mime_target : int {
  MIME_TARGET_NOTE = 0,   /* MIME part items of the note */
  MIME_TARGET_FILE = 1,   /* text to a FILE (also standard output) */
  MIME_TARGET_BUFFER = 2, /* caller buffer, handed to the output callback */
};

/* Calendar kind from the note's Form. */
enum mime_calendar_kind : int {
  MIME_CALENDAR_NONE = 0,
  MIME_CALENDAR_ENTRY = 1,   /* Appointment, Notice */
  MIME_CALENDAR_TODO = 2,    /* Task, TaskNotice */
  MIME_CALENDAR_JOURNAL = 3, /* JournalEntry */
};

#define QX_MIME_WORK_BLOCK 65406   /* the writer's work block */
#define QX_MIME_BODY_ROOM 64382    /* room for a text body in it */
#define QX_MIME_BOUNDARY_SIZE 48   /* "=_mixenv " + 16 hex digits + "_" + NUL fits */
#define QX_MIME_DOMAIN_SIZE 256

/* One part item of note output, assembled before the note is touched. */
struct mimenote_part {
  DWORD flags;
  BYTE type;
  std::string boundary;
  std::string headers;
  std::string body;
};

struct mimeconvert_info {
  /* ---- who and what ---- */
  LSXLsiSession* session;
  OmbryRTItem* item;
  NOTEHANDLE note;            /* the item's note */
  NOTEHANDLE eval_note;       /* header items are read from it (defaults to note) */
  OmbryCollection* collection; /* may be NULL */
  OmbryRTChunk* chunk;        /* the item's "Everything" chunk */

  /* ---- target ---- */
  mime_target target;
  const char* line_end;       /* "\n" in file output, "\r\n" otherwise */
  char target_name[MAXPATH + 2];    /* item name, file name or piece number */
  LONG piece;                 /* -1 outside buffer output */
  int export_flag;            /* argument 12 */
  int convert_first;          /* argument 11 */
  FILE* file;                 /* file output */
  int own_file;               /* the writer opened the file (closes it at the end) */
  char* buffer;               /* buffer output: caller buffer */
  DWORD capacity;             /* its capacity in bytes */
  DWORD used;                 /* bytes in it */
  ActOnTextProc callback;     /* output callback or NULL */
  QueryLinkDataProc link_callback;
  int mailbox_mode;           /* ".eml" or ".mbox" in the target name or Extension= */
  int mbox_quoting;           /* ".mbox" named: body lines "From " are quoted ">From " */

  /* ---- the two property strings ---- */
  const char* mime_options;   /* never NULL ("" when none) */
  WORD mime_options_length;
  const char* render_options; /* never NULL */
  WORD render_options_length;
  const char* html_header;    /* header of the HTML part (built when not given) */
  const char* plain_header;   /* header of the plain-text part, or NULL */
  const char* render_format;  /* "HTML", "Plain Text", ... */

  /* ---- options (MIME option string) ---- */
  int attachment_links;       /* AttachmentLinks= */
  int envelope;               /* Envelope= 0..2 */
  int cache_journal_header;   /* CacheJournalHeader= 0..2 (0 when Envelope= is set) */
  int use_attached_images;    /* UseAttachedImages= */
  int json;                   /* JSON= */
  int all_fields;             /* AllFields= */

  /* ---- notes.ini ---- */
  int resolve_inet;           /* QUILResolveINET */
  int journal_groups;         /* QUILJournalGroups */
  int journal_header_groups;  /* QUILJournalHeaderGroups */
  int include_drafts;         /* QUILIncludeDraftMsgs */
  LONG invite_handling;       /* QUILInviteHandling */
  char internet_domain[QX_MIME_DOMAIN_SIZE]; /* QUILInternetDomain, else the server's host name */
  char domain[65];            /* Domain */

  /* ---- message ---- */
  mime_calendar_kind calendar_kind;
  char unid_text[33];         /* universal id of the evaluation note, 32 upper-case hex digits */
  char mixed_boundary[QX_MIME_BOUNDARY_SIZE];
  char related_boundary[QX_MIME_BOUNDARY_SIZE];
  char alternative_boundary[QX_MIME_BOUNDARY_SIZE];
  int mixed;
  int related;
  int alternative;
  int related_images;
  int link_files_mode;
  WORD link_files;            /* argument 18 */
  WORD document_number;       /* argument 17: the document within the collection */

  /* ---- parts ---- */
  std::vector<mimenote_part>* note_parts; /* note output: the parts so far, in order */
  std::vector<std::string>* spills;       /* note output: $FILE items this call made */
  DWORD json_objects;         /* JSON form: objects written (a comma precedes each later one) */
  DWORD json_members;         /* members of the open object */
  DWORD inline_parts;         /* inline-part counter (icons and images) */
  WORD attachment_parts;      /* attachments written */

  /* ---- outcome ---- */
  STATUS status;              /* last failing platform status, 0 while all went well */
  int failed;                 /* a step failed: the item gets status and error 20014 */
  int write_failed;           /* the system refused a write of file output (logged once) */
  int spooled;                /* file output held in a temporary file until it is whole */
};

/* Note output: appends a part (the has-boundary flag is added when a
 * boundary is given). Nothing outside note output. */
void MimeAddNotePart(mimeconvert_info* ctx, DWORD flags, BYTE type, std::string boundary, std::string headers,
                     std::string body);

/* Records a failed step: the status stays as the last failure. */
void MimeFail(mimeconvert_info* ctx, STATUS status);

/* Records a write of file output that the system refused (error: errno
 * of the failed call): one log line naming the output (name, else the
 * target's) and the reason, and the conversion fails with ERR_IO. */
void MimeWriteFailed(mimeconvert_info* ctx, int error, const char* name = nullptr);

/* Writes text to the conversion's output (file or buffer). In buffer output
 * the text is appended within the capacity: when it does not fit in what
 * is left the buffer is first handed to the callback; text larger than the
 * whole buffer, or no callback to make room, fails with 257 (recorded by
 * MimeFail) and nothing is written past the capacity. In note output it
 * does nothing and returns 0. 0 or the failing status. */
STATUS MimeOutText(mimeconvert_info* ctx, const char* text, size_t length);
STATUS MimeOutString(mimeconvert_info* ctx, const char* text);
/* The text and the conversion's line end. */
STATUS MimeOutLine(mimeconvert_info* ctx, const char* text);
/* Buffer output: hands what the buffer holds to the callback and empties
 * it (nothing without a callback or an empty buffer). 0 otherwise. */
STATUS MimeOutFlush(mimeconvert_info* ctx);
