/*
 * Link and popup generators (links.h).
 */
#include "engine/construct/links.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/construct/attributes.h"
#include "engine/construct/construct_internal.h"
#include "engine/construct/generators.h"
#include "engine/construct/seams.h"
#include "html/import/text_import.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "html/cleaner/markweave.h"
#include "engine/session/property_strings.h"
#include "engine/session/selection.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/idtable.h"
#include "platform/nsfdb.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxconstruct::FirstFailure;
using qxconstruct::HandOver;
using qxconstruct::IdNameLength;
using qxconstruct::RecordBlock;
using qxconstruct::RecordFits;
using qxconstruct::RefuseTooLong;
using qxconstruct::WriteFontText;
using qxconstruct::WriteIdName;

// Filled in nesting order: replica at 0, view at 1, note at 2. GenerateLinkBeginFromEventData
// clears it only once it has settled on a document link, so a call that becomes a URL link or
// finds no first string leaves the marks of the call before.
char to_doclink[3] = {};
// This pointer and the next two reach the whole text, while the records may hold less of it:
// usedLength can cut the written copy to the count given in the process's number2, number3 or
// number4.
const char* to_popup = "";
const char* to_hint = "";
const char* to_anchor = "";

namespace {

#define HOTSPOT_TYPE_POPUP 1
#define HOTSPOT_TYPE_MOUSEOVER 22
#define HOTSPOT_TYPE_LINK 11
#define HOTSPOT_TYPE_V5 32
#define HOTSPOT_FLAG_BEGIN 0x4
#define HOTSPOT_FLAG_NOBORDER 0x8
// Holds the no-border bit as well: 0x100008 is 0x100000 with 0x8, so a highlighted popup is also
// borderless without setting HOTSPOT_FLAG_NOBORDER.
#define HOTSPOT_FLAG_HIGHLIGHT 0x100008
#define HOTSPOT_FLAG_URL 0x1000

// format must take exactly one string. The message is built in the session's message1, replacing
// what stood there, and snprintf cuts a long text to that buffer's size.
void post(LSXLsiSession* session, const char* format, const char* text) {
  snprintf(session->message1, sizeof session->message1, format, text != nullptr ? text : "");
  OmbryPostMessage(session->message1);
}

/* A hotspot begin of the given data (dataLength counted in the record's
 * data-length word, record holding recordData bytes of data). */
STATUS writeHotspot(chunkprocess_info* process, WORD signature, WORD type, DWORD flags, const char* data,
                    size_t dataBytes, WORD dataLength, size_t headerLength) {
  // dataBytes sizes the block and the hand-over, while dataLength only goes into the record. The
  // two differ for URL hotspots, which carry padding behind the counted data.
  RecordBlock block(process->session, HOTSPOTBEGIN_SIZE + dataBytes);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  qxbytes::putU16(r, CD_SIGNATURE, signature);
  // The length word is 16 bits, so callers with text of variable length test RecordFits before
  // they come here; a longer record would be cut to its low 16 bits by the cast.
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)headerLength);
  qxbytes::putU16(r, HOTSPOTBEGIN_TYPE, type);
  qxbytes::putU32(r, HOTSPOTBEGIN_FLAGS, flags);
  qxbytes::putU16(r, HOTSPOTBEGIN_DATALENGTH, dataLength);
  // writeV5Begin passes no data at all, so both the count and the pointer are tested before
  // copying.
  if (dataBytes > 0 && data != nullptr) memcpy(r + HOTSPOTBEGIN_SIZE, data, dataBytes);
  return HandOver(process, r, signature, HOTSPOTBEGIN_SIZE + dataBytes);
}

// A hotspot of header only, with a data length of 0. The URL and note-link constructs write it
// directly before their CDRESOURCE, which carries the target.
STATUS writeV5Begin(chunkprocess_info* process) {
  return writeHotspot(process, SIG_CDV5HOTSPOTBEGIN, HOTSPOT_TYPE_V5, HOTSPOT_FLAG_NOBORDER, nullptr, 0, 0,
                      HOTSPOTBEGIN_SIZE);
}

/* A note-link HREF: hint, then file-hint text, the NOTELINK and the anchor. */
STATUS writeNoteLinkHref(chunkprocess_info* process, const std::string& hint, const std::string& fileHint,
                         const BYTE* noteLink, const std::string& anchor) {
  // The sum has to match the four copies below byte for byte. It is also the sum that callers test
  // with RecordFits, so a new part must be added in both places.
  size_t length = CDRESOURCE_DATA + hint.size() + fileHint.size() + NOTELINK_SIZE + anchor.size();
  RecordBlock block(process->session, length);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDRESOURCE);
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
  qxbytes::putU32(r, CDRESOURCE_FLAGS, CDRESOURCE_FLAG_NOTELINKINLINE);
  qxbytes::putU16(r, CDRESOURCE_TYPE, CDRESOURCE_TYPE_NOTELINK);
  qxbytes::putU16(r, CDRESOURCE_CLASS, 1);
  // LENGTH1 counts the anchor alone. The NOTELINK has a fixed size and gets no count, and the
  // texts carry no NULs, so the three counts are all that separates the parts.
  qxbytes::putU16(r, CDRESOURCE_LENGTH1, (WORD)anchor.size());
  qxbytes::putU16(r, CDRESOURCE_SERVERHINT, (WORD)hint.size());
  qxbytes::putU16(r, CDRESOURCE_FILEHINT, (WORD)fileHint.size());
  // Running offset into the variable part; each line below copies one piece and then steps past
  // it. With a hint of 3 and a file hint of 5 characters, the NOTELINK starts at CDRESOURCE_DATA +
  // 8 and the anchor NOTELINK_SIZE bytes later.
  size_t at = CDRESOURCE_DATA;
  memcpy(r + at, hint.data(), hint.size()), at += hint.size();
  memcpy(r + at, fileHint.data(), fileHint.size()), at += fileHint.size();
  memcpy(r + at, noteLink, NOTELINK_SIZE), at += NOTELINK_SIZE;
  memcpy(r + at, anchor.data(), anchor.size());
  return HandOver(process, r, SIG_CDRESOURCE, length);
}

/* The CDLINKEXPORT2: NOTELINK, then the texts as they are given (with their
 * NULs). */
STATUS writeLinkExport(chunkprocess_info* process, const BYTE* noteLink, const std::string& tail) {
  // No count is stored for the single texts, so the NULs inside tail are what divides them.
  // Callers must therefore build tail in the right order and terminate each text themselves.
  size_t length = CDLINKEXPORT2_TEXT + tail.size();
  RecordBlock block(process->session, length);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDLINKEXPORT2);
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
  memcpy(r + CDLINKEXPORT2_NOTELINK, noteLink, NOTELINK_SIZE);
  memcpy(r + CDLINKEXPORT2_TEXT, tail.data(), tail.size());
  return HandOver(process, r, SIG_CDLINKEXPORT2, length);
}

// The one-character string is built by count because appending the literal "\0" would stop at its
// first NUL and add nothing.
std::string withNul(const std::string& text) { return text + std::string(1, '\0'); }

/* The display text of an import's current text node, when the writer feeds
 * an HTML import that stands at one. */
htmlimport_info* importAtText(chunkprocess_info* process) {
  // A result that is not NULL guarantees a current node of type text, so callers pass
  // import->current_node on without testing it again.
  htmlimport_info* import = process->output.redirect;
  if (import == nullptr || import->current_node == nullptr || import->current_node->type != type_text)
    return nullptr;
  return import;
}

void putTimeDate(BYTE* at, const TIMEDATE& td) {
  // Writes 8 bytes, the first DWORD at the lower offset. parseReplica and parseUnid produce the
  // same layout, so identifiers from text and from the database are interchangeable in a NOTELINK.
  qxbytes::putU32(at, 0, td.Innards[0]);
  qxbytes::putU32(at, 4, td.Innards[1]);
}

/* 16 hexadecimal digits: the first 8 the second DWORD, the last 8 the first. */
bool parseReplica(const char* text, BYTE* at) {
  // The caller must have checked for 16 characters, since the second half is read at text + 8.
  // Both halves are parsed before anything is stored: "0123456789ABCDEF" puts 0x89ABCDEF at offset
  // 0 and 0x01234567 at offset 4, while a bad digit leaves the target untouched.
  DWORD high, low;
  if (!qxconstruct::ParseHexWord(text, 8, &high) || !qxconstruct::ParseHexWord(text + 8, 8, &low)) return false;
  qxbytes::putU32(at, 0, low);
  qxbytes::putU32(at, 4, high);
  return true;
}

/* 32 hexadecimal digits, in the order of the file part's second and first
 * DWORD, then the note part's. */
bool parseUnid(const char* text, BYTE* at) {
  // All four words are parsed before the first is stored, so a failure writes nothing. Needs 32
  // characters, which the callers test with strlen.
  DWORD w[4];
  for (int i = 0; i < 4; i++)
    if (!qxconstruct::ParseHexWord(text + 8 * i, 8, &w[i])) return false;
  // Each pair is swapped: digits 1 to 8 go to offset 4, 9 to 16 to offset 0, 17 to 24 to offset 12
  // and 25 to 32 to offset 8.
  qxbytes::putU32(at, 4, w[0]);
  qxbytes::putU32(at, 0, w[1]);
  qxbytes::putU32(at, 12, w[2]);
  qxbytes::putU32(at, 8, w[3]);
  return true;
}

// slot is both limit and result. For a text of 12 characters a slot of 5 gives 5, while 0, a
// negative number or 20 gives 12; the length used is written back, so the process's number fields
// afterwards tell how much of each text was taken.
size_t usedLength(LONG* slot, const char* text) {
  size_t own = strlen(text);
  size_t length = (*slot > 0 && (size_t)*slot < own) ? (size_t)*slot : own;
  *slot = (LONG)length;
  return length;
}

}  // namespace

/* ------------------------------------------------------------------ popups */

STATUS GeneratePopupBeginFromReference(const char* reference, const char* popup, const char* properties,
                                       chunkprocess_info* process, int beginOnly) {
  if (process == nullptr || process->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  if (reference == nullptr) reference = "";
  if (popup == nullptr) popup = "";
  size_t popupLength = strlen(popup);
  // The extra byte is the NUL that goes into the record with the popup text. Testing here, before
  // any message or record, means a refused popup leaves no half-written group.
  if (!RecordFits(HOTSPOTBEGIN_SIZE + popupLength + 1)) return RefuseTooLong(process);
  post(session, "Adding popup text to %s...", reference);

  WORD type = HOTSPOT_TYPE_POPUP;
  DWORD flags = HOTSPOT_FLAG_BEGIN;
  // message2 is the session's shared scratch buffer and the next ExtractProperty overwrites it, so
  // each value is compared before another is fetched.
  char* value = session->message2;
  if (properties != nullptr) {
    if (ExtractProperty(properties, "Hotspot=", value) && strcasecmp(value, "Mouseover") == 0)
      type = HOTSPOT_TYPE_MOUSEOVER;
    // A style other than Highlight or None leaves the flags at HOTSPOT_FLAG_BEGIN alone.
    if (ExtractProperty(properties, "Style=", value)) {
      if (strcasecmp(value, "Highlight") == 0) {
        flags |= HOTSPOT_FLAG_HIGHLIGHT;
      } else if (strcasecmp(value, "None") == 0) {
        flags |= HOTSPOT_FLAG_NOBORDER;
      }
    }
  }
  FirstFailure result;
  result.take(GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, &process->output));
  // Kept apart from result, which may already hold a failure of GenerateCDBegin. Whether display
  // text follows depends on the hotspot record alone.
  STATUS status = writeHotspot(process, SIG_CDHOTSPOTBEGIN, type, flags, popup, popupLength + 1,
                               (WORD)(popupLength + 1), HOTSPOTBEGIN_SIZE + popupLength + 1);
  result.take(status);
  // With beginOnly the hotspot is left open without any visible text, and the caller has to supply
  // both the text and the end.
  if (status != NOERROR || beginOnly) return result.status;
  OmbryRTItem* item = process->output.item;
  const char* font =
      item != nullptr && item->PopUpFont != nullptr && *item->PopUpFont != '\0' ? item->PopUpFont : "+Highlight";
  result.take(WriteFontText(process, font, reference, strlen(reference), false));
  return result.status;
}

STATUS GeneratePopupFromReference(const char* reference, const char* popup, const char* properties,
                                  chunkprocess_info* process) {
  // Passing 0 for beginOnly makes the begin write the reference as display text. If it fails, the
  // hotspot end is not written and the begin's status is returned.
  STATUS status = GeneratePopupBeginFromReference(reference, popup, properties, process, 0);
  if (status != NOERROR) return status;
  return GenerateLinkEnd(process, SIG_CDV4HOTSPOTEND, 0);
}

/* -------------------------------------------------------------------- URLs */

STATUS GenerateURLBeginFromReference(const char* display, DWORD displayLength, const char* url, DWORD urlLength,
                                     chunkprocess_info* process, int noDisplay) {
  if (process == nullptr || process->session == nullptr) return ERR_BAD_ARGUMENT;
  if (url == nullptr) url = "";
  if (display == nullptr) display = "";
  // A length other than 0 lets url be a run inside a longer text that is not terminated there,
  // which is why the code below copies by count and does not search for a NUL.
  if (urlLength == 0) urlLength = (DWORD)strlen(url);
  if (displayLength == 0 && !noDisplay) displayLength = (DWORD)strlen(display);
  if (!RecordFits(CDRESOURCE_DATA + (size_t)urlLength)) return RefuseTooLong(process);
  LSXLsiSession* session = process->session;
  cdoutput_info* output = &process->output;

  FirstFailure result;
  // Failures here are only remembered: the records after this one are still written, and result
  // gives back the first bad status at the end.
  result.take(GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, output));
  result.take(writeV5Begin(process));
  {
    size_t length = CDRESOURCE_DATA + urlLength;
    RecordBlock block(session, length);
    if (!block.ok()) return result.take(ERR_MEMORY);
    BYTE* r = block.data();
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDRESOURCE);
    qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
    qxbytes::putU16(r, CDRESOURCE_TYPE, CDRESOURCE_TYPE_URL);
    // The count is that of the bare URL, without a NUL; the hotspot record further down counts one
    // more.
    qxbytes::putU16(r, CDRESOURCE_LENGTH1, (WORD)urlLength);
    memcpy(r + CDRESOURCE_DATA, url, urlLength);
    result.take(HandOver(process, r, SIG_CDRESOURCE, length));
  }
  std::string data(url, urlLength);
  // Three NULs follow the URL, but the data-length word counts one of them. A URL of 20 characters
  // gives 23 bytes behind the header and a data length of 21, while the record length covers all
  // 23.
  data.append(3, '\0');
  STATUS status =
      writeHotspot(process, SIG_CDV4HOTSPOTBEGIN, HOTSPOT_TYPE_LINK, HOTSPOT_FLAG_URL | HOTSPOT_FLAG_NOBORDER,
                   data.data(), data.size(), (WORD)(urlLength + 1), HOTSPOTBEGIN_SIZE + data.size());
  result.take(status);

  // Tested against the hotspot's own status: an earlier failure held in result does not suppress
  // the display text.
  if (status == NOERROR && !noDisplay) {
    htmlimport_info* import = importAtText(process);
    if (import != nullptr) {
      // When an HTML import stands at a text node, that node supplies the visible text and the
      // display argument is not used.
      status = ImportHTMLText(process, import, import->current_node);
    } else {
      // The font is chosen in three steps: the running import's link_font, then the item's
      // URLFont, then this constant. A NULL or empty setting falls through to the next.
      const char* font = "BLUE +UNDERLINE";
      OmbryRTItem* item = output->item;
      htmlimport_info* running = output->redirect;
      if (running != nullptr && running->link_font != nullptr && *running->link_font != '\0') {
        font = running->link_font;
      } else if (item != nullptr && item->URLFont != nullptr && *item->URLFont != '\0') {
        font = item->URLFont;
      }
      status = WriteFontText(process, font, display, displayLength, true);
    }
    result.take(status);
    // A failed display text also skips the identifier record below.
    if (status != NOERROR) return result.status;
  }

  const char* linkProperties = session->internal->link_properties;
  // The session's link properties lead to a CDIDNAME only when they contain "HTML" in some letter
  // case.
  if (linkProperties != nullptr && stristr(linkProperties, "HTML") != nullptr) {
    // The final size is not known before the properties are applied, so the block takes the
    // largest record the write path accepts, and that same limit is passed on as the room
    // available.
    RecordBlock block(session, CD_RECORD_MAX);
    if (!block.ok()) return result.take(ERR_MEMORY);
    BYTE* r = block.data();
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDIDNAME);
    // Starts as a bare header. The length handed over is read back from this word after
    // ApplyPropertiesToIDNAMERecord has run, and nothing is written when that call returns zero.
    qxbytes::putU16(r, CD_WORD_LENGTH, CDIDNAME_SIZE);
    if (ApplyPropertiesToIDNAMERecord(session, r, CD_RECORD_MAX, nullptr, "", linkProperties, nullptr))
      result.take(HandOver(process, r, SIG_CDIDNAME, qxbytes::getU16(r, CD_WORD_LENGTH)));
  }
  return result.status;
}

STATUS GenerateURLFromReference(const char* display, DWORD displayLength, const char* url, DWORD urlLength,
                                chunkprocess_info* process) {
  // The final 0 asks for the display text; a begin that fails is returned as it is, with no end
  // written.
  STATUS status = GenerateURLBeginFromReference(display, displayLength, url, urlLength, process, 0);
  if (status != NOERROR) return status;
  return GenerateLinkEnd(process, SIG_CDV4HOTSPOTEND, 0);
}

/* ---------------------------------------------------------------- doclinks */

STATUS GenerateLinkBeginFromEventData(const char* display, DWORD displayLength, chunkprocess_info* process, DWORD,
                                      int hotspot) {
  if (process == nullptr || process->session == nullptr || process->chunk == nullptr) return ERR_BAD_ARGUMENT;
  OmbryRTChunk* chunk = process->chunk;
  LSXLsiSession* session = process->session;
  // The slots as used below: 0 replica id or URL, 1 view UNID, 2 note UNID, 3 popup text, 4 server
  // hint, 5 anchor.
  char* const* strings = chunk->event_strings;
  const char* first = strings[0];
  if (first == nullptr || *first == '\0') return ERR_NOT_FOUND;
  // A replica id is hexadecimal digits only, so a colon, slash or dot marks the first string as a
  // URL. The new kind is stored in the chunk, where GenerateLinkFromEventData reads it to decide
  // on the hotspot end. Without display text the kind stays as it was.
  if (display != nullptr && *display != '\0' && strpbrk(first, ":/.") != nullptr) chunk->link_kind = LINK_KIND_URL;
  // The hotspot flag is passed on as noDisplay, so a caller that asks for an open hotspot puts its
  // own content into the URL link.
  if (chunk->link_kind == LINK_KIND_URL)
    return GenerateURLBeginFromReference(display, displayLength, first, 0, process, hotspot);

  memset(to_doclink, 0, sizeof to_doclink);
  // The NOTELINK is built in the session's link_event and not in a local, so it is still there
  // after the return. It is cleared first because parts without an identifier must read as zero.
  BYTE* noteLink = session->internal->link_event;
  memset(noteLink, 0, NOTELINK_SIZE);
  /* An identifier that is not all hexadecimal counts as one of the wrong
   * length. */
  if (strlen(first) != 16 || !parseReplica(first, noteLink + NOTELINK_REPLICA)) return ERR_GENERAL;
  to_doclink[0] = 'Y';
  // Counts how deep the link reaches: 1 database, 2 view, 3 note. The anchor is accepted only at
  // 3.
  int stage = 1;
  const char* view = strings[1];
  if (view != nullptr && *view != '\0') {
    // Reached by any view string that is not empty, even one that does not parse. Such a view
    // stays zero and the link is still written; only a bad replica id makes the call fail.
    stage = 2;
    if (strlen(view) == 32 && parseUnid(view, noteLink + NOTELINK_VIEW)) {
      to_doclink[1] = 'Y';
    } else {
      memset(noteLink + NOTELINK_VIEW, 0, 16);
    }
    // The note is looked at only inside the view branch: without a view string a note UNID is
    // ignored and the link opens the database.
    const char* note = strings[2];
    if (note != nullptr && strlen(note) == 32) {
      if (parseUnid(note, noteLink + NOTELINK_NOTE)) {
        to_doclink[2] = 'Y';
        stage = 3;
      } else {
        memset(noteLink + NOTELINK_NOTE, 0, 16);
      }
    }
  }
  const char* popupText = strings[3] != nullptr && *strings[3] != '\0' ? strings[3] : DOCLINK_DEFAULT_POPUP;
  const char* hintText = strings[4];
  // Only the first six characters are compared, in either case, so a longer text beginning with
  // *NONE* also counts as no hint.
  if (hintText == nullptr || *hintText == '\0' || strncasecmp(hintText, "*NONE*", 6) == 0) hintText = "";
  const char* anchorText = stage == 3 && strings[5] != nullptr ? strings[5] : "";
  to_popup = popupText, to_hint = hintText, to_anchor = anchorText;
  // number2, number3 and number4 limit popup, hint and anchor in turn and receive the lengths
  // used. With number2 at 5 and a popup of 12 characters, 5 are written while to_popup still
  // points at all 12.
  std::string popup(popupText, usedLength(&process->number2, popupText));
  std::string hint(hintText, usedLength(&process->number3, hintText));
  std::string anchor(anchorText, usedLength(&process->number4, anchorText));

  // An icon link without the hotspot flag opens nothing and gets only the CDLINKEXPORT2 group.
  bool opens = chunk->link_kind == LINK_KIND_TEXT || hotspot;
  size_t hrefLength = CDRESOURCE_DATA + popup.size() + hint.size() + NOTELINK_SIZE + anchor.size();
  // Mirrors the tail built below: popup and hint each with a NUL, the anchor with one only if
  // present. A popup of 4, no hint and an anchor of 3 characters take 5 + 1 + 4 = 10 bytes.
  size_t exportLength =
      CDLINKEXPORT2_TEXT + popup.size() + 1 + hint.size() + 1 + anchor.size() + (anchor.empty() ? 0 : 1);
  // Both records are tested before the first is written; the HREF counts only when a hotspot is
  // opened.
  if ((opens && !RecordFits(hrefLength)) || !RecordFits(exportLength)) return RefuseTooLong(process);

  cdoutput_info* output = &process->output;
  STATUS status;
  if (opens) {
    GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, output);
    if ((status = writeV5Begin(process)) != NOERROR) return status;
    // The popup text goes into the file-hint place of the HREF, behind the server hint. It also
    // appears as hotspot data and in the export record below.
    if ((status = writeNoteLinkHref(process, hint, popup, noteLink, anchor)) != NOERROR) return status;
    std::string data = withNul(popup);
    status = writeHotspot(process, SIG_CDV4HOTSPOTBEGIN, HOTSPOT_TYPE_LINK, HOTSPOT_FLAG_NOBORDER, data.data(),
                          data.size(), (WORD)data.size(), HOTSPOTBEGIN_SIZE + data.size());
    if (status != NOERROR) return status;
  }
  FirstFailure result;
  result.take(GenerateCDBegin(SIG_CDLINKEXPORT2, 0, output));
  // The hint keeps its NUL even when it is empty, so a reader counting strings still finds the
  // anchor in third place.
  std::string tail = withNul(popup) + withNul(hint) + anchor;
  if (!anchor.empty()) tail.push_back('\0');
  status = writeLinkExport(process, noteLink, tail);
  if (status != NOERROR) return result.take(status);
  result.take(GenerateCDEnd(SIG_CDLINKEXPORT2, 0, output));

  // With the hotspot flag set the visible content is left to the caller, as in the URL case.
  if (chunk->link_kind == LINK_KIND_TEXT && !hotspot) {
    htmlimport_info* import = importAtText(process);
    if (import != nullptr) {
      result.take(ImportHTMLText(process, import, import->current_node));
    } else {
      OmbryRTItem* item = output->item;
      const char* font = item != nullptr && item->HyperlinkFont != nullptr && *item->HyperlinkFont != '\0'
                             ? item->HyperlinkFont
                             : "BLUE +UNDERLINE";
      if (display == nullptr) display = "";
      size_t length = displayLength != 0 ? displayLength : strlen(display);
      result.take(WriteFontText(process, font, display, length, false));
    }
  }
  return result.status;
}

STATUS GenerateLinkFromEventData(const char* display, DWORD displayLength, chunkprocess_info* process, int hotspot) {
  // Runs before the chunk's link kind is read, because the begin may turn the kind into
  // LINK_KIND_URL.
  STATUS status = GenerateLinkBeginFromEventData(display, displayLength, process, 0, hotspot);
  if (status != NOERROR) return status;
  /* The end goes exactly where the begin opened a hotspot. */
  WORD kind = process->chunk->link_kind;
  if (kind == LINK_KIND_URL || kind == LINK_KIND_TEXT || hotspot)
    return GenerateLinkEnd(process, SIG_CDV4HOTSPOTEND, 0);
  return NOERROR;
}

/* -------------------------------------------------------- hypertext links */

namespace {

// Replica and view come from the session's link database fields, only the note part from oid. File
// goes first and Note 8 bytes later in both UNIDs, the order parseUnid uses for text.
void linkDatabaseNoteLink(_internal_SESS* internal, const ORIGINATORID& oid, BYTE* noteLink) {
  memset(noteLink, 0, NOTELINK_SIZE);
  putTimeDate(noteLink + NOTELINK_REPLICA, internal->link_db_replica.ID);
  putTimeDate(noteLink + NOTELINK_VIEW, internal->link_view_oid.File);
  putTimeDate(noteLink + NOTELINK_VIEW + 8, internal->link_view_oid.Note);
  putTimeDate(noteLink + NOTELINK_NOTE, oid.File);
  putTimeDate(noteLink + NOTELINK_NOTE + 8, oid.Note);
}

/* The texts of a hypertext link's CDIDNAME, from ID=, Class=, Style=,
 * Title=, Other= and Name=. */
void linkIdNameTexts(chunkprocess_info* process, const char* properties, const std::string& matched,
                     const std::string& display, std::string texts[HTML_PROPERTY_COUNT]) {
  // The order is fixed: the tests below address Class as 1 and Title as 3, and WriteIdName
  // receives the array by position.
  static const char* const names[HTML_PROPERTY_COUNT] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
  char* value = process->session->message2;
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++) {
    if (!ExtractProperty(properties, names[i], value)) continue;
    texts[i] = value;
  }
  // The whole class must be exactly "WikiLink$3". With text2 as "abc" it becomes "WikiLinkabc",
  // without text2 plain "WikiLink".
  if (texts[1] == "WikiLink$3") texts[1] = std::string("WikiLink") + (process->text2 != nullptr ? process->text2 : "");
  // Only a title consisting of nothing but "$1" or "$2" is replaced; "See $1" is kept as it
  // stands.
  if (texts[3] == "$1") {
    texts[3] = matched;
  } else if (texts[3] == "$2") {
    texts[3] = display;
  }
}

}  // namespace

STATUS GenerateHyperlinksFromNoteID(const char* matched, const char* display, NOTEID noteId, const char* properties,
                                    chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  _internal_SESS* internal = session->internal;
  if (matched == nullptr) matched = "";
  ORIGINATORID oid{};
  // Read before anything is written, so a note whose information cannot be read ends the call with
  // no trace in the output.
  STATUS status = NSFDbGetNoteInfo(internal->link_db, noteId, &oid, nullptr, nullptr);
  if (status != NOERROR) return status;

  // Decides between two forms. With properties the link is wrapped in a begin and end group and
  // gets a V5 hotspot, an HREF and a CDIDNAME; without them it is hotspot, export record, text and
  // end.
  bool withProperties = properties != nullptr && *properties != '\0';
  std::string matchedText(matched);
  std::string text = display != nullptr && *display != '\0' ? std::string(display) : matchedText;
  std::string anchor;
  if (withProperties && ExtractProperty(properties, "Anchor=", session->message2)) anchor = session->message2;
  size_t exportLength = CDLINKEXPORT2_TEXT + text.size() + 1 + (anchor.empty() ? 0 : anchor.size() + 1);
  std::string idTexts[HTML_PROPERTY_COUNT];
  // Has to run before the length test, because replacing "$1", "$2" or "WikiLink$3" changes the
  // size of the CDIDNAME.
  if (withProperties) linkIdNameTexts(process, properties, matchedText, text, idTexts);
  if (!RecordFits(IdNameLength(idTexts)) ||
      !RecordFits(CDRESOURCE_DATA + text.size() + NOTELINK_SIZE + anchor.size()) || !RecordFits(exportLength) ||
      !RecordFits(HOTSPOTBEGIN_SIZE + matchedText.size() + 1))
    return RefuseTooLong(process);
  if (!GlobalSuppressMessages) post(session, "Adding hypertext link to %s...", matched);

  BYTE noteLink[NOTELINK_SIZE];
  linkDatabaseNoteLink(internal, oid, noteLink);
  cdoutput_info* output = &process->output;
  if (withProperties) {
    if ((status = GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, output)) != NOERROR) return status;
    if ((status = writeV5Begin(process)) != NOERROR) return status;
    if ((status = writeNoteLinkHref(process, "", text, noteLink, anchor)) != NOERROR) return status;
  }
  // The hotspot carries the matched text, which is also what the reader sees; the display text, or
  // the matched text in its absence, travels in the HREF and the export record.
  std::string data = withNul(matchedText);
  status = writeHotspot(process, SIG_CDV4HOTSPOTBEGIN, HOTSPOT_TYPE_LINK, HOTSPOT_FLAG_NOBORDER, data.data(),
                        data.size(), (WORD)data.size(), HOTSPOTBEGIN_SIZE + data.size());
  if (status != NOERROR) return status;
  std::string tail = withNul(text);
  if (!anchor.empty()) tail += withNul(anchor);
  if ((status = writeLinkExport(process, noteLink, tail)) != NOERROR) return status;
  if ((status = WriteFontText(process, nullptr, matched, matchedText.size(), false)) != NOERROR) return status;
  if (withProperties && (status = WriteIdName(process, idTexts)) != NOERROR) return status;
  // A record with byte-sized header fields: the low byte of the signature, then its full length of
  // 2.
  BYTE end[2] = {(BYTE)SIG_CDV4HOTSPOTEND, 2};
  if ((status = CopyCDUpdated(reinterpret_cast<const char*>(end), SIG_CDV4HOTSPOTEND, 2, output)) != NOERROR)
    return status;
  if (withProperties) return GenerateCDEnd(SIG_CDV4HOTSPOTEND, 0, output);
  return NOERROR;
}

STATUS GenerateHyperlinksFromReference(const char* viewName, const char* matched, const char* display,
                                       chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  _internal_SESS* internal = session->internal;
  if (matched == nullptr) matched = "";
  std::string matchedText(matched);
  std::string text = display != nullptr && *display != '\0' ? std::string(display) : matchedText;
  // One test serves all rows, since the links differ only in their NOTELINK, which has a fixed
  // size.
  if (!RecordFits(CDLINKEXPORT2_TEXT + text.size() + 1) || !RecordFits(HOTSPOTBEGIN_SIZE + matchedText.size() + 1))
    return RefuseTooLong(process);
  DHANDLE table = NULLHANDLE;
  // On success the table belongs to this function and is destroyed below; a failure returns before
  // the scan.
  STATUS status = ViewSelection(session, internal->link_db, viewName, matched, nullptr, &table, FALSE);
  if (status != NOERROR) return status;
  cdoutput_info* output = &process->output;
  DWORD noteId;
  for (BOOL first = TRUE; IDScan(table, first, &noteId); first = FALSE) {
    ORIGINATORID oid{};
    // A row whose note cannot be read is skipped without touching status, so the other links are
    // still written.
    if (NSFDbGetNoteInfo(internal->link_db, noteId, &oid, nullptr, nullptr) != NOERROR) continue;
    if (!GlobalSuppressMessages) post(session, "Adding hypertext link to %s...", matched);
    BYTE noteLink[NOTELINK_SIZE];
    linkDatabaseNoteLink(internal, oid, noteLink);
    std::string data = withNul(matchedText);
    status = writeHotspot(process, SIG_CDV4HOTSPOTBEGIN, HOTSPOT_TYPE_LINK, HOTSPOT_FLAG_NOBORDER, data.data(),
                          data.size(), (WORD)data.size(), HOTSPOTBEGIN_SIZE + data.size());
    if (status == NOERROR) status = writeLinkExport(process, noteLink, withNul(text));
    if (status == NOERROR) status = WriteFontText(process, nullptr, matched, matchedText.size(), false);
    if (status == NOERROR) {
      BYTE end[2] = {(BYTE)SIG_CDV4HOTSPOTEND, 2};
      status = CopyCDUpdated(reinterpret_cast<const char*>(end), SIG_CDV4HOTSPOTEND, 2, output);
    }
    // Leaves the loop and does not return, so that the table is still destroyed. With no matching
    // row the status is the NOERROR of ViewSelection.
    if (status != NOERROR) break;
  }
  IDDestroyTable(table);
  return status;
}
