/*
 * Image files and image resources of ImageHandling= DISK and RESOURCE:
 * their names (the image's own name, its digest, the note's UNID as folder
 * or prefix, or the item, body item and offset), the caller's
 * QueryExportNames event, the save, the resource store and fetch, and the
 * src attribute that points to the result.
 *
 * A file path and a URL hold at most 511 characters. A name that would be
 * longer is not cut (a cut path could name another file): the image gets
 * no file, an empty source and status 1028, with a log line.
 */
#include "engine/render/xmlimages.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/construct/graphics.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xml_chars.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/debug_level.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/url_text.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
#include "platform/nsfnote.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/md5.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;

namespace {

const char kTag[] = "image_names";

/* Flag word F and G bits of the naming options. */
const DWORD kImageMD5AsName = 0x4;         /* F */
const DWORD kUseImageResourceRef = 0x80;   /* F */
const DWORD kImageUNIDAsFolder = 0x1;      /* G */
const DWORD kImageUseName = 0x2;           /* G */
const DWORD kImageKeepExisting = 0x4;      /* G: ImageOverwrite=No */
const DWORD kImageUNIDAsPrefix = 0x100;    /* G */
const DWORD kRaiseImageNames = 0x200;      /* G */
/* Storage type of a storage link that holds a URL. */
const WORD kStorageURL = 4;

const char* programName(const xmlproperties_info* r) {
  return ProductLabel(r->session);
}

const char* extensionOf(WORD type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpg"; }
const char* upperNameOf(WORD type) { return type == 1 ? "GIF" : type == 3 ? "PNG" : "JPEG"; }

/* A name of at most room - 1 characters under assembly; what would not
 * fit marks it too long instead of being cut. */
struct namebuf {
  char* text;
  size_t room;
  size_t length = 0;
  bool overflow = false;
  bool folderOnly = false; /* its folder could not be made: no file part */

  namebuf(char* t, size_t r) : text(t), room(r) { text[0] = '\0'; }
  void add(const char* s, size_t n) {
    if (overflow) return;
    if (length + n >= room) {
      overflow = true;
      return;
    }
    memcpy(text + length, s, n);
    length += n;
    text[length] = '\0';
  }
  void add(const char* s) { add(s, strlen(s)); }
  void add(std::string_view s) { add(s.data(), s.size()); }
  void addf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char piece[XML_IMAGE_NAME_SIZE + 64];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= sizeof piece) {
      overflow = true;
      return;
    }
    add(piece, (size_t)n);
  }
  void clear() {
    length = 0;
    overflow = false;
    text[0] = '\0';
  }
  bool endsWithSlash() const { return length > 0 && text[length - 1] == '/'; }
};

/* The image directory without a trailing '/': ImageDirectory=, else the
 * run's temporary folder. */
std::string imageDirectory(xmlproperties_info* r) {
  std::string d = r->image_directory != nullptr && r->image_directory[0] != '\0' ? r->image_directory
                                                                                  : XMLTemporaryDirectory(r);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

/* The URL directory, its prefix and its slash. */
struct urldirectory {
  const char* w;
  const char* prefix;
  const char* slash;
};

urldirectory urlDirectory(const xmlproperties_info* r) {
  urldirectory u;
  u.w = r->image_url != nullptr ? r->image_url : "";
  u.prefix = qxtext::StartsWithDrive(u.w) ? "file://" : "";
  u.slash = u.w[0] != '\0' ? "/" : "";
  return u;
}

/* The name text of a CDIDNAME (its sixth text), within the record. */
std::string_view idNameText(const record_storage* n) {
  if (n == nullptr || n->data == nullptr || n->length < CDIDNAME_SIZE) return {};
  DWORD at = CDIDNAME_TEXT;
  for (DWORD field : {CDIDNAME_IDLENGTH, CDIDNAME_CLASSLENGTH, CDIDNAME_STYLELENGTH, CDIDNAME_TITLELENGTH,
                      CDIDNAME_OTHERLENGTH})
    at += getU16(n->data, field);
  const WORD length = getU16(n->data, CDIDNAME_NAMELENGTH);
  if (length == 0 || at + length > n->length) return {};
  return {n->data + at, length};
}

/* The storage type and reference of a CDSTORAGELINK, within the record. */
WORD storageType(const record_storage* n) { return xmlblocks::u16(n, CDSTORAGELINK_TYPE); }

std::string_view storageReference(const record_storage* n) {
  if (n == nullptr || n->data == nullptr || n->length < CDSTORAGELINK_SIZE) return {};
  WORD length = getU16(n->data, CDSTORAGELINK_LENGTH);
  if (CDSTORAGELINK_REFERENCE + (DWORD)length > n->length) length = (WORD)(n->length - CDSTORAGELINK_REFERENCE);
  return {n->data + CDSTORAGELINK_REFERENCE, length};
}

STATUS append(xmlproperties_info* r, const char* text) { return AppendXMLText(r, text, (DWORD)strlen(text)); }

/* " src=\"", the URL pieces as an attribute value, "\"". */
STATUS writeSource(xmlproperties_info* r, std::initializer_list<std::string_view> pieces) {
  STATUS st = append(r, " src=\"");
  for (std::string_view piece : pieces)
    if (st == NOERROR) st = AppendXMLAttributeURL(r, piece.data(), piece.size());
  if (st == NOERROR) st = append(r, "\"");
  return st;
}

/* " alt=\"<before><text escaped>\"". */
STATUS writeAlt(xmlproperties_info* r, const char* before, const char* text) {
  STATUS st = append(r, " alt=\"");
  if (st == NOERROR) st = append(r, before);
  if (st == NOERROR && text != nullptr && text[0] != '\0') {
    st = EnsureXMLRoom(r, 1);
    if (st == NOERROR) st = CopyTranslatedTextToBuffer(r, text, (WORD)strnlen(text, 0xFFFF), nullptr,
                                                       r->write_position, 1, 0, 0, 0, 1);
    r->write_position = r->buffer + MeasureXMLText(r);
  }
  if (st == NOERROR) st = append(r, "\"");
  return st;
}

bool wantsAlt(const xmlproperties_info* r, const xmlimage_info* image) {
  return (r->flags_a & XMLA_WAI) && !image->alt_text;
}

/* Makes every directory on the path of a file: each text in front of a '/'. */
void makeDirectoriesOf(const char* path) {
  char prefix[XML_IMAGE_NAME_SIZE];
  for (size_t i = 1; path[i] != '\0' && i < sizeof prefix; ++i) {
    if (path[i] != '/') continue;
    memcpy(prefix, path, i);
    prefix[i] = '\0';
    MakeDirectoryIfNecessary(prefix);
  }
}

STATUS tooLong(xmlproperties_info* r, const char* what) {
  AddInLogMessageText("%s: The %s of an image would exceed %d characters; the image is not written", ERR_NOT_FOUND,
                      programName(r), what, XML_IMAGE_NAME_SIZE - 1);
  return ERR_NOT_FOUND;
}

/* The file path and URL of a DISK-mode graphic by the naming options;
 * both stay empty when the image directory is not ready. The status of
 * a digest that failed, else 0. */
STATUS nameImageFile(xmlproperties_info* r, const xmlimage_info* image, namebuf& f, namebuf& u) {
  if (!XMLImageDirectoryReady(r)) return NOERROR;
  const std::string d = imageDirectory(r);
  const urldirectory w = urlDirectory(r);
  const char* ext = extensionOf(image->image_type);
  const char* itemName = r->item != nullptr && r->item->item_name != nullptr ? r->item->item_name : "";
  char part[XML_IMAGE_NAME_SIZE];
  snprintf(part, sizeof part, "%s_%d_%x.%s", itemName, image->body_item, image->offset, ext);
  const std::string_view own = idNameText(image->id_name);
  STATUS st = NOERROR;

  if ((r->flags_g & kImageUseName) && !own.empty()) {
    char name[XML_ATTACHMENT_NAME_SIZE];
    const size_t n = XMLDiskFileName(own.data(), own.size(), "image", name, sizeof name);
    // The extension is judged on the name itself: a dot in a directory
    // does not make the file an image of a known type.
    const bool addExtension = n < 4 || strchr(name, '.') == nullptr;
    f.add(d);
    f.add("/");
    f.add(name);
    u.add(w.prefix);
    u.add(w.w);
    u.add(w.slash);
    u.add(XMLFileNameURL(name));
    if (addExtension) {
      f.addf(".%s", ext);
      u.addf(".%s", ext);
    }
    return st;
  }
  char digest[33] = "";
  if ((r->flags_f & kImageMD5AsName) && image->image_header != nullptr) {
    st = MD5HashFromCDRecords(image->image_header, digest);
    if (st == NOERROR) {
      f.addf("%s/%s.%s", d.c_str(), digest, ext);
      u.addf("%s%s%s%s.%s", w.prefix, w.w, w.slash, digest, ext);
      return st;
    }
  }
  if ((r->flags_g & kImageUNIDAsFolder) || (r->flags_f & kImageMD5AsName)) {
    f.add(d);
    if (stristr(f.text, image->unid) == nullptr) {
      f.add("/");
      f.add(image->unid);
      if (!f.overflow) MakeDirectoryIfNecessary(f.text);
    }
    f.add("/");
    f.add(part);
    u.add(w.prefix);
    u.add(w.w);
    u.add(w.slash);
    if (stristr(u.text, image->unid) == nullptr) {
      if (!u.endsWithSlash()) u.add("/");
      u.add(image->unid);
    }
    u.add("/");
    u.add(part);
    return st;
  }
  if (r->flags_g & kImageUNIDAsPrefix) {
    f.addf("%s/%s_%s", d.c_str(), image->unid, part);
    u.addf("%s%s%s%s_%s", w.prefix, w.w, w.slash, image->unid, part);
    return st;
  }
  const char* sub = r->default_subdirectory != nullptr ? r->default_subdirectory : "";
  f.add(d);
  if (sub[0] != '\0') {
    f.add("/");
    f.add(sub);
  }
  const bool raise = (r->flags_g & kRaiseImageNames) != 0;
  if (raise || (!f.overflow && MakeDirectoryIfNecessary(f.text))) {
    f.add("/");
    f.add(part);
  } else {
    f.folderOnly = true;
  }
  u.add(w.prefix);
  u.add(w.w);
  u.add(w.slash);
  if (sub[0] != '\0') {
    // The folder is a piece of a path, in UTF-8 as the file system has it:
    // the page names it percent-encoded, not as text of the page to be
    // translated once more.
    u.add(qxtext::PercentEncodeUtf8(sub, "/"));
    u.add("/");
  }
  u.add(part);
  return st;
}

/* The file's extension for the event: after the last '.', else the
 * image type's. */
const char* eventExtension(const char* path, WORD type) {
  const char* dot = strrchr(path, '.');
  return dot != nullptr ? dot + 1 : extensionOf(type);
}

STATUS fetchResource(xmlproperties_info* r, const char* server, const char* dbPath, const char* name,
                     const char* path) {
  if (!OutputFoldersSafe(imageDirectory(r).c_str(), path)) return ERR_NOT_FOUND;
  return GenerateGraphicFileFromImageResource(r->session, server != nullptr ? server : "",
                                              dbPath != nullptr ? dbPath : "", name, path);
}

}  // namespace

/* ---- shared helpers ---- */

size_t XMLDiskFileName(const char* name, size_t length, const char* fallback, char* out, size_t room) {
  if (out == nullptr || room == 0) return 0;
  char lmbcs[XML_IMAGE_NAME_SIZE];
  const size_t n = XMLSafeFileName(name, length, fallback, lmbcs, sizeof lmbcs);
  bool ascii = true;
  for (size_t i = 0; i < n && ascii; ++i) ascii = (unsigned char)lmbcs[i] < 0x80;
  if (ascii) return XMLSafeFileName(name, length, fallback, out, room);
  std::vector<char> utf8(n * 3 + 1);
  WORD written = ConvertFromLMBCS(nullptr, lmbcs, (WORD)n, utf8.data(), (WORD)utf8.size(), NLS_CS_UTF8);
  size_t used = written;
  if (used >= room) {
    used = room - 1;
    while (used > 0 && ((unsigned char)utf8[used] & 0xC0) == 0x80) --used;  // whole characters
  }
  memcpy(out, utf8.data(), used);
  out[used] = '\0';
  return used;
}

std::string XMLFileNameURL(std::string_view utf8) { return qxtext::PercentEncodeUtf8(utf8); }

size_t XMLSafeFileName(const char* name, size_t length, const char* fallback, char* out, size_t room) {
  if (out == nullptr || room == 0) return 0;
  out[0] = '\0';
  if (name == nullptr) length = 0;
  // Up to the NUL character, in the form a C string carries whole (the
  // name is written out as one).
  const std::string whole = length != 0 ? qxtext::CStringForm(std::string_view(name, length)) : std::string();
  length = whole.size();
  const NLS_PINFO lmbcs = OSGetLMBCSCLS();
  const BYTE* t = reinterpret_cast<const BYTE*>(whole.data());
  // The start of the last component: after the last separator that is a
  // character of its own (a trail byte of a wider character is none).
  size_t start = 0;
  for (size_t i = 0; i < length;) {
    const WORD n = XMLCharLength(lmbcs, t + i, (DWORD)(length - i));
    if (n == 1 && (t[i] == '/' || t[i] == '\\')) start = i + 1;
    i += n;
  }
  size_t used = 0;
  for (size_t i = start; i < length;) {
    const WORD n = XMLCharLength(lmbcs, t + i, (DWORD)(length - i));
    const bool control = n == 1 && (t[i] < 0x20 || t[i] == 0x7F);
    if (!control) {
      if (used + n >= room) break;
      memcpy(out + used, t + i, n);
      used += n;
    }
    i += n;
  }
  out[used] = '\0';
  if (used == 0 || strcmp(out, ".") == 0 || strcmp(out, "..") == 0) {
    snprintf(out, room, "%s", fallback != nullptr ? fallback : "");
    used = strlen(out);
  }
  return used;
}

void XMLNoteUNIDText(xmlproperties_info* r, char* out) {
  ORIGINATORID oid{};
  if (r->originator_given) {
    oid = r->originator;
  } else if (r->item != nullptr) {
    const NOTEHANDLE note = r->item->evaluation_note != NULLHANDLE ? r->item->evaluation_note : r->item->note;
    if (note != NULLHANDLE) NSFNoteGetInfo(note, _NOTE_OID, &oid);
  }
  snprintf(out, 33, "%.8X%.8X%.8X%.8X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
           (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
}

STATUS AppendXMLAttributeURL(xmlproperties_info* r, const char* url, size_t length) {
  if (url == nullptr || length == 0) return NOERROR;
  // A character beyond ASCII leaves percent-encoded in UTF-8 first: what
  // is left to mark is ASCII (a trail byte is never taken for a mark).
  std::string converted;
  const std::string_view ascii = URLForOutputView(r->session, url, length, &converted);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(ascii.size() + 16);
  for (const char ch : ascii) {
    const unsigned char c = (unsigned char)ch;
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      default:
        if (c == '"' || c == '\'' || c == ' ' || c < 0x20 || c >= 0x7F) {
          text += '%';
          text += kHex[c >> 4];
          text += kHex[c & 0xF];
        } else {
          text += (char)c;
        }
    }
  }
  return AppendXMLText(r, text.data(), (DWORD)text.size());
}

int XMLImageDirectoryReady(xmlproperties_info* r) {
  if (r == nullptr) return 0;
  if (r->image_directory == nullptr || r->image_directory[0] == '\0' || r->image_directory_made ||
      MakeDirectoryIfNecessary(r->image_directory)) {
    r->image_directory_made = 1;
    return 1;
  }
  return 0;
}

STATUS RaiseXMLQueryExportNames(xmlproperties_info* r, const char* kind, char* fileName, char* url, size_t room) {
  if (r == nullptr || fileName == nullptr || url == nullptr || room == 0) return ERR_BAD_ARGUMENT;
  if (r->collection != nullptr) {
    // The collection copies its answers in place (at most 255 characters).
    r->collection->RaiseQueryExportNames(kind, fileName, url);
    return NOERROR;
  }
  OmbryRTChunk* chunk = r->chunk;
  if (chunk == nullptr) return NOERROR;
  // An answer left from an earlier event is not this one's.
  chunk->CleanupEventRetString(1);
  chunk->CleanupEventRetString(2);
  chunk->RaiseQueryExportNames(kind, fileName, url);
  STATUS st = NOERROR;
  char* const targets[2] = {fileName, url};
  for (int i = 0; i < 2; ++i) {
    const char* answer = chunk->event_strings[i];
    if (answer == nullptr) continue;
    if (strlen(answer) >= room) {
      AddInLogMessageText("%s: A name answered for '%s' exceeds %d characters and is not used", ERR_NOT_FOUND,
                          programName(r), kind != nullptr ? kind : "", (int)room - 1);
      targets[i][0] = '\0';
      st = ERR_NOT_FOUND;
      continue;
    }
    strcpy(targets[i], answer);
  }
  return st;
}

/* ---- the three sources ---- */

STATUS ProcessXMLImageFile(xmlproperties_info* r, const xmlimage_info* image) {
  if (r == nullptr || image == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  if (image->storage_link != nullptr && storageType(image->storage_link) == kStorageURL) {
    const std::string_view stored = storageReference(image->storage_link);
    const size_t length = qxtext::BytesBeforeNul(stored);
    if (LeaveOutScriptURL(stored.data(), length, "image")) return writeSource(r, {});
    return writeSource(r, {URLForOutput(r->session, stored.data(), length)});
  }

  LSXLsiSession* s = r->session;
  char* fileText = static_cast<char*>(OmbryAllocatePtr(s, __LINE__, kTag, XML_IMAGE_NAME_SIZE, TRUE));
  char* urlText = static_cast<char*>(OmbryAllocatePtr(s, __LINE__, kTag, XML_IMAGE_NAME_SIZE, TRUE));
  if (fileText == nullptr || urlText == nullptr) {
    OmbryDeallocatePtr(s, fileText);
    OmbryDeallocatePtr(s, urlText);
    return ERR_MEMORY;
  }
  namebuf f(fileText, XML_IMAGE_NAME_SIZE), u(urlText, XML_IMAGE_NAME_SIZE);
  STATUS st = nameImageFile(r, image, f, u);
  bool usable = true;
  if (f.overflow || u.overflow) {
    st = tooLong(r, f.overflow ? "file path" : "URL");
    usable = false;
  }
  if (usable && (r->flags_g & kRaiseImageNames)) {
    char kind[64];
    snprintf(kind, sizeof kind, "Image,%.16s%s", eventExtension(f.text, image->image_type),
             r->attachment_hotspot_open ? ",FileIcon" : "");
    if (RaiseXMLQueryExportNames(r, kind, f.text, u.text, XML_IMAGE_NAME_SIZE) != NOERROR) {
      st = ERR_NOT_FOUND;
      usable = false;
    } else if (f.text[0] != '\0') {
      makeDirectoriesOf(f.text);
    }
  }
  if (usable) {
    const bool keep = (r->flags_g & kImageKeepExisting) && f.text[0] != '\0' && access(f.text, F_OK) == 0;
    if (!keep) {
      if (debug_level > 0) AddInLogMessageText("DBG: Saving image to '%s'", NOERROR, f.text);
      // A name without its file part would write the image in place of
      // the folder the URL names.
      st = f.text[0] != '\0' && !f.folderOnly && OutputFoldersSafe(imageDirectory(r).c_str(), f.text)
               ? GenerateGraphicFileFromCDRecords(r->item, f.text, xmlblocks::next(image->graphic))
               : ERR_NOT_FOUND;
      if (st != NOERROR && f.text[0] != '\0') {
        // No file was written to point at: no source, and the caller
        // leaves the image out.
        OmbryDeallocatePtr(s, fileText);
        OmbryDeallocatePtr(s, urlText);
        return st;
      }
    }
  } else {
    f.clear();
    u.clear();
  }
  const bool contentId = (r->flags_f & kUseImageResourceRef) && r->mime_part;
  STATUS written = writeSource(r, {contentId ? "cid:" : "", std::string_view(u.text, strlen(u.text))});
  if (written == NOERROR && wantsAlt(r, image)) {
    char alt[32];
    snprintf(alt, sizeof alt, " alt=\"Inline %s image\"", upperNameOf(image->image_type));
    written = append(r, alt);
  }
  OmbryDeallocatePtr(s, fileText);
  OmbryDeallocatePtr(s, urlText);
  return written != NOERROR ? written : st;
}

STATUS ProcessXMLImageResource(xmlproperties_info* r, const xmlimage_info* image) {
  if (r == nullptr || image == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  char name[XML_IMAGE_NAME_SIZE];
  const std::string_view own = idNameText(image->id_name);
  if ((r->flags_g & kImageUseName) && !own.empty() && XMLImageDirectoryReady(r)) {
    // The resource is named by the image's own name; a directory in front
    // of it would only make the name unusable in a URL.
    XMLSafeFileName(own.data(), own.size(), "image", name, sizeof name);
  } else {
    const char* itemName = r->item != nullptr && r->item->item_name != nullptr ? r->item->item_name : "";
    snprintf(name, sizeof name, "%s_%s_%d_%x.%s", image->unid, itemName, image->body_item, image->offset,
             extensionOf(image->image_type));
  }
  const DBHANDLE db = (r->flags_a & XMLA_OWN_IMAGE_DB) && r->item != nullptr ? r->item->database : r->image_db;
  const STATUS st =
      GenerateImageResourceFromCDRecords(r->session, name, image->graphic, db, !(r->flags_g & kImageKeepExisting));
  const urldirectory w = urlDirectory(r);
  const char* open = r->open_strings[3] != nullptr ? r->open_strings[3] : "?OpenImageResource";
  STATUS written = writeSource(r, {w.prefix, w.w, w.slash, name, open});
  if (written == NOERROR && wantsAlt(r, image)) written = writeAlt(r, "Image resource ", name);
  return written != NOERROR ? written : st;
}

STATUS ProcessXMLResourceToDisk(xmlproperties_info* r, const xmlimage_info* image, const char* name,
                                const char* dbPath) {
  if (r == nullptr || image == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  if (name == nullptr) name = "";
  if (!XMLImageDirectoryReady(r)) {
    AddInLogMessageText("%s: The image directory is not available; the image resource '%s' is not written",
                        ERR_NOT_FOUND, programName(r), name);
    return ERR_NOT_FOUND;
  }
  char safe[XML_IMAGE_NAME_SIZE];
  XMLDiskFileName(name, strlen(name), "image", safe, sizeof safe - 4);
  if (strchr(safe, '.') == nullptr) strcat(safe, ".gif");
  char pathText[XML_IMAGE_NAME_SIZE];
  namebuf f(pathText, sizeof pathText);
  f.add(imageDirectory(r));
  f.add("/");
  f.add(safe);
  if (f.overflow) return tooLong(r, "file path");
  if (debug_level > 0) AddInLogMessageText("DBG: Saving '%s' to '%s'.", NOERROR, name, f.text);

  const char* server = r->item != nullptr ? r->item->server : "";
  const char* ownPath = r->item != nullptr ? r->item->database_path : "";
  const bool givenPath = dbPath != nullptr && dbPath[0] != '\0';
  OmbryCollection* c = r->collection;
  const WORD n = r->database_number;
  STATUS st = ERR_GENERAL;
  if (c != nullptr && n != 0 && n <= c->DatabaseCount && n <= QX_COLLECTION_DATABASES) {
    // Lookups that fail in one database of the collection are expected:
    // their messages are kept quiet, and the process's setting comes back.
    const WORD suppressed = GlobalSuppressMessages;
    GlobalSuppressMessages = 1;
    st = givenPath ? fetchResource(r, server, dbPath, name, f.text) : ERR_GENERAL;
    if (st != NOERROR) st = fetchResource(r, c->DatabaseServer[n - 1], c->DatabasePath[n - 1], name, f.text);
    if (st != NOERROR) st = fetchResource(r, server, ownPath, name, f.text);
    for (WORD i = 1; st != NOERROR && c->DatabaseCount > 1 && i <= c->DatabaseCount && i <= QX_COLLECTION_DATABASES;
         ++i)
      if (i != n) st = fetchResource(r, c->DatabaseServer[i - 1], c->DatabasePath[i - 1], name, f.text);
    GlobalSuppressMessages = suppressed;
  } else {
    if (givenPath) {
      st = fetchResource(r, server, dbPath, name, f.text);
      if (st != NOERROR && debug_level > 0)
        AddInLogMessageText("DBG: Trouble saving '%s' to '%s'.", st, name, f.text);
    }
    if (st != NOERROR) st = fetchResource(r, server, ownPath, name, f.text);
  }
  // A file that was not written is not pointed at.
  if (st != NOERROR) return st;
  const urldirectory w = urlDirectory(r);
  // The file is named in UTF-8 on disk: the link is that name, encoded.
  const std::string link = XMLFileNameURL(safe);
  return w.w[0] != '\0' ? writeSource(r, {w.prefix, w.w, "/", link}) : writeSource(r, {link});
}
