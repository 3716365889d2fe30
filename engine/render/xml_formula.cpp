/*
 * Compiled formulas revised for rendering outside an editor: the questions
 * about the editing context get the answers the run chose (FormulaTrue=),
 * and @ThisName / @ThisValue name the rendered field.
 */
#include <cstring>
#include <string>

#include "engine/render/xmltext.h"
#include "platform/formula.h"
#include "platform/osmem.h"

namespace {

struct context_function {
  const char* name;
  DWORD bits;
};

/* Searched in this order; the first name that matches is replaced. */
const context_function kFunctions[] = {
    {"@IsNewDoc", XML_FORMULA_NEWDOC},
    {"@IsDocBeingLoaded", XML_FORMULA_LOADED},
    {"@IsDocBeingRecalculated", XML_FORMULA_RECALC},
    {"@IsDocBeingMailed", XML_FORMULA_MAILED},
    {"@IsDocBeingSaved", XML_FORMULA_SAVED},
    {"@IsDocBeingEdited", XML_FORMULA_MAILED | XML_FORMULA_SAVED},
};

bool startsNoCase(const std::string& text, size_t at, const char* word) {
  const size_t n = strlen(word);
  return at + n <= text.size() && strncasecmp(text.c_str() + at, word, n) == 0;
}

}  // namespace

WORD ReviseCompiledFormula(const char* name, DWORD bits, int selection, char* buffer, WORD length) {
  if ((bits & XML_FORMULA_GATE) == 0 || buffer == nullptr || length == 0) return length;
  DHANDLE textHandle = NULLHANDLE;
  WORD textLength = 0;
  if (NSFFormulaDecompile(buffer, selection, &textHandle, &textLength) != NOERROR || textHandle == NULLHANDLE)
    return length;
  const char* decompiled = static_cast<const char*>(OSLockObject(textHandle));
  // The replacements may lengthen the text: it is edited in a string of its own.
  std::string text(decompiled != nullptr ? decompiled : "", decompiled != nullptr ? textLength : 0);
  OSUnlockObject(textHandle);
  OSMemFree(textHandle);

  bool replaced = false;
  if ((bits & XML_FORMULA_THISNAME) && name != nullptr && name[0] != '\0') {
    const std::string quoted = std::string("\"") + name + "\"";
    for (size_t i = 0; i < text.size(); ++i) {
      // The scan goes on behind the replacement, so a name that holds
      // "@ThisName" itself is not replaced again and again.
      if (startsNoCase(text, i, "@ThisName")) {
        text.replace(i, 9, quoted);
        i += quoted.size() - 1;
        replaced = true;
      } else if (startsNoCase(text, i, "@ThisValue")) {
        text.replace(i, 10, name);
        i += strlen(name) - 1;
        replaced = true;
      }
    }
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '@') continue;
    for (const context_function& f : kFunctions) {
      if (!startsNoCase(text, i, f.name)) continue;
      text.replace(i, strlen(f.name), (bits & f.bits) ? "@Yes" : "@No");
      replaced = true;
      break;
    }
  }
  if (!replaced || text.size() > FORMULA_MAX_TEXT) return length;

  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, text.data(), (WORD)text.size(), &compiled, &compiledLength, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
  if (st != NOERROR || compiled == NULLHANDLE) return length;
  WORD result = length;
  // Callers hand the session's scratch text; a revision that would not fit
  // there keeps the formula as it was.
  if (compiledLength > 0 && compiledLength <= QX_SCRATCH_TEXT_SIZE) {
    const void* data = OSLockObject(compiled);
    if (data != nullptr) {
      memcpy(buffer, data, compiledLength);
      result = compiledLength;
    }
    OSUnlockObject(compiled);
  }
  OSMemFree(compiled);
  return result;
}
