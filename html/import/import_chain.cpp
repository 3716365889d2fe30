/*
 * The HTML import's own record emitters (import_chain.h): text, begin and
 * end records put straight into the import's chain.
 */
#include "html/import/import_chain.h"

#include <cstring>

#include "engine/session/import_output.h"
#include "engine/session/record_arena.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/markweave.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxbytes::putU16;
using qxbytes::putU8;

namespace {

/* Default font of a text record made without a prefix: face 1, plain,
 * colour 0. */
constexpr BYTE kDefaultFace = 1;

void logOutOfMemory(int line) { AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, line, "html"); }

// Both record kinds share one layout: the signature's low byte, the length as a single byte, then
// version and enclosed signature as WORDs. The full recordSignature still goes to
// CopyCDUpdatedToRec as an argument of its own.
STATUS beginOrEnd(WORD recordSignature, WORD signature, WORD version, htmlimport_info* import) {
  if (import == nullptr) return ERR_BAD_ARGUMENT;
  BYTE record[CDBEGIN_SIZE];
  putU8(record, 0, (BYTE)recordSignature);
  putU8(record, 1, CDBEGIN_SIZE);
  putU16(record, CDBEGIN_VERSION, version);
  putU16(record, CDBEGIN_SIGNATURE, signature);
  return CopyCDUpdatedToRec(reinterpret_cast<const char*>(record), recordSignature, CDBEGIN_SIZE, import);
}

}  // namespace

record_storage* GenerateCDTextToNewRecord(htmlimport_info* import, const char* text, LONG length, const BYTE* prefix,
                                          int rightToLeft) {
  // A null text is accepted only with length 0. The negative test comes before the cast, so the
  // unsigned sum can't wrap. A bad argument ends like exhausted memory: same log line, same NULL,
  // which GenerateCDTextToRec turns into ERR_MEMORY.
  if (import == nullptr || length < 0 || (text == nullptr && length != 0) ||
      (DWORD)length + CDTEXT_SIZE > QX_RECORD_LENGTH_MAX) {
    logOutOfMemory(__LINE__);
    return nullptr;
  }
  const DWORD recordLength = (DWORD)length + CDTEXT_SIZE;
  record_storage* node = NewArenaNode(&import->chain_memory.arena, recordLength);
  if (node == nullptr) {
    logOutOfMemory(__LINE__);
    return nullptr;
  }
  char* data = node->data;
  const WORD signature = rightToLeft ? SIG_CDTEXT_FFE4 : SIG_CDTEXT;
  if (prefix != nullptr) {
    memcpy(data, prefix, CDTEXT_SIZE);
  } else {
    putU8(data, CDTEXT_FONTID + FONTID_FACE, kDefaultFace);
    putU8(data, CDTEXT_FONTID + FONTID_ATTRIB, 0);
    putU8(data, CDTEXT_FONTID + FONTID_COLOR, 0);
    putU8(data, CDTEXT_FONTID + FONTID_SIZE, import->base_point_size);
  }
  // Must follow the prefix copy, which also fills bytes 0 to 3: signature and length are always
  // this record's own, and only the FONTID survives from the prefix.
  putU16(data, 0, signature);
  putU16(data, 2, (WORD)recordLength);
  if (length != 0) memcpy(data + CDTEXT_TEXT, text, (size_t)length);
  // Five characters give recordLength 13, so the pad goes to data[13], one byte past the counted
  // length, and the node needs room for it. node->length stays 13; the import's flush rounds it up
  // to 14 when writing.
  if (recordLength & 1) data[recordLength] = 0;
  node->signature = signature;
  node->length = recordLength;
  // Provisional: the flush renumbers all linked nodes from 1.
  node->record_number = 1;
  return node;
}

STATUS GenerateCDTextToRec(const char* text, LONG length, const BYTE* prefix, int, htmlimport_info* import) {
  if (import == nullptr) return ERR_BAD_ARGUMENT;
  record_storage* node = GenerateCDTextToNewRecord(import, text, length, prefix, import->right_to_left);
  if (node == nullptr) return ERR_MEMORY;
  const STATUS st = LinkRecordIntoImport(import, node);
  if (st != NOERROR) {
    // A node that was not linked still belongs to this function, so it is released here.
    ReleaseRecordNode(node);
    return st;
  }
  import->run_length += length + 20;
  return NOERROR;
}

STATUS GenerateCDBeginToRec(WORD signature, WORD version, htmlimport_info* import) {
  return beginOrEnd(SIG_CDBEGIN, signature, version, import);
}

STATUS GenerateCDEndToRec(WORD signature, WORD version, htmlimport_info* import) {
  return beginOrEnd(SIG_CDEND, signature, version, import);
}

_node* RecurseOnHTMLCreatingInitialRecords(void*, htmlimport_info* import, _node* first, WORD) {
  if (import == nullptr || import->lexer == nullptr) return nullptr;
  // Document order without recursion: a tree of any depth.
  _node* top = first != nullptr ? first->parent : nullptr;
  for (_node* n = first; n != nullptr;) {
    // Start and end are offsets into the lexer's text, end exclusive. A node that already has a
    // record keeps it; a failed allocation leaves cd_record null and the walk goes on.
    if (n->type == type_text && n->end > n->start && n->cd_record == nullptr)
      n->cd_record = GenerateCDTextToNewRecord(import, import->lexer->text + n->start, (LONG)(n->end - n->start),
                                               nullptr, import->right_to_left);
    if (n->first_child != nullptr) {
      n = n->first_child;
      continue;
    }
    // Climbs to the nearest ancestor with a next sibling. Reaching top, the parent of first, ends
    // the walk, so nothing outside first's sibling list is visited.
    while (n != nullptr && n->next == nullptr) {
      n = n->parent;
      if (n == top) n = nullptr;
    }
    if (n != nullptr) n = n->next;
  }
  return nullptr;
}
