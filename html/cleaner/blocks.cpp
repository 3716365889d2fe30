/*
 * Content parsers of block elements, preformatted text and text fields:
 * block content re-opens the inline elements still open, infers the lists
 * and tables that stray items need, and ends where an ancestor's end tag
 * or a block that may not nest says so.
 */
#include "html/cleaner/parser_internal.h"

using namespace treebuild;

namespace {

/* Content of an object element is a frame of the inline stack of its own. */
struct ObjectFrame {
  _lexer* lexer;
  // True while the frame is in force. It stays false for elements outside the object model, for
  // which the whole struct does nothing.
  bool open;
  int saved_base;
  ObjectFrame(_lexer* l, _node* element) : lexer(l), open((ModelOf(element) & model_object) != 0), saved_base(0) {
    if (open) {
      saved_base = lexer->inline_base;
      // Entries already on the stack fall below the new base. With base 0 and depth 2 the base
      // becomes 2; if the content leaves depth 3, close pops one entry and sets the base back to
      // 0.
      lexer->inline_base = lexer->inline_depth;
    }
  }
  /* Pops what the content left above the frame and restores the base. */
  void close() {
    // Lets close run early and again from the destructor without popping or restoring twice.
    if (!open) return;
    while (lexer->inline_depth > lexer->inline_base && lexer->inline_depth > 0) PopInline(lexer, nullptr);
    lexer->inline_base = saved_base;
    open = false;
  }
  // Covers the returns in ParseBlock that do not call close themselves.
  ~ObjectFrame() { close(); }
};

// The last step for an element: callers return straight after it and do not touch the element
// again, since trimming an empty element can remove it. That is why closed is set beforehand.
void endElement(_lexer* lexer, _node* element, int keep) {
  TrimSpaces(lexer, element, keep);
  TrimEmptyElement(lexer, element);
}

bool isCell(_node* element) { return Has(element, tag_td) || Has(element, tag_th); }

}  // namespace

namespace content {

// Reads tokens until the element's own end tag, a token that belongs to an ancestor, or the end of
// input. A token that ends the element without being its own end tag is pushed back with
// UngetToken, so the caller's parser meets it next. The mode argument is not used.
void ParseBlock(_lexer* lexer, _node* element, int) {
  const unsigned model = ModelOf(element);
  if (model & model_empty) return;
  if (Has(element, tag_form) && DescendantOf(element, tag_form)) ReportWarning(lexer, element, nullptr, 20);
  ObjectFrame frame(lexer, element);
  if (!(model & model_mixed)) InlineDup(lexer, nullptr);
  // White space is skipped until text or an inline element arrives, after which it counts; a block
  // child switches back to skipping.
  int mode = mode_ignore_white;
  // Set while the next text or inline element still has to trigger the reopening of inline
  // elements. It is cleared after one attempt and set again after a block child.
  bool check_stack = true;
  while (_node* node = GetToken(lexer, mode)) {
    if (IsEndOf(node, element)) {
      FreeNode(node);
      frame.close();
      element->closed = 1;
      endElement(lexer, element, 0);
      return;
    }
    if (Has(node, tag_html) || Has(node, tag_head) || Has(node, tag_body)) {
      if (IsElement(node)) ReportWarning(lexer, element, node, 3);
      FreeNode(node);
      continue;
    }
    if (node->type == type_end) {
      if (node->tag == nullptr) {
        Discard(lexer, element, node);
        continue;
      }
      if (Has(node, tag_br)) {
        // A </br> is treated as <br> and goes on to be inserted as an element.
        node->type = type_start;
      } else if (Has(node, tag_p)) {
        // A stray </p> turns into two line breaks: the token itself becomes the first, and an
        // inferred br, which carries on through the loop body, the second. This is tested before
        // the ancestors, so it applies even with a p open further up.
        CoerceNode(lexer, node, tag_br);
        InsertNodeAtEnd(element, node);
        node = InferredTag(lexer, NameOf(tag_br, "br"));
        // In <div><p>text</div> the p ends here, and the pushed-back </div> then closes the div. A
        // warning is given only if the element's end tag may not be left out.
        if (node == nullptr) continue;
      } else if (DescendantOf(element, node->tag)) {
        if (!(model & model_optend)) ReportWarning(lexer, element, node, 2);
        UngetToken(lexer);
        frame.close();
        endElement(lexer, element, 0);
        return;
      } else if (lexer->in_exile && (node->tag->model & (model_table | model_cell))) {
        UngetToken(lexer);
        frame.close();
        endElement(lexer, element, 0);
        return;
      }
    }
    if (node->type == type_text) {
      if (EncloseBlockText && !IsWhiteText(lexer, node)) {
        // The text is pushed back first, so that the parser of the inferred p reads it as its own
        // content.
        UngetToken(lexer);
        _node* p = InferredTag(lexer, NameOf(tag_p, "p"));
        if (p == nullptr) {
          // Without a p nobody will read the pushed-back token, so it is dropped before leaving.
          DropPushedToken(lexer);
          return;
        }
        InsertNodeAtEnd(element, p);
        ParseInferred(lexer, p, mode_mixed);
        continue;
      }
      if (check_stack) {
        check_stack = false;
        // A positive result means that inline elements are being reopened; the text is not
        // inserted at this point, and the loop fetches the next token instead.
        if (!(model & model_mixed) && InlineDup(lexer, node) > 0) continue;
      }
      InsertNodeAtEnd(element, node);
      mode = mode_mixed;
      lexer->versions &= ~vers_html40_strict;
      continue;
    }
    if (InsertMisc(element, node)) continue;
    if (Has(node, tag_param)) {
      if ((model & model_param) && IsElement(node)) {
        InsertNodeAtEnd(element, node);
      } else {
        Discard(lexer, element, node);
      }
      continue;
    }
    if (Has(node, tag_area)) {
      if (Has(element, tag_map) && IsElement(node)) {
        InsertNodeAtEnd(element, node);
      } else {
        Discard(lexer, element, node);
      }
      continue;
    }
    if (node->tag == nullptr) {
      Discard(lexer, element, node);
      continue;
    }
    if (!(node->tag->model & model_inline)) {
      if (!IsElement(node)) {
        Discard(lexer, element, node);
        continue;
      }
      const unsigned token_model = node->tag->model;
      if (isCell(element)) {
        // Keep the cell open for what would otherwise end it.
        if (token_model & model_head) {
          MoveToHead(lexer, element, node);
          continue;
        }
        if (token_model & model_list) {
          // The item is pushed back and replaced by an inferred list, whose parser then reads the
          // item. A stray <li> in a cell so ends up as td, ul, li.
          UngetToken(lexer);
          node = InferredTag(lexer, NameOf(tag_ul, "ul"));
          if (node != nullptr) AddClass(node, "noindent");
          lexer->blocks_close = 1;
        } else if (token_model & model_deflist) {
          UngetToken(lexer);
          node = InferredTag(lexer, NameOf(tag_dl, "dl"));
          lexer->blocks_close = 1;
        }
        if (node == nullptr) {
          DropPushedToken(lexer);
          return;
        }
        // What is neither inline nor block nor wrapped above, such as the start of another cell,
        // ends this cell and goes back to the row.
        if (!(ModelOf(node) & model_block)) {
          UngetToken(lexer);
          endElement(lexer, element, 0);
          return;
        }
      } else if (token_model & model_block) {
        // With blocks_close set, as ParsePre does while it parses a block taken out of a pre, a
        // new block ends this element instead of nesting in it.
        if (lexer->blocks_close) {
          if (!(model & model_optend)) ReportWarning(lexer, element, node, 2);
          UngetToken(lexer);
          frame.close();
          endElement(lexer, element, 0);
          return;
        }
      } else {
        if (!(model & model_optend) && !element->implicit) ReportWarning(lexer, element, node, 2);
        if (token_model & model_head) {
          MoveToHead(lexer, element, node);
          continue;
        }
        // Pushed back before the cases below, since in each of them another parser reads the token
        // again: that of an ancestor or that of an inferred wrapper.
        UngetToken(lexer);
        _node* parent = element->parent;
        if (token_model & model_list) {
          // If the parent is a list, the item belongs to it, so ending this element is enough.
          // Otherwise a ul is inferred inside the element to hold the item.
          if (parent != nullptr && parent->tag != nullptr && parent->tag->parser == ::ParseList) {
            endElement(lexer, element, 0);
            return;
          }
          node = InferredTag(lexer, NameOf(tag_ul, "ul"));
          if (node != nullptr) AddClass(node, "noindent");
        } else if (token_model & model_deflist) {
          if (parent != nullptr && Has(parent, tag_dl)) {
            endElement(lexer, element, 0);
            return;
          }
          node = InferredTag(lexer, NameOf(tag_dl, "dl"));
        } else if (token_model & (model_table | model_rowgroup | model_cell)) {
          node = InferredTag(lexer, NameOf(tag_table, "table"));
        } else if (model & model_object) {
          frame.close();
          endElement(lexer, element, 0);
          return;
        } else {
          endElement(lexer, element, Has(node, tag_br));
          return;
        }
        if (node == nullptr) {
          DropPushedToken(lexer);
          return;
        }
      }
    }
    if (IsElement(node)) {
      if (ModelOf(node) & model_inline) {
        if (check_stack && !node->implicit) {
          check_stack = false;
          if (InlineDup(lexer, node) > 0) continue;
        }
        mode = mode_mixed;
      } else {
        check_stack = true;
        mode = mode_ignore_white;
      }
      if (Has(node, tag_br)) TrimSpaces(lexer, element, 1);
      InsertNodeAtEnd(element, node);
      // Inferred lists, tables and line breaks from the cases above are reported here, once they
      // have their place in the tree.
      if (node->implicit) ReportWarning(lexer, element, node, 10);
      ParseInferred(lexer, node, mode_ignore_white);
      continue;
    }
    // An inline end tag has no element to close at this level, but its entry must leave the inline
    // stack, or later text would have the element reopened around it.
    if (node->type == type_end && (ModelOf(node) & model_inline)) PopInline(lexer, node);
    Discard(lexer, element, node);
  }
  if (!(model & model_optend)) ReportWarning(lexer, element, nullptr, 1);
  frame.close();
  endElement(lexer, element, 0);
}

// Keeps white space and does not nest blocks: a block start splits the text in two. After a split
// the variable pre stands for the new element, so the rest of the loop, the end tag included,
// works on that one.
void ParsePre(_lexer* lexer, _node* pre, int) {
  if (ModelOf(pre) & model_empty) return;
  if (ModelOf(pre) & model_obsolete) CoerceNode(lexer, pre, tag_pre);
  InlineDup(lexer, nullptr);
  while (_node* node = GetToken(lexer, mode_pre)) {
    if (IsEndOf(node, pre)) {
      FreeNode(node);
      TrimSpaces(lexer, pre, 0);
      pre->closed = 1;
      TrimEmptyElement(lexer, pre);
      return;
    }
    // html, head and body tags: a body inside the text would start a second body.
    if (ModelOf(node) & model_html) {
      if (IsElement(node)) ReportWarning(lexer, pre, node, 3);
      FreeNode(node);
      continue;
    }
    if (node->type == type_text) {
      if (pre->first_child == nullptr) {
        // A line break directly after the start tag is not part of the text: "\nabc" becomes
        // "abc", and a text of one line break alone is freed. The text itself stays in
        // lexer->text; only the start offset moves.
        if (node->end > node->start && lexer->text[node->start] == '\n') ++node->start;
        if (node->start >= node->end) {
          FreeNode(node);
          continue;
        }
      }
      InsertNodeAtEnd(pre, node);
      continue;
    }
    if (InsertMisc(pre, node)) continue;
    if (node->tag == nullptr || Has(node, tag_param)) {
      Discard(lexer, pre, node);
      continue;
    }
    // A paragraph start inside pre becomes a line break, so it does not split the text as other
    // blocks do.
    if (Has(node, tag_p) && node->type == type_start) {
      ReportWarning(lexer, pre, node, 9);
      TrimSpaces(lexer, pre, 0);
      CoerceNode(lexer, node, tag_br);
      InsertNodeAtEnd(pre, node);
      continue;
    }
    const unsigned model = node->tag->model;
    if (IsElement(node) && (model & model_head) && !(model & model_block)) {
      MoveToHead(lexer, pre, node);
      continue;
    }
    if (node->type == type_end) {
      // Tested ahead of the ancestors, so a </form> does not end the pre even when the form is
      // open outside it.
      if (Has(node, tag_form)) {
        lexer->form_problems = 1;
        Discard(lexer, pre, node);
        continue;
      }
      if (DescendantOf(pre, node->tag)) {
        ReportWarning(lexer, pre, node, 2);
        UngetToken(lexer);
        TrimSpaces(lexer, pre, 0);
        TrimEmptyElement(lexer, pre);
        return;
      }
    }
    if (!(model & model_inline)) {
      if (node->type != type_start) {
        Discard(lexer, pre, node);
        continue;
      }
      // A block splits the text: it goes after the pre and a new pre follows it.
      ReportWarning(lexer, pre, node, 2);
      // Makes a further block end the one being parsed, in ParseBlock, and must be back at 0 on
      // each way out of this branch.
      lexer->blocks_close = 1;
      if (model & model_list) {
        UngetToken(lexer);
        node = InferredTag(lexer, NameOf(tag_ul, "ul"));
        if (node != nullptr) AddClass(node, "noindent");
      } else if (model & model_deflist) {
        UngetToken(lexer);
        node = InferredTag(lexer, NameOf(tag_dl, "dl"));
      } else if (model & (model_table | model_rowgroup | model_cell)) {
        UngetToken(lexer);
        node = InferredTag(lexer, NameOf(tag_table, "table"));
      }
      if (node == nullptr || pre->parent == nullptr) {
        FreeNode(node);
        DropPushedToken(lexer);
        lexer->blocks_close = 0;
        return;
      }
      InsertNodeAfterElement(pre, node);
      _node* next = InferredTag(lexer, NameOf(tag_pre, "pre"));
      // Placed before the block is parsed, because parsing can end in TrimEmptyElement for that
      // block, after which node could not serve as the position. <pre>a<div>b</div>c</pre> gives
      // pre a, div b, pre c.
      if (next != nullptr) InsertNodeAfterElement(node, next);
      ParseInferred(lexer, node, mode_ignore_white);
      lexer->blocks_close = 0;
      if (next == nullptr) return;
      pre = next;
      continue;
    }
    if (IsElement(node)) {
      if (Has(node, tag_br)) TrimSpaces(lexer, pre, 1);
      InsertNodeAtEnd(pre, node);
      // Passes mode_pre on, so that white space inside inline children is kept too.
      ParseTag(lexer, node, mode_pre);
      continue;
    }
    Discard(lexer, pre, node);
  }
  ReportWarning(lexer, pre, nullptr, 1);
  TrimEmptyElement(lexer, pre);
}

// Content of fields that hold text and no elements. Tags other than font end the field and are
// pushed back for the caller, so <textarea>a<p> closes the textarea before the p.
void ParseText(_lexer* lexer, _node* field, int mode) {
  lexer->reopen_next = nullptr;
  // White space in a textarea is part of its value, so the caller's mode is overridden.
  if (Has(field, tag_textarea)) mode = mode_pre;
  while (_node* node = GetToken(lexer, mode)) {
    if (IsEndOf(node, field)) {
      FreeNode(node);
      field->closed = 1;
      TrimSpaces(lexer, field, 0);
      return;
    }
    if (InsertMisc(field, node)) continue;
    if (node->type == type_text) {
      if (field->first_child == nullptr && !(mode & mode_pre)) TrimSpaces(lexer, field, 0);
      if (node->start >= node->end) {
        FreeNode(node);
        continue;
      }
      InsertNodeAtEnd(field, node);
      continue;
    }
    // Font tags, start or end, are dropped and the field stays open, so the text after them still
    // belongs to it.
    if (Has(node, tag_font)) {
      Discard(lexer, field, node);
      continue;
    }
    if (!(ModelOf(field) & model_optend)) ReportWarning(lexer, field, node, 2);
    UngetToken(lexer);
    // The node is still read after UngetToken; pushing it back does not free it.
    TrimSpaces(lexer, field, Has(node, tag_br));
    return;
  }
  if (!(ModelOf(field) & model_optend)) ReportWarning(lexer, field, nullptr, 1);
}

}  // namespace content
