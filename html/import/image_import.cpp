/*
 * Images of the HTML import (element_import.h): an img or v:imagedata
 * element into image records, its src resolved against the sources the
 * import can reach, and its image map into hotspot areas.
 *
 * Values taken from the document go into property texts between quotes
 * they do not hold; numbers (spaces, border) are written only as numbers.
 * Image notes and profile documents named by a src are deleted only on the
 * road where the editor stores them (an import with an editor flavour) and
 * never with PreserveImageNotes=Yes; mail reaches the import without a
 * flavour, so its content deletes nothing.
 */
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/construct/attributes.h"
#include "engine/construct/generators.h"
#include "engine/construct/graphics.h"
#include "engine/construct/hotspots.h"
#include "engine/construct/resources.h"
#include "engine/mime/mime_input.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/attachments.h"
#include "engine/session/debug_level.h"
#include "engine/session/design_checks.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/ombryzip.h"
#include "engine/session/pool.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "engine/session/selection.h"
#include "engine/session/url_text.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"
#include "html/import/element_import.h"
#include "html/import/import_chain.h"
#include "html/import/paragraph_settings.h"
#include "html/import/text_import.h"
#include "html/import/tree_queries.h"
#include "html/import/walk_records.h"
#include "qxplenimar/base64.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/idtable.h"
#include "platform/names.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::putU16;
using qxbytes::putU8;

// Room for the property text that CalculateBorderSettingFromHTML writes; borderProperties passes
// it as the buffer's size and copies the result into a string.
constexpr size_t kBorderTextRoom = 1024;
// The most an alternate-text record holds on the write path.
constexpr WORD kAltTextMax = CD_RECORD_MAX - CDALTTEXT_TEXT;
// Longest key or item name taken from a src: viewImage cuts the view key to it and sourceBody the
// name of the rich text item, so a longer path segment is looked up by its first 31 bytes.
constexpr size_t kKeyMax = 31;
constexpr WORD kDeleteFlags = 0x0200;

/* ---- Small text helpers ---- */

bool startsNoCase(const char* text, const char* prefix) {
  // A null text counts as no match, which lets callers pass attribute values unchecked; the prefix
  // itself must not be null.
  return text != nullptr && strncasecmp(text, prefix, strlen(prefix)) == 0;
}
// Case matters here, unlike in findNoCase; a null text holds nothing, a null part is not allowed.
bool has(const char* text, const char* part) { return text != nullptr && strstr(text, part) != nullptr; }
const char* findNoCase(const char* text, const char* part) { return text != nullptr ? strcasestr(text, part) : nullptr; }
bool filled(const char* text) { return text != nullptr && text[0] != '\0'; }

// Stops at the first byte that is no hexadecimal digit. A NUL is none either, so a text shorter
// than n gives false without being read past its end.
bool hexDigits(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!isxdigit((unsigned char)text[i])) return false;
  return true;
}

/* name='value' with a quote the value does not hold; nothing for a value
 * holding every quote. */
void appendQuoted(std::string& out, const char* name, const char* value, size_t length) {
  // The length is an upper bound, not a promise: strnlen stops at the NUL, so a caller may pass
  // the size of a whole buffer, as reference() does for LoadType.
  const std::string v(value, strnlen(value, length));
  // AppendQuotedProperty needs name, value and four bytes (equals sign, two quotes, blank) plus
  // the NUL; eight extra bytes cover that. The string starts as NULs, so the function sees an
  // empty text and appends at its start.
  std::string word(v.size() + strlen(name) + 8, '\0');
  // Going through c_str() leaves the unused NULs at the end of word behind; they would otherwise
  // end the property text early for C string readers.
  if (AppendQuotedProperty(&word[0], word.size(), name, v.c_str())) out += word.c_str();
}
void appendQuoted(std::string& out, const char* name, const std::string& value) {
  appendQuoted(out, name, value.c_str(), value.size());
}

/* name='n' when the text is a whole number (blanks around it allowed). */
void appendNumber(std::string& out, const char* name, const std::string& text) {
  // Accepts blanks, digits, blanks and nothing else. With the name HSpace, " 12 " becomes
  // HSpace='12', while "12px", "-3" and an empty text add nothing, so no byte of the document's
  // own text gets into the property.
  const char* c = text.c_str();
  while (*c == ' ') ++c;
  const char* digits = c;
  while (isdigit((unsigned char)*c)) ++c;
  const char* end = c;
  while (*c == ' ') ++c;
  // Five digits at most: "99999" passes and "100000" is dropped, which also keeps strtol far from
  // overflow.
  if (end == digits || *c != '\0' || end - digits > 5) return;
  char word[40];
  snprintf(word, sizeof word, "%s='%ld' ", name, strtol(digits, nullptr, 10));
  out += word;
}

/* "ReplicaID='<16 hexadecimal digits>'", or "" when they are not. */
std::string replicaProperty(const char* digits) {
  // The length is checked before the digits are read. Text after the sixteenth digit is ignored,
  // so a caller can point into the middle of an address.
  if (digits == nullptr || strnlen(digits, 16) < 16 || !hexDigits(digits, 16)) return {};
  std::string out;
  appendQuoted(out, "ReplicaID", digits, 16);
  return out;
}

/* The platform's text form of a note id (32 hexadecimal digits). */
bool unidFromText(const char* text, UNID* unid) {
  // Only the first 32 characters are looked at, and what follows them may be anything. On false
  // the UNID is left untouched.
  if (text == nullptr || strnlen(text, 32) < 32 || !hexDigits(text, 32)) return false;
  DWORD words[4];
  for (int i = 0; i < 4; ++i) {
    char part[9];
    memcpy(part, text + 8 * i, 8);
    part[8] = '\0';
    words[i] = (DWORD)strtoul(part, nullptr, 16);
  }
  // The text has the high word of each pair first: digits 00000001 00000002 00000003 00000004 give
  // File.Innards[1]=1, File.Innards[0]=2, Note.Innards[1]=3 and Note.Innards[0]=4. unidText prints
  // in the same order, and the two must stay in step.
  unid->File.Innards[1] = words[0];
  unid->File.Innards[0] = words[1];
  unid->Note.Innards[1] = words[2];
  unid->Note.Innards[0] = words[3];
  return true;
}

/* Image kinds by name and by leading bytes. */
WORD kindOfName(const char* name) {
  // The extension is searched anywhere in the name, so a query after it does no harm. The first
  // test that hits decides: "a.gif.png" is taken for a GIF. 0 means unknown and lets writeBytes
  // use the kind found in the bytes.
  if (findNoCase(name, ".gif") != nullptr) return IMAGE_TYPE_GIF;
  if (findNoCase(name, ".jpeg") != nullptr || findNoCase(name, ".jpg") != nullptr) return IMAGE_TYPE_JPEG;
  if (findNoCase(name, ".png") != nullptr) return IMAGE_TYPE_PNG;
  return 0;
}
WORD kindOfBytes(const char* bytes, DWORD length) {
  // Each signature test checks the length first, so data shorter than a signature is not read past
  // its end; empty data gives 0.
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  if (length >= 4 && memcmp(b, "GIF8", 4) == 0) return IMAGE_TYPE_GIF;
  if (length >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return IMAGE_TYPE_JPEG;
  if (length >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return IMAGE_TYPE_PNG;
  return 0;
}

/* ---- The element ---- */

struct Image {
  _node* node = nullptr;
  // 0 stands for no usable size. The flags tell an explicit zero from a missing size: they can be
  // true with 0 pixels when the import allows zero sizes.
  WORD width = 0, height = 0;
  bool widthSet = false, heightSet = false;
  // The raw pointers lead into the parsed tree and are valid as long as it is. src is the
  // exception later on: ImportHTMLGraphic points it at its own rewritten copy before anything is
  // resolved.
  const char* src = nullptr;
  const char* usemap = nullptr;
  bool hasBorder = false;
  int border = 0;
  std::string borderText;
  // May point into alignText of this same struct, so a filled Image must not be copied or moved:
  // the copy's align would still point at the old string.
  const char* align = nullptr;
  std::string alignText;
  bool hasAlt = false;
  std::string alt;
  const char* hspace = nullptr;
  const char* vspace = nullptr;
};

// What the steps for one element share. img is filled once by readElement, but not frozen:
// resourceExists and reference() fill in missing sizes, and the writers called after them see the
// new values.
struct Context {
  chunkprocess_info* process;
  htmlimport_info* import;
  LSXLsiSession* session;
  OmbryRTItem* item;
  Image img;
  // Null means the element had no alt attribute; an empty alt gives an empty text instead. Writers
  // and the envelope test in writeBytes depend on that difference.
  const char* altOrNull() const { return img.hasAlt ? img.alt.c_str() : nullptr; }
  const char* alignOrNull() const { return img.align; }
  const char* borderOrNull() const { return img.hasBorder ? img.borderText.c_str() : nullptr; }
};

void trace(const Context& c, const char* text) {
  if (debug_level > 2) AddInLogMessageText("%s: %s", NOERROR, htmlwalk::programName(c.process, c.import), text);
}

// The CSS value, from the element or the import's rule sets, wins over the attribute of the same
// name; the attribute is read only when CSS has none.
void readSize(htmlimport_info* import, _node* node, const char* name, WORD* pixels, bool* set) {
  DWORD allocated = 0;
  char* css = FindStyleValue(node, name, &allocated, import->rule_sets[0], import->rule_sets[1]);
  const char* text = css != nullptr ? css : FindAttrValuePtr(node, name);
  // With neither value the caller's 0 and false stay. A size that comes to 0 counts as set only if
  // the text starts with a digit and the import allows zero sizes; a size other than 0 counts as
  // set in any case.
  if (text != nullptr) {
    *pixels = CalculatedSizePixels(import, text, 100);
    *set = (isdigit((unsigned char)text[0]) && import->allow_zero_size) || *pixels != 0;
  }
  // FindStyleValue may return a block of its own or a pointer it still owns; allocated tells
  // which, and only the former is freed.
  if (css != nullptr && allocated) MemFree(css);
}

// Fills the Image in place from CSS, attributes and, for Word's element, a neighbouring wrap
// element. Attributes are taken in document order, so of two src attributes the later one counts.
void readElement(htmlimport_info* import, _node* node, Image* img) {
  img->node = node;
  readSize(import, node, "width", &img->width, &img->widthSet);
  readSize(import, node, "height", &img->height, &img->heightSet);
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr) continue;
    const char* name = a->name;
    const char* value = a->value;
    if (strcasecmp(name, "src") == 0) {
      img->src = value;
    } else if (strcasecmp(name, "usemap") == 0) {
      img->usemap = value;
    } else if (strcasecmp(name, "border") == 0) {
      img->hasBorder = true;
      // atoi takes the leading number, so "2px" gives 2 and a text without digits 0. The original
      // text is kept beside it, because the generators take the border as text while the record
      // copy needs the number.
      img->border = value != nullptr ? atoi(value) : 0;
      img->borderText = value != nullptr ? value : "";
    } else if (strcasecmp(name, "align") == 0) {
      img->align = value;
    } else if (strcasecmp(name, "alt") == 0) {
      img->hasAlt = true;
      // An empty or valueless alt takes the import's blank_alt_text if one is configured. hasAlt
      // is true in each of these cases, so the image is still treated as having an alternate text.
      if (filled(value)) img->alt = ParsedTextToLMBCS(import, value, strlen(value));
      else if (import->blank_alt_text != nullptr) img->alt = import->blank_alt_text;
    } else if (strcasecmp(name, "hspace") == 0) {
      img->hspace = value;
    } else if (strcasecmp(name, "vspace") == 0) {
      img->vspace = value;
    }
  }
  // Word keeps the text wrapping in a w:wrap element beside the image, so v:imagedata without an
  // align of its own looks there, and a square wrap becomes "left". An element that fails this
  // test, Word's with its own align included, has its CSS float read instead.
  const bool word = node->name != nullptr && strcasecmp(node->name, "v:imagedata") == 0;
  if (word && img->align == nullptr) {
    /* The next sibling or the one after it. */
    _node* wrap = node->next;
    if (wrap != nullptr && (wrap->name == nullptr || strcasecmp(wrap->name, "w:wrap") != 0)) wrap = wrap->next;
    if (wrap != nullptr && wrap->name != nullptr && strcasecmp(wrap->name, "w:wrap") == 0) {
      const char* type = FindAttrValuePtr(wrap, "type");
      if (type != nullptr && strcasecmp(type, "square") == 0) img->alignText = "left";
    }
  } else {
    WORD kind = 0;
    DWORD allocated = 0;
    char* fl = StyleAttrElem(node, "float", nullptr, nullptr, nullptr, nullptr, nullptr, &kind, 1, &allocated,
                             import->rule_sets[0], import->rule_sets[1]);
    if (fl != nullptr) {
      // A float such as "none" matches neither word and leaves the align attribute in force.
      if (strstr(fl, "left") != nullptr) img->alignText = "left";
      else if (strstr(fl, "right") != nullptr) img->alignText = "right";
      if (allocated) MemFree(fl);
    }
  }
  // A float or wrap found above replaces the align attribute. This must come after alignText has
  // its final value, since a later assignment could move the characters align points to.
  if (!img->alignText.empty()) img->align = img->alignText.c_str();
}

/* ---- Writers ---- */

std::string borderProperties(Context& c, int leaveOutZero) {
  char text[kBorderTextRoom];
  CalculateBorderSettingFromHTML(c.import, c.img.node, text, sizeof text, leaveOutZero);
  return text;
}

/* Image bytes of the zip, data and MIME sources, in the graphic envelope
 * when the element has border, alt, align or spacing. A writer that wrote
 * nothing leaves no envelope behind. */
SWORD writeBytes(Context& c, const char* bytes, DWORD length, WORD kind) {
  /* Bytes that are no image the graphic writer reads are left out, not
   * passed on to fail there: the alternate text takes the image's place
   * and the walk goes on. */
  const WORD sniffed = kindOfBytes(bytes, length);
  // Decided by the bytes alone, whatever kind the name or media type announced. A data URL that
  // could not be decoded also ends here, because resolve passes it on with length 0.
  if (sniffed == 0) {
    AddInLogMessageText("HTML import: unrecognised image data (%lu bytes) left out", NOERROR, (unsigned long)length);
    if (c.img.hasAlt && !c.img.alt.empty()) {
      // The text is cut between characters to the most one text run takes, so a multi-byte
      // character is not split.
      const DWORD n = LMBCSCharacterCut(c.img.alt.data(), (DWORD)c.img.alt.size(), HTMLIMPORT_TEXT_RUN);
      // The font of the item's last text run is handed over, so the substitute text goes on in the
      // style of the text before it.
      const BYTE* font = RTItemLastTextRun(c.process->output.item);
      GenerateCDTextToRec(c.img.alt.data(), (LONG)n, font, 0, c.import);
    }
    return ERR_GENERAL;
  }
  // The announced kind is kept when there is one; the kind read from the bytes fills in for a name
  // or media type that gave none.
  if (kind == 0) kind = sniffed;
  cdoutput_info* output = &c.process->output;
  const std::string border = borderProperties(c, 1);
  // Any of these needs records beside the graphic, and they are grouped with it between BEGIN and
  // END. Width and height alone open no envelope, as they are handed straight to the graphic
  // writer.
  const bool opened = !border.empty() || c.img.hasAlt || c.img.align != nullptr || c.img.hspace != nullptr ||
                      c.img.vspace != nullptr;
  record_storage* begin = nullptr;
  if (opened) {
    const STATUS st = GenerateCDBegin(SIG_CDGRAPHIC, 1, output);
    if (st != NOERROR) return (SWORD)st;
    // Remembers the BEGIN just written. If it is still the latest record after the graphic writer
    // returns, the writer added nothing, and the envelope can be taken out again.
    begin = c.import->latest_record;
  }
  const STATUS st = GenerateCDRecordsFromGraphicBuffer(bytes, length, kind, output, c.img.width, c.img.height,
                                                       c.altOrNull(), c.alignOrNull(), c.img.hspace, c.img.vspace,
                                                       nullptr, opened ? 1 : 0);
  // Bytes of a known kind that the graphic writer cannot read (a cut image)
  // are left out as unknown bytes are, said so, the alternate text in their
  // place.
  const bool refused = st != NOERROR && st != ERR_MEMORY && (!opened || c.import->latest_record == begin);
  // Covers a failure that left no graphic record in an open envelope, and any failure without an
  // envelope, running out of memory excepted. A writer that failed after adding records is not
  // covered: its envelope is closed below and its status returned.
  if (refused) {
    // No END will follow on this path, so the BEGIN must go, or the records after it would be read
    // as part of a graphic.
    if (opened) htmlwalk::removeFromChain(c.import, begin);
    AddInLogMessageText("HTML import: image data (%lu bytes) the graphic writer cannot read (status %u) left out",
                        NOERROR, (unsigned long)length, (unsigned)st);
    if (c.img.hasAlt && !c.img.alt.empty()) {
      const DWORD n = LMBCSCharacterCut(c.img.alt.data(), (DWORD)c.img.alt.size(), HTMLIMPORT_TEXT_RUN);
      GenerateCDTextToRec(c.img.alt.data(), (LONG)n, RTItemLastTextRun(c.process->output.item), 0, c.import);
    }
    return ERR_GENERAL;
  }
  if (!opened) return (SWORD)st;
  // The record starts as zeros and is written even when the border text is empty, for instance
  // when only an alt opened the envelope.
  BYTE record[CDBORDERINFO_SIZE] = {};
  putU16(record, CD_SIGNATURE, SIG_CDBORDERINFO);
  putU16(record, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
  STATUS result = ApplyPropertiesToBorderRecord(c.session, SIG_CDBORDERINFO, record, border.c_str(), 1);
  const STATUS written = CopyCDUpdated(reinterpret_cast<const char*>(record), SIG_CDBORDERINFO, CDBORDERINFO_SIZE, output);
  // END is written although the graphic or the border record may have failed, so that BEGIN does
  // not stay open. The checks after it report the first failure in the order graphic, border
  // record, END, border properties.
  const STATUS ended = GenerateCDEnd(SIG_CDGRAPHIC, 1, output);
  if (st != NOERROR) return (SWORD)st;
  if (written != NOERROR) return (SWORD)written;
  if (ended != NOERROR) return (SWORD)ended;
  return (SWORD)result;
}

// withAlt is false for the editor's Content-ID images, whose alt carries the resource name and
// replica id rather than a description.
SWORD writeResource(Context& c, const char* name, const char* properties, bool withAlt = true) {
  return (SWORD)GenerateResource(3, RESOURCE_CLASS_SHARED_IMAGE, name, properties, 0, c.process, c.img.width,
                                 c.img.height, withAlt ? c.altOrNull() : nullptr, c.alignOrNull(), c.img.hspace,
                                 c.img.vspace, c.borderOrNull());
}

/* An image resource of that name in the resource database, measured into
 * the sizes still 0; false when there is none. */
bool resourceExists(Context& c, const char* name) {
  // Besides answering, a hit changes the element: a width or height still 0 takes the resource's
  // own size if it fits a WORD (1 to 65535). widthSet and heightSet stay as they were, so they
  // still tell what the document asked for.
  if (!filled(name)) return false;
  int w = c.img.width, h = c.img.height;
  if (!ImageResourceExists(c.session, c.import->resource_db, name, nullptr, &w, &h)) return false;
  if (c.img.width == 0 && w > 0 && w <= 0xFFFF) c.img.width = (WORD)w;
  if (c.img.height == 0 && h > 0 && h <= 0xFFFF) c.img.height = (WORD)h;
  return true;
}

// The resource database's replica property goes along, so the reference names the database that
// resourceExists searched.
SWORD writeLocalResource(Context& c, const char* name) { return writeResource(c, name, c.import->resource_replica); }

/* ---- Image notes ---- */

/* Deletions that a src asks for happen only where the editor stores its
 * images: an import with an editor flavour, without PreserveImageNotes. */
bool mayDelete(const Context& c) { return ImportMayDeleteNotes(c.import) != 0; }

STATUS deleteNote(Context& c, DBHANDLE db, NOTEID id) {
  // The status goes into the log line as well, so a failed deletion leaves a trace there and is
  // returned to the caller.
  const STATUS st = NSFNoteDelete(db, id, kDeleteFlags);
  AddInLogMessageText("%s: HTML import: image note %lX deleted", st, htmlwalk::programName(c.process, c.import),
                      (unsigned long)id);
  return st;
}

/* The note's first attachment (or the named one) as an image. */
SWORD writeNoteAttachment(Context& c, DBHANDLE db, NOTEHANDLE note, const char* named) {
  // A null name asks for the note's first attachment; a note without one gives ERR_NOT_FOUND and
  // nothing is written.
  char name[QX_ATTACHMENT_NAME_ROOM] = {};
  if (named != nullptr) {
    snprintf(name, sizeof name, "%s", named);
  } else if (!FileAttachmentExistsFromInternal(note, name, 1, 0) || name[0] == '\0') {
    return (SWORD)ERR_NOT_FOUND;
  }
  trace(c, "Resolved to generate inline");
  trace(c, "About to GenerateCDRecordsFromGraphicFile");
  // Anything that is not .gif is taken for JPEG. That fits the callers: resolve comes here only
  // for a src holding ".gif" or ".jp".
  const WORD kind = findNoCase(name, ".gif") != nullptr ? IMAGE_TYPE_GIF : IMAGE_TYPE_JPEG;
  return (SWORD)GenerateCDRecordsFromGraphicAttachment(db, note, name, kind, c.process, c.img.width, c.img.height,
                                                       c.altOrNull(), c.alignOrNull(), c.img.hspace, c.img.vspace,
                                                       c.borderOrNull());
}

/* Row 15: "/0/<note id>/$File..." of a profile image. */
SWORD profileImage(Context& c, const char* at) {
  UNID unid{};
  // The id starts three characters on, after "/0/". An id that is not hexadecimal, like a note
  // that cannot be opened below, ends the image with nothing written and no error; resolve does
  // not go on to a reference.
  if (!unidFromText(at + 3, &unid)) return NOERROR;
  DBHANDLE db = c.item->database;
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpenByUNID(db, &unid, 0, &note) != NOERROR) {
    trace(c, "Resolved as unid but unable to open");
    return NOERROR;
  }
  trace(c, "Resolved as unid");
  SWORD result = writeNoteAttachment(c, db, note, nullptr);
  char key[4] = {};
  // Read while the note is still open. A note with an AttachKey is a profile document, which is
  // deleted further down by that key and not by its note id.
  NSFItemGetText(note, "AttachKey", key, sizeof key);
  if (key[0] != '\0' && debug_level > 0)
    AddInLogMessageText("%s: Recognized as profile note", NOERROR, htmlwalk::programName(c.process, c.import));
  NSFNoteClose(note);
  // Both conditions are needed: a note without a key is left alone, and so is a profile document
  // in an import that may not delete. A failed deletion replaces the status of the image.
  if (key[0] != '\0' && mayDelete(c)) {
    const STATUS st = NSFProfileDelete(db, key, (WORD)strlen(key), nullptr, 0);
    AddInLogMessageText("%s: HTML import: profile document %s deleted", st,
                        htmlwalk::programName(c.process, c.import), key);
    if (st != NOERROR) result = (SWORD)st;
  }
  return result;
}

/* Rows 16 and 17: the note of the image view named by the key in the src. */
SWORD viewImage(Context& c, DBHANDLE db, const char* view, const char* file, bool firstAttachment) {
  // The key is what stands between the view name and $File. With the view "imgs", the src
  // "/db/imgs/AB12/$File/a.gif" gives "AB12": the slash after the view name is skipped and the one
  // before $File dropped.
  const char* src = c.img.src;
  const char* at = strstr(src, view);
  // The view name has to come before $File; found later, it belongs to the file name and there is
  // no key to look up.
  if (at == nullptr || at > file) return NOERROR;
  const char* from = at + strlen(view);
  if (*from == '/') ++from;
  const char* to = file;
  if (to > from && to[-1] == '/') --to;
  if (to <= from) return NOERROR;
  const std::string key(from, (size_t)(to - from) > kKeyMax ? kKeyMax : (size_t)(to - from));
  DHANDLE table = NULLHANDLE;
  const STATUS st = ViewSelection(c.session, db, "$SXIV", key.c_str(), nullptr, &table, 0);
  // Called before the status is looked at, so the cached collection is closed after a failed
  // selection too.
  CloseCachedViewCollection(c.session);
  if (st != NOERROR) {
    trace(c, "Resolved as note id but error");
    return (SWORD)st;
  }
  trace(c, "Resolved as note id");
  SWORD result = NOERROR;
  DWORD id = 0;
  // Only the first id of the selection is used, even if several notes share the key.
  if (table != NULLHANDLE && IDScan(table, TRUE, &id)) {
    NOTEHANDLE note = NULLHANDLE;
    result = (SWORD)NSFNoteOpen(db, (NOTEID)id, 0, &note);
    if (result == NOERROR) {
      const char* named = nullptr;
      std::string rest;
      // Images of the resource database take the note's first attachment; those of the item's own
      // database are named by the src after "/$File/". rest is declared outside this block because
      // named points into it during the call below.
      if (!firstAttachment) {
        const char* name = strstr(src, "/$File/");
        rest = name != nullptr ? name + 7 : "";
        named = rest.c_str();
      }
      result = writeNoteAttachment(c, db, note, named);
      // The handle is given back before the deletion, which works by note id and needs no open
      // note.
      NSFNoteClose(note);
      if (mayDelete(c)) {
        const STATUS deleted = deleteNote(c, db, (NOTEID)id);
        if (deleted != NOERROR) result = (SWORD)deleted;
      }
    }
  } else {
    trace(c, "Resolved as note id but no note id");
  }
  if (table != NULLHANDLE) IDDestroyTable(table);
  return result;
}

/* ---- Images of the source rich text (row 18) ---- */

struct SourceBody {
  // Holds the body sourceImage searches and releases it when that function returns. The body is
  // either borrowed from the import (owned false) or built here from another note, and only the
  // second kind is freed.
  LSXLsiSession* session = nullptr;
  bodycontext_info* body = nullptr;
  bool owned = false;
  OmbryRTItem* item = nullptr;
  NOTEHANDLE note = NULLHANDLE;
  // Released in the reverse order of making: the body first, then the item its records were read
  // through, and the note that was opened for both last.
  ~SourceBody() {
    if (owned && body != nullptr) {
      CleanupBodyContext(session, body);
      OmbryDeallocatePtr(session, body);
    }
    delete item;
    if (note != NULLHANDLE) NSFNoteClose(note);
  }
};

// The counterpart of unidFromText: 32 digits, high words first. They come out in upper case, so
// compare the result without regard to case.
std::string unidText(const ORIGINATORID& oid) {
  char text[33];
  snprintf(text, sizeof text, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  return text;
}

/* The body the src names: another note's item when the src says so. */
void sourceBody(Context& c, SourceBody* out) {
  // The import's own source body is the starting point and stays in place unless the src clearly
  // names a different item.
  out->session = c.session;
  out->body = c.import->source_body_2;
  const char* src = c.img.src;
  const char* at = strstr(src, "/0/");
  // After "/0/" there must be a 32-character note id and a slash: 3 + 32 = 35 is the slash's
  // place. Asking for 33 characters from at + 3 makes at[35] a real character before it is read.
  if (!filled(c.import->base_path) || !has(src, c.import->base_path) || at == nullptr ||
      strnlen(at + 3, 33) < 33 || at[35] != '/')
    return;
  // The item name starts after the slash at 35 and runs to the next slash or the end of the src,
  // cut to kKeyMax bytes.
  const char* name = at + 36;
  const char* end = strchr(name, '/');
  size_t n = end != nullptr ? (size_t)(end - name) : strlen(name);
  if (n > kKeyMax) n = kKeyMax;
  const std::string itemName(name, n);
  const std::string unid(at + 3, 32);
  if (itemName.empty() || c.item == nullptr) return;
  ORIGINATORID oid{};
  if (c.item->note != NULLHANDLE) NSFNoteGetInfo(c.item->note, _NOTE_OID, &oid);
  // A src naming the very note and item this import writes to needs no second loading; the
  // import's source body serves for it.
  const bool same = strcasecmp(unid.c_str(), unidText(oid).c_str()) == 0 && c.item->item_name != nullptr &&
                    strcasecmp(itemName.c_str(), c.item->item_name) == 0;
  if (same) return;
  trace(c, "Resolved another way #1");
  UNID id{};
  if (!unidFromText(unid.c_str(), &id)) return;
  // If the note does not open, the body is cleared as well, so sourceImage finds nothing and
  // resolve falls back to a reference instead of searching the wrong body.
  if (OpenNoteByUNIDInDB(c.session, c.item->database, &id, &out->note, 0, FALSE, nullptr) != NOERROR) {
    out->note = NULLHANDLE;
    out->body = nullptr;
    return;
  }
  trace(c, "Resolved another way #2");
  out->item = new (std::nothrow) OmbryRTItem(c.session);
  out->body = out->item != nullptr
                  ? StoreItemsAndRecords(out->item, 0, 0, nullptr, 0, 0, out->note, itemName.c_str())
                  : nullptr;
  // Set only for a body that was really built; it tells the destructor to clean it up.
  out->owned = out->body != nullptr;
  trace(c, "Resolved another way #3");
}

bool isBegin(const record_storage* r, WORD enclosed) {
  // The length is checked before the enclosed signature is read, so a short record is not read
  // past its end.
  return r != nullptr && r->signature == SIG_CDBEGIN && r->length >= CDBEGIN_SIZE &&
         getU16(reinterpret_cast<const BYTE*>(r->data), CDBEGIN_SIGNATURE) == enclosed;
}
bool isEnd(const record_storage* r, WORD enclosed) {
  // END records are read with the offsets of BEGIN, which relies on both keeping the enclosed
  // signature in the same place.
  return r != nullptr && r->signature == SIG_CDEND && r->length >= CDBEGIN_SIZE &&
         getU16(reinterpret_cast<const BYTE*>(r->data), CDBEGIN_SIGNATURE) == enclosed;
}

/* Where a copy of an image without its own envelope stops. */
bool endsBareImage(const record_storage* r) {
  // An image without an envelope has no END to mark where its records stop, so the first record of
  // the text, paragraph or image map after it does.
  const WORD s = (WORD)r->signature;
  return s == SIG_CDTEXT || s == 0xFFE4 || s == SIG_CDPARAGRAPH || s == 170 || s == 174 ||
         s == SIG_CDMAPELEMENT || isBegin(r, SIG_CDMAPELEMENT) || s == SIG_CDLARGEPARAGRAPH;
}

/* The align text's vertical alignment: 2 top, 1 middle, 5 bottom, 0
 * baseline; -1 for any other. */
int verticalOf(const char* align) {
  // Tested as parts of the word, so "texttop" gives 2 and "absmiddle" gives 1. 0 is a real value
  // here (baseline), which is why no match has to be -1.
  if (align == nullptr) return -1;
  if (findNoCase(align, "TOP") != nullptr) return 2;
  if (findNoCase(align, "middle") != nullptr) return 1;
  if (findNoCase(align, "bottom") != nullptr) return 5;
  if (findNoCase(align, "baseline") != nullptr) return 0;
  return -1;
}
int floatOf(const char* align) {
  // 0 means no float, for a missing align as well as for one that names neither side; the callers
  // write no float record then.
  if (align == nullptr) return 0;
  if (findNoCase(align, "left") != nullptr) return 1;
  if (findNoCase(align, "right") != nullptr) return 2;
  return 0;
}

struct Copier {
  // Copies one image's records from the source body and puts the element's own settings in place
  // of the stored ones. record() takes the source records in order, then addMissing() runs once,
  // before END is written, for what the source lacked; the done flags carry that knowledge between
  // them.
  Context& c;
  bool wrapped;
  STATUS status = NOERROR;
  bool altDone = false, borderDone = false, valignDone = false, floatDone = false, idDone = false;
  // Set when align names no vertical position, as "left" does. From then on the source's vertical
  // alignment records are left out, since the element's align has replaced them.
  bool valignDropped = false;

  void take(STATUS s) {
    // Keeps the first failure. Copying goes on after it, so the closing END is still written and
    // the caller gets the error that came first.
    if (status == NOERROR && s != NOERROR) status = s;
  }
  void write(const void* record, WORD signature, DWORD length) {
    take(CopyCDUpdated(static_cast<const char*>(record), signature, length, &c.process->output));
  }
  void copy(const record_storage* r) { write(r->data, (WORD)r->signature, r->length); }

  void writeAlt() {
    // Cut between characters so that header and text fit one record; the WORD casts of the lengths
    // below depend on this limit.
    const size_t n = LMBCSCharacterCut(c.img.alt.data(), (DWORD)c.img.alt.size(), (DWORD)kAltTextMax);
    if (n < c.img.alt.size())
      AddInLogMessageText("%s: An image's alternate text of %lu bytes is cut to %lu", NOERROR,
                          htmlwalk::programName(c.process, c.import), (unsigned long)c.img.alt.size(),
                          (unsigned long)n);
    std::string record(CDALTTEXT_TEXT + n, '\0');
    BYTE* b = reinterpret_cast<BYTE*>(&record[0]);
    putU16(b, CD_SIGNATURE, SIG_CDALTTEXT);
    putU16(b, CD_WORD_LENGTH, (WORD)record.size());
    putU16(b, CDALTTEXT_LENGTH, (WORD)n);
    memcpy(b + CDALTTEXT_TEXT, c.img.alt.data(), n);
    write(b, SIG_CDALTTEXT, (DWORD)record.size());
    altDone = true;
  }
  void setBorder(BYTE* b) {
    const WORD style = getU16(b, CDBORDERINFO_STYLE);
    // Border 0 switches the style off. Another width keeps the source's style, or takes style 1
    // where there was none: border="2" on a record with style 0 gives style 1 and thickness 2 on
    // all four sides.
    if (c.img.border == 0) putU16(b, CDBORDERINFO_STYLE, 0);
    else if (style == 0) putU16(b, CDBORDERINFO_STYLE, 1);
    for (size_t at : {CDBORDERINFO_THICKTOP, CDBORDERINFO_THICKLEFT, CDBORDERINFO_THICKBOTTOM, CDBORDERINFO_THICKRIGHT})
      putU16(b, at, (WORD)c.img.border);
  }
  void writeSmall(WORD signature, WORD value) {
    // Builds the four-byte records used for float and vertical alignment: signature and length in
    // one byte each, then the value as a WORD.
    BYTE b[4];
    putU8(b, 0, (BYTE)signature);
    putU8(b, 1, 4);
    putU16(b, 2, value);
    write(b, signature, 4);
  }
  /* An IDNAME record with only the other-attributes text. */
  void writeIdName(const std::string& other, const std::string* texts) {
    std::string all[6];
    if (texts != nullptr)
      for (int i = 0; i < 6; ++i) all[i] = texts[i];
    // Slot 4 is the other-attributes text. The order of the six slots must match the lengths array
    // below and the one in rewriteIdName, because the texts are stored one after another and are
    // told apart only by their lengths.
    all[4] = other;
    size_t length = CDIDNAME_TEXT;
    for (const std::string& t : all) length += t.size();
    // A record that would be too long is not written and idDone stays false, so addMissing can
    // still add a small one that holds just the spacing.
    if (length > CD_RECORD_MAX) return;
    // The record is padded to an even length: 101 bytes of content make a record of 102. The extra
    // byte is a NUL and is not counted in any of the text lengths.
    std::string record(length + (length & 1), '\0');
    BYTE* b = reinterpret_cast<BYTE*>(&record[0]);
    putU16(b, CD_SIGNATURE, SIG_CDIDNAME);
    putU16(b, CD_WORD_LENGTH, (WORD)record.size());
    const size_t lengths[6] = {CDIDNAME_IDLENGTH, CDIDNAME_CLASSLENGTH, CDIDNAME_STYLELENGTH,
                               CDIDNAME_TITLELENGTH, CDIDNAME_OTHERLENGTH, CDIDNAME_NAMELENGTH};
    size_t at = CDIDNAME_TEXT;
    for (int i = 0; i < 6; ++i) {
      putU16(b, lengths[i], (WORD)all[i].size());
      memcpy(b + at, all[i].data(), all[i].size());
      at += all[i].size();
    }
    write(b, SIG_CDIDNAME, (DWORD)record.size());
    idDone = true;
  }
  std::string spacing() const {
    std::string out;
    if (c.img.hspace != nullptr) out += "hspace='" + std::string(c.img.hspace) + "' ";
    if (c.img.vspace != nullptr) out += "vspace='" + std::string(c.img.vspace) + "'";
    return out;
  }
  /* The first IDNAME of a wrapped copy: hspace and vspace as the element
   * has them. */
  void rewriteIdName(const record_storage* r) {
    // Takes the six texts out of the source record, adjusts the spacing in the other-attributes
    // text and leaves the remaining five as they are.
    const BYTE* b = reinterpret_cast<const BYTE*>(r->data);
    const size_t lengths[6] = {CDIDNAME_IDLENGTH, CDIDNAME_CLASSLENGTH, CDIDNAME_STYLELENGTH,
                               CDIDNAME_TITLELENGTH, CDIDNAME_OTHERLENGTH, CDIDNAME_NAMELENGTH};
    std::string texts[6];
    size_t at = CDIDNAME_TEXT;
    for (int i = 0; i < 6; ++i) {
      const size_t n = getU16(b, lengths[i]);
      // A length that points past the end of the record means it cannot be taken apart; it is then
      // copied as it stands and counts as done.
      if (at + n > r->length) {
        copy(r);
        idDone = true;
        return;
      }
      texts[i].assign(r->data + at, n);
      at += n;
    }
    std::string other = texts[4];
    const size_t before = other.size();
    std::string work(other);
    // The NULs at the end keep the buffer terminated for the property functions, which work on it
    // as a C string and may change it in place.
    work.resize(work.size() + 64, '\0');
    char value[QX_PROPERTY_VALUE_MAX + 1];
    for (const auto& [name, wanted] : {std::pair<const char*, const char*>{"hspace=", c.img.hspace},
                                       std::pair<const char*, const char*>{"vspace=", c.img.vspace}}) {
      // Runs for hspace, then vspace. A stored value that differs from the element's, or that the
      // element lacks, is taken out, and the element's value is then appended. With hspace="5"
      // stored and 10 wanted, the old entry goes and hspace="10" is added at the end.
      const bool present = ExtractProperty(work.c_str(), name, value) != 0;
      if (present && (wanted == nullptr || strcmp(value, wanted) != 0)) EliminateProperty(&work[0], name);
      if (wanted != nullptr && (!present || strcmp(value, wanted) != 0)) {
        std::string w(work.c_str());
        w += std::string(name) + "\"" + wanted + "\" ";
        work = w;
        work.resize(work.size() + 64, '\0');
      }
    }
    other = work.c_str();
    if (other.size() == before) {
      copy(r);
      idDone = true;
      return;
    }
    writeIdName(other, texts);
  }

  void record(const record_storage* r) {
    const WORD s = (WORD)r->signature;
    const char* align = c.img.align;
    // The stored size is replaced when the element sets both width and height, or when the import
    // allows zero sizes. With just one of them set and no zero sizes allowed, the graphic is
    // copied with the size it had.
    if (s == SIG_CDGRAPHIC && r->length >= CDGRAPHIC_SIZE &&
        ((c.img.widthSet && c.img.heightSet) || c.import->allow_zero_size)) {
      std::string g(r->data, r->length);
      BYTE* b = reinterpret_cast<BYTE*>(&g[0]);
      putU16(b, CDGRAPHIC_DESTWIDTH, c.img.width);
      putU16(b, CDGRAPHIC_DESTHEIGHT, c.img.height);
      putU8(b, CDGRAPHIC_FLAGS, (BYTE)(b[CDGRAPHIC_FLAGS] | 0x01));
      putU8(b, CDGRAPHIC_VERSION, 2);
      // Marked as resized only if both sizes are other than 0, as a zero gives nothing to scale
      // to.
      putU16(b, CDGRAPHIC_RESIZE, c.img.width != 0 && c.img.height != 0 ? 1 : 0);
      if (debug_level > 2)
        AddInLogMessageText("%s: Updating graphic record #2a width=%ld height=%ld", NOERROR,
                            htmlwalk::programName(c.process, c.import), (long)c.img.width, (long)c.img.height);
      write(b, s, r->length);
    } else if (s == SIG_CDALTTEXT) {
      // With an alt on the element, the first stored text is replaced and further ones are
      // dropped. Without one, the stored text is carried over.
      if (c.img.hasAlt) {
        if (!altDone) writeAlt();
      } else {
        copy(r);
        altDone = true;
      }
    } else if (s == SIG_CDBORDERINFO && !borderDone && r->length >= CDBORDERINFO_SIZE) {
      // Set before the border attribute is looked at, so only the first border record can be
      // changed; later ones fall to the plain copy at the end.
      borderDone = true;
      if (c.img.hasBorder) {
        std::string g(r->data, r->length);
        setBorder(reinterpret_cast<BYTE*>(&g[0]));
        write(g.data(), s, r->length);
      } else {
        copy(r);
      }
    } else if (s == SIG_CDVERTICALALIGN) {
      if (valignDropped) return;
      // Only the first vertical alignment record is replaced by the element's align. Without an
      // align the stored one is copied.
      if (!valignDone && align != nullptr) {
        valignDone = true;
        const int v = verticalOf(align);
        if (v < 0) {
          valignDropped = true;
          return;
        }
        writeSmall(s, (WORD)v);
      } else {
        valignDone = true;
        copy(r);
      }
    } else if (s == SIG_CDFLOAT) {
      // A record too short to hold a value reads as 0. The element's align replaces the value of
      // the first float record, and a value of 0 writes none, so align="top" removes a stored
      // float.
      WORD value = r->length >= 4 ? getU16(reinterpret_cast<const BYTE*>(r->data), 2) : 0;
      if (!floatDone && align != nullptr) value = (WORD)floatOf(align);
      floatDone = true;
      if (value != 0) writeSmall(s, value);
    } else if (s == SIG_CDIDNAME && wrapped && !idDone) {
      rewriteIdName(r);
    } else {
      copy(r);
    }
  }

  void addMissing() {
    // The additions go to the end of the chain, so this must run after the last source record and
    // before END; otherwise they would fall outside the image's envelope.
    if (c.img.hasAlt && !altDone) writeAlt();
    if (!borderDone) {
      const std::string border = borderProperties(c, 0);
      if (c.img.hasBorder || !border.empty()) {
        BYTE b[CDBORDERINFO_SIZE] = {};
        putU16(b, CD_SIGNATURE, SIG_CDBORDERINFO);
        putU16(b, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
        // The attribute is put in first and the properties from CalculateBorderSettingFromHTML
        // after it, so the properties have the last word where both set the same field.
        if (c.img.hasBorder) setBorder(b);
        take(ApplyPropertiesToBorderRecord(c.session, SIG_CDBORDERINFO, b, border.c_str(), 0));
        write(b, SIG_CDBORDERINFO, CDBORDERINFO_SIZE);
      }
    }
    const int v = verticalOf(c.img.align);
    // 0 is included on purpose: baseline is a value to write, and only -1 means that align said
    // nothing about it.
    if (!valignDone && v >= 0) writeSmall(SIG_CDVERTICALALIGN, (WORD)v);
    const int f = floatOf(c.img.align);
    const bool spaced = c.img.hspace != nullptr || c.img.vspace != nullptr;
    // A wrapped copy gets its spacing only if no IDNAME record was dealt with before. In a bare
    // copy the source's IDNAME records went through unchanged, so the spacing is added in a record
    // of its own.
    if (wrapped) {
      if (!floatDone && f != 0) writeSmall(SIG_CDFLOAT, (WORD)f);
      if (spaced && !idDone) writeIdName(spacing(), nullptr);
    } else {
      if (spaced) writeIdName(spacing(), nullptr);
      if (!floatDone && f != 0) writeSmall(SIG_CDFLOAT, (WORD)f);
    }
  }
};

/* Row 18: true when the src named an image of the source rich text (and
 * it was written). */
bool sourceImage(Context& c, SWORD* result) {
  trace(c, "Resolved another way");
  // Must live until the copying is done: found and the records after it belong to the body this
  // object may own and free.
  SourceBody source;
  sourceBody(c, &source);
  bodycontext_info* body = source.body;
  if (body == nullptr) return false;
  const char* name = body->item_name != nullptr ? body->item_name : "";
  trace(c, "Looking for graphic record #1");
  record_storage* found = nullptr;
  for (record_storage* r = GetNextCDRecord(body, nullptr); r != nullptr; r = GetNextCDRecord(body, r)) {
    if (r->signature != SIG_CDGRAPHIC && r->signature != SIG_CDBITMAPHEADER) continue;
    const auto* at = static_cast<const recordextra_image*>(RecordExtra(r));
    if (at == nullptr) continue;
    char address[96];
    // The address of a graphic inside the item: item name, segment, and offset in hexadecimal.
    // Item Body, segment 0, offset 0x1A2C gives "Body/0.1a2c?". The question mark closes the
    // number, so offset 0x1A does not match that address.
    snprintf(address, sizeof address, "%.40s/%d.%x?", name, (int)at->segment, (unsigned)at->offset);
    if (strstr(c.img.src, address) != nullptr) {
      found = r;
      break;
    }
  }
  if (debug_level > 2)
    AddInLogMessageText("%s: Resolved another way #4 found=%s", NOERROR, htmlwalk::programName(c.process, c.import),
                        found != nullptr ? "True" : "False");
  while (found != nullptr && found->signature != SIG_CDGRAPHIC) found = GetPreviousCDRecord(body, found);
  // The match may have been a bitmap header, so the loop above went back to the graphic record
  // before it. Without one nothing is written, and resolve makes a reference.
  if (found == nullptr) return false;
  trace(c, "Looking for graphic record #3");
  if (debug_level > 2)
    AddInLogMessageText("%s: Looking for graphic record #4 width=%ld height=%ld", NOERROR,
                        htmlwalk::programName(c.process, c.import), (long)c.img.width, (long)c.img.height);
  cdoutput_info* output = &c.process->output;
  record_storage* before = GetPreviousCDRecord(body, found);
  // The record right before the graphic decides. If it is a BEGIN for a graphic, the source's own
  // envelope is copied; if not, a new one is written around the image.
  Copier copier{c, isBegin(before, SIG_CDGRAPHIC)};
  if (copier.wrapped) {
    copier.copy(before);
    record_storage* r = found;
    for (; r != nullptr && !isEnd(r, SIG_CDGRAPHIC); r = GetNextCDRecord(body, r)) copier.record(r);
    copier.addMissing();
    // The source's END is copied after the additions. If the body ran out before one turned up,
    // the else branch writes an END so that the copied BEGIN is closed.
    if (r != nullptr) copier.copy(r);
    else copier.take(GenerateCDEnd(SIG_CDGRAPHIC, 1, output));
  } else {
    copier.take(GenerateCDBegin(SIG_CDGRAPHIC, 1, output));
    for (record_storage* r = found; r != nullptr && (r == found || !endsBareImage(r)); r = GetNextCDRecord(body, r))
      copier.record(r);
    copier.addMissing();
    copier.take(GenerateCDEnd(SIG_CDGRAPHIC, 1, output));
  }
  if (debug_level > 2)
    AddInLogMessageText("%s: Resolved another way #7 found=%s", NOERROR, htmlwalk::programName(c.process, c.import),
                        "True");
  *result = (SWORD)copier.status;
  return true;
}

/* ---- Reference (row 19) ---- */

/* ImageWidth= and ImageHeight= of the sizes that are set. */
std::string sizeWords(const Image& img) {
  std::string out;
  char word[64];
  // A size of 0 is written too when the document set it explicitly; without the flag it would look
  // like a missing one.
  if (img.width != 0 || img.widthSet) {
    snprintf(word, sizeof word, "ImageWidth='%d' ", (int)img.width);
    out += word;
  }
  if (img.height != 0 || img.heightSet) {
    snprintf(word, sizeof word, "ImageHeight='%d' ", (int)img.height);
    out += word;
  }
  return out;
}

SWORD reference(Context& c) {
  htmlimport_info* import = c.import;
  std::string props;
  char value[QX_PROPERTY_VALUE_MAX + 1];
  // A LoadType= in the import's options is passed on with fresh quotes; otherwise loading is
  // deferred.
  if (import->options != nullptr && ExtractProperty(import->options, "LoadType=", value)) {
    appendQuoted(props, "LoadType", value, sizeof value);
  } else {
    props += "LoadType='Deferred' ";
  }
  // An image without a width inside a table may take the width of its cell. This has to be settled
  // before the class and size words below are made, as they use the result.
  if (import->table_level > 0 && c.img.width == 0) {
    _node* cell = nullptr;
    for (_node* p = c.img.node->parent; p != nullptr; p = p->parent) {
      if (p->name == nullptr) continue;
      if (strcasecmp(p->name, "td") == 0 || strcasecmp(p->name, "th") == 0) {
        cell = p;
        break;
      }
      // Stops at the row or table, so an image outside a cell of its own table does not pick up
      // the width of a cell in an outer one.
      if (strcasecmp(p->name, "tr") == 0 || strcasecmp(p->name, "table") == 0) break;
    }
    if (cell != nullptr) {
      int width = 0;
      const char* attr = FindAttrValuePtr(cell, "width");
      // A percentage says nothing in pixels, so such an attribute is passed over and the cell's
      // inline style is tried.
      if (attr != nullptr && strchr(attr, '%') == nullptr) {
        width = atoi(attr);
      } else {
        DWORD allocated = 0;
        char* css = nullptr;
        _attval* style = FindAttr(cell, "style");
        if (style != nullptr) css = FindStyleValue(cell, "width", &allocated, nullptr, nullptr);
        if (css != nullptr && strchr(css, '%') == nullptr) width = CalculatedSizePixels(import, css, 0);
        if (css != nullptr && allocated) MemFree(css);
      }
      const bool only = cell->first_child == c.img.node && cell->last_child == c.img.node;
      // Taken for narrow cells, or when the image is all the cell holds. A cell of 80 pixels that
      // also holds text gives the image 80; one of 300 with text leaves it unsized, but 300 is
      // used if the image stands alone.
      if (width > 0 && width <= 0xFFFF && (width < 100 || only)) {
        c.img.width = (WORD)width;
        if (c.img.height == 0) {
          c.img.height = (WORD)width;
          props += "ImageHTMLClass='NBase;' ";
        }
      }
    }
  }
  char word[64];
  // The class tells which side is fixed: none gives NBase, only a width of 120 gives WBase120,
  // only a height of 50 gives HBase50. With both sizes known no class is added here; the words
  // from sizeWords suffice.
  if (c.img.width == 0 && c.img.height == 0) {
    props += "ImageHTMLClass='NBase;' ";
  } else if (c.img.height == 0) {
    snprintf(word, sizeof word, "ImageHTMLClass='WBase%d;' ", (int)c.img.width);
    props += word;
  } else if (c.img.width == 0) {
    snprintf(word, sizeof word, "ImageHTMLClass='HBase%d;' ", (int)c.img.height);
    props += word;
  }
  props += sizeWords(c.img);
  props += borderProperties(c, 0);
  if (c.img.hasAlt) {
    props += ' ';
    appendQuoted(props, "AltText", c.img.alt);
  }
  // The address is stored as all text is, in LMBCS.
  const std::string src = URLInLmbcs(c.session, c.img.src, c.import->charset_csid);
  return (SWORD)GenerateStorageLink(STORAGE_LINK_KIND_FILE, src.c_str(), props.c_str(), c.process);
}

/* Row 13's property text. */
std::string attachmentProperties(const Context& c) {
  // Spacing and border go through appendNumber, so a value like "5px" is dropped rather than
  // passed on; the alternate text is quoted.
  std::string props;
  props += sizeWords(c.img);
  if (c.img.hasAlt) appendQuoted(props, "AltText", c.img.alt);
  if (c.img.hspace != nullptr) appendNumber(props, "HSpace", c.img.hspace);
  if (c.img.vspace != nullptr) appendNumber(props, "VSpace", c.img.vspace);
  if (c.img.hasBorder) appendNumber(props, "Border", c.img.borderText);
  return props;
}

/* ---- Resolution ---- */

bool linkOpenInAnchor(const Context& c) {
  // Only a direct parent counts: an image in a span inside the link gives false. in_link must be
  // set too, so an anchor that opened no link does not count.
  _node* parent = c.img.node->parent;
  return c.import->in_link && parent != nullptr && parent->name != nullptr && strcasecmp(parent->name, "a") == 0;
}

// Tries the sources in a fixed order and stops at the first that claims the src. Some rows claim
// it and write nothing on purpose (link icons, an unmatched cid:), so a return of 0 does not prove
// that an image was written. A row whose lookup fails may instead let later rows try, and
// reference() takes what is left.
SWORD resolve(Context& c) {
  htmlimport_info* import = c.import;
  const char* src = c.img.src;
  zipstorage* zip = c.session->internal != nullptr ? c.session->internal->zip : nullptr;

  /* 1: an entry of the open zip archive. */
  if (zip != nullptr && !startsNoCase(src, "http:") && !startsNoCase(src, "https:")) {
    // Web addresses were excluded above, so an archive entry of a similar name cannot take the
    // place of an image on the web.
    zip_item_storage* entry = OmbryFindMatchingZipItem(zip, src, nullptr);
    if (entry != nullptr) {
      // Once an entry matches, the archive is the source: failing to unpack it is an error and no
      // later row is tried.
      if (OmbryUnzipFile(zip, entry, nullptr, 1) != 0 || entry->data == nullptr) return (SWORD)ERR_NOEXIST;
      return writeBytes(c, entry->data, entry->length, kindOfName(src));
    }
  }
  /* 2: a data URL. */
  if (startsNoCase(src, "data:")) {
    const char* media = strstr(src, "image/");
    const char* comma = media != nullptr ? strchr(media, ',') : nullptr;
    // The comma must leave room for a subtype of at least three characters: in "image/gif,AAAA" it
    // stands at 9, which passes. Other data URLs go on to the rows below.
    if (comma != nullptr && comma - media > 8) {
      const char* data = comma + 1;
      const size_t length = strlen(data);
      // Four base64 characters make three bytes; the 4 extra cover an incomplete last group. Ten
      // characters give 10 / 4 * 3 + 4 = 10 bytes. Dividing first keeps the product from
      // overflowing.
      std::unique_ptr<char[]> bytes(new (std::nothrow) char[length / 4 * 3 + 4]);
      if (bytes == nullptr) return (SWORD)ERR_MEMORY;
      const int n = length <= 0x7FFFFFFF ? B64ToBinaryL(data, bytes.get(), (unsigned)length) : 0;
      // Undecodable data is handed on with length 0, so writeBytes logs it and puts the alternate
      // text in its place.
      if (n <= 0) return writeBytes(c, bytes.get(), 0, 0);
      const char* type = media + 6;
      WORD kind = 0;
      // A subtype not listed here leaves 0, and writeBytes goes by the leading bytes instead.
      if (startsNoCase(type, "gif")) kind = IMAGE_TYPE_GIF;
      else if (startsNoCase(type, "jpeg") || startsNoCase(type, "jpg")) kind = IMAGE_TYPE_JPEG;
      else if (startsNoCase(type, "png")) kind = IMAGE_TYPE_PNG;
      return writeBytes(c, bytes.get(), (DWORD)n, kind);
    }
  }
  const bool inAnchor = linkOpenInAnchor(c);
  /* 3: link icons inside a link that shows text of its own. A link whose
   * only content is its icon keeps the icon as an image: without it the
   * link would show nothing and be lost. */
  if (inAnchor && FindNonBlankTextBelow(import->lexer, c.img.node->parent, nullptr, 0) != nullptr) {
    // Returns with nothing written, as the link's own text already stands for it.
    static const char* const kIcons[] = {"icons/doclink.gif", "icons/viewlink.gif", "icons/dblink.gif",
                                         "icons/textlink.gif", "cid:_a_doclink",    "cid:_a_viewlink",
                                         "cid:_a_dblink",      "cid:_a_textlink"};
    for (const char* icon : kIcons)
      if (has(src, icon)) {
        trace(c, "Inside first condition");
        return NOERROR;
      }
  }
  /* 4 and 5: attachment and view icons inside a link. */
  if (inAnchor && has(src, "/icons/fileatt.gif") && import->resolve_local_resources &&
      resourceExists(c, "icons/fileatt.gif")) {
    trace(c, "Inside second condition");
    return writeLocalResource(c, "icons/fileatt.gif");
  }
  if (inAnchor && (has(src, "/icons/fileattsm.gif") || has(src, "/icons/vwicn005.gif")) &&
      import->resolve_local_resources && resourceExists(c, "icons/fileattsm.gif")) {
    trace(c, "Inside third condition");
    // The hotspot has already brought an icon of its own; a second one would show beside it.
    if (import->icon_supplied) return NOERROR;
    return writeLocalResource(c, "icons/fileattsm.gif");
  }
  /* 6: the resource database's path. */
  if (import->resource_db != NULLHANDLE && filled(import->resource_db_path)) {
    const char* at = strstr(src, import->resource_db_path);
    if (at != nullptr) {
      const char* name = at + strlen(import->resource_db_path);
      // Skips the separator after the database path: for the path "res.nsf", "res.nsf/logo.gif"
      // gives "logo.gif". A src ending with the path leaves an empty name, which resourceExists
      // rejects.
      if (*name != '\0') ++name;
      if (resourceExists(c, name)) {
        trace(c, "Inside third and a half condition");
        return writeLocalResource(c, name);
      }
    }
  }
  /* 7: the local resource prefix. */
  if (import->resolve_local_resources && filled(import->resource_prefix)) {
    const char* at = strstr(src, import->resource_prefix);
    if (at != nullptr) {
      // Two names are tried, since a resource's name may include the folder. With the prefix
      // "/img/", the src "/img/a.gif" is looked up as "img/a.gif" first and as "a.gif" second.
      const char* inner = at + 1;
      const char* bare = at + strlen(import->resource_prefix);
      const char* name = resourceExists(c, inner) ? inner : resourceExists(c, bare) ? bare : nullptr;
      if (name != nullptr) {
        trace(c, "Inside fourth condition");
        return writeLocalResource(c, name);
      }
    }
  }
  /* 8: an image resource URL of the base path. */
  if (import->resolve_local_resources && src[0] == '/' && src[1] != '/' && has(src, "OpenImageResource") &&
      filled(import->base_path)) {
    const size_t n = strlen(import->base_path);
    // The base path has to end at a slash, so "/mail/ab/x.gif" does not match the base path
    // "mail/a".
    if (strncasecmp(src + 1, import->base_path, n) == 0 && src[1 + n] == '/') {
      const char* rest = src + 2 + n;
      if (resourceExists(c, rest)) {
        trace(c, "Inside fifth condition");
        return writeLocalResource(c, rest);
      }
    }
  }
  /* 9: an image resource URL by replica. */
  if (strncmp(src, "/__", 3) == 0 && has(src, "OpenImageResource") && strnlen(src, 25) >= 25) {
    const std::string replica = replicaProperty(src + 3);
    if (!replica.empty()) {
      trace(c, "Inside fifth plus condition");
      // The name starts at 24: three characters of "/__", sixteen replica digits and five more,
      // the room of ".nsf/". The check for 25 characters above makes sure there is at least one
      // left for the name.
      return writeResource(c, src + 24, replica.c_str());
    }
  }
  /* 10: an editor's image by Content-ID. */
  if (import->editor_flavour && c.img.hasAlt && strlen(src) > 4 && strncmp(src, "cid:", 4) == 0 &&
      strncmp(c.img.alt.c_str(), src + 4, strlen(src + 4)) == 0) {
    const char* from = strstr(c.img.alt.c_str(), " from __");
    // " from __" takes 8 characters and the replica digits the next 16, so the length asked for
    // keeps from + 8 and its digits inside the alt text.
    if (from != nullptr && strlen(from) > 27) {
      const std::string replica = replicaProperty(from + 8);
      if (!replica.empty()) return writeResource(c, src + 4, replica.c_str(), false);
    }
  }
  /* 11: a local file. */
  const char* base = import->base_path;
  // Both sides must look local: the src by a drive letter or a single leading backslash, and the
  // base path by a drive letter or a backslash. A src with two leading backslashes, or an import
  // whose base path is a web address, goes on to the later rows.
  if (((src[0] != '\0' && src[1] == ':') || (src[0] == '\\' && src[1] != '\\')) &&
      ((base[0] != '\0' && base[1] == ':') || base[0] == '\\')) {
    trace(c, "Inside sixth condition");
    const WORD kind = findNoCase(src, ".gif") ? IMAGE_TYPE_GIF : findNoCase(src, ".png") ? IMAGE_TYPE_PNG
                                                                                         : IMAGE_TYPE_JPEG;
    const std::string border = borderProperties(c, 1);
    return (SWORD)GenerateCDRecordsFromGraphicFile(src, kind, c.process, c.img.width, c.img.height, c.altOrNull(),
                                                   c.alignOrNull(), c.img.hspace, c.img.vspace, c.borderOrNull(),
                                                   border.c_str());
  }
  /* 12: a decoded MIME image of the chunk. */
  OmbryRTChunk* chunk = c.process->chunk;
  mimeimage_info* images = chunk != nullptr && chunk->internal != nullptr ? chunk->internal->mime_images : nullptr;
  // Without MIME images in the chunk a cid: address is not claimed here and goes on down the rows.
  if (startsNoCase(src, "cid:") && images != nullptr) {
    trace(c, "cid condition");
    const char* name = src + 4;
    // The names "_a_doclink" and the like, which have no extension, stand for the link icons of
    // row 3 and not for an image part, so nothing is written.
    if (strncmp(name, "_a_", 3) == 0 && strchr(name, '.') == nullptr) return NOERROR;
    auto same = [&](const char* text) { return text != nullptr && strcasecmp(text, name) == 0; };
    for (mimeimage_info* m = images; m != nullptr; m = m->next)
      if (same(m->content_id) || same(m->second_name) || same(m->file_name))
        return writeBytes(c, reinterpret_cast<const char*>(m->data), m->size, m->kind);
    // A Content-ID that matches no part of the message ends here: it means nothing outside the
    // message, so a reference to it would lead nowhere.
    return NOERROR;
  }
  /* 13: an attachment URL. */
  if (has(src, "$File") && has(src, "?OpenElement") && !has(src, "FieldElemFormat")) {
    // The name runs from after "$File/" to the next slash or the end of the src. Addresses with
    // FieldElemFormat were kept out above because they name images inside rich text, which row 18
    // handles.
    const char* after = strstr(src, "$File/");
    std::string name;
    if (after != nullptr) {
      after += 6;
      const char* slash = strchr(after, '/');
      name.assign(after, slash != nullptr ? (size_t)(slash - after) : strlen(after));
    }
    return (SWORD)GenerateStorageLink(STORAGE_LINK_KIND_URL, name.c_str(), attachmentProperties(c).c_str(),
                                      c.process);
  }
  /* 14: the mail icon of a link. */
  if (import->in_link && !startsNoCase(src, "0/") && has(src, "/M1.")) return NOERROR;
  /* 15: a profile image. */
  const bool picture = has(src, ".gif") || has(src, ".jp");
  const char* zero = strstr(src, "/0/");
  // Counts out "/0/", a 32-character id, a slash and "$File": 3 + 32 + 1 = 36 is where $File
  // starts, and its five characters make 41.
  if (zero != nullptr && strnlen(zero, 41) >= 41 && strncmp(zero + 36, "$File", 5) == 0 && picture &&
      filled(import->base_path)) {
    trace(c, "Resolved as local profile image");
    return profileImage(c, zero);
  }
  /* 16 and 17: image notes of an image view. */
  const char* file = strstr(src, "$File");
  if (filled(import->image_view) && file != nullptr && has(src, import->image_view) && picture) {
    // The resource database goes first when the import has one; otherwise the key is looked up in
    // the database of the item being written.
    if (filled(import->resource_db_path) && import->resource_db != NULLHANDLE) {
      trace(c, "Resolved as local db resource image");
      return viewImage(c, import->resource_db, import->image_view, file, true);
    }
    if (filled(import->base_path)) {
      trace(c, "Resolved as local image");
      return viewImage(c, c.item->database, import->image_view, file, false);
    }
  }
  /* 18: an image of the rich text the HTML was rendered from. */
  if (has(src, "?OpenElement") && has(src, "FieldElemFormat")) {
    SWORD result = NOERROR;
    // False means the rich text holds no such image; the src then falls through to the reference
    // below.
    if (sourceImage(c, &result)) return result;
  }
  /* 19: by reference. */
  return reference(c);
}

/* The areas of the map usemap names. */
SWORD imageMap(Context& c) {
  const char* usemap = c.img.usemap;
  // Only a map of this same document is handled, named by "#name"; a usemap without the leading #
  // is ignored.
  if (usemap == nullptr || usemap[0] != '#' || c.import->document == nullptr) return NOERROR;
  _node* map = FindTagWithAttributeValue(nullptr, c.import->document->first_child, "map", "name", usemap + 1, 0);
  if (map == nullptr) return NOERROR;
  SWORD result = NOERROR;
  const char* options = c.import->options != nullptr ? c.import->options : "";
  char attribute[QX_PROPERTY_VALUE_MAX + 1];
  if (!ExtractProperty(options, "UseForOnClick=", attribute) || attribute[0] == '\0')
    snprintf(attribute, sizeof attribute, "onclick");
  bool first = true;
  // With no insertion point set, the latest record becomes one for the length of the loop, so the
  // areas follow the image just written. The old value, null included, is put back at the end.
  record_storage* saved = c.import->current_record;
  if (c.import->current_record == nullptr) c.import->current_record = c.import->latest_record;
  for (_node* area = map->first_child; area != nullptr; area = area->next) {
    if (area->name == nullptr || strcasecmp(area->name, "area") != 0) continue;
    const char* href = FindAttrValuePtr(area, "href");
    if (href != nullptr) {
      /* The areas follow the image where it stands: in a table cell or a
       * section the insertion point is inside the construct, which the
       * areas and what follows the image must not leave. */
      if (c.session->internal != nullptr) c.session->internal->hotspot_script_kind = 0;
      // Nodes without a name, such as text between the tags, are passed over; otherwise a line
      // break after an area would make it look like the last one.
      _node* next = area->next;
      while (next != nullptr && next->name == nullptr) next = next->next;
      const bool last = !(next != nullptr && strcasecmp(next->name, "area") == 0);
      result = (SWORD)GenerateImageHotspot(FindAttrValuePtr(area, "shape"), FindAttrValuePtr(area, "coords"), href,
                                           FindAttrValuePtr(area, "id"), FindAttrValuePtr(area, "target"),
                                           first ? 1 : 0, last ? 1 : 0, options, (DWORD)strlen(options), c.process);
      // Cleared only by an area that was written, so leading areas without an href do not use up
      // the mark of the first.
      first = false;
    } else {
      const char* script = FindAttrValuePtr(area, attribute);
      if (script != nullptr && c.process->chunk != nullptr &&
          c.process->chunk->RaiseReplaceHTMLScripting(area->name, attribute, "Javascript", script, options) != 0) {
        /* The hook never asks for a script: nothing to set. */
      }
    }
  }
  c.import->current_record = saved;
  return result;
}

}  // namespace

// Reads the element, leaves out what has no usable source, brings the address into the form
// resolve compares with, then writes the image and its map.
SWORD ImportHTMLGraphic(chunkprocess_info* process, htmlimport_info* import, _node* element, WORD) {
  if (process == nullptr || import == nullptr || element == nullptr || import->session == nullptr) return NOERROR;
  // The Context is made first and its Image filled in place, because align may point into the
  // Image itself.
  Context c{process, import, import->session, process->output.item, {}};
  readElement(import, element, &c.img);
  // An image without a source, or whose address runs script, is left out;
  // only an alternate text would be lost unsaid.
  const bool scripted = c.img.src != nullptr && LeaveOutScriptURL(c.img.src, strlen(c.img.src), "image");
  if (c.img.src == nullptr || scripted) {
    // An image left out is logged only if its alt holds more than blanks, as then readable text is
    // lost with it.
    const char* alt = FindAttrValuePtr(element, "alt");
    if (alt != nullptr && alt[strspn(alt, " \t\r\n")] != '\0')
      AddInLogMessageText("%s: HTML import: an image %s is left out, and its alternate text with it", NOERROR,
                          htmlwalk::programName(process, import),
                          scripted ? "whose address runs script" : "without a source");
    return NOERROR;
  }

  // A copy is edited, so the attribute in the parsed tree keeps its value. img.src points into
  // this string from below on, so it must stay alive and unchanged until the function returns.
  std::string src = c.img.src;
  zipstorage* zip = c.session->internal != nullptr ? c.session->internal->zip : nullptr;
  if ((import->editor_flags & HTMLIMPORT_EDITOR_CKEDITOR) && zip == nullptr) {
    // Takes off the leading dots but keeps the last slash: "../../x/a.gif" becomes "/x/a.gif" and
    // "../a.gif" becomes "/a.gif", the rooted form the rows of resolve test for.
    if (src.compare(0, 6, "../../") == 0) src.erase(0, 5);
    else if (src.compare(0, 3, "../") == 0) src.erase(0, 2);
  }
  // Changes the import's base path in place, so later elements see the forward slashes too; the
  // rows compare it with addresses, which use them. With an open archive it is left alone.
  if (zip == nullptr)
    for (char* p = import->base_path; *p != '\0'; ++p)
      if (*p == '\\') *p = '/';
  c.img.src = src.c_str();
  if (debug_level > 2) {
    const char* program = htmlwalk::programName(process, import);
    // The address in the log's set (the page's is UTF-8 or its own), its
    // whole characters within 256 bytes.
    std::string shown = URLInLmbcs(c.session, src, import->charset_csid);
    shown.resize(qxtext::CutBytes(shown, 256));
    AddInLogMessageText("%s: Resolving image address '%s'", NOERROR, program, shown.c_str());
    if (startsNoCase(c.img.src, "cid:")) {
      const bool held = process->chunk != nullptr && process->chunk->internal != nullptr &&
                        process->chunk->internal->mime_images != nullptr;
      AddInLogMessageText(held ? "%s: Possible image packets to match '%s'" : "%s: No image packets to match '%s'",
                          NOERROR, program, shown.c_str());
    }
  }
  SWORD result = resolve(c);
  // The map is handled even when the image failed, so its links are not lost with the picture.
  const SWORD map = imageMap(c);
  // The image's own failure takes precedence; the status of the areas is reported only if the
  // image gave 0.
  if (c.img.usemap != nullptr && c.img.usemap[0] == '#' && result == NOERROR) result = map;
  return result;
}
