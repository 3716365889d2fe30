/*
 * Shared set-up of the tests of paragraph, table and field work at the
 * record: the walk fixture with readers of the stored body (its shape, the
 * records of one kind in host form) and a builder of full CDFIELD records.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"

namespace qxrecords {

/* A CDFIELD with its variable parts in order. */
struct FieldSpec {
  std::string name;
  WORD dataType = TYPE_TEXT;
  WORD flags = 0x0002;
  std::string defaultFormula;     /* source text, compiled; empty: none */
  std::string translation;        /* input-translation bytes as they are */
  std::string validation;
  std::string description;
  std::vector<std::string> choices; /* the text-value list; none when empty and !emptyList */
  bool emptyList = false;           /* a list of no entries */
  qxcdkit::Font font;
};

class TableFieldFixture : public WalkFixture {
 protected:
  void TearDown() override {
    LiftNotBuiltMarkForTests(0);
    WalkFixture::TearDown();
  }

  void storeBody(const qxcdkit::RecordBuilder& b) {
    NSFItemDelete(note, "Body", 4);
    releaseLoaded();
    store(b);
  }
  std::string shape() {
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? shapeOf(context) : "(none)";
  }
  /* The stored records of the signature, host form. */
  std::vector<std::string> recordsOf(WORD signature) {
    std::vector<std::string> out;
    releaseLoaded();
    bodycontext_info* context = load();
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      if (n->signature == signature) out.emplace_back(n->data, (size_t)n->length);
    return out;
  }
  /* The stored records' signatures in order. */
  std::vector<WORD> signatures() {
    std::vector<WORD> out;
    releaseLoaded();
    bodycontext_info* context = load();
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      out.push_back(n->signature);
    return out;
  }
  int alter(OmbryRTChunk* c, WORD code, DWORD n1, DWORD n2 = 0, DWORD n3 = 0, DWORD n4 = 0, const char* t1 = nullptr,
            const char* t2 = nullptr) {
    return c->AlterRichText(code, n1, n2, n3, n4, const_cast<char*>(t1), const_cast<char*>(t2), nullptr, nullptr);
  }

  static std::vector<BYTE> compile(const std::string& formula) {
    std::vector<BYTE> compiled;
    if (formula.empty()) return compiled;
    FORMULAHANDLE handle = NULLHANDLE;
    WORD length = 0;
    STATUS error = NOERROR;
    EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, formula.c_str(), (WORD)formula.size(), &handle, &length, &error,
                                         nullptr, nullptr, nullptr, nullptr));
    const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(handle));
    compiled.assign(bytes, bytes + length);
    OSUnlockObject(handle);
    OSMemFree(handle);
    return compiled;
  }

  static qxcdkit::HostImage fieldImage(const FieldSpec& f) {
    const std::vector<BYTE> dv = compile(f.defaultFormula);
    std::string list;
    if (!f.choices.empty() || f.emptyList) {
      BYTE word[2];
      qxp::putU16(word, 0, (WORD)f.choices.size());
      list.append(reinterpret_cast<char*>(word), 2);
      for (const std::string& c : f.choices) {
        qxp::putU16(word, 0, (WORD)c.size());
        list.append(reinterpret_cast<char*>(word), 2);
      }
      for (const std::string& c : f.choices) list += c;
    }
    qxcdkit::HostImage r(SIG_CDFIELD, CDFIELD_SIZE);
    r.u16(CDFIELD_FLAGS, f.flags).u16(CDFIELD_DATATYPE, f.dataType).u32(CDFIELD_FONTID, f.font.id());
    r.u16(CDFIELD_DVLENGTH, (WORD)dv.size()).u16(CDFIELD_ITLENGTH, (WORD)f.translation.size());
    r.u16(CDFIELD_IVLENGTH, (WORD)f.validation.size()).u16(CDFIELD_NAMELENGTH, (WORD)f.name.size());
    r.u16(CDFIELD_DESCLENGTH, (WORD)f.description.size()).u16(CDFIELD_TEXTVALUELENGTH, (WORD)list.size());
    if (!dv.empty()) r.append(dv.data(), dv.size());
    r.append(f.translation).append(f.validation).append(f.name).append(f.description).append(list);
    return r;
  }
  /* A CDEXTFIELD with its two flag words. */
  static qxcdkit::HostImage extFieldImage(DWORD flags1, DWORD flags2) {
    qxcdkit::HostImage r(SIG_CDEXTFIELD, CDEXTFIELD_SIZE);
    r.u32(CDEXTFIELD_FLAGS1, flags1).u32(CDEXTFIELD_FLAGS2, flags2);
    return r;
  }
  /* The name of a host-form CDFIELD. */
  static std::string fieldName(const std::string& r) {
    const BYTE* d = reinterpret_cast<const BYTE*>(r.data());
    const size_t at = CDFIELD_SIZE + qxp::getU16(d, CDFIELD_DVLENGTH) + qxp::getU16(d, CDFIELD_ITLENGTH) +
                      qxp::getU16(d, CDFIELD_IVLENGTH);
    return r.substr(at, qxp::getU16(d, CDFIELD_NAMELENGTH));
  }
  static std::string textOf(const std::string& r) { return r.substr(CDTEXT_SIZE); }
};

}  // namespace qxrecords
