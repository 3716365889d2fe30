/*
 * Characters of the platform's text written as HTML references: the entity
 * of an LMBCS character, and the Unicode character that a symbol font
 * (Wingdings, Wingdings 2, Wingdings 3, Webdings, Symbol) shows for a byte.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "html/cleaner/markweave.h"
#include "platform/nls.h"

#include "html/cleaner/symbol_tables.inc"

namespace {

const _symbolentity* symbolTable(unsigned fontType) {
  switch (fontType) {
    case SYMBOL_FONT_WINGDINGS: return symbol_entities;
    case SYMBOL_FONT_WINGDINGS2: return Wingding2_entities;
    case SYMBOL_FONT_WINGDINGS3: return Wingding3_entities;
    case SYMBOL_FONT_WEBDINGS: return Webding_entities;
    case SYMBOL_FONT_SYMBOL: return Symbol_entities;
    default: return nullptr;
  }
}

}  // namespace

namespace {

const char* searchExtended(uint32_t charset, const char* text, uint16_t length);

/* The answer of a search depends only on the character's bytes (and the
 * character set they are read in): a character of up to three bytes is
 * looked up once per thread and then found again without a comparison. The
 * search compares with every entity under the collation, which would
 * otherwise be paid for each character of a text beyond Latin. */

}  // namespace

const char* lookupExtended(uint32_t charset, const char* text, uint16_t length) {
  if (text == nullptr || length == 0) return nullptr;
  if (length > 3) return searchExtended(charset, text, length);
  uint64_t key = ((uint64_t)charset << 32) | ((uint64_t)length << 24);
  for (uint16_t i = 0; i < length; ++i) key |= (uint64_t)(BYTE)text[i] << (8 * i);
  // Entities are few, characters of a text many: each answer is kept in the
  // slot its key picks, a newer character taking the slot over.
  constexpr size_t kSlots = 4096;
  struct recent {
    uint64_t keys[kSlots] = {};
    const char* names[kSlots] = {};
  };
  // Made on first use, off the thread's static storage: host threads may
  // have small stacks, which hold that storage too.
  thread_local std::unique_ptr<recent> known;
  if (known == nullptr) known.reset(new (std::nothrow) recent());
  if (known == nullptr) return searchExtended(charset, text, length);
  const size_t slot = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 52);
  if (known->keys[slot] == key) return known->names[slot];
  const char* name = searchExtended(charset, text, length);
  known->keys[slot] = key;
  known->names[slot] = name;
  return name;
}

namespace {

const char* searchExtended(uint32_t charset, const char* text, uint16_t length) {
  // A character the comparison cannot tell from no text at all (a joiner,
  // a direction mark) would equal every other such character: it is
  // matched by its bytes only.
  const bool ignorable = IntlTextCompare(text, length, "", 0, INTL_ACCENT_SENSITIVE | INTL_CASE_SENSITIVE) == 0;
  for (const _entity* e = entities; e->name != nullptr; ++e) {
    if (e->lmbcs == nullptr) continue;
    WORD count = 0;
    if (NLS_string_bytes(reinterpret_cast<const BYTE*>(e->lmbcs), 1, &count, charset) != NLS_SUCCESS) {
      count = (WORD)strlen(e->lmbcs);
    }
    if (count == length) {
      if (memcmp(e->lmbcs, text, length) == 0) return e->name;
    } else if (!ignorable && IntlTextCompare(e->lmbcs, count, text, length, INTL_ACCENT_SENSITIVE | INTL_CASE_SENSITIVE) == 0) {
      return e->name;
    }
  }
  // A group-1 character may come without its group byte.
  if (length == 1) {
    for (const _entity* e = entities; e->name != nullptr; ++e) {
      if (e->lmbcs != nullptr && strlen(e->lmbcs) == 2 && (BYTE)e->lmbcs[0] == 0x01 && e->lmbcs[1] == text[0]) {
        return e->name;
      }
    }
  }
  return nullptr;
}

}  // namespace

const char* lookupSymbolReplacement(int c, int fontType, int preferNamed) {
  const _symbolentity* row = symbolTable((unsigned)fontType & 0xFFFFu);
  if (row == nullptr) return nullptr;
  const int code = c & 0xFF;
  for (; row->code != 0 && row->code <= code; ++row) {
    if (row->code != code) continue;
    if (preferNamed && row->named != nullptr) return row->named;
    return row->numeric;
  }
  return nullptr;
}
