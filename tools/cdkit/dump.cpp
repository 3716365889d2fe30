/*
 * The record dump of the toolkit (cdkit.h): one line per canonical record,
 * with the key fields of the records that tests and bug reports look at.
 * Fields are read from the record's fixed part converted to host form, so
 * the offsets are the host offsets of platform/cdrecords.h.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include "cdkit/cdkit.h"
#include "platform/standin/bytes.h"
#include "platform/standin/ods.h"

namespace qxcdkit {

namespace {

using qxp::getU16;
using qxp::getU32;
using qxp::getU8;

// Formats into a 512-byte buffer, so one call adds at most 511 characters and cuts the rest
// without notice. A quoted text takes at most 245 of them: 60 bytes of four characters each, the
// quotes and the dots. Anything unbounded is better appended to the string directly.
void appendf(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

/* A quoted text, printable bytes as they are, others as \xNN, cut at 60. */
std::string quoted(const BYTE* p, size_t n) {
  std::string out = "\"";
  // The quote and the backslash are escaped too, so a closing quote in the output always marks the
  // end of the text. With n of 0 the bytes are not touched, and p may then be any pointer.
  size_t shown = std::min<size_t>(n, 60);
  for (size_t i = 0; i < shown; ++i) {
    BYTE c = p[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += (char)c;
    } else {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  // The dots stand outside the closing quote, which tells a cut text from one that really ends in
  // dots.
  out += n > shown ? "\"..." : "\"";
  return out;
}

std::string fontText(DWORD font) {
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u", font & 0xFF, (font >> 8) & 0xFF, (font >> 16) & 0xFF, font >> 24);
  return text;
}

/* The record in host form as far as the dump needs it: the fixed part
 * converted, the variable part as stored. */
struct View {
  BYTE fixed[512] = {};
  // Points into the caller's record, not into this struct: a View may be copied, but it is good
  // only as long as the record's bytes are.
  const BYTE* variable = nullptr;
  DWORD variableLength = 0;
  bool ok = false;
};

// Converts the fixed part of one record and locates what follows it. length must be the record's
// own length, since everything behind the fixed part counts as variable. The View comes back with
// ok false when the signature has no usable table entry or the record is too short.
View hostView(const BYTE* record, DWORD length, const CdRecordInfo* info) {
  View v;
  if (info == nullptr || info->hostSize == 0 || info->hostSize > sizeof v.fixed) return v;
  // An entry without an ODS type is taken as a CDIMAGEHEADER2, which is measured by its constant
  // here and converted field by field below.
  WORD canonicalSize = info->odsType ? ODSLength(info->odsType) : CDIMAGEHEADER2_SIZE;
  // A type that real items store short of its fixed part reads with the
  // missing tail zero, as the engine reads it.
  BYTE widened[sizeof v.fixed] = {};
  // Taken before record may be turned to the widened copy, because the variable part must point
  // into the caller's bytes.
  const BYTE* const end = record + length;
  // Only the exact short length known for this signature is widened. A record of some other short
  // length stays too short and is refused below.
  const bool widen = canonicalSize != 0 && length < canonicalSize && canonicalSize <= sizeof widened &&
                     length == qxp::cdStoredShortLength(info->signature);
  if (widen) {
    memcpy(widened, record, length);
    record = widened;
    length = canonicalSize;
  }
  if (canonicalSize == 0 || length < canonicalSize) return v;
  void* src = const_cast<BYTE*>(record);
  // Two WORDs go to host bytes 0 to 3 and four DWORDs to bytes 4 to 19. The first call moves src
  // on, so the second reads where it stopped and the order cannot change.
  if (info->odsType == 0) {
    ODSReadMemory(&src, _WORD, v.fixed, 2);
    ODSReadMemory(&src, _DWORD, v.fixed + 4, 4);
  } else {
    ODSReadMemory(&src, info->odsType, v.fixed, 1);
  }
  // The widened copy is a local that is gone after the return, so a widened record points at its
  // own end instead, with a variable length of 0.
  v.variable = widen ? end : record + canonicalSize;
  v.variableLength = length - canonicalSize;
  v.ok = true;
  return v;
}

// The signatures that describeRecord reads through the shared HOTSPOTBEGIN offsets; one added here
// must have that same fixed part.
bool isHotspotBegin(WORD s) {
  return s == SIG_CDHOTSPOTBEGIN || s == SIG_CDV4HOTSPOTBEGIN || s == SIG_CDV5HOTSPOTBEGIN ||
         s == SIG_CDHOTSPOTBEGIN_FF74;
}

bool isResource(WORD s) {
  return s == SIG_CDRESOURCE || s == SIG_CDRESOURCE_FF5A || s == SIG_CDRESOURCE_FF5B ||
         s == SIG_CDRESOURCE_FF71 || s == SIG_CDRESOURCE_FF78;
}

}  // namespace

// Returns "" for an unreadable header, for a signature the table cannot convert, and for a record
// whose type has no case below. The length in the record's header, not the argument, bounds the
// fields.
std::string describeRecord(const BYTE* record, DWORD length) {
  WORD signature;
  DWORD recordLength;
  if (!qxp::cdReadCanonicalHeader(record, length, &signature, &recordLength, nullptr)) return "";
  const CdRecordInfo* info = qxp::cdRecordInfo(signature);
  View v = hostView(record, recordLength, info);
  if (!v.ok) return info && info->hostSize ? "(shorter than its fixed part)" : "";
  const BYTE* h = v.fixed;
  std::string out;
  switch (signature) {
    case SIG_CDTEXT:
    case SIG_CDTEXT_FFE4:
      // The temporary strings live until the whole call is done, so their c_str() pointers are
      // good inside appendf.
      appendf(out, "font=%s text=%s", fontText(getU32(h, CDTEXT_FONTID)).c_str(),
              quoted(v.variable, v.variableLength).c_str());
      break;
    case SIG_CDPABDEFINITION: {
      // The pieces are told by size alone: six words make 12 bytes, the extension word 16, the
      // flags 20. A tail of 17 bytes therefore counts as two pieces.
      int pieces = v.variableLength >= 20 ? 3 : v.variableLength >= 16 ? 2 : v.variableLength >= 12 ? 1 : 0;
      appendf(out, "pab=%u justify=%u left=%u right=%u first=%u flags=0x%04X flags2=0x%04X pieces=%d",
              getU16(h, CDPABDEFINITION_PABID), getU16(h, CDPABDEFINITION_JUSTIFY),
              getU16(h, CDPABDEFINITION_LEFTMARGIN), getU16(h, CDPABDEFINITION_RIGHTMARGIN),
              getU16(h, CDPABDEFINITION_FIRSTLINELEFT), getU16(h, CDPABDEFINITION_FLAGS),
              getU16(h, CDPABDEFINITION_FLAGS2), pieces);
      break;
    }
    case SIG_CDPABREFERENCE:
      appendf(out, "pab=%u", getU16(h, CDPABREFERENCE_PABID));
      break;
    case SIG_CDPABHIDE:
      appendf(out, "pab=%u formula=%u bytes", getU16(h, CDPABHIDE_PABID), v.variableLength);
      break;
    case SIG_CDBEGIN:
    case SIG_CDEND: {
      WORD of = getU16(h, CDBEGIN_SIGNATURE);
      appendf(out, "version=%u of=%s(0x%04X)", getU16(h, CDBEGIN_VERSION), qxp::cdRecordName(of), of);
      break;
    }
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
      appendf(out, "left=%u flags=0x%04X", getU16(h, CDTABLEBEGIN_LEFTMARGIN), getU16(h, CDTABLEBEGIN_FLAGS));
      break;
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
      appendf(out, "row=%u column=%u left=%u right=%u flags=0x%02X", getU8(h, CDTABLECELL_ROW),
              getU8(h, CDTABLECELL_COLUMN), getU16(h, CDTABLECELL_LEFTMARGIN), getU16(h, CDTABLECELL_RIGHTMARGIN),
              getU8(h, CDTABLECELL_FLAGS));
      break;
    case SIG_CDPRETABLEBEGIN:
      appendf(out, "rows=%u columns=%u flags=0x%08X", getU8(h, CDPRETABLEBEGIN_ROWS),
              getU8(h, CDPRETABLEBEGIN_COLUMNS), getU32(h, CDPRETABLEBEGIN_FLAGS));
      break;
    case SIG_CDCOLOR:
    case SIG_CDTABLECELL_COLOR:
    case SIG_CDBACKGROUNDCOLOR:
      appendf(out, "color flags=0x%04X rgb=%02X%02X%02X", getU16(h, CDCOLOR_VALUE + COLOR_VALUE_FLAGS),
              getU8(h, CDCOLOR_VALUE + COLOR_VALUE_RED), getU8(h, CDCOLOR_VALUE + COLOR_VALUE_GREEN),
              getU8(h, CDCOLOR_VALUE + COLOR_VALUE_BLUE));
      break;
    case SIG_CDGRAPHIC:
      appendf(out, "dest=%ux%u version=%u flags=0x%02X", getU16(h, CDGRAPHIC_DESTWIDTH),
              getU16(h, CDGRAPHIC_DESTHEIGHT), getU8(h, CDGRAPHIC_VERSION), getU8(h, CDGRAPHIC_FLAGS));
      break;
    case SIG_CDIMAGEHEADER:
      appendf(out, "type=%u size=%ux%u data=%u segments=%u", getU16(h, CDIMAGEHEADER_IMAGETYPE),
              getU16(h, CDIMAGEHEADER_WIDTH), getU16(h, CDIMAGEHEADER_HEIGHT), getU32(h, CDIMAGEHEADER_DATASIZE),
              getU32(h, CDIMAGEHEADER_SEGCOUNT));
      break;
    case SIG_CDIMAGEHEADER2:
      appendf(out, "type=%u data=%u segments=%u", getU16(h, CDIMAGEHEADER2_IMAGETYPE),
              getU32(h, CDIMAGEHEADER2_DATASIZE), getU32(h, CDIMAGEHEADER2_SEGCOUNT));
      break;
    case SIG_CDIMAGESEGMENT:
      appendf(out, "data=%u segment=%u", getU16(h, CDIMAGESEGMENT_DATASIZE), getU16(h, CDIMAGESEGMENT_SEGSIZE));
      break;
    case SIG_CDFIELD: {
      // The name lies behind three other variable pieces. With lengths 10, 0 and 4 it starts at
      // byte 14, and a name of 5 bytes needs a variable part of at least 19; if that is shorter,
      // the name is left out.
      DWORD skip = (DWORD)getU16(h, CDFIELD_DVLENGTH) + getU16(h, CDFIELD_ITLENGTH) + getU16(h, CDFIELD_IVLENGTH);
      DWORD nameLength = getU16(h, CDFIELD_NAMELENGTH);
      appendf(out, "type=0x%04X flags=0x%04X font=%s", getU16(h, CDFIELD_DATATYPE), getU16(h, CDFIELD_FLAGS),
              fontText(getU32(h, CDFIELD_FONTID)).c_str());
      if (skip + nameLength <= v.variableLength)
        appendf(out, " name=%s", quoted(v.variable + skip, nameLength).c_str());
      break;
    }
    case SIG_CDFONTTABLE: {
      WORD count = getU16(h, CDFONTTABLE_FONTS);
      appendf(out, "faces=%u", count);
      DWORD shown = 0;
      // Stops at the first face that is not wholly there, at the count in the header, or after
      // eight faces, whichever comes first.
      for (DWORD at = 0; at + CDFACE_SIZE <= v.variableLength && shown < count && shown < 8; at += CDFACE_SIZE) {
        const BYTE* face = v.variable + at;
        // A name may fill its field without a terminating zero, so the search for one is bounded
        // by the field.
        size_t n = strnlen(reinterpret_cast<const char*>(face + CDFACE_NAME), CDFACE_NAME_SIZE);
        appendf(out, " %u:%s", face[CDFACE_FACE], quoted(face + CDFACE_NAME, n).c_str());
        ++shown;
      }
      // The dots appear for a table of more than eight faces and also for one whose header
      // promises more faces than it holds.
      if (shown < count) out += " ...";
      break;
    }
    case SIG_CDLINK2:
      appendf(out, "link=%u", getU16(h, CDLINK2_LINKID));
      break;
    case SIG_CDBUTTON:
      appendf(out, "width=%u font=%s label=%s", getU16(h, CDBUTTON_WIDTH),
              fontText(getU32(h, CDBUTTON_FONTID)).c_str(), quoted(v.variable, v.variableLength).c_str());
      break;
    case SIG_CDTARGET:
      // The stated length may exceed what is stored, and quoted() checks no bounds, so the smaller
      // of the two is used. The alternative text below does the same.
      appendf(out, "target=%s",
              quoted(v.variable, std::min<DWORD>(getU16(h, CDTARGET_LENGTH), v.variableLength)).c_str());
      break;
    case SIG_CDALTTEXT:
      appendf(out, "text=%s",
              quoted(v.variable, std::min<DWORD>(getU16(h, CDALTTEXT_LENGTH), v.variableLength)).c_str());
      break;
    case SIG_CDIDNAME:
    case SIG_CDTABLECELL_IDNAME:
      appendf(out, "lengths=%u/%u/%u/%u/%u/%u", getU16(h, CDIDNAME_IDLENGTH), getU16(h, CDIDNAME_CLASSLENGTH),
              getU16(h, CDIDNAME_STYLELENGTH), getU16(h, CDIDNAME_TITLELENGTH), getU16(h, CDIDNAME_OTHERLENGTH),
              getU16(h, CDIDNAME_NAMELENGTH));
      break;
    case SIG_CDEVENT:
    case SIG_CDCLIENT_EVENT:
      appendf(out, "event=%u action=%u length=%u", getU16(h, CDEVENT_EVENTTYPE), getU16(h, CDEVENT_ACTIONTYPE),
              getU32(h, CDEVENT_ACTIONLENGTH));
      break;
    case SIG_CDDATAFLAGS:
      appendf(out, "count=%u element=0x%04X", getU16(h, CDDATAFLAGS_COUNT), getU16(h, CDDATAFLAGS_ELEMTYPE));
      break;
    case SIG_CDSTORAGELINK:
      appendf(out, "type=%u length=%u", getU16(h, CDSTORAGELINK_TYPE), getU16(h, CDSTORAGELINK_LENGTH));
      break;
    case SIG_CDBLOBPART:
    case SIG_CDCLIENT_BLOBPART:
      appendf(out, "owner=0x%04X length=%u", getU16(h, CDBLOBPART_OWNERSIG), getU16(h, CDBLOBPART_LENGTH));
      break;
    default:
      if (isHotspotBegin(signature)) {
        WORD dataLength = getU16(h, HOTSPOTBEGIN_DATALENGTH);
        appendf(out, "type=%u flags=0x%08X data=%u", getU16(h, HOTSPOTBEGIN_TYPE), getU32(h, HOTSPOTBEGIN_FLAGS),
                dataLength);
        // data= keeps the stated length while the quoted bytes stop at the record's end, so a
        // disagreement between the two can show in the line.
        DWORD shown = std::min<DWORD>(dataLength, v.variableLength);
        if (shown) appendf(out, " %s", quoted(v.variable, shown).c_str());
      } else if (isResource(signature)) {
        WORD type = getU16(h, CDRESOURCE_TYPE);
        WORD length1 = getU16(h, CDRESOURCE_LENGTH1);
        DWORD hints = (DWORD)getU16(h, CDRESOURCE_SERVERHINT) + getU16(h, CDRESOURCE_FILEHINT);
        appendf(out, "type=%u flags=0x%08X class=%u length1=%u hints=%u/%u", type, getU32(h, CDRESOURCE_FLAGS),
                getU16(h, CDRESOURCE_CLASS), length1, getU16(h, CDRESOURCE_SERVERHINT),
                getU16(h, CDRESOURCE_FILEHINT));
        // The name is shown for URL resources only, as other types may hold a link between the
        // hints and the name. With hints of 3 and 5 bytes and length1 20, it starts at byte 8 and
        // needs 28 bytes.
        if (type == CDRESOURCE_TYPE_URL && hints + length1 <= v.variableLength)
          appendf(out, " name=%s", quoted(v.variable + hints, length1).c_str());
      }
      break;
  }
  return out;
}

// Walks the chain from header to header. A failed stream also ends the walk but still returns
// true, so a caller who cares must check out itself. A length of 0 writes nothing and returns
// true, even for a null pointer.
bool dumpRecords(const BYTE* canonical, size_t length, std::ostream& out) {
  char line[160];
  size_t at = 0;
  while (at < length && out) {
    DWORD avail = (DWORD)std::min<size_t>(length - at, 0xFFFFFFFFu);
    WORD signature;
    DWORD recordLength;
    BYTE kind;
    // Without a good header the start of the next record is unknown, so the dump cannot go on
    // behind it.
    if (canonical == nullptr ||
        !qxp::cdReadCanonicalHeader(canonical + at, avail, &signature, &recordLength, &kind)) {
      snprintf(line, sizeof line, "%6zu  damaged record header, %zu bytes left\n", at, length - at);
      out << line;
      return false;
    }
    // The header kind is the index into this string: 1 prints B, 2 W and 3 L. The letters must
    // keep that order.
    static const char kKinds[] = "?BWL";
    int n = snprintf(line, sizeof line, "%6zu  %-22s %04X %c %5u", at, qxp::cdRecordName(signature), signature,
                     kKinds[kind], recordLength);
    // snprintf returns the length the full text would have had, which may be more than the buffer
    // holds; the write is limited to what is really there.
    out.write(line, std::min<int>(n, (int)sizeof line - 1));
    std::string fields = describeRecord(canonical + at, recordLength);
    if (!fields.empty()) out << "  " << fields;
    out << '\n';
    // Records start at even offsets: one of 7 bytes is followed by a pad byte, and the next begins
    // 8 further on. The printed length leaves the pad out. A missing pad at the very end only
    // carries at past length, which ends the loop.
    at += recordLength + (recordLength & 1);
  }
  return true;
}

// The result of the walk is dropped here; damage shows only as the last line of the text.
std::string dumpRecords(const BYTE* canonical, size_t length) {
  std::ostringstream out;
  dumpRecords(canonical, length, out);
  return std::move(out).str();
}

}  // namespace qxcdkit
