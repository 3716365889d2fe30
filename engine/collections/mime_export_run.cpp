/*
 * The HTML, web-archive and mail-archive export of a collection: each
 * document rendered on one temporary note and written by the item's own
 * HTML or MIME writer, either one output per document (with tables of
 * contents linking the files) or one capsule holding every document behind
 * anchors and a navigation bar.
 *
 * The caller's strings are never written: the options the renderer needs
 * (names, capsule mode, page colour) go onto a private copy.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/mime/mime_icons.h"
#include "engine/records/record_engine.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_files.h"
#include "qxplenimar/base64.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "platform/compound_text.h"
#include "platform/nif.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "engine/session/record_chain.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

bool CollectionFileMentions(const std::string& path, const char* text) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t length = strlen(text);
  if (length == 0) {
    fclose(f);
    return true;
  }
  std::vector<char> window(65536 + length);
  size_t kept = 0;  // bytes carried over from the piece before
  bool found = false;
  size_t n;
  while (!found && (n = fread(window.data() + kept, 1, window.size() - kept, f)) > 0) {
    const size_t filled = kept + n;
    found = std::search(window.data(), window.data() + filled, text, text + length) != window.data() + filled;
    kept = std::min(filled, length - 1);
    memmove(window.data(), window.data() + filled - kept, kept);
  }
  fclose(f);
  return found;
}

namespace {

constexpr DWORD kWriterBlockSize = 65406;
constexpr size_t kPathRoom = 256;
constexpr DWORD kOpenFlags = 0x02000000;
/* The marker font: face 1, plain, colour 0, 10 points. */
constexpr DWORD kMarkerFont = 1u | (10u << 24);
constexpr DWORD kDefaultStyle = 0xFFFFFFFFu;
constexpr WORD kFormNameRoom = 133;
const char kNavBarFile[] = "capsulenavbar.jpg";
/* The places named in "[Line %d]" of the failure lines. */
constexpr int kPlaceCategoryPage = 1;
constexpr int kPlaceMainContents = 2;
constexpr int kPlaceDocument = 3;

const char* const kFormatNames[] = {"HTML", "Web Archive (.mht)", "Mail Archive (.eml)"};
const char* const kFormSuffixes[] = {"-HTML", "-MHT", "-EML"};

std::string StatusText(STATUS status) {
  char text[256] = "";
  OSLoadString(0, status, text, sizeof text);
  return text;
}

std::string Copy(const char* text, WORD length) {
  if (text == nullptr) return std::string();
  return length != 0 ? std::string(text, strnlen(text, length)) : std::string(text);
}

bool Yes(const char* properties, const char* name, bool defaultValue) {
  char scratch[QX_MESSAGE_BUFFER_SIZE];
  return ExtractPropertyBOOL(properties, name, scratch, defaultValue ? TRUE : FALSE) != 0;
}

/* A property's value, "" when absent. */
std::string Value(const char* properties, const char* name) {
  char value[QX_MESSAGE_BUFFER_SIZE] = {};
  if (properties == nullptr || !ExtractProperty(properties, name, value)) return std::string();
  return value;
}

/* The text ends (without regard to case) with the suffix. */
bool Contains(const std::string& text, const char* part) { return stristr(text.c_str(), part) != nullptr; }

void Hex16(const TIMEDATE& td, char* out) {
  snprintf(out, 17, "%.8X%.8X", (unsigned)td.Innards[1], (unsigned)td.Innards[0]);
}

/* One export's work state. */
struct MimeRun {
  OmbryCollection* c = nullptr;
  /* Forms looked up so far, by database and name (0: none such): finding
   * a form searches the database's design, once per document otherwise. */
  std::map<std::pair<DBHANDLE, std::string>, NOTEID> forms;
  LSXLsiSession* session = nullptr;
  WORD mode = 0;
  const char* headers = nullptr;
  const char* formatName = nullptr;
  std::string options;          /* the writers' option string (private) */
  bool optionsAreProperties = false; /* none given: the property string serves */
  collproperties_info props{};  /* the property string (private) */
  char* out = nullptr;          /* the writers' buffer, NULL in file mode */
  DWORD outSize = 0;
  DWORD written = 0;
  bool ownBlock = false;
  bool fileMode = false;
  bool hasPath = false;
  std::string path;   /* as given */
  std::string work;   /* the names' stem */
  std::string base;   /* the stem's last component */
  std::string ext;
  bool subdirectory = false;
  bool contents = true;
  DWORD reportInterval = 0;
  bool exact = false;
  bool titlesEscaped = true;  /* titles and categories stored as HTML */
  int capsule = 2;
  DWORD dataImages = 0;
  DWORD linesWritten = 0;  /* table-of-contents links, for the paragraph breaks */
  char colour[8] = "#ffffff";
  NOTEHANDLE ownBody = NULLHANDLE; /* scratch form showing a document's own Body */
  std::set<std::string> writtenDocuments; /* UNIDs whose page was written */
  TIMEDATE start{}, lastReport{};

  const char* props_text() const { return props.Text; }
  WORD props_length() const { return CollectionPropertiesLength(&props); }

  /* The writer's buffer for one write: emptied, its whole size again. */
  DWORD* outLength() {
    if (out != nullptr) memset(out, 0, outSize);
    written = outSize;
    return out != nullptr ? &written : nullptr;
  }

  void Post(const std::string& text) { PostSessionMessage(session, "%s", text.c_str()); }
  void PostAndLog(const std::string& text) {
    Post(text);
    AddInLogMessageText("%s", NOERROR, text.c_str());
  }
  void LogFileLine(WORD level, const std::string& text) {
    if (c->LogFile != nullptr && c->LogLevel >= level && c->LogLevel != 0) fputs(text.c_str(), c->LogFile);
  }
};

NLS_PINFO Charset(const MimeRun& r) {
  return r.session != nullptr && r.session->internal != nullptr ? r.session->internal->lmbcs : 0;
}

/* ---- names ---- */

std::string UnidOf(const ombry_collection* entry) {
  char text[33];
  CollectionUnidText(&entry->Link.Note, text);
  return text;
}

std::string DocumentFile(const MimeRun& r, const std::string& unid) {
  if (!r.hasPath) return unid + r.ext;
  return r.work + (r.subdirectory ? "/" : "_") + unid + r.ext;
}
std::string DocumentLink(const MimeRun& r, const std::string& unid) {
  return r.base + (r.subdirectory ? "/" : "_") + unid + r.ext;
}
/* What stands before a UNID in a doclink from one document's file to
 * another's: they lie side by side, named by UNID alone in the
 * subdirectory or without a path. */
std::string DocumentLinkStem(const MimeRun& r) {
  return r.subdirectory || !r.hasPath ? std::string() : r.base + "_";
}
std::string CategoryFile(const MimeRun& r, DWORD n) {
  const std::string name = "toc" + std::to_string(n) + r.ext;
  if (!r.hasPath) return name;
  return r.work + (r.subdirectory ? "/" : "_") + name;
}
std::string CategoryLink(const MimeRun& r, DWORD n) {
  return r.base + (r.subdirectory ? "/" : "_") + "toc" + std::to_string(n) + r.ext;
}

/* ---- writing one item ---- */

/* Writes the item to target through the mode's writer; a failure leaves
 * Status and Error 20014. */
void WriteItem(MimeRun& r, OmbryRTItem* item, const std::string& target, ORIGINATORID* originator) {
  const char* name = target.empty() ? "0" : target.c_str();
  const int toFile = r.fileMode && !target.empty() ? 1 : 0;
  const WORD database = (WORD)(r.c->CurrentDatabase + 1);
  STATUS st = NOERROR;
  if (r.mode == 0) {
    item->SaveAsHTMLInternal(name, r.formatName, r.props_text(), r.props_length(), toFile ? nullptr : r.out,
                             toFile ? nullptr : r.outLength(), toFile, r.c, nullptr, nullptr, originator, database,
                             nullptr, nullptr, nullptr);
    st = item->status != NOERROR ? item->status : (item->error != 0 ? (STATUS)ERR_GENERAL : (STATUS)NOERROR);
  } else {
    const char* options = r.optionsAreProperties ? r.props_text() : r.options.c_str();
    const size_t optionsLength = strlen(options);
    st = item->SaveAsMimeInternal(name, r.headers, nullptr, r.formatName, options,
                                  (WORD)(optionsLength < 0xFFFF ? optionsLength : 0xFFFF), r.props_text(),
                                  r.props_length(), toFile ? nullptr : r.out, toFile ? nullptr : r.outLength(), 1,
                                  toFile, r.c, nullptr, nullptr, originator, database);
  }
  if (st != NOERROR) {
    r.c->Status = st;
    r.c->Error = QX_COLL_ERR_FAILED;
  }
  // The HTML writer leaves its text in the block (after its own offset) and
  // reports no length: the extent of what it wrote is the length.
  if (!toFile && r.out != nullptr && r.written == 0) {
    DWORD end = r.outSize;
    while (end > 0 && r.out[end - 1] == '\0') --end;
    r.written = end;
  }
}

/* The built-in navigation bar beside an HTML capsule that refers to it by
 * name, when the renderer left none there. */
void ProvideNavBar(MimeRun& r, const std::string& htmlFile) {
  if (r.mode != 0 || htmlFile.empty()) return;
  const size_t slash = htmlFile.rfind('/');
  const std::string bar = (slash == std::string::npos ? std::string() : htmlFile.substr(0, slash + 1)) + kNavBarFile;
  if (FILE* exists = fopen(bar.c_str(), "rb")) {
    fclose(exists);
    return;
  }
  if (!CollectionFileMentions(htmlFile, kNavBarFile)) return;
  const char* text = MimeIconBase64(MIME_ICON_NAVBAR);
  std::string image(strlen(text), '\0');
  const int n = B64ToBinaryL(text, image.data(), (DWORD)image.size());
  FILE* f = CreateOutputStream(nullptr, bar.c_str(), 0666);
  if (f == nullptr) return;
  const bool ok = n > 0 && fwrite(image.data(), 1, (size_t)n, f) == (size_t)n;
  if (fclose(f) != 0 || !ok) {
    r.c->Status = ERR_IO;
    r.c->Error = QX_COLL_ERR_FAILED;
  }
}

/* ---- rendering note and items ---- */

/* A new note in the first database, or NULLHANDLE after the failure
 * handling of a note that cannot be made. */
NOTEHANDLE MakeNote(MimeRun& r) {
  NOTEHANDLE note = NULLHANDLE;
  const STATUS st = NSFNoteCreate(r.c->DatabaseHandle[0], &note);
  if (st == NOERROR) return note;
  r.Post("RenderWithForm: " + StatusText(st));
  r.c->CloseAllDatabases();
  r.c->Status = ERR_ITEM_NOT_FOUND;
  r.c->Error = QX_COLL_ERR_REFUSED;
  return NULLHANDLE;
}

/* An item on a new "Body" of the note, its messages suppressed. */
OmbryRTItem* MakeItem(MimeRun& r, NOTEHANDLE note) {
  OmbryRTItem* item = new OmbryRTItem(r.session);
  item->CreateBackend(note, "Body", 1);
  item->evaluation_note = NULLHANDLE;
  if (item->IsConnected) {
    item->SuppressMessages = 1;
    GlobalSuppressMessages = 1;
  }
  return item;
}

void Heading(OmbryRTChunk* chunk, const std::string& text) {
  if (!text.empty()) {
    chunk->AppendParagraph("Justify='Center' Below='Double' ", "Bold 14pt", nullptr, 0);
    chunk->AppendText(text.data(), (WORD)text.size(), "Bold 14pt");
  }
  chunk->AppendParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
}

/* The break after a listed link: a line break, every tenth a paragraph. */
void LineEnd(MimeRun& r, OmbryRTChunk* chunk) {
  ++r.linesWritten;
  if (r.linesWritten % 10 == 0)
    chunk->AppendNewLines(0, 1);
  else
    chunk->AppendNewLines(1, 0);
}

void Indent(OmbryRTChunk* chunk, WORD level) {
  if (level == 0) return;
  const std::string spaces(2u * (level < 64 ? level : 64), ' ');
  chunk->AppendText(spaces.data(), (WORD)spaces.size(), "Plain 10pt");
}

/* A link to another output file, or in a capsule to the document itself
 * (the renderer makes that the document's anchor). */
void Link(MimeRun& r, OmbryRTChunk* chunk, const std::string& label, const std::string& target,
          const ombry_collection* entry) {
  const std::string shown = label.empty() ? std::string("-") : label;
  if (entry != nullptr && r.writtenDocuments.count(UnidOf(entry)) == 0) {
    // A document left out has no page, nor a place in the capsule: its
    // title stands without a link.
    chunk->AppendText(shown.data(), (WORD)shown.size(), "Plain 10pt");
  } else if (entry != nullptr && r.capsule == 1) {
    char replica[17], note[33];
    Hex16(entry->Link.File, replica);
    CollectionUnidText(&entry->Link.Note, note);
    // A view part of zeros: the link names the document alone.
    chunk->AppendLink(shown.data(), (WORD)shown.size(), replica, "00000000000000000000000000000000", note, nullptr, 0,
                      nullptr, 0, nullptr, 0);
  } else {
    chunk->AppendLink(shown.data(), (WORD)shown.size(), target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0,
                      nullptr, 0);
  }
}

/* Deletes a page's item and closes its note, restoring message state. */
void EndPage(OmbryRTItem* item, NOTEHANDLE note) {
  delete item;
  GlobalSuppressMessages = 0;
  if (note != NULLHANDLE) NSFNoteClose(note);
}

/* A document of the walk opened in its slot's database: NULLHANDLE when it
 * is to be passed over (no database, cannot be opened, a view's form
 * filter rejects it). */
NOTEHANDLE OpenDocument(MimeRun& r, const ombry_collection* entry) {
  if ((entry->Flags & (QX_ENTRY_DOCUMENT | QX_ENTRY_VIEW)) == 0) return NULLHANDLE;
  if (!r.c->GetAvailableDatabase(&entry->Link.File, 1)) return NULLHANDLE;
  const DBHANDLE db = r.c->DatabaseHandle[r.c->CurrentDatabase];
  if (db == NULLHANDLE) return NULLHANDLE;
  UNID unid = entry->Link.Note;
  NOTEID id = 0;
  NOTEHANDLE note = NULLHANDLE;
  if (NSFDbGetNoteInfoByUNID(db, &unid, &id, nullptr, nullptr, nullptr) != NOERROR ||
      NSFNoteOpenExt(db, id, kOpenFlags, &note) != NOERROR)
    return NULLHANDLE;
  if ((entry->Flags & QX_ENTRY_VIEW) != 0 && entry->Source != nullptr) {
    const collview_info* view = static_cast<const collview_info*>(entry->Source);
    if (view->Form[0] != '\0') {
      char form[kFormNameRoom] = "";
      NSFItemGetText(note, "Form", form, sizeof form);
      if (strcasecmp(form, view->Form) != 0) {
        NSFNoteClose(note);
        return NULLHANDLE;
      }
    }
  }
  return note;
}

std::string EntryTitle(const ombry_collection* entry) {
  if ((entry->Flags & QX_ENTRY_ANNOTATED) == 0 || entry->Source == nullptr) return std::string();
  return static_cast<const collannotation_info*>(entry->Source)->Title;
}

/* A character (a Unicode code) as platform text; empty for a code that
 * names no character or that the platform's set cannot hold. */
std::string PlatformCharacter(const MimeRun& r, unsigned long code) {
  if (code < 32 || (code >= 127 && code < 160) || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF)
    return std::string();
  if (code < 127) return std::string(1, (char)code);
  char utf8[4];
  WORD n = 0;
  if (code < 0x800) {
    utf8[n++] = (char)(0xC0 | (code >> 6));
  } else if (code < 0x10000) {
    utf8[n++] = (char)(0xE0 | (code >> 12));
    utf8[n++] = (char)(0x80 | ((code >> 6) & 0x3F));
  } else {
    utf8[n++] = (char)(0xF0 | (code >> 18));
    utf8[n++] = (char)(0x80 | ((code >> 12) & 0x3F));
    utf8[n++] = (char)(0x80 | ((code >> 6) & 0x3F));
  }
  utf8[n++] = (char)(0x80 | (code & 0x3F));
  char out[16];
  const WORD made = ConvertToLMBCS(r.session, utf8, 1, out, sizeof out, NLS_CS_UTF8);  // one character
  return std::string(out, made < sizeof out ? made : 0);
}

/* A title or category stored escaped as HTML, as plain text for rich
 * text (which the renderer escapes again): the five escapes and every
 * character reference, decimal or hexadecimal, are undone; a reference to
 * no character stays as written. */
std::string Plain(const MimeRun& r, const char* text) {
  std::string out;
  if (!r.titlesEscaped) return TranslatedTextToLMBCS(r.session, text, strlen(text));
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
  for (const char* p = text; *p != '\0';) {
    bool done = false;
    if (*p == '&') {
      for (const auto& n : kNamed) {
        const size_t len = strlen(n.name);
        if (strncmp(p, n.name, len) == 0) {
          out += n.c;
          p += len;
          done = true;
          break;
        }
      }
      if (!done && p[1] == '#') {
        const bool hex = p[2] == 'x' || p[2] == 'X';
        const char* digits = p + (hex ? 3 : 2);
        if (hex ? isxdigit((unsigned char)*digits) : isdigit((unsigned char)*digits)) {
          char* end = nullptr;
          const unsigned long code = strtoul(digits, &end, hex ? 16 : 10);
          const std::string character = *end == ';' && end - digits <= 8 ? PlatformCharacter(r, code) : std::string();
          if (!character.empty()) {
            out += character;
            p = end + 1;
            done = true;
          }
        }
      }
    }
    if (!done) out += *p++;
  }
  return out;
}

std::string Label(const MimeRun& r, const ombry_collection* entry, NOTEHANDLE note, DWORD number) {
  char label[QX_MESSAGE_BUFFER_SIZE];
  if (CollectionDocumentLabel(entry, note, number, 1, label, sizeof label) == 1) return Plain(r, label);
  return label;
}

/* ---- tables of contents ---- */

std::string ContentsTitle(const MimeRun& r) {
  char value[QX_MESSAGE_BUFFER_SIZE] = {};
  if (!ExtractProperty(r.props_text(), "TOCTitle=", value)) return "Table of Contents";
  std::string title = value;
  if (title.size() > 95) title.resize(95);
  return title;
}

void CategoryPages(MimeRun& r) {
  const std::string prefixValue = Value(r.props_text(), "TOCPrefix=");
  const std::string prefix = prefixValue.empty() ? "Contents - " : prefixValue;
  DWORD n = 0;
  for (collcategory_info* cat = r.c->FirstCategory; cat != nullptr; cat = cat->Next) {
    ++n;
    NOTEHANDLE note = MakeNote(r);
    if (note == NULLHANDLE) return;
    OmbryRTItem* item = MakeItem(r, note);
    r.c->DocumentFailure = 0;
    if (item->IsConnected) {
      OmbryRTChunk* chunk = item->DefineChunk("Everything");
      if (chunk == nullptr) {
        r.c->DocumentFailure = 1;
        AddInLogMessageText("%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
                            ERR_GENERAL, ProductLabel(r.session), kPlaceCategoryPage);
        r.LogFileLine(1, "Catastrophic error while rendering table of contents. Operation aborted.\n");
        EndPage(item, note);
        continue;
      }
      chunk->AppendParagraph("Justify='Center' Below='Double' ", "Bold 14pt", nullptr, 0);
      const std::string one = cat->Category1[0] != '\0' ? Plain(r, cat->Category1) : "[n/a]";
      std::string heading = prefix + one;
      if (cat->Category2[0] != '\0') heading += " / " + Plain(r, cat->Category2);
      Heading(chunk, heading);
      for (int pass = 0; pass < 2; ++pass) {
        for (ombry_collection* e = cat->FirstEntry; e != nullptr;) {
          const collannotation_info* a = static_cast<const collannotation_info*>(e->Source);
          if (a == nullptr) break;
          if ((a->LinkedFrom != nullptr) == (pass == 1)) {
            Indent(chunk, e->IndentLevel);
            // A page inside the directory names its neighbours there.
            const std::string target = r.subdirectory ? UnidOf(e) + r.ext : DocumentLink(r, UnidOf(e));
            Link(r, chunk, (pass == 1 ? "Link: " : "") + Plain(r, a->Title), target, e);
            LineEnd(r, chunk);
          }
          e = a->NextInCategory;
        }
      }
      delete chunk;
      WriteItem(r, item, CategoryFile(r, n), nullptr);
      r.LogFileLine(2, "Completed rendering table of contents.\n");
    }
    EndPage(item, note);
  }
}

/* A table of contents' note, item and chunk; NULL (the failure handled,
 * everything released) when they cannot be had. */
OmbryRTChunk* ContentsPage(MimeRun& r, NOTEHANDLE* note, OmbryRTItem** item) {
  *note = MakeNote(r);
  if (*note == NULLHANDLE) return nullptr;
  *item = MakeItem(r, *note);
  OmbryRTChunk* chunk = (*item)->IsConnected ? (*item)->DefineChunk("Everything") : nullptr;
  if (chunk != nullptr) return chunk;
  r.c->DocumentFailure = 42;
  AddInLogMessageText("%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
                      ERR_GENERAL, ProductLabel(r.session), kPlaceMainContents);
  r.LogFileLine(1, "Catastrophic error while rendering table of contents.\n");
  EndPage(*item, *note);
  return nullptr;
}

void MainContents(MimeRun& r) {
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* chunk = ContentsPage(r, &note, &item);
  if (chunk == nullptr) return;
  Heading(chunk, ContentsTitle(r));
  DWORD n = 0;
  const char* previous = nullptr;
  for (collcategory_info* cat = r.c->FirstCategory; cat != nullptr; cat = cat->Next) {
    ++n;
    const std::string link = CategoryLink(r, n);
    if (cat->Category1[0] != '\0' && (previous == nullptr || strcmp(previous, cat->Category1) != 0)) {
      const std::string one = Plain(r, cat->Category1);
      if (cat->Category2[0] != '\0') {
        chunk->AppendText(one.data(), (WORD)one.size(), "Plain 10pt");
      } else {
        Link(r, chunk, one, link, nullptr);
      }
    }
    if (cat->Category2[0] != '\0') {
      if (cat->Category1[0] != '\0') LineEnd(r, chunk);
      chunk->AppendText("  ", 2, "Plain 10pt");
      Link(r, chunk, Plain(r, cat->Category2), link, nullptr);
    }
    LineEnd(r, chunk);
    previous = cat->Category1;
  }
  delete chunk;
  WriteItem(r, item, r.hasPath ? r.work + r.ext : std::string(), nullptr);
  EndPage(item, note);
}

/* Every edit of rich text rewrites the whole item, so a long list of
 * documents written line by line into its page costs the square of its
 * length. The list is written in pieces of about kContentsBatch lines into
 * scratch items, and pieces are joined as a binary counter adds: a piece
 * joins the one before it once both hold as many lines. Each line is then
 * copied about log2(pieces) times, not once for every piece joined after
 * it. A piece joined at the end of the page, which holds its records, is
 * added after them without a rewrite of the page, but its copy is held
 * beside it until it is released: the oldest piece goes onto the page as
 * soon as it holds 1/kContentsShare of the page's lines, so that no
 * join copies more than a small part of the list, and the page is walked
 * only each time it has grown by that part. */
constexpr DWORD kContentsBatch = 50;
constexpr DWORD kContentsShare = 16;

struct ContentsBatch {
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* chunk = nullptr;
};

/* Joins the piece to the end of page and releases its scratch item. */
void FlushBatch(OmbryRTChunk* page, ContentsBatch& b) {
  if (b.chunk != nullptr) {
    delete b.chunk;
    page->AppendRTItem(b.item);
  }
  delete b.item;
  if (b.note != NULLHANDLE) NSFNoteClose(b.note);
  b = ContentsBatch{};
}

/* The written pieces not yet on the page, in order, with the number of
 * pieces each has taken in. */
struct ContentsPieces {
  std::vector<ContentsBatch> open;
  std::vector<DWORD> joined;
  DWORD onPage = 0;  // pieces joined onto the page

  /* Takes a written piece; equal neighbours at the end join, and the
   * oldest goes onto the page once it holds its share of the page. */
  void Add(ContentsBatch& b, OmbryRTChunk* page) {
    if (b.chunk == nullptr) return;
    open.push_back(b);
    joined.push_back(1);
    b = ContentsBatch{};
    for (size_t n = open.size(); n >= 2 && joined[n - 1] == joined[n - 2]; n = open.size()) {
      FlushBatch(open[n - 2].chunk, open[n - 1]);
      joined[n - 2] += joined[n - 1];
      open.pop_back();
      joined.pop_back();
    }
    if (joined[0] * kContentsShare >= onPage) {
      FlushBatch(page, open[0]);
      onPage += joined[0];
      open.erase(open.begin());
      joined.erase(joined.begin());
    }
  }
  /* Every open piece onto the end of page, in order, each released once
   * it is on. */
  void JoinAll(OmbryRTChunk* page) {
    for (ContentsBatch& b : open) FlushBatch(page, b);
    open.clear();
    joined.clear();
  }
};

/* A new piece whose first paragraph is the list's; false when no scratch
 * item can be had (the lines then go to the page itself). */
bool OpenBatch(MimeRun& r, ContentsBatch& b) {
  if (NSFNoteCreate(r.c->DatabaseHandle[0], &b.note) != NOERROR) {
    b.note = NULLHANDLE;
    return false;
  }
  b.item = MakeItem(r, b.note);
  // The piece's records stay in memory, as its edits leave them, until it
  // joins the page: no save and reload of the piece at every line, and no
  // stored copy beside them.
  b.item->CacheRecords = 1;
  if (b.item->IsConnected) b.chunk = b.item->DefineChunk("Everything");
  if (b.chunk == nullptr) {
    delete b.item;
    NSFNoteClose(b.note);
    b = ContentsBatch{};
    return false;
  }
  b.chunk->ChangeParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", 0);
  return true;
}

/* The documents of the walk as links, into page. */
void ListDocuments(MimeRun& r, OmbryRTChunk* page) {
  // The page's records stay in memory too until the list is on it, and are
  // saved once: a piece then goes before the page is saved, rather than
  // both being held while the page is written into its note.
  OmbryRTItem* pageItem = page->item;
  const SWORD cached = pageItem != nullptr ? pageItem->CacheRecords : (SWORD)1;
  if (pageItem != nullptr) pageItem->CacheRecords = 1;
  DWORD number = 0;
  ContentsBatch batch;
  ContentsPieces pieces;
  OmbryRTChunk* chunk = page;
  DWORD lines = 0;         // lines in chunk
  bool pieceDone = false;  // the next line starts a new piece
  for (ombry_collection* e = r.c->FirstEntry->GetNext(1, 1); e != nullptr; e = e->GetNext(0, 1)) {
    ++number;
    std::string label;
    if ((e->Flags & QX_ENTRY_DOCUMENT) != 0 && (e->Flags & QX_ENTRY_ANNOTATED) != 0) {
      label = Label(r, e, NULLHANDLE, number);
    } else if ((e->Flags & QX_ENTRY_VIEW) != 0) {
      // Read in the entry's own database, not the slot last used.
      NOTEHANDLE note = OpenDocument(r, e);
      if (note == NULLHANDLE) continue;
      label = Label(r, e, note, number);
      NSFNoteClose(note);
    } else if ((e->Flags & QX_ENTRY_DOCUMENT) != 0) {
      NOTEHANDLE note = OpenDocument(r, e);
      if (note == NULLHANDLE) continue;
      label = Label(r, e, note, number);
      NSFNoteClose(note);
    } else {
      continue;
    }
    if (pieceDone) {
      pieceDone = false;
      pieces.Add(batch, page);
      if (OpenBatch(r, batch)) {
        chunk = batch.chunk;
      } else {
        pieces.JoinAll(page);
        chunk = page;
      }
      lines = 0;
    }
    Indent(chunk, e->IndentLevel);
    Link(r, chunk, label, DocumentLink(r, UnidOf(e)), e);
    LineEnd(r, chunk);
    // A piece ends only after a line break, not a paragraph's end: the
    // next piece's first paragraph then continues the page's last.
    pieceDone = ++lines >= kContentsBatch && r.linesWritten % 10 != 0;
  }
  pieces.Add(batch, page);
  pieces.JoinAll(page);
  if (pageItem != nullptr && cached != 1) {
    pageItem->CacheRecords = cached;
    pageItem->Commit();
  }
}

/* The plain table of contents as its own output (capsule mode 2). */
void PlainContents(MimeRun& r, OmbryRTItem* front, OmbryRTItem* end) {
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* chunk = ContentsPage(r, &note, &item);
  if (chunk == nullptr) return;
  // Nothing reads the page from its note: its records stay in memory from
  // the first edit to the write, which renders them as they stand, and the
  // note never gets a stored copy beside them.
  item->CacheRecords = 1;
  if (item->internal != nullptr) item->internal->render_held = 1;
  if (front != nullptr && front->IsConnected) {
    chunk->AppendRTItem(front);
    chunk->AppendParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
  }
  Heading(chunk, ContentsTitle(r));
  ListDocuments(r, chunk);
  if (end != nullptr && end->IsConnected) {
    chunk->AppendNewLines(0, 1);
    chunk->AppendRTItem(end);
  }
  delete chunk;
  WriteItem(r, item, r.path, nullptr);
  r.c->ProgressCount += 1;
  EndPage(item, note);
}

/* ---- documents ---- */

std::string Markers(const MimeRun& r, DBHANDLE db, const std::string& unid, DWORD k) {
  const DWORD count = r.c->DocumentCount;
  // XHTML pages are read as XML: their empty elements close themselves.
  const bool xml = r.mode == 0 && strcasecmp(r.formatName, "XHTML") == 0;
  const char* close = xml ? " />" : ">";
  std::string m = "[<!--$hDB=" + std::to_string((long)db) + "$unid=" + unid + "-->";
  if (k > 1) m += std::string("<hr width='100%'") + close;
  char piece[1024];
  snprintf(piece, sizeof piece, "<a name='capsuleDoc%lu'></a>", (unsigned long)k);
  m += piece;
  const char* bar = MimeIconBase64(MIME_ICON_NAVBAR);
  const size_t barLength = strlen(bar);
  std::string source;
  if (r.dataImages >= barLength) {
    source = std::string("data:image/jpeg;base64,") + bar;
  } else {
    source = r.mode == 0 ? kNavBarFile : "cid:_a_capsulenavbar";
  }
  m += "<img src=\"" + source + "\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' usemap=\"#capsulemap" +
       std::to_string(k) + "\"" + close + "<span style=\"font-size: 16pt; font-family: Arial; \">" + std::to_string(k) + " / " +
       std::to_string(count) + "</span>";
  const DWORD previous = k > 1 ? k - 1 : 1;
  const DWORD next = k + 1 <= count ? k + 1 : (count != 0 ? count : 1);
  snprintf(piece, sizeof piece,
           "<map name=\"capsulemap%lu\"><area shape=\"rect\" coords=\"3,4,24,20\" alt=\"#1 (first)\" "
           "href=\"#capsuleDoc1\"%s<area shape=\"rect\" coords=\"25,4,46,20\" alt=\"#%lu\" href=\"#capsuleDoc%lu\"%s"
           "<area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#%lu\" href=\"#capsuleDoc%lu\"%s"
           "<area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#%lu (last)\" href=\"#capsuleDoc%lu\"%s"
           "</map><div id='capsuleDoc%lu'>]",
           (unsigned long)k, close, (unsigned long)previous, (unsigned long)previous, close, (unsigned long)next,
           (unsigned long)next, close, (unsigned long)count, (unsigned long)count, close, (unsigned long)k);
  m += piece;
  return m;
}

void Progress(MimeRun& r, DWORD k, const char* form, bool last) {
  const ombry_collection* first = r.c->FirstEntry;
  const collview_info* view = first != nullptr && (first->Flags & QX_ENTRY_VIEW) != 0
                                  ? static_cast<const collview_info*>(first->Source)
                                  : nullptr;
  const bool filtered = view != nullptr && (view->Key[0] != '\0' || view->Form[0] != '\0');
  char text[QX_MESSAGE_BUFFER_SIZE];
  if (filtered && r.c->ProgressCount < r.c->DocumentCount) {
    snprintf(text, sizeof text,
             "%ld of %ld rows in view, %ld documents rendered to %s. Only those matching %s were exported.", (long)k,
             (long)r.c->DocumentCount, (long)r.c->ProgressCount, kFormatNames[r.mode],
             view->Key[0] != '\0' ? "key" : "form");
  } else if (last) {
    snprintf(text, sizeof text, "%ld of %ld documents rendered to %s", (long)k, (long)r.c->DocumentCount,
             kFormatNames[r.mode]);
  } else {
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    const DWORD ticks = TimeExtractTicks(&now);
    const double total = (double)(DWORD)(ticks - TimeExtractTicks(&r.start)) / 100.0;
    const double interval = (double)(DWORD)(ticks - TimeExtractTicks(&r.lastReport)) / 100.0;
    snprintf(text, sizeof text,
             "%ld of %ld documents rendered to %s after %3.2f total seconds, %3.2f seconds this interval [form: %s]",
             (long)k, (long)r.c->DocumentCount, kFormatNames[r.mode], total, interval, form);
    r.lastReport = now;
  }
  r.PostAndLog(text);
}

/* The form's subforms inlined into its cached note (in memory only). */
void FlattenFormNote(MimeRun& r, NOTEHANDLE form, NOTEHANDLE document) {
  OmbryRTItem body(r.session);
  body.ConnectBackend(form, "$Body", 1);
  if (!body.IsConnected) return;
  if (body.internal != nullptr) body.internal->design_element = 1;
  body.FlattenForm(document);
  body.Commit();
}

/* The files the previous document brought onto the rendering note go with
 * its Body: the next document's archive carries its own files only. */
void ForgetAttachments(NOTEHANDLE note) {
  BLOCKID file;
  while (NSFItemInfo(note, ITEM_NAME_ATTACHMENT, 5, &file, nullptr, nullptr, nullptr) == NOERROR) {
    if (NSFNoteDetachFile(note, file) != NOERROR && NSFItemDeleteByBLOCKID(note, file) != NOERROR) break;
  }
}

/* A form for the platform's rendering that shows the document's own Body:
 * for a document with neither a form found nor a stored form. NULLHANDLE
 * when it cannot be made (the rendering then reports why). */
NOTEHANDLE OwnBodyForm(MimeRun& r, NOTEHANDLE document) {
  if (r.ownBody == NULLHANDLE && NSFNoteCreate(r.c->DatabaseHandle[0], &r.ownBody) != NOERROR) return NULLHANDLE;
  NSFItemDelete(r.ownBody, "$Body", 5);
  OmbryRTItem body(r.session);
  if (body.ConnectBackend(document, "Body", 0) != NOERROR || !body.IsConnected) return NULLHANDLE;
  if (body.CopyBackend(r.ownBody, "$Body", 1) != NOERROR) return NULLHANDLE;
  return r.ownBody;
}

/* Writes one rendered document (capsule modes 0 and 2). context: the
 * per-document compound text, or NULLHANDLE. False when the rendering note
 * was lost (a failed close); *note is then a fresh one or NULLHANDLE. */
/* Whether the document's rich-text Body loads whole: 0, or the status of
 * the damage (the line that names the record is logged). A body that is not
 * rich text is whole here. */
STATUS BodyRecordsWhole(MimeRun& r, NOTEHANDLE document) {
  if (GetFieldDatatype(document, "Body") != TYPE_COMPOSITE) return NOERROR;
  OmbryRTItem own(r.session);
  own.SuppressMessages = 1;
  if (own.ConnectBackend(document, "Body", 0) != NOERROR || !own.IsConnected) return NOERROR;
  return RTItemRecordsWhole(&own);
}

/* A document whose body is damaged is not written: the export fails, and
 * the document is named in the log. */
void LeaveOutDamaged(MimeRun& r, STATUS whole, const std::string& unid) {
  r.c->Status = whole;
  r.c->Error = QX_COLL_ERR_FAILED;
  AddInLogMessageText("[INF]UNID: %s", NOERROR, unid.c_str());
  r.LogFileLine(1, unid + ": rich text damaged, not written\n");
}

bool WriteDocument(MimeRun& r, NOTEHANDLE* note, DHANDLE context, NOTEHANDLE document, const ombry_collection* entry,
                   const char* formName) {
  const std::string unid = UnidOf(entry);
  OmbryRTItem* item = new OmbryRTItem(r.session);
  STATUS made = NOERROR;  // the document's rich text onto the rendering note
  if (context != NULLHANDLE) {
    const STATUS st = CompoundTextClose(context, nullptr, nullptr, nullptr, 0);
    if (st != NOERROR) {
      CompoundTextDiscard(context);
      delete item;
      // Logged and passed over; the next document gets a fresh note.
      AddInLogMessageText("%s: Rendering note lost while rendering %s", st, ProductLabel(r.session), unid.c_str());
      NSFNoteClose(*note);
      *note = MakeNote(r);
      return *note != NULLHANDLE;
    }
    item->ConnectBackend(*note, "Body", 1);
  } else {
    item->CreateBackend(*note, "Body", 1);
    if (item->IsConnected && formName[0] != '\0') {
      NOTEID formId = 0;
      NOTEHANDLE form = NULLHANDLE;
      const DBHANDLE db = r.c->DatabaseHandle[r.c->CurrentDatabase];
      const auto known = r.forms.find({db, formName});
      if (known != r.forms.end()) {
        formId = known->second;
      } else {
        if (NIFFindDesignNoteExt(db, formName, NOTE_CLASS_FORM, "-U-W", &formId, 0) != NOERROR) formId = 0;
        r.forms[{db, formName}] = formId;
      }
      if (formId != 0 && NSFNoteOpenExt(db, formId, 0x0100, &form) == NOERROR) {
        made = item->RenderNoteBackend(document, form, r.props_text());
        NSFNoteClose(form);
      } else {
        // No form to render through: the document's own body.
        made = item->CopyFromBackend(document, "Body", 0);
      }
    } else if (item->IsConnected) {
      made = item->CopyFromBackend(document, "Body", 0);
    }
  }
  // A document without a Body is written as it is.
  if (made == ERR_NOT_FOUND) made = NOERROR;
  item->evaluation_note = document;
  // A body whose load lost records is not written: its file would pass for
  // the whole document. The export goes on with the next one and fails.
  const STATUS whole = item->IsConnected ? BodyRecordsWhole(r, document) : (STATUS)NOERROR;
  if (whole != NOERROR) {
    LeaveOutDamaged(r, whole, unid);
    delete item;
    return true;
  }
  if (made != NOERROR) {
    // What reached the rendering note is not the whole document either.
    r.c->Status = made;
    r.c->Error = QX_COLL_ERR_FAILED;
    AddInLogMessageText("%s: Document %s could not be copied for its rendering; it is not written", made,
                        ProductLabel(r.session), unid.c_str());
    AddInLogMessageText("[INF]UNID: %s", NOERROR, unid.c_str());
    r.LogFileLine(1, unid + ": not copied, not written\n");
    delete item;
    return true;
  }
  if (item->IsConnected) {
    item->SuppressMessages = 1;
    GlobalSuppressMessages = 1;
    OmbryRTChunk* chunk = item->DefineChunk("Everything");
    if (chunk != nullptr) {
      chunk->ConvertBitmaps("");
      delete chunk;
    }
    r.c->RaiseActOnResult(item);
    ORIGINATORID oid{};
    NSFNoteGetInfo(document, _NOTE_OID, &oid);
    const STATUS before = r.c->Status;
    const WORD beforeError = r.c->Error;
    r.c->Status = NOERROR;
    r.c->Error = 0;
    WriteItem(r, item, DocumentFile(r, unid), &oid);
    if (r.c->Status != NOERROR) {
      r.c->DocumentFailure = 42;
      const char* kind = r.mode == 0 ? "HTML" : "MIME";
      AddInLogMessageText(
          "%s: Catastrophic error while generating %s for rendered document. Operation aborted. [Line %d]",
          r.c->Status, ProductLabel(r.session), kind, kPlaceDocument);
      AddInLogMessageText("[INF]UNID: %s", NOERROR, unid.c_str());
      r.LogFileLine(1, unid + ": Catastrophic error while rendering " + kind + ".\n");
    } else {
      r.c->Status = before;
      r.c->Error = beforeError;
      r.writtenDocuments.insert(unid);
      r.LogFileLine(1, unid + ": processed successfully\n");
    }
  }
  delete item;
  GlobalSuppressMessages = 0;
  return true;
}

/* The capsule of every document (capsule mode 1), written to the path. */
void WriteCapsule(MimeRun& r, NOTEHANDLE note, OmbryRTItem* front, OmbryRTItem* end) {
  OmbryRTItem* item = new OmbryRTItem(r.session);
  item->ConnectBackend(note, "Body", 0);
  item->evaluation_note = note;
  if (item->IsConnected) {
    item->SuppressMessages = 1;
    GlobalSuppressMessages = 1;
    OmbryRTChunk* chunk = item->DefineChunk("Everything");
    if (chunk != nullptr) {
      chunk->ConvertBitmaps("");
      r.c->RaiseActOnResult(item);
      // The tables of contents head the capsule and link its anchors.
      OmbryRTChunk* head = item->DefineChunk("Everything");
      if (head != nullptr) {
        NOTEHANDLE tocNote = NULLHANDLE;
        if (r.contents && NSFNoteCreate(r.c->DatabaseHandle[0], &tocNote) == NOERROR) {
          OmbryRTItem* toc = new OmbryRTItem(r.session);
          toc->CreateBackend(tocNote, "Body", 1);
          OmbryRTChunk* t = toc->IsConnected ? toc->DefineChunk("Everything") : nullptr;
          if (t != nullptr) {
            Heading(t, ContentsTitle(r));
            if (r.c->FirstCategory != nullptr) {
              for (collcategory_info* cat = r.c->FirstCategory; cat != nullptr; cat = cat->Next) {
                std::string heading = cat->Category1[0] != '\0' ? Plain(r, cat->Category1) : "[n/a]";
                if (cat->Category2[0] != '\0') heading += " / " + Plain(r, cat->Category2);
                t->AppendText(heading.data(), (WORD)heading.size(), "Bold 10pt");
                LineEnd(r, t);
                for (ombry_collection* e = cat->FirstEntry; e != nullptr;) {
                  const collannotation_info* a = static_cast<const collannotation_info*>(e->Source);
                  if (a == nullptr) break;
                  Indent(t, (WORD)(e->IndentLevel + 1));
                  Link(r, t, (a->LinkedFrom != nullptr ? "Link: " : "") + Plain(r, a->Title), std::string(), e);
                  LineEnd(r, t);
                  e = a->NextInCategory;
                }
              }
            } else {
              ListDocuments(r, t);
            }
            t->AppendParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
            delete t;
            head->InsertRTItem(toc);
          }
          delete toc;
          NSFNoteClose(tocNote);
        }
        if (front != nullptr && front->IsConnected) {
          head->InsertParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
          head->InsertRTItem(front);
          item->evaluation_note = front->note;
        }
        delete head;
      }
      if (end != nullptr && end->IsConnected) {
        chunk->AppendNewLines(0, 1);
        char marker[64];
        snprintf(marker, sizeof marker, "[<!--$hNote=%ld-->]", (long)end->note);
        chunk->AppendText(marker, (WORD)strlen(marker), "Plain 10pt");
        chunk->AppendRTItem(end);
      }
      chunk->ConvertBitmaps("");
      delete chunk;
      WriteItem(r, item, r.path, nullptr);
      if (r.c->Status == NOERROR && r.fileMode && r.hasPath) ProvideNavBar(r, r.path);
    }
  }
  delete item;
  GlobalSuppressMessages = 0;
}

void PostRenderFailure(MimeRun& r, const ombry_collection* e, STATUS st) {
  const std::string title = EntryTitle(e);
  r.Post((title.empty() ? std::string("RenderWithForm: ") : "RenderWithForm [" + title + "]: ") + StatusText(st));
}

/* Every document; in capsule mode 1 the capsule written after them. */
void Documents(MimeRun& r, OmbryRTItem* front, OmbryRTItem* end) {
  NOTEHANDLE note = MakeNote(r);
  if (note == NULLHANDLE) return;
  DHANDLE capsule = NULLHANDLE;
  if (r.capsule == 1) {
    const STATUS st = CompoundTextCreate(note, "Body", &capsule);
    if (st != NOERROR) {
      r.Post("RenderWithForm: " + StatusText(st));
      NSFNoteClose(note);
      r.c->CloseAllDatabases();
      r.c->Status = ERR_ITEM_NOT_FOUND;
      r.c->Error = QX_COLL_ERR_REFUSED;
      return;
    }
  }
  DWORD k = 0;
  for (ombry_collection* e = r.c->FirstEntry->GetNext(1, 1); e != nullptr; e = e->GetNext(0, 1)) {
    ++k;
    NOTEHANDLE document = OpenDocument(r, e);
    if (document == NULLHANDLE) continue;
    r.c->ProgressCount += 1;
    r.c->DocumentFailure = 0;
    char form[kFormNameRoom] = "";
    NSFItemGetText(document, "Form", form, sizeof form);
    if (r.reportInterval > 0 && r.c->LastEntry != nullptr &&
        (k % r.reportInterval == 0 || k > r.c->DocumentCount))
      Progress(r, k, form, false);
    const std::string unid = UnidOf(e);
    const DBHANDLE db = r.c->DatabaseHandle[r.c->CurrentDatabase];

    DHANDLE context = NULLHANDLE;
    bool skip = false;  // this document gets no output
    if (r.capsule == 1) {
      // The capsule would carry a damaged body cut, or without a word: it
      // is left out, named, and the export fails, as a page of its own is.
      if (const STATUS whole = BodyRecordsWhole(r, document); whole != NOERROR) {
        LeaveOutDamaged(r, whole, unid);
        NSFNoteClose(document);
        continue;
      }
      const std::string m = Markers(r, db, unid, k);
      if (capsule != NULLHANDLE &&
          CompoundTextAddTextExt(capsule, kDefaultStyle, kMarkerFont, m.data(), (DWORD)m.size(), "\r\n", 0,
                                 Charset(r)) != NOERROR) {
        CompoundTextDiscard(capsule);
        capsule = NULLHANDLE;
      }
      context = capsule;
    } else {
      NSFItemDelete(note, "Body", 4);
      ForgetAttachments(note);
      if (Yes(r.props_text(), "NativeRender=", false)) {
        const STATUS st = CompoundTextCreate(note, "Body", &context);
        if (st != NOERROR) {
          PostRenderFailure(r, e, st);
          context = NULLHANDLE;
          skip = true;
        }
      }
    }

    NOTEHANDLE formNote = NULLHANDLE;
    const bool lookUp = form[0] != '\0' || (r.c->RenderFormPattern != nullptr && r.c->RenderFormPattern[0] != '\0');
    if (lookUp) {
      formNote = r.c->RenderFormHandle(form, r.exact ? "" : kFormSuffixes[r.mode], r.colour);
      if (formNote != NULLHANDLE) FlattenFormNote(r, formNote, document);
    } else {
      // No form asked for: a white page, not the last lookup's colour.
      snprintf(r.colour, sizeof r.colour, "#ffffff");
    }

    if (context != NULLHANDLE) {
      NOTEHANDLE through = formNote;
      bool none = false;
      if (through == NULLHANDLE && NSFItemInfo(document, "$Body", 5, nullptr, nullptr, nullptr, nullptr) != NOERROR) {
        through = OwnBodyForm(r, document);
        none = through == NULLHANDLE;
      }
      const STATUS st = none ? (STATUS)ERR_ITEM_NOT_FOUND : CompoundTextAddRenderedNote(context, document, through, 0);
      if (st != NOERROR) {
        PostRenderFailure(r, e, st);
        // The capsule keeps the documents before this one: only a
        // per-document context goes.
        if (r.capsule != 1) CompoundTextDiscard(context);
        context = NULLHANDLE;
        skip = true;
      }
    }
    CollectionPropertiesBackground(&r.props, r.colour);

    if (r.capsule != 1) {
      if (!skip && !WriteDocument(r, &note, context, document, e, form)) {
        NSFNoteClose(document);
        break;
      }
    } else if (capsule != NULLHANDLE) {
      if (!skip) r.writtenDocuments.insert(unid);
      char closing[64];
      snprintf(closing, sizeof closing, "[</div><!--capsuleDoc%lu-->]", (unsigned long)k);
      if (CompoundTextAddParagraphExt(capsule, kDefaultStyle, kMarkerFont, closing, (DWORD)strlen(closing),
                                      Charset(r)) != NOERROR) {
        CompoundTextDiscard(capsule);
        capsule = NULLHANDLE;
      }
    }
    CollectionPropertiesBackground(&r.props, nullptr);
    NSFNoteClose(document);
    if (ControlBreak != nullptr && ControlBreak() != 0) {
      r.Post("TARVO: Interrupted by user!");
      r.c->Status = ERR_GENERAL;
      if (capsule != NULLHANDLE) CompoundTextDiscard(capsule);
      NSFNoteClose(note);
      if (r.ownBody != NULLHANDLE) NSFNoteClose(r.ownBody);
      return;
    }
  }
  if (r.reportInterval > 0) Progress(r, k, "", true);

  if (r.capsule == 1) {
    if (capsule != NULLHANDLE && CompoundTextClose(capsule, nullptr, nullptr, nullptr, 0) == NOERROR) {
      // A document left out has failed the export already; the capsule of
      // the others is written all the same, and the failure stays.
      const STATUS before = r.c->Status;
      const WORD beforeError = r.c->Error;
      r.c->Status = NOERROR;
      r.c->Error = 0;
      WriteCapsule(r, note, front, end);
      if (r.c->Status == NOERROR) {
        r.c->Status = before;
        r.c->Error = beforeError;
      }
    } else {
      if (capsule != NULLHANDLE) CompoundTextDiscard(capsule);
      if (r.c->Status == NOERROR) {
        r.c->Status = ERR_GENERAL;
        r.c->Error = QX_COLL_ERR_FAILED;
      }
    }
  }
  if (note != NULLHANDLE) NSFNoteClose(note);
  if (r.ownBody != NULLHANDLE) NSFNoteClose(r.ownBody);
}

/* Settles the names; false (Status 1028) when the path does not fit. */
bool Names(MimeRun& r) {
  if (r.path.size() >= kPathRoom) {
    r.c->Status = ERR_NOT_FOUND;
    r.c->Error = QX_COLL_ERR_REFUSED;
    return false;
  }
  r.work = r.path;
  const std::string prefix = Value(r.props_text(), "CollectionPrefix=");
  const size_t slash = r.work.rfind('/');
  if (!prefix.empty()) {
    r.work = (slash == std::string::npos ? std::string() : r.work.substr(0, slash + 1)) + prefix;
  } else {
    const size_t dot = r.work.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) r.work.resize(dot);
    if (r.subdirectory && r.hasPath) {
      MakeDirectoryIfNecessary(r.work.c_str());
      // The pages go into that folder only when it is no link.
      if (!OutputFolderSafe(r.work.c_str())) {
        r.c->Status = ERR_CREATE;
        r.c->Error = QX_COLL_ERR_REFUSED;
        return false;
      }
    }
  }
  const size_t last = r.work.rfind('/');
  r.base = last == std::string::npos ? r.work : r.work.substr(last + 1);
  return true;
}

}  // namespace

int OmbryCollection::SaveAsMIMEInternal(const char* path, WORD mode, const char* headers, const char* formatName,
                                        const char* options, WORD optionsLength, const char* properties,
                                        WORD propertiesLength, char* buffer, DWORD* bufferLength, int toFile,
                                        CollActOnTextProc actOnText, CollQueryLinkDataProc queryLinkData,
                                        OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  MimeRun r;
  r.c = this;
  r.session = Session;
  r.mode = mode > 2 ? 1 : mode;
  r.headers = headers;
  r.formatName = formatName;
  if (r.formatName == nullptr || r.formatName[0] == '\0') r.formatName = "HTML";
  if (CollectionPropertiesCopy(&r.props, properties, propertiesLength) != NOERROR) {
    Status = ERR_MEMORY;
    Error = QX_COLL_ERR_FAILED;
    return 0;
  }
  r.optionsAreProperties = options == nullptr;
  if (options != nullptr) r.options = Copy(options, optionsLength);

  // 1.2 Without a callback no output can go to an event.
  const CollActOnTextProc savedActOnText = ActOnText;
  const CollQueryLinkDataProc savedQueryLinkData = QueryLinkData;
  if (actOnText != nullptr) ActOnText = actOnText;
  if (queryLinkData != nullptr) QueryLinkData = queryLinkData;
  if (ActOnText == nullptr) {
    EliminateProperty(r.props.Text, "OutputToEvent=");
    EliminateProperty(r.props.Text, "OutputAllToEvent=");
    r.props.Length = r.props.Base = strlen(r.props.Text);
    std::string scratch = r.options;
    scratch.push_back('\0');
    EliminateProperty(scratch.data(), "OutputToEvent=");
    EliminateProperty(scratch.data(), "OutputAllToEvent=");
    r.options = scratch.c_str();
  }
  auto finish = [&]() {
    NamedOutput = nullptr;
    ActOnText = savedActOnText;
    QueryLinkData = savedQueryLinkData;
    if (bufferLength != nullptr && buffer != nullptr) *bufferLength = r.out == buffer ? r.written : 0;
    if (r.ownBlock) OmbryDeallocatePtr(Session, r.out);
    CollectionPropertiesFree(&r.props);
    GlobalSuppressMessages = 0;
    return 0;
  };

  // 1.3 DataImages=
  const std::string images = Value(r.props.Text, "DataImages=");
  if (strcasecmp(images.c_str(), "Yes") == 0) {
    r.dataImages = 8192;
  } else if (strncasecmp(images.c_str(), "Max", 3) == 0) {
    r.dataImages = 0xFFFFFFFFu;
  } else if (!images.empty() && isdigit((unsigned char)images[0])) {
    const unsigned long n = strtoul(images.c_str(), nullptr, 10);
    r.dataImages = n < 256 ? 256 : (n > 0xFFFFFFFFul ? 0xFFFFFFFFu : (DWORD)n);
  }

  // 1.4 Progress and the writers' buffer.
  ProgressCount = 0;
  OSCurrentTIMEDATE(&r.start);
  r.lastReport = r.start;
  r.hasPath = path != nullptr && path[0] != '\0';
  r.path = r.hasPath ? path : "";
  NamedOutput = r.hasPath ? r.path.c_str() : nullptr;
  r.fileMode = toFile != 0 && r.hasPath;
  if (buffer != nullptr && bufferLength != nullptr) {
    r.out = buffer;
    r.outSize = *bufferLength;
  } else if (!r.fileMode) {
    r.out = static_cast<char*>(OmbryAllocatePtr(Session, __LINE__, __FILE__, kWriterBlockSize, TRUE));
    if (r.out == nullptr) {
      Status = ERR_MEMORY;
      Error = QX_COLL_ERR_FAILED;
      return finish();
    }
    r.ownBlock = true;
    r.outSize = kWriterBlockSize;
  }

  // 1.5 Titles and categories current.
  SortCollection(nullptr, nullptr, nullptr, r.props.Text);
  r.titlesEscaped = CollectionTitleMode(r.props.Text) == QX_XML_FROM_HTML;

  // 1.6 Extension and options.
  if (r.mode == 0) {
    r.ext = !r.hasPath || Contains(r.path, ".html") ? ".html"
            : Contains(r.path, ".xhtml")            ? ".xhtml"
            : Contains(r.path, ".htm")              ? ".htm"
                                                    : ".html";
  } else {
    r.ext = r.mode == 1 ? ".mht" : ".eml";
  }
  r.subdirectory = Yes(r.props.Text, "UseSubdirectory=", false);
  const std::string toc = Value(r.props.Text, "IncludeTOC=");
  if (strcasecmp(toc.c_str(), "No") == 0) {
    r.contents = false;
  } else if (!toc.empty() && isdigit((unsigned char)toc[0])) {
    const unsigned long n = strtoul(toc.c_str(), nullptr, 10);
    r.contents = n == 0 || DocumentCount >= n;
  }
  r.reportInterval = (DWORD)strtoul(Value(r.props.Text, "ReportInterval=").c_str(), nullptr, 10);
  char renderWith[QX_MESSAGE_BUFFER_SIZE] = {};
  if (ExtractProperty(r.props.Text, "RenderWithForm=", renderWith)) {
    if (strcasecmp(renderWith, "Exact") == 0) {
      r.exact = true;
    } else if (strcasecmp(renderWith, "Yes") != 0 && strcasecmp(renderWith, "No") != 0) {
      delete[] RenderFormPattern;
      RenderFormPattern = new char[strlen(renderWith) + 1];
      memcpy(RenderFormPattern, renderWith, strlen(renderWith) + 1);
    }
  }
  const std::string capsuleValue = Value(r.props.Text, "Capsule=");
  const bool capsuleGiven = !capsuleValue.empty();
  if (!capsuleGiven) {
    r.capsule = 2;
  } else if (strcasecmp(capsuleValue.c_str(), "No") == 0) {
    r.capsule = 0;
  } else if (strcasecmp(capsuleValue.c_str(), "Yes") == 0) {
    r.capsule = 1;
  } else {
    const long n = strtol(capsuleValue.c_str(), nullptr, 10);
    r.capsule = n <= 0 ? 0 : (n >= 2 ? 2 : 1);
  }

  // 1.7 Nothing to export.
  if (FirstEntry == nullptr || !GetAvailableDatabase(&FirstEntry->Link.File, 1) ||
      DatabaseHandle[CurrentDatabase] == NULLHANDLE)
    return finish();

  // 1.8 Names, and the options that name the links.
  if (!Names(r)) return finish();
  // The renderer reads the first CollectionPrefix=: the caller's own is
  // in the names already, the one given here names the doclinks' files.
  while (EliminateProperty(r.props.Text, "CollectionPrefix=") != 0) {
  }
  r.props.Length = r.props.Base = strlen(r.props.Text);
  char naming[QX_MESSAGE_BUFFER_SIZE];
  snprintf(naming, sizeof naming, " PreserveSpaces='yes' CollectionPrefix='%s' Extension='%s'%s",
           DocumentLinkStem(r).c_str(), r.ext.c_str(), capsuleGiven ? "" : " Capsule='2'");
  if (CollectionPropertiesAppend(&r.props, naming) != NOERROR) {
    Status = ERR_MEMORY;
    Error = QX_COLL_ERR_FAILED;
    return finish();
  }
  GetAvailableDatabase(&FirstEntry->Link.File, 1);

  // 5-6. The documents. (The capsule shows its tables of contents only
  // when they are asked for.)
  const bool ownContents = r.capsule == 2 && r.contents;
  if (r.capsule != 1) r.contents = r.contents && r.capsule == 2;
  Documents(r, frontPages, endPages);

  // 2-4. Tables of contents of their own (capsule mode 2), written after
  // the documents: they link only the pages that were written.
  if (ownContents) {
    if (FirstCategory != nullptr) {
      CategoryPages(r);
      if (Status == ERR_ITEM_NOT_FOUND && Error == QX_COLL_ERR_REFUSED) return finish();
      MainContents(r);
    } else {
      PlainContents(r, frontPages, endPages);
    }
  }
  return finish();
}
