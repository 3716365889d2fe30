/*
 * The HTML import's entry points and ProcessParsedHTML (import_entry.h).
 *
 * An import: a zeroed context, the options, the cleaner's parse, the
 * writer's redirect into the context's chain, the head and body walks,
 * then the chain numbered and written in order through the operation's
 * record writer. Every exit ends the redirect and releases what the import
 * holds (the parse, the chain, the rule sets, the pool copies), so a
 * failure leaves neither a redirected writer nor memory behind.
 */
#include "html/import/import_entry.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/construct/fonts.h"
#include "engine/records/chunkprocess.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/charsets.h"
#include "engine/session/debug_level.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/body_walk.h"
#include "html/import/css_rules.h"
#include "html/import/css_style.h"
#include "html/import/tree_walk.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfdb.h"
#include "platform/osenv.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::putU16;

namespace {

enum class Source { File = HTMLIMPORT_SOURCE_FILE, Inline = HTMLIMPORT_SOURCE_INLINE, Body = HTMLIMPORT_SOURCE_BODY };

constexpr BYTE kDefaultFace = 1;
constexpr BYTE kDefaultPoints = 10;
constexpr BYTE kHtmlSizes[7] = {8, 10, 12, 14, 18, 24, 32};
constexpr BYTE kHeadingPoints[6] = {20, 16, 12, 10, 9, 7};
constexpr WORD kUtf8 = 171;
constexpr size_t kBasePathRoom = sizeof(((htmlimport_info*)nullptr)->base_path);
constexpr size_t kImageViewRoom = sizeof(((htmlimport_info*)nullptr)->image_view);
/* The part of the item's database path that becomes the inline base path. */
constexpr size_t kDatabaseBasePath = 255;

void logOutOfMemory(int line) { AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, line, "html"); }

OmbryRTItem* itemOf(const chunkprocess_info* process) {
  return process != nullptr ? process->output.item : nullptr;
}

/* An option's value into value (QX_PROPERTY_VALUE_MAX + 1 bytes): true when
 * the option is present. */
bool option(const char* options, const char* name, char* value) {
  value[0] = '\0';
  return options != nullptr && ExtractProperty(options, name, value) == 1;
}

bool isYes(const char* value) { return strcasecmp(value, "Yes") == 0; }
bool isNo(const char* value) { return strcasecmp(value, "No") == 0; }

void freePool(LSXLsiSession* session, char** slot) {
  if (*slot != nullptr) OmbryDeallocatePtr(session, *slot);
  *slot = nullptr;
}

/* A FONTID kept as a DWORD holds its four bytes in record order. */
DWORD fontIdWord(const BYTE* bytes) {
  DWORD word;
  memcpy(&word, bytes, sizeof word);
  return word;
}

BYTE* templateFontId(OmbryRTItem* item) { return item->internal->cdtext_template + CDTEXT_FONTID; }

/* The base point size an option value gives: taken as 8 bits; 0 gives 10,
 * 1 to 7 give 8, above 16 gives 16. */
BYTE basePointSize(const char* value) {
  const BYTE size = (BYTE)strtol(value, nullptr, 10);
  if (size == 0) return kDefaultPoints;
  if (size < 8) return 8;
  if (size > 16) return 16;
  return size;
}

/* Copies text into the pool slot; false when no memory. */
bool keep(LSXLsiSession* session, const char* text, char** slot) {
  freePool(session, slot);
  *slot = OmbryAllocatePtrAndCopy(session, __LINE__, "html", text, (DWORD)strlen(text));
  if (*slot == nullptr) logOutOfMemory(__LINE__);
  return *slot != nullptr;
}

/* The pool copy of the options: room for the tables' additions behind
 * them. */
STATUS copyOptions(LSXLsiSession* session, const char* options, Source source, htmlimport_info* import) {
  const size_t length = options != nullptr ? strlen(options) : 0;
  const bool body = source == Source::Body;
  size_t room = length > 800 ? length + (body ? 1401 : 201) : (body ? 2048 : 1024);
  freePool(session, &import->options);
  import->options = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "html", (DWORD)room, TRUE));
  if (import->options == nullptr) {
    logOutOfMemory(__LINE__);
    return ERR_MEMORY;
  }
  if (length != 0) memcpy(import->options, options, length);
  if (body) strcat(import->options, " indent");
  return NOERROR;
}

/* The heading fonts: bold, face 0, colour 0, the default sizes, then
 * Hn Fmt= applied over them. */
void headingFonts(chunkprocess_info* process, htmlimport_info* import, const char* options, char* value) {
  OmbryRTItem* item = itemOf(process);
  for (int n = 0; n < 6; ++n) {
    BYTE font[4] = {0, FONT_ATTRIB_BOLD, 0, kHeadingPoints[n]};
    char name[8];
    snprintf(name, sizeof name, "H%dFmt=", n + 1);
    if (option(options, name, value) && value[0] != '\0') {
      memset(process->font_spec, 0, sizeof process->font_spec);
      memset(process->font_mask, 0, sizeof process->font_mask);
      if (ParseFontString(value, nullptr, item, process->font_spec, process->font_mask) == NOERROR) {
        WORD flags = (WORD)process->session->internal->override_color_flags;
        ApplyFontOverride(font, &process->session->internal->override_color, &flags, &process->font_spec[0],
                          &process->font_mask[0]);
        process->session->internal->override_color_flags = (SWORD)flags;
      }
    }
    import->heading_fonts[n] = fontIdWord(font);
  }
}

/* The resource database and the image view (set-up step 6). */
STATUS resourceDatabase(chunkprocess_info* process, htmlimport_info* import, const char* options, char* value) {
  OmbryRTItem* item = itemOf(process);
  LSXLsiSession* session = import->session;
  import->resource_db = item->database;
  const bool named = option(options, "DBResource=", value) && value[0] != '\0';
  if (named) {
    if (!keep(session, value, &import->resource_db_path)) return ERR_MEMORY;
    DBHANDLE db = NULLHANDLE;
    if (value[1] != '\0' && NSFDbOpen(value + 1, &db) == NOERROR) {
      import->resource_db = db;
    } else {
      freePool(session, &import->resource_db_path);  // the item's database serves
    }
    DBREPLICAINFO replica{};
    if (import->resource_db != NULLHANDLE && NSFDbReplicaInfoGet(import->resource_db, &replica) == NOERROR)
      snprintf(import->resource_replica, sizeof import->resource_replica, "ReplicaID=%.8lx%.8lx",
               (unsigned long)replica.ID.Innards[1], (unsigned long)replica.ID.Innards[0]);
    snprintf(import->image_view, kImageViewRoom, "%.*s/$SXIV", (int)(kImageViewRoom - 7), value);
  } else {
    snprintf(import->image_view, kImageViewRoom, "$SXIV");
  }
  if (option(options, "ImageView=", value)) {
    if (strlen(value) < kImageViewRoom) {
      snprintf(import->image_view, kImageViewRoom, "%s", value);
    } else {
      AddInLogMessageText("%s: HTML import: ImageView= longer than %d characters ignored", NOERROR,
                          ProductLabel(session), (int)(kImageViewRoom - 1));
    }
  }
  return NOERROR;
}

/* BasePathname= (body and inline imports). */
void basePathname(htmlimport_info* import, const char* options, char* value, bool slashes) {
  if (!option(options, "BasePathname=", value)) return;
  if (strlen(value) >= kBasePathRoom) {
    AddInLogMessageText("%s: HTML import: BasePathname= longer than %d characters ignored", NOERROR,
                        ProductLabel(import->session), (int)(kBasePathRoom - 1));
    return;
  }
  snprintf(import->base_path, kBasePathRoom, "%s", value);
  if (slashes)
    for (char* c = import->base_path; *c != '\0'; ++c)
      if (*c == '\\') *c = '/';
}

/* An editor flavour (SaffroluxEditor= or Saffrolux=): the flags, and the
 * prefix its name gives when none was named. */
STATUS editorFlavour(htmlimport_info* import, const char* options, const char* name, char* value, Source source) {
  if (!option(options, name, value) || value[0] == '\0') return NOERROR;
  const bool caseExact = source != Source::File;
  if (caseExact ? strcmp(value, "yes") == 0 : strcasecmp(value, "yes") == 0) snprintf(value, 16, "CKEditor");
  import->editor_flavour = 1;
  import->resolve_local_resources = 1;
  import->resolve_doclinks = 1;
  if (strcasecmp(value, "CKeditor") == 0 || strcasecmp(value, "FCKeditor") == 0) {
    if (source == Source::File) import->editor_flags |= HTMLIMPORT_EDITOR_CKEDITOR;
    char given[QX_PROPERTY_VALUE_MAX + 1];
    if (!option(options, "LocalResourcePrefix=", given) || given[0] == '\0') {
      char prefix[64];
      snprintf(prefix, sizeof prefix, "/%s/", value);
      if (!keep(import->session, prefix, &import->resource_prefix)) return ERR_MEMORY;
    }
  }
  return NOERROR;
}

/* The file import's icon font, read only with an editor flavour. */
void iconFont(htmlimport_info* import, const char* options, char* value) {
  if (!option(options, "IconFont=", value)) OSGetEnvironmentString("QUILIconFont", value, 64);
  snprintf(import->icon_font, sizeof import->icon_font, "%s", value);
  if (!option(options, "IconPtSize=", value)) {
    char setting[4] = {};
    OSGetEnvironmentString("QUILIconPtSize", setting, sizeof setting);
    snprintf(value, 4, "%s", setting);
  }
  long points = strtol(value, nullptr, 10);
  if (points == 0) points = 12;
  if (points > 72) points = 72;
  if (points < 8) points = 8;
  import->icon_point_size = (DWORD)points;
  import->resolve_local_resources = 1;
  import->resolve_doclinks = 1;
}

/* A default paragraph definition of the body-context import. */
void defaultDefinition(BYTE* area) {
  memset(area, 0, QX_PABDEF_HOST_SIZE);
  putU16(area, 0, SIG_CDPABDEFINITION);
  putU16(area, 2, 84);
  putU16(area, CDPABDEFINITION_PABID, 1);
  putU16(area, CDPABDEFINITION_LEFTMARGIN, 1440);
  putU16(area, CDPABDEFINITION_FIRSTLINELEFT, 1440);
  putU16(area, CDPABDEFINITION_TAB, 720);
  putU16(area, CDPABDEFINITION_FLAGS, 0x0100);
  putU16(area, CDPABDEFINITION_FLAGS2, 0x0494);
  const WORD tail[6] = {1440, 0, 1440, 0, 0, 100};
  for (int i = 0; i < 6; ++i) putU16(area, CDPABDEFINITION_LEFTOFFSET + 2 * i, tail[i]);
}

/* The rules of a style sheet kept as a file resource (UseStyleSheet=). */
void useStyleSheet(chunkprocess_info* process, htmlimport_info* import, const char* options, char* value) {
  if (!option(options, "UseStyleSheet=", value) || value[0] == '\0') return;
  OmbryRTItem* item = itemOf(process);
  OmbryRTItem* sheet = new (std::nothrow) OmbryRTItem(import->session);
  if (sheet == nullptr) return;
  if (sheet->ConnectFileResource(item->server, item->database_path, value, nullptr) == NOERROR &&
      sheet->IsConnected != 0) {
    DWORD length = 4096;
    char* text = new (std::nothrow) char[length + 1];
    if (text != nullptr && RetrieveAllText(sheet->note, "$FileData", &text, &length, 1, 1, 1, 1) == NOERROR)
      ParseAndLoadCSS(import, nullptr, text, strnlen(text, length));
    delete[] text;
  }
  delete sheet;
}

/* Set-up steps 2 to 10 on a context whose session is set. */
STATUS setUp(chunkprocess_info* process, htmlimport_info* import, const char* options, Source source) {
  OmbryRTItem* item = itemOf(process);
  char value[QX_PROPERTY_VALUE_MAX + 1];

  // 2. The paragraph id the walk starts from.
  import->base_paragraph_id = source == Source::File ? process->current_pab_id : 0;
  if (import->base_paragraph_id == 0) import->base_paragraph_id = 1;

  // 3. The default font and the size table.
  BYTE* font = templateFontId(item);
  font[FONTID_FACE] = kDefaultFace;
  font[FONTID_ATTRIB] = 0;
  font[FONTID_COLOR] = 0;
  font[FONTID_SIZE] = kDefaultPoints;
  import->base_point_size = kDefaultPoints;
  memcpy(import->html_font_sizes, kHtmlSizes, sizeof kHtmlSizes);
  if (option(options, "BasePtSize=", value)) {
    import->base_point_size = basePointSize(value);
    font[FONTID_SIZE] = import->base_point_size;
  }
  import->font_stack[0] = fontIdWord(font);
  import->font_rgb_stack[0] = 0;
  for (int n = 0; n < 7; ++n) {
    char name[8];
    snprintf(name, sizeof name, "Size%d=", n + 1);
    if (option(options, name, value)) import->html_font_sizes[n] = (BYTE)strtol(value, nullptr, 10);
  }

  // 4. The heading fonts.
  headingFonts(process, import, options, value);

  // 5. The local resource prefix.
  if (!keep(import->session, option(options, "LocalResourcePrefix=", value) && value[0] != '\0' ? value : "/images/",
            &import->resource_prefix))
    return ERR_MEMORY;

  // 6. The resource database.
  STATUS st = resourceDatabase(process, import, options, value);
  if (st != NOERROR) return st;

  // 7. The options of every import; the others as each source reads them.
  import->auto_attach_files = 1;
  import->resolve_doclinks = source == Source::Inline ? 1 : 0;
  if (option(options, "PreserveImageNotes=", value) && isYes(value)) import->preserve_image_notes = 1;
  if (option(options, "AllowZeroSize=", value) && isYes(value)) import->allow_zero_size = 1;
  if (option(options, "AutoAttachFiles=", value) && !isYes(value)) import->auto_attach_files = 0;
  if (source == Source::File) {
    if (option(options, "ResolveDoclinks=", value) && isYes(value)) import->resolve_doclinks = 1;
    if (option(options, "Saffrolux=", value) && value[0] != '\0') {
      st = editorFlavour(import, options, "Saffrolux=", value, source);
      if (st != NOERROR) return st;
      iconFont(import, options, value);
    }
  } else {
    st = editorFlavour(import, options, "SaffroluxEditor=", value, source);
    if (st != NOERROR) return st;
    if (source == Source::Inline) {
      // A path cut short would name another folder: one too long is not
      // the base.
      const char* path = item->database_path != nullptr ? item->database_path : "";
      if (strlen(path) <= kDatabaseBasePath) {
        snprintf(import->base_path, kBasePathRoom, "%s", path);
        for (char* c = import->base_path; *c != '\0'; ++c)
          if (*c == '\\') *c = '/';
      } else {
        AddInLogMessageText("%s: HTML import: a database path longer than %d characters is not the base of "
                            "relative addresses",
                            NOERROR, ProductLabel(import->session), (int)kDatabaseBasePath);
      }
    }
    basePathname(import, options, value, source == Source::Inline);
    if (option(options, "ResolveLocalResources=", value)) {
      if (isYes(value)) import->resolve_local_resources = 1;
      if (isNo(value)) import->resolve_local_resources = 0;
    }
    if (option(options, "ResolveDoclinks=", value)) {
      if (isYes(value)) import->resolve_doclinks = 1;
      if (isNo(value)) import->resolve_doclinks = 0;
    }
    if (source == Source::Inline &&
        !keep(import->session, option(options, "BlankAltString=", value) ? value : "*", &import->blank_alt_text))
      return ERR_MEMORY;
  }

  // 8. From here every record of the operation goes into the chain.
  process->output.redirect = import;
  process->import = import;

  // 9. A style sheet kept in the database.
  useStyleSheet(process, import, options, value);

  // 10. The body-context import's default paragraph definitions.
  if (source == Source::Body) {
    defaultDefinition(process->retrieved_pabdef);
    defaultDefinition(process->paragraph_new);
    defaultDefinition(process->paragraph_match);
  }
  return NOERROR;
}

/* Frees what a parse left in the context (under the cleaner's lock). */
void releaseParse(htmlimport_info* import) {
  if (import->document == nullptr && import->lexer == nullptr) return;
  MarkweaveHold hold;
  FreeNode(import->document);
  FreeLexer(import->lexer);
  import->document = nullptr;
  import->lexer = nullptr;
}

void deleteRuleSets(htmlimport_info* import) {
  for (_CSSSRuleHeader*& rules : import->rule_sets) {
    delete rules;
    rules = nullptr;
  }
}

/* Releases the chain's nodes that were never written. */
void releaseChain(htmlimport_info* import) {
  record_storage* node = import->first_record;
  while (node != nullptr && node->previous != nullptr) node = node->previous;
  while (node != nullptr) {
    record_storage* next = node->next;
    ReleaseRecordNode(node);
    node = next;
  }
  import->first_record = import->last_record = import->latest_record = import->insert_after = nullptr;
  import->list_base_from = import->list_base_found = nullptr;
  ++import->chain_edits;
  ReleaseArena(&import->chain_memory.arena);
}

/* The end of every import (and of a failed phase 1): the redirect ended,
 * the pool copies freed, the resource database closed, whatever the parse
 * and the walk left released. */
void cleanUp(chunkprocess_info* process, htmlimport_info* import) {
  LSXLsiSession* session = import->session;
  if (process != nullptr) {
    if (process->output.redirect == import) process->output.redirect = nullptr;
    if (process->import == import) process->import = nullptr;
  }
  freePool(session, &import->resource_prefix);
  if (import->resource_db_path != nullptr) {
    NSFDbClose(import->resource_db);
    freePool(session, &import->resource_db_path);
  }
  OmbryRTItem* item = itemOf(process);
  import->resource_db = item != nullptr ? item->database : NULLHANDLE;
  freePool(session, &import->blank_alt_text);
  freePool(session, &import->options);
  freePool(session, &import->doclink_text);
  deleteRuleSets(import);
  releaseParse(import);
  releaseChain(import);
}

/* The entry points' result of a processing result. */
STATUS entryResult(LONG processed) {
  if (processed == 1) return NOERROR;
  if (processed == 2) return ERR_GENERAL;
  return (STATUS)(processed & 0xFFFF);
}

/* 259 from a loader: the chunk learns that the HTML was missing. */
void markMissing(chunkprocess_info* process, STATUS st) {
  if (st == ERR_NOEXIST && process != nullptr && process->chunk != nullptr)
    process->chunk->error = ENGERR_IMPORT_FILE;
}

/* The context of an import, with the session set; NULL when no memory. */
htmlimport_info* newContext(chunkprocess_info* process) {
  auto* import = new (std::nothrow) htmlimport_info{};
  if (import == nullptr) {
    logOutOfMemory(__LINE__);
    return nullptr;
  }
  import->session = process->session;
  return import;
}

bool usable(const chunkprocess_info* process) {
  return process != nullptr && process->session != nullptr && process->output.item != nullptr &&
         process->output.item->internal != nullptr;
}

/* Readies the tree for the walks: no node names a record yet. True when
 * the body walk may free what it is done with: not when the document holds
 * an image map, as an image names its map anywhere in the document. */
bool readyForWalks(_node* root) {
  bool freeable = root != nullptr;
  for (_node* n = root; n != nullptr; n = treewalk::nextInDocument(n, root->parent, true)) {
    n->cd_record = nullptr;
    if (n->tag == tag_map) freeable = false;
  }
  return freeable;
}

/* The walks, under the load's own cleaner switches; false when the parse
 * counted errors (or the errors-only option asks for no import). */
bool walk(chunkprocess_info* process, htmlimport_info* import) {
  if (OnlyErrors || import->lexer->error_count != 0) return false;
  import->result = 0;
  /* The loader's copy of the doclink placeholder ends with the load; the
   * link import compares anchor texts with it. */
  if (import->doclink_text == nullptr) {
    char text[QX_DOCLINK_TEXT_SIZE];
    MarkweaveDoclinkText(import->options != nullptr ? import->options : "", text);
    if (text[0] != '\0') keep(import->session, text, &import->doclink_text);
  }
  _node* root = import->document;
  import->free_walked = readyForWalks(root) ? 1 : 0;
  _node* head = FindHead(root);
  RecurseOnParsedHTMLHead(process, import, head != nullptr ? head : root, 1);
  _node* body = FindBody(root);
  RecurseOnParsedHTML(process, import, body != nullptr ? body : root, 1);
  return true;
}

/* Numbers the chain from 1 and writes it through the writer; the first
 * failure of the writer is returned (every node is released). A refused
 * import writes none of it. The records the writer keeps are the chain's
 * own nodes, whose memory goes to the item's records with the first of
 * them: the item never holds a second copy of the whole chain beside it. */
STATUS flush(chunkprocess_info* process, htmlimport_info* import, bool write) {
  DWORD number = 0;
  for (record_storage* node = import->first_record; node != nullptr; node = node->next) {
    if (number < QX_RECORD_NUMBER_MAX) ++number;
    node->record_number = number;
  }
  record_storage* node = import->last_record;
  while (node != nullptr && node->previous != nullptr) node = node->previous;
  if (node == nullptr) node = import->first_record;
  import->first_record = import->last_record = import->latest_record = import->insert_after = nullptr;
  import->list_base_from = import->list_base_found = nullptr;
  ++import->chain_edits;

  OmbryRTItem* item = itemOf(process);
  if (item != nullptr) item->AutoMergeText = 0;
  process->output.redirect = nullptr;
  process->import = nullptr;
  process->output.mark_on_reference = import->first_block_open ? 1 : 0;
  STATUS failure = NOERROR;
  while (node != nullptr) {
    record_storage* next = node->next;
    const DWORD length = (DWORD)node->length + ((DWORD)node->length & 1);
    bool taken = false;
    const STATUS st =
        write ? CopyCDRecordNodeOver(node, length, &import->chain_memory.arena, &process->output, &taken) : NOERROR;
    if (st != NOERROR && failure == NOERROR) failure = st;
    process->output.mark_on_reference = 0;
    if (!taken) ReleaseRecordNode(node);
    node = next;
  }
  memset(import->pabdef_by_id, 0, sizeof import->pabdef_by_id);
  memset(import->shared_pabdef_ids, 0, sizeof import->shared_pabdef_ids);
  import->shared_pabdef_count = 0;
  return failure;
}

/* Parses HTML text into the context (its options copied first). */
STATUS parseInline(const char* html, DWORD length, const char* options, chunkprocess_info* process,
                   htmlimport_info* import) {
  STATUS st = copyOptions(import->session, options, Source::Inline, import);
  if (st != NOERROR) return st;
  if (html == nullptr || (length == 0 ? html[0] == '\0' : false)) return ERR_NOEXIST;
  // The character set the caller names decides how the text is read; raw
  // text stays with the parse of its own caller.
  char loadOptions[2 * QX_PROPERTY_VALUE_MAX + 64] = "indent";
  char value[QX_PROPERTY_VALUE_MAX + 1];
  for (const char* name : {"Charset=", "CharEncoding="}) {
    if (!option(options, name, value) || value[0] == '\0' || strcasecmp(value, "raw") == 0) continue;
    size_t n = 0;
    while (value[n] != '\0' && (isalnum((unsigned char)value[n]) || strchr("-_.:", value[n]) != nullptr)) ++n;
    if (n == 0) continue;
    const size_t used = strlen(loadOptions);
    snprintf(loadOptions + used, sizeof loadOptions - used, " %s'%.*s'", name, (int)n, value);
  }
  return (STATUS)(LoadAndParseHTMLInline(html, length, loadOptions, import, process) & 0xFFFF);
}

}  // namespace

LONG ProcessParsedHTML(const char* optionText, chunkprocess_info* process, htmlimport_info* import) {
  if (process == nullptr || import == nullptr || import->lexer == nullptr) return ERR_BAD_ARGUMENT;
  MarkweavePrintRun run(import->lexer);
  LSXLsiSession* session = import->session != nullptr ? import->session : process->session;
  import->session = session;

  // 1. Options of their own when the caller made none.
  bool ownOptions = false;
  if (import->options == nullptr) {
    import->options = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "html", 2048, TRUE));
    if (import->options != nullptr) {
      ownOptions = true;
      if (optionText != nullptr && strchr(optionText, '=') != nullptr)
        snprintf(import->options, 2048, "%s", optionText);
    }
  }
  // 2. Unit factors.
  import->pixel_twips = 15.0f;
  import->em_inches = 0.15f;
  import->cm_inches = 0.3937008f;
  import->mm_inches = 0.03937008f;
  import->pt_inches = 0.013888889f;
  // 3. The character set of the text.
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (option(import->options, "SuppressBlackBackground=", value) && isYes(value)) import->suppress_black_background = 1;
  // The parser's text is UTF-8 whatever the page's set (the load decoded
  // it); only raw text, read byte for byte, keeps the set it names.
  if (import->lexer->encoding != ENC_RAW) {
    import->charset_csid = kUtf8;
  } else {
    char charset[QX_PROPERTY_VALUE_MAX + 1] = {};
    if (!option(import->options, "charset=", charset)) FindCharsetFromMeta(import->document, charset);
    import->charset_csid = charset[0] != '\0' ? CSIDFromString(charset, kUtf8) : kUtf8;
  }

  // 4-8. The walks and the flush. The parse is released in every case, and
  // before the flush: the records hold copies of all they took from it, and
  // the item's records the flush writes then reuse the tree's memory rather
  // than add to it.
  LONG result = NOERROR;
  const bool walked = walk(process, import);
  const bool refused = import->pabids_exhausted != 0;
  const int errors = import->lexer->error_count;
  const int warnings = import->lexer->warning_count;
  if (errors != 0) {
    // The import fails on the page's errors: it says which and where.
    const _lexer* lexer = import->lexer;
    AddInLogMessageText("%s: HTML import: the page has %d error%s; the first at line %d column %d: %s", NOERROR,
                        ProductLabel(session), errors, errors == 1 ? "" : "s", lexer->first_error_line,
                        lexer->first_error_column, lexer->first_error[0] != '\0' ? lexer->first_error : "malformed markup");
  }
  ErrorSummary(import->lexer);
  FreeNode(import->document);
  FreeLexer(import->lexer);
  import->document = nullptr;
  import->lexer = nullptr;
  const STATUS flushed = flush(process, import, !refused);
  deleteRuleSets(import);
  // A lost record or a construct left out is never reported as success,
  // nor hidden behind the warnings' 1.
  if (walked) result = (LONG)HTMLImportWalkResult(import);
  if (result == NOERROR && flushed != NOERROR) result = flushed;
  if (refused) result = ERR_TOO_BIG;
  if (ownOptions) freePool(session, &import->options);
  DeInitMarkweave();

  // 10.
  if (errors != 0) return 2;
  if (result != NOERROR) return result;
  return warnings != 0 ? 1 : NOERROR;
}

STATUS GenerateCDRecordsFromHTMLInline(const char* html, DWORD length, const char* options,
                                       chunkprocess_info* process, htmlimport_info* import, int phase) {
  if (!usable(process) || phase < HTMLIMPORT_PHASE_ALL || phase > HTMLIMPORT_PHASE_PROCESS ||
      (phase != HTMLIMPORT_PHASE_ALL && import == nullptr))
    return ERR_BAD_ARGUMENT;
  CheckDebugLevel();
  MarkweaveHold hold;
  const bool owned = import == nullptr;
  if (owned && (import = newContext(process)) == nullptr) return ERR_MEMORY;
  if (import->session == nullptr) import->session = process->session;

  STATUS st = NOERROR;
  if (phase != HTMLIMPORT_PHASE_PROCESS) {
    st = parseInline(html, length, options, process, import);
    if (st == NOERROR && phase == HTMLIMPORT_PHASE_PARSE) return NOERROR;  // kept for phase 2
    if (st != NOERROR && phase == HTMLIMPORT_PHASE_ALL) markMissing(process, st);
  } else if (import->lexer == nullptr || import->document == nullptr) {
    st = ERR_NOEXIST;  // no parse to process
  }
  if (st == NOERROR) st = setUp(process, import, options, Source::Inline);
  if (st == NOERROR) st = entryResult(ProcessParsedHTML("indent", process, import));
  cleanUp(process, import);
  if (owned) delete import;
  return st;
}

STATUS GenerateCDRecordsFromHTMLFile(const char* path, const char* options, chunkprocess_info* process) {
  if (!usable(process)) return ERR_BAD_ARGUMENT;
  CheckDebugLevel();
  MarkweaveHold hold;
  htmlimport_info* import = newContext(process);
  if (import == nullptr) return ERR_MEMORY;
  STATUS st = setUp(process, import, options, Source::File);
  if (st == NOERROR) st = copyOptions(import->session, options, Source::File, import);
  if (st == NOERROR) {
    st = path != nullptr && path[0] != '\0' ? (STATUS)(LoadAndParseHTML(path, options, import) & 0xFFFF)
                                            : (STATUS)ERR_NOEXIST;
    markMissing(process, st);
  }
  if (st == NOERROR) {
    HTMLImportFileBasePath(import, path);
    st = entryResult(ProcessParsedHTML("indent", process, import));
  }
  cleanUp(process, import);
  delete import;
  return st;
}

STATUS GenerateCDRecordsFromHTMLBodyContext(bodycontext_info* body, bodycontext_info* body2, const char* options,
                                            chunkprocess_info* process) {
  if (!usable(process)) return ERR_BAD_ARGUMENT;
  CheckDebugLevel();
  MarkweaveHold hold;
  htmlimport_info* import = newContext(process);
  if (import == nullptr) return ERR_MEMORY;
  import->source_body = body;
  import->source_body_2 = body2;
  STATUS st = setUp(process, import, options, Source::Body);
  if (st == NOERROR) st = copyOptions(import->session, options, Source::Body, import);
  if (st == NOERROR) {
    st = body != nullptr ? (STATUS)(LoadAndParseHTMLFromBodyContext(body, 0, import->options, import) & 0xFFFF)
                         : (STATUS)ERR_NOEXIST;
    markMissing(process, st);
  }
  if (st == NOERROR) st = entryResult(ProcessParsedHTML("indent", process, import));
  cleanUp(process, import);
  delete import;
  return st;
}

STATUS SetUpHTMLImport(chunkprocess_info* process, htmlimport_info* import, const char* options, int source) {
  if (!usable(process) || import == nullptr || import->session == nullptr ||
      (source != HTMLIMPORT_SOURCE_FILE && source != HTMLIMPORT_SOURCE_INLINE && source != HTMLIMPORT_SOURCE_BODY))
    return ERR_BAD_ARGUMENT;
  return setUp(process, import, options, static_cast<Source>(source));
}

void EndHTMLImport(chunkprocess_info* process, htmlimport_info* import) {
  if (import != nullptr) cleanUp(process, import);
}

void HTMLImportFileBasePath(htmlimport_info* import, const char* path) {
  if (import == nullptr || path == nullptr) return;
  const char* cut = strrchr(path, '\\');
  if (cut == nullptr) cut = strrchr(path, '/');
  if (cut == nullptr || (size_t)(cut - path + 1) >= kBasePathRoom) return;
  snprintf(import->base_path, kBasePathRoom, "%.*s", (int)(cut - path + 1), path);
}

void ReleaseHTMLImport(htmlimport_info* import) {
  if (import == nullptr) return;
  cleanUp(nullptr, import);
}
