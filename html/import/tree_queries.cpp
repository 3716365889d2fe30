/*
 * Read-only questions over the cleaner's parsed tree (attributes,
 * ancestors, the first element or text below a node), the copy of a text
 * node for the rich text, and the pass-through marking that the body loader
 * asks for, which waits for the rest of the import. The property text made
 * from a node's CSS lives with the other property texts
 * (paragraph_settings.cpp).
 *
 * Trees come from outside (mail, web forms) and may be nested arbitrarily
 * deep, so every walk follows the parent, sibling and child links in a
 * loop; none recurses per level.
 */
#include "html/import/tree_queries.h"

#include <cstring>

#include "engine/mime/mime_input.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_writer.h"
#include "html/cleaner/markweave.h"
#include "html/import/tree_walk.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using treewalk::firstWithChildren;
using treewalk::siblingsThenInside;

/* Action code of the node-by-node import's start step. */
constexpr DWORD kActionStartNode = 2361;
/* Character set of parsed text when the import names none (UTF-8). */
constexpr WORD kDefaultCharset = 171;

// A tab is not blank here, so a text holding only tabs counts as non-blank and stops the trimming
// in CopyTranslatedTextNode.
bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// A node without a name matches nothing, so callers can pass any node type without checking the
// name first.
bool named(const _node* node, const char* name) {
  return node->name != nullptr && name != nullptr && wstrcasecmp(node->name, name) == 0;
}

bool namedEither(const _node* node, const char* name1, const char* name2) {
  return named(node, name1) || (name2 != nullptr && named(node, name2));
}

bool isStartTag(const _node* node) { return node->type == type_start || node->type == type_startend; }

// Requiring start < end also keeps the unsigned end - start of the callers from wrapping.
bool hasText(const _node* node) { return node->type == type_text && node->start < node->end; }

// start and end are byte offsets into the lexer's text, not pointers. Without that text nothing
// counts as non-blank, so a search that needs such a text finds none.
bool nonBlank(const _lexer* lexer, const _node* node) {
  if (lexer == nullptr || lexer->text == nullptr) return false;
  for (uint32_t i = node->start; i < node->end; ++i)
    if (!isBlank(lexer->text[i])) return true;
  return false;
}

/* The next node after `node` in document order inside top's subtree, or
 * NULL when the subtree is done. */
_node* nextInside(_node* node, const _node* top) {
  // Children come first. Otherwise the loop climbs until a node has a next sibling, and stops at
  // top before top's own siblings could be taken. A childless top therefore ends the walk at once.
  if (node->first_child != nullptr) return node->first_child;
  while (node != top && node->next == nullptr) node = node->parent;
  return (node == top || node == nullptr) ? nullptr : node->next;
}

/* FindTextBelow and FindNonBlankTextBelow: one walk, the lexer telling
 * whether blank-only texts count. */
_node* textBelow(const _lexer* lexer, bool needNonBlank, _node* node, _node* pass, DWORD position) {
  if (node == nullptr) return nullptr;
  auto counts = [&](const _node* n) { return hasText(n) && (!needNonBlank || nonBlank(lexer, n)); };
  // A start node that is itself a text is the only candidate: it is returned or refused here, and
  // position plays no part.
  if (hasText(node)) {
    if (node != pass) return counts(node) ? node : nullptr;
    return nullptr;
  }
  for (_node* n = node->first_child; n != nullptr; n = nextInside(n, node)) {
    if (!hasText(n)) continue;
    // pass is matched once and then cleared. Texts met before it are judged by the caller's
    // position alone.
    if (n == pass) {
      // Raising position makes later texts end beyond pass as well. With position 5 and pass
      // covering 10 to 20, position becomes 20: a text ending at 20 is skipped, one ending at 25
      // is taken.
      if (n->end > position) position = n->end;
      pass = nullptr;
      continue;
    }
    if ((position == 0 || n->end > position) && counts(n)) return n;
  }
  return nullptr;
}

}  // namespace

_attval* FindAttr(_node* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (_attval* a = node->attributes; a != nullptr; a = a->next)
    if (a->name != nullptr && wstrcasecmp(a->name, name) == 0) return a;
  return nullptr;
}

// Keeps two cases apart: NULL means the attribute is absent, an empty string means it is there
// without a value. That empty string is one static buffer shared by all calls, so callers must not
// write to the result.
char* FindAttrValuePtr(_node* node, const char* name) {
  static char empty[1] = {'\0'};
  _attval* a = FindAttr(node, name);
  if (a == nullptr) return nullptr;
  return a->value != nullptr ? a->value : empty;
}

char* FindAttrValueIncludingParentsPtr(_node* node, const char* name, const char* element1, const char* element2) {
  if (node == nullptr || name == nullptr) return nullptr;
  char* value = FindAttrValuePtr(node, name);
  // An attribute present but empty counts as found and ends the search, so it hides a value
  // further up.
  if (value != nullptr || element1 == nullptr) return value;
  _node* first = FindAncestorTag(node, element1, nullptr);
  if (first == nullptr) return nullptr;
  value = FindAttrValuePtr(first, name);
  if (value != nullptr || element2 == nullptr) return value;
  // The second search starts at the element1 ancestor, so an element2 between the node and that
  // ancestor is not considered. When no element2 exists, the NULL passes through FindAttr and
  // comes back as NULL.
  return FindAttrValuePtr(FindAncestorTag(first, element2, nullptr), name);
}

int OnlyAttributeIs(_node* node, const char* name, int none) {
  if (node == nullptr || name == nullptr) return 0;
  if (node->attributes == nullptr) return none;
  const _attval* a = node->attributes;
  return a->next == nullptr && a->name != nullptr && wstrcasecmp(a->name, name) == 0 ? 1 : 0;
}

_node* EnclosingTag(_node* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (_node* n = node->parent; n != nullptr; n = n->parent)
    if (named(n, name)) return n;
  return nullptr;
}

_node* FindAncestorTag(_node* node, const char* name1, const char* name2) {
  if (node == nullptr || name1 == nullptr || name1[0] == '\0') return nullptr;
  for (_node* n = node->parent; n != nullptr; n = n->parent)
    if (isStartTag(n) && namedEither(n, name1, name2)) return n;
  return nullptr;
}

SWORD CountAncestorTags(_node* node, const char* name1, const char* name2) {
  if (node == nullptr || name1 == nullptr || name1[0] == '\0') return 0;
  // The count stops at 0x7FFF, so on a very deep tree the cast to SWORD cannot turn negative.
  long count = 0;
  for (_node* n = node->parent; n != nullptr; n = n->parent)
    if (isStartTag(n) && namedEither(n, name1, name2) && count < 0x7FFF) ++count;
  return (SWORD)count;
}

_node* FindFirstTag(_node* node, _tagdef* tag, WORD depth, int depthFirst) {
  if (node == nullptr || tag == nullptr) return nullptr;
  // Tags compare by pointer, not by name. The node itself qualifies even with depth 0.
  if (node->tag == tag) return node;
  if (depth == 0) return nullptr;
  auto matches = [tag](const _node* n) { return n->type != type_text && n->tag == tag; };
  if (depthFirst) {
    /* Document order, looking no deeper than `depth` levels. */
    _node* n = node->first_child;
    // level is the depth of n below node, with children at 1. A depth of 1 therefore looks at the
    // children and never descends.
    unsigned level = 1;
    while (n != nullptr) {
      if (matches(n)) return n;
      if (n->first_child != nullptr && level < depth) {
        n = n->first_child;
        ++level;
        continue;
      }
      while (n->next == nullptr) {
        n = n->parent;
        --level;
        // This test must come before n->next is read again, or the walk would go on into the
        // siblings of node, outside its subtree.
        if (n == node) return nullptr;
      }
      n = n->next;
    }
    return nullptr;
  }
  /* All children of a node, then the children's subtrees in turn. */
  _node* current = node;
  // Here level belongs to current, whose children lie at level + 1. With depth 2 the walk enters a
  // child of node (level 1), checks that child's children, and goes no deeper because 2 < 2 fails.
  unsigned level = 0;
  for (;;) {
    for (_node* c = current->first_child; c != nullptr; c = c->next)
      if (matches(c)) return c;
    _node* down = level + 1 < depth ? firstWithChildren(current->first_child) : nullptr;
    if (down != nullptr) {
      current = down;
      ++level;
      continue;
    }
    // Goes on to later siblings of current, climbing when there are none. The subtree of one child
    // is finished before the next child's is entered, so this is not a strict level-by-level
    // search: a deep match under the first child wins over a shallower one under the second.
    for (;;) {
      // Tested before current->next is used, which keeps the search from leaving node's subtree.
      if (current == node) return nullptr;
      _node* across = firstWithChildren(current->next);
      if (across != nullptr) {
        current = across;
        break;
      }
      current = current->parent;
      --level;
    }
  }
}

_node* FindTagRecursively(_node* first, const char* name1, const char* name2, _node* pass, int* passed) {
  if (first == nullptr || name1 == nullptr) return nullptr;
  // Starting from *passed lets a caller spread one search over several calls: once pass was met in
  // an earlier call, the first match here is returned.
  int local = passed != nullptr ? *passed : 0;
  _node* found = siblingsThenInside(first, [&](_node* n) {
    // The name test comes first, so pass is recognised only when it bears one of the searched
    // names itself.
    if (!namedEither(n, name1, name2)) return false;
    if (pass == nullptr || local != 0) return true;
    if (n == pass) local = 1;
    return false;
  });
  if (passed != nullptr) *passed = local;
  return found;
}

_node* FindTagWithAttributeValue(void*, _node* first, const char* element, const char* attribute, const char* text,
                                 int contains) {
  if (first == nullptr || element == nullptr || attribute == nullptr || text == nullptr) return nullptr;
  return siblingsThenInside(first, [&](_node* n) {
    if (!named(n, element)) return false;
    // An attribute without a value yields an empty string here and is still compared; only an
    // absent one is skipped.
    const char* value = FindAttrValuePtr(n, attribute);
    if (value == nullptr) return false;
    return contains ? stristr(value, text) != nullptr : wstrcasecmp(value, text) == 0;
  });
}

_node* FindTextBelow(_node* node, _node* pass, DWORD position) {
  return textBelow(nullptr, false, node, pass, position);
}

_node* FindNonBlankTextBelow(_lexer* lexer, _node* node, _node* pass, DWORD position) {
  return textBelow(lexer, true, node, pass, position);
}

// The first text of a fitting length decides the result, match or not. Looking for a 3-byte text
// without the prefix flag, a 1-byte blank node is passed over, a 5-byte word ends the search with
// NULL, and a 3-byte node is compared. Unlike names, the text compares case-sensitively.
_node* FirstNonBlankTextNodeMatchingString(_lexer* lexer, _node* node, _node* pass, const char* text, int prefix) {
  if (node == nullptr || text == nullptr || lexer == nullptr || lexer->text == nullptr) return nullptr;
  const size_t wanted = strlen(text);
  for (_node* n = node; n != nullptr; n = nextInside(n, node)) {
    if (!hasText(n)) continue;
    if (n == pass) {
      pass = nullptr;
      continue;
    }
    const size_t length = n->end - n->start;
    if (prefix ? length >= wanted : length == wanted)
      return memcmp(lexer->text + n->start, text, wanted) == 0 ? n : nullptr;
    if (nonBlank(lexer, n)) return nullptr;
  }
  return nullptr;
}

// Tries three sources in turn: the translated text, the untranslated bytes when translation gives
// nothing, and the default text when the node has no usable text. Whichever is used, out ends with
// a NUL.
WORD CopyTranslatedTextNode(htmlimport_info* import, _node* node, char* out, WORD size, const char* defaultText,
                            int trim, WORD skip) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  const _lexer* lexer = import != nullptr ? import->lexer : nullptr;
  if (node != nullptr && node->type == type_text && lexer != nullptr && lexer->text != nullptr &&
      node->start < node->end) {
    uint32_t start = node->start, end = node->end;
    // A skip that would use up the whole text is ignored: for 5 bytes, a skip of 2 leaves 3, but a
    // skip of 5 leaves all 5.
    if (skip != 0 && skip < end - start) start += skip;
    if (trim) {
      while (start < end && isBlank(lexer->text[start])) ++start;
      while (end > start && isBlank(lexer->text[end - 1])) --end;
    }
    if (start < end) {
      const BYTE* source = reinterpret_cast<const BYTE*>(lexer->text + start);
      // The cap keeps the length within a WORD; a longer text is translated only up to 0xFFFE
      // bytes.
      const WORD sourceLength = (WORD)(end - start < 0xFFFEu ? end - start : 0xFFFEu);
      WORD length = 0;
      NLS_PINFO info = 0;
      if (NLS_load_charset(import->charset_csid != 0 ? import->charset_csid : kDefaultCharset, &info) == NLS_SUCCESS) {
        // room holds the space available on entry and the bytes written afterwards. One byte is
        // held back for the NUL.
        WORD room = (WORD)(size - 1);
        NLS_STATUS status =
            NLS_translate(source, sourceLength, reinterpret_cast<BYTE*>(out), &room, NLS_TARGETISLMBCS, info);
        // A full buffer is accepted too, so a long text is cut short instead of replaced by its
        // raw bytes.
        if ((status == NLS_SUCCESS || status == NLS_BUFFERTOOSMALL) && room <= size - 1) length = room;
        NLS_unload_charset(info);
      }
      // The raw copy is cut by bytes: with size 10 at most 9 are copied, which may split a
      // multi-byte character.
      if (length == 0) {
        length = (WORD)(end - start < (uint32_t)(size - 1) ? end - start : (uint32_t)(size - 1));
        memcpy(out, source, length);
      }
      out[length] = '\0';
      return length;
    }
  }
  // Also reached when trimming leaves nothing, so a blank-only node gives the default text.
  const char* fallback = defaultText != nullptr ? defaultText : "";
  size_t length = strnlen(fallback, (size_t)size - 1);
  memcpy(out, fallback, length);
  out[length] = '\0';
  return (WORD)length;
}

mimeimage_info* ImageAttachmentFromPackets(mimeimage_info* first, const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  for (mimeimage_info* image = first; image != nullptr; image = image->next) {
    // Other images in the chain are passed over even when their names match.
    if (!image->from_file) continue;
    if ((image->content_id != nullptr && strcmp(image->content_id, name) == 0) ||
        (image->second_name != nullptr && strcmp(image->second_name, name) == 0))
      return image;
  }
  return nullptr;
}

// Its one effect is to mark the output item as modified, and only for the start action on a chunk
// whose position_mode is 0. The status is NOERROR either way.
STATUS ProcessStartNode(void*, chunkprocess_info* process, void*, void*) {
  if (process != nullptr && process->action == kActionStartNode && process->chunk != nullptr &&
      process->chunk->position_mode == 0 && process->output.item != nullptr)
    process->output.item->Modified = 1;
  return NOERROR;
}

// These entry points leave their arguments untouched and report success, so NOERROR from them does
// not mean that anything was imported.
STATUS ProcessStopNode(void*, void*, void*, void*) { return NOERROR; }
STATUS ProcessNode(void*, void*, void*, void*) { return NOERROR; }
STATUS ImportHTMLStream(void*, void*, void*, void*) { return NOERROR; }
STATUS ImportHTMLTable(void*, void*, void*, void*) { return NOERROR; }
int ClassIncludesFont(void*, void*) { return 0; }
