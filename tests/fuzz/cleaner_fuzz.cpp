/*
 * libFuzzer target of the HTML cleaner's parser. The first byte of an input
 * chooses the switches (the input encoding, XML or HTML, a few reading
 * switches); the rest is read from memory twice: token by token, as the
 * tree builder reads it (the content of script-like elements through
 * GetCDATA), and then parsed whole into a tree (ParseDocument, or
 * ParseXMLDocument for XML). Everything is freed again. A failed check (a
 * broken tree, one deeper than the depth cap allows) aborts, so the fuzzer
 * and the sanitizers report it.
 *
 * The same function runs every seed in the unit tests (fuzz_seeds_test).
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "html/cleaner/markweave.h"

namespace {

/* Builds the dictionaries the first time, and again whenever another user
 * of the process freed them. */
void buildDictionaries() {
  if (LookupTag("html") != nullptr) return;
  InitMap();
  InitAttrs();
  InitTags();
  InitEntities();
}

void check(bool ok) {
  if (!ok) abort();
}

/* Reads every token of the stream in the mode the builder would use. */
void readAll(_lexer* lexer) {
  int mode = mode_ignore_white;
  for (long count = 0;; ++count) {
    _node* token = GetToken(lexer, mode);
    if (token == nullptr) break;
    check(token->start <= token->end && token->end <= lexer->text_size);
    if (token->type == type_text) mode = mode_mixed;
    /* Now and then push a token back, as the builder does at every boundary. */
    if (count % 7 == 3) {
      UngetToken(lexer);
      check(GetToken(lexer, mode) == token);
    }
    if ((token->type == type_start) && token->tag != nullptr &&
        (token->tag == tag_script || token->tag == tag_style)) {
      _node* content = GetCDATA(lexer, token);
      if (content != nullptr) check(content->end <= lexer->text_size);
      FreeNode(content);
    }
    if (token->type == type_start && token->tag != nullptr && token->tag == tag_pre) mode = mode_pre;
    if (token->type == type_end && token->tag != nullptr && token->tag == tag_pre) mode = mode_mixed;
    FreeNode(token);
    lexer->token = nullptr;
  }
}

/* Ancestors of the deepest node, walked without recursion. */
int treeDepth(_node* root) {
  int deepest = 0, depth = 0;
  for (_node* n = root; n != nullptr;) {
    if (depth > deepest) deepest = depth;
    if (n->first_child != nullptr) {
      n = n->first_child;
      ++depth;
      continue;
    }
    while (n != root && n->next == nullptr) {
      n = n->parent;
      --depth;
    }
    n = n == root ? nullptr : n->next;
  }
  return deepest;
}

/* Parses the whole text into a tree and checks it. */
void parseAll(const char* text, uint32_t length, bool xml) {
  _instream* stream = OpenInputFromText(text, length);
  _lexer* lexer = stream != nullptr ? NewLexer(stream) : nullptr;
  if (lexer != nullptr) {
    stream->lexer = lexer;
    _node* root = xml ? ParseXMLDocument(lexer) : ParseDocument(lexer);
    if (root != nullptr && !markweave_out_of_memory) {
      check(CheckNodeIntegrity(root) == 1);
      check(treeDepth(root) <= QX_CLEANER_MAX_DEPTH + 8);
      check(lexer->parse_depth == 0);
    }
    FreeNode(root);
    FreeLexer(lexer);
  }
  MemFree(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  buildDictionaries();
  const unsigned switches = data[0];
  static const int encodings[] = {ENC_UTF8, ENC_RAW, ENC_LATIN1, ENC_ASCII, ENC_ISO2022, ENC_MAC, ENC_UTF8, ENC_RAW};
  const int saved[] = {CharEncoding, XmlTags, XmlPIs, LiteralAttribs, FixComments, QuoteAmpersand};
  CharEncoding = encodings[switches & 7];
  XmlTags = (switches >> 3) & 1;
  XmlPIs = (switches >> 4) & 1;
  LiteralAttribs = (switches >> 5) & 1;
  FixComments = (switches >> 6) & 1;
  QuoteAmpersand = (switches >> 7) & 1;

  /* A rest of length 0 would be taken for a C string: give it no text. */
  const char* rest = size > 1 ? reinterpret_cast<const char*>(data + 1) : nullptr;
  _instream* stream = OpenInputFromText(rest, (uint32_t)(size - 1));
  _lexer* lexer = stream != nullptr ? NewLexer(stream) : nullptr;
  if (lexer != nullptr) {
    stream->lexer = lexer;
    readAll(lexer);
    FreeLexer(lexer);
  }
  MemFree(stream);
  markweave_out_of_memory = 0;
  const bool xml = XmlTags != 0;
  XmlTags = 0;
  parseAll(rest, (uint32_t)(size - 1), xml);
  markweave_out_of_memory = 0;
  CharEncoding = saved[0];
  XmlTags = saved[1];
  XmlPIs = saved[2];
  LiteralAttribs = saved[3];
  FixComments = saved[4];
  QuoteAmpersand = saved[5];
  return 0;
}
