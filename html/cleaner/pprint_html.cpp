/*
 * The HTML printer, with block and inline layout, and the slide show that
 * prints a document as one file per h2 section.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/session/output_files.h"
#include "html/cleaner/pprint_internal.h"

using pprint::AddString;
using pprint::Has;
using pprint::ModelOf;

namespace {

// Prints a node tree as HTML by recursion: printHTML picks the empty, preformatted, inline or
// block routine from a node's type and model, and those that print children call printHTML again.
// PPrintTree prints a whole tree. CreateSlides runs it once per slide over the same tree, and for
// the body PPrintSlide then prints one section only. Slide number, total and next node to print
// are shared in file-wide variables, so slides must be made in ascending order, one run at a time.
int slide = 0;
int count = 0;
_node* slidecontent = nullptr;

void printHTML(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node);

// Returns 1 if the content goes on deeper lines of its own. With SmartIndent, a model_noindent
// node that has children is judged by them alone: one direct child with model_block gives 1, none
// gives 0. A node with a null tag has model 0 and gets 1, like a block.
int ShouldIndent(_node* node) {
  if (!IndentContent) return 0;
  const unsigned model = ModelOf(node);
  if (SmartIndent) {
    if (node->first_child != nullptr && (model & model_noindent)) {
      for (_node* c = node->first_child; c != nullptr; c = c->next) {
        if (ModelOf(c) & model_block) return 1;
      }
      return 0;
    }
    if ((model & model_heading) || Has(node, tag_p) || Has(node, tag_title)) return 0;
  }
  if ((model & (model_field | model_object)) || Has(node, tag_map)) return 1;
  return !(model & model_inline);
}

void printHr(_outstream* stream, unsigned indent) {
  PCondFlushLine(stream, indent);
  AddString(XmlOut ? "<hr />" : "<hr>");
  PCondFlushLine(stream, indent);
}

// Slide 2 of 3 gets previous, start and next; slide 1 gets only next. The last slide has no next,
// so its start link goes without the separator.
void PrintNavBar(_outstream* stream, unsigned indent) {
  char text[96];
  PCondFlushLine(stream, indent);
  AddString("<center><small>");
  if (slide > 1) {
    snprintf(text, sizeof text, "<a href=\"slide%d.html\">previous</a> | ", slide - 1);
    AddString(text);
    PCondFlushLine(stream, indent);
    AddString(slide < count ? "<a href=\"slide1.html\">start</a> | " : "<a href=\"slide1.html\">start</a>");
    PCondFlushLine(stream, indent);
  }
  if (slide < count) {
    snprintf(text, sizeof text, "<a href=\"slide%d.html\">next</a>", slide + 1);
    AddString(text);
  }
  AddString("</small></center>");
  PCondFlushLine(stream, indent);
}

void PPrintSlide(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer) {
  char text[96];
  snprintf(text, sizeof text, "<div onclick=\"document.location='slide%d.html'\">", slide < count ? slide + 1 : 1);
  AddString(text);
  PCondFlushLine(stream, indent);
  _node* content = slidecontent;
  // The opening h2 must be printed and stepped over here, because the loop below stops at an h2
  // and would never get past it.
  if (Has(content, tag_h2)) {
    PrintNavBar(stream, indent);
    printHr(stream, indent);
    printHTML(stream, mode, indent, lexer, content);
    content = content->next;
  }
  while (content != nullptr && !Has(content, tag_h2)) {
    printHTML(stream, mode, indent, lexer, content);
    content = content->next;
  }
  slidecontent = content;
  PCondFlushLine(stream, indent);
  AddString("<br clear=\"all\">");
  printHr(stream, indent);
  PrintNavBar(stream, indent);
  AddString("</div>");
  PCondFlushLine(stream, indent);
}

/* html, noframes and head (not title) end their lines around their tags. */
bool framesLine(_node* node) {
  const unsigned model = ModelOf(node);
  return (model & model_html) || Has(node, tag_noframes) || ((model & model_head) && !Has(node, tag_title));
}

void printEmpty(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node) {
  if (!(ModelOf(node) & model_inline)) PCondFlushLine(stream, indent);
  // Only a br that follows some other sibling breaks the line before itself, so a run of them
  // doesn't add a break for each.
  if (Has(node, tag_br) && node->prev != nullptr && !Has(node->prev, tag_br) && BreakBeforeBR)
    PFlushLine(stream, indent);
  if (MakeClean && Has(node, tag_wbr)) {
    AddString(" ");
  } else {
    pprint::PPrintTag(lexer, stream, mode, indent, node);
  }
  if (Has(node, tag_param) || Has(node, tag_area)) {
    PCondFlushLine(stream, indent);
  } else if (Has(node, tag_br) || Has(node, tag_hr)) {
    PFlushLine(stream, indent);
  }
}

void printPreformatted(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node) {
  PCondFlushLine(stream, indent);
  // Leading spaces would become part of preformatted content, so everything from here on is laid
  // out at indent 0. The flush above still belongs to what came before the node.
  indent = 0;
  PCondFlushLine(stream, indent);
  pprint::PPrintTag(lexer, stream, mode, indent, node);
  PFlushLine(stream, indent);
  // These flags go to the children only; the node's own tags are printed with the caller's mode.
  unsigned inner = mode | print_pre | print_nowrap;
  if (Has(node, tag_style) || Has(node, tag_script)) inner |= print_raw;
  for (_node* c = node->first_child; c != nullptr; c = c->next) printHTML(stream, inner, indent, lexer, c);
  PCondFlushLine(stream, indent);
  pprint::PPrintEndTag(stream, mode, indent, node);
  PFlushLine(stream, indent);
  if (!IndentContent && node->next != nullptr) PFlushLine(stream, indent);
}

void printInline(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node) {
  // The font and nobr tags are dropped but their content stays. For nobr, print_nowrap is passed
  // down to keep its effect.
  if (MakeClean && (Has(node, tag_font) || Has(node, tag_nobr))) {
    const unsigned inner = Has(node, tag_nobr) ? mode | print_nowrap : mode;
    for (_node* c = node->first_child; c != nullptr; c = c->next) printHTML(stream, inner, indent, lexer, c);
    return;
  }
  pprint::PPrintTag(lexer, stream, mode, indent, node);
  if (ShouldIndent(node)) {
    PCondFlushLine(stream, indent);
    const unsigned cindent = indent + (unsigned)spaces;
    for (_node* c = node->first_child; c != nullptr; c = c->next) printHTML(stream, mode, cindent, lexer, c);
    PCondFlushLine(stream, cindent);
    PCondFlushLine(stream, indent);
  } else {
    for (_node* c = node->first_child; c != nullptr; c = c->next) printHTML(stream, mode, indent, lexer, c);
  }
  pprint::PPrintEndTag(stream, mode, indent, node);
}

// A start or end tag is left out only when HideEndTags is set and the model marks that tag as
// optional; the children are printed either way.
void printBlock(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node) {
  const unsigned model = ModelOf(node);
  const bool indents = ShouldIndent(node) != 0;
  const unsigned cindent = indents ? indent + (unsigned)spaces : indent;
  PCondFlushLine(stream, indent);
  if (SmartIndent && node->prev != nullptr) PFlushLine(stream, indent);
  if (!HideEndTags || !(model & model_omitstart)) {
    pprint::PPrintTag(lexer, stream, mode, indent, node);
    if (indents) {
      PCondFlushLine(stream, indent);
    } else if (framesLine(node)) {
      PFlushLine(stream, indent);
    }
  }
  // The slide's content comes from slidecontent, not from node, so that must be set before the
  // tree is printed, as CreateSlides does.
  if (Has(node, tag_body) && BurstSlides) {
    PPrintSlide(stream, mode, IndentContent ? cindent : indent, lexer);
  } else {
    _node* last = nullptr;
    for (_node* c = node->first_child; c != nullptr; last = c, c = c->next) {
      if (last != nullptr && !IndentContent && last->type == type_text && (ModelOf(c) & model_block)) {
        PFlushLine(stream, indent);
        PFlushLine(stream, indent);
      }
      printHTML(stream, mode, cindent, lexer, c);
    }
  }
  if (!HideEndTags || !(model & model_optend)) {
    if (indents || (framesLine(node) && !HideEndTags)) PCondFlushLine(stream, IndentContent ? cindent : indent);
    pprint::PPrintEndTag(stream, mode, indent, node);
    PFlushLine(stream, indent);
  }
  if (!IndentContent && !HideEndTags && node->next != nullptr &&
      (model & (model_block | model_list | model_deflist | model_table)))
    PFlushLine(stream, indent);
}

void printHTML(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node) {
  if (node == nullptr) return;
  switch (node->type) {
    case type_text:
      PPrintText(stream, mode, indent, lexer, node->start, node->end);
      return;
    case type_comment:
      pprint::PPrintComment(stream, indent, lexer, node);
      return;
    case type_root:
      for (_node* c = node->first_child; c != nullptr; c = c->next) printHTML(stream, mode, indent, lexer, c);
      return;
    case type_start:
    case type_startend:
      break;
    default:
      pprint::PPrintSpecial(stream, indent, lexer, node);
      return;
  }
  if ((ModelOf(node) & model_empty) || node->type == type_startend) {
    // Tested in this order, an empty element never reaches the routines that print children and an
    // end tag, and pre, style and script keep their spacing whatever else their model says.
    printEmpty(stream, mode, indent, lexer, node);
  } else if ((node->tag != nullptr && node->tag->parser == ParsePre) || Has(node, tag_style) ||
             Has(node, tag_script)) {
    printPreformatted(stream, mode, indent, lexer, node);
  } else if (ModelOf(node) & model_inline) {
    printInline(stream, mode, indent, lexer, node);
  } else {
    printBlock(stream, mode, indent, lexer, node);
  }
}

}  // namespace

void PPrintTree(_outstream* stream, unsigned mode, unsigned indent, _lexer* lexer, _node* node) {
  if (stream == nullptr) return;
  // Destructors run in reverse order, so hold writes out its lines while run still lives. The last
  // PCondFlushLine comes before both end.
  MarkweavePrintRun run(lexer);
  pprint::OutputHold hold;
  printHTML(stream, mode, indent, lexer, node);
  PCondFlushLine(stream, indent);
}

// Counts one slide for what precedes the first h2 plus one per h2, so a paragraph and two sections
// give 3. Only direct children count, as in PPrintSlide; a null body gives 1.
int CountSlides(_node* body) {
  int n = 1;
  for (_node* c = body != nullptr ? body->first_child : nullptr; c != nullptr; c = c->next) n += Has(c, tag_h2);
  return n;
}

// Changes the tree itself, so a second call would add a second meta. A transition outside 0 to 23
// selects the blend form: -1 and 3 give blendTrans(Duration=3).
void AddTransitionEffect(_lexer* lexer, _node* root, int transition, double duration) {
  _node* head = FindHead(root);
  if (head == nullptr) return;
  char content[96];
  if (transition >= 0 && transition <= 23) {
    snprintf(content, sizeof content, "revealTrans(Duration=%g,Transition=%d)", duration, transition);
  } else {
    snprintf(content, sizeof content, "blendTrans(Duration=%g)", duration);
  }
  _node* meta = InferredTag(lexer, "meta");
  if (meta == nullptr) return;
  meta->type = type_startend;
  // Attribute lists print from their end.
  AddAttribute(meta, "content", content);
  AddAttribute(meta, "http-equiv", "Page-Enter");
  InsertNodeAtStart(head, meta);
}

namespace {

// Both "out" and "out/" give out/slide1.html for number 1. The directory must not be null, which
// CreateSlides checks first.
std::string slidePath(const char* directory, int number) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "slide" + std::to_string(number) + ".html";
}

}  // namespace

STATUS CreateSlides(_lexer* lexer, _node* root, const char* directory) {
  if (lexer == nullptr || root == nullptr || directory == nullptr || directory[0] == '\0') return ERR_CREATE;
  MarkweavePrintRun run(lexer);
  _node* body = FindBody(root);
  count = CountSlides(body);
  slidecontent = body != nullptr ? body->first_child : nullptr;
  AddTransitionEffect(lexer, root, -1, 3);
  STATUS status = NOERROR;
  // The loop counter is the shared slide number that the links are built from. Each pass resumes
  // at the node where the previous one left slidecontent.
  for (slide = 1; slide <= count && status == NOERROR; ++slide) {
    const std::string path = slidePath(directory, slide);
    // A link planted under a slide's name is replaced, not followed.
    int fd = CreateOutputFile(directory, path.c_str(), 0644);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
      // Until fdopen succeeds the descriptor must be closed here; afterwards fclose does it.
      if (fd >= 0) close(fd);
      status = ERR_CREATE;
      break;
    }
    _outstream out{};
    out.encoding = CharEncoding;
    out.file = file;
    PPrintTree(&out, 0, 0, lexer, root);
    PFlushLine(&out, 0);
    // Buffered data may fail to be written only at fclose. It stands first in the condition so
    // that the file is closed even when out.error is already set.
    if (fclose(file) != 0 || out.error != NOERROR) status = ERR_IO;
  }
  // Slides of a longer earlier run would link into this one: remove them.
  for (int n = count + 1; status == NOERROR; ++n) {
    if (unlink(slidePath(directory, n).c_str()) != 0) break;
  }
  // Drops the pointer into the caller's tree, which may not outlive this call.
  slidecontent = nullptr;
  return status;
}
