/*
 * The style passes of the option word clean: presentation markup (font,
 * center, align, nested lists) becomes CSS properties, and with MakeClean
 * the properties are gathered into class rules of a style element in the
 * head. Also the declaration lists these passes and the importer share.
 */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "html/cleaner/markweave.h"

/* The lexer's rules hashed on tag and property text, so finding the rule of
 * a styled element does not walk the whole list. */
struct _style_index {
  // Open addressing: a rule sits at its hash or in the next free slot after it, and a null slot
  // ends a search.
  _style** slots;
  size_t capacity; /* a power of two, or 0 */
  // At most half of capacity, which indexRule ensures by growing the table first; so a search
  // always meets a null slot.
  size_t count;
};

namespace {

/* Class names go on counting across documents, as their rules may meet in
 * one page. */
std::atomic<int> gClassCounter{1};

bool is(const _node* n, const _tagdef* tag) { return n != nullptr && tag != nullptr && n->tag == tag; }

unsigned modelOf(const _node* n) { return n != nullptr && n->tag != nullptr ? n->tag->model : 0; }

bool isList(const _node* n) { return is(n, tag_ul) || is(n, tag_ol); }

void retag(_node* node, _tagdef* tag) {
  if (tag != nullptr) RenameNode(node, tag);
}

/* Appends bytes as they stand (attribute values are already encoded). */
void appendBytes(_lexer* lexer, const char* text) {
  for (; text != nullptr && *text != '\0'; ++text) {
    // Stops at the first byte that cannot be added, leaving the text cut there.
    if (!AddByte(lexer, (unsigned char)*text)) return;
  }
}

/* ---- Declaration lists ---- */

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Keeps the list in name order, so the same declarations written in a different order give the
// same text and can share one class rule. The list holds its own copies of name and value.
void insertProperty(_styleprop** list, char* name, char* value) {
  _styleprop** link = list;
  while (*link != nullptr) {
    int order = wstrcmp((*link)->name, name);
    if (order == 0) return;  // the first value of a name wins
    if (order > 0) break;
    // link points at the pointer to change, so inserting at the head, in the middle or at the end
    // is the same step.
    link = &(*link)->next;
  }
  _styleprop* p = static_cast<_styleprop*>(MemAlloc(sizeof(_styleprop)));
  if (p == nullptr) return;
  p->name = wstrdup(name);
  p->value = wstrdup(value);
  // Out of memory: the property is dropped rather than kept half made.
  if (p->name == nullptr || p->value == nullptr) {
    MemFree(p->name);
    MemFree(p->value);
    MemFree(p);
    return;
  }
  p->next = *link;
  *link = p;
}

// The first value of a name wins in the list, so a is parsed before b. "color: red" with "color:
// blue; margin: 0" gives "color: red; margin: 0". The result is newly allocated and passes to the
// caller.
char* joinProperties(const char* a, const char* b) {
  _styleprop* props = CreateProps(nullptr, a);
  props = CreateProps(props, b);
  char* text = CreatePropString(props);
  FreeStyleProps(props);
  return text;
}

/* The properties of a override those of b. */
char* AddProperty(const char* a, const char* b) { return joinProperties(a, b); }
char* MergeProperties(const char* a, const char* b) { return joinProperties(a, b); }

void AddStyleProperty(_node* node, const char* declaration) {
  _attval* style = GetAttrByName(node, "style");
  if (style != nullptr) {
    // The style already there comes first, so it wins over the new declaration.
    char* value = AddProperty(style->value, declaration);
    // On failure the old style stays as it was.
    if (value == nullptr) return;
    SetAttrValue(style, value);
    return;
  }
  _attval* a = NewAttribute();
  if (a == nullptr) return;
  a->name = wstrdup("style");
  a->value = wstrdup(declaration);
  a->quote = '"';
  a->definition = FindAttribute(a);
  // The new attribute goes at the front. Font2Span relies on this: AddFontStyles is then walking
  // this same list and does not meet the attribute it has just caused.
  a->next = node->attributes;
  node->attributes = a;
}

/* A declaration of name and value, cut to the property buffer's size. */
void addDeclaration(_node* node, const char* format, const char* value) {
  char declaration[QX_CLEANER_PROPERTY_SIZE];
  snprintf(declaration, sizeof declaration, format, value != nullptr ? value : "");
  AddStyleProperty(node, declaration);
}

void MergeStyles(_node* node, _node* child) {
  _attval* childStyle = GetAttrByName(child, "style");
  if (childStyle == nullptr) return;
  _attval* own = GetAttrByName(node, "style");
  if (own != nullptr) {
    // The node's own values win over the child's.
    char* value = MergeProperties(own->value, childStyle->value);
    if (value == nullptr) return;
    SetAttrValue(own, value);
    return;
  }
  _attval* copy = NewAttribute();
  if (copy == nullptr) return;
  copy->name = wstrdup("style");
  // A copy, because the callers strip the child and its attributes right after this.
  copy->value = wstrdup(childStyle->value);
  copy->quote = childStyle->quote;
  copy->definition = childStyle->definition;
  copy->next = node->attributes;
  node->attributes = copy;
}

void AddFontSize(_node* node, const char* size) {
  if (size == nullptr) return;
  if (is(node, tag_p)) {
    const char* heading = wstrcmp(size, "6") == 0 ? "h1" : wstrcmp(size, "5") == 0 ? "h2"
                        : wstrcmp(size, "4") == 0 ? "h3" : nullptr;
    if (heading != nullptr) {
      // In a p, the sizes 6, 5 and 4 become h1, h2 and h3, and no font-size is written: the
      // heading itself stands for the size.
      retag(node, LookupTag(heading));
      return;
    }
  }
  char name[16];
  FontSize2Name(size, name, sizeof name);
  // The name is empty for size 3 and for an empty value, and then nothing is added.
  if (name[0] != '\0') addDeclaration(node, "font-size: %s", name);
}

void AddFontStyles(_node* node, _attval* attributes) {
  // Values already in the node's style stay, since AddStyleProperty does not override them.
  for (_attval* a = attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr) continue;
    if (wstrcmp(a->name, "face") == 0) {
      addDeclaration(node, "font-family: %s", a->value);
    } else if (wstrcmp(a->name, "size") == 0) {
      AddFontSize(node, a->value);
    } else if (wstrcmp(a->name, "color") == 0) {
      addDeclaration(node, "color: %s", a->value);
    }
  }
}

/* The first align attribute becomes a text-align property. */
void TextAlign(_node* node) {
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr || wstrcmp(a->name, "align") != 0) continue;
    char declaration[QX_CLEANER_PROPERTY_SIZE];
    int n = snprintf(declaration, sizeof declaration, "text-align: %s", a->value != nullptr ? a->value : "");
    if (n < 0) return;
    // 12 is the length of "text-align: ", so just the value is put in lower case.
    for (char* p = declaration + 12; *p != '\0'; ++p) *p = (char)ToLower((unsigned char)*p);
    // The value has been copied into the buffer by now. The loop has to end after this, as the
    // attribute it stands on is gone.
    RemoveAttribute(node, a);
    AddStyleProperty(node, declaration);
    return;
  }
}

/* ---- Mozilla declarations ---- */

void stripMozDeclarations(_node* node) {
  _attval* style = nullptr;
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    if (a->name != nullptr && wstrcmp(a->name, "style") == 0 && a->value != nullptr && strstr(a->value, "-moz")) {
      style = a;
      break;
    }
  }
  if (style == nullptr) return;
  char* value = style->value;
  size_t from = 0;
  for (;;) {
    char* p = strstr(value + from, "-moz");
    if (p == nullptr) return;
    // A match counts only at the start or after a space or semicolon. A -moz in the middle of a
    // longer word is stepped over by its four characters.
    if (p != value && p[-1] != ' ' && p[-1] != ';') {
      from = (size_t)(p - value) + 4;
      continue;
    }
    char* semicolon = strchr(p, ';');
    if (semicolon == nullptr) {
      *p = '\0';
      return;
    }
    // Closes the gap in place, terminator included. The search goes on from the same offset,
    // because another such declaration may have moved there.
    memmove(p, semicolon + 1, strlen(semicolon + 1) + 1);
    from = (size_t)(p - value);
  }
}

/* ---- The rules of CleanNode ---- */
/* Each rule gives true when it took the node; *resume is then where the
 * walk goes on: the node itself to try the rules again, or another node. */

bool Dir2Div(_node* node, _node** resume) {
  if (!(is(node, tag_dir) || isList(node)) || !HasOneChild(node)) return false;
  _node* child = node->first_child;
  // The implicit flag marks an item the source did not write, so the list served as indentation; a
  // written li keeps its list.
  if (!is(child, tag_li) || !child->implicit) return false;
  retag(node, tag_div);
  AddStyleProperty(node, "margin-left: 2em");
  // Drops the implied li and leaves its content directly in the div.
  StripOnlyChild(node);
  *resume = node;
  return true;
}

bool NestedList(_lexer* lexer, _node* node, _node** resume) {
  if (!isList(node) || node->first_child == nullptr) return false;
  if (HasOneChild(node)) {
    _node* item = node->first_child;
    _node* inner = item->first_child;
    if (inner == nullptr || inner->tag != node->tag) return false;
    // The inner list takes the outer one's place; nothing reads the outer
    // one after it is freed.
    _node* after = node->next;
    // The inner list is taken out before the outer one is discarded, which would otherwise take it
    // along.
    RemoveNode(inner);
    InsertNodeBeforeElement(node, inner);
    DiscardElement(node);
    _node* previous = inner->prev;
    // When another list stands just before, the inner one moves into that list's last item: a ul
    // with item a, followed by a ul whose item holds only a ul with b, ends with the b list inside
    // item a.
    if (isList(previous)) {
      RemoveNode(inner);
      if (previous->last_child != nullptr) {
        InsertNodeAtEnd(previous->last_child, inner);
      } else {
        InsertNodeAtEnd(previous, inner);
      }
    }
    // The walk resumes after the outer list and would pass the moved one by, so it gets its turn
    // here.
    CleanNode(lexer, inner);
    *resume = after;
    return true;
  }
  _node* q = node->first_child;
  while (q != nullptr && q->next != nullptr) {
    // The br before the end of an item is redundant, unless it is all the item holds.
    if (is(q, tag_li) && is(q->last_child, tag_br) && q->first_child != q->last_child)
      DiscardElement(q->last_child);
    // A list lying directly in the list moves into the item before it. q stays where it is, so a
    // second list right after it goes into the same item.
    if (is(q, tag_li) && isList(q->next)) {
      _node* list = q->next;
      RemoveNode(list);
      InsertNodeAtEnd(q, list);
      continue;
    }
    q = q->next;
  }
  // Even after changes here the answer is false, so the remaining rules still see the list.
  return false;
}

/* A br of its own, for the place of a dropped element. */
_node* newBreak(_lexer* lexer) {
  _node* br = InferredTag(lexer, "br");
  if (br != nullptr) br->type = type_startend;
  return br;
}

bool Center2Div(_lexer* lexer, _node* node, _node** resume) {
  if (!is(node, tag_center)) return false;
  if (DropFontTags) {
    _node* br = newBreak(lexer);
    if (node->first_child != nullptr) {
      // The br goes inside the center element, so it moves up with the children and what follows
      // still starts on a new line.
      if (br != nullptr) InsertNodeAfterElement(node->last_child, br);
      *resume = DiscardElementRaisingChildren(node);
    } else {
      if (br != nullptr) InsertNodeBeforeElement(node, br);
      DiscardElement(node);
      *resume = br;
    }
    return true;
  }
  retag(node, tag_div);
  // A text-align already in the element's style wins over this one.
  AddStyleProperty(node, "text-align: center");
  *resume = node;
  return true;
}

bool MergeDivs(_node* node, _node** resume) {
  if (!is(node, tag_div) || !HasOneChild(node) || !is(node->first_child, tag_div)) return false;
  // Styles are merged before the inner div is freed, and the outer div's values win. Since the
  // walk stays on the node, a chain of divs folds one level per turn.
  MergeStyles(node, node->first_child);
  StripOnlyChild(node);
  *resume = node;
  return true;
}

bool sameAttributes(const _attval* a, const _attval* b) {
  // Attributes are compared pair by pair in list order, so the same ones in another order do not
  // match.
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if ((a->name == nullptr) != (b->name == nullptr) || (a->value == nullptr) != (b->value == nullptr)) return false;
    if (a->name != nullptr && wstrcmp(a->name, b->name) != 0) return false;
    if (a->value != nullptr && wstrcmp(a->value, b->value) != 0) return false;
  }
  return true;
}

/* Makes text cover its own bytes and then those of [start, end): in place
 * when they follow it in the buffer, else as a joined copy at the end. */
bool extendText(_lexer* lexer, _node* text, uint32_t start, uint32_t end) {
  // Text at 10 to 14 with more at 14 to 20 becomes 10 to 20 without copying.
  if (text->end == start) {
    text->end = end;
    return true;
  }
  const uint32_t joined = lexer->text_size;
  // For 10 to 14 and 30 to 33, the seven bytes are written again at the end of the buffer. Each is
  // read through lexer->text afresh, which holds even if adding a byte moves the buffer.
  for (uint32_t i = text->start; i < text->end; ++i) {
    if (!AddByte(lexer, (unsigned char)lexer->text[i])) return false;
  }
  for (uint32_t i = start; i < end; ++i) {
    if (!AddByte(lexer, (unsigned char)lexer->text[i])) return false;
  }
  // The range is set last, so a failed copy leaves the text as it was.
  text->start = joined;
  text->end = lexer->text_size;
  return true;
}

bool MergeSpans(_lexer* lexer, _node* node, _node** resume) {
  _node* other = node->next;
  if (!is(node, tag_span) || !is(other, tag_span) || !HasOneChild(node) || !HasOneChild(other)) return false;
  _node* first = node->first_child;
  _node* second = other->first_child;
  if (first->type != type_text || second->type != type_text) return false;
  if (!sameAttributes(node->attributes, other->attributes)) return false;
  if (!extendText(lexer, first, second->start, second->end)) return false;
  // The second span can go because its bytes stay in the lexer's buffer, where the first text now
  // covers them. The walk stays on the node, so a third matching span is joined on the next turn.
  DiscardElement(other);
  *resume = node;
  return true;
}

/* Strips the only child after moving its style onto the node. */
void takeChild(_node* node, const char* declaration) {
  _node* child = node->first_child;
  // The order sets precedence, as later additions do not override: first the node's own style,
  // then the child's style, then the declaration or the child's font attributes. The child is
  // stripped last because its attributes are read until then.
  MergeStyles(node, child);
  if (declaration != nullptr) {
    AddStyleProperty(node, declaration);
  } else {
    AddFontStyles(node, child->attributes);
  }
  StripOnlyChild(node);
}

bool BlockStyle(_node* node, _node** resume) {
  const unsigned model = modelOf(node);
  if (!(model & (model_block | model_list | model_deflist | model_table))) return false;
  if (is(node, tag_table) || is(node, tag_tr) || is(node, tag_li)) return false;
  // A caption's align names the side of the table it stands on, not the alignment of its text. For
  // the other elements the attribute is converted even when the rule goes on to return false.
  if (!is(node, tag_caption)) TextAlign(node);
  if (!HasOneChild(node)) return false;
  _node* child = node->first_child;
  if (is(child, tag_b)) {
    // A p whose only child is a b becomes a p with "font-weight: bold" and the b's content.
    takeChild(node, "font-weight: bold");
  } else if (is(child, tag_i)) {
    takeChild(node, "font-style: italic");
  } else if (is(child, tag_font)) {
    takeChild(node, nullptr);
  } else {
    return false;
  }
  *resume = node;
  return true;
}

bool InlineStyle(_node* node, _node** resume) {
  // A font element is left to Font2Span. Afterwards it is a span, and this rule can then take in a
  // font nested in it.
  if (is(node, tag_font) || !(modelOf(node) & (model_inline | model_cell)) || !HasOneChild(node)) return false;
  _node* child = node->first_child;
  if (is(child, tag_font)) {
    // The font's own attributes supply the declarations, which is what the null argument to
    // takeChild selects. The b and i cases below depend on LogicalEmphasis.
    takeChild(node, nullptr);
  } else if (LogicalEmphasis && is(child, tag_b)) {
    takeChild(node, "font-weight: bold");
  } else if (LogicalEmphasis && is(child, tag_i)) {
    takeChild(node, "font-style: italic");
  } else {
    return false;
  }
  *resume = node;
  return true;
}

bool Font2Span(_node* node, _node** resume) {
  if (!is(node, tag_font)) return false;
  if (DropFontTags) {
    *resume = DiscardElementRaisingChildren(node);
    return true;
  }
  // An only child is left alone because its parent's turn comes later, and BlockStyle or
  // InlineStyle can then put the font's styles on the parent without an extra span.
  if (node->parent != nullptr && HasOneChild(node->parent)) return false;
  AddFontStyles(node, node->attributes);
  _attval* a = node->attributes;
  while (a != nullptr) {
    _attval* next = a->next;
    // Runs after AddFontStyles has read the attributes. Just the style is kept, so a class or id
    // on the font element goes too.
    if (a->name == nullptr || wstrcmp(a->name, "style") != 0) RemoveAttribute(node, a);
    a = next;
  }
  retag(node, tag_span);
  *resume = node;
  return true;
}

/* Takes a single following space into the element's last text; the walk
 * goes on after the element. */
bool SpaceAfterSpan(_lexer* lexer, _node* node, _node** resume) {
  if (!is(node, tag_span) && !is(node, tag_font)) return false;
  _node* space = node->next;
  _node* last = node->last_child;
  if (space != nullptr && space->type == type_text && space->end - space->start == 1 &&
      lexer->text[space->start] == ' ' && last != nullptr && last->type == type_text && last->end > last->start) {
    // Recorded before extendText, which changes last->end.
    const bool adjacent = last->end == space->start;
    if (extendText(lexer, last, space->start, space->end)) {
      if (adjacent && node->end > last->end) ++node->end;
      // The next node is read from the links after this, so the walk does not resume at the
      // discarded space.
      DiscardElement(space);
    }
  }
  *resume = node->next;
  return true;
}

/* ---- Rules into classes ---- */

size_t hashText(const char* text, size_t h) {
  // A null text leaves h as it is and so hashes like an empty one, in line with sameText.
  for (; text != nullptr && *text != '\0'; ++text) h = (h ^ (unsigned char)*text) * 1099511628211ull;
  return h;
}

size_t ruleHash(const char* tag, const char* properties) {
  // The tag's hash feeds into that of the properties. The multiplication between them marks the
  // border, so "a" with "bc" does not run through the same steps as "ab" with "c".
  return hashText(properties, hashText(tag, 14695981039346656037ull) * 31);
}

bool sameText(const char* a, const char* b) { return wstrcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

bool indexRule(_style_index* index, _style* rule) {
  // Grows at half full: the first table has 64 slots, and the 33rd rule moves everything to 128.
  if (index->count * 2 >= index->capacity) {
    size_t capacity = index->capacity == 0 ? 64 : index->capacity * 2;
    _style** slots = static_cast<_style**>(MemAlloc(capacity * sizeof(_style*)));
    // The old table has not been touched yet, so it stays usable when memory runs out.
    if (slots == nullptr) return false;
    ClearMemory(slots, capacity * sizeof(_style*));
    for (size_t i = 0; i < index->capacity; ++i) {
      _style* s = index->slots[i];
      if (s == nullptr) continue;
      // Each rule needs a new place, since the mask grew with the capacity.
      size_t j = ruleHash(s->tag, s->properties) & (capacity - 1);
      while (slots[j] != nullptr) j = (j + 1) & (capacity - 1);
      slots[j] = s;
    }
    MemFree(index->slots);
    index->slots = slots;
    index->capacity = capacity;
  }
  // There is no test for duplicates here; FindStyle searches before it adds a rule.
  size_t j = ruleHash(rule->tag, rule->properties) & (index->capacity - 1);
  while (index->slots[j] != nullptr) j = (j + 1) & (index->capacity - 1);
  index->slots[j] = rule;
  ++index->count;
  return true;
}

void DefineStyleRules(_lexer* lexer, _node* node) {
  for (_node* child = node->first_child; child != nullptr; child = child->next) DefineStyleRules(lexer, child);
  _attval* style = GetAttrByName(node, "style");
  if (style == nullptr || node->name == nullptr) return;
  // The name returned belongs to the rule, so the element gets a copy of its own.
  const char* found = FindStyle(lexer, node->name, style->value);
  if (found == nullptr) return;
  char* class_name = wstrdup(found);
  if (class_name == nullptr) return;
  if (GetAttrByName(node, "class") != nullptr) {
    // An element that has a class gets the new name appended and loses its style. Otherwise the
    // style attribute itself is turned into the class attribute: a p with "color: red" becomes a p
    // with class c1, say.
    AddClass(node, class_name);
    RemoveAttribute(node, style);
    MemFree(class_name);
  } else {
    SetAttrName(style, wstrdup("class"));
    SetAttrValue(style, class_name);
    // The definition has to follow the new name, as the old one still describes style.
    style->definition = FindAttribute(style);
  }
}

void takeBodyAttribute(_node* body, const char* name, char** value) {
  *value = nullptr;
  _attval* a = body != nullptr ? GetAttrByName(body, name) : nullptr;
  if (a == nullptr) return;
  // Either way the caller ends up with a string it must free. A pooled value is copied, because it
  // is not a block of its own; any other is taken out of the attribute and its pointer cleared, so
  // that removing the attribute does not free it.
  if (a->in_pool & attr_pooled_value) {
    *value = wstrdup(a->value);
  } else {
    *value = a->value;
    a->value = nullptr;
  }
  RemoveAttribute(body, a);
}

void CreateStyleElement(_lexer* lexer, _node* root) {
  _node* body = FindBody(root);
  static const char* const kBodyAttributes[] = {"background", "bgcolor", "text", "link", "vlink", "alink"};
  bool bodyStyled = false;
  for (const char* name : kBodyAttributes) bodyStyled = bodyStyled || (body && GetAttrByName(body, name));
  if (bodyStyled) lexer->layout_problems |= 0x10;
  // Without rules and without body attributes to convert, no style element is made.
  if (lexer->styles == nullptr && !bodyStyled) return;
  _node* element = InferredTag(lexer, "style");
  if (element == nullptr) return;
  AddAttribute(element, "type", "text/css");
  _node* text = NewNode();
  if (text == nullptr) {
    FreeNode(element);
    return;
  }
  // The style text is the stretch of the lexer's buffer from here to where text->end is set.
  // Anything else appended in between would end up in the style sheet.
  text->start = lexer->text_size;
  if (body != nullptr) {
    char *image, *background, *color;
    takeBodyAttribute(body, "background", &image);
    takeBodyAttribute(body, "bgcolor", &background);
    takeBodyAttribute(body, "text", &color);
    if (image != nullptr || background != nullptr || color != nullptr) {
      appendBytes(lexer, " body {\n");
      // Only the attributes that are present are written. A bgcolor of white alone gives a body
      // rule with the single line "background-color: white;".
      const struct { char* value; const char* open; const char* close; } parts[] = {
          {image, "  background-image: url(", ");\n"},
          {background, "  background-color: ", ";\n"},
          {color, "  color: ", ";\n"}};
      for (const auto& part : parts) {
        if (part.value == nullptr) continue;
        appendBytes(lexer, part.open);
        appendBytes(lexer, part.value);
        appendBytes(lexer, part.close);
      }
      appendBytes(lexer, " }\n");
    }
    MemFree(image);
    MemFree(background);
    MemFree(color);
    static const char* const kLinks[][2] = {{"link", " :link"}, {"vlink", " :visited"}, {"alink", " :active"}};
    for (const auto& link : kLinks) {
      char* value;
      // The three link colours become rules of their own, because they belong to pseudo-classes
      // and not to the body.
      takeBodyAttribute(body, link[0], &value);
      if (value != nullptr) {
        appendBytes(lexer, link[1]);
        appendBytes(lexer, " { color: ");
        appendBytes(lexer, value);
        appendBytes(lexer, " }\n");
      }
      MemFree(value);
    }
  }
  // One line per rule, such as " p.c1 {color: red}". The tag is part of the selector because
  // FindStyle keeps rules apart by tag.
  for (_style* s = lexer->styles; s != nullptr; s = s->next) {
    appendBytes(lexer, " ");
    appendBytes(lexer, s->tag);
    appendBytes(lexer, ".");
    appendBytes(lexer, s->tag_class);
    appendBytes(lexer, " {");
    appendBytes(lexer, s->properties);
    appendBytes(lexer, "}\n");
  }
  text->end = lexer->text_size;
  InsertNodeAtEnd(element, text);
  _node* head = FindHead(root);
  if (head != nullptr) {
    InsertNodeAtEnd(head, element);
  } else {
    // Without a head there is no place for the element, and it is freed together with its text.
    FreeNode(element);
  }
}

/* Each child, its subtree first, then the node: the node to go on after. */
_node* CreateStyleProperties(_lexer* lexer, _node* node) {
  // Children come first, so a parent's rules see their final form. The loop follows the returned
  // node and not child->next, as the child may have been freed or replaced.
  _node* child = node->first_child;
  while (child != nullptr) child = CreateStyleProperties(lexer, child);
  return CleanNode(lexer, node);
}

}  // namespace

/* ---- Declaration lists ---- */

_styleprop* CreateProps(_styleprop* props, const char* text) {
  if (text == nullptr) return props;
  // The parser writes terminators into the text, so it works on a copy. insertProperty copies what
  // it keeps, which lets this copy be freed at the end.
  char* copy = wstrdup(text);
  if (copy == nullptr) return props;
  char* p = copy;
  for (;;) {
    while (isBlank(*p)) ++p;
    char* name = p;
    char* colon = strchr(p, ':');
    // Text without a colon ends the parse, and the declarations read so far stay.
    if (colon == nullptr) break;
    *colon = '\0';
    char* value = colon + 1;
    while (isBlank(*value)) ++value;
    char* q = value;
    char quote = 0;
    for (; *q != '\0'; ++q) {
      if (quote != 0) {
        if (*q == quote) quote = 0;
      } else if (*q == '"' || *q == '\'') {
        // A semicolon inside quotes belongs to the value: font-family with "a;b" in quotes stays
        // one declaration.
        quote = *q;
      } else if (*q == ';') {
        break;
      }
    }
    // Noted before the terminator overwrites the semicolon; it tells whether another declaration
    // may follow.
    const bool more = *q == ';';
    *q = '\0';
    // Cuts blanks between the name and the colon, so "color : red" is stored under "color" and
    // meets other values of that name.
    for (char* e = colon - 1; e > name && isBlank(*e); --e) *e = '\0';
    insertProperty(&props, name, value);
    if (!more) break;
    p = q + 1;
  }
  MemFree(copy);
  return props;
}

char* CreatePropString(_styleprop* props) {
  // One byte for the terminator, and for each property two for ": " and two for "; ". The last
  // property needs no separator, so a non-empty list leaves two bytes spare. An empty list gives
  // an empty string, not null.
  size_t length = 1;
  for (_styleprop* p = props; p != nullptr; p = p->next) length += strlen(p->name) + 2 + strlen(p->value) + 2;
  char* text = static_cast<char*>(MemAlloc(length));
  if (text == nullptr) return nullptr;
  char* out = text;
  for (_styleprop* p = props; p != nullptr; p = p->next) {
    if (out != text) {
      memcpy(out, "; ", 2);
      out += 2;
    }
    out += sprintf(out, "%s: %s", p->name, p->value);
  }
  *out = '\0';
  return text;
}

void FontSize2Name(const char* size, char* buffer, size_t size_of_buffer) {
  static const char* const kSizes[] = {"60%", "70%", "80%", "", "120%", "150%", "200%"};
  // The fractions are cut off, not rounded: 0.8 to the fourth power is 0.4096 and is given as 40.
  static const int kSmaller[] = {100, 80, 64, 51, 40, 32, 26};  // 0.8 to the power d, percent
  static const int kLarger[] = {100, 120, 144, 172, 207, 248, 298};  // 1.2 to the power d
  if (buffer == nullptr || size_of_buffer == 0) return;
  buffer[0] = '\0';
  if (size == nullptr) return;
  const char first = size[0];
  // An absolute size is looked up directly: "5" gives 150%, and "3" gives the empty string,
  // meaning no change.
  if (first >= '0' && first <= '6') {
    snprintf(buffer, size_of_buffer, "%s", kSizes[first - '0']);
  } else if (first == '\0') {
    return;
  } else {
    const char digit = size[1];
    // Guards the table lookups. "-1" gives 80% and "+2" gives 144%, while "-9" falls back to
    // "smaller" and "+9" to "larger".
    const bool known = digit >= '0' && digit <= '6';
    if (first == '-') {
      if (known) snprintf(buffer, size_of_buffer, "%d%%", kSmaller[digit - '0']);
      else snprintf(buffer, size_of_buffer, "smaller");
    } else {
      if (known) snprintf(buffer, size_of_buffer, "%d%%", kLarger[digit - '0']);
      else snprintf(buffer, size_of_buffer, "larger");
    }
  }
}

// Gives the class for this tag and property text, making a rule the first time. Two p elements
// with "color: red" share one class, while an h1 with the same text gets another. The string
// belongs to the rule and must not be freed by the caller; null means a missing argument or no
// memory.
const char* FindStyle(_lexer* lexer, const char* tag, const char* properties) {
  if (lexer == nullptr || tag == nullptr) return nullptr;
  if (properties == nullptr) properties = "";
  _style_index* index = lexer->style_index;
  if (index != nullptr && index->capacity != 0) {
    for (size_t j = ruleHash(tag, properties) & (index->capacity - 1); index->slots[j] != nullptr;
         j = (j + 1) & (index->capacity - 1)) {
      _style* s = index->slots[j];
      if (sameText(s->tag, tag) && sameText(s->properties, properties)) return s->tag_class;
    }
  }
  if (index == nullptr) {
    index = static_cast<_style_index*>(MemAlloc(sizeof(_style_index)));
    if (index == nullptr) return nullptr;
    // Zeroed, the index has no slots and capacity 0, which makes indexRule allocate the first
    // table.
    ClearMemory(index, sizeof *index);
    lexer->style_index = index;
  }
  _style* rule = static_cast<_style*>(MemAlloc(sizeof(_style)));
  if (rule == nullptr) return nullptr;
  char class_name[24];
  // The atomic step gives each rule its own number even when documents are handled on several
  // threads. A rule that fails afterwards leaves a gap in the numbers.
  snprintf(class_name, sizeof class_name, "c%d", gClassCounter.fetch_add(1));
  rule->tag = wstrdup(tag);
  rule->tag_class = wstrdup(class_name);
  rule->properties = wstrdup(properties);
  // indexRule stands last, so a rule enters the index only when complete, and the clean-up below
  // does not free one the index still points to.
  if (rule->tag == nullptr || rule->tag_class == nullptr || rule->properties == nullptr ||
      !indexRule(index, rule)) {
    MemFree(rule->tag);
    MemFree(rule->tag_class);
    MemFree(rule->properties);
    MemFree(rule);
    return nullptr;
  }
  rule->next = lexer->styles;
  lexer->styles = rule;
  return rule->tag_class;
}

void FreeStyleIndex(_lexer* lexer) {
  if (lexer == nullptr || lexer->style_index == nullptr) return;
  // Only the table is freed; the rules it points to stay on lexer->styles.
  MemFree(lexer->style_index->slots);
  MemFree(lexer->style_index);
  lexer->style_index = nullptr;
}

/* Applies the rules to the node until one moves the walk elsewhere or none
 * takes it; gives the node the walk over its siblings goes on with. */
_node* CleanNode(_lexer* lexer, _node* node) {
  // Each turn applies at most one rule and then starts over, as one change may open the way for
  // another. A center holding a red font first becomes a div with "text-align: center"; on the
  // next turn BlockStyle takes in the font, giving "color: red; text-align: center".
  while (node != nullptr && IsElement(node)) {
    // Repeated each turn, because merging can bring in a child's style.
    stripMozDeclarations(node);
    _node* resume = node;
    bool taken = Dir2Div(node, &resume) || NestedList(lexer, node, &resume) || Center2Div(lexer, node, &resume) ||
                 MergeDivs(node, &resume) || MergeSpans(lexer, node, &resume) || BlockStyle(node, &resume) ||
                 InlineStyle(node, &resume) || Font2Span(node, &resume);
    if (!taken) {
      // Tried when no other rule takes the node; it always moves the walk past the element.
      if (SpaceAfterSpan(lexer, node, &resume)) return resume;
      return node->next;
    }
    // When the walk moves elsewhere the node may have been freed, so it is not looked at again.
    if (resume != node) return resume;
  }
  return node != nullptr ? node->next : nullptr;
}

void CleanTree(_lexer* lexer, _node* root) {
  if (lexer == nullptr || root == nullptr) return;
  CreateStyleProperties(lexer, root);
  if (MakeClean) {
    // The rules have to be collected before the style element is written from them. Without
    // MakeClean the properties stay in the style attributes.
    DefineStyleRules(lexer, root);
    CreateStyleElement(lexer, root);
  }
}
