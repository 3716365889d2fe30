/*
 * A note's file attachments by name, read in one walk of its items, for a
 * caller that keeps many files in one note and asks for each whether its
 * name is taken and what the file of that name holds: a lookup by name
 * (attachments.h) walks every item of the note each time.
 *
 * Names match as the lookups match them: the same bytes, ignoring ASCII
 * case; of several attachments of one name the first counts. The index
 * knows the note as it was made and the changes made through it.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/global.h"
#include "platform/nsfobject.h"

class AttachmentIndex {
 public:
  explicit AttachmentIndex(NOTEHANDLE note);

  /* An attachment of the name exists. */
  bool Contains(const std::string& name) const;
  /* The attachment of the name holds exactly these bytes. */
  bool Holds(const std::string& name, const std::string& bytes);
  /* The file's bytes (decompressed); ERR_ITEM_NOT_FOUND when there is no
   * such attachment, else the extraction's status. */
  STATUS Read(const std::string& name, std::string* bytes);
  /* Removes the attachment of the name from the note (the file goes with
   * its item). ERR_ITEM_NOT_FOUND when there is none. */
  STATUS Detach(const std::string& name);
  /* Attaches the bytes under the name (CreateAttachmentBackendFromBuffer);
   * its status. */
  STATUS Add(DBHANDLE db, const std::string& name, const std::string& bytes);

 private:
  struct File {
    BLOCKID item;
    FILEOBJECT object;
  };
  static std::string key(const std::string& name);
  const File* first(const std::string& name) const;
  STATUS readFile(const File& file, std::string* bytes) const;
  /* Indexes the items after the last one seen; from the first item when
   * none was seen or the last one seen has gone. */
  void catchUp();

  NOTEHANDLE note_;
  std::map<std::string, std::vector<File>> byName_;
  BLOCKID last_{};  /* the last "$FILE" item seen; pool 0 when none */
};
