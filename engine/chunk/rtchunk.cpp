/*
 * The chunk object: construction with its defaults, registration in the
 * session's live-chunk list, destruction, the private record, the
 * event-string slots, and the definition chain with its normalised text.
 */
#include "qxplenimar/rtchunk.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/session/name_tables.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "qxplenimar/rtitem.h"

namespace {

// Builds and tears down chunks and turns a parsed definition chain into text. The constructor puts
// a chunk into its session's list through the embedded node, whose callback lets a holder of that
// node delete the chunk. SetDefinition takes over a chain and derives the chunk's text and target
// type from it, so the three change together. The destructor frees what the private record points
// at before the record itself, because the record's own destructor releases only the MIME images.
void destroyChunk(OmbryRTChunk* chunk) { delete chunk; }

// Each word carries its own trailing space, so a plain level adds nothing and its text begins with
// the target type name.
const char* relationWord(WORD relation) {
  switch (relation) {
    case CHUNK_RELATION_EVERYTHING: return "Everything";
    case CHUNK_RELATION_PLAIN: return "";
    case CHUNK_RELATION_INSIDE: return "Inside ";
    case CHUNK_RELATION_OUTSIDE: return "Outside ";
    case CHUNK_RELATION_BEFORE: return "Before ";
    case CHUNK_RELATION_AFTER: return "After ";
    case CHUNK_RELATION_STARTS_WITH: return "Starts With ";
    case CHUNK_RELATION_ENDS_WITH: return "Ends With ";
    default: return "Error ";
  }
}

const char* matchWord(WORD kind) {
  switch (kind) {
    case CHUNK_MATCH_STARTS: return "Starts ";
    case CHUNK_MATCH_ENDS: return "Ends ";
    case CHUNK_MATCH_SUBSTRING: return "Substring ";
    case CHUNK_MATCH_ID: return "ID ";
    case CHUNK_MATCH_NAME: return "Name ";
    case CHUNK_MATCH_FONT: return "Font ";
    case CHUNK_MATCH_NOTFONT: return "NotFont ";
    default: return "";
  }
}

// The copy comes from new[], so its owner frees it with delete[]. Null means the allocation
// failed.
char* ownedCopy(const char* text) {
  size_t n = strlen(text);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy != nullptr) memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

/* ---- the private record ---- */

_internal_RTCHUNK::_internal_RTCHUNK() { InitializeVariables(); }

// The images go first, since InitializeVariables clears both their pointer and the function that
// releases them.
_internal_RTCHUNK::~_internal_RTCHUNK() {
  ReleaseMimeImages();
  InitializeVariables();
}

// Overwrites pointers without freeing them, so whatever definition and sort_rows own must be
// released before this runs on a used record.
void _internal_RTCHUNK::InitializeVariables() {
  tag = RTCHUNK_TAG;
  changed = 0;
  definition = nullptr;
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) {
    work_handles[i] = NULLHANDLE;
    work_blocks[i] = nullptr;
  }
  mime_images = nullptr;
  body_context_html = nullptr;
  body_context_html_length = 0;
  renderer_context = nullptr;
  simple = 0;
  ActOnText = nullptr;
  QueryLinkData = nullptr;
  QueryExportNames = nullptr;
  sort_row_count = 0;
  sort_rows = nullptr;
  mime_images_release = nullptr;
  for (DWORD& size : event_string_sizes) size = 0;
}

void _internal_RTCHUNK::ReleaseMimeImages() {
  if (mime_images != nullptr && mime_images_release != nullptr) mime_images_release(mime_images);
  mime_images = nullptr;
}

/* ---- the chunk ---- */

OmbryRTChunk::OmbryRTChunk(LSXLsiSession* owner, OmbryRTItem* boundItem)
    : session(owner),
      item(boundItem),
      definition_text(nullptr),
      saved_definition(nullptr),
      target_type(0),
      status(0),
      error(0),
      AccentSensitive(1),
      CaseSensitive(0),
      RegularExpression(0),
      SearchWordBoundaries(0),
      SetImpliedProperties(0),
      TextWildcards(0),
      position_mode(1),
      link_kind(0),
      event_strings{},
      internal(new _internal_RTCHUNK) {
  next.object = this;
  next.destroy = destroyChunk;
  if (session != nullptr) session->AddToRTCHUNKList(&next);
}

OmbryRTChunk::~OmbryRTChunk() {
  // The item may still name this chunk as its everything chunk; clearing that keeps it from using
  // a deleted object.
  if (item != nullptr && item->everything_chunk == this) item->everything_chunk = nullptr;
  if (internal != nullptr) {
    ReleaseChunkDefinition(internal->definition);
    internal->definition = nullptr;
  }
  delete[] definition_text;
  delete[] saved_definition;
  definition_text = saved_definition = nullptr;
  // Slots count from 1. This must precede the deletion of the private record, where the cleanup
  // also resets each slot's size.
  for (WORD slot = 1; slot <= RTCHUNK_EVENT_SLOTS; ++slot) CleanupEventRetString(slot);
  if (internal != nullptr && internal->sort_rows != nullptr && session != nullptr) {
    // Each kept row owns a pool copy of its key, unless it still points at
    // the static empty key.
    for (WORD i = 0; i < internal->sort_row_count; ++i) {
      const char* key = internal->sort_rows[i].key;
      if (key != nullptr && key[0] != '\0') OmbryDeallocatePtr(session, const_cast<char*>(key));
    }
    OmbryDeallocatePtr(session, internal->sort_rows);
  }
  delete internal;
  internal = nullptr;
  if (session != nullptr) session->RemoveFromRTCHUNKList(&next);
}

namespace {

/* The delimiter of a match text: one the text does not hold. A parsed text
 * never holds its own delimiter, so one of the three always fits. */
char matchDelimiter(const char* text) {
  if (strchr(text, '"') == nullptr) return '"';
  if (strchr(text, '\'') == nullptr) return '\'';
  return '|';
}

// Joins the levels with "; ". A plain Text level matching (( at its start, with range 1 to 1,
// becomes: Text Starts "((" 1. A null chain reads as Everything.
std::string normalisedText(chunkdef_info* chain) {
  std::string text;
  if (chain == nullptr) text = "Everything";
  for (chunkdef_info* level = chain; level != nullptr; level = level->next) {
    if (level != chain) text += "; ";
    text += relationWord(level->relation);
    if (!(level->relation == CHUNK_RELATION_EVERYTHING && level->target_type == 0)) {
      text += LookupTargetTypeName(level->target_type, "Error");
      text += ' ';
    }
    if (level->match_kind != CHUNK_MATCH_NONE && level->match_text != nullptr) {
      const char delimiter = matchDelimiter(level->match_text);
      text += matchWord(level->match_kind);
      text += delimiter;
      text += level->match_text;
      text += delimiter;
      text += ' ';
    }
    if (level->relation == CHUNK_RELATION_EVERYTHING) continue;
    // A level without numbers is written with '*' in place of a number list.
    if (level->number_count == 0) {
      text += '*';
      continue;
    }
    DWORD count = level->number_count < CHUNK_RANGES_MAX ? level->number_count : CHUNK_RANGES_MAX;
    for (DWORD i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += std::to_string(level->starts[i]);
      // An end not above its start is left out: starts 1 and 4 with ends 3 and 4 give "1-3,4".
      if (level->ends[i] > level->starts[i]) text += "-" + std::to_string(level->ends[i]);
    }
  }
  return text;
}

}  // namespace

// The output must have room for QX_MESSAGE_BUFFER_SIZE bytes; longer text is cut there but still
// terminated.
void OmbryRTChunk::CalculateDefinition(chunkdef_info* chain, char* output) {
  if (output == nullptr) return;
  snprintf(output, QX_MESSAGE_BUFFER_SIZE, "%s", normalisedText(chain).c_str());
}

char* OmbryRTChunk::NormalisedDefinition(chunkdef_info* chain) { return ownedCopy(normalisedText(chain).c_str()); }

// On ERR_BAD_ARGUMENT the chain stays with the caller; otherwise the chunk owns it, even when
// ERR_MEMORY reports that the text could not be copied. Passing the current chain again does not
// release it, and only refreshes the text and type.
STATUS OmbryRTChunk::SetDefinition(chunkdef_info* chain) {
  if (internal == nullptr) return ERR_BAD_ARGUMENT;
  if (internal->definition != chain) ReleaseChunkDefinition(internal->definition);
  internal->definition = chain;
  delete[] definition_text;
  // The chunk keeps the whole text: a cut one would not parse back.
  definition_text = NormalisedDefinition(chain);
  // In a nested definition the innermost level decides what the chunk targets; without one the
  // type is 0.
  chunkdef_info* inner = InnermostChunkDefinition(chain);
  target_type = inner != nullptr ? inner->target_type : 0;
  return definition_text != nullptr ? NOERROR : ERR_MEMORY;
}

// The old string is freed before the copy, so text must not point into the same slot. A failed
// allocation leaves the slot empty.
void OmbryRTChunk::SetEventRetString(WORD slot, const char* text, WORD length) {
  if (slot < 1 || slot > RTCHUNK_EVENT_SLOTS) return;
  CleanupEventRetString(slot);
  char* copy = new (std::nothrow) char[(size_t)length + 1];
  if (copy == nullptr) return;
  if (text != nullptr && length > 0) memcpy(copy, text, length);
  // Null text gives an empty string, though the recorded size is still length + 1, the size
  // allocated.
  copy[text != nullptr ? length : 0] = '\0';
  event_strings[slot - 1] = copy;
  if (internal != nullptr) internal->event_string_sizes[slot - 1] = (DWORD)length + 1;
}

void OmbryRTChunk::CleanupEventRetString(WORD slot) {
  if (slot < 1 || slot > RTCHUNK_EVENT_SLOTS) return;
  delete[] event_strings[slot - 1];
  event_strings[slot - 1] = nullptr;
  if (internal != nullptr) internal->event_string_sizes[slot - 1] = 0;
}

// The chunk keeps ownership: the chain is valid only until SetDefinition replaces it or the chunk
// is destroyed.
chunkdef_info* GetChunkDefFromChunk(OmbryRTChunk* chunk) {
  return chunk != nullptr && chunk->internal != nullptr ? chunk->internal->definition : nullptr;
}
