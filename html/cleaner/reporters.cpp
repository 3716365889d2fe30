/*
 * The reporters: every diagnostic of a parse is counted; it is worded on
 * the lexer's diagnostic stream only when there is one (and, for most
 * kinds, only with warnings shown). Only the configuration reader writes
 * to the standard error stream.
 */
#include <cstdarg>

#include "html/cleaner/markweave.h"

// Counts and words the diagnostics of a parse. The Report functions raise counters on the lexer,
// then write a position, a text chosen by a kind number and a line end to diag_out, piece by
// piece. That writing goes through this function, which ignores a null stream, so callers needn't
// test diag_out. Kind numbers are local to each function: 5 is a replaced tag in ReportWarning but
// a missing '>' in ReportAttrError. The first error's cause is also kept on the lexer, and
// ErrorSummary turns the collected layout bits into advice.
void markweave_out(FILE* stream, const char* format, ...) {
  if (stream == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(stream, format, args);
  va_end(args);
}

namespace {

void positionAt(_lexer* lexer, int line, int column) {
  FILE* out = lexer->diag_out;
  if (Emacs) {
    markweave_out(out, "%s", currentFile != nullptr ? currentFile : "");
    markweave_out(out, ":%d:", line);
    markweave_out(out, "%d: ", column);
  } else {
    markweave_out(out, "line %d", line);
    markweave_out(out, " column %d - ", column);
  }
}

/* The input stream's position, for reports made at the end of the input. */
void streamPosition(_lexer* lexer) {
  _instream* in = lexer->in_stream;
  // Without an input stream, the position of the current token is used instead.
  positionAt(lexer, in != nullptr ? in->curline : lexer->token_line, in != nullptr ? in->curcol : lexer->token_column);
}

// Gives an empty string for a missing node or name, since a null pointer must not be passed to %s.
const char* nameOf(_node* node) { return node != nullptr && node->name != nullptr ? node->name : ""; }

/* The first error's cause and place, kept for the caller. */
void noteFirstError(_lexer* lexer, const char* format, const char* name) {
  // Callers raise error_count before they call, so 1 means this is the first error and later ones
  // leave the record alone. Called before the increment, this would skip the first error and
  // record the second.
  if (lexer->error_count != 1) return;
  lexer->first_error_line = lexer->token_line;
  lexer->first_error_column = lexer->token_column;
  // The format must take exactly one string. Texts with nothing to name end in %s and are given an
  // empty one; others cap a long tag name at 60 characters. What still doesn't fit into
  // first_error is cut off.
  snprintf(lexer->first_error, sizeof lexer->first_error, format, name);
}

}  // namespace

// The buffer must hold at least 16 bytes, enough for the ten digits of the largest 32-bit int and
// the terminator. Negative numbers come out as 0, so -5 gives "0". The buffer is returned so that
// the call can stand as a printf argument.
char* NtoS(int number, char* buffer) {
  snprintf(buffer, 16, "%d", number < 0 ? 0 : number);
  return buffer;
}

void ReportPosition(_lexer* lexer) { positionAt(lexer, lexer->token_line, lexer->token_column); }

// Writes a node the way it looks in markup, without a line end, so that it can sit in the middle
// of a message. A null node adds nothing.
void ReportTag(_lexer* lexer, _node* node) {
  if (node == nullptr) return;
  FILE* out = lexer->diag_out;
  if (node->type == type_start) {
    markweave_out(out, "<%s>", nameOf(node));
  } else if (node->type == type_end) {
    markweave_out(out, "</%s>", nameOf(node));
  } else if (node->type == type_doctype) {
    markweave_out(out, "<!DOCTYPE>");
  } else if (node->type == type_text) {
    markweave_out(out, "plain text");
  } else {
    // Other types, type_startend among them, appear as a bare name without angle brackets.
    markweave_out(out, "%s", nameOf(node));
  }
}

// The kind decides which of the two nodes a message names, and some use both. Kind 2 with a p
// element and a ul start tag as node reads "Warning: missing </p> before <ul>".
void ReportWarning(_lexer* lexer, _node* element, _node* node, int kind) {
  lexer->warning_count++;
  if (lexer->warning_count + lexer->error_count > 1 || !ShowWarnings) return;
  FILE* out = lexer->diag_out;
  // At the end of the input the last token may lie well before the place that matters, so this
  // kind takes the stream's own position.
  if (kind == 31) {
    streamPosition(lexer);
  } else {
    ReportPosition(lexer);
  }
  switch (kind) {
    case 1: markweave_out(out, "Warning: missing </%s>", nameOf(element)); break;
    case 2:
      markweave_out(out, "Warning: missing </%s> before ", nameOf(element));
      ReportTag(lexer, node);
      break;
    case 3:
      markweave_out(out, "Warning: discarding unexpected ");
      ReportTag(lexer, node);
      break;
    case 4:
      markweave_out(out, "Warning: nested emphasis ");
      ReportTag(lexer, node);
      break;
    case 5:
      markweave_out(out, "Warning: replacing unexpected ");
      ReportTag(lexer, node);
      markweave_out(out, " by </%s>", nameOf(element));
      break;
    case 6:
      markweave_out(out, "Warning: ");
      ReportTag(lexer, node);
      markweave_out(out, " isn't allowed in <%s> elements", nameOf(element));
      break;
    case 7: markweave_out(out, "Warning: missing <%s>", nameOf(node)); break;
    case 8:
      markweave_out(out, "Warning: unexpected </%s>", nameOf(node));
      // A null element leaves out the whole "in" part; nameOf alone would print empty brackets.
      if (element != nullptr) markweave_out(out, " in <%s>", nameOf(element));
      break;
    case 9:
      markweave_out(out, "Warning: using <br> in place of ");
      ReportTag(lexer, node);
      break;
    case 10: markweave_out(out, "Warning: inserting implicit <%s>", nameOf(node)); break;
    case 12: markweave_out(out, "Warning: inserting missing 'title' element"); break;
    case 14:
      markweave_out(out, "Warning: ");
      ReportTag(lexer, node);
      markweave_out(out, " can't be nested");
      break;
    case 15:
      // Here element is the old node and node its replacement. The word "obsolete" needs a known
      // tag, hence the check for a null tag before its model is read.
      if (element != nullptr && element->tag != nullptr && (element->tag->model & model_obsolete)) {
        markweave_out(out, "Warning: replacing obsolete element ");
      } else {
        markweave_out(out, "Warning: replacing element ");
      }
      ReportTag(lexer, element);
      markweave_out(out, " by ");
      ReportTag(lexer, node);
      break;
    case 16:
      markweave_out(out, "Warning: ");
      ReportTag(lexer, node);
      markweave_out(out, " is not approved by W3C");
      // These bits are what ErrorSummary reads to choose its paragraphs: 2 for tag_layer, 1 for
      // tag_spacer and 4 for tag_nobr. They are or-ed in, so repeated elements still give one
      // paragraph each.
      if (node != nullptr && node->tag != nullptr) {
        if (node->tag == tag_layer) lexer->layout_problems |= 2;
        else if (node->tag == tag_spacer) lexer->layout_problems |= 1;
        else if (node->tag == tag_nobr) lexer->layout_problems |= 4;
      }
      break;
    case 18:
      markweave_out(out, "Warning: trimming empty ");
      ReportTag(lexer, element);
      break;
    case 19:
      markweave_out(out, "Warning: <%s> is probably intended as </%s>", nameOf(node), nameOf(node));
      break;
    case 20:
      markweave_out(out, "Warning: ");
      ReportTag(lexer, element);
      markweave_out(out, " shouldn't be nested");
      break;
    case 21:
      markweave_out(out, "Warning: ");
      ReportTag(lexer, node);
      markweave_out(out, " not inside 'noframes' element");
      break;
    case 22: markweave_out(out, "Warning: content occurs after end of body"); break;
    case 23: markweave_out(out, "Warning: html doctype doesn't match content"); break;
    case 24: markweave_out(out, "Warning: adjacent hyphens within comment"); break;
    case 25: markweave_out(out, "Warning: expecting -- or >"); break;
    case 26: markweave_out(out, "Warning: XML comments can't contain --"); break;
    case 27: markweave_out(out, "Warning: '<' + '/' + letter not allowed here"); break;
    case 28: markweave_out(out, "Warning: html namespace doesn't match content"); break;
    case 29: markweave_out(out, "Warning: <!DOCTYPE> isn't allowed after elements"); break;
    case 30: markweave_out(out, "Warning: expected \"html PUBLIC\" or \"html SYSTEM\""); break;
    case 31:
      markweave_out(out, "Warning: unexpected end of file ");
      ReportTag(lexer, element);
      break;
    case 32: markweave_out(out, "Warning: SYSTEM, PUBLIC, W3C, DTD, EN must be upper case"); break;
    case 33:
      markweave_out(out, "Warning: too many %s elements", nameOf(node));
      if (element != nullptr) markweave_out(out, " in <%s>", nameOf(element));
      break;
    default: break;  // kinds 11, 13 and 17: the position only
  }
  markweave_out(out, "\n");
}

// Errors are worded even when ShowWarnings is off. Each one raises warning_count too, while
// error_count stops at 7: the seventh error takes it from 6 to 7 and is still printed, and the
// eighth returns early.
void ReportError(_lexer* lexer, _node* element, _node* node, int kind) {
  lexer->warning_count++;
  if (lexer->error_count > 6) return;
  lexer->error_count++;
  // This switch sets the text kept on the lexer, the one below the text printed. A new kind needs
  // a case in both, or it is kept as "malformed markup" and printed as a bare position.
  switch (kind) {
    case 11: noteFirstError(lexer, "missing quote mark for an attribute value%s", ""); break;
    case 13: noteFirstError(lexer, "repeated FRAMESET element%s", ""); break;
    case 17: noteFirstError(lexer, "<%.60s> is not recognized", nameOf(node)); break;
    case 8: noteFirstError(lexer, "unexpected </%.60s>", nameOf(node)); break;
    default: noteFirstError(lexer, "malformed markup%s", ""); break;
  }
  FILE* out = lexer->diag_out;
  ReportPosition(lexer);
  switch (kind) {
    case 11: markweave_out(out, "Error: missing quotemark for attribute value"); break;
    case 13: markweave_out(out, "Error: repeated FRAMESET element"); break;
    case 17:
      markweave_out(out, "Error: ");
      ReportTag(lexer, node);
      markweave_out(out, " is not recognized!");
      break;
    case 8:
      markweave_out(out, "Warning: unexpected </%s>", nameOf(node));
      if (element != nullptr) markweave_out(out, " in <%s>", nameOf(element));
      break;
    default: break;
  }
  markweave_out(out, "\n");
}

// Mostly warnings about attributes, but kind 5, a tag without its closing '>', counts as an error
// as well. Once error_count has passed 6, calls are counted in warning_count and nothing more.
void ReportAttrError(_lexer* lexer, _node* node, const char* value, int kind) {
  lexer->warning_count++;
  if (lexer->error_count > 6) return;
  FILE* out = lexer->diag_out;
  // The value goes to %s in several messages, so a null becomes an empty string first.
  if (value == nullptr) value = "";
  // With warnings hidden, kind 5 is still reported because it is an error. The other kinds end
  // here, already counted.
  if (!ShowWarnings) {
    if (kind == 5) {
      ReportPosition(lexer);
      markweave_out(out, "Error: ");
      ReportTag(lexer, node);
      markweave_out(out, " missing '>' for end of tag\n");
      lexer->error_count++;
      noteFirstError(lexer, "<%.60s> is missing the '>' that ends it", nameOf(node));
    }
    return;
  }
  // Kinds 31 and 1 write complete lines of their own and return, because the common path below
  // would put the tag in front of the text.
  if (kind == 31) {
    streamPosition(lexer);
    markweave_out(out, "Warning: end of file while parsing attributes\n");
    return;
  }
  ReportPosition(lexer);
  if (kind == 1) {
    markweave_out(out, "Warning: unknown attribute \"%s\"\n", value);
    return;
  }
  markweave_out(out, kind == 5 ? "Error: " : "Warning: ");
  ReportTag(lexer, node);
  switch (kind) {
    case 2: markweave_out(out, " lacks \"%s\" attribute", value); break;
    case 3: markweave_out(out, " attribute \"%s\" lacks value", value); break;
    case 4: markweave_out(out, " unknown attribute value \"%s\"", value); break;
    case 5:
      markweave_out(out, " missing '>' for end of tag");
      // Must match the branch for hidden warnings above, so that the stored error doesn't depend
      // on ShowWarnings. The increment has to come before noteFirstError, which tests for a count
      // of 1.
      lexer->error_count++;
      noteFirstError(lexer, "<%.60s> is missing the '>' that ends it", nameOf(node));
      break;
    case 6: markweave_out(out, " proprietary attribute value \"%s\"", value); break;
    case 7: markweave_out(out, " repeated attribute \"%s\"", value); break;
    case 8:
      markweave_out(out, " should use client-side image map");
      // Recorded in access_problems, not layout_problems, and outside the 0x30 bits that
      // ErrorSummary may clear.
      lexer->access_problems |= 8;
      break;
    case 9: markweave_out(out, " has XML attribute \"%s\"", value); break;
    case 10: markweave_out(out, " unexpected or duplicate quote mark"); break;
    case 11: markweave_out(out, " id and name attribute value mismatch"); break;
    default: break;
  }
  markweave_out(out, "\n");
}

// Unlike the tag and attribute errors, entity warnings aren't cut off by a high error_count. Kinds
// other than 1 to 3 give a position and a line end only.
void ReportEntityError(_lexer* lexer, int kind, const char* entity, int c) {
  lexer->warning_count++;
  if (!ShowWarnings) return;
  FILE* out = lexer->diag_out;
  if (entity == nullptr) entity = "";
  ReportPosition(lexer);
  if (kind == 1) markweave_out(out, "Warning: entity \"%s\" doesn't end in ';'", entity);
  else if (kind == 2) markweave_out(out, "Warning: unescaped & or unknown entity \"%s\"", entity);
  else if (kind == 3) markweave_out(out, "Warning: unescaped & which should be written as &amp;");
  markweave_out(out, "\n");
}

// Accepts a null lexer and then does nothing, as there is no counter or stream to use.
void ReportEncodingError(_lexer* lexer, int kind, int code) {
  if (lexer == nullptr) return;
  lexer->warning_count++;
  if (!ShowWarnings) return;
  char number[16];
  ReportPosition(lexer);
  if (kind == 1) {
    // The 16 bytes of number are what NtoS requires. A negative code is shown as 0.
    markweave_out(lexer->diag_out, "Warning: replacing illegal character code %s", NtoS(code, number));
    lexer->char_problems |= 1;
  }
  markweave_out(lexer->diag_out, "\n");
}

// Option mistakes are counted in optionerrors, apart from the lexer's counters, and go to the
// standard error stream because no lexer is at hand here.
void ReportBadArgument(const char* key) {
  ++optionerrors;
  fprintf(stderr, "Warning - missing or malformed argument for option: %s\n", key);
}

void ReportUnknownOption(const char* key) {
  ++optionerrors;
  fprintf(stderr, "Warning - unknown option: %s\n", key);
}

void ReadingFromStdin() { fprintf(stderr, "Reading markup from standard input ...\n"); }

void HelloMessage(FILE* stream, const char* version, const char* name) {
  // Set before anything is printed, so it takes effect even when stream is null. Only the pointer
  // is kept: the name must stay valid for as long as positions are reported in the Emacs form.
  currentFile = name;
  if (name != nullptr && wstrcmp(name, "stdin") == 0) {
    markweave_out(stream, "\nMarkweave (vers %s) Parsing console input (stdin)\n", version);
  } else {
    markweave_out(stream, "\nMarkweave (vers %s) Parsing \"%s\"\n", version, name != nullptr ? name : "");
  }
}

void ReportVersion(FILE* stream, _lexer* lexer, const char* name, _node* doctype) {
  if (stream == nullptr) return;
  if (doctype != nullptr) markweave_out(stream, "\n%s: Doctype given is \"", name);
  // A null version name means that no known HTML version fits, and the report then says "HTML
  // proprietary".
  const char* version = HTMLVersionName(lexer);
  markweave_out(stream, "\n%s: Document content looks like %s\n", name,
                version != nullptr ? version : "HTML proprietary");
}

void ReportNumWarnings(FILE*, _lexer*) {}
void GeneralInfo(FILE*) {}
void ShowVersion(FILE*) {}

void NeedsAuthorIntervention(FILE* stream) {
  markweave_out(stream, "This document has errors that must be fixed before loading.\n");
}

// Writes each advice paragraph whose layout bit is set. The layout bits aren't cleared, so a
// second call on the same lexer would repeat the advice.
void ErrorSummary(_lexer* lexer) {
  // Bit 0x10 survives only if 0x20 is not set; in any other case both are cleared. So 0x18 stays
  // 0x18, while 0x38 and 0x28 both become 0x08. This happens even without a diagnostic stream.
  if (!((lexer->access_problems & 0x10) && !(lexer->access_problems & 0x20))) lexer->access_problems &= ~0x30u;
  FILE* out = lexer->diag_out;
  if (lexer->layout_problems & 2) {
    markweave_out(out, "The Cascading Style Sheets (CSS) Positioning mechanism\n");
    markweave_out(out, "is recommended in preference to the proprietary <LAYER>\n");
    markweave_out(out, "element due to limited vendor support for LAYER.\n\n");
  }
  if (lexer->layout_problems & 1) {
    markweave_out(out, "You are recommended to use CSS for controlling white\n");
    markweave_out(out, "space (e.g. for indentation, margins and line spacing).\n");
    markweave_out(out, "The proprietary <SPACER> element has limited vendor support.\n\n");
  }
  if (lexer->layout_problems & 8) {
    markweave_out(out, "You are recommended to use CSS to specify the font and\n");
    markweave_out(out, "properties such as its size and color. This will reduce\n");
    markweave_out(out, "the size of HTML files and make them easier maintain\n");
    markweave_out(out, "compared with using <FONT> elements.\n\n");
  }
  if (lexer->layout_problems & 4) {
    markweave_out(out, "You are recommended to use CSS to control line wrapping.\n");
    markweave_out(out, "Use \"white-space: nowrap\" to inhibit wrapping in place\n");
    markweave_out(out, "of inserting <NOBR>...</NOBR> into the markup.\n\n");
  }
  if (lexer->layout_problems & 0x10) {
    markweave_out(out, "You are recommended to use CSS to specify page and link colors\n");
  }
}

void ReportNumberOfSlides(FILE* stream, int count) { markweave_out(stream, "%d Slides found\n", count); }

void MissingBody(FILE* stream) {
  markweave_out(stream, "Can't create slides - document is missing a body element.\n");
}

// Both names go straight to %s, so neither may be null; only the stream may be.
void UnknownFile(FILE* stream, const char* program, const char* file) {
  markweave_out(stream, "%s: can't open file \"%s\"\n", program, file);
}

// Takes the single option letter without its dash: for x the message starts "unrecognized option
// -x".
void UnknownOption(FILE* stream, char c) {
  markweave_out(stream, "unrecognized option -%c use -help to list options\n", c);
}

void FileError(FILE* stream, const char* file) { markweave_out(stream, "Can't open \"%s\"\n", file); }
