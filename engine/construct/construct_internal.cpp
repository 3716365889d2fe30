/*
 * Helpers shared by the link, resource and storage-link generators
 * (construct_internal.h).
 */
#include "engine/construct/construct_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/construct/resources.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"

namespace qxconstruct {

// The block is size + 1 rounded up to even, so a zero byte follows an odd record: size 7 gives 8
// bytes, size 8 gives 10. With no session, or when the allocation fails, data_ stays null and ok()
// is false, which callers test before using data().
RecordBlock::RecordBlock(LSXLsiSession* session, size_t size) : session_(session), data_(nullptr) {
  if (session_ == nullptr) return;
  data_ = static_cast<BYTE*>(OmbryAllocatePtr(session_, __LINE__, __FILE__, (DWORD)((size + 2) & ~(size_t)1), TRUE));
}

RecordBlock::~RecordBlock() {
  if (data_ != nullptr) OmbryDeallocatePtr(session_, data_);
}

// Passes the record on at an even length: 7 becomes 8, 8 stays 8. The byte after an odd record is
// read, so the buffer must hold it. The record's own length word is left as the caller stored it.
STATUS HandOver(chunkprocess_info* process, const BYTE* record, WORD signature, size_t length) {
  size_t even = (length + 1) & ~(size_t)1;
  return CopyCDUpdated(reinterpret_cast<const char*>(record), signature, (DWORD)even, &process->output);
}

STATUS RefuseTooLong(chunkprocess_info* process) {
  if (process != nullptr && process->chunk != nullptr) process->chunk->error = ENGERR_GENERAL;
  return ERR_GENERAL;
}

// A given fontText is parsed into the first font_spec and font_mask of the process and stays
// there, which is what a later call without fontText applies. A parse failure returns before
// anything is written.
STATUS WriteFontText(chunkprocess_info* process, const char* fontText, const char* text, size_t length,
                     bool colorGroup) {
  OmbryRTItem* item = process->output.item;
  _internal_SESS* internal = process->session->internal;
  if (fontText != nullptr && *fontText != '\0') {
    STATUS status = ParseFontString(fontText, nullptr, item, process->font_spec, process->font_mask);
    if (status != NOERROR) return status;
  }
  // The font starts from the item's text template, or from the default face and size when there is
  // no item, and the override is then laid over it.
  BYTE prefix[CDTEXT_SIZE] = {};
  if (item != nullptr) {
    memcpy(prefix, RTItemTextTemplate(item), CDTEXT_SIZE);
  } else {
    prefix[CDTEXT_FONTID + FONTID_FACE] = CDTEXT_DEFAULT_FACE;
    prefix[CDTEXT_FONTID + FONTID_SIZE] = CDTEXT_DEFAULT_SIZE;
  }
  // The flags are kept in the session as a signed word, so a WORD copy goes through
  // ApplyFontOverride and is stored back afterwards.
  WORD colorFlags = (WORD)internal->override_color_flags;
  ApplyFontOverride(prefix + CDTEXT_FONTID, &internal->override_color, &colorFlags, &process->font_spec[0],
                    &process->font_mask[0]);
  internal->override_color_flags = (SWORD)colorFlags;
  cdoutput_info* output = &process->output;
  // Zero counts as no override colour, so such text goes out as a plain CDTEXT even when
  // colorGroup is set.
  if (!colorGroup || internal->override_color == 0) return GenerateCDText(text, (DWORD)length, prefix, output);
  // The four records are attempted whatever fails, so an opened group also gets its end; the first
  // failing status is what the caller sees.
  FirstFailure result;
  result.take(GenerateCDBegin(SIG_CDTEXT, 0, output));
  result.take(GenerateCDText(text, (DWORD)length, prefix, output));
  result.take(GenerateCDColorValue((BYTE)SIG_CDCOLOR, internal->override_color, colorFlags, output));
  result.take(GenerateCDEnd(SIG_CDTEXT, 0, output));
  return result.status;
}

// Builds the number from the left, four bits a digit: "1A" gives 1 x 16 + 10 = 26. Eight digits
// fill a DWORD. The terminating zero is no digit, so a short text ends the loop there, and *value
// is then left untouched.
bool ParseHexWord(const char* text, int digits, DWORD* value) {
  DWORD v = 0;
  for (int i = 0; i < digits; i++) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = (v << 4) | (DWORD)d;
  }
  *value = v;
  return true;
}

// An empty range passes, so a caller that needs at least one digit has to test length itself.
bool AllHex(const char* text, size_t length) {
  DWORD ignored;
  for (size_t i = 0; i < length; i++)
    if (!ParseHexWord(text + i, 1, &ignored)) return false;
  return true;
}

// The name includes its equals sign, and the character after it is the delimiter: Id="abc"
// searched with Id= gives abc and length 3. The value points into properties and has no
// terminating zero of its own; the first occurrence of the name alone is tried.
bool QuotedAttribute(const char* properties, const char* name, const char** value, size_t* length) {
  const char* at = stristr(properties, name);
  if (at == nullptr) return false;
  at += strlen(name);
  char quote = *at;
  if (quote == '\0') return false;
  const char* end = strchr(at + 1, quote);
  if (end == nullptr || end == at + 1) return false;
  *value = at + 1;
  *length = (size_t)(end - at - 1);
  return true;
}

size_t IdNameLength(const std::string texts[HTML_PROPERTY_COUNT]) {
  size_t length = CDIDNAME_TEXT;
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++) length += texts[i].size();
  return length;
}

// The length goes into a 16-bit word, so the caller has to hold IdNameLength within RecordFits
// beforehand.
STATUS WriteIdName(chunkprocess_info* process, const std::string texts[HTML_PROPERTY_COUNT]) {
  size_t length = IdNameLength(texts);
  RecordBlock block(process->session, length);
  if (!block.ok()) return ERR_MEMORY;
  BYTE* r = block.data();
  qxbytes::putU16(r, CD_SIGNATURE, SIG_CDIDNAME);
  qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
  // The six lengths sit in the fixed part and the texts follow with no separators, so both must be
  // written in the same index order for a reader to split them.
  size_t at = CDIDNAME_TEXT;
  for (int i = 0; i < HTML_PROPERTY_COUNT; i++) {
    qxbytes::putU16(r, CDIDNAME_IDLENGTH + 2 * i, (WORD)texts[i].size());
    memcpy(r + at, texts[i].data(), texts[i].size());
    at += texts[i].size();
  }
  return HandOver(process, r, SIG_CDIDNAME, length);
}

STATUS WriteSharedImageResource(chunkprocess_info* process, WORD signature, const std::string& name,
                                const char* properties, const char* prefix, bool tempOption) {
  constexpr size_t kReplicaSize = 8;
  constexpr DWORD kHrefFilePath = 0x0C;
  constexpr WORD kResourceNamed = 3;
  LSXLsiSession* session = process->session;
  const std::string key(prefix);
  char* server = OmbryAllocatePtrExtractProperty(session, __LINE__, __FILE__, properties, (key + "Server=").c_str());
  char* path = OmbryAllocatePtrExtractProperty(session, __LINE__, __FILE__, properties, (key + "FilePath=").c_str());
  size_t serverLength = server != nullptr ? strlen(server) : 0;
  size_t pathLength = path != nullptr ? strlen(path) : 0;
  // Room for the replica id is counted whether or not one is given; without a valid one its eight
  // bytes stay zero and the name still starts at the expected offset.
  size_t length = CDRESOURCE_DATA + serverLength + pathLength + kReplicaSize + name.size();
  STATUS status = ERR_MEMORY;
  RecordBlock block(session, length);
  if (block.ok()) {
    BYTE* r = block.data();
    // message2 is the session's scratch text: each later ExtractProperty into it replaces the
    // previous value.
    char* value = session->message2;
    qxbytes::putU16(r, CD_SIGNATURE, signature);
    qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)((length + 1) & ~(size_t)1));
    if (pathLength != 0) qxbytes::putU32(r, CDRESOURCE_FLAGS, kHrefFilePath);
    qxbytes::putU16(r, CDRESOURCE_TYPE, kResourceNamed);
    qxbytes::putU16(r, CDRESOURCE_CLASS, RESOURCE_CLASS_SHARED_IMAGE);
    qxbytes::putU16(r, CDRESOURCE_LENGTH1, (WORD)name.size());
    qxbytes::putU16(r, CDRESOURCE_SERVERHINT, (WORD)serverLength);
    qxbytes::putU16(r, CDRESOURCE_FILEHINT, (WORD)pathLength);
    size_t at = CDRESOURCE_DATA;
    if (serverLength) memcpy(r + at, server, serverLength);
    at += serverLength;
    if (pathLength) memcpy(r + at, path, pathLength);
    at += pathLength;
    DWORD high, low;
    // Sixteen hex digits are needed. "0123456789ABCDEF" splits into high 0x01234567 and low
    // 0x89ABCDEF, and the low half is stored first.
    if (ExtractProperty(properties, (key + "Replica=").c_str(), value) && strlen(value) == 16 &&
        ParseHexWord(value, 8, &high) && ParseHexWord(value + 8, 8, &low)) {
      qxbytes::putU32(r, at, low);
      qxbytes::putU32(r, at + 4, high);
    }
    at += kReplicaSize;
    memcpy(r + at, name.data(), name.size());
    // This replaces the whole flags word, including the file path flag set above, so it has to
    // come after it.
    if (tempOption && ExtractProperty(properties, "TempOption=", value))
      qxbytes::putU32(r, CDRESOURCE_FLAGS, (DWORD)(strtoul(value, nullptr, 10) & 0xFFFF));
    status = HandOver(process, r, signature, length);
  }
  if (server != nullptr) OmbryDeallocatePtr(session, server);
  if (path != nullptr) OmbryDeallocatePtr(session, path);
  return status;
}

}  // namespace qxconstruct
