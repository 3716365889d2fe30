/*
 * The mail layer's settings record (PreloadContext): the notes.ini settings
 * that the hook library and the server task read once per process, the
 * routine that fills it, the reader of one translated notes.ini text, and
 * the reader that applies the link settings of a settings database.
 *
 * The record is filled before the hooks are registered (library) or before
 * the main loop starts (task) and is read afterwards under the process lock
 * that every event takes (process_lock.h).
 */
#pragma once

#include "platform/global.h"

struct MessageContext;

#define QX_MSGSTORE_MAX 6
#define QX_CUSTOMFORM_DB_MAX 6
#define QX_LINK_SLOTS 51           /* slot 0 and the keys numbered 1 to 50 */
#define QX_EXCLUDE_HINT_SERVER_MAX 30
#define QX_INCLUDE_HINT_SERVER_MAX 10
#define QX_INCLUDE_REPLICA_ID_MAX 30
#define QX_EXCLUDE_FORM_MAX 9
#define QX_MSGSTORE_DOMAIN_MAX 10
#define QX_FILTER_DOMAIN_MAX 5

struct PreloadContext {
  WORD message_store_count;                               /* databases that opened (0 to 6) */
  char message_store_state[QX_MSGSTORE_MAX];              /* 'B': the task could not open it */
  char message_store_replica[QX_MSGSTORE_MAX][18];        /* 16 upper-case hex digits */
  char message_store_path[QX_MSGSTORE_MAX][128];
  char message_store_server[64];
  WORD custom_form_db_count;
  char custom_form_db[QX_CUSTOMFORM_DB_MAX][128];
  char journaling_db[128];
  char message_store_flags[12];
  char special_job_title[64];
  char doclink_text[128];
  char attachment_text[32];
  char excluded_link_text[128];
  SWORD doclink_type;                                     /* never 0 after start */
  SWORD prepend_doclink;
  SWORD use_dead_msgs;
  SWORD doclink_preserve;
  SWORD excluded_doclink_preserve;
  LONG doclink_limit;
  SWORD skip_no_links_item;
  SWORD message_store_link_only;
  SWORD use_group_members;
  SWORD allow_nested_groups;
  SWORD render_stored_form;
  SWORD message_store_mix_sensitivity;
  LONG message_store_mixed_text;
  SWORD send_to_bit_bucket;
  SWORD skip_html_form;
  SWORD skip_notes_bitmaps;
  SWORD multi_process;
  SWORD detect_plain_text;
  SWORD include_plain_text;
  SWORD quoted_printable;
  SWORD journaling_with_envelope;
  SWORD invite_handling;
  SWORD cache_context;
  SWORD mark_journal_complete;
  SWORD conflict_method;
  SWORD journaling_mode;
  SWORD restrict_to_mail;
  SWORD support_extended_css;
  SWORD skip_existing;
  SWORD override_priority;
  char high_priority_tag[32];                             /* empty or "[...]" */
  WORD high_priority_tag_len;
  char hint_server[QX_LINK_SLOTS][80];
  char force_view[QX_LINK_SLOTS][40];
  WORD map_count;                                         /* maps use slots 1 to map_count */
  char map_db_from[QX_LINK_SLOTS][18];
  char map_db_to[QX_LINK_SLOTS][256];
  char limit_usage_formula[320];                          /* filled by no setting */
  char exclude_hint_server[QX_EXCLUDE_HINT_SERVER_MAX][80];
  WORD exclude_hint_server_count;
  char include_hint_server[QX_INCLUDE_HINT_SERVER_MAX][80];
  WORD include_hint_server_count;
  char include_replica_id[QX_INCLUDE_REPLICA_ID_MAX][18];
  WORD exclude_form_count;
  char exclude_form[QX_EXCLUDE_FORM_MAX][64];
  WORD include_replica_id_count;
  char message_store_domain[QX_MSGSTORE_DOMAIN_MAX][32];
  WORD message_store_domain_count;
  SWORD filter_mode;                                      /* 0 to 7 */
  char filter_domain[QX_FILTER_DOMAIN_MAX][32];
  WORD filter_domain_count;
  SWORD any_mail_file;
  SWORD include_draft_msgs;
  SWORD include_calendar_msgs;
  SWORD include_sametime_msgs;
  SWORD journaling_override;
  SWORD sametime_override;
  SWORD error_log_level;
};

/* Fills the record from notes.ini (zeroing it first). withMessageStore 0
 * leaves out the message-store settings, domains and recipient filter.
 * Always returns 1: an absent key takes its default, a database that does
 * not open is logged and left out. */
int InitializePreloadContext(PreloadContext* record, int withMessageStore);

/* Reads a notes.ini text and translates it from Latin-1 into the platform's
 * character set, writing at most maxLength bytes to out (which is emptied
 * first). Returns the translated length, 0 when the key is absent. The
 * result need not be terminated within maxLength: callers clear the last
 * byte of their slot. */
WORD MyGetEnvironmentString(const char* key, char* out, WORD maxLength);

/* Applies the link settings of the documents in the "Configuration" view of
 * a settings database to the context's settings record. Returns the status
 * of the last platform step that decides the outcome (see the source). */
STATUS update_context_from_config_database(const char* path, MessageContext* context);
