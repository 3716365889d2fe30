/*
 * Compound text of the platform stand-in (see compound_text.h): a context
 * gathers canonical records and writes them as a rich-text item on close;
 * the rendering copies a form's body with each field replaced by the
 * document's item.
 */
#include "platform/standin/compound_text.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/handles.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/osmem.h"

namespace {

/* Bytes of one written item, type word included (as the engine splits). */
const size_t kItemLimit = 49022;
/* Offsets of the canonical CDFIELD: its FONTID and the lengths of the
 * formulas that come before the name, then the name's length. */
const size_t kFieldFont = 18;
const size_t kFieldDefaultLength = 22;
const size_t kFieldTranslationLength = 24;
const size_t kFieldValidationLength = 28;
const size_t kFieldNameLength = 30;
const size_t kFieldFixed = 36;
/* The CDBEGIN's enclosed signature (canonical, byte header). */
const size_t kBeginEnclosed = 4;
const WORD kSigEmbeddedControl = 0xFFF7;

struct Context {
  NOTEHANDLE note = NULLHANDLE;
  std::string itemName;
  std::vector<BYTE> records; /* canonical, each padded to even */
};

std::atomic<STATUS> gFailCreate{0};
std::atomic<STATUS> gFailRender{0};
std::atomic<STATUS> gFailClose{0};
std::atomic<STATUS> gFailText{0};

/* The default paragraph style: the only style the text calls serve. */
const DWORD kDefaultStyle = 0xFFFFFFFFu;
/* Text of one CDTEXT record at most (its length field is a WORD). */
const size_t kRunLimit = 0xFFFF - CDTEXT_TEXT - 1;

STATUS takeFailure(std::atomic<STATUS>& slot) { return slot.exchange(0); }

bool noteIsOpen(NOTEHANDLE note) { return note != NULLHANDLE && qxp::handleKind(note) == qxp::HandleKind::Note; }

/* Every value of the items of a name, each without its type word, with the
 * type of the first; false when there is none. */
bool itemValues(NOTEHANDLE note, const char* name, WORD* retType, std::vector<std::vector<BYTE>>& out) {
  const WORD nameLength = (WORD)strlen(name);
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
  if (st != NOERROR) return false;
  *retType = type;
  while (st == NOERROR) {
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool));
    if (p != nullptr) {
      p += value.block;
      out.emplace_back(length > 2 ? p + 2 : p, p + length);
      OSUnlockObject(value.pool);
    }
    BLOCKID next{};
    WORD nextType = 0;
    st = NSFItemInfoNext(note, item, name, nameLength, &next, &nextType, &value, &length);
    if (st == NOERROR && nextType != type) break;
    item = next;
  }
  return true;
}

void appendRecord(std::vector<BYTE>& to, const BYTE* record, DWORD length) {
  to.insert(to.end(), record, record + length);
  if (length & 1) to.push_back(0);
}

/* Appends the records of canonical rich text, each padded to even: false
 * for a damaged header. */
bool appendRecords(std::vector<BYTE>& to, const std::vector<BYTE>& value) {
  size_t at = 0;
  while (at < value.size()) {
    WORD sig;
    DWORD length;
    BYTE kind;
    if (!qxp::cdReadCanonicalHeader(value.data() + at, (DWORD)(value.size() - at), &sig, &length, &kind)) return false;
    appendRecord(to, value.data() + at, length);
    at += length + (length & 1);
  }
  return true;
}

/* The name of a canonical CDFIELD, or false when the record is too short. */
bool fieldName(const BYTE* field, DWORD length, std::string* name, DWORD* font) {
  if (length < kFieldFixed) return false;
  const size_t skip = (size_t)qxp::getU16(field, kFieldDefaultLength) + qxp::getU16(field, kFieldTranslationLength) +
                      qxp::getU16(field, kFieldValidationLength);
  const size_t n = qxp::getU16(field, kFieldNameLength);
  if (kFieldFixed + skip + n > length) return false;
  name->assign(reinterpret_cast<const char*>(field) + kFieldFixed + skip, n);
  *font = qxp::getU32(field, kFieldFont);
  return true;
}

/* The document's item for a field, rendered into to: false for a damaged
 * rich-text value. */
bool renderField(std::vector<BYTE>& to, NOTEHANDLE document, const std::string& name, DWORD font) {
  if (name.empty()) return true;
  std::vector<std::vector<BYTE>> values;
  WORD type = 0;
  if (!itemValues(document, name.c_str(), &type, values)) return true;  // no such item: nothing
  if (type == TYPE_COMPOSITE) {
    for (const auto& v : values)
      if (!appendRecords(to, v)) return false;
    return true;
  }
  std::vector<char> text(0xFFFF);
  WORD n = NSFItemConvertToText(document, name.c_str(), text.data(), (WORD)text.size(), '\0');
  // Entries of a list come joined by NUL: show them joined by ", ".
  std::string shown;
  for (WORD i = 0; i < n; ++i) {
    if (text[i] == '\0')
      shown += ", ";
    else
      shown += text[i];
  }
  if (shown.empty()) return true;
  const size_t room = 0xFFFF - CDTEXT_TEXT;
  if (shown.size() > room) shown.resize(room);
  std::vector<BYTE> record(CDTEXT_TEXT + shown.size());
  qxp::cdWriteCanonicalHeader(record.data(), SIG_CDTEXT, CD_HEADER_WORD, (DWORD)record.size());
  qxp::putU32(record.data(), CDTEXT_FONTID, font);
  memcpy(record.data() + CDTEXT_TEXT, shown.data(), shown.size());
  appendRecord(to, record.data(), (DWORD)record.size());
  return true;
}

/* Renders one body value into to. */
STATUS renderBody(std::vector<BYTE>& to, NOTEHANDLE document, const std::vector<BYTE>& body) {
  size_t at = 0;
  // Inside a CDBEGIN of a field or control: its enclosed signature, and the
  // field met inside (rendered at the CDEND).
  WORD construct = 0;
  std::string constructField;
  DWORD constructFont = 0;
  while (at < body.size()) {
    WORD sig;
    DWORD length;
    BYTE kind;
    const BYTE* record = body.data() + at;
    if (!qxp::cdReadCanonicalHeader(record, (DWORD)(body.size() - at), &sig, &length, &kind)) return ERR_CD_STRUCTURE;
    at += length + (length & 1);
    if (construct != 0) {
      if (sig == SIG_CDFIELD) {
        if (!fieldName(record, length, &constructField, &constructFont)) return ERR_CD_STRUCTURE;
      } else if (sig == SIG_CDEND && length >= kBeginEnclosed + 2 && qxp::getU16(record, kBeginEnclosed) == construct) {
        construct = 0;
        if (!renderField(to, document, constructField, constructFont)) return ERR_CD_STRUCTURE;
      }
      continue;
    }
    if (sig == SIG_CDBEGIN && length >= kBeginEnclosed + 2) {
      const WORD enclosed = qxp::getU16(record, kBeginEnclosed);
      if (enclosed == SIG_CDFIELD || enclosed == kSigEmbeddedControl) {
        construct = enclosed;
        constructField.clear();
        constructFont = 0;
        continue;
      }
    }
    if (sig == SIG_CDFIELD) {
      std::string name;
      DWORD font = 0;
      if (!fieldName(record, length, &name, &font)) return ERR_CD_STRUCTURE;
      if (!renderField(to, document, name, font)) return ERR_CD_STRUCTURE;
      continue;
    }
    appendRecord(to, record, length);
  }
  // A construct left open at the end: its field is still shown.
  if (construct != 0 && !renderField(to, document, constructField, constructFont)) return ERR_CD_STRUCTURE;
  return NOERROR;
}

void appendParagraph(std::vector<BYTE>& to) {
  BYTE record[CDPARAGRAPH_SIZE];
  qxp::cdWriteCanonicalHeader(record, SIG_CDPARAGRAPH, CD_HEADER_BYTE, CDPARAGRAPH_SIZE);
  appendRecord(to, record, CDPARAGRAPH_SIZE);
}

/* The text as CDTEXT runs in the font, each at most kRunLimit bytes. */
void appendRuns(std::vector<BYTE>& to, DWORD font, const char* text, size_t length) {
  for (size_t at = 0; at < length;) {
    const size_t n = length - at < kRunLimit ? length - at : kRunLimit;
    std::vector<BYTE> record(CDTEXT_TEXT + n);
    qxp::cdWriteCanonicalHeader(record.data(), SIG_CDTEXT, CD_HEADER_WORD, (DWORD)record.size());
    qxp::putU32(record.data(), CDTEXT_FONTID, font);
    memcpy(record.data() + CDTEXT_TEXT, text + at, n);
    appendRecord(to, record.data(), (DWORD)record.size());
    at += n;
  }
}

/* The context of a text call, or the status that refuses it. */
STATUS textContext(DHANDLE hCompound, DWORD styleId, const char* text, DWORD textLength,
                   std::shared_ptr<Context>* out) {
  *out = qxp::lookupHandleAs<Context>(hCompound, qxp::HandleKind::CompoundText);
  if (*out == nullptr) return ERR_BAD_HANDLE;
  if (text == nullptr && textLength != 0) return ERR_BAD_ARGUMENT;
  if (styleId != kDefaultStyle) return ERR_NOT_SUPPORTED;
  return takeFailure(gFailText);
}

/* Writes the records as items of the name, split between records. */
STATUS writeItems(const Context& c) {
  const WORD nameLength = (WORD)c.itemName.size();
  STATUS st = NSFItemDelete(c.note, c.itemName.c_str(), nameLength);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  size_t at = 0;
  bool wroteOne = false;
  while (at < c.records.size() || !wroteOne) {
    size_t end = at;
    while (end < c.records.size()) {
      WORD sig;
      DWORD length;
      BYTE kind;
      qxp::cdReadCanonicalHeader(c.records.data() + end, (DWORD)(c.records.size() - end), &sig, &length, &kind);
      const size_t step = length + (length & 1);
      // One record longer than the limit gets an item of its own.
      if (end > at && 2 + (end - at) + step > kItemLimit) break;
      end += step;
    }
    st = NSFItemAppend(c.note, 0, c.itemName.c_str(), nameLength, TYPE_COMPOSITE, c.records.data() + at,
                       (DWORD)(end - at));
    if (st != NOERROR) {
      NSFItemDelete(c.note, c.itemName.c_str(), nameLength);
      return st;
    }
    wroteOne = true;
    at = end;
  }
  return NOERROR;
}

}  // namespace

STATUS CompoundTextCreate(NOTEHANDLE hNote, const char* itemName, DHANDLE* rethCompound) {
  if (rethCompound == nullptr) return ERR_BAD_ARGUMENT;
  *rethCompound = NULLHANDLE;
  if (itemName == nullptr || itemName[0] == '\0' || strlen(itemName) > 255) return ERR_BAD_ARGUMENT;
  if (!noteIsOpen(hNote)) return ERR_BAD_HANDLE;
  if (STATUS st = takeFailure(gFailCreate); st != NOERROR) return st;
  auto c = std::make_shared<Context>();
  c->note = hNote;
  c->itemName = itemName;
  *rethCompound = qxp::registerHandle(qxp::HandleKind::CompoundText, c);
  return NOERROR;
}

STATUS CompoundTextAddRenderedNote(DHANDLE hCompound, NOTEHANDLE hDocument, NOTEHANDLE hForm, DWORD) {
  auto c = qxp::lookupHandleAs<Context>(hCompound, qxp::HandleKind::CompoundText);
  if (c == nullptr || !noteIsOpen(hDocument)) return ERR_BAD_HANDLE;
  if (hForm != NULLHANDLE && !noteIsOpen(hForm)) return ERR_BAD_HANDLE;
  if (STATUS st = takeFailure(gFailRender); st != NOERROR) return st;
  std::vector<std::vector<BYTE>> body;
  WORD type = 0;
  if (!itemValues(hForm != NULLHANDLE ? hForm : hDocument, "$Body", &type, body) || type != TYPE_COMPOSITE)
    return ERR_ITEM_NOT_FOUND;
  std::vector<BYTE> rendered;
  for (const auto& value : body)
    if (STATUS st = renderBody(rendered, hDocument, value); st != NOERROR) return st;
  c->records.insert(c->records.end(), rendered.begin(), rendered.end());
  return NOERROR;
}

STATUS CompoundTextAddTextExt(DHANDLE hCompound, DWORD styleId, DWORD fontId, const char* text, DWORD textLength,
                              const char* lineDelimiter, DWORD, NLS_PINFO) {
  std::shared_ptr<Context> c;
  if (STATUS st = textContext(hCompound, styleId, text, textLength, &c); st != NOERROR) return st;
  std::vector<BYTE> added;
  if (c->records.empty()) appendParagraph(added);
  const size_t delimiter = lineDelimiter != nullptr ? strlen(lineDelimiter) : 0;
  size_t at = 0;
  while (at < textLength) {
    const char* end = nullptr;
    if (delimiter != 0) {
      const std::string_view rest(text + at, textLength - at);
      const size_t found = rest.find(std::string_view(lineDelimiter, delimiter));
      if (found != std::string_view::npos) end = text + at + found;
    }
    const size_t n = end != nullptr ? (size_t)(end - (text + at)) : textLength - at;
    appendRuns(added, fontId, text + at, n);
    at += n;
    if (end != nullptr) {
      appendParagraph(added);
      at += delimiter;
    }
  }
  c->records.insert(c->records.end(), added.begin(), added.end());
  return NOERROR;
}

STATUS CompoundTextAddParagraphExt(DHANDLE hCompound, DWORD styleId, DWORD fontId, const char* text,
                                   DWORD textLength, NLS_PINFO) {
  std::shared_ptr<Context> c;
  if (STATUS st = textContext(hCompound, styleId, text, textLength, &c); st != NOERROR) return st;
  appendParagraph(c->records);
  appendRuns(c->records, fontId, text, textLength);
  return NOERROR;
}

STATUS CompoundTextClose(DHANDLE hCompound, DHANDLE* rethReturnBuffer, DWORD* retReturnBufferSize,
                         char* retReturnFile, WORD returnFileSize) {
  auto c = qxp::lookupHandleAs<Context>(hCompound, qxp::HandleKind::CompoundText);
  if (c == nullptr) return ERR_BAD_HANDLE;
  if (rethReturnBuffer != nullptr || retReturnBufferSize != nullptr || retReturnFile != nullptr ||
      returnFileSize != 0)
    return ERR_NOT_SUPPORTED;
  if (STATUS st = takeFailure(gFailClose); st != NOERROR) return st;
  if (!noteIsOpen(c->note)) return ERR_BAD_HANDLE;
  if (STATUS st = writeItems(*c); st != NOERROR) return st;
  qxp::releaseHandle(hCompound, qxp::HandleKind::CompoundText);
  return NOERROR;
}

STATUS CompoundTextDiscard(DHANDLE hCompound) { return qxp::releaseHandle(hCompound, qxp::HandleKind::CompoundText); }

namespace qxp {

void failNextCompoundText(CompoundTextCall call, STATUS status) {
  switch (call) {
    case CompoundTextCall::Create:
      gFailCreate.store(status);
      break;
    case CompoundTextCall::AddRenderedNote:
      gFailRender.store(status);
      break;
    case CompoundTextCall::Close:
      gFailClose.store(status);
      break;
    case CompoundTextCall::AddText:
      gFailText.store(status);
      break;
  }
}

}  // namespace qxp
