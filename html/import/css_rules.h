/*
 * The CSS rule model that the HTML import and the renderer share: a rule
 * set of three sorted rule lists (by id, by class, other), rules with their
 * selector chains and declaration texts, and the conditions of a compound.
 *
 * Plain objects made with new and deleted with delete; only the cached
 * property lists come from the HTML cleaner's allocator (CreateProps,
 * FreeStyleProps). A filed rule belongs to its rule set.
 *
 * Limits, so that a hostile style sheet costs bounded time and memory: a
 * rule set holds at most CSS_RULES_MAX rules (AddRule refuses more and says
 * so), a declaration text at most CSS_STYLESTR_MAX characters, a chain at
 * most CSS_COMPOUNDS_MAX compounds (the parser refuses longer selectors),
 * and a descendant step matches against the nearest matching ancestor only,
 * so a match costs depth times compounds.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct _node;
struct _styleprop;

#define CSS_RULES_MAX 4096      /* rules of one rule set */
#define CSS_STYLESTR_MAX 65534  /* characters of one rule's declaration text */
#define CSS_BLOCK_MAX 4096      /* characters of one declaration block */
#define CSS_COMPOUNDS_MAX 32    /* compounds of one selector chain */

/* Kinds of _attribmatch. */
#define CSS_MATCH_PRESENT 1  /* [name] */
#define CSS_MATCH_EQUALS 2   /* [name=value]; an id selector */
#define CSS_MATCH_WORD 3     /* [name~=value]; a class selector */
#define CSS_MATCH_PREFIX 4   /* [name|=value] */
#define CSS_MATCH_BEFORE 5   /* the "before" pseudo-element */
#define CSS_MATCH_AFTER 6    /* the "after" pseudo-element */

/* _selector::flags: how next relates to the node. */
#define CSS_NEXT_PARENT 0x0001   /* next must match the parent */
#define CSS_NEXT_ANCESTOR 0x0002 /* next must match some ancestor */

/* One attribute condition or pseudo-element marker. */
struct _attribmatch {
  char* name = nullptr;  /* new[]; never NULL once added */
  char* value = nullptr; /* new[]; NULL for kinds 1, 5 and 6 */
  WORD kind = 0;
  _attribmatch* next = nullptr;
};

/* One compound selector; next leads to the compound an ancestor must match. */
struct _selector {
  /* element: a copy when given and non-empty, else the shared empty text. */
  explicit _selector(const char* element = nullptr, WORD flags = 0);
  ~_selector(); /* frees its own texts and conditions; does not follow next */
  _selector(const _selector&) = delete;
  _selector& operator=(const _selector&) = delete;

  /* 1 when added, 0 when refused (empty name, kind 3 or 4 without a value,
   * kind outside 1 to 6, no memory). Kinds 1 to 4 go to the front of
   * attribs, 5 and 6 to the front of pseudos. */
  int AddAttribMatch(const char* name, const char* value, WORD kind);
  /* 1 when both chains are alike compound by compound. */
  int MatchExactly(const _selector* other, int ignorePseudo) const;
  /* 1 when the chain matches the node. noId / noClass make a compound with
   * a condition of that name fail; pseudo asks for pseudo-element rules. */
  int MatchSelector(const _node* node, int noId, int noClass, WORD pseudo) const;

  const char* element;  /* the shared empty text when none */
  WORD flags;
  _attribmatch* attribs = nullptr; /* newest first */
  _attribmatch* pseudos = nullptr; /* newest first */
  _selector* next = nullptr;
};

/* One rule: a selector chain (subject first) and its declaration text. */
struct _CSSRules {
  _CSSRules() = default;
  ~_CSSRules(); /* the whole chain, the text, the cached properties; not next */
  _CSSRules(const _CSSRules&) = delete;
  _CSSRules& operator=(const _CSSRules&) = delete;

  /* Puts a compound for the element (with a class condition when a class is
   * given) in front of the chain; nothing when both are empty. */
  void AddSelector(const char* element, const char* className, WORD flags);
  /* Replaces the text with the first length bytes; nothing for NULL, 0 or
   * more than CSS_BLOCK_MAX. */
  void AddStylestr(const char* text, WORD length);
  /* Appends the bytes as further declarations ("; " between them, or one
   * blank when the text already ends in ';'; same limits); 0 when appended, 1 when
   * the block was refused, 2 when it would take the text past
   * CSS_STYLESTR_MAX (the text is kept as it was). */
  int AppendStylestr(const char* text, WORD length);
  /* The parsed declarations, made from stylestr on first use; NULL without. */
  _styleprop* Props();
  /* 1 when the rule applies to the node. */
  int MatchCSSRules(const _node* node, int noId, int noClass, WORD pseudo) const;

  _selector* selector = nullptr;
  _styleprop* styleprops = nullptr; /* cleaner allocation */
  char* stylestr = nullptr;         /* new[] */
  /* A named paragraph style of the renderer. */
  WORD pabid = 0;
  DWORD fontid = 0; /* FONTID: face, attributes, colour, size from the low byte up */
  DWORD rgbcolor = 0;
  _CSSRules* next = nullptr;
  LONG named_style = 0; /* made by the renderer from a CDSTYLENAME record */
};

/* One rule set. */
struct _CSSSRuleHeader {
  _CSSSRuleHeader() = default;
  ~_CSSSRuleHeader(); /* deletes every rule of the three lists */
  _CSSSRuleHeader(const _CSSSRuleHeader&) = delete;
  _CSSSRuleHeader& operator=(const _CSSSRuleHeader&) = delete;

  /* Files the rule by the first condition of its first selector. Filing
   * takes ownership, except of a rule without a first selector, which the
   * caller keeps. When the set is full the rule is deleted and counted in
   * dropped. */
  void AddRule(_CSSRules* rule);
  void AddRuleToIDs(_CSSRules* rule);
  void AddRuleToClasses(_CSSRules* rule);
  void AddRuleToOther(_CSSRules* rule);
  /* The filed rule whose first selector equals the given one, or NULL. */
  _CSSRules* FindMatchingCSSRule(const _selector* selector, int ignorePseudo) const;
  /* 1 when no further rule is filed (CSS_RULES_MAX reached). */
  int Full() const { return count >= CSS_RULES_MAX; }

  _CSSRules* ids = nullptr;     /* by id value, byte order */
  _CSSRules* classes = nullptr; /* by class name, byte order */
  _CSSRules* others = nullptr;  /* by element name ignoring case */
  DWORD count = 0;              /* rules on the three lists */
  DWORD dropped = 0;            /* rules deleted because the set was full */
};

/* Parses declaration text with the cleaner's CreateProps and cuts the
 * blanks that end a value (" color: red " gives "red"). */
_styleprop* CreateTrimmedProps(const char* text);

/* The class condition's value of the rule's first selector, or NULL. */
const char* CSSRuleClass(const _CSSRules* rule);
/* The element name of the rule's first selector ("" when none). */
const char* CSSRuleElement(const _CSSRules* rule);
