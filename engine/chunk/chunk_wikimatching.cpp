/*
 * Wiki matching of a chunk: keeps the wiki links of the target, written as
 * delimited text such as ((Page)), ((Page|shown)), ((Page#part)) or
 * ((tag:Page)), in step with the documents of the link database. Four
 * stages, each made of the chunk's own operations:
 *   1. the hotspots and links an earlier run made turn back into text;
 *   2. every delimited text gets a run of its own;
 *   3. the record engine converts them into links (operation 2816);
 *   4. a text that found no document becomes a hotspot composing one.
 *
 * A stage ends at its first failed operation; the first failure is the
 * call's answer, after the item's settings are put back and the item is
 * committed. The compose formula is built from document text, so every
 * string in it is escaped.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/records/operation_codes.h"
#include "engine/rtitem/link_matching.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/selection.h"
#include "platform/addin.h"
#include "platform/nif.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kWikiClass = "WikiLink";
constexpr const char* kWikiFont = "-Underline Black";
constexpr size_t kTagMax = 31;
constexpr size_t kFormMax = 255;
constexpr WORD kTextRead = 1024;
/* A stage step's answer: go on to the next target. */
constexpr long kNext = -1;
/* The longest text an operation's u16 length can carry. */
constexpr size_t kLengthMax = 0xFFFF;

/* Link classes that stage 1 turns back without a tag: "WikiLink" alone or
 * with one of these after it. */
constexpr const char* kLinkKinds[] = {"", "google", "http", "https", "tarvo", "file", "attach"};

bool equalsNoCase(const std::string& text, const std::string& other) {
  return strcasecmp(text.c_str(), other.c_str()) == 0;
}

/* A formula string literal: '"' and '\' are escaped, so document text
 * cannot end the literal and add formula code. */
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

/* The delimited text of a hotspot or link made by an earlier run. */
std::string delimitedText(const std::string& open, const std::string& close, const std::string& tag, bool tagged,
                          const std::string& title, const std::string& shown) {
  std::string text = open;
  if (tagged) text += tag + ":";
  if (!title.empty() && title != shown) {
    text += title;
    const std::string page = title.substr(0, title.find('#'));
    if (!page.empty() && page != shown) text += "|" + shown;
  } else {
    text += shown;
  }
  return text + close;
}

/* The parts of a delimited text's inner text (after the opening pair and
 * tag, before the closing pair). */
struct WikiLinkParts {
  std::string link;     /* the title with its anchor */
  std::string title;    /* without the anchor */
  std::string display;  /* the text shown */
};

WikiLinkParts splitLink(const std::string& inner, char closing) {
  WikiLinkParts parts;
  size_t anchor = 0;
  size_t pipe = std::string::npos;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '|') {
      pipe = i;
      break;
    }
    if (inner[i] == '#') anchor = i;
  }
  parts.link = inner.substr(0, pipe);
  parts.title = anchor > 0 ? parts.link.substr(0, anchor) : parts.link;
  if (pipe != std::string::npos) {
    parts.display = inner.substr(pipe + 1);
    while (parts.display.size() > 1 && parts.display.back() == closing) parts.display.pop_back();
  } else {
    parts.display = parts.title;
  }
  return parts;
}

/* A definition level's match text between a delimiter it does not hold. */
std::string quoted(const std::string& text) {
  const char delimiter = text.find('\'') == std::string::npos  ? '\''
                         : text.find('"') == std::string::npos ? '"'
                                                               : '|';
  return std::string(1, delimiter) + text + delimiter;
}

/* The status an operation left on the chunk; a refused write without one
 * still ends its stage. */
STATUS failureOf(const OmbryRTChunk* chunk) { return chunk->status != NOERROR ? chunk->status : ERR_GENERAL; }

}  // namespace

WORD OmbryRTChunk::WikiMatching(const char* server, const char* path, const char* view, const char* reference,
                                const char* result, const char* properties) {
  if (session == nullptr || session->internal == nullptr || internal == nullptr || item == nullptr)
    return ERR_NOT_FOUND;
  LSXLsiSession* const ses = session;
  _internal_SESS* const s = ses->internal;

  // 1. The arguments.
  const char* missing = nullptr;
  if (path == nullptr || path[0] == '\0') {
    missing = "TARVO: WikiMatching method passed an invalid database filepath.";
  } else if (view == nullptr || view[0] == '\0') {
    missing = "TARVO: WikiMatching method passed an invalid view name.";
  } else if (reference == nullptr || reference[0] == '\0') {
    missing = "TARVO: WikiMatching missing reference fieldname.";
  }
  if (missing != nullptr) {
    PostSessionMessage(ses, "%s", missing);
    s->link_cache_time = 0;
    return ENGERR_GENERAL;
  }
  if (result != nullptr && result[0] == '\0') result = nullptr;
  const std::string serverText = server != nullptr ? server : "";

  // 2. The operation's property string, for the whole call.
  if (s->link_properties != nullptr) OmbryDeallocatePtr(ses, s->link_properties);
  s->link_properties = nullptr;
  if (properties != nullptr && properties[0] != '\0') {
    s->link_properties = OmbryAllocatePtrAndCopy(ses, __LINE__, __FILE__, properties, 0);
    if (s->link_properties == nullptr) return ERR_MEMORY;
  }
  auto releaseProperties = [&]() {
    if (s->link_properties != nullptr) OmbryDeallocatePtr(ses, s->link_properties);
    s->link_properties = nullptr;
  };

  // 3. The options.
  char value[QX_PROPERTY_VALUE_MAX + 1];
  auto option = [&](const char* name) {
    return s->link_properties != nullptr && ExtractProperty(s->link_properties, name, value) == 1;
  };
  std::string tag;
  if (option("Tag=") && value[0] != '\0' && strlen(value) <= kTagMax) {
    tag = value;
    if (tag.back() == ':') tag.pop_back();
  }
  const bool tagged = !tag.empty();
  std::string open = "((", close = "))";
  if (option("WikiDelimiters=") && strlen(value) == 4) {
    open.assign(value, 2);
    close.assign(value + 2, 2);
  }
  const bool oneWayOnly = option("OneWayOnly=") && strcasecmp(value, "yes") == 0;
  const bool resolve = !option("ResolveTags=") || strcasecmp(value, "yes") == 0;
  std::string form;
  if (option("Form=") && value[0] != '\0') form.assign(value, strnlen(value, kFormMax));

  // 4. The link database; a server beginning with '@' is the local one.
  CloseLinkDatabase(s);
  STATUS st = OpenDB(ses, serverText[0] == '@' ? "" : serverText.c_str(), path, &s->link_db);
  if (st != NOERROR) {
    s->link_db = NULLHANDLE;
    status = (WORD)st;
    s->link_cache_time = 0;
    releaseProperties();
    return (WORD)st;
  }

  // 5. The view's identity, which the conversion writes into the links.
  if (result == nullptr) {
    st = NSFDbReplicaInfoGet(s->link_db, &s->link_db_replica);
    NOTEID viewId = 0;
    if (st == NOERROR) st = NIFFindDesignNoteExt(s->link_db, view, NOTE_CLASS_VIEW, QX_VIEW_PATTERN, &viewId, 0);
    if (st == NOERROR) st = NSFDbGetNoteInfo(s->link_db, viewId, &s->link_view_oid, nullptr, nullptr);
    if (st != NOERROR) {
      CloseLinkDatabase(s);
      status = (WORD)st;
      DeleteLinkCache(s);
      releaseProperties();
      return (WORD)st;
    }
  }

  // 6. Settings of the stages.
  status = NOERROR;
  const SWORD savedCacheRecords = item->CacheRecords;
  const SWORD savedAutoMerge = item->AutoMergeText;
  const WORD savedWildcards = TextWildcards;
  item->CacheRecords = 1;
  item->AutoMergeText = 0;
  STATUS failed = NOERROR;
  auto fail = [&](STATUS stageStatus) {
    if (failed == NOERROR) failed = stageStatus;
    return stageStatus;
  };

  // Runs one stage loop over a sub-chunk. step answers kNext to move to
  // the next target, 0 when the target went away (the same number now
  // names the next), or a failure. A loop never runs much more often than
  // there were targets, so an edit that leaves its target in place cannot
  // hold it.
  auto eachTarget = [&](const std::string& definition, const char* countType, auto step) -> STATUS {
    OmbryRTChunk* sub = DefineSubChunk(definition.c_str());
    if (sub == nullptr) return ERR_MEMORY;
    const int count = GetCount(countType);
    const int rounds = 2 * (count > 0 ? count : 0) + 2;
    STATUS stage = NOERROR;
    for (int round = 0; stage == NOERROR && sub->Exists(); ++round) {
      if (round >= rounds) {
        AddInLogMessageText("%s: WikiMatching left '%s' after %d rounds: an edit did not take", ERR_GENERAL,
                            ProductLabel(ses), definition.c_str(), round);
        stage = ERR_GENERAL;
        break;
      }
      const long stepped = step(sub);
      if (stepped == kNext) {
        sub->GetNextTarget();
      } else if (stepped != NOERROR) {
        stage = (STATUS)stepped;
      }
    }
    delete sub;
    return stage;
  };

  // 7. Stage 1: wiki hotspots and links back to delimited text.
  auto turnBack = [&](const char* scope, bool links) {
    return [&, scope, links](OmbryRTChunk* sub) -> long {
      const char* read = sub->GetHTMLValue("Class", scope);
      const std::string className = read != nullptr ? read : "";
      if (sub->status != NOERROR) return sub->status;
      bool wiki = false;
      if (tagged) {
        wiki = equalsNoCase(className, kWikiClass + tag);
      } else if (links) {
        for (const char* kind : kLinkKinds) wiki = wiki || equalsNoCase(className, std::string(kWikiClass) + kind);
      } else {
        wiki = equalsNoCase(className, kWikiClass);
      }
      if (!wiki) return kNext;
      sub->GetPropertyText("Text", ses->message1, kTextRead);
      if (sub->status != NOERROR) return sub->status;
      const std::string shown = ses->message1;
      read = sub->GetHTMLValue("Title", scope);
      const std::string title = read != nullptr ? read : "";
      if (sub->status != NOERROR) return sub->status;
      const std::string text = delimitedText(open, close, tag, tagged, title, shown);
      if (text.size() > kLengthMax) return ERR_TOO_BIG;
      if (sub->SetPropertyText("Text", text.c_str(), (WORD)text.size()) != 1) return failureOf(sub);
      const WORD removed = links ? sub->RemoveLinks(1) : sub->RemoveHotspots();
      return removed;
    };
  };
  if (!oneWayOnly) {
    fail(eachTarget("ActionHotspot 1", "ActionHotspot", turnBack("ActionFormula", false)));
    fail(eachTarget("HyperLink 1", "HyperLink", turnBack("Hyperlink", true)));
  }

  // 8. Stage 2: every delimited text in a run of its own.
  TextWildcards = 1;
  const std::string pattern = open + "*" + close;
  const char* const savedFont = item->HighlightFont;
  item->HighlightFont = kWikiFont;
  fail(HighlightText(pattern.c_str(), 5));
  item->HighlightFont = savedFont;

  // 9. Stage 3: the conversion into links.
  bool compose = false;
  if (oneWayOnly || resolve) {
    const STATUS converted = (STATUS)AlterRichText(QX_OP_WIKI_MATCHING, QX_OP_WIKI_MATCHING, 0, 0, 0,
                                                   const_cast<char*>(view), tagged ? tag.data() : nullptr, nullptr,
                                                   nullptr);
    fail(converted);
    // Without a conversion every title would look unresolved.
    compose = !oneWayOnly && converted == NOERROR;
  }

  // 10. Stage 4: compose hotspots for the titles without a document.
  if (compose) {
    if (form.empty()) form = tag;
    if (form.empty() && item->note != NULLHANDLE) {
      char formItem[kFormMax + 1] = {};
      NSFItemGetText(item->note, "Form", formItem, sizeof formItem);
      form = formItem;
    }
    if (form.empty()) form = "Document";
    const std::string database =
        serverText[0] == '@' ? serverText : literal(serverText) + ":" + literal(path);

    auto toCompose = [&](OmbryRTChunk* sub) -> long {
      if (sub->GetPropertyNumber("InsideHotspot") != 0) return kNext;
      sub->GetPropertyText("Text", ses->message2, kTextRead);
      const std::string text = ses->message2;
      if (text.size() < open.size() + close.size() || text.compare(0, open.size(), open) != 0 ||
          text.compare(text.size() - close.size(), close.size(), close) != 0)
        return kNext;
      size_t start = open.size();
      if (tagged) {
        if (strncasecmp(text.c_str() + start, tag.c_str(), tag.size()) != 0 || text[start + tag.size()] != ':')
          return kNext;
        start += tag.size() + 1;
      }
      if (start > text.size() - close.size()) return kNext;
      const WikiLinkParts parts = splitLink(text.substr(start, text.size() - close.size() - start), close[0]);
      if (parts.link.find('\'') != std::string::npos || tag.find('\'') != std::string::npos) {
        // The hotspot's property text cannot carry the quote.
        AddInLogMessageText("%s: WikiMatching leaves '%s' as text: its title holds a quote", NOERROR, ProductLabel(ses),
                            text.c_str());
        return kNext;
      }
      const std::string formula = "@Command([Compose]; " + database + "; " + literal(form) +
                                  "); @Command([EditGoToField]; \"Subject\"); @Command([EditInsertText]; " +
                                  literal(parts.title) + ");";
      const std::string hotspot = std::string("HotspotHTMLClass='") + kWikiClass + tag + "' HotspotHTMLTitle='" +
                                  parts.link + "'";
      if (formula.size() > kLengthMax || parts.display.size() > kLengthMax) return ERR_TOO_BIG;
      const WORD added = sub->AppendHotspot("FORMULA ACTION", formula.c_str(), (WORD)formula.size(), hotspot.c_str(),
                                            parts.display.c_str(), (WORD)parts.display.size());
      if (added != NOERROR) return added;
      if (sub->SetPropertyText("Text", "", 0) != 1) return failureOf(sub);
      return NOERROR;
    };
    fail(eachTarget("Text Starts " + quoted(open) + " 1", "Text", toCompose));
  }

  // 11. The settings back; the item committed in every case.
  item->AutoMergeText = savedAutoMerge;
  TextWildcards = savedWildcards;
  item->Commit();
  if (failed == NOERROR && item->status != NOERROR) failed = item->status;
  item->CacheRecords = savedCacheRecords;
  CloseLinkDatabase(s);
  releaseProperties();
  return (WORD)failed;
}
