/*
 * The body walk of the HTML import (body_walk.h): the cleaned tree, depth
 * first, into CD records in the import's chain. This file holds the order
 * of the visit, the dispatch of node kinds and elements, the paragraph
 * machinery of block elements, and the elements that need nothing else
 * (div, p, blockquote, center, headings, br, font, hr, dl); text runs are
 * text_import.cpp's, lists list_import.cpp's, tables, pre blocks and
 * sections table_walk.cpp's, and the paragraph helpers they share
 * walk_records.cpp's.
 *
 * Links, form controls, images and layers have importers of their own
 * (element_import.h); the body colour and pass-through runs are written
 * here.
 *
 * The recursive function keeps a small frame (the per-node work is in
 * separate functions), and below HTMLIMPORT_WALK_DEPTH levels the text is
 * imported by a loop: any tree is walked on a small stack.
 */
#include "html/import/body_walk.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine/construct/attributes.h"
#include "engine/construct/colors.h"
#include "engine/construct/generators.h"
#include "engine/construct/fonts.h"
#include "engine/records/chunkprocess.h"
#include "engine/records/record_engine.h"
#include "engine/session/debug_level.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_style.h"
#include "html/import/element_import.h"
#include "html/import/import_chain.h"
#include "html/import/paragraph_settings.h"
#include "html/import/recognisers.h"
#include "html/import/text_import.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "html/import/walk_records.h"
#include "html/import/walk_steps.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfitem.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using namespace htmlwalk;
using qxbytes::getU16;
using qxbytes::putU16;
using treewalk::isElement;
using treewalk::named;
using treewalk::startNamed;

constexpr int kRunLimit = 16000;


/* ---- Text nodes ---- */

constexpr DWORD kBlockModels = model_block | model_list | model_deflist | model_table | model_rowgroup |
                               model_cell | model_heading;

/* A rule stands on a line of its own already, and the section markup's rule
 * is no boundary at all. */
bool blockElement(const _node* node) {
  return node->tag != nullptr && node->tag != tag_hr && (node->tag->model & kBlockModels) != 0;
}

/* Whether the paragraph at the insertion point already holds text: the
 * nearest text record behind it decides, a paragraph, cell or table record
 * ends the search, and so does a line break (the line is already new). A
 * search that goes on for long says yes. */
bool paragraphHoldsText(htmlimport_info* import) {
  int left = 1024;
  for (record_storage* r = atInsertionPoint(import); r != nullptr; r = r->previous) {
    if (--left == 0) return true;
    if (isTextRecord(r)) {
      if (r->length <= CDTEXT_SIZE) continue;
      return !(r->length == CDTEXT_SIZE + 1 && r->data[CDTEXT_TEXT] == '\0');
    }
    switch (r->signature) {
      case SIG_CDPARAGRAPH:
      case SIG_CDTABLECELL:
      case SIG_CDNESTEDTABLECELL:
      case SIG_CDTABLEBEGIN:
      case SIG_CDNESTEDTABLEBEGIN:
      case SIG_CDTABLEEND:
      case SIG_CDNESTEDTABLEEND:
        return false;
      default:
        break;
    }
  }
  return false;
}

/* Text of two blocks never runs together: content that follows a block
 * boundary in a paragraph that already holds text begins a new paragraph. */
void breakAtBlockBoundary(chunkprocess_info* process, htmlimport_info* import) {
  if (!import->block_boundary) return;
  import->block_boundary = 0;
  if (paragraphHoldsText(import)) writeParagraphBreak(process, import);
}

bool onlyWhiteSpace(const char* text, DWORD length) {
  for (DWORD i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
  return true;
}

void visitText(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (debug_level > 2) AddInLogMessageText("TextNode in", NOERROR);
  if (node->end == 0) return;
  if (import->in_style) {
    if (node->end > node->start && import->lexer != nullptr && node->end <= import->lexer->text_size)
      NoteImportStatus(import, ParseAndLoadCSS(import, nullptr, import->lexer->text + node->start,
                                               node->end - node->start));
  } else if (!import->in_head && !import->link_text_taken) {
    if (import->block_boundary && import->lexer != nullptr && node->end > node->start &&
        node->end <= import->lexer->text_size &&
        !onlyWhiteSpace(import->lexer->text + node->start, node->end - node->start))
      breakAtBlockBoundary(process, import);
    NoteImportStatus(import, ImportHTMLText(process, import, node));
    if (node->end > node->start) import->insert_after = import->latest_record;
  }
  if (debug_level > 2) AddInLogMessageText("TextNode out", NOERROR);
}

/* ---- Block elements ---- */

/* 1 when the block opens no paragraph of its own. */
bool opensNoParagraph(htmlimport_info* import, _node* node) {
  _node* parent = node->parent;
  const bool firstChild = parent != nullptr && parent->first_child == node;
  if (node->first_child == nullptr && firstChild && named(parent, "body")) return true;
  const bool divOrP = hasTag(node, tag_div) || hasTag(node, tag_p);
  if (!divOrP) return false;
  _node* only = node->first_child != nullptr && node->first_child == node->last_child ? node->first_child : nullptr;
  if (only != nullptr && isElement(only) &&
      (hasTag(only, tag_div) || hasTag(only, tag_p) || hasTag(only, tag_ol) || hasTag(only, tag_ul)))
    return true;
  const bool onlyAlign = OnlyAttributeIs(node, "align", 1) != 0;
  const bool parentDivOrP = hasTag(parent, tag_div) || hasTag(parent, tag_p);
  if (onlyAlign && firstChild && (parentDivOrP || hasTag(parent, tag_center)) && node->next != nullptr) return true;
  if (import->word2000_source && hasTag(node, tag_p) && firstChild && hasTag(parent, tag_div)) return true;
  if (onlyAlign && firstChild && parentDivOrP) return true;
  if (node->prev == nullptr && hasTag(parent, tag_body) && OnlyDefaultParaAttributes(node)) return true;
  if (onlyAlign && firstChild && (hasTag(parent, tag_td) || hasTag(parent, tag_th))) return true;
  return false;
}

/* Inside a table, a block that starts a cell takes the place of the
 * definition the table skeleton wrote for the cell. */
void replaceCellDefinition(htmlimport_info* import) {
  /* The cell's own empty text record and reference stand between the
   * insertion point and the definition. */
  for (record_storage* r = atInsertionPoint(import); r != nullptr; r = r->previous) {
    if (r->signature == SIG_CDPABDEFINITION) {
      record_storage* reference = r->next;
      const WORD id = getU16(r->data, CDPABDEFINITION_PABID);
      import->insert_after = r->previous;
      removeFromChain(import, r);
      /* Its reference would name a definition no longer written. */
      if (reference != nullptr && reference->signature == SIG_CDPABREFERENCE &&
          getU16(reference->data, CDPABREFERENCE_PABID) == id)
        removeFromChain(import, reference);
      return;
    }
    if (isCellRecord(r) || (isTextRecord(r) && r->length > CDTEXT_SIZE)) return;
  }
}

void readPageBreak(htmlimport_info* import, _node* node, BYTE* definition) {
  auto setBreak = [&] { putU16(definition, CDPABDEFINITION_FLAGS, (WORD)(getU16(definition, CDPABDEFINITION_FLAGS) | kPageBreak)); };
  if (import->page_break_pending) {
    setBreak();
    import->page_break_pending = 0;
    return;
  }
  DWORD allocated = 0;
  char* before = FindStyleValue(node, "page-break-before", &allocated, nullptr, nullptr);
  if (before != nullptr) {
    if (strstr(before, "always") != nullptr) setBreak();
    import->page_break_pending = 0;
    if (allocated) MemFree(before);
    return;
  }
  char* after = FindStyleValue(node, "page-break-after", &allocated, nullptr, nullptr);
  import->page_break_pending = after != nullptr && strstr(after, "always") != nullptr ? 1 : 0;
  if (after != nullptr && allocated) MemFree(after);
}

/* A block inside a cell ends at its column's width: the cell of the
 * current table level found behind the insertion point (nested tables
 * passed over) gives the column. */
void cellColumnMargin(chunkprocess_info* process, htmlimport_info* import, BYTE* definition) {
  LSXLsiSession* session = sessionOf(process, import);
  const int level = import->table_level;
  if (session == nullptr || level < 1 || level > QX_TABLE_LEVELS) return;
  int nested = 0;
  for (record_storage* r = atInsertionPoint(import); r != nullptr; r = r->previous) {
    if (r->signature == SIG_CDTABLEEND || r->signature == SIG_CDNESTEDTABLEEND) {
      ++nested;
    } else if (r->signature == SIG_CDTABLEBEGIN || r->signature == SIG_CDNESTEDTABLEBEGIN) {
      if (nested == 0) return;
      --nested;
    } else if (isCellRecord(r) && nested == 0) {
      const BYTE column = (BYTE)r->data[CDTABLECELL_COLUMN];
      if (column < QX_TABLE_COLUMNS_MAX)
        putU16(definition, CDPABDEFINITION_RIGHTMARGIN, session->internal->column_width[level][column]);
      return;
    }
  }
}

void openBlockParagraph(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  resetBlockWorkArea(process, import);
  elementKeywords(process, import, node);
  BYTE definition[QX_PABDEF_HOST_SIZE];
  copyCurrentSettings(process, definition);
  putU16(definition, CDPABDEFINITION_FLAGS,
         (WORD)(getU16(definition, CDPABDEFINITION_FLAGS) & (WORD)~kBlockFlagsCleared));
  const bool cellStart = import->table_level > 0 && node->prev == nullptr &&
                         (startNamed(node->parent, "td") || startNamed(node->parent, "th"));
  if (cellStart) replaceCellDefinition(import);
  applyWorkArea(process, definition);
  readPageBreak(import, node, definition);
  if (firstChildOfBody(node)) {
    import->first_block_open = 1;
  } else {
    record_storage* at = atInsertionPoint(import);
    if (at == nullptr || at->signature != SIG_CDPARAGRAPH) writeParagraphRecord(process, import);
  }
  if (import->table_level > 0) {
    reduceCellOffsets(definition);
    if (getU16(definition, CD_WORD_LENGTH) > CDPABDEFINITION_SIZE &&
        getU16(definition, CDPABDEFINITION_RIGHTMARGIN) == 0)
      cellColumnMargin(process, import, definition);
  }
  setCurrentPabId(process, placeDefinition(process, import, definition));
  writeReference(process, import);
  writeBorder(process, import, node);
  writeEmptyText(process, import);
  import->run_length = 0;
}

Visit blockStart(chunkprocess_info* process, htmlimport_info* import, _node* node, WORD depth) {
  const char* cls = classOf(node);
  // The renderer's own section headers and tab lists: their texts are
  // taken from the section's title and the tab rows. The same classes on
  // a page's own blocks are page text.
  if (IsHeaderOfImportedSection(node) || IsTabLabelList(node)) {
    import->skip_children = 1;
    return kVisitOn;
  }
  if (cls != nullptr && strncmp(cls, "sctnc", 5) == 0) return kVisitOn;
  if (debug_level > 2) AddInLogMessageText("%s: Step 1", NOERROR, node->name);
  import->right_to_left = 0;
  const char* dir = FindAttrValuePtr(node, "dir");
  if (dir != nullptr) {
    import->right_to_left = strcasecmp(dir, "rtl") == 0 ? 1 : 0;
  } else {
    DWORD allocated = 0;
    char* direction = FindStyleValue(node, "direction", &allocated, import->rule_sets[0], import->rule_sets[1]);
    if (direction != nullptr) {
      import->right_to_left = strcasecmp(direction, "rtl") == 0 ? 1 : 0;
      if (allocated) MemFree(direction);
    }
  }
  if (hasTag(node, tag_div) && HasLayerElements(import, node, 0)) {
    DWORD allocated = 0;
    char* visibility = FindStyleValue(node, "visibility", &allocated, import->rule_sets[0], import->rule_sets[1]);
    const bool hidden = visibility != nullptr && strncasecmp(visibility, "hid", 3) == 0;
    if (visibility != nullptr && allocated) MemFree(visibility);
    /* A hidden layer has nothing to write; its content stays in the flow. */
    if (!hidden) NoteImportStatus(import, ImportHTMLLayer(process, import, node, (WORD)(depth + 1)));
    return kVisitOn;
  }
  if (hasTag(node, tag_div) && ImportSectionStart(process, import, node) == kSectionDone) return kVisitOn;
  if (opensNoParagraph(import, node)) return kVisitOn;
  openBlockParagraph(process, import, node);
  return kVisitOn;
}

void restoreHeadingFont(chunkprocess_info* process, htmlimport_info* import, bool restoreParagraph) {
  if (!import->heading_font_fixed) return;
  BYTE* t = fontTemplate(process);
  if (t != nullptr) qxbytes::putU32(t, CDTEXT_FONTID, import->heading_saved_font);
  if (restoreParagraph) setCurrentPabId(process, import->heading_pabid);
  LSXLsiSession* session = sessionOf(process, import);
  if (session != nullptr && session->internal != nullptr) session->internal->override_color = import->heading_saved_colour;
  import->heading_font_fixed = 0;
  import->heading_saved_rgb = 0;
}

void blockquoteEnd(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  restoreHeadingFont(process, import, false);
  resetWorkArea(process, false);
  NoteImportStatus(import, parseKeywords(process, "ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'"));
  BYTE definition[QX_PABDEF_HOST_SIZE];
  copyCurrentSettings(process, definition);
  applyWorkArea(process, definition);
  if (firstChildOfBody(node))
    import->first_block_open = 1;
  else
    writeParagraphRecord(process, import);
  if (import->table_level > 0) reduceCellOffsets(definition);
  setCurrentPabId(process, placeDefinition(process, import, definition));
  writeReference(process, import);
  writeEmptyText(process, import);
  import->run_length = 0;
}

void paragraphEnd(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  restoreHeadingFont(process, import, false);
  setCurrentPabId(process, import->base_paragraph_id);
  _node* next = node->next;
  if (next == nullptr || named(next, "table") || named(node->prev, "table") || paragraphOrHeading(next)) return;
  if (firstChildOfBody(node))
    import->first_block_open = 1;
  else
    writeParagraphRecord(process, import);
  const int level = import->table_level;
  if (level > 0 && level <= HTMLIMPORT_KIND_LEVELS) {
    RetrievePABDEF(import->table_pabid[level - 1], QX_PABSEARCH_BACKWARD, process);
    import->result = NOERROR;
    setCurrentPabId(process, getU16(process->retrieved_pabdef, CDPABDEFINITION_PABID));
    BYTE* d = process->retrieved_pabdef;
    if (getU16(d, CD_WORD_LENGTH) > CDPABDEFINITION_SIZE &&
        (getU16(d, CDPABDEFINITION_LEFTOFFSET) >= kCellOffset || getU16(d, CDPABDEFINITION_FIRSTOFFSET) >= kCellOffset)) {
      BYTE copy[QX_PABDEF_HOST_SIZE];
      copyCurrentDefinition(process, import, copy);
      reduceCellOffsets(copy);
      writeDefinition(process, import, copy);
      import->table_pabid[level - 1] = getU16(copy, CDPABDEFINITION_PABID);
      setCurrentPabId(process, import->table_pabid[level - 1]);
    }
  }
  writeReference(process, import);
  writeEmptyText(process, import);
}

/* ---- Headings ---- */

/* The font text that restores the font at the heading's end, kept as the
 * point size and a bold flag. */
DWORD headingRestore(const BYTE* t) {
  if (t == nullptr) return 0;
  return (DWORD)t[CDTEXT_FONTID + FONTID_SIZE] | ((t[CDTEXT_FONTID + FONTID_ATTRIB] & 0x01) ? 0x100u : 0u);
}

void applyFontText(chunkprocess_info* process, htmlimport_info* import, const char* text) {
  BYTE* t = fontTemplate(process);
  LSXLsiSession* session = sessionOf(process, import);
  if (t == nullptr || text == nullptr || text[0] == '\0' || session == nullptr || session->internal == nullptr) return;
  if (ParseFontString(text, nullptr, process->output.item, process->font_spec, process->font_mask) != NOERROR) return;
  WORD flags = (WORD)session->internal->override_color_flags;
  ApplyFontOverride(t + CDTEXT_FONTID, &session->internal->override_color, &flags, &process->font_spec[0],
                    &process->font_mask[0]);
  session->internal->override_color_flags = (SWORD)flags;
}

/* A heading that comes first in a table cell shares the cell's first
 * paragraph, so the cell does not start with an empty line. True when the
 * paragraph at the insertion point follows a cell record and holds no text
 * yet: its reference and empty runs are taken out (its definitions stay,
 * later paragraphs may name them) and no paragraph record is needed. */
bool takeEmptyCellParagraph(htmlimport_info* import) {
  record_storage* r = atInsertionPoint(import);
  for (; r != nullptr && r->signature != SIG_CDPARAGRAPH; r = r->previous) {
    const bool empty = isTextRecord(r) && r->length <= CDTEXT_SIZE;
    if (!empty && r->signature != SIG_CDPABDEFINITION && r->signature != SIG_CDPABREFERENCE) return false;
  }
  if (r == nullptr || r->previous == nullptr || !isCellRecord(r->previous)) return false;
  for (record_storage* n = atInsertionPoint(import); n != r;) {
    record_storage* before = n->previous;
    if (n->signature != SIG_CDPABDEFINITION) removeFromChain(import, n);
    n = before;
  }
  return true;
}

DWORD headingStart(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  const int level = node->name[1] - '0';
  BYTE* t = fontTemplate(process);
  const DWORD restore = headingRestore(t);
  import->heading_point_size = 0;
  if (import->rule_sets[0] == nullptr && import->rule_sets[1] == nullptr) import->heading_font_fixed = 1;
  LSXLsiSession* session = sessionOf(process, import);
  if (session != nullptr && session->internal != nullptr) import->heading_saved_colour = session->internal->override_color;
  if (t != nullptr) import->heading_saved_font = qxbytes::getU32(t, CDTEXT_FONTID);
  if (!(isElement(node->prev) && headingName(node->prev))) import->heading_pabid = currentPabId(process);
  static const char* const defaults[6] = {"+Bold 20pt", "+Bold 16pt", "+Bold 12pt", "+Bold 10pt", "+Bold 9pt", "+Bold 7pt"};
  static const WORD defaultSizes[6] = {20, 16, 12, 10, 9, 7};
  const DWORD configured = import->heading_fonts[level - 1];
  const BYTE configuredSize = (BYTE)(configured >> 24);
  const char* fontText = "";
  if (configuredSize >= 1 && configuredSize <= 64) {
    import->heading_point_size = configuredSize;
  } else {
    fontText = defaults[level - 1];
    import->heading_point_size = defaultSizes[level - 1];
  }

  /* A heading that starts a table cell: the cell's definition, and whether
   * the cell already holds text. */
  record_storage* found = nullptr;
  bool inCell = false;
  if (import->table_level > 0 && node->prev == nullptr &&
      (startNamed(node->parent, "td") || startNamed(node->parent, "th"))) {
    inCell = true;
    bool passedText = false;
    for (record_storage* r = atInsertionPoint(import); r != nullptr; r = r->previous) {
      if (!passedText && isTextRecord(r) && r->length > CDTEXT_SIZE) {
        passedText = true;
        applyFontText(process, import, fontText);
        if (configuredSize >= 1 && configuredSize <= 64 && t != nullptr) {
          t[CDTEXT_FONTID + FONTID_SIZE] = configuredSize;
          t[CDTEXT_FONTID + FONTID_ATTRIB] = (BYTE)(configured >> 8);
        }
        if (t != nullptr) import->heading_point_size = t[CDTEXT_FONTID + FONTID_SIZE];
        continue;
      }
      if (r->signature == SIG_CDPABDEFINITION && !passedText) {
        // A definition the heading's end goes back to stays.
        if (qxbytes::getU16(r->data, CDPABDEFINITION_PABID) == import->heading_pabid) break;
        import->insert_after = r->previous;
        removeFromChain(import, r);
        break;
      }
      if (r->signature == SIG_CDPABDEFINITION || isCellRecord(r)) {
        found = r;
        break;
      }
    }
  }
  if (inCell && found != nullptr && found->signature != SIG_CDPABDEFINITION) {
    if (!takeEmptyCellParagraph(import)) writeParagraphRecord(process, import);
    writeReference(process, import);
    applyFontText(process, import, fontText);
    if (node->first_child == nullptr) writeEmptyText(process, import);
    import->run_length = 0;
    return restore;
  }
  resetBlockWorkArea(process, import);
  if (found != nullptr) {
    if (elementKeywords(process, import, node)) applyWorkArea(process, reinterpret_cast<BYTE*>(found->data));
    return restore;
  }
  BYTE definition[QX_PABDEF_HOST_SIZE];
  copyCurrentSettings(process, definition);
  if (elementKeywords(process, import, node)) applyWorkArea(process, definition);
  if (import->table_level == 0 || !takeEmptyCellParagraph(import)) writeParagraphRecord(process, import);
  setCurrentPabId(process, placeDefinition(process, import, definition));
  writeReference(process, import);
  writeBorder(process, import, node);
  return restore;
}

void headingEnd(chunkprocess_info* process, htmlimport_info* import, _node* node, DWORD restore) {
  if (import->heading_font_fixed) {
    restoreHeadingFont(process, import, true);
  } else {
    char text[32];
    snprintf(text, sizeof text, "%upt %s", (unsigned)(restore & 0xFF), (restore & 0x100) ? "" : "-BOLD");
    applyFontText(process, import, text);
  }
  /* Text after the heading is no longer heading text. */
  import->heading_point_size = 0;
  _node* next = node->next;
  if (next == nullptr) return;
  if (isElement(next) && (hasTag(next, tag_div) || hasTag(next, tag_p) || hasTag(next, tag_blockquote) ||
                          hasTag(next, tag_table) || hasTag(next, tag_center) || headingName(next)))
    return;
  writeParagraphBreak(process, import);
  import->heading_pabid = 0;
}

/* ---- Line breaks, font elements, rules ---- */

void lineBreak(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (import->run_length > kRunLimit) {
    writeParagraphBreak(process, import);
    return;
  }
  _node* parent = node->parent;
  const bool lastInSpanInDiv = node->next == nullptr && hasTag(parent, tag_span) && parent->next == nullptr &&
                               hasTag(parent->parent, tag_div);
  const bool lastInDiv = node->next == nullptr && hasTag(parent, tag_div);
  if (lastInSpanInDiv || lastInDiv || paragraphOrHeading(node->next)) {
    if (import->insert_after == nullptr || isTextRecord(import->insert_after)) return;
    writeEmptyText(process, import);
    return;
  }
  writeLineBreak(process, import);
}

void fontStart(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  BYTE* t = fontTemplate(process);
  import->font_colour[0] = '\0';
  if (import->font_depth >= HTMLIMPORT_FONT_DEPTH) import->font_depth = HTMLIMPORT_FONT_DEPTH - 1;
  if (t != nullptr) qxbytes::putU32(t, CDTEXT_FONTID, import->font_stack[import->font_depth]);
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    import->current_attribute = a;
    if (a->name == nullptr || a->value == nullptr) continue;
    if (strcasecmp(a->name, "face") == 0) {
      const BYTE face = FaceIDFromFontFamily(process, import, a->value);
      if (t != nullptr) t[CDTEXT_FONTID + FONTID_FACE] = face;
    } else if (strcasecmp(a->name, "size") == 0) {
      const char* v = a->value;
      const char sign = v[0];
      const WORD size = (WORD)strtoul(sign == '+' || sign == '-' ? v + 1 : v, nullptr, 10);
      if (t != nullptr)
        t[CDTEXT_FONTID + FONTID_SIZE] = PointSizeFromHTMLSize(import, size, sign, t[CDTEXT_FONTID + FONTID_SIZE]);
    } else if (strcasecmp(a->name, "color") == 0) {
      snprintf(import->font_colour, sizeof import->font_colour, "%s", a->value);
    }
  }
  import->current_attribute = nullptr;
  if (import->font_depth < HTMLIMPORT_FONT_DEPTH - 1) ++import->font_depth;
  if (t != nullptr) import->font_stack[import->font_depth] = qxbytes::getU32(t, CDTEXT_FONTID);
}

void fontEnd(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (import->font_depth >= HTMLIMPORT_FONT_DEPTH - 1)
    import->font_depth = HTMLIMPORT_FONT_DEPTH - 2;
  else if (import->font_depth > 0)
    --import->font_depth;
  BYTE* t = fontTemplate(process);
  if (t != nullptr) qxbytes::putU32(t, CDTEXT_FONTID, import->font_stack[import->font_depth]);
  import->font_colour[0] = '\0';
  for (_node* n = node->parent; n != nullptr; n = n->parent) {
    if (!startNamed(n, "font")) continue;
    const char* colour = nullptr;
    for (_attval* a = n->attributes; a != nullptr; a = a->next)
      if (a->name != nullptr && strcasecmp(a->name, "color") == 0 && a->value != nullptr) colour = a->value;
    if (colour == nullptr) continue;
    snprintf(import->font_colour, sizeof import->font_colour, "%s", colour);
    break;
  }
}

void horizontalRule(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  const char* cls = classOf(node);
  if (cls != nullptr && strncmp(cls, "RTSection", 9) == 0) return;
  writeEmptyText(process, import);
  BYTE rule[CDHORIZONTALRULE_SIZE] = {};
  putU16(rule, CD_SIGNATURE, SIG_CDHORIZONTALRULE);
  putU16(rule, CD_WORD_LENGTH, CDHORIZONTALRULE_SIZE);
  qxbytes::putU32(rule, CDHORIZONTALRULE_FLAGS, 13);
  putU16(rule, CDHORIZONTALRULE_WIDTH, 100);
  putU16(rule, CDHORIZONTALRULE_HEIGHT, 25);
  putU16(rule, CDHORIZONTALRULE_COLOR, 0xFFFF);
  putU16(rule, CDHORIZONTALRULE_GRADIENT, 0xFFFF);
  writeRecord(process, import, rule, SIG_CDHORIZONTALRULE, CDHORIZONTALRULE_SIZE);
  writeEmptyText(process, import);
}

/* ---- Body colour and pass-through runs ---- */

constexpr char kPassthruClass[] = "NotesPassthruHTML";

/* The body's bgcolor as the paper colour of the note: "$PaperColorEx" (a
 * CDCOLOR, appended beside any earlier one) and "$PaperColor" (its palette
 * index). */
void paperColour(chunkprocess_info* process, htmlimport_info* import, _node* body) {
  const char* colour = FindAttrValuePtr(body, "bgcolor");
  if (colour == nullptr || colour[0] == '\0' || strcasecmp(colour, "transparent") == 0) return;
  WORD index = 0;
  DWORD rgb = 0;
  if (ParseColorString(colour, &index, &rgb) != NOERROR) return;
  OmbryRTItem* item = process->output.item;
  if (item == nullptr || item->note == NULLHANDLE) return;
  BYTE record[CDCOLOR_SIZE] = {};
  qxbytes::putU8(record, CD_SIGNATURE, (BYTE)SIG_CDCOLOR);
  qxbytes::putU8(record, CD_BYTE_LENGTH, CDCOLOR_SIZE);
  putU16(record, CDCOLOR_VALUE + COLOR_VALUE_FLAGS, 0x0001);
  qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_RED, (BYTE)(rgb & 0xFF));
  qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_GREEN, (BYTE)((rgb >> 8) & 0xFF));
  qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_BLUE, (BYTE)((rgb >> 16) & 0xFF));
  DWORD length = CDCOLOR_SIZE;
  char* onDisk = item->ConvertToCanonicalData(reinterpret_cast<const char*>(record), SIG_CDCOLOR, &length);
  if (onDisk == nullptr) {
    NoteImportStatus(import, ERR_GENERAL);
    return;
  }
  import->paper_colour_data = onDisk;
  import->paper_colour_length = length;
  NoteImportStatus(import, NSFItemAppend(item->note, ITEM_SUMMARY, "$PaperColorEx", 13, TYPE_COMPOSITE, onDisk, length));
  import->paper_colour_index = index;
  const NUMBER number = import->paper_colour_index;
  NoteImportStatus(import, NSFItemSetNumber(item->note, "$PaperColor", &number));
}

void writePassthruMarker(chunkprocess_info* process, htmlimport_info* import, WORD signature) {
  BYTE record[CDHTMLBEGIN_SIZE] = {};
  putU16(record, CD_SIGNATURE, signature);
  putU16(record, CD_WORD_LENGTH, CDHTMLBEGIN_SIZE);
  writeRecord(process, import, record, signature, CDHTMLBEGIN_SIZE);
}

/* The end of a pass-through span ends the run unless the nearest classed
 * span around it is a pass-through span too. */
void passthruEnd(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (!import->in_passthru) return;
  const char* cls = FindAttrValuePtr(node, "class");
  if (cls == nullptr || strcmp(cls, kPassthruClass) != 0) return;
  import->in_passthru = 0;
  for (_node* n = node->parent; n != nullptr; n = n->parent) {
    if (!startNamed(n, "span")) continue;
    const char* outer = FindAttrValuePtr(n, "class");
    if (outer == nullptr) continue;
    if (strcmp(outer, kPassthruClass) == 0) import->in_passthru = 1;
    break;
  }
  if (!import->in_passthru) writePassthruMarker(process, import, SIG_CDHTMLEND);
}

/* ---- Element dispatch ---- */

/* The start of an element; *state carries what its end needs. */
__attribute__((noinline)) Visit elementStart(chunkprocess_info* process, htmlimport_info* import, _node* node,
                                             DWORD* state, WORD depth) {
  if (debug_level > 2) AddInLogMessageText("StartTag in with %s", NOERROR, node->name);
  import->in_style = 0;
  const _tagdef* tag = node->tag;
  if (tag == tag_br) {
    lineBreak(process, import, node);
  } else if (tag == tag_font) {
    fontStart(process, import, node);
  } else if (tag == tag_style) {
    _attval* type = FindAttr(node, "type");
    if (type == nullptr || type->value == nullptr || strcasecmp(type->value, "text/css") == 0) import->in_style = 1;
  } else if (tag == tag_a) {
    if (!import->in_link || (FindAttr(node, "name") != nullptr && FindAttr(node, "href") == nullptr)) {
      breakAtBlockBoundary(process, import);
      NoteImportStatus(import, ImportHTMLHotspot(process, import, node, depth));
    }
  } else if (tag == tag_button) {
  } else if (tag == tag_body) {
    import->in_head = 0;
    paperColour(process, import, node);
  } else if (tag == tag_script) {
    import->skip_children = 1;
  } else if (tag == tag_div || tag == tag_p || tag == tag_blockquote || tag == tag_center) {
    return blockStart(process, import, node, depth);
  } else if (tag == tag_span) {
    const char* cls = FindAttrValuePtr(node, "class");
    if (!import->in_passthru && cls != nullptr && strcmp(cls, kPassthruClass) == 0) {
      import->in_passthru = 1;
      writePassthruMarker(process, import, SIG_CDHTMLBEGIN);
    }
  } else if (headingName(node) && (tag == tag_h1 || tag == tag_h2 || tag == tag_h3 || tag == tag_h4 ||
                                   tag == tag_h5 || tag == tag_h6)) {
    *state = headingStart(process, import, node);
  } else if (tag == tag_img || tag == tag_v_imagedata) {
    if (import->skip_next_image) {
      import->skip_next_image = 0;
    } else {
      breakAtBlockBoundary(process, import);
      // An image left out (257, said in the log, its alternate text in its
      // place) does not fail the page, wherever it stands in it.
      const SWORD graphic = ImportHTMLGraphic(process, import, node, depth);
      NoteImportStatus(import, graphic == ERR_GENERAL ? (STATUS)NOERROR : (STATUS)graphic);
    }
  } else if (tag == tag_hr) {
    horizontalRule(process, import, node);
  } else if (tag == tag_table) {
    return ImportTableStart(process, import, node, depth);
  } else if (tag == tag_tr) {
    return ImportTableRow(process, import, node);
  } else if (tag == tag_td || tag == tag_th) {
    return ImportTableCell(process, import, node);
  } else if (tag == tag_ul || tag == tag_ol) {
    return ImportListStart(process, import, node);
  } else if (tag == tag_li) {
    ImportListItem(process, import, node);
  } else if (tag == tag_input || tag == tag_textarea) {
    breakAtBlockBoundary(process, import);
    NoteImportStatus(import, ImportHTMLInput(process, import, node, depth));
    /* A textarea's text is the control's value, not text after it. */
    if (tag == tag_textarea) import->skip_children = 1;
  } else if (tag == tag_pre) {
    return ImportPreStart(process, import, node, depth);
  } else if (tag == tag_dl) {
    writeLineBreak(process, import);
  }
  return kVisitOn;
}

__attribute__((noinline)) void elementEnd(chunkprocess_info* process, htmlimport_info* import, _node* node,
                                          DWORD state) {
  if (debug_level > 3) AddInLogMessageText("POSTPROCESS StartTag in with %s", NOERROR, node->name);
  const _tagdef* tag = node->tag;
  if (tag == nullptr) {
  } else if (tag == tag_font) {
    fontEnd(process, import, node);
  } else if (tag == tag_style) {
    /* Text after the style element is document text again. */
    import->in_style = 0;
  } else if (tag == tag_a) {
    if (import->in_link) {
      NoteImportStatus(import, GenerateLinkEnd(process, SIG_CDV4HOTSPOTEND, 0));
      writeEmptyText(process, import);
      import->in_link = 0;
    }
    import->font_colour[0] = '\0';
    import->link_text_taken = 0;
  } else if (tag == tag_div || tag == tag_p || tag == tag_blockquote) {
    const char* cls = classOf(node);
    if (tag == tag_div && node->cd_record != nullptr) {
      ImportSectionEnd(process, import, node);
    } else if (cls != nullptr && (strncmp(cls, "RTSection", 9) == 0 || IsHeaderOfImportedSection(node) ||
                                  strncmp(cls, "sctnc", 5) == 0)) {
    } else if (tag == tag_div) {
      endBlock(process, import, node);
    } else if (tag == tag_blockquote) {
      blockquoteEnd(process, import, node);
    } else {
      paragraphEnd(process, import, node);
    }
  } else if (headingName(node) && (tag == tag_h1 || tag == tag_h2 || tag == tag_h3 || tag == tag_h4 ||
                                   tag == tag_h5 || tag == tag_h6)) {
    headingEnd(process, import, node, state);
  } else if (tag == tag_span) {
    passthruEnd(process, import, node);
  } else if (tag == tag_dl) {
    writeLineBreak(process, import);
  } else if (tag == tag_table) {
    ImportTableEnd(process, import, node);
  } else if (tag == tag_ul || tag == tag_ol) {
    ImportListEnd(process, import, node);
  } else if (tag == tag_pre) {
    ImportPreEnd(process, import, node);
  } else if (tag == tag_head) {
    import->in_head = 0;
  }
  if (debug_level > 4) AddInLogMessageText("POSTPROCESS StartTag done with %s", NOERROR, node->name);
}

/* The text below the walk's deepest level, in document order, by a loop. */
__attribute__((noinline)) void importDeepText(chunkprocess_info* process, htmlimport_info* import, _node* first) {
  if (!import->deep_text_reported) {
    import->deep_text_reported = 1;
    AddInLogMessageText("%s: HTML import: elements nested deeper than %d levels are imported as text only", NOERROR,
                        programName(process, import), HTMLIMPORT_WALK_DEPTH);
  }
  _node* top = first->parent;
  _node* n = first;
  while (n != nullptr) {
    bool down = true;
    if (n->type == type_text) {
      visitText(process, import, n);
    } else if (n->type == type_comment || n->type == type_pi) {
      down = false;
    } else if (isElement(n) && (hasTag(n, tag_script) || hasTag(n, tag_style))) {
      down = false;
    }
    n = treewalk::nextInDocument(n, top, down);
  }
}

/* The paragraph definition the walk's blocks copy, when the operation holds
 * none yet. */
void startingDefinition(chunkprocess_info* process, htmlimport_info* import) {
  if (getU16(process->retrieved_pabdef, CD_SIGNATURE) == SIG_CDPABDEFINITION &&
      getU16(process->retrieved_pabdef, CD_WORD_LENGTH) >= CDPABDEFINITION_SIZE)
    return;
  const WORD base = import->base_paragraph_id != 0 ? import->base_paragraph_id : 1;
  RetrievePABDEF(base, QX_PABSEARCH_BACKWARD, process);
  if (currentPabId(process) == 0) setCurrentPabId(process, base);
}

}  // namespace

void NoteImportStatus(htmlimport_info* import, STATUS status) {
  if (import == nullptr) return;
  import->result = (SWORD)status;
  if (status == ERR_MEMORY) import->walk_status = ERR_MEMORY;
}

STATUS HTMLImportWalkResult(const htmlimport_info* import) {
  if (import == nullptr) return ERR_BAD_ARGUMENT;
  return import->walk_status != 0 ? (STATUS)import->walk_status : (STATUS)import->result;
}

void RecurseOnParsedHTML(chunkprocess_info* process, htmlimport_info* import, _node* first, WORD depth) {
  if (process == nullptr || import == nullptr) return;
  if (depth > HTMLIMPORT_WALK_DEPTH) {
    if (first != nullptr) importDeepText(process, import, first);
    return;
  }
  if (depth == 1) {
    OmbryRTChunk* chunk = process->chunk;
    if (chunk != nullptr && chunk->internal != nullptr && chunk->internal->body_context_html != nullptr &&
        chunk->internal->body_context_html_length != 0) {
      ParseAndLoadCSS(import, nullptr, chunk->internal->body_context_html, chunk->internal->body_context_html_length);
      import->result = NOERROR;
    }
    /* Once per walk: a read of the configuration per level would cost more
     * than the walk. */
    CheckDebugLevel();
    startingDefinition(process, import);
  }
  // The body's children the walk is done with go as it goes on, so that a
  // large document's tree does not stand whole beside the records made of
  // it: each is freed two places behind, as the walk and what it reads of
  // the node before (its contents too) are done with it then.
  const bool freeBehind = import->free_walked && depth == 2 && first != nullptr && first->parent != nullptr &&
                          hasTag(first->parent, tag_body);
  for (_node* node = first; node != nullptr; node = node->next) {
    // A refused import stores nothing: the rest of the document is not walked.
    if (import->pabids_exhausted) return;
    if (freeBehind && node->prev != nullptr && node->prev->prev != nullptr)
      FreeWalkedNode(import->lexer, node->prev->prev);
    import->skip_children = 0;
    Visit visit = kVisitOn;
    DWORD state = 0;
    bool element = false;
    switch (node->type) {
      case type_comment:
      case type_pi:
        import->skip_children = 1;
        break;
      case type_text:
        visitText(process, import, node);
        break;
      case type_start:
      case type_startend:
        if (node->name != nullptr && node->tag != nullptr) {
          element = true;
          if (blockElement(node)) import->block_boundary = 1;
          visit = elementStart(process, import, node, &state, depth);
        }
        break;
      default:
        break;
    }
    if (visit == kVisitLeave) return;
    if (visit == kVisitPass) continue;
    if (node->first_child != nullptr && !import->skip_children)
      RecurseOnParsedHTML(process, import, node->first_child, (WORD)(depth + 1));
    if (element && node->type == type_start && visit == kVisitOn) elementEnd(process, import, node, state);
    if (element && blockElement(node)) import->block_boundary = 1;
  }
}

int HasLayerElements(htmlimport_info* import, _node* element, int useRuleSets) {
  if (import == nullptr || element == nullptr) return 0;
  _CSSSRuleHeader* rules = useRuleSets ? import->rule_sets[0] : nullptr;
  _CSSSRuleHeader* rules2 = useRuleSets ? import->rule_sets[1] : nullptr;
  if (FindStyleInt(element, "z-index", rules, rules2, 999) != 999) return 1;
  for (const char* name : {"position", "left", "top", "bottom", "right"}) {
    DWORD allocated = 0;
    char* value = FindStyleValue(element, name, &allocated, rules, rules2);
    if (value == nullptr) continue;
    if (allocated) MemFree(value);
    return 1;
  }
  return 0;
}
