/*
 * Tests of the collection object and its entries: construction and the
 * session's live list, the duplicate index, annotation, the document walk
 * over one-document and view-backed entries (caps, category rows, long runs
 * of empty entries), and the event-raising calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/collection.h"
#include "support/test_env.h"

/* Found by the standard containers' comparisons (the type is global). */
static bool operator==(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) { return memcmp(&a, &b, sizeof a) == 0; }

namespace collections_collection_test {

namespace {

NOTELINK linkOf(DWORD replica, DWORD note) {
  NOTELINK link{};
  link.File.Innards[0] = replica;
  link.File.Innards[1] = 0x01010101;
  link.Note.File.Innards[0] = 0xAAAA0000 | note;
  link.Note.Note.Innards[0] = note;
  return link;
}

class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    NSFDbDelete("collection.nsf");
    ASSERT_EQ(qxp::createDatabase("collection.nsf", "Collection", &db), NOERROR);
  }
  void TearDown() override {
    collection.reset();
    if (db != NULLHANDLE) NSFDbClose(db);
    session.reset();
  }

  /* A saved document with a Subject and a Category; its UNID. */
  UNIVERSALNOTEID saveDoc(const char* subject, const char* category = "x") {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(NSFItemSetText(note, "Subject", subject, MAXWORD), NOERROR);
    EXPECT_EQ(NSFItemSetText(note, "Category", category, MAXWORD), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    return UNIVERSALNOTEID{oid.File, oid.Note};
  }

  /* An open view over every document, sorted by the item (a category column
   * when asked). */
  HCOLLECTION openView(const char* title, const char* sortItem, bool categories) {
    qxp::ViewDesign design;
    qxp::ViewColumn column;
    column.itemName = sortItem;
    column.flags = VCF1_SORT | (categories ? VCF1_CATEGORY : 0);
    design.columns.push_back(column);
    NOTEID viewId = 0;
    EXPECT_EQ(qxp::createViewWithDesign(db, title, nullptr, design, &viewId), NOERROR);
    HCOLLECTION view = 0;
    EXPECT_EQ(NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &view, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    return view;
  }

  /* A view-backed entry over the view, reading at most cap rows per walk. */
  ombry_collection* addViewEntry(HCOLLECTION view, DWORD cap) {
    auto* entry = new ombry_collection();
    auto* source = new collview_info{};
    source->View = view;
    source->Cap = cap;
    entry->Source = source;
    entry->Flags = QX_ENTRY_VIEW;
    entry->Count = cap;
    AppendCollectionEntry(collection.get(), entry);
    collection->DocumentCount += cap;
    return entry;
  }

  /* The note UNIDs one walk yields. */
  std::vector<UNIVERSALNOTEID> walk(int include) {
    std::vector<UNIVERSALNOTEID> out;
    if (collection->FirstEntry == nullptr) return out;
    for (ombry_collection* e = collection->FirstEntry->GetNext(1, include); e != nullptr; e = e->GetNext(0, include))
      out.push_back(e->Link.Note);
    return out;
  }

  OmbryCollection* make() {
    collection = std::make_unique<OmbryCollection>(session.get());
    return collection.get();
  }

  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<OmbryCollection> collection;
  DBHANDLE db = NULLHANDLE;
};

TEST_F(CollectionTest, ANewCollectionIsEmptyUnlimitedAndListed) {
  OmbryCollection* c = make();
  EXPECT_EQ(c->FirstEntry, nullptr);
  EXPECT_EQ(c->DocumentCount, 0u);
  EXPECT_EQ(c->MaxToAdd, 4294967295u);
  EXPECT_EQ(c->MaxDocs, 4294967295u);
  EXPECT_EQ(c->SkipInitial, 0u);
  EXPECT_EQ(c->DatabaseCount, 0);
  const UNIVERSALNOTEID zero{};
  EXPECT_EQ(c->ExistsInCollection(&zero), nullptr);
  ASSERT_NE(session->coll_list, nullptr);
  EXPECT_EQ(session->coll_list->object, c);
  collection.reset();
  EXPECT_EQ(session->coll_list, nullptr);
}

TEST_F(CollectionTest, TheSessionDeletesACollectionStillListed) {
  // Entries, annotations, slot texts and an open database go with it.
  auto* c = new OmbryCollection(session.get());
  NOTELINK link = linkOf(1, 1);
  new ombry_collection(c, &link, 1);
  c->DatabaseCount = 1;
  c->DatabasePath[0] = new char[16];
  strcpy(c->DatabasePath[0], "collection.nsf");
  ASSERT_EQ(NSFDbOpen("collection.nsf", &c->DatabaseHandle[0]), NOERROR);
  c->RenderFormPattern = new char[4];
  strcpy(c->RenderFormPattern, "M*");
  session.reset();  // a leak or double close shows under the sanitizers
}

TEST_F(CollectionTest, DeletingAfterCloseAllDatabasesClosesNothingTwice) {
  auto* c = new OmbryCollection(session.get());
  c->DatabaseCount = 2;
  ASSERT_EQ(NSFDbOpen("collection.nsf", &c->DatabaseHandle[0]), NOERROR);
  ASSERT_EQ(NSFDbOpen("collection.nsf", &c->DatabaseHandle[1]), NOERROR);
  c->CloseAllDatabases();
  EXPECT_EQ(c->DatabaseHandle[0], NULLHANDLE);
  EXPECT_EQ(c->DatabaseHandle[1], NULLHANDLE);
  // A handle opened since must survive the collection's deletion.
  DBHANDLE mine = NULLHANDLE;
  ASSERT_EQ(NSFDbOpen("collection.nsf", &mine), NOERROR);
  delete c;
  EXPECT_EQ(NSFDbClose(mine), NOERROR);
}

TEST_F(CollectionTest, EntriesCountAppendAndFindTheFirstOfEachUnid) {
  OmbryCollection* c = make();
  const NOTELINK a = linkOf(1, 7), sameNoteOtherReplica = linkOf(2, 7), b = linkOf(1, 8);
  auto* first = new ombry_collection(c, &a, 0);
  auto* second = new ombry_collection(c, &sameNoteOtherReplica, 1);
  auto* third = new ombry_collection(c, &b, 0);
  EXPECT_EQ(c->DocumentCount, 3u);
  EXPECT_EQ(c->FirstEntry, first);
  EXPECT_EQ(c->LastEntry, third);
  EXPECT_EQ(first->Flags, QX_ENTRY_DOCUMENT);
  EXPECT_EQ(second->Flags, QX_ENTRY_DOCUMENT | QX_ENTRY_ANNOTATED);
  EXPECT_EQ(first->Count, 1u);
  EXPECT_EQ(c->ExistsInCollection(&a.Note), first);
  EXPECT_EQ(c->ExistsInCollection(&sameNoteOtherReplica.Note), first);
  EXPECT_EQ(c->ExistsInCollection(&b.Note), third);
  EXPECT_EQ(FindCollectionEntry(c, &sameNoteOtherReplica.File, &sameNoteOtherReplica.Note), second);
  EXPECT_EQ(FindCollectionEntry(c, &b.File, &a.Note), first);
  const NOTELINK absent = linkOf(1, 9);
  EXPECT_EQ(c->ExistsInCollection(&absent.Note), nullptr);

  // Reordered (as a sort does), the first in list order answers.
  c->FirstEntry = second;
  second->Next = first;
  first->Next = third;
  EXPECT_EQ(c->ExistsInCollection(&a.Note), second);

  // A NULL owner or link leaves the entry empty and unlisted.
  ombry_collection empty(c, nullptr, 1);
  EXPECT_EQ(empty.Flags, 0);
  EXPECT_EQ(empty.Count, 0u);
  EXPECT_EQ(empty.Source, nullptr);
  EXPECT_EQ(c->DocumentCount, 3u);
}

TEST_F(CollectionTest, AThousandsLongListFindsEachUnidAndTheFirstOfRepeats) {
  // Enough entries that the UNID index grows several times over, with some
  // notes listed twice (from two replicas) and one many times.
  OmbryCollection* c = make();
  std::vector<ombry_collection*> byNote(3001, nullptr);
  std::vector<ombry_collection*> replicaTwo(3001, nullptr);
  for (DWORD note = 1; note <= 3000; ++note) {
    const NOTELINK link = linkOf(1, note);
    byNote[note] = new ombry_collection(c, &link, 0);
    if (note % 7 == 0) {
      const NOTELINK other = linkOf(2, note);
      replicaTwo[note] = new ombry_collection(c, &other, 0);
    }
  }
  const NOTELINK often = linkOf(3, 5);
  ombry_collection* firstOften = new ombry_collection(c, &often, 0);
  for (int i = 1; i < 40; ++i) new ombry_collection(c, &often, 0);
  for (DWORD note = 1; note <= 3000; ++note) {
    const NOTELINK link = linkOf(1, note), other = linkOf(2, note);
    ASSERT_EQ(c->ExistsInCollection(&link.Note), byNote[note]) << note;
    EXPECT_EQ(FindCollectionEntry(c, &link.File, &link.Note), byNote[note]) << note;
    EXPECT_EQ(FindCollectionEntry(c, &other.File, &other.Note), replicaTwo[note]) << note;
  }
  // Note 5 from three replicas: the first in list order answers.
  EXPECT_EQ(c->ExistsInCollection(&often.Note), byNote[5]);
  EXPECT_EQ(FindCollectionEntry(c, &often.File, &often.Note), firstOften);
  for (DWORD note = 3001; note <= 3100; ++note) {
    const NOTELINK absent = linkOf(1, note);
    EXPECT_EQ(c->ExistsInCollection(&absent.Note), nullptr) << note;
  }
}

TEST_F(CollectionTest, AnnotateMakesOneRecordAndRefusesViews) {
  OmbryCollection* c = make();
  const NOTELINK link = linkOf(1, 1);
  auto* entry = new ombry_collection(c, &link, 0);
  EXPECT_EQ(entry->Annotate(), 1);
  void* record = entry->Source;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(entry->Flags, 0x0011);
  EXPECT_EQ(entry->Annotate(), 1);
  EXPECT_EQ(entry->Source, record);
  EXPECT_EQ(static_cast<collannotation_info*>(record)->Title[0], '\0');

  saveDoc("a");
  ombry_collection* view = addViewEntry(openView("All", "Subject", false), 0);
  EXPECT_EQ(view->Annotate(), 0);
  ombry_collection empty;
  EXPECT_EQ(empty.Annotate(), 0);
}

TEST_F(CollectionTest, ACappedViewYieldsTheSameRowsOnEveryWalkAfterTheDocument) {
  std::vector<UNIVERSALNOTEID> docs;
  for (char s = 'a'; s < 'a' + 10; ++s) docs.push_back(saveDoc(std::string(1, s).c_str()));
  OmbryCollection* c = make();
  NOTELINK single = linkOf(5, 5);
  new ombry_collection(c, &single, 0);
  addViewEntry(openView("All", "Subject", false), 3);
  const std::vector<UNIVERSALNOTEID> expected{single.Note, docs[0], docs[1], docs[2]};
  EXPECT_EQ(walk(0), expected);
  EXPECT_EQ(walk(0), expected);

  // Without a cap the whole view, from its first row, every time.
  OmbryCollection* d = make();
  addViewEntry(openView("All2", "Subject", false), 0);
  EXPECT_EQ(walk(0), docs);
  EXPECT_EQ(walk(1), docs);
  // A view-backed entry answers for the row it read last.
  EXPECT_EQ(d->FirstEntry->GetNext(1, 0), d->FirstEntry);
  EXPECT_EQ(d->ExistsInCollection(&docs[0]), d->FirstEntry);
}

TEST_F(CollectionTest, CategoryRowsAreYieldedOnlyWhenAskedFor) {
  // Every document under its own category: the view alternates category
  // and document rows, the documents one level down.
  const UNIVERSALNOTEID x = saveDoc("x", "one"), y = saveDoc("y", "two");
  OmbryCollection* c = make();
  addViewEntry(openView("ByCategory", "Category", true), 0);
  NOTELINK after = linkOf(5, 5);
  new ombry_collection(c, &after, 0);
  const UNIVERSALNOTEID zero{};
  EXPECT_EQ(walk(0), (std::vector<UNIVERSALNOTEID>{x, y, after.Note}));
  EXPECT_EQ(walk(1), (std::vector<UNIVERSALNOTEID>{zero, x, zero, y, after.Note}));

  // Category rows count toward the cap.
  OmbryCollection* d = make();
  addViewEntry(openView("ByCategory2", "Category", true), 3);
  EXPECT_EQ(walk(0), (std::vector<UNIVERSALNOTEID>{x}));
  EXPECT_EQ(d->DocumentCount, 3u);
}

TEST_F(CollectionTest, AViewOfCategoryRowsOnlyYieldsNothingWithoutInclude) {
  // A view whose only rows are categories: a document-free category is
  // not possible in a view, so the rows past the cap are left out instead.
  saveDoc("x", "one");
  saveDoc("y", "two");
  OmbryCollection* c = make();
  addViewEntry(openView("Cats", "Category", true), 1);
  NOTELINK after = linkOf(5, 5);
  new ombry_collection(c, &after, 0);
  EXPECT_EQ(walk(0), (std::vector<UNIVERSALNOTEID>{after.Note}));
  EXPECT_EQ(walk(1), (std::vector<UNIVERSALNOTEID>{UNIVERSALNOTEID{}, after.Note}));
}

TEST_F(CollectionTest, ALongRunOfEmptyEntriesIsWalkedWithoutRecursion) {
  OmbryCollection* c = make();
  for (int i = 0; i < 300000; ++i) {
    auto* empty = new ombry_collection();
    empty->Flags = QX_ENTRY_VIEW;  // view-backed without a view: passed over
    AppendCollectionEntry(c, empty);
  }
  NOTELINK last = linkOf(5, 5);
  new ombry_collection(c, &last, 0);
  EXPECT_EQ(walk(0), (std::vector<UNIVERSALNOTEID>{last.Note}));
}

/* ---- Events ---- */

struct LinkCall {
  int calls = 0;
  WORD kind = 0;
  std::string replica;
  WORD replicaLength = 0;
  TIMEDATE replicaId{};
  UNIVERSALNOTEID view{}, note{};
  WORD lengths[3] = {};
};
LinkCall lastLink;

WORD recordLink(OmbryCollection*, WORD kind, const char* replica, WORD replicaLength, TIMEDATE* replicaId,
                UNIVERSALNOTEID* view, UNIVERSALNOTEID* note, const char*, WORD l1, const char*, WORD l2, const char*,
                WORD l3) {
  ++lastLink.calls;
  lastLink.kind = kind;
  lastLink.replica = replica != nullptr ? std::string(replica, replicaLength) : "(null)";
  lastLink.replicaLength = replicaLength;
  lastLink.replicaId = *replicaId;
  lastLink.view = *view;
  lastLink.note = *note;
  lastLink.lengths[0] = l1;
  lastLink.lengths[1] = l2;
  lastLink.lengths[2] = l3;
  return 7;
}

TEST_F(CollectionTest, QueryLinkDataReadsTheReplicaAndUnidTexts) {
  OmbryCollection* c = make();
  EXPECT_EQ(c->RaiseQueryLinkData(nullptr, 0, 0, "ABCD:00012345678", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  c->QueryLinkData = recordLink;
  const struct {
    const char* replica;
    DWORD high, low;
    WORD passedLength;
  } cases[] = {
      {"ABCD:00012345678", 0xABCD, 0x12345678, 16},
      {"0123ABCD:89ABCDEF", 0, 0, 17},  // 17 characters: not a replica text
      {"__0123ABCD89ABCDEF:extra", 0x0123ABCD, 0x89ABCDEF, 18},
      {"_x0123ABCD89ABCDEF", 0, 0, 18},  // no colon
      {"", 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.replica);
    lastLink = LinkCall{};
    EXPECT_EQ(c->RaiseQueryLinkData("ignored", 9, 0, k.replica, nullptr, nullptr, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(lastLink.replicaId.Innards[1], k.high);
    EXPECT_EQ(lastLink.replicaId.Innards[0], k.low);
    EXPECT_EQ(lastLink.replicaLength, k.passedLength);
  }

  lastLink = LinkCall{};
  c->RaiseQueryLinkData(nullptr, 0, 0, nullptr, "0000000100000002000000030000000A", "ffffffff", "a", "bb", nullptr);
  EXPECT_EQ(lastLink.view.File.Innards[1], 1u);
  EXPECT_EQ(lastLink.view.File.Innards[0], 2u);
  EXPECT_EQ(lastLink.view.Note.Innards[1], 3u);
  EXPECT_EQ(lastLink.view.Note.Innards[0], 10u);
  EXPECT_EQ(lastLink.note, UNIVERSALNOTEID{});  // not 32 characters
  EXPECT_EQ(lastLink.lengths[0], 1);
  EXPECT_EQ(lastLink.lengths[1], 2);
  EXPECT_EQ(lastLink.lengths[2], 0);

  // A URL longer than a length word: handed on with its length cut to 16 bits.
  const std::string url = "http://example.com/" + std::string(70000, 'u');
  lastLink = LinkCall{};
  c->RaiseQueryLinkData(nullptr, 0, 2, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(lastLink.kind, 2);
  EXPECT_EQ(lastLink.replicaLength, 0xFFFF);
  EXPECT_EQ(lastLink.replicaId.Innards[0], 0u);
}

WORD countText(OmbryCollection* c, const char*, WORD length) {
  c->ProgressCount += length;
  return 3;
}

int seenResult(OmbryCollection* c, OmbryRTItem*) { return ++c->LogLevel; }

WORD names(OmbryCollection* c, const char* kind, char*, char*) {
  c->EventReturnString[0] = const_cast<char*>(kind);
  return 1;
}

TEST_F(CollectionTest, RaisesCallTheCallbacksOnlyWhenSet) {
  OmbryCollection* c = make();
  char name[256] = "file.gif", url[256] = "u";
  EXPECT_EQ(c->RaiseActOnText("abc", 3), 0);
  EXPECT_EQ(c->RaiseActOnResult(reinterpret_cast<OmbryRTItem*>(c)), 0);
  EXPECT_EQ(c->RaiseQueryExportNames("Image,gif", name, url), 0);
  EXPECT_EQ(c->ProgressCount, 0u);
  c->ActOnText = countText;
  c->ActOnResult = seenResult;
  c->QueryExportNames = names;
  EXPECT_EQ(c->RaiseActOnText("abc", 3), 3);
  EXPECT_EQ(c->ProgressCount, 3u);
  EXPECT_EQ(c->RaiseActOnResult(nullptr), 0);  // no item: no call
  EXPECT_EQ(c->RaiseActOnResult(reinterpret_cast<OmbryRTItem*>(c)), 1);
  EXPECT_EQ(c->RaiseQueryExportNames("Image,png", name, url), 1);
  EXPECT_STREQ(name, "Image,png");
  EXPECT_STREQ(url, "u");
  c->EventReturnString[0] = nullptr;
}

}  // namespace

}  // namespace collections_collection_test
