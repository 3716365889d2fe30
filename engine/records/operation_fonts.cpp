/*
 * Fonts of a record walk: the font specifications of the Font and NotFont
 * levels, the operation's own font (the font of inserted text, or the
 * filter of a font change), and the empty text run that ends a rebuilt
 * body.
 */
#include <cstring>

#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/records/operation_codes.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

// A null pointer alone brings in the fallback. A font that was set but left empty is passed on as
// it stands.
const char* orDefault(const char* font, const char* fallback) { return font != nullptr ? font : fallback; }

void parseLevel(chunkdef_info* level, OmbryRTItem* item) {
  if ((level->match_kind != CHUNK_MATCH_FONT && level->match_kind != CHUNK_MATCH_NOTFONT) ||
      level->match_text == nullptr || level->match_text[0] == '\0')
    return;
  // Only the first parsed entry is kept on the level. No filter is given here, because a level's
  // text is one plain font test.
  fontspec_info spec[2];
  fontspec_mask mask[2];
  ParseFontString(level->match_text, nullptr, item, spec, mask);
  level->font_spec = spec[0];
  level->font_mask = mask[0];
}

/* The font of the permanent pen, or no font. */
const char* penFont(OmbryRTItem* item) {
  // With the pen off the answer is still not null, so PrepareOperationFont goes on to call the
  // parser for it.
  return item->PermanentPen ? orDefault(item->PermanentPenFont, "BLUE +BOLD") : "";
}

}  // namespace

// Both lists are walked by their next links, and an empty list is simply skipped. This must run
// before the levels are tested against runs, since the tests read the parsed form.
void ParseLevelFonts(chunkprocess_info* process, chunkdef_info* oneShot) {
  OmbryRTItem* item = process->output.item;
  for (chunkdef_info* level = GetChunkDefFromChunk(process->chunk); level != nullptr; level = level->next)
    parseLevel(level, item);
  // The one-shot levels too: an unparsed font test would pass every run.
  for (chunkdef_info* level = oneShot; level != nullptr; level = level->next) parseLevel(level, item);
}

// The switch only picks a font text and perhaps a filter, and one parse at the end fills the
// process's font fields. An action that picks no text leaves those fields as they were.
STATUS PrepareOperationFont(chunkprocess_info* process) {
  OmbryRTItem* item = process->output.item;
  OmbryRTChunk* chunk = process->chunk;
  _internal_SESS* s = process->session->internal;
  const char* spec = nullptr;
  const char* filter = nullptr;
  switch (process->action) {
    case QX_OP_SET_TEXT:
    case QX_OP_APPEND_TEXT:
      // The caller's font wins over the pen whenever it is given.
      spec = process->text2 != nullptr ? process->text2 : penFont(item);
      break;
    case QX_OP_APPEND_NEWLINES:
    case QX_OP_APPEND_TABS:
    case QX_OP_REPLACE_TEXT_QUICK:
    case QX_OP_FONT_ONLY:
    case QX_OP_FIND_REPLACE:
      spec = penFont(item);
      break;
    case QX_OP_LINK_MATCHING:
    case QX_OP_WIKI_MATCHING:
    case QX_OP_LINK_MATCHING_SETUP: {
      // The cache is handed over before the test for a modifying walk, so a walk that only reads
      // has it too but gets no font.
      process->link_cache = s->link_cache;
      if (!process->modifies) break;
      // Number 1 carries the mode: the three link modes use the hyperlink font and other modes the
      // highlight font. A formula reference in the session comes before both.
      const DWORD mode = (DWORD)process->number1;
      if (s->formula_reference != 0) {
        spec = orDefault(item->URLFont, "BLUE +UNDERLINE");
      } else if (mode == QX_OP_LINK_MATCHING || mode == QX_OP_WIKI_MATCHING || mode == QX_OP_LINK_MATCHING_SETUP) {
        spec = orDefault(item->HyperlinkFont, "BLUE +UNDERLINE");
      } else {
        spec = orDefault(item->HighlightFont, "RED +BOLD");
      }
      // The filter will point into message2, so nothing may write to that buffer before the parse
      // at the end.
      char* value = process->session->message2;
      if (s->link_properties != nullptr && ExtractProperty(s->link_properties, "MatchFont=", value) == 1 &&
          value[0] != '\0')
        filter = value;
      break;
    }
    case QX_OP_APPEND_LINK: {
      const char* slot = chunk->event_strings[0];
      // One of the three characters is enough: "a/b" gets the URL font, "Topic" the hyperlink
      // font.
      const bool url = slot != nullptr && process->text1 != nullptr && strpbrk(slot, ":/.") != nullptr;
      spec = url ? orDefault(item->URLFont, "BLUE +UNDERLINE") : orDefault(item->HyperlinkFont, "BLUE +UNDERLINE");
      break;
    }
    case QX_OP_HIGHLIGHT:
    case QX_OP_HIGHLIGHT_TEXT:
      spec = orDefault(item->HighlightFont, "RED +BOLD");
      break;
    case QX_OP_APPEND_HOTSPOT:
      spec = orDefault(item->ActionHotspotFont, "DARKGREEN +UNDERLINE");
      break;
    case QX_OP_CHANGE_FONT:
      spec = process->text1;
      filter = process->text2;
      break;
    case QX_OP_FONT_IN_USE:
      // The same text serves as font and filter, and this parse's own status goes back to the
      // caller.
      return ParseFontString(process->text1, process->text1, item, process->font_spec, process->font_mask);
    case QX_OP_WRAP_IN_SECTION:
    case QX_OP_APPEND_PARAGRAPH:
    case QX_OP_APPEND_LAYER:
      spec = process->text2;
      break;
    case QX_OP_COMPLEX_TEXT:
      // No text is parsed here. The whole array is cleared first so that nothing but the face
      // number remains from earlier use.
      memset(process->font_spec, 0, sizeof process->font_spec);
      process->font_spec[0].face = 1;
      return NOERROR;
    default:
      return NOERROR;
  }
  if (spec != nullptr) ParseFontString(spec, filter, item, process->font_spec, process->font_mask);
  return NOERROR;
}

STATUS WriteClosingTextRun(chunkprocess_info* process) {
  // A run of length zero still carries the font of the item's text template.
  return GenerateCDText("", 0, RTItemTextTemplate(process->output.item), &process->output);
}
