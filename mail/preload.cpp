/*
 * The settings record: filled once per process from notes.ini.
 *
 * Numbers are read with OSGetEnvironmentLong and cut to 16 bits; texts of
 * at most n bytes land in a buffer of n + 1 bytes. notes.ini is UTF-8 (what
 * an administrator's editor writes): texts that are shown or compared with
 * note text (servers, views, maps, forms, link texts, messages, the priority
 * tag, the filter and message-store domains) are translated from it into the
 * platform's character set once, here, cut between whole characters
 * (MyGetEnvironmentString); a file that is not UTF-8 is read as Latin-1.
 */
#include "mail/preload.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/startup.h"
#include "mail/qx_support.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/nsfdb.h"
#include "platform/osenv.h"

namespace {

/* A notes.ini text of at most maxChars characters into buf (maxChars + 1
 * bytes). True when the key is present. */
bool env_text(const char* key, char* buf, WORD maxChars) {
  buf[0] = '\0';
  return OSGetEnvironmentString(key, buf, static_cast<WORD>(maxChars + 1)) != FALSE;
}

SWORD env_short(const char* key) { return static_cast<SWORD>(OSGetEnvironmentLong(key)); }

/* A translated text into a slot: the slot's last byte is cleared, since
 * the translation need not end inside it. */
bool translated_slot(const char* key, char* slot, size_t slotSize, WORD maxLength) {
  const bool present = MyGetEnvironmentString(key, slot, maxLength) != 0;
  slot[slotSize - 1] = '\0';
  return present;
}

void remove_quotes(char* text) {
  const size_t len = strlen(text);
  if (len > 1 && text[0] == '"' && text[len - 1] == '"') {
    memmove(text, text + 1, len - 2);
    text[len - 2] = '\0';
  }
}

/* The entry of a list that starts at *cursor, up to the next comma; the
 * cursor moves past the comma (to the end when there is none). */
size_t next_entry(const char** cursor, char* entry, size_t room) {
  const char* start = *cursor;
  const char* comma = strchr(start, ',');
  size_t len = comma != nullptr ? static_cast<size_t>(comma - start) : strlen(start);
  *cursor = comma != nullptr ? comma + 1 : start + len;
  if (len > room - 1) len = room - 1;
  memcpy(entry, start, len);
  entry[len] = '\0';
  return len;
}

/* Trailing blanks removed, leading ones skipped; returns the text. */
char* trim_blanks(char* text) {
  size_t len = strlen(text);
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t')) text[--len] = '\0';
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

/* The list rule of the database lists: entries cut at commas, each cut to
 * 127 characters and trimmed; an empty entry ends the list; accept returns
 * whether the entry was taken, and at most max are taken. */
template <typename Accept>
void walk_database_list(const char* list, int max, Accept accept) {
  const char* cursor = list;
  int accepted = 0;
  while (accepted < max && *cursor != '\0') {
    char raw[128];
    next_entry(&cursor, raw, sizeof raw);
    char* entry = trim_blanks(raw);
    if (*entry == '\0') break;
    if (accept(entry)) ++accepted;
  }
  // A list ending in a comma leaves an empty entry, which ends it as well.
}

/* The domain rule: entries cut at commas; an entry is kept when it holds a
 * '.' and is 1 to 31 characters long once trimmed; an empty entry ends the
 * walk; at most max are kept. Returns the count. */
WORD read_domains(const char* list, char (*slots)[32], int max) {
  const char* cursor = list;
  WORD count = 0;
  while (count < max && *cursor != '\0') {
    char raw[256];
    next_entry(&cursor, raw, sizeof raw);
    char* entry = trim_blanks(raw);
    const size_t len = strlen(entry);
    if (len == 0) break;
    // 31 bytes of the platform set: a domain of other scripts that needs
    // more is left out whole rather than cut.
    if (strchr(entry, '.') == nullptr || len > 31) continue;
    memcpy(slots[count], entry, len + 1);
    ++count;
  }
  return count;
}

/* The replica id as 16 upper-case hex digits, its second word first. */
void replica_text(DBHANDLE db, char* out) {
  DBREPLICAINFO info;
  memset(&info, 0, sizeof info);
  NSFDbReplicaInfoGet(db, &info);
  snprintf(out, 18, "%.8X%.8X", static_cast<unsigned>(info.ID.Innards[1]), static_cast<unsigned>(info.ID.Innards[0]));
}

void read_link_settings(PreloadContext* r) {
  char key[64];
  // Hint servers: slot 0 from the plain key, then the numbered keys.
  translated_slot("QUILHintServer", r->hint_server[0], sizeof r->hint_server[0], 79);
  for (int n = 1; n < QX_LINK_SLOTS; ++n) {
    snprintf(key, sizeof key, "QUILHintServer%d", n);
    if (!translated_slot(key, r->hint_server[n], sizeof r->hint_server[n], 79)) break;
  }
  r->map_count = 0;

  translated_slot("QUILForceView", r->force_view[0], sizeof r->force_view[0], 39);
  for (int n = 1; n < QX_LINK_SLOTS; ++n) {
    snprintf(key, sizeof key, "QUILForceView%d", n);
    if (!translated_slot(key, r->force_view[n], sizeof r->force_view[n], 39)) break;
  }

  // Maps: each needs a replica id and a URL template or a forced view.
  if (!translated_slot("QUILMapDBTo", r->map_db_to[0], sizeof r->map_db_to[0], 256)) r->map_db_to[0][0] = '\0';
  for (int n = 1; n < QX_LINK_SLOTS; ++n) {
    snprintf(key, sizeof key, "QUILMapDBFrom%d", n);
    if (!translated_slot(key, r->map_db_from[n], sizeof r->map_db_from[n], 16)) break;
    snprintf(key, sizeof key, "QUILMapDBTo%d", n);
    if (!translated_slot(key, r->map_db_to[n], sizeof r->map_db_to[n], 256)) {
      r->map_db_to[n][0] = '\0';
      snprintf(key, sizeof key, "QUILForceView%d", n);
      if (!translated_slot(key, r->force_view[n], sizeof r->force_view[n], 39)) break;
    }
    r->map_count = static_cast<WORD>(n);
  }

  // Excluded servers; the included ones only when none is excluded.
  r->exclude_hint_server_count = 0;
  for (int n = 1; n <= QX_EXCLUDE_HINT_SERVER_MAX; ++n) {
    snprintf(key, sizeof key, "QUILExcludeHintServer%d", n);
    char* slot = r->exclude_hint_server[n - 1];
    if (!translated_slot(key, slot, sizeof r->exclude_hint_server[0], 79)) break;
    r->exclude_hint_server_count = static_cast<WORD>(n);
  }
  r->include_hint_server_count = 0;
  if (r->exclude_hint_server_count == 0) {
    for (int n = 1; n <= QX_INCLUDE_HINT_SERVER_MAX; ++n) {
      snprintf(key, sizeof key, "QUILIncludeHintServer%d", n);
      char* slot = r->include_hint_server[n - 1];
      if (!translated_slot(key, slot, sizeof r->include_hint_server[0], 79)) break;
      r->include_hint_server_count = static_cast<WORD>(n);
    }
  }
  r->include_replica_id_count = 0;
  if (r->exclude_hint_server_count != 0 || r->include_hint_server_count != 0) {
    for (int n = 1; n <= QX_INCLUDE_REPLICA_ID_MAX; ++n) {
      snprintf(key, sizeof key, "QUILIncludeReplicaID%d", n);
      char* slot = r->include_replica_id[n - 1];
      if (!translated_slot(key, slot, sizeof r->include_replica_id[0], 16)) break;
      r->include_replica_id_count = static_cast<WORD>(n);
    }
  }

  translated_slot("QUILExcludedLinkText", r->excluded_link_text, sizeof r->excluded_link_text, 127);
  r->any_mail_file = env_short("QUILAnyMailFile");
}

void read_form_settings(PreloadContext* r) {
  char key[64];
  r->exclude_form_count = 0;
  for (int n = 1; n <= QX_EXCLUDE_FORM_MAX; ++n) {
    snprintf(key, sizeof key, "QUILExcludeForm%d", n);
    char* slot = r->exclude_form[r->exclude_form_count];
    if (!translated_slot(key, slot, sizeof r->exclude_form[0], 63)) break;
    ++r->exclude_form_count;
  }

  r->override_priority = env_short("QUILOverridePriority");
  // The tag is matched in subjects with its brackets. An empty value is
  // taken as no tag: "[]" would match no subject a user writes.
  char tag[21];
  r->high_priority_tag[0] = '\0';
  if (translated_slot("QUILHighPriorityTag", tag, sizeof tag, 20) && tag[0] != '\0') {
    if (tag[0] == '[')
      snprintf(r->high_priority_tag, sizeof r->high_priority_tag, "%s", tag);
    else
      snprintf(r->high_priority_tag, sizeof r->high_priority_tag, "[%s]", tag);
  }
  r->high_priority_tag_len = static_cast<WORD>(strlen(r->high_priority_tag));

  char list[257];
  if (env_text("QUILCustomFormDB", list, 256)) {
    walk_database_list(list, QX_CUSTOMFORM_DB_MAX, [r](const char* entry) {
      DBHANDLE db = NULLHANDLE;
      const STATUS st = NSFDbOpen(entry, &db);
      if (st != NOERROR) {
        AddInLogMessageText("%s: Custom Form '%s' failed to open", st, gProgramName, entry);
        return false;
      }
      NSFDbClose(db);
      snprintf(r->custom_form_db[r->custom_form_db_count], sizeof r->custom_form_db[0], "%s", entry);
      ++r->custom_form_db_count;
      return true;
    });
  }

  if (env_text("QUILJournalingDB", list, 256)) {
    list[127] = '\0';
    DBHANDLE db = NULLHANDLE;
    const STATUS st = list[0] != '\0' ? NSFDbOpen(list, &db) : NOERROR;
    if (list[0] == '\0' || st != NOERROR) {
      AddInLogMessageText("%s: Journaling db '%s' failed to open", st, gProgramName, list);
    } else {
      snprintf(r->journaling_db, sizeof r->journaling_db, "%s", list);
      NSFDbClose(db);
    }
  }
}

void read_message_store_settings(PreloadContext* r) {
  char list[257];
  r->message_store_count = 0;
  if (!env_text("QUILMessageStoreDB", list, 256)) return;
  walk_database_list(list, QX_MSGSTORE_MAX, [r](const char* entry) {
    DBHANDLE db = NULLHANDLE;
    const STATUS st = NSFDbOpen(entry, &db);
    if (st != NOERROR) {
      AddInLogMessageText("%s: Message Store - open failed for database '%s'", st, gProgramName, entry);
      return false;
    }
    const WORD i = r->message_store_count;
    snprintf(r->message_store_path[i], sizeof r->message_store_path[0], "%s", entry);
    replica_text(db, r->message_store_replica[i]);
    ++r->message_store_count;
    NSFDbClose(db);
    return true;
  });
  if (r->message_store_count == 0) return;

  r->message_store_server[0] = '\0';
  if (!translated_slot("QUILMessageStoreServer", r->message_store_server, sizeof r->message_store_server, 63)) {
    char server[MAXPATH + 1] = "";
    if (OSPathNetParse(r->message_store_path[0], nullptr, server, nullptr) == NOERROR)
      snprintf(r->message_store_server, sizeof r->message_store_server, "%s", server);
  }
  translated_slot("QUILSpecialJobTitle", r->special_job_title, sizeof r->special_job_title, 63);
  env_text("QUILMessageStoreFlags", r->message_store_flags, 11);

  r->message_store_link_only = env_short("QUILMessageStoreLinkOnly");
  r->use_group_members = env_short("QUILUseGroupMembers");
  r->allow_nested_groups = env_short("QUILAllowNestedGroups");
  r->message_store_mix_sensitivity = env_short("QUILMessageStoreMixSensitivity");
  char mixed[4];
  r->message_store_mixed_text = env_text("QUILMessageStoreMixedText1", mixed, 3) ? 1 : 0;

  char domains[256];
  if (translated_slot("QUILMessageStoreDomains", domains, sizeof domains, 255))
    r->message_store_domain_count = read_domains(domains, r->message_store_domain, QX_MSGSTORE_DOMAIN_MAX);

  char mode[3];
  if (!env_text("QUILFilterMode", mode, 2)) {
    r->filter_mode = 0;
    return;
  }
  r->filter_mode = static_cast<SWORD>(atoi(mode));
  r->filter_domain_count = 0;
  if (r->filter_mode == 6 || r->filter_mode == 7) {
    if (translated_slot("QUILFilterDomains", domains, sizeof domains, 255))
      r->filter_domain_count = read_domains(domains, r->filter_domain, QX_FILTER_DOMAIN_MAX);
    if (r->filter_domain_count == 0) r->filter_mode = 0;
  }
}

}  // namespace

namespace {

bool valid_utf8(const char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > length) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

WORD MyGetEnvironmentString(const char* key, char* out, WORD maxLength) {
  if (out == nullptr || maxLength == 0) return 0;
  out[0] = '\0';
  char value[1024];
  memset(value, 0, sizeof value);
  if (!OSGetEnvironmentString(key, value, sizeof value)) return 0;
  const WORD inLength = static_cast<WORD>(strlen(value));
  if (inLength == 0) return 1;  // a present key counts as present
  // UTF-8, the file's set; a file an older editor wrote in Latin-1 is not
  // valid UTF-8 and is read in that set instead.
  WORD written = 0;
  const WORD csid = valid_utf8(value, inLength) ? NLS_CS_UTF8 : NLS_CS_ISO8859_1;
  {
    NLS_PINFO info = NULLHANDLE;
    if (NLS_load_charset(csid, &info) == NLS_SUCCESS) {
      written = maxLength;
      const NLS_STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(value), inLength,
                                          reinterpret_cast<BYTE*>(out), &written, NLS_TARGETISLMBCS, info);
      NLS_unload_charset(info);
      if (st != NLS_SUCCESS && st != NLS_BUFFERTOOSMALL) written = 0;
    }
  }
  if (written == 0) {
    written = inLength < maxLength ? inLength : maxLength;
    memcpy(out, value, written);
  }
  if (written < maxLength) out[written] = '\0';
  return written;
}

int InitializePreloadContext(PreloadContext* r, int withMessageStore) {
  memset(r, 0, sizeof *r);

  char number[4];
  r->render_stored_form = 1;
  if (env_text("QUILRenderStoredForm", number, 3)) {
    number[2] = '\0';
    r->render_stored_form = static_cast<SWORD>(atoi(number));
  }
  r->skip_html_form = 1;
  if (env_text("QUILSkipHTMLForm", number, 3)) {
    number[2] = '\0';
    r->skip_html_form = static_cast<SWORD>(atoi(number));
  }

  r->skip_notes_bitmaps = env_short("QUILSkipNotesBitmaps");
  r->send_to_bit_bucket = env_short("QUILSendToBitBucket");
  // One process per mail box is the server task's business only.
  r->multi_process = strcmp(stored_quilclient, "AddIn") == 0 ? env_short("QUILMultiProcess") : 0;
  r->detect_plain_text = env_short("QUILDetectPlainText");
  r->include_plain_text = env_short("QUILIncludePlainText");
  r->quoted_printable = env_short("QUILQuotedPrintable");
  r->restrict_to_mail = env_short("QUILRestrictToMail");
  r->journaling_with_envelope = env_short("QUILJournalingWithEnvelope");
  r->invite_handling = env_short("QUILInviteHandling");
  r->cache_context = env_short("QUILCacheContext");
  r->mark_journal_complete = env_short("QUILMarkJournalComplete");
  r->conflict_method = env_short("QUILConflictMethod");
  r->journaling_mode = env_short("QUILJournalingMode");
  r->support_extended_css = env_short("QUILSupportExtendedCSS");
  r->use_dead_msgs = env_short("QUILUseDeadMsgs");
  r->include_draft_msgs = env_short("QUILIncludeDraftMsgs");
  r->include_calendar_msgs = env_short("QUILIncludeCalendarMsgs");
  r->include_sametime_msgs = env_short("QUILIncludeSametimeMsgs");
  r->journaling_override = env_short("QUILJournalingOverride");
  r->sametime_override = env_short("QUILSametimeOverride");
  r->error_log_level = 0;

  r->doclink_type = env_short("QUILDocLinkType");
  if (r->doclink_type == 0) r->doclink_type = 8;

  if (!translated_slot("QUILDocLinkText", r->doclink_text, sizeof r->doclink_text, 127))
    strcpy(r->doclink_text, "Link");
  remove_quotes(r->doclink_text);
  if (!translated_slot("QUILAttachmentText", r->attachment_text, sizeof r->attachment_text, 31)) {
    if (r->doclink_text[0] != '\0')
      strdncpy(r->attachment_text, r->doclink_text, 32);
    else
      strcpy(r->attachment_text, "Link");
  }
  remove_quotes(r->attachment_text);

  read_link_settings(r);
  read_form_settings(r);

  r->message_store_count = 0;
  if (withMessageStore) read_message_store_settings(r);
  return 1;
}
