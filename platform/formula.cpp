/*
 * The formula calls of the platform stand-in (see formula.h): the compiled
 * block, the cache of parsed formulas, computations, and the evaluator that
 * NSFSearch uses for selection formulas.
 */
#include "platform/standin/formula.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/formula_internal.h"
#include "platform/standin/bytes.h"
#include "platform/standin/handles.h"
#include "platform/standin/osmem.h"

namespace qxp::formula {
namespace {

constexpr DWORD kMagic = 0x6C6D7266;
constexpr WORD kVersion = 1;
// Four bytes of magic and three 2-byte words (version, flags, text length) make 10; the text
// starts right behind them.
constexpr size_t kHeader = 10;
constexpr WORD kFlagSelect = 0x0001;
// Enough for every formula a process keeps using; past it the cache starts over.
constexpr size_t kCacheEntries = 256;

// The mutex guards the map. Keys are the complete block bytes, header and pad included, so a
// lookup needs no pointer or handle to stay valid.
struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Program>> programs;
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed: searches may run during exit
  return *c;
}

// Holds a counted reference, so the program outlives both the caller's block and a clearing of the
// cache.
struct Computation {
  std::shared_ptr<const Program> program;
};

void position(const char* text, size_t offset, WORD* line, WORD* column) {
  size_t l = 1, lineStart = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++l;
      lineStart = i + 1;
    }
  if (line) *line = static_cast<WORD>(l > 0xFFFF ? 0xFFFF : l);
  if (column) *column = static_cast<WORD>(offset - lineStart + 1 > 0xFFFF ? 0xFFFF : offset - lineStart + 1);
}

/* Parses and prints; the printed text is parsed again so that a stored
 * formula always decompiles to text that compiles. */
STATUS normalise(const char* text, size_t len, std::string* out, bool* hasSelect, ParseError* err) {
  Program program;
  if (STATUS st = parse(text, len, &program, err)) return st;
  *out = print(program);
  *hasSelect = program.hasSelect;
  // The limit applies to the printed text, which can be longer than the source. It keeps the whole
  // block within a WORD: 10 + 65524 = 65534. The error then marks the entire source, since no
  // single spot is at fault.
  if (out->size() > FORMULA_MAX_TEXT) {
    err->status = ERR_FORMULA_TOO_COMPLEX;
    err->offset = 0;
    err->length = len;
    err->what = "Formula text is too long";
    return err->status;
  }
  Program again;
  ParseError ignored;
  if (parse(out->data(), out->size(), &again, &ignored) != NOERROR || print(again) != *out) {
    err->status = ERR_FORMULA_DAMAGED;
    err->what = "Formula could not be stored";
    return err->status;
  }
  return NOERROR;
}

// Called for one note at a time with the handle of a compiled formula. A bad handle or a damaged
// block is returned as an error, unlike a failure while evaluating.
STATUS searchEvaluator(FORMULAHANDLE hFormula, NOTEHANDLE hNote, BOOL* retMatch) {
  *retMatch = FALSE;
  DWORD size = 0;
  if (OSMemGetSize(hFormula, &size) != NOERROR) return ERR_BAD_HANDLE;
  const void* p = OSLockObject(hFormula);
  if (p == nullptr) return ERR_BAD_HANDLE;
  std::shared_ptr<const Program> program;
  STATUS st = programOf(p, size, &program);
  // The block can be unlocked before the run because the parsed program does not point into it.
  OSUnlockObject(hFormula);
  if (st != NOERROR) return st;
  Outcome outcome;
  // A formula that fails on one note (a text compared with a number, say)
  // does not select it; the search goes on with the next note.
  if (run(*program, hNote, &outcome) == NOERROR) *retMatch = outcome.selected ? TRUE : FALSE;
  return NOERROR;
}

// Registers the evaluator during static initialisation. Compiling and starting a computation
// register it again, which covers calls made before this initialiser has run.
[[maybe_unused]] const bool kSearchInstalled = (qxp::installFormulaSearch(), true);

}  // namespace

// Checks the header and returns the block's full length, or 0 when it is not a valid block. A room
// of 0 means the caller does not know the size, so the length stored in the header is the only
// bound. A text of 5 bytes gives 10 + 5 + 1 = 16.
size_t compiledLength(const void* bytes, size_t room) {
  if (bytes == nullptr || (room != 0 && room < kHeader)) return 0;
  if (getU32(bytes, 0) != kMagic || getU16(bytes, 4) != kVersion) return 0;
  size_t n = getU16(bytes, 8);
  size_t total = kHeader + n + (n & 1);
  if (n > FORMULA_MAX_TEXT || (room != 0 && total > room)) return 0;
  return total;
}

STATUS programOf(const void* bytes, size_t room, std::shared_ptr<const Program>* ret) {
  size_t total = compiledLength(bytes, room);
  if (total == 0) return ERR_FORMULA_DAMAGED;
  std::string key(static_cast<const char*>(bytes), total);
  Cache& c = cache();
  {
    // The lock covers the lookup only. Parsing happens outside it, so a long formula does not hold
    // up other threads.
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.programs.find(key);
    if (it != c.programs.end()) {
      *ret = it->second;
      return NOERROR;
    }
  }
  auto program = std::make_shared<Program>();
  ParseError err;
  if (parse(key.data() + kHeader, getU16(bytes, 8), program.get(), &err) != NOERROR) return ERR_FORMULA_DAMAGED;
  std::lock_guard<std::mutex> lock(c.mutex);
  // Clearing drops just the cache's references; programs still in use live on through their
  // shared_ptr. If two threads parsed the same block, emplace keeps the first entry and each
  // caller still gets a valid program.
  if (c.programs.size() >= kCacheEntries) c.programs.clear();
  c.programs.emplace(std::move(key), program);
  *ret = std::move(program);
  return NOERROR;
}

}  // namespace qxp::formula

using namespace qxp::formula;

STATUS NSFFormulaCompile(const char* formulaName, WORD formulaNameLength, const char* formulaText,
                         WORD formulaTextLength, FORMULAHANDLE* rethFormula, WORD* retFormulaLength,
                         STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                         WORD* retCompileErrorOffset, WORD* retCompileErrorLength) {
  qxp::installFormulaSearch();
  // Outputs are reset before the arguments are checked, so an early return leaves no stale values
  // behind.
  if (retFormulaLength) *retFormulaLength = 0;
  if (retCompileError) *retCompileError = NOERROR;
  if (retCompileErrorLine) *retCompileErrorLine = 0;
  if (retCompileErrorColumn) *retCompileErrorColumn = 0;
  if (retCompileErrorOffset) *retCompileErrorOffset = 0;
  if (retCompileErrorLength) *retCompileErrorLength = 0;
  if (rethFormula == nullptr) return ERR_BAD_ARGUMENT;
  *rethFormula = NULLHANDLE;
  if (formulaText == nullptr && formulaTextLength != 0) return ERR_BAD_ARGUMENT;

  std::string text;
  bool hasSelect = false;
  ParseError err;
  // A null text with length 0 is compiled as an empty formula.
  STATUS st = normalise(formulaText ? formulaText : "", formulaTextLength, &text, &hasSelect, &err);
  if (st != NOERROR) {
    if (retCompileError) *retCompileError = st;
    position(formulaText, err.offset, retCompileErrorLine, retCompileErrorColumn);
    if (retCompileErrorOffset) *retCompileErrorOffset = static_cast<WORD>(err.offset);
    if (retCompileErrorLength) *retCompileErrorLength = static_cast<WORD>(err.length > 0xFFFF ? 0xFFFF : err.length);
    return st;
  }
  // The total is rounded up to an even length: 3 bytes of text give 10 + 3 + 1 = 14.
  size_t total = kHeader + text.size() + (text.size() & 1);
  DHANDLE h;
  if ((st = OSMemAlloc(0, static_cast<DWORD>(total), &h)) != NOERROR) return st;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  qxp::putU32(p, 0, kMagic);
  qxp::putU16(p, 4, kVersion);
  qxp::putU16(p, 6, hasSelect ? kFlagSelect : 0);
  qxp::putU16(p, 8, static_cast<WORD>(text.size()));
  memcpy(p + kHeader, text.data(), text.size());  // the pad byte stays zero
  OSUnlockObject(h);
  *rethFormula = h;
  if (retFormulaLength) *retFormulaLength = static_cast<WORD>(total);
  return NOERROR;
}

STATUS NSFFormulaDecompile(const void* formulaBuffer, BOOL fSelectionFormula, DHANDLE* rethFormulaText,
                           WORD* retFormulaTextLength) {
  if (retFormulaTextLength) *retFormulaTextLength = 0;
  if (rethFormulaText == nullptr) return ERR_BAD_ARGUMENT;
  *rethFormulaText = NULLHANDLE;
  std::shared_ptr<const Program> program;
  // Parsing here serves as validation: a block with a good header but unparsable text is refused.
  // The text itself is then copied straight from the block.
  if (STATUS st = programOf(formulaBuffer, 0, &program)) return st;
  size_t n = qxp::getU16(formulaBuffer, 8);
  DHANDLE h;
  // One extra byte holds the NUL, which the returned length leaves out.
  if (STATUS st = OSMemAlloc(0, static_cast<DWORD>(n + 1), &h)) return st;
  char* p = static_cast<char*>(OSLockObject(h));
  memcpy(p, static_cast<const char*>(formulaBuffer) + kHeader, n);
  p[n] = '\0';
  OSUnlockObject(h);
  *rethFormulaText = h;
  if (retFormulaTextLength) *retFormulaTextLength = static_cast<WORD>(n);
  return NOERROR;
}

STATUS NSFComputeStart(WORD flags, const void* compiledFormula, HCOMPUTE* rethCompute) {
  qxp::installFormulaSearch();
  if (rethCompute == nullptr) return ERR_BAD_ARGUMENT;
  *rethCompute = NULLHANDLE;
  // The handle is registered only after programOf succeeds, so a damaged formula leaves
  // *rethCompute at NULLHANDLE.
  auto c = std::make_shared<Computation>();
  if (STATUS st = programOf(compiledFormula, 0, &c->program)) return st;
  *rethCompute = qxp::registerHandle(qxp::HandleKind::Compute, c);
  return NOERROR;
}

STATUS NSFComputeStop(HCOMPUTE hCompute) { return qxp::releaseHandle(hCompute, qxp::HandleKind::Compute); }

STATUS NSFComputeEvaluate(HCOMPUTE hCompute, NOTEHANDLE hNote, DHANDLE* rethResult, WORD* retResultLength,
                          BOOL* retNoteMatchesFormula, BOOL* retNoteShouldBeDeleted, BOOL* retNoteModified) {
  if (rethResult) *rethResult = NULLHANDLE;
  if (retResultLength) *retResultLength = 0;
  if (retNoteMatchesFormula) *retNoteMatchesFormula = FALSE;
  if (retNoteShouldBeDeleted) *retNoteShouldBeDeleted = FALSE;
  if (retNoteModified) *retNoteModified = FALSE;
  auto c = qxp::lookupHandleAs<Computation>(hCompute, qxp::HandleKind::Compute);
  if (!c) return ERR_BAD_HANDLE;
  Outcome outcome;
  if (STATUS st = run(*c->program, hNote, &outcome)) return st;
  // Set before the result is built, so a caller who wants just the match can pass no rethResult
  // and skip the conversion to item bytes.
  if (retNoteMatchesFormula) *retNoteMatchesFormula = outcome.selected ? TRUE : FALSE;
  if (rethResult == nullptr) return NOERROR;
  std::string bytes = valueToItem(outcome.result);
  // The length is returned in a WORD, so a larger result is refused instead of being truncated.
  if (bytes.size() > 0xFFFF) return ERR_FORMULA_TOO_BIG;
  if (STATUS st = qxp::memAllocCopy(bytes.data(), static_cast<DWORD>(bytes.size()), rethResult)) return st;
  if (retResultLength) *retResultLength = static_cast<WORD>(bytes.size());
  return NOERROR;
}

namespace qxp {

STATUS checkFormula(const char* text, std::string* retMessage) {
  if (retMessage) retMessage->clear();
  if (text == nullptr) return ERR_BAD_ARGUMENT;
  size_t len = strlen(text);
  std::string out;
  bool hasSelect;
  ParseError err;
  STATUS st = normalise(text, len, &out, &hasSelect, &err);
  if (st != NOERROR && retMessage) {
    WORD line = 0, column = 0;
    position(text, err.offset, &line, &column);
    *retMessage = err.what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
  }
  return st;
}

void installFormulaSearch() { setSearchFormulaEvaluator(formula::searchEvaluator); }

}  // namespace qxp
