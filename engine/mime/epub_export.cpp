/*
 * The EPUB 2 export of an item (OmbryRTItem::ExportToEPub): a one-chapter
 * book built in memory with the engine's zip layer and saved at the end,
 * and the hand-over of one image of the body as base64 text
 * (OmbryRTItem::RetrieveImageForHTML).
 *
 * The archive holds, in order: "mimetype" (first, stored), the container,
 * the style sheet, the cover page, the chapter the renderer writes, the link
 * and section icons the chapter uses, then the package (written last, so
 * that it lists exactly the icons written) and the table of contents. The
 * book's metadata comes from options and note items: it is converted to
 * UTF-8 and escaped before it goes into the XML files.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mime/epub_chapter.h"
#include "engine/mime/mime_related.h"
#include "engine/mime/item_exports.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/caches.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "platform/names.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

// Target character set number that xmlText passes to ConvertFromLMBCS.
constexpr WORD kUtf8 = 171;
constexpr DWORD kWorkBlockSize = 65406;
// Taken by SaveAsEPubInternal when the caller's path is null or empty.
const char kDefaultPath[] = "c:\\temp\\export.epub";
/* The book's identifier and its one navigation point's id. */
const char kBookId[] = "5f0c9a3e-7b21-4d8e-9c46-2ab7e1d3f508";
const char kNavPointId[] = "b3e8d2c1-6a4f-4e27-8d19-0c5f7a9e4b62";
const char kCrLf[] = "\r\n";

/* Text from the platform's character set as UTF-8, escaped for XML. */
std::string xmlText(LSXLsiSession* session, const std::string& lmbcs) {
  // Three output bytes are allowed for each input byte, plus four spare: a 10-byte text gets a
  // 34-byte buffer.
  std::string utf8(lmbcs.size() * 3 + 4, '\0');
  // Both lengths travel as WORD, so they are clamped before the cast; a bare cast would wrap,
  // turning 65540 into 4. Text past 65534 input bytes is therefore left out.
  const WORD n = ConvertFromLMBCS(session, lmbcs.c_str(), (WORD)(lmbcs.size() < 0xFFFE ? lmbcs.size() : 0xFFFE),
                                  utf8.data(), (WORD)(utf8.size() < 0xFFFF ? utf8.size() : 0xFFFF), kUtf8);
  utf8.resize(n);
  std::string out;
  // Working byte by byte is sound in UTF-8, because the bytes of a multi-byte character are all
  // 0x80 or above and match none of these cases. Both quote marks are escaped, so the result fits
  // attribute values as well as element text.
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        out += c;
    }
  }
  return out;
}

/* An option's value; empty when absent or empty. */
std::string option(const char* options, const char* name) {
  char value[QX_PROPERTY_VALUE_MAX + 1];
  return ItemExportOption(options, name, value, sizeof value) ? std::string(value) : std::string();
}

/* A title shows at most this many characters, whatever their script. */
constexpr size_t kTitleChars = 59;

/* The item's text, its first 59 characters. */
std::string noteText(NOTEHANDLE note, const char* name) {
  // With no note the text is empty, which lets noteTitle go on to its next choice.
  if (note == NULLHANDLE) return std::string();
  // Room for 59 characters of up to six bytes each (two groups of three
  // for a character outside the BMP).
  char text[kTitleChars * 6 + 2];
  // The buffer holds 59 * 6 + 2 = 356 bytes, and the reported length is held to 355 at most before
  // the view is made. The view then ends at the first NUL, and CutChars gives the byte count of 59
  // characters, so the cut does not split one.
  const WORD n = NSFItemGetText(note, name, text, sizeof text);
  const std::string_view item(text, qxtext::BytesBeforeNul(std::string_view(text, n < sizeof text ? n : sizeof text - 1)));
  return std::string(item.substr(0, qxtext::CutChars(item, kTitleChars)));
}

/* The note's "Title", else "Subject", else "Document 1". */
std::string noteTitle(NOTEHANDLE note) {
  std::string title = noteText(note, "Title");
  if (title.empty()) title = noteText(note, "Subject");
  if (title.empty()) title = "Document 1";
  return title;
}

/* The current user's abbreviated name; empty when it cannot be had. */
std::string userName() {
  // The name is canonicalized before it is abbreviated, since DNAbbreviate works on the canonical
  // form. A failure at any step gives an empty string, and packageOpf then writes no dc:creator
  // element.
  char user[MAXUSERNAME + 1] = "";
  if (SECKFMGetUserName(user) != NOERROR || user[0] == '\0') return std::string();
  char canonical[MAXUSERNAME + 1];
  if (DNCanonicalize(0, nullptr, user, canonical, sizeof canonical, nullptr) != NOERROR) return std::string();
  char abbreviated[MAXUSERNAME + 1];
  if (DNAbbreviate(0, nullptr, canonical, abbreviated, sizeof abbreviated, nullptr) != NOERROR) return std::string();
  return abbreviated;
}


/* A text file, one line a piece, each ended by CR LF. */
struct textFile {
  std::string text;
  // Returns the file itself so that calls can be chained; a piece brings no line ending of its
  // own.
  textFile& line(const std::string& piece) {
    text += piece;
    text += kCrLf;
    return *this;
  }
};

// The cover is fixed text with an empty body. Its entry name, titlepage.xhtml, is repeated in the
// manifest and guide of packageOpf and in the link targets of SaveAsEPubInternal, so a rename has
// to reach them all.
std::string titlePage() {
  textFile f;
  f.line("<?xml version='1.0' encoding='utf-8'?>")
      .line("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">")
      .line("    <head>")
      .line("        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>")
      .line("        <title>Default EPub Cover</title>")
      .line("        <style type=\"text/css\" title=\"override_css\">")
      .line("            @page {padding: 0pt; margin:0pt}")
      .line("            body { text-align: center; padding:0pt; margin: 0pt; }")
      .line("            div { margin: 0pt; padding: 0pt; }")
      .line("        </style>")
      .line("    </head>")
      .line("    <body>")
      .line("        <div>")
      .line("        </div>")
      .line("    </body>")
      .line("</html>");
  return f.text;
}

// Values ready to paste into XML: packageOpf and tocNcx concatenate them without escaping, so each
// one has to pass through xmlText first or be a plain literal such as "en".
struct bookMetadata {
  std::string description;
  std::string language;
  std::string creator;
  std::string title;
  std::string producer;
  // Label of the navigation point and title of the chapter document. It comes from the note even
  // when the dc:title option sets another book title.
  std::string navigation;
};

// Writes the manifest from the final icons and images, so it has to be called after the chapter
// and its backgrounds are settled. The chapter and image entry names are pasted in as they stand
// and must already be fit for an href attribute.
std::string packageOpf(const bookMetadata& m, const std::string& chapter, const bool icons[5],
                       const std::vector<epubimage_info>& images) {
  textFile f;
  f.line("<?xml version='1.0' encoding='utf-8'?>")
      .line("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uuid_id\">")
      .line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">")
      .line("    <dc:publisher>Tarvo LSX</dc:publisher>");
  // Description, creator and contributor are left out when empty; language and title are written
  // regardless, because the caller gives them fallbacks.
  if (!m.description.empty()) f.line("    <dc:description>" + m.description + "</dc:description>");
  f.line("    <dc:language>" + m.language + "</dc:language>");
  if (!m.creator.empty()) f.line("    <dc:creator opf:role=\"aut\">" + m.creator + "</dc:creator>");
  f.line("    <dc:title>" + m.title + "</dc:title>");
  f.line("    <meta name=\"cover\" content=\"cover\"/>");
  if (!m.producer.empty()) f.line("    <dc:contributor opf:role=\"bkp\">" + m.producer + "</dc:contributor>");
  f.line(std::string("    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">") + kBookId + "</dc:identifier>")
      .line("  </metadata>")
      .line("  <manifest>")
      .line("    <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>")
      .line("    <item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>")
      .line("    <item href=\"" + chapter + "\" id=\"html1\" media-type=\"application/xhtml+xml\"/>");
  for (int i = 0; i < 5; ++i) {
    // An icon that is not marked has no entry in the archive, so listing it would name a file the
    // book lacks.
    if (!icons[i]) continue;
    const std::string entry = kEPubIconEntries[i];
    // The id is the entry name up to its first dot: an entry "x.gif" would get the id "icon_x".
    f.line("    <item href=\"" + entry + "\" id=\"icon_" + entry.substr(0, entry.find('.')) +
           "\" media-type=\"image/gif\"/>");
  }
  // Ids follow the position in the list, not the entry name, so data images and cell backgrounds
  // share one run of numbers: the third image is "image3" whatever its entry is called.
  for (size_t i = 0; i < images.size(); ++i)
    f.line("    <item href=\"" + images[i].entry + "\" id=\"image" + std::to_string(i + 1) + "\" media-type=\"" +
           images[i].media_type + "\"/>");
  // The id "ncx" is what the spine's toc attribute points to, just as the itemrefs below repeat
  // the ids "titlepage" and "html1" from the manifest.
  f.line("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>")
      .line("  </manifest>")
      .line("  <spine toc=\"ncx\">")
      .line("    <itemref idref=\"titlepage\"/>")
      .line("    <itemref idref=\"html1\"/>")
      .line("  </spine>")
      .line("  <guide>")
      .line("    <reference href=\"titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>")
      .line("  </guide>")
      .line("</package>");
  return f.text;
}

// The dtb:uid written here has to equal the package's dc:identifier, which is why both use
// kBookId. The single navigation point leads to the chapter; the cover has none.
std::string tocNcx(const bookMetadata& m, const std::string& chapter) {
  textFile f;
  f.line("<?xml version=\"1.0\" encoding=\"utf-8\"?>")
      .line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">")
      .line("  <head>")
      .line(std::string("    <meta content=\"") + kBookId + "\" name=\"dtb:uid\"/>")
      .line("    <meta content=\"2\" name=\"dtb:depth\"/>")
      .line("    <meta content=\"Tarvo LSX\" name=\"dtb:generator\"/>")
      .line("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>")
      .line("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>")
      .line("  </head>")
      .line("  <docTitle>")
      .line("    <text>Trial EPub</text>")
      .line("  </docTitle>")
      .line(std::string("  <navMap><navPoint id=\"") + kNavPointId + "\" playOrder=\"1\"><navLabel><text>" +
            m.navigation + "</text></navLabel><content src=\"" + chapter + "\"/></navPoint></navMap>")
      .line("</ncx>");
  return f.text;
}

/* The first failure of the archive's steps. */
struct zipSteps {
  zipstorage* zip;
  // Zero while all has gone well. Later steps still run after a failure, but the first status is
  // the one kept for the log.
  int failed = 0;
  void add(const char* name, const std::string& text, int storeOnly = 0) {
    // The size goes along with the data, so image bytes containing NULs are written whole.
    const int st = OmbryAddToZipFile(zip, name, text.data(), (DWORD)text.size(), 1, 1, storeOnly);
    if (st != 0 && failed == 0) failed = st;
  }
};

/* A name of the chapter's text as the resource's own: its XML and URL
 * escapes undone. */
std::string unescapedName(const std::string& raw) {
  // XML escapes go first and URL escapes second, the reverse of how they were applied:
  // "a%20b&amp;c.gif" becomes "a%20b&c.gif", then "a b&c.gif". In the other order "%26amp;" would
  // shrink to a lone "&" instead of "&amp;".
  std::string xml;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, 5, "&amp;") == 0) {
      xml += '&';
      // Four here and one from the loop step past the five characters of the escape.
      i += 4;
    } else {
      xml += raw[i];
    }
  }
  std::string out;
  for (size_t i = 0; i < xml.size(); ++i) {
    // A percent sign counts as an escape only with two hex digits after it, so "50%.gif" stays as
    // it is. The casts keep bytes above 0x7F from reaching isxdigit as negative values.
    if (xml[i] == '%' && i + 2 < xml.size() && isxdigit((unsigned char)xml[i + 1]) &&
        isxdigit((unsigned char)xml[i + 2])) {
      // Each escape yields one byte, so a UTF-8 character comes back from several: "%C3%A9" gives
      // the two bytes C3 A9.
      out += (char)strtol(xml.substr(i + 1, 2).c_str(), nullptr, 16);
      i += 2;
    } else {
      out += xml[i];
    }
  }
  return out;
}

/* Cell backgrounds name image resources beside the chapter
 * ("url(imageres/NAME)"): the book carries each one the item's database
 * gives, listed with the images; a background it cannot carry leaves the
 * chapter, so that the book names no file it lacks. */
void addBackgroundResources(OmbryRTItem* item, zipstorage* zip, std::string* text,
                            std::vector<epubimage_info>* images, int* failed) {
  const std::string prefix = "url(imageres/";
  // Names already handled, spelled as in the chapter. A background shared by many cells is thus
  // added, or logged as lost, once.
  std::vector<std::string> done, dropped;
  // The text is only read in this loop; declarations are erased in the second one, so the
  // positions found here stay valid.
  for (size_t at = text->find(prefix); at != std::string::npos; at = text->find(prefix, at + 1)) {
    const size_t start = at + prefix.size(), end = text->find(')', start);
    // With no closing parenthesis from here on, a later reference cannot have one either, so the
    // search ends.
    if (end == std::string::npos) break;
    const std::string raw = text->substr(start, end - start);
    if (std::find(done.begin(), done.end(), raw) != done.end() ||
        std::find(dropped.begin(), dropped.end(), raw) != dropped.end())
      continue;
    // Two spellings are in play: the unescaped name finds the resource and names the archive
    // entry, while the raw one is what the chapter and the manifest write.
    const std::string name = unescapedName(raw);
    const char* subtype = MimeImageResourceSubtype(name);
    // A positive value stands for "not added" until the zip layer gives its own status. Only
    // negative values reach *failed below, so a missing image costs the background, not the book.
    int added = 1028;
    // The slash test runs on the unescaped name, so one written as %2F counts too. Such a name, or
    // one without a known image subtype, is dropped without a lookup.
    if (subtype != nullptr && name.find('/') == std::string::npos) {
      // Where the renderer found it: the item's form database or its own.
      const DBHANDLE db = item->form_database != NULLHANDLE ? item->form_database : item->database;
      DWORD length = 0;
      LONG large = 0;
      char* base64 = GenerateBase64streamFromImageResource(item->session, db, name.c_str(), nullptr, &length, &large,
                                                           nullptr, 0, 0, nullptr);
      if (base64 != nullptr) {
        // Four base64 characters carry three bytes, so a length of 400 gives room for 300, plus
        // four spare.
        std::string bytes(length * 3 / 4 + 4, '\0');
        const int n = B64ToBinaryL(base64, bytes.data(), (unsigned)length);
        // The large flag tells how the stream was allocated, and each kind has its own way of
        // being freed.
        if (large)
          delete[] base64;
        else
          OmbryDeallocatePtr(item->session, base64);
        // An image that decodes to nothing keeps the starting value of added and is dropped.
        if (n > 0) {
          bytes.resize((size_t)n);
          added = OmbryAddToZipFile(zip, ("imageres/" + name).c_str(), bytes.data(), (DWORD)bytes.size(), 1, 1, 0);
        }
      }
    }
    // The caller passes its zipSteps status here, so a negative result keeps the whole book from
    // being saved; an earlier failure is not overwritten.
    if (added < 0 && *failed == 0) *failed = added;
    if (added != 0) {
      dropped.push_back(raw);
      AddInLogMessageText("%s: EPUB export: the background image '%s' of a table cell cannot be had; the cell is "
                          "written without its background",
                          0, ProductLabel(item->session), name.c_str());
      continue;
    }
    done.push_back(raw);
    // The bytes stay empty because the entry is already in the archive; packageOpf needs only the
    // name and the media type.
    epubimage_info image;
    image.entry = "imageres/" + raw;  // the manifest names it as the chapter does
    image.media_type = std::string("image/") + subtype;
    images->push_back(image);
  }
  for (const std::string& raw : dropped) {
    // Only this exact spelling is erased, so it must keep step with how the chapter's style
    // declarations are written.
    const std::string declaration = "background-image: url(imageres/" + raw + ");";
    // The next search starts at the same position, because erasing moves the following text up to
    // it.
    for (size_t at = text->find(declaration); at != std::string::npos; at = text->find(declaration, at))
      text->erase(at, declaration.size());
  }
}

}  // namespace

// Lets the chunk write its page into a temporary in-memory archive, then opens that archive with a
// second zipstorage and unzips the entry into page. On failure page is left empty. linkIcons and
// collapse go straight to the renderer, and the caller reads from them which icons the page uses.
STATUS RenderEPubPage(OmbryRTItem* item, const char* entryName, const char* options, WORD optionsLength,
                      OmbryCollection* collection, QueryLinkDataProc queryLinkData, DWORD linkIcons[4],
                      LONG* collapse, ORIGINATORID* originator, WORD databaseNumber, std::string* page) {
  LSXLsiSession* session = item->session;
  page->clear();
  zipstorage staging(session);
  // The page is read straight back out: deflating it would only cost.
  staging.store_entries = 1;
  if (OmbryStartZip(&staging, 0, nullptr) != 0) return ERR_MEMORY;
  DWORD length = 0;
  item->everything_chunk->GenerateHTMLToEPub(&staging, entryName, options, optionsLength, nullptr, &length,
                                             collection, queryLinkData, linkIcons, collapse, nullptr, originator,
                                             databaseNumber);
  STATUS st = item->everything_chunk->status;
  // The archive is closed even after a failed rendering, and the rendering's own status takes
  // precedence over one from closing.
  if (OmbryStopZip(&staging) != 0 && st == NOERROR) st = ERR_GENERAL;
  // An archive without content counts as a failure, even when no step reported one.
  if (st != NOERROR || staging.buffer == nullptr || staging.used == 0) return st != NOERROR ? st : ERR_GENERAL;
  zipstorage reader(session);
  st = ReadZipFileFromBuffer(&reader, staging.buffer, staging.used);
  if (st != NOERROR) return st;
  if (OmbryStartUnzip(&reader) != 0) return ERR_GENERAL;
  {
    // The inner block ends the life of entry before OmbryStopUnzip closes the reader.
    zip_item_storage entry(session, entryName);
    const int unzipped = OmbryUnzipFile(&reader, &entry, nullptr, 1);
    if (unzipped == 0 && entry.data != nullptr) page->assign(entry.data, entry.length);
    else st = ERR_GENERAL;
  }
  OmbryStopUnzip(&reader);
  return st;
}

void OmbryRTItem::ExportToEPub(const char* path, const char* format, const char* properties, WORD propertiesLength,
                               QueryLinkDataProc queryLinkData) {
  SaveAsEPubInternal(path, format, properties, propertiesLength, queryLinkData);
}

// Runs in stages: options, records, graphics, metadata, archive, save. Two failure marks are kept
// apart: status for the item and steps.failed for the zip layer. The file is written only when
// both are clear. The format argument is ignored.
void OmbryRTItem::SaveAsEPubInternal(const char* path, const char*, const char* properties, WORD propertiesLength,
                                     QueryLinkDataProc queryLinkData) {
  if (session == nullptr || internal == nullptr) return;
  // 1-2. The path, the options, the evaluation note.
  const std::string target = path != nullptr && path[0] != '\0' ? path : kDefaultPath;
  // A length of zero means the properties end at their NUL. Otherwise the length is an upper limit
  // and an earlier NUL still ends them: "abc", a NUL and "def" with length 7 give "abc".
  const std::string options =
      properties == nullptr ? std::string()
                            : std::string(properties, propertiesLength != 0 ? strnlen(properties, propertiesLength)
                                                                           : strlen(properties));
  const char* opts = options.c_str();
  const std::string handle = option(opts, "EvalHandle=");
  evaluation_note = handle.empty() ? NULLHANDLE : (NOTEHANDLE)atol(handle.c_str());

  // 3. The universal id and the records.
  ORIGINATORID oid{};
  if (note != NULLHANDLE) NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char unid[40];
  // Four groups of eight hex digits make 32 characters, which fit the 40-byte buffer with their
  // NUL.
  snprintf(unid, sizeof unid, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  const std::string chapter = std::string(unid) + ".html";
  if (ItemExportRecords(this) == nullptr) {
    ItemExportFail(this, ERR_MEMORY);
    return;
  }
  // No book from a body the load could not read whole: it would be cut.
  const STATUS whole = RTItemRecordsWhole(this);
  if (whole != NOERROR) {
    ItemExportFail(this, whole);
    return;
  }
  // Cleared here so that the test before saving sees only failures from this point on.
  status = NOERROR;
  error = 0;

  // 4. The working block the export keeps for its run.
  DHANDLE block = NULLHANDLE;
  const STATUS memory = OSMemAlloc(0x8000, kWorkBlockSize, &block);
  if (memory != NOERROR) {
    ItemExportFail(this, memory);
    return;
  }

  // 5. The chunk and the graphics.
  ItemExportEverything(this);
  if (ItemExportCanRender(this)) {
    everything_chunk->ConvertBitmaps("");
    if (everything_chunk->status == ERR_NOT_SUPPORTED)
      AddInLogMessageText("%s: EPUB export: the book's graphics are left unconverted", 0, ProductLabel(session));
    // Cleared so that the export goes on with the graphics as they are; RenderEPubPage reads this
    // same field to judge the rendering.
    everything_chunk->status = NOERROR;
    ItemExportRecords(this);
  }

  // The metadata.
  const NOTEHANDLE source = evaluation_note != NULLHANDLE ? evaluation_note : note;
  bookMetadata m;
  m.description = xmlText(session, option(opts, "dc:description="));
  m.language = option(opts, "dc:language=");
  m.language = m.language.empty() ? "en" : xmlText(session, m.language);
  std::string creator = option(opts, "dc:creator=");
  m.creator = xmlText(session, creator.empty() ? userName() : creator);
  const std::string title = option(opts, "dc:title=");
  // A title given as an option is used at full length; only one taken from the note is cut to 59
  // characters.
  m.title = xmlText(session, title.empty() ? noteTitle(source) : title);
  m.producer = xmlText(session, option(opts, "BookProducedBy="));
  m.navigation = xmlText(session, noteTitle(source));

  // 6-9. The archive.
  zipstorage* zip = new zipstorage(session);
  zipSteps steps{zip};
  // Any nonzero value serves: it skips all the entries below and leads to the log message.
  if (OmbryStartZip(zip, 0, nullptr) != 0) steps.failed = -1;
  bool icons[5] = {false, false, false, false, false};
  if (steps.failed == 0) {
    // This has to remain the first entry added, and stored without compression, because readers
    // recognize an EPUB by finding this text at the start of the archive.
    steps.add("mimetype", "application/epub+zip", 1);
    steps.add("META-INF/container.xml", EPubContainerXml("content.opf"));
    steps.add("stylesheet.css", EPubStyleSheet());
    steps.add("titlepage.xhtml", titlePage());
    std::vector<epubimage_info> images;
    if (ItemExportCanRender(this)) {
      DWORD linkIcons[4] = {0, 0, 0, 0};
      LONG collapse = 0;
      std::string page;
      // Images travel inside the page, to become entries of the book.
      std::string renderOptions = options;
      char given[16];
      // Only the presence of the option matters, so a setting from the caller wins over the added
      // one. The leading space separates it from the option before.
      if (!ItemExportOption(opts, "DataImages=", given, sizeof given)) renderOptions += " DataImages=Max";
      const STATUS rendered = RenderEPubPage(this, chapter.c_str(), renderOptions.c_str(),
                                             (WORD)std::min<size_t>(renderOptions.size(), 0xFFFF), nullptr,
                                             queryLinkData, linkIcons, &collapse, nullptr, 0, &page);
      // The chapter is still put together from the empty page, but the failure recorded here keeps
      // the book from being saved.
      if (rendered != NOERROR) ItemExportFail(this, rendered);
      // The renderer's reports are merged into one array: four link icons, then the section
      // twisty. MakeEPubChapter may mark more, so the icons are written only after it has run.
      for (int i = 0; i < 4; ++i) icons[i] = linkIcons[i] != 0;
      icons[4] = collapse != 0;
      // Links to pages of the site the markup came from lead nowhere in the book.
      epubbook_names book;
      book.entries = {chapter, "titlepage.xhtml", "stylesheet.css"};
      for (const char* icon : kEPubIconEntries) book.entries.insert(icon);
      std::string text = MakeEPubChapter(page, m.navigation, &images, icons, &book);
      // Has to come before addBackgroundResources, which appends images whose bytes are empty
      // because it has written them itself; looping later would add those entries again without
      // content.
      for (const epubimage_info& image : images) steps.add(image.entry.c_str(), image.bytes);
      addBackgroundResources(this, zip, &text, &images, &steps.failed);
      // Written after the backgrounds, since dropping one changes the text.
      steps.add(chapter.c_str(), text);
    } else {
      ItemExportFail(this, ERR_GENERAL);
    }
    for (int i = 0; i < 5; ++i) {
      if (!icons[i]) continue;
      const int st = OmbryAddFromB64ToZipFile(session, zip, kEPubIconEntries[i], EPubIconBase64(i), 1, 1, 0);
      if (st != 0 && steps.failed == 0) steps.failed = st;
    }
    // The icons and images are final only now, and the manifest is built from both.
    steps.add("content.opf", packageOpf(m, chapter, icons, images));
    steps.add("toc.ncx", tocNcx(m, chapter));
  }

  // 10. Finished and saved.
  const int stopped = OmbryStopZip(zip);
  if (stopped != 0 && steps.failed == 0) steps.failed = stopped;
  if (steps.failed != 0) {
    AddInLogMessageText("%s: EPUB export to '%s': the archive could not be built (zip status %d)", 0, ProductLabel(session),
                        target.c_str(), steps.failed);
    // An earlier, more precise failure of the item is kept rather than replaced by the general
    // one.
    if (status == NOERROR) ItemExportFail(this, ERR_GENERAL);
  } else if (status == NOERROR) {
    const STATUS saved = SaveZipFileToDisk(zip, target.c_str());
    if (saved != NOERROR) ItemExportFail(this, saved);
  }
  delete zip;
  // The returns above all come before the block is held, so this one call releases it on every
  // path that allocated it.
  OSMemFree(block);
}

// Finds the graphic with the given number, counted from 1, and leaves its base64 text in the
// session's QX_ACTONTEXT_CACHE, with the size in length. Returns 1 when the graphic exists, else
// 0.
int OmbryRTItem::RetrieveImageForHTML(WORD number, DWORD* length) {
  if (length != nullptr) *length = 0;
  if (session == nullptr || internal == nullptr) return 0;
  // Runs before the number is checked, so a call with 0 just empties the cache of earlier results.
  session->CleanUpCachedStuff(QX_ACTONTEXT_CACHE);
  if (number == 0) return 0;
  // The fallback is stored in the item and stays set after the call.
  if (evaluation_note == NULLHANDLE) evaluation_note = note;
  bodycontext_info* records = ItemExportRecords(this);
  if (records == nullptr) {
    ItemExportFail(this, ERR_MEMORY);
    return 0;
  }
  ItemExportEverything(this);
  if (!ItemExportCanRender(this)) return 0;
  WORD count = 0;
  for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = GetNextCDRecord(records, n)) {
    // The count moves only on graphic records, because the first test short-circuits. With records
    // text, graphic, text, graphic and number 2, it reaches 1 at the second record and 2 at the
    // fourth, which is taken.
    if ((WORD)n->signature != SIG_CDGRAPHIC || ++count != number) continue;
    // The stream starts at the record after the graphic's header. If none follows, the length is 0
    // but the call still returns 1.
    const unsigned written =
        n->next != nullptr ? GenerateBase64StreamFromCDRecordsToCache(session, QX_ACTONTEXT_CACHE, n->next, 2, 1) : 0;
    if (length != nullptr) *length = written;
    return 1;
  }
  // Reached when the body holds fewer graphics than the number asked for.
  return 0;
}
