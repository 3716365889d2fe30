/*
 * The item's two style-mapping lists: lookup by font id, clearing, and the
 * font-id mappings that the renderer adds while it writes an item.
 */
#include <cstring>
#include <string_view>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/qxtext.h"
#include "engine/session/thread_spares.h"

namespace {

stylemapping_info** listOf(_internal_RTITEM* internal, int selector) {
  return selector ? &internal->style_mappings2 : &internal->style_mappings1;
}

/* Mappings cleared on this thread, kept for the next ones it makes: each
 * rendering of an item makes a few and the item clears them at its end. */
thread_local ThreadSpares<stylemapping_info, 32> tSpare;

/* A zeroed mapping. */
stylemapping_info* newMapping() {
  stylemapping_info* m = tSpare.take();
  if (m == nullptr) return new stylemapping_info();
  *m = stylemapping_info();
  return m;
}

void dropMapping(stylemapping_info* m) { tSpare.give(m); }

/* A name into its slot of size bytes: its whole characters that fit. */
void copyName(char* slot, size_t size, const char* name) {
  const size_t n = qxtext::CutBytes(std::string_view(name, strnlen(name, size)), size - 1);
  memcpy(slot, name, n);
  slot[n] = '\0';
}

}  // namespace

stylemapping_info* OmbryRTItem::GetStyleMappingByFontID(DWORD fontId, int selector) {
  if (internal == nullptr) return nullptr;
  for (stylemapping_info* m = *listOf(internal, selector); m != nullptr; m = m->next) {
    if ((m->flags & (STYLEMAPPING_FONTFILTER | STYLEMAPPING_FONTID)) && m->key == fontId) return m;
  }
  return nullptr;
}

stylemapping_info* OmbryRTItem::ClearStyleMappings(int selector) {
  if (internal == nullptr) return nullptr;
  stylemapping_info** head = listOf(internal, selector);
  while (*head != nullptr) {
    stylemapping_info* m = *head;
    *head = m->next;
    dropMapping(m);
  }
  return nullptr;
}

void OmbryRTItem::CreateInternalStyleMapping(const char* styleName, const char* fontName, DWORD fontId) {
  if (internal == nullptr) return;
  stylemapping_info* m = newMapping();
  m->key = fontId;
  m->flags = STYLEMAPPING_FONTID;
  // The copies are cut; the caller's texts are left as they are.
  if (styleName) copyName(m->style_name, sizeof m->style_name, styleName);
  if (fontName) copyName(m->font_name, sizeof m->font_name, fontName);
  stylemapping_info** at = &internal->style_mappings2;
  while (*at != nullptr) at = &(*at)->next;
  *at = m;
}
