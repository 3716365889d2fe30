/*
 * The record builder of the toolkit (cdkit.h): host-form images converted to
 * canonical records through the platform's ODS conversion, and the helpers
 * that make the common records.
 */
#include <algorithm>
#include <cstring>

#include "cdkit/cdkit.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/ods.h"

namespace qxcdkit {

// Builds a stream of canonical records in memory. Most helpers fill a zeroed HostImage at host
// offsets and pass it to record(), where toCanonical converts the fixed part through ODS, copies
// the variable tail behind it and writes the final header. add() then joins the result to bytes_,
// while raw() and bytesAsIs() take bytes that need no conversion. Records stand in the order of
// the calls and nothing here checks nesting, so begin and end, or table, cells and table end, must
// be called in sequence. itemValue() and appendToNote() hand out what has gathered, and clear()
// starts afresh.
DWORD Font::id() const {
  // One byte per part, face lowest and size highest: face 1, attrib 2, color 3 and size 10 give
  // 0x0A030201. The casts come before the shifts so that the size byte cannot run into the sign
  // bit of an int.
  return (DWORD)face | ((DWORD)attrib << 8) | ((DWORD)color << 16) | ((DWORD)size << 24);
}

// The bytes start as zero, so a helper sets just the fields that matter. The signature is kept
// beside them and reaches the image when toCanonical writes the header.
HostImage::HostImage(WORD signature, size_t size) : signature_(signature), bytes_(size, 0) {}

// The setters take host offsets and grow the image when a field ends past it, with zeros in any
// gap; they never shrink it. A u32 at 8 on an 8-byte image makes it 12 bytes long. Returning the
// image lets calls be chained.
HostImage& HostImage::u8(size_t at, BYTE v) {
  if (at + 1 > bytes_.size()) bytes_.resize(at + 1);
  qxp::putU8(bytes_.data(), at, v);
  return *this;
}
HostImage& HostImage::u16(size_t at, WORD v) {
  if (at + 2 > bytes_.size()) bytes_.resize(at + 2);
  qxp::putU16(bytes_.data(), at, v);
  return *this;
}
HostImage& HostImage::u32(size_t at, DWORD v) {
  if (at + 4 > bytes_.size()) bytes_.resize(at + 4);
  qxp::putU32(bytes_.data(), at, v);
  return *this;
}
HostImage& HostImage::f64(size_t at, double v) {
  if (at + 8 > bytes_.size()) bytes_.resize(at + 8);
  qxp::putF64(bytes_.data(), at, v);
  return *this;
}
// The source must not lie inside this image, because the resize may move the buffer before the
// copy.
HostImage& HostImage::put(size_t at, const void* data, size_t length) {
  if (at + length > bytes_.size()) bytes_.resize(at + length);
  // An empty vector or view may give a null pointer, which memcpy must not get even for a length
  // of 0.
  if (length) std::memcpy(bytes_.data() + at, data, length);
  return *this;
}
// The tail starts at the present end, so the size given to the constructor decides where it lands.
// Fields that lengthen the image have to be written before the first append.
HostImage& HostImage::append(const void* data, size_t length) { return put(bytes_.size(), data, length); }

namespace {

// The record table decides where it knows the signature. Otherwise the high byte does: 0xFF..
// gives the WORD header, and every other value the BYTE header.
BYTE kindOf(WORD signature) {
  const CdRecordInfo* info = qxp::cdRecordInfo(signature);
  if (info) return info->headerKind;
  return (signature & 0xFF00) == 0xFF00 ? CD_HEADER_WORD : CD_HEADER_BYTE;
}

}  // namespace

// Takes the image by const reference and works on copies, so the caller's image keeps its host
// form and can be converted again.
std::vector<BYTE> toCanonical(const HostImage& record) {
  const std::vector<BYTE>& host = record.bytes();
  WORD signature = record.signature();
  const CdRecordInfo* info = qxp::cdRecordInfo(signature);
  BYTE kind = kindOf(signature);
  if (info == nullptr || info->hostSize == 0) {
    // Unknown to the table: the image is the canonical record.
    std::vector<BYTE> out = host;
    // Only the header is written over the copy. The image must therefore already hold canonical
    // field offsets and have room for the header, as it is not lengthened here.
    qxp::cdWriteCanonicalHeader(out.data(), signature, kind, (DWORD)out.size());
    return out;
  }
  std::vector<BYTE> image = host;
  // The conversion reads a whole host structure, so a shorter image is filled up with zeros first.
  // This is what lets hotspotEnd pass an image of 2 bytes.
  if (image.size() < info->hostSize) image.resize(info->hostSize, 0);
  // The host header has to be in place before the conversion, which reads it as part of the
  // structure. Its length counts the tail too.
  qxp::cdWriteHostHeader(image.data(), signature, kind, (DWORD)image.size());

  // The canonical size is not known yet, so the buffer gets 8 bytes of slack and is cut to length
  // after the tail is copied.
  std::vector<BYTE> out(image.size() + 8, 0);
  void* at = out.data();
  // With no ODS type for the whole structure, its fields are converted in two runs. ODSWriteMemory
  // moves the pointer on, so the DWORDs land right behind the WORDs: 2 * 2 + 4 * 4 makes a fixed
  // part of 20 bytes.
  if (info->odsType == 0) {
    // CDIMAGEHEADER2: two WORDs and four DWORDs, the same in both forms.
    ODSWriteMemory(&at, _WORD, image.data(), 2);
    ODSWriteMemory(&at, _DWORD, image.data() + 4, 4);
  } else {
    ODSWriteMemory(&at, info->odsType, image.data(), 1);
  }
  // How far the pointer moved is the canonical size of the fixed part, which may be less than
  // hostSize where the host structure has padding. With a host size of 12, a canonical size of 10
  // and 5 bytes of tail, the tail moves from offset 12 to offset 10 and the record ends at 15.
  size_t fixed = static_cast<BYTE*>(at) - out.data();
  size_t rest = image.size() - info->hostSize;
  if (rest) std::memcpy(out.data() + fixed, image.data() + info->hostSize, rest);
  out.resize(fixed + rest);
  // The header is written again because the converted one still carries the host length, while the
  // record must state its canonical length.
  qxp::cdWriteCanonicalHeader(out.data(), signature, kind, (DWORD)out.size());
  return out;
}

// Records start at even offsets. The pad byte after an odd record is not part of the length in its
// header: a record of 13 bytes says 13 and takes up 14 in the stream.
void RecordBuilder::add(const std::vector<BYTE>& canonical) {
  bytes_.insert(bytes_.end(), canonical.begin(), canonical.end());
  if (canonical.size() & 1) bytes_.push_back(0);
  ++count_;
}

RecordBuilder& RecordBuilder::record(const HostImage& image) {
  add(toCanonical(image));
  return *this;
}

// For a body that is already in canonical form: it goes in unchanged behind a new header, and an
// empty body gives a record of the header alone. A kind of 0 asks for the one that kindOf picks;
// another value forces a header form.
RecordBuilder& RecordBuilder::raw(WORD signature, const std::vector<BYTE>& body, BYTE kind) {
  if (kind == 0) kind = kindOf(signature);
  WORD header = qxp::cdHeaderSize(kind, FALSE);
  std::vector<BYTE> out(header + body.size(), 0);
  qxp::cdWriteCanonicalHeader(out.data(), signature, kind, (DWORD)out.size());
  if (!body.empty()) std::memcpy(out.data() + header, body.data(), body.size());
  add(out);
  return *this;
}

// Adds neither a header nor a pad byte and leaves count_ as it was. After an odd number of bytes
// the next record starts at an odd offset, so a caller who wants aligned records has to pad.
RecordBuilder& RecordBuilder::bytesAsIs(const std::vector<BYTE>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

RecordBuilder& RecordBuilder::paragraph() { return record(HostImage(SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE)); }

RecordBuilder& RecordBuilder::pabDefinition(const Pab& pab) {
  static const size_t kEnds[] = {CDPABDEFINITION_SIZE, CDPABDEFINITION_PIECE1_END, CDPABDEFINITION_PIECE2_END,
                                 CDPABDEFINITION_PIECE3_END};
  // The value indexes kEnds, so it is held to 0..3: -1 acts as 0 and 7 as 3. The image then ends
  // right after the last optional piece asked for.
  int pieces = std::clamp(pab.pieces, 0, 3);
  HostImage r(SIG_CDPABDEFINITION, kEnds[pieces]);
  r.u16(CDPABDEFINITION_PABID, pab.id)
      .u16(CDPABDEFINITION_JUSTIFY, pab.justify)
      .u16(CDPABDEFINITION_LEFTMARGIN, pab.leftMargin)
      .u16(CDPABDEFINITION_RIGHTMARGIN, pab.rightMargin)
      .u16(CDPABDEFINITION_FIRSTLINELEFT, pab.firstLineLeft)
      .u16(CDPABDEFINITION_FLAGS, pab.flags)
      .u16(CDPABDEFINITION_FLAGS2, pab.flags2);
  // The pieces build on each other: asking for the third also writes the first two. The six
  // margins are WORDs in a row, the last one 10 bytes past CDPABDEFINITION_LEFTOFFSET.
  if (pieces >= 1)
    for (int i = 0; i < 6; ++i) r.u16(CDPABDEFINITION_LEFTOFFSET + 2 * i, pab.margins[i]);
  if (pieces >= 2) r.u32(CDPABDEFINITION_EXTENSION, pab.extension);
  if (pieces >= 3) r.u32(CDPABDEFINITION_EXTENSIONFLAGS, pab.extensionFlags);
  return record(r);
}

RecordBuilder& RecordBuilder::pabReference(WORD pabId) {
  return record(HostImage(SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE).u16(CDPABREFERENCE_PABID, pabId));
}

// The formula goes in byte for byte behind the fixed part, so it must already be in its stored
// form; the ODS conversion does not touch it.
RecordBuilder& RecordBuilder::pabHide(WORD pabId, const std::vector<BYTE>& formula) {
  HostImage r(SIG_CDPABHIDE, CDPABHIDE_SIZE);
  r.u16(CDPABHIDE_PABID, pabId).append(formula.data(), formula.size());
  return record(r);
}

// Neither a length nor a closing zero is stored with the text: it runs to the end that the record
// header gives.
RecordBuilder& RecordBuilder::text(std::string_view text, Font font, WORD signature) {
  HostImage r(signature, CDTEXT_SIZE);
  r.u32(CDTEXT_FONTID, font.id()).append(text);
  return record(r);
}

RecordBuilder& RecordBuilder::begin(WORD enclosedSignature, WORD version) {
  return record(HostImage(SIG_CDBEGIN, CDBEGIN_SIZE)
                    .u16(CDBEGIN_VERSION, version)
                    .u16(CDBEGIN_SIGNATURE, enclosedSignature));
}

// Uses the layout of the begin record under its own signature. The caller passes the same enclosed
// signature to both; the builder does not match them up.
RecordBuilder& RecordBuilder::end(WORD enclosedSignature, WORD version) {
  return record(HostImage(SIG_CDEND, CDBEGIN_SIZE)
                    .u16(CDBEGIN_VERSION, version)
                    .u16(CDBEGIN_SIGNATURE, enclosedSignature));
}

RecordBuilder& RecordBuilder::color(BYTE red, BYTE green, BYTE blue, WORD signature) {
  return record(HostImage(signature, CDCOLOR_SIZE)
                    .u16(CDCOLOR_VALUE + COLOR_VALUE_FLAGS, 0x0001)
                    .u8(CDCOLOR_VALUE + COLOR_VALUE_RED, red)
                    .u8(CDCOLOR_VALUE + COLOR_VALUE_GREEN, green)
                    .u8(CDCOLOR_VALUE + COLOR_VALUE_BLUE, blue));
}

// The caller's flags go to the first colour alone. The second colour value starts at byte 8 of the
// image and gets the flag word 0x0001, as in color().
RecordBuilder& RecordBuilder::gradientColor(WORD flags, BYTE red, BYTE green, BYTE blue, BYTE red2, BYTE green2,
                                            BYTE blue2) {
  return record(HostImage(SIG_CDCOLOR, CDCOLOR_GRADIENT_SIZE)
                    .u16(CDCOLOR_VALUE + COLOR_VALUE_FLAGS, flags)
                    .u8(CDCOLOR_VALUE + COLOR_VALUE_RED, red)
                    .u8(CDCOLOR_VALUE + COLOR_VALUE_GREEN, green)
                    .u8(CDCOLOR_VALUE + COLOR_VALUE_BLUE, blue)
                    .u16(8 + COLOR_VALUE_FLAGS, 0x0001)
                    .u8(8 + COLOR_VALUE_RED, red2)
                    .u8(8 + COLOR_VALUE_GREEN, green2)
                    .u8(8 + COLOR_VALUE_BLUE, blue2));
}

RecordBuilder& RecordBuilder::backgroundColor(BYTE red, BYTE green, BYTE blue) {
  return color(red, green, blue, SIG_CDBACKGROUNDCOLOR);
}

RecordBuilder& RecordBuilder::dataFlags(WORD elementType, const std::vector<DWORD>& flags) {
  HostImage r(SIG_CDDATAFLAGS, CDDATAFLAGS_SIZE);
  r.u16(CDDATAFLAGS_COUNT, (WORD)flags.size()).u16(CDDATAFLAGS_ELEMTYPE, elementType);
  // The flags lie past the fixed part, so u32 lengthens the image by 4 bytes for each. The count
  // is stored as a WORD, which limits the list to 65535 entries.
  for (size_t i = 0; i < flags.size(); ++i) r.u32(CDDATAFLAGS_FLAGS + 4 * i, flags[i]);
  return record(r);
}

RecordBuilder& RecordBuilder::bar(DWORD flags, std::string_view title, Font font, WORD colorWord) {
  HostImage r(SIG_CDBAR, CDBAR_SIZE);
  r.u32(CDBAR_FLAGS, flags).u32(CDBAR_FONTID, font.id());
  // The colour word is optional and must go in before the title. Append starts at the present end,
  // so a word that lengthens the image has to claim its place first.
  if (flags & CDBAR_FLAG_COLORWORD) r.u16(CDBAR_COLOR, colorWord);
  r.append(title);
  // Unlike the text of text(), the title ends with a zero byte. The length is spelled out because
  // a view made from "\0" would be empty.
  r.append("\0", 1);
  return record(r);
}

RecordBuilder& RecordBuilder::horizontalRule(DWORD flags, WORD width, WORD height, WORD colorIndex,
                                             WORD gradientIndex) {
  return record(HostImage(SIG_CDHORIZONTALRULE, CDHORIZONTALRULE_SIZE)
                    .u32(CDHORIZONTALRULE_FLAGS, flags)
                    .u16(CDHORIZONTALRULE_WIDTH, width)
                    .u16(CDHORIZONTALRULE_HEIGHT, height)
                    .u16(CDHORIZONTALRULE_COLOR, colorIndex)
                    .u16(CDHORIZONTALRULE_GRADIENT, gradientIndex));
}

// The line count is fixed at 1 and the label is stored without a closing zero.
RecordBuilder& RecordBuilder::button(std::string_view label, Font font, WORD width, WORD height, WORD flags) {
  HostImage r(SIG_CDBUTTON, CDBUTTON_SIZE);
  r.u16(CDBUTTON_FLAGS, flags)
      .u16(CDBUTTON_WIDTH, width)
      .u16(CDBUTTON_HEIGHT, height)
      .u16(CDBUTTON_LINES, 1)
      .u32(CDBUTTON_FONTID, font.id());
  r.append(label);
  return record(r);
}

// The short form: sizing, viewer type, row height and colours stay zero. preTable() sets those
// too.
RecordBuilder& RecordBuilder::preTableBegin(BYTE rows, BYTE columns, DWORD flags) {
  return record(HostImage(SIG_CDPRETABLEBEGIN, CDPRETABLEBEGIN_SIZE)
                    .u32(CDPRETABLEBEGIN_FLAGS, flags)
                    .u8(CDPRETABLEBEGIN_ROWS, rows)
                    .u8(CDPRETABLEBEGIN_COLUMNS, columns));
}

RecordBuilder& RecordBuilder::tableBegin(WORD leftMargin, WORD flags, WORD signature) {
  return record(HostImage(signature, CDTABLEBEGIN_SIZE)
                    .u16(CDTABLEBEGIN_LEFTMARGIN, leftMargin)
                    .u16(CDTABLEBEGIN_FLAGS, flags));
}

// The short form of cell(): both spans are 1, so the cell covers just its own place, and border,
// flags and background stay zero.
RecordBuilder& RecordBuilder::tableCell(BYTE row, BYTE column, WORD leftMargin, WORD rightMargin, WORD signature) {
  return record(HostImage(signature, CDTABLECELL_SIZE)
                    .u8(CDTABLECELL_ROW, row)
                    .u8(CDTABLECELL_COLUMN, column)
                    .u16(CDTABLECELL_LEFTMARGIN, leftMargin)
                    .u16(CDTABLECELL_RIGHTMARGIN, rightMargin)
                    .u8(CDTABLECELL_ROWSPAN, 1)
                    .u8(CDTABLECELL_COLSPAN, 1));
}

RecordBuilder& RecordBuilder::tableEnd(WORD signature) { return record(HostImage(signature, CDTABLEEND_SIZE)); }

// The spans are taken from the Cell as they are, with no fallback to 1.
RecordBuilder& RecordBuilder::cell(const Cell& c, WORD signature) {
  return record(HostImage(signature, CDTABLECELL_SIZE)
                    .u8(CDTABLECELL_ROW, c.row)
                    .u8(CDTABLECELL_COLUMN, c.column)
                    .u16(CDTABLECELL_LEFTMARGIN, c.left)
                    .u16(CDTABLECELL_RIGHTMARGIN, c.right)
                    .u16(CDTABLECELL_FRACTWIDTH, c.fractionalWidth)
                    .u8(CDTABLECELL_BORDER, c.border)
                    .u8(CDTABLECELL_FLAGS, c.flags)
                    .u16(CDTABLECELL_V42BORDER, c.borderV42)
                    .u8(CDTABLECELL_ROWSPAN, c.rowSpan)
                    .u8(CDTABLECELL_COLSPAN, c.columnSpan)
                    .u16(CDTABLECELL_BACKCOLOR, c.backgroundColor));
}

RecordBuilder& RecordBuilder::preTable(const PreTable& p) {
  HostImage r(SIG_CDPRETABLEBEGIN, CDPRETABLEBEGIN_SIZE);
  r.u32(CDPRETABLEBEGIN_FLAGS, p.flags)
      .u8(CDPRETABLEBEGIN_ROWS, p.rows)
      .u8(CDPRETABLEBEGIN_COLUMNS, p.columns)
      .u32(CDPRETABLEBEGIN_SIZING1, p.sizing1)
      .u32(CDPRETABLEBEGIN_SIZING2, p.sizing2)
      .u8(CDPRETABLEBEGIN_VIEWERTYPE, p.viewerType)
      .u16(CDPRETABLEBEGIN_MINROWHEIGHT, p.minRowHeight)
      .u32(CDPRETABLEBEGIN_BODYCOLOR, p.bodyColor)
      .u32(CDPRETABLEBEGIN_TABLECOLOR, p.tableColor);
  // Without a given colour the whole value stays zero, its flag word included, so black that was
  // asked for can be told from no colour.
  if (p.borderColorGiven)
    r.u16(CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_FLAGS, 0x0001)
        .u8(CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_RED, p.borderRed)
        .u8(CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_GREEN, p.borderGreen)
        .u8(CDPRETABLEBEGIN_BORDERCOLOR + COLOR_VALUE_BLUE, p.borderBlue);
  return record(r);
}

RecordBuilder& RecordBuilder::table(const Table& t, WORD signature) {
  return record(HostImage(signature, CDTABLEBEGIN_SIZE)
                    .u16(CDTABLEBEGIN_LEFTMARGIN, t.leftMargin)
                    .u16(CDTABLEBEGIN_V4HORIZSPACE, t.horizontalSpace)
                    .u16(CDTABLEBEGIN_V4VERTSPACE, t.verticalSpace)
                    .u16(CDTABLEBEGIN_FLAGS, t.flags));
}

RecordBuilder& RecordBuilder::borderInfo(const Border& b) {
  HostImage r(SIG_CDBORDERINFO, CDBORDERINFO_SIZE);
  // The widths come in the order top, left, bottom, right, not clockwise.
  r.u16(CDBORDERINFO_STYLE, b.style)
      .u16(CDBORDERINFO_THICKTOP, b.widths[0])
      .u16(CDBORDERINFO_THICKLEFT, b.widths[1])
      .u16(CDBORDERINFO_THICKBOTTOM, b.widths[2])
      .u16(CDBORDERINFO_THICKRIGHT, b.widths[3])
      .u16(CDBORDERINFO_FLAGS, b.flags)
      .u16(CDBORDERINFO_SHADOWWIDTH, b.shadowWidth);
  // Inner and outer distances are two runs of four WORDs, so side i lies 2 * i bytes past the top
  // one; the last is at +6.
  for (int i = 0; i < 4; ++i) {
    r.u16(CDBORDERINFO_PADTOP + 2 * i, b.inner[i]);
    r.u16(CDBORDERINFO_OUTERTOP + 2 * i, b.outer[i]);
  }
  // The colour bytes are stored even when rgb is false; the flag word of 0 then tells that they do
  // not count.
  r.u16(CDBORDERINFO_COLOR + COLOR_VALUE_FLAGS, b.rgb ? 0x0001 : 0)
      .u8(CDBORDERINFO_COLOR + COLOR_VALUE_RED, b.red)
      .u8(CDBORDERINFO_COLOR + COLOR_VALUE_GREEN, b.green)
      .u8(CDBORDERINFO_COLOR + COLOR_VALUE_BLUE, b.blue);
  return record(r);
}

RecordBuilder& RecordBuilder::tableLabel(std::string_view label, WORD flags, bool terminate) {
  HostImage r(SIG_CDTABLELABEL, CDTABLELABEL_SIZE);
  if (terminate) {
    // At most one byte less than the field is copied. The image started as zeros, so even a label
    // that is too long keeps its closing zero.
    r.put(CDTABLELABEL_LABEL, label.data(), std::min<size_t>(label.size(), CDTABLELABEL_LABEL_SIZE - 1));
  } else {
    // Makes a label field with no closing zero: "ab" becomes "ab" followed by x up to the end of
    // the field. As many characters are replaced as are put in, so the string keeps the field's
    // length, and a longer label is cut to it.
    std::string full(CDTABLELABEL_LABEL_SIZE, 'x');
    full.replace(0, std::min(label.size(), full.size()), label.substr(0, full.size()));
    r.put(CDTABLELABEL_LABEL, full.data(), full.size());
  }
  r.u16(CDTABLELABEL_FLAGS, flags);
  return record(r);
}

RecordBuilder& RecordBuilder::cellColor(BYTE red, BYTE green, BYTE blue, WORD colorFlags, bool gradient, BYTE red2,
                                        BYTE green2, BYTE blue2) {
  HostImage r(SIG_CDTABLECELL_COLOR, CDCOLOR_SIZE);
  r.u16(CDCOLOR_VALUE + COLOR_VALUE_FLAGS, colorFlags)
      .u8(CDCOLOR_VALUE + COLOR_VALUE_RED, red)
      .u8(CDCOLOR_VALUE + COLOR_VALUE_GREEN, green)
      .u8(CDCOLOR_VALUE + COLOR_VALUE_BLUE, blue);
  if (gradient) {
    // The second colour goes behind the plain record, so the record's length shows whether there
    // is one. The array starts as zeros, which settles the bytes that are not set here.
    BYTE second[COLOR_VALUE_SIZE] = {};
    qxp::putU16(second, COLOR_VALUE_FLAGS, 0x0001);
    second[COLOR_VALUE_RED] = red2;
    second[COLOR_VALUE_GREEN] = green2;
    second[COLOR_VALUE_BLUE] = blue2;
    r.append(second, sizeof second);
  }
  return record(r);
}

// The layout of dataFlags() under the table cell's signature. Mind the arguments, which come in
// the opposite order.
RecordBuilder& RecordBuilder::cellDataFlags(const std::vector<DWORD>& flags, WORD elementType) {
  HostImage r(SIG_CDTABLECELL_DATAFLAGS, CDDATAFLAGS_SIZE);
  r.u16(CDDATAFLAGS_COUNT, (WORD)flags.size()).u16(CDDATAFLAGS_ELEMTYPE, elementType);
  for (size_t i = 0; i < flags.size(); ++i) r.u32(CDDATAFLAGS_FLAGS + 4 * i, flags[i]);
  return record(r);
}

RecordBuilder& RecordBuilder::tableDataExtension(Font font, bool withColor, BYTE red, BYTE green, BYTE blue) {
  HostImage r(SIG_CDTABLEDATAEXTENSION, CDTABLEDATAEXTENSION_GENERATED_SIZE);
  // The font length is 14 with or without a colour, because the colour has its place in the image
  // either way and simply stays zero.
  r.u16(CDTABLEDATAEXTENSION_FONTLENGTH, 14).u32(CDTABLEDATAEXTENSION_TABFONT, font.id());
  if (withColor)
    r.u16(CDTABLEDATAEXTENSION_TABFONTCOLOR + COLOR_VALUE_FLAGS, 0x0001)
        .u8(CDTABLEDATAEXTENSION_TABFONTCOLOR + COLOR_VALUE_RED, red)
        .u8(CDTABLEDATAEXTENSION_TABFONTCOLOR + COLOR_VALUE_GREEN, green)
        .u8(CDTABLEDATAEXTENSION_TABFONTCOLOR + COLOR_VALUE_BLUE, blue);
  return record(r);
}

RecordBuilder& RecordBuilder::rowHeight(WORD twips) {
  return record(HostImage(SIG_CDTABLEROWHEIGHT, CDTABLEROWHEIGHT_SIZE).u16(CDTABLEROWHEIGHT_HEIGHT, twips));
}

// The data length counts just the appended bytes, including a closing zero if the caller put one
// in.
RecordBuilder& RecordBuilder::hotspotBegin(WORD signature, WORD type, DWORD flags, std::string_view data) {
  HostImage r(signature, HOTSPOTBEGIN_SIZE);
  r.u16(HOTSPOTBEGIN_TYPE, type).u32(HOTSPOTBEGIN_FLAGS, flags).u16(HOTSPOTBEGIN_DATALENGTH, (WORD)data.size());
  r.append(data);
  return record(r);
}

// The image holds room for the signature alone; toCanonical brings it to the size that the table
// asks for.
RecordBuilder& RecordBuilder::hotspotEnd(WORD signature) { return record(HostImage(signature, 2)); }

// Makes three records: the hotspot begin, the text shown and the hotspot end.
RecordBuilder& RecordBuilder::urlLink(std::string_view url, std::string_view text, Font font) {
  std::string data(url);
  // The zero becomes part of the data and of its stored length: a URL of 10 characters gives a
  // length of 11.
  data.push_back('\0');
  hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0x00001008, data);
  // The parameter text hides the method of that name, so the call needs this->.
  this->text(text, font);
  return hotspotEnd(SIG_CDV4HOTSPOTEND);
}

RecordBuilder& RecordBuilder::resource(WORD type, DWORD flags, std::string_view serverHint,
                                       std::string_view fileHint, const std::vector<BYTE>& link,
                                       std::string_view name, long length1, WORD signature) {
  HostImage r(signature, CDRESOURCE_SIZE);
  r.u32(CDRESOURCE_FLAGS, flags)
      .u16(CDRESOURCE_TYPE, type)
      .u16(CDRESOURCE_LENGTH1, (WORD)(length1 >= 0 ? length1 : (long)name.size()))
      .u16(CDRESOURCE_SERVERHINT, (WORD)serverHint.size())
      .u16(CDRESOURCE_FILEHINT, (WORD)fileHint.size());
  // The order is fixed: server hint, file hint, link, name. Each part is found by adding up the
  // lengths before it, and the link has no length field of its own here.
  r.append(serverHint).append(fileHint).append(link.data(), link.size()).append(name);
  return record(r);
}

RecordBuilder& RecordBuilder::resourceUrl(std::string_view url) {
  std::string name(url);
  // The closing zero is counted in the stored length, as resource() takes it from the size of the
  // name.
  name.push_back('\0');
  return resource(CDRESOURCE_TYPE_URL, 0, {}, {}, {}, name);
}

RecordBuilder& RecordBuilder::link2(WORD linkId, std::string_view tail) {
  HostImage r(SIG_CDLINK2, CDLINK2_SIZE);
  r.u16(CDLINK2_LINKID, linkId).append(tail);
  return record(r);
}

RecordBuilder& RecordBuilder::linkExport2(const std::vector<BYTE>& notelink, std::string_view tail) {
  HostImage r(SIG_CDLINKEXPORT2, CDLINKEXPORT2_SIZE);
  // A note link longer than 40 bytes is cut, and a shorter one leaves zeros behind it. The tail
  // follows at the end of the image.
  r.put(CDLINKEXPORT2_NOTELINK, notelink.data(), std::min<size_t>(notelink.size(), 40)).append(tail);
  return record(r);
}

RecordBuilder& RecordBuilder::graphic(WORD destWidth, WORD destHeight) {
  return record(HostImage(SIG_CDGRAPHIC, CDGRAPHIC_SIZE)
                    .u16(CDGRAPHIC_DESTWIDTH, destWidth)
                    .u16(CDGRAPHIC_DESTHEIGHT, destHeight)
                    .u8(CDGRAPHIC_VERSION, 2));
}

RecordBuilder& RecordBuilder::imageHeader(WORD type, WORD width, WORD height, DWORD dataSize, DWORD segments) {
  return record(HostImage(SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE)
                    .u16(CDIMAGEHEADER_IMAGETYPE, type)
                    .u16(CDIMAGEHEADER_WIDTH, width)
                    .u16(CDIMAGEHEADER_HEIGHT, height)
                    .u32(CDIMAGEHEADER_DATASIZE, dataSize)
                    .u32(CDIMAGEHEADER_SEGCOUNT, segments));
}

RecordBuilder& RecordBuilder::imageHeader2(WORD type, DWORD dataSize, DWORD segments) {
  return record(HostImage(SIG_CDIMAGEHEADER2, CDIMAGEHEADER2_SIZE)
                    .u16(CDIMAGEHEADER2_IMAGETYPE, type)
                    .u32(CDIMAGEHEADER2_DATASIZE, dataSize)
                    .u32(CDIMAGEHEADER2_SEGCOUNT, segments));
}

RecordBuilder& RecordBuilder::imageSegment(const std::vector<BYTE>& data) {
  HostImage r(SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE);
  // The first size is the true one, the second is rounded up to even. For 5 bytes they are 5 and
  // 6, and one zero byte is appended below to match.
  r.u16(CDIMAGESEGMENT_DATASIZE, (WORD)data.size()).u16(CDIMAGESEGMENT_SEGSIZE, (WORD)((data.size() + 1) & ~1u));
  r.append(data.data(), data.size());
  if (data.size() & 1) r.append("\0", 1);
  return record(r);
}

RecordBuilder& RecordBuilder::image(WORD type, WORD width, WORD height, const std::vector<BYTE>& data) {
  // Rounds up: exactly one full segment gives 1, a byte more gives 2, and empty data gives 0. The
  // headers come before the segments, so the count has to be known ahead of the loop, which makes
  // just as many.
  DWORD segments = (DWORD)((data.size() + CDIMAGESEGMENT_DATA_MAX - 1) / CDIMAGESEGMENT_DATA_MAX);
  graphic();
  imageHeader(type, width, height, (DWORD)data.size(), segments);
  // Type 3 gets a second header that states type 4, with the same data size and segment count as
  // the first.
  if (type == 3) imageHeader2(4, (DWORD)data.size(), segments);
  for (size_t at = 0; at < data.size(); at += CDIMAGESEGMENT_DATA_MAX) {
    // The last segment takes what is left, which may be less than a full one.
    size_t n = std::min<size_t>(CDIMAGESEGMENT_DATA_MAX, data.size() - at);
    imageSegment(std::vector<BYTE>(data.begin() + at, data.begin() + at + n));
  }
  return *this;
}

// There is one sample per pixel, so the bits per sample equal the bits per pixel.
RecordBuilder& RecordBuilder::bitmapHeader(WORD width, WORD height, WORD bitsPerPixel, WORD colorCount,
                                           WORD segments, WORD destWidth, WORD destHeight) {
  return record(HostImage(SIG_CDBITMAPHEADER, CDBITMAPHEADER_SIZE)
                    .u16(CDBITMAPHEADER_DESTWIDTH, destWidth)
                    .u16(CDBITMAPHEADER_DESTHEIGHT, destHeight)
                    .u16(CDBITMAPHEADER_WIDTH, width)
                    .u16(CDBITMAPHEADER_HEIGHT, height)
                    .u16(CDBITMAPHEADER_BITSPERPIXEL, bitsPerPixel)
                    .u16(CDBITMAPHEADER_SAMPLESPERPIXEL, 1)
                    .u16(CDBITMAPHEADER_BITSPERSAMPLE, bitsPerPixel)
                    .u16(CDBITMAPHEADER_SEGCOUNT, segments)
                    .u16(CDBITMAPHEADER_COLORCOUNT, colorCount));
}

RecordBuilder& RecordBuilder::bitmapSegment(WORD lines, const std::vector<BYTE>& rows) {
  HostImage r(SIG_CDBITMAPSEGMENT, CDBITMAPSEGMENT_DATA);
  // The data size leaves out the pad byte that an odd number of bytes gets below.
  r.u16(CDBITMAPSEGMENT_SCANLINES, lines).u16(CDBITMAPSEGMENT_DATASIZE, (WORD)rows.size());
  r.append(rows.data(), rows.size());
  if (rows.size() & 1) r.append("\0", 1);
  return record(r);
}

RecordBuilder& RecordBuilder::colorTable(const std::vector<BYTE>& rgb) {
  HostImage r(SIG_CDCOLORTABLE, CDCOLORTABLE_COLORS);
  r.append(rgb.data(), rgb.size());
  // Colours take 3 bytes, so an odd number of them needs a pad byte. It is not a colour: bitmap()
  // works out the count from the unpadded list.
  if (rgb.size() & 1) r.append("\0", 1);
  return record(r);
}

RecordBuilder& RecordBuilder::transparentTable() { return record(HostImage(SIG_CDTRANSPARENTTABLE, 12)); }

// The pixels come one byte each, row after row with no padding, whatever the depth. Pixels missing
// at the end count as 0.
RecordBuilder& RecordBuilder::bitmap(WORD width, WORD height, WORD bitsPerPixel, const std::vector<BYTE>& pixels,
                                     const std::vector<BYTE>& rgb, WORD linesPerSegment) {
  // A step of 0 would divide by zero in the next line.
  if (linesPerSegment == 0) linesPerSegment = 1;
  // Rounds up: 10 rows at 4 per segment give 3 segments, of 4, 4 and 2 rows.
  const WORD segments = (WORD)((height + linesPerSegment - 1) / linesPerSegment);
  bitmapHeader(width, height, bitsPerPixel, bitsPerPixel == 8 ? (WORD)(rgb.size() / 3) : 0, segments);
  if (bitsPerPixel == 8) colorTable(rgb);
  // At 1 bit, eight pixels share a byte and the row is filled up to a whole one, so a width of 10
  // takes 2 bytes. Every other depth takes one byte per pixel.
  const size_t rowBytes = bitsPerPixel == 1 ? (width + 7u) / 8u : width;
  for (WORD y = 0; y < height; y = (WORD)(y + linesPerSegment)) {
    const WORD lines = (WORD)std::min<int>(linesPerSegment, height - y);
    std::vector<BYTE> rows(rowBytes * lines, 0);
    for (WORD dy = 0; dy < lines; ++dy) {
      for (WORD x = 0; x < width; ++x) {
        const size_t at = (size_t)(y + dy) * width + x;
        const BYTE v = at < pixels.size() ? pixels[at] : 0;
        if (bitsPerPixel == 1) {
          // The leftmost pixel is the highest bit. Pixel 10 goes to byte 1 with 0x80 >> 2, which
          // is 0x20; any value but 0 sets it.
          if (v) rows[dy * rowBytes + x / 8] |= (BYTE)(0x80 >> (x % 8));
        } else {
          rows[dy * rowBytes + x] = v;
        }
      }
    }
    bitmapSegment(lines, rows);
  }
  return *this;
}

RecordBuilder& RecordBuilder::fontTable(const std::vector<Face>& faces, int count) {
  HostImage r(SIG_CDFONTTABLE, CDFONTTABLE_SIZE);
  // A negative count means the number of faces. Another value is stored as it is and does not
  // change how many entries follow.
  r.u16(CDFONTTABLE_FONTS, (WORD)(count < 0 ? (int)faces.size() : count));
  for (const Face& f : faces) {
    BYTE face[CDFACE_SIZE] = {};
    face[CDFACE_FACE] = f.id;
    face[CDFACE_FAMILY] = f.family;
    // The entry was zeroed, so a short name is followed by zeros. A name that fills the field has
    // no closing zero.
    std::memcpy(face + CDFACE_NAME, f.name.data(), std::min<size_t>(f.name.size(), CDFACE_NAME_SIZE));
    r.append(face, sizeof face);
  }
  return record(r);
}

RecordBuilder& RecordBuilder::field(std::string_view name, WORD dataType, Font font) {
  HostImage r(SIG_CDFIELD, CDFIELD_SIZE);
  r.u16(CDFIELD_DATATYPE, dataType).u32(CDFIELD_FONTID, font.id()).u16(CDFIELD_NAMELENGTH, (WORD)name.size());
  r.append(name);
  return record(r);
}

RecordBuilder& RecordBuilder::idName(std::string_view id, std::string_view cls, std::string_view style,
                                     std::string_view title, std::string_view other, std::string_view name,
                                     WORD signature) {
  HostImage r(signature, CDIDNAME_SIZE);
  // This order serves both loops: the six length WORDs first, then the strings in the same
  // sequence. An empty string has length 0 and takes no bytes, so a change of order here must suit
  // both.
  std::string_view parts[] = {id, cls, style, title, other, name};
  for (int i = 0; i < 6; ++i) {
    r.u16(CDIDNAME_IDLENGTH + 2 * i, (WORD)parts[i].size());
  }
  for (std::string_view p : parts) r.append(p);
  return record(r);
}

RecordBuilder& RecordBuilder::target(std::string_view text) {
  HostImage r(SIG_CDTARGET, CDTARGET_SIZE);
  r.u16(CDTARGET_LENGTH, (WORD)text.size()).append(text);
  return record(r);
}

RecordBuilder& RecordBuilder::cellBackground(BYTE repeat) {
  HostImage r(SIG_CDCELLBACKGROUNDDATA, CDCELLBACKGROUNDDATA_SIZE);
  r.u8(CDCELLBACKGROUNDDATA_REPEAT, repeat);
  return record(r);
}

// Puts the item's type word before the records. A dump of this value has to skip 2 bytes.
std::vector<BYTE> RecordBuilder::itemValue() const {
  std::vector<BYTE> value(2, 0);
  qxp::putU16(value.data(), 0, TYPE_COMPOSITE);
  value.insert(value.end(), bytes_.begin(), bytes_.end());
  return value;
}

// The type goes as an argument of its own, so the records are passed without the type word that
// itemValue() adds. A null name is turned away before strlen reads it.
STATUS RecordBuilder::appendToNote(NOTEHANDLE note, const char* itemName, WORD itemFlags) const {
  if (itemName == nullptr) return ERR_BAD_ARGUMENT;
  return NSFItemAppend(note, itemFlags, itemName, (WORD)strlen(itemName), TYPE_COMPOSITE, bytes_.data(),
                       (DWORD)bytes_.size());
}

// Buffer and count are reset together, so they keep describing the same records when the builder
// is used again.
void RecordBuilder::clear() {
  bytes_.clear();
  count_ = 0;
}

// The result is the bare record without a type word, unlike itemValue().
std::vector<BYTE> fontTableValue(const std::vector<Face>& faces) {
  RecordBuilder b;
  b.fontTable(faces);
  return b.bytes();
}

}  // namespace qxcdkit
