/*
 * The record engine's part of rendering a chunk (code 2419): before the
 * walk the renderer context gets the item's paragraph definitions and
 * style names; the record step keeps each target's first record and moves
 * the context's current record along the target; at each target's stop the
 * target is handed to the renderer, bounded by its first and last record;
 * a render in pieces (a sub-definition) is finished once after the walk.
 *
 * Without a renderer context (code 2419 sent by a host on its own) there is
 * nothing to render into: every step leaves it alone.
 */
#include <cstring>

#include "engine/records/record_engine.h"
#include "engine/records/walk_internal.h"
#include "engine/render/xmlproperties.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kFileTag = "rendhand";
/* Render modes of the stream walker. */
constexpr WORD kWholeChunk = 0;
constexpr WORD kOnePiece = 1;
constexpr WORD kFinishPieces = 2;

xmlproperties_info* rendererOf(const chunkprocess_info* process) {
  const OmbryRTChunk* chunk = process != nullptr ? process->chunk : nullptr;
  return chunk != nullptr && chunk->internal != nullptr ? chunk->internal->renderer_context : nullptr;
}

/* Names the item's database as the one the context's replica information
 * is read from (XMLReplicaInfo); the render follows whatever the platform
 * answers then. */
void readReplicaInfo(chunkprocess_info* process, xmlproperties_info* context) {
  OmbryRTItem* item = process->output.item;
  DBHANDLE db = item != nullptr ? item->database : NULLHANDLE;
  if (db == NULLHANDLE && item != nullptr && item->note != NULLHANDLE) NSFNoteGetInfo(item->note, _NOTE_DB, &db);
  // Without a database a read still pending from an earlier render is
  // dropped: that database may be closed by now.
  context->replica_db = db;
}

}  // namespace

void SetRendererPieces(chunkprocess_info* process, chunkdef_info* oneShot) {
  xmlproperties_info* context = rendererOf(process);
  if (context == nullptr) return;
  // A sub-definition renders each target as one piece; the output is
  // finished once after the walk.
  context->subdefinition = oneShot != nullptr ? 1 : 0;
  context->pieces = context->subdefinition;
}

STATUS FillRendererTables(chunkprocess_info* process, bodycontext_info* records) {
  xmlproperties_info* context = rendererOf(process);
  if (context == nullptr) return NOERROR;
  if (context->pabdef_table == nullptr) {
    // Not cleared: only the entries up to the count are ever read.
    context->pabdef_table = static_cast<record_storage**>(OmbryAllocatePtr(
        process->session, __LINE__, kFileTag, XML_PABDEF_TABLE_SLOTS * sizeof(record_storage*), FALSE));
    if (context->pabdef_table == nullptr) {
      AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
      return ERR_MEMORY;
    }
  }
  // Readers stop at the counts: entry 0 and the entries filled are all
  // that is written, not the 16 KB of the table. What the pass learns for
  // the hand-overs' paragraph tables is kept for them: the walk leaves the
  // body as it is.
  ForgetRendererPass(process);
  context->image_offset = image_offset_memo{};
  process->learned_paragraphs = FillParagraphTables(context, records);
  return NOERROR;
}

void ForgetRendererPass(chunkprocess_info* process) {
  DeleteParagraphPass(process->learned_paragraphs);
  process->learned_paragraphs = nullptr;
}

void StartRendererTarget(chunkprocess_info* process) {
  // The record step keeps this target's first record from here on.
  process->target_first_node = nullptr;
}

STATUS HandOverTargetToRenderer(chunkprocess_info* process) {
  xmlproperties_info* context = rendererOf(process);
  // A target the record step gave nothing of has nothing to render.
  if (context == nullptr || process->target_first_node == nullptr || context->current_record == nullptr)
    return NOERROR;
  // The record step left the context at the target's last record; the
  // render runs from the target's first record up to it.
  context->end_record = context->current_record;
  context->current_record = process->target_first_node;
  const chunkdef_info* inner = InnermostChunkDefinition(process->chunk->internal->definition);
  if (inner != nullptr && (inner->relation == CHUNK_RELATION_PLAIN || inner->relation == CHUNK_RELATION_STARTS_WITH))
    context->target_type = inner->target_type;
  context->input_records = process->first_record;
  // The walk renders whether or not the paragraph tables could be
  // prepared; their status is not the render's.
  ConsolidateParagraphForXML(process, context);
  readReplicaInfo(process, context);
  const STATUS status = ProcessXMLStream(context, 0, 0, context->subdefinition ? kOnePiece : kWholeChunk);
  context->input_records = nullptr;
  return status;
}

STATUS FinishRendererPieces(chunkprocess_info* process) {
  xmlproperties_info* context = rendererOf(process);
  if (context == nullptr || !context->subdefinition) return NOERROR;
  STATUS status = ConsolidateParagraphForXML(process, context);
  NLS_PINFO charset = 0;
  const bool loaded = NLS_load_charset(context->charset, &charset) == NLS_SUCCESS && charset != 0;
  readReplicaInfo(process, context);
  if (!loaded) {
    // Without the output character set the output cannot be finished; the
    // paragraph tables' status stands.
    AddInLogMessageText("%s: The output character set %u cannot be loaded; the rendered output is not finished",
                        NOERROR, ProductLabel(process->session), (unsigned)context->charset);
    return status;
  }
  status = ProcessXMLStream(context, 0, 0, kFinishPieces);
  NLS_unload_charset(charset);
  return status;
}
