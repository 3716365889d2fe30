/*
 * Matching a paragraph definition against the settings of a match string,
 * and changing one as an update string asks (MatchParagraph,
 * UpdateParagraph). Both work on host-form definitions of
 * QX_PABDEF_HOST_SIZE bytes, read and written through the field offsets;
 * the pieces beyond a record's length read as 0.
 *
 * With the implied flag, UpdateParagraph adds the changes that keep the
 * margin forms and the list indents consistent, and records them in the
 * new values and the was-set row so that the following paragraphs of the
 * same operation get them too.
 */
#include "engine/construct/lengths.h"
#include "engine/records/record_engine.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;

/* Was-set row entries. */
enum : int {
  // These index a row of DWORDs owned by the caller, where a non-zero entry means that the setting
  // takes part. The highest index is 20, so the row needs at least 21 entries.
  kSetLeft = 0,
  kSetRight = 1,
  kSetFirst = 2,
  kSetAbove = 3,
  kSetBelow = 4,
  kSetInterLine = 5,
  kSetTabs = 6,
  kSetTabInterval = 7,
  kSetJustify = 8,
  kSetFlags = 9,
  kSetAdd = 10,
  kSetRemove = 11,
  kSetLeftForm = 12,
  kSetRightForm = 13,
  kSetFirstForm = 14,
  kSetShiftLeft = 15,
  kSetShiftRight = 16,
  kSetShiftLeftPercent = 17,
  kSetListSet = 19,
  kSetListRemove = 20,
};

// Tab counts read from a definition are capped at this number, so the tab loops stay inside the
// slots whatever count the record holds.
constexpr WORD kTabSlots = 20;
// UpdateParagraph sets this bit in the target before it does anything else.
constexpr WORD kTouched = 0x0100;
constexpr WORD kBullet = 0x0400;
constexpr WORD kNumbered = 0x1000;
constexpr WORD kListFlags = kBullet | kNumbered;
/* Second flags word. */
constexpr WORD kLeftOffset = 0x0004;
// The offset and percent bits tell in which form a margin is held. A default bit is taken away
// once that margin is given or shifted.
constexpr WORD kLeftPercent = 0x0008;
constexpr WORD kFirstOffset = 0x0010;
constexpr WORD kFirstPercent = 0x0020;
constexpr WORD kRightOffset = 0x0040;
constexpr WORD kRightPercent = 0x0080;
constexpr WORD kLeftDefault = 0x0100;
constexpr WORD kFirstDefault = 0x0200;
constexpr WORD kRightDefault = 0x0400;
// The union of the four style bits, 0x0002, 0x0800, 0x1000 and 0x2000. In each row of kKinds,
// secondHas and secondLacks together make up exactly this mask, so a new style bit has to be
// entered here and in every row.
constexpr WORD kListStyles = 0x3802;
constexpr WORD kExtensionPresent = 0x8000;
/* The extension word's bit for present extension flags. */
constexpr DWORD kExtensionFlagsPresent = 0x1;
// Set in the extension flags, not in the extension word that holds kExtensionFlagsPresent.
constexpr DWORD kLayerUsesRightMargin = 0x4;

// Asks for a bullet or a numbered flag with any styles, whereas the bits of kListKinds each stand
// for one exact combination.
constexpr DWORD kListAny = 0x001;
// Bits 1 to 10, the sum of the ten bits in kKinds.
constexpr DWORD kListKinds = 0x7FE;
/* A margin given as a percent of the page width, in twips. */
constexpr LONG kPercentBase = 12024;

/* What a definition must hold to be of one list kind. */
struct ListKind {
  // The bit that selects this kind in the callers' list masks. Of the other fields, the "has" bits
  // must all be set and the "lacks" bits must all be clear.
  DWORD bit;
  WORD flagsHas;
  WORD flagsLacks;
  WORD secondHas;
  WORD secondLacks;
};

/* In the order in which a kind to set is chosen; LIST_TYPE last. */
constexpr ListKind kKinds[] = {
    {0x002, kBullet, kNumbered, 0x0000, 0x3802},   {0x004, kNumbered, kBullet, 0x0000, 0x3802},
    {0x008, kBullet, kNumbered, 0x0002, 0x3800},   {0x010, kBullet, kNumbered, 0x0800, 0x3002},
    {0x020, kBullet, kNumbered, 0x1000, 0x2802},   {0x040, kBullet, kNumbered, 0x2000, 0x1802},
    {0x080, kNumbered, kBullet, 0x1802, 0x2000},   {0x100, kNumbered, kBullet, 0x1002, 0x2800},
    {0x200, kNumbered, kBullet, 0x1800, 0x2002},   {0x400, kNumbered, kBullet, 0x0802, 0x3000},
};

// Each row decides both list flags and all four style bits, so a definition is of one kind at
// most. Flags 0x0400 with second flags 0x0800 are kind 0x010, and not 0x002, because that row
// wants 0x0800 clear.
bool isKind(WORD flags, WORD second, const ListKind& k) {
  return (flags & k.flagsHas) == k.flagsHas && !(flags & k.flagsLacks) && (second & k.secondHas) == k.secondHas &&
         !(second & k.secondLacks);
}

/* 1 when the definition is of at least one kind of the mask. */
bool isAnyKind(WORD flags, WORD second, DWORD mask) {
  // Either list flag is enough here, even when the styles fit none of the rows. An empty mask
  // gives false.
  if ((mask & kListAny) && (flags & kListFlags)) return true;
  for (const ListKind& k : kKinds)
    if ((mask & k.bit) && isKind(flags, second, k)) return true;
  return false;
}

WORD u16(const char* d, size_t at) { return getU16(d, at); }

/* A margin field in twips moved by a signed amount: clamped, never
 * wrapped (a margin below 0 would otherwise land 45 inches to the right). */
void addTo(char* d, size_t at, LONG amount) {
  // The sum is formed in double, so a large shift reaches the clamp with its true value instead of
  // overflowing an integer first.
  putU16(d, at, ClampedMarginTwips(static_cast<double>(getU16(d, at)) + static_cast<double>(amount)));
}

/* A percent field moved by a signed amount, kept between 0 and its 16 bits. */
WORD clampedPercent(LONG value) { return static_cast<WORD>(value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : value); }
void addPercent(char* d, size_t at, LONG amount) {
  // The field is widened to LONG before the addition, so a negative result is still visible to the
  // clamp: 5 moved by -8 gives -3, which is stored as 0.
  putU16(d, at, clampedPercent(static_cast<LONG>(getU16(d, at)) + amount));
}

/* Offset or percent moved by a shift: a form at 0 starts from its base. */
void shiftForm(char* d, size_t at, LONG base, LONG amount, WORD defaultBit, bool percent) {
  // An offset of 0 with base 1440 and a shift of 360 becomes 1800, not 360, and its default bit
  // goes since the value is now explicit. An offset of 1440 takes the other path and also becomes
  // 1800, with the default bit left to the caller.
  if (getU16(d, at) == 0) {
    putU16(d, at, percent ? clampedPercent(base + amount) : ClampedMarginTwips(static_cast<double>(base + amount)));
    putU16(d, CDPABDEFINITION_FLAGS2, getU16(d, CDPABDEFINITION_FLAGS2) & ~defaultBit);
  } else if (percent) {
    addPercent(d, at, amount);
  } else {
    addTo(d, at, amount);
  }
}

}  // namespace

// Returns 1 when every tested setting agrees and 0 at the first that does not. Settings whose row
// entry is 0 are ignored, so a row of zeros matches any paragraph. The shift, add and remove
// entries are not consulted, and nothing is written.
int MatchParagraph(const char* candidate, const char* match, DWORD listWanted, DWORD listUnwanted,
                   const DWORD* wasSet) {
  const char* c = candidate;
  const char* m = match;
  auto same = [&](size_t at) { return u16(c, at) == u16(m, at); };
  const WORD cSecond = u16(c, CDPABDEFINITION_FLAGS2);
  const WORD mSecond = u16(m, CDPABDEFINITION_FLAGS2);
  const WORD cFlags = u16(c, CDPABDEFINITION_FLAGS);

  if (wasSet[kSetLeft] && !same(CDPABDEFINITION_LEFTMARGIN)) return 0;
  if (wasSet[kSetRight] && !same(CDPABDEFINITION_RIGHTMARGIN)) return 0;
  if (wasSet[kSetFirst] && !same(CDPABDEFINITION_FIRSTLINELEFT)) return 0;

  /* A margin form: the same form bits, and the same value of each form held. */
  auto formMatches = [&](WORD offsetBit, WORD percentBit, size_t offsetAt, size_t percentAt) {
    const WORD bits = offsetBit | percentBit;
    // Once the form bits are known to be equal, testing the candidate's bits below covers both
    // sides. Two definitions that hold neither form match without any value being compared.
    if ((cSecond & bits) != (mSecond & bits)) return false;
    if ((cSecond & offsetBit) && !same(offsetAt)) return false;
    if ((cSecond & percentBit) && !same(percentAt)) return false;
    return true;
  };
  if (wasSet[kSetLeftForm] &&
      !formMatches(kLeftOffset, kLeftPercent, CDPABDEFINITION_LEFTOFFSET, CDPABDEFINITION_LEFTPERCENT))
    return 0;
  if (wasSet[kSetRightForm] &&
      !formMatches(kRightOffset, kRightPercent, CDPABDEFINITION_RIGHTOFFSET, CDPABDEFINITION_RIGHTPERCENT))
    return 0;
  if (wasSet[kSetFirstForm] &&
      !formMatches(kFirstOffset, kFirstPercent, CDPABDEFINITION_FIRSTOFFSET, CDPABDEFINITION_FIRSTPERCENT))
    return 0;

  // The wanted mask is met by any one of its kinds, and the unwanted mask rejects on any one. An
  // empty wanted mask with its entry set therefore matches nothing.
  if (wasSet[kSetListSet] && !isAnyKind(cFlags, cSecond, listWanted)) return 0;
  if (wasSet[kSetListRemove] && isAnyKind(cFlags, cSecond, listUnwanted)) return 0;

  if (wasSet[kSetAbove] && !same(CDPABDEFINITION_SPACEBEFORE)) return 0;
  if (wasSet[kSetBelow] && !same(CDPABDEFINITION_SPACEAFTER)) return 0;
  if (wasSet[kSetInterLine] && !same(CDPABDEFINITION_LINESPACING)) return 0;

  if (wasSet[kSetTabs]) {
    // With equal counts the candidate's count serves for both sides in the loop. The type word is
    // compared whole, whatever the count is.
    if (!same(CDPABDEFINITION_TABS)) return 0;
    if (getU32(c, CDPABDEFINITION_TABTYPES) != getU32(m, CDPABDEFINITION_TABTYPES)) return 0;
    const WORD count = u16(c, CDPABDEFINITION_TABS) < kTabSlots ? u16(c, CDPABDEFINITION_TABS) : kTabSlots;
    for (WORD i = 0; i < count; ++i)
      if (!same(CDPABDEFINITION_TAB + 2u * i)) return 0;
  }
  // A count of 0 means that the first tab slot holds an interval instead of a position, so the
  // slot may be compared as an interval only with that count.
  if (wasSet[kSetTabInterval] && (!same(CDPABDEFINITION_TAB) || u16(c, CDPABDEFINITION_TABS) != 0)) return 0;
  if (wasSet[kSetJustify] && !same(CDPABDEFINITION_JUSTIFY)) return 0;
  // The whole first flags word must be equal, list flags included. The second word has no part in
  // this test.
  if (wasSet[kSetFlags] && !same(CDPABDEFINITION_FLAGS)) return 0;
  return 1;
}

// Changes the target in place and may also write to newValues and wasSet, even without the implied
// flag, so callers must pass writable copies. Changes to the second flags word are gathered in
// addSecond and removeSecond and applied near the end. Removals run before additions, so a bit
// found in both ends up set.
void UpdateParagraph(char* target, char* newValues, WORD flagsAdd, WORD flagsRemove, WORD flags2Add,
                     WORD flags2Remove, WORD flags3Add, WORD flags3Remove, DWORD listSet, DWORD listRemove,
                     LONG shiftLeftOffset, LONG shiftRightOffset, LONG shiftLeftPercent, LONG shiftRightPercent,
                     DWORD* wasSet, int implied, int extension) {
  char* d = target;
  char* n = newValues;
  DWORD* r = wasSet;
  // Kept for step 15, because step 2 may set these two entries for this paragraph alone.
  const DWORD entryShiftLeft = r[kSetShiftLeft];
  const DWORD entryShiftLeftPercent = r[kSetShiftLeftPercent];
  WORD addSecond = flags2Add;
  WORD removeSecond = flags2Remove;
  bool needMargins = false;
  bool needExtensionFlags = false;

  auto secondOf = [](const char* p) { return getU16(p, CDPABDEFINITION_FLAGS2); };
  auto orSecond = [](char* p, WORD bits) { putU16(p, CDPABDEFINITION_FLAGS2, getU16(p, CDPABDEFINITION_FLAGS2) | bits); };
  auto copy = [&](size_t to, size_t from) { putU16(d, to, getU16(n, from)); };
  // Clears the styles along with the list flags. Styles left behind would mix with those of the
  // next list and turn it into another kind.
  auto clearList = [&] {
    putU16(d, CDPABDEFINITION_FLAGS, u16(d, CDPABDEFINITION_FLAGS) & ~kListFlags);
    putU16(d, CDPABDEFINITION_FLAGS2, secondOf(d) & ~kListStyles);
  };

  /* 1. Every definition this touches is marked. */
  putU16(d, CDPABDEFINITION_FLAGS, u16(d, CDPABDEFINITION_FLAGS) | kTouched);

  /* 2. A paragraph that becomes a list is indented, one that stops being
   * one moves back; only when no margin was given. */
  if (implied) {
    // Read before any list change is made, since steps 10 and 12 alter these bits and the indent
    // depends on what the paragraph was on entry.
    const bool isList = (u16(d, CDPABDEFINITION_FLAGS) & kListFlags) || (secondOf(d) & kListStyles);
    const bool marginGiven = r[kSetLeft] || r[kSetFirst] || r[kSetLeftForm] || r[kSetFirstForm];
    LONG indent = 0;
    // Only the ten kinds bring an indent; kListAny alone does not. The margin test is nested so
    // that a paragraph becoming a list never falls into the branch that moves it back.
    if (r[kSetListSet] && (listSet & kListKinds) && !isList) {
      if (!marginGiven) indent = 1;
    } else if (r[kSetListRemove] && isAnyKind(u16(d, CDPABDEFINITION_FLAGS), secondOf(d), listRemove) &&
               !marginGiven) {
      indent = -1;
    }
    if (indent != 0) {
      // A shift asked for by the caller wins over the implied one. Otherwise the move is 360
      // twips, a quarter inch, to the right or to the left.
      if (!r[kSetShiftLeft]) {
        shiftLeftOffset = 360 * indent;
        r[kSetShiftLeft] = 1;
      }
      if (!r[kSetShiftLeftPercent]) {
        // The percent counterpart of the 360 twips: 3 percent of 12024 is about 361.
        shiftLeftPercent = 3 * indent;
        r[kSetShiftLeftPercent] = 1;
      }
    }
  }

  /* 3. Left margin. */
  if (r[kSetLeft]) {
    copy(CDPABDEFINITION_LEFTMARGIN, CDPABDEFINITION_LEFTMARGIN);
    if (implied) {
      const WORD left = u16(n, CDPABDEFINITION_LEFTMARGIN);
      // The first line follows a left margin given alone: with a left margin of 1800 it becomes
      // 1800 too. kSetFirst stays unset, so the following paragraphs take this path as well.
      if (!r[kSetFirst]) putU16(d, CDPABDEFINITION_FIRSTLINELEFT, left);
      if (!r[kSetLeftForm]) {
        // Only the new values get the offset here. Setting kSetLeftForm makes step 6 run, and that
        // step copies it into the target.
        putU16(n, CDPABDEFINITION_LEFTOFFSET, left);
        orSecond(n, kLeftOffset);
        addSecond |= kLeftOffset;
        // The add and remove entries are what let steps 14 and 11 apply addSecond and
        // removeSecond; without them the gathered bits would be dropped.
        r[kSetLeftForm] = r[kSetAdd] = r[kSetRemove] = 1;
        removeSecond |= kLeftPercent | kLeftDefault;
      }
      // Step 8 copies this offset into the target. A first-line margin or form given by the caller
      // keeps this from running.
      if (!r[kSetFirstForm] && !r[kSetFirst]) {
        putU16(n, CDPABDEFINITION_FIRSTOFFSET, left);
        orSecond(n, kFirstOffset);
        addSecond |= kFirstOffset;
        r[kSetFirstForm] = r[kSetAdd] = r[kSetRemove] = 1;
        removeSecond |= kFirstPercent | kFirstDefault;
      }
    }
  } else if (r[kSetShiftLeft]) {
    addTo(d, CDPABDEFINITION_LEFTMARGIN, shiftLeftOffset);
    if (implied) {
      r[kSetRemove] = 1;
      // A margin that has been moved no longer counts as a default one.
      removeSecond |= kLeftDefault | kFirstDefault;
    }
  }

  /* 4. Right margin: 0 stands for the full width. */
  if (r[kSetRight]) {
    copy(CDPABDEFINITION_RIGHTMARGIN, CDPABDEFINITION_RIGHTMARGIN);
    if (implied && !r[kSetRightForm]) {
      r[kSetRightForm] = 1;
      const WORD right = u16(n, CDPABDEFINITION_RIGHTMARGIN);
      // A right margin of 0 becomes the percent form with 100, since an offset of 0 could not
      // express the full width. Another value, such as 9360, becomes an offset of 9360. Step 7
      // then copies the chosen form.
      if (right == 0) {
        putU16(n, CDPABDEFINITION_RIGHTPERCENT, 100);
        orSecond(n, kRightPercent);
        addSecond |= kRightPercent;
        removeSecond |= kRightOffset;
      } else {
        putU16(n, CDPABDEFINITION_RIGHTOFFSET, right);
        orSecond(n, kRightOffset);
        addSecond |= kRightOffset;
        removeSecond |= kRightPercent;
      }
      r[kSetAdd] = r[kSetRemove] = 1;
    }
  } else {
    if (r[kSetShiftRight]) addTo(d, CDPABDEFINITION_RIGHTMARGIN, shiftRightOffset);
    // The test looks at the target, so a paragraph that already holds some right form keeps it.
    if (implied && !r[kSetRightForm] && !(secondOf(d) & (kRightDefault | kRightPercent | kRightOffset))) {
      r[kSetAdd] = r[kSetRemove] = 1;
      addSecond |= kRightDefault | kRightPercent;
      removeSecond |= kRightOffset;
      putU16(n, CDPABDEFINITION_RIGHTPERCENT, 100);
    }
  }

  /* 5. First-line margin. */
  if (r[kSetFirst]) {
    copy(CDPABDEFINITION_FIRSTLINELEFT, CDPABDEFINITION_FIRSTLINELEFT);
    if (implied) {
      const WORD first = u16(n, CDPABDEFINITION_FIRSTLINELEFT);
      if (!r[kSetLeft] && !r[kSetFirstForm]) putU16(d, CDPABDEFINITION_LEFTMARGIN, first);
      if (!r[kSetFirstForm]) {
        r[kSetFirstForm] = 1;
        putU16(n, CDPABDEFINITION_FIRSTOFFSET, first);
        orSecond(n, kFirstOffset);
        addSecond |= kFirstOffset;
        r[kSetAdd] = r[kSetRemove] = 1;
        removeSecond |= kFirstPercent | kFirstDefault;
      }
    }
  } else if (r[kSetShiftLeft]) {
    // The same amount as for the left margin in step 3, so a hanging first line keeps its
    // distance: left 1440 and first 1080 moved by 360 become 1800 and 1440, unless a clamp cuts
    // in.
    addTo(d, CDPABDEFINITION_FIRSTLINELEFT, shiftLeftOffset);
    if (implied) {
      r[kSetRemove] = 1;
      removeSecond |= kFirstDefault;
    }
  }

  /* 6. Left margin as an offset or a percent. */
  if (r[kSetLeftForm]) {
    // Setting the entry makes step 11 run for the default bits even when the caller asked for no
    // removals.
    r[kSetRemove] = 1;
    removeSecond |= kLeftDefault | kFirstDefault;
    if (secondOf(n) & kLeftOffset) {
      const WORD offset = u16(n, CDPABDEFINITION_LEFTOFFSET);
      putU16(d, CDPABDEFINITION_LEFTOFFSET, offset);
      needMargins = true;
      if (implied) {
        // The first line takes the same offset unless the caller gave it in either form. The entry
        // set here brings step 8 into play, which copies the value to the target.
        if (!r[kSetFirstForm] && !r[kSetFirst]) {
          r[kSetFirstForm] = 1;
          putU16(n, CDPABDEFINITION_FIRSTOFFSET, offset);
          orSecond(n, kFirstOffset);
          addSecond |= kFirstOffset;
          r[kSetAdd] = r[kSetRemove] = 1;
          removeSecond |= kFirstPercent | kLeftDefault | kFirstDefault;
        }
        // The plain twips fields mirror the form, but a margin given directly in twips has already
        // been copied and must not be overwritten.
        if (!r[kSetLeft]) putU16(d, CDPABDEFINITION_LEFTMARGIN, offset);
        if (!r[kSetFirst] && !r[kSetLeft]) putU16(d, CDPABDEFINITION_FIRSTLINELEFT, offset);
      }
    }
    if (secondOf(n) & kLeftPercent) {
      const WORD percent = u16(n, CDPABDEFINITION_LEFTPERCENT);
      putU16(d, CDPABDEFINITION_LEFTPERCENT, percent);
      needMargins = true;
      if (implied) {
        if (!r[kSetFirstForm] && !r[kSetFirst]) {
          r[kSetFirstForm] = 1;
          putU16(d, CDPABDEFINITION_FIRSTPERCENT, percent);
          putU16(n, CDPABDEFINITION_FIRSTPERCENT, percent);
          orSecond(n, kFirstPercent);
          addSecond |= kFirstPercent;
          r[kSetAdd] = r[kSetRemove] = 1;
          removeSecond |= kFirstOffset;
        }
        // Integer division drops the fraction: 12 percent is 12 * 12024 / 100 = 1442 twips. Even
        // the largest 16-bit percent keeps the product within a LONG.
        const WORD twips = ClampedMarginTwips(static_cast<double>(static_cast<LONG>(percent) * kPercentBase / 100));
        if (!r[kSetLeft]) putU16(d, CDPABDEFINITION_LEFTMARGIN, twips);
        if (!r[kSetFirst] && !r[kSetLeft]) putU16(d, CDPABDEFINITION_FIRSTLINELEFT, twips);
      }
    }
  } else if (r[kSetShiftLeft]) {
    r[kSetRemove] = 1;
    removeSecond |= kLeftDefault | kFirstDefault;
    // A form counts when either the target or the new values hold its bit. Step 14 has not run
    // yet, so the target alone may not show a form that is about to be added.
    const WORD forms = secondOf(d) | secondOf(n);
    // The two bases stand for nearly the same place, as 12 percent of 12024 is 1442 twips. With
    // the implied list indent, empty forms become 1800 twips and 15 percent.
    if (forms & kLeftOffset) shiftForm(d, CDPABDEFINITION_LEFTOFFSET, 1440, shiftLeftOffset, kLeftDefault, false);
    if (forms & kLeftPercent) shiftForm(d, CDPABDEFINITION_LEFTPERCENT, 12, shiftLeftPercent, kLeftDefault, true);
  }

  /* 7. Right margin as an offset or a percent. */
  if (r[kSetRightForm]) {
    // The bits are gathered from the new values each time, because a form recorded for an earlier
    // paragraph arrives with its entry set while addSecond starts afresh from flags2Add.
    if (secondOf(n) & kRightOffset) {
      copy(CDPABDEFINITION_RIGHTOFFSET, CDPABDEFINITION_RIGHTOFFSET);
      addSecond |= kRightOffset;
      removeSecond |= kRightPercent;
      r[kSetAdd] = r[kSetRemove] = 1;
      needMargins = true;
    }
    if (secondOf(n) & kRightPercent) {
      // A percent of 0 is taken as the full width. It is changed in the new values before the
      // copy, so the following paragraphs get 100 too, with or without the implied flag.
      if (u16(n, CDPABDEFINITION_RIGHTPERCENT) == 0) putU16(n, CDPABDEFINITION_RIGHTPERCENT, 100);
      copy(CDPABDEFINITION_RIGHTPERCENT, CDPABDEFINITION_RIGHTPERCENT);
      addSecond |= kRightPercent;
      removeSecond |= kRightOffset;
      r[kSetAdd] = r[kSetRemove] = 1;
      needMargins = true;
    }
  } else if (r[kSetShiftRight]) {
    const WORD forms = secondOf(d) | secondOf(n);
    // Unlike the left and first-line forms, these have no base to start from: a field at 0 is
    // moved from 0.
    if (forms & kRightOffset) addTo(d, CDPABDEFINITION_RIGHTOFFSET, shiftRightOffset);
    if (forms & kRightPercent) addPercent(d, CDPABDEFINITION_RIGHTPERCENT, shiftRightPercent);
  }

  /* 8. First-line margin as an offset or a percent. */
  if (r[kSetFirstForm]) {
    r[kSetRemove] = 1;
    removeSecond |= kFirstDefault;
    // This also picks up the first-line forms that steps 3, 5 and 6 recorded, so it has to run
    // after them.
    if (secondOf(n) & kFirstOffset) {
      copy(CDPABDEFINITION_FIRSTOFFSET, CDPABDEFINITION_FIRSTOFFSET);
      addSecond |= kFirstOffset;
      removeSecond |= kFirstPercent | kFirstDefault;
      r[kSetAdd] = 1;
      needMargins = true;
    }
    if (secondOf(n) & kFirstPercent) {
      copy(CDPABDEFINITION_FIRSTPERCENT, CDPABDEFINITION_FIRSTPERCENT);
      addSecond |= kFirstPercent;
      removeSecond |= kFirstOffset;
      r[kSetAdd] = 1;
      needMargins = true;
    }
  } else if (r[kSetShiftLeft]) {
    r[kSetRemove] = 1;
    removeSecond |= kFirstDefault;
    const WORD forms = secondOf(d) | secondOf(n);
    // Same bases and amounts as for the left forms in step 6, so that both move together.
    if (forms & kFirstOffset) shiftForm(d, CDPABDEFINITION_FIRSTOFFSET, 1440, shiftLeftOffset, kFirstDefault, false);
    if (forms & kFirstPercent) shiftForm(d, CDPABDEFINITION_FIRSTPERCENT, 12, shiftLeftPercent, kFirstDefault, true);
  }

  /* 9. Plain values. */
  if (r[kSetAbove]) copy(CDPABDEFINITION_SPACEBEFORE, CDPABDEFINITION_SPACEBEFORE);
  if (r[kSetBelow]) copy(CDPABDEFINITION_SPACEAFTER, CDPABDEFINITION_SPACEAFTER);
  if (r[kSetInterLine]) copy(CDPABDEFINITION_LINESPACING, CDPABDEFINITION_LINESPACING);
  if (r[kSetTabs]) {
    // The capped count is also what gets stored: a count of 25 is written as 20. Slots past the
    // count keep their old contents.
    const WORD count = u16(n, CDPABDEFINITION_TABS) < kTabSlots ? u16(n, CDPABDEFINITION_TABS) : kTabSlots;
    putU16(d, CDPABDEFINITION_TABS, count);
    for (WORD i = 0; i < count; ++i) copy(CDPABDEFINITION_TAB + 2u * i, CDPABDEFINITION_TAB + 2u * i);
    putU32(d, CDPABDEFINITION_TABTYPES, getU32(n, CDPABDEFINITION_TABTYPES));
  }
  // Runs after the tab list, so when both are set the interval takes the first slot and the count
  // of 0 marks it as such.
  if (r[kSetTabInterval]) {
    copy(CDPABDEFINITION_TAB, CDPABDEFINITION_TAB);
    putU16(d, CDPABDEFINITION_TABS, 0);
  }
  if (r[kSetJustify]) copy(CDPABDEFINITION_JUSTIFY, CDPABDEFINITION_JUSTIFY);
  // Replaces both flag words whole, so it must come before the list steps, the removals and the
  // additions, which edit the result. Placed after them it would wipe out their work.
  if (r[kSetFlags]) {
    copy(CDPABDEFINITION_FLAGS, CDPABDEFINITION_FLAGS);
    copy(CDPABDEFINITION_FLAGS2, CDPABDEFINITION_FLAGS2);
  }

  /* 10. Lists to end. */
  if (r[kSetListRemove]) {
    if ((listRemove & kListAny) && (u16(d, CDPABDEFINITION_FLAGS) & kListFlags)) clearList();
    // The flags are read again for each row. Once a list is cleared no further row can match,
    // because every row needs a bullet or a numbered flag.
    for (const ListKind& k : kKinds)
      if ((listRemove & k.bit) && isKind(u16(d, CDPABDEFINITION_FLAGS), secondOf(d), k)) clearList();
  }

  /* 11. Removals. */
  if (r[kSetRemove]) {
    putU16(d, CDPABDEFINITION_FLAGS, u16(d, CDPABDEFINITION_FLAGS) & ~flagsRemove);
    putU16(d, CDPABDEFINITION_FLAGS2, secondOf(d) & ~removeSecond);
    // The mask is 16 bits wide, so the upper half of the extension flags stays as it is.
    putU32(d, CDPABDEFINITION_EXTENSIONFLAGS, getU32(d, CDPABDEFINITION_EXTENSIONFLAGS) & ~DWORD{flags3Remove});
  }

  /* 12. The list to start. */
  if (r[kSetListSet]) {
    // Runs after step 10, so the list being started is not ended by the same update. Asking for
    // kListAny alone leaves existing styles in place.
    if (listSet & kListKinds) clearList();
    // The styles repeat secondHas of kKinds, so that a list started here is recognised by isKind.
    // Change the two tables together.
    static constexpr struct {
      DWORD bit;
      WORD flags;
      WORD second;
    } kStarts[] = {{0x002, kBullet, 0},      {0x004, kNumbered, 0},     {0x008, kBullet, 0x0002},
                   {0x010, kBullet, 0x0800}, {0x020, kBullet, 0x1000},  {0x040, kBullet, 0x2000},
                   {0x080, kNumbered, 0x1802}, {0x100, kNumbered, 0x1002}, {0x200, kNumbered, 0x1800},
                   {0x400, kNumbered, 0x0802}, {kListAny, kBullet, 0}};
    // One kind is started at most, the first that the mask holds: 0x00A starts 0x002 and ignores
    // 0x008. kListAny stands last, so it counts only when no kind was asked for, and then gives a
    // plain bullet.
    for (const auto& s : kStarts) {
      if (!(listSet & s.bit)) continue;
      putU16(d, CDPABDEFINITION_FLAGS, u16(d, CDPABDEFINITION_FLAGS) | s.flags);
      orSecond(d, s.second);
      break;
    }
  }

  // The length on entry, from before any growth. Steps 13 and 16 use it to tell whether the record
  // already reached the extension flags.
  const WORD length = u16(d, CD_WORD_LENGTH);
  /* 13. Definitions of a layer take the right margin from the layer. */
  if (extension) {
    orSecond(d, kExtensionPresent);
    putU32(d, CDPABDEFINITION_EXTENSION, 1);
    // A record that already reaches the end of the third piece keeps its own extension flags. For
    // a shorter one the bit makes the field non-zero, which leads step 16 to lengthen the record.
    if (length < CDPABDEFINITION_PIECE3_END)
      putU32(d, CDPABDEFINITION_EXTENSIONFLAGS, getU32(d, CDPABDEFINITION_EXTENSIONFLAGS) | kLayerUsesRightMargin);
    needExtensionFlags = true;
  }

  /* 14. Additions. */
  if (r[kSetAdd]) {
    putU16(d, CDPABDEFINITION_FLAGS, u16(d, CDPABDEFINITION_FLAGS) | flagsAdd);
    orSecond(d, addSecond);
    // With nothing to add the extension is left alone, so an update without these flags does not
    // lengthen the record on their account.
    if (flags3Add) {
      orSecond(d, kExtensionPresent);
      putU32(d, CDPABDEFINITION_EXTENSION, getU32(d, CDPABDEFINITION_EXTENSION) | kExtensionFlagsPresent);
      putU32(d, CDPABDEFINITION_EXTENSIONFLAGS, getU32(d, CDPABDEFINITION_EXTENSIONFLAGS) | flags3Add);
      needExtensionFlags = true;
    }
  }

  /* 15. The implied indent belongs to this paragraph only. */
  if (implied) {
    // Whether to indent depends on each paragraph's own list state. Left set, the entry would pass
    // for a shift asked for by the caller and move the next paragraphs too.
    r[kSetShiftLeft] = entryShiftLeft;
    r[kSetShiftLeftPercent] = entryShiftLeftPercent;
  }

  /* 16. The record grows to hold what it now needs. */
  WORD newLength = length;
  // Lengths grow here and are never cut. The fields could be written earlier whatever the length
  // was, because the host form has room for all of them; only now does the length take them in.
  if (needExtensionFlags && getU32(d, CDPABDEFINITION_EXTENSIONFLAGS) != 0 && length < CDPABDEFINITION_PIECE3_END) {
    newLength = CDPABDEFINITION_PIECE3_END;
    putU32(d, CDPABDEFINITION_EXTENSION, getU32(d, CDPABDEFINITION_EXTENSION) | kExtensionFlagsPresent);
    orSecond(d, kExtensionPresent);
  } else if (needMargins && length < CDPABDEFINITION_PIECE1_END) {
    // The offset and percent fields lie past the end of a shorter record, so without this the
    // margin forms set above would not count as part of it.
    newLength = CDPABDEFINITION_PIECE1_END;
  }
  putU16(d, CD_WORD_LENGTH, newLength);
  // A record that ends before the extension flags must not announce them. The bits can come from
  // flag words copied whole in step 9, so they are cleared here, after every step that could set
  // them.
  if (newLength < CDPABDEFINITION_PIECE3_END) {
    putU32(d, CDPABDEFINITION_EXTENSION, getU32(d, CDPABDEFINITION_EXTENSION) & ~kExtensionFlagsPresent);
    putU16(d, CDPABDEFINITION_FLAGS2, secondOf(d) & ~kExtensionPresent);
  }
}
