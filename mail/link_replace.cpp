/*
 * Doclink replacement (link_replace.h): the entry replace_links_in_note,
 * the per-link decision handle_link with its exclusion, inclusion, maps and
 * URL templates, the link's text form, the link limit and the usage
 * formula.
 */
#include "mail/link_replace.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/session/platform_access.h"
#include "mail/hold.h"
#include "mail/link_walk.h"
#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/formula.h"
#include "platform/names.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "platform/timedate.h"

namespace {

// Replaces the doclinks of one note and decides for each link what stands in its place. Control
// enters at replace_links_in_note, which reads the settings, passes over notes that need no work
// and starts the Body walk. The walk calls handle_link back once per link, and that writes its
// output through the walk's generators. Link files are only gathered in the message context during
// the walk, and they are attached after the body was rewritten without error. The context and its
// preload settings are the shared state, so first_link_number and link_file_count must be set
// before the walk starts.
enum page_kind { kDatabase, kView, kDocument };

/* The replica id as 16 hex digits; view and note UNIDs as 32, empty when
 * zero. */
void link_texts(const BYTE* notelink, char* replica, char* view, char* note) {
  // The NOTELINK is read as ten 32-bit words: 0 and 1 hold the replica id, 2 to 5 the view, 6 to 9
  // the note. Callers pass buffers of 17, 33 and 33 bytes, the hex digits plus the NUL.
  get_timedate_text(notelink_word(notelink, 0), notelink_word(notelink, 1), replica);
  get_unid_text(notelink_word(notelink, 2), notelink_word(notelink, 3), notelink_word(notelink, 4),
                notelink_word(notelink, 5), view, 0, 1);
  get_unid_text(notelink_word(notelink, 6), notelink_word(notelink, 7), notelink_word(notelink, 8),
                notelink_word(notelink, 9), note, 0, 1);
}

bool replica_included(const PreloadContext* preload, const char* replica, WORD level) {
  // The loop stops at the stated count and at the array's size, so a count larger than the table
  // never reads past it.
  for (WORD i = 0; i < preload->include_replica_id_count && i < QX_INCLUDE_REPLICA_ID_MAX; ++i) {
    const char* entry = preload->include_replica_id[i];
    if (level >= 3)
      AddInLogMessageText("Quillonex: Comparing '%s' with replica_override[%d]='%s'", 0, replica, i + 1, entry);
    if (strcasecmp(entry, replica) == 0) {
      if (level >= 2) AddInLogMessageText("Quillonex: Including link to replica '%s'", 0, replica);
      return true;
    }
  }
  return false;
}

/* A server list entry names the link's server (or, for a link without
 * one, is "Local"). */
bool server_matches(const char* entry, const char* server, int number, const char* list, WORD level) {
  // A link with a server is compared only by that name, so an entry "Local" does not catch it
  // unless the server itself has that name.
  if (server[0] != '\0') {
    if (level >= 3) AddInLogMessageText("Quillonex: Comparing '%s' with %s[%d]='%s'", 0, server, list, number, entry);
    return strcasecmp(entry, server) == 0;
  }
  if (level >= 3) {
    if (strcmp(list, "exclude") == 0)
      AddInLogMessageText("Quillonex: Comparing Local with exclude[%d]='%s'", 0, number, entry);
    else
      AddInLogMessageText("Quillonex: Comparing Local doclink with include[%d]='%s'", 0, number, entry);
  }
  return strcasecmp(entry, "Local") == 0;
}

/* Exclusion and inclusion by server and replica. */
bool link_excluded(const PreloadContext* preload, const char* server, const char* replica, WORD level) {
  // The exclude list is asked first and its first match settles the matter: only a listed replica
  // id can still save the link. With "Local" excluded, a link without a server is dropped unless
  // its replica is on the include list.
  for (WORD i = 0; i < preload->exclude_hint_server_count && i < QX_EXCLUDE_HINT_SERVER_MAX; ++i)
    if (server_matches(preload->exclude_hint_server[i], server, i + 1, "exclude", level))
      return !replica_included(preload, replica, level);
  // Without an include list, what the exclude list did not catch is kept. With one, the list is
  // exhaustive: a link passes by its server or, failing that, by its replica id.
  if (preload->include_hint_server_count == 0) return false;
  for (WORD i = 0; i < preload->include_hint_server_count && i < QX_INCLUDE_HINT_SERVER_MAX; ++i)
    if (server_matches(preload->include_hint_server[i], server, i + 1, "include", level)) return false;
  return !replica_included(preload, replica, level);
}

/* SMTPFullHostDomain of the server's directory entry; empty when none. */
void server_host_domain(const char* server, char* out, size_t size) {
  // Emptied first, so that each early return and failed lookup below leaves an empty string, which
  // the caller takes as "use the server name".
  out[0] = '\0';
  DHANDLE buffer = NULLHANDLE;
  const std::string name = server;
  if (NAMELookup2(nullptr, 0, 1, "$Users", 1, name.c_str(), 1, "SMTPFullHostDomain", &buffer) != NOERROR ||
      buffer == NULLHANDLE)
    return;
  const void* lookup = OSLockObject(buffer);
  if (lookup != nullptr) {
    WORD matches = 0;
    const void* found = NAMELocateNextName2(lookup, nullptr, &matches);
    const void* match = found != nullptr && matches > 0 ? NAMELocateNextMatch2(lookup, found, nullptr) : nullptr;
    char value[65] = "";
    if (match != nullptr && NAMEGetTextItem2(match, 0, 0, value, sizeof value) == NOERROR) strdncpy(out, value, size);
    OSUnlockObject(buffer);
  }
  // The lookup buffer belongs to this function and is freed even when it could not be locked.
  OSMemFree(buffer);
}

/* A URL being built in a bounded buffer; overflow marks it and writes
 * nothing further. */
struct url_builder {
  char* out;
  size_t size;
  size_t used;
  // Stays set once a piece did not fit. Without it a shorter later piece could still be added,
  // giving a URL with a hole in the middle.
  bool overflow;
  void add(const char* text) {
    const size_t n = strlen(text);
    // The comparison keeps one byte for the NUL: with size 1024 and 1000 bytes used, a piece of 23
    // bytes fits and one of 24 overflows.
    if (overflow || used + n >= size) {
      overflow = true;
      return;
    }
    memcpy(out + used, text, n);
    used += n;
    out[used] = '\0';
  }
  void add_char(char c) {
    const char text[2] = {c, '\0'};
    add(text);
  }
  bool ends_with(const char* tail) const {
    const size_t n = strlen(tail);
    return used >= n && memcmp(out + used - n, tail, n) == 0;
  }
  void cut(size_t n) {
    // Cutting more than is there empties the buffer instead of wrapping the unsigned length.
    used = n <= used ? used - n : 0;
    out[used] = '\0';
  }
};

/* %text%: the hotspot text, safe inside a URL and an HTML attribute. */
void add_link_text(url_builder* url, const char* text) {
  // The text is read once and the output is not read again, so the ampersand of an added entity is
  // not escaped a second time: "A & B" becomes "A%20&amp;%20B".
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '\\': url->add("/"); break;
      case ' ': url->add("%20"); break;
      case '&': url->add("&amp;"); break;
      case '"': url->add("&quot;"); break;
      case '<': url->add("&lt;"); break;
      case '>': url->add("&gt;"); break;
      case '=': url->add("&eq;"); break;
      default: url->add_char(*p); break;
    }
  }
}

/* The notes:// URL of an unmapped link. */
void notes_url(const char* server, const char* replica, const char* view, const char* note, char* out, size_t size) {
  url_builder url{out, size, 0, false};
  out[0] = '\0';
  url.add("notes://");
  url.add(server);
  url.add("/");
  url.add(replica);
  // A database link ends after the replica id. A document link without a view gets "0" in the
  // view's place, so that the note id keeps its position as the third path part.
  if (view[0] != '\0' || note[0] != '\0') {
    url.add("/");
    url.add(view[0] != '\0' ? view : "0");
    if (note[0] != '\0') {
      url.add("/");
      url.add(note);
    }
  }
}

void write_error(const MessageContext* context, const char* what, STATUS status) {
  char unid[40];
  note_unid_text(context->note_handle, unid);
  AddInLogMessageText("%s: %s %s", status, gProgramName, what, unid);
}

}  // namespace

// Copies the template from left to right and replaces each known %name%. The pieces depend on what
// is already written: an empty view or note takes back the slash before it. With the default
// template a database link ends in ".nsf?OpenDatabase", a view link in ".nsf/<view>?OpenView", and
// a document link without a view in ".nsf/0/<note>?OpenDocument".
bool expand_link_template(MessageContext* context, WORD mapIndex, const char* linkTemplate, const char* server,
                          const BYTE* notelink, char* out, size_t size) {
  const PreloadContext* preload = context->preload;
  char replica[17], view[33], note[33];
  link_texts(notelink, replica, view, note);
  url_builder url{out, size, 0, false};
  out[0] = '\0';
  // Raised by %view% and %note% as they are expanded and read by %ext%, so %ext% must come after
  // them in the template to name the right command.
  page_kind kind = kDatabase;
  for (const char* p = linkTemplate; *p != '\0' && !url.overflow;) {
    if (*p != '%') {
      url.add_char(*p++);
      continue;
    }
    if (strncmp(p, "%server%", 8) == 0) {
      char host[QX_LINK_SERVER_SIZE] = "";
      // The host is chosen in this order: the hint server of the link's own map slot, that of slot
      // 0, then the server named in the link. The range check guards the table against a slot
      // number beyond its end.
      if (mapIndex < QX_LINK_SLOTS && preload->hint_server[mapIndex][0] != '\0')
        strdncpy(host, preload->hint_server[mapIndex], sizeof host);
      else if (preload->hint_server[0][0] != '\0')
        strdncpy(host, preload->hint_server[0], sizeof host);
      else if (server[0] == '\0')
        host[0] = '\0';
      else if (strncasecmp(linkTemplate, "notes", 5) == 0)
        strdncpy(host, server, sizeof host);
      else {
        // A web URL needs an Internet host name, so the directory is asked first and the plain
        // server name is the fallback. A template that starts with "notes" took the server name
        // unchanged in the branch above.
        server_host_domain(server, host, 65);
        if (host[0] == '\0') strdncpy(host, server, sizeof host);
      }
      if (host[0] == '\0' && url.ends_with("//")) url.cut(2);
      url.add(host);
      p += 8;
    } else if (strncmp(p, "%dbid%", 6) == 0) {
      url.add(replica);
      p += 6;
    } else if (strncmp(p, "%db%", 4) == 0) {
      url.add("__");
      url.add(replica);
      url.add(".nsf");
      p += 4;
    } else if (strncmp(p, "%view%", 6) == 0) {
      if (view[0] != '\0') {
        url.add(view);
        kind = kView;
      } else if (url.ends_with("/")) {
        // The "0" holds the view's place only when a note id is to follow. With neither view nor
        // note the slash is taken back, so the next slash of the template does not double it.
        if (note[0] != '\0') {
          url.add("0");
          kind = kView;
        } else {
          url.cut(1);
        }
      }
      p += 6;
    } else if (strncmp(p, "%note%", 6) == 0) {
      if (note[0] != '\0') {
        url.add(note);
        kind = kDocument;
      } else if (url.ends_with("/")) {
        url.cut(1);
      } else {
        kind = kDocument;
      }
      p += 6;
    } else if (strncmp(p, "%ext%", 5) == 0) {
      url.add(kind == kDocument ? "?OpenDocument" : kind == kView ? "?OpenView" : "?OpenDatabase");
      p += 5;
    } else if (strncmp(p, "%text%", 6) == 0) {
      add_link_text(&url, context->link_text);
      p += 6;
    } else {
      // An unknown name or a lone percent sign is copied as it stands. Only the sign is taken
      // here, and the characters after it go through the loop as usual, so an escape such as "%20"
      // in a template survives.
      url.add_char(*p++);
    }
  }
  // A cut-off URL would point elsewhere, so nothing of it is handed back.
  if (url.overflow) out[0] = '\0';
  return !url.overflow;
}

void get_link_text(const char* server, const char* comment, const char* anchor, const BYTE* notelink, char* output,
                   size_t size) {
  (void)server;
  char replica[17], view[33], note[33];
  link_texts(notelink, replica, view, note);
  output[0] = '\0';
  // The zero tests read the link's words directly. The note is tested before the view, because a
  // document link may carry a view as well.
  const bool hasNote = !notelink_note_zero(notelink), hasView = !notelink_view_zero(notelink);
  if (hasNote && anchor != nullptr && anchor[0] != '\0') return;
  if (hasNote)
    snprintf(output, size, "Doc-Link (%s) notes://%s/%s/%s/%s ", comment, "", replica, view, note);
  else if (hasView)
    snprintf(output, size, "View-Link (%s) notes://%s/%s/%s ", comment, "", replica, view);
  else
    snprintf(output, size, "DB-Link (%s) notes://%s/%s ", comment, "", replica);
}

int check_doc_link_limit(MessageContext* context, NOTEHANDLE note, LONG count) {
  (void)note;
  const LONG limit = context->preload->doclink_limit;
  if (context->log_level > 3)
    AddInLogMessageText("%s: Doclink Limit: %d. Actual Doclink #%d", 0, gProgramName, static_cast<int>(limit),
                        static_cast<int>(count));
  // A limit of 0 means no limit, and reaching the limit is still allowed: with a limit of 5, five
  // links give 0 and six give 1. On 1 the field walk leaves the field untouched and reports
  // success.
  return limit != 0 && limit < count ? 1 : 0;
}

// Compiles the formula, evaluates it against the note and reads the first number of the result.
// Nothing but a number equal to zero gives 0, so a failure or a result of another type lets the
// message be processed.
int check_match_formula(MessageContext* context, NOTEHANDLE note, const char* formula) {
  if (formula == nullptr || formula[0] == '\0') return 1;
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, formula, static_cast<WORD>(strlen(formula)), &compiled, &compiledLength,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
  if (st != NOERROR) {
    AddInLogMessageText("%s: The QUILLimitUsage formula does not compile; every message is processed", st,
                        gProgramName);
    return 1;
  }
  int matches = 1;
  HCOMPUTE compute = NULLHANDLE;
  const void* code = OSLockObject(compiled);
  st = code != nullptr ? NSFComputeStart(0, code, &compute) : (STATUS)ERR_MEMORY;
  if (code != nullptr) OSUnlockObject(compiled);
  DHANDLE result = NULLHANDLE;
  WORD resultLength = 0;
  if (st == NOERROR) st = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
  if (st != NOERROR) {
    char unid[40];
    note_unid_text(note, unid);
    AddInLogMessageText("%s: The QUILLimitUsage formula cannot be evaluated on %s; the message is processed", st,
                        gProgramName, unid);
  } else if (result != NULLHANDLE) {
    const BYTE* value = static_cast<const BYTE*>(OSLockObject(result));
    // The result starts with its type word and the data follows at offset 2, hence the 10 bytes
    // asked for a single number: 2 for the type and 8 for the value.
    if (value != nullptr && resultLength >= 2) {
      const WORD type = qxbytes::getU16(value, 0);
      if (type == TYPE_NUMBER && resultLength >= 10)
        matches = qxbytes::getF64(value, 2) != 0.0 ? 1 : 0;
      else if (type == TYPE_NUMBER_RANGE && resultLength >= 2 + RANGE_HEADER_SIZE + 8 && qxbytes::getU16(value, 2) > 0)
        matches = qxbytes::getF64(value, 2 + RANGE_HEADER_SIZE) != 0.0 ? 1 : 0;
    }
    if (value != nullptr) OSUnlockObject(result);
    OSMemFree(result);
  }
  // The computation is stopped before the compiled formula it was started from is freed. Both
  // handles are released on the failure paths as well.
  if (compute != NULLHANDLE) NSFComputeStop(compute);
  OSMemFree(compiled);
  (void)context;
  return matches;
}

// Settles exclusion first, then picks a map slot, then writes the forms that the type bits and the
// map call for: the URL, the text form, the link file with its reference. A failing generator
// stops the later steps, and its status ends the walk.
STATUS handle_link(linkwalk_info* walk, const char* server, const char* comment, const char* anchor,
                   const BYTE* notelink) {
  MessageContext* context = walk->context;
  PreloadContext* preload = context->preload;
  const WORD level = context->log_level;
  const WORD type = walk->link_type;
  // Cleared for each link, because the walk reads it after this call to decide whether the
  // original records of an excluded link are to be put back.
  context->link_excluded = 0;
  char replica[17], view[33], note[33];
  link_texts(notelink, replica, view, note);

  if (link_excluded(preload, server, replica, level)) {
    context->link_excluded = 1;
    if (level >= 2) {
      if (server[0] != '\0')
        AddInLogMessageText("Quillonex: Excluding link to server '%s'", 0, server);
      else
        AddInLogMessageText("Quillonex: Excluding link to Local doclink", 0);
    }
    if (context->link_text[0] != '\0') {
      // With either preserve setting the walk itself writes the original records, hotspot text
      // included, so writing the text here would show it twice.
      if (!preload->doclink_preserve && !preload->excluded_doclink_preserve)
        return GenerateCDTextQX(context->link_text, walk, 0, 1, 0);
      return NOERROR;
    }
    // Reached only when the link has no text of its own, so the configured text never replaces a
    // hotspot's wording.
    if (preload->excluded_link_text[0] != '\0') return GenerateCDTextQX(preload->excluded_link_text, walk, 0, 0, 0);
    return NOERROR;
  }

  // Excluded links returned above and are not counted, so the number shown in a "Broken Link"
  // reference counts only links that were handled.
  ++walk->link_number;
  int mapIndex = -1;
  // Slot 0 is no map entry but holds the defaults, so the search starts at 1. The first slot with
  // the same 16 digits wins, and the comparison is case-sensitive, unlike that of the include
  // list.
  for (WORD n = 1; n <= preload->map_count && n < QX_LINK_SLOTS; ++n)
    if (strncmp(preload->map_db_from[n], replica, 16) == 0) {
      mapIndex = n;
      break;
    }
  // The default template is used only when a URL is asked for by bits 4, 8 or 32. With type 2
  // alone the link stays unmapped and gets its link file.
  if (mapIndex < 0 && preload->map_db_to[0][0] != '\0' && (type & (4 | 8 | 32)) != 0) {
    mapIndex = 0;
  } else if (mapIndex < 0 && (type & 32) != 0) {
    mapIndex = 0;
    // Written into the shared settings, so later links find a template in slot 0 and take the
    // branch above.
    strdncpy(preload->map_db_to[0], QX_DEFAULT_URL_TEMPLATE, sizeof preload->map_db_to[0]);
  }
  const bool mapped = mapIndex >= 0;
  const char* linkTemplate = mapped ? preload->map_db_to[mapIndex] : "";

  STATUS st = NOERROR;
  // A map with a template yields a URL even when no URL bit is set: type 2 alone with such a map
  // gives a hotspot and no link file.
  if ((mapped && linkTemplate[0] != '\0') || (type & (4 | 8 | 32)) != 0) {
    char url[QX_LINK_URL_SIZE] = "";
    bool fits = true;
    if (mapped)
      fits = expand_link_template(context, static_cast<WORD>(mapIndex), linkTemplate, server, notelink, url,
                                  sizeof url);
    else
      notes_url(server, replica, view, note, url, sizeof url);
    if (!fits) {
      // A URL that does not fit is not written: the link keeps its text.
      write_error(context, "A link's URL is longer than 1023 characters and was left out in", ERR_TOO_BIG);
      if (context->link_text[0] != '\0') st = GenerateCDTextQX(context->link_text, walk, 0, 1, 0);
    } else if (type & 4) {
      st = GenerateCDTextQX(url, walk, 0, 0, 0);
    } else if ((type & (8 | 32)) != 0 || mapped) {
      // The most specific target decides the icon, since a document link may name its view too.
      const WORD icon = note[0] != '\0' ? QX_ICON_DOCUMENT : view[0] != '\0' ? QX_ICON_VIEW : QX_ICON_DATABASE;
      st = GenerateURLHotspotQX(context->link_text, url, walk, icon);
    }
  }
  if (st == NOERROR && (type & 1) != 0 && !mapped) {
    char text[QX_LINK_URL_SIZE];
    get_link_text(server, comment, anchor, notelink, text, sizeof text);
    st = GenerateCDTextQX(text, walk, 0, 1, 0);
  }
  // A mapped link gets a file only when its slot has a forced view and no template. The test of
  // mapped comes first, which keeps a mapIndex of -1 from being used as an index.
  if (st == NOERROR && (type & 2) != 0 &&
      (!mapped || (preload->force_view[mapIndex][0] != '\0' && linkTemplate[0] == '\0'))) {
    // A link that no map takes is given QUILForceView, the forced view
    // configured for links in general.
    const char* forcedView = mapped ? preload->force_view[mapIndex] : preload->force_view[0];
    WORD fileNumber = 0;
    st = append_ndl_file(context, walk->note, walk->link_number, &fileNumber, server, comment, anchor, notelink,
                         forcedView);
    if (st == NOERROR && (type & 16) == 0 && preload->doclink_text[0] != '\0') {
      const bool withText = context->link_text[0] != '\0';
      if (withText) st = GenerateCDTextQX(context->link_text, walk, 0, 1, 0);
      // Counts on from the files the message already carries: if the highest existing number is 3,
      // the first new file is number 4. The attachments are numbered from the same start, so
      // reference and file name agree.
      const int number = fileNumber + context->first_link_number;
      if (st == NOERROR && fileNumber > 0 && OSGetEnvironmentLong("QUILMakeLinkToNDL") == 1) {
        char text[200], url[200];
        snprintf(text, sizeof text, "%s%d", preload->doclink_text, number);
        snprintf(url, sizeof url, "file:%s%d.ndl", preload->doclink_text, number);
        return GenerateURLHotspotQX(text, url, walk, 0);
      }
      if (st == NOERROR) {
        char reference[200];
        // A file number of 0 means that no file was kept for this link, so the reader gets a
        // broken-link note with the link's own number instead of a name that leads nowhere.
        if (fileNumber > 0)
          snprintf(reference, sizeof reference, "%s[%s%d]", withText ? " " : "", preload->doclink_text, number);
        else
          snprintf(reference, sizeof reference, "%s[Broken Link (%d)]", withText ? " " : "", walk->link_number);
        st = GenerateCDTextQX(reference, walk, 0, 0, 0);
      }
    }
  }
  return st;
}

STATUS replace_links_in_note(MessageContext* context, NOTEHANDLE note) {
  if (context == nullptr || context->preload == nullptr) return NOERROR;
  PreloadContext* preload = context->preload;
  const WORD level = context->log_level;
  // The pre-scan only adds to this counter, so a value left from an earlier note would count
  // against the link limit.
  context->links_found = 0;
  preload->doclink_limit = OSGetEnvironmentLong("QUILDocLinkLimit");
  preload->doclink_preserve = static_cast<SWORD>(OSGetEnvironmentLong("QUILDocLinkPreserve"));
  preload->excluded_doclink_preserve = static_cast<SWORD>(OSGetEnvironmentLong("QUILExcludedDocLinkPreserve"));
  preload->skip_no_links_item = static_cast<SWORD>(OSGetEnvironmentLong("QUILSkipNoLinksItem"));
  char unid[40];
  note_unid_text(note, unid);

  if (preload->skip_no_links_item && !NSFItemIsPresent(note, "$Links", 6)) {
    if (level >= 4)
      AddInLogMessageText("%s: Not processing %s because it has no $Links item", 0, gProgramName, unid);
    return NOERROR;
  }
  // Must be known before the body is walked, because handle_link puts numbers based on it into the
  // text.
  context->first_link_number = FirstAppropriateLinkNo(note);
  context->link_file_count = 0;
  const WORD stampLength = static_cast<WORD>(strlen(gStampDate));
  if (!mime_rendering && NSFItemIsPresent(note, gStampDate, stampLength)) {
    TIMEDATE stamp{}, now{};
    OSCurrentTIMEDATE(&now);
    const LONG age = NSFItemGetTime(note, gStampDate, &stamp) ? TimeDateDifference(&now, &stamp) : 0;
    // The age is in seconds. A note stamped 120 seconds ago is passed over, while at 300 seconds,
    // or when no time can be read, the stamp is deleted and the note is processed again.
    if (age >= 1 && age <= 299) {
      if (level >= 4)
        AddInLogMessageText("%s: Not processing %s because QUILStampDate already set", 0, gProgramName, unid);
      return NOERROR;
    }
    NSFItemDelete(note, gStampDate, stampLength);
  }
  if (GetFieldDatatype(note, "Body") == TYPE_MIME_PART) {
    if (level >= 4) AddInLogMessageText("%s: Not processing %s because already MIME", 0, gProgramName, unid);
    return NOERROR;
  }
  if (!check_match_formula(context, note, preload->limit_usage_formula)) {
    if (level >= 4)
      AddInLogMessageText("%s: Not processing %s because did not match QUILLimitUsage formula", 0, gProgramName, unid);
    return NOERROR;
  }
  if (check_for_existing_ndl_files(context, note)) {
    if (level >= 4)
      AddInLogMessageText("%s: Not processing %s because of existing NDL files", 0, gProgramName, unid);
    return NOERROR;
  }
  if (level >= 3) {
    DBHANDLE db = NULLHANDLE;
    char canonical[MAXPATH] = "", expanded[MAXPATH] = "";
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    if (NSFDbPathGet(db, canonical, expanded) != NOERROR) canonical[0] = '\0';
    AddInLogMessageText("%s: processing %s in '%s'", 0, gProgramName, unid, canonical);
  }
  STATUS st = NOERROR;
  // A note without a Body is no error: the status stays 0 and the function goes on with no link
  // files gathered.
  if (NSFItemIsPresent(note, "Body", 4)) st = ProcessRichTextFieldQX(context, note, "Body");
  // ERR_GENERAL gets no line here but is still returned. The walk has its own log lines for
  // damaged records.
  if (st != NOERROR && st != ERR_GENERAL) AddInLogMessageText("%s: Error replacing links", st, gProgramName);
  // Files are attached only after the rewritten body is in place, so no attachment appears without
  // the text that refers to it.
  if (st == NOERROR && (preload->doclink_type & 2) != 0) {
    st = append_attachments_to_note(context, note);
    if (st != NOERROR) AddInLogMessageText("%s: Error attaching link files to %s", st, gProgramName, unid);
  } else if (st != NOERROR && context->link_file_count > 0) {
    // The body keeps its links: no link file goes with it.
    for (WORD i = 0; i < context->link_file_count && i < QX_LINK_FILES_MAX; ++i) {
      // The pointer and length are cleared along with the memory, so that a later pass over the
      // table cannot free or attach the same text again.
      if (context->link_files[i].text != nullptr) OmbryQXDeallocatePtr(context, context->link_files[i].text);
      context->link_files[i].text = nullptr;
      context->link_files[i].length = 0;
    }
    context->link_file_count = 0;
  }
  if (level >= 3) AddInLogMessageText("%s: exiting with %s", st, gProgramName, unid);
  return st;
}
