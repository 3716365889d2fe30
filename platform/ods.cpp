/*
 * ODS conversion (see ods.h): the registry of structure types and the
 * converters of the basic types, replica ids, note links, file objects and
 * MIME part headers.
 */
#include "platform/standin/ods.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/standin/addin.h"
#include "platform/standin/bytes.h"

namespace {

using qxp::getU16;
using qxp::getU32;
using qxp::getU8;
using qxp::putU16;
using qxp::putU32;
using qxp::putU8;

/*
 * The registry is read on every record converted, from any thread, and
 * written only while the built-in types are filled in and when a module adds
 * its own types. Reads take no lock: a type's entry is a page of 256 slots
 * under a table of 256 pages, each slot an atomic pointer to an entry that is
 * never changed or freed once published. A writer (under the mutex) publishes
 * a new entry; the one it replaces stays valid for readers that hold it.
 */
using OdsType = qxp::OdsTypeInfo;

struct Page {
  std::atomic<const OdsType*> slots[256] = {};
};

/* An entry replaced by a later registration, kept (and reachable) for the
 * readers that may still hold it. */
struct Retired {
  const OdsType* entry;
  Retired* next;
};

/* Constant-initialised and trivially destroyed, so conversions may run from
 * the first static constructor to the last exit handler. */
struct Registry {
  std::atomic<Page*> pages[256] = {};
  std::atomic<bool> filled{false};
  std::atomic<unsigned> generation{0};
  std::once_flag fillOnce;
  std::mutex writeMutex;
  std::mutex loggedMutex;
  Retired* retired = nullptr;  // under writeMutex
};
constinit Registry gRegistry;

Registry& registry() { return gRegistry; }

const OdsType* find(Registry& r, WORD type) {
  const Page* page = r.pages[type >> 8].load(std::memory_order_acquire);
  return page ? page->slots[type & 0xFF].load(std::memory_order_acquire) : nullptr;
}

void publish(Registry& r, WORD type, const OdsType& entry) {
  std::lock_guard<std::mutex> lock(r.writeMutex);
  Page* page = r.pages[type >> 8].load(std::memory_order_relaxed);
  if (page == nullptr) {
    page = new Page;
    r.pages[type >> 8].store(page, std::memory_order_release);
  }
  const OdsType* old = page->slots[type & 0xFF].exchange(new OdsType(entry), std::memory_order_acq_rel);
  if (old != nullptr) r.retired = new Retired{old, r.retired};
  r.generation.fetch_add(1, std::memory_order_release);
}

TIMEDATE readTime(const void* p, size_t at) { return TIMEDATE{{getU32(p, at), getU32(p, at + 4)}}; }
void writeTime(void* p, size_t at, const TIMEDATE& t) {
  putU32(p, at, t.Innards[0]);
  putU32(p, at + 4, t.Innards[1]);
}
UNID readUnid(const void* p, size_t at) { return UNID{readTime(p, at), readTime(p, at + 8)}; }
void writeUnid(void* p, size_t at, const UNID& u) {
  writeTime(p, at, u.File);
  writeTime(p, at + 8, u.Note);
}

void wordToHost(const void* from, void* to) {
  WORD v = getU16(from, 0);
  memcpy(to, &v, sizeof v);
}
void wordToCanonical(const void* from, void* to) {
  WORD v;
  memcpy(&v, from, sizeof v);
  putU16(to, 0, v);
}
void dwordToHost(const void* from, void* to) {
  DWORD v = getU32(from, 0);
  memcpy(to, &v, sizeof v);
}
void dwordToCanonical(const void* from, void* to) {
  DWORD v;
  memcpy(&v, from, sizeof v);
  putU32(to, 0, v);
}

void timeToHost(const void* from, void* to) {
  TIMEDATE t = readTime(from, 0);
  memcpy(to, &t, sizeof t);
}
void timeToCanonical(const void* from, void* to) {
  TIMEDATE t;
  memcpy(&t, from, sizeof t);
  writeTime(to, 0, t);
}

void notelinkToHost(const void* from, void* to) {
  NOTELINK l;
  l.File = readTime(from, 0);
  l.View = readUnid(from, 8);
  l.Note = readUnid(from, 24);
  memcpy(to, &l, sizeof l);
}
void notelinkToCanonical(const void* from, void* to) {
  NOTELINK l;
  memcpy(&l, from, sizeof l);
  writeTime(to, 0, l.File);
  writeUnid(to, 8, l.View);
  writeUnid(to, 24, l.Note);
}

void fileObjectToHost(const void* from, void* to) {
  FILEOBJECT f{};
  f.Header.ObjectType = getU16(from, 0);
  f.Header.RRV = getU32(from, 2);
  f.FileNameLength = getU16(from, 6);
  f.HostType = getU16(from, 8);
  f.CompressionType = getU16(from, 10);
  f.FileAttributes = getU16(from, 12);
  f.Flags = getU16(from, 14);
  f.FileSize = getU32(from, 16);
  f.FileCreated = readTime(from, 20);
  f.FileModified = readTime(from, 28);
  memcpy(to, &f, sizeof f);
}
void fileObjectToCanonical(const void* from, void* to) {
  FILEOBJECT f;
  memcpy(&f, from, sizeof f);
  putU16(to, 0, f.Header.ObjectType);
  putU32(to, 2, f.Header.RRV);
  putU16(to, 6, f.FileNameLength);
  putU16(to, 8, f.HostType);
  putU16(to, 10, f.CompressionType);
  putU16(to, 12, f.FileAttributes);
  putU16(to, 14, f.Flags);
  putU32(to, 16, f.FileSize);
  writeTime(to, 20, f.FileCreated);
  writeTime(to, 28, f.FileModified);
}

void mimePartToHost(const void* from, void* to) {
  MIME_PART m{};
  m.wVersion = getU16(from, 0);
  m.dwFlags = getU32(from, 2);
  m.cPartType = getU8(from, 6);
  m.cSpare = getU8(from, 7);
  m.wByteCount = getU16(from, 8);
  m.wBoundaryLen = getU16(from, 10);
  m.wHeadersLen = getU16(from, 12);
  m.wSpare = getU16(from, 14);
  m.dwReserved = getU32(from, 16);
  memcpy(to, &m, sizeof m);
}
void mimePartToCanonical(const void* from, void* to) {
  MIME_PART m;
  memcpy(&m, from, sizeof m);
  putU16(to, 0, m.wVersion);
  putU32(to, 2, m.dwFlags);
  putU8(to, 6, m.cPartType);
  putU8(to, 7, m.cSpare);
  putU16(to, 8, m.wByteCount);
  putU16(to, 10, m.wBoundaryLen);
  putU16(to, 12, m.wHeadersLen);
  putU16(to, 14, m.wSpare);
  putU32(to, 16, m.dwReserved);
}

void rfc822DescToHost(const void* from, void* to) {
  RFC822ITEMDESC d{};
  d.wVersion = getU16(from, 0);
  d.dwFlags = getU32(from, 2);
  d.wNativeLength = getU16(from, 6);
  d.wHeaderNameLength = getU16(from, 8);
  d.wDelimiterLength = getU16(from, 10);
  d.wHeaderBodyLength = getU16(from, 12);
  memcpy(to, &d, sizeof d);
}
void rfc822DescToCanonical(const void* from, void* to) {
  RFC822ITEMDESC d;
  memcpy(&d, from, sizeof d);
  putU16(to, 0, d.wVersion);
  putU32(to, 2, d.dwFlags);
  putU16(to, 6, d.wNativeLength);
  putU16(to, 8, d.wHeaderNameLength);
  putU16(to, 10, d.wDelimiterLength);
  putU16(to, 12, d.wHeaderBodyLength);
}

thread_local bool tFilling = false;  // this thread runs fillRegistry

void fillRegistry() {
  tFilling = true;
  qxp::registerOdsType(_WORD, 2, sizeof(WORD), wordToHost, wordToCanonical);
  qxp::registerOdsType(_DWORD, 4, sizeof(DWORD), dwordToHost, dwordToCanonical);
  qxp::registerOdsType(_DBID, 8, sizeof(TIMEDATE), timeToHost, timeToCanonical);
  qxp::registerOdsType(_NOTELINK, ODS_NOTELINK_SIZE, sizeof(NOTELINK), notelinkToHost, notelinkToCanonical);
  qxp::registerOdsType(_FILEOBJECT, ODS_FILEOBJECT_SIZE, sizeof(FILEOBJECT), fileObjectToHost, fileObjectToCanonical);
  qxp::registerOdsType(_MIME_PART, ODS_MIME_PART_SIZE, sizeof(MIME_PART), mimePartToHost, mimePartToCanonical);
  qxp::registerOdsType(_RFC822ITEMDESC, ODS_RFC822ITEMDESC_SIZE, sizeof(RFC822ITEMDESC), rfc822DescToHost,
                       rfc822DescToCanonical);
  qxp::registerCdOdsTypes();
  tFilling = false;
  registry().filled.store(true, std::memory_order_release);
}

/* The built-in types are in place before the first lookup. */
Registry& filledRegistry() {
  Registry& r = registry();
  if (!r.filled.load(std::memory_order_acquire)) std::call_once(r.fillOnce, fillRegistry);
  return r;
}

void logUnknown(WORD type) {
  Registry& r = registry();
  static std::set<WORD>* logged = new std::set<WORD>;  // never destroyed, as the registry
  std::lock_guard<std::mutex> lock(r.loggedMutex);
  if (logged->insert(type).second) AddInLogMessageText("ODS conversion: unknown structure type %u", 0, type);
}

}  // namespace

namespace qxp {

STATUS registerOdsType(WORD type, WORD canonicalSize, WORD hostSize, OdsConvertFn toHost, OdsConvertFn toCanonical) {
  if (canonicalSize == 0 || hostSize == 0 || toHost == nullptr || toCanonical == nullptr) return ERR_BAD_ARGUMENT;
  // Built-in types first, so that a type added here is never overwritten by them.
  Registry& r = tFilling ? registry() : filledRegistry();
  publish(r, type, OdsType{canonicalSize, hostSize, toHost, toCanonical});
  return NOERROR;
}

const OdsTypeInfo* odsTypeInfo(WORD type) { return find(filledRegistry(), type); }

// Filling the built-in types changes the number too, so no fill is forced here.
unsigned odsGeneration() { return registry().generation.load(std::memory_order_acquire); }

const std::atomic<unsigned>& odsGenerationWord() { return registry().generation; }

WORD odsHostSize(WORD type) {
  const OdsType* t = odsTypeInfo(type);
  return t ? t->hostSize : 0;
}

}  // namespace qxp

WORD ODSLength(WORD type) {
  const OdsType* t = qxp::odsTypeInfo(type);
  return t ? t->canonicalSize : 0;
}

void ODSReadMemory(void** ppSrc, WORD type, void* pDest, WORD iterations) {
  if (ppSrc == nullptr || *ppSrc == nullptr || pDest == nullptr) return;
  const OdsType* t = qxp::odsTypeInfo(type);
  if (t == nullptr) {
    logUnknown(type);
    return;
  }
  const BYTE* src = static_cast<const BYTE*>(*ppSrc);
  BYTE* dst = static_cast<BYTE*>(pDest);
  for (WORD i = 0; i < iterations; ++i) {
    t->toHost(src, dst);
    src += t->canonicalSize;
    dst += t->hostSize;
  }
  *ppSrc = const_cast<BYTE*>(src);
}

void ODSWriteMemory(void** ppDest, WORD type, const void* pSrc, WORD iterations) {
  if (ppDest == nullptr || *ppDest == nullptr || pSrc == nullptr) return;
  const OdsType* t = qxp::odsTypeInfo(type);
  if (t == nullptr) {
    logUnknown(type);
    return;
  }
  BYTE* dst = static_cast<BYTE*>(*ppDest);
  const BYTE* src = static_cast<const BYTE*>(pSrc);
  for (WORD i = 0; i < iterations; ++i) {
    t->toCanonical(src, dst);
    src += t->hostSize;
    dst += t->canonicalSize;
  }
  *ppDest = dst;
}
