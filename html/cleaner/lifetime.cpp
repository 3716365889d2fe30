/*
 * The cleaner's lifetime and its process lock. The dictionaries and the
 * option table are built once and kept while the process runs: the trees of
 * MIME parts are printed long after the import that parsed them ended, and
 * their nodes point into the tag dictionary. Tags defined at run time are
 * added under the lock and kept as well.
 */
#include <mutex>

#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"

namespace {

std::recursive_mutex gLock;
/* Print runs open on the lock's holder; only the outermost swaps switches. */
int gPrintDepth = 0;

}  // namespace

void MarkweaveLock() { gLock.lock(); }
void MarkweaveUnlock() { gLock.unlock(); }

void InitMarkweave(int build) {
  MarkweaveHold hold;
  if (build != 0) {
    InitMap();
    // Each table is built when it is missing (a test may free one); one
    // that ran out of memory half way is dropped again, so that the next
    // load builds it whole.
    const int failedBefore = markweave_out_of_memory;
    markweave_out_of_memory = 0;
    if (LookupAttribute("href") == nullptr) {
      InitAttrs();
      if (markweave_out_of_memory) FreeAttrTable();
    }
    if (!markweave_out_of_memory && LookupTag("html") == nullptr) {
      InitTags();
      if (markweave_out_of_memory) FreeTags();
    }
    if (!markweave_out_of_memory && EntityCode("&amp") == 0) {
      InitEntities();
      if (markweave_out_of_memory) FreeEntities();
    }
    if (!markweave_out_of_memory) {
      InitConfig();
      if (markweave_out_of_memory) FreeConfig();
    }
    markweave_out_of_memory |= failedBefore;
    return;
  }
  totalwarnings = 0;
  totalerrors = 0;
  OnlyErrors = 0;
  writeback = 0;
  MakeClean = 0;
  UpperCaseTags = 0;
  HideEndTags = 0;
  XmlOut = 0;
  XmlTags = 0;
  input = nullptr;
  MemFree(errfile);
  errfile = nullptr;
  errout = nullptr;
}

void DeInitMarkweave() {
  MarkweaveHold hold;
  FreeConfigTexts();
}

MarkweavePrintRun::MarkweavePrintRun(_lexer* lexer) {
  MarkweaveLock();
  if (gPrintDepth++ == 0 && lexer != nullptr && lexer->has_switches) {
    TakeSwitches(&saved_);
    PutSwitches(&lexer->switches);
    restore_ = true;
  }
}

MarkweavePrintRun::~MarkweavePrintRun() {
  if (restore_) PutSwitches(&saved_);
  --gPrintDepth;
  MarkweaveUnlock();
}
