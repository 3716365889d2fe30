/*
 * Content parsers of elements whose children are restricted: lists,
 * definition lists, tables with their column groups, row groups and rows,
 * and the select and optgroup fields. Missing items, rows and cells are
 * inferred; what does not belong in a table goes in front of it.
 */
#include "html/cleaner/parser_internal.h"

using namespace treebuild;

namespace {

// Called once the list's own end or an ancestor's end has been recognised, or at the end of the
// input, so the tokens are still matched against the list's original tag while its children are
// read.
void coerceObsoleteList(_lexer* lexer, _node* list) {
  if (ModelOf(list) & model_obsolete) CoerceNode(lexer, list, tag_ul);
}

// The flag stays set on the lexer as a record that a form end turned up where it cannot apply. The
// token is consumed here, so callers go on with the next one and must not touch node again.
void badForm(_lexer* lexer, _node* element, _node* node) {
  lexer->form_problems = 1;
  Discard(lexer, element, node);
}

/* A table's content is a frame of the inline stack: inline elements open
 * outside it are not re-opened inside. */
struct TableFrame {
  _lexer* lexer;
  // The enclosing frame's base, put back on whichever return leaves ParseTableTag. With three
  // inline elements open when a table starts, the base becomes 3, and the clean-up after a cell in
  // ParseRow stops at depth 3. A table nested in a cell with one more element open works with base
  // 4, then hands 3 back.
  int saved_base;
  explicit TableFrame(_lexer* l) : lexer(l), saved_base(l->inline_base) { lexer->inline_base = lexer->inline_depth; }
  ~TableFrame() { lexer->inline_base = saved_base; }
};

/* Text and block or inline content found in a table goes in front of it;
 * elements among it are parsed there. */
void exile(_lexer* lexer, _node* place, _node* node, bool before_place) {
  bool moved;
  // True when place is the table itself, as ParseTableTag passes it. Rows and row groups pass
  // false and let MoveBeforeTable climb to their table.
  if (before_place) {
    moved = place->parent != nullptr;
    // A table without a parent has no position in front of it, so the node is discarded instead.
    if (moved) {
      InsertNodeBeforeElement(place, node);
    } else {
      Discard(lexer, place, node);
    }
  } else {
    moved = MoveBeforeTable(lexer, place, node) != 0;
  }
  // When nothing was moved the node has already been discarded, so the lines below, which read it,
  // must not run.
  if (!moved) return;
  ReportWarning(lexer, place, node, 6);
  if (node->type == type_text) return;
  // Exiles can nest: an element parsed here may hold a table that exiles content of its own.
  // Restoring the earlier value, not 0, keeps the flag set for the rest of the outer element.
  const int was_exiled = lexer->in_exile;
  lexer->in_exile = 1;
  // The element's content is still unread in the token stream. Parsing it now, at its new place,
  // keeps those tokens from coming up in the table's own loop.
  ParseTag(lexer, node, mode_ignore_white);
  lexer->in_exile = was_exiled;
}

}  // namespace

/* Without a table above the row the node is freed, never left unlinked. */
int MoveBeforeTable(_lexer* lexer, _node* row, _node* node) {
  // The climb begins at the parent, so a table passed as row would be skipped and the node would
  // land before an outer table. That is why exile handles the table itself separately.
  for (_node* table = row->parent; table != nullptr; table = table->parent) {
    if (Has(table, tag_table)) {
      if (table->parent == nullptr) break;
      InsertNodeBeforeElement(table, node);
      return 1;
    }
  }
  Discard(lexer, row, node);
  // 0 tells the caller that node is gone; only after 1 may it still be used.
  return 0;
}

// Gives a childless row one empty cell. ParseRow calls this when the row ends at its own end tag
// or at the next row's start, so such a row is kept; its other exits use TrimEmptyElement. If no
// cell can be made, the row stays empty.
void FixEmptyRow(_lexer* lexer, _node* row) {
  if (row->first_child != nullptr) return;
  _node* cell = InferredTag(lexer, NameOf(tag_td, "td"));
  if (cell == nullptr) return;
  InsertNodeAtEnd(row, cell);
  ReportWarning(lexer, row, cell, 7);
}

namespace content {

void ParseList(_lexer* lexer, _node* list, int) {
  if (ModelOf(list) & model_empty) return;
  lexer->reopen_next = nullptr;
  // A token taken here is linked into the tree, freed, or pushed back. After a push-back the code
  // either returns or opens an inferred element whose parser reads the token again. A new branch
  // must do one of these, or the node is lost or the loop never advances. The other parsers below
  // follow the same rule.
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, list)) {
      FreeNode(node);
      coerceObsoleteList(lexer, list);
      list->closed = 1;
      TrimEmptyElement(lexer, list);
      return;
    }
    if (InsertMisc(list, node)) continue;
    // Text has no tag either, so it is let through. Past this point an end tag has a dictionary
    // entry, which the model test below dereferences.
    if (node->type != type_text && node->tag == nullptr) {
      Discard(lexer, list, node);
      continue;
    }
    if (node->type == type_end) {
      if (Has(node, tag_form)) {
        badForm(lexer, list, node);
        continue;
      }
      // The end tag closes nothing in the list itself, but its element may still be on the inline
      // stack. Popping it keeps that element from being carried into later items. PopInline reads
      // the node, so it is freed afterwards.
      if (node->tag->model & model_inline) {
        ReportWarning(lexer, list, node, 3);
        PopInline(lexer, node);
        FreeNode(node);
        continue;
      }
      // The end of an open ancestor also ends this list. With a list inside a div, the div's end
      // is pushed back so that the div's parser can match it; closed stays unset because the
      // list's own end was not seen.
      if (DescendantOf(list, node->tag)) {
        ReportWarning(lexer, list, node, 2);
        UngetToken(lexer);
        coerceObsoleteList(lexer, list);
        TrimEmptyElement(lexer, list);
        return;
      }
      Discard(lexer, list, node);
      continue;
    }
    if ((Has(node, tag_ol) || Has(node, tag_ul)) && node->type == type_start) {
      // A list after an item belongs to that item.
      _node* last = list->last_child;
      // Only an item that already has content takes the nested list. With no item yet, or an empty
      // last one, the nested list falls through to the code below, which may wrap it in an
      // inferred item.
      if (last != nullptr && Has(last, tag_li) && last->first_child != nullptr) {
        InsertNodeAtEnd(last, node);
        ParseTag(lexer, node, mode_ignore_white);
        continue;
      }
    }
    if (Has(node, tag_li) && IsElement(node)) {
      InsertNodeAtEnd(list, node);
      ParseTag(lexer, node, mode_ignore_white);
      continue;
    }
    UngetToken(lexer);
    // End tags have all been dealt with above, so this is a start tag or text. While blocks_close
    // is set, a block ends the list and is left for the caller; otherwise it goes into an inferred
    // item. ParseRow clears the switch inside cells.
    if ((ModelOf(node) & model_block) && lexer->blocks_close) {
      ReportWarning(lexer, list, node, 2);
      TrimEmptyElement(lexer, list);
      return;
    }
    _node* item = InferredTag(lexer, NameOf(tag_li, "li"));
    // Without an item nobody would take the pushed-back token, so it is dropped before returning.
    if (item == nullptr) {
      DropPushedToken(lexer);
      return;
    }
    // The source had no item here, so the inferred one shows no marker: bare text in a list keeps
    // its look.
    AddAttribute(item, "style", "list-style: none");
    ReportWarning(lexer, list, item, 7);
    InsertNodeAtEnd(list, item);
    ParseInferred(lexer, item, mode_ignore_white);
  }
  coerceObsoleteList(lexer, list);
  ReportWarning(lexer, list, nullptr, 1);
  TrimEmptyElement(lexer, list);
}

// The mode is used only for a center that splits the list. After such a split the local list
// points to the new one, so later children and the closed mark go there, and the element passed in
// may have been removed from the tree.
void ParseDefList(_lexer* lexer, _node* list, int mode) {
  if (ModelOf(list) & model_empty) return;
  lexer->reopen_next = nullptr;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, list)) {
      FreeNode(node);
      list->closed = 1;
      TrimEmptyElement(lexer, list);
      return;
    }
    if (InsertMisc(list, node)) continue;
    // Bare text becomes a term, while other stray content further down becomes a definition.
    if (node->type == type_text) {
      UngetToken(lexer);
      _node* term = InferredTag(lexer, NameOf(tag_dt, "dt"));
      if (term == nullptr) {
        DropPushedToken(lexer);
        return;
      }
      ReportWarning(lexer, list, term, 7);
      InsertNodeAtEnd(list, term);
      ParseInferred(lexer, term, mode_ignore_white);
      continue;
    }
    if (node->tag == nullptr) {
      Discard(lexer, list, node);
      continue;
    }
    if (node->type == type_end) {
      if (Has(node, tag_form)) {
        badForm(lexer, list, node);
        continue;
      }
      if (DescendantOf(list, node->tag)) {
        ReportWarning(lexer, list, node, 2);
        UngetToken(lexer);
        TrimEmptyElement(lexer, list);
        return;
      }
    }
    // With term A, a center and term B, the first list keeps A, the center follows it, and a new
    // list after the center receives B. If the list is still empty, the center takes its place.
    // Both cases insert siblings, hence the need for a parent.
    if (Has(node, tag_center) && IsElement(node) && list->parent != nullptr) {
      // center splits the list in two.
      if (list->first_child != nullptr) {
        InsertNodeAfterElement(list, node);
      } else {
        InsertNodeBeforeElement(list, node);
        DiscardElement(list);
      }
      // The new list goes in first: the center may be gone once parsed.
      list = InferredTag(lexer, NameOf(tag_dl, "dl"));
      if (list != nullptr) InsertNodeAfterElement(node, list);
      // The center is already linked, so its content is parsed even when no new list could be
      // made. Only then does the function return, having no list left to fill.
      ParseTag(lexer, node, mode);
      if (list == nullptr) return;
      continue;
    }
    if (!Has(node, tag_dt) && !Has(node, tag_dd)) {
      UngetToken(lexer);
      const unsigned model = node->tag->model;
      // What is neither block nor inline cannot go into a definition, so it ends the list. An
      // element that is both stays in the list even while blocks_close is set, because the next
      // test only lets pure blocks end it.
      if (!(model & (model_block | model_inline))) {
        ReportWarning(lexer, list, node, 6);
        TrimEmptyElement(lexer, list);
        return;
      }
      if (!(model & model_inline) && lexer->blocks_close) {
        TrimEmptyElement(lexer, list);
        return;
      }
      // From here node is the inferred definition, and the shared insertion below links it. The
      // pushed-back token is read again by that definition's parser.
      node = InferredTag(lexer, NameOf(tag_dd, "dd"));
      if (node == nullptr) {
        DropPushedToken(lexer);
        return;
      }
      ReportWarning(lexer, list, node, 7);
    }
    // Only the end of a term or definition can still be an end tag here, since the branch above
    // replaced other tokens. No ancestor matches it either, so it closes nothing.
    if (node->type == type_end) {
      Discard(lexer, list, node);
      continue;
    }
    InsertNodeAtEnd(list, node);
    ParseInferred(lexer, node, mode_ignore_white);
  }
  ReportWarning(lexer, list, nullptr, 1);
  TrimEmptyElement(lexer, list);
}

void ParseTableTag(_lexer* lexer, _node* table, int) {
  DeferDup(lexer);
  TableFrame frame(lexer);
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, table)) {
      FreeNode(node);
      table->closed = 1;
      TrimEmptyElement(lexer, table);
      return;
    }
    if (InsertMisc(table, node)) continue;
    if (node->tag == nullptr && node->type != type_text) {
      Discard(lexer, table, node);
      continue;
    }
    if (node->type != type_end) {
      // These need a row around them, so the token is pushed back and an inferred row reads it
      // again.
      if (Has(node, tag_td) || Has(node, tag_th) || Has(node, tag_table)) {
        UngetToken(lexer);
        _node* row = InferredTag(lexer, NameOf(tag_tr, "tr"));
        if (row == nullptr) {
          DropPushedToken(lexer);
          return;
        }
        ReportWarning(lexer, table, row, 7);
        InsertNodeAtEnd(table, row);
        ParseInferred(lexer, row, mode_ignore_white);
        continue;
      }
      if (node->type == type_text || (ModelOf(node) & (model_block | model_inline))) {
        exile(lexer, table, node, true);
        continue;
      }
      if (ModelOf(node) & model_head) {
        MoveToHead(lexer, table, node);
        continue;
      }
    }
    const unsigned model = ModelOf(node);
    if (node->type == type_end) {
      if (Has(node, tag_form)) {
        badForm(lexer, table, node);
        continue;
      }
      // Must come before the ancestor test. In a table nested in a cell, a stray cell end would
      // match the outer cell there and wrongly end the inner table. The same order matters for the
      // body and page ends below, whose elements are normally ancestors.
      if (model & (model_table | model_cell)) {
        Discard(lexer, table, node);
        continue;
      }
      // A browser ignores the body's and the page's end inside a table.
      if (Has(node, tag_body) || Has(node, tag_html)) {
        Discard(lexer, table, node);
        continue;
      }
      if (DescendantOf(table, node->tag)) {
        ReportWarning(lexer, table, node, 2);
        UngetToken(lexer);
        TrimEmptyElement(lexer, table);
        return;
      }
      // The end of nothing open ("</span>" between rows) leaves the table
      // open, as a browser and the table's rows leave it: what follows
      // still goes before the table.
      Discard(lexer, table, node);
      continue;
    }
    // End tags have all left the loop's body by now, and text, block, inline and head content was
    // moved out above. A remaining element unknown to tables ends the table and goes back to the
    // caller.
    if (!(model & model_table)) {
      UngetToken(lexer);
      ReportWarning(lexer, table, node, 6);
      TrimEmptyElement(lexer, table);
      return;
    }
    if (IsElement(node)) {
      InsertNodeAtEnd(table, node);
      ParseTag(lexer, node, mode_ignore_white);
      continue;
    }
    Discard(lexer, table, node);
  }
  ReportWarning(lexer, table, nullptr, 1);
  TrimEmptyElement(lexer, table);
}

// The group's end tag may be omitted, so an ancestor's end, text or an element other than col ends
// it without a warning, the token pushed back for the table to handle. Unlike the rows, an empty
// group is not trimmed.
void ParseColGroup(_lexer* lexer, _node* colgroup, int) {
  if (ModelOf(colgroup) & model_empty) return;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, colgroup)) {
      FreeNode(node);
      colgroup->closed = 1;
      return;
    }
    if (node->type == type_end) {
      if (Has(node, tag_form)) {
        badForm(lexer, colgroup, node);
        continue;
      }
      if (DescendantOf(colgroup, node->tag)) {
        UngetToken(lexer);
        return;
      }
    }
    if (node->type == type_text) {
      UngetToken(lexer);
      return;
    }
    if (InsertMisc(colgroup, node)) continue;
    if (node->tag == nullptr) {
      Discard(lexer, colgroup, node);
      continue;
    }
    if (!Has(node, tag_col)) {
      UngetToken(lexer);
      return;
    }
    // Just a col gets this far, and its end tag has nothing to close.
    if (node->type == type_end) {
      Discard(lexer, colgroup, node);
      continue;
    }
    InsertNodeAtEnd(colgroup, node);
    ParseTag(lexer, node, mode_ignore_white);
  }
}

void ParseRowGroup(_lexer* lexer, _node* rowgroup, int) {
  if (ModelOf(rowgroup) & model_empty) return;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    // A second start of the same group means that the first has ended. It is pushed back so that
    // the table opens it as a sibling, not as a child.
    if (node->tag != nullptr && node->tag == rowgroup->tag) {
      if (node->type == type_end) {
        rowgroup->closed = 1;
        TrimEmptyElement(lexer, rowgroup);
        FreeNode(node);
        return;
      }
      UngetToken(lexer);
      return;
    }
    if (Has(node, tag_table) && node->type == type_end) {
      UngetToken(lexer);
      TrimEmptyElement(lexer, rowgroup);
      return;
    }
    if (InsertMisc(rowgroup, node)) continue;
    if (node->tag == nullptr && node->type != type_text) {
      Discard(lexer, rowgroup, node);
      continue;
    }
    if (node->type != type_end) {
      if (Has(node, tag_td) || Has(node, tag_th)) {
        UngetToken(lexer);
        _node* row = InferredTag(lexer, NameOf(tag_tr, "tr"));
        if (row == nullptr) {
          DropPushedToken(lexer);
          return;
        }
        ReportWarning(lexer, rowgroup, row, 7);
        InsertNodeAtEnd(rowgroup, row);
        ParseInferred(lexer, row, mode_ignore_white);
        continue;
      }
      if (node->type == type_text || (ModelOf(node) & (model_block | model_inline))) {
        // place is the group, so the content climbs to the nearest table above and goes in front
        // of that.
        exile(lexer, rowgroup, node, false);
        continue;
      }
      if (ModelOf(node) & model_head) {
        ReportWarning(lexer, rowgroup, node, 6);
        MoveToHead(lexer, rowgroup, node);
        continue;
      }
    }
    const unsigned model = ModelOf(node);
    if (node->type == type_end) {
      if (Has(node, tag_form)) {
        badForm(lexer, rowgroup, node);
        continue;
      }
      // Dropped before the ancestor test for the same reason as in ParseTableTag: inside a nested
      // table, the outer row or cell would match.
      if (Has(node, tag_tr) || Has(node, tag_td) || Has(node, tag_th)) {
        Discard(lexer, rowgroup, node);
        continue;
      }
      // A browser ignores the body's and the page's end inside a table.
      if (Has(node, tag_body) || Has(node, tag_html)) {
        Discard(lexer, rowgroup, node);
        continue;
      }
      if (DescendantOf(rowgroup, node->tag)) {
        UngetToken(lexer);
        TrimEmptyElement(lexer, rowgroup);
        return;
      }
    }
    // The start of another group is pushed back for the table to open. The end of another group
    // that is not open is swallowed, yet it still ends this one.
    if (model & model_rowgroup) {
      if (node->type == type_end) {
        FreeNode(node);
      } else {
        UngetToken(lexer);
      }
      TrimEmptyElement(lexer, rowgroup);
      return;
    }
    if (node->type == type_end) {
      Discard(lexer, rowgroup, node);
      continue;
    }
    if (!Has(node, tag_tr)) {
      UngetToken(lexer);
      // node now stands for the inferred row, which the shared insertion below links and parses;
      // the original token is read again inside it.
      node = InferredTag(lexer, NameOf(tag_tr, "tr"));
      if (node == nullptr) {
        DropPushedToken(lexer);
        return;
      }
      ReportWarning(lexer, rowgroup, node, 7);
    }
    InsertNodeAtEnd(rowgroup, node);
    ParseInferred(lexer, node, mode_ignore_white);
  }
  TrimEmptyElement(lexer, rowgroup);
}

void ParseRow(_lexer* lexer, _node* row, int) {
  if (ModelOf(row) & model_empty) return;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (node->tag != nullptr && node->tag == row->tag) {
      if (node->type == type_end) {
        FreeNode(node);
        row->closed = 1;
        FixEmptyRow(lexer, row);
        return;
      }
      // A row start inside a row implies the end of the current one. The table or row group reads
      // the token again and opens the next row beside this one.
      UngetToken(lexer);
      FixEmptyRow(lexer, row);
      return;
    }
    if (node->type == type_end) {
      if (Has(node, tag_form)) {
        badForm(lexer, row, node);
        continue;
      }
      if (Has(node, tag_td) || Has(node, tag_th)) {
        Discard(lexer, row, node);
        continue;
      }
      // A browser ignores the body's and the page's end inside a table.
      if (Has(node, tag_body) || Has(node, tag_html)) {
        Discard(lexer, row, node);
        continue;
      }
      if (DescendantOf(row, node->tag)) {
        UngetToken(lexer);
        TrimEmptyElement(lexer, row);
        return;
      }
    }
    if (InsertMisc(row, node)) continue;
    // With a table open above the row, a table's end has already left through the ancestor test,
    // so this meets a table's start. It covers the one that ParseTableTag hands to an inferred
    // row.
    if ((node->tag == nullptr && node->type != type_text) || Has(node, tag_table)) {
      Discard(lexer, row, node);
      continue;
    }
    const unsigned model = ModelOf(node);
    if (model & model_rowgroup) {
      UngetToken(lexer);
      TrimEmptyElement(lexer, row);
      return;
    }
    if (node->type == type_end) {
      Discard(lexer, row, node);
      continue;
    }
    // Tested before the block and inline branch, so that a form stays in the table inside an
    // inferred cell and is not moved in front of it.
    if (Has(node, tag_form)) {
      UngetToken(lexer);
      node = InferredTag(lexer, NameOf(tag_td, "td"));
      if (node == nullptr) {
        DropPushedToken(lexer);
        return;
      }
      ReportWarning(lexer, row, node, 7);
    } else if (node->type == type_text || (model & (model_block | model_inline))) {
      exile(lexer, row, node, false);
      continue;
    } else if (model & model_head) {
      ReportWarning(lexer, row, node, 6);
      MoveToHead(lexer, row, node);
      continue;
    }
    // Only the tag is dropped; whatever follows it is read by this loop as the row's own content.
    if (!Has(node, tag_td) && !Has(node, tag_th)) {
      ReportWarning(lexer, row, node, 6);
      FreeNode(node);
      continue;
    }
    InsertNodeAtEnd(row, node);
    // Blocks must not end a list just because the table stands where they would. If the switch is
    // 1 outside, a paragraph directly in a cell's list gets an inferred item, and the 1 returns
    // after the cell.
    const int blocks_close = lexer->blocks_close;
    lexer->blocks_close = 0;
    ParseInferred(lexer, node, mode_ignore_white);
    lexer->blocks_close = blocks_close;
    // Inline elements left open in a cell do not run into the next one.
    while (lexer->inline_depth > lexer->inline_base && lexer->inline_depth > 0) PopInline(lexer, nullptr);
  }
  TrimEmptyElement(lexer, row);
}

void ParseSelect(_lexer* lexer, _node* field, int) {
  lexer->reopen_next = nullptr;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, field)) {
      FreeNode(node);
      field->closed = 1;
      TrimSpaces(lexer, field, 0);
      return;
    }
    if (InsertMisc(field, node)) continue;
    // Only start tags pass. Other tokens are dropped one at a time: for a bold element around
    // text, its start, the text and its end all go, while an option after it is kept.
    if (node->type == type_start && (Has(node, tag_option) || Has(node, tag_optgroup) || Has(node, tag_script))) {
      InsertNodeAtEnd(field, node);
      ParseTag(lexer, node, mode_ignore_white);
      continue;
    }
    // An enclosing element's end is dropped here too. Unlike a list or table, the field ends only
    // at its own end tag or at the end of the input.
    Discard(lexer, field, node);
  }
  ReportWarning(lexer, field, nullptr, 1);
}

void ParseOptGroup(_lexer* lexer, _node* field, int) {
  lexer->reopen_next = nullptr;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, field)) {
      FreeNode(node);
      field->closed = 1;
      TrimSpaces(lexer, field, 0);
      return;
    }
    if (InsertMisc(field, node)) continue;
    if (node->type == type_start && (Has(node, tag_option) || Has(node, tag_optgroup))) {
      // A group inside a group is reported but kept, so one that starts before the previous
      // group's end tag becomes its child.
      if (Has(node, tag_optgroup)) ReportWarning(lexer, field, node, 14);
      InsertNodeAtEnd(field, node);
      ParseTag(lexer, node, mode_mixed);
      continue;
    }
    // As in ParseSelect, an ancestor's end does not end the group. Running out of input here gives
    // no warning, though, and the closed mark stays unset.
    Discard(lexer, field, node);
  }
}

}  // namespace content
