/*
 * Collections (see nif.h): building a view's index from its design and the
 * stored documents, reading rows in buffers, finding rows by key, and the
 * 16-bit collection handles.
 *
 * An index is a snapshot in memory: rows in view order with their indent
 * levels, the end of each row's subtree (for descendant walks) and the sort
 * keys of the top-level rows (for finding by key). Text keys are ICU sort
 * keys of the root collation at secondary strength (case ignored, accents
 * kept) followed, for ties, by the tertiary ones (case).
 */
#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/formula_internal.h"
#include "platform/idtable.h"
#include "platform/standin/bytes.h"
#include "platform/standin/handles.h"
#include "platform/standin/nif.h"
#include "platform/standin/note_events.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/osmem.h"

namespace {

using qxp::formula::Program;
using qxp::formula::Value;

constexpr DWORD kDesignCollectionSpecial = NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN;
constexpr DWORD kDesignCollectionShort = SPECIAL_ID_NOTE | NOTE_CLASS_DESIGN;
// The private bit is taken out of the search mask, and collectId drops notes that carry it, so the
// design collection holds shared notes.
constexpr WORD kDesignClasses = NOTE_CLASS_ALLNONDATA & ~NOTE_CLASS_PRIVATE;
// Longer texts sort by their first this many UTF-16 units.
constexpr int32_t kMaxKeyUnits = 32767;

// Process-wide limit on rows per read; 0 leaves just the byte limit of NIFReadEntries. Atomic
// because it is set and read without a collection lock.
std::atomic<DWORD> gReadCap{0};

/* ---- Sort keys ---- */

struct SortKey {
  // The rank decides first when keys are compared, so a number sorts before a time and a time
  // before a text whatever their values; rank 0 holds missing and empty values. Just the field
  // that belongs to the rank is filled.
  BYTE rank = 0;  // 0 none, 1 number, 2 time, 3 text
  double number = 0;
  int64_t time = 0;
  std::string caseless;  // secondary-strength sort key
  std::string cased;     // tertiary-strength sort key
};

// ICU objects of one thread. An ICU call does nothing when it is handed an error code that already
// holds a failure, so the code is reset before each open; otherwise one failed open would stop the
// later ones. A failed open leaves a null pointer, which textKey tests for.
struct Icu {
  UConverter* lmbcs = nullptr;
  UCollator* secondary = nullptr;
  UCollator* tertiary = nullptr;
  Icu() {
    UErrorCode e = U_ZERO_ERROR;
    lmbcs = ucnv_open("LMBCS-1", &e);
    e = U_ZERO_ERROR;
    secondary = ucol_open("", &e);
    if (secondary) ucol_setStrength(secondary, UCOL_SECONDARY);
    e = U_ZERO_ERROR;
    tertiary = ucol_open("", &e);
    if (tertiary) ucol_setStrength(tertiary, UCOL_TERTIARY);
  }
  ~Icu() {
    if (lmbcs) ucnv_close(lmbcs);
    if (secondary) ucol_close(secondary);
    if (tertiary) ucol_close(tertiary);
  }
};

// A converter keeps state between calls and must not be used by two threads at once, so each
// thread opens its own set on first use and closes it when the thread ends.
Icu& icu() {
  thread_local Icu t;
  return t;
}

// Returns the key as raw bytes whose plain byte order is the collation order, so keys compare
// later without ICU.
std::string collationKey(UCollator* coll, const std::u16string& text) {
  std::string key(64, '\0');
  int32_t n = ucol_getSortKey(coll, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                              reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  // ucol_getSortKey returns the full length needed, terminating zero included, even when the
  // buffer was too small. A key of 80 bytes makes the first call return 80, the buffer grows to
  // 80, the second call fills it, and 79 bytes are kept.
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(n);
    n = ucol_getSortKey(coll, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                        reinterpret_cast<uint8_t*>(key.data()), n);
  }
  key.resize(n > 0 ? n - 1 : 0);  // drop the terminating zero
  return key;
}

// Key of a text for sorting and for NIFFindByName; both must use this one function or lookups
// would miss stored rows. An empty text gets rank 0, the same key as a missing value.
SortKey textKey(const std::string& lmbcs) {
  SortKey k;
  if (lmbcs.empty()) return k;
  Icu& t = icu();
  k.rank = 3;
  if (!t.lmbcs || !t.secondary || !t.tertiary) {  // no ICU data: byte order still sorts consistently
    k.caseless = k.cased = lmbcs;
    return k;
  }
  std::u16string units(std::min<size_t>(lmbcs.size(), kMaxKeyUnits), u'\0');
  UErrorCode e = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(t.lmbcs, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                            lmbcs.data(), static_cast<int32_t>(lmbcs.size()), &e);
  // When the text does not fit, ucnv_toUChars returns the length it would need, which is larger
  // than the buffer; the clamp keeps the units actually written. A failure that gives 0 leaves an
  // empty text.
  units.resize(std::min<int32_t>(std::max<int32_t>(n, 0), static_cast<int32_t>(units.size())));
  k.caseless = collationKey(t.secondary, units);
  k.cased = collationKey(t.tertiary, units);
  return k;
}

// Key of an item or formula value. Just the first entry of a list counts, and an empty list keeps
// rank 0.
SortKey keyOf(const Value& v) {
  SortKey k;
  switch (v.type) {
    case Value::Text:
      return v.texts.empty() ? k : textKey(v.texts[0]);
    case Value::Number:
      if (!v.numbers.empty()) {
        k.rank = 1;
        k.number = v.numbers[0];
      }
      return k;
    case Value::Time:
      if (!v.times.empty()) {
        k.rank = 2;
        const TIMEDATE& t = v.times[0].lower;
        // Joins day and time of day into one number. The low 24 bits of Innards[1] are the day,
        // the masked-off byte holds zone data, and Innards[0] counts hundredths of a second. A day
        // has 8640000 of them, so the last tick of a day, 8639999, still sorts before the first
        // tick of the next.
        k.time = static_cast<int64_t>(t.Innards[1] & 0xFFFFFF) * 8640000 + t.Innards[0];
      }
      return k;
  }
  return k;
}

/* Orders two keys; withCase also orders texts that differ only in case. */
int compareKeys(const SortKey& a, const SortKey& b, bool withCase) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  switch (a.rank) {
    case 1: return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    case 2: return a.time < b.time ? -1 : a.time > b.time ? 1 : 0;
    case 3: {
      // The caseless keys decide first. "Bob" and "bob" are equal here and differ in the cased
      // keys, so ordering with case never splits a run that is equal without case; NIFFindByName
      // and categorize rely on that.
      int c = a.caseless.compare(b.caseless);
      if (c != 0 || !withCase) return c < 0 ? -1 : c > 0 ? 1 : 0;
      c = a.cased.compare(b.cased);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
  }
  return 0;
}

/* ---- The view's design ---- */

struct ViewDef {
  DBHANDLE viewDb = NULLHANDLE;
  NOTEID viewNote = 0;
  bool design = false;  // the design collection
  // Null when the design has no selection formula; readEntry then takes every document.
  std::shared_ptr<const Program> selection;
  bool sorted = false;
  bool descending = false;
  bool flat = false;
  bool categorized = false;  // the first sorted column is a category column
  // The sort value comes from this item or from sortFormula; the formula wins when it is set.
  std::string sortItem;
  std::shared_ptr<const Program> sortFormula;
};

// Copies the raw bytes of an item, including the two-byte type word in front, which is why callers
// start at offset 2. A retType of 0 means the item was not found or could not be locked. The copy
// stays valid after the note is closed.
std::string itemValue(NOTEHANDLE note, const char* name, WORD* retType) {
  WORD type = 0;
  BLOCKID value{};
  DWORD len = 0;
  *retType = 0;
  if (NSFItemInfo(note, name, static_cast<WORD>(strlen(name)), nullptr, &type, &value, &len) != NOERROR) return {};
  const char* p = static_cast<const char*>(OSLockObject(value.pool));
  if (p == nullptr) return {};
  std::string bytes(p + value.block, len);
  OSUnlockObject(value.pool);
  *retType = type;
  return bytes;
}

// Fills def from the view's formula and format items. Without a usable formula item all documents
// are selected, and without a format item the view is unsorted. On an error def may be partly
// filled and should be thrown away.
STATUS readDesign(NOTEHANDLE note, ViewDef* def) {
  WORD type;
  std::string formula = itemValue(note, VIEW_FORMULA_ITEM, &type);
  if (type == TYPE_FORMULA) {
    // Two bytes are the type word alone, with no formula behind it.
    if (formula.size() <= 2) return ERR_FORMULA_DAMAGED;
    if (STATUS st = qxp::formula::programOf(formula.data() + 2, formula.size() - 2, &def->selection)) return st;
  } else if (type == TYPE_TEXT) {
    // The selection may also be stored as source text; it is parsed once here so that buildIndex
    // can run it for every document.
    auto program = std::make_shared<Program>();
    qxp::formula::ParseError err;
    if (STATUS st = qxp::formula::parse(formula.data() + 2, formula.size() - 2, program.get(), &err)) return st;
    def->selection = std::move(program);
  }
  std::string format = itemValue(note, VIEW_FORMAT_ITEM, &type);
  if (type == TYPE_VIEW_FORMAT) {
    qxp::ViewDesign design;
    if (STATUS st = qxp::parseViewFormat(format.data() + 2, format.size() - 2, &design)) return st;
    def->flat = (design.tableFlags & VIEW_TABLE_FLAT) != 0;
    for (const auto& c : design.columns) {
      if (!(c.flags & VCF1_SORT)) continue;
      def->sorted = true;
      def->descending = (c.flags & VCF1_SORT_DESCENDING) != 0;
      def->categorized = (c.flags & VCF1_CATEGORY) != 0;
      if (!c.formula.empty()) {
        if (STATUS st = qxp::formula::programOf(c.formula.data(), c.formula.size(), &def->sortFormula)) return st;
      } else {
        def->sortItem = c.itemName;
      }
      // Rows are ordered by the first sorted column alone; later sorted columns have no effect on
      // the index or on finding by key.
      break;
    }
  }
  return NOERROR;
}

/* ---- The index ---- */

struct Row {
  NOTEID id;
  UNID unid;
  WORD indent;
};

// Indexes in here count from 0, while COLLECTIONPOSITION.Row counts from 1. top and topKeys run in
// parallel, and topKeys must stay in the view's sort order because NIFFindByName searches it by
// halving.
struct Index {
  std::vector<Row> rows;           // view order
  std::vector<DWORD> subtreeEnd;   // per row: index after its last descendant
  std::vector<DWORD> top;          // indexes of top-level rows, in order
  std::vector<SortKey> topKeys;    // their keys
};

// A selected note before it is placed in the view order. hasParent just says that $REF names a
// parent; buildIndex finds out whether that parent is in the view.
struct Entry {
  NOTEID id;
  UNID unid;
  SortKey key;
  bool hasParent = false;
  UNID parent{};
};

// Packs a UNID into a fixed 16 bytes, so that it can serve as a hash key.
std::string unidKey(const UNID& u) {
  char b[16];
  qxp::putU32(b, 0, u.File.Innards[0]);
  qxp::putU32(b, 4, u.File.Innards[1]);
  qxp::putU32(b, 8, u.Note.Innards[0]);
  qxp::putU32(b, 12, u.Note.Innards[1]);
  return std::string(b, 16);
}

STATUS collectId(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->NoteClass & (NOTE_CLASS_NOTIFYDELETION | NOTE_CLASS_PRIVATE)))
    static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
  return NOERROR;
}

// Opens one note, decides whether it belongs in the view and collects its key and parent. NOERROR
// with selected false means the note is left out; an error return ends the whole index build.
STATUS readEntry(DBHANDLE db, NOTEID id, const ViewDef& def, bool* selected, Entry* e) {
  NOTEHANDLE note;
  *selected = false;
  STATUS st = NSFNoteOpen(db, id, 0, &note);
  if (st == ERR_NOEXIST || st == ERR_NOTE_DELETED) return NOERROR;  // gone since it was listed
  if (st != NOERROR) return st;
  bool take = true;
  if (def.selection) {
    qxp::formula::Outcome outcome;
    // A selection formula that fails at run time leaves the document out and does not fail the
    // build.
    take = qxp::formula::run(*def.selection, note, &outcome) == NOERROR && outcome.selected;
  }
  if (take) {
    *selected = true;
    e->id = id;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    e->unid = UNID{oid.File, oid.Note};
    // The default is an empty text, which keyOf turns into rank 0. A missing item or a failing
    // column formula therefore sorts with the missing values.
    Value v = Value::text("");
    WORD type;
    if (def.design) {
      std::string title = itemValue(note, VIEW_TITLE_ITEM, &type);
      if (type) v = qxp::formula::valueFromItem(reinterpret_cast<const BYTE*>(title.data()), title.size(), note,
                                                VIEW_TITLE_ITEM);
    } else if (def.sortFormula) {
      qxp::formula::Outcome outcome;
      if (qxp::formula::run(*def.sortFormula, note, &outcome) == NOERROR) v = std::move(outcome.result);
    } else if (!def.sortItem.empty()) {
      std::string bytes = itemValue(note, def.sortItem.c_str(), &type);
      if (type) v = qxp::formula::valueFromItem(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), note,
                                                def.sortItem.c_str());
    }
    if (def.sorted || def.design) e->key = keyOf(v);
    std::string ref = itemValue(note, "$REF", &type);
    // A usable $REF has a two-byte type, a two-byte count and at least one 16-byte UNID, 20 bytes
    // in all. The UNID therefore starts at offset 4, and entries after the first are ignored.
    if (type == TYPE_NOTEREF_LIST && ref.size() >= 2 + 2 + 16 && qxp::getU16(ref.data(), 2) >= 1) {
      const char* u = ref.data() + 4;
      e->hasParent = true;
      e->parent = UNID{TIMEDATE{{qxp::getU32(u, 0), qxp::getU32(u, 4)}},
                       TIMEDATE{{qxp::getU32(u, 8), qxp::getU32(u, 12)}}};
    }
  }
  NSFNoteClose(note);
  return NOERROR;
}

/* A category row before each run of top-level rows with equal keys (without
 * regard to case); the documents move one level down. A category row has
 * the note id 0x80000000 | n (n counting from 1) and a zero UNID. */
Index categorize(Index index) {
  Index out;
  const SortKey* group = nullptr;
  DWORD categories = 0;
  for (size_t k = 0; k < index.top.size(); ++k) {
    if (group == nullptr || compareKeys(*group, index.topKeys[k], false) != 0) {
      group = &index.topKeys[k];
      out.top.push_back(static_cast<DWORD>(out.rows.size()));
      // The category takes the key of its first document. From here on topKeys describes
      // categories, so NIFFindByName finds category rows in such a view.
      out.topKeys.push_back(index.topKeys[k]);
      out.rows.push_back(Row{0x80000000u | ++categories, UNID{}, 0});
    }
    // A top-level row's subtree runs up to the next top-level row, so its responses are copied
    // along with it.
    const size_t end = k + 1 < index.top.size() ? index.top[k + 1] : index.rows.size();
    for (size_t r = index.top[k]; r < end; ++r) {
      Row row = index.rows[r];
      if (row.indent != 0xFFFF) ++row.indent;
      out.rows.push_back(row);
    }
  }
  return out;
}

// Lists the notes, reads their entries, links responses to parents, lays the rows out depth first,
// adds category rows and finally computes the subtree ends. The last two steps must keep this
// order, because category rows shift row numbers. out is written just at the end, so a failed
// build leaves it as it was.
STATUS buildIndex(DBHANDLE db, const ViewDef& def, Index* out) {
  qxp::QuietNoteOpens quiet;
  std::vector<NOTEID> ids;
  WORD classes = def.design ? kDesignClasses : NOTE_CLASS_DOCUMENT;
  if (STATUS st = NSFSearch(db, NULLHANDLE, nullptr, 0, classes, nullptr, collectId, &ids, nullptr)) return st;
  std::vector<Entry> entries;
  entries.reserve(ids.size());
  for (NOTEID id : ids) {
    Entry e;
    bool selected;
    if (STATUS st = readEntry(db, id, def, &selected, &e)) return st;
    if (selected) entries.push_back(std::move(e));
  }

  bool descending = def.descending;
  auto before = [&](size_t a, size_t b) {
    int c = compareKeys(entries[a].key, entries[b].key, true);
    // The key comparison is turned round but the tie rule is not: two notes with equal keys stand
    // in ascending note id order in a descending view too.
    if (descending) c = -c;
    return c != 0 ? c < 0 : entries[a].id < entries[b].id;
  };

  // Parents and children; a response whose parent is not here stands at the top.
  std::unordered_map<std::string, size_t> byUnid;
  // emplace keeps the first entry if two notes have the same UNID, so responses attach to the one
  // listed first.
  for (size_t i = 0; i < entries.size(); ++i) byUnid.emplace(unidKey(entries[i].unid), i);
  std::vector<std::vector<size_t>> children(entries.size());
  std::vector<size_t> roots;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto it = entries[i].hasParent && !def.flat ? byUnid.find(unidKey(entries[i].parent)) : byUnid.end();
    // A note that names itself as parent is treated as a root.
    if (it != byUnid.end() && it->second != i) {
      children[it->second].push_back(i);
    } else {
      roots.push_back(i);
    }
  }
  std::sort(roots.begin(), roots.end(), before);
  for (auto& c : children) std::sort(c.begin(), c.end(), before);

  // Depth first without recursion: response chains may be long. Entries
  // caught in a parent cycle are reached from no root; they go to the top.
  Index index;
  // Marks entries that are in the rows or waiting on the stack. It keeps a parent cycle from being
  // walked forever and shows afterwards which entries no root reached.
  std::vector<bool> placed(entries.size(), false);
  auto walk = [&](size_t root) {
    std::vector<std::pair<size_t, WORD>> stack{{root, 0}};
    placed[root] = true;
    while (!stack.empty()) {
      auto [i, indent] = stack.back();
      stack.pop_back();
      index.rows.push_back(Row{entries[i].id, entries[i].unid, indent});
      if (indent == 0) {
        index.top.push_back(static_cast<DWORD>(index.rows.size() - 1));
        index.topKeys.push_back(entries[i].key);
      }
      // Children are pushed last to first because the stack gives back the newest entry first. For
      // children A, B the pushes are B, A, so A and its whole subtree are placed before B.
      for (auto it = children[i].rbegin(); it != children[i].rend(); ++it)
        if (!placed[*it]) {
          placed[*it] = true;
          // The level stays at 0xFFFF instead of wrapping to 0, which would turn a deep response
          // into a top-level row.
          stack.emplace_back(*it, indent == 0xFFFF ? indent : static_cast<WORD>(indent + 1));
        }
    }
  };
  for (size_t r : roots) walk(r);
  std::vector<size_t> orphans;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!placed[i]) orphans.push_back(i);
  if (!orphans.empty()) {
    // Top-level rows must stay in key order for finding by key: sort them all again.
    std::sort(orphans.begin(), orphans.end(), before);
    for (size_t r : orphans)
      if (!placed[r]) walk(r);
    Index sorted;
    std::vector<std::pair<size_t, size_t>> spans;  // [start, end) of each top-level subtree
    for (size_t k = 0; k < index.top.size(); ++k)
      spans.emplace_back(index.top[k], k + 1 < index.top.size() ? index.top[k + 1] : index.rows.size());
    std::vector<size_t> order(spans.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Whole subtrees are moved as spans, so responses stay behind their parent. The comparison
    // repeats the rule of before, direction and note id ties included.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      int c = compareKeys(index.topKeys[a], index.topKeys[b], true);
      if (descending) c = -c;
      return c != 0 ? c < 0 : index.rows[spans[a].first].id < index.rows[spans[b].first].id;
    });
    for (size_t k : order) {
      sorted.top.push_back(static_cast<DWORD>(sorted.rows.size()));
      sorted.topKeys.push_back(index.topKeys[k]);
      for (size_t r = spans[k].first; r < spans[k].second; ++r) sorted.rows.push_back(index.rows[r]);
    }
    index = std::move(sorted);
  }

  if (def.categorized && !def.design) index = categorize(std::move(index));

  // The end of each row's subtree: the first later row that is not deeper.
  index.subtreeEnd.assign(index.rows.size(), static_cast<DWORD>(index.rows.size()));
  // Stack of rows whose subtree has not ended. For indents 0, 1, 2, 1, 0 the row at index 3 closes
  // those at 2 and 1 with end 3, and the row at 4 closes those at 3 and 0 with end 4. Rows still
  // open at the end keep the total row count.
  std::vector<DWORD> open;
  for (DWORD j = 0; j < index.rows.size(); ++j) {
    while (!open.empty() && index.rows[open.back()].indent >= index.rows[j].indent) {
      index.subtreeEnd[open.back()] = j;
      open.pop_back();
    }
    open.push_back(j);
  }
  *out = std::move(index);
  return NOERROR;
}

/* ---- Collections and their handles ---- */

struct Collection {
  std::mutex mutex;
  DBHANDLE db = NULLHANDLE;  // our own handle on the data database
  ViewDef def;
  Index index;
  DHANDLE collapsed = NULLHANDLE;
  DHANDLE selected = NULLHANDLE;
  ~Collection() {
    if (collapsed) IDDestroyTable(collapsed);
    if (selected) IDDestroyTable(selected);
    if (db) NSFDbClose(db);
  }
};

struct Slots {
  std::mutex mutex;
  // One entry for every 16-bit value, so any handle can be used as an index without a range check.
  // 0 marks a free slot.
  std::vector<DWORD> ids = std::vector<DWORD>(0x10000, 0);  // collection handle -> handle-table id
  WORD next = 1;
};

Slots& slots() {
  static Slots* s = new Slots;  // never destroyed: collections may close during exit
  return *s;
}

// Gives out the next free number, going round from 0xFFFF to 1; slot 0 is never used, so 0 can
// mean no collection. The search starts after the last number given, which delays the reuse of
// closed ones. ERR_MEMORY when all 65535 are taken.
STATUS addSlot(DWORD id, HCOLLECTION* ret) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (DWORD tries = 0; tries < 0xFFFF; ++tries) {
    WORD slot = s.next;
    s.next = s.next == 0xFFFF ? 1 : static_cast<WORD>(s.next + 1);
    if (s.ids[slot] == 0) {
      s.ids[slot] = id;
      *ret = slot;
      return NOERROR;
    }
  }
  return ERR_MEMORY;
}

// Null for a handle that is closed or was never given out. The slot lock is released before the
// handle table is asked, and the returned pointer keeps the collection alive for the caller.
std::shared_ptr<Collection> collectionOf(HCOLLECTION h) {
  DWORD id;
  {
    Slots& s = slots();
    std::lock_guard<std::mutex> lock(s.mutex);
    id = s.ids[h];
  }
  if (id == 0) return nullptr;
  return qxp::lookupHandleAs<Collection>(id, qxp::HandleKind::Collection);
}

/* Whether row r (1-based) can be reached with a navigator. */
bool reachable(const Index& index, DWORD r, WORD navigator, DWORD anchor) {
  if (r == 0 || r > index.rows.size()) return false;
  if (navigator == NAVIGATE_NEXT) return true;
  if (anchor == 0) return true;  // anchored at the top: the whole view
  // r and anchor count from 1, subtreeEnd from 0 with the end excluded. With anchor 2 and
  // subtreeEnd[1] = 4, rows 2, 3 and 4 pass and row 5 does not.
  return r >= anchor && r - 1 < index.subtreeEnd[anchor - 1];
}

bool knownNavigator(WORD n) { return n == NAVIGATE_NEXT || n == NAVIGATE_ALL_DESCENDANTS || n == NAVIGATE_CURRENT; }

}  // namespace

// Builds the whole index before a handle is given out, so a returned handle is ready to read. On
// failure the view note is closed here, and the collection's destructor frees its database handle
// and tables.
STATUS NIFOpenCollection(DBHANDLE hViewDB, DBHANDLE hDataDB, NOTEID viewNoteID, WORD openFlags,
                         DHANDLE hUnreadList, HCOLLECTION* rethCollection, NOTEHANDLE* rethViewNote,
                         UNID* retViewUNID, DHANDLE* rethCollapsedList, DHANDLE* rethSelectedList) {
  qxp::registerViewFormatOdsTypes();
  if (rethViewNote) *rethViewNote = NULLHANDLE;
  if (retViewUNID) *retViewUNID = UNID{};
  if (rethCollapsedList) *rethCollapsedList = NULLHANDLE;
  if (rethSelectedList) *rethSelectedList = NULLHANDLE;
  if (rethCollection == nullptr) return ERR_BAD_ARGUMENT;
  *rethCollection = 0;

  qxp::QuietNoteOpens quiet;
  auto c = std::make_shared<Collection>();
  NOTEHANDLE viewNote = NULLHANDLE;
  STATUS st;
  if (viewNoteID == kDesignCollectionSpecial || viewNoteID == kDesignCollectionShort) {
    c->def.design = true;
  } else {
    if ((st = NSFNoteOpen(hViewDB, viewNoteID, 0, &viewNote)) != NOERROR) return st;
    WORD noteClass = 0;
    NSFNoteGetInfo(viewNote, _NOTE_CLASS, &noteClass);
    st = (noteClass & ~NOTE_CLASS_PRIVATE) == NOTE_CLASS_VIEW ? readDesign(viewNote, &c->def) : ERR_BAD_ARGUMENT;
    if (st == NOERROR && retViewUNID) {
      ORIGINATORID oid{};
      NSFNoteGetInfo(viewNote, _NOTE_OID, &oid);
      *retViewUNID = UNID{oid.File, oid.Note};
    }
    if (st != NOERROR) {
      NSFNoteClose(viewNote);
      return st;
    }
  }
  c->def.viewDb = hViewDB;
  c->def.viewNote = viewNoteID;
  // A handle of its own lets the collection be updated after the caller has closed hDataDB.
  if ((st = NSFDbReopen(hDataDB, &c->db)) == NOERROR) st = buildIndex(c->db, c->def, &c->index);
  if (st == NOERROR && rethCollapsedList) st = IDCreateTable(sizeof(NOTEID), &c->collapsed);
  if (st == NOERROR && rethSelectedList) st = IDCreateTable(sizeof(NOTEID), &c->selected);
  DWORD id = 0;
  if (st == NOERROR) {
    id = qxp::registerHandle(qxp::HandleKind::Collection, c);
    // Without a slot nobody could close the collection, so its handle-table entry is taken back.
    if ((st = addSlot(id, rethCollection)) != NOERROR) qxp::releaseHandle(id, qxp::HandleKind::Collection);
  }
  if (st != NOERROR) {
    if (viewNote) NSFNoteClose(viewNote);
    return st;
  }
  if (rethViewNote) {
    *rethViewNote = viewNote;
  } else if (viewNote) {
    NSFNoteClose(viewNote);
  }
  if (rethCollapsedList) *rethCollapsedList = c->collapsed;
  if (rethSelectedList) *rethSelectedList = c->selected;
  return NOERROR;
}

STATUS NIFCloseCollection(HCOLLECTION hCollection) {
  DWORD id;
  {
    Slots& s = slots();
    std::lock_guard<std::mutex> lock(s.mutex);
    id = s.ids[hCollection];
    if (id == 0) return ERR_BAD_HANDLE;
    // Cleared under the lock, so of two closes of the same handle one gets ERR_BAD_HANDLE.
    s.ids[hCollection] = 0;
  }
  return qxp::releaseHandle(id, qxp::HandleKind::Collection);
}

// Uses the design read at open; a changed view note takes effect when the collection is opened
// again. Positions are row numbers and may point at other notes after an update.
STATUS NIFUpdateCollection(HCOLLECTION hCollection) {
  auto c = collectionOf(hCollection);
  if (!c) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(c->mutex);
  Index fresh;
  // Built aside and moved in on success, so a failed update keeps the old rows readable. Reads
  // wait for the lock meanwhile.
  if (STATUS st = buildIndex(c->db, c->def, &fresh)) return st;
  c->index = std::move(fresh);
  return NOERROR;
}

// A read starts on the current row, not after it. After rows 1 to 3 the position is Row 3: going
// on with skipCount 1 starts at row 4, while skipCount 0 returns row 3 again.
STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* indexPos, WORD skipNavigator,
                      DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD returnMask,
                      DHANDLE* rethBuffer, WORD* retBufferLength, DWORD* retNumEntriesSkipped,
                      DWORD* retNumEntriesReturned, WORD* retSignalFlags) {
  if (rethBuffer) *rethBuffer = NULLHANDLE;
  if (retBufferLength) *retBufferLength = 0;
  if (retNumEntriesSkipped) *retNumEntriesSkipped = 0;
  if (retNumEntriesReturned) *retNumEntriesReturned = 0;
  if (retSignalFlags) *retSignalFlags = 0;
  auto c = collectionOf(hCollection);
  if (!c) return ERR_BAD_HANDLE;
  if (indexPos == nullptr) return ERR_BAD_ARGUMENT;
  if (returnMask & ~(READ_MASK_NOTEID | READ_MASK_NOTEUNID | READ_MASK_INDENTLEVELS)) return ERR_NOT_SUPPORTED;
  if ((skipCount && !knownNavigator(skipNavigator)) || (returnCount && !knownNavigator(returnNavigator)))
    return ERR_NOT_SUPPORTED;
  if (returnCount && rethBuffer == nullptr) return ERR_BAD_ARGUMENT;
  // NAVIGATE_CURRENT moves nowhere: it skips nothing and returns the current row only.
  if (skipNavigator == NAVIGATE_CURRENT) skipCount = 0;
  if (returnNavigator == NAVIGATE_CURRENT && returnCount > 1) returnCount = 1;

  std::lock_guard<std::mutex> lock(c->mutex);
  const Index& index = c->index;
  DWORD rows = static_cast<DWORD>(index.rows.size());
  // A position past the end, such as one kept from before an update that removed rows, is drawn in
  // to just behind the last row, where nothing is returned. It also keeps cur + 1 from
  // overflowing.
  DWORD cur = indexPos->Row > rows + 1 ? rows + 1 : indexPos->Row;
  bool descendants = (skipCount && skipNavigator == NAVIGATE_ALL_DESCENDANTS) ||
                     (returnCount && returnNavigator == NAVIGATE_ALL_DESCENDANTS);
  DWORD anchor = 0;
  // The anchor already in the position wins, so a walk split over several reads stays in the
  // subtree where it began.
  if (descendants) anchor = indexPos->Anchor ? indexPos->Anchor : cur;
  if (anchor > rows) anchor = rows;

  DWORD skipped = 0;
  while (skipped < skipCount) {
    DWORD next = cur + 1;
    if (!reachable(index, next, skipNavigator, anchor)) break;
    cur = next;
    ++skipped;
  }

  size_t rowSize = ((returnMask & READ_MASK_NOTEID) ? 4 : 0) + ((returnMask & READ_MASK_NOTEUNID) ? 16 : 0) +
                   ((returnMask & READ_MASK_INDENTLEVELS) ? 4 : 0);
  // Keeps the byte count within the 16-bit length output. With all three mask bits a row takes 24
  // bytes, so 65535 / 24 gives at most 2730 rows.
  DWORD cap = rowSize ? static_cast<DWORD>(0xFFFF / rowSize) : 0xFFFF;
  if (DWORD limit = gReadCap.load(); limit && limit < cap) cap = limit;

  std::vector<DWORD> out;  // 1-based rows
  // Row 0 is no row, so an unskipped read from there begins at row 1. After a skip, cur is already
  // the first row to return.
  DWORD r = cur == 0 && skipCount == 0 ? 1 : cur;
  bool canReturn = skipped == skipCount;
  if (canReturn && returnNavigator == NAVIGATE_CURRENT && cur == 0) canReturn = false;
  while (canReturn && out.size() < returnCount && out.size() < cap && reachable(index, r, returnNavigator, anchor)) {
    out.push_back(r);
    ++r;
  }
  // Asks whether the row after the last one returned could still be reached, so a read that ends
  // exactly at the end of the view or subtree gives no signal.
  bool more = out.size() == cap && out.size() < returnCount && returnNavigator != NAVIGATE_CURRENT &&
              reachable(index, r, returnNavigator, anchor);

  if (!out.empty() && rethBuffer) {
    DHANDLE h = NULLHANDLE;
    size_t bytes = out.size() * rowSize;
    // With an empty mask rows are counted but take no bytes; one byte is allocated so that the
    // caller still gets a handle to free. If the allocation fails, indexPos has not been changed
    // and the same read can be repeated.
    if (STATUS st = OSMemAlloc(0, static_cast<DWORD>(bytes ? bytes : 1), &h)) return st;
    BYTE* p = static_cast<BYTE*>(OSLockObject(h));
    size_t at = 0;
    for (DWORD row : out) {
      const Row& e = index.rows[row - 1];
      if (returnMask & READ_MASK_NOTEID) {
        qxp::putU32(p, at, e.id);
        at += 4;
      }
      if (returnMask & READ_MASK_NOTEUNID) {
        qxp::putU32(p, at, e.unid.File.Innards[0]);
        qxp::putU32(p, at + 4, e.unid.File.Innards[1]);
        qxp::putU32(p, at + 8, e.unid.Note.Innards[0]);
        qxp::putU32(p, at + 12, e.unid.Note.Innards[1]);
        at += 16;
      }
      if (returnMask & READ_MASK_INDENTLEVELS) {
        qxp::putU32(p, at, e.indent);
        at += 4;
      }
    }
    OSUnlockObject(h);
    *rethBuffer = h;
    if (retBufferLength) *retBufferLength = static_cast<WORD>(bytes);
  }
  DWORD last = out.empty() ? cur : out.back();
  indexPos->Row = last;
  indexPos->Anchor = descendants ? anchor : 0;
  // The position may stand before the first row or behind the last one, where there is no row to
  // take a level from.
  indexPos->Level = last >= 1 && last <= rows ? index.rows[last - 1].indent : 0;
  if (retNumEntriesSkipped) *retNumEntriesSkipped = skipped;
  if (retNumEntriesReturned) *retNumEntriesReturned = static_cast<DWORD>(out.size());
  if (retSignalFlags && more) *retSignalFlags = SIGNAL_MORE_TO_DO;
  return NOERROR;
}

STATUS NIFFindByName(HCOLLECTION hCollection, const char* name, WORD findFlags, COLLECTIONPOSITION* retIndexPos,
                     DWORD* retNumMatches) {
  if (retNumMatches) *retNumMatches = 0;
  auto c = collectionOf(hCollection);
  if (!c) return ERR_BAD_HANDLE;
  if (name == nullptr || retIndexPos == nullptr) return ERR_BAD_ARGUMENT;
  if (!c->def.sorted && !c->def.design) return ERR_BAD_ARGUMENT;
  SortKey key = textKey(name);
  // An empty name has the key of missing values and is refused, so it does not match rows without
  // a value.
  if (key.rank == 0) return ERR_NOT_FOUND;
  bool withCase = !(findFlags & FIND_CASE_INSENSITIVE);
  std::lock_guard<std::mutex> lock(c->mutex);
  const Index& index = c->index;
  bool descending = c->def.descending;
  // Must order keys as buildIndex did, or the binary search fails. Leaving case out is fine, since
  // texts equal without case stand next to each other.
  auto less = [&](const SortKey& a, const SortKey& b) {
    int r = compareKeys(a, b, withCase);
    return descending ? r > 0 : r < 0;
  };
  auto first = std::lower_bound(index.topKeys.begin(), index.topKeys.end(), key, less);
  auto last = std::upper_bound(first, index.topKeys.end(), key, less);
  if (first == last) return ERR_NOT_FOUND;
  DWORD from = index.top[first - index.topKeys.begin()];
  // The end of the last match's subtree. With top rows at indexes 0, 3 and 4 keyed A, B, B and six
  // rows in all, finding B gives from 3 and to 6: position Row 4 and a count of 3.
  DWORD to = index.subtreeEnd[index.top[(last - index.topKeys.begin()) - 1]];
  *retIndexPos = COLLECTIONPOSITION{from + 1, 0, 0, 0};
  if (retNumMatches) *retNumMatches = to - from;
  return NOERROR;
}

namespace qxp {

void setViewReadCap(DWORD n) { gReadCap.store(n); }

// Counts category rows as well as documents. 0 stands for a bad handle as well as for an empty
// view.
DWORD collectionRowCount(HCOLLECTION hCollection) {
  auto c = collectionOf(hCollection);
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->mutex);
  return static_cast<DWORD>(c->index.rows.size());
}

// Ids in view order. Category rows are included with their 0x80000000 | n ids, which are not notes
// that can be opened. The list is emptied even when the handle is bad.
STATUS collectionNoteIds(HCOLLECTION hCollection, std::vector<NOTEID>* retIds) {
  retIds->clear();
  auto c = collectionOf(hCollection);
  if (!c) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> lock(c->mutex);
  for (const Row& r : c->index.rows) retIds->push_back(r.id);
  return NOERROR;
}

}  // namespace qxp
