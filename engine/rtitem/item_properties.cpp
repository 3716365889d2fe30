/*
 * The named properties of a rich-text item object: the property table, its
 * lookup, and reading and setting a property by name as a number or a text
 * (one property, or every property that a property string names).
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/charsets.h"
#include "engine/session/name_tables.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "platform/formula.h"
#include "platform/nls.h"

#define QX_PROP_NUMBER 0x0300
#define QX_PROP_TEXT 0x0500

/* One row of the item's property table. */
struct rtitem_prop_info {
  const char* name;
  WORD value_type;   /* QX_PROP_NUMBER or QX_PROP_TEXT */
  WORD kind;         /* 7 number rows, 0 text rows */
  WORD id;           /* 1801..1834 */
  WORD spare;        /* 0 */
  WORD list_settable; /* may be set from a property string */
  WORD read_only;
  WORD boolean;
  WORD handled;
};

namespace {

/* Sorted by name without regard to case; the NULL row ends it. Every row
 * that may be set may be set from a property string too. */
const rtitem_prop_info rtitem_prop_table[] = {
    {"ActionHotspotFont", QX_PROP_TEXT, 0, 1824, 0, 1, 0, 0, 1},
    {"AutoDecrypt", QX_PROP_NUMBER, 7, 1833, 0, 1, 0, 1, 1},
    {"AutoMergeText", QX_PROP_NUMBER, 7, 1801, 0, 1, 0, 1, 1},
    {"AutoSave", QX_PROP_NUMBER, 7, 1802, 0, 1, 0, 1, 1},
    {"CacheLinkMatching", QX_PROP_NUMBER, 7, 1828, 0, 1, 0, 1, 1},
    {"CacheRecords", QX_PROP_NUMBER, 7, 1821, 0, 1, 0, 1, 1},
    {"ClientPreference", QX_PROP_TEXT, 0, 1832, 0, 1, 0, 0, 1},
    {"ContainerType", QX_PROP_TEXT, 0, 1803, 0, 0, 1, 0, 1},
    {"DefaultTableWidth", QX_PROP_NUMBER, 7, 1819, 0, 1, 0, 0, 1},
    {"FilePath", QX_PROP_TEXT, 0, 1805, 0, 0, 1, 0, 1},
    {"ForceToWindow", QX_PROP_NUMBER, 7, 1820, 0, 1, 0, 1, 1},
    {"Handle", QX_PROP_NUMBER, 7, 1808, 0, 0, 1, 0, 1},
    {"HighlightFont", QX_PROP_TEXT, 0, 1809, 0, 1, 0, 0, 1},
    {"HTMLHeadContent", QX_PROP_TEXT, 0, 1834, 0, 1, 0, 0, 1},
    {"HyperlinkFont", QX_PROP_TEXT, 0, 1810, 0, 1, 0, 0, 1},
    {"ImportExportFile", QX_PROP_TEXT, 0, 1823, 0, 1, 0, 0, 1},
    {"ImportNativeImages", QX_PROP_NUMBER, 7, 1822, 0, 1, 0, 1, 1},
    {"IsConnected", QX_PROP_NUMBER, 7, 1811, 0, 0, 1, 1, 1},
    {"Modified", QX_PROP_NUMBER, 7, 1812, 0, 1, 0, 1, 1},
    {"NoteID", QX_PROP_TEXT, 0, 1813, 0, 0, 1, 0, 1},
    {"PermanentPen", QX_PROP_NUMBER, 7, 1814, 0, 1, 0, 1, 1},
    {"PermanentPenFont", QX_PROP_TEXT, 0, 1815, 0, 1, 0, 0, 1},
    {"PopUpFont", QX_PROP_TEXT, 0, 1831, 0, 1, 0, 0, 1},
    {"Server", QX_PROP_TEXT, 0, 1816, 0, 0, 1, 0, 1},
    {"SuppressMessages", QX_PROP_NUMBER, 7, 1827, 0, 1, 0, 1, 1},
    {"URLFont", QX_PROP_TEXT, 0, 1818, 0, 1, 0, 0, 1},
    {"WebQueryOpen", QX_PROP_TEXT, 0, 1825, 0, 1, 0, 0, 1},
    {"WebQuerySave", QX_PROP_TEXT, 0, 1826, 0, 1, 0, 0, 1},
    {"WindowTitle", QX_PROP_TEXT, 0, 1829, 0, 1, 0, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

/* Property ids. */
enum : WORD {
  kAutoMergeText = 1801,
  kAutoSave = 1802,
  kContainerType = 1803,
  kFilePath = 1805,
  kHandle = 1808,
  kHighlightFont = 1809,
  kHyperlinkFont = 1810,
  kIsConnected = 1811,
  kModified = 1812,
  kNoteID = 1813,
  kPermanentPen = 1814,
  kPermanentPenFont = 1815,
  kServer = 1816,
  kURLFont = 1818,
  kDefaultTableWidth = 1819,
  kForceToWindow = 1820,
  kCacheRecords = 1821,
  kImportNativeImages = 1822,
  kImportExportFile = 1823,
  kActionHotspotFont = 1824,
  kWebQueryOpen = 1825,
  kWebQuerySave = 1826,
  kSuppressMessages = 1827,
  kCacheLinkMatching = 1828,
  kWindowTitle = 1829,
  kPopUpFont = 1831,
  kClientPreference = 1832,
  kAutoDecrypt = 1833,
  kHTMLHeadContent = 1834,
};

const double kTwipsPerInch = 1440.0;

/* A 16-bit field of the item that a number row reads and writes. */
SWORD* numberField(OmbryRTItem* item, WORD id) {
  switch (id) {
    case kAutoDecrypt: return &item->AutoDecrypt;
    case kAutoMergeText: return &item->AutoMergeText;
    case kAutoSave: return &item->AutoSave;
    case kCacheLinkMatching: return &item->CacheLinkMatching;
    case kCacheRecords: return &item->CacheRecords;
    case kImportNativeImages: return &item->ImportNativeImages;
    case kIsConnected: return &item->IsConnected;
    case kModified: return &item->Modified;
    case kPermanentPen: return &item->PermanentPen;
    case kSuppressMessages: return &item->SuppressMessages;
    default: return nullptr;
  }
}

/* The field and default constant of a font-specification row or
 * ImportExportFile. */
const char** textField(OmbryRTItem* item, WORD id, const char** retDefault) {
  switch (id) {
    case kActionHotspotFont: *retDefault = ombry_const_darkgreen_underline; return &item->ActionHotspotFont;
    case kHighlightFont: *retDefault = ombry_const_red_bold; return &item->HighlightFont;
    case kHyperlinkFont: *retDefault = ombry_const_blue_underline; return &item->HyperlinkFont;
    case kImportExportFile: *retDefault = ombry_const_default_cd; return &item->ImportExportFile;
    case kPermanentPenFont: *retDefault = ombry_const_blue_bold; return &item->PermanentPenFont;
    case kPopUpFont: *retDefault = ombry_const_highlight; return &item->PopUpFont;
    case kURLFont: *retDefault = ombry_const_blue_underline; return &item->URLFont;
    default: return nullptr;
  }
}

/* The note item a formula row stands for. */
const char* formulaItem(WORD id) {
  switch (id) {
    case kHTMLHeadContent: return "$HTMLHeadTag";
    case kWebQueryOpen: return "$WEBQueryOpen";
    case kWebQuerySave: return "$WEBQuerySave";
    case kWindowTitle: return "$WindowTitle";
    default: return nullptr;
  }
}

/* False (and a message) when the row may not be set. */
bool settable(OmbryRTItem* item, const rtitem_prop_info* row) {
  if (row->read_only) {
    PostSessionMessage(item->session, "%s: Unable to set read-only property '%s'", ProductLabel(item->session),
                       row->name);
    return false;
  }
  if (!row->handled && !row->list_settable) {
    PostSessionMessage(item->session, "%s: No handler enabled to set property '%s'", ProductLabel(item->session),
                       row->name);
    return false;
  }
  return true;
}

/* Sets a number row: NOERROR, or 257 with error 20017 for a table width
 * outside 1 to 65535 twips. */
STATUS setNumberRow(OmbryRTItem* item, const rtitem_prop_info* row, double value) {
  if (row->id == kDefaultTableWidth) {
    // Tables divide by this width: 0, negative or over-long widths are refused.
    const double twips = std::trunc(value * kTwipsPerInch);
    if (!(twips >= 1.0 && twips <= 65535.0)) {
      item->error = ENGERR_GENERAL;
      PostSessionMessage(item->session, "%s: DefaultTableWidth must be 1 to 65535 twips", ProductLabel(item->session));
      return ERR_GENERAL;
    }
    item->DefaultTableWidth = (WORD)twips;
    return NOERROR;
  }
  WORD flag = value != 0.0 ? 1 : 0;
  if (row->id == kForceToWindow) {
    if (item->internal != nullptr) item->internal->ForceToWindow = flag;
    return NOERROR;
  }
  SWORD* field = numberField(item, row->id);
  if (field != nullptr) *field = (SWORD)flag;
  return NOERROR;
}

/* Sets a text row from text (length bytes): true when set. */
bool setTextRow(OmbryRTItem* item, const rtitem_prop_info* row, const char* text, DWORD length) {
  const char* constant = nullptr;
  const char** field = textField(item, row->id, &constant);
  if (field != nullptr) {
    *field = OmbryRTItem::SetPropertyTextWithDefault(text, length, *field, constant);
    return true;
  }
  if (row->id == kClientPreference) {
    DWORD preference = (length == 3 && strncasecmp(text, "Web", 3) == 0) ? 0 : 1;
    if (item->internal != nullptr) item->internal->client_preference = preference;
    global_client_preference = preference;
    return true;
  }
  const char* formula = formulaItem(row->id);
  if (formula != nullptr) {
    // Counts as set even when the formula does not compile (error 20017).
    item->SetFormulaItem(formula, text, (WORD)(length > 0xFFFF ? 0xFFFF : length));
    return true;
  }
  return false;
}

/* Bytes of text that fit in room without cutting a character of the
 * platform's character set. */
/* The text of a text row. */
std::string textOf(OmbryRTItem* item, const rtitem_prop_info* row) {
  const char* constant = nullptr;
  const char** field = textField(item, row->id, &constant);
  if (field != nullptr) return *field != nullptr ? *field : "";
  char number[16];
  switch (row->id) {
    case kFilePath: return item->database_path != nullptr ? item->database_path : "";
    case kServer: return item->server != nullptr ? item->server : "";
    case kClientPreference:
      return item->internal != nullptr && item->internal->client_preference == 0 ? "Web" : "Client";
    case kContainerType:
      snprintf(number, sizeof number, "%u", (unsigned)item->GetContainerType());
      return number;
    case kNoteID:
      snprintf(number, sizeof number, "%08X", (unsigned)item->note_id);
      return number;
    default:
      break;
  }
  const char* formula = formulaItem(row->id);
  if (formula == nullptr) return "";
  std::string text(FORMULA_MAX_TEXT + 1, '\0');
  DWORD n = item->GetFormulaItem(formula, &text[0], (DWORD)text.size());
  text.resize(n);
  return text;
}

}  // namespace

const rtitem_prop_info* LookupItemProperty(const char* name) { return LookupNamedRow(rtitem_prop_table, name); }

double OmbryRTItem::GetPropertyNumber(const char* name) {
  const rtitem_prop_info* row = LookupItemProperty(name);
  if (row == nullptr || !row->handled || row->value_type != QX_PROP_NUMBER) return 0;
  switch (row->id) {
    case kDefaultTableWidth: return DefaultTableWidth / kTwipsPerInch;
    case kHandle: return (double)note;
    case kForceToWindow: return internal != nullptr ? internal->ForceToWindow : 0;
    default: break;
  }
  SWORD* field = numberField(this, row->id);
  return field != nullptr ? *field : 0;
}

STATUS OmbryRTItem::SetPropertyNumber(const char* name, double value) {
  const rtitem_prop_info* row = LookupItemProperty(name);
  if (row == nullptr || !settable(this, row) || row->value_type != QX_PROP_NUMBER) return NOERROR;
  return setNumberRow(this, row, value);
}

DWORD OmbryRTItem::GetPropertyText(const char* name, char* retText, DWORD room) {
  if (retText == nullptr || room == 0) return 0;
  retText[0] = '\0';
  const rtitem_prop_info* row = LookupItemProperty(name);
  if (row == nullptr || !row->handled || row->value_type != QX_PROP_TEXT) return 0;
  std::string text = textOf(this, row);
  DWORD n = WholeCharacterBytes(session, text.data(), (DWORD)text.size(), room - 1);
  memcpy(retText, text.data(), n);
  retText[n] = '\0';
  return n;
}

int OmbryRTItem::SetPropertyText(const char* nameOrList, const char* text, DWORD length) {
  if (nameOrList == nullptr) return 0;
  if (text != nullptr) {
    // A length beyond the text reads no further than its end.
    length = length == 0 ? (DWORD)strlen(text) : (DWORD)strnlen(text, length);
    const rtitem_prop_info* row = LookupItemProperty(nameOrList);
    if (row == nullptr || !settable(this, row) || row->value_type != QX_PROP_TEXT) return 0;
    return setTextRow(this, row, text, length) ? 1 : 0;
  }
  if (strchr(nameOrList, '=') == nullptr) return 0;

  // A property string: every settable row it names is set from its value.
  int set = 0;
  std::string value(QX_PROPERTY_VALUE_MAX + 1, '\0');
  for (const rtitem_prop_info* row = rtitem_prop_table; row->name != nullptr; ++row) {
    std::string key = std::string(row->name) + "=";
    if (!ExtractProperty(nameOrList, key.c_str(), &value[0])) continue;
    if (!settable(this, row) || !row->list_settable) continue;
    const char* v = value.c_str();
    if (row->value_type == QX_PROP_TEXT) {
      if (setTextRow(this, row, v, strlen(v))) set = 1;
    } else if (setNumberRow(this, row, atof(v)) == NOERROR) {
      set = 1;
    }
  }
  return set;
}

const char* OmbryRTItem::SetPropertyTextWithDefault(const char* newText, DWORD length, const char* current,
                                                    const char* defaultConstant) {
  auto sameText = [&](const char* other) {
    return other != nullptr && strlen(other) == length && strncasecmp(other, newText, length) == 0;
  };
  auto release = [&]() {
    if (current != nullptr && !OmbryIsConstantText(current) && current != defaultConstant) delete[] current;
  };
  if (newText == nullptr) newText = "";
  length = (DWORD)strnlen(newText, length);  // never past the caller's text
  if (sameText(defaultConstant)) {
    release();
    return defaultConstant;
  }
  if (sameText(current)) return current;
  char* copy = new (std::nothrow) char[(size_t)length + 1];
  if (copy == nullptr) return current;  // keeps the old text rather than none
  memcpy(copy, newText, length);
  copy[length] = '\0';
  release();
  return copy;
}
