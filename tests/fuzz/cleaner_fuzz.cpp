/*
 * libFuzzer target of the HTML cleaner. The first byte of an input chooses
 * the switches (the input encoding, XML or HTML, a few reading switches) and
 * the second the option words of a load (clean, xml, asxhtml, numeric and a
 * Charset= value); the rest is read from memory three times: token by token,
 * as the tree builder reads it (the content of script-like elements through
 * GetCDATA), parsed whole into a tree (ParseDocument, or ParseXMLDocument
 * for XML), and loaded as a mail part's HTML is (LoadAndParseHTMLInline:
 * parse, checks, clean-up passes) and printed into a small stream, whose
 * spill file goes to a scratch directory emptied after each input and
 * removed at exit.
 * Everything is freed again. A failed check (a broken tree, one deeper than
 * the depth cap allows) aborts, so the fuzzer and the sanitizers report it.
 *
 * The same function runs every seed in the unit tests (fuzz_seeds_test).
 *
 * Import mode (QX_FUZZ_MODE=import, the corpus tests/fuzz/import): the
 * whole input is imported as a mail part's HTML is (the inline import in
 * one go) into a blank rich-text item of a stand-in memo made once per
 * process; every record the import writes must convert to its stored form,
 * numbered 1 to n, and nothing may stay redirected or held.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/output_stream.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/import_entry.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"

#include "fuzz_scratch.h"

namespace {

/* Builds the dictionaries the first time, and again whenever another user
 * of the process freed them. */
void buildDictionaries() { InitMarkweave(1); }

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

/* The scratch directory that print spills go to, made once per process
 * when the engine has none. */
void useSpillDirectory() {
  if (temp_directory_len != 0) return;
  const std::string made = qxfuzz::makeScratchDirectory("cleaner-fuzz");
  if (made.empty()) return;
  snprintf(temp_directory, sizeof temp_directory, "%s/", made.c_str());
  temp_directory_len = (WORD)strlen(temp_directory);
}

/* Removes the spill files a print left ("$MIME_PART..."). */
void emptySpillDirectory() {
  if (temp_directory_len == 0) return;
  DIR* dir = opendir(temp_directory);
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, "$MIME_PART", 10) == 0) unlink((std::string(temp_directory) + e->d_name).c_str());
  }
  closedir(dir);
}

/* The option words a load reads, chosen by one byte. */
std::string optionWords(unsigned choice) {
  static const char* const charsets[] = {"", "Charset=iso-8859-1", "Charset=latin1", "Charset=utf-8",
                                         "Charset=us-ascii", "Charset=koi8-r", "Charset=mac", "Charset=iso2022"};
  std::string words;
  if (choice & 1) words += "clean ";
  if (choice & 2) words += "xml ";
  if (choice & 4) words += "asxhtml ";
  if (choice & 8) words += "numeric ";
  words += charsets[(choice >> 4) & 7];
  return words;
}

/* Loads the text as a mail part's HTML and prints it into a small stream. */
void loadAndPrint(const char* text, uint32_t length, unsigned choice) {
  htmlimport_info import{};
  const std::string options = optionWords(choice);
  // A text of length 0 would be read up to its NUL: give it none instead.
  const STATUS st = LoadAndParseHTMLInline(length > 0 ? text : "", length, options.c_str(), &import, nullptr);
  if (st == NOERROR && import.document != nullptr) check(CheckNodeIntegrity(import.document) == 1);
  if (import.document != nullptr && import.lexer != nullptr && st != ERR_MEMORY) {
    useSpillDirectory();
    char buffer[2048];
    _outstream stream{};
    MarkweavePrintRun run(import.lexer);
    OpenOutputForText(&stream, buffer, sizeof buffer);
    for (_node* n = import.document; n != nullptr; n = n->next) PPrintXMLTree(&stream, 0, 0, import.lexer, n);
    CloseOutputFile(&stream);
    check(stream.file != nullptr || stream.length < sizeof buffer);
  }
  FreeNode(import.document);
  FreeLexer(import.lexer);
  emptySpillDirectory();
}

/* The memo that imports go into: a stand-in database of its own per
 * process (in a scratch data directory when none is set). */
struct ImportTarget {
  LSXLsiSession* session = nullptr;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
};

ImportTarget* importTarget() {
  static ImportTarget* target = [] {
    if (getenv("QX_DATA_DIRECTORY") == nullptr) {
      const std::string made = qxfuzz::makeScratchDirectory("import-fuzz");
      if (!made.empty()) setenv("QX_DATA_DIRECTORY", made.c_str(), 1);
    }
    auto* t = new ImportTarget;
    t->session = new LSXLsiSession;
    t->session->StartSession();
    char name[64];
    snprintf(name, sizeof name, "import_fuzz_%ld.nsf", (long)getpid());
    NSFDbDelete(name);
    check(qxp::createDatabase(name, "Import fuzzing", &t->db) == NOERROR);
    check(NSFNoteCreate(t->db, &t->note) == NOERROR);
    NSFItemSetText(t->note, "Form", "Memo", MAXWORD);
    return t;
  }();
  return target;
}

}  // namespace

/* One input of the import mode. */
int CleanerFuzzImport(const uint8_t* data, size_t size) {
  buildDictionaries();
  ImportTarget* target = importTarget();
  OmbryRTItem* item = new OmbryRTItem(target->session);
  check(item->CreateBackend(target->note, "Body", 1) == NOERROR);
  check(item->CreateBlankRichTextItem() == NOERROR);
  auto* process = new chunkprocess_info;
  check(StartChunkProcess(process, target->session, item, 0) == NOERROR);
  // A text of length 0 would be read up to its NUL: give it none instead.
  const std::string text(reinterpret_cast<const char*>(data), size);
  GenerateCDRecordsFromHTMLInline(text.c_str(), (DWORD)text.size(), "", process, nullptr, HTMLIMPORT_PHASE_ALL);
  check(process->output.redirect == nullptr && process->import == nullptr);
  bodycontext_info* written = *RTItemRecordsBeingWritten(item);
  DWORD number = 0;
  for (record_storage* n = GetNextCDRecord(written, nullptr); n != nullptr; n = GetNextCDRecord(written, n)) {
    check(n->record_number == ++number);
    DWORD length = (DWORD)n->length;
    check(item->ConvertToCanonicalData(n->data, (WORD)n->signature, &length) != nullptr);
  }
  CleanupBodyItems(&process->output, 0);
  delete process;
  delete item;
  emptySpillDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool importMode = getenv("QX_FUZZ_MODE") != nullptr && strcmp(getenv("QX_FUZZ_MODE"), "import") == 0;
  if (importMode) return CleanerFuzzImport(data, size);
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
  /* The second byte chooses the load's option words; the loader starts from
   * the base configuration and leaves it in place again. */
  if (size > 1) loadAndPrint(size > 2 ? rest + 1 : nullptr, (uint32_t)(size - 2), data[1]);
  return 0;
}
