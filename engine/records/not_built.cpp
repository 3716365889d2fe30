/*
 * The operation codes whose work on the records is not built yet, and the
 * answer the record walk gives them: 1103 with a log line that names the
 * missing work, before anything is loaded or written.
 *
 * Without the mark such a code would walk the item, copy its targets
 * unchanged and report success, or do the half of its work that lies at the
 * targets' edges: either way the caller would take a wrong result for a
 * done edit or a true answer. A code loses its mark when its work is built.
 */
#include <array>
#include <atomic>

#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/addin.h"
#include "qxplenimar/rtchunk.h"

namespace {

struct NotBuiltRange {
  WORD first;
  WORD last;
  const char* work;
};

/* Each code's missing work, in ascending order of code: none at present. */
constexpr std::array<NotBuiltRange, 0> kNotBuilt{};

/* The one code whose mark a test lifted, or 0. Atomic: the platform may
 * call the engine from several threads. */
std::atomic<WORD> liftedMark{0};

}  // namespace

void LiftNotBuiltMarkForTests(WORD code) { liftedMark.store(code); }

const char* NotBuiltWork(WORD code) {
  if (code != 0 && code == liftedMark.load()) return nullptr;
  for (const NotBuiltRange& range : kNotBuilt) {
    if (code < range.first) return nullptr;
    if (code <= range.last) return range.work;
  }
  return nullptr;
}

STATUS AnswerNotBuilt(OmbryRTChunk* chunk, WORD code) {
  const char* work = NotBuiltWork(code);
  if (work == nullptr) return NOERROR;
  LSXLsiSession* session = chunk != nullptr ? chunk->session : nullptr;
  AddInLogMessageText("%s: %s (operation %u) is not supported by this build", ERR_NOT_SUPPORTED,
                      ProductLabel(session), work, (unsigned)code);
  return ERR_NOT_SUPPORTED;
}
