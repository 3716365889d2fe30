/*
 * The chunk's table methods: a new table, a copied row, a row sort and a
 * change of table properties. Each prepares what the record engine reads
 * (the session's column slots, widths and sizing marks, a compiled
 * hide-when formula in the scratch text, the table switches of the table
 * generator) and sends its operations through the funnel.
 *
 * The column slots hold pool copies that the method made; it releases them
 * on every way out, and the table generator's hide-formula switch is 0
 * again whenever a method returns.
 */
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/construct/tables.h"
#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "platform/formula.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kFileTag = "chunk_tables";

/* Columns whose property strings travel to the generator. */
constexpr int kSettingColumns = 20;
/* Room a column's copy keeps for the CellHTMLOther= of its width. */
constexpr size_t kSettingSpare = 61;
constexpr long kDefaultPixels = 96;
constexpr long kPixelsMax = 999;
constexpr double kTwipsPerInch = 1440.0;
constexpr DWORD kTwipsMax = 0xFFFF;

/* Target types of the chunk's innermost level. */
constexpr WORD kTypeTable = 1;
constexpr WORD kTypeRow = 5;

/* Errors of a method called on the wrong kind of target. */
constexpr WORD kErrNotTableOrRow = 20016;
constexpr WORD kErrNotTable = 20020;

enum class WidthUnit { Inches, Pixels, Percent };

char* mutableText(const char* text) { return const_cast<char*>(text); }

/* Releases and clears the column slots 0 to 19. */
void releaseColumnSlots(LSXLsiSession* session) {
  _internal_SESS* s = session->internal;
  for (int c = 0; c < kSettingColumns; ++c) {
    if (s->table_column_text[c] != nullptr) OmbryDeallocatePtr(session, s->table_column_text[c]);
    s->table_column_text[c] = nullptr;
  }
}

/* A zero-filled pool copy of text with spare bytes behind it. */
char* poolCopy(LSXLsiSession* session, const char* text, size_t spare) {
  const size_t n = strlen(text);
  if (n + spare + 1 > 0xFFFFFFFFu) return nullptr;
  auto* copy = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kFileTag, (DWORD)(n + spare + 1), TRUE));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

WidthUnit unitOf(const char* text, WidthUnit unitless) {
  if (strcasestr(text, "px") != nullptr) return WidthUnit::Pixels;
  if (strchr(text, '%') != nullptr) return WidthUnit::Percent;
  return unitless;
}

/* The unit a Width= without one takes: DefaultWidthUnit= of the table
 * properties when given, else inches. */
WidthUnit defaultUnit(const char* properties) {
  char value[64] = {};
  if (properties == nullptr || !ExtractProperty_s(properties, "DefaultWidthUnit=", value, sizeof value - 1))
    return WidthUnit::Inches;
  return unitOf(value, WidthUnit::Inches);
}

/* Applies the Width= of column c's slot: its width in twips, its sizing
 * mark, and for pixels and percentages the matching CellHTMLOther=. 20017
 * for a width no column can hold. */
STATUS applyColumnWidth(_internal_SESS* s, int c, long pixels, WidthUnit unitless) {
  char* slot = s->table_column_text[c];
  char value[256] = {};
  if (slot == nullptr || !ExtractProperty_s(slot, "Width=", value, sizeof value - 1)) return NOERROR;
  const double v = atof(value);
  const double a = std::fabs(v);
  const WidthUnit unit = unitOf(value, unitless);
  double twips = 0;
  switch (unit) {
    case WidthUnit::Pixels:
      twips = a / (double)pixels * kTwipsPerInch;
      break;
    case WidthUnit::Percent:
      twips = (double)s->table_width[1] * a / 100.0;
      break;
    case WidthUnit::Inches:
      twips = a * kTwipsPerInch;
      break;
  }
  // A width past 65535 twips would wrap in the column's 16-bit width.
  if (!(twips <= (double)kTwipsMax)) return ENGERR_GENERAL;
  s->column_width[1][c] = (WORD)twips;
  s->column_fixed[1][c] = v <= 0 ? 1 : 0;
  if (unit != WidthUnit::Inches) {
    const size_t n = strlen(slot);
    snprintf(slot + n, kSettingSpare, unit == WidthUnit::Pixels ? " CellHTMLOther=\"width='%ld'\""
                                                                : " CellHTMLOther=\"width='%ld%%'\"",
             (long)a);
  }
  return NOERROR;
}

/* Compiles HideFormula= into the session's scratch text. */
STATUS compileTableFormula(LSXLsiSession* session, const char* formula) {
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS compileError = NOERROR;
  const size_t n = strlen(formula);
  STATUS st = n > 0xFFFF ? (STATUS)ERR_GENERAL
                         : NSFFormulaCompile(nullptr, 0, formula, (WORD)n, &compiled, &compiledLength, &compileError,
                                             nullptr, nullptr, nullptr, nullptr);
  if (st == NOERROR && compiled == NULLHANDLE) st = ERR_GENERAL;
  if (st == NOERROR) {
    const void* bytes = OSLockObject(compiled);
    if (bytes == nullptr || compiledLength > QX_SCRATCH_TEXT_SIZE) {
      st = ERR_GENERAL;
    } else {
      memcpy(session->scratch_text, bytes, compiledLength);
      session->scratch_text_length = compiledLength;
    }
    if (bytes != nullptr) OSUnlockObject(compiled);
  }
  if (compiled != NULLHANDLE) OSMemFree(compiled);
  if (st != NOERROR) {
    session->scratch_text_length = 0;
    session->scratch_text[0] = '\0';
    return ERR_GENERAL;
  }
  return NOERROR;
}

}  // namespace

WORD OmbryRTChunk::AppendTable(WORD rows, WORD columns, int adjustable, const char* properties,
                               const char* const* columnSettings) {
  if (rows < 1 || rows > TABLE_ROWS_MAX || columns < 1 || columns > TABLE_COLUMNS_MAX)
    return status = ENGERR_GENERAL;
  if (session == nullptr || session->internal == nullptr || item == nullptr) return status = ERR_NOT_FOUND;
  _internal_SESS* s = session->internal;
  global_adjustable_table = (DWORD)adjustable;
  global_hideformula_table = 0;

  long pixels = kDefaultPixels;
  char value[4096] = {};
  if (properties != nullptr && ExtractProperty_s(properties, "PixelMultiplier=", value, sizeof value - 1))
    pixels = strtol(value, nullptr, 10);
  if (pixels <= 0 || pixels > kPixelsMax) pixels = kDefaultPixels;
  const WidthUnit unitless = defaultUnit(properties);

  s->table_width[1] = item->DefaultTableWidth;
  STATUS st = NOERROR;
  for (int c = 0; c < TABLE_COLUMNS_MAX; ++c) {
    if (c < kSettingColumns) s->table_column_text[c] = nullptr;
    if (c >= columns) continue;
    s->column_width[1][c] = (WORD)(s->table_width[1] / columns);
    s->column_fixed[1][c] = 0;
    if (c >= kSettingColumns || st != NOERROR) continue;
    const char* setting = columnSettings != nullptr ? columnSettings[c] : nullptr;
    if (setting == nullptr || setting[0] == '\0') continue;
    s->table_column_text[c] = poolCopy(session, setting, kSettingSpare);
    if (s->table_column_text[c] == nullptr) {
      st = ERR_MEMORY;
      continue;
    }
    st = applyColumnWidth(s, c, pixels, unitless);
  }
  if (st != NOERROR) {
    // Nothing is built: the copies made so far go with the method.
    releaseColumnSlots(session);
    if (st == ENGERR_GENERAL) error = ENGERR_GENERAL;
    return status = st;
  }

  session->message2[0] = '\0';
  session->scratch_text_length = 0;
  session->scratch_text[0] = '\0';
  status = NOERROR;
  if (properties != nullptr && ExtractProperty_s(properties, "HideFormula=", value, sizeof value - 1) &&
      value[0] != '\0') {
    if (compileTableFormula(session, value) != NOERROR) {
      error = ENGERR_GENERAL;
      status = ERR_GENERAL;
    } else {
      global_hideformula_table = 1;
    }
  }
  if (status == NOERROR)
    AlterRichText(QX_OP_APPEND_TABLE, columns, rows, 0, 0, mutableText(properties), nullptr, nullptr, nullptr);
  global_hideformula_table = 0;
  releaseColumnSlots(session);
  session->scratch_text_length = 0;
  return status;
}

WORD OmbryRTChunk::AppendRow(int copyAsIs, WORD rowNumber, const char* const* cellSettings) {
  if (session == nullptr || session->internal == nullptr) return status = ERR_NOT_FOUND;
  _internal_SESS* s = session->internal;
  for (WORD slot = 1; slot <= RTCHUNK_EVENT_SLOTS; ++slot) CleanupEventRetString(slot);
  for (int c = 0; c < kSettingColumns; ++c) s->table_column_text[c] = nullptr;
  if (copyAsIs == 0 && cellSettings != nullptr) {
    for (int c = 0; c < kSettingColumns; ++c) {
      if (cellSettings[c] == nullptr) continue;
      s->table_column_text[c] = poolCopy(session, cellSettings[c], 0);
      if (s->table_column_text[c] == nullptr) {
        // A row without one of its settings would be a different row.
        releaseColumnSlots(session);
        return status = ERR_MEMORY;
      }
    }
  }

  char subDefinition[32] = {};
  if (target_type == kTypeTable) {
    snprintf(subDefinition, sizeof subDefinition, "Row %u", rowNumber != 0 ? (unsigned)rowNumber : 1u);
  } else if (target_type != kTypeRow) {
    releaseColumnSlots(session);
    error = kErrNotTableOrRow;
    return status = kErrNotTableOrRow;
  }

  s->target_first_record = 0;
  s->target_last_record = 0;
  AlterRichText(QX_OP_PROBE, 0, 0, 0, 0, nullptr, nullptr, subDefinition[0] != '\0' ? subDefinition : nullptr,
                nullptr);
  status = NOERROR;
  if (s->target_first_record != 0)
    AlterRichText(QX_OP_APPEND_ROW, s->target_first_record, s->target_last_record, copyAsIs != 0 ? 1 : 0, 0, nullptr,
                  nullptr, nullptr, nullptr);
  releaseColumnSlots(session);
  return status;
}

WORD OmbryRTChunk::SortByRow(WORD column, int pinTitleRows, int numeric, int reverse, const char* properties) {
  status = NOERROR;
  if (target_type != kTypeTable) return kErrNotTable;
  char value[64] = {};
  const char* keyKind = "TEXT";
  if (properties != nullptr && ExtractProperty_s(properties, "SortBy=", value, sizeof value - 1) &&
      (strcasecmp(value, "TabLabel") == 0 || strcasecmp(value, "RowLabel") == 0))
    keyKind = "TabLabel";
  long titleRows = 1;
  if (properties != nullptr && ExtractProperty_s(properties, "TitleRows=", value, sizeof value - 1))
    titleRows = strtol(value, nullptr, 10);
  if (titleRows == 0) pinTitleRows = 0;

  auto sortPair = [&](WORD sortColumn, const char* order) {
    AlterRichText(QX_OP_SORT_COLLECT, (DWORD)sortColumn - 1, pinTitleRows != 0 ? 1 : 0, (DWORD)titleRows, 0, nullptr,
                  mutableText(keyKind), nullptr, nullptr);
    if (status == NOERROR)
      AlterRichText(QX_OP_SORT_REPLAY, 0, 0, 0, 0, mutableText(order), mutableText(properties), "Row *", this);
  };
  auto yes = [&](const char* name) {
    char answer[16] = {};
    return properties != nullptr && ExtractProperty_s(properties, name, answer, sizeof answer - 1) &&
           strcasecmp(answer, "Yes") == 0;
  };
  auto orderText = [](bool isNumeric, bool isReverse) -> const char* {
    if (isNumeric && isReverse) return "Reverse Numeric";
    if (isNumeric) return "Numeric";
    return isReverse ? "Reverse" : nullptr;
  };

  for (int n = 5; n >= 1 && status == NOERROR; --n) {
    char name[32];
    snprintf(name, sizeof name, "SecondaryCol%d=", n);
    bool found = properties != nullptr && ExtractProperty_s(properties, name, value, sizeof value - 1);
    if (!found) {
      snprintf(name, sizeof name, "SecondaryRow%d=", n);
      found = properties != nullptr && ExtractProperty_s(properties, name, value, sizeof value - 1);
    }
    if (!found) continue;
    const WORD secondary = (WORD)strtol(value, nullptr, 10);
    char numericName[32], reverseName[32];
    snprintf(numericName, sizeof numericName, "SecondaryNumeric%d=", n);
    snprintf(reverseName, sizeof reverseName, "SecondaryReverse%d=", n);
    sortPair(secondary, orderText(yes(numericName), yes(reverseName)));
  }
  if (status == NOERROR) sortPair(column, orderText(numeric != 0, reverse != 0));
  if (status == ERR_SORT_ROWS) status = NOERROR;
  return status;
}

WORD OmbryRTChunk::ChangeTable(const char* properties, WORD length) {
  if (properties == nullptr || length == 0) return NOERROR;
  if (session == nullptr) return status = ERR_NOT_FOUND;
  // The properties are cut to the length in a copy: the caller's string is
  // not this method's to change.
  const size_t n = strnlen(properties, length);
  auto* copy = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kFileTag, (DWORD)n + 1, TRUE));
  if (copy == nullptr) return status = ERR_MEMORY;
  memcpy(copy, properties, n);
  status = NOERROR;
  AlterRichText(QX_OP_CHANGE_TABLE, 0, 0, 0, 0, copy, nullptr, nullptr, nullptr);
  OmbryDeallocatePtr(session, copy);
  return status;
}
