/*
 * A CD file (a raw stream of rich-text records in on-disk form, as import
 * filters write it) appended to the output of the running operation
 * (AppendImportFile, declared with the construction services' seams).
 *
 * There is no source note: the file's faces come with its own font-table
 * record, which is merged into the target note's $Fonts and translates the
 * faces of its text runs; its paragraph ids are moved into a range above
 * the target's so that they never name one of the target's definitions.
 */
#include <algorithm>
#include <cstring>

#include "engine/construct/seams.h"
#include "engine/records/chunkprocess.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/composite.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::putU16;

namespace {

/* Distance between the target's last paragraph id and the file's first. */
constexpr WORD kPabShiftGap = 125;
/* Faces 0 to 4 are built in: a run in one of them keeps it. */
constexpr BYTE kBuiltinFaceLast = 4;
/* Highest face a translation may give. */
constexpr BYTE kTranslatedFaceMax = 199;
/* CDPABFORMULAREF: a source and a destination paragraph id. */
constexpr WORD kPabFormulaRefSource = 2;
constexpr WORD kPabFormulaRefDestination = 4;

/* The paragraph definition the file's records start from. */
void resetScratchDefinition(BYTE* d) {
  memset(d, 0, QX_PABDEF_HOST_SIZE);
  putU16(d, CD_SIGNATURE, SIG_CDPABDEFINITION);
  putU16(d, CD_WORD_LENGTH, CDPABDEFINITION_SIZE);
  putU16(d, CDPABDEFINITION_PABID, 1);
  putU16(d, CDPABDEFINITION_LEFTMARGIN, 1440);
  putU16(d, CDPABDEFINITION_RIGHTMARGIN, 0);
  putU16(d, CDPABDEFINITION_FIRSTLINELEFT, 1440);
  putU16(d, CDPABDEFINITION_TAB, 720);
}

/* Moves the paragraph id at offset up by the shift; false when it would
 * pass 65535 and wrap onto the target's ids. */
bool shiftId(BYTE* record, DWORD length, DWORD offset, WORD shift) {
  if (offset + 2 > length) return true;
  const DWORD id = (DWORD)getU16(record, offset) + shift;
  if (id > 0xFFFF) return false;
  putU16(record, offset, (WORD)id);
  return true;
}

/* The record with its paragraph ids moved; false for an id past 65535. */
bool shiftParagraphIds(BYTE* record, WORD signature, DWORD length, WORD shift) {
  switch (signature) {
    case SIG_CDPABDEFINITION:
      return shiftId(record, length, CDPABDEFINITION_PABID, shift);
    case SIG_CDPABREFERENCE:
      return shiftId(record, length, CDPABREFERENCE_PABID, shift);
    case SIG_CDPABHIDE:
      return shiftId(record, length, CDPABHIDE_PABID, shift);
    case SIG_CDPABFORMULAREF:
      return shiftId(record, length, kPabFormulaRefSource, shift) &&
             shiftId(record, length, kPabFormulaRefDestination, shift);
    case SIG_CDSTYLENAME:
      return shiftId(record, length, CDSTYLENAME_PABID, shift);
    default:
      return true;
  }
}

/* The face a merged font table gives the run's face, or the face itself. */
BYTE translatedFace(const _internal_SESS* s, BYTE face) {
  if (face <= kBuiltinFaceLast) return face;
  const int count = std::min<int>(s->font_merge_count, (int)sizeof s->font_merge_name1);
  for (int i = 0; i < count; ++i) {
    if ((BYTE)s->font_merge_name1[i] == face && (BYTE)s->font_merge_name2[i] <= kTranslatedFaceMax)
      return (BYTE)s->font_merge_name2[i];
  }
  return face;
}

STATUS writeTranslatedText(chunkprocess_info* p, const char* record, DWORD length, BYTE face) {
  MEMHANDLE block = NULLHANDLE;
  STATUS st = OSMemAlloc(0, length, &block);
  if (st != NOERROR) return st;
  char* copy = static_cast<char*>(OSLockObject(block));
  if (copy == nullptr) {
    OSMemFree(block);
    return ERR_MEMORY;
  }
  memcpy(copy, record, length);
  copy[CDTEXT_FONTID + FONTID_FACE] = (char)face;
  st = CopyCDUpdated(copy, SIG_CDTEXT, length, &p->output);
  OSUnlockObject(block);
  OSMemFree(block);
  return st;
}

}  // namespace

/* One record of the file, in on-disk form. */
STATUS AppendCDFile_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
  auto* p = static_cast<chunkprocess_info*>(context);
  OmbryRTItem* item = p->output.item;
  if (signature == SIG_CDFONTTABLE)
    return item->MergeWithCDFONTTABLE(reinterpret_cast<const BYTE*>(record), signature, length);

  DWORD hostLength = length;
  char* host = item->ConvertFromCanonicalData(record, signature, &hostLength);
  if (host == nullptr) return ERR_GENERAL;
  _internal_SESS* s = p->session->internal;
  if (signature == SIG_CDTEXT && s->font_merge_count > 0 && hostLength >= CDTEXT_SIZE) {
    const BYTE face = (BYTE)host[CDTEXT_FONTID + FONTID_FACE];
    const BYTE target = translatedFace(s, face);
    if (target != face) return writeTranslatedText(p, host, hostLength, target);
    return CopyCDUpdated(host, signature, hostLength, &p->output);
  }
  if (p->file_pab_shift != 0 &&
      !shiftParagraphIds(reinterpret_cast<BYTE*>(host), signature, hostLength, p->file_pab_shift)) {
    AddInLogMessageText("%s: A paragraph id of the CD file passes 65535 once moved above the item's; the file is "
                        "not appended",
                        ERR_GENERAL, ProductLabel(p->session));
    return ERR_GENERAL;
  }
  return CopyCDUpdated(host, signature, hostLength, &p->output);
}

STATUS AppendImportFile(const char* path, chunkprocess_info* p) {
  if (p == nullptr || p->session == nullptr || p->session->internal == nullptr || p->output.item == nullptr)
    return ERR_BAD_ARGUMENT;
  _internal_SESS* s = p->session->internal;
  // A previous file's font table says nothing about this file's faces.
  s->font_merge_count = 0;
  // Above the highest id the target uses, whichever lookup saw it last.
  if (p->last_pab_id == 0) SetLastPABID(p);
  const WORD last = std::max(s->last_pab_id, p->last_pab_id);
  p->file_pab_shift = (WORD)std::min<DWORD>((DWORD)last + kPabShiftGap, 0xFFFF);
  resetScratchDefinition(p->output.scratch_pabdef);
  const STATUS st = EnumCompositeFile(path, AppendCDFile_OneCDRecord, p);
  if (st != NOERROR && p->chunk != nullptr) p->chunk->error = ENGERR_IMPORT_FILE;
  return st;
}
