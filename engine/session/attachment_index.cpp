/*
 * A note's file attachments by name (attachment_index.h).
 */
#include "engine/session/attachment_index.h"

#include "engine/session/attachments.h"
#include "engine/session/attachments_internal.h"
#include "platform/nsfitem.h"

// Maps each case-folded name to the note's attachments of that name in item order, holding only
// item ids and file objects; the bytes are read from the note when asked for. The constructor
// fills the map through catchUp, and Add runs it again to pick up the new item. last_ marks where
// the walk stopped, so a later walk covers only what follows.
AttachmentIndex::AttachmentIndex(NOTEHANDLE note) : note_(note) { catchUp(); }

// Folds A to Z only and leaves other bytes alone, so "Plan.PDF" and "plan.pdf" share one key.
std::string AttachmentIndex::key(const std::string& name) {
  std::string k = name;
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return k;
}

const AttachmentIndex::File* AttachmentIndex::first(const std::string& name) const {
  const auto at = byName_.find(key(name));
  // Detach can leave an empty vector under a name, so a found key alone does not prove an
  // attachment.
  return at == byName_.end() || at->second.empty() ? nullptr : &at->second.front();
}

void AttachmentIndex::catchUp() {
  BLOCKID item{};
  STATUS st = last_.pool != NULLHANDLE ? qxattach::nextItem(note_, last_, &item) : qxattach::firstItem(note_, &item);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) {
    // The last item seen has gone: read the note afresh.
    byName_.clear();
    last_ = BLOCKID{};
    st = qxattach::firstItem(note_, &item);
  }
  while (st == NOERROR) {
    // Set before the item is read, so one that readAttachment rejects is still passed and not
    // visited again.
    last_ = item;
    qxattach::Attachment a;
    if (qxattach::readAttachment(note_, item, &a)) byName_[key(a.name)].push_back(File{a.item, a.object});
    st = qxattach::nextItem(note_, item, &item);
  }
}

STATUS AttachmentIndex::readFile(const File& file, std::string* bytes) const {
  qxattach::Attachment a;
  a.item = file.item;
  a.object = file.object;
  return qxattach::readFile(note_, a, nullptr, bytes);
}

bool AttachmentIndex::Contains(const std::string& name) const { return first(name) != nullptr; }

bool AttachmentIndex::Holds(const std::string& name, const std::string& bytes) {
  const File* f = first(name);
  // The size test spares extracting a file that cannot match.
  if (f == nullptr || f->object.FileSize != bytes.size()) return false;
  std::string held;
  return readFile(*f, &held) == NOERROR && held == bytes;
}

STATUS AttachmentIndex::Read(const std::string& name, std::string* bytes) {
  bytes->clear();
  const File* f = first(name);
  if (f == nullptr) return ERR_ITEM_NOT_FOUND;
  return readFile(*f, bytes);
}

STATUS AttachmentIndex::Detach(const std::string& name) {
  const auto at = byName_.find(key(name));
  if (at == byName_.end() || at->second.empty()) return ERR_ITEM_NOT_FOUND;
  const BLOCKID item = at->second.front().item;
  const STATUS st = NSFItemDeleteByBLOCKID(note_, item);
  if (st != NOERROR) return st;
  // With two attachments of one name, the second now becomes the first and Contains stays true.
  at->second.erase(at->second.begin());
  if (item.pool == last_.pool && item.block == last_.block) last_ = BLOCKID{};  // read afresh at the next Add
  return NOERROR;
}

STATUS AttachmentIndex::Add(DBHANDLE db, const std::string& name, const std::string& bytes) {
  const STATUS st = CreateAttachmentBackendFromBuffer(db, note_, name.c_str(), bytes.data(), (int)bytes.size());
  // The walk will restart at the first item; entries kept here would be listed twice.
  if (last_.pool == NULLHANDLE) byName_.clear();
  catchUp();
  return st;
}
