/*
 * Rendering a document through its form into this item (RenderNoteBackend):
 * the form's body with its subforms inlined (FlattenForm), each rich-text
 * field filled with the document's item of that name, then the record
 * engine's render pass against the document; or the platform's own
 * rendering (NativeRender=Yes). Afterwards the document's links follow.
 *
 * Every step reports its failure: the status returned is the first one
 * met, also kept in the status field.
 */
#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "engine/records/operation_codes.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "platform/compound_text.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"

namespace {

/* Longest field and subform name read from a placeholder. */
const size_t kFieldNameMax = 131;

void keepFirst(STATUS* first, STATUS status) {
  if (*first == NOERROR && status != NOERROR) *first = status;
}

/* The first record of the chunk's current target, to tell whether a removal
 * reported as done moved the chunk on. */
DWORD targetStart(OmbryRTChunk* chunk) {
  if (chunk->Exists() == 0) return 0;
  LSXLsiSession* session = chunk->session;
  return session != nullptr && session->internal != nullptr ? session->internal->target_first_record : 0;
}

/* Removes the chunk's target; a failure, or a removal that leaves the same
 * target in place, ends the scan that probes the definition again. */
STATUS removeTarget(OmbryRTChunk* chunk) {
  const DWORD before = targetStart(chunk);
  STATUS st = chunk->Remove();
  if (st != NOERROR) return st;
  if (chunk->Exists() != 0 && targetStart(chunk) == before) {
    AddInLogMessageText("%s: A placeholder was reported removed but is still in place", ERR_GENERAL,
                        ProductLabel(chunk->session));
    return ERR_GENERAL;
  }
  return NOERROR;
}

/* A field name: the target property FieldName of the chunk, cut to the
 * longest name. */
std::string fieldName(OmbryRTChunk* chunk, STATUS* first) {
  const char* text = chunk->GetTargetProperties("FIELD", "FieldName");
  keepFirst(first, chunk->status);
  std::string name = text != nullptr ? text : "";
  if (name.size() > kFieldNameMax) name.resize(kFieldNameMax);
  return name;
}

}  // namespace

DWORD RenderHideWhenFlags(const char* properties) {
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (properties == nullptr || ExtractProperty(properties, "FormulaTrue=", value) != 1) return 0;
  DWORD flags = 1;
  if (strcasecmp(value, "all") == 0) return flags | 0xBF;
  if (strcasecmp(value, "none") == 0) return flags;
  static const struct {
    const char* word;
    DWORD bits;
  } kWords[] = {{"new", 0x02}, {"load", 0x04}, {"calc", 0x08}, {"comput", 0x08},
                {"mail", 0x10}, {"save", 0x20}, {"edit", 0x30}, {"this", 0x80}};
  for (const auto& w : kWords)
    if (strcasestr(value, w.word) != nullptr) flags |= w.bits;
  return flags;
}

namespace {

/* Appends every item of the name in from to the same name in to: same
 * type, the value without its type word. */
STATUS appendItems(NOTEHANDLE from, const char* name, NOTEHANDLE to) {
  const WORD nameLength = (WORD)strlen(name);
  BLOCKID item{}, value{};
  DWORD length = 0;
  WORD type = 0;
  STATUS st = NSFItemInfo(from, name, nameLength, &item, &type, &value, &length);
  while (st == NOERROR) {
    const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
    if (bytes == nullptr) return ERR_MEMORY;
    bytes += value.block;
    st = NSFItemAppend(to, 0, name, nameLength, type, length > 2 ? bytes + 2 : nullptr, length > 2 ? length - 2 : 0);
    OSUnlockObject(value.pool);
    if (st != NOERROR) return st;
    BLOCKID next{};
    st = NSFItemInfoNext(from, item, name, nameLength, &next, &type, &value, &length);
    item = next;
  }
  return st == ERR_ITEM_NOT_FOUND ? (STATUS)NOERROR : st;
}

}  // namespace

STATUS OmbryRTItem::FlattenForm(NOTEHANDLE document) {
  STATUS first = NOERROR;
  evaluation_note = document;
  OmbryRTChunk* chunk = DefineChunk("Subform 1");
  while (chunk != nullptr && chunk->Exists() != 0) {
    char name[kFieldNameMax + 1] = {};
    chunk->GetPropertyText("SubformName", name, (WORD)(sizeof name - 1));
    keepFirst(&first, chunk->status);
    if (name[0] != '\0' && strncmp(name, "Formula:", 8) != 0 && strcmp(name, "[Formula]") != 0)
      keepFirst(&first, chunk->AppendSubformBody(name, 1));
    // The same definition then addresses the next placeholder.
    STATUS st = removeTarget(chunk);
    if (st != NOERROR) {
      keepFirst(&first, st);
      break;
    }
  }
  delete chunk;
  evaluation_note = note;
  return first;
}

STATUS OmbryRTItem::RenderNoteBackend(NOTEHANDLE document, NOTEHANDLE form, const char* properties) {
  status = NOERROR;
  if (internal == nullptr || note == NULLHANDLE || item_name == nullptr) {
    status = ERR_BAD_ARGUMENT;
    return status;
  }
  STATUS first = NOERROR;
  const std::string options = properties != nullptr ? properties : "";
  char value[QX_PROPERTY_VALUE_MAX + 1];
  const bool native = ExtractProperty(options.c_str(), "NativeRender=", value) == 1 && strcasecmp(value, "Yes") == 0;

  // The form's body in memory holds no subform placeholders.
  OmbryRTItem* formBody = new (std::nothrow) OmbryRTItem(session);
  if (formBody == nullptr || formBody->internal == nullptr) {
    delete formBody;
    status = ERR_MEMORY;
    return status;
  }
  keepFirst(&first, formBody->ConnectBackend(form, "$Body", 1));
  if (formBody->IsConnected != 0) {
    keepFirst(&first, formBody->FlattenForm(document));
    formBody->Commit();
    keepFirst(&first, formBody->status);
  }

  if (!native) {
    keepFirst(&first, CopyFromBackend(form, "$Body", 1));
    ReconnectBackendInternal();
    delete formBody;
    formBody = nullptr;

    OmbryRTChunk* field = DefineChunk("PreRTFieldParagraph 1");
    while (field != nullptr && field->Exists() != 0) {
      std::string name = fieldName(field, &first);
      OmbryRTChunk* sub = field->DefineSubChunk("RTField 1");
      if (name.empty() && sub != nullptr) name = fieldName(sub, &first);
      bool done = false;
      if (!name.empty() && sub != nullptr) {
        OmbryRTItem source(session);
        source.ConnectBackend(document, name.c_str(), 0);
        // A document item that is missing or cannot be rich text keeps its
        // placeholder: no failure.
        if (source.IsConnected != 0) {
          if (source.everything_chunk == nullptr) source.everything_chunk = source.DefineChunk("Everything");
          sub->position_mode = 0;
          STATUS st = sub->AppendRTItemInternal(&source, 1, 0);
          delete sub;
          sub = nullptr;
          if (st == NOERROR) {
            OmbryRTChunk* end = field->DefineSubChunk("EndsWith RTField 1");
            if (end == nullptr) end = field->DefineSubChunk("RTField 1");
            st = end != nullptr ? removeTarget(end) : (STATUS)ERR_MEMORY;
            delete end;
          }
          if (st != NOERROR) {
            keepFirst(&first, st);
            break;
          }
          done = true;
        }
      }
      delete sub;
      // A filled field is gone, so the same definition addresses the next.
      if (!done && field->GetNextTarget() == 0) break;
    }
    delete field;
    if (everything_chunk == nullptr) everything_chunk = DefineChunk("Everything");
    Commit();
    keepFirst(&first, status);

    if (session != nullptr && session->internal != nullptr) session->internal->link_note = document;
    evaluation_note = document;
    if (everything_chunk != nullptr) {
      everything_chunk->position_mode = 0;
      const DWORD flags = RenderHideWhenFlags(options.c_str());
      keepFirst(&first, (STATUS)everything_chunk->AlterRichText(QX_OP_RENDERED_NOTE, QX_RENDERED_NOTE_APPEND,
                                                                 (DWORD)document, flags, 0, nullptr, nullptr,
                                                                 nullptr, nullptr));
      Commit();
      keepFirst(&first, status);
    } else {
      keepFirst(&first, ERR_MEMORY);
    }
    status = first;
  } else {
    DHANDLE context = NULLHANDLE;
    STATUS st = CompoundTextCreate(note, item_name, &context);
    if (st != NOERROR) {
      AddInLogMessageText("%s: Failed to create context to render note.", st, ProductLabel(session));
      status = st;
      error = ENGERR_RENDER_CONTEXT;
    } else {
      st = CompoundTextAddRenderedNote(context, document, form, 0);
      if (st != NOERROR) {
        status = st;
        AddInLogMessageText("%s: Failed to render note.", st, ProductLabel(session));
      }
      st = CompoundTextClose(context, nullptr, nullptr, nullptr, 0);
      if (st != NOERROR) {
        CompoundTextDiscard(context);
        if (status == NOERROR) status = st;
      }
    }
    // The rest of the pipeline still gets a rich-text body.
    if (status != NOERROR) CreateBlankRichTextItem();
    ReconnectBackendInternal();
    delete formBody;
  }

  if (IsConnected != 0 && status == NOERROR && GetFieldDatatype(note, "$Links") == 0) {
    STATUS st = appendItems(document, "$Links", note);
    if (st == NOERROR && form != NULLHANDLE) st = appendItems(form, "$FormLinks", note);
    if (st != NOERROR) status = st;
  }
  return status;
}
