/*
 * The tree builder's frame: the descent into content parsers (with its
 * depth cap), the helpers every content parser shares (misplaced content,
 * coercion, pruning, white space at element edges), and the document,
 * head, body, frames and XML parsers.
 *
 * Mail carries hostile HTML: every descent goes through one counted call,
 * and an element at the cap takes the rest of its content flat, so the
 * recursion is bounded whatever the nesting of the input.
 */
#include <cstring>

#include "html/cleaner/parser_internal.h"

// Goes from 0 to 1 when ParseBody meets a body end tag, then to 2 once content after it has been
// reported, so a run of late content gives one warning. It is global, so ParseHTML resets it for
// each document.
int SeenBodyEndTag = 0;

using namespace treebuild;

namespace {

// The open stream's encoding wins; without a stream the lexer's own is used. TrimTrailingSpace
// needs it to tell whether the bytes C2 A0 can be a no-break space.
int streamEncoding(_lexer* lexer) {
  return lexer->in_stream != nullptr ? lexer->in_stream->encoding : lexer->encoding;
}

// Gives 0 when there is no stream, and ParseInferred's test for progress then rests on the token
// alone.
uint64_t charsRead(_lexer* lexer) { return lexer->in_stream != nullptr ? lexer->in_stream->chars_read : 0; }

/* The same element for an end tag: by tag in HTML, by name in XML, where
 * every element shares one definition. */
bool endsElement(_node* token, _node* element) {
  if (token->type != type_end) return false;
  // Names are compared exactly here, so in XML an end tag in another case does not match.
  if (XmlTags || element->tag == nullptr || element->tag == xml_tags) {
    return token->name != nullptr && element->name != nullptr && wstrcmp(token->name, element->name) == 0;
  }
  return IsEndOf(token, element);
}

// Starts at the parent, since parseFlat has already tried the element itself, and stops at the
// root, which no tag can end.
bool endsAncestor(_node* token, _node* element) {
  for (_node* p = element->parent; p != nullptr; p = p->parent) {
    if (p->type == type_root) break;
    if (endsElement(token, p)) return true;
  }
  return false;
}

/* Content of an element past the depth cap: text, misc nodes and empty
 * elements go in; its own end tag closes it; an ancestor's end tag is
 * pushed back and ends it; other tags are dropped. Nothing is inferred, so
 * no caller can loop on an element that takes nothing. */
void parseFlat(_lexer* lexer, _node* element, int mode) {
  for (;;) {
    _node* node = GetToken(lexer, mode);
    // At the end of the input the element is left without its closed mark.
    if (node == nullptr) return;
    if (node->type == type_text) {
      if (node->end > node->start) {
        InsertNodeAtEnd(element, node);
      } else {
        FreeNode(node);
      }
      continue;
    }
    if (InsertMisc(element, node)) continue;
    if (node->type == type_end) {
      if (endsElement(node, element)) {
        FreeNode(node);
        element->closed = 1;
        return;
      }
      if (endsAncestor(node, element)) {
        // The token goes back so that the parsers further up the recursion can read it and close
        // the right ancestor.
        UngetToken(lexer);
        return;
      }
      Discard(lexer, element, node);
      continue;
    }
    // In HTML a self-closed known element counts as empty, except the model_html ones, which must
    // not turn up again deep in the tree. An unknown self-closed tag is dropped.
    const bool empty = (ModelOf(node) & model_empty) != 0 ||
                       (node->type == type_startend && node->tag != nullptr && !(ModelOf(node) & model_html));
    if (IsElement(node) && empty) {
      InsertNodeAtEnd(element, node);
      continue;
    }
    Discard(lexer, element, node);
  }
}

// Turns the parser constant from a tag definition into a call of the function with the same name
// in namespace content. A new constant needs a case here, or its elements read no content.
void run(_lexer* lexer, _node* element, int mode, content_parser parser) {
  switch (parser) {
    case ParseHTML: content::ParseHTML(lexer, element, mode); break;
    case ParseHead: content::ParseHead(lexer, element, mode); break;
    case ParseTitle: content::ParseTitle(lexer, element, mode); break;
    case ParseScript: content::ParseScript(lexer, element, mode); break;
    case ParseBody: content::ParseBody(lexer, element, mode); break;
    case ParseFrameSet: content::ParseFrameSet(lexer, element, mode); break;
    case ParseInline: content::ParseInline(lexer, element, mode); break;
    case ParseList: content::ParseList(lexer, element, mode); break;
    case ParseDefList: content::ParseDefList(lexer, element, mode); break;
    case ParsePre: content::ParsePre(lexer, element, mode); break;
    case ParseBlock: content::ParseBlock(lexer, element, mode); break;
    case ParseTableTag: content::ParseTableTag(lexer, element, mode); break;
    case ParseColGroup: content::ParseColGroup(lexer, element, mode); break;
    case ParseRowGroup: content::ParseRowGroup(lexer, element, mode); break;
    case ParseRow: content::ParseRow(lexer, element, mode); break;
    case ParseNoFrames: content::ParseNoFrames(lexer, element, mode); break;
    case ParseSelect: content::ParseSelect(lexer, element, mode); break;
    case ParseText: content::ParseText(lexer, element, mode); break;
    case ParseOptGroup: content::ParseOptGroup(lexer, element, mode); break;
    case ParseXMLElement: content::ParseXMLElement(lexer, element, mode); break;
    case parser_none: break;
  }
}

/* The html element above an element, or NULL. */
_node* htmlAbove(_node* element) {
  // The search begins with the element itself, so passing the html element returns it.
  for (_node* n = element; n != nullptr; n = n->parent) {
    if (Has(n, tag_html)) return n;
  }
  return nullptr;
}

/* Infers an element named like the tag; NULL when it cannot be made. */
_node* infer(_lexer* lexer, _tagdef* tag, const char* name) { return InferredTag(lexer, NameOf(tag, name)); }

/* Elements made from html, head and body tags always read content. */
void asStart(_node* node) {
  if (node->type == type_startend) node->type = type_start;
}

}  // namespace

namespace treebuild {

void Descend(_lexer* lexer, _node* element, int mode, content_parser parser) {
  if (parser == parser_none) return;
  // Elements inserted as parents (a heading split around a block) deepen
  // the tree without deepening the recursion: the cap counts both.
  if (lexer->parse_depth >= QX_CLEANER_MAX_DEPTH || TreeDepth(element, QX_CLEANER_MAX_DEPTH) >= QX_CLEANER_MAX_DEPTH) {
    // The element itself keeps its place in the tree; only what it contains is read flat.
    // parse_depth is not raised, since parseFlat never descends.
    parseFlat(lexer, element, mode);
    return;
  }
  // parse_depth counts the content parsers now running. The parsers must return normally for the
  // count to come back down, and nothing may leave between these two steps.
  ++lexer->parse_depth;
  run(lexer, element, mode, parser);
  --lexer->parse_depth;
  // Copies re-opened for content the element ended before reading belong
  // to no one else: its parent would meet inline tags it never asked for.
  lexer->reopen_next = nullptr;
}

// Parses an element that was inferred to hold a token just pushed back, and makes sure the
// caller's loop moves on. If ParseNoFrames infers a body for a token and the body hands the same
// token back unread, the loop would infer another body for it without end.
void ParseInferred(_lexer* lexer, _node* element, int mode) {
  // Remembered only for comparison; the lexer still owns the token while it is pushed back.
  _node* pending = lexer->token_pushed ? lexer->token : nullptr;
  const uint64_t read = charsRead(lexer);
  ParseTag(lexer, element, mode);  // the element may be gone afterwards
  // All the tests are needed: the token must be pushed back again, be the same node, and no
  // character may have been read since. A node's address could be reused for a later token, so the
  // pointer alone would not prove that nothing happened.
  if (pending != nullptr && lexer->token_pushed && lexer->token == pending && charsRead(lexer) == read) {
    // The lexer lets go of the token before it is freed, so that the next GetToken cannot return a
    // freed node.
    lexer->token_pushed = 0;
    lexer->token = nullptr;
    ReportWarning(lexer, nullptr, pending, 3);
    FreeNode(pending);
  }
}

// Used where a token was pushed back for an element that then could not be made. It frees the
// token, so nobody may still hold it; with nothing pushed back it does nothing.
void DropPushedToken(_lexer* lexer) {
  if (!lexer->token_pushed) return;
  FreeNode(lexer->token);
  lexer->token = nullptr;
  lexer->token_pushed = 0;
}

// Takes over the node: it must not be linked into the tree, and callers may not use it afterwards.
// The report comes first because it reads the node.
void Discard(_lexer* lexer, _node* element, _node* node) {
  ReportWarning(lexer, element, node, 3);
  FreeNode(node);
}

bool IsWhiteText(_lexer* lexer, const _node* node) {
  if (node->type != type_text || lexer->text == nullptr) return false;
  // Empty text counts as white too, which is why ParseBody also checks the length when it looks
  // for a real space.
  if (node->end <= node->start) return true;
  // Only a single space matches: offsets 10 to 11 holding a space do, a run of two spaces does
  // not.
  return node->end == node->start + 1 && lexer->text[node->start] == ' ';
}

}  // namespace treebuild

/* ---- Shared helpers ---- */

void ParseTag(_lexer* lexer, _node* node, int mode) {
  // Accepts NULL, so a caller may pass on a failed inference unchecked.
  if (node == nullptr) return;
  const unsigned model = ModelOf(node);
  // An element with an empty model has no content to read, so no token is taken for it.
  if (model & model_empty) {
    lexer->after_white = 0;
    return;
  }
  // A space trimmed from the end of earlier text is owed only to inline content that follows; at
  // any other element it would be out of place.
  if (!(model & model_inline)) lexer->space_owed = 0;
  // A self-closed tag reads no content, so what follows it becomes its sibling.
  if (node->tag != nullptr && node->tag->parser != parser_none && node->type != type_startend)
    Descend(lexer, node, mode, node->tag->parser);
}

// Returns 1 when the node now belongs to the tree and 0 when the caller still has to deal with it.
// Text, doctypes, start tags and end tags all give 0.
int InsertMisc(_node* element, _node* node) {
  switch (node->type) {
    case type_comment:
    case type_pi:
    case type_cdata:
    case type_section:
    case type_asp:
    case type_jste:
    case type_php:
      InsertNodeAtEnd(element, node);
      return 1;
    default:
      return 0;
  }
}

/* Without a head to take it, the element is dropped and counted. */
void MoveToHead(_lexer* lexer, _node* element, _node* node) {
  // End tags and other non-elements have nothing to move.
  if (!IsElement(node)) {
    Discard(lexer, element, node);
    return;
  }
  ReportWarning(lexer, element, node, 6);
  _node* html = htmlAbove(element);
  _node* head = nullptr;
  // Only direct children of html are searched, and the first head wins.
  for (_node* n = html != nullptr ? html->first_child : nullptr; n != nullptr && head == nullptr; n = n->next) {
    if (Has(n, tag_head)) head = n;
  }
  if (head == nullptr) {
    Discard(lexer, element, node);
    return;
  }
  // Linked before its content is read, so the parser finds the right ancestors. The content still
  // comes from the current place in the input, although the node now hangs in the head.
  InsertNodeAtEnd(head, node);
  if (node->tag != nullptr && node->tag->parser != parser_none) ParseTag(lexer, node, mode_ignore_white);
}

void InsertDocType(_lexer* lexer, _node* element, _node* doctype) {
  ReportWarning(lexer, element, doctype, 29);
  _node* html = htmlAbove(element);
  // Without an html element that is linked under a parent there is no place in front of it, so the
  // doctype is freed.
  if (html == nullptr || html->parent == nullptr) {
    FreeNode(doctype);
    return;
  }
  InsertNodeBeforeElement(html, doctype);
}

int DescendantOf(_node* element, _tagdef* tag) {
  // Nodes without a definition, such as the root, have a NULL tag; without this test a NULL
  // argument would match them.
  if (tag == nullptr) return 0;
  // The element itself is not tested, only what lies above it.
  for (_node* p = element->parent; p != nullptr; p = p->parent) {
    if (p->tag == tag) return 1;
  }
  return 0;
}

// Turns a node into another element in place, keeping its position in the tree. With a NULL tag
// the node stays as it was.
void CoerceNode(_lexer* lexer, _node* node, _tagdef* tag) {
  if (tag == nullptr) return;
  // A local node that serves only to show the new tag in the report; it is never linked or freed.
  _node shown{};
  shown.type = type_start;
  shown.name = tag->name;
  shown.tag = tag;
  ReportWarning(lexer, node, &shown, 15);
  // Must come before RenameNode, which replaces the tag. A second coercion overwrites the first,
  // so only the latest former tag is remembered.
  node->coerced_from = node->tag;
  RenameNode(node, tag);
  // The node may have been an end tag: ParseBody passes the end tag of a paragraph here and then
  // inserts the result as a br element.
  node->type = type_start;
  node->implicit = 1;
}

int CanPrune(_node* element) {
  // Text passes whatever its length, so callers must hand over only text that is already empty.
  if (element->type == type_text) return 1;
  if (element->first_child != nullptr) return 0;
  _tagdef* tag = element->tag;
  if (tag == nullptr) return 0;
  // An anchor with any attribute may be a link or a target, so it stays even when empty.
  if (tag == tag_a && element->attributes != nullptr) return 0;
  if (tag == tag_p && !DropEmptyParas) return 0;
  // A span or font that is the only child of a div or p stays; with text beside it, the same empty
  // span can go.
  if ((tag == tag_span || tag == tag_font) && element->parent != nullptr &&
      (Has(element->parent, tag_div) || Has(element->parent, tag_p)) && element->parent->first_child == element &&
      element->parent->last_child == element)
    return 0;
  // Removing an empty cell would shift the cells after it into other columns.
  if (tag->model & model_cell) return 0;
  if (tag == tag_applet || tag == tag_object) return 0;
  // An id or name can be the target of a link or a script.
  if (GetAttrByName(element, "id") != nullptr || GetAttrByName(element, "name") != nullptr) return 0;
  return 1;
}

// The element may be gone on return, so callers must not touch it afterwards. Emptied text goes
// without a report.
void TrimEmptyElement(_lexer* lexer, _node* element) {
  if (CanPrune(element)) {
    if (element->type != type_text) ReportWarning(lexer, element, nullptr, 18);
    DiscardElement(element);
    return;
  }
  // Reached for a paragraph only when CanPrune refused it: DropEmptyParas is off, or it has an id
  // or name.
  if (Has(element, tag_p) && element->first_child == nullptr) {
    // An empty paragraph stands for two line breaks.
    CoerceNode(lexer, element, tag_br);
    // The second break needs a parent to be linked under; without one the coerced node stands
    // alone.
    if (element->parent == nullptr) return;
    _node* br = infer(lexer, tag_br, "br");
    if (br != nullptr) InsertNodeAfterElement(element, br);
  }
}

/* The space that begins text moves in front of an inline element; the
 * previous text takes it only when it ends where the space is, since any
 * other byte behind it belongs to someone else. */
void TrimInitialSpace(_lexer* lexer, _node* element, _node* text) {
  if (text == nullptr || text->type != type_text || text->start >= text->end || lexer->text == nullptr ||
      lexer->text[text->start] != ' ')
    return;
  // For "a" at offsets 0 to 1 followed by a b element whose text is " c" at 1 to 3, the first text
  // grows to 0 to 2 and the inner text becomes 2 to 3. The space then stands before the element.
  const unsigned model = ModelOf(element);
  _node* parent = element->parent;
  if ((model & model_inline) && !(model & model_field) && parent != nullptr) {
    const unsigned parent_model = ModelOf(parent);
    const bool first = parent->first_child == element;
    // As the first child of a block or a field, the element has nothing before it to be kept apart
    // from, so the space is simply dropped. In an inline parent it moves out in front of the
    // element instead.
    const bool stays = first && (!(parent_model & model_inline) || (parent_model & model_field));
    if (!stays) {
      _node* prev = element->prev;
      if (prev != nullptr && prev->type == type_text && prev->end > prev->start &&
          lexer->text[prev->end - 1] == ' ') {
        // the text before already ends in a space
      } else if (prev != nullptr && prev->type == type_text && prev->end == text->start) {
        ++prev->end;
      } else if (_node* space = NewNode()) {
        // Where the element's own span begins at the space, the byte already in the buffer serves
        // the new text node. Otherwise a fresh space is added at the end of the buffer.
        if (element->start == text->start) {
          space->start = text->start;
          space->end = text->start + 1;
        } else {
          space->start = lexer->text_size;
          AddByte(lexer, ' ');
          space->end = lexer->text_size;
        }
        InsertNodeBeforeElement(element, space);
      }
      // The space no longer belongs to the element, so its span starts one byte later, and the end
      // is pulled along if the span was empty.
      ++element->start;
      if (element->end < element->start) element->end = element->start;
    }
  }
  // Done on every path that gets here, whether the space was moved, merged or dropped.
  ++text->start;
}

/* A trailing space goes, or a no-break space: in a UTF-8 buffer its two
 * bytes C2 A0 (the byte A0 alone ends other letters, such as à); in raw
 * LMBCS only a space, since A0 is a letter there. */
void TrimTrailingSpace(_lexer* lexer, _node* element, _node* last, int keep) {
  if (last == nullptr || last->type != type_text || last->end <= last->start || lexer->text == nullptr) return;
  // Plain char may be signed, and then comparing a byte with 0xA0 would never succeed.
  const unsigned char* t = reinterpret_cast<const unsigned char*>(lexer->text);
  uint32_t width = 0;
  if (t[last->end - 1] == ' ') {
    width = 1;
  } else if (streamEncoding(lexer) != ENC_RAW && last->end - last->start >= 2 && t[last->end - 1] == 0xA0 &&
             t[last->end - 2] == 0xC2) {
    width = 2;
  }
  if (width == 0) return;
  if (Has(element, tag_td) || Has(element, tag_th)) {
    // A cell never loses its whole text: a lone no-break space has length 2 and width 2 and stays,
    // while "x " has length 2 and width 1 and becomes "x".
    if (last->end - last->start > width) last->end -= width;
  } else if (!Has(element, tag_br) && !keep) {
    last->end -= width;
    // The space leaves the element but is noted as owed to what follows; ParseTag clears the note
    // at an element that is not inline.
    lexer->space_owed = 1;
  }
  // The text held nothing but the space, so its node is removed and must not be used after this
  // call.
  if (last->end <= last->start) TrimEmptyElement(lexer, last);
}

// Trims one space at each end of the element's text. A nonzero keep leaves the trailing one in
// place, except in table cells, which ignore it.
void TrimSpaces(_lexer* lexer, _node* element, int keep) {
  _node* first = element->first_child;
  if ((Has(element, tag_span) || Has(element, tag_font)) && first != nullptr && first->type == type_text) {
    // In monospaced text, or on a styled background, the spaces at the edges are visible, so both
    // ends are left alone.
    _attval* face = GetAttrByName(element, "face");
    _attval* style = GetAttrByName(element, "style");
    if (face != nullptr && face->value != nullptr && wstrcasecmp(face->value, "monospace") == 0) return;
    if (style != nullptr && style->value != nullptr &&
        (strstr(style->value, "monospace") != nullptr || strstr(style->value, "background") != nullptr))
      return;
    TrimInitialSpace(lexer, element, first);
    _node* last = element->last_child;
    if (last != nullptr && last->type == type_text) TrimTrailingSpace(lexer, element, last, keep);
    return;
  }
  // Preformatted text keeps its leading space, while its trailing space is still trimmed below.
  if (first != nullptr && first->type == type_text && !Has(element, tag_pre)) TrimInitialSpace(lexer, element, first);
  // With a single text child this is the same node as first, already shortened at its front.
  _node* last = element->last_child;
  if (last != nullptr && last->type == type_text) TrimTrailingSpace(lexer, element, last, keep);
}

int XMLPreserveWhiteSpace(_node* element) {
  // An xml:space attribute decides alone: any value but "preserve" gives 0, even on a pre element.
  for (_attval* a = element->attributes; a != nullptr; a = a->next) {
    if (a->name != nullptr && wstrcmp(a->name, "xml:space") == 0)
      return a->value != nullptr && wstrcmp(a->value, "preserve") == 0;
  }
  const char* name = element->name;
  if (name == nullptr) return 0;
  // Names are compared only where their first letters agree: the printer
  // asks this of every element.
  const int first = ToLower(*reinterpret_cast<const signed char*>(name));
  if ((first == 'p' && wstrcasecmp(name, "pre") == 0) ||
      (first == 's' && (wstrcasecmp(name, "script") == 0 || wstrcasecmp(name, "style") == 0)))
    return 1;
  if (FindParser(element) == ParsePre) return 1;
  return first == 'x' && wstrcasecmp(name, "xsl:text") == 0;
}

/* ---- Documents ---- */

namespace {

/* A node's coerced_from serves the parse's end tags only; once the tree is
 * whole its room is the import's (cd_record). */
_node* forgetCoercions(_node* root) {
  // Walks the tree in document order without recursion, using the parent links, so depth costs no
  // stack. A NULL root passes straight through.
  for (_node* n = root; n != nullptr;) {
    n->coerced_from = nullptr;
    if (n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    while (n != nullptr && n != root && n->next == nullptr) n = n->parent;
    // The climb has stopped at a node with a next sibling or back at the root; the root ends the
    // walk, so its own siblings are never visited.
    n = n != nullptr && n != root ? n->next : nullptr;
  }
  return root;
}

// Reads tokens only up to the first one that belongs in html, then leaves the rest to ParseHTML.
// Input with no such token gives a root without an html element.
_node* parseDocument(_lexer* lexer) {
  NodePoolScope pooled(lexer);
  _node* root = NewNode();
  if (root == nullptr) return nullptr;
  root->type = type_root;
  _node* doctype = nullptr;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (InsertMisc(root, node)) continue;
    if (node->type == type_doctype) {
      // Only the first doctype is kept; later ones are reported and dropped.
      if (doctype == nullptr) {
        InsertNodeAtEnd(root, node);
        doctype = node;
      } else {
        Discard(lexer, root, node);
      }
      continue;
    }
    if (node->type == type_end) {
      Discard(lexer, root, node);
      continue;
    }
    _node* html = node;
    if (IsElement(node) && Has(node, tag_html)) {
      // A self-closed html tag must still take the whole document as its content.
      asStart(html);
    } else {
      // Any other token, text included, goes back to become the first content of an inferred html
      // element.
      UngetToken(lexer);
      html = infer(lexer, tag_html, "html");
      if (html == nullptr) {
        DropPushedToken(lexer);
        break;
      }
    }
    // Linked before the descent, because searches such as htmlAbove and DescendantOf follow the
    // parent links while content is being read.
    InsertNodeAtEnd(root, html);
    Descend(lexer, html, mode_ignore_white, ParseHTML);
    break;
  }
  return root;
}

}  // namespace

_node* ParseDocument(_lexer* lexer) { return forgetCoercions(parseDocument(lexer)); }

_node* ParseXMLDocument(_lexer* lexer) {
  NodePoolScope pooled(lexer);
  // Set before the first token is read, since it decides how end tags are matched; ParseHTML sets
  // it back to 0.
  XmlTags = 1;
  _node* root = NewNode();
  if (root == nullptr) return nullptr;
  root->type = type_root;
  _node* doctype = nullptr;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    // No element is open at this level, so an end tag here has nothing to close.
    if (node->type == type_end) {
      ReportWarning(lexer, nullptr, node, 8);
      FreeNode(node);
      continue;
    }
    if (InsertMisc(root, node)) continue;
    if (node->type == type_doctype) {
      if (doctype == nullptr) {
        InsertNodeAtEnd(root, node);
        doctype = node;
      } else {
        Discard(lexer, root, node);
      }
      continue;
    }
    if (node->type == type_start) {
      InsertNodeAtEnd(root, node);
      // XML elements all share one parser, so it is named directly instead of being taken from the
      // tag. The loop goes on afterwards, and further top-level elements are kept too.
      Descend(lexer, node, mode_ignore_white, ParseXMLElement);
      continue;
    }
    // An empty element at the top (a document "<a/>") is kept too.
    if (node->type == type_startend) {
      InsertNodeAtEnd(root, node);
      continue;
    }
    // What is left, such as text outside the elements, is dropped without a report.
    FreeNode(node);
  }
  if (doctype != nullptr && !CheckDocTypeKeyWords(lexer, doctype)) ReportWarning(lexer, doctype, nullptr, 32);
  if (XmlPi) FixXMLPI(lexer, root);
  return forgetCoercions(root);
}

namespace content {

void ParseXMLElement(_lexer* lexer, _node* element, int mode) {
  if (element->name != nullptr && wstrcasecmp(element->name, "xsl:text") == 0) return;
  // The mode is passed down to child elements, so preserved white space holds for the whole
  // subtree.
  if (XMLPreserveWhiteSpace(element)) mode = mode_pre;
  while (_node* node = GetToken(lexer, mode)) {
    if (node->type == type_end) {
      // Only an exact match of names closes the element; any other end tag is reported and
      // dropped, and reading goes on.
      if (node->name != nullptr && element->name != nullptr && wstrcmp(node->name, element->name) == 0) {
        FreeNode(node);
        element->closed = 1;
        break;
      }
      ReportError(lexer, element, node, 8);
      FreeNode(node);
      continue;
    }
    InsertNodeAtEnd(element, node);
    // The leading :: picks the parser constant; without it the name would mean the function in
    // this namespace.
    if (node->type == type_start) Descend(lexer, node, mode, ::ParseXMLElement);
  }
  if (mode == mode_pre) return;
  _node* first = element->first_child;
  if (first != nullptr && first->type == type_text && first->end > first->start && lexer->text[first->start] == ' ') {
    ++first->start;
    if (first->start >= first->end) DiscardElement(first);
  }
  // Looked up again because the leading trim may have removed the node, which can be the only
  // child.
  _node* last = element->last_child;
  if (last != nullptr && last->type == type_text && last->end > last->start && lexer->text[last->end - 1] == ' ') {
    --last->end;
    if (last->start >= last->end) DiscardElement(last);
  }
}

void ParseHTML(_lexer* lexer, _node* html, int) {
  // These flags are global and may still hold values from an earlier document.
  XmlTags = 0;
  SeenBodyEndTag = 0;
  _node* head = nullptr;
  for (;;) {
    _node* node = GetToken(lexer, mode_ignore_white);
    if (node == nullptr) break;
    // Any head tag is taken, even an end tag or a self-closed one, and is turned into a start tag
    // so that the head reads content.
    if (Has(node, tag_head) && node->type != type_text) {
      head = node;
      head->type = type_start;
      break;
    }
    if (Has(node, tag_html) && node->type == type_end) {
      Discard(lexer, html, node);
      continue;
    }
    if (InsertMisc(html, node)) continue;
    // The first token that is neither head nor misc goes back, so ParseHead can judge whether it
    // belongs to the head.
    UngetToken(lexer);
    break;
  }
  if (head == nullptr) head = infer(lexer, tag_head, "head");
  if (head == nullptr) {
    DropPushedToken(lexer);
    return;
  }
  // The head must be linked under html before anything is parsed, or MoveToHead would not find it
  // and would drop its elements.
  InsertNodeAtEnd(html, head);
  Descend(lexer, head, mode_ignore_white, ::ParseHead);

  _node* frameset = nullptr;
  _node* noframes = nullptr;
  _node* body = nullptr;
  // Leaves by break once a body is chosen. With a frameset, body content goes into its noframes
  // element instead and the loop runs to the end of the input.
  for (;;) {
    _node* node = GetToken(lexer, mode_ignore_white);
    // Input that ends here leaves the document without a body.
    if (node == nullptr) return;
    if (Has(node, tag_html)) {
      if (node->type != type_start && frameset == nullptr) ReportWarning(lexer, html, node, 3);
      FreeNode(node);
      continue;
    }
    if (InsertMisc(html, node)) continue;
    if (Has(node, tag_body)) {
      if (node->type == type_end) {
        Discard(lexer, html, node);
        continue;
      }
      if (frameset == nullptr) {
        body = node;
        asStart(body);
        break;
      }
      // In a frames document the body tag goes back, so that the noframes parser reads it as its
      // own content.
      UngetToken(lexer);
      if (noframes == nullptr) {
        noframes = infer(lexer, tag_noframes, "noframes");
        if (noframes == nullptr) {
          DropPushedToken(lexer);
          return;
        }
        InsertNodeAtEnd(frameset, noframes);
        ReportWarning(lexer, html, noframes, 10);
      }
      ParseInferred(lexer, noframes, mode_ignore_white);
      continue;
    }
    if (Has(node, tag_frameset)) {
      if (node->type == type_end) {
        Discard(lexer, html, node);
        continue;
      }
      if (frameset != nullptr) ReportError(lexer, html, node, 13);
      // A further frameset is reported but kept, and becomes the one that later content is
      // attached to.
      frameset = node;
      InsertNodeAtEnd(html, frameset);
      ParseTag(lexer, frameset, mode_ignore_white);
      // Searching backwards from the last child finds the latest noframes, so content after the
      // frameset joins it instead of a new one.
      for (_node* n = frameset->last_child; n != nullptr; n = n->prev) {
        if (Has(n, tag_noframes)) {
          noframes = n;
          break;
        }
      }
      continue;
    }
    if (Has(node, tag_noframes)) {
      if (node->type == type_end) {
        Discard(lexer, html, node);
        continue;
      }
      if (frameset != nullptr) {
        // One noframes element collects everything: a further tag is freed and its content is
        // added to the element already there.
        if (noframes != nullptr) {
          FreeNode(node);
        } else {
          noframes = node;
          InsertNodeAtEnd(frameset, noframes);
        }
        ParseTag(lexer, noframes, mode_ignore_white);
        continue;
      }
      Discard(lexer, html, node);
      // Without frames the noframes tag means nothing, so it is dropped and its content is read as
      // ordinary body content.
      body = infer(lexer, tag_body, "body");
      break;
    }
    if (IsElement(node) && (ModelOf(node) & model_head)) {
      MoveToHead(lexer, html, node);
      continue;
    }
    // From here on the lexer owns the token again; the report below may still read it because
    // nothing has fetched or freed it yet.
    UngetToken(lexer);
    if (frameset != nullptr) {
      if (noframes != nullptr) {
        ReportWarning(lexer, html, node, 21);
      } else {
        noframes = infer(lexer, tag_noframes, "noframes");
        if (noframes == nullptr) {
          DropPushedToken(lexer);
          return;
        }
        InsertNodeAtEnd(frameset, noframes);
      }
      ParseInferred(lexer, noframes, mode_ignore_white);
      continue;
    }
    body = infer(lexer, tag_body, "body");
    break;
  }
  // Reached when a body was needed but could not be inferred; a token still waiting for it is
  // freed.
  if (body == nullptr) {
    DropPushedToken(lexer);
    return;
  }
  InsertNodeAtEnd(html, body);
  Descend(lexer, body, mode_ignore_white, ::ParseBody);
}

void ParseHead(_lexer* lexer, _node* head, int) {
  int titles = 0, bases = 0;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, head)) {
      FreeNode(node);
      head->closed = 1;
      break;
    }
    // Text cannot stand in the head, so it ends the head and goes back to start the body.
    if (node->type == type_text) {
      UngetToken(lexer);
      break;
    }
    if (InsertMisc(head, node)) continue;
    if (node->type == type_doctype) {
      InsertDocType(lexer, head, node);
      continue;
    }
    if (node->tag == nullptr) {
      Discard(lexer, head, node);
      continue;
    }
    // A known tag that is not head content ends the head even without an end tag: a paragraph goes
    // back and ParseHTML builds the body for it.
    if (!(node->tag->model & model_head)) {
      UngetToken(lexer);
      break;
    }
    if (IsElement(node)) {
      // The count rises only for title tags, thanks to the order of the tests. Extra titles are
      // reported but still inserted.
      if (Has(node, tag_title) && titles++ > 0) ReportWarning(lexer, head, node, 33);
      if (Has(node, tag_base) && bases++ > 0) ReportWarning(lexer, head, node, 33);
      InsertNodeAtEnd(head, node);
      ParseTag(lexer, node, mode_ignore_white);
      continue;
    }
    Discard(lexer, head, node);
  }
  // The head always gets a title if one can be made; an inferred one is empty and comes last.
  if (titles == 0) {
    ReportWarning(lexer, head, nullptr, 12);
    if (_node* title = infer(lexer, tag_title, "title")) InsertNodeAtEnd(head, title);
  }
}

void ParseTitle(_lexer* lexer, _node* title, int) {
  while (_node* node = GetToken(lexer, mode_rcdata)) {
    if (IsEndOf(node, title)) {
      FreeNode(node);
      title->closed = 1;
      TrimSpaces(lexer, title, 0);
      return;
    }
    if (node->type == type_text) {
      // Only the first text loses its leading space; a space in later text separates it from what
      // came before.
      if (title->first_child == nullptr && node->end > node->start && lexer->text[node->start] == ' ') ++node->start;
      if (node->start >= node->end) {
        FreeNode(node);
        continue;
      }
      InsertNodeAtEnd(title, node);
      continue;
    }
    if (InsertMisc(title, node)) continue;
    // A known tag means the title was never closed. The tag goes back to the head, and the
    // trailing space is kept if the tag is a line break.
    if (node->tag != nullptr) {
      ReportWarning(lexer, title, node, 2);
      UngetToken(lexer);
      TrimSpaces(lexer, title, Has(node, tag_br));
      return;
    }
    Discard(lexer, title, node);
  }
  ReportWarning(lexer, title, nullptr, 1);
}

void ParseScript(_lexer* lexer, _node* element, int) {
  // The content comes as one raw node, so markup inside it is not parsed; NULL means there is
  // nothing to insert.
  _node* node = GetCDATA(lexer, element);
  if (node != nullptr) InsertNodeAtEnd(element, node);
}

void ParseBody(_lexer* lexer, _node* body, int) {
  // The mode switches between dropping white space, at the start and after blocks, and mixed,
  // after text or inline elements, where a space separates words.
  int mode = mode_ignore_white;
  // True at the start and after each block: the next text or inline element first asks InlineDup
  // whether open inline elements must be repeated.
  bool check_stack = true;
  const bool in_noframes = body->parent != nullptr && Has(body->parent, tag_noframes);
  while (_node* node = GetToken(lexer, mode)) {
    if (IsEndOf(node, body)) {
      body->closed = 1;
      TrimSpaces(lexer, body, 0);
      FreeNode(node);
      SeenBodyEndTag = 1;
      // Only inside noframes does the end tag end the body. Elsewhere reading goes on, and content
      // after the end tag still lands in the body.
      if (in_noframes) return;
      mode = mode_ignore_white;
      continue;
    }
    if (Has(node, tag_noframes) && node->type == type_start) {
      InsertNodeAtEnd(body, node);
      Descend(lexer, node, mode, ::ParseBlock);
      continue;
    }
    // These tags belong to the frames around the body, so they go back for ParseNoFrames to
    // handle.
    if (in_noframes && ((Has(node, tag_noframes) && node->type == type_end) || Has(node, tag_frame) ||
                        Has(node, tag_frameset))) {
      TrimSpaces(lexer, body, 0);
      UngetToken(lexer);
      return;
    }
    if (Has(node, tag_html)) {
      if (IsElement(node)) ReportWarning(lexer, body, node, 3);
      FreeNode(node);
      continue;
    }
    if (InsertMisc(body, node)) continue;
    const bool lone_space = IsWhiteText(lexer, node) && node->end > node->start;
    // A lone space after the end tag is harmless and leaves the state at 1, so the first real
    // content still gets the warning.
    if (SeenBodyEndTag == 1 && !lone_space) {
      ReportWarning(lexer, body, node, 22);
      SeenBodyEndTag = 2;
    }
    if (node->type == type_text) {
      if (lone_space && mode == mode_ignore_white) {
        FreeNode(node);
        continue;
      }
      if (EncloseBodyText && !lone_space) {
        // The text goes back so that the inferred paragraph reads it, along with the inline
        // content that follows.
        UngetToken(lexer);
        _node* p = infer(lexer, tag_p, "p");
        if (p == nullptr) {
          DropPushedToken(lexer);
          return;
        }
        InsertNodeAtEnd(body, p);
        ParseInferred(lexer, p, mode);
        mode = mode_mixed;
        continue;
      }
      // versions is a mask of the HTML versions still possible; bare text in the body rules out
      // these two.
      lexer->versions &= ~(vers_html20 | vers_html40_strict);
      if (check_stack) {
        check_stack = false;
        // A result above 0 means the token will come round again after the repeated elements, so
        // it must be neither inserted nor freed here.
        if (InlineDup(lexer, node) > 0) continue;
      }
      InsertNodeAtEnd(body, node);
      mode = mode_mixed;
      continue;
    }
    if (node->type == type_doctype) {
      InsertDocType(lexer, body, node);
      continue;
    }
    if (node->tag == nullptr || Has(node, tag_param)) {
      Discard(lexer, body, node);
      continue;
    }
    lexer->blocks_close = 0;
    unsigned model = node->tag->model;
    // Handles tags that are neither block nor inline: they are merged, moved to the head, wrapped
    // in an inferred parent or dropped.
    if (!(model & (model_block | model_inline))) {
      if (!(model & model_head)) ReportWarning(lexer, body, node, 6);
      if (model & model_html) {
        // A real body tag after an inferred body hands over its attributes. Clearing the pointer
        // keeps FreeNode from releasing what the body now owns.
        if (Has(node, tag_body) && node->type == type_start && body->implicit && body->attributes == nullptr) {
          body->attributes = node->attributes;
          node->attributes = nullptr;
        }
        FreeNode(node);
        continue;
      }
      if (model & model_head) {
        MoveToHead(lexer, body, node);
        continue;
      }
      _node* made = nullptr;
      if (model & model_list) {
        // The tag goes back first, so the inferred parent reads it as its own first child: a stray
        // li ends up inside a ul, and a stray td inside a table.
        UngetToken(lexer);
        made = infer(lexer, tag_ul, "ul");
        if (made != nullptr) AddClass(made, "noindent");
      } else if (model & model_deflist) {
        UngetToken(lexer);
        made = infer(lexer, tag_dl, "dl");
      } else if (model & (model_table | model_rowgroup | model_cell)) {
        UngetToken(lexer);
        made = infer(lexer, tag_table, "table");
      } else if (model & model_field) {
        FreeNode(node);
        continue;
      } else if (in_noframes) {
        UngetToken(lexer);
        return;
      } else {
        // A stray frame would end the body and lose all that follows.
        FreeNode(node);
        continue;
      }
      if (made == nullptr) {
        DropPushedToken(lexer);
        return;
      }
      lexer->blocks_close = 1;
      check_stack = true;
      mode = mode_ignore_white;
      ReportWarning(lexer, body, made, 10);
      InsertNodeAtEnd(body, made);
      ParseInferred(lexer, made, mode);
      continue;
    }
    if (node->type == type_end) {
      // An end tag for br is taken as a line break, while one for p with no open paragraph becomes
      // two.
      if (Has(node, tag_br)) {
        node->type = type_start;
      } else if (Has(node, tag_p)) {
        CoerceNode(lexer, node, tag_br);
        InsertNodeAtEnd(body, node);
        _node* br = infer(lexer, tag_br, "br");
        if (br == nullptr) continue;
        ReportWarning(lexer, body, br, 10);
        InsertNodeAtEnd(body, br);
        continue;
      } else {
        // The end tag also takes its element off the inline stack, or the element would be
        // repeated in later blocks.
        if (model & model_inline) PopInline(lexer, node);
        Discard(lexer, body, node);
        continue;
      }
    }
    if (!IsElement(node)) {
      Discard(lexer, body, node);
      continue;
    }
    if ((model & model_block) || (model & model_mixed)) {
      check_stack = true;
      mode = mode_ignore_white;
    } else {
      // An image rules out only HTML 4.0 strict, since HTML 2.0 allows it directly in the body;
      // other inline elements rule out both.
      lexer->versions &= Has(node, tag_img) ? ~vers_html40_strict : ~(vers_html20 | vers_html40_strict);
      // An implicit element does not ask for repeats itself; the flag stays set for the next real
      // inline content.
      if (check_stack && !node->implicit) {
        check_stack = false;
        if (InlineDup(lexer, node) > 0) continue;
      }
      mode = mode_mixed;
    }
    if (node->implicit) ReportWarning(lexer, body, node, 10);
    InsertNodeAtEnd(body, node);
    ParseTag(lexer, node, mode);
  }
}

void ParseFrameSet(_lexer* lexer, _node* frameset, int) {
  lexer->access_problems |= 0x10;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, frameset)) {
      FreeNode(node);
      frameset->closed = 1;
      TrimSpaces(lexer, frameset, 0);
      return;
    }
    if (InsertMisc(frameset, node)) continue;
    // Text has no tag either, so it is dropped here together with unknown tags.
    if (node->tag == nullptr) {
      Discard(lexer, frameset, node);
      continue;
    }
    if (IsElement(node) && (node->tag->model & model_head)) {
      MoveToHead(lexer, frameset, node);
      continue;
    }
    if (Has(node, tag_body)) {
      // The body tag goes back and is read by the inferred noframes, which can hold a body where a
      // frameset cannot.
      UngetToken(lexer);
      _node* noframes = infer(lexer, tag_noframes, "noframes");
      if (noframes == nullptr) {
        DropPushedToken(lexer);
        return;
      }
      ReportWarning(lexer, frameset, noframes, 10);
      InsertNodeAtEnd(frameset, noframes);
      lexer->blocks_close = 0;
      ParseInferred(lexer, noframes, mode_mixed);
      continue;
    }
    if (node->type == type_start && (node->tag->model & model_frames)) {
      InsertNodeAtEnd(frameset, node);
      lexer->blocks_close = 0;
      ParseTag(lexer, node, mode_mixed);
      continue;
    }
    // Self-closed frames are inserted as they are, with no content to read.
    if (node->type == type_startend && (node->tag->model & model_frames)) {
      InsertNodeAtEnd(frameset, node);
      continue;
    }
    Discard(lexer, frameset, node);
  }
  // The input ended before the end tag was found.
  ReportWarning(lexer, frameset, nullptr, 1);
}

void ParseNoFrames(_lexer* lexer, _node* noframes, int) {
  lexer->access_problems |= 0x20;
  while (_node* node = GetToken(lexer, mode_ignore_white)) {
    if (IsEndOf(node, noframes)) {
      FreeNode(node);
      noframes->closed = 1;
      TrimSpaces(lexer, noframes, 0);
      return;
    }
    if (Has(node, tag_frame) || Has(node, tag_frameset)) {
      ReportWarning(lexer, noframes, node, 2);
      TrimSpaces(lexer, noframes, 0);
      // The frame goes back to the parser above, since it belongs beside the noframes element and
      // not in it.
      UngetToken(lexer);
      return;
    }
    if (Has(node, tag_html)) {
      if (IsElement(node)) ReportWarning(lexer, noframes, node, 3);
      FreeNode(node);
      continue;
    }
    if (InsertMisc(noframes, node)) continue;
    if (Has(node, tag_body) && node->type == type_start) {
      InsertNodeAtEnd(noframes, node);
      ParseTag(lexer, node, mode_ignore_white);
      continue;
    }
    // Any other text or known tag needs a body around it. If that body ends early, the loop may
    // infer another for what follows, and ParseInferred drops a token that no body will take.
    if (node->type == type_text || node->tag != nullptr) {
      UngetToken(lexer);
      _node* body = infer(lexer, tag_body, "body");
      if (body == nullptr) {
        DropPushedToken(lexer);
        return;
      }
      if (XmlOut) ReportWarning(lexer, noframes, body, 10);
      InsertNodeAtEnd(noframes, body);
      ParseInferred(lexer, body, mode_ignore_white);
      continue;
    }
    Discard(lexer, noframes, node);
  }
  ReportWarning(lexer, noframes, nullptr, 1);
}

}  // namespace content
