/*
 * The EPUB 3 export of a collection (OmbryCollection::ExportToEPub and
 * SaveAsEPubInternal): one XHTML page per document, rendered through the
 * document's form or from its own rich text, with the page's images and
 * attachments, optional front and end pages, the cover, the link icons and
 * the image resources the pages use; then the package files
 * (epub_package.cpp) and the NCX last.
 *
 * The archive is written straight into the output file. Everything the
 * package files list is written before them, so that they list exactly the
 * entries the archive holds: a document that cannot be opened, an image
 * resource that cannot be found or a page that could not be written is in
 * no list.
 *
 * The caller's property string is copied; the per-page background option
 * goes into the copy only.
 */
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/collections/epub_export.h"
#include "engine/construct/colors.h"
#include "engine/mime/epub_chapter.h"
#include "engine/mime/item_exports.h"
#include "engine/records/record_engine.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "platform/compound_text.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

#include "engine/collections/epub_icon_images.inc"

const char kMimetype[] = "application/epub+zip";
const char kDefaultFile[] = "export.epub";
/* Extensions that name another export's file. */
const char* const kRefused[] = {".mht", ".eml", ".json", ".csv", ".htm", ".html", ".xhtml"};

/* The built-in images, each written when the export needs it. */
struct builtinImage {
  const char* entry;
  const char* base64;
};
const builtinImage kLinkIcons[QX_EPUB_ICONS] = {{"EPUB/icons/doclink.gif", kEpubDocLink},
                                                {"EPUB/icons/viewlink.gif", kEpubViewLink},
                                                {"EPUB/icons/dblink.gif", kEpubDbLink},
                                                {"EPUB/icons/anchorlink.gif", kEpubAnchorLink}};
const builtinImage kCollapse = {"EPUB/icons/collapse.gif", kEpubCollapse};
const builtinImage kTocIcon = {"EPUB/icons/tocicon.gif", kEpubTocIcon};
const builtinImage kBrokenLink = {"EPUB/icons/brokenlink.gif", kEpubBrokenLink};
const builtinImage kThemeImages[2] = {{"EPUB/icons/titlebarLeft.jpg", kEpubTitlebarLeft},
                                      {"EPUB/icons/GradientTitleBar.jpg", kEpubGradientTitleBar}};

/* A message to the engine's sink and the log. */
void postAndLog(const char* text) {
  OmbryPostMessage(text);
  AddInLogMessageText("%s", NOERROR, text);
}

/* A private copy of an option's value; NULL when absent or empty. */
char* optionCopy(const char* properties, const char* name) {
  char value[QX_PROPERTY_VALUE_MAX + 1] = {};
  if (!ExtractProperty(properties, name, value) || value[0] == '\0') return nullptr;
  const size_t n = strlen(value);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy != nullptr) memcpy(copy, value, n + 1);
  return copy;
}

void freeOptions(epuboptions_info* o) {
  char** texts[] = {&o->TitlePage, &o->CoverImg,    &o->CoverImgRes, &o->TOCTitle,      &o->Description,
                    &o->Language,  &o->Creator,     &o->Title,       &o->BookProducedBy};
  for (char** t : texts) {
    delete[] *t;
    *t = nullptr;
  }
}

/* The options, read once. RenderWithForm= naming a pattern replaces the
 * collection's pattern. */
void readOptions(OmbryCollection* c, const char* p, epuboptions_info* o) {
  char value[QX_PROPERTY_VALUE_MAX + 1] = {};
  o->IncludeTOC = 1;
  DWORD threshold = 1;
  if (ExtractProperty(p, "IncludeTOC=", value) && value[0] != '\0') {
    if (strcasecmp(value, "No") == 0) o->IncludeTOC = 0;
    else if (strcasecmp(value, "Yes") == 0) o->IncludeTOC = 1;
    else if (atol(value) > 0) threshold = (DWORD)atol(value);
  }
  if (o->IncludeTOC && c->DocumentCount < threshold) o->IncludeTOC = 0;
  if (o->IncludeTOC) {
    if (ExtractProperty(p, "TOCPositionAfter=", value) && atol(value) > 0) o->TOCPositionAfter = (DWORD)atol(value);
    // Present with any value but "No", an empty one included.
    if (ExtractProperty(p, "Threadmap=", value)) o->Threadmap = strcasecmp(value, "No") != 0;
    o->UseTheme = ExtractProperty(p, "UseTheme=", value) && value[0] != '\0';
  }
  o->Expand = 1;
  if (ExtractProperty(p, "Expand=", value) && atol(value) > 1)
    o->Expand = (WORD)(atol(value) > 0xFFFF ? 0xFFFF : atol(value));
  if (ExtractProperty(p, "ReportInterval=", value) && atol(value) > 0) o->ReportInterval = (DWORD)atol(value);
  o->RenderWithForm = QX_EPUB_RENDER_FORM;
  if (ExtractProperty(p, "RenderWithForm=", value)) {
    if (strcasecmp(value, "Yes") == 0) {
      o->RenderWithForm = QX_EPUB_RENDER_FORM;
    } else if (strcasecmp(value, "Exact") == 0) {
      o->RenderWithForm = QX_EPUB_RENDER_EXACT;
    } else if (strcasecmp(value, "No") == 0) {
      o->RenderWithForm = QX_EPUB_RENDER_NOFORM;
    } else {
      o->RenderWithForm = QX_EPUB_RENDER_PATTERN;
      delete[] c->RenderFormPattern;
      c->RenderFormPattern = nullptr;
      if (value[0] != '\0') {
        const size_t n = strlen(value);
        c->RenderFormPattern = new (std::nothrow) char[n + 1];
        if (c->RenderFormPattern != nullptr) memcpy(c->RenderFormPattern, value, n + 1);
      }
    }
  }
  o->TitlePage = optionCopy(p, "TitlePage=");
  o->CoverImg = optionCopy(p, "CoverImg=");
  o->CoverImgRes = optionCopy(p, "CoverImgRes=");
  o->TOCTitle = optionCopy(p, "TOCTitle=");
  o->Description = optionCopy(p, "dc:description=");
  o->Language = optionCopy(p, "dc:language=");
  o->Creator = optionCopy(p, "dc:creator=");
  o->Title = optionCopy(p, "dc:title=");
  o->BookProducedBy = optionCopy(p, "BookProducedBy=");
  o->TitleMode = CollectionTitleMode(p);
}

/* The image kind an option's file or resource name names: "jpg", "png",
 * "gif", or NULL (tested in this order, any case). */
const char* coverKind(const char* name) {
  if (name == nullptr) return nullptr;
  if (stristr(name, ".jp") != nullptr) return "jpg";
  if (stristr(name, ".png") != nullptr) return "png";
  if (stristr(name, ".gif") != nullptr) return "gif";
  return nullptr;
}

/* The default output: "export.epub" in TEMP, else TMP, else /tmp/. */
std::string defaultPath() {
  const char* folder = getenv("TEMP");
  if (folder == nullptr || folder[0] == '\0') folder = getenv("TMP");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp/";
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return path + kDefaultFile;
}

/* A note UNID as a key: a page per UNID, kept as its 16 bytes rather
 * than its text (a set of the whole collection stays small). */
struct unidKey {
  DWORD v[4];
  bool operator==(const unidKey& o) const { return memcmp(v, o.v, sizeof v) == 0; }
};
struct unidKeyHash {
  size_t operator()(const unidKey& k) const {
    const uint64_t file = (uint64_t)k.v[1] << 32 | k.v[0], note = (uint64_t)k.v[3] << 32 | k.v[2];
    return std::hash<uint64_t>()(note * 0x9E3779B97F4A7C15ull ^ file);
  }
};
unidKey keyOf(const UNIVERSALNOTEID& u) {
  return unidKey{{u.File.Innards[0], u.File.Innards[1], u.Note.Innards[0], u.Note.Innards[1]}};
}

/* The pages' labels, packed one behind the other in blocks that stay
 * until the export ends. */
class labelStore {
 public:
  /* A copy of text (NUL-terminated), or NULL when memory runs out. */
  const char* keep(const char* text) {
    const size_t n = strlen(text) + 1;
    if (room_ < n) {
      const size_t size = n > kBlock ? n : kBlock;
      char* block = new (std::nothrow) char[size];
      if (block == nullptr) return nullptr;
      blocks_.emplace_back(block);
      next_ = block;
      room_ = size;
    }
    char* copy = next_;
    memcpy(copy, text, n);
    next_ += n;
    room_ -= n;
    return copy;
  }

 private:
  static constexpr size_t kBlock = 16 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t room_ = 0;
};

/* The work of one export beside its state. */
struct epubRun {
  labelStore labels;
  epubexport_info state{};
  collproperties_info properties{};
  STATUS failure = NOERROR;  /* the first failing status */
  zip_item_storage* seen = nullptr;  /* the archive's last entry looked at */
  std::unordered_set<unidKey, unidKeyHash> pages;  /* UNIDs with a page */
  std::unordered_set<std::string> images; /* image entry names written */
  DWORD opened = 0;
  char background[QX_COLL_COLOR_SIZE] = "";  /* the current page's colour */
  /* What a page's links may lead to: the entries written, the pages of the
   * collection and the package files always written. */
  epubbook_names book;
  _Image_Offset_Info* planned = nullptr;  /* the last image node among the book's names */
};

/* The page background: into the property copy for the renderer and kept
 * for the page's body. */
void setBackground(epubRun* run, const char* colour) {
  CollectionPropertiesBackground(&run->properties, colour);
  snprintf(run->background, sizeof run->background, "%s", colour != nullptr ? colour : "");
}

void fail(epubRun* run, STATUS status) {
  if (run->failure == NOERROR) run->failure = status != NOERROR ? status : ERR_GENERAL;
}

/* A zip write's result: 0, or a failure noted as ERR_IO. */
bool zipped(epubRun* run, int result) {
  if (result == 0) return true;
  fail(run, ERR_IO);
  return false;
}

/* An entry name (platform text) as the links of a page spell it, UTF-8. */
std::string utf8Name(LSXLsiSession* session, const char* name) {
  const size_t length = strlen(name);
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = (unsigned char)name[i] < 0x80;
  if (ascii || length > 0x3FFF) return std::string(name, length);
  std::vector<char> utf8(length * 3 + 1);
  const WORD n = ConvertFromLMBCS(session, name, (WORD)length, utf8.data(), (WORD)utf8.size(), NLS_CS_UTF8);
  return n == 0 ? std::string(name, length) : std::string(utf8.data(), n);
}

/* The archive's entries added since the last call, each kept among the
 * book's names and handed to take. */
template <typename Take>
void newEntries(epubRun* run, Take take) {
  zipstorage* zip = run->state.Zip;
  zip_item_storage* at = run->seen != nullptr ? run->seen->next : zip->items;
  for (; at != nullptr; at = at->next) {
    if (at->name != nullptr) run->book.entries.insert(utf8Name(run->state.Session, at->name));
    take(at);
    run->seen = at;
  }
}

/* The entry an image resource of the list is stored under. */
std::string resourceEntry(const _Image_Offset_Info* node) {
  char name[QX_IMAGE_NAME_SIZE];
  snprintf(name, sizeof name, "%s", node->name);
  CollectionSafeNameComponent(name);
  char entry[QX_IMAGE_NAME_SIZE + 32];
  snprintf(entry, sizeof entry, "EPUB/xhtml/imageres/db%d/%s", node->document + 1, name);
  return entry;
}

/* The image resources listed since the last call, among the book's names
 * under their entries: they are stored after the pages that show them,
 * and only when found, as the renderer found them before it cited them. */
void plannedResources(epubRun* run) {
  epubexport_info* s = &run->state;
  for (_Image_Offset_Info* at = run->planned != nullptr ? run->planned->next : s->Images; at != nullptr;
       at = at->next) {
    if (at->in_use) run->book.entries.insert(utf8Name(s->Session, resourceEntry(at).c_str()));
    run->planned = at;
  }
}

/* label: the page's label as XML text (CollectionXmlText). */
bool addPage(epubRun* run, ombry_collection* entry, const char* unid, const char* label) {
  epubexport_info* s = &run->state;
  if (s->PageCount == s->PageCapacity) {
    // Room for the whole collection at once: a page per entry is usual,
    // and growing by copies would hold two arrays at the peak.
    const DWORD wanted =
        s->Collection != nullptr && s->Collection->DocumentCount > 64 ? s->Collection->DocumentCount : 64;
    const DWORD capacity = s->PageCapacity == 0 ? wanted : s->PageCapacity * 2;
    auto* pages = new (std::nothrow) epubpage_info[capacity];
    if (pages == nullptr) return false;
    if (s->PageCount != 0) memcpy(pages, s->Pages, sizeof(epubpage_info) * s->PageCount);
    delete[] s->Pages;
    s->Pages = pages;
    s->PageCapacity = capacity;
  }
  const char* kept = run->labels.keep(label);
  if (kept == nullptr) return false;
  epubpage_info* page = &s->Pages[s->PageCount++];
  *page = epubpage_info{};
  page->Entry = entry;
  snprintf(page->Unid, sizeof page->Unid, "%s", unid);
  page->Label = kept;
  page->IndentLevel = entry->IndentLevel;
  const auto* a = (entry->Flags & QX_ENTRY_ANNOTATED) != 0 ? static_cast<collannotation_info*>(entry->Source)
                                                            : nullptr;
  page->Linked = a != nullptr && a->LinkedFrom != nullptr;
  return true;
}

void addAttachment(epubRun* run, const char* name) {
  auto* node = new (std::nothrow) epubfile_info{};
  if (node == nullptr) return;
  const size_t n = strlen(name);
  node->Name = new (std::nothrow) char[n + 1];
  if (node->Name == nullptr) {
    delete node;
    return;
  }
  memcpy(node->Name, name, n + 1);
  node->Next = run->state.Attachments;
  run->state.Attachments = node;
}

void appendImageNode(epubexport_info* s, const char* name, WORD slot) {
  auto* node = new (std::nothrow) _Image_Offset_Info{};
  if (node == nullptr) return;
  snprintf(node->name, sizeof node->name, "%s", name);
  node->document = slot;
  _Image_Offset_Info** tail = &s->Images;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

/* The graphics of an item into "EPUB/images/<UNID>-<item><offset>.<ext>".
 * Returns 1 when the item has a graphic. */
int exportGraphics(epubRun* run, OmbryRTItem* item, const UNIVERSALNOTEID* unid) {
  epubexport_info* s = &run->state;
  OmbryRTChunk* chunk = item->DefineChunk("Graphic 1");
  if (chunk == nullptr) return 0;
  if (!chunk->Exists()) {
    delete chunk;
    return 0;
  }
  char unidText[QX_EPUB_UNID_SIZE];
  CollectionUnidText(unid, unidText);
  char itemName[QX_IMAGE_NAME_SIZE];
  snprintf(itemName, sizeof itemName, "%s", item->item_name != nullptr ? item->item_name : "Body");
  CollectionSafeNameComponent(itemName);
  do {
    char format[1025] = {};
    chunk->GetPropertyText("GraphicFormat", format, 1024, nullptr, nullptr);
    const char* ext = strcasecmp(format, "JPEG") == 0  ? ".jpg"
                      : strcasecmp(format, "GIF") == 0 ? ".gif"
                      : strcasecmp(format, "PNG") == 0 ? ".png"
                                                       : nullptr;
    if (ext == nullptr) continue;
    char offset[1025] = {};
    chunk->GetPropertyText("GraphicOffset", offset, 1024, nullptr, nullptr);
    std::string name = std::string("EPUB/images/") + unidText + "-" + itemName + offset;
    for (char& c : name)
      if (c == '.') c = '_';
    name += ext;
    if (name.size() >= QX_IMAGE_NAME_SIZE) continue;  // it could not be listed whole
    if (!run->images.insert(name).second) continue;    // written once
    if (chunk->AddImageToZip(s->Zip, name.c_str()) != 0) appendImageNode(s, name.c_str(), s->Collection->CurrentDatabase);
    else fail(run, chunk->status != NOERROR ? chunk->status : ERR_IO);
  } while (chunk->GetNextTarget(1));
  delete chunk;
  newEntries(run, [](zip_item_storage*) {});
  return 1;
}

/* Makes the item ready to render (chunk, converted graphics, records). */
void prepareItem(OmbryRTItem* item) {
  item->SuppressMessages = 1;
  GlobalSuppressMessages = 1;
  ItemExportEverything(item);
  if (item->everything_chunk != nullptr) {
    item->everything_chunk->ConvertBitmaps("");
    item->everything_chunk->status = NOERROR;
  }
  ItemExportRecords(item);
}

/* Replaces every quoted occurrence of from ("from") by to. */
void replaceQuoted(std::string* text, const std::string& from, const std::string& to) {
  const std::string quotedFrom = "\"" + from + "\"", quotedTo = "\"" + to + "\"";
  for (size_t at = text->find(quotedFrom); at != std::string::npos; at = text->find(quotedFrom, at + quotedTo.size()))
    text->replace(at, quotedFrom.size(), quotedTo);
}

/* The renderer's page (a fragment in the style of mail HTML) as an XHTML
 * content document of the publication: titled with the label, the
 * package's style sheet, the page's background, icons from EPUB/icons/ and
 * the images it carried inline written beside the other images. */
std::string contentDocument(epubRun* run, const std::string& rendered, const char* title, const char* base,
                            const char* colour) {
  epubexport_info* s = &run->state;
  std::vector<epubimage_info> inlined;
  bool icons[5] = {false, false, false, false, false};
  // Pass-through markup may link to pages of the site it came from.
  std::string page = MakeEPubChapter(rendered, title, &inlined, icons, &run->book, true);
  for (int i = 0; i < 5; ++i) {
    if (!icons[i]) continue;
    if (i < QX_EPUB_ICONS) s->LinkIcons[i] = 1;
    else s->Collapse = 1;
    replaceQuoted(&page, kEPubIconEntries[i], std::string("../icons/") + kEPubIconEntries[i]);
  }
  for (const epubimage_info& image : inlined) {
    const std::string name = std::string("images/") + base + "-" + image.entry;
    replaceQuoted(&page, image.entry, "../" + name);
    const std::string entry = "EPUB/" + name;
    if (!run->images.insert(entry).second) continue;
    if (zipped(run, OmbryAddToZipFile(s->Zip, entry.c_str(), image.bytes.data(), (DWORD)image.bytes.size(), 1, 1, 0)))
      appendImageNode(s, entry.c_str(), s->Collection->CurrentDatabase);
  }
  // Table spacing attributes are XHTML 1.1 only.
  for (const char* attribute : {" cellspacing=", " cellpadding="}) {
    for (size_t at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at)) {
      const size_t value = at + strlen(attribute);
      const char quote = value < page.size() ? page[value] : '\0';
      const size_t end = quote == '"' || quote == '\'' ? page.find(quote, value + 1) : std::string::npos;
      if (end == std::string::npos) break;
      page.erase(at, end + 1 - at);
    }
  }
  // The head: XML says the encoding, the style sheet is the package's.
  const size_t body = page.find("<body>");
  if (body == std::string::npos) return page;
  std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  head += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\r\n<head>\r\n";
  head += std::string("<title>") + title + "</title>\r\n";
  head += "<link rel=\"stylesheet\" type=\"text/css\" href=\"../css/stylesheet.css\" />\r\n</head>\r\n";
  const bool coloured = colour != nullptr && strlen(colour) == 7 && strcasecmp(colour, "#ffffff") != 0;
  head += coloured ? std::string("<body style=\"background-color: ") + colour + ";\">" : std::string("<body>");
  return head + page.substr(body + 6);
}

/* Renders the item into the page entry; true when the page was written. */
bool renderPage(epubRun* run, OmbryRTItem* item, const char* entryName, const char* title, const char* base,
                const char* colour, ORIGINATORID* originator, WORD database) {
  epubexport_info* s = &run->state;
  if (!ItemExportCanRender(item)) return false;
  std::string rendered;
  plannedResources(run);
  const STATUS st = RenderEPubPage(item, entryName, run->properties.Text, CollectionPropertiesLength(&run->properties),
                                   s->Collection, nullptr, s->LinkIcons, &s->Collapse, originator, database, &rendered);
  if (st != NOERROR) {
    fail(run, st);
    AddInLogMessageText("%s: EPUB export: page '%s' could not be rendered", st, ProductLabel(s->Session), entryName);
    return false;
  }
  const std::string page = contentDocument(run, rendered, title, base, colour);
  bool written = zipped(run, OmbryAddToZipFile(s->Zip, entryName, page.data(), (DWORD)page.size(), 1, 1, 0));
  newEntries(run, [](zip_item_storage*) {});
  return written;
}

/* Front or end pages: true when the page was written. */
bool extraPage(epubRun* run, OmbryRTItem* item, const char* entryName) {
  epubexport_info* s = &run->state;
  if (item == nullptr || !item->IsConnected) return false;
  prepareItem(item);
  ListRTImages(item, &s->Images, s->Collection->CurrentDatabase);
  const NOTEHANDLE source = item->evaluation_note != NULLHANDLE ? item->evaluation_note : item->note;
  ORIGINATORID oid{};
  if (source != NULLHANDLE) NSFNoteGetInfo(source, _NOTE_OID, &oid);
  const UNIVERSALNOTEID unid{oid.File, oid.Note};
  exportGraphics(run, item, &unid);
  char colour[QX_COLL_COLOR_SIZE] = "#ffffff";
  if (item->note != NULLHANDLE && NSFItemIsPresent(item->note, "$Info", 5)) GetBackgroundFormColor(item->note, colour);
  else GetBackgroundColor(item->note, colour);
  setBackground(run, colour);
  ORIGINATORID own{};
  if (item->note != NULLHANDLE) NSFNoteGetInfo(item->note, _NOTE_OID, &own);
  // Image resources of these pages are looked up in the first database,
  // like the documents' (db1).
  const bool front = strstr(entryName, "Front") != nullptr;
  return renderPage(run, item, entryName, front ? "Front pages" : "End pages", front ? "FrontPages" : "EndPages",
                    run->background, &own, (WORD)(s->Collection->CurrentDatabase + 1));
}

void postRenderFailure(LSXLsiSession* session, const ombry_collection* entry, STATUS status) {
  char text[QX_MESSAGE_BUFFER_SIZE] = {};
  OSLoadString(0, status, text, sizeof text - 1);
  const auto* a = (entry->Flags & QX_ENTRY_ANNOTATED) != 0 ? static_cast<collannotation_info*>(entry->Source)
                                                            : nullptr;
  char* message = session->message1;
  if (a != nullptr && a->Title[0] != '\0')
    CollectionFormat(message, 1024, "RenderWithForm [%s]: %s", a->Title, text);
  else
    CollectionFormat(message, 1024, "RenderWithForm: %s", text);
  OmbryPostMessage(message);
}

/* One document of the walk. */
void exportDocument(epubRun* run, ombry_collection* entry, DWORD number) {
  epubexport_info* s = &run->state;
  OmbryCollection* c = s->Collection;
  LSXLsiSession* session = s->Session;
  char unid[QX_EPUB_UNID_SIZE];
  CollectionUnidText(&entry->Link.Note, unid);
  // Pages are named by the note UNID: one page per UNID, none without one.
  if (entry->Link.Note.File.Innards[0] == 0 && entry->Link.Note.File.Innards[1] == 0) return;
  if (run->pages.count(keyOf(entry->Link.Note)) != 0) return;
  if (!c->GetAvailableDatabase(&entry->Link.File, 1) || c->DatabaseHandle[c->CurrentDatabase] == NULLHANDLE) return;
  const DBHANDLE db = c->DatabaseHandle[c->CurrentDatabase];
  NOTEHANDLE document = NULLHANDLE;
  if (NSFNoteOpenByUNID(db, &entry->Link.Note, 0, &document) != NOERROR) return;

  ++run->opened;
  if (s->Options.ReportInterval != 0 &&
      (run->opened % s->Options.ReportInterval == 0 || run->opened >= c->DocumentCount)) {
    char* message = session->message1;
    CollectionFormat(message, QX_MESSAGE_BUFFER_SIZE, "%lu of %lu rendered to EPUB", (unsigned long)run->opened,
                     (unsigned long)c->DocumentCount);
    postAndLog(message);
  }
  if (run->opened % 100 == 0) OmbryFreeUpExcess(session, 0, 4096);

  // A page gets only the background of its own form.
  setBackground(run, nullptr);
  OmbryRTItem* item = new OmbryRTItem(session);
  NOTEHANDLE rendering = NULLHANDLE;
  DHANDLE context = NULLHANDLE;
  if (s->Options.RenderWithForm != QX_EPUB_RENDER_NOFORM) {
    bool ownBody = false;
    STATUS st = NSFNoteCreate(db, &rendering);
    if (st == NOERROR) st = CompoundTextCreate(rendering, "Body", &context);
    if (st == NOERROR) {
      char form[QX_COLL_KEY_SIZE + 1] = {};
      NSFItemGetText(document, "Form", form, QX_COLL_KEY_SIZE);
      NOTEHANDLE formNote = NULLHANDLE;
      char colour[QX_COLL_COLOR_SIZE] = "#ffffff";
      // Without a form name or pattern the platform picks the document's
      // own form (handle 0) and the page stays white.
      if (form[0] != '\0' || (c->RenderFormPattern != nullptr && c->RenderFormPattern[0] != '\0'))
        formNote = c->RenderFormHandle(form, s->Options.RenderWithForm == QX_EPUB_RENDER_EXACT ? "" : "-EPUB", colour);
      setBackground(run, colour);
      st = CompoundTextAddRenderedNote(context, document, formNote, 0);
      // No form to be had at all: the page shows the document's own body.
      ownBody = st == ERR_ITEM_NOT_FOUND && formNote == NULLHANDLE;
    }
    if (ownBody) {
      CompoundTextDiscard(context);
      context = NULLHANDLE;
      item->ConnectBackend(document, "Body", 0);
    } else if (st != NOERROR) {
      postRenderFailure(session, entry, st);
    } else {
      st = CompoundTextClose(context, nullptr, nullptr, nullptr, 0);
      if (st == NOERROR) {
        context = NULLHANDLE;
        item->ConnectBackend(rendering, "Body", 1);
        item->evaluation_note = document;
      } else {
        AddInLogMessageText("%s: EPUB export: document %s could not be rendered through its form", st,
                            ProductLabel(session), unid);
      }
    }
  } else {
    item->ConnectBackend(document, NSFItemIsPresent(document, "BodyEpub", 8) ? "BodyEpub" : "Body", 0);
  }

  if (item->IsConnected) {
    prepareItem(item);
    c->RaiseActOnResult(item);
    ListRTImages(item, &s->Images, c->CurrentDatabase);
    if (s->LinkIcons[QX_EPUB_ICON_DOCLINK] == 0) {
      OmbryRTChunk* links = item->DefineChunk("Doclink 1");
      if (links != nullptr && links->Exists())
        for (DWORD& flag : s->LinkIcons) flag = 1;
      delete links;
    }
    const NOTEHANDLE source = item->evaluation_note != NULLHANDLE ? item->evaluation_note : document;
    ORIGINATORID oid{};
    NSFNoteGetInfo(source, _NOTE_OID, &oid);
    const UNIVERSALNOTEID graphicUnid{oid.File, oid.Note};
    if (exportGraphics(run, item, &graphicUnid)) CollectionUnidText(&graphicUnid, s->Uuid);

    std::string base = std::string("EPUB/xhtml/") + unid;
    if (item->everything_chunk != nullptr) {
      item->everything_chunk->AddAttachmentsToZip(s->Zip, base.c_str());
      newEntries(run, [&](zip_item_storage* e) { addAttachment(run, e->name); });
    }
    const std::string page = base + ".xhtml";
    char label[QX_EPUB_LABEL_SIZE];
    const int isTitle = CollectionDocumentLabel(entry, document, number, 0, label, sizeof label);
    char title[QX_EPUB_LABEL_SIZE];
    CollectionXmlText(session, label, isTitle ? s->Options.TitleMode : QX_XML_FROM_LMBCS, title, sizeof title);
    if (renderPage(run, item, page.c_str(), title, unid, run->background, &oid, (WORD)(c->CurrentDatabase + 1))) {
      if (addPage(run, entry, unid, title)) run->pages.insert(keyOf(entry->Link.Note));
      else fail(run, ERR_MEMORY);
    }
  }

  delete item;
  if (context != NULLHANDLE) CompoundTextDiscard(context);
  if (rendering != NULLHANDLE) NSFNoteClose(rendering);
  NSFNoteClose(document);
}

bool writeBuiltin(epubRun* run, const builtinImage& image) {
  return zipped(run, OmbryAddFromB64ToZipFile(run->state.Session, run->state.Zip, image.entry, image.base64, 1, 1, 0));
}

/* Cover, icons and image resources: everything the package files list
 * besides the pages. */
void writeResources(epubRun* run) {
  epubexport_info* s = &run->state;
  OmbryCollection* c = s->Collection;
  const epuboptions_info& o = s->Options;
  // The cover: a file, else an image resource of the first database.
  if (const char* kind = coverKind(o.CoverImg)) {
    const std::string entry = std::string("EPUB/images/cover.") + kind;
    const int r = OmbryAddFromGraphicFileToZipFile(s->Session, s->Zip, entry.c_str(), o.CoverImg);
    if (r == 0) snprintf(s->Cover, sizeof s->Cover, "images/cover.%s", kind);
    else if (r == -1)
      AddInLogMessageText("%s: EPUB export: cover image '%s' could not be read", NOERROR, ProductLabel(s->Session),
                          o.CoverImg);
    else zipped(run, r);
  } else if (o.CoverImg == nullptr && o.CoverImgRes != nullptr && c->DatabasePath[0] != nullptr) {
    const char* kind = coverKind(o.CoverImgRes);
    if (kind == nullptr) kind = "gif";
    const std::string entry = std::string("EPUB/images/cover.") + kind;
    const int r = OmbryAddImageResourceToZipFile(s->Session, s->Zip, entry.c_str(), c->DatabaseServer[0],
                                                 c->DatabasePath[0], o.CoverImgRes);
    if (r == 0) snprintf(s->Cover, sizeof s->Cover, "images/cover.%s", kind);
    else if (r < 0) zipped(run, r);
  }
  for (int i = 0; i < QX_EPUB_ICONS; ++i)
    if (s->LinkIcons[i] != 0 && !writeBuiltin(run, kLinkIcons[i])) s->LinkIcons[i] = 0;
  if (s->Collapse != 0 && !writeBuiltin(run, kCollapse)) s->Collapse = 0;
  if (o.Threadmap && !writeBuiltin(run, kTocIcon)) s->Options.Threadmap = 0;
  writeBuiltin(run, kBrokenLink);
  if (o.UseTheme) {
    bool themed = writeBuiltin(run, kThemeImages[0]);
    themed = writeBuiltin(run, kThemeImages[1]) && themed;
    if (!themed) s->Options.UseTheme = 0;
  }
  // Image resources beside the pages, where their references point; one
  // that cannot be found leaves the list.
  std::unordered_set<std::string> written;
  for (_Image_Offset_Info** at = &s->Images; *at != nullptr;) {
    _Image_Offset_Info* node = *at;
    bool keep = node->in_use == 0;
    if (!keep && node->document < QX_COLLECTION_DATABASES && c->DatabasePath[node->document] != nullptr) {
      const std::string entry = resourceEntry(node);
      if (written.insert(entry).second) {
        const int r = OmbryAddImageResourceToZipFile(s->Session, s->Zip, entry.c_str(), c->DatabaseServer[node->document],
                                                     c->DatabasePath[node->document], node->name);
        keep = r == 0;
        if (r < 0) zipped(run, r);
      }
    }
    if (keep) {
      at = &node->next;
    } else {
      *at = node->next;
      node->next = nullptr;
      FreeRTImageList(node);
    }
  }
}

void releaseRun(epubRun* run) {
  epubexport_info* s = &run->state;
  FreeRTImageList(s->Images);
  s->Images = nullptr;
  while (s->Attachments != nullptr) {
    epubfile_info* next = s->Attachments->Next;
    delete[] s->Attachments->Name;
    delete s->Attachments;
    s->Attachments = next;
  }
  delete[] s->Pages;
  s->Pages = nullptr;
  s->PageCount = s->PageCapacity = 0;
  freeOptions(&s->Options);
  CollectionPropertiesFree(&run->properties);
}

}  // namespace

int OmbryCollection::ExportToEPub(const char* path, const char* reserved, const char* properties,
                                  WORD propertiesLength, CollQueryLinkDataProc queryLinkData,
                                  OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  const char* dot = path != nullptr ? strrchr(path, '.') : nullptr;
  if (dot != nullptr) {
    for (const char* refused : kRefused) {
      if (strcasecmp(dot, refused) != 0) continue;
      char* message = Session != nullptr ? Session->message1 : nullptr;
      char local[QX_MESSAGE_BUFFER_SIZE];
      if (message == nullptr) message = local;
      CollectionFormat(message, QX_MESSAGE_BUFFER_SIZE,
                       "TARVO: Invalid extension '%s' for EPUB file. Should be '.epub'", dot);
      postAndLog(message);
      Status = ERR_NOT_FOUND;
      Error = ENGERR_GENERAL;
      return 1;
    }
  }
  return SaveAsEPubInternal(path, reserved, properties, propertiesLength, queryLinkData, frontPages, endPages);
}

int OmbryCollection::SaveAsEPubInternal(const char* path, const char*, const char* properties, WORD propertiesLength,
                                        CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages,
                                        OmbryRTItem* endPages) {
  if (Session == nullptr) return 0;
  const std::string target = path != nullptr && path[0] != '\0' ? std::string(path) : defaultPath();
  epubRun run;
  epubexport_info* s = &run.state;
  s->Session = Session;
  s->Collection = this;
  s->Path = target.c_str();
  // The renderer asks the collection about links: the host's callback
  // answers for this export.
  const CollQueryLinkDataProc hostLinks = QueryLinkData;
  if (queryLinkData != nullptr) QueryLinkData = queryLinkData;
  if (CollectionPropertiesCopy(&run.properties, properties, propertiesLength) != NOERROR) {
    QueryLinkData = hostLinks;
    Status = ERR_MEMORY;
    Error = ENGERR_OPERATION;
    return 0;
  }

  // Titles and categories when the collection has none yet.
  auto untitled = [](const ombry_collection* e) {
    if (e == nullptr) return false;
    if ((e->Flags & QX_ENTRY_ANNOTATED) == 0 || e->Source == nullptr) return true;
    return static_cast<const collannotation_info*>(e->Source)->Title[0] == '\0';
  };
  if (untitled(FirstEntry) && untitled(LastEntry)) SortCollection(nullptr, nullptr, nullptr, run.properties.Text);
  readOptions(this, run.properties.Text, &s->Options);

  if (FirstEntry == nullptr || !GetAvailableDatabase(&FirstEntry->Link.File, 1) ||
      DatabaseHandle[CurrentDatabase] == NULLHANDLE) {
    QueryLinkData = hostLinks;
    releaseRun(&run);
    return 0;
  }
  // dc:identifier: the last document with a graphic, else (left empty
  // here) the first page written.

  // A page may link to any page of the collection, written before it or
  // after.
  run.book.folder = "EPUB/xhtml/";
  run.book.entries = {"EPUB/css/stylesheet.css", "EPUB/xhtml/nav.xhtml"};
  for (ombry_collection* e = FirstEntry->GetNext(1, 0); e != nullptr; e = e->GetNext(0, 0)) {
    if (e->Link.Note.File.Innards[0] == 0 && e->Link.Note.File.Innards[1] == 0) continue;
    char unid[QX_EPUB_UNID_SIZE];
    CollectionUnidText(&e->Link.Note, unid);
    run.book.entries.insert(std::string("EPUB/xhtml/") + unid + ".xhtml");
  }

  DHANDLE block = NULLHANDLE;
  if (OSMemAlloc(0, QX_EPUB_WORK_SIZE, &block) != NOERROR || (s->Work = (char*)OSLockObject(block)) == nullptr) {
    if (block != NULLHANDLE) OSMemFree(block);
    QueryLinkData = hostLinks;
    Status = ERR_MEMORY;
    Error = ENGERR_OPERATION;
    releaseRun(&run);
    return 0;
  }
  memset(s->Work, 0, QX_EPUB_WORK_SIZE);

  const WORD suppressed = GlobalSuppressMessages;
  zipstorage* zip = new zipstorage(Session);
  s->Zip = zip;
  const bool started = OmbryStartZip(zip, 0, target.c_str()) == 0;
  if (!started) {
    fail(&run, ERR_CREATE);
    AddInLogMessageText("%s: EPUB export: '%s' could not be created", ERR_CREATE, ProductLabel(Session),
                        target.c_str());
  } else if (zipped(&run, OmbryAddToZipFile(zip, "mimetype", kMimetype, sizeof kMimetype - 1, 1, 1, 1))) {
    newEntries(&run, [](zip_item_storage*) {});
    s->FrontPages = extraPage(&run, frontPages, "EPUB/xhtml/FrontPages.xhtml");

    DWORD number = 0;
    for (ombry_collection* e = FirstEntry->GetNext(1, 0); e != nullptr; e = e->GetNext(0, 0)) {
      exportDocument(&run, e, ++number);
      if (ControlBreak != nullptr && ControlBreak() != 0) {
        OmbryPostMessage("TARVO: Interrupted by user!");
        fail(&run, ERR_GENERAL);
        break;
      }
    }
    s->EndPages = extraPage(&run, endPages, "EPUB/xhtml/EndPages.xhtml");

    writeResources(&run);
    STATUS st = EpubWritePackageFiles(s);
    if (st != NOERROR) fail(&run, st);
    st = EpubWriteNcx(s);
    if (st != NOERROR) fail(&run, st);
  }
  if (started && OmbryStopZip(zip) != 0) fail(&run, ERR_IO);
  SaveZipFileToDisk(zip, target.c_str());
  delete zip;
  s->Zip = nullptr;
  CloseAllDatabases();
  OmbryFreeUpExcess(Session, 1, 4096);
  OSUnlockObject(block);
  OSMemFree(block);
  s->Work = nullptr;
  GlobalSuppressMessages = suppressed;
  QueryLinkData = hostLinks;
  releaseRun(&run);
  if (run.failure != NOERROR) {
    Status = run.failure;
    Error = ENGERR_OPERATION;
  }
  return 0;
}
