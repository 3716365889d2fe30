/*
 * Inline content and the inline stack: inline elements still open when a
 * block begins are re-opened, as inferred copies, at the start of the
 * block's content, as browsers keep a style running across blocks.
 *
 * The stack is bounded, and the copies it hands out (with the heading and
 * term clones of the tree) draw on one per-parse budget, so a page of
 * unclosed fonts cannot make the tree grow faster than the input.
 */
#include "html/cleaner/parser_internal.h"

using namespace treebuild;

namespace {

/* Copies beyond this much plus eight times the input read are refused. */
constexpr uint64_t kCopyAllowance = 1u << 20;
// After 1,000 characters of input the budget is 1,048,576 + 8 * 1,000 = 1,056,576 bytes, and it
// grows as more is read.
constexpr uint64_t kCopyPerInputByte = 8;

// The link is read before the attribute is freed, since it lives inside the freed block.
void freeAttributes(_attval* a) {
  while (a != nullptr) {
    _attval* next = a->next;
    FreeAttribute(a);
    a = next;
  }
}

// Does nothing on an empty stack. The depth drops first, so the slot is already outside the live
// range when its copies are freed. A reopen_next that pointed at it is left alone here;
// InsertedToken finds it out of range.
void popTop(_lexer* lexer) {
  if (lexer->inline_depth <= 0 || lexer->inline_stack == nullptr) return;
  _istack* entry = &lexer->inline_stack[--lexer->inline_depth];
  freeAttributes(entry->attributes);
  MemFree(entry->name);
  entry->attributes = nullptr;
  entry->name = nullptr;
  entry->tag = nullptr;
  entry->cost = 0;
}

// Measures what one copy made by InsertedToken will take: the node, its name with the terminator,
// and its attributes. PushInline stores the result, so InlineDup only has to add numbers.
uint64_t entryCost(const _istack& entry) {
  return sizeof(_node) + (uint64_t)wstrlen(entry.name) + 1 + AttributeCost(entry.attributes);
}

/* Ends the element where it stands: its spaces trimmed, or dropped when
 * empty. */
void finish(_lexer* lexer, _node* element, bool pre, int keep) {
  if (!pre) TrimSpaces(lexer, element, keep);
  TrimEmptyElement(lexer, element);
}

}  // namespace

namespace treebuild {

// Counts ancestors but gives up once past the limit, so a very deep tree costs no more than limit
// + 1 steps. With a limit of 3 the answer is at most 4, which is enough for a comparison against
// the limit but is not the true depth.
int TreeDepth(_node* node, int limit) {
  int depth = 0;
  for (_node* p = node->parent; p != nullptr && depth <= limit; p = p->parent) ++depth;
  return depth;
}

uint64_t AttributeCost(_attval* attributes) {
  uint64_t bytes = 0;
  // Both strings count their terminator: color="red" adds sizeof(_attval) + 6 + 4.
  for (_attval* a = attributes; a != nullptr; a = a->next)
    bytes += sizeof(_attval) + (uint64_t)wstrlen(a->name) + 1 + (uint64_t)wstrlen(a->value) + 1;
  return bytes;
}

// The same sum as entryCost, measured from a node in the tree instead of a stack entry.
uint64_t CopyCost(_node* node) {
  return sizeof(_node) + (uint64_t)wstrlen(node->name) + 1 + AttributeCost(node->attributes);
}

// Charges all of the bytes or none: a refusal leaves copy_bytes as it was, so a smaller copy may
// still be granted later. Without an input stream only the fixed allowance counts.
bool ChargeCopy(_lexer* lexer, uint64_t bytes) {
  const uint64_t read = lexer->in_stream != nullptr ? lexer->in_stream->chars_read : 0;
  const uint64_t budget = kCopyAllowance + kCopyPerInputByte * read;
  // The first test must come first: the values are unsigned, and budget - copy_bytes would wrap to
  // a huge number if the budget were already exceeded.
  if (lexer->copy_bytes > budget || bytes > budget - lexer->copy_bytes) return false;
  lexer->copy_bytes += bytes;
  return true;
}

}  // namespace treebuild

/* ---- The stack ---- */

void PushInline(_lexer* lexer, _node* node) {
  // The copies from InsertedToken are implicit, so they are not pushed again when they are parsed;
  // otherwise each re-opening would lengthen the stack.
  if (node->implicit || node->tag == nullptr) return;
  const unsigned model = node->tag->model;
  if (!(model & model_inline) || (model & model_object)) return;
  // Apart from font, a tag is held once however often it is nested. Font entries may pile up,
  // because nested fonts can each carry different attributes.
  if (node->tag != tag_font && IsPushed(lexer, node)) return;
  // At the limit the element is still parsed as usual; it merely is not remembered for re-opening.
  if (lexer->inline_depth >= QX_CLEANER_MAX_INLINE) {
    lexer->warning_count++;
    return;
  }
  if (lexer->inline_depth >= lexer->inline_capacity) {
    // Capacity goes 12, 24, 48 and so on.
    const int capacity = lexer->inline_capacity == 0 ? 12 : lexer->inline_capacity * 2;
    // reopen_next points into the array, which the reallocation may move. Its index is kept and
    // turned back into a pointer afterwards; -1 means nothing was pending.
    const ptrdiff_t pending = lexer->reopen_next != nullptr ? lexer->reopen_next - lexer->inline_stack : -1;
    _istack* grown = static_cast<_istack*>(MemRealloc(lexer->inline_stack, sizeof(_istack) * (size_t)capacity));
    // A failed reallocation leaves the old block valid, so the stack stays usable and just this
    // push is lost.
    if (grown == nullptr) return;
    lexer->inline_stack = grown;
    lexer->inline_capacity = capacity;
    if (pending >= 0) lexer->reopen_next = grown + pending;
  }
  // The entry gets its own name and attributes, because it can outlive the node it was made from;
  // popTop frees them.
  _istack* entry = &lexer->inline_stack[lexer->inline_depth++];
  entry->tag = node->tag;
  entry->name = wstrdup(node->name);
  entry->attributes = DupAttrs(node->attributes);
  // Every block re-opens the entry; measuring a long style each time would
  // cost its length per block.
  entry->cost = entryCost(*entry);
}

// A null node pops the top entry unconditionally. With a node, its tag decides only whether to
// pop: except for anchors, the top entry goes even when its tag differs.
void PopInline(_lexer* lexer, _node* node) {
  if (lexer == nullptr) return;
  if (node != nullptr) {
    if (node->tag == nullptr) return;
    const unsigned model = node->tag->model;
    if (!(model & model_inline) || (model & model_object)) return;
    if (node->tag == tag_a) {
      // Closing an anchor takes everything opened after it too: with a, b, i on the stack, i, b
      // and then a are popped. If no anchor is there, the stack ends up empty.
      while (lexer->inline_depth > 0) {
        const bool anchor = lexer->inline_stack[lexer->inline_depth - 1].tag == tag_a;
        popTop(lexer);
        if (anchor) break;
      }
      return;
    }
  }
  popTop(lexer);
}

// Looks at the whole stack, including entries below inline_base that InlineDup would not re-open.
int IsPushed(_lexer* lexer, _node* node) {
  for (int i = 0; i < lexer->inline_depth; ++i) {
    if (lexer->inline_stack[i].tag == node->tag) return 1;
  }
  return 0;
}

/* Past the copy budget nothing is re-opened. */
int InlineDup(_lexer* lexer, _node* node) {
  const int n = lexer->inline_depth - lexer->inline_base;
  if (n <= 0 || lexer->inline_base < 0) return 0;
  uint64_t cost = 0;
  for (int i = lexer->inline_base; i < lexer->inline_depth; ++i) cost += lexer->inline_stack[i].cost;
  // The whole run is charged before any copy is made, so a block gets all of its pending styles or
  // none of them.
  if (!ChargeCopy(lexer, cost)) {
    lexer->warning_count++;
    return 0;
  }
  lexer->reopen_next = &lexer->inline_stack[lexer->inline_base];
  lexer->deferred_text = node;
  return n;
}

/* A token already held back still comes out: dropping it would lose it. */
void DeferDup(_lexer* lexer) { lexer->reopen_next = nullptr; }

// Gives one pending copy per call, bottom of the stack first, and the deferred token once the
// copies run out. That token may be null when nothing was held back.
_node* InsertedToken(_lexer* lexer) {
  _istack* entry = lexer->reopen_next;
  if (entry != nullptr && (lexer->inline_stack == nullptr || entry < lexer->inline_stack ||
                           entry >= lexer->inline_stack + lexer->inline_depth)) {
    entry = nullptr;  // popped meanwhile
  }
  if (entry == nullptr) {
    lexer->reopen_next = nullptr;
    _node* node = lexer->deferred_text;
    lexer->deferred_text = nullptr;
    // A pushed-back token must remain the current one, or the next read would lose it.
    if (!lexer->token_pushed) lexer->token = node;
    return node;
  }
  if (lexer->deferred_text == nullptr && lexer->in_stream != nullptr) {
    lexer->token_line = lexer->in_stream->curline;
    lexer->token_column = lexer->in_stream->curcol;
  }
  // The successor is found by index against the present depth. At depth 3, entry 2 gives next = 3,
  // so reopen_next becomes null and the following call yields the deferred token.
  const ptrdiff_t next = entry - lexer->inline_stack + 1;
  lexer->reopen_next = next < lexer->inline_depth ? lexer->inline_stack + next : nullptr;
  _node* node = NewNode();
  if (node == nullptr) {
    // The deferred token still comes; without one the input ends here.
    lexer->reopen_next = nullptr;
    _node* deferred = lexer->deferred_text;
    lexer->deferred_text = nullptr;
    if (!lexer->token_pushed) lexer->token = deferred;
    return deferred;
  }
  node->type = type_start;
  node->implicit = 1;
  // Start and end are equal: the copy covers none of the lexer's text.
  node->start = lexer->token_start;
  node->end = lexer->token_start;
  node->tag = entry->tag;
  // Name and attributes are duplicated because popTop may free the entry while the node is still
  // in the tree.
  node->name = wstrdup(entry->name);
  node->attributes = DupAttrs(entry->attributes);
  // The copy becomes the current token, so it can be pushed back; a text
  // pushed back meanwhile stays current and comes after the copies.
  if (!lexer->token_pushed) lexer->token = node;
  return node;
}

/* ---- Inline content ---- */

namespace content {

// Reads tokens into the element until something ends it. Its own end tag is consumed; a token that
// belongs further out is pushed back with UngetToken before returning, so the enclosing parser
// meets it next. Nested elements recurse through ParseTag.
void ParseInline(_lexer* lexer, _node* element, int mode) {
  const unsigned model = ModelOf(element);
  if (model & model_empty) return;
  if (Has(element, tag_a) && element->attributes == nullptr) {
    // An anchor without attributes is nothing; its content joins the parent.
    ReportWarning(lexer, element->parent, element, 3);
    DiscardElement(element);
    return;
  }
  // A block or dt starts by re-opening the pending styles inside itself, while an inline element
  // is put on the stack so that later blocks can do so. Anchors and spans are not pushed here.
  if ((model & model_block) || Has(element, tag_dt)) {
    InlineDup(lexer, nullptr);
  } else if ((model & model_inline) && !Has(element, tag_a) && !Has(element, tag_span)) {
    PushInline(lexer, element);
  }
  if (Has(element, tag_nobr)) lexer->layout_problems |= 4;
  if (Has(element, tag_font)) lexer->layout_problems |= 8;
  if (mode != mode_pre) mode = mode_mixed;
  const bool pre = (mode & mode_pre) != 0;

  while (_node* node = GetToken(lexer, mode)) {
    if (IsEndOf(node, element)) {
      // The pop reads the token's tag, so it has to come before the token is freed.
      if ((model & model_inline) && !Has(element, tag_a)) PopInline(lexer, node);
      FreeNode(node);
      if (!pre) TrimSpaces(lexer, element, 0);
      element->closed = 1;
      TrimSpaces(lexer, element, 0);
      TrimEmptyElement(lexer, element);
      return;
    }
    // <b>x<b>y: the second tag most likely meant to close the first.
    if (node->type == type_start && node->tag != nullptr && node->tag == element->tag && (model & model_inline) &&
        !Has(node, tag_a) && !Has(node, tag_font) && !Has(node, tag_big) && !Has(node, tag_small) &&
        !node->implicit && !element->implicit && IsPushed(lexer, node)) {
      // The start tag is turned into an end tag and pushed back, so the next pass closes the
      // element the normal way. With attributes, or when the element is still empty as in <b><b>,
      // it nests with a warning instead.
      if (element->first_child != nullptr && node->attributes == nullptr) {
        ReportWarning(lexer, element, node, 19);
        node->type = type_end;
        UngetToken(lexer);
        continue;
      }
      ReportWarning(lexer, element, node, 4);
    }
    if (node->type == type_text) {
      if (node->end <= node->start ||
          (IsWhiteText(lexer, node) && element->last_child != nullptr && Has(element->last_child, tag_br) &&
           lexer->after_white)) {
        FreeNode(node);
        continue;
      }
      InsertNodeAtEnd(element, node);
      continue;
    }
    if (InsertMisc(element, node)) continue;
    if (node->tag == nullptr || Has(node, tag_param)) {
      Discard(lexer, element, node);
      continue;
    }
    if (Has(node, tag_html)) {
      // A start tag is dropped, but an end tag is handed back so that the outer parsers can finish
      // as well.
      if (IsElement(node)) {
        Discard(lexer, element, node);
        continue;
      }
      UngetToken(lexer);
      finish(lexer, element, pre, 0);
      return;
    }
    if (Has(node, tag_p) && node->type == type_start &&
        (pre || Has(element, tag_dt) || DescendantOf(element, tag_dt))) {
      if (tag_br != nullptr) {
        RenameNode(node, tag_br);
      } else {
        // The new name is allocated before the old one is released, so a failed allocation leaves
        // the node with a valid name.
        char* name = wstrdup("br");
        if (name != nullptr) {
          FreeNodeName(node);
          node->name = name;
        }
        node->tag = nullptr;
      }
      TrimSpaces(lexer, element, 1);
      InsertNodeAtEnd(element, node);
      continue;
    }
    // This has to precede the end-tag tests below, so that </br> is treated as a line break and
    // does not close the element.
    if (Has(node, tag_br) && node->type == type_end) node->type = type_start;
    const unsigned token_model = node->tag->model;
    // Overlapping tags work out through this: in <b><i>x</b></i>, the </b> ends i and is freed,
    // then </i> ends b. Both elements are closed, in nesting order.
    if (node->type == type_end && !Has(node, tag_p) && (token_model & model_inline) && !Has(node, tag_a) &&
        !(token_model & model_object) && (model & model_inline)) {
      // Any inline end tag ends the current inline element.
      PopInline(lexer, element);
      if (Has(element, tag_a)) {
        Discard(lexer, element, node);
        continue;
      }
      ReportWarning(lexer, element, node, 5);
      FreeNode(node);
      finish(lexer, element, pre, 0);
      return;
    }
    if (node->type == type_end && lexer->in_exile && (token_model & (model_table | model_cell))) {
      UngetToken(lexer);
      TrimSpaces(lexer, element, 0);
      TrimEmptyElement(lexer, element);
      return;
    }
    if (node->type == type_end && Has(node, tag_p) && !DescendantOf(element, tag_p)) {
      // A stray </p> stands for two line breaks.
      CoerceNode(lexer, node, tag_br);
      TrimSpaces(lexer, element, 1);
      InsertNodeAtEnd(element, node);
      if (_node* br = InferredTag(lexer, NameOf(tag_br, "br"))) InsertNodeAtEnd(element, br);
      continue;
    }
    // A second heading of the same level is taken as a mistyped end tag and freed. One of another
    // level is pushed back, to open after this heading has ended.
    if ((token_model & model_heading) && (model & model_heading)) {
      if (node->tag == element->tag) {
        ReportWarning(lexer, element, node, 5);
        FreeNode(node);
      } else {
        ReportWarning(lexer, element, node, 2);
        UngetToken(lexer);
      }
      finish(lexer, element, pre, 0);
      return;
    }
    // The heading is split around the block: <h1>a<div>b</h1> becomes an h1 with a, then a div
    // holding a cloned h1 with b. For hr the clone follows the rule as a sibling, which adds no
    // depth, so the depth limit does not apply.
    if ((model & model_heading) && (Has(node, tag_center) || Has(node, tag_div) || Has(node, tag_hr))) {
      if (!IsElement(node)) {
        Discard(lexer, element, node);
        continue;
      }
      ReportWarning(lexer, element, node, 6);
      const bool hr = Has(node, tag_hr);
      if (element->parent == nullptr || (!hr && TreeDepth(element, QX_CLEANER_MAX_DEPTH) >= QX_CLEANER_MAX_DEPTH)) {
        // Each split nests the heading one level deeper: end it instead.
        UngetToken(lexer);
        finish(lexer, element, pre, 0);
        return;
      }
      // With nothing before the block there is no need to split: the rule goes in front of the
      // heading, or the div or center is wrapped around it, and the same heading carries on.
      if (element->first_child == nullptr) {
        if (hr) {
          InsertNodeBeforeElement(element, node);
        } else {
          InsertNodeAsParent(element, node);
        }
        continue;
      }
      InsertNodeAfterElement(element, node);
      if (!pre) TrimSpaces(lexer, element, 0);
      _node* clone = CloneNode(lexer, element);
      if (clone == nullptr) return;
      if (hr) {
        InsertNodeAfterElement(node, clone);
      } else {
        InsertNodeAtEnd(node, clone);
      }
      // Later tokens go into the clone. The model computed at the top still holds, as the clone is
      // the same kind of element.
      element = clone;
      continue;
    }
    // A rule inside a term is placed in an inferred dd. An empty dt is kept and the dd put before
    // it; otherwise the result is dt, dd with the rule, and a cloned dt that takes the rest.
    if (Has(element, tag_dt) && Has(node, tag_hr)) {
      if (!IsElement(node)) {
        Discard(lexer, element, node);
        continue;
      }
      ReportWarning(lexer, element, node, 6);
      _node* dd = InferredTag(lexer, NameOf(tag_dd, "dd"));
      if (dd == nullptr || element->parent == nullptr) {
        FreeNode(dd);
        FreeNode(node);
        continue;
      }
      if (element->first_child == nullptr) {
        InsertNodeBeforeElement(element, dd);
        InsertNodeAtEnd(dd, node);
        continue;
      }
      InsertNodeAfterElement(element, dd);
      InsertNodeAtEnd(dd, node);
      if (!pre) TrimSpaces(lexer, element, 0);
      _node* clone = CloneNode(lexer, element);
      if (clone == nullptr) return;
      InsertNodeAfterElement(dd, clone);
      element = clone;
      continue;
    }
    // The end tag belongs to an ancestor. It is pushed back, not consumed, so each open element in
    // between can end in turn until the owner sees it.
    if (node->type == type_end && DescendantOf(element, node->tag)) {
      if (!(model & model_optend) && !element->implicit) ReportWarning(lexer, element, node, 2);
      if (Has(element, tag_a)) PopInline(lexer, element);
      UngetToken(lexer);
      finish(lexer, element, pre, Has(node, tag_br));
      return;
    }
    if (!(token_model & model_inline)) {
      if (node->type != type_start) {
        Discard(lexer, element, node);
        continue;
      }
      if (!(model & model_optend)) ReportWarning(lexer, element, node, 2);
      // Elements that belong only in the head are moved there and parsing goes on; other
      // non-inline start tags end this element and are read again by the parent.
      if ((token_model & model_head) && !(token_model & model_block)) {
        MoveToHead(lexer, element, node);
        continue;
      }
      if (Has(element, tag_a)) {
        if (!(token_model & model_heading)) {
          PopInline(lexer, element);
        } else if (element->first_child == nullptr) {
          // An empty anchor does not wrap a heading.
          DiscardElement(element);
          UngetToken(lexer);
          return;
        }
      }
      UngetToken(lexer);
      finish(lexer, element, pre, 0);
      return;
    }
    if (IsElement(node)) {
      if (node->implicit) ReportWarning(lexer, element, node, 10);
      if (Has(node, tag_br)) TrimSpaces(lexer, element, 1);
      // The child is linked in before it is parsed, because its parser looks up the parent chain,
      // for example in DescendantOf and TreeDepth.
      InsertNodeAtEnd(element, node);
      ParseTag(lexer, node, mode);
      continue;
    }
    Discard(lexer, element, node);
  }
  // Reached when GetToken has no more tokens. Elements whose end tag is optional may end this way
  // without a warning.
  if (!(model & model_optend)) ReportWarning(lexer, element, nullptr, 1);
  TrimEmptyElement(lexer, element);
}

}  // namespace content
