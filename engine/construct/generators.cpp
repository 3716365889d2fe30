/*
 * The small record generators (generators.h): text runs, brackets, colour
 * records, table labels and cell data flags, pass-through text and the
 * envelope of a text run.
 */
#include "engine/construct/generators.h"

#include <cstring>

#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

namespace {

/* Bytes of the LMBCS character that starts with c: a group byte and the one
 * or two bytes it introduces stay together. */
DWORD lmbcsCharLength(BYTE c) {
  if ((c >= 0x01 && c <= 0x06) || c == 0x08 || c == 0x0B || c == 0x0F) return 2;
  if (c >= 0x10 && c <= 0x14) return 3;
  return 1;
}

/* The longest start of text (length bytes) of at most limit bytes that
 * ends between two characters. */
DWORD characterCut(const char* text, DWORD length, DWORD limit) {
  if (length <= limit) return length;
  DWORD at = 0;
  while (at < limit) {
    DWORD next = at + lmbcsCharLength((BYTE)text[at]);
    if (next > limit) break;
    at = next;
  }
  return at;
}

STATUS writeOneText(const char* text, DWORD length, const BYTE* prefix, cdoutput_info* output) {
  DWORD recordLength = length + CDTEXT_TEXT;
  char* record = static_cast<char*>(OmbryAllocatePtr(output->session, __LINE__, __FILE__, recordLength, TRUE));
  if (record == nullptr) return ERR_MEMORY;
  if (prefix != nullptr) {
    memcpy(record, prefix, CDTEXT_TEXT);
  } else {
    qxbytes::putU8(record, CDTEXT_FONTID + FONTID_FACE, CDTEXT_DEFAULT_FACE);
    qxbytes::putU8(record, CDTEXT_FONTID + FONTID_SIZE, CDTEXT_DEFAULT_SIZE);
  }
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDTEXT);
  qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)recordLength);
  if (length > 0) memcpy(record + CDTEXT_TEXT, text, length);
  STATUS status = CopyCDUpdated(record, SIG_CDTEXT, recordLength, output);
  OmbryDeallocatePtr(output->session, record);
  return status;
}

STATUS writeBracket(BYTE recordSignature, WORD signature, WORD version, cdoutput_info* output) {
  BYTE record[CDBEGIN_SIZE] = {};
  qxbytes::putU8(record, CD_SIGNATURE, recordSignature);
  qxbytes::putU8(record, CD_BYTE_LENGTH, CDBEGIN_SIZE);
  qxbytes::putU16(record, CDBEGIN_VERSION, version);
  qxbytes::putU16(record, CDBEGIN_SIGNATURE, signature);
  return CopyCDUpdated(reinterpret_cast<const char*>(record), recordSignature, CDBEGIN_SIZE, output);
}

STATUS writeNode(const record_storage* node, cdoutput_info* output) {
  return CopyCDUpdated(node->data, node->signature, node->length, output);
}

STATUS writeHotspotEnd(chunkprocess_info* process, WORD signature) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  BYTE record[2] = {(BYTE)SIG_CDV4HOTSPOTEND, 2};
  CopyCDUpdated(reinterpret_cast<const char*>(record), signature, sizeof record, &process->output);
  return GenerateCDEnd(signature, 0, &process->output);
}

/* Writes the run's envelope with either its own first text (text NULL and
 * newText false) or the given text in its place. */
STATUS writeEnvelope(record_storage* current, bool newText, const char* text, DWORD length, const BYTE* prefix,
                     chunkprocess_info* process) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  cdoutput_info* output = &process->output;
  record_storage* node = process->text_run_start;
  if (node == nullptr) {
    /* No run held: the record, or the text, goes out alone. */
    if (newText) return GenerateCDText(text, length, prefix, output);
    return current != nullptr ? writeNode(current, output) : NOERROR;
  }

  STATUS status = NOERROR;
  bool bracketed = false;
  while (node != nullptr && node->signature != SIG_CDTEXT && node->signature != SIG_CDEND) {
    if (node->signature == SIG_CDBEGIN) bracketed = true;
    status = writeNode(node, output);
    node = node->next;
  }
  if (node == nullptr) {
    /* A damaged run: nothing ends it before the end of the chain. */
    return newText ? GenerateCDText(text, length, prefix, output) : status;
  }
  if (node->signature == SIG_CDEND) {
    /* The bracket holds no text: the end found is the run's own. */
    if (newText) GenerateCDText(text, length, prefix, output);
    return writeNode(node, output);
  }
  status = newText ? GenerateCDText(text, length, prefix, output) : writeNode(node, output);
  if (!bracketed) return status;

  record_storage* first = node;
  while (first != nullptr && first->signature == SIG_CDTEXT) first = first->next;
  record_storage* end = first;
  while (end != nullptr && end->signature != SIG_CDEND) end = end->next;
  if (end == nullptr) return status; /* no end before the chain's: no suffix */
  for (record_storage* n = first;; n = n->next) {
    status = writeNode(n, output);
    if (n == end) break;
  }
  return status;
}

}  // namespace

STATUS GenerateCDText(const char* text, DWORD length, const BYTE* prefix, cdoutput_info* output) {
  if (output == nullptr || output->session == nullptr) return ERR_BAD_ARGUMENT;
  if (text == nullptr) length = 0;
  /* A text longer than one record goes out as several runs in one font. */
  DWORD done = 0;
  STATUS status;
  do {
    DWORD piece = characterCut(text + done, length - done, CDTEXT_TEXT_MAX);
    status = writeOneText(text + done, piece, prefix, output);
    if (status != NOERROR) return status;
    done += piece;
  } while (done < length);
  return status;
}

DWORD LMBCSCharacterCut(const char* text, DWORD length, DWORD limit) {
  return text != nullptr ? characterCut(text, length, limit) : 0;
}

STATUS GenerateCDBegin(WORD signature, WORD version, cdoutput_info* output) {
  return writeBracket((BYTE)SIG_CDBEGIN, signature, version, output);
}

STATUS GenerateCDEnd(WORD signature, WORD version, cdoutput_info* output) {
  return writeBracket((BYTE)SIG_CDEND, signature, version, output);
}

STATUS GenerateLinkEnd(chunkprocess_info* process, WORD signature, DWORD) {
  return writeHotspotEnd(process, signature);
}

STATUS GenerateSectionEnd(chunkprocess_info* process, WORD signature, DWORD) {
  return writeHotspotEnd(process, signature);
}

STATUS GenerateCDColorValue(BYTE signature, DWORD rgb, WORD flags, cdoutput_info* output) {
  BYTE record[CDCOLOR_SIZE] = {};
  qxbytes::putU8(record, CD_SIGNATURE, signature);
  qxbytes::putU8(record, CD_BYTE_LENGTH, CDCOLOR_SIZE);
  qxbytes::putU16(record, CDCOLOR_VALUE + COLOR_VALUE_FLAGS, (WORD)(flags | 0x0001));
  qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_RED, (BYTE)(rgb & 0xFF));
  qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_GREEN, (BYTE)((rgb >> 8) & 0xFF));
  qxbytes::putU8(record, CDCOLOR_VALUE + COLOR_VALUE_BLUE, (BYTE)((rgb >> 16) & 0xFF));
  return CopyCDUpdated(reinterpret_cast<const char*>(record), signature, CDCOLOR_SIZE, output);
}

STATUS GenerateTabLabel(WORD flags, const char* label, WORD length, cdoutput_info* output) {
  BYTE record[CDTABLELABEL_SIZE] = {};
  qxbytes::putU16(record, CD_SIGNATURE, SIG_CDTABLELABEL);
  qxbytes::putU16(record, CD_WORD_LENGTH, CDTABLELABEL_SIZE);
  if (label == nullptr) length = 0;
  if (length > CDTABLELABEL_TEXT_MAX) length = CDTABLELABEL_TEXT_MAX;
  if (length > 0) memcpy(record + CDTABLELABEL_LABEL, label, length);
  qxbytes::putU16(record, CDTABLELABEL_FLAGS, flags);
  return CopyCDUpdated(reinterpret_cast<const char*>(record), SIG_CDTABLELABEL, CDTABLELABEL_SIZE, output);
}

STATUS GenerateTableCellData(BYTE signature, DWORD flags1, DWORD flags2, cdoutput_info* output) {
  BYTE record[CDTABLECELL_DATAFLAGS_SIZE] = {};
  qxbytes::putU8(record, CD_SIGNATURE, signature);
  qxbytes::putU8(record, CD_BYTE_LENGTH, CDTABLECELL_DATAFLAGS_SIZE);
  qxbytes::putU16(record, CDDATAFLAGS_COUNT, 2);
  qxbytes::putU16(record, CDDATAFLAGS_ELEMTYPE, CDDATAFLAGS_ELEMTYPE_TABLECELL);
  qxbytes::putU32(record, CDDATAFLAGS_FLAGS, flags1);
  qxbytes::putU32(record, CDDATAFLAGS_FLAGS + 4, flags2);
  return CopyCDUpdated(reinterpret_cast<const char*>(record), signature, CDTABLECELL_DATAFLAGS_SIZE, output);
}

STATUS GeneratePassthruText(const char* text, DWORD length, chunkprocess_info* process) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  cdoutput_info* output = &process->output;
  BYTE html[CDHTMLBEGIN_SIZE] = {};
  qxbytes::putU16(html, CD_WORD_LENGTH, CDHTMLBEGIN_SIZE);
  /* Opened here, closed here: the writer never stays in pass-through mode
   * behind this call. */
  bool opened = false;
  if (output->html_open == 0) {
    qxbytes::putU16(html, CD_SIGNATURE, SIG_CDHTMLBEGIN);
    CopyCDUpdated(reinterpret_cast<const char*>(html), SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE, output);
    output->html_open = 1;
    opened = true;
  }
  if (length == 0 && text != nullptr) length = (DWORD)strlen(text);
  const BYTE* prefix = output->item != nullptr ? RTItemTextTemplate(output->item) : nullptr;
  STATUS status = GenerateCDText(text, length, prefix, output);
  if (opened) {
    qxbytes::putU16(html, CD_SIGNATURE, SIG_CDHTMLEND);
    STATUS closing = CopyCDUpdated(reinterpret_cast<const char*>(html), SIG_CDHTMLEND, CDHTMLBEGIN_SIZE, output);
    output->html_open = 0; /* also when the records go to an import's chain */
    if (status == NOERROR) status = closing;
  }
  return status;
}

STATUS GenerateTextEnvelope(record_storage* current, chunkprocess_info* process) {
  return writeEnvelope(current, false, nullptr, 0, nullptr, process);
}

STATUS GenerateTextEnvelopeData(const char* text, DWORD length, const BYTE* prefix, chunkprocess_info* process) {
  return writeEnvelope(nullptr, true, text, length, prefix, process);
}
