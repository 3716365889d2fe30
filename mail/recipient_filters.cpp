/*
 * Recipient filters and the message-store domain test.
 *
 * Both walk the recipient items of a message as text lists, entry by
 * entry (each read up to 256 characters). The filter answers whether the
 * message is processed at all; the message-store test classifies the
 * recipients as internal (a message-store domain, a platform address or a
 * hierarchical name) or external, and its mix sensitivity decides how soon
 * an external recipient settles the answer.
 */
#include "mail/recipient_filters.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/formula.h"
#include "platform/mail.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "platform/osenv.h"
#include "platform/osmem.h"

namespace {

using qxbytes::getF64;
using qxbytes::getU16;

// Reads a message's recipients and answers yes or no: whether it passes the configured filter, and
// whether it goes to message-store domains. Both tests hand a callback to walk_entries, which
// stops at the first 0 or 1; if the callback never decides, the test applies its own closing rule.
// The store test gathers internal and external flags across all items, and group lookups raise the
// same flags. The flags are only ever raised, so the order in which items are walked affects the
// answer. A separate routine evaluates a formula on the note to tell whether it is being edited.
constexpr WORD kEntryChars = 256;
constexpr WORD kDomainChars = 32;
/* Nested groups are followed this deep; a group that names itself, or a
 * ring of groups, ends there rather than exhausting the stack. */
constexpr int kGroupDepthMax = 8;

const char* const kFilterItems[] = {"SendTo",      "CopyTo",      "BlindCopyTo",
                                    "EnterSendTo", "EnterCopyTo", "EnterBlindCopyTo"};
// The order is part of the logic: IncludesMessageStoreDomain takes indexes 0 and 1 as send-to, 2
// and 3 as copy and 4 and 5 as blind copy.
const char* const kStoreItems[] = {"SendTo", "EnterSendTo", "CopyTo", "EnterCopyTo", "BlindCopyTo", "EnterBlindCopyTo"};

bool begins_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }
bool begins_with_nocase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

bool contains_nocase(const char* text, const char* part) {
  const size_t n = strlen(part);
  // An empty part counts as found in any text, so callers rule out blank settings first.
  if (n == 0) return true;
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, part, n) == 0) return true;
  return false;
}

bool ends_with_nocase(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

/* Every entry of every item of the list, in order; visit returns 1 or 0 to
 * decide, -1 to go on. Returns the decision, or -1 when none came. */
template <typename Visit>
int walk_entries(NOTEHANDLE note, const char* const* items, int itemCount, Visit visit) {
  char entry[kEntryChars + 1];
  for (int index = 0; index < itemCount; ++index) {
    const WORD count = NSFItemGetTextListEntries(note, items[index]);
    for (WORD e = 0; e < count; ++e) {
      // Cleared for each entry, so that a read that stores nothing does not show the previous
      // entry again.
      entry[0] = '\0';
      NSFItemGetTextListEntry(note, items[index], e, entry, sizeof entry);
      const int decision = visit(index, e, count, entry);
      if (decision >= 0) return decision;
    }
  }
  return -1;
}

/* The domain part of an entry as the address parser gives it (at most 32
 * characters). */
std::string entry_domain(const char* entry) {
  char domain[kDomainChars + 1];
  MailParseMailAddress(entry, MAXWORD, nullptr, 0, domain, sizeof domain);
  return domain;
}

// Drops closing brackets, quotes and blanks left over from an address, so "acme.com>" becomes
// "acme.com". It stops at three characters, however the text ends.
std::string trim_domain_end(std::string domain) {
  while (domain.size() > 3 && strchr(">\" '", domain.back()) != nullptr) domain.pop_back();
  return domain;
}

/* Text of the platform set in lower case, every script's letters. */
std::string lower_lmbcs(const std::string& text) {
  if (text.empty()) return text;
  char out[4 * 64 + 16];
  const WORD n = OSTranslate(OS_TRANSLATE_UPPER_TO_LOWER, text.data(), (WORD)text.size(), out, sizeof out);
  // The returned byte count sets the length; no closing NUL is relied on.
  return std::string(out, n);
}

/* Characters (not bytes) after the last '.' of a domain in the platform
 * set. */
size_t characters_after_last_dot(const std::string& domain) {
  const size_t dot = domain.rfind('.');
  if (dot == std::string::npos) return 0;
  const std::string tail = domain.substr(dot + 1);
  char utf8[4 * 64 + 16];
  const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, tail.data(), (WORD)tail.size(), utf8, sizeof utf8);
  size_t count = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: a tail of two
  // Cyrillic letters is four bytes but counts as 2.
  for (WORD i = 0; i < n; ++i)
    if (((unsigned char)utf8[i] & 0xC0) != 0x80) ++count;
  return count;
}

/* The settings' domains and the recipients' are both text of the platform
 * set: compared by character, without regard to case. */
bool domain_in_filter(const PreloadContext* preload, const char* entry) {
  const std::string domain = lower_lmbcs(trim_domain_end(entry_domain(entry)));
  // An entry without a domain never matches, not even a blank filter setting.
  if (domain.empty()) return false;
  for (WORD i = 0; i < preload->filter_domain_count && i < QX_FILTER_DOMAIN_MAX; ++i)
    if (domain == lower_lmbcs(preload->filter_domain[i])) return true;
  return false;
}

/* The domain rule: an address whose part after the at sign has a '.' is
 * internal when that part holds a message-store domain, else external; an
 * at sign without a '.' after it (a platform domain) is internal. */
void classify_address(const PreloadContext* preload, const char* address, int* internal, int* external) {
  const char* at = strrchr(address, '@');
  if (at == nullptr) return;
  if (strchr(at + 1, '.') == nullptr) {
    *internal = 1;
    return;
  }
  for (WORD i = 0; i < preload->message_store_domain_count && i < QX_MSGSTORE_DOMAIN_MAX; ++i) {
    // The setting may stand anywhere in the domain, so "acme.com" also covers "mail.acme.com".
    // Blank settings are skipped, as they would match every address.
    if (preload->message_store_domain[i][0] != '\0' && contains_nocase(at + 1, preload->message_store_domain[i])) {
      *internal = 1;
      return;
    }
  }
  *external = 1;
}

// The lookup takes its lists as strings laid end to end, each with its own NUL, so the NUL must be
// part of the string's length.
std::string packed(const char* text) { return std::string(text) + '\0'; }

// Looks the name up in the directory and raises the flags from each Person or Group found. Members
// that are themselves plain names are looked up by recursion when nested groups are allowed. The
// named group has depth 0 and calls stop at depth 8, so at most eight levels below it are read.
STATUS check_group(MessageContext* context, const char* name, int* internal, int* external, int depth) {
  const PreloadContext* preload = context->preload;
  const std::string nameSpaces = packed("$Users");
  const std::string names = packed(name);
  // This order fixes the item numbers used below: 0 is Form, 1 is FullName, 2 is Members.
  const std::string items = std::string("Form") + '\0' + "FullName" + '\0' + "Members" + '\0';
  DHANDLE buffer = NULLHANDLE;
  STATUS status = NAMELookup2(nullptr, 0, 1, nameSpaces.data(), 1, names.data(), 3, items.data(), &buffer);
  if (status != NOERROR) return status;
  const void* lookup = OSLockObject(buffer);
  if (lookup != nullptr) {
    WORD matches = 0;
    const void* nameBlock = NAMELocateNextName2(lookup, nullptr, &matches);
    const void* match = nameBlock ? NAMELocateNextMatch2(lookup, nameBlock, nullptr) : nullptr;
    for (; match != nullptr; match = NAMELocateNextMatch2(lookup, nameBlock, match)) {
      char form[kEntryChars + 1];
      NAMEGetTextItem2(match, 0, 0, form, sizeof form);
      if (strlen(form) <= 4) continue;
      // Seven characters take in the NUL, so only the exact form name matches, not one that merely
      // begins with "Person".
      if (strncmp(form, "Person", 7) == 0) {
        char fullName[kEntryChars + 1];
        if (NAMEGetTextItem2(match, 1, 0, fullName, sizeof fullName) != NOERROR) continue;
        // A hierarchical name is internal without further tests. Otherwise an at sign must come
        // after the first character for the name to count as an address.
        if (begins_with_nocase(fullName, "CN="))
          *internal = 1;
        else if (fullName[0] != '\0' && strchr(fullName + 1, '@') != nullptr)
          classify_address(preload, fullName, internal, external);
      } else if (strncmp(form, "Group", 7) == 0) {
        char member[kEntryChars + 1];
        // Once both flags are up, further members can't change the result. This also ends the
        // outer loops of a recursion early.
        for (WORD v = 0; !(*internal && *external); ++v) {
          // Reading past the last value gives an error, which is how the member list ends.
          if (NAMEGetTextItem2(match, 2, v, member, sizeof member) != NOERROR) break;
          char* at = strchr(member, '@');
          if (begins_with(member, "CN=") && at != nullptr) *at = '\0';
          if (member[0] == '\0') continue;
          at = strrchr(member, '@');
          if (at != nullptr && strchr(at + 1, '.') == nullptr) *at = '\0';
          if (begins_with(member, "CN="))
            *internal = 1;
          else if (strchr(member + 1, '@') != nullptr)
            classify_address(preload, member, internal, external);
          else if (preload->allow_nested_groups == 1 && depth < kGroupDepthMax)
            check_group(context, member, internal, external, depth + 1);
        }
      }
    }
    // Unlocked before it is freed; the matches point into this buffer and are not used after this.
    OSUnlockObject(buffer);
  }
  OSMemFree(buffer);
  return status;
}

}  // namespace

// Judges by the ending alone: "acme.de" passes for its two-letter tail and "acme.com" by the list,
// while "acme.travel" gives 0. Trailing quotes and brackets are trimmed first.
int looks_like_internet_domain(const char* text) {
  const std::string domain = trim_domain_end(text ? text : "");
  const size_t n = domain.size();
  if (domain.find('.') == std::string::npos || n <= 2) return 0;
  if (characters_after_last_dot(domain) == 2) return 1;  // a two-letter top-level domain, in any script
  // The length tests demand at least one character before the suffix, so a bare ".com" does not
  // pass.
  if (n > 4) {
    for (const char* suffix : {".com", ".net", ".org", ".gov", ".mil", ".biz"})
      if (ends_with_nocase(domain, suffix)) return 1;
  }
  if (n >= 6 && (ends_with_nocase(domain, ".info") || ends_with_nocase(domain, ".mobi"))) return 1;
  return 0;
}

// Returns 1 to process the message. Mode 0 accepts everything; modes 1 to 4 and 6 need one
// matching entry; modes 5 and 7 reject on one. Modes 6 and 7 read only the send-to items.
int IncludesActionableAddress(MessageContext* context, NOTEHANDLE note, SWORD filterMode) {
  if (filterMode == 0) return 1;
  char filterNames[256] = "";
  // Without names to look for, modes 4 and 5 let every message through. An empty text must not
  // reach contains_nocase, which would find it in each entry and make mode 5 reject.
  if (filterMode == 4 || filterMode == 5) {
    if (!MyGetEnvironmentString("QUILFilterNames", filterNames, sizeof filterNames - 1) || filterNames[0] == '\0')
      return 1;
  }
  const PreloadContext* preload = context ? context->preload : nullptr;
  // With no settings there is no domain list: the excluding mode 7 has nothing to reject, the
  // including mode 6 nothing to accept.
  if ((filterMode == 6 || filterMode == 7) && preload == nullptr) return filterMode == 7 ? 1 : 0;
  const bool sendToOnly = filterMode == 6 || filterMode == 7;
  const char* const sendToItems[] = {"SendTo", "EnterSendTo"};
  const int decision =
      walk_entries(note, sendToOnly ? sendToItems : kFilterItems, sendToOnly ? 2 : 6,
                   [&](int, WORD, WORD, const char* entry) -> int {
                     switch (filterMode) {
                       case 1:
                       case 3:
                         return looks_like_internet_domain(entry_domain(entry).c_str()) ? 1 : -1;
                       case 2:
                         return (strchr(entry, '@') != nullptr && strchr(entry, '.') != nullptr) ? 1 : -1;
                       case 4:
                         return contains_nocase(entry, filterNames) ? 1 : -1;
                       case 5:
                         return contains_nocase(entry, filterNames) ? 0 : -1;
                       case 6:
                         return domain_in_filter(preload, entry) ? 1 : -1;
                       case 7:
                         return domain_in_filter(preload, entry) ? 0 : -1;
                       default:
                         // Modes above 7 accept on the first entry, so a message without
                         // recipients still gets 0 below.
                         return filterMode > 7 ? 1 : -1;
                     }
                   });
  if (decision >= 0) return decision;
  // No entry decided: for the excluding modes that means nothing forbidden was found, for the
  // others that nothing wanted was.
  return (filterMode == 5 || filterMode == 7) ? 1 : 0;
}

// Returns 1 when the message counts as bound for the message store and reports the mix through
// kind, which may be null. Without settings or store domains it returns 1 at once and leaves kind
// as the caller set it.
int IncludesMessageStoreDomain(MessageContext* context, NOTEHANDLE note, SWORD* kind) {
  const PreloadContext* preload = context ? context->preload : nullptr;
  if (preload == nullptr || preload->message_store_domain_count == 0) return 1;
  SWORD found = QX_MSGSTORE_KIND_NONE;
  auto decide = [&found](SWORD kindFound, int answer) {
    found = kindFound;
    return answer;
  };
  // Kept across all six items, so an internal send-to entry and an external copy entry together
  // make a mix.
  int internal = 0, external = 0, unresolved = 0;
  const SWORD sensitivity = preload->message_store_mix_sensitivity;
  const int decision =
      walk_entries(note, kStoreItems, 6, [&](int index, WORD entryIndex, WORD count, const char* entry) -> int {
        if (begins_with(entry, "CN=")) {
          internal = 1;
        } else if (strchr(entry, '@') != nullptr) {
          classify_address(preload, entry, &internal, &external);
        } else if (preload->use_group_members) {
          CheckMessageStoreDomainsInGroup(context, entry, &internal, &external);
        } else {
          // A plain name that may be a group, noted only while group lookup is off. Next to an
          // external recipient it is treated as a possible internal one.
          unresolved = 1;
        }
        const bool sendTo = index <= 1;
        const bool both = internal && external;
        switch (sensitivity) {
          case 0:
            if (sendTo && both) return decide(QX_MSGSTORE_KIND_MIXED, 1);
            // Decides at the last SendTo entry: with two external recipients, entryIndex 1 gives 1
            // + 1 == 2 and the answer is 0, before any copy item is read.
            if (index == 0 && entryIndex + 1 == count && external && !internal) return decide(0, 0);
            break;
          case 1:
            // One external send-to recipient settles it with 0, even after an internal one; in the
            // copy items it takes both kinds to decide.
            if (sendTo && external) return decide(0, 0);
            if (!sendTo && both) return decide(QX_MSGSTORE_KIND_MIXED, 1);
            break;
          case 2:
            // The strict rule now reaches the CopyTo items as well; only blind copies may still
            // make a mix.
            if (index <= 3 && external) return decide(0, 0);
            if (index >= 4 && both) return decide(QX_MSGSTORE_KIND_MIXED, 1);
            break;
          case 3:
            if (external) return decide(0, 0);
            break;
          case 4:
            if (both || (external && unresolved)) return decide(QX_MSGSTORE_KIND_MIXED, 1);
            break;
          case 5:
            // The first internal recipient is enough, so externals listed after it are never seen
            // and the kind is not mixed.
            if (internal) return decide(QX_MSGSTORE_KIND_INTERNAL, 1);
            break;
          default:
            break;
        }
        return -1;
      });
  int answer = decision;
  // The walk ended undecided, so the gathered flags decide. No recipients at all, or unresolved
  // names alone, leave internal at 0 and give 0.
  if (answer < 0) {
    if ((internal && external) || (external && unresolved)) {
      found = QX_MSGSTORE_KIND_MIXED;
      answer = 1;
    } else if (!internal) {
      answer = 0;
    } else {
      found = QX_MSGSTORE_KIND_INTERNAL;
      answer = 1;
    }
  }
  if (kind) *kind = found;
  return answer;
}

// Entry point that checks the arguments and starts at depth 0. The flags are only raised, never
// cleared, so the caller must set them beforehand.
STATUS CheckMessageStoreDomainsInGroup(MessageContext* context, const char* groupName, int* internal, int* external) {
  if (context == nullptr || context->preload == nullptr || groupName == nullptr || internal == nullptr ||
      external == nullptr)
    return ERR_BAD_ARGUMENT;
  return check_group(context, groupName, internal, external, 0);
}

// Compiles the formula, runs it on the note and returns 1 or 0. A formula that does not compile
// gives 0.
int check_is_doc_being_edited(NOTEHANDLE note) {
  static const char kFormula[] = "@IsDocBeingEdited";
  FORMULAHANDLE formula = NULLHANDLE;
  WORD formulaLength = 0;
  STATUS compileError = NOERROR;
  STATUS status = NSFFormulaCompile(nullptr, 0, kFormula, sizeof kFormula - 1, &formula, &formulaLength, &compileError,
                                    nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR || compileError != NOERROR) {
    AddInLogMessageText("%s: Unable to compile @IsDocBeingModified formula", status, gProgramName);
    return 0;
  }
  // Stands unless a number is read below, so a formula that compiles but can't be evaluated counts
  // the note as being edited.
  int answer = 1;
  const void* compiled = OSLockObject(formula);
  HCOMPUTE compute = NULLHANDLE;
  if (compiled != nullptr && formulaLength > 0 && NSFComputeStart(0, compiled, &compute) == NOERROR) {
    DHANDLE result = NULLHANDLE;
    WORD resultLength = 0;
    if (NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR &&
        result != NULLHANDLE) {
      const BYTE* value = static_cast<const BYTE*>(OSLockObject(result));
      if (value != nullptr && resultLength >= 2) {
        const WORD type = getU16(value, 0);
        // The value is a type word followed by its data: 2 bytes plus an 8-byte number make the 10
        // required. For a list, the count word must be above 0, and the first number after the
        // range header decides.
        if (type == TYPE_NUMBER && resultLength >= 10)
          answer = getF64(value, 2) != 0.0;
        else if (type == TYPE_NUMBER_RANGE && resultLength >= 2 + RANGE_HEADER_SIZE + 8 && getU16(value, 2) > 0)
          answer = getF64(value, 2 + RANGE_HEADER_SIZE) != 0.0;
        OSUnlockObject(result);
      }
      OSMemFree(result);
    }
    // Stopped while the formula is still locked, as the computation was started on that pointer;
    // only then is the formula unlocked and freed.
    NSFComputeStop(compute);
  }
  if (compiled != nullptr) OSUnlockObject(formula);
  OSMemFree(formula);
  return answer;
}
