/*
 * A copy in memory of every item of one name of an open note (flags, type
 * and value, in order), so that an operation that replaces the item can put
 * the former one back when the replacement fails: an item is never lost to a
 * failed rewrite.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/global.h"
#include "platform/nsfnote.h"

class ItemSnapshot {
 public:
  /* Copies every item of the name; 0, or the platform's status (546 when
   * there is none, which leaves an empty snapshot). */
  STATUS Take(NOTEHANDLE note, const char* name);
  /* Deletes what the note now holds under the name and appends the copied
   * items again; 0 or the first failing status. */
  STATUS Restore() const;
  bool Empty() const { return items_.empty(); }

 private:
  struct Entry {
    WORD flags;
    WORD type;
    std::vector<BYTE> value; /* without the type word */
  };
  NOTEHANDLE note_ = NULLHANDLE;
  std::string name_;
  std::vector<Entry> items_;
};
