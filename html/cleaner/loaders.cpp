/*
 * The document loaders: each reads the caller's option words into the
 * switches, opens its source, parses it into a tree held by the import
 * context, checks the tree, refuses tables nested too deeply, marks notes
 * whose HTML pulls images from the web, and runs the clean-up passes.
 *
 * Every load holds the cleaner's lock, starts from the base configuration
 * and leaves it in place again when it returns; the switches it ran with
 * stay with its lexer, for a later print of its tree.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/cleaner/source_charset.h"
#include "html/import/html_import.h"
#include "platform/addin.h"
#include "platform/nsfitem.h"
#include "platform/osenv.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

enum load_kind { kFileLoad, kInlineLoad, kBodyLoad, kXSPLoad };

constexpr WORD kDoclinkEnvMax = 256;
constexpr const char* kDelayedImages = "$DelayedImages";
constexpr const char* kDelayedImagesOK = "$DelayedImagesOK";
constexpr const char* kPanic = "Panic - HTML tree has lost its integrity";

/* Where option values are read: the session's scratch text, or a local
 * buffer for a load without a session. */
struct value_buffer {
  char local[QX_PROPERTY_VALUE_MAX + 1];
  char* text;
  explicit value_buffer(LSXLsiSession* session) : text(session != nullptr ? session->message2 : local) {}
  /* 1 when the property is present, its value in text. */
  bool read(const char* options, const char* name) {
    text[0] = '\0';
    return ExtractProperty(options, name, text) != 0;
  }
};

bool flag(const char* options, const char* word) { return ExtractFlag(options, word) != nullptr; }

/* CharEncoding= and Charset= values; -1 for none of them. */
int encodingNamed(const char* value, bool charsetTable) {
  static const struct {
    const char* name;
    int encoding;
  } names[] = {{"raw", ENC_RAW},   {"ascii", ENC_ASCII},     {"us-ascii", ENC_ASCII}, {"latin1", ENC_LATIN1},
               {"utf8", ENC_UTF8}, {"utf-8", ENC_UTF8},      {"iso2022", ENC_ISO2022}, {"mac", ENC_MAC}};
  for (const auto& n : names) {
    if (strcasecmp(value, n.name) != 0) continue;
    // "raw" is no Charset= value and "us-ascii" no CharEncoding= value.
    if (charsetTable && n.encoding == ENC_RAW) break;
    if (!charsetTable && strcasecmp(n.name, "us-ascii") == 0) break;
    return n.encoding;
  }
  return -1;
}

/* A page decoded into the UTF-8 the parser then reads, as a browser reads
 * it: in the set an option names (Charset= for text in memory, else
 * CharEncoding=), else in the one the page's meta element declares, else
 * as UTF-8, or as windows-1252 when its bytes are not UTF-8. Raw text
 * (already the platform's set) and the sets the cleaner reads itself stay
 * with the cleaner. A page whose bytes are not all characters of the set
 * read says so in one log line. true when decoded into *decoded. */
bool decodeSource(const char* options, load_kind kind, const char* text, size_t length, value_buffer& value,
                  std::string* decoded) {
  if (options == nullptr) options = "";
  char name[MARKWEAVE_CHARSET_NAME] = {};
  bool named = false;
  if ((kind == kInlineLoad && value.read(options, "Charset=")) || value.read(options, "CharEncoding=")) {
    snprintf(name, sizeof name, "%s", value.text);
    named = name[0] != '\0';
  }
  if (named) {
    const int known = encodingNamed(name, false);
    if (known == ENC_RAW || known == ENC_ISO2022 || known == ENC_MAC) return false;
  } else {
    SniffMetaCharset(text, length, name);
  }
  source_reading how;
  const bool converted = DecodeSourceToUTF8(text, length, name, decoded, &how);
  if (how.unknown || how.fallback) {
    AddInLogMessageText("HTML import: %s%s%s; the page is read as %s (bytes not UTF-8: %u; replaced: %u)", NOERROR,
                        how.unknown ? "unknown character set '" : "no character set declared",
                        how.unknown ? name : "", how.unknown ? "'" : "", how.set.c_str(), (unsigned)how.not_utf8,
                        (unsigned)how.replaced);
  } else if (how.replaced > 0) {
    AddInLogMessageText("HTML import: the page is read as %s (bytes replaced: %u)", NOERROR, how.set.c_str(),
                        (unsigned)how.replaced);
  }
  return converted;
}

/* A stream over decoded text: read as UTF-8, while the cleaner's encoding
 * stays what the caller asked for its output. */
_instream* openDecoded(const std::string& decoded) {
  const int output = CharEncoding;
  CharEncoding = ENC_UTF8;
  _instream* stream = OpenInputFromText(decoded.data(), (uint32_t)decoded.size());
  CharEncoding = output;
  return stream;
}

/* The option words; the doclink text and pass-through words are read by
 * their loaders. */
void readOptionWords(const char* options, load_kind kind, value_buffer& value) {
  if (options == nullptr) options = "";
  if (kind != kXSPLoad) {
    if (flag(options, "indent")) IndentContent = SmartIndent = 1;
    if (flag(options, "xml")) XmlTags = 1;
    if (flag(options, "asxml") || flag(options, "asxhtml")) xHTML = 1;
    if (flag(options, "omit")) HideEndTags = 1;
    if (flag(options, "upper")) UpperCaseTags = 1;
    if (flag(options, "clean")) MakeClean = 1;
  }
  bool charset = false;
  if (kind == kInlineLoad) {
    CharEncoding = ENC_UTF8;
    if (value.read(options, "Charset=")) {
      charset = true;
      const int e = encodingNamed(value.text, true);
      // A character set the cleaner does not know is read as UTF-8.
      CharEncoding = e >= 0 ? e : ENC_UTF8;
    }
  }
  if (!charset && value.read(options, "CharEncoding=")) {
    const int e = encodingNamed(value.text, false);
    if (e >= 0) CharEncoding = e;
  }
  if (flag(options, "numeric")) NumEntities = 1;
  if (flag(options, "change")) writeback = 1;
  if (flag(options, "errors")) OnlyErrors = 1;
  if (flag(options, "quiet")) Quiet = 1;
  if (flag(options, "slides")) BurstSlides = 1;
  if (value.read(options, "Wrap=")) wraplen = atoi(value.text);
}

/* The start of every load: the dictionaries, the base configuration, the
 * per-load resets. 0, or 263 when the dictionaries cannot be built. */
STATUS startLoad() {
  markweave_out_of_memory = 0;
  InitMarkweave(1);
  if (markweave_out_of_memory) return ERR_MEMORY;
  RestoreBaseConfig();
  InitMarkweave(0);
  writeback = 1;
  return NOERROR;
}

/* A pool copy kept in the import context; false when it cannot be made. */
bool keepCopy(LSXLsiSession* session, const char* text, char** slot) {
  if (session == nullptr) return false;
  *slot = OmbryAllocatePtrAndCopy(session, __LINE__, __FILE__, text, (DWORD)strlen(text));
  return *slot != nullptr;
}

void releaseCopy(LSXLsiSession* session, char** slot) {
  if (*slot != nullptr && session != nullptr) OmbryDeallocatePtr(session, *slot);
  *slot = nullptr;
}

/* The doclink text of an inline load, kept in the import context while it
 * runs. */
STATUS takeDoclinkText(const char* options, htmlimport_info* import) {
  char text[QX_DOCLINK_TEXT_SIZE];
  MarkweaveDoclinkText(options, text);
  if (text[0] == '\0' || import->session == nullptr) return NOERROR;
  return keepCopy(import->session, text, &import->doclink_text) ? NOERROR : ERR_MEMORY;
}

/* The pass-through marking of a body before it is parsed. Marking asks
 * for both markers: without one the options are wrong, which is said. */
STATUS markPassthru(bodycontext_info* body, htmlimport_info* import, value_buffer& value) {
  const char* options = import->options;
  if (!value.read(options, "MarkPassthruHTML=") || strcasecmp(value.text, "Yes") != 0) return NOERROR;
  STATUS st = NOERROR;
  const char* missing = nullptr;
  if (!value.read(options, "PassthruHTMLStart=") || value.text[0] == '\0') {
    missing = "PassthruHTMLStart=";
  } else if (!keepCopy(import->session, value.text, &import->passthru_start)) {
    st = ERR_MEMORY;
  } else if (!value.read(options, "PassthruHTMLEnd=") || value.text[0] == '\0') {
    missing = "PassthruHTMLEnd=";
  } else if (!keepCopy(import->session, value.text, &import->passthru_end)) {
    st = ERR_MEMORY;
  } else {
    st = EncodePassthruHTML(body, import);
  }
  if (missing != nullptr) {
    AddInLogMessageText("HTML import: MarkPassthruHTML=Yes needs PassthruHTMLStart= and PassthruHTMLEnd=; %s is "
                        "missing or empty, nothing is imported",
                        NOERROR, missing);
    st = ERR_BAD_ARGUMENT;
  }
  releaseCopy(import->session, &import->passthru_start);
  releaseCopy(import->session, &import->passthru_end);
  return st;
}

/* The note that receives the remote-image marks of an inline load. */
NOTEHANDLE inlineNote(chunkprocess_info* process) {
  if (process == nullptr) return NULLHANDLE;
  if (process->output.item == nullptr && process->chunk != nullptr) process->output.item = process->chunk->item;
  return process->output.item != nullptr ? process->output.item->note : NULLHANDLE;
}

/* An img element whose source is fetched from the web. */
bool isRemoteImage(_node* n) {
  if ((n->type != type_start && n->type != type_startend) || n->tag == nullptr || n->tag != tag_img) return false;
  const char* src = FindAttrValuePtr(n, "src");
  return src != nullptr && (strncasecmp(src, "http:", 5) == 0 || strncasecmp(src, "https:", 6) == 0);
}

/* What the load asks of a parsed tree, found in one walk of it: the
 * queries over the body (the body, its later siblings and everything in
 * them) and the clean-up passes with work to do. */
struct tree_survey {
  bool remote_images = false;
  bool deep_tables = false;
  unsigned passes_due = 0;
};

/* Tables nested in tables below the body before the load refuses it. */
constexpr int kTableNestingLimit = 8;

/* Walks the whole tree once, without a stack; the tree passed the
 * integrity check. region is where the queries look (the root when the
 * tree has no body). */
tree_survey surveyTree(_lexer* lexer, _node* root, _node* region) {
  tree_survey survey;
  const _node* above = region->parent;  // climbing back to it leaves the region
  bool inRegion = false;
  int tables = 0;  // tables in the region above the current node
  _node* n = root;
  for (;;) {
    if (n == region) inRegion = true;
    survey.passes_due |= PassesDueAt(lexer, n);
    if (inRegion) {
      if (n->first_child != nullptr && n->tag != nullptr && n->tag == tag_table && tables >= kTableNestingLimit)
        survey.deep_tables = true;
      if (!survey.remote_images && isRemoteImage(n)) survey.remote_images = true;
    }
    if (n->first_child != nullptr) {
      if (inRegion && n->tag != nullptr && n->tag == tag_table) ++tables;
      n = n->first_child;
      continue;
    }
    while (n != root && n->next == nullptr) {
      n = n->parent;
      if (!inRegion) continue;
      if (n == above) inRegion = false;
      else if (n->tag != nullptr && n->tag == tag_table) --tables;
    }
    if (n == root) return survey;
    n = n->next;
  }
}

void markRemoteImages(load_kind kind, bool remoteImages, htmlimport_info* import, chunkprocess_info* process) {
  if (kind == kInlineLoad) {
    const NOTEHANDLE note = inlineNote(process);
    if (note == NULLHANDLE || !remoteImages) return;
    char ok[4] = {};
    if (NSFItemGetText(note, kDelayedImagesOK, ok, sizeof ok) > 0) {
      NSFItemDelete(note, kDelayedImages, (WORD)strlen(kDelayedImages));
    } else {
      const NUMBER delayed = 17;
      NSFItemSetNumber(note, kDelayedImages, &delayed);
    }
    return;
  }
  if (import->target_note == NULLHANDLE || !remoteImages) return;
  NSFItemSetText(import->target_note, kDelayedImagesOK, "ok", 2);
  NSFItemDelete(import->target_note, kDelayedImages, (WORD)strlen(kDelayedImages));
}

void reportPanic() {
  AddInLogMessageText("%s", NOERROR, kPanic);
  OmbryPostMessage(kPanic);
}

/* The clean-up passes; one the survey found no work for is skipped while
 * no pass has run. Whether any ran (the tree may have changed). */
bool runPasses(load_kind kind, _lexer* lexer, _node* root, htmlimport_info* import, unsigned due) {
  bool ran = false;
  auto runs = [&](unsigned pass) { return ran = ran || (due & pass) != 0; };
  if (runs(pass_nested_emphasis)) NestedEmphasis(root);
  if (kind == kInlineLoad && runs(pass_nested_div_p)) NestedDivP(root);
  if (runs(pass_list_to_bq)) List2BQ(root);
  if (runs(pass_bq_to_div)) BQ2Div(root);
  if (LogicalEmphasis) {
    EmFromI(root);
    ran = true;
  }
  const int word2000 = IsWord2000(root);
  if (kind == kInlineLoad && word2000 == 1) import->word2000_source = 1;
  if (Word2000 && word2000 == 1) {
    if (kind != kFileLoad) DropSections(lexer, root);
    CleanWord2000(lexer, root);
    ran = true;
  }
  if (runs(pass_tgroup)) CleanTGROUP(root);
  if (runs(pass_trailing_br)) StripTrailingBR(lexer, root);
  if (kind == kFileLoad) {
    CleanRowSpan(lexer, root);
    CleanFormAndInput(lexer, root);
    ran = true;
  }
  if (MakeClean || DropFontTags) {
    CleanTree(lexer, root);
    ran = true;
  }
  return ran;
}

/* Everything a load opened, and what it keeps with the lexer at the end. */
struct load_state {
  load_kind kind;
  FILE* file = nullptr;
  _instream* stream = nullptr;
  _lexer* lexer = nullptr;
  htmlimport_info* import = nullptr;

  load_state(load_kind k, htmlimport_info* i) : kind(k), import(i) {}
  ~load_state() {
    if (file != nullptr && file != stdin) fclose(file);
    input = nullptr;
    MemFree(stream);
    if (lexer != nullptr) {
      lexer->in_stream = nullptr;
      TakeSwitches(&lexer->switches);
      lexer->has_switches = 1;
    }
    if (kind == kInlineLoad && import != nullptr) releaseCopy(import->session, &import->doclink_text);
    // The next user of the cleaner starts from the base configuration.
    RestoreBaseConfig();
    markweave_out_of_memory = 0;
  }
};

/* Opens the stream and the lexer over the source: 0, or 263. */
STATUS openLexer(load_state& load, _instream* stream) {
  load.stream = stream;
  if (stream == nullptr) return ERR_MEMORY;
  load.lexer = NewLexer(stream);
  if (load.lexer == nullptr) return ERR_MEMORY;
  load.import->lexer = load.lexer;
  load.lexer->diag_out = errout;
  stream->lexer = load.lexer;
  // A text in memory is read into the lexer's text, which comes out about
  // as long.
  if (stream->text != nullptr) ReserveLexerText(load.lexer, (uint64_t)stream->length + 1);
  return NOERROR;
}

STATUS loadHTML(load_kind kind, const char* path, const char* text, DWORD length, bodycontext_info* body,
                int argument, const char* options, htmlimport_info* import, chunkprocess_info* process) {
  if (import == nullptr) return ERR_BAD_ARGUMENT;
  MarkweaveHold hold;
  load_state load(kind, import);
  STATUS st = startLoad();
  if (st != NOERROR) return st;
  value_buffer value(import->session);

  // 1. Option words, the doclink text or the pass-through marking.
  readOptionWords(options, kind, value);
  if (kind == kInlineLoad) st = takeDoclinkText(options != nullptr ? options : "", import);
  if (kind == kBodyLoad && body != nullptr) st = markPassthru(body, import, value);
  if (st != NOERROR) return st;
  if (kind != kInlineLoad) {
    AdjustConfig();
  } else if (xHTML) {
    // Text in memory derives no other switch; but a tree that is given an
    // XHTML doctype must print as XHTML.
    AdjustXHTMLOutput();
  }

  // 2. The source.
  const char* sourceName = "inline text";
  _instream* stream = nullptr;
  std::string whole, decoded;
  if (kind == kFileLoad) {
    if (path == nullptr || (load.file = fopen(path, "r")) == nullptr) return ERR_NOEXIST;
    input = load.file;
    sourceName = path;
    /* The whole file first: its character set decides how it is read. */
    constexpr size_t kPiece = 16384;
    for (size_t got = kPiece; got == kPiece;) {
      const size_t at = whole.size();
      whole.resize(at + kPiece);
      got = fread(&whole[at], 1, kPiece, load.file);
      whole.resize(at + got);
    }
    if (decodeSource(options, kind, whole.data(), whole.size(), value, &decoded)) {
      stream = openDecoded(decoded);
    } else {
      rewind(load.file);
      stream = OpenInput(load.file);
    }
  } else if (kind == kInlineLoad) {
    if (text == nullptr) return ERR_NOEXIST;
    const size_t size = length == 0 ? strlen(text) : length;
    if (decodeSource(options, kind, text, size, value, &decoded))
      stream = openDecoded(decoded);
    else
      stream = OpenInputFromText(text, length);
  } else {
    if (body == nullptr) return ERR_NOEXIST;
    sourceName = "from rich text field";
    stream = OpenInputFromBodyContext(body, argument);
  }
  if ((st = openLexer(load, stream)) != NOERROR) return st;
  _lexer* lexer = load.lexer;
  NodePoolScope pooled(lexer);

  // 3. XML: parsed, nothing more.
  if (XmlTags) {
    import->document = ParseXMLDocument(lexer);
    if (markweave_out_of_memory) return ERR_MEMORY;
  } else {
    // 4-5. The parse and its check.
    lexer->warning_count = 0;
    if (!Quiet) HelloMessage(errout, release_date, sourceName);
    _node* root = ParseDocument(lexer);
    import->document = root;
    if (markweave_out_of_memory) return ERR_MEMORY;
    if (root == nullptr || !CheckNodeIntegrity(root)) {
      reportPanic();
      return ERR_GENERAL;
    }
    // 6-8. Remote images and deep tables, looked for in the body.
    _node* bodyNode = FindBody(root);
    if (bodyNode == nullptr) bodyNode = root;
    const tree_survey survey = surveyTree(lexer, root, bodyNode);
    markRemoteImages(kind, survey.remote_images, import, process);
    if (survey.deep_tables) {
      LSXLsiSession* session = import->session;
      char local[QX_MESSAGE_BUFFER_SIZE];
      char* message = session != nullptr ? session->message1 : local;
      snprintf(message, QX_MESSAGE_BUFFER_SIZE, "%s: HTML import aborted due to unsupported deeply nested tables",
               ProductLabel(session));
      AddInLogMessageText("%s", NOERROR, message);
      OmbryPostMessage(message);
      return ERR_RENDER_REFUSED;
    }
    // 9. The clean-up passes.
    const bool changed = runPasses(kind, lexer, root, import, survey.passes_due);
    if (markweave_out_of_memory) return ERR_MEMORY;
    // 10. The check again (a tree no pass touched is the one checked), the
    // doctype, the counts.
    if (changed && !CheckNodeIntegrity(root)) {
      reportPanic();
      return ERR_GENERAL;
    }
    _node* doctype = FindDocType(root);
    if (root->first_child != nullptr) {
      if (xHTML) {
        SetXHTMLDocType(lexer, root);
      } else {
        FixDocType(lexer, root);
      }
    }
    if (XmlOut && XmlPi) FixXMLPI(lexer, root);
    if (markweave_out_of_memory) return ERR_MEMORY;
    totalwarnings += lexer->warning_count;
    totalerrors += lexer->error_count;
    if (!Quiet && root->first_child != nullptr) {
      ReportVersion(errout, lexer, sourceName, doctype);
      ReportNumWarnings(errout, lexer);
    }
  }
  // 11. The source is closed with the load; the lexer stays.
  if (lexer->error_count != 0) NeedsAuthorIntervention(errout);
  return NOERROR;
}

STATUS loadXSP(const char* path, const char* text, DWORD length, const char* options, htmlimport_info* import) {
  if (import == nullptr) return ERR_BAD_ARGUMENT;
  MarkweaveHold hold;
  load_state load(kXSPLoad, import);
  if (startLoad() != NOERROR) return ERR_MEMORY;
  value_buffer value(import->session);
  IndentContent = SmartIndent = 0;
  XmlTags = xHTML = 1;
  readOptionWords(options, kXSPLoad, value);
  AdjustConfig();
  _instream* stream = nullptr;
  if (path != nullptr || text == nullptr) {
    if (path == nullptr || (load.file = fopen(path, "r")) == nullptr) return ERR_NOEXIST;
    input = load.file;
    stream = OpenInput(load.file);
  } else {
    stream = OpenInputFromText(text, length);
  }
  STATUS st = openLexer(load, stream);
  if (st != NOERROR) return st;
  NodePoolScope pooled(load.lexer);
  import->document = ParseXMLDocument(load.lexer);
  if (markweave_out_of_memory) return ERR_MEMORY;
  if (load.lexer->error_count != 0) NeedsAuthorIntervention(errout);
  return NOERROR;
}

}  // namespace

void MarkweaveDoclinkText(const char* options, char* out) {
  char text[QX_PROPERTY_VALUE_MAX + 1] = {};
  char fromEnv[kDoclinkEnvMax + 1] = {};
  if (OSGetEnvironmentString("QuillonexDocLinkText", fromEnv, sizeof fromEnv) && fromEnv[0] != '\0') {
    snprintf(text, sizeof text, "%s", fromEnv);
  } else if (!ExtractProperty(options, "DoclinkText=", text)) {
    snprintf(text, sizeof text, "Link");
  }
  size_t length = strlen(text);
  const char* start = text;
  if (length > 1 && text[0] == '"' && text[length - 1] == '"') {
    text[length - 1] = '\0';
    ++start;
    length -= 2;
  }
  if (length > QX_DOCLINK_TEXT_SIZE - 1) length = QX_DOCLINK_TEXT_SIZE - 1;
  memcpy(out, start, length);
  out[length] = '\0';
}

STATUS LoadAndParseHTML(const char* path, const char* options, htmlimport_info* import) {
  return loadHTML(kFileLoad, path, nullptr, 0, nullptr, 0, options, import, nullptr);
}

STATUS LoadAndParseHTMLInline(const char* text, DWORD length, const char* options, htmlimport_info* import,
                              chunkprocess_info* process) {
  return loadHTML(kInlineLoad, nullptr, text, length, nullptr, 0, options, import, process);
}

STATUS LoadAndParseHTMLFromBodyContext(bodycontext_info* body, int argument, const char* options,
                                       htmlimport_info* import) {
  return loadHTML(kBodyLoad, nullptr, nullptr, 0, body, argument, options, import, nullptr);
}

STATUS LoadAndParseXSP(const char* path, const char* options, htmlimport_info* import) {
  return loadXSP(path, nullptr, 0, options, import);
}

STATUS LoadAndParseXSPInline(const char* text, DWORD length, const char* options, htmlimport_info* import) {
  if (text == nullptr) return ERR_NOEXIST;
  return loadXSP(nullptr, text, length, options, import);
}

/* ---- Queries ---- */

int IncludesDeepNestedTable(_node* node, int limit, int depth) {
  const uint16_t cap = (uint16_t)(limit == 0 ? 8 : limit);
  if ((uint16_t)depth > cap) return 1;
  for (_node* n = node; n != nullptr; n = n->next) {
    if (n->first_child == nullptr) continue;
    const int inner = n->tag != nullptr && n->tag == tag_table ? depth + 1 : depth;
    if (IncludesDeepNestedTable(n->first_child, cap, inner)) return 1;
  }
  return 0;
}

int IncludesRemoteImages(_node* node) {
  for (_node* n = node; n != nullptr; n = n->next) {
    if (isRemoteImage(n)) return 1;
    if (n->first_child != nullptr && IncludesRemoteImages(n->first_child)) return 1;
  }
  return 0;
}

int FindCharsetFromMeta(_node* root, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  _node* head = root != nullptr ? FindHEAD(root) : nullptr;
  if (head == nullptr) return 0;
  for (_node* n = head->first_child; n != nullptr; n = n->next) {
    if (n->tag == nullptr || n->tag != tag_meta) continue;
    const char* equiv = FindAttrValuePtr(n, "http-equiv");
    if (equiv == nullptr || strcasecmp(equiv, "content-type") != 0) continue;
    const char* content = FindAttrValuePtr(n, "content");
    if (content != nullptr && ExtractProperty_s(content, "charset=", out, 32)) return 1;
    out[0] = '\0';
  }
  return 0;
}
