/*
 * The record toolkit: builds chains of CD records in canonical (on-disk)
 * form for tests and tools, stores them as rich-text items, and prints a
 * chain one record per line.
 *
 * The builder lays each record out in host form with the host offsets of
 * platform/cdrecords.h and converts it through the platform's ODS
 * conversion, so a test states fields as the engine reads them while the
 * bytes it gets are the bytes a note would hold.
 */
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/global.h"
#include "platform/standin/cdrecords.h"

namespace qxcdkit {

/* A FONTID: face, attributes, colour index, point size. */
struct Font {
  BYTE face = 1;
  BYTE attrib = 0;
  BYTE color = 0;
  BYTE size = 10;
  DWORD id() const;
};

/* One face of a font table. */
struct Face {
  BYTE id = 0;
  BYTE family = 0;
  std::string name;  /* at most 32 bytes are kept */
};

/* A paragraph definition. pieces says how many of the three extension pieces
 * (the six margin words, the extension word, the extension flags) follow the
 * fixed part. */
struct Pab {
  WORD id = 1;
  WORD justify = 0;
  WORD leftMargin = 1440;
  WORD rightMargin = 0;
  WORD firstLineLeft = 1440;
  WORD flags = 0;
  WORD flags2 = 0;
  int pieces = 0;
  WORD margins[6] = {};
  DWORD extension = 0;
  DWORD extensionFlags = 0;
};

/* A full CDTABLECELL. Border widths: the old byte holds 2 bits a side (left
 * 0-1, right 2-3, top 4-5, bottom 6-7), the V4.2 word 4 bits a side (left
 * 0-3, right 4-7, top 8-11, bottom 12-15; used when flags has 0x02). */
struct Cell {
  BYTE row = 0;
  BYTE column = 0;
  WORD left = 0;  /* edges, twips */
  WORD right = 1440;
  WORD fractionalWidth = 0;
  BYTE border = 0;
  BYTE flags = 0; /* 0x01 colour, 0x02 V4.2 borders, 0x04/0x08 covered, 0x10 gradient ... */
  WORD borderV42 = 0;
  BYTE rowSpan = 1;
  BYTE columnSpan = 1;
  WORD backgroundColor = 0; /* palette index */
};

/* A CDPRETABLEBEGIN. */
struct PreTable {
  DWORD flags = 0;
  BYTE rows = 1;
  BYTE columns = 1;
  DWORD sizing1 = 0; /* columns 0-31, one bit a column */
  DWORD sizing2 = 0; /* columns 32-63 */
  BYTE viewerType = 0; /* 4 tabs, 5 tabs by field, 8 caption bars */
  WORD minRowHeight = 0; /* twips */
  DWORD bodyColor = 0;   /* colour words: red low byte, then green, blue */
  DWORD tableColor = 0;
  bool borderColorGiven = false;
  BYTE borderRed = 0, borderGreen = 0, borderBlue = 0;
};

/* A CDTABLEBEGIN (or nested begin). */
struct Table {
  WORD leftMargin = 0;
  WORD horizontalSpace = 0; /* V4 inter-cell spacing at 8 and 10, twips */
  WORD verticalSpace = 0;
  WORD flags = 0;
};

/* A CDBORDERINFO. Sides in the order top, left, bottom, right. */
struct Border {
  WORD style = 1;
  WORD widths[4] = {1, 1, 1, 1};
  WORD flags = 0; /* 0x0001 drop shadow */
  WORD shadowWidth = 0;
  WORD inner[4] = {};
  WORD outer[4] = {};
  bool rgb = false;
  BYTE red = 0, green = 0, blue = 0;
};

/* A COLOR_VALUE of the form records: used only when given. */
struct Rgb {
  bool given = false;
  BYTE red = 0, green = 0, blue = 0;
  WORD flags = 0x0001;
};

/* The size-and-colour record of an embedded view or control. flags: 0x1
 * width in percent, 0x8 scroll bar, 0x4000 height given. */
struct Placeholder {
  DWORD flags = 0;
  WORD width = 0;
  WORD height = 0;
  Rgb background;
  Rgb text;
};

/* A box of a layout region (CDLAYOUTTEXT, CDLAYOUTFIELD); twips. */
struct LayoutBox {
  WORD left = 0, top = 0, width = 1440, height = 720;
  Font font;
  Rgb background;
  DWORD flags = 0;
};

/* A LENGTH_VALUE: units 1 twips, 2 px, 3 %, 4 em, 5 ex, 6 chars; flags 0x1
 * auto, 0x2 inherit. */
struct Length {
  double value = 0;
  BYTE units = 2;
  WORD flags = 0;
};

/* A record in host form under construction: zeroed, header included. */
class HostImage {
 public:
  /* size is the host length (fixed part plus anything appended later). */
  HostImage(WORD signature, size_t size);
  HostImage& u8(size_t at, BYTE v);
  HostImage& u16(size_t at, WORD v);
  HostImage& u32(size_t at, DWORD v);
  HostImage& f64(size_t at, double v);
  HostImage& put(size_t at, const void* data, size_t length);
  /* Appends bytes behind what is there. */
  HostImage& append(const void* data, size_t length);
  HostImage& append(std::string_view text) { return append(text.data(), text.size()); }
  WORD signature() const { return signature_; }
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  WORD signature_;
  std::vector<BYTE> bytes_;
};

/* Canonical bytes of one host-form record (header written from the
 * signature's kind; odd lengths are not padded here). Signatures that the
 * table does not know are taken as canonical already. */
std::vector<BYTE> toCanonical(const HostImage& record);

class RecordBuilder {
 public:
  /* Any record from its host-form image. */
  RecordBuilder& record(const HostImage& image);
  /* A record from its canonical bytes behind the header. kind 0 takes the
   * table's kind (word for 0xFFnn, else byte, when the table does not know
   * the signature). */
  RecordBuilder& raw(WORD signature, const std::vector<BYTE>& body, BYTE kind = 0);
  /* Bytes appended as they are (for damaged streams in tests). */
  RecordBuilder& bytesAsIs(const std::vector<BYTE>& bytes);

  RecordBuilder& paragraph();
  RecordBuilder& pabDefinition(const Pab& pab);
  RecordBuilder& pabReference(WORD pabId);
  RecordBuilder& pabHide(WORD pabId, const std::vector<BYTE>& formula);
  RecordBuilder& text(std::string_view text, Font font = {}, WORD signature = SIG_CDTEXT);
  RecordBuilder& begin(WORD enclosedSignature, WORD version = 1);
  RecordBuilder& end(WORD enclosedSignature, WORD version = 1);
  RecordBuilder& color(BYTE red, BYTE green, BYTE blue, WORD signature = SIG_CDCOLOR);
  /* A 14-byte CDCOLOR with its flags word and the gradient's second colour. */
  RecordBuilder& gradientColor(WORD flags, BYTE red, BYTE green, BYTE blue, BYTE red2, BYTE green2, BYTE blue2);
  /* CDBACKGROUNDCOLOR with an RGB colour. */
  RecordBuilder& backgroundColor(BYTE red, BYTE green, BYTE blue);
  /* CDDATAFLAGS: element type (128 sections) and its flag words. */
  RecordBuilder& dataFlags(WORD elementType, const std::vector<DWORD>& flags);
  /* CDBAR: flags (border style in bits 28-30), the title's font and the
   * title with its terminating zero; flag 0x04000000 puts the colour word
   * before the title. */
  RecordBuilder& bar(DWORD flags, std::string_view title, Font font = {}, WORD colorWord = 0);
  /* CDHORIZONTALRULE: flags (0x1 coloured, 0x2 gradient, 0x4 width in
   * percent, 0x8 no shadow), width (percent or twips), height (twips). */
  RecordBuilder& horizontalRule(DWORD flags, WORD width, WORD height, WORD colorIndex = 0, WORD gradientIndex = 0);
  /* CDBUTTON with its label as it is (no terminating zero). */
  RecordBuilder& button(std::string_view label, Font font = {}, WORD width = 1440, WORD height = 360,
                        WORD flags = 0);

  RecordBuilder& preTableBegin(BYTE rows, BYTE columns, DWORD flags = 0);
  RecordBuilder& tableBegin(WORD leftMargin = 0, WORD flags = 0, WORD signature = SIG_CDTABLEBEGIN);
  RecordBuilder& tableCell(BYTE row, BYTE column, WORD leftMargin = 0, WORD rightMargin = 1440,
                           WORD signature = SIG_CDTABLECELL);
  RecordBuilder& tableEnd(WORD signature = SIG_CDTABLEEND);
  /* The full forms of the table records. */
  RecordBuilder& cell(const Cell& cell, WORD signature = SIG_CDTABLECELL);
  RecordBuilder& preTable(const PreTable& pre);
  RecordBuilder& table(const Table& table, WORD signature = SIG_CDTABLEBEGIN);
  RecordBuilder& borderInfo(const Border& border);
  /* CDTABLELABEL; the text is cut to 127 bytes unless terminate is false, when
   * all 128 bytes are filled and no NUL is written (a damaged label). */
  RecordBuilder& tableLabel(std::string_view label, WORD flags = 0x0002, bool terminate = true);
  /* CDTABLECELL_COLOR with an RGB colour; gradient adds the second colour. */
  RecordBuilder& cellColor(BYTE red, BYTE green, BYTE blue, WORD colorFlags = 0x0001, bool gradient = false,
                           BYTE red2 = 0, BYTE green2 = 0, BYTE blue2 = 0);
  /* CDTABLECELL_DATAFLAGS: element type and its flag words (0x1 column
   * header, 0x2 row header). */
  RecordBuilder& cellDataFlags(const std::vector<DWORD>& flags, WORD elementType = 131);
  /* CDTABLEDATAEXTENSION (62 bytes) with a tab font and, when given, its colour. */
  RecordBuilder& tableDataExtension(Font font, bool withColor = false, BYTE red = 0, BYTE green = 0, BYTE blue = 0);
  RecordBuilder& rowHeight(WORD twips);

  RecordBuilder& hotspotBegin(WORD signature, WORD type, DWORD flags, std::string_view data = {});
  RecordBuilder& hotspotEnd(WORD signature = SIG_CDV4HOTSPOTEND);
  /* A URL link around a text run: CDV4HOTSPOTBEGIN (type 11), the run,
   * CDV4HOTSPOTEND. */
  RecordBuilder& urlLink(std::string_view url, std::string_view text, Font font = {});

  /* CDRESOURCE: the hints, then link (a WORD index, an inline NOTELINK or a
   * replica id, as the type wants; may be empty), then name. Length1 is the
   * name's length unless length1 is given (>= 0). */
  RecordBuilder& resource(WORD type, DWORD flags, std::string_view serverHint, std::string_view fileHint,
                          const std::vector<BYTE>& link, std::string_view name, long length1 = -1,
                          WORD signature = SIG_CDRESOURCE);
  /* A URL resource (type 1); the name is stored with its terminating zero. */
  RecordBuilder& resourceUrl(std::string_view url);
  RecordBuilder& link2(WORD linkId, std::string_view tail = {});
  RecordBuilder& linkExport2(const std::vector<BYTE>& notelink, std::string_view tail = {});

  RecordBuilder& graphic(WORD destWidth = 0, WORD destHeight = 0);
  RecordBuilder& imageHeader(WORD type, WORD width, WORD height, DWORD dataSize, DWORD segments);
  RecordBuilder& imageHeader2(WORD type, DWORD dataSize, DWORD segments);
  RecordBuilder& imageSegment(const std::vector<BYTE>& data);
  /* CDGRAPHIC, CDIMAGEHEADER (type 3 PNG: also CDIMAGEHEADER2), and the data
   * in segments of at most 10240 bytes. */
  RecordBuilder& image(WORD type, WORD width, WORD height, const std::vector<BYTE>& data);

  /* The stand-in's bitmap form (platform/README.md, "Bitmaps"): a
   * CDBITMAPHEADER of bitsPerPixel 8 (indexed, with colorCount colours) or
   * 1 (monochrome, no colour table); CDBITMAPSEGMENT rows, uncompressed;
   * a CDCOLORTABLE of RGB triples; an empty CDTRANSPARENTTABLE. */
  RecordBuilder& bitmapHeader(WORD width, WORD height, WORD bitsPerPixel, WORD colorCount, WORD segments,
                              WORD destWidth = 0, WORD destHeight = 0);
  RecordBuilder& bitmapSegment(WORD lines, const std::vector<BYTE>& rows);
  RecordBuilder& colorTable(const std::vector<BYTE>& rgb);
  RecordBuilder& transparentTable();
  /* A whole bitmap: header, colour table (8-bit only) and rows of the
   * pixels (one index a pixel, rows top to bottom; 1-bit: 0 white, 1
   * black) in segments of at most linesPerSegment rows. No CDGRAPHIC. */
  RecordBuilder& bitmap(WORD width, WORD height, WORD bitsPerPixel, const std::vector<BYTE>& pixels,
                        const std::vector<BYTE>& rgb = {}, WORD linesPerSegment = 16);

  /* A CDFONTTABLE with its faces (the value of a $Fonts item). count < 0:
   * the number of faces; else the count written into the header. */
  RecordBuilder& fontTable(const std::vector<Face>& faces, int count = -1);
  RecordBuilder& field(std::string_view name, WORD dataType = 0x0500, Font font = {});
  RecordBuilder& idName(std::string_view id, std::string_view cls = {}, std::string_view style = {},
                        std::string_view title = {}, std::string_view other = {}, std::string_view name = {},
                        WORD signature = SIG_CDIDNAME);
  /* The ID-name record of a cell (CDTABLECELL_IDNAME). */
  RecordBuilder& cellIdName(std::string_view id, std::string_view cls = {}, std::string_view style = {},
                            std::string_view title = {}, std::string_view other = {}, std::string_view name = {}) {
    return idName(id, cls, style, title, other, name, SIG_CDTABLECELL_IDNAME);
  }
  RecordBuilder& target(std::string_view text);

  /* Fields, embedded objects and positioned content (builder_forms.cpp). */
  /* The hint record of a field (its placeholder text). */
  RecordBuilder& fieldHint(std::string_view hint);
  /* A keyword record: the choice texts, the state bytes ('1' selected; a
   * missing state is '0'), flags 0x1 radio buttons. */
  RecordBuilder& keyword(const std::vector<std::string>& choices, std::string_view states, WORD flags = 0,
                         Font font = {});
  RecordBuilder& placeholder(const Placeholder& p);
  /* CDEMBEDDEDCTL: flags 0x1 the area variant; type 0 edit, 1, 2 choice
   * lists, 3 ... */
  RecordBuilder& embeddedControl(WORD type, DWORD flags = 0);
  /* The embedded-view record: flags 0x100 narrow first column;
   * skipFirst leaves the first view column out. */
  RecordBuilder& embeddedView(DWORD flags = 0, WORD skipFirst = 0);
  RecordBuilder& layout(WORD left, WORD width, WORD height);
  RecordBuilder& layoutText(const LayoutBox& box);
  RecordBuilder& layoutField(const LayoutBox& box);
  RecordBuilder& layoutEnd();
  /* CDLAYER; CDPOSITIONING (scheme 0 static, 1 absolute, 2 relative, 3
   * fixed); CDBOXSIZE. */
  RecordBuilder& layer();
  RecordBuilder& positioning(BYTE scheme, LONG zIndex, Length top, Length left);
  RecordBuilder& boxSize(Length width, Length height);
  /* CDCELLBACKGROUNDDATA, which follows a cell's image resource. */
  RecordBuilder& cellBackground(BYTE repeat = 4);

  const std::vector<BYTE>& bytes() const { return bytes_; }
  size_t count() const { return count_; }
  /* The value of a rich-text item: type word TYPE_COMPOSITE, then the records. */
  std::vector<BYTE> itemValue() const;
  /* Appends the records as one TYPE_COMPOSITE item. */
  STATUS appendToNote(NOTEHANDLE note, const char* itemName, WORD itemFlags = 0) const;
  void clear();

 private:
  void add(const std::vector<BYTE>& canonical);
  std::vector<BYTE> bytes_;
  size_t count_ = 0;
};

/* The faces of a $Fonts value (without its type word). */
std::vector<BYTE> fontTableValue(const std::vector<Face>& faces);

/* One line per record: offset, name, signature, header kind, length and the
 * record's key fields. A damaged header ends the dump with a line saying so.
 * Each line goes to the stream as it is made; the dump stops when the stream
 * fails. False when the dump met a damaged header. */
bool dumpRecords(const BYTE* canonical, size_t length, std::ostream& out);
/* The same dump as one string (for tests and short chains). */
std::string dumpRecords(const BYTE* canonical, size_t length);
/* The key fields of one canonical record ("" when there are none). */
std::string describeRecord(const BYTE* canonical, DWORD length);

}  // namespace qxcdkit
