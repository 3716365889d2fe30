/*
 * The paragraph-definition tables of a rendering: the list of definitions
 * that later paragraphs reference, the map that gives every group of
 * definitions that format alike one PAB id, the hide tables that the
 * document head fills, and the pool of shared class texts.
 */
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/pool.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxbytes::getU16;
using qxbytes::putU16;

namespace {

constexpr const char* kFileTag = "pabdefs";
/* The referenced-definition list: one large pool block of pointers; entry
 * 0 stays NULL, so that 0 can mean "no definition". */
constexpr DWORD kListBlockSize = 65406;
constexpr WORD kMostListed = XML_REFERENCED_PABDEFS_MAX;
/* Paragraph definitions the renderer's table takes: slots 1 to 2047. */
constexpr WORD kMostDefinitions = XML_PABDEF_TABLE_SLOTS - 1;

/* Flag word bits. */
constexpr WORD kListBits = 0x1400;
constexpr WORD kHideFormulaInUse = 0x0800;
constexpr WORD kHideBits = 0xEA70;
constexpr WORD kPageBreakBefore = 0x0001;
/* Second flag word bits. */
constexpr WORD kLeftOffsetValid = 0x0004;
constexpr WORD kLeftPercentValid = 0x0008;
constexpr WORD kFirstOffsetValid = 0x0010;
constexpr WORD kFirstPercentValid = 0x0020;
constexpr WORD kRightOffsetValid = 0x0040;
constexpr WORD kRightPercentValid = 0x0080;
constexpr WORD kLeftDefault = 0x0100;
constexpr WORD kFirstDefault = 0x0200;
constexpr WORD kListStyleBits = 0x3802;

STATUS outOfMemory(LSXLsiSession* session) {
  AddInLogMessageText("%s: Out of memory preparing the paragraph definitions of a render", ERR_MEMORY,
                      ProductLabel(session));
  return ERR_MEMORY;
}

/* A u16 of the record; 0 past its end. */
WORD field(const record_storage* node, DWORD offset) {
  return node != nullptr && node->data != nullptr && node->length >= offset + 2 ? getU16(node->data, offset) : 0;
}

/* Whether a node of the chain is a record: the walks pass over opaque
 * nodes. A pass that steps through every node asks this only of the
 * records it looks for, which are few. */
bool readable(const record_storage* node) { return (node->flags & RECORD_FLAG_OPAQUE) == 0; }

bodycontext_info* bodyOf(chunkprocess_info* process) {
  if (process == nullptr) return nullptr;
  bodycontext_info** loaded = RTItemLoadedRecords(process->output.item);
  return loaded != nullptr ? *loaded : nullptr;
}

/* The definitions of the body that a later paragraph references, in body
 * order: of several definitions with one id only the first, and only when
 * a reference to the id follows it. Fed every record in body order by the
 * pass its caller makes anyway, so the body is read once. */
class LaterReferencedDefinitions {
 public:
  // Inline: the pass's other records, most of them, cost two compares.
  // An opaque node is no record (readable(), above).
  __attribute__((always_inline)) void see(record_storage* node) {
    if (node->signature == SIG_CDPABDEFINITION) {
      seeDefinition(node);
    } else if (node->signature == SIG_CDPABREFERENCE) {
      seeReference(node);
    }
  }
  /* see() of a node known to be of the type. */
  __attribute__((always_inline)) void seeDefinition(record_storage* node) {
    if (node->length >= CDPABDEFINITION_SIZE && readable(node)) define(node);
  }
  __attribute__((always_inline)) void seeReference(record_storage* node) {
    if (node->length >= CDPABREFERENCE_SIZE && readable(node)) reference(node);
  }
  /* The first most of them. */
  std::vector<record_storage*> listed(WORD most) const {
    std::vector<record_storage*> out;
    out.reserve(firsts_.size() < most ? firsts_.size() : most);
    for (const First& f : firsts_) {
      if (out.size() >= most) break;
      if (f.referenced) out.push_back(f.node);
    }
    return out;
  }

 private:
  void define(record_storage* node) {
    // Room for the ids of most bodies at once, rather than growing with them.
    if (firsts_.capacity() == 0) {
      firsts_.reserve(kUsualIds);
      slotOf_.reserve(kUsualIds);
    }
    const WORD id = field(node, CDPABDEFINITION_PABID);
    // Slots reach as far as the highest id defined (ids are mostly small).
    if (id >= slotOf_.size()) slotOf_.resize((size_t)id + 1, 0);
    if (slotOf_[id] == 0) {
      firsts_.push_back({node, false});
      slotOf_[id] = (DWORD)firsts_.size();
    }
  }
  void reference(const record_storage* node) {
    const WORD id = field(node, CDPABREFERENCE_PABID);
    if (id < slotOf_.size() && slotOf_[id] != 0) firsts_[slotOf_[id] - 1].referenced = true;
  }

  static constexpr size_t kUsualIds = 64;
  struct First {
    record_storage* node;  // an id's first definition, in body order among them
    bool referenced;       // a reference to the id follows it
  };
  std::vector<First> firsts_;
  std::vector<DWORD> slotOf_;  // by id: 1 + its entry of firsts_, 0 none yet
};

void listReferencedDefinitions(bodycontext_info* body, record_storage** list, WORD* count, WORD most) {
  LaterReferencedDefinitions later;
  for (record_storage* node = GetNextCDRecord(body, nullptr); node != nullptr; node = GetNextCDRecord(body, node))
    later.see(node);
  const std::vector<record_storage*> listed = later.listed(most);
  *count = (WORD)listed.size();
  for (size_t i = 0; i < listed.size(); ++i) list[i + 1] = listed[i];
}

/* Groups the listed definitions: each entry not yet paired becomes the base
 * of a group and claims every later unpaired entry equivalent to it. The
 * pairs go into the two columns; returns their count. */
template <typename Equivalent>
WORD pairDefinitions(record_storage** list, WORD count, WORD* source, WORD* target, Equivalent equivalent) {
  std::vector<bool> paired((size_t)count + 1, false);
  WORD pairs = 0;
  unsigned firstUnpaired = 1; /* every entry below it is paired */
  for (unsigned b = 1; b <= count; ++b) {
    if (paired[b]) continue;
    const WORD baseId = field(list[b], CDPABDEFINITION_PABID);
    paired[b] = true;
    source[pairs] = baseId;
    target[pairs] = baseId;
    ++pairs;
    while (firstUnpaired <= count && paired[firstUnpaired]) ++firstUnpaired;
    for (unsigned c = firstUnpaired; c <= count; ++c) {
      if (paired[c] || !equivalent(list[c], list[b])) continue;
      paired[c] = true;
      source[pairs] = field(list[c], CDPABDEFINITION_PABID);
      target[pairs] = baseId;
      ++pairs;
    }
  }
  return pairs;
}

/* The ids of a paragraph formula reference. */
constexpr DWORD kFormulaRefSource = 2;
constexpr DWORD kFormulaRefTarget = 4;

/* Whether candidate C may take base B's id in the body itself: the looser
 * test of the in-place merge (margins of the fixed part, bit 0x0001 and the
 * list bits of two list definitions are not compared). */
bool equivalentForSpace(const record_storage* c, const record_storage* b) {
  if (c->length != b->length) return false;
  for (DWORD at : {CDPABDEFINITION_JUSTIFY, CDPABDEFINITION_LINESPACING, CDPABDEFINITION_SPACEBEFORE,
                   CDPABDEFINITION_SPACEAFTER})
    if (field(c, at) != field(b, at)) return false;
  const WORD flagsC = field(c, CDPABDEFINITION_FLAGS), flagsB = field(b, CDPABDEFINITION_FLAGS);
  const WORD fc = field(c, CDPABDEFINITION_FLAGS2), fb = field(b, CDPABDEFINITION_FLAGS2);
  if ((flagsC & kHideFormulaInUse) || (flagsB & kHideFormulaInUse)) return false;
  if ((flagsC != flagsB || fc != fb) &&
      (((flagsC ^ flagsB) & kListBits) || ((fc ^ fb) & kListStyleBits) || ((flagsC ^ flagsB) & kHideBits)))
    return false;
  if (c->length <= CDPABDEFINITION_SIZE) return true;
  const WORD oc = field(c, CDPABDEFINITION_LEFTOFFSET), ob = field(b, CDPABDEFINITION_LEFTOFFSET);
  const WORD pc = field(c, CDPABDEFINITION_LEFTPERCENT), pb = field(b, CDPABDEFINITION_LEFTPERCENT);
  const WORD foc = field(c, CDPABDEFINITION_FIRSTOFFSET), fob = field(b, CDPABDEFINITION_FIRSTOFFSET);
  const WORD fpc = field(c, CDPABDEFINITION_FIRSTPERCENT), fpb = field(b, CDPABDEFINITION_FIRSTPERCENT);
  const WORD roc = field(c, CDPABDEFINITION_RIGHTOFFSET), rob = field(b, CDPABDEFINITION_RIGHTOFFSET);
  const WORD rpc = field(c, CDPABDEFINITION_RIGHTPERCENT), rpb = field(b, CDPABDEFINITION_RIGHTPERCENT);
  const bool dc = (fc & kLeftDefault) != 0, db = (fb & kLeftDefault) != 0;
  const bool gc = (fc & kFirstDefault) != 0, gb = (fb & kFirstDefault) != 0;
  auto has = [](WORD flags, WORD bit) { return (flags & bit) != 0; };
  auto beyondInch = [](WORD v) { return v > 1440; };
  auto percentsDiffer = [](WORD x, WORD y) { return x != y && (x != 0 || y != 0); };
  auto oddFirstLine = [](WORD first, WORD left) { return first != 0 && first != 1440 && first != left; };

  if (has(fc, kLeftOffsetValid)) {
    if (has(fb, kLeftOffsetValid)) {
      if (oc != ob && ((beyondInch(ob) && !db) || (beyondInch(oc) && !dc) || (!dc && !db))) return false;
    } else if (has(fb, kLeftPercentValid) && ((beyondInch(oc) && !dc) || (pb != 0 && !db))) {
      return false;
    }
  }
  if (has(fb, kLeftOffsetValid)) {
    if (has(fc, kLeftOffsetValid)) {
      if (oc != ob && ((beyondInch(oc) && !dc) || (beyondInch(ob) && !db))) return false;
    } else if (has(fc, kLeftPercentValid) && ((beyondInch(ob) && !db) || (pc != 0 && !dc))) {
      return false;
    }
  }
  if (has(fc, kFirstOffsetValid) && foc != fob && (oddFirstLine(foc, oc) || oddFirstLine(fob, ob))) return false;
  if (has(fc, kLeftPercentValid)) {
    if (has(fb, kLeftPercentValid)) {
      if (percentsDiffer(pc, pb)) return false;
    } else if (has(fb, kLeftOffsetValid) && ((beyondInch(ob) && !dc) || (pc != 0 && !dc))) {
      return false;
    }
  }
  if (has(fb, kLeftPercentValid)) {
    if (has(fc, kLeftPercentValid)) {
      if (percentsDiffer(pc, pb)) return false;
    } else if (has(fc, kLeftOffsetValid) && ((beyondInch(oc) && !db) || (pb != 0 && !db))) {
      return false;
    }
  }
  if (has(fc, kFirstPercentValid)) {
    if (has(fb, kFirstPercentValid)) {
      if (percentsDiffer(fpc, fpb)) return false;
    } else if (has(fb, kFirstOffsetValid) && ((beyondInch(fob) && !gc) || (fpc != 0 && !gc))) {
      return false;
    }
  }
  if (has(fb, kFirstPercentValid)) {
    if (has(fc, kFirstPercentValid)) {
      if (percentsDiffer(fpc, fpb)) return false;
    } else if (has(fc, kFirstOffsetValid) && ((beyondInch(foc) && !gb) || (fpb != 0 && !gb))) {
      return false;
    }
  }
  if (has(fc, kRightOffsetValid) && percentsDiffer(roc, rob)) return false;
  if (has(fc, kRightPercentValid) && rpc != rpb && ((rpc >= 1 && rpc <= 99) || (rpb >= 1 && rpb <= 99))) return false;
  return true;
}

bool defaultLike(WORD value) { return value == 0 || value == 1440; }

/* The extension rule of one margin: true when C and B differ in it. */
bool marginFormsDiffer(const record_storage* c, const record_storage* b, DWORD offsetAt, DWORD percentAt,
                       WORD offsetBit, WORD percentBit, WORD defaultBit) {
  const WORD fc = field(c, CDPABDEFINITION_FLAGS2), fb = field(b, CDPABDEFINITION_FLAGS2);
  const WORD oc = field(c, offsetAt), ob = field(b, offsetAt);
  const WORD pc = field(c, percentAt), pb = field(b, percentAt);
  const bool cd = (fc & defaultBit) != 0, bd = (fb & defaultBit) != 0;
  if (fc & offsetBit) {
    if ((fb & offsetBit) && oc != ob) return !((cd && defaultLike(ob)) || (bd && defaultLike(oc)));
    return (fb & percentBit) && (cd || defaultLike(oc)) && pb != 0 && !bd;
  }
  if (fc & percentBit) {
    if ((fb & percentBit) && pc != pb) return !((cd && pb == 0) || (bd && pc == 0));
    return (fb & offsetBit) && (cd || pc == 0) && !defaultLike(ob) && !bd;
  }
  return false;
}

/* The name of the body's named style for a definition id ("" for none). */
std::string styleNameOf(const xmlproperties_info* r, WORD id) {
  const WORD count = r->style_name_count < XML_STYLE_NAMES_MAX ? r->style_name_count : XML_STYLE_NAMES_MAX;
  for (WORD i = 1; i <= count; ++i) {
    const record_storage* s = r->style_names[i];
    if (s == nullptr || s->data == nullptr || s->length <= CDSTYLENAME_NAME || field(s, CDSTYLENAME_PABID) != id)
      continue;
    const char* name = s->data + CDSTYLENAME_NAME;
    return std::string(name, qxtext::BytesBeforeNul(std::string_view(name, s->length - CDSTYLENAME_NAME)));
  }
  return std::string();
}

/* Whether candidate C may stand under base B's id: equal in everything the
 * renderer expresses (tab stops are not compared). */
bool equivalentForXML(xmlproperties_info* r, const record_storage* c, const record_storage* b, bool respectHidden) {
  // With RestoreCSSRefs= a paragraph names its style: definitions of
  // different named styles keep their own ids.
  if ((r->flags_e & 0x800) && r->style_name_count > 0 &&
      styleNameOf(r, field(c, CDPABDEFINITION_PABID)) != styleNameOf(r, field(b, CDPABDEFINITION_PABID)))
    return false;
  const WORD flagsC = field(c, CDPABDEFINITION_FLAGS), flagsB = field(b, CDPABDEFINITION_FLAGS);
  const WORD flags2C = field(c, CDPABDEFINITION_FLAGS2), flags2B = field(b, CDPABDEFINITION_FLAGS2);
  if ((flagsC & kListBits) && (flagsB & kListBits)) return false;
  if (c->length != b->length) return false;
  for (DWORD at : {CDPABDEFINITION_JUSTIFY, CDPABDEFINITION_LINESPACING, CDPABDEFINITION_SPACEBEFORE,
                   CDPABDEFINITION_SPACEAFTER})
    if (field(c, at) != field(b, at)) return false;
  if ((flagsC & kHideFormulaInUse) || (flagsB & kHideFormulaInUse)) return false;
  if (PABIDHasHideFormula(r, field(c, CDPABDEFINITION_PABID), nullptr) ||
      PABIDHasHideFormula(r, field(b, CDPABDEFINITION_PABID), nullptr))
    return false;
  if ((flagsC != flagsB || flags2C != flags2B) &&
      (((flagsC ^ flagsB) & kListBits) || ((flags2C ^ flags2B) & kListStyleBits) ||
       (respectHidden && ((flagsC ^ flagsB) & kHideBits))))
    return false;
  struct Margin {
    DWORD at;
    WORD defaultBit;
  };
  for (const Margin m : {Margin{CDPABDEFINITION_LEFTMARGIN, kLeftDefault},
                         Margin{CDPABDEFINITION_FIRSTLINELEFT, kFirstDefault}}) {
    const WORD mc = field(c, m.at), mb = field(b, m.at);
    if (mc != mb && !(((flags2C & m.defaultBit) && defaultLike(mb)) || ((flags2B & m.defaultBit) && defaultLike(mc))))
      return false;
  }
  if (field(c, CDPABDEFINITION_RIGHTMARGIN) != field(b, CDPABDEFINITION_RIGHTMARGIN)) return false;
  if (c->length > CDPABDEFINITION_SIZE) {
    if (marginFormsDiffer(c, b, CDPABDEFINITION_LEFTOFFSET, CDPABDEFINITION_LEFTPERCENT, kLeftOffsetValid,
                          kLeftPercentValid, kLeftDefault))
      return false;
    if (marginFormsDiffer(c, b, CDPABDEFINITION_FIRSTOFFSET, CDPABDEFINITION_FIRSTPERCENT, kFirstOffsetValid,
                          kFirstPercentValid, kFirstDefault))
      return false;
    if ((flags2C & kRightOffsetValid) &&
        field(c, CDPABDEFINITION_RIGHTOFFSET) != field(b, CDPABDEFINITION_RIGHTOFFSET))
      return false;
    const WORD pc = field(c, CDPABDEFINITION_RIGHTPERCENT), pb = field(b, CDPABDEFINITION_RIGHTPERCENT);
    if ((flags2C & kRightPercentValid) && pc != pb && ((pc >= 1 && pc <= 99) || (pb >= 1 && pb <= 99)))
      return false;
  }
  return ((flagsC ^ flagsB) & kPageBreakBefore) == 0;
}

/* The first slot of an id in the mapping's hash. */
DWORD idSlot(WORD id, WORD mask) { return ((DWORD)id * 40503u >> 4) & mask; }

int findId(const WORD* ids, WORD count, WORD id, WORD* index) {
  for (WORD i = 0; i < count; ++i) {
    if (ids[i] == id) {
      if (index != nullptr) *index = i;
      return 1;
    }
  }
  return 0;
}

}  // namespace

/* The pass of ConsolidateParagraphForXML over a body: the hide formulas'
 * ids in body order (as many as the table takes) and the definitions
 * referenced later. */
struct paragraph_pass {
  const bodycontext_info* body = nullptr;
  std::vector<WORD> hides;
  LaterReferencedDefinitions later;

  __attribute__((always_inline)) void see(record_storage* node) {
    if (node->signature == SIG_CDPABHIDE) {
      seeHide(node);
    } else {
      later.see(node);
    }
  }
  /* see() of a hide formula's node. */
  void seeHide(const record_storage* node) {
    if (node->length >= CDPABHIDE_SIZE && readable(node) && hides.size() < XML_HIDE_TABLE_MAX)
      hides.push_back(field(node, CDPABHIDE_PABID));
  }
};

/* The types FillParagraphTables takes, by the low nine bits of their
 * signatures (256 + nn for 0xFFnn, nn for 0x00nn). Another signature may
 * share a slot with one of them; the fill's own tests then pass it over. */
struct table_types {
  bool at[512] = {};
  static constexpr unsigned index(WORD signature) { return signature & 0x1FFu; }
  constexpr table_types() {
    for (WORD s : {(WORD)SIG_CDPABREFERENCE, (WORD)SIG_CDPABDEFINITION, (WORD)SIG_CDSTYLENAME, (WORD)SIG_CDPABHIDE})
      at[index(s)] = true;
  }
};
constexpr table_types kTableTypes;

paragraph_pass* FillParagraphTables(xmlproperties_info* r, bodycontext_info* body) {
  auto* pass = new (std::nothrow) paragraph_pass;
  // Without memory for the pass the tables are filled all the same; the
  // consolidation makes a pass of its own then.
  paragraph_pass spare;
  paragraph_pass& learning = pass != nullptr ? *pass : spare;
  learning.body = body;
  r->pabdef_table[0] = nullptr;
  r->pabdef_count = 0;
  r->style_names[0] = nullptr;
  r->style_name_count = 0;
  // Most nodes are of none of the types the tables and the pass take: one
  // look at a table by signature passes them over, with a branch the
  // processor predicts (a search among the types' values would branch on
  // the common types' values, which follow no pattern).
  for (record_storage* node = GetNextCDRecord(body, nullptr); node != nullptr; node = node->next) {
    const WORD signature = node->signature;
    if (__builtin_expect(!kTableTypes.at[table_types::index(signature)], 1)) continue;
    if (signature == SIG_CDPABREFERENCE) {
      learning.later.seeReference(node);
    } else if (signature == SIG_CDPABDEFINITION) {
      if (r->pabdef_count < kMostDefinitions) r->pabdef_table[++r->pabdef_count] = node;
      learning.later.seeDefinition(node);
    } else if (signature == SIG_CDSTYLENAME) {
      if (r->style_name_count < XML_STYLE_NAMES_MAX) r->style_names[++r->style_name_count] = node;
    } else if (signature == SIG_CDPABHIDE) {
      learning.seeHide(node);
    }
  }
  return pass;
}

void DeleteParagraphPass(paragraph_pass* pass) { delete pass; }

void ReleaseXMLParagraphTables(xmlproperties_info* r) {
  if (r == nullptr) return;
  // The map's columns and hash lie in the list's block.
  if (r->referenced_pabdefs != nullptr) OmbryDeallocatePtr(r->session, r->referenced_pabdefs);
  r->referenced_pabdefs = nullptr;
  r->pabid_map1 = nullptr;
  r->pabid_map2 = nullptr;
  r->pabid_map_slots = nullptr;
  r->pabid_map_mask = 0;
  r->referenced_pabdef_count = 0;
  r->pabid_map_count = 0;
  r->pabid_map_direct_count = 0;
  r->referenced_pabdef_mapped = nullptr;
}

STATUS ConsolidateParagraphForXML(chunkprocess_info* process, xmlproperties_info* r) {
  if (r == nullptr) return NOERROR;
  // The tables are the record's and go back to its session's pool.
  if (r->session == nullptr && process != nullptr) r->session = process->session;
  LSXLsiSession* session = r->session;
  ReleaseXMLParagraphTables(r);
  r->hide_formula_count = 0;

  // One pass notes the hide formulas and the definitions referenced later.
  // It steps through every node, opaque or not, and leaves the opaque ones
  // out where it finds a record it looks for. The walk this render is part
  // of made it when it filled the tables, unless the body is another now.
  bodycontext_info* body = bodyOf(process);
  const paragraph_pass* learned = process != nullptr ? process->learned_paragraphs : nullptr;
  paragraph_pass own;
  if (learned == nullptr || learned->body != body) {
    own.body = body;
    for (record_storage* node = GetNextCDRecord(body, nullptr); node != nullptr; node = node->next) own.see(node);
    learned = &own;
  }
  for (WORD id : learned->hides) AddPABIDHideFormula(r, id, 0);
  const std::vector<record_storage*> listed = learned->later.listed(kMostListed);
  if (listed.empty()) {
    r->hide_formula_count = 0;
    return NOERROR;
  }
  // One cleared block holds the list's entries (and entry 0), the map's two
  // columns, the mapped id of each entry and the map's hash: every listed
  // definition is the source of one pair, and the hash has at least twice
  // as many slots as pairs.
  const WORD count = (WORD)listed.size();
  DWORD slots = 2;
  while (slots < 2u * count) slots *= 2;
  const DWORD listBytes = (DWORD)((count + 1) * sizeof(record_storage*));
  const DWORD columnBytes = (DWORD)count * sizeof(WORD);
  const DWORD entryBytes = (DWORD)(count + 1) * sizeof(WORD);
  const DWORD blockBytes = listBytes + 2 * columnBytes + entryBytes + slots * (DWORD)sizeof(WORD);
  ombry_allocation* block = OmbryAllocateLarge(session, __LINE__, kFileTag, blockBytes, TRUE);
  if (block == nullptr) {
    OmbryFreeUpExcess(session, 1, 4096);
    block = OmbryAllocate(session, __LINE__, kFileTag, blockBytes, TRUE);
  }
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) OmbryDeallocate(session, block);
    r->hide_formula_count = 0;
    return outOfMemory(session);
  }
  char* const bytes = static_cast<char*>(block->data);
  r->referenced_pabdefs = reinterpret_cast<record_storage**>(bytes);
  for (size_t i = 0; i < listed.size(); ++i) r->referenced_pabdefs[i + 1] = listed[i];
  r->referenced_pabdef_count = count;
  r->pabid_map1 = reinterpret_cast<WORD*>(bytes + listBytes);
  r->pabid_map2 = reinterpret_cast<WORD*>(bytes + listBytes + columnBytes);
  r->referenced_pabdef_mapped = reinterpret_cast<WORD*>(bytes + listBytes + 2 * columnBytes);
  r->pabid_map_slots = reinterpret_cast<WORD*>(bytes + listBytes + 2 * columnBytes + entryBytes);
  const bool respectHidden = (r->flags_b & XMLB_RESPECT_HIDDEN) != 0;
  r->pabid_map_count = pairDefinitions(r->referenced_pabdefs, r->referenced_pabdef_count, r->pabid_map1,
                                       r->pabid_map2, [r, respectHidden](const record_storage* c, const record_storage* b) {
                                         return equivalentForXML(r, c, b, respectHidden);
                                       });
  // Every paragraph asks for its id's mapping: a hash of the source ids
  // answers in constant time (the first pair of an id rules, as a search
  // of the list would find it).
  r->pabid_map_mask = (WORD)(slots - 1);
  for (WORD i = 0; i < r->pabid_map_count; ++i) {
    DWORD at = idSlot(r->pabid_map1[i], r->pabid_map_mask);
    bool known = false;
    for (; r->pabid_map_slots[at] != 0; at = (at + 1) & r->pabid_map_mask)
      known = known || r->pabid_map1[r->pabid_map_slots[at] - 1] == r->pabid_map1[i];
    if (!known) r->pabid_map_slots[at] = (WORD)(i + 1);
  }
  // Ids are mostly small and every paragraph asks for its own: the answers
  // for the ids up to the highest source (as far as the row reaches) are
  // kept in a row read by id.
  WORD highest = 0;
  for (WORD i = 0; i < r->pabid_map_count; ++i)
    if (r->pabid_map1[i] > highest) highest = r->pabid_map1[i];
  const DWORD row = sizeof r->pabid_map_direct / sizeof r->pabid_map_direct[0];
  const DWORD kept = (DWORD)highest + 1 < row ? (DWORD)highest + 1 : row;
  for (DWORD id = 0; id < kept; ++id) r->pabid_map_direct[id] = ConvertPABIDToMapping(r, (WORD)id);
  r->pabid_map_direct_count = (WORD)kept;
  // A paragraph looks for its definition among the listed ones by their
  // mapped ids: each is looked up here, once.
  for (WORD i = 1; i <= count; ++i)
    r->referenced_pabdef_mapped[i] =
        ConvertPABIDToMapping(r, field(r->referenced_pabdefs[i], CDPABDEFINITION_PABID));
  // The document head refills the table with mapped ids and results.
  r->hide_formula_count = 0;
  return NOERROR;
}

WORD ConvertPABIDToMapping(xmlproperties_info* r, WORD id) {
  if (r == nullptr) return id;
  if (id < r->pabid_map_direct_count) return r->pabid_map_direct[id];
  if (r->pabid_map1 == nullptr || r->pabid_map2 == nullptr) return id;
  if (r->pabid_map_slots == nullptr) {
    // A map given without its hash is searched.
    for (WORD i = 0; i < r->pabid_map_count; ++i)
      if (r->pabid_map1[i] == id) return r->pabid_map2[i];
    return id;
  }
  for (DWORD at = idSlot(id, r->pabid_map_mask); r->pabid_map_slots[at] != 0; at = (at + 1) & r->pabid_map_mask) {
    const WORD i = (WORD)(r->pabid_map_slots[at] - 1);
    if (r->pabid_map1[i] == id) return r->pabid_map2[i];
  }
  return id;
}

int PABIDIsMapped(xmlproperties_info* r, WORD id) {
  if (r == nullptr || r->pabid_map2 == nullptr) return 0;
  return findId(r->pabid_map2, r->pabid_map_count, id, nullptr);
}

int PABIDHasHideFormula(xmlproperties_info* r, WORD id, WORD* index) {
  if (r == nullptr) return 0;
  const WORD count = r->hide_formula_count < XML_HIDE_TABLE_MAX ? r->hide_formula_count : XML_HIDE_TABLE_MAX;
  return findId(r->hide_formula_ids, count, id, index);
}

int PABIDHasHideFlag(xmlproperties_info* r, WORD id) {
  if (r == nullptr) return 0;
  const WORD count = r->hide_flag_count < XML_HIDE_TABLE_MAX ? r->hide_flag_count : XML_HIDE_TABLE_MAX;
  return findId(r->hide_flag_ids, count, id, nullptr);
}

int PABIDIsHidden(xmlproperties_info* r, WORD id) {
  if (r == nullptr) return 0;
  const WORD count = r->hidden_count < XML_HIDE_TABLE_MAX ? r->hidden_count : XML_HIDE_TABLE_MAX;
  return findId(r->hidden_ids, count, id, nullptr);
}

int AddPABIDHideFormula(xmlproperties_info* r, WORD id, LONG hides) {
  if (r == nullptr || r->hide_formula_count >= XML_HIDE_TABLE_MAX) return 0;
  r->hide_formula_ids[r->hide_formula_count] = id;
  r->hide_formula_results[r->hide_formula_count] = hides;
  ++r->hide_formula_count;
  return 1;
}

int AddPABIDHideFlag(xmlproperties_info* r, WORD id) {
  if (r == nullptr || r->hide_flag_count >= XML_HIDE_TABLE_MAX) return 0;
  r->hide_flag_ids[r->hide_flag_count++] = id;
  return 1;
}

int AddPABIDHidden(xmlproperties_info* r, WORD id) {
  if (r == nullptr || r->hidden_count >= XML_HIDE_TABLE_MAX) return 0;
  r->hidden_ids[r->hidden_count++] = id;
  return 1;
}

record_storage* ReferencedPabdef(xmlproperties_info* r, WORD index) {
  if (r == nullptr || r->referenced_pabdefs == nullptr || index == 0 || index > r->referenced_pabdef_count)
    return nullptr;
  return r->referenced_pabdefs[index];
}

char* FindSharedPabdef(xmlproperties_info* r, const char* text) {
  static char empty[1] = {'\0'};
  if (r == nullptr || text == nullptr) return empty;
  const WORD count = r->shared_style_count < XML_SHARED_STYLES_MAX ? r->shared_style_count : XML_SHARED_STYLES_MAX;
  for (WORD i = 0; i < count; ++i)
    if (r->shared_style_text[i] != nullptr && strcmp(r->shared_style_text[i], text) == 0)
      return r->shared_style_text[i];
  if (count >= XML_SHARED_STYLES_MAX) return empty;
  char* copy = OmbryAllocatePtrAndCopy(r->session, __LINE__, "pabdefs", text, (DWORD)strlen(text));
  if (copy == nullptr) return empty;
  r->shared_style_text[count] = copy;
  r->shared_style_count = (WORD)(count + 1);
  return copy;
}

STATUS ConsolidateParagraphForSpace(chunkprocess_info* process) {
  if (process == nullptr) return NOERROR;
  LSXLsiSession* session = process->session;
  ombry_allocation* block = OmbryAllocateLarge(session, __LINE__, kFileTag, kListBlockSize, TRUE);
  if (block == nullptr) {
    OmbryFreeUpExcess(session, 1, 4096);
    block = OmbryAllocateLarge(session, __LINE__, kFileTag, kListBlockSize, TRUE);
  }
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) OmbryDeallocate(session, block);
    return outOfMemory(session);
  }
  record_storage** list = static_cast<record_storage**>(block->data);
  bodycontext_info* body = bodyOf(process);
  WORD count = 0;
  listReferencedDefinitions(body, list, &count, kMostListed);
  if (count == 0) {
    OmbryDeallocatePtr(session, list);
    return NOERROR;
  }
  const DWORD columnBytes = (DWORD)count * sizeof(WORD);
  WORD* source = static_cast<WORD*>(OmbryAllocatePtr(session, __LINE__, kFileTag, columnBytes, TRUE));
  WORD* target = static_cast<WORD*>(OmbryAllocatePtr(session, __LINE__, kFileTag, columnBytes, TRUE));
  if (source == nullptr || target == nullptr) {
    if (source != nullptr) OmbryDeallocatePtr(session, source);
    if (target != nullptr) OmbryDeallocatePtr(session, target);
    OmbryDeallocatePtr(session, list);
    return outOfMemory(session);
  }
  const WORD pairs = pairDefinitions(list, count, source, target, equivalentForSpace);
  auto mapped = [&](WORD id) {
    for (WORD i = 0; i < pairs; ++i)
      if (source[i] == id) return target[i];
    return id;
  };
  auto remap = [&](record_storage* node, DWORD at) {
    if (node->data != nullptr && node->length >= at + 2) putU16(node->data, at, mapped(getU16(node->data, at)));
  };
  for (record_storage* node = GetNextCDRecord(body, nullptr); node != nullptr; node = GetNextCDRecord(body, node)) {
    switch (node->signature) {
      case SIG_CDPABREFERENCE: remap(node, CDPABREFERENCE_PABID); break;
      case SIG_CDPABHIDE: remap(node, CDPABHIDE_PABID); break;
      case SIG_CDPABFORMULAREF:
        remap(node, kFormulaRefSource);
        remap(node, kFormulaRefTarget);
        break;
      case SIG_CDSTYLENAME: remap(node, CDSTYLENAME_PABID); break;
      default: break;
    }
  }
  OmbryDeallocatePtr(session, source);
  OmbryDeallocatePtr(session, target);
  OmbryDeallocatePtr(session, list);
  return NOERROR;
}
