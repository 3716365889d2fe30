/*
 * The table generator (tables.h).
 *
 * Paragraph ids: the table's first id follows the id the writer noted when
 * the current table level began and every id the item already uses; the
 * pre-table definition takes it, each column's row-0 definition the ids
 * after it, and the cells of later rows refer to the row-0 definition of
 * their column through the writer's column slots.
 *
 * A failing write of the opening paragraph, the table begin, a cell, a
 * cell's paragraph, a row-0 definition or a cell's reference ends the table
 * at once (no table end: the records written stay). Other writes go on;
 * the table end is written only when the last content write succeeded. The
 * result is the first failing status.
 */
#include "engine/construct/tables.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/attributes.h"
#include "engine/construct/colors.h"
#include "engine/construct/construct_internal.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/construct/resources.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

// Turns the column settings and property text held by a session into the run of records that makes
// up one table. GenerateTable drives it: it picks paragraph ids, writes the optional pre-table
// definition and group, then the table begin, the cells row by row and the closing records. The
// helpers each build one record in memory and pass it to the writer, while one FirstFailure
// gathers the statuses. Property values come back through the session's single message buffer, so
// a value must be used or copied before the next extraction. The two per-thread switches have to
// be set before the call.
thread_local DWORD global_adjustable_table = 0;
thread_local DWORD global_hideformula_table = 0;

using qxconstruct::FirstFailure;
using qxconstruct::HandOver;
using qxconstruct::RecordBlock;

namespace {

#define TABLE_SCRATCH_SIZE 4096
// Lengths here are in twips, 1440 to the inch, so the default left margin is one inch and the
// fit-to-window margin three quarters of one.
#define TABLE_DEFAULT_LEFT 1440
#define TABLE_FIT_WINDOW_LEFT 1080
#define TABLE_HORIZ_SPACE 40
#define TABLE_VERT_SPACE 60
#define TABLE_FLAG_V4 0x0002
#define TABLE_FLAG_ADJUSTABLE 0x0001
#define CELL_TEMPLATE_BORDER 0x55
#define CELL_TEMPLATE_V42 0x1111
#define CELL_FLAG_DEFAULT 0x02
#define CELL_FLAG_COLOR 0x01
#define CELL_FLAG_CENTER 0x20
#define CELL_FLAG_BOTTOM 0x80
#define CELL_MARGIN_GAP 40
#define FRACTION_SCALE 28800
#define PAB_FLAG_KEEPS 0x0086 /* keep with next, keep together, display right */
#define PAB_FLAG_LISTS 0x1400 /* bullet and numbered list */
#define PAB_FLAG_HIDE_IF 0x0800
#define PAB_FLAGS2_PRETABLE 0x0494
#define PAB_FLAGS2_CELL 0x0440
#define TAB_FONT_LENGTH 14
#define LABEL_FLAG_TAB 2
#define LABEL_FLAG_ROW 1
#define BORDER_STYLE_IMAGE 10
#define RESOURCE_TYPE_NAMED 3

/* Inches in twips, cut towards zero and held to a WORD. */
WORD inchesToTwips(const char* text) {
  // atof gives 0 for text that is not a number, so such text yields 0, as negative values do. For
  // example 1.5 gives 2160, and 50 would give 72000 but is held to 65535 instead of wrapping to
  // 6464.
  double twips = atof(text) * 1440.0;
  if (twips <= 0) return 0;
  return twips >= 65535.0 ? 65535 : (WORD)twips;
}

/* The highest id among the item's loaded paragraph definitions. */
WORD highestLoadedPabId(OmbryRTItem* item) {
  bodycontext_info** loaded = RTItemLoadedRecords(item);
  WORD highest = 0;
  if (loaded == nullptr || *loaded == nullptr) return 0;
  for (record_storage* n = GetNextCDRecord(*loaded, nullptr); n != nullptr; n = n->next) {
    // A record too short to hold the id field is skipped before the read, so a truncated
    // definition cannot cause a read past its data.
    if (n->signature != SIG_CDPABDEFINITION || n->data == nullptr || n->length < CDPABDEFINITION_PABID + 2) continue;
    WORD id = qxbytes::getU16(n->data, CDPABDEFINITION_PABID);
    if (id > highest) highest = id;
  }
  return highest;
}

/* The length a generated definition is written with: the scratch
 * definition's, and at least the margin extension the generator sets. */
WORD definitionLength(const cdoutput_info* out) {
  WORD length = qxbytes::getU16(out->scratch_pabdef, CD_WORD_LENGTH);
  // The lower bound keeps the margin fields set by the generator inside the written length; the
  // upper bound keeps the writer within the QX_PABDEF_HOST_SIZE bytes that startDefinition
  // prepares.
  if (length < CDPABDEFINITION_PIECE1_END) length = CDPABDEFINITION_PIECE1_END;
  if (length > QX_PABDEF_HOST_SIZE) length = QX_PABDEF_HOST_SIZE;
  return length;
}

/* A copy of the scratch definition's fixed part, the rest zero. */
void startDefinition(const cdoutput_info* out, BYTE* definition) {
  // The whole host size is cleared first because the written length may run beyond the fixed part
  // copied next; the bytes between must be zero and not left over from the last record built in
  // the same scratch block. The caller's buffer needs room for QX_PABDEF_HOST_SIZE bytes.
  memset(definition, 0, QX_PABDEF_HOST_SIZE);
  memcpy(definition, out->scratch_pabdef, CDPABDEFINITION_SIZE);
  qxbytes::putU16(definition, CD_SIGNATURE, SIG_CDPABDEFINITION);
  qxbytes::putU16(definition, CD_WORD_LENGTH, definitionLength(out));
}

// The switch alone is not enough: with no text in the session's scratch buffer there is no formula
// to attach, and the definitions must then go out without the hide-when flag.
bool formulaWaiting(LSXLsiSession* session) {
  return global_hideformula_table != 0 && session->scratch_text_length != 0;
}

// Builds the record in a block of its own, since the caller's scratch block still holds the
// definition. The formula is copied by length and gets no terminator.
STATUS writeHide(chunkprocess_info* process, WORD pabId, const char* formula, WORD length) {
  RecordBlock block(process->session, CDPABHIDE_FORMULA + (size_t)length);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  size_t total = CDPABHIDE_FORMULA + (size_t)length;
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDPABHIDE);
  // The length word is rounded up to an even number, while HandOver is given the unrounded size: a
  // total of 21 is stored as 22 and handed over as 21.
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)((total + 1) & ~(size_t)1));
  qxbytes::putU16(r, CDPABHIDE_PABID, pabId);
  memcpy(r + CDPABHIDE_FORMULA, formula, length);
  return HandOver(process, r, SIG_CDPABHIDE, total);
}

/* A definition, and the hide-when formula behind it when one waits. */
STATUS writeDefinition(chunkprocess_info* process, BYTE* definition, bool hide, FirstFailure* result) {
  LSXLsiSession* session = process->session;
  WORD id = qxbytes::getU16(definition, CDPABDEFINITION_PABID);
  // The returned status speaks for the definition only. A failed hide-when record is kept in
  // result but still returns NOERROR, so the caller does not end the table because of it. The
  // formula is read from the session's scratch text at each call, so that text must stay unchanged
  // until the last row-0 definition is written.
  STATUS status = result->take(CopyCDUpdated(reinterpret_cast<const char*>(definition), SIG_CDPABDEFINITION,
                                             qxbytes::getU16(definition, CD_WORD_LENGTH), &process->output));
  if (status != NOERROR || !hide) return status;
  result->take(writeHide(process, id, session->scratch_text, session->scratch_text_length));
  process->last_generated_pab = id;
  process->last_generated_set = 1;
  return NOERROR;
}

STATUS writeReference(chunkprocess_info* process, WORD pabId) {
  // The id is stored in the operation's shared template and stays there after the call, so later
  // references copied from the template start out with it.
  qxbytes::putU16(process->pabreference_template, CDPABREFERENCE_PABID, pabId);
  return CopyCDUpdated(reinterpret_cast<const char*>(process->pabreference_template), SIG_CDPABREFERENCE,
                       CDPABREFERENCE_SIZE, &process->output);
}

STATUS writeParagraph(chunkprocess_info* process) {
  return CopyCDUpdated(reinterpret_cast<const char*>(process->paragraph_template), SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE,
                       &process->output);
}

/* The HREF resource that names a border image. */
STATUS writeBorderImage(chunkprocess_info* process, const std::string& name, const char* properties) {
  return qxconstruct::WriteSharedImageResource(process, SIG_CDRESOURCE_FF5B, name, properties, "Border", false);
}

/* A CDIDNAME (or CDTABLECELL_IDNAME) built from the property string;
 * nothing (0) when the applier built none. */
STATUS writeIdName(chunkprocess_info* process, WORD signature, const char* prefix, const char* properties) {
  // Room for the fixed part plus every known property at its longest value, with two spare bytes
  // for each.
  size_t room = CDIDNAME_TEXT + HTML_PROPERTY_COUNT * (QX_PROPERTY_VALUE_MAX + 2);
  RecordBlock block(process->session, room);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  qxbytes::putU16(r, CD_SIGNATURE, signature);
  qxbytes::putU16(r, CD_WORD_LENGTH, CDIDNAME_SIZE);
  if (!ApplyPropertiesToIDNAMERecord(process->session, r, room, nullptr, prefix, properties, nullptr)) return NOERROR;
  // The signature is set again after the applier has worked on the record, so that the caller's
  // choice between the table and the cell form holds whatever the applier left there.
  qxbytes::putU16(r, CD_SIGNATURE, signature);
  size_t length = qxbytes::getU16(r, CD_WORD_LENGTH);
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)((length + 1) & ~(size_t)1));
  return HandOver(process, r, signature, length);
}

/* The pre-table group: border, border image, table name and tab records. */
void writePreTableGroup(chunkprocess_info* process, const char* properties, bool border, bool idName, bool tabs,
                        WORD rows, WORD columns, WORD* leftMargin, FirstFailure* result) {
  LSXLsiSession* session = process->session;
  _internal_SESS* internal = session->internal;
  cdoutput_info* out = &process->output;
  char* value = session->message2;
  bool group = border || idName || tabs;
  if (group) result->take(GenerateCDBegin(SIG_CDPRETABLEBEGIN, 1, out));

  {
    size_t room = CDPRETABLEBEGIN_NAME + QX_PROPERTY_VALUE_MAX + 2;
    RecordBlock block(session, room);
    if (!block.ok()) {
      result->take(ERR_MEMORY);
    } else {
      BYTE* r = block.data();
      qxbytes::putU16(r, CD_SIGNATURE, SIG_CDPRETABLEBEGIN);
      qxbytes::putU16(r, CD_WORD_LENGTH, CDPRETABLEBEGIN_SIZE);
      qxbytes::putU8(r, CDPRETABLEBEGIN_ROWS, (BYTE)rows);
      qxbytes::putU8(r, CDPRETABLEBEGIN_COLUMNS, (BYTE)columns);
      // One bit for each fixed-width column, the lowest for column 0: with columns 0 and 2 fixed
      // the value is 5.
      DWORD sizing = 0;
      for (WORD c = 0; c < columns && c < QX_TABLE_COLUMNS_MAX; c++)
        if (internal->column_fixed[1][c]) sizing |= (DWORD)1 << (c % 32);
      qxbytes::putU32(r, CDPRETABLEBEGIN_SIZING1, sizing);
      ApplyPropertiesToTableRecord(session, process, SIG_CDPRETABLEBEGIN, r, room, properties, 1);
      // The order matters: the width is looked at after the margin, so FIT_TO_WINDOW replaces a
      // margin given in the same text.
      if (ExtractProperty(properties, "TableMarginLeft=", value)) *leftMargin = inchesToTwips(value);
      if (ExtractProperty(properties, "TableWidth=", value) && strcasecmp(value, "FIT_TO_WINDOW") == 0)
        *leftMargin = TABLE_FIT_WINDOW_LEFT;
      result->take(HandOver(process, r, SIG_CDPRETABLEBEGIN, qxbytes::getU16(r, CD_WORD_LENGTH)));
    }
  }

  if (tabs) {
    BYTE r[CDTABLEDATAEXTENSION_GENERATED_SIZE] = {};
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDTABLEDATAEXTENSION);
    qxbytes::putU16(r, CD_WORD_LENGTH, CDTABLEDATAEXTENSION_GENERATED_SIZE);
    qxbytes::putU16(r, CDTABLEDATAEXTENSION_FONTLENGTH, TAB_FONT_LENGTH);
    qxbytes::putU8(r, CDTABLEDATAEXTENSION_TABFONT + FONTID_FACE, CDTEXT_DEFAULT_FACE);
    qxbytes::putU8(r, CDTABLEDATAEXTENSION_TABFONT + FONTID_SIZE, CDTEXT_DEFAULT_SIZE);
    ApplyPropertiesToTableRecord(session, process, SIG_CDTABLEDATAEXTENSION, r, sizeof r, properties, 1);
    // The applier may have changed the length word, so it is read back and held to the size of the
    // local array before the record is handed over.
    WORD length = qxbytes::getU16(r, CD_WORD_LENGTH);
    if (length > sizeof r) length = sizeof r;
    result->take(HandOver(process, r, SIG_CDTABLEDATAEXTENSION, length));
  }

  if (!group) return;
  if (border) {
    BYTE r[CDBORDERINFO_SIZE] = {};
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDBORDERINFO);
    qxbytes::putU16(r, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
    // A thickness of 1 on each side and the shadow width are defaults; they are set before the
    // properties are applied so that the property text can replace them.
    for (size_t at : {CDBORDERINFO_THICKTOP, CDBORDERINFO_THICKLEFT, CDBORDERINFO_THICKBOTTOM, CDBORDERINFO_THICKRIGHT})
      qxbytes::putU16(r, at, 1);
    qxbytes::putU16(r, CDBORDERINFO_SHADOWWIDTH, 12);
    ApplyPropertiesToBorderRecord(session, SIG_CDBORDERINFO, r, properties, 1);
    result->take(HandOver(process, r, SIG_CDBORDERINFO, CDBORDERINFO_SIZE));
    // The style is read back from the finished record, not from the text, so the image is named
    // only if the applier really stored the image style. The name is copied because value points
    // into the shared message buffer.
    if (qxbytes::getU16(r, CDBORDERINFO_STYLE) == BORDER_STYLE_IMAGE && ExtractProperty(properties, "BorderImage=", value))
      result->take(writeBorderImage(process, std::string(value), properties));
  }
  if (idName) result->take(writeIdName(process, SIG_CDIDNAME, "Table", properties));
  result->take(GenerateCDEnd(SIG_CDPRETABLEBEGIN, 1, out));
}

/* One column's settings, read once from its property text. */
struct column_info {
  const char* text;      /* the property text, or NULL */
  std::string cellText;  /* Text=, or the whole property text */
  WORD paletteIndex;
  DWORD rgb;             /* CellColor= parsed, 0 otherwise */
  BYTE flags;
  std::string rowHeight, tabLabel, rowName, backgroundImage;
  bool haveRowHeight, haveTabLabel, haveRowName;
};

}  // namespace

// Reads up to four characters in the order top, bottom, left, right and packs them twice: two bits
// a side in borderByte, four bits a side in v42Borders. "S" gives 0x55 and 0x1111. "SDN" means top
// 1, bottom 2, left 0 and, by repetition, right 0, which gives 0x90 and 0x2100. Null or empty text
// gives 0 in both.
void DecodeCellBorder(const char* value, BYTE templateByte, BYTE* borderByte, WORD* v42Borders) {
  int sides[4];  /* top, bottom, left, right; -1 unset */
  int previous = -1;
  size_t length = value != nullptr ? strlen(value) : 0;
  for (int i = 0; i < 4; i++) {
    // A missing or unknown character takes over the side before it. At the first position there is
    // nothing to take over, so the side stays unset and counts as 0 in both results.
    int mapped = previous;
    if ((size_t)i < length) {
      char c = value[i];
      if (c >= '0' && c <= '9') {
        mapped = c - '0';
      } else if (c == 'S' || c == 's') {
        mapped = 1;
      } else if (c == 'D' || c == 'd') {
        mapped = 2;
      } else if (c == 'N' || c == 'n') {
        mapped = 0;
      }
    }
    sides[i] = mapped;
    previous = mapped;
  }
  static const int byteShift[4] = {4, 6, 0, 2};
  static const int wordShift[4] = {8, 12, 0, 4};
  BYTE b = 0;
  WORD w = 0;
  for (int i = 0; i < 4; i++) {
    int v = sides[i];
    BYTE stored = 0;
    // Two bits cannot carry the styles from 3 up, so the byte falls back to the template's bits
    // for that side while the word keeps the digit: "5" with template 0x55 gives 0x55 and 0x5555.
    if (v == 1 || v == 2) {
      stored = (BYTE)v;
    } else if (v >= 3 && sides[0] != -1) {
      stored = (BYTE)((templateByte >> byteShift[i]) & 3);
    }
    b |= (BYTE)(stored << byteShift[i]);
    w |= (WORD)((v > 0 ? v : 0) << wordShift[i]);
  }
  *borderByte = b;
  *v42Borders = w;
}

// The session must already hold the column texts, the column widths and fixed flags and the table
// width, as they are read here and not computed. The table's own properties come from
// process->text1 and may be null, which skips the pre-table definition and group.
STATUS GenerateTable(WORD columns, WORD rows, chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr || process->output.item == nullptr) return ERR_BAD_ARGUMENT;
  if (columns == 0 || columns > TABLE_COLUMNS_MAX || rows == 0 || rows > TABLE_ROWS_MAX) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  _internal_SESS* internal = session->internal;
  cdoutput_info* out = &process->output;
  OmbryRTItem* item = out->item;
  const char* properties = process->text1;
  char* value = session->message2;
  FirstFailure result;

  STATUS status = result.take(writeParagraph(process));
  if (status != NOERROR) return result.status;
  // One block serves in turn for the pre-table definition, the table begin, each cell and each
  // row-0 definition. Every record must therefore be handed over before the next is begun.
  RecordBlock scratch(session, TABLE_SCRATCH_SIZE);
  if (!scratch.ok()) return ERR_MEMORY;
  BYTE* r = scratch.data();

  // If the level's noted id is 10, the table starts at 12; if the item already has a definition
  // with id 40, it starts at 41. The pre-table definition then has 41 and the columns 42, 43 and
  // so on. Without a pre-table definition the first id is simply left unused.
  WORD firstId = (WORD)(out->table_pab[out->level] + 2);
  WORD highest = highestLoadedPabId(item);
  if (highest >= firstId) firstId = (WORD)(highest + 1);
  bool hide = formulaWaiting(session);
  WORD leftMargin = TABLE_DEFAULT_LEFT;

  if (properties != nullptr) {
    bool marginLeft = ExtractProperty(properties, "TableMarginLeft=", value) != 0;
    if (marginLeft) leftMargin = inchesToTwips(value);
    bool marginRight = ExtractProperty(properties, "TableMarginRight=", value) != 0;
    // A definition of its own is needed when the text sets a margin or when a cell has already
    // begun at this level; otherwise the table goes on under the paragraph settings in force.
    if (marginLeft || marginRight || out->cell_started[out->level]) {
      BYTE* d = r;
      startDefinition(out, d);
      qxbytes::putU16(d, CDPABDEFINITION_LEFTMARGIN, leftMargin);
      qxbytes::putU16(d, CDPABDEFINITION_FIRSTLINELEFT, leftMargin);
      qxbytes::putU16(d, CDPABDEFINITION_RIGHTMARGIN, 0);
      qxbytes::putU16(d, CDPABDEFINITION_LEFTOFFSET, leftMargin);
      qxbytes::putU16(d, CDPABDEFINITION_FIRSTOFFSET, leftMargin);
      qxbytes::putU16(d, CDPABDEFINITION_RIGHTPERCENT, 100);
      // The list bits are removed because the scratch definition may come from a list paragraph,
      // and the table would otherwise show a bullet or number.
      WORD flags = qxbytes::getU16(d, CDPABDEFINITION_FLAGS) & (WORD)~PAB_FLAG_LISTS;
      if (hide) flags |= PAB_FLAG_HIDE_IF;
      qxbytes::putU16(d, CDPABDEFINITION_FLAGS, flags);
      qxbytes::putU16(d, CDPABDEFINITION_FLAGS2, PAB_FLAGS2_PRETABLE);
      qxbytes::putU16(d, CDPABDEFINITION_PABID, firstId);
      writeDefinition(process, d, hide, &result);
      result.take(writeReference(process, firstId));
    }
    // Only the presence of the properties counts here; the extracted values are thrown away and
    // read again when the records are built. The BorderThickness test finds the word anywhere in
    // the text, in any case.
    bool border = ExtractProperty(properties, "BorderColor=", value) || ExtractProperty(properties, "BorderStyle=", value) ||
                  ExtractProperty(properties, "BorderEffects=", value) || stristr(properties, "BorderThickness") != nullptr;
    bool idName = stristr(properties, "TableHTML") != nullptr || ExtractProperty(properties, "TableName=", value);
    bool tabs = ExtractProperty(properties, "TabIndent=", value) || ExtractProperty(properties, "TabFont=", value) ||
                ExtractProperty(properties, "TabsEqual=", value);
    writePreTableGroup(process, properties, border, idName, tabs, rows, columns, &leftMargin, &result);
  }

  /* Table begin. */
  WORD beginSignature = out->level > 0 ? SIG_CDNESTEDTABLEBEGIN : SIG_CDTABLEBEGIN;
  memset(r, 0, CDTABLEBEGIN_SIZE);
  // The begin, cell and end records carry a one-byte signature and a one-byte length, unlike the
  // definitions, whose signature and length are words.
  qxbytes::putU8(r, CD_SIGNATURE, (BYTE)beginSignature);
  qxbytes::putU8(r, CD_BYTE_LENGTH, CDTABLEBEGIN_SIZE);
  qxbytes::putU16(r, CDTABLEBEGIN_LEFTMARGIN, leftMargin);
  qxbytes::putU16(r, CDTABLEBEGIN_HORIZSPACE, TABLE_HORIZ_SPACE);
  qxbytes::putU16(r, CDTABLEBEGIN_VERTSPACE, TABLE_VERT_SPACE);
  WORD tableFlags = TABLE_FLAG_V4;
  // The adjustable flag is set here only for a table without property text.
  if (properties != nullptr) {
    if (ExtractProperty(properties, "ColumnSpacing=", value))
      qxbytes::putU16(r, CDTABLEBEGIN_V4HORIZSPACE, inchesToTwips(value));
    if (ExtractProperty(properties, "RowSpacing=", value)) qxbytes::putU16(r, CDTABLEBEGIN_V4VERTSPACE, inchesToTwips(value));
  } else if (global_adjustable_table) {
    tableFlags |= TABLE_FLAG_ADJUSTABLE;
  }
  qxbytes::putU16(r, CDTABLEBEGIN_FLAGS, tableFlags);
  // Applied last, so that the property text can override the margins, spacing and flags stored
  // above.
  if (properties != nullptr) ApplyPropertiesToTableRecord(session, process, beginSignature, r, CDTABLEBEGIN_SIZE, properties, 1);
  status = result.take(HandOver(process, r, beginSignature, CDTABLEBEGIN_SIZE));
  if (status != NOERROR) return result.status;

  /* Cell template. */
  WORD cellSignature = out->level > 1 ? SIG_CDNESTEDTABLECELL : SIG_CDTABLECELL;
  // Without CellBorder= the cells keep these template values, the same ones that "S" decodes to:
  // style 1 on all four sides.
  BYTE borderByte = CELL_TEMPLATE_BORDER;
  WORD v42 = CELL_TEMPLATE_V42;
  if (properties != nullptr && ExtractProperty(properties, "CellBorder=", value))
    DecodeCellBorder(value, CELL_TEMPLATE_BORDER, &borderByte, &v42);

  /* Each column's settings; a column's TextFont= is applied before each of
   * its cells, as the item's template is shared by every column. */
  std::vector<column_info> columnInfo(columns);
  for (WORD c = 0; c < columns; c++) {
    column_info& ci = columnInfo[c];
    ci = column_info{};
    ci.text = internal->table_column_text[c];
    ci.flags = CELL_FLAG_DEFAULT;
    if (ci.text == nullptr) continue;
    // Column text without a Text= entry is taken as the cell's text in full.
    ci.cellText = ExtractProperty(ci.text, "Text=", value) ? value : ci.text;
    if (ExtractProperty(ci.text, "CellColor=", value)) {
      WORD index = 0;
      DWORD rgb = 0;
      // A colour that cannot be parsed leaves the flag, the palette index and rgb untouched, so
      // the cell is written as if no colour had been given.
      if (ParseColorString(value, &index, &rgb) == NOERROR) {
        ci.paletteIndex = index;
        ci.rgb = rgb;
        ci.flags |= CELL_FLAG_COLOR;
      }
    }
    if (ExtractProperty(ci.text, "VertAlign=", value)) {
      if (strncasecmp(value, "Center", 6) == 0) ci.flags |= CELL_FLAG_CENTER;
      if (strncasecmp(value, "Bottom", 6) == 0) ci.flags |= CELL_FLAG_BOTTOM;
    }
    // Row height, tab label and row name belong to a row, not to a column, so they are looked up
    // only in the first column's text.
    if (c == 0) {
      ci.haveRowHeight = ExtractProperty(ci.text, "RowHeight=", value) != 0;
      if (ci.haveRowHeight) ci.rowHeight = value;
      ci.haveTabLabel = ExtractProperty(ci.text, "TabLabel=", value) != 0;
      if (ci.haveTabLabel) ci.tabLabel = value;
      ci.haveRowName = ExtractProperty(ci.text, "RowName=", value) != 0;
      if (ci.haveRowName) ci.rowName = value;
    }
    if (ExtractProperty(ci.text, "BackgroundImage=", value)) ci.backgroundImage = value;
  }

  // A width of 0 is replaced by the default, which also keeps the division for the fractional cell
  // width from dividing by zero.
  WORD tableWidth = internal->table_width[1] != 0 ? internal->table_width[1] : (WORD)TABLE_DEFAULT_WIDTH;
  STATUS last = NOERROR;
  // This points at the item's text run itself, not at a copy: the font override below writes into
  // it, and the text calls then use the changed font. It may be null, in which case no font is
  // applied.
  BYTE* prefix = RTItemLastTextRun(item);
  for (WORD row = 0; row < rows; row++) {
    // Cells lie edge to edge, and each row starts again at the left margin. With margin 1440 and
    // widths 2880 and 1440 the cells run from 1440 to 4320 and from 4320 to 5760.
    WORD position = leftMargin;
    for (WORD c = 0; c < columns; c++) {
      column_info& ci = columnInfo[c];
      WORD width = internal->column_width[1][c];
      memset(r, 0, CDTABLECELL_SIZE);
      qxbytes::putU8(r, CD_SIGNATURE, (BYTE)cellSignature);
      qxbytes::putU8(r, CD_BYTE_LENGTH, CDTABLECELL_SIZE);
      qxbytes::putU8(r, CDTABLECELL_ROW, (BYTE)row);
      qxbytes::putU8(r, CDTABLECELL_COLUMN, (BYTE)c);
      WORD start = position;
      WORD end = (WORD)(position + width);
      position = end;
      qxbytes::putU16(r, CDTABLECELL_LEFTMARGIN, start);
      qxbytes::putU16(r, CDTABLECELL_RIGHTMARGIN, end);
      // The cell's share of the table width in units of 1/28800: a width of 2160 in a table of
      // 8640 gives 7200. Even the widest WORD gives a product of 1887408000, which still fits a
      // signed 32-bit value.
      if (global_adjustable_table)
        qxbytes::putU16(r, CDTABLECELL_FRACTWIDTH, (WORD)((LONG)width * FRACTION_SCALE / (LONG)tableWidth));
      qxbytes::putU8(r, CDTABLECELL_BORDER, borderByte);
      qxbytes::putU8(r, CDTABLECELL_FLAGS, ci.flags);
      qxbytes::putU16(r, CDTABLECELL_V42BORDER, v42);
      qxbytes::putU8(r, CDTABLECELL_ROWSPAN, 1);
      qxbytes::putU8(r, CDTABLECELL_COLSPAN, 1);
      qxbytes::putU16(r, CDTABLECELL_BACKCOLOR, ci.paletteIndex);
      if (ci.text != nullptr) {
        // Cleared for each cell that has text, so that a colour set by one column's font does not
        // wrap the text of the next.
        internal->override_color = 0;
        if (ExtractProperty(ci.text, "TextFont=", value) &&
            ParseFontString(value, nullptr, item, process->font_spec, process->font_mask) == NOERROR && prefix) {
          // The flags field is signed while the call takes a pointer to a WORD, so they pass
          // through a local and are stored back afterwards.
          WORD colorFlags = (WORD)internal->override_color_flags;
          ApplyFontOverride(prefix + CDTEXT_FONTID, &internal->override_color, &colorFlags, &process->font_spec[0],
                            &process->font_mask[0]);
          internal->override_color_flags = (SWORD)colorFlags;
        }
      }
      status = result.take(HandOver(process, r, cellSignature, CDTABLECELL_SIZE));
      if (status == NOERROR) status = result.take(writeParagraph(process));
      if (status != NOERROR) return result.status;

      // The cell record has been handed over by now, so its block can be used again for the
      // definition.
      if (row == 0) {
        BYTE* d = r;
        startDefinition(out, d);
        WORD margin = qxbytes::getU16(d, CDPABDEFINITION_LEFTMARGIN);
        WORD first = qxbytes::getU16(d, CDPABDEFINITION_FIRSTLINELEFT);
        WORD least = (WORD)(start + CELL_MARGIN_GAP);
        if (margin < least) {
          /* The smaller of the two moves to the cell's edge, the other
           * keeps its distance from it. */
          WORD shift = (WORD)(least - (margin < first ? margin : first));
          margin = (WORD)(margin + shift);
          first = (WORD)(first + shift);
        }
        if (first < least) first = least;
        qxbytes::putU16(d, CDPABDEFINITION_LEFTMARGIN, margin);
        qxbytes::putU16(d, CDPABDEFINITION_FIRSTLINELEFT, first);
        // The right margin is a position, not a width: a cell ending at 4320 gets 4280. An end of
        // 40 or less gives 0, as the subtraction would otherwise wrap to a huge value.
        qxbytes::putU16(d, CDPABDEFINITION_RIGHTMARGIN, end > CELL_MARGIN_GAP ? (WORD)(end - CELL_MARGIN_GAP) : 0);
        WORD flags = (WORD)((qxbytes::getU16(d, CDPABDEFINITION_FLAGS) | PAB_FLAG_KEEPS) & ~PAB_FLAG_LISTS);
        if (hide) flags |= PAB_FLAG_HIDE_IF;
        qxbytes::putU16(d, CDPABDEFINITION_FLAGS, flags);
        qxbytes::putU16(d, CDPABDEFINITION_FLAGS2, PAB_FLAGS2_CELL);
        qxbytes::putU16(d, CDPABDEFINITION_RIGHTPERCENT, 100);
        // firstId belongs to the pre-table definition, so column 0 takes the id after it.
        qxbytes::putU16(d, CDPABDEFINITION_PABID, (WORD)(firstId + 1 + c));
        status = writeDefinition(process, d, hide, &result);
        if (status != NOERROR) return result.status;
      }
      /* Every row refers to its column's row-0 definition, which the writer
       * keeps in its slot for this level and column. */
      out->pending_pab = qxbytes::getU16(ColumnSlot(out, out->level, (WORD)c), CDPABDEFINITION_PABID);
      status = result.take(CopyCDUpdated(reinterpret_cast<const char*>(process->pabreference_template),
                                         SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE, out));
      out->pending_pab = 0;
      if (status != NOERROR) return result.status;

      // A column without settings still gets an empty text run in each cell, and the remaining
      // steps, which all need its text, are skipped.
      if (ci.text == nullptr) {
        last = result.take(GenerateCDText("", 0, prefix, out));
        continue;
      }
      // A font colour travels as a record after the text, enclosed with it by a begin and end
      // pair. The three tests must agree, so override_color may not change between the begin and
      // the end.
      if (internal->override_color != 0) last = result.take(GenerateCDBegin(SIG_CDTEXT, 0, out));
      last = result.take(GenerateCDText(ci.cellText.data(), (DWORD)ci.cellText.size(), prefix, out));
      if (internal->override_color != 0) {
        last = result.take(GenerateCDColorValue((BYTE)SIG_CDCOLOR, internal->override_color,
                                                (WORD)internal->override_color_flags, out));
        last = result.take(GenerateCDEnd(SIG_CDTEXT, 0, out));
      }
      // These records follow the text of the first cell and are repeated in every row, so all rows
      // share the same height, tab label and row name.
      if (c == 0) {
        if (ci.haveRowHeight) {
          BYTE h[CDTABLEROWHEIGHT_SIZE] = {};
          qxbytes::putU8(h, CD_SIGNATURE, (BYTE)SIG_CDTABLEROWHEIGHT);
          qxbytes::putU8(h, CD_BYTE_LENGTH, CDTABLEROWHEIGHT_SIZE);
          qxbytes::putU16(h, CDTABLEROWHEIGHT_HEIGHT, inchesToTwips(ci.rowHeight.c_str()));
          last = result.take(HandOver(process, h, SIG_CDTABLEROWHEIGHT, CDTABLEROWHEIGHT_SIZE));
        }
        if (ci.haveTabLabel)
          last = result.take(GenerateTabLabel(LABEL_FLAG_TAB, ci.tabLabel.c_str(), (WORD)ci.tabLabel.size(), out));
        if (ci.haveRowName)
          last = result.take(GenerateTabLabel(LABEL_FLAG_ROW, ci.rowName.c_str(), (WORD)ci.rowName.size(), out));
      }
      // The column's own text goes along as the properties, so the image's settings are read from
      // the same place as the cell's.
      if (!ci.backgroundImage.empty()) {
        std::string name = ci.backgroundImage;
        last = result.take(GenerateResource(RESOURCE_TYPE_NAMED, RESOURCE_CLASS_SHARED_IMAGE, name.c_str(), ci.text, 1,
                                            process, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
      }
      // A value of 0 means that no colour was parsed or that it was black; in both cases no colour
      // record is written, and only the palette index and flag in the cell record tell the two
      // apart.
      if (ci.rgb != 0) last = result.take(GenerateCDColorValue((BYTE)SIG_CDTABLECELL_COLOR, ci.rgb, 0, out));
      if (stristr(ci.text, "CellHTML") != nullptr)
        last = result.take(writeIdName(process, SIG_CDTABLECELL_IDNAME, "Cell", ci.text));
    }
  }

  // last holds the status of the latest content write only. A failed row height followed by a
  // successful text write still lets the table close, and the failure is nevertheless returned
  // through result.
  if (last != NOERROR) return result.status;
  // The timer record has to come before the table end. The value is read as a decimal number, and
  // text that is not a number gives an interval of 0.
  if (properties != nullptr && ExtractProperty(properties, "RowCycleMilliseconds=", value)) {
    BYTE t[CDTIMERINFO_SIZE] = {};
    qxbytes::putU8(t, CD_SIGNATURE, (BYTE)SIG_CDTIMERINFO);
    qxbytes::putU8(t, CD_BYTE_LENGTH, CDTIMERINFO_SIZE);
    qxbytes::putU32(t, CDTIMERINFO_INTERVAL, (DWORD)strtoul(value, nullptr, 10));
    result.take(HandOver(process, t, SIG_CDTIMERINFO, CDTIMERINFO_SIZE));
  }
  // Chosen before the end record is handed over, while level still includes this table, hence the
  // same limit of 1 as for the cells.
  WORD endSignature = out->level > 1 ? SIG_CDNESTEDTABLEEND : SIG_CDTABLEEND;
  BYTE e[CDTABLEEND_SIZE] = {};
  qxbytes::putU8(e, CD_SIGNATURE, (BYTE)endSignature);
  qxbytes::putU8(e, CD_BYTE_LENGTH, CDTABLEEND_SIZE);
  result.take(HandOver(process, e, endSignature, CDTABLEEND_SIZE));
  // The paragraph, its reference and an empty text run let writing go on below the table. Each is
  // written only if the one before it succeeded. pending_pab is 0 here, so the reference is not
  // tied to a column.
  if (result.take(writeParagraph(process)) == NOERROR &&
      result.take(CopyCDUpdated(reinterpret_cast<const char*>(process->pabreference_template), SIG_CDPABREFERENCE,
                                CDPABREFERENCE_SIZE, out)) == NOERROR)
    result.take(GenerateCDText("", 0, prefix, out));
  return result.status;
}
