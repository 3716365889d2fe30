/*
 * Tables, pre blocks and collapsible sections in the HTML import's body
 * walk (walk_steps.h). A table is measured (table_analysis.h) and written
 * as a complete skeleton (table_skeleton.h); each HTML cell then moves the
 * chain's insertion point into the skeleton cell that stands for it,
 * adjusts that cell's records and has its children walked there. A pre
 * block is a one-cell table whose content the generator imports at once.
 *
 * Limits: tables nest at most HTMLIMPORT_KIND_LEVELS deep (a table deeper
 * than that, or one larger than the grid, is imported as paragraphs, one
 * per cell; a pre that deep as monospace paragraphs). The table options
 * appended for the generator have a bounded size per level, and the
 * options copy is given room for every level before the outermost table.
 * Document values that go into keyword texts are quoted so that they stay
 * one value.
 */
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/construct/colors.h"
#include "engine/construct/generators.h"
#include "engine/construct/layers.h"
#include "engine/construct/tables.h"
#include "engine/records/chunkprocess.h"
#include "engine/records/record_engine.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "html/cleaner/markweave.h"
#include "html/import/body_walk.h"
#include "html/import/css_style.h"
#include "html/import/paragraph_settings.h"
#include "html/import/recognisers.h"
#include "html/import/table_analysis.h"
#include "html/import/table_skeleton.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "html/import/walk_records.h"
#include "html/import/walk_steps.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/lsxsessi.h"

namespace htmlwalk {
namespace {

using qxbytes::getU16;
using qxbytes::putU16;
using treewalk::isElement;
using treewalk::named;
using treewalk::startNamed;

/* Room one table level may add to the options: the cell border words (at
 * most kBorderWords), a CellBorder= value, a CellColor= value (at most
 * kColourText) and the pre's margin and paragraph id. */
constexpr size_t kBorderWords = 512;
constexpr size_t kColourText = 64;
constexpr size_t kLevelRoom = 1024;

/* Text of a CSS value (NULL: absent). */
struct Css {
  std::string text;
  bool found = false;
};

Css css(htmlimport_info* import, _node* node, const char* name) {
  Css c;
  if (node == nullptr) return c;
  DWORD allocated = 0;
  char* v = FindStyleValue(node, name, &allocated, import->rule_sets[0], import->rule_sets[1]);
  if (v == nullptr) return c;
  c.text = v;
  c.found = true;
  if (allocated) MemFree(v);
  return c;
}

bool hasText(const char* v) { return v != nullptr && v[0] != '\0'; }

/* A document value (a colour or class text) as one quoted keyword value:
 * " Name=<q>value<q>"; empty when no delimiter is free in it, or when it
 * holds "=" (the option reader would find a name inside it). */
std::string quoted(const char* name, const std::string& value) {
  const char q = ChooseDelimiter(value.c_str(), value.size());
  if (value.find(q) != std::string::npos || value.find('=') != std::string::npos) return std::string();
  return std::string(" ") + name + q + value + q;
}

/* ---- The options copy ---- */

/* Before the outermost table: room behind the options for what every
 * table level appends, in a new pool block (the old one is released; no
 * generator holds it at this point). */
void roomForLevels(chunkprocess_info* process, htmlimport_info* import) {
  LSXLsiSession* session = sessionOf(process, import);
  if (session == nullptr) return;
  const size_t length = import->options != nullptr ? strlen(import->options) : 0;
  const size_t room = length + (HTMLIMPORT_KIND_LEVELS + 1) * kLevelRoom + 1;
  char* grown = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "html", (DWORD)room, TRUE));
  if (grown == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", NOERROR, __LINE__, __FILE__);
    return;
  }
  if (length != 0) memcpy(grown, import->options, length);
  if (import->options != nullptr) OmbryDeallocatePtr(session, import->options);
  import->options = grown;
}

/* Appends a level's words to the options. The room was made for every
 * level; words that would still not fit are left out. */
void appendOptions(htmlimport_info* import, const std::string& words) {
  if (import->options == nullptr || words.size() >= kLevelRoom) return;
  strcat(import->options, words.c_str());
}

size_t optionsLength(htmlimport_info* import) { return import->options != nullptr ? strlen(import->options) : 0; }
void cutOptions(htmlimport_info* import, size_t length) {
  if (import->options != nullptr) import->options[length] = '\0';
}

/* The cell border words of a table or pre: CellBorder= from its border
 * attribute and the border keywords of its first cells. */
std::string borderOptions(htmlimport_info* import, _node* node) {
  char keywords[kBorderWords] = {};
  CalculateCellBorderSettingFromHTML(import, node, keywords, sizeof keywords);
  _attval* border = FindAttr(node, "border");
  if (border == nullptr) return std::string(" ") + keywords;
  char value[4096];
  if (import->options != nullptr && ExtractProperty(import->options, "CellBorder=", value) == 1) {
    /* The caller's value stays in force; a short bare copy of it goes
     * along, as one word. */
    value[strcspn(value, " \t\r\n")] = '\0';
    value[16] = '\0';
    return std::string(" ") + value + " " + keywords;
  }
  const char c = hasText(border->value) ? border->value[0] : '1';
  const std::string sides(4, c);
  std::string word = quoted("CellBorder=", sides);
  if (word.empty()) word = " CellBorder='1111'";
  return word + " " + keywords;
}

/* ---- Tables too large or too deep for the grid: one paragraph a cell ---- */

void walkCellsAsParagraphs(chunkprocess_info* process, htmlimport_info* import, _node* list, WORD depth) {
  for (_node* n = list; n != nullptr; n = n->next) {
    if (!isElement(n)) continue;
    if (named(n, "td") || named(n, "th")) {
      writeParagraphBreak(process, import);
      if (n->first_child != nullptr) RecurseOnParsedHTML(process, import, n->first_child, (WORD)(depth + 1));
    } else if (named(n, "tr") || named(n, "tbody") || named(n, "thead") || named(n, "tfoot")) {
      /* Rows within row groups: two levels at most below the table. */
      for (_node* m = n->first_child; m != nullptr; m = m->next) {
        if (!isElement(m)) continue;
        if (named(m, "td") || named(m, "th")) {
          writeParagraphBreak(process, import);
          if (m->first_child != nullptr) RecurseOnParsedHTML(process, import, m->first_child, (WORD)(depth + 2));
        } else if (named(m, "tr")) {
          walkCellsAsParagraphs(process, import, m->first_child, (WORD)(depth + 2));
        }
      }
    }
  }
}

void tableAsParagraphs(chunkprocess_info* process, htmlimport_info* import, _node* table, WORD depth) {
  walkCellsAsParagraphs(process, import, table->first_child, depth);
  if (table->next != nullptr && !paragraphOrHeading(table->next)) writeParagraphBreak(process, import);
}

/* ---- Cells ---- */

/* The row of a cell and the table of a row. */
_node* rowOf(_node* cell) { return cell != nullptr && startNamed(cell->parent, "tr") ? cell->parent : nullptr; }

bool skipsRow(htmlimport_info* import, _node* row, int level) {
  if (row == nullptr || level < 1 || level > HTMLIMPORT_KIND_LEVELS) return false;
  if (import->tabbed_table[level - 1] && IsTabRow(import, row, nullptr, nullptr)) return true;
  if (import->caption_table[level - 1] && IsCaptionRow(import, row, nullptr, nullptr)) return true;
  return false;
}

/* The width of one border side from the cell's CSS and its neighbour's;
 * -1 when the side stays unset. */
int sideWidth(htmlimport_info* import, _node* cell, _node* neighbour, const char* shorthand, const char* widthName,
              const char* facingName) {
  Css bw = css(import, cell, "border-width");
  if (bw.found && bw.text == "none") bw = Css{};
  Css sw;
  Css stand; /* the value standing for the side after step 2 */
  Css side = css(import, cell, shorthand);
  if (side.found && side.text.find("none") != std::string::npos) {
    sw = css(import, cell, widthName);
    if (sw.found && sw.text.find("none") != std::string::npos) sw = Css{};
    if (bw.found && !bw.text.empty()) {
      stand = bw;
    } else if (neighbour != nullptr) {
      sw = css(import, neighbour, facingName);
      if (sw.found && sw.text.find("none") != std::string::npos) sw = css(import, neighbour, "border-width");
      stand = sw;
    }
    if (stand.found && stand.text.find("none") != std::string::npos) return import->html_border_width;
  }
  Css v = css(import, cell, widthName);
  if (v.found && v.text == "none") {
    if (sw.found && sw.text.empty()) sw = Css{};
    if (bw.found && !bw.text.empty())
      v = bw;
    else if (sw.found)
      v = sw;
    else
      v = css(import, neighbour, facingName);
    if (v.found && v.text.find("none") != std::string::npos) return import->html_border_width;
  }
  if (!v.found) {
    v = css(import, FindAncestorTag(cell, "tr", nullptr), widthName);
    if (v.found && v.text == "none") v = bw;
  }
  if (v.found) {
    int width = atoi(v.text.c_str());
    if (width == 0) {
      if (v.text.find("thin") != std::string::npos) width = 1;
      if (v.text.find("medium") != std::string::npos) width = 2;
      if (v.text.find("thick") != std::string::npos) width = 4;
    }
    return width;
  }
  return import->html_border_width != 0 ? import->html_border_width : -1;
}

/* A 4-bit width field of the border word. */
WORD sideField(int width) {
  if (width < 0) return 0;
  return (WORD)(width > 15 ? 15 : width);
}

int borderAttributeWidth(const char* value) { return hasText(value) ? atoi(value) : 1; }

/* The cell records of the span area of the cell at (row, column), but the
 * cell's own. */
template <typename Each>
void forSpanArea(htmlimport_info* import, const record_storage* cell, Each each) {
  const int level = import->table_level;
  if (level < 1 || level > HTMLIMPORT_TABLE_LEVELS) return;
  const BYTE* d = reinterpret_cast<const BYTE*>(cell->data);
  const int row = d[CDTABLECELL_ROW], column = d[CDTABLECELL_COLUMN];
  int rows = d[CDTABLECELL_ROWSPAN], columns = d[CDTABLECELL_COLSPAN];
  if (rows <= 1 && columns <= 1) return;
  if (rows < 1) rows = 1;
  if (columns < 1) columns = 1;
  /* Spans limited to the cell's own row and column numbers. */
  if (rows - 1 > row) rows = row + 1;
  if (columns - 1 > column) columns = column + 1;
  const tablegrid_info& grid = import->table_grid[level - 1];
  for (int r = row - rows + 1; r <= row; ++r)
    for (int c = column - columns + 1; c <= column; ++c) {
      if (r == row && c == column) continue;
      if (r < 0 || c < 0 || r >= 256 || c >= 64) continue;
      record_storage* other = grid.cell_record[r][c];
      if (other != nullptr && isCellRecord(other)) each(other);
    }
}

bool endsCell(const record_storage* r) {
  switch (r->signature) {
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
    case SIG_CDTABLEEND:
    case SIG_CDNESTEDTABLEEND:
      return true;
    default:
      return false;
  }
}

/* Each other cell of the span area takes the colour record: over its own
 * when that is long enough, else a copy at the end of its records. */
void copyColourToSpanArea(chunkprocess_info* process, htmlimport_info* import, const record_storage* cell,
                          const BYTE* colour, WORD length) {
  forSpanArea(import, cell, [&](record_storage* other) {
    record_storage* last = other;
    record_storage* own = nullptr;
    for (record_storage* r = other->next; r != nullptr && !endsCell(r); r = r->next) {
      if (r->signature == SIG_CDTABLECELL_COLOR && own == nullptr) own = r;
      last = r;
    }
    if (own != nullptr && own->length >= length) {
      memcpy(own->data, colour, length);
      return;
    }
    /* The insertion point stays where the cell's content goes. */
    record_storage* keep = import->insert_after;
    import->insert_after = last;
    writeRecord(process, import, colour, SIG_CDTABLECELL_COLOR, length);
    import->insert_after = keep;
  });
}

/* The colour and image name inside a gradient: the text after the first
 * comma. */
struct Gradient {
  bool present = false;
  int direction = 1;
  std::string first;
  std::string second = "#ffffff";
};

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

Gradient gradientOf(const std::string& background) {
  Gradient g;
  if (background.find("linear-gradient(") == std::string::npos) return g;
  g.direction = background.find("bottom") != std::string::npos ? 2 : 1;
  const char* p = strchr(background.c_str(), ',');
  if (p == nullptr) return g;
  p = skipBlanks(p + 1);
  const char* end;
  if (strncasecmp(p, "rgb", 3) == 0 && (end = strchr(p, ')')) != nullptr && strchr(end, ',') != nullptr) {
    ++end;
  } else {
    end = strchr(p, ',');
    if (end == nullptr) end = p + strlen(p);
  }
  g.first.assign(p, (size_t)(end - p) > 20 ? 20 : (size_t)(end - p));
  g.present = !g.first.empty();
  const char* comma = strchr(end, ',');
  if (comma == nullptr) return g;
  p = skipBlanks(comma + 1);
  if (strncasecmp(p, "rgb", 3) == 0) {
    end = strchr(p, ')');
    end = end != nullptr ? end + 1 : p + strlen(p);
  } else {
    /* To the next blank or semicolon; the gradient's own closing
     * parenthesis is no part of the colour. */
    end = p + strcspn(p, " ;)");
  }
  std::string second(p, (size_t)(end - p));
  if (second.size() >= 19) second.resize(19);
  if (!second.empty()) g.second = second;
  return g;
}

/* The image of a url(...) value: its text, and whether it names a message
 * part ("cid:"). */
bool imageName(const std::string& value, std::string* name, bool* cid) {
  const size_t at = value.find("url(");
  if (at == std::string::npos) return false;
  const char* p = value.c_str() + at + 4;
  char quote = 0;
  if (*p == '"' || *p == '\'') quote = *p++;
  *cid = strncasecmp(p, "cid:", 4) == 0;
  if (*cid) p += 4;
  const char* end = quote != 0 ? strchr(p, quote) : strchr(p, ')');
  if (end == nullptr) end = p + strlen(p);
  name->assign(p, (size_t)(end - p));
  return true;
}

/* Moves the insertion point back over a record just written of that
 * signature, so that the cell's content goes before it. */
void stepBackOver(htmlimport_info* import, WORD signature) {
  record_storage* at = import->insert_after;
  if (at != nullptr && at->signature == signature) import->insert_after = at->previous;
}

void cellBackground(chunkprocess_info* process, htmlimport_info* import, _node* cell) {
  _node* row = FindAncestorTag(cell, "tr", nullptr);
  _node* table = FindAncestorTag(cell, "table", nullptr);
  const Css background = css(import, cell, "background");
  Gradient g = gradientOf(background.text);

  if (!g.present) {
    std::string value;
    if (background.found && background.text.find("url(") != std::string::npos) {
      value = background.text;
    } else if (!background.found) {
      const Css image = css(import, cell, "background-image");
      if (image.found && image.text.compare(0, 4, "url(") == 0) value = image.text;
    }
    std::string name;
    bool cid = false;
    if (!value.empty() && imageName(value, &name, &cid)) {
      if (cid) {
        NoteImportStatus(import, GenerateCellImageReference(import, name.data(), name.size()));
        stepBackOver(import, SIG_CDRESOURCE_FF78);
      } else {
        std::string style = "background: ";
        if (background.found) {
          style += background.text;
        } else {
          style += value;
          for (const char* extra : {"background-color", "background-repeat", "background-position"}) {
            const Css e = css(import, cell, extra);
            if (e.found) style += " " + e.text;
          }
        }
        style += ";";
        NoteImportStatus(import, GenerateCellStyleIdName(import, style.data(), style.size()));
        stepBackOver(import, SIG_CDTABLECELL_IDNAME);
      }
    }
  }

  std::string colour;
  if (g.present) {
    colour = g.first;
  } else if (const char* own = FindAttrValuePtr(cell, "bgcolor"); own != nullptr) {
    colour = own;
  } else if (!css(import, cell, "background-color").found && !css(import, row, "background-color").found &&
             !css(import, table, "background-color").found) {
    const char* inherited = FindAttrValuePtr(row, "bgcolor");
    if (inherited == nullptr) inherited = FindAttrValuePtr(table, "bgcolor");
    if (inherited != nullptr) colour = inherited;
  } else {
    for (_node* n : {cell, row, table}) {
      const Css c = css(import, n, "background-color");
      if (c.found) {
        colour = c.text;
        break;
      }
    }
  }
  if (colour.empty() || strcasecmp(colour.c_str(), "transparent") == 0) return;

  WORD index = 0;
  DWORD rgb = 0;
  if (strcasecmp(colour.c_str(), "windowtext") == 0) {
    const BYTE* t = fontTemplate(process);
    index = t != nullptr ? t[CDTEXT_FONTID + FONTID_COLOR] : 0;
  } else if (ParseColorString(colour.c_str(), &index, &rgb) != NOERROR) {
    return;
  }
  if (import->suppress_black_background && index == 0 && rgb == 0) return;

  BYTE flags = 0x01;
  if (g.present) flags = (BYTE)(flags | 0x10 | (g.direction == 1 ? 0x40 : 0));
  record_storage* record = import->current_cell;
  if (record != nullptr) {
    BYTE* d = reinterpret_cast<BYTE*>(record->data);
    putU16(d, CDTABLECELL_BACKCOLOR, index);
    BYTE f = (BYTE)(d[CDTABLECELL_FLAGS] | flags);
    if (g.present && g.direction == 2) f = (BYTE)(f & ~0x40);
    d[CDTABLECELL_FLAGS] = f;
  }
  BYTE value[CDCOLOR_GRADIENT_SIZE] = {};
  qxbytes::putU8(value, CD_SIGNATURE, (BYTE)SIG_CDTABLECELL_COLOR);
  qxbytes::putU8(value, CD_BYTE_LENGTH, CDCOLOR_GRADIENT_SIZE);
  auto putColour = [&](size_t at, WORD colourFlags, DWORD colourRgb) {
    putU16(value, at + COLOR_VALUE_FLAGS, colourFlags);
    value[at + COLOR_VALUE_RED] = (BYTE)(colourRgb & 0xFF);
    value[at + COLOR_VALUE_GREEN] = (BYTE)((colourRgb >> 8) & 0xFF);
    value[at + COLOR_VALUE_BLUE] = (BYTE)((colourRgb >> 16) & 0xFF);
  };
  putColour(CDCOLOR_VALUE, g.present ? 0x0011 : 0x0001, rgb);
  if (g.present) {
    WORD secondIndex = 0;
    DWORD second = 0;
    if (ParseColorString(g.second.c_str(), &secondIndex, &second) != NOERROR) second = 0x00FFFFFF;
    putColour(CDCOLOR_VALUE + COLOR_VALUE_SIZE, 0x0001, second);
  }
  writeRecord(process, import, value, SIG_CDTABLECELL_COLOR, CDCOLOR_GRADIENT_SIZE);
  if (record != nullptr) {
    const BYTE* d = reinterpret_cast<const BYTE*>(record->data);
    const WORD border = getU16(d, CDTABLECELL_V42BORDER);
    const BYTE oldBorder = d[CDTABLECELL_BORDER];
    const BYTE colourFlags = (BYTE)(d[CDTABLECELL_FLAGS] & (0x01 | 0x10 | 0x40));
    forSpanArea(import, record, [&](record_storage* other) {
      BYTE* o = reinterpret_cast<BYTE*>(other->data);
      putU16(o, CDTABLECELL_V42BORDER, border);
      o[CDTABLECELL_BORDER] = oldBorder;
      o[CDTABLECELL_FLAGS] = (BYTE)((o[CDTABLECELL_FLAGS] & ~(0x01 | 0x10 | 0x40)) | colourFlags);
    });
    if (import->insert_after != nullptr && import->insert_after->signature == SIG_CDTABLECELL_COLOR)
      copyColourToSpanArea(process, import, record, value, CDCOLOR_GRADIENT_SIZE);
  }
  stepBackOver(import, SIG_CDTABLECELL_COLOR);
}

/* The cell's borders, from its attributes and CSS, into its record. */
void cellBorders(htmlimport_info* import, _node* cell, record_storage* record) {
  BYTE* d = reinterpret_cast<BYTE*>(record->data);
  putU16(d, CDTABLECELL_V42BORDER, 0);
  import->html_border_width = 0;
  if (import->word2000_source) {
    _attval* own = FindAttr(cell, "border");
    if (own != nullptr) import->html_border_width = (SWORD)borderAttributeWidth(own->value);
  }
  _node* row = FindAncestorTag(cell, "tr", nullptr);
  const char* rowBorder = FindAttrValuePtr(row, "border");
  if (hasText(rowBorder)) {
    import->html_border_width = (SWORD)atoi(rowBorder);
  } else {
    const char* tableBorder = FindAttrValuePtr(FindAncestorTag(row != nullptr ? row : cell, "table", nullptr), "border");
    if (hasText(tableBorder)) import->html_border_width = (SWORD)atoi(tableBorder);
  }
  static const struct {
    const char* shorthand;
    const char* width;
    const char* facing;
    int shift;
  } kSides[] = {
      {"border-top", "border-top-width", "border-bottom-width", 8},
      {"border-bottom", "border-bottom-width", "border-top-width", 12},
      {"border-left", "border-left-width", "border-right-width", 0},
      {"border-right", "border-right-width", "border-left-width", 4},
  };
  _node* neighbours[4] = {FindTDAbove(cell), FindTDBelow(cell), FindTDToLeft(cell), FindTDToRight(cell)};
  WORD word = 0;
  for (int s = 0; s < 4; ++s) {
    const int width = sideWidth(import, cell, neighbours[s], kSides[s].shorthand, kSides[s].width, kSides[s].facing);
    if (width < 0) continue;
    import->border_width = (SWORD)width;
    word = (WORD)(word | (sideField(width) << kSides[s].shift));
    import->cell_border_set = 1;
  }
  record_storage* definition = import->current_cell_pabdef;
  if (definition != nullptr && definition->length >= CDPABDEFINITION_PIECE3_END) {
    BYTE* p = reinterpret_cast<BYTE*>(definition->data);
    const WORD second = getU16(p, CDPABDEFINITION_FLAGS2);
    if (getU16(p, CDPABDEFINITION_JUSTIFY) == 1 && import->border_width == 0 &&
        ((second & 0x0400) || ((second & 0x0080) && getU16(p, CDPABDEFINITION_RIGHTPERCENT) == 100))) {
      putU16(p, CDPABDEFINITION_FLAGS2, (WORD)((second & ~0x0400) | 0x0080));
      putU16(p, CDPABDEFINITION_RIGHTPERCENT, 99);
    }
  }
  if (!import->cell_border_set) {
    _attval* border = FindAttr(FindAncestorTag(cell, "table", nullptr), "border");
    if (border != nullptr) {
      const WORD w = sideField(borderAttributeWidth(border->value));
      word = (WORD)(w | (w << 4) | (w << 8) | (w << 12));
    }
  }
  putU16(d, CDTABLECELL_V42BORDER, word);

  const char* valign = FindAttrValueIncludingParentsPtr(cell, "valign", "tr", "table");
  BYTE flags = d[CDTABLECELL_FLAGS];
  if (valign != nullptr && (strcasecmp(valign, "middle") == 0 || strcasecmp(valign, "center") == 0))
    flags = (BYTE)((flags & ~0x80) | 0x20);
  else if (valign != nullptr && strcasecmp(valign, "bottom") == 0)
    flags = (BYTE)((flags & ~0x20) | 0x80);
  else
    flags = (BYTE)(flags & ~(0x20 | 0x80));
  d[CDTABLECELL_FLAGS] = flags;

  if (word == 0x1111 && d[CDTABLECELL_BORDER] == 0) d[CDTABLECELL_BORDER] = 0x55;
  const BYTE oldBorder = d[CDTABLECELL_BORDER];
  const BYTE alignment = (BYTE)(flags & (0x20 | 0x80));
  forSpanArea(import, record, [&](record_storage* other) {
    BYTE* o = reinterpret_cast<BYTE*>(other->data);
    putU16(o, CDTABLECELL_V42BORDER, word);
    o[CDTABLECELL_BORDER] = oldBorder;
    o[CDTABLECELL_FLAGS] = (BYTE)((o[CDTABLECELL_FLAGS] & ~(0x20 | 0x80)) | alignment);
  });
}

/* The justification a cell's align attribute or CSS text-align asks for;
 * -1 for none. */
int cellJustification(htmlimport_info* import, _node* cell) {
  std::string align;
  if (const char* a = FindAttrValuePtr(cell, "align"); a != nullptr) {
    align = a;
  } else {
    const Css c = css(import, cell, "text-align");
    if (!c.found) return -1;
    align = c.text;
  }
  if (strcasecmp(align.c_str(), "center") == 0) return 3;
  if (strcasecmp(align.c_str(), "right") == 0) return 1;
  if (strcasecmp(align.c_str(), "justify") == 0) return 2;
  return -1;
}

void writeLabel(chunkprocess_info* process, htmlimport_info* import, const char* label) {
  const size_t length = strnlen(label, TAB_LABEL_SIZE);
  NoteImportStatus(import, GenerateTabLabel(2, label, (WORD)length, &process->output));
  stepBackOver(import, SIG_CDTABLELABEL);
}

void cellLabel(chunkprocess_info* process, htmlimport_info* import, _node* cell, int level) {
  if (level < 1 || level > HTMLIMPORT_KIND_LEVELS) return;
  _node* row = rowOf(cell);
  if (row == nullptr) return;
  char label[TAB_LABEL_SIZE] = {};
  const bool firstOfRow = row->first_child == cell;
  if (import->tabbed_table[level - 1]) {
    if (firstOfRow && row->prev != nullptr && IsTabRow(import, row->prev, label, nullptr)) {
      writeLabel(process, import, label);
      return;
    }
    label[0] = '\0';
    if (IsTabInsideRow(import, row, label)) writeLabel(process, import, label);
    return;
  }
  if (import->caption_table[level - 1] && firstOfRow && row->prev != nullptr &&
      IsCaptionRow(import, row->prev, label, nullptr))
    writeLabel(process, import, label);
}

/* ---- Sections ---- */

/* The colour of a section's bar, from its title table's first cell or its
 * container's border or its first rule; empty when none. */
std::string sectionColour(htmlimport_info* import, _node* div, bool exported, _node** table, bool* cellOrRule) {
  *table = FindFirstTag(div, tag_table, 2, 0);
  *cellOrRule = false;
  std::string colour;
  if (*table != nullptr && exported) {
    _node* td = FindFirstTag(*table, tag_td, 3, 0);
    const Css background = css(import, td, "background");
    if (background.found) *cellOrRule = true;
    if (background.text.find("linear-gradient(") != std::string::npos) {
      const char* p = strchr(background.text.c_str(), ',');
      if (p != nullptr) {
        p = skipBlanks(p + 1);
        std::string c(p, strnlen(p, 19));
        if (c[0] == '#') {
          /* The gradient's comma and parenthesis end the colour too. */
          c.resize(strcspn(c.c_str(), "; ,)"));
        } else if (c.compare(0, 3, "rgb") == 0) {
          const size_t close = c.find(')');
          if (close != std::string::npos) c.resize(close + 1);
        }
        colour = c;
      }
    }
    if (colour.empty()) {
      const Css c = css(import, td, "background-color");
      if (c.found) colour = c.text;
    }
  }
  if (colour.empty()) {
    DWORD allocated = 0;
    char* v = FindStyleValueInSectionContainer(div, "border-color", &allocated);
    if (v != nullptr) {
      colour = v;
      if (allocated) MemFree(v);
    }
  }
  if (colour.empty()) {
    _node* hr = FindFirstTag(div, tag_hr, 2, 0);
    if (hr != nullptr) *cellOrRule = true;
    const char* c = FindAttrValuePtr(hr, "color");
    if (c != nullptr) colour = c;
  }
  if (colour.size() > 19) colour.resize(19);
  return colour;
}

/* A tab strip is passed over only in the header row the renderer writes
 * for a tab: the same shape anywhere else is a page's own table, and its
 * text is kept. */
bool inTabHeaderRow(_node* table) {
  _node* row = FindAncestorTag(table, "tr", nullptr);
  const char* cls = row != nullptr ? FindAttrValuePtr(row, "class") : nullptr;
  return cls != nullptr && strcasecmp(cls, "RTTabTR") == 0;
}

}  // namespace

/* ---- Tables ---- */

Visit ImportTableStart(chunkprocess_info* process, htmlimport_info* import, _node* node, WORD depth) {
  if (import->table_level >= 1 && IsTableRepresentingTab(import, node, nullptr) && inTabHeaderRow(node))
    return kVisitPass;
  if (IsSectionDiv(import, node, nullptr, nullptr, nullptr, nullptr, nullptr)) return kVisitPass;
  global_adjustable_table = 0;
  global_hideformula_table = 0;
  if (node->first_child == nullptr) return kVisitPass;
  _node* first = node->first_child;
  if (hasTag(first, tag_colgroup) && first->next != nullptr) first = first->next;
  if (import->table_level >= HTMLIMPORT_KIND_LEVELS || !TableFitsImportGrid(import, first)) {
    if (import->table_level >= HTMLIMPORT_KIND_LEVELS)
      AddInLogMessageText("%s: HTML import: a table nested deeper than %d levels is imported without its table "
                          "structure",
                          NOERROR, programName(process, import), HTMLIMPORT_KIND_LEVELS);
    tableAsParagraphs(process, import, node, depth);
    return kVisitPass;
  }
  BYTE rows = 0, columns = 0;
  CountParsedRowsAndColumns(import, first, &rows, &columns);
  // A table of comments or white space alone has no cell to show: a
  // skeleton of no rows is no table at all.
  if (rows == 0 || columns == 0) return kVisitPass;
  import->table_rows = rows;
  import->table_columns = columns;
  if (import->table_level == 0) roomForLevels(process, import);
  ++import->table_level;
  const int L = import->table_level;
  import->table_pabid[L - 1] = currentPabId(process);
  ClearTableLevel(import, L);
  CheckParsedRowsAndColumnsForSpans(import, node->first_child);
  const size_t before = optionsLength(import);
  appendOptions(import, borderOptions(import, node));
  NoteImportStatus(import, GenerateSparseTable(import->table_columns, import->table_rows, import, process, node, depth));
  cutOptions(import, before);
  import->insert_after = import->latest_record;
  return kVisitOn;
}

void ImportTableEnd(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (import->table_level >= 1) {
    const int L = import->table_level;
    if (L <= HTMLIMPORT_KIND_LEVELS && import->table_end_record[L - 1] != nullptr) {
      import->insert_after = import->table_end_record[L - 1];
      import->table_end_record[L - 1] = nullptr;
    }
    --import->table_level;
  }
  if (import->table_level != 0) return;
  import->insert_after = nullptr;
  BYTE* d = process->retrieved_pabdef;
  if ((getU16(d, CDPABDEFINITION_FLAGS2) & 0x0004) &&
      getU16(d, CDPABDEFINITION_LEFTOFFSET) + 720 < getU16(d, CDPABDEFINITION_LEFTMARGIN)) {
    putU16(d, CDPABDEFINITION_LEFTOFFSET, (WORD)(getU16(d, CDPABDEFINITION_LEFTOFFSET) + kCellOffset));
    putU16(d, CDPABDEFINITION_FIRSTOFFSET, (WORD)(getU16(d, CDPABDEFINITION_FIRSTOFFSET) + kCellOffset));
  }
  if (import->table_pabid[0] != 0) {
    if (!paragraphOrHeading(node->parent) && !paragraphOrHeading(node->next)) {
      setCurrentPabId(process, import->table_pabid[0]);
      writeParagraphBreak(process, import);
    }
    import->table_pabid[0] = 0;
  }
}

Visit ImportTableRow(chunkprocess_info*, htmlimport_info* import, _node* node) {
  return IsTabRow(import, node, nullptr, nullptr) ? kVisitPass : kVisitOn;
}

Visit ImportTableCell(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  const int L = import->table_level;
  if (L < 1) return kVisitUnnamed; /* a cell outside any table: its content only */
  _node* row = rowOf(node);
  if (skipsRow(import, row, L) || (L > 1 && skipsRow(import, row, L - 1))) return kVisitLeave;
  const int tabbed = L <= HTMLIMPORT_KIND_LEVELS ? import->tabbed_table[L - 1] : 0;
  const int caption = L <= HTMLIMPORT_KIND_LEVELS ? import->caption_table[L - 1] : 0;
  record_storage* last = FindRelevantTableCell(node, import, nullptr, nullptr, tabbed, caption);
  import->cell_border_set = 0;
  import->current_cell_pabdef = nullptr;
  import->current_cell = nullptr;
  /* Without its skeleton cell the cell's content goes where the insertion
   * point is, and no other cell's records are touched. */
  if (last != nullptr) import->insert_after = last->signature == SIG_CDTABLECELL_COLOR ? last->previous : last;
  for (record_storage* r = last != nullptr ? import->insert_after : nullptr; r != nullptr; r = r->previous) {
    if (isCellRecord(r)) {
      import->current_cell = r;
      break;
    }
    if (r->signature == SIG_CDPABDEFINITION && import->current_cell_pabdef == nullptr &&
        r->length >= CDPABDEFINITION_SIZE) {
      import->current_cell_pabdef = r;
      const int justify = cellJustification(import, node);
      if (justify >= 0) putU16(r->data, CDPABDEFINITION_JUSTIFY, (WORD)justify);
    }
  }
  if (import->current_cell != nullptr) cellBorders(import, node, import->current_cell);
  cellBackground(process, import, node);
  if (startNamed(node, "th")) {
    const char* scope = FindAttrValuePtr(node, "scope");
    DWORD value = 1;
    if (scope != nullptr && strcasestr(scope, "row") != nullptr)
      value = strcasestr(scope, "col") != nullptr ? 3 : 2;
    NoteImportStatus(import, GenerateTableCellData((BYTE)SIG_CDTABLECELL_DATAFLAGS, value, 0x0026FF7B, &process->output));
    stepBackOver(import, SIG_CDTABLECELL_DATAFLAGS);
  }
  cellLabel(process, import, node, L);
  return kVisitOn;
}

/* ---- Pre blocks ---- */

Visit ImportPreStart(chunkprocess_info* process, htmlimport_info* import, _node* node, WORD depth) {
  import->in_pre = 1;
  if (import->table_level >= HTMLIMPORT_KIND_LEVELS) {
    /* No table level is left: monospace paragraphs, its line ends as line
     * breaks. */
    writeParagraphBreak(process, import);
    return kVisitOn;
  }
  import->table_rows = import->table_columns = 1;
  if (import->table_level == 0) roomForLevels(process, import);
  ++import->table_level;
  const int L = import->table_level;
  import->table_pabid[L - 1] = currentPabId(process);
  ClearTableLevel(import, L);
  const size_t before = optionsLength(import);
  std::string words = borderOptions(import, node);
  const Css colour = css(import, node, "background-color");
  if (colour.found && colour.text.size() <= kColourText) words += quoted("CellColor=", colour.text);
  for (record_storage* r = atInsertionPoint(import); r != nullptr; r = r->previous) {
    if (r->signature != SIG_CDPABREFERENCE) continue;
    const WORD id = getU16(r->data, CDPABREFERENCE_PABID);
    if (const record_storage* d = ImportDefinitionById(import, id)) {
      const WORD offset = d->length > CDPABDEFINITION_SIZE ? getU16(d->data, CDPABDEFINITION_LEFTOFFSET) : 0;
      char text[80];
      snprintf(text, sizeof text, " TableMarginLeft='%4.2f' PABID='%u'", offset / 1440.0, (unsigned)id);
      words += text;
    }
    break;
  }
  appendOptions(import, words);
  NoteImportStatus(import, GenerateSparseTable(1, 1, import, process, node, depth));
  cutOptions(import, before);
  --import->table_level;
  import->skip_children = 1;
  import->run_length = 0;
  return kVisitOn;
}

void ImportPreEnd(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  /* A pre inside a pre leaves the outer one's text monospace. */
  import->in_pre = FindAncestorTag(node, "pre", nullptr) != nullptr ? 1 : 0;
  import->skip_children = 0;
  endBlock(process, import, node);
}

/* ---- Sections ---- */

SectionStart ImportSectionStart(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  char first[SECTION_TITLE_PART_SIZE] = {};
  char second[SECTION_TITLE_SIZE] = {};
  char third[SECTION_TITLE_PART_SIZE] = {};
  DWORD font = 0x0A000001; /* face 1, plain, colour 0, 10 point */
  DWORD rgb = 0;
  if (!IsSectionDiv(import, node, first, second, third, &font, &rgb)) return kNoSection;
  std::string title;
  if (third[0] == '\0')
    title = first[0] == '\0' ? std::string(second) : std::string(first) + "---" + second;
  else
    title = std::string(first) + "---" + third + "---" + second;

  const char* cls = classOf(node);
  const bool exported = cls != nullptr && strncasecmp(cls, "RTSection", 9) == 0;
  std::string keywords = third[0] == '\0' ? "BorderStyle='None' " : "BorderStyle='PostReply' ";
  if (exported) {
    const std::string style = quoted("BorderStyle=", std::string("#") + (cls + 9));
    if (!style.empty()) keywords = style.substr(1) + " ";
  }
  _node* table = nullptr;
  bool cellOrRule = false;
  const std::string colour = sectionColour(import, node, exported, &table, &cellOrRule);
  std::string border = colour.empty() ? std::string() : quoted("BorderColor=", colour);
  if (border.empty() && rgb != 0) {
    char text[40];
    snprintf(text, sizeof text, " BorderColor='#%02x%02x%02x'", (unsigned)(rgb & 0xFF), (unsigned)((rgb >> 8) & 0xFF),
             (unsigned)((rgb >> 16) & 0xFF));
    border = text;
  }
  if (border.empty() && table != nullptr && cls != nullptr && !cellOrRule) border = quoted("BorderColor=", cls);
  if (border.empty()) border = " BorderColor='#008080'";
  keywords += border.substr(1) + " ";

  LSXLsiSession* session = sessionOf(process, import);
  BYTE titleFont[4];
  qxbytes::putU32(titleFont, 0, font);
  char* savedTitle = process->text1;
  char* savedProperties = session != nullptr ? session->internal->link_properties : nullptr;
  process->text1 = title.data();
  if (session != nullptr) session->internal->link_properties = keywords.data();
  record_storage* before = import->latest_record;
  NoteImportStatus(import, GenerateSectionBegin(process, titleFont, rgb));
  process->text1 = savedTitle;
  if (session != nullptr) session->internal->link_properties = savedProperties;

  record_storage* at = import->latest_record;
  /* A section refused before its first record has no end either. */
  if (at == before) return first[0] == '\0' ? kSectionAsBlock : kSectionDone;
  node->cd_record = at;
  at = at->previous;
  while (at != nullptr && !isTextRecord(at) && at->signature != SIG_CDEND) at = at->previous;
  if (at != nullptr) import->insert_after = at;
  return first[0] == '\0' ? kSectionAsBlock : kSectionDone;
}

void ImportSectionEnd(chunkprocess_info* process, htmlimport_info* import, _node*) {
  int counter = 1;
  for (record_storage* r = import->latest_record; r != nullptr; r = r->previous) {
    if (r->signature == SIG_CDV4HOTSPOTEND) ++counter;
    if (r->signature == SIG_CDV4HOTSPOTBEGIN) --counter;
    if (r->signature == SIG_CDPABREFERENCE && counter == 0) {
      setCurrentPabId(process, getU16(r->data, CDPABREFERENCE_PABID));
      break;
    }
  }
  NoteImportStatus(import, GenerateSectionEnd(process, SIG_CDV4HOTSPOTEND, 0));
}

}  // namespace htmlwalk
