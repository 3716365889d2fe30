/*
 * Helpers the link, resource and storage-link generators share: records
 * sized by their data in pool blocks, the hand-over of a record at an even
 * length, the refusal of a record the write path cannot take, the first
 * failing status of a sequence, and text in a named font.
 */
#pragma once

#include <cstddef>
#include <string>

#include "engine/construct/attributes.h"
#include "engine/records/chunkprocess.h"
#include "platform/global.h"

namespace qxconstruct {

/* A zeroed pool block for one record, one byte longer when size is odd so
 * the record can be handed over at an even length. */
class RecordBlock {
 public:
  RecordBlock(LSXLsiSession* session, size_t size);
  ~RecordBlock();
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;
  BYTE* data() const { return data_; }
  bool ok() const { return data_ != nullptr; }

 private:
  LSXLsiSession* session_;
  BYTE* data_;
};

/* The first non-zero status of a sequence that keeps writing. */
struct FirstFailure {
  STATUS status = NOERROR;
  STATUS take(STATUS s) {
    if (status == NOERROR) status = s;
    return s;
  }
};

/* Hands the record over at its length rounded up to even (the buffer holds
 * the zero byte). */
STATUS HandOver(chunkprocess_info* process, const BYTE* record, WORD signature, size_t length);
/* Writes the HREF resource that names a shared image: the server, file path
 * and replica id come from the properties named by prefix ("Background",
 * "Border": prefix + "Server=", "FilePath=", "Replica="); with tempOption
 * "TempOption=" replaces the flags. */
STATUS WriteSharedImageResource(chunkprocess_info* process, WORD signature, const std::string& name,
                                const char* properties, const char* prefix, bool tempOption);
/* Length of a CDIDNAME holding the six HTML attribute texts. */
size_t IdNameLength(const std::string texts[HTML_PROPERTY_COUNT]);
/* Writes the CDIDNAME of the six HTML texts (Id, Class, Style, Title,
 * Other, Name). */
STATUS WriteIdName(chunkprocess_info* process, const std::string texts[HTML_PROPERTY_COUNT]);

/* A record of length bytes fits the write path and its length word. */
inline bool RecordFits(size_t length) { return length <= CD_RECORD_MAX; }
/* Refuses a construct with a record too long for the write path: the
 * chunk's error word 20017, status 257. */
STATUS RefuseTooLong(chunkprocess_info* process);

/* Writes text as CDTEXT in the item's template font with fontText applied
 * (NULL or "" applies the operation's working font specification as it
 * is). With colorGroup and a non-zero override colour the text is enclosed
 * in CDBEGIN(0xFF85) ... CDCOLOR ... CDEND(0xFF85). */
STATUS WriteFontText(chunkprocess_info* process, const char* fontText, const char* text, size_t length,
                     bool colorGroup);

/* Reads digits hexadecimal digits as a number; false when one is not. */
bool ParseHexWord(const char* text, int digits, DWORD* value);
/* 1 when all length characters are hexadecimal digits. */
bool AllHex(const char* text, size_t length);

/* A value delimited by the character after "name" (found anywhere, any
 * case) and its next occurrence; false when absent, empty or unclosed. */
bool QuotedAttribute(const char* properties, const char* name, const char** value, size_t* length);

}  // namespace qxconstruct
