/*
 * Clean-up passes that reshape a parsed tree before it is imported or
 * printed: nested emphasis, implied lists and quotations, row groups,
 * trailing line breaks, row spans, form fields, and the passes for
 * documents saved by Word 2000. The style passes live in clean_style.cpp.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "html/cleaner/markweave.h"

namespace {

// A null tag pointer matches nothing, so a node without a tag, such as text, does not pass as an
// element whose lookup gave null.
bool is(const _node* n, const _tagdef* tag) { return n != nullptr && tag != nullptr && n->tag == tag; }

bool isEmptyText(const _node* n) { return n != nullptr && n->type == type_text && n->start == n->end; }

bool emptyTextOrBr(const _node* n) { return isEmptyText(n) || is(n, tag_br); }

bool oneOf(const _node* n, std::initializer_list<_tagdef*> tags) {
  for (_tagdef* t : tags) {
    if (is(n, t)) return true;
  }
  return false;
}

// A node without a tag gives 0, so every mask test on it fails and callers need no null check.
unsigned modelOf(const _node* n) { return n != nullptr && n->tag != nullptr ? n->tag->model : 0; }

/* Gives the element another tag, and its name with it. */
void retag(_node* node, _tagdef* tag) {
  if (tag != nullptr) RenameNode(node, tag);
}

/* A one-child chain of trailing-break wrappers: L holding only an empty text
 * or br; or a div or p holding only a font or span that holds only one. */
bool isTrailingBreakWrapper(const _node* l) {
  // The const_cast is needed because HasOneChild takes a plain pointer; it reads the node and
  // changes nothing.
  if (!HasOneChild(const_cast<_node*>(l))) return false;
  _node* c = l->first_child;
  if (oneOf(l, {tag_font, tag_span, tag_div, tag_p}) && emptyTextOrBr(c)) return true;
  // The second form is one level deeper: p holding font holding br passes, while font holding p
  // holding br does not, since the outer element has to be a div or p here.
  return oneOf(l, {tag_div, tag_p}) && oneOf(c, {tag_font, tag_span}) && HasOneChild(c) &&
         emptyTextOrBr(c->first_child);
}

bool textStartsWith(_lexer* lexer, const _node* n, const char* prefix) {
  const size_t length = strlen(prefix);
  // The order test comes before the subtraction because the offsets are unsigned and a reversed
  // range would wrap to a huge length. The length test keeps the comparison inside the node's own
  // bytes.
  if (lexer == nullptr || lexer->text == nullptr || n->end < n->start || n->end - n->start < length) return false;
  return strncmp(lexer->text + n->start, prefix, length) == 0;
}

bool isSection(_lexer* lexer, const _node* n, const char* prefix) {
  // This is a prefix test, so "if" also matches a section that starts with "if !vml"; a caller
  // that treats the two differently has to test for both.
  return n != nullptr && n->type == type_section && textStartsWith(lexer, n, prefix);
}

/* A decimal value read as atoi does, held within the range of int. */
long long readDecimal(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
    ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    // Before each step v is at most INT_MAX, so v * 10 + 9 fits in a long long. A value such as
    // 99999999999 stops here at INT_MAX, and the digits left over are skipped.
    if (v > INT_MAX) {
      v = INT_MAX;
      while (*text >= '0' && *text <= '9') ++text;
      break;
    }
  }
  return negative ? -v : v;
}

}  // namespace

/* ---- Small operations ---- */

/* A class attribute without a value takes the name alone. */
void AddClass(_node* node, const char* class_name) {
  if (node == nullptr || class_name == nullptr) return;
  _attval* a = GetAttrByName(node, "class");
  if (a == nullptr) {
    AddAttribute(node, "class", class_name);
    return;
  }
  if (a->value == nullptr) {
    SetAttrValue(a, wstrdup(class_name));
    return;
  }
  const size_t old_length = strlen(a->value), added = strlen(class_name);
  // Room for the old value, one space, the new name and the terminator: "a" and "c1" need 1 + 1 +
  // 2 + 1 = 5 bytes for "a c1". The last memcpy brings the terminator along.
  char* value = static_cast<char*>(MemAlloc(old_length + 1 + added + 1));
  // Without memory the attribute keeps its old value.
  if (value == nullptr) return;
  memcpy(value, a->value, old_length);
  value[old_length] = ' ';
  memcpy(value + old_length + 1, class_name, added + 1);
  SetAttrValue(a, value);
}

int IsWord2000(_node* root) {
  _node* html = FindHTML(root);
  // The test is the xmlns:o attribute on the html element, the same mark CleanWord2000 looks for
  // before it goes on.
  return html != nullptr && GetAttrByName(html, "xmlns:o") != nullptr;
}

void DiscardChildren(_node* node) {
  if (node == nullptr) return;
  FreeNode(node->first_child);
  // Both ends are cleared so that the node does not keep pointers to the children just given to
  // FreeNode.
  node->first_child = nullptr;
  node->last_child = nullptr;
}

void DiscardContainer(_node* node, _node** next) {
  // The result is stored after the discard, so a caller may pass the address of its own loop
  // variable, as the passes below do with node.
  _node* first = DiscardElementRaisingChildren(node);
  if (next != nullptr) *next = first;
}

// Expects exactly one child. Both ends of the node's child list are overwritten with the
// grandchildren, so a second child would drop out of the tree without being freed.
void StripOnlyChild(_node* node) {
  _node* child = node->first_child;
  if (child == nullptr) return;
  node->first_child = child->first_child;
  node->last_child = child->last_child;
  // The child is emptied and unlinked before it is freed; otherwise FreeNode would reach the
  // grandchildren that now belong to the node.
  child->first_child = nullptr;
  child->last_child = nullptr;
  for (_node* c = node->first_child; c != nullptr; c = c->next) c->parent = node;
  child->next = nullptr;
  child->prev = nullptr;
  FreeNode(child);
}

// Takes the node's own links as right and makes the neighbours agree: without a prev it becomes
// its parent's first child, without a next the last. The children get the node as their parent.
void FixNodeLinks(_node* node) {
  if (node->prev != nullptr) {
    node->prev->next = node;
  } else if (node->parent != nullptr) {
    node->parent->first_child = node;
  }
  if (node->next != nullptr) {
    node->next->prev = node;
  } else if (node->parent != nullptr) {
    node->parent->last_child = node;
  }
  for (_node* c = node->first_child; c != nullptr; c = c->next) c->parent = node;
}

int IsElement(_node* node) { return node != nullptr && (node->type == type_start || node->type == type_startend); }

int HasOneChild(_node* node) {
  return node != nullptr && node->first_child != nullptr && node->first_child == node->last_child;
}

/* ---- Passes that always run ---- */

void NestedEmphasis(_node* node) {
  while (node != nullptr) {
    if ((is(node, tag_b) || is(node, tag_i)) && node->parent != nullptr && node->parent->tag == node->tag) {
      // The loop goes on with the node handed back, without a step forward, so what moves up is
      // tested against its new parent. In b holding b holding b, the outer one alone is left.
      DiscardContainer(node, &node);
      continue;
    }
    if (node->first_child != nullptr) NestedEmphasis(node->first_child);
    node = node->next;
  }
}

void NestedDivP(_node* node) {
  while (node != nullptr) {
    // Just the first child has to be a p; other children move up with it. A div with any attribute
    // stays, since that attribute would be lost.
    if (is(node, tag_div) && node->attributes == nullptr && is(node->first_child, tag_p)) {
      DiscardContainer(node, &node);
      continue;
    }
    if (node->first_child != nullptr) NestedDivP(node->first_child);
    node = node->next;
  }
}

void List2BQ(_node* node) {
  for (; node != nullptr; node = node->next) {
    // Children go first, so inner lists have already been changed when the outer one is tested.
    if (node->first_child != nullptr) List2BQ(node->first_child);
    if (node->tag != nullptr && node->tag->parser == ParseList && HasOneChild(node) &&
        node->first_child->implicit) {
      StripOnlyChild(node);
      retag(node, tag_blockquote);
      // The flag is what BQ2Div looks for, so that pass has to run after this one to turn these
      // blockquotes into indented divs.
      node->implicit = 1;
    }
  }
}

void BQ2Div(_node* node) {
  for (; node != nullptr; node = node->next) {
    if (is(node, tag_blockquote) && node->implicit) {
      int n = 1;
      // A chain of blockquotes that are only children folds into one element, and n counts its
      // levels. Three nested ones give n = 3 and "margin-left: 6em". The inner ones need not be
      // implicit.
      while (HasOneChild(node) && is(node->first_child, tag_blockquote)) {
        StripOnlyChild(node);
        ++n;
      }
      // What is left below the folded chain is walked before the node is retagged; a blockquote
      // with siblings was not folded and gets its own margin there.
      if (node->first_child != nullptr) BQ2Div(node->first_child);
      retag(node, tag_div);
      char value[32];
      snprintf(value, sizeof value, "margin-left: %dem", 2 * n);
      AddAttribute(node, "style", value);
    } else if (node->first_child != nullptr) {
      BQ2Div(node->first_child);
    }
  }
}

void CleanTGROUP(_node* node) {
  while (node != nullptr) {
    if (modelOf(node) & model_rowgroup) {
      // The row group goes and its rows take its place; the walk resumes at the node handed back,
      // so a group directly inside a group is tested too.
      DiscardContainer(node, &node);
      continue;
    }
    if (node->first_child != nullptr) CleanTGROUP(node->first_child);
    node = node->next;
  }
}

namespace {

/* Whether StripTrailingBR changes something at the node: the tests of its
 * walk, in its order. */
bool trailingBreakDue(_lexer* lexer, _node* node) {
  _node* next = node->next;
  // A cell with children is settled here with no further test, just as the else-if chain of
  // StripTrailingBR gives it no other branch.
  if ((modelOf(node) & model_cell) && node->first_child != nullptr)
    return is(node->last_child, tag_br) || isTrailingBreakWrapper(node->last_child);
  if (is(node, tag_br) && next != nullptr && next->type == type_text && next->end - next->start == 1 &&
      lexer != nullptr && lexer->text[next->start] == ' ' && (modelOf(next->next) & model_linebreak))
    return true;
  if (is(node, tag_li) && is(node->last_child, tag_br)) return true;
  return next == nullptr && is(node->parent, tag_body) && (emptyTextOrBr(node) || isTrailingBreakWrapper(node));
}

}  // namespace

// Reports, without changing the tree, which passes would act on this node as it stands. Each test
// repeats the condition of its pass, so a change to one has to be made in the other. Work that one
// pass makes for another does not show: a list due for List2BQ lacks pass_bq_to_div, though BQ2Div
// acts on it afterwards.
unsigned PassesDueAt(_lexer* lexer, _node* node) {
  unsigned due = trailingBreakDue(lexer, node) ? pass_trailing_br : 0;
  _tagdef* tag = node->tag;
  if (tag == nullptr) return due;
  if ((tag == tag_b || tag == tag_i) && node->parent != nullptr && node->parent->tag == tag) due |= pass_nested_emphasis;
  if (tag == tag_div && node->attributes == nullptr && is(node->first_child, tag_p)) due |= pass_nested_div_p;
  if (tag->parser == ParseList && HasOneChild(node) && node->first_child->implicit) due |= pass_list_to_bq;
  if (tag == tag_blockquote && node->implicit) due |= pass_bq_to_div;
  if (tag->model & model_rowgroup) due |= pass_tgroup;
  return due;
}

void StripTrailingBR(_lexer* lexer, _node* node) {
  while (node != nullptr) {
    // Fetched first, because the node itself may be discarded below.
    _node* next = node->next;
    bool gone = false;
    if ((modelOf(node) & model_cell) && node->first_child != nullptr) {
      _node* last = node->last_child;
      // One break goes per visit: a cell that ends in two brs keeps the first.
      if (is(last, tag_br) || isTrailingBreakWrapper(last)) DiscardElement(last);
    } else if (is(node, tag_br) && next != nullptr && next->type == type_text && next->end - next->start == 1 &&
               lexer != nullptr && lexer->text[next->start] == ' ' && (modelOf(next->next) & model_linebreak)) {
      // It is the lone space between a br and a line-breaking element that goes, not the br. The
      // walk resumes at the node DiscardElement returns.
      node = DiscardElement(next);
      continue;
    } else if (is(node, tag_li) && is(node->last_child, tag_br)) {
      DiscardElement(node->last_child);
    } else if (next == nullptr && is(node->parent, tag_body) &&
               (emptyTextOrBr(node) || isTrailingBreakWrapper(node))) {
      DiscardElement(node);
      // Keeps the code below from reading the children of a node that has been discarded.
      gone = true;
    }
    if (!gone && node->first_child != nullptr) StripTrailingBR(lexer, node->first_child);
    node = next;
  }
}

void CleanRowSpan(_lexer* lexer, _node* node) {
  for (; node != nullptr; node = node->next) {
    _attval* span = (is(node, tag_td) || is(node, tag_th)) ? GetAttrByName(node, "rowspan") : nullptr;
    if (span != nullptr) {
      const long long v = readDecimal(span->value);
      // A missing, non-numeric, zero, negative or single-row value all read as less than 2 and
      // lose the attribute, as one row is the default.
      if (v < 2) {
        RemoveAttribute(node, span);
      } else {
        long long rows = 0;
        // Counts from the cell's own row and stops at v + 1, so a small span does not walk a long
        // table. With rowspan 5 and two rows after this one, rows is 3 and the attribute is
        // rewritten as 3; in the last row it is 1 and the attribute is dropped.
        for (_node* row = node->parent; row != nullptr && rows < v + 1 && (is(row, tag_tr) || is(row, tag_th));
             row = row->next)
          ++rows;
        if (rows < v) {
          RemoveAttribute(node, span);
          if (rows >= 2) {
            char value[24];
            // The cast loses nothing, since rows is less than v and v is at most INT_MAX.
            snprintf(value, sizeof value, "%d", (int)rows);
            AddAttribute(node, "rowspan", value);
          }
        }
      }
    }
    if (node->first_child != nullptr) CleanRowSpan(lexer, node->first_child);
  }
}

void CleanFormAndInput(_lexer* /*lexer*/, _node* node) {
  while (node != nullptr) {
    if (is(node, tag_form) || is(node, tag_input)) {
      // The walk goes on with the node handed back instead of the next sibling, so what a form
      // held is tested as well.
      node = DiscardElementRaisingChildren(node);
      continue;
    }
    node = node->next;
  }
}

/* ---- Passes for switches the system leaves off ---- */

void EmFromI(_node* node) {
  for (; node != nullptr; node = node->next) {
    if (is(node, tag_i)) {
      retag(node, tag_em);
    } else if (is(node, tag_b)) {
      retag(node, tag_strong);
    }
    if (node->first_child != nullptr) EmFromI(node->first_child);
  }
}

namespace {

/* Discards a conditional section with everything up to its endif, nested
 * conditionals included, and gives the node after that endif. */
_node* pruneSection(_lexer* lexer, _node* node) {
  node = DiscardElement(node);
  while (node != nullptr) {
    if (isSection(lexer, node, "if")) {
      // The recursion uses up the inner conditional with its own endif, so that endif does not end
      // the outer one. For if, A, if, B, endif, C, endif, D the result is D.
      node = pruneSection(lexer, node);
      continue;
    }
    if (isSection(lexer, node, "endif")) return DiscardElement(node);
    node = DiscardElement(node);
  }
  // Without an endif every remaining sibling has been discarded, and null ends the caller's walk.
  return nullptr;
}

void purgeAttributes(_node* node) {
  _attval* a = node->attributes;
  while (a != nullptr) {
    // Read before the attribute may be removed.
    _attval* next = a->next;
    const char* name = a->name;
    // Width and height go from cells and rows only; on other elements, such as images, they stay.
    bool drop = name != nullptr && (wstrcmp(name, "lang") == 0 || wstrncmp(name, "x:", 2) == 0 ||
                                    ((wstrcmp(name, "height") == 0 || wstrcmp(name, "width") == 0) &&
                                     oneOf(node, {tag_td, tag_tr, tag_th})));
    if (drop) RemoveAttribute(node, a);
    a = next;
  }
}

bool hasClass(_node* node, const char* value) {
  _attval* a = GetAttrByName(node, "class");
  // The whole value has to match, so a class attribute that lists further names does not count.
  return a != nullptr && a->value != nullptr && wstrcmp(a->value, value) == 0;
}

/* No-break spaces below the node become spaces, in place. */
void normaliseSpaces(_lexer* lexer, _node* node) {
  if (lexer->encoding == ENC_RAW) return;  // bytes of a raw parse are not UTF-8
  for (; node != nullptr; node = node->next) {
    if (node->type == type_text) {
      // Two offsets run over the same bytes. The writing one never passes the reading one, because
      // a no-break space takes two bytes in UTF-8 and its replacement one: "a", C2, A0, "b"
      // shrinks from four bytes to three, and the node's end moves back to match.
      const unsigned char* end = (const unsigned char*)lexer->text + node->end;
      uint32_t from = node->start, to = node->start;
      while (from < node->end) {
        unsigned c = (unsigned char)lexer->text[from];
        int extra = 0;
        // GetUTF8 stores the character in c and returns how many bytes follow the first, hence the
        // + 1 at each use.
        if (c >= 128) extra = GetUTF8((const unsigned char*)lexer->text + from, end, &c);
        if (c == 0xA0) {
          lexer->text[to++] = ' ';
        } else {
          memmove(lexer->text + to, lexer->text + from, (size_t)extra + 1);
          to += (uint32_t)extra + 1;
        }
        from += (uint32_t)extra + 1;
      }
      node->end = to;
    }
    if (node->first_child != nullptr) normaliseSpaces(lexer, node->first_child);
  }
}

/* Cleans a span's children and puts them in its place; the node after
 * them is next. */
_node* stripSpan(_lexer* lexer, _node* span) {
  if (span->first_child != nullptr) CleanWord2000(lexer, span->first_child);
  // Taken before the children move up, so the walk resumes past them; they were cleaned just above
  // and need no second round.
  _node* next = span->next;
  DiscardElementRaisingChildren(span);
  return next;
}

}  // namespace

void DropSections(_lexer* lexer, _node* node) {
  while (node != nullptr) {
    if (node->type == type_section) {
      // A plain conditional goes with all it encloses. For "if !vml" just the marker is stepped
      // over and its content is walked like the rest. Other sections, among them the endif that
      // closes an "if !vml", are discarded alone.
      if (isSection(lexer, node, "if") && !isSection(lexer, node, "if !vml")) {
        node = pruneSection(lexer, node);
      } else if (isSection(lexer, node, "if !vml")) {
        node = node->next;
      } else {
        node = DiscardElement(node);
      }
      continue;
    }
    if (node->first_child != nullptr) DropSections(lexer, node->first_child);
    node = node->next;
  }
}

void CleanWord2000(_lexer* lexer, _node* node) {
  // The ul or pre that takes in successive list or code paragraphs. An ordinary node resets it, so
  // the next such paragraph starts a new one; a discarded style, meta or empty p does not.
  _node* holder = nullptr;
  while (node != nullptr) {
    if (is(node, tag_html)) {
      // An html element without this attribute ends the pass before its content is touched.
      if (GetAttrByName(node, "xmlns:o") == nullptr) return;
      FreeAttrs(node);
    }
    if (is(node, tag_style) || is(node, tag_meta)) {
      node = DiscardElement(node);
      continue;
    }
    if (is(node, tag_span)) {
      node = stripSpan(lexer, node);
      continue;
    }
    if (is(node, tag_link)) {
      _attval* rel = GetAttrByName(node, "rel");
      if (rel != nullptr && rel->value != nullptr && wstrcmp(rel->value, "File-List") == 0) {
        node = DiscardElement(node);
        continue;
      }
    }
    if (is(node, tag_p) && node->first_child == nullptr) {
      node = DiscardElement(node);
      continue;
    }
    if (is(node, tag_p) && hasClass(node, "MsoListBullet")) {
      CoerceNode(lexer, node, tag_li);
      node->coerced_from = nullptr;  // the parse is over: the room is the import's (cd_record)
      if (!is(holder, tag_ul)) {
        holder = InferredTag(lexer, "ul");
        if (holder == nullptr) return;
        // The holder goes in front of the paragraph first. Once the paragraph has moved into it,
        // holder->next is the node that followed, and the walk goes on there.
        InsertNodeBeforeElement(node, holder);
      }
      purgeAttributes(node);
      if (node->first_child != nullptr) CleanWord2000(lexer, node->first_child);
      RemoveNode(node);
      InsertNodeAtEnd(holder, node);
      node = holder->next;
      continue;
    }
    if (is(node, tag_p) && hasClass(node, "Code")) {
      normaliseSpaces(lexer, node->first_child);
      if (!is(holder, tag_pre)) {
        holder = InferredTag(lexer, "pre");
        if (holder == nullptr) return;
        InsertNodeBeforeElement(node, holder);
      }
      RemoveNode(node);
      InsertNodeAtEnd(holder, node);
      // The paragraph is already inside the pre, so raising its children leaves them there. The
      // newline added next stands for the lost paragraph break: paragraphs a and b become one pre
      // with a, newline, b, newline.
      stripSpan(lexer, node);
      _node* line = NewLineNode(lexer);
      if (line != nullptr) InsertNodeAtEnd(holder, line);
      node = holder->next;
      continue;
    }
    holder = nullptr;
    if (IsElement(node)) purgeAttributes(node);
    if (node->first_child != nullptr) CleanWord2000(lexer, node->first_child);
    node = node->next;
  }
}
