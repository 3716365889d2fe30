/*
 * The mail layer's working record of one message (and of one whole run of
 * the server task), the program modes both deliverables use, and the
 * process label that names the process class and the event in log lines.
 *
 * The record is plain data, zeroed before first use: the server task clears
 * it whole; the hook library, on whose handler's stack it lives for one
 * event, clears all but its tables, whose entries are read only up to their
 * counts. Nothing passes from one event to the next through it.
 */
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/global.h"

class LSXLsiSession;
struct PreloadContext;
struct ombry_qx_allocation;

#define QX_LINK_FILES_MAX 200
#define QX_PROCESS_LABEL_SIZE 256
#define QX_PROPERTY_BUFFER_SIZE 2048

/* Program modes. */
#define QX_MODE_MONITOR 0
#define QX_MODE_JOURNAL 1
#define QX_MODE_LOAD 2
#define QX_MODE_CONVERT 3
#define QX_MODE_REPORT 4
#define QX_MODE_EXPORT 5
#define QX_MODE_ARCHIVE 6
#define QX_MODE_FORWARD 7
#define QX_MODE_JOURNAL_RENDERING 11

/* Stop request handed from the pipeline to the task's loops. */
#define QX_STATUS_STOP 42

struct qx_link_file {
  char* text;
  WORD length;
};

/* Held notes of the server task whose last try failed, so that a failure
 * that repeats is logged once. A note beyond the table is logged each time. */
#define QX_FAILED_NOTES_MAX 64
struct qx_failed_note {
  char unid[33];                      /* 32 hex digits */
  STATUS status;                      /* the failure logged */
};

/* The task's wait between cycles after held mail could not be saved:
 * doubling from the normal second up to a minute. */
#define QX_CYCLE_DELAY 1000
#define QX_RETRY_DELAY_MAX 60000

struct MessageContext {
  LSXLsiSession* session;
  SWORD status;                       /* the task's loops stop at 42 and above */
  char handled_name[32];
  SWORD msgstore_whole_copy;
  WORD mailbox_count;
  DBHANDLE msgstore_db;
  char msgstore_replica[18];
  WORD msgstore_index;
  DBHANDLE msgstore_dbs[6];
  DBHANDLE customform_db;
  NOTEHANDLE form_note;
  FILE* output_file;
  char view_name[132];
  DWORD max_documents;
  DWORD start_document;
  char journal_item[132];
  PreloadContext* preload;
  WORD log_level;                     /* QUILDebug for this message */
  char link_text[128];
  SWORD link_excluded;
  WORD link_file_count;               /* entries of link_files, at most 200 */
  WORD first_link_number;
  WORD made_object_count;             /* entries of made_objects */
  LONG links_found;
  LONG skip_conversion;
  LONG has_storage_links;
  LONG has_notes_bitmaps;
  LONG richtext_count;
  LONG skipped_count;
  LONG draft_count;
  LONG calendar_count;
  LONG sametime_count;
  LONG not_richtext_count;
  LONG error_count;
  LONG deleted_count;
  DWORD skipped_before_start;
  LONG converted_count;
  DWORD report_interval;
  DWORD document_number;
  SWORD scope;                        /* 1 all, 2 rule, 3 view or folder, 4 universal id */
  DBHANDLE db_handle;
  DBHANDLE target_db;
  NOTEHANDLE note_handle;
  NOTEHANDLE journal_note;
  BOOL* note_changed;                 /* the platform's flag with a mail send; NULL otherwise */
  LONG from_addin;
  LONG update_event;
  SWORD program_mode;
  char process_label[QX_PROCESS_LABEL_SIZE];
  char export_dir[132];
  char export_path[MAXPATH];          /* export_dir and 32 digits always fit */
  char scope_name[132];
  char send_to[132];
  char default_bcc[132];
  SWORD output_format;                /* 0 mbox, 1 eml, 2 ics, 3 htm, 4 mht */
  UNIVERSALNOTEID unid;
  char* properties;                   /* 2048 bytes of the QX pool */
  char* extra_properties;
  SWORD is_draft;
  ombry_qx_allocation* qx_pool;
  void* ics_timezones;
  LONG ics_first;
  STATUS hold_status;                 /* a hold that could not be written: its status, else 0 */
  /* The server task's state across cycles (the hook library leaves it 0). */
  STATUS known_failure;               /* the current note's failure, logged by an earlier try, else 0 */
  WORD failed_note_count;             /* entries of failed_notes */
  LONG saves_failed;                  /* released notes of this cycle that could not be saved */
  LONG saves_done;                    /* released notes of this cycle that were saved */
  DWORD retry_delay;                  /* milliseconds before the next cycle; 0: QX_CYCLE_DELAY */

  /* The tables last: only their first entries, as many as their counts
   * above say, are ever read, so the hook clears the record up to here. */
  qx_link_file link_files[QX_LINK_FILES_MAX];
  /* Objects of link files written for the current note, freed when the
   * note is not to be saved (until a save refers to them, no note does). */
  DWORD made_objects[QX_LINK_FILES_MAX];
  qx_failed_note failed_notes[QX_FAILED_NOTES_MAX];
};

/* Bytes of the record before its tables: all the hook clears. */
#define QX_MESSAGE_CONTEXT_CLEARED offsetof(MessageContext, link_files)

/* The name an event carries in labels: ":Open", ":OpenByID",
 * ":OpenExtended", ":Send", or ":Other" for the mail-box update and any
 * other id. */
const char* label_event_name(WORD eventId);

/* Starts a label with the process class and, when logLevel is above 0, the
 * event's name ("Router:Send"). The label never outgrows size. */
void make_process_label(char* label, size_t size, const char* processClass, WORD eventId, WORD logLevel);
/* Appends " [<note id in hex>]". */
void append_label_note_id(char* label, size_t size, NOTEID noteId);
/* Appends " Flags=<open flags in hex>". */
void append_label_open_flags(char* label, size_t size, DWORD openFlags);
/* The server task's label: "AddIn", with the note id above log level 2. */
void make_task_label(char* label, size_t size, NOTEID noteId, WORD logLevel);
