/*
 * The simplest building operations of a chunk: text, paragraphs, line
 * breaks, tabs, page breaks and anchors at the chunk's target. Each checks
 * and prepares its arguments and sends one operation through the funnel
 * (AlterRichText); the record engine writes the records at the target's
 * edge that the chunk's position mode names.
 *
 * A paragraph's hide-when formula travels compiled in the session's scratch
 * text (its length in the scratch length word), where the paragraph
 * operation takes it.
 */
#include <cstring>

#include "engine/records/boundary_edits.h"
#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/nsfsearch.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

char* mutableText(const char* text) { return const_cast<char*>(text); }

void clearFormulaArea(LSXLsiSession* session) {
  session->scratch_text_length = 0;
  session->scratch_text[0] = '\0';
}

/* Compiles the formula into the session's scratch text. 257 when it does
 * not compile, and with error 20017 when its CDPABHIDE would be longer than
 * a record can be. */
STATUS compileHideFormula(OmbryRTChunk* chunk, const char* formula, WORD formulaLength) {
  LSXLsiSession* session = chunk->session;
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS compileError = NOERROR;
  STATUS st = NSFFormulaCompile(nullptr, 0, formula, formulaLength, &compiled, &compiledLength, &compileError,
                                nullptr, nullptr, nullptr, nullptr);
  if (st != NOERROR || compiled == NULLHANDLE) {
    clearFormulaArea(session);
    return ERR_GENERAL;
  }
  const void* bytes = OSLockObject(compiled);
  if (bytes == nullptr || (DWORD)compiledLength + CDPABHIDE_SIZE > CD_RECORD_MAX) {
    if (bytes != nullptr) chunk->error = ENGERR_GENERAL;
    st = bytes != nullptr ? (STATUS)ERR_GENERAL : (STATUS)ERR_MEMORY;
    clearFormulaArea(session);
  } else {
    memcpy(session->scratch_text, bytes, compiledLength);
    session->scratch_text_length = compiledLength;
  }
  if (bytes != nullptr) OSUnlockObject(compiled);
  OSMemFree(compiled);
  return st;
}

}  // namespace

WORD OmbryRTChunk::AppendText(const char* text, WORD length, const char* font) {
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_TEXT, 0, length, 0, 0, mutableText(text), mutableText(font), nullptr, nullptr);
  const WORD result = status;
  // Text the writer left mergeable with its neighbours is merged at once.
  if (item != nullptr && RTItemTakePendingText(item) != 0 && length != 0 && result == NOERROR) {
    AlterRichText(QX_OP_CONSOLIDATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    RTItemTakePendingText(item);
  }
  return status;
}

WORD OmbryRTChunk::InsertText(const char* text, WORD length, const char* font) {
  position_mode = 0;
  return AppendText(text, length, font);
}

WORD OmbryRTChunk::AppendParagraph(const char* keywords, const char* second, const char* formula,
                                   WORD formulaLength) {
  return AppendParagraphInternal(keywords, second, formula, formulaLength, 1);
}

WORD OmbryRTChunk::InsertParagraph(const char* keywords, const char* second, const char* formula,
                                   WORD formulaLength) {
  return AppendParagraphInternal(keywords, second, formula, formulaLength, 0);
}

WORD OmbryRTChunk::AppendParagraphInternal(const char* keywords, const char* second, const char* formula,
                                           WORD formulaLength, int position) {
  if (session == nullptr) return status = ERR_NOT_FOUND;
  clearFormulaArea(session);
  status = NOERROR;
  position_mode = position != 0 ? 1 : 0;
  if (formula != nullptr && formulaLength != 0) {
    const STATUS st = compileHideFormula(this, formula, formulaLength);
    if (st != NOERROR) return status = st;
  }
  AlterRichText(QX_OP_APPEND_PARAGRAPH, 0, 0, 0, 0, mutableText(keywords), mutableText(second), nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::AppendNewLines(WORD count, int newParagraph) {
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_NEWLINES, count, newParagraph != 0 ? 1 : 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::AppendTabs(WORD count) {
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_TABS, count, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::AppendPageBreak() {
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_PAGE_BREAK, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::AppendAnchor(const char* name, WORD length) {
  status = NOERROR;
  // The anchor record is built in a message buffer: a longer name would
  // not fit.
  if (length > QX_ANCHOR_NAME_MAX) {
    error = ENGERR_GENERAL;
    return status = ERR_GENERAL;
  }
  AlterRichText(QX_OP_APPEND_ANCHOR, 0, length, 0, 0, mutableText(name), nullptr, nullptr, nullptr);
  return status;
}
