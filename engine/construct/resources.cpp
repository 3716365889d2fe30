/*
 * Image resource references and storage links (resources.h).
 */
#include "engine/construct/resources.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/construct/attributes.h"
#include "engine/construct/colors.h"
#include "engine/construct/construct_internal.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/construct/seams.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxconstruct::FirstFailure;
using qxconstruct::HandOver;
using qxconstruct::IdNameLength;
using qxconstruct::QuotedAttribute;
using qxconstruct::RecordBlock;
using qxconstruct::RecordFits;
using qxconstruct::RefuseTooLong;
using qxconstruct::WriteIdName;

namespace {

#define GRAPHIC_FLAG_PIXELS 0x01
#define GRAPHIC_FLAG_FLOAT 0x02
#define GRAPHIC_VERSION 2
#define IMAGE_TYPE_GIF 1
#define IMAGE_TYPE_JPEG 2
#define IMAGE_DEFAULT_SIZE 100
#define RESOURCE_CLASS_FILE 8
#define RESOURCE_TYPE_STORAGE 6
// Room for the two DWORDs of a replica id in front of the resource name.
#define REPLICA_SLOT 8
// Agrees with the place of "TILE" in the list of repeat modes in GenerateResource: index 3 plus 1.
#define CELL_REPEAT_TILE 4
#define STORAGE_TYPE_FILE 4
#define STORAGE_TYPE_URL 1

// Both texts must be given; an empty text matches no prefix used here. "wrap_float_left" begins
// with both "WRAP" and "WRAP_FLOAT_LEFT", so callers test for the exceptions and longer names as
// well.
bool beginsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

/* A whole number of a text held to a WORD. */
WORD wordOf(const char* text) {
  // strtol stops at the first character that is not a digit and gives 0 when there is none:
  // "120px" gives 120, "abc" 0, "-5" 0 and "70000" 65535.
  long value = strtol(text, nullptr, 10);
  if (value < 0) return 0;
  return value > 65535 ? 65535 : (WORD)value;
}

// Serves CDFLOAT and CDVERTICALALIGN alike, writing both through the CDFLOAT offsets: a signature
// byte, a length byte and one word.
STATUS writeSmall(chunkprocess_info* process, BYTE signature, WORD value) {
  BYTE record[CDFLOAT_SIZE] = {};
  qxbytes::putU8(record, CD_SIGNATURE, signature);
  qxbytes::putU8(record, CD_BYTE_LENGTH, CDFLOAT_SIZE);
  qxbytes::putU16(record, CDFLOAT_VALUE, value);
  return HandOver(process, record, signature, CDFLOAT_SIZE);
}

// For records whose length is a DWORD. The caller fills in the other fields first, and record must
// hold at least length bytes.
STATUS writeLong(chunkprocess_info* process, BYTE* record, WORD signature, DWORD length) {
  qxbytes::putU16(record, CD_SIGNATURE, signature);
  qxbytes::putU32(record, CD_LONG_LENGTH_HOST, length);
  return HandOver(process, record, signature, length);
}

// Fields not named here stay zero from the initializer. A width or height of 0 is written as
// given; the default size is applied only in the image or bitmap header that follows.
STATUS writeGraphic(chunkprocess_info* process, WORD width, WORD height, BYTE flags) {
  BYTE record[CDGRAPHIC_SIZE] = {};
  qxbytes::putU16(record, CDGRAPHIC_DESTWIDTH, width);
  qxbytes::putU16(record, CDGRAPHIC_DESTHEIGHT, height);
  qxbytes::putU8(record, CDGRAPHIC_VERSION, GRAPHIC_VERSION);
  qxbytes::putU8(record, CDGRAPHIC_FLAGS, flags);
  return writeLong(process, record, SIG_CDGRAPHIC, CDGRAPHIC_SIZE);
}

/* pad: hand the record over at an even length (a storage link's alternate
 * text and caption go at their own length; the writer pads them). */
STATUS writeAltText(chunkprocess_info* process, const std::string& text, bool pad) {
  // The text is stored without a NUL, its count in CDALTTEXT_LENGTH. Callers have tested this same
  // sum with RecordFits, so it fits the 16-bit length word.
  size_t length = CDALTTEXT_TEXT + text.size();
  RecordBlock block(process->session, length);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDALTTEXT);
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
  qxbytes::putU16(r, CDALTTEXT_LENGTH, (WORD)text.size());
  memcpy(r + CDALTTEXT_TEXT, text.data(), text.size());
  if (!pad) return CopyCDUpdated(reinterpret_cast<const char*>(r), SIG_CDALTTEXT, (DWORD)length, &process->output);
  return HandOver(process, r, SIG_CDALTTEXT, length);
}

/* A caption in its default font and colour, or in CaptionFont=. */
STATUS writeCaption(chunkprocess_info* process, const std::string& text, const char* properties, bool pad) {
  LSXLsiSession* session = process->session;
  _internal_SESS* internal = session->internal;
  size_t length = CDCAPTION_TEXT + text.size();
  RecordBlock block(session, length);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDCAPTION);
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
  qxbytes::putU16(r, CDCAPTION_LENGTH, (WORD)text.size());
  char* value = session->message2;
  // Only a value beginning with "Center" sets the position; for other values this function leaves
  // the field alone.
  if (ExtractProperty(properties, "CaptionPosition=", value)) {
    if (beginsNoCase(value, "Center")) qxbytes::putU8(r, CDCAPTION_POSITION, 1);
  }
  BYTE* font = r + CDCAPTION_FONTID;
  qxbytes::putU8(font, FONTID_SIZE, 10);
  // The system colour holds until a CaptionFont= has been parsed successfully; a font text that
  // does not parse leaves the caption in its default look.
  qxbytes::putU16(r, CDCAPTION_COLOR + COLOR_VALUE_FLAGS, COLOR_VALUE_FLAG_SYSTEM);
  if (ExtractProperty(properties, "CaptionFont=", value)) {
    // Copied out first, because value is the session's shared message2 buffer.
    std::string fontText = value;
    if (ParseFontString(fontText.c_str(), nullptr, process->output.item, process->font_spec, process->font_mask) ==
        NOERROR) {
      // The session keeps the flags as a signed word while the override call works through a WORD,
      // so they pass through a local and are stored back afterwards.
      WORD colorFlags = (WORD)internal->override_color_flags;
      ApplyFontOverride(font, &internal->override_color, &colorFlags, &process->font_spec[0], &process->font_mask[0]);
      internal->override_color_flags = (SWORD)colorFlags;
      BYTE index = qxbytes::getU8(font, FONTID_COLOR);
      // The palette colour is used only when the override colour is 0, so an explicit colour wins.
      // Since 0 is also the value of black, a black override counts as unset here. The looked-up
      // colour stays in the session.
      if (index < 16 && internal->override_color == 0) internal->override_color = RGB_TABLE[index];
      DWORD rgb = internal->override_color;
      qxbytes::putU16(r, CDCAPTION_COLOR + COLOR_VALUE_FLAGS, COLOR_VALUE_FLAG_RGB);
      // Red is the lowest byte: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF.
      qxbytes::putU8(r, CDCAPTION_COLOR + COLOR_VALUE_RED, (BYTE)(rgb & 0xFF));
      qxbytes::putU8(r, CDCAPTION_COLOR + COLOR_VALUE_GREEN, (BYTE)((rgb >> 8) & 0xFF));
      qxbytes::putU8(r, CDCAPTION_COLOR + COLOR_VALUE_BLUE, (BYTE)((rgb >> 16) & 0xFF));
    }
  }
  memcpy(r + CDCAPTION_TEXT, text.data(), text.size());
  if (!pad) return CopyCDUpdated(reinterpret_cast<const char*>(r), SIG_CDCAPTION, (DWORD)length, &process->output);
  return HandOver(process, r, SIG_CDCAPTION, length);
}

/* CDFLOAT or CDVERTICALALIGN for an alignment or wrap text. loose also
 * takes "left", "right", "top", "middle" and "bottom" (an image's own
 * alignment). Nothing for other texts. */
STATUS writePlacement(chunkprocess_info* process, const char* value, bool loose, bool* wrote) {
  *wrote = false;
  if (value == nullptr || *value == '\0') return NOERROR;
  bool leftRight = loose && (strcasecmp(value, "left") == 0 || strcasecmp(value, "right") == 0);
  // WRAP_AROUND is left out here because it is written as a vertical alignment further down.
  if (leftRight || (beginsNoCase(value, "WRAP") && !beginsNoCase(value, "WRAP_AROUND"))) {
    // Stays 0 for a wrap text that names neither side, such as plain "WRAP"; the CDFLOAT is
    // written all the same.
    WORD side = 0;
    if (beginsNoCase(value, "WRAP_FLOAT_LEFT") || (loose && strcasecmp(value, "left") == 0)) {
      side = 1;
    } else if (beginsNoCase(value, "WRAP_FLOAT_RIGHT") || (loose && strcasecmp(value, "right") == 0)) {
      side = 2;
    }
    *wrote = true;
    return writeSmall(process, (BYTE)SIG_CDFLOAT, side);
  }
  // Finds the word at any place and in any letter case, but only for loose callers: "texttop"
  // counts as top and "absmiddle" as middle.
  auto contains = [&](const char* word) { return loose && stristr(value, word) != nullptr; };
  if (beginsNoCase(value, "ALIGN") || beginsNoCase(value, "WRAP_AROUND") || contains("top") || contains("middle") ||
      contains("bottom")) {
    WORD align = 0;
    // The order decides when several words occur: top comes before middle and middle before
    // bottom. WRAP_AROUND shares the value of top, and an ALIGN text not named here is still
    // written, with 0.
    if (beginsNoCase(value, "ALIGN_TOP") || beginsNoCase(value, "WRAP_AROUND") || contains("top")) {
      align = 2;
    } else if (beginsNoCase(value, "ALIGN_CENTER") || contains("middle")) {
      align = 1;
    } else if (beginsNoCase(value, "ALIGN_BOTTOM") || contains("bottom")) {
      align = 5;
    }
    *wrote = true;
    return writeSmall(process, (BYTE)SIG_CDVERTICALALIGN, align);
  }
  return NOERROR;
}

/* The texts of an image's CDIDNAME from the quoted ImageHTML... attributes;
 * other is used when ImageHTMLOther= is absent. */
void imageIdNameTexts(const char* properties, const std::string& other, std::string texts[HTML_PROPERTY_COUNT]) {
  // Same order as in linkIdNameTexts, since both arrays end in WriteIdName. Index 4 is the Other
  // text, which alone has a fallback.
  static const char* const names[HTML_PROPERTY_COUNT] = {
      "ImageHTMLID=", "ImageHTMLClass=", "ImageHTMLStyle=", "ImageHTMLTitle=", "ImageHTMLOther=", "ImageHTMLName="};
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++) {
    const char* value;
    size_t length;
    // The attribute is returned as a pointer and a length inside properties, so it is copied by
    // count. If it is found, the caller's other text is dropped, not joined to it.
    if (properties != nullptr && QuotedAttribute(properties, names[i], &value, &length)) {
      texts[i].assign(value, length);
    } else if (i == 4) {
      texts[i] = other;
    }
  }
}

STATUS writeBorder(chunkprocess_info* process, const char* thickness, const char* properties, bool always) {
  BYTE record[CDBORDERINFO_SIZE] = {};
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDBORDERINFO);
  qxbytes::putU16(record, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
  // This test is case-sensitive, unlike the stristr tests for "ImageHTML": "border" in small
  // letters does not count.
  bool named = properties != nullptr && strstr(properties, "Border") != nullptr;
  // Three sources in order: an explicit thickness sets style 1 and the same width on four sides,
  // then lets Border properties work on that record; without a thickness the properties work on a
  // zeroed record; with neither, the record is written only if always is set.
  if (thickness != nullptr && *thickness != '\0') {
    WORD width = wordOf(thickness);
    qxbytes::putU16(record, CDBORDERINFO_STYLE, 1);
    qxbytes::putU16(record, CDBORDERINFO_THICKTOP, width);
    qxbytes::putU16(record, CDBORDERINFO_THICKLEFT, width);
    qxbytes::putU16(record, CDBORDERINFO_THICKBOTTOM, width);
    qxbytes::putU16(record, CDBORDERINFO_THICKRIGHT, width);
    if (named) ApplyPropertiesToBorderRecord(process->session, SIG_CDBORDERINFO, record, properties, 0);
  } else if (named) {
    ApplyPropertiesToBorderRecord(process->session, SIG_CDBORDERINFO, record, properties, 1);
  } else if (!always) {
    return NOERROR;
  }
  return HandOver(process, record, SIG_CDBORDERINFO, CDBORDERINFO_SIZE);
}

/* The resource reference: file hint, replica-id slot (unless storage),
 * name. */
size_t referenceLength(size_t name, size_t hint, bool slot) {
  // Used both for the RecordFits tests and for the block in writeReference, so test and record
  // agree. A name of 8 characters with a hint of 5 and the slot takes 21 bytes beyond
  // CDRESOURCE_DATA.
  return CDRESOURCE_DATA + hint + (slot ? REPLICA_SLOT : 0) + name;
}

STATUS writeReference(chunkprocess_info* process, WORD signature, WORD type, WORD resourceClass,
                      const std::string& name, const std::string& hint, const char* replica, bool slot) {
  size_t length = referenceLength(name.size(), hint.size(), slot);
  RecordBlock block(process->session, length);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  qxbytes::putU16(r, CD_SIGNATURE, signature);
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
  // The flag tells that a file hint stands in front of the name, so it is set only when there is
  // one.
  if (!hint.empty()) qxbytes::putU32(r, CDRESOURCE_FLAGS, CDRESOURCE_FLAG_FILEHINT);
  qxbytes::putU16(r, CDRESOURCE_TYPE, type);
  qxbytes::putU16(r, CDRESOURCE_CLASS, resourceClass);
  // Counts the name alone. The 8 bytes of the slot appear in no count, only in the record length.
  qxbytes::putU16(r, CDRESOURCE_LENGTH1, (WORD)name.size());
  qxbytes::putU16(r, CDRESOURCE_FILEHINT, (WORD)hint.size());
  size_t at = CDRESOURCE_DATA;
  memcpy(r + at, hint.data(), hint.size());
  at += hint.size();
  if (slot) {
    DWORD high, low;
    // Anything but 16 hexadecimal digits leaves the slot without an id. The offset still moves
    // past it, so the name stands at the same place either way.
    if (replica != nullptr && strlen(replica) == 16 && qxconstruct::ParseHexWord(replica, 8, &high) &&
        qxconstruct::ParseHexWord(replica + 8, 8, &low)) {
      qxbytes::putU32(r, at, low);
      qxbytes::putU32(r, at + 4, high);
    }
    at += REPLICA_SLOT;
  }
  memcpy(r + at, name.data(), name.size());
  return HandOver(process, r, signature, length);
}

}  // namespace

STATUS GenerateResource(WORD type, WORD resourceClass, const char* name, const char* properties, int background,
                        chunkprocess_info* process, WORD width, WORD height, const char* altText, const char* alignment,
                        const char* horizontalSpace, const char* verticalSpace, const char* borderThickness) {
  // Other classes succeed without output, and this is decided even before the process is tested.
  if (resourceClass != RESOURCE_CLASS_SHARED_IMAGE) return NOERROR;
  if (process == nullptr || process->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  char* value = session->message2;
  /* The name is cut on a copy: the caller's text may be constant. */
  std::string resource = name != nullptr ? name : "";
  // The last '?' decides, and '!' is looked for only when there is none: "a.gif?x" becomes
  // "a.gif", "a!b?c" becomes "a!b" and "a!b" becomes "a".
  size_t cut = resource.rfind('?');
  if (cut == std::string::npos) cut = resource.rfind('!');
  if (cut != std::string::npos) resource.resize(cut);

  std::string hint;
  // value is the session's message2, which later extractions overwrite, so each result is copied
  // into a string of its own.
  if (properties != nullptr && ExtractProperty(properties, "FilePath=", value)) hint = value;
  std::string replica;
  bool haveReplica = properties != nullptr && ExtractProperty(properties, "ReplicaID=", value);
  if (haveReplica) replica = value;
  cdoutput_info* output = &process->output;
  FirstFailure result;

  if (background) {
    // The mere presence of BackgroundStorage= switches type and class and drops the replica-id
    // slot; its value is not used.
    bool storage = properties != nullptr && ExtractProperty(properties, "BackgroundStorage=", value);
    if (!RecordFits(referenceLength(resource.size(), hint.size(), !storage))) return RefuseTooLong(process);
    result.take(writeReference(process, SIG_CDRESOURCE_FF5A, storage ? RESOURCE_TYPE_STORAGE : type,
                               storage ? RESOURCE_CLASS_FILE : resourceClass, resource, hint,
                               haveReplica ? replica.c_str() : nullptr, !storage));
    BYTE record[CDCELLBACKGROUNDDATA_SIZE] = {};
    qxbytes::putU16(record, CD_SIGNATURE, SIG_CDCELLBACKGROUNDDATA);
    qxbytes::putU16(record, CD_WORD_LENGTH, CDCELLBACKGROUNDDATA_SIZE);
    // Stays in force when Repeat= is missing or names no known mode.
    BYTE repeat = CELL_REPEAT_TILE;
    if (properties != nullptr && ExtractProperty(properties, "Repeat=", value)) {
      // The stored value is the position plus 1, so "REPEAT_V" gives 2 and "CENTER" 6. No prefix
      // begins another, so at most one matches; a new mode must go at the end to keep the numbers.
      static const char* const modes[] = {"REPEAT_O", "REPEAT_V", "REPEAT_H", "TILE", "SIZE_TO", "CENTER"};
      for (int i = 0; i < 6; i++)
        if (beginsNoCase(value, modes[i])) repeat = (BYTE)(i + 1);
    }
    qxbytes::putU8(record, CDCELLBACKGROUNDDATA_REPEAT, repeat);
    result.take(HandOver(process, record, SIG_CDCELLBACKGROUNDDATA, CDCELLBACKGROUNDDATA_SIZE));
    // A background is complete here: size, texts, alignment, spacing and border apply only to the
    // image form below.
    return result.status;
  }

  const char* props = properties != nullptr ? properties : "";
  std::string alt = altText != nullptr && *altText != '\0' ? altText : "";
  // The argument wins; the property is consulted only when altText is NULL or empty.
  if (alt.empty() && ExtractProperty(props, "AltText=", value)) alt = value;
  std::string caption;
  if (ExtractProperty(props, "Caption=", value)) caption = value;
  std::string other;
  // Spacing has no record field here and travels as attribute text: 5 and 3 give "hspace='5'
  // vspace='3' ". It is used only if ImageHTMLOther= is absent, and it forces a CDIDNAME even
  // without other ImageHTML attributes.
  if (horizontalSpace != nullptr && *horizontalSpace != '\0') other += "hspace='" + std::string(horizontalSpace) + "' ";
  if (verticalSpace != nullptr && *verticalSpace != '\0') other += "vspace='" + std::string(verticalSpace) + "' ";
  bool idName = stristr(props, "ImageHTML") != nullptr || (horizontalSpace != nullptr && *horizontalSpace != '\0') ||
                (verticalSpace != nullptr && *verticalSpace != '\0');
  bool inLine = ExtractProperty(props, "MakeInLine=", value) && strcasecmp(value, "Yes") == 0;
  std::string idTexts[HTML_PROPERTY_COUNT];
  if (idName) imageIdNameTexts(props, other, idTexts);
  // Every part of variable length is tested before the group is opened. The reference counts only
  // for the linked form, as an in-line image writes none.
  if (!RecordFits(CDALTTEXT_TEXT + alt.size()) || !RecordFits(CDCAPTION_TEXT + caption.size()) ||
      (!inLine && !RecordFits(referenceLength(resource.size(), hint.size(), true))) ||
      (idName && !RecordFits(IdNameLength(idTexts))))
    return RefuseTooLong(process);

  result.take(GenerateCDBegin(SIG_CDGRAPHIC, 1, output));
  std::string place = alignment != nullptr && *alignment != '\0' ? alignment : "";
  std::string wrap;
  if (ExtractProperty(props, "WrapText=", value)) wrap = value;
  if (inLine) {
    // The size reaches AppendChunk through number3 and number4. Here the ImageWidth= and
    // ImageHeight= properties override the arguments; in the linked form below it is the other way
    // round.
    if (width != 0) process->number3 = width;
    if (height != 0) process->number4 = height;
    if (ExtractProperty(props, "ImageWidth=", value)) process->number3 = wordOf(value);
    if (ExtractProperty(props, "ImageHeight=", value)) process->number4 = wordOf(value);
    // AppendChunk works from the process, so this image's properties are put in place for the
    // call. Both fields are restored afterwards so that the caller's own properties and record
    // remain current.
    const char* savedProperties = process->properties;
    record_storage* savedRecord = process->current_record;
    process->properties = props;
    result.take(AppendChunk(process, 0));
    process->properties = savedProperties;
    process->current_record = savedRecord;
  } else {
    BYTE flags = GRAPHIC_FLAG_PIXELS;
    // A text beginning with WRAP sets the float flag, including WRAP_AROUND, although
    // writePlacement writes that one as a vertical alignment.
    if (strcasecmp(place.c_str(), "left") == 0 || strcasecmp(place.c_str(), "right") == 0 ||
        beginsNoCase(wrap.c_str(), "WRAP"))
      flags |= GRAPHIC_FLAG_FLOAT;
    result.take(writeGraphic(process, width, height, flags));
    BYTE header[CDIMAGEHEADER_SIZE] = {};
    // A value beginning with "JP" in either case, such as "jpg" or "JPEG", means JPEG; anything
    // else, or no value, means GIF.
    WORD imageType =
        ExtractProperty(props, "ImageType=", value) && beginsNoCase(value, "JP") ? IMAGE_TYPE_JPEG : IMAGE_TYPE_GIF;
    WORD imageWidth = width, imageHeight = height;
    // A property is read only when the argument is 0, ImageWidth= before GraphicWidth=. If the
    // result is still 0, the header gets 100, while the CDGRAPHIC above keeps the argument as
    // passed.
    if (imageWidth == 0 &&
        (ExtractProperty(props, "ImageWidth=", value) || ExtractProperty(props, "GraphicWidth=", value)))
      imageWidth = wordOf(value);
    if (imageHeight == 0 &&
        (ExtractProperty(props, "ImageHeight=", value) || ExtractProperty(props, "GraphicHeight=", value)))
      imageHeight = wordOf(value);
    qxbytes::putU16(header, CDIMAGEHEADER_IMAGETYPE, imageType);
    qxbytes::putU16(header, CDIMAGEHEADER_WIDTH, imageWidth != 0 ? imageWidth : IMAGE_DEFAULT_SIZE);
    qxbytes::putU16(header, CDIMAGEHEADER_HEIGHT, imageHeight != 0 ? imageHeight : IMAGE_DEFAULT_SIZE);
    result.take(writeLong(process, header, SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE));
  }
  if (!alt.empty()) result.take(writeAltText(process, alt, true));
  result.take(writeBorder(process, borderThickness, props, false));
  if (!caption.empty()) result.take(writeCaption(process, caption, props, true));
  bool wrote;
  // An alignment argument takes precedence over WrapText=. loose is set so that the plain HTML
  // words are understood too.
  result.take(writePlacement(process, place.empty() ? wrap.c_str() : place.c_str(), true, &wrote));
  if (!inLine) {
    // A file hint turns the reference into one of class file, whatever class was passed in.
    WORD refClass = hint.empty() ? resourceClass : (WORD)RESOURCE_CLASS_FILE;
    result.take(writeReference(process, SIG_CDRESOURCE, type, refClass, resource, hint,
                               haveReplica ? replica.c_str() : nullptr, true));
  }
  if (idName) result.take(WriteIdName(process, idTexts));
  result.take(GenerateCDEnd(SIG_CDGRAPHIC, 1, output));
  return result.status;
}

STATUS GenerateStorageLink(WORD kind, const char* reference, const char* properties, chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  char* value = session->message2;
  const char* props = properties != nullptr ? properties : "";
  std::string target = reference != nullptr ? reference : "";
  std::string alt, caption, wrap;
  if (ExtractProperty(props, "AltText=", value)) alt = value;
  if (ExtractProperty(props, "Caption=", value)) caption = value;
  if (ExtractProperty(props, "WrapText=", value)) wrap = value;
  bool idName = stristr(props, "ImageHTML") != nullptr;
  std::string idTexts[HTML_PROPERTY_COUNT];
  if (idName) imageIdNameTexts(props, "", idTexts);
  // As in GenerateResource, all texts are tested before the first record, so a refusal leaves the
  // output as it was.
  if (!RecordFits(CDSTORAGELINK_REFERENCE + target.size()) || !RecordFits(CDALTTEXT_TEXT + alt.size()) ||
      !RecordFits(CDCAPTION_TEXT + caption.size()) || (idName && !RecordFits(IdNameLength(idTexts))))
    return RefuseTooLong(process);

  cdoutput_info* output = &process->output;
  FirstFailure result;
  const BYTE* prefix = output->item != nullptr ? RTItemTextTemplate(output->item) : nullptr;
  result.take(GenerateCDText("", 0, prefix, output));
  result.take(GenerateCDBegin(SIG_CDGRAPHIC, 1, output));
  // The graphic gets no size and no pixel flag; the dimensions stand in the bitmap header below.
  result.take(writeGraphic(process, 0, 0, beginsNoCase(wrap.c_str(), "WRAP") ? GRAPHIC_FLAG_FLOAT : 0));
  {
    size_t length = CDSTORAGELINK_REFERENCE + target.size();
    RecordBlock block(session, length);
    if (!block.ok()) {
      // Noted without returning, so that the remaining records and the group end are still
      // written.
      result.take(ERR_MEMORY);
    } else {
      BYTE* r = block.data();
      qxbytes::putU16(r, CD_SIGNATURE, SIG_CDSTORAGELINK);
      qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
      qxbytes::putU16(r, CDSTORAGELINK_TYPE, kind == STORAGE_LINK_KIND_FILE ? STORAGE_TYPE_FILE : STORAGE_TYPE_URL);
      // 0 without a LoadType= or with an empty one, 1 for "Deferred" in any letter case, 2 for any
      // other value.
      WORD load = 0;
      if (ExtractProperty(props, "LoadType=", value) && *value != '\0')
        load = strcasecmp(value, "Deferred") == 0 ? 1 : 2;
      qxbytes::putU16(r, CDSTORAGELINK_LOADTYPE, load);
      qxbytes::putU16(r, CDSTORAGELINK_LENGTH, (WORD)target.size());
      memcpy(r + CDSTORAGELINK_REFERENCE, target.data(), target.size());
      result.take(HandOver(process, r, SIG_CDSTORAGELINK, length));
    }
  }
  BYTE header[CDBITMAPHEADER_SIZE] = {};
  WORD width = IMAGE_DEFAULT_SIZE, height = IMAGE_DEFAULT_SIZE;
  // A property of 0, or one without a leading number, keeps the default of 100, so the header does
  // not get a zero dimension.
  if (ExtractProperty(props, "ImageWidth=", value) && wordOf(value) != 0) width = wordOf(value);
  if (ExtractProperty(props, "ImageHeight=", value) && wordOf(value) != 0) height = wordOf(value);
  qxbytes::putU16(header, CDBITMAPHEADER_WIDTH, width);
  qxbytes::putU16(header, CDBITMAPHEADER_HEIGHT, height);
  result.take(writeLong(process, header, SIG_CDBITMAPHEADER, CDBITMAPHEADER_SIZE));
  if (!alt.empty()) result.take(writeAltText(process, alt, false));
  if (!caption.empty()) result.take(writeCaption(process, caption, props, false));
  bool wrote;
  // Without loose only the WRAP and ALIGN names count; a WrapText= of "left" writes nothing.
  result.take(writePlacement(process, wrap.c_str(), false, &wrote));
  if (idName) result.take(WriteIdName(process, idTexts));
  // The test is the same one writeBorder makes, so the record is built from the properties, with
  // no thickness given.
  if (strstr(props, "Border") != nullptr) result.take(writeBorder(process, nullptr, props, true));
  result.take(GenerateCDEnd(SIG_CDGRAPHIC, 1, output));
  return result.status;
}
