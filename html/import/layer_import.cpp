/*
 * Positioned divs as layers (element_import.h): the div's position, size
 * and background as the layer generator's options, its paragraph settings
 * as the layer's paragraph; and the query whether a subtree holds a
 * coloured div.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/construct/layers.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "html/cleaner/markweave.h"
#include "html/import/body_walk.h"
#include "html/import/css_style.h"
#include "html/import/element_import.h"
#include "html/import/html_import.h"
#include "html/import/tree_walk.h"
#include "html/import/walk_records.h"

namespace {

/* Appends "name=<q>value<q> " quoted with the first delimiter the value
 * lacks; a value holding every delimiter is left out. */
void appendQuoted(std::string& out, const char* name, const char* value) {
  const size_t length = strlen(value);
  const char quote = ChooseDelimiter(value, length);
  if (memchr(value, quote, length) != nullptr) return;
  out += name;
  out += '=';
  out += quote;
  out += value;
  out += quote;
  out += ' ';
}

bool whiteOrAbsent(const char* value) { return value == nullptr || strcasestr(value, "ffffff") != nullptr; }

bool colouredDiv(_node* n) {
  if (!treewalk::isElement(n) || !htmlwalk::hasTag(n, tag_div)) return false;
  const char* bgcolor = FindAttrValuePtr(n, "bgcolor");
  if (bgcolor != nullptr && !whiteOrAbsent(bgcolor)) return true;
  DWORD allocated = 0;
  char* background = FindStyleValue(n, "background-color", &allocated, nullptr, nullptr);
  const bool coloured = background != nullptr && !whiteOrAbsent(background);
  if (background != nullptr && allocated) MemFree(background);
  return coloured;
}

}  // namespace

STATUS ImportHTMLLayer(chunkprocess_info* process, htmlimport_info* import, _node* element, WORD) {
  if (process == nullptr || import == nullptr || element == nullptr) return ERR_BAD_ARGUMENT;
  const int zIndex = FindStyleInt(element, "z-index", import->rule_sets[0], import->rule_sets[1], 0);

  // The options, as long as the document's values are.
  std::string properties;
  for (const char* name : {"position", "left", "top", "right", "bottom", "width", "height", "background-color"}) {
    DWORD allocated = 0;
    char* value = FindStyleValue(element, name, &allocated, import->rule_sets[0], import->rule_sets[1]);
    if (value == nullptr) continue;
    appendQuoted(properties, name, value);
    if (allocated) MemFree(value);
  }
  const char* cls = FindAttrValuePtr(element, "class");
  if (cls != nullptr) appendQuoted(properties, "LayerHTMLClass", cls);
  const char* id = FindAttrValuePtr(element, "id");
  if (id != nullptr) appendQuoted(properties, "LayerHTMLID", id);

  // The layer's paragraph from the div's settings.
  LSXLsiSession* session = htmlwalk::sessionOf(process, import);
  if (session != nullptr) {
    session->scratch_text_length = 0; /* no hide-when formula */
    session->scratch_text[0] = '\0';
  }
  htmlwalk::resetWorkArea(process, true);
  htmlwalk::elementKeywords(process, import, element);
  if (session != nullptr) session->scratch_text_length = 0;

  return GenerateLayer((WORD)zIndex, process, properties.c_str(), nullptr);
}

int IncludesDivBackgrounds(_node* first) {
  if (first == nullptr) return 0;
  const _node* top = first->parent;
  for (_node* n = first; n != nullptr;) {
    if (colouredDiv(n)) return 1;
    if (n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    while (n != nullptr && n->next == nullptr) {
      n = n->parent;
      if (n == top) return 0;
    }
    if (n != nullptr) n = n->next;
  }
  return 0;
}
