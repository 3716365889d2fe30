/*
 * Hotspot generators (hotspots.h).
 */
#include "engine/construct/hotspots.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/construct/attributes.h"
#include "engine/construct/construct_internal.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/construct/lengths.h"
#include "engine/construct/seams.h"
#include "engine/session/attachments.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/scratch_names.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxconstruct::FirstFailure;
using qxconstruct::HandOver;
using qxconstruct::RecordBlock;
using qxconstruct::RecordFits;
using qxconstruct::RefuseTooLong;
using qxconstruct::WriteFontText;

namespace {

// The bytes of a GIF: writeIcon stores them as image type 1 and reads the width and height from
// offsets 6 and 8. Replacing the picture needs no other change as long as it stays a GIF small
// enough for one image segment, because writeIcon declares a segment count of 1.
const BYTE kFileIcon[] = {
#include "engine/construct/file_hotspot_icon.inc"
};

// These are ORed into the caller's flags when a hotspot begin is written. kFlagsAction (0xC)
// contains the bit of kFlagsV4 (0x8) plus 0x4.
constexpr DWORD kFlagsV4 = 0x8;
constexpr DWORD kFlagsAction = 0xC;
constexpr WORD kButtonWrap = 0x0002;
// This mask is wider than the three fit values below it: they cover 0x0E00 together, and the mask
// also clears 0x4000.
constexpr WORD kButtonFitBits = 0x4E00;
constexpr WORD kButtonFitMin = 0x0400, kButtonFitFit = 0x0800, kButtonFitFixed = 0x0200;
constexpr WORD kButtonDefaultWidth = 2880;
constexpr double kTwipsPerInch = 1440.0;
// These limits are in inches. At 1440 twips an inch the largest size becomes 32760 twips, which
// still fits a 16-bit field, even a signed one; the smallest width becomes 360.
constexpr double kWidthMin = 0.25, kWidthMax = 22.75, kHeightMin = 0.167;
constexpr WORD kEventClick = 1;
constexpr WORD kActionFormula = 1, kActionJavaScript = 4;
constexpr WORD kBlobMax = 20000;
constexpr WORD kScriptFormula = 1;
constexpr size_t kPlaceholderSize = 64;
// Byte offsets in the 64-byte placeholder record. The three fonts are 4-byte FONTIDs at 16, 28 and
// 32, and the two colours start at 38 and 44, so the fields do not overlap.
constexpr size_t kPlaceholderType = 4, kPlaceholderFlags = 8, kPlaceholderWidth = 12, kPlaceholderHeight = 14;
constexpr size_t kPlaceholderFont = 16, kPlaceholderSub1 = 28, kPlaceholderSub2 = 32;
constexpr size_t kPlaceholderColor1 = 38, kPlaceholderColor2 = 44;
constexpr DWORD kPlaceholderDefaultFlags = 0x4408, kPlaceholderScrollbars = 0x8;
// Twips again: 5040 is 3.5 inches and 2880 is 2 inches, the defaults that the messages in
// writePlaceholder name. Change a value and its message together.
constexpr WORD kPlaceholderDefaultWidth = 5040, kPlaceholderDefaultHeight = 2880;
constexpr WORD kColorFlagsWhite = 0x5;
constexpr size_t kEditorSize = 64, kEditorFlags = 4, kEditorTextLength = 8;
constexpr DWORD kEditorHasText = 0x1, kEditorActionBar = 0x4;
constexpr size_t kViewSize = 32, kViewFlags = 4;
constexpr DWORD kViewDefaultFlags = 2;
constexpr WORD kHrefNamedType = 3, kHrefNamedClass = 2, kHrefNoteType = 2, kHrefNoteClass = 1;
constexpr size_t kHrefNamedName = 36, kHrefNoteLength = CDRESOURCE_DATA + NOTELINK_SIZE;
// Four WORD counters start here, at offsets 10, 12, 14 and 16; counterOf maps a shape to its own.
constexpr size_t kMapCounters = 10;
constexpr size_t kMapSize = CDMAPELEMENT_NAME;
constexpr WORD kShapeRect = 1, kShapeCircle = 2, kShapePoly = 3, kShapeDefault = 4;
constexpr size_t kUseGraphicMax = 255;

// The text is cut to the size of message1 and passed through "%s", so a percent sign in it is not
// read as a format.
void post(LSXLsiSession* session, const char* text) {
  snprintf(session->message1, sizeof session->message1, "%s", text);
  OmbryPostMessage(session->message1);
}

// The value buffer is overwritten by the lookup, and callers pass the session's message2. A
// property text that is needed later must be copied before the next call; GenerateHotspot does so
// with the target.
bool isYes(const char* properties, const char* name, char* value) {
  return ExtractProperty(properties, name, value) && strcasecmp(value, "Yes") == 0;
}

bool anyOf(WORD type, std::initializer_list<WORD> types) {
  for (WORD t : types)
    if (t == type) return true;
  return false;
}

/* The hotspot data the chunk operation left in the session. */
struct HotspotData {
  // Points into the session's scratch text and owns nothing, so the bytes are valid just until
  // something else is written to that buffer.
  const BYTE* bytes;
  size_t length;
};

// The stored length counts from offset, not from the start of the scratch text, and is cut so that
// the view cannot run past the buffer. GenerateHotspot reads from HOTSPOT_DATA_OFFSET,
// GenerateImageHotspot from 0.
HotspotData hotspotData(LSXLsiSession* session, size_t offset) {
  size_t length = session->scratch_text_length;
  if (length > QX_SCRATCH_TEXT_SIZE - offset) length = QX_SCRATCH_TEXT_SIZE - offset;
  return {reinterpret_cast<const BYTE*>(session->scratch_text) + offset, length};
}

DBHANDLE databaseOf(chunkprocess_info* process) {
  OmbryRTItem* item = process->output.item;
  return item != nullptr ? item->database : NULLHANDLE;
}

/* A hotspot begin in record (room for CD_RECORD_MAX bytes): the data, and
 * with sign its signature (its WORD length and bytes) after the data;
 * recordData is dataLength or one more for a trailing zero byte. */
STATUS writeHotspotBegin(chunkprocess_info* process, BYTE* record, WORD signature, WORD type, DWORD flags,
                         const BYTE* data, size_t dataLength, size_t recordData, bool sign) {
  // Clearing recordData bytes, not dataLength, supplies the trailing zero byte when the caller
  // asks for one more byte than it has data.
  memset(record, 0, HOTSPOTBEGIN_SIZE + recordData);
  size_t length = HOTSPOTBEGIN_SIZE + recordData;
  if (dataLength > 0) memcpy(record + HOTSPOTBEGIN_SIZE, data, dataLength);
  if (sign) {
    // The signature goes after the data, in the room the record has left.
    const size_t at = HOTSPOTBEGIN_SIZE + dataLength;
    // What remains of the largest record after the header, the data and the signature's own length
    // WORD. The signature starts right behind dataLength, so a caller that signs must pass the
    // same value for recordData, as the signing calls here do.
    const DWORD room = (DWORD)(CD_RECORD_MAX - at - sizeof(WORD));
    DWORD signatureLength = 0;
    // The hotspot is signed over its data alone, with the database and note it goes into. If
    // signing fails or gives no bytes, the record keeps its unsigned length and flags and is still
    // written, with no error from this step.
    if (NSFHotSpotSign(databaseOf(process), process->output.note, reinterpret_cast<const char*>(data),
                       (DWORD)dataLength, reinterpret_cast<char*>(record + at + sizeof(WORD)), room,
                       &signatureLength) == NOERROR &&
        signatureLength > 0 && signatureLength <= room) {
      qxbytes::putU16(record, at, (WORD)signatureLength);
      length = at + sizeof(WORD) + signatureLength;
      flags |= HOTSPOT_FLAG_SIGNED;
    }
  }
  qxbytes::putU16(record, CD_SIGNATURE, signature);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)length);
  qxbytes::putU16(record, HOTSPOTBEGIN_TYPE, type);
  qxbytes::putU32(record, HOTSPOTBEGIN_FLAGS, flags);
  // The data length leaves the signature out, although the record length includes it. With 100
  // data bytes and a 60-byte signature this field holds 100, while the record is HOTSPOTBEGIN_SIZE
  // + 162 bytes long.
  qxbytes::putU16(record, HOTSPOTBEGIN_DATALENGTH, (WORD)recordData);
  return HandOver(process, record, signature, length);
}

/* A CDEVENT (with inline action bytes) or its client copy. */
STATUS writeEvent(chunkprocess_info* process, BYTE* record, WORD signature, WORD kind, DWORD actionLength,
                  const BYTE* inline_, size_t inlineLength) {
  // The action length is a separate argument because the action need not be inside the record. For
  // JavaScript the callers pass the script's length with no inline bytes and put the script in a
  // blob part behind the event; for a formula both lengths are the same.
  const size_t length = CDEVENT_SIZE + inlineLength;
  memset(record, 0, length);
  qxbytes::putU16(record, CD_SIGNATURE, signature);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)length);
  qxbytes::putU16(record, CDEVENT_EVENTTYPE, kEventClick);
  qxbytes::putU16(record, CDEVENT_ACTIONTYPE, kind);
  qxbytes::putU32(record, CDEVENT_ACTIONLENGTH, actionLength);
  if (inlineLength > 0) memcpy(record + CDEVENT_SIZE, inline_, inlineLength);
  return HandOver(process, record, signature, length);
}

STATUS writeBlobPart(chunkprocess_info* process, BYTE* record, WORD signature, WORD owner, const BYTE* data,
                     size_t dataLength) {
  // The data is padded to an even size with a zero byte: 7 bytes are stored as 8, and the blob
  // part's length field says 8. The exact length, 7, survives in the action length of the event
  // written before it.
  const size_t even = (dataLength + 1) & ~(size_t)1;
  const size_t length = CDBLOBPART_DATA + even;
  memset(record, 0, length);
  qxbytes::putU16(record, CD_SIGNATURE, signature);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)length);
  qxbytes::putU16(record, CDBLOBPART_OWNERSIG, owner);
  qxbytes::putU16(record, CDBLOBPART_LENGTH, (WORD)even);
  qxbytes::putU16(record, CDBLOBPART_BLOBMAX, kBlobMax);
  if (dataLength > 0) memcpy(record + CDBLOBPART_DATA, data, dataLength);
  return HandOver(process, record, signature, length);
}

// The target is stored by length, without a terminating zero. The caller has already checked that
// the record fits.
STATUS writeTarget(chunkprocess_info* process, BYTE* record, const char* target, size_t length) {
  const size_t total = CDTARGET_SIZE + length;
  memset(record, 0, total);
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDTARGET);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)total);
  qxbytes::putU16(record, CDTARGET_LENGTH, (WORD)length);
  memcpy(record + CDTARGET_SIZE, target, length);
  return HandOver(process, record, SIG_CDTARGET, total);
}

/* The finite number a property value begins with, as atof reads it;
 * false for nan, inf and a text that holds no number. */
bool finiteInches(const char* value, double* inches) {
  char* end = nullptr;
  // strtod stops at the first character that is not part of a number, so "3.5in" gives 3.5. A text
  // without a leading number leaves end at value, and "1e999" overflows to infinity; both are
  // refused.
  const double v = strtod(value, &end);
  if (end == value || !std::isfinite(v)) return false;
  *inches = v;
  return true;
}

/* Inches of a property, clamped, as twips; the messages name the clamp.
 * A value that is no finite number counts as absent: the comparisons of
 * the clamp let a NaN through to a cast it does not fit. */
WORD inchesProperty(LSXLsiSession* session, const char* properties, const char* first, const char* second,
                    double minimum, const char* minimumMessage, const char* maximumMessage,
                    const char* defaultMessage, WORD fallback) {
  char* value = session->message2;
  double inches = 0;
  bool found = false, unread = false;
  // The first name with a readable number wins. With "ButtonWidth=abc" and "Width=3" the first is
  // marked unread, the second gives 3 inches, and the result is 4320 twips without a message.
  for (const char* name : {first, second}) {
    if (name == nullptr || !ExtractProperty(properties, name, value)) continue;
    found = finiteInches(value, &inches);
    if (found) break;
    unread = true;
  }
  // A property that is missing gives the fallback silently; the default message is posted when one
  // was present but could not be read.
  if (!found) {
    if (unread) post(session, defaultMessage);
    return fallback;
  }
  if (inches < minimum) {
    inches = minimum;
    // kWidthMax bounds heights as well as widths, since this function serves both and takes just
    // the minimum as an argument.
    post(session, minimumMessage);
  } else if (inches > kWidthMax) {
    inches = kWidthMax;
    post(session, maximumMessage);
  }
  // The clamp above keeps the product within a WORD, and the cast drops the fraction: a height of
  // 0.167 inches is 240.48 twips and becomes 240.
  return (WORD)(inches * kTwipsPerInch);
}

/* Applies a font text to a FONTID, the working RGB value zeroed first. */
void applyFont(chunkprocess_info* process, const char* fontText, BYTE* fontId) {
  _internal_SESS* internal = process->session->internal;
  internal->override_color = 0;
  // Callers pass the session's message2 as the font text. The copy keeps the text intact should
  // that buffer be reused during the parse.
  const std::string text = fontText;
  // The parse fills the specification and mask arrays that ApplyFontOverride then uses, so the
  // order is fixed. When the text cannot be parsed, the FONTID keeps what the caller put there,
  // whether zeros, the default face and size or a copied font.
  if (ParseFontString(text.c_str(), nullptr, process->output.item, process->font_spec, process->font_mask) !=
      NOERROR)
    return;
  // The session holds the colour flags as a signed word while the override works on a WORD, so
  // they go out through a local and are stored back afterwards.
  WORD colorFlags = (WORD)internal->override_color_flags;
  ApplyFontOverride(fontId, &internal->override_color, &colorFlags, &process->font_spec[0], &process->font_mask[0]);
  internal->override_color_flags = (SWORD)colorFlags;
}

STATUS writeButton(chunkprocess_info* process, BYTE* record, const char* label, size_t labelLength,
                   const char* properties, bool sized) {
  // Without sized, as for JavaScript buttons, the width, wrap and fit properties are not read: the
  // button is 2880 twips wide with zero flags. The font property applies in both cases.
  LSXLsiSession* session = process->session;
  char* value = session->message2;
  const size_t length = CDBUTTON_SIZE + labelLength;
  WORD flags = 0, width = kButtonDefaultWidth;
  if (sized) {
    width = inchesProperty(session, properties, "ButtonWidth=", "Width=", kWidthMin,
                           "TARVO: Minimum button width of 0.25 used.", "TARVO: Maximum button width of 22.75 used.",
                           "TARVO: Default button width of 2 used.", kButtonDefaultWidth);
    // The bit is set by a value other than "YES". An absent property leaves it clear, the same as
    // "YES".
    if (ExtractProperty(properties, "ButtonWrap=", value) && strcasecmp(value, "YES") != 0) flags |= kButtonWrap;
    if (ExtractProperty(properties, "ButtonFit=", value)) {
      flags &= (WORD)~kButtonFitBits;
      // Three letters decide, in either case, so "Fixed" and "fix" are equal. A value that matches
      // none of the three leaves the fit bits zero.
      if (strncasecmp(value, "Min", 3) == 0) {
        flags |= kButtonFitMin;
      } else if (strncasecmp(value, "Fit", 3) == 0) {
        flags |= kButtonFitFit;
      } else if (strncasecmp(value, "Fix", 3) == 0) {
        flags |= kButtonFitFixed;
      }
    }
  }
  memset(record, 0, length);
  // The font goes straight into the record, so this has to come after the memset, which would wipe
  // it.
  if (ExtractProperty(properties, "TextFont=", value)) applyFont(process, value, record + CDBUTTON_FONTID);
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDBUTTON);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)length);
  qxbytes::putU16(record, CDBUTTON_FLAGS, flags);
  qxbytes::putU16(record, CDBUTTON_WIDTH, width);
  if (labelLength > 0) memcpy(record + CDBUTTON_SIZE, label, labelLength);
  return HandOver(process, record, SIG_CDBUTTON, length);
}

STATUS writePlaceholder(chunkprocess_info* process, BYTE* record, WORD type, const char* properties) {
  LSXLsiSession* session = process->session;
  char* value = session->message2;
  memset(record, 0, kPlaceholderSize);
  DWORD flags = kPlaceholderDefaultFlags;
  const WORD width = inchesProperty(session, properties, "Width=", nullptr, kWidthMin,
                                    "TARVO: Minimum embedded control width of 0.25 used.",
                                    "TARVO: Maximum embedded control width of 22.75 used.",
                                    "TARVO: Default embedded control width of 3.5 used.", kPlaceholderDefaultWidth);
  const WORD height = inchesProperty(session, properties, "Height=", nullptr, kHeightMin,
                                     "TARVO: Minimum embedded control height of 0.167 used.",
                                     "TARVO: Maximum embedded control height of 22.75 used.",
                                     "TARVO: Default embedded control height of 2 used.", kPlaceholderDefaultHeight);
  // The default flags contain this bit, and "yes" clears it: 0x4408 becomes 0x4400. Other values,
  // or none, leave it set.
  if (ExtractProperty(properties, "Scrollbars=", value) && strcasecmp(value, "yes") == 0)
    flags &= ~kPlaceholderScrollbars;
  BYTE* font = record + kPlaceholderFont;
  // The default face and size go in first, so that a missing or unparsable TextFont= still leaves
  // a usable font.
  qxbytes::putU8(font, FONTID_FACE, CDTEXT_DEFAULT_FACE);
  qxbytes::putU8(font, FONTID_SIZE, CDTEXT_DEFAULT_SIZE);
  if (ExtractProperty(properties, "TextFont=", value)) applyFont(process, value, font);
  // The fonts cascade: the first sub-font starts as a copy of the text font and the second as a
  // copy of the first, each then changed by its own property. With just TextFont= given, the three
  // are equal; with Sub1Font= added, the second sub-font follows it. Keep this order.
  memcpy(record + kPlaceholderSub1, font, 4);
  if (ExtractProperty(properties, "Sub1Font=", value)) applyFont(process, value, record + kPlaceholderSub1);
  memcpy(record + kPlaceholderSub2, record + kPlaceholderSub1, 4);
  if (ExtractProperty(properties, "Sub2Font=", value)) applyFont(process, value, record + kPlaceholderSub2);
  for (size_t at : {kPlaceholderColor1, kPlaceholderColor2}) {
    qxbytes::putU16(record, at + COLOR_VALUE_FLAGS, kColorFlagsWhite);
    qxbytes::putU8(record, at + COLOR_VALUE_RED, 0xFF);
    qxbytes::putU8(record, at + COLOR_VALUE_GREEN, 0xFF);
    qxbytes::putU8(record, at + COLOR_VALUE_BLUE, 0xFF);
  }
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDPLACEHOLDER);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)kPlaceholderSize);
  qxbytes::putU16(record, kPlaceholderType, type);
  qxbytes::putU32(record, kPlaceholderFlags, flags);
  qxbytes::putU16(record, kPlaceholderWidth, width);
  qxbytes::putU16(record, kPlaceholderHeight, height);
  return HandOver(process, record, SIG_CDPLACEHOLDER, kPlaceholderSize);
}

/* Digits hexadecimal digits of a property, or zero bytes. */
void hexProperty(const char* properties, const char* name, char* value, int digits, BYTE* at) {
  // The value must have exactly the expected number of digits, 32 or 16 here. Otherwise the field
  // is left as it was, which is zero because writeNoteHref clears the record first.
  if (!ExtractProperty(properties, name, value) || (int)strlen(value) != digits) return;
  DWORD w[4] = {};
  // The words are parsed before the first one is stored, so a bad digit near the end cannot leave
  // a half-written identifier.
  for (int i = 0; i < digits / 8; i++)
    if (!qxconstruct::ParseHexWord(value + 8 * i, 8, &w[i])) return;
  // Each 16-digit half is its high DWORD then its low one.
  for (int i = 0; i < digits / 16; i++) {
    // The low DWORD goes first. For 00112233445566778899AABBCCDDEEFF, 0x44556677 is stored at
    // offset 0, 0x00112233 at 4, 0xCCDDEEFF at 8 and 0x8899AABB at 12.
    qxbytes::putU32(at, 8 * i, w[2 * i + 1]);
    qxbytes::putU32(at, 8 * i + 4, w[2 * i]);
  }
}

STATUS writeNoteHref(chunkprocess_info* process, BYTE* record, const char* properties) {
  char* value = process->session->message2;
  memset(record, 0, kHrefNoteLength);
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDRESOURCE_FF71);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)kHrefNoteLength);
  qxbytes::putU32(record, CDRESOURCE_FLAGS, CDRESOURCE_FLAG_NOTELINKINLINE);
  qxbytes::putU16(record, CDRESOURCE_TYPE, kHrefNoteType);
  qxbytes::putU16(record, CDRESOURCE_CLASS, kHrefNoteClass);
  BYTE* link = record + CDRESOURCE_DATA;
  // Each of the three parts is optional here: one that is absent or malformed stays zero, and the
  // link is written all the same.
  hexProperty(properties, "UNID=", value, 32, link + NOTELINK_NOTE);
  hexProperty(properties, "VIEWID=", value, 32, link + NOTELINK_VIEW);
  hexProperty(properties, "REPID=", value, 16, link + NOTELINK_REPLICA);
  return HandOver(process, record, SIG_CDRESOURCE_FF71, kHrefNoteLength);
}

STATUS writeNamedHref(chunkprocess_info* process, BYTE* record, const BYTE* name, size_t length) {
  // The name follows a fixed part of 36 bytes and has no terminating zero; its length is in
  // CDRESOURCE_LENGTH1.
  const size_t total = kHrefNamedName + length;
  memset(record, 0, total);
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDRESOURCE_FF71);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)total);
  qxbytes::putU16(record, CDRESOURCE_TYPE, kHrefNamedType);
  qxbytes::putU16(record, CDRESOURCE_CLASS, kHrefNamedClass);
  qxbytes::putU16(record, CDRESOURCE_LENGTH1, (WORD)length);
  if (length > 0) memcpy(record + kHrefNamedName, name, length);
  return HandOver(process, record, SIG_CDRESOURCE_FF71, total);
}

/* The CDIDNAME of the properties with the prefix "Hotspot", when the
 * applier changed it. */
STATUS writePropertyIdName(chunkprocess_info* process, BYTE* record, const char* properties) {
  // Just the fixed part is set up. The applier gets CD_RECORD_MAX as its room and may lengthen the
  // record, which is why the length to write is read back from the header instead of being
  // computed here.
  memset(record, 0, CDIDNAME_TEXT);
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDIDNAME);
  qxbytes::putU16(record, CD_WORD_LENGTH, CDIDNAME_TEXT);
  if (!ApplyPropertiesToIDNAMERecord(process->session, record, CD_RECORD_MAX, nullptr, "Hotspot", properties,
                                     nullptr))
    return NOERROR;
  return HandOver(process, record, SIG_CDIDNAME, qxbytes::getU16(record, CD_WORD_LENGTH));
}

}  // namespace

// Returns static storage: the caller must not free it. A null length is accepted.
const BYTE* FileHotspotIcon(DWORD* length) {
  if (length != nullptr) *length = sizeof kFileIcon;
  return kFileIcon;
}

/* ------------------------------------------------------------------ GenerateHotspot */

STATUS GenerateHotspot(WORD type, DWORD flags, const char* display, WORD displayLength, const char* properties,
                       WORD, chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  // Forcing the length to 0 for a null display keeps the size checks and the later copies from
  // touching the pointer.
  if (display == nullptr) displayLength = 0;
  if (properties == nullptr) properties = "";
  char* value = session->message2;
  const HotspotData data = hotspotData(session, HOTSPOT_DATA_OFFSET);
  // A formula or script flag takes precedence over the JavaScript flag, so javaScript is true just
  // when neither of the others is set.
  const bool code = (flags & (HOTSPOT_FLAG_FORMULA | HOTSPOT_FLAG_SCRIPT)) != 0;
  const bool javaScript = !code && (flags & HOTSPOT_FLAG_JAVASCRIPT) != 0;
  const bool actionOrButton = type == HOTSPOT_TYPE_ACTION || type == HOTSPOT_TYPE_BUTTON;
  const bool popup = type == HOTSPOT_TYPE_POPUP || type == HOTSPOT_TYPE_MOUSEOVER;
  std::string target;
  const bool hasTarget = ExtractProperty(properties, "Target=", value) != 0;
  // Copied because value is the shared message2 buffer, which the next property lookup overwrites.
  if (hasTarget) target = value;
  const bool html = strstr(properties, "HotspotHTML") != nullptr;

  // Every record sized by the caller's data must fit before the first one.
  bool fits = RecordFits(HOTSPOTBEGIN_SIZE + data.length + 1) && RecordFits(CDBLOBPART_DATA + data.length + 1) &&
              RecordFits(CDEVENT_SIZE);
  // These types put the display text, or the data and target, into records of their own, so those
  // sizes join the test. The common part tests one byte more than the data, which covers both the
  // trailing zero of a subform or view and the even padding of a blob part.
  if (type == HOTSPOT_TYPE_BUTTON) fits = fits && RecordFits(CDBUTTON_SIZE + displayLength);
  if (type == HOTSPOT_TYPE_EMBEDDED_EDITOR) fits = fits && RecordFits(kEditorSize + displayLength);
  if (type == HOTSPOT_TYPE_EMBEDDED_VIEW)
    fits = fits && RecordFits(kHrefNamedName + data.length) && RecordFits(CDTARGET_SIZE + target.size());
  if (!fits) return RefuseTooLong(process);

  // One buffer serves the records of the whole operation. A writer clears the part it needs, fills
  // it and hands it over before the next one starts, so nothing built in it may be kept across a
  // call.
  RecordBlock block(session, QX_SEGMENT_SIZE);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  cdoutput_info* output = &process->output;
  FirstFailure result;

  // Opening.
  const bool opensByType = anyOf(type, {1, 2, 3, 14, 19, 22, 24, 34});
  // Types outside the list get an opening CDBEGIN when a target or the text "HotspotHTML" is among
  // the properties, except the embedded control, which gets none. The last closing branch tests
  // this value so that its CDEND has a partner.
  const bool opened = opensByType || (type != HOTSPOT_TYPE_EMBEDDED_CONTROL && (hasTarget || html));
  if (opened) result.take(GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, output));

  // Resource link.
  if (type == HOTSPOT_TYPE_EMBEDDED_VIEW) {
    // A view's link names the view by the session's hotspot data and has to precede the hotspot
    // begin. Failure here ends the operation at once, unlike the editor's note link below, whose
    // status is just recorded.
    const STATUS st = writeNamedHref(process, r, data.bytes, data.length);
    if (st != NOERROR) return result.take(st);
  } else if (type == HOTSPOT_TYPE_EMBEDDED_EDITOR && ExtractProperty(properties, "UNID=", value)) {
    result.take(writeNoteHref(process, r, properties));
  }

  // Hotspot begin.
  const bool sign = isYes(properties, "Sign=", value);
  // The four branches exclude one another, and the order matters: the first takes formula and
  // script code for its types, the second JavaScript on actions and buttons, the third popups, and
  // the last is left with subforms, views and the like that carry no code.
  if (anyOf(type, {2, 3, 14, 19, 24, 34}) && code) {
    const DWORD added = actionOrButton ? kFlagsAction : kFlagsV4;
    result.take(writeHotspotBegin(process, r, SIG_CDV4HOTSPOTBEGIN, type, flags | added, data.bytes, data.length,
                                  data.length, sign));
    if (type == HOTSPOT_TYPE_ACTION) result.take(WriteFontText(process, nullptr, display, displayLength, false));
    if (type == HOTSPOT_TYPE_BUTTON) result.take(writeButton(process, r, display, displayLength, properties, true));
  } else if (actionOrButton && javaScript) {
    const bool common = isYes(properties, "CommonJavaScript=", value);
    // The begin record carries no data for JavaScript. The script goes into the blob part that
    // follows the event, and the event tells its length, so these records must stay adjacent and
    // in this order.
    result.take(writeHotspotBegin(process, r, SIG_CDV4HOTSPOTBEGIN, type, flags | kFlagsAction, nullptr, 0, 0,
                                  false));
    result.take(writeEvent(process, r, SIG_CDEVENT, kActionJavaScript, (DWORD)data.length, nullptr, 0));
    result.take(writeBlobPart(process, r, SIG_CDBLOBPART, SIG_CDEVENT, data.bytes, data.length));
    if (common) {
      // CommonJavaScript=Yes repeats the event and its script with the client signatures, so the
      // same code is stored twice.
      result.take(writeEvent(process, r, SIG_CDCLIENT_EVENT, kActionJavaScript, (DWORD)data.length, nullptr, 0));
      result.take(writeBlobPart(process, r, SIG_CDCLIENT_BLOBPART, SIG_CDCLIENT_EVENT, data.bytes, data.length));
    }
    if (type == HOTSPOT_TYPE_ACTION) result.take(WriteFontText(process, nullptr, display, displayLength, false));
    if (type == HOTSPOT_TYPE_BUTTON) result.take(writeButton(process, r, display, displayLength, properties, false));
  } else if (popup) {
    const bool formula = (flags & HOTSPOT_FLAG_FORMULA) != 0;
    result.take(writeHotspotBegin(process, r, SIG_CDHOTSPOTBEGIN, type, flags | kFlagsAction, data.bytes,
                                  data.length, data.length, formula && sign));
    // The flag is compared as a whole, so a constant of several bits counts just when they are all
    // set. A computed popup gets a display length of 0, which leaves the fixed display text out.
    const bool computed = formula && (flags & HOTSPOT_FLAG_COMPUTED) == HOTSPOT_FLAG_COMPUTED;
    result.take(WriteFontText(process, nullptr, display, computed ? 0 : displayLength, false));
  } else if (anyOf(type, {14, 19, 24, 34})) {
    // A subform or view keeps its data with a zero byte behind it: the 4 bytes "Main" are declared
    // as 5. The other types in this branch get a begin record without data.
    const bool withData = type == HOTSPOT_TYPE_SUBFORM || type == HOTSPOT_TYPE_EMBEDDED_VIEW;
    result.take(writeHotspotBegin(process, r, SIG_CDV4HOTSPOTBEGIN, type, flags | kFlagsV4, data.bytes,
                                  withData ? data.length : 0, withData ? data.length + 1 : 0, false));
  }

  // Target, placeholder, editor or view: a failure ends the operation.
  if (type == HOTSPOT_TYPE_EMBEDDED_VIEW && !target.empty()) {
    const STATUS st = writeTarget(process, r, target.data(), target.size());
    if (st != NOERROR) return result.take(st);
  }
  // The placeholder reserves the control's size and fonts, and comes before the type's own editor
  // or view record.
  if (anyOf(type, {19, 28, 34})) {
    const STATUS st = writePlaceholder(process, r, type, properties);
    if (st != NOERROR) return result.take(st);
  }
  if (type == HOTSPOT_TYPE_EMBEDDED_EDITOR) {
    const size_t length = kEditorSize + displayLength;
    memset(r, 0, length);
    DWORD editorFlags = displayLength > 0 ? kEditorHasText : 0;
    // The bit needs the property to be present with a value other than "Yes"; leaving the property
    // out does not set it.
    if (ExtractProperty(properties, "HideActionBar=", value) && strcasecmp(value, "Yes") != 0)
      editorFlags |= kEditorActionBar;
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDEMBEDDEDEDITCTL);
    qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
    qxbytes::putU32(r, kEditorFlags, editorFlags);
    qxbytes::putU16(r, kEditorTextLength, displayLength);
    if (displayLength > 0) memcpy(r + kEditorSize, display, displayLength);
    const STATUS st = HandOver(process, r, SIG_CDEMBEDDEDEDITCTL, length);
    if (st != NOERROR) return result.take(st);
  } else if (type == HOTSPOT_TYPE_EMBEDDED_VIEW) {
    memset(r, 0, kViewSize);
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDEMBEDDEDVIEW);
    qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)kViewSize);
    qxbytes::putU32(r, kViewFlags, kViewDefaultFlags);
    const STATUS st = HandOver(process, r, SIG_CDEMBEDDEDVIEW, kViewSize);
    if (st != NOERROR) return result.take(st);
  }

  // The identity record belongs inside the group, so it is written after the hotspot's own records
  // and before the closing ones.
  if (html) result.take(writePropertyIdName(process, r, properties));

  // Closing.
  if (anyOf(type, {2, 3, 14, 19, 24, 28, 34})) {
    result.take(GenerateLinkEnd(process, SIG_CDV4HOTSPOTEND, 0));
  } else if (popup) {
    // A two-byte record: the low byte of the signature, then the record's total length, 2. It ends
    // the popup's begin record, while the CDEND after it closes the surrounding group.
    BYTE end[2] = {(BYTE)SIG_CDHOTSPOTEND, 2};
    result.take(HandOver(process, end, SIG_CDHOTSPOTEND, sizeof end));
    result.take(GenerateCDEnd(SIG_CDV4HOTSPOTEND, 0, output));
  } else if (opened) {
    result.take(GenerateCDEnd(SIG_CDV4HOTSPOTEND, 0, output));
  }
  return result.status;
}

/* ------------------------------------------------------------- GenerateImageHotspot */

namespace {

// Shapes are found by substring, so "rectangle" and "polygon" are recognised. The tests run in
// order and the first match wins; an empty or unknown shape is a rectangle.
WORD shapeOf(const char* shape) {
  if (stristr(shape, "default") != nullptr) return kShapeDefault;
  if (stristr(shape, "rect") != nullptr) return kShapeRect;
  if (stristr(shape, "circle") != nullptr) return kShapeCircle;
  if (stristr(shape, "poly") != nullptr) return kShapePoly;
  return kShapeRect;
}

/* Offset of the map's counter of a shape: default, rectangle, circle,
 * polygon in that order. */
size_t counterOf(WORD shape) {
  // The offsets are 10 for default, 12 for rectangle, 14 for circle and 16 for polygon. An
  // unexpected value falls to the rectangle's counter, in line with shapeOf.
  switch (shape) {
    case kShapeDefault:
      return kMapCounters;
    case kShapeCircle:
      return kMapCounters + 4;
    case kShapePoly:
      return kMapCounters + 6;
    default:
      return kMapCounters + 2;
  }
}

// The length is tested before the element's signature is read from the data, so a record too short
// to name what it brackets simply does not match.
bool mapBracket(const record_storage* node, WORD signature) {
  return node != nullptr && node->signature == signature && node->length >= CDBEGIN_SIZE && node->data != nullptr &&
         qxbytes::getU16(node->data, CDBEGIN_SIGNATURE) == SIG_CDMAPELEMENT;
}


}  // namespace

STATUS GenerateImageHotspot(const char* shape, const char* coordinates, const char* url, const char* id,
                            const char* target, int openMap, int closeMap, const char* properties, DWORD,
                            chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  if (shape == nullptr) shape = "";
  if (properties == nullptr) properties = "";
  // With a redirected output the current record is tracked by the import, not by the process, and
  // the import's second record stands in when the first is null. Without a current record there is
  // no picture to attach the map to, and nothing is written.
  htmlimport_info* import = process->output.redirect;
  record_storage* current = process->current_record;
  if (import != nullptr)
    current = import->current_record != nullptr ? import->current_record : import->second_current_record;
  if (current == nullptr) return ERR_NOT_FOUND;

  const size_t urlLength = url != nullptr ? strlen(url) : 0;
  const size_t idLength = id != nullptr ? strlen(id) : 0;
  const size_t targetLength = target != nullptr ? strlen(target) : 0;
  // A URL takes precedence: the session's formula is considered just when no URL was passed.
  const bool formula = urlLength == 0 && session->internal->hotspot_script_kind == kScriptFormula;
  const HotspotData data = hotspotData(session, 0);
  // The sizes that depend on the caller are checked together here, so an oversized text is refused
  // before the map or the area is opened.
  if (!RecordFits(CDRESOURCE_DATA + urlLength) || !RecordFits(CDIDNAME_TEXT + idLength) ||
      !RecordFits(CDTARGET_SIZE + targetLength) || (formula && !RecordFits(CDEVENT_SIZE + data.length)))
    return RefuseTooLong(process);

  RecordBlock block(session, QX_SEGMENT_SIZE);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  cdoutput_info* output = &process->output;
  FirstFailure result;
  const WORD areaShape = shapeOf(shape);

  // The map: a new one, or the one after the current record again with
  // one more area of the shape.
  bool existing = false;
  // During an import with openMap 0 the area is added to the map already being written, so no map
  // records are produced. Outside an import this step runs whatever openMap says.
  if (!(openMap == 0 && import != nullptr)) {
    // The current record may itself be the end of a map. Then a map exists, but there is nothing
    // after it to copy.
    if (mapBracket(current, SIG_CDEND)) {
      existing = true;
    } else if (!mapBracket(NextReadableRecord(current), SIG_CDBEGIN)) {
      result.take(GenerateCDBegin(SIG_CDMAPELEMENT, 1, output));
      memset(r, 0, kMapSize);
      qxbytes::putU16(r, CD_SIGNATURE, SIG_CDMAPELEMENT);
      qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)kMapSize);
      // The new area's shape starts at 2 and the others at 1. If the first area is a circle, the
      // counters are default 1, rectangle 1, circle 2 and polygon 1; adding another circle later
      // raises 2 to 3 in the copy loop below.
      for (WORD s : {kShapeDefault, kShapeRect, kShapeCircle, kShapePoly})
        qxbytes::putU16(r, counterOf(s), s == areaShape ? 2 : 1);
      result.take(HandOver(process, r, SIG_CDMAPELEMENT, kMapSize));
    } else {
      existing = true;
      // The map's records are sent out again up to its CDEND, which is not copied, so the new area
      // lands inside the map, behind the existing ones.
      for (record_storage* node = NextReadableRecord(current);
           node != nullptr && !mapBracket(node, SIG_CDEND) && NextReadableRecord(node) != nullptr; node = NextReadableRecord(node)) {
        // The lower bound makes sure the four counters (bytes 10 to 17) are there, and the upper
        // one keeps the copy within the buffer. An element outside these bounds is passed on
        // unchanged.
        if (node->signature == SIG_CDMAPELEMENT && node->length >= kMapCounters + 8 && node->length <= CD_RECORD_MAX) {
          // The counter is raised in a copy, so the record in the chain keeps its old value.
          memcpy(r, node->data, node->length);
          const size_t at = counterOf(areaShape);
          qxbytes::putU16(r, at, (WORD)(qxbytes::getU16(r, at) + 1));
          result.take(CopyCDUpdated(reinterpret_cast<const char*>(r), node->signature, node->length, output));
        } else {
          result.take(CopyCDUpdated(node->data, node->signature, node->length, output));
        }
      }
    }
  }

  // The area.
  result.take(GenerateCDBegin(SIG_CDAREAELEMENT, 1, output));
  BYTE coords[AREA_COORDINATES_MAX] = {};
  // A default area covers no outline of its own, so it gets no coordinates and the record ends
  // after its fixed part.
  const WORD coordBytes = areaShape == kShapeDefault ? 0 : ParseCoords(session, shape, coordinates, coords);
  const size_t areaLength = CDAREAELEMENT_SIZE + coordBytes;
  memset(r, 0, areaLength);
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDAREAELEMENT);
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)areaLength);
  qxbytes::putU16(r, CDAREAELEMENT_SHAPE, areaShape);
  char* value = session->message2;
  // atoi gives 0 for a text that does not begin with a number, the same as the cleared field, and
  // the cast keeps the low 16 bits.
  if (ExtractProperty(properties, "TabIndex=", value)) qxbytes::putU16(r, CDAREAELEMENT_TABINDEX, (WORD)atoi(value));
  memcpy(r + CDAREAELEMENT_SIZE, coords, coordBytes);
  result.take(HandOver(process, r, SIG_CDAREAELEMENT, areaLength));

  // Identity.
  if (idLength > 0) {
    const size_t length = CDIDNAME_TEXT + idLength;
    memset(r, 0, length);
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDIDNAME);
    qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
    qxbytes::putU16(r, CDIDNAME_IDLENGTH, (WORD)idLength);
    memcpy(r + CDIDNAME_TEXT, id, idLength);
    result.take(HandOver(process, r, SIG_CDIDNAME, length));
  } else {
    result.take(writePropertyIdName(process, r, properties));
  }

  // Action.
  if (urlLength > 0) {
    const size_t length = CDRESOURCE_DATA + urlLength;
    memset(r, 0, length);
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDRESOURCE);
    qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
    qxbytes::putU16(r, CDRESOURCE_TYPE, CDRESOURCE_TYPE_URL);
    qxbytes::putU16(r, CDRESOURCE_LENGTH1, (WORD)urlLength);
    memcpy(r + CDRESOURCE_DATA, url, urlLength);
    result.take(HandOver(process, r, SIG_CDRESOURCE, length));
  } else if (formula) {
    // Here the formula travels inside the event record, so its length is passed twice and no blob
    // part follows. This is why the size check above adds the data to CDEVENT_SIZE.
    result.take(writeEvent(process, r, SIG_CDEVENT, kActionFormula, (DWORD)data.length, data.bytes, data.length));
    if (isYes(properties, "CommonJavaScript=", value))
      result.take(
          writeEvent(process, r, SIG_CDCLIENT_EVENT, kActionFormula, (DWORD)data.length, data.bytes, data.length));
  }
  if (targetLength > 0) result.take(writeTarget(process, r, target, targetLength));

  result.take(GenerateCDEnd(SIG_CDAREAELEMENT, 1, output));
  // The area is closed unconditionally, but the map's CDEND is written on request and just for a
  // map begun here or for an import. When an existing map was extended outside an import, its own
  // end is relied on.
  if (closeMap && (!existing || import != nullptr)) result.take(GenerateCDEnd(SIG_CDMAPELEMENT, 1, output));
  return result.status;
}

/* -------------------------------------------------------------- GenerateFileHotspot */

namespace {

/* The picture of UseGraphic=: the file imported through its filter into a
 * CD file of a private directory, then appended. */
STATUS importPicture(chunkprocess_info* process, const char* file, const char* module, const char* entry) {
  char directory[sizeof temp_directory + 32];
  // mkdtemp turns the pattern into the name of a new directory that just this user can enter, so
  // the fixed file name inside it cannot collide with another import.
  if (!ScratchPattern(directory, sizeof directory, temp_directory, "qxdir") || mkdtemp(directory) == nullptr)
    return ERR_CREATE;
  const std::string cdFile = std::string(directory) + "/picture.cd";
  OmbryRTItem* item = process->output.item;
  STATUS status = ImportFile(process, file, module, entry, cdFile.c_str(), item != nullptr ? item->ImportNativeImages : 0,
                             item != nullptr ? item->ImportExportFile : nullptr);
  // The append reads the file that the import has just produced, so it runs only after success.
  // The cleanup runs either way, the file before its directory because rmdir refuses one that is
  // not empty, and the status returned is that of the import or the append.
  if (status == NOERROR) status = AppendImportFile(cdFile.c_str(), process);
  unlink(cdFile.c_str());
  rmdir(directory);
  return status;
}

STATUS writeIcon(chunkprocess_info* process, BYTE* r, FirstFailure* result) {
  DWORD size = 0;
  const BYTE* icon = FileHotspotIcon(&size);
  memset(r, 0, CDGRAPHIC_SIZE);
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDGRAPHIC);
  // Graphic and image records carry a 32-bit length, unlike the hotspot records, whose length is a
  // WORD.
  qxbytes::putU32(r, CD_LONG_LENGTH_HOST, CDGRAPHIC_SIZE);
  qxbytes::putU8(r, CDGRAPHIC_VERSION, 2);
  result->take(HandOver(process, r, SIG_CDGRAPHIC, CDGRAPHIC_SIZE));
  memset(r, 0, CDIMAGEHEADER_SIZE);
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDIMAGEHEADER);
  qxbytes::putU32(r, CD_LONG_LENGTH_HOST, CDIMAGEHEADER_SIZE);
  qxbytes::putU16(r, CDIMAGEHEADER_IMAGETYPE, 1);
  // In a GIF the logical screen width and height are little-endian words at bytes 6 and 8, right
  // after the six-byte signature and version.
  qxbytes::putU16(r, CDIMAGEHEADER_WIDTH, qxbytes::getU16(icon, 6));
  qxbytes::putU16(r, CDIMAGEHEADER_HEIGHT, qxbytes::getU16(icon, 8));
  qxbytes::putU32(r, CDIMAGEHEADER_DATASIZE, size);
  qxbytes::putU32(r, CDIMAGEHEADER_SEGCOUNT, 1);
  result->take(HandOver(process, r, SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE));
  // The segment is padded to an even size. For an icon of 341 bytes the data size would stay 341
  // and the segment size would be 342, with a zero byte at the end.
  const DWORD even = (size + 1) & ~1u;
  memset(r, 0, CDIMAGESEGMENT_SIZE + even);
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDIMAGESEGMENT);
  qxbytes::putU32(r, CD_LONG_LENGTH_HOST, CDIMAGESEGMENT_SIZE + even);
  qxbytes::putU16(r, CDIMAGESEGMENT_DATASIZE, (WORD)size);
  qxbytes::putU16(r, CDIMAGESEGMENT_SEGSIZE, (WORD)even);
  memcpy(r + CDIMAGESEGMENT_SIZE, icon, size);
  return result->take(HandOver(process, r, SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE + even));
}

STATUS writeTemplateText(chunkprocess_info* process, const std::string& text) {
  OmbryRTItem* item = process->output.item;
  return GenerateCDText(text.data(), (DWORD)text.size(), item != nullptr ? RTItemTextTemplate(item) : nullptr,
                        &process->output);
}

}  // namespace

STATUS GenerateFileHotspot(const char* path, const char* attachmentName, const char* display, int,
                           const char* properties, chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr || path == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  if (properties == nullptr) properties = "";
  if (attachmentName == nullptr) attachmentName = "";
  if (display == nullptr) {
    // The display name defaults to the last component of the path: "/tmp/report.txt" shows as
    // "report.txt", and a path without a slash is used whole.
    const char* slash = strrchr(path, '/');
    display = slash != nullptr ? slash + 1 : path;
  }
  char* value = session->message2;
  const size_t nameLength = strlen(attachmentName), displayLength = strlen(display);
  // Two zero-terminated names, the attachment's first. "a.txt" with the display "Report" takes 5 +
  // 1 + 6 + 1 = 13 bytes. The test comes before the attachment is made, so a refusal leaves the
  // note without a stray file.
  const size_t dataLength = nameLength + 1 + displayLength + 1;
  if (!RecordFits(HOTSPOTBEGIN_SIZE + dataLength)) return RefuseTooLong(process);

  // The file is attached before the first record is written, so a failed attachment leaves no
  // hotspot that refers to it. AlreadyAttached=Yes skips this, and the caller then vouches for an
  // attachment of that name.
  if (!isYes(properties, "AlreadyAttached=", value)) {
    const STATUS st = NSFNoteAttachFile(process->output.note, ITEM_NAME_ATTACHMENT,
                                        (WORD)strlen(ITEM_NAME_ATTACHMENT), path,
                                        *attachmentName != '\0' ? attachmentName : nullptr, 0);
    if (st != NOERROR) {
      AddInLogMessageText("Failed to attach '%s'", st, path);
      return st;
    }
  }

  RecordBlock block(session, QX_SEGMENT_SIZE);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  cdoutput_info* output = &process->output;
  FirstFailure result;
  result.take(GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, output));

  // The names, built in the scratch text (which holds them: they fit a
  // record).
  BYTE* names = reinterpret_cast<BYTE*>(session->scratch_text);
  // The session's scratch text is overwritten here, so hotspot data left there by an earlier
  // operation is gone afterwards. Copying one byte more than each length brings the terminating
  // zeros along.
  memcpy(names, attachmentName, nameLength + 1);
  memcpy(names + nameLength + 1, display, displayLength + 1);
  result.take(writeHotspotBegin(process, r, SIG_CDHOTSPOTBEGIN, HOTSPOT_TYPE_FILE, kFlagsV4, names, dataLength,
                                dataLength, isYes(properties, "Sign=", value)));

  // The path has a buffer of its own because it is still needed, also for the log message, after
  // lookups and imports that may reuse the session's message buffers.
  char graphic[kUseGraphicMax + 1] = {};
  if (ExtractProperty_s(properties, "UseGraphic=", graphic, kUseGraphicMax)) {
    char module[256] = {}, entry[256] = {};
    if (graphic[0] != '\0' &&
        DetermineImportExportDLL(session, graphic, module, entry, 1, 0, sizeof module, sizeof entry)) {
      const STATUS st = importPicture(process, graphic, module, entry);
      if (st != NOERROR) {
        // The chunk keeps an error it already has; the general one is set just when none was
        // recorded. The caller gets the import's own status.
        if (process->chunk != nullptr && process->chunk->error == 0) process->chunk->error = ENGERR_OPERATION;
        AddInLogMessageText("%s: The picture %s of a file hotspot could not be imported", st, ProductLabel(session),
                            graphic);
        return st;
      }
    }
  } else {
    // Without a UseGraphic= property the built-in icon stands in, followed by " - " and the
    // display name. writeIcon records its failures in result itself, so its return value is not
    // needed.
    writeIcon(process, r, &result);
    result.take(writeTemplateText(process, std::string(" - ") + display));
  }
  if (ExtractProperty(properties, "UseText=", value) && value[0] != '\0')
    result.take(writeTemplateText(process, value));

  // The hotspot end closes the begin record written above; the CDEND then closes the group opened
  // before it. They have to come in this order for the two to nest.
  BYTE end[2] = {(BYTE)SIG_CDHOTSPOTEND, 2};
  result.take(HandOver(process, end, SIG_CDHOTSPOTEND, sizeof end));
  result.take(GenerateCDEnd(SIG_CDV4HOTSPOTEND, 0, output));
  return result.status;
}
