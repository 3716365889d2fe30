/*
 * Database calls of the storage layer (see nsfdb.h): handles, header
 * information, replica ids, special notes and note headers.
 */
#include "platform/standin/nsfdb.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/nsf_internal.h"
#include "platform/standin/handles.h"

namespace fs = std::filesystem;
using namespace qxp::nsf;

namespace {

// A null ret counts as success, so callers can pass optional outputs straight through. The
// terminator needs room too: "mail" fits in 5 bytes but not in 4. Text that doesn't fit is refused
// rather than cut, and the buffer is left as an empty string when it has any room at all.
STATUS copyOut(const std::string& text, char* ret, size_t room) {
  if (ret == nullptr) return NOERROR;
  if (text.size() + 1 > room) {
    if (room) ret[0] = '\0';
    return ERR_TOO_BIG;
  }
  memcpy(ret, text.c_str(), text.size() + 1);
  return NOERROR;
}

// Returns column 0 of the first row as raw bytes. A query that runs but finds no row gives
// ERR_NOT_DATABASE, since a database of ours has its header row; SQLite errors go through
// sqlStatus. The lock is recursive, so a caller may already hold it.
STATUS readHeaderBlob(DbFile& db, const char* sql, std::string* out) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex);
  Stmt s(db.conn, sql);
  int rc = s.step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_NOT_DATABASE : sqlStatus(rc, db.conn, "reading the header");
  *out = s.colString(0);
  return NOERROR;
}

/* Splits an information buffer into its fields. */
std::vector<std::string> infoFields(const char* info) {
  std::vector<std::string> fields;
  // The length is bounded because the buffer may fill NSF_INFO_SIZE bytes without a terminator.
  std::string text(info, strnlen(info, NSF_INFO_SIZE));
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    // Empty fields are kept so that positions stay meaningful: "Mail\n\nX" gives "Mail", "", "X".
    // An empty buffer still gives one empty field, so the result has at least one element.
    fields.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return fields;
}

// A cheap filter ahead of a real open. The 16 bytes compared are the 15 characters plus the
// literal's terminating NUL, which is part of SQLite's file header. Shorter files fail the read. A
// match shows only that the file is SQLite, not that it holds our schema.
bool isSqliteFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char head[16] = {};
  if (!in.read(head, sizeof head)) return false;
  return memcmp(head, "SQLite format 3", 16) == 0;
}

}  // namespace

namespace qxp::nsf {

// Turns a special id into the id of a real note and passes an ordinary id through without checking
// that the note exists. Both 0x8008 and 0xFFFF0008 give class 8. The designated note in the
// special table wins; otherwise the live note with the lowest id is taken. Pass conn to look in
// the same view of the data as a later readNoteRow; null means the handle's main connection.
STATUS mapNoteId(DbFile& db, NOTEID id, NOTEID* ret, sqlite3* conn) {
  WORD cls = 0;
  if ((id & 0xFFFF0000u) == NOTE_ID_SPECIAL)
    cls = static_cast<WORD>(id & 0x7FFF);
  else if (id >= 0x8000 && id <= 0xFFFF)
    cls = static_cast<WORD>(id & 0x7FFF);
  // No class bits means an ordinary id, and 0x8000 or 0xFFFF0000 alone end up here too, returned
  // unchanged.
  if (cls == 0) {
    *ret = id;
    return NOERROR;
  }
  std::lock_guard<std::recursive_mutex> lock(db.mutex);
  if (conn == nullptr) conn = db.conn;
  {
    // The join drops a designation whose note is gone or has become a deletion stub, so the search
    // by class below takes over instead of returning a dead id.
    Stmt s(conn,
           "SELECT s.note_id FROM special s JOIN notes n ON n.note_id = s.note_id"
           " WHERE s.idx = ? AND n.deleted = 0");
    // The key is stored with the SPECIAL_ID_NOTE bit set, as setSpecialNoteID writes it, so the
    // bit is put back here whichever form the id came in.
    s.bindInt(1, SPECIAL_ID_NOTE | cls);
    int rc = s.step();
    if (rc == SQLITE_ROW) {
      *ret = static_cast<NOTEID>(s.colInt(0));
      return NOERROR;
    }
    if (rc != SQLITE_DONE) return sqlStatus(rc, conn, "finding a special note");
  }
  // The class must match exactly once the top bit is masked off: a note of class 0x000C isn't
  // found for class 8. Ordering by id makes the choice repeatable.
  Stmt s(conn, "SELECT note_id FROM notes WHERE deleted = 0 AND (class & 32767) = ? ORDER BY note_id LIMIT 1");
  s.bindInt(1, cls);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    *ret = static_cast<NOTEID>(s.colInt(0));
    return NOERROR;
  }
  return rc == SQLITE_DONE ? ERR_NOEXIST : sqlStatus(rc, conn, "finding a special note");
}

namespace {

bool sameUnid(const UNID& a, const UNID& b) {
  return a.File.Innards[0] == b.File.Innards[0] && a.File.Innards[1] == b.File.Innards[1] &&
         a.Note.Innards[0] == b.Note.Innards[0] && a.Note.Innards[1] == b.Note.Innards[1];
}

// The upper half is widened before the shift; shifting it at its own width would lose its bits.
uint64_t wide(const TIMEDATE& t) { return t.Innards[0] | static_cast<uint64_t>(t.Innards[1]) << 32; }

/* The UNID's hash: its low bits pick the slot, its high half is the tag. */
uint64_t unidHash(const UNID& u) {
  // Only File is multiplied before the two are combined, so UNIDs with File and Note exchanged
  // don't simply hash alike. Table and lookups must use this same function, as the slots depend on
  // its exact result.
  uint64_t h = (wide(u.File) * 0x9E3779B97F4A7C15ull) ^ wide(u.Note);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return h;
}

}  // namespace

// Fills an open-addressing table with one entry per note, deletion stubs included. The old table
// is dropped first, so a failed query leaves the index invalid and the caller has to use SQL. The
// new table is swapped in only once it is complete.
bool UnidIndex::build(sqlite3* conn) {
  drop();
  // Only what "unid = ?" with a UNID can find: 16-byte blobs.
  Stmt s(conn, "SELECT unid, note_id FROM notes WHERE typeof(unid) = 'blob' AND length(unid) = 16");
  std::vector<std::pair<uint64_t, NOTEID>> notes;  // hash and id, until the table's size is known
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const NOTEID id = static_cast<NOTEID>(s.colInt(1));
    if (id == 0) continue;  // not a note id any lookup returns
    notes.emplace_back(unidHash(unidFromBlob(s.colBlob(0), s.colBytes(0))), id);
  }
  if (rc != SQLITE_DONE) return false;
  // The size stays a power of two so that size - 1 works as a bit mask. 48 notes still fit in 64
  // slots (192 > 192 is false); 49 notes double it to 128. The free slots also matter for
  // correctness, because find stops at an empty one.
  size_t size = 64;
  while (notes.size() * 4 > size * 3) size *= 2;  // at most three quarters full
  std::vector<Entry> table(size);
  const size_t mask = size - 1;
  for (const auto& [hash, id] : notes) {
    // Linear probing: a taken slot sends the entry to the next one, wrapping at the end. Id 0
    // marks an empty slot, which is why notes with id 0 were left out above.
    size_t at = static_cast<size_t>(hash) & mask;
    while (table[at].id != 0) at = (at + 1) & mask;
    table[at] = Entry{static_cast<uint32_t>(hash >> 32), id};
  }
  entries_.swap(table);
  lastBuilt_ = notes.size();
  valid_ = true;
  return true;
}

// Call only while the index is valid: an empty table would make the mask wrap around. A result of
// 0 means the table has no such UNID, since equal UNIDs follow the same probe path. Any other
// result is just a candidate, because only 32 bits of the hash are compared; readNoteRow checks
// the full UNID.
NOTEID UnidIndex::find(const UNID& unid) const {
  const uint64_t hash = unidHash(unid);
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  const size_t mask = entries_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Entry& e = entries_[at];
    if (e.id == 0) return 0;
    if (e.tag == tag) return e.id;
  }
}

void UnidIndex::drop() {
  valid_ = false;
  lookups_ = 0;
  // Swapping with a temporary gives the memory back, which clear() would not do.
  std::vector<Entry>().swap(entries_);
}

namespace {

/* The row by UNID (unid not NULL) or by id, read with SQL; on the reader
 * it becomes the held row. */
STATUS queryNoteRow(DbFile& db, sqlite3* conn, bool onReader, NOTEID id, const UNID* unid, NoteRow* row) {
  const char* sql = unid ? "SELECT note_id, unid, seq, seq_time, class, flags, modified, added, deleted FROM notes"
                           " WHERE unid = ?"
                         : "SELECT note_id, unid, seq, seq_time, class, flags, modified, added, deleted FROM notes"
                           " WHERE note_id = ?";
  // Declared before the statement so that it is destroyed after it: the blob is bound in place,
  // not as a copy made here.
  unsigned char blob[16];
  Stmt s(conn, sql, onReader ? &db.readerStmts[unid ? DbFile::kRowByUnid : DbFile::kRowById] : nullptr);
  if (unid) {
    putUnid(blob, 0, *unid);
    s.bindBlobInPlace(1, blob, sizeof blob);
  } else {
    s.bindInt(1, id);
  }
  int rc = s.step();
  if (rc == SQLITE_DONE) return ERR_NOEXIST;
  if (rc != SQLITE_ROW) return sqlStatus(rc, conn, "reading a note header");
  row->id = static_cast<NOTEID>(s.colInt(0));
  row->unid = unidFromBlob(s.colBlob(1), s.colBytes(1));
  row->seq = s.colInt(2);
  row->seqTime = timeFromBlob(s.colBlob(3), s.colBytes(3));
  row->noteClass = static_cast<WORD>(s.colInt(4));
  row->flags = static_cast<WORD>(s.colInt(5));
  row->modified = timeFromBlob(s.colBlob(6), s.colBytes(6));
  row->added = timeFromBlob(s.colBlob(7), s.colBytes(7));
  row->deleted = s.colInt(8) != 0;
  // Only rows read on the reader are held for readNoteRow's shortcut. A lookup that finds nothing
  // leaves the earlier held row as it was.
  if (onReader) {
    db.heldRow = *row;
    db.heldRowValid = true;
  }
  return NOERROR;
}

}  // namespace

// Tries the cheapest source first: the held row, then the UNID index, then SQL. The first two
// serve only the reader connection; on another connection the row is read from the database each
// time. When unid is given, id is ignored. Use row only after NOERROR, as a rejected index
// candidate may already have been written into it.
STATUS readNoteRow(DbFile& db, NOTEID id, const UNID* unid, NoteRow* row, sqlite3* conn) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex);
  if (conn == nullptr) conn = db.conn;
  // On the reader the snapshot may be the one the last header was read in.
  const bool onReader = conn == db.reader;
  if (onReader && db.heldRowValid && (unid ? sameUnid(*unid, db.heldRow.unid) : id == db.heldRow.id)) {
    *row = db.heldRow;
    return NOERROR;
  }
  // The index is built at the moment it is due. If the build fails, the condition is false and the
  // plain SQL lookup below still answers.
  if (unid && onReader && (db.heldUnids.valid() || (db.heldUnids.due() && db.heldUnids.build(conn)))) {
    const NOTEID candidate = db.heldUnids.find(*unid);
    // The index covers the notes that a UNID query could match, so a miss is final and saves the
    // SQL query.
    if (candidate == 0) return ERR_NOEXIST;
    const STATUS st = queryNoteRow(db, conn, onReader, candidate, nullptr, row);
    // Another note whose UNID shares the hash bits kept: the UNID's own
    // lookup answers.
    if (st != NOERROR || sameUnid(row->unid, *unid)) return st;
  }
  return queryNoteRow(db, conn, onReader, id, unid, row);
}

ORIGINATORID oidOfRow(const NoteRow& row) {
  ORIGINATORID oid{};
  oid.File = row.unid.File;
  oid.Note = row.unid.Note;
  oid.Sequence = static_cast<DWORD>(row.seq);
  oid.SequenceTime = row.seqTime;
  return oid;
}

}  // namespace qxp::nsf

STATUS NSFDbOpen(const char* pathName, DBHANDLE* rethDB) {
  if (rethDB == nullptr) return ERR_BAD_ARGUMENT;
  *rethDB = NULLHANDLE;
  DbRef db;
  STATUS st = openDbFile(pathName, &db);
  if (st != NOERROR) return st;
  *rethDB = qxp::registerHandle(qxp::HandleKind::Database, db);
  return NOERROR;
}

STATUS NSFDbClose(DBHANDLE hDB) { return qxp::releaseHandle(hDB, qxp::HandleKind::Database); }

STATUS NSFDbReopen(DBHANDLE hDB, DBHANDLE* rethDB) {
  if (rethDB == nullptr) return ERR_BAD_ARGUMENT;
  *rethDB = NULLHANDLE;
  DbRef db, copy;
  // The last argument admits directory handles; calls that need a real database leave it out.
  STATUS st = dbOfHandle(hDB, &db, true);
  if (st != NOERROR) return st;
  st = reopenDbFile(*db, &copy);
  if (st != NOERROR) return st;
  *rethDB = qxp::registerHandle(qxp::HandleKind::Database, copy);
  return NOERROR;
}

STATUS NSFDbReplicaInfoGet(DBHANDLE hDB, DBREPLICAINFO* ret) {
  if (ret == nullptr) return ERR_BAD_ARGUMENT;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  Stmt s(db->conn, kHeaderQuery);
  int rc = s.step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_NOT_DATABASE : sqlStatus(rc, db->conn, "reading replica info");
  // The column numbers follow the select list of kHeaderQuery, so a change there must be carried
  // over here.
  ret->ID = timeFromBlob(s.colBlob(2), s.colBytes(2));
  ret->Flags = static_cast<WORD>(s.colInt(3));
  ret->CutoffInterval = static_cast<WORD>(s.colInt(4));
  ret->Cutoff = timeFromBlob(s.colBlob(5), s.colBytes(5));
  return NOERROR;
}

STATUS NSFDbReplicaInfoSet(DBHANDLE hDB, const DBREPLICAINFO* info) {
  if (info == nullptr) return ERR_BAD_ARGUMENT;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  Stmt s(db->conn, "UPDATE header SET replica_id = ?, replica_flags = ?, cutoff_interval = ?, cutoff = ? WHERE one = 1");
  s.bindBlob(1, timeBlob(info->ID)).bindInt(2, info->Flags).bindInt(3, info->CutoffInterval);
  s.bindBlob(4, timeBlob(info->Cutoff));
  int rc = s.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db->conn, "writing replica info");
}

STATUS NSFDbIDGet(DBHANDLE hDB, DBID* retDbID) {
  if (retDbID == nullptr) return ERR_BAD_ARGUMENT;
  DBREPLICAINFO info;
  STATUS st = NSFDbReplicaInfoGet(hDB, &info);
  if (st == NOERROR) *retDbID = info.ID;
  return st;
}

STATUS NSFDbPathGet(DBHANDLE hDB, char* retCanonical, char* retExpanded) {
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db, true);
  if (st != NOERROR) return st;
  std::string canonical = db->server.empty() ? db->relPath : db->server + "!!" + db->relPath;
  // Both copies are attempted even if the first doesn't fit, so a canonical path that is too long
  // still leaves the caller the expanded one. The first error is the one returned.
  st = copyOut(canonical, retCanonical, MAXPATH);
  STATUS st2 = copyOut(db->absPath, retExpanded, MAXPATH);
  return st != NOERROR ? st : st2;
}

STATUS NSFDbInfoGet(DBHANDLE hDB, char* retBuffer) {
  if (retBuffer == nullptr) return ERR_BAD_ARGUMENT;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::string info;
  st = readHeaderBlob(*db, "SELECT info FROM header WHERE one = 1", &info);
  if (st != NOERROR) return st;
  // Cut to 127 bytes so that the zeroed buffer keeps at least one NUL at its end.
  if (info.size() > NSF_INFO_SIZE - 1) info.resize(NSF_INFO_SIZE - 1);
  memset(retBuffer, 0, NSF_INFO_SIZE);
  memcpy(retBuffer, info.data(), info.size());
  return NOERROR;
}

STATUS NSFDbInfoSet(DBHANDLE hDB, const char* buffer) {
  if (buffer == nullptr) return ERR_BAD_ARGUMENT;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  size_t n = strnlen(buffer, NSF_INFO_SIZE);
  // strnlen gives 128 when no NUL was found, so this also refuses an unterminated buffer. Text of
  // 127 bytes is the longest accepted.
  if (n > NSF_INFO_SIZE - 1) return ERR_TOO_BIG;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  Stmt s(db->conn, "UPDATE header SET info = ? WHERE one = 1");
  s.bindBlob(1, buffer, n);
  int rc = s.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db->conn, "writing database info");
}

void NSFDbInfoParse(const char* info, WORD what, char* retBuffer, WORD length) {
  if (retBuffer == nullptr || length == 0) return;
  retBuffer[0] = '\0';
  if (info == nullptr) return;
  auto fields = infoFields(info);
  if (what >= fields.size()) return;
  const std::string& f = fields[what];
  // length is at least 1 here, so length - 1 can't go negative. For "Mail\nWork", field 1 with
  // length 3 gives "Wo".
  size_t n = f.size() < static_cast<size_t>(length - 1) ? f.size() : static_cast<size_t>(length - 1);
  memcpy(retBuffer, f.data(), n);
  retBuffer[n] = '\0';
}

// Splits the buffer, changes one field and joins it again. Setting field 2 of "Mail" to "X" pads
// the gap and gives "Mail\n\nX"; clearing it again trims the empty tail back to "Mail". A field
// number above INFOPARSE_DESIGN_CLASS leaves the buffer unchanged.
void NSFDbInfoModify(char* info, WORD what, const char* text) {
  if (info == nullptr || what > INFOPARSE_DESIGN_CLASS) return;
  auto fields = infoFields(info);
  while (fields.size() <= what) fields.push_back("");
  // Null text clears the field. The copy is taken before info is overwritten, so text may point
  // into info itself.
  std::string value = text ? text : "";
  for (char& c : value)
    if (c == '\n') c = ' ';  // a newline would split the field
  fields[what] = value;
  while (fields.size() > 1 && fields.back().empty()) fields.pop_back();
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) joined += '\n';
    joined += fields[i];
  }
  // The cut falls at the end, so an overlong title costs the later fields first.
  if (joined.size() > NSF_INFO_SIZE - 1) joined.resize(NSF_INFO_SIZE - 1);
  memset(info, 0, NSF_INFO_SIZE);
  memcpy(info, joined.data(), joined.size());
}

STATUS NSFDbLocateByReplicaID(DBHANDLE hDB, const DBID* replicaID, char* retPathName, WORD pathMaxLen) {
  if (replicaID == nullptr || retPathName == nullptr || pathMaxLen == 0) return ERR_BAD_ARGUMENT;
  retPathName[0] = '\0';
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db, true);
  if (st != NOERROR) return st;
  fs::path root = db->directory ? fs::path(db->absPath) : fs::path();
  if (!db->directory) {
    std::string abs;
    // A database handle has no directory of its own to search, so "." is resolved to get the data
    // directory.
    st = resolvePath(".", &abs, nullptr, nullptr);
    if (st != NOERROR) return st;
    root = abs;
  }
  // With an error code the walk reports failures without throwing. An error while moving on ends
  // the loop, and the result is then ERR_NOEXIST.
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || !isSqliteFile(it->path())) continue;
    DbRef candidate;
    // A file that can't be opened or has no readable header is passed over, so one foreign SQLite
    // file doesn't stop the search. If several databases share the replica id, the first one met
    // wins, and directory order is unspecified.
    if (openDbFile(it->path().c_str(), &candidate) != NOERROR || candidate->directory) continue;
    std::string replica;
    if (readHeaderBlob(*candidate, "SELECT replica_id FROM header WHERE one = 1", &replica) != NOERROR) continue;
    TIMEDATE id = timeFromBlob(replica.data(), static_cast<int>(replica.size()));
    if (id.Innards[0] == replicaID->Innards[0] && id.Innards[1] == replicaID->Innards[1])
      return copyOut(candidate->relPath, retPathName, pathMaxLen);
  }
  return ERR_NOEXIST;
}

STATUS NSFDbGetSpecialNoteID(DBHANDLE hDB, WORD index, NOTEID* retNoteID) {
  // Both tests are needed for mapNoteId to treat index as special: without the top bit, or with no
  // class bits, it would hand the index back as if it were a note id.
  if (retNoteID == nullptr || (index & SPECIAL_ID_NOTE) == 0 || (index & 0x7FFF) == 0) return ERR_BAD_ARGUMENT;
  *retNoteID = 0;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  return mapNoteId(*db, index, retNoteID);
}

STATUS NSFDbGenerateOID(DBHANDLE hDB, ORIGINATORID* retOID) {
  if (retOID == nullptr) return ERR_BAD_ARGUMENT;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  UNID u = newUnid();
  retOID->File = u.File;
  retOID->Note = u.Note;
  retOID->Sequence = 0;
  // The sequence time reuses the UNID's time, so the two are equal. Nothing is written to the
  // database; the handle is only checked.
  retOID->SequenceTime = u.Note;
  return NOERROR;
}

namespace {

// Shared by the lookups by id and by UNID; a null unid selects the id, which may be a special one.
STATUS noteInfo(DBHANDLE hDB, NOTEID noteID, const UNID* unid, NOTEID* retID, ORIGINATORID* retOID,
                TIMEDATE* retModified, WORD* retClass) {
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  NoteRow row;
  {
    std::lock_guard<std::recursive_mutex> lock(db->mutex);
    // Mapping the id and reading the row use this one connection under one lock, so the header
    // belongs to the note that was just resolved.
    Reading reading(*db);
    st = reading.status();
    if (st == NOERROR && unid == nullptr) st = mapNoteId(*db, noteID, &noteID, reading.conn());
    if (st == NOERROR) st = readNoteRow(*db, noteID, unid, &row, reading.conn());
    if (st != NOERROR) {
      reading.fail();
      return st;
    }
  }
  // Outputs are filled only after success, from a private copy of the row, so the lock is no
  // longer needed.
  if (retID) *retID = row.id;
  if (retOID) *retOID = oidOfRow(row);
  if (retModified) *retModified = row.modified;
  // A deleted note of class 0x0001 is reported as 0x8001, so the original class can still be read.
  if (retClass) *retClass = row.deleted ? static_cast<WORD>(row.noteClass | NOTE_CLASS_NOTIFYDELETION) : row.noteClass;
  return NOERROR;
}

}  // namespace

STATUS NSFDbGetNoteInfo(DBHANDLE hDB, NOTEID noteID, ORIGINATORID* retOID, TIMEDATE* retModified,
                        WORD* retNoteClass) {
  return noteInfo(hDB, noteID, nullptr, nullptr, retOID, retModified, retNoteClass);
}

STATUS NSFDbGetNoteInfoByUNID(DBHANDLE hDB, const UNID* unid, NOTEID* retNoteID, ORIGINATORID* retOID,
                              TIMEDATE* retModified, WORD* retNoteClass) {
  // Without this check noteInfo would take the null as a request for note id 0.
  if (unid == nullptr) return ERR_BAD_ARGUMENT;
  return noteInfo(hDB, 0, unid, retNoteID, retOID, retModified, retNoteClass);
}

namespace qxp {

STATUS setSpecialNoteID(DBHANDLE hDB, WORD index, NOTEID noteID) {
  if ((index & SPECIAL_ID_NOTE) == 0 || (index & 0x7FFF) == 0) return ERR_BAD_ARGUMENT;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  // Note id 0 removes the designation, after which mapNoteId falls back to the search by class.
  // Removing one that isn't there also succeeds.
  if (noteID == 0) {
    Stmt s(db->conn, "DELETE FROM special WHERE idx = ?");
    s.bindInt(1, index);
    int rc = s.step();
    return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db->conn, "clearing a special note");
  }
  NoteRow row;
  // The note must exist and be live when it is designated. The lock is held from this check to the
  // insert. noteID is taken as an ordinary id; special ids aren't mapped here.
  st = readNoteRow(*db, noteID, nullptr, &row);
  if (st != NOERROR) return st;
  if (row.deleted) return ERR_NOTE_DELETED;
  Stmt s(db->conn, "INSERT OR REPLACE INTO special(idx, note_id) VALUES (?, ?)");
  s.bindInt(1, index).bindInt(2, noteID);
  int rc = s.step();
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db->conn, "designating a special note");
}

// Resolves a path without opening the file. Either output may be null, and both are attempted
// before an error is returned.
STATUS resolveDatabasePath(const char* pathName, char* retAbsolute, char* retRelative) {
  std::string abs, rel;
  STATUS st = resolvePath(pathName, &abs, &rel, nullptr);
  if (st != NOERROR) return st;
  st = copyOut(abs, retAbsolute, MAXPATH);
  STATUS st2 = copyOut(rel, retRelative, MAXPATH);
  return st != NOERROR ? st : st2;
}

STATUS countNotes(DBHANDLE hDB, WORD classMask, DWORD* retCount) {
  if (retCount == nullptr) return ERR_BAD_ARGUMENT;
  *retCount = 0;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  std::lock_guard<std::recursive_mutex> lock(db->mutex);
  // One shared bit is enough here, unlike the exact match in mapNoteId: mask 0x000C counts forms
  // and views together. A mask of 0 counts nothing, and the top bit is removed because stubs are
  // excluded by the deleted column.
  Stmt s(db->conn, "SELECT count(*) FROM notes WHERE deleted = 0 AND (class & ?) != 0");
  s.bindInt(1, classMask & 0x7FFF);
  int rc = s.step();
  if (rc != SQLITE_ROW) return sqlStatus(rc, db->conn, "counting notes");
  *retCount = static_cast<DWORD>(s.colInt(0));
  return NOERROR;
}

}  // namespace qxp
