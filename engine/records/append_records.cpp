/*
 * One record of an appended source made valid in the target
 * (AppendChunk_OneCDRecord): paragraph ids renumbered or mapped onto equal
 * definitions of the target, faces translated through the merged font
 * table, doclinks and note-link resources made self-contained, fields
 * regenerated under names free in the target, margins fitted to the cell
 * a paragraph lands in, the image settings of an inline resource, and the
 * attachments and OLE objects the records name copied into the target
 * note.
 *
 * Lengths come from the records, which come with mail: every length and
 * index is checked against the record before it is used (257 otherwise).
 * The source's records are never changed: a record that changes is copied.
 */
#include "engine/records/append_internal.h"
#include "engine/records/foreign_records.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/fields.h"
#include "engine/construct/lengths.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/composite.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU32;
using qxbytes::putU8;

namespace {

constexpr const char* kFileTag = "appendrec";
constexpr BYTE kBuiltinFaceLast = 4;
constexpr BYTE kTranslatedFaceMax = 199;
constexpr WORD kIndentFlags = 0x0400 | 0x1000;
constexpr WORD kIndent = 480;
constexpr BYTE kGraphicWrap = 0x02;
/* CDPABFORMULAREF: a source and a destination paragraph id. */
constexpr DWORD kFormulaRefSource = 2;
constexpr DWORD kFormulaRefDestination = 4;
/* The first paragraph-id pairs an append makes room for. */
constexpr DWORD kMapFirstCapacity = 64;

bool isResource(WORD s) {
  return s == SIG_CDRESOURCE || s == SIG_CDRESOURCE_FF71 || s == SIG_CDRESOURCE_FF78 || s == SIG_CDRESOURCE_FF5A;
}

const char* programName(const chunkprocess_info* p) {
  return ProductLabel(p->session);
}

/* A record read past its end: refused. */
STATUS damaged(chunkprocess_info* p, WORD signature, const char* what) {
  AddInLogMessageText("%s: An appended rich text record of type %u has %s beyond its length; the append stops",
                      ERR_GENERAL, programName(p), (unsigned)signature, what);
  return ERR_GENERAL;
}

/* The record being worked on: the source's bytes until something changes,
 * then a copy of its own. */
struct WorkRecord {
  const char* data;
  DWORD length;
  std::vector<char> copy;
  char* edit() {
    if (copy.empty()) {
      copy.assign(data, data + length);
      data = copy.data();
    }
    return copy.data();
  }
};

/* ---- Paragraph-id pairs ---- */

int findPair(const chunkprocess_info* p, WORD from) {
  for (DWORD i = 0; i < p->map_PABID_count; ++i)
    if (p->map_PABID_from[i] == from) return (int)i;
  return -1;
}

STATUS recordPair(chunkprocess_info* p, WORD from, WORD to) {
  const int at = findPair(p, from);
  if (at >= 0) {
    p->map_PABID_to[at] = to;
    return NOERROR;
  }
  if (p->map_PABID_count == p->map_PABID_capacity) {
    const DWORD capacity = p->map_PABID_capacity == 0 ? kMapFirstCapacity : p->map_PABID_capacity * 2;
    auto* from2 =
        static_cast<WORD*>(OmbryAllocatePtr(p->session, __LINE__, kFileTag, capacity * sizeof(WORD), FALSE));
    auto* to2 = static_cast<WORD*>(OmbryAllocatePtr(p->session, __LINE__, kFileTag, capacity * sizeof(WORD), FALSE));
    if (from2 == nullptr || to2 == nullptr) {
      if (from2 != nullptr) OmbryDeallocatePtr(p->session, from2);
      if (to2 != nullptr) OmbryDeallocatePtr(p->session, to2);
      return AppendMemoryFailure(p, ERR_MEMORY);
    }
    if (p->map_PABID_count != 0) {
      memcpy(from2, p->map_PABID_from, p->map_PABID_count * sizeof(WORD));
      memcpy(to2, p->map_PABID_to, p->map_PABID_count * sizeof(WORD));
    }
    const DWORD count = p->map_PABID_count;
    ClearPABIDMap(p);
    p->map_PABID_from = from2;
    p->map_PABID_to = to2;
    p->map_PABID_count = count;
    p->map_PABID_capacity = capacity;
  }
  p->map_PABID_from[p->map_PABID_count] = from;
  p->map_PABID_to[p->map_PABID_count] = to;
  ++p->map_PABID_count;
  return NOERROR;
}

/* The id a source id maps to through the pairs, or the id itself. */
WORD mapped(const chunkprocess_info* p, WORD id) {
  const int at = findPair(p, id);
  return at >= 0 ? p->map_PABID_to[at] : id;
}

/* A definition of the target equal to this one apart from its id: its id,
 * or 0. */
WORD equalTargetDefinition(chunkprocess_info* p, const char* definition, DWORD length) {
  bodycontext_info** loaded = RTItemLoadedRecords(p->output.item);
  if (loaded == nullptr || *loaded == nullptr) return 0;
  for (record_storage* n = GetNextCDRecord(*loaded, nullptr); n != nullptr; n = n->next) {
    if (n->signature != SIG_CDPABDEFINITION || n->length != length || n->data == nullptr) continue;
    if (CompareParagraphs(p->session, n->data, definition, 1)) return getU16(n->data, CDPABDEFINITION_PABID);
  }
  return 0;
}

/* The shifted id; false when it would pass 65535 and wrap onto the
 * target's ids. */
bool shiftedId(const chunkprocess_info* p, WORD id, WORD* out) {
  const DWORD value = (DWORD)id + p->append_pab_shift;
  if (value > 0xFFFF) return false;
  *out = (WORD)value;
  return true;
}

STATUS idOverflow(chunkprocess_info* p) {
  AddInLogMessageText("%s: A paragraph id of the appended rich text passes 65535 once moved above the item's; the "
                      "append stops",
                      ERR_GENERAL, programName(p));
  return ERR_GENERAL;
}

/* Step 3 for a definition: the pair and the record's new id. */
STATUS renumberDefinition(chunkprocess_info* p, WorkRecord& r) {
  if (r.length < CDPABDEFINITION_PABID + 2) return damaged(p, SIG_CDPABDEFINITION, "its id");
  const WORD id = getU16(r.data, CDPABDEFINITION_PABID);
  WORD to = equalTargetDefinition(p, r.data, r.length);
  if (to == 0 && !shiftedId(p, id, &to)) return idOverflow(p);
  STATUS st = recordPair(p, id, to);
  if (st != NOERROR) return st;
  if (to != id) putU16(r.edit(), CDPABDEFINITION_PABID, to);
  return NOERROR;
}

/* Step 3 for a reference. */
STATUS renumberReference(chunkprocess_info* p, WorkRecord& r) {
  if (r.length < CDPABREFERENCE_SIZE) return damaged(p, SIG_CDPABREFERENCE, "its id");
  const WORD id = getU16(r.data, CDPABREFERENCE_PABID);
  WORD to = id;
  STATUS st = NOERROR;
  bool sourceDefinition = false;
  if (findPair(p, id) >= 0) {
    to = mapped(p, id);
  } else {
    // The source defines it only before the appended range.
    const record_storage* def = nullptr;
    for (const record_storage* n = p->current_record != nullptr ? p->current_record->previous : nullptr;
         n != nullptr; n = n->previous) {
      if (n->signature == SIG_CDPABDEFINITION && n->data != nullptr && n->length >= CDPABDEFINITION_PABID + 2 &&
          getU16(n->data, CDPABDEFINITION_PABID) == id) {
        def = n;
        break;
      }
    }
    if (def != nullptr) {
      sourceDefinition = true;
      to = equalTargetDefinition(p, def->data, def->length);
      if (to == 0) {
        if (!shiftedId(p, id, &to)) return idOverflow(p);
        char* copy = p->session->scratch_text;
        memset(copy, 0, QX_PABDEF_HOST_SIZE);
        const DWORD n = std::min<DWORD>(def->length, QX_PABDEF_HOST_SIZE);
        memcpy(copy, def->data, n);
        putU16(copy, CD_WORD_LENGTH, (WORD)n);
        putU16(copy, CDPABDEFINITION_PABID, to);
        st = CopyCDUpdated(copy, SIG_CDPABDEFINITION, n, &p->output);
        if (st != NOERROR) return st;
      }
      st = recordPair(p, id, to);
      if (st != NOERROR) return st;
    }
  }
  if (!sourceDefinition && p->current_record != nullptr && p->current_record->record_number == 1) {
    // A source that opens with a reference gets the definition in force.
    BYTE* scratch = p->output.scratch_pabdef;
    putU16(scratch, CDPABDEFINITION_PABID, to);
    st = CopyCDUpdated(reinterpret_cast<const char*>(scratch), SIG_CDPABDEFINITION,
                       std::min<DWORD>(getU16(scratch, CD_WORD_LENGTH), QX_PABDEF_HOST_SIZE), &p->output);
    if (st != NOERROR) return st;
  }
  if (to != id) putU16(r.edit(), CDPABREFERENCE_PABID, to);
  return NOERROR;
}

void remapAt(chunkprocess_info* p, WorkRecord& r, DWORD offset) {
  if (offset + 2 > r.length) return;
  const WORD id = getU16(r.data, offset);
  const WORD to = mapped(p, id);
  if (to != id) putU16(r.edit(), offset, to);
}

STATUS renumber(chunkprocess_info* p, WORD signature, WorkRecord& r) {
  switch (signature) {
    case SIG_CDPABDEFINITION:
      return renumberDefinition(p, r);
    case SIG_CDPABREFERENCE:
      return renumberReference(p, r);
    case SIG_CDPABHIDE:
      remapAt(p, r, CDPABHIDE_PABID);
      return NOERROR;
    case SIG_CDPABFORMULAREF:
      remapAt(p, r, kFormulaRefSource);
      remapAt(p, r, kFormulaRefDestination);
      return NOERROR;
    case SIG_CDSTYLENAME:
      remapAt(p, r, CDSTYLENAME_PABID);
      return NOERROR;
    default:
      return NOERROR;
  }
}

/* ---- Step 4: an inline image resource ---- */

void inlineImage(chunkprocess_info* p, WORD signature, WorkRecord& r) {
  const char* props = p->properties;
  if (props == nullptr) return;
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (signature == SIG_CDIMAGEHEADER && r.length >= CDIMAGEHEADER_SIZE) {
    if (ExtractProperty(props, "ImageWidth=", value)) putU16(r.edit(), CDIMAGEHEADER_WIDTH, (WORD)atoi(value));
    if (ExtractProperty(props, "ImageHeight=", value)) putU16(r.edit(), CDIMAGEHEADER_HEIGHT, (WORD)atoi(value));
  } else if (signature == SIG_CDGRAPHIC && r.length >= CDGRAPHIC_SIZE) {
    char* g = r.edit();
    putU8(g, CDGRAPHIC_VERSION, 1);
    if (ExtractProperty(props, "WrapText=", value) && strncasecmp(value, "WRAP", 4) == 0)
      putU8(g, CDGRAPHIC_FLAGS, (BYTE)(getU8(g, CDGRAPHIC_FLAGS) | kGraphicWrap));
  }
}

/* ---- Steps 7 and 8: paragraphs in table cells ---- */

/* 1 when the reference was written here (status in *st). */
int laterRowReference(chunkprocess_info* p, WorkRecord& r, STATUS* st) {
  cdoutput_info* out = &p->output;
  const DWORD L = out->level;
  if (!out->in_table[L] || !out->cell_started[L] || out->row[L] == 0 || r.length < CDPABREFERENCE_SIZE) return 0;
  if (out->last_reference[L] != 0) {
    putU16(r.edit(), CDPABREFERENCE_PABID, out->last_reference[L]);
    out->pending_pab = out->last_reference[L];
  }
  *st = CopyCDUpdated(r.data, SIG_CDPABREFERENCE, r.length, out);
  return 1;
}

void fitMargins(chunkprocess_info* p, WorkRecord& r) {
  cdoutput_info* out = &p->output;
  const DWORD L = out->level;
  if (!out->in_table[L] || r.length < CDPABDEFINITION_FLAGS + 2) return;
  const bool kept = out->cell_flagged[L] != 0;
  const bool leftKept = kept || out->cell_spans[L] != 0;
  const WORD indent = (getU16(r.data, CDPABDEFINITION_FLAGS) & kIndentFlags) ? kIndent : 0;
  DWORD left, right;
  if (out->cell_started[L] && out->row[L] == 0) {
    left = (DWORD)out->cell_left[L] + out->table_left[L];
    right = out->cell_right[L] > out->table_left[L] ? (DWORD)(out->cell_right[L] - out->table_left[L]) : 0;
  } else {
    const WORD column = out->column[L] < QX_WRITER_COLUMNS ? out->column[L] : 0;
    const BYTE* slot = ColumnSlot(out, L, column);
    left = getU16(slot, CDPABDEFINITION_LEFTMARGIN);
    right = getU16(slot, CDPABDEFINITION_RIGHTMARGIN);
  }
  const WORD leftTwips = ClampedMarginTwips((double)left + indent);
  char* d = r.edit();
  if (!leftKept) {
    putU16(d, CDPABDEFINITION_LEFTMARGIN, leftTwips);
    putU16(d, CDPABDEFINITION_FIRSTLINELEFT, leftTwips);
  }
  if (!kept) putU16(d, CDPABDEFINITION_RIGHTMARGIN, ClampedMarginTwips((double)right));
}

/* ---- Step 9: faces ---- */

void translateFace(chunkprocess_info* p, WORD signature, WorkRecord& r) {
  if (p->session->internal->font_merge_count <= 0) return;
  const DWORD at = FontIDOffset(signature);
  if (at == 0 || at + 4 > r.length) return;
  const BYTE face = getU8(r.data, at + FONTID_FACE);
  const BYTE to = TranslatedFace(p, face);
  if (to != face) putU8(r.edit(), at + FONTID_FACE, to);
}

/* ---- Steps 10 and 11: links into the source's link tables ---- */

/* Where this source's links, files and OLE objects are found, and where
 * they go. */
foreign_records_info foreignOf(chunkprocess_info* p) {
  const DWORD a = p->action;
  const bool design = a == QX_OP_APPEND_SUBFORM || a == QX_OP_APPEND_FORM_BODY || a == QX_OP_APPEND_PAGE_BODY ||
                      a == QX_RENDERED_NOTE_APPEND;
  foreign_records_info f{};
  f.link_note = a == QX_RENDERED_NOTE_APPEND ? p->session->internal->append_note : p->append_note;
  f.use_links = design ? FALSE : TRUE;
  f.use_form_links = design ? TRUE : FALSE;
  f.source = p->append_note;
  f.target = p->output.note != NULLHANDLE ? p->output.note : p->output.item->note;
  f.output = &p->output;
  f.process = p;
  return f;
}

STATUS doclink(chunkprocess_info* p, const WorkRecord& r) {
  const foreign_records_info f = foreignOf(p);
  return WriteDoclinkExport(&f, r.data, r.length);
}

/* 1 when the resource was written here (status in *st). */
int noteLinkResource(chunkprocess_info* p, WORD signature, const WorkRecord& r, STATUS* st) {
  const foreign_records_info f = foreignOf(p);
  return WriteSelfContainedResource(&f, signature, r.data, r.length, st);
}

/* ---- Step 12: field groups ---- */

int blockOf(WORD signature) {
  switch (signature) {
    case SIG_CDFIELD:
      return FIELD_BUFFER_FIELD;
    case SIG_CDEXTFIELD:
      return FIELD_BUFFER_EXTFIELD;
    case SIG_CDEXT2FIELD:
      return FIELD_BUFFER_EXT2FIELD;
    case SIG_CDEMBEDDEDCTL:
      return FIELD_BUFFER_CONTROL;
    case SIG_CDIDNAME:
      return FIELD_BUFFER_IDNAME;
    default:
      return -1;
  }
}

/* Copies a record into its work block (allocated and cleared first). */
STATUS holdInBlock(chunkprocess_info* p, int index, const char* data, DWORD length) {
  _internal_RTCHUNK* internal = p->chunk->internal;
  if (length > QX_SEGMENT_SIZE) return damaged(p, (WORD)getU16(data, CD_SIGNATURE), "a length");
  if (internal->work_handles[index] == NULLHANDLE) {
    DHANDLE handle = NULLHANDLE;
    STATUS st = OSMemAlloc(MEM_SHARE, QX_SEGMENT_SIZE, &handle);
    void* block = st == NOERROR ? OSLockObject(handle) : nullptr;
    if (st == NOERROR && block == nullptr) {
      OSMemFree(handle);
      st = ERR_MEMORY;
    }
    if (st != NOERROR) {
      AddInLogMessageText("Out of memory at %d in %s", st, __LINE__, kFileTag);
      return st;
    }
    internal->work_handles[index] = handle;
    internal->work_blocks[index] = block;
  }
  memset(internal->work_blocks[index], 0, QX_SEGMENT_SIZE);
  if (data != nullptr) memcpy(internal->work_blocks[index], data, length);
  return NOERROR;
}

bool groupEnds(const record_storage* n) {
  return n->signature == SIG_CDPARAGRAPH || n->signature == SIG_CDTEXT ||
         (n->signature == SIG_CDEND && n->length >= CDBEGIN_SIZE &&
          (getU16(n->data, CDBEGIN_SIGNATURE) == SIG_CDFIELD ||
           getU16(n->data, CDBEGIN_SIGNATURE) == SIG_CDEMBEDDEDCTL));
}

STATUS fieldRecord(chunkprocess_info* p, WorkRecord& r) {
  if (p->chunk == nullptr || p->chunk->internal == nullptr) return ERR_BAD_ARGUMENT;
  if (r.length < CDFIELD_SIZE) return damaged(p, SIG_CDFIELD, "its fixed part");
  translateFace(p, SIG_CDFIELD, r);
  STATUS st = holdInBlock(p, FIELD_BUFFER_FIELD, r.data, r.length);
  // The rest of the group: the records a field is written with, in
  // whatever order they come.
  for (const record_storage* n = p->current_record != nullptr ? p->current_record->next : nullptr;
       st == NOERROR && n != nullptr && !groupEnds(n); n = n->next) {
    const int index = blockOf(n->signature);
    if (index <= FIELD_BUFFER_FIELD || p->chunk->internal->work_handles[index] != NULLHANDLE) continue;
    if (n->data != nullptr) st = holdInBlock(p, index, n->data, n->length);
  }
  for (int i = 0; st == NOERROR && i < FIELD_BUFFER_COUNT; ++i)
    if (p->chunk->internal->work_handles[i] == NULLHANDLE) st = holdInBlock(p, i, nullptr, 0);
  if (st == NOERROR) st = GenerateField(nullptr, nullptr, 0, p->number4 != 0 ? "Raw" : "Copy", p);
  FreeFieldWorkBlocks(p->chunk);
  p->field_generated = 1;
  return st;
}

/* 1 when the record belongs to a field group and was handled here. */
int fieldGroup(chunkprocess_info* p, WORD signature, WorkRecord& r, STATUS* st) {
  switch (signature) {
    case SIG_CDEXTFIELD:
    case SIG_CDEXT2FIELD:
    case SIG_CDEMBEDDEDCTL:
      // Written with the group's field; held until it comes.
      *st = p->field_generated || p->chunk == nullptr ? (STATUS)NOERROR
                                                      : holdInBlock(p, blockOf(signature), r.data, r.length);
      return 1;
    case SIG_CDIDNAME:
      // Written with the field it names.
      if (p->begin_signature != SIG_CDFIELD && p->begin_signature != SIG_CDEMBEDDEDCTL && !p->field_generated)
        return 0;
      *st = NOERROR;
      return 1;
    case SIG_CDTEXT:
      p->field_generated = 0;
      return 0;
    case SIG_CDPARAGRAPH:
      // A field without CDBEGIN and CDEND ends with its paragraph.
      FreeFieldWorkBlocks(p->chunk);
      p->field_generated = 0;
      return 0;
    case SIG_CDFIELD:
      *st = fieldRecord(p, r);
      return 1;
    case SIG_CDEND:
      if (r.length >= CDBEGIN_SIZE && (getU16(r.data, CDBEGIN_SIGNATURE) == SIG_CDFIELD ||
                                       getU16(r.data, CDBEGIN_SIGNATURE) == SIG_CDEMBEDDEDCTL)) {
        // Blocks of a group that ended without its field feed no other.
        FreeFieldWorkBlocks(p->chunk);
        p->field_generated = 0;
        p->begin_signature = 0;
      }
      return 0;
    default:
      return 0;
  }
}

/* ---- Steps 14 and 15: OLE objects and attached files ---- */

STATUS copyOLEObject(chunkprocess_info* p, const WorkRecord& r) {
  const foreign_records_info f = foreignOf(p);
  return CopyOLEObjectToTarget(&f, r.data, r.length);
}

STATUS copyAttachment(chunkprocess_info* p, const WorkRecord& r) {
  const foreign_records_info f = foreignOf(p);
  return CopyAttachmentToTarget(&f, r.data, r.length);
}

}  // namespace

int IsForeignAppend(const chunkprocess_info* p) {
  switch (p->action) {
    case QX_OP_APPEND_RTCHUNK:
    case QX_OP_APPEND_RTITEM:
    case QX_OP_APPEND_SUBFORM:
    case QX_OP_LINK_MATCHING:
    case QX_OP_RESOURCE:
    case QX_OP_APPEND_FORM_BODY:
    case QX_OP_APPEND_PAGE_BODY:
    case QX_RENDERED_NOTE_APPEND:
      return 1;
    case QX_OP_APPEND_ROW:
      return p->number3 != 0 ? 1 : 0;
    default:
      return 0;
  }
}

BYTE TranslatedFace(const chunkprocess_info* p, BYTE face) {
  if (face <= kBuiltinFaceLast) return face;
  const _internal_SESS* s = p->session->internal;
  const int count = std::min<int>(s->font_merge_count, (int)sizeof s->font_merge_name1);
  for (int i = 0; i < count; ++i)
    if ((BYTE)s->font_merge_name1[i] == face && (BYTE)s->font_merge_name2[i] <= kTranslatedFaceMax)
      return (BYTE)s->font_merge_name2[i];
  return face;
}

DWORD FontIDOffset(WORD signature) {
  switch (signature) {
    case SIG_CDTEXT:
    case 0xFFC3:
    case SIG_CDKEYWORD:
    case 0xFFE4:
      return 4;
    case SIG_CDBAR:
    case SIG_CDCAPTION:
    case 0xFFED:
      return 8;
    case SIG_CDBUTTON:
    case 184:
    case 186:
      return 12;
    case 0xFFEA:
      return 16;
    case SIG_CDFIELD:
      return 20;
    case 0xFF8E:
      return 40;
    case SIG_CDSTYLENAME:
    case SIG_CDTABLEDATAEXTENSION:
      return 48;
    default:
      return 0;
  }
}

DWORD RecordWithFontID(WORD signature, const char* record) {
  const DWORD at = FontIDOffset(signature);
  if (at == 0 || record == nullptr) return 0;
  return getU32(record, at);
}

void UpdateRecordWithFontID(WORD signature, char* record, DWORD fontId) {
  const DWORD at = FontIDOffset(signature);
  if (at != 0 && record != nullptr) putU32(record, at, fontId);
}

STATUS AppendChunk_OneCDRecord(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (record == nullptr || p == nullptr) return ERR_BAD_ARGUMENT;
  // 1. Counting and range.
  ++p->record_number;
  const DWORD number = p->current_record != nullptr ? (DWORD)p->current_record->record_number : p->record_number;
  if (p->append_first_record != 0) {
    if (number < p->append_first_record) return NOERROR;
    if (number > p->append_last_record) return ERR_ITEM_NOT_FOUND;
  }
  const DWORD action = p->action;
  const bool foreign = IsForeignAppend(p) != 0;
  cdoutput_info* out = &p->output;
  WorkRecord r{record, length, {}};

  // 2. A row keeps the target's paragraph definitions; merged cells stop it.
  if (action == QX_OP_APPEND_ROW) {
    if (signature == SIG_CDPABDEFINITION) return NOERROR;
    STATUS st = CheckRowCell(record, signature, length, p);
    if (st != NOERROR) return st;
  }
  // A sort moves whole rows: a cell that spans rows would end up over
  // rows that are not its own.
  if (action == QX_OP_SORT_REPLAY) {
    STATUS st = CheckRowCell(record, signature, length, p);
    if (st != NOERROR) return st;
  }

  // 3. Paragraph ids.
  if (p->append_pab_shift != 0) {
    STATUS st = renumber(p, signature, r);
    if (st != NOERROR) return st;
  }
  // 4. An inline image resource.
  if (action == QX_OP_RESOURCE) inlineImage(p, signature, r);
  // 5. Fields of a rendered note.
  if (action == QX_RENDERED_NOTE_APPEND) {
    STATUS st = NOERROR;
    if (RenderedNoteField(p, &st)) return st;
    if (st != NOERROR) return st;
  }
  // 6. A new row from column settings decides for itself.
  if (action == QX_OP_APPEND_ROW && p->number3 == 0) return AppendRowRecord(record, signature, length, p);

  STATUS st = NOERROR;
  if (signature == SIG_CDPABREFERENCE && (action == QX_OP_APPEND_ROW || action == QX_OP_SORT_REPLAY) &&
      WriteFirstRowReference(r.data, signature, r.length, p, &st))
    return st;
  if (!foreign) return CopyCDUpdated(r.data, signature, r.length, out);

  // 7. Later rows reuse the cell's paragraph id.
  if (signature == SIG_CDPABREFERENCE && laterRowReference(p, r, &st)) return st;
  // 8. Margins of the cell a paragraph lands in.
  if (signature == SIG_CDPABDEFINITION && action != QX_OP_APPEND_ROW) fitMargins(p, r);
  // 12. Field groups.
  if (fieldGroup(p, signature, r, &st)) return st;
  // 9. Faces.
  translateFace(p, signature, r);
  // 10, 11. Links that point into the source's link tables.
  if (signature == SIG_CDLINK2) return doclink(p, r);
  if (isResource(signature) && noteLinkResource(p, signature, r, &st)) return st;

  // 13. Written as it is.
  st = CopyCDUpdated(r.data, signature, r.length, out);
  if (st != NOERROR) return st;
  if (signature == SIG_CDBEGIN && r.length >= CDBEGIN_SIZE) p->begin_signature = getU16(r.data, CDBEGIN_SIGNATURE);
  // 14, 15. What the records name comes along.
  if (signature == SIG_CDOLEBEGIN) return copyOLEObject(p, r);
  if ((signature == SIG_CDHOTSPOTBEGIN || signature == SIG_CDV4HOTSPOTBEGIN) && r.length >= HOTSPOTBEGIN_SIZE) {
    const WORD type = getU16(r.data, HOTSPOTBEGIN_TYPE);
    if (type == 4 || type == 10) return copyAttachment(p, r);
  }
  return NOERROR;
}
