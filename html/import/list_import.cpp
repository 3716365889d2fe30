/*
 * Lists in the HTML import's body walk (walk_steps.h): every ul and ol and
 * every li becomes a list paragraph whose definition carries the list type
 * and a left margin that grows with the nesting depth. Types and margins
 * reach the definition as paragraph keywords parsed into the operation's
 * work area.
 *
 * The walk keeps the definition of each open list by depth; lists nested
 * deeper than kListSlots share the deepest slot, so a document of any
 * nesting is imported.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/records/chunkprocess.h"
#include "engine/records/record_engine.h"
#include "engine/session/import_output.h"
#include "html/cleaner/markweave.h"
#include "html/import/body_walk.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"
#include "html/import/recognisers.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "html/import/walk_records.h"
#include "html/import/walk_steps.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtitem.h"

namespace htmlwalk {
namespace {

using qxbytes::getU16;
using qxbytes::putU16;
using treewalk::isElement;
using treewalk::named;
using treewalk::startNamed;

/* Check-box images of the renderer's check-box lists. */
const char kCheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAKUPAAAAAIAAAACAAICAAAAAgIAAgACAgICAgMDAwP8AAAD/AP//AAAA//8A/wD//////"
    "wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AP////////////////////////////////////////////////////////////////////////////////////////////yH5BAEAAD8A"
    "LAAAAAAHAAcAAAYSQJRwKPwZjcXhL8lcNo9OojAIADs=";
const char kUncheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=";

/* The list flags of a paragraph definition: bullets, numbers. */
constexpr WORD kBulletFlag = 0x0400;
constexpr WORD kNumberFlag = 0x1000;
/* A list's search for the definition before it passes over list
 * paragraphs. */
constexpr WORD kNotListBase = kBulletFlag | kNumberFlag;

bool isList(const _node* n) { return startNamed(n, "ul") || startNamed(n, "ol"); }

/* A CSS value of the node, owned by the caller as a string. */
bool cssValue(htmlimport_info* import, _node* node, const char* name, std::string* out) {
  if (node == nullptr) return false;
  DWORD allocated = 0;
  char* v = FindStyleValue(node, name, &allocated, import->rule_sets[0], import->rule_sets[1]);
  if (v == nullptr) return false;
  out->assign(v);
  if (allocated) MemFree(v);
  return true;
}

/* A value of the node's own CSS (no attribute, no element name). */
bool ownCss(htmlimport_info* import, _node* node, const char* name, std::string* out) {
  if (node == nullptr) return false;
  WORD kind = 0;
  DWORD allocated = 0;
  char* v = StyleAttrElem(node, name, nullptr, nullptr, nullptr, nullptr, nullptr, &kind, 0, &allocated,
                          import->rule_sets[0], import->rule_sets[1]);
  if (v == nullptr) return false;
  out->assign(v);
  if (allocated) MemFree(v);
  return true;
}

bool contains(const std::string& text, const char* part) { return strcasestr(text.c_str(), part) != nullptr; }

const char* defaultBullet(unsigned depth) {
  if (depth == 2) return "+CIRCLE_LIST";
  if (depth == 3) return "+SQUARE_LIST";
  return "+BULLET";
}

/* "checked" or "unchecked" as the whole class. */
const char* checkClass(const char* cls) {
  if (cls == nullptr) return nullptr;
  if (strcmp(cls, "checked") == 0) return "+CHECKED_LIST";
  if (strcmp(cls, "unchecked") == 0) return "+UNCHECKED_LIST";
  return nullptr;
}

/* A list-style-image naming one of the check-box images. */
const char* checkImage(const std::string& image) {
  if (image.find("vwicn201") != std::string::npos || image.find(kCheckedImage) != std::string::npos)
    return "+CHECKED_LIST";
  if (image.find("vwicn200") != std::string::npos || image.find(kUncheckedImage) != std::string::npos)
    return "+UNCHECKED_LIST";
  return nullptr;
}

/* The check-box type of a ul from its class (or its first child's when it
 * has no class attribute), then its list-style-image (or, with an editor
 * flavour, its first li's). */
const char* checkBoxType(htmlimport_info* import, _node* list) {
  const char* byClass = FindAttr(list, "class") != nullptr ? checkClass(FindAttrValuePtr(list, "class"))
                                                           : checkClass(FindAttrValuePtr(list->first_child, "class"));
  if (byClass != nullptr) return byClass;
  std::string image;
  if (!cssValue(import, list, "list-style-image", &image) && import->editor_flavour && startNamed(list->first_child, "li"))
    cssValue(import, list->first_child, "list-style-image", &image);
  return checkImage(image);
}

/* list-style-type, else list-style, else the type attribute. */
bool typeText(htmlimport_info* import, _node* node, std::string* out) {
  if (cssValue(import, node, "list-style-type", out) || cssValue(import, node, "list-style", out)) return true;
  const char* type = FindAttrValuePtr(node, "type");
  if (type == nullptr) return false;
  out->assign(type);
  return true;
}

const char* bulletType(const std::string& text, unsigned depth) {
  if (contains(text, "unchecked")) return "+UNCHECKED_LIST";
  if (contains(text, "checked")) return "+CHECKED_LIST";
  if (contains(text, "disc")) return "+BULLET";
  if (contains(text, "circle")) return "+CIRCLE_LIST";
  if (contains(text, "square")) return "+SQUARE_LIST";
  return defaultBullet(depth);
}

const char* numberType(const std::string& text) {
  if (contains(text, "decimal")) return "+NUMBERED_LIST";
  if (contains(text, "upper-roman")) return "+UPPER_ROMAN_LIST";
  if (contains(text, "lower-roman")) return "+LOWER_ROMAN_LIST";
  if (contains(text, "upper-latin") || contains(text, "upper-alpha")) return "+UPPER_ALPHA_LIST";
  if (contains(text, "lower-latin") || contains(text, "lower-alpha")) return "+LOWER_ALPHA_LIST";
  if (text == "a") return "+LOWER_ALPHA_LIST";
  if (text == "A") return "+UPPER_ALPHA_LIST";
  if (text == "i") return "+LOWER_ROMAN_LIST";
  if (text == "I") return "+UPPER_ROMAN_LIST";
  return "+NUMBERED_LIST";
}

/* The type keyword of a list at depth (its own depth among open lists). */
const char* listType(htmlimport_info* import, _node* list, unsigned depth) {
  const bool ul = startNamed(list, "ul");
  if (ul) {
    const char* box = checkBoxType(import, list);
    if (box != nullptr) return box;
  }
  std::string text;
  if (!typeText(import, list, &text)) return ul ? defaultBullet(depth) : "+NUMBERED_LIST";
  return ul ? bulletType(text, depth) : numberType(text);
}

/* The type keyword of an li, "" when its parent is no list. */
const char* itemType(htmlimport_info* import, _node* item, unsigned depth) {
  _node* list = item->parent;
  const bool ul = startNamed(list, "ul");
  if (!ul && !startNamed(list, "ol")) return "";
  if (ul) {
    const char* byClass = FindAttr(item, "class") != nullptr ? checkClass(FindAttrValuePtr(item, "class"))
                                                             : checkClass(FindAttrValuePtr(list, "class"));
    if (byClass != nullptr) return byClass;
    std::string image;
    if (!cssValue(import, item, "list-style-image", &image) && import->editor_flavour)
      cssValue(import, list, "list-style-image", &image);
    const char* box = checkImage(image);
    if (box != nullptr) return box;
  }
  std::string text;
  if (!typeText(import, item, &text) && !typeText(import, list, &text))
    return ul ? defaultBullet(depth) : "+NUMBERED_LIST";
  return ul ? bulletType(text, depth) : numberType(text);
}

/* The type of the list enclosing a list that ends, for the paragraph
 * after the inner list. */
const char* enclosingType(htmlimport_info* import, _node* list, unsigned depth) {
  const bool ul = startNamed(list, "ul");
  if (ul) {
    const char* box = checkBoxType(import, list);
    if (box != nullptr) return box;
  }
  std::string text;
  if (typeText(import, list, &text)) {
    static const struct {
      const char* part;
      const char* type;
    } kTypes[] = {
        {"_a_checked", "+CHECKED_LIST"},     {"_a_unchecked", "+UNCHECKED_LIST"},
        {"disc", "+BULLET"},                 {"circle", "+CIRCLE_LIST"},
        {"square", "+SQUARE_LIST"},          {"decimal", "+NUMBERED_LIST"},
        {"upper-roman", "+UPPER_ROMAN_LIST"}, {"lower-roman", "+LOWER_ROMAN_LIST"},
        {"upper-latin", "+UPPER_ALPHA_LIST"}, {"upper-alpha", "+UPPER_ALPHA_LIST"},
        {"lower-latin", "+LOWER_ALPHA_LIST"}, {"lower-alpha", "+LOWER_ALPHA_LIST"},
    };
    for (const auto& t : kTypes)
      if (contains(text, t.part)) return t.type;
  }
  return ul ? defaultBullet(depth) : "+NUMBERED_LIST";
}

/* " Below=DOUBLE" and the like from the list's margins and line height
 * (and its parent's, when the list ends a div or p). */
void appendSpacing(htmlimport_info* import, _node* list, std::string* keywords) {
  static const struct {
    const char* property;
    const char* keyword;
  } kSpacing[] = {{"margin-bottom", "Below"}, {"margin-top", "Above"}, {"line-height", "InterLine"}};
  _node* parent = list->parent;
  const bool endsBlock = list->next == nullptr && (startNamed(parent, "div") || startNamed(parent, "p"));
  for (const auto& s : kSpacing) {
    double inches = 0;
    for (_node* n : {list, endsBlock ? parent : nullptr}) {
      std::string v;
      if (!ownCss(import, n, s.property, &v)) continue;
      if (v == "1.5em")
        inches += 0.25;
      else if (v == "0.5em")
        inches += 0.15;
      else
        inches += CalculatedMarginFloat(import, v.c_str(), 0.0f);
    }
    if (inches >= 0.25)
      *keywords += std::string(" ") + s.keyword + "=DOUBLE";
    else if (inches >= 0.1)
      *keywords += std::string(" ") + s.keyword + "='1.5'";
  }
}

void appendf(std::string* out, const char* format, double a, double b, double c, double d) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c, d);
  *out += text;
}

bool isPercent(const std::string& v) { return v.find('%') != std::string::npos; }

/* The list's left margin keywords, by its nesting and its CSS margins. */
void appendMargins(chunkprocess_info* process, htmlimport_info* import, _node* list, std::string* keywords) {
  std::string margin, padding;
  const bool hasMargin = ownCss(import, list, "margin-left", &margin);
  const bool hasPadding = ownCss(import, list, "padding-left", &padding);
  double p = 0.25;
  if (hasPadding && isPercent(padding) && hasMargin && isPercent(margin))
    p = atof(padding.c_str());
  else if (hasPadding && !isPercent(padding) && hasMargin && !isPercent(margin))
    p = CalculatedMarginFloat(import, padding.c_str(), 0.25f);
  const bool inTable = import->table_level > 0;
  BYTE* first = process->paragraph_new;
  if (hasMargin && isPercent(margin)) {
    const double m = atof(margin.c_str()) + p;
    char text[128];
    snprintf(text, sizeof text, " LeftMarginPercent='%3.0f%%' FirstLineLeftMarginPercent='%3.0f%%'", m, m);
    *keywords += text;
    putU16(first, CDPABDEFINITION_FLAGS2, (WORD)(getU16(first, CDPABDEFINITION_FLAGS2) & ~(0x04 | 0x10)));
    return;
  }
  double margins, offsets;
  if (hasMargin) {
    double t = CumulativeMarginFloat(import, list, "margin-left", 2, 1) +
               CumulativeMarginFloat(import, list, "padding-left", 2, 1);
    const double least = (CountAncestorTags(list, "ol", "ul") + 1) * 0.25;
    if (t > least && isList(list)) {
      t -= 0.13;
      if (t < least) t = least;
    }
    margins = t + 1;
    offsets = inTable ? t : t + 1;
    appendf(keywords, " LeftMargin='%3.2fin' LeftMarginFirst='%3.2fin' LeftMarginOffset='%3.2fin' "
                      "FirstLineLeftMarginOffset='%3.2fin'",
            margins, margins, offsets, offsets);
  } else {
    const double n = CountAncestorTags(list, "ol", "ul");
    margins = n * 0.25 + 1.25;
    offsets = inTable ? n * 0.25 + 0.25 : margins;
    appendf(keywords, " LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' FirstLineLeftMarginOffset='%f'",
            margins, margins, offsets, offsets);
  }
  putU16(first, CDPABDEFINITION_FLAGS2, (WORD)(getU16(first, CDPABDEFINITION_FLAGS2) & ~(0x08 | 0x20)));
}

/* The slot of the list at the current depth. */
record_storage*& listSlot(htmlimport_info* import) {
  const WORD depth = import->list_depth < kListSlots ? import->list_depth : kListSlots;
  return import->list_pabdef[depth];
}

/* The definition in force before the outermost list: the nearest one
 * behind the insertion point that is not a hidden or layer paragraph, or,
 * once a cell or layer lies between, the first such one of the chain. */
record_storage* definitionBeforeLists(htmlimport_info* import) {
  record_storage* at = import->insert_after;
  if (at == nullptr) return nullptr;
  auto usable = [](const record_storage* r) {
    return r->signature == SIG_CDPABDEFINITION && r->length >= CDPABDEFINITION_SIZE &&
           (getU16(r->data, CDPABDEFINITION_FLAGS) & kNotListBase) == 0;
  };
  /* The search stops where the last one started while the chain behind
   * that point is as it was: its answer holds for this one too, and many
   * lists one after another cost a walk of the chain once, not once each. */
  const bool remembered = import->list_base_from != nullptr && import->list_base_edits == import->chain_edits;
  record_storage* found = nullptr;
  for (record_storage* r = at; r != nullptr; r = r->previous) {
    if (remembered && r == import->list_base_from) {
      found = import->list_base_found;
      break;
    }
    if (usable(r)) {
      found = r;
      break;
    }
    if (isCellRecord(r) || r->signature == SIG_CDLAYER) {
      /* The search goes on to the chain's start, keeping the earliest: the
       * first usable definition from the start, which lies before r. */
      for (record_storage* f = import->first_record; f != nullptr && f != r; f = f->next)
        if (usable(f)) {
          found = f;
          break;
        }
      break;
    }
  }
  import->list_base_from = at;
  import->list_base_found = found;
  import->list_base_edits = import->chain_edits;
  return found;
}

/* A definition record's data as the current definition. */
void makeCurrent(chunkprocess_info* process, const record_storage* definition) {
  memset(process->retrieved_pabdef, 0, QX_PABDEF_HOST_SIZE);
  const DWORD length = definition->length < QX_PABDEF_HOST_SIZE ? definition->length : QX_PABDEF_HOST_SIZE;
  memcpy(process->retrieved_pabdef, definition->data, length);
  setCurrentPabId(process, getU16(definition->data, CDPABDEFINITION_PABID));
}

bool isDefinition(const record_storage* r) {
  return r != nullptr && r->signature == SIG_CDPABDEFINITION && r->length >= CDPABDEFINITION_SIZE;
}

int matches(chunkprocess_info* process, const void* candidate) {
  return MatchParagraph(static_cast<const char*>(candidate), reinterpret_cast<const char*>(process->paragraph_new),
                        process->list_wanted[0], process->list_unwanted[0], process->was_set[0]);
}

bool sameMargins(const record_storage* a, const record_storage* b) {
  if (a->length < QX_PABDEF_HOST_SIZE || b->length < QX_PABDEF_HOST_SIZE) return a->length == b->length;
  for (size_t at : {(size_t)CDPABDEFINITION_LEFTMARGIN, (size_t)CDPABDEFINITION_LEFTOFFSET,
                    (size_t)CDPABDEFINITION_FIRSTOFFSET})
    if (getU16(a->data, at) != getU16(b->data, at)) return false;
  return true;
}

/* A cell that starts with the list lends it the definition the skeleton
 * wrote for it: true when it did. */
bool reuseCellDefinition(chunkprocess_info* process, htmlimport_info* import) {
  if (import->table_level < 1) return false;
  record_storage* text = atInsertionPoint(import);
  if (text == nullptr || text->signature != SIG_CDTEXT || text->length != CDTEXT_SIZE) return false;
  record_storage* reference = text->previous;
  if (reference == nullptr || reference->signature != SIG_CDPABREFERENCE) return false;
  record_storage* definition = reference->previous;
  if (!isDefinition(definition) || definition->length < QX_PABDEF_HOST_SIZE) return false;
  nextPabId(process, import);
  applyWorkArea(process, reinterpret_cast<BYTE*>(definition->data));
  import->list_paragraph_open = 1;
  listSlot(import) = definition;
  makeCurrent(process, definition);
  memcpy(process->pabreference_template, reference->data, CDPABREFERENCE_SIZE);
  import->insert_after = reference;
  setCurrentPabId(process, getU16(definition->data, CDPABDEFINITION_PABID));
  return true;
}

}  // namespace

Visit ImportListStart(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (IsTabLabelList(node)) {
    import->skip_children = 1;
    return kVisitPass;
  }
  if (import->list_depth == 0) import->list_pabdef[0] = definitionBeforeLists(import);
  if (import->list_depth < 0xFFFF) ++import->list_depth;
  resetBlockWorkArea(process, import);
  std::string keywords = listType(import, node, import->list_depth);
  appendSpacing(import, node, &keywords);
  appendMargins(process, import, node, &keywords);
  parseKeywords(process, keywords.c_str());
  import->result = NOERROR;
  if (reuseCellDefinition(process, import)) return kVisitOn;

  SetLastPABID(process);
  BYTE definition[QX_PABDEF_HOST_SIZE] = {};
  WORD length = getU16(process->retrieved_pabdef, CD_WORD_LENGTH);
  if (length < CDPABDEFINITION_SIZE || length > QX_PABDEF_HOST_SIZE) length = CDPABDEFINITION_SIZE;
  memcpy(definition, process->retrieved_pabdef, length);
  putU16(definition, CD_SIGNATURE, SIG_CDPABDEFINITION);
  putU16(definition, CD_WORD_LENGTH, length);
  putU16(definition, CDPABDEFINITION_PABID, ImportNextPabId(import, &process->last_pab_id));
  applyWorkArea(process, definition);
  writeParagraphRecord(process, import);
  import->list_paragraph_open = 1;
  if (import->table_level > 0) reduceCellOffsets(definition);
  writeDefinition(process, import, definition);
  memcpy(process->retrieved_pabdef, definition, QX_PABDEF_HOST_SIZE);
  setCurrentPabId(process, getU16(definition, CDPABDEFINITION_PABID));
  listSlot(import) = atInsertionPoint(import);
  writeReference(process, import);
  import->run_length = 0;
  if (process->output.item != nullptr) process->output.item->Modified = 1;
  return kVisitOn;
}

void ImportListItem(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (import->list_paragraph_open) {
    import->list_paragraph_open = 0;
    return;
  }
  parseKeywords(process, itemType(import, node, import->list_depth));

  record_storage* at = atInsertionPoint(import);
  record_storage* list = listSlot(import);
  if (isDefinition(at) && getU16(at->data, CDPABDEFINITION_PABID) == currentPabId(process)) {
    makeCurrent(process, at);
    if (at->next != nullptr && at->next->signature == SIG_CDPABREFERENCE) {
      writeParagraphRecord(process, import);
      record_storage* reference = at->next;
      while (reference != nullptr && reference->signature != SIG_CDPABREFERENCE) reference = reference->next;
      import->insert_after = reference;
      if (reference != nullptr && reference->next != nullptr && isTextRecord(reference->next))
        import->insert_after = reference->next;
      return;
    }
  } else if (matches(process, process->retrieved_pabdef)) {
  } else if (isDefinition(list) && getU16(list->data, CDPABDEFINITION_PABID) != currentPabId(process) &&
             matches(process, list->data)) {
    makeCurrent(process, list);
  } else {
    record_storage* found = nullptr;
    if (isDefinition(list)) {
      for (record_storage* r = at; r != nullptr; r = r->previous) {
        if (isDefinition(r) && matches(process, r->data) && sameMargins(r, list)) {
          found = r;
          break;
        }
        if (r == list) break;
      }
    }
    if (found != nullptr) {
      makeCurrent(process, found);
    } else {
      nextPabId(process, import);
      applyWorkArea(process, process->retrieved_pabdef);
      putU16(process->retrieved_pabdef, CDPABDEFINITION_PABID, process->last_pab_id);
      setCurrentPabId(process, process->last_pab_id);
      writeDefinition(process, import, process->retrieved_pabdef);
    }
  }
  at = atInsertionPoint(import);
  if (at == nullptr || at->signature != SIG_CDPARAGRAPH) writeParagraphRecord(process, import);
  writeReference(process, import);
  writeEmptyText(process, import);
  import->run_length = 0;
  import->list_paragraph_open = 0;
}

void ImportListEnd(chunkprocess_info* process, htmlimport_info* import, _node* node) {
  if (!import->list_paragraph_open) {
    /* The anchor: the first node up from the list that is no list element
     * or has a next sibling; c counts the lists passed on the way. */
    _node* anchor = node;
    int passed = 0;
    while (anchor != nullptr && anchor->next == nullptr && (isList(anchor) || startNamed(anchor, "li"))) {
      if (isList(anchor)) ++passed;
      anchor = anchor->parent;
    }
    _node* after = anchor != nullptr ? anchor->next : nullptr;
    if (import->list_depth < 2 && import->list_pabdef[0] != nullptr) {
      makeCurrent(process, import->list_pabdef[0]);
      if (node->next != nullptr && !paragraphOrHeading(node->next)) writeParagraphBreak(process, import);
      import->list_paragraph_open = 0;
    } else if (anchor != nullptr && (startNamed(anchor, "body") || (after != nullptr && !paragraphOrHeading(after)))) {
      resetBlockWorkArea(process, import);
      std::string keywords;
      int n = CountAncestorTags(node, "ol", "ul");
      if (n > 0) {
        _node* outer = FindAncestorTag(node, "ol", "ul");
        n = CountAncestorTags(outer, "ol", "ul");
        /* The outer list's own depth: its default bullet is its own. */
        keywords = enclosingType(import, outer, import->list_depth > 1 ? import->list_depth - 1u : 1u);
        if (n >= passed - 1) n = n - passed + 1;
        char text[64];
        snprintf(text, sizeof text, " LeftMarginOffset='%f'", n * 0.25 + 1.25);
        keywords += text;
      } else {
        keywords = "-LIST_TYPE";
        appendf(&keywords, " LeftMargin='%f'  FirstLineLeftMargin='%f' LeftMarginOffset='%f' FirstLeftMarginOffset='%f'",
                1.0, 1.0, 1.0, 1.0);
      }
      parseKeywords(process, keywords.c_str());
      import->result = NOERROR;
      SetLastPABID(process);
      BYTE* current = process->retrieved_pabdef;
      putU16(current, CDPABDEFINITION_PABID, ImportNextPabId(import, &process->last_pab_id));
      applyWorkArea(process, current);
      if (after != nullptr && !startNamed(after, "div") && !startNamed(after, "table")) {
        writeParagraphRecord(process, import);
        if (import->table_level > 0) reduceCellOffsets(current);
        SetLastPABID(process);
        /* The bullet flag stays: it is the outer list's own type. */
        putU16(current, CDPABDEFINITION_FLAGS,
               (WORD)(getU16(current, CDPABDEFINITION_FLAGS) & ~(kBlockFlagsCleared & ~kBulletFlag)));
        putU16(current, CDPABDEFINITION_FLAGS2, (WORD)(getU16(current, CDPABDEFINITION_FLAGS2) & 0xC7FD));
        writeDefinition(process, import, current);
        setCurrentPabId(process, getU16(current, CDPABDEFINITION_PABID));
        writeReference(process, import);
        writeEmptyText(process, import);
        import->run_length = 0;
        import->list_paragraph_open = startNamed(after, "li") ? 1 : 0;
      }
    }
  }
  if (import->list_depth > 0) --import->list_depth;
}

}  // namespace htmlwalk
