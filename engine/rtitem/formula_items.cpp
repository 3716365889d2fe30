/*
 * Formula items of the bound note ($HTMLHeadTag, $WEBQueryOpen,
 * $WEBQuerySave, $WindowTitle and others): compiling a text into a
 * TYPE_FORMULA item, and reading one back as text.
 */
#include <cstring>
#include <vector>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/platform_access.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/formula.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace {

/* Bytes of a compiled formula before its text: magic, version, flags and
 * the text length. */
const DWORD kCompiledHeader = 10;
// Offset of the 16-bit text length, the last field of the header: 8 + 2 = 10 bytes.
const DWORD kCompiledTextLength = 8;

}  // namespace

// Replaces the item with the compiled formula (length in bytes). A null formula or a zero length
// deletes the item instead, and an item that was absent already counts as success. The text is
// compiled before the old item is touched, so a formula that fails to compile leaves the note as
// it was.
STATUS OmbryRTItem::SetFormulaItem(const char* itemName, const char* formula, WORD length) {
  if (itemName == nullptr || itemName[0] == '\0') {
    error = ENGERR_GENERAL;
    return ERR_GENERAL;
  }
  const WORD nameLength = (WORD)strlen(itemName);
  if (length == 0 || formula == nullptr) {
    STATUS st = NSFItemDelete(note, itemName, nameLength);
    return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
  }

  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, formula, length, &compiled, &compiledLength, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
  if (st != NOERROR) {
    char text[256];
    OSLoadString(0, st, text, sizeof text);
    PostSessionMessage(session, "%s: %s", ProductLabel(session), text);
    AddInLogMessageText("%s", st, ProductLabel(session));
    error = ENGERR_GENERAL;
    return ERR_GENERAL;
  }
  // The value is kept at an even length.
  std::vector<char> value(compiledLength + (compiledLength & 1u), '\0');
  // The value is copied out so that the compiled block can be freed before any note call that may
  // return early.
  const char* bytes = static_cast<const char*>(OSLockObject(compiled));
  if (bytes == nullptr) {
    OSMemFree(compiled);
    return ERR_MEMORY;
  }
  memcpy(value.data(), bytes, compiledLength);
  OSUnlockObject(compiled);
  OSMemFree(compiled);

  // NSFItemAppend adds a further item even when the name exists, so the old one has to go first or
  // the note would hold two.
  st = NSFItemDelete(note, itemName, nameLength);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  return NSFItemAppend(note, 0, itemName, nameLength, TYPE_FORMULA, value.data(), (DWORD)value.size());
}

// Returns the bytes written without the closing NUL. It returns 0 with an empty retText when the
// item is missing, is of another type or is too short, and when its formula cannot be read.
DWORD OmbryRTItem::GetFormulaItem(const char* itemName, char* retText, DWORD room) {
  if (retText == nullptr || room == 0) return 0;
  retText[0] = '\0';
  if (itemName == nullptr || note == NULLHANDLE) return 0;
  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  if (NSFItemInfo(note, itemName, (WORD)strlen(itemName), nullptr, &type, &value, &length) != NOERROR) return 0;
  // The item's length counts the type word in front of the value, hence the 2 here, in the pointer
  // below and in the bounds test: at least 2 + 10 = 12 bytes.
  if (type != TYPE_FORMULA || length < 2 + kCompiledHeader) return 0;
  const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
  if (bytes == nullptr) return 0;
  const char* compiled = bytes + value.block + 2;
  // The decompiler trusts the text length inside the value: check it first.
  const DWORD textLength = qxbytes::getU16(compiled, kCompiledTextLength);
  DHANDLE text = NULLHANDLE;
  WORD textLengthOut = 0;
  STATUS st = ERR_FORMULA_DAMAGED;
  if (kCompiledHeader + textLength <= length - 2) st = NSFFormulaDecompile(compiled, FALSE, &text, &textLengthOut);
  OSUnlockObject(value.pool);
  if (st != NOERROR) return 0;
  const char* decompiled = static_cast<const char*>(OSLockObject(text));
  DWORD n = 0;
  if (decompiled != nullptr) {
    // One byte of room is kept for the NUL. The cut is by bytes and may split a multi-byte
    // character, so a caller that needs the whole text must pass enough room.
    n = textLengthOut < room - 1 ? textLengthOut : room - 1;
    memcpy(retText, decompiled, n);
    retText[n] = '\0';
    OSUnlockObject(text);
  }
  OSMemFree(text);
  return n;
}
