/*
 * Recipient filters and the message-store domain test.
 */
#include "mail/recipient_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail/mail_fixture.h"
#include "platform/standin/nls.h"

namespace mail_recipient_filters_test {

namespace {

using qxmailtest::Items;
using qxmailtest::setItems;

// Checks how a note's recipients decide whether a message is acted on and whether it concerns the
// message store. The fixture puts recipient items on the note and settings into preload; the tests
// then call IncludesActionableAddress with a mode, or IncludesMessageStoreDomain, and compare the
// answer and the kind. Further tests cover the recognition of internet domains and the resolving
// of groups. Note and preload keep their content between table rows, so a row has to replace what
// the row before it set.
class RecipientFilterTest : public qxmailtest::MailFixture {
 protected:
  // Deletes the six recipient items before setting the new ones. Without that, a CopyTo from an
  // earlier row would still count in a row that sets only SendTo.
  void recipients(const Items &items) {
    for (const char *name : {"SendTo", "CopyTo", "BlindCopyTo", "EnterSendTo", "EnterCopyTo", "EnterBlindCopyTo"})
      NSFItemDelete(note, name, (WORD)strlen(name));
    setItems(note, items);
  }
  // Replaces the list by counting from zero again; entries above the new count are left over and
  // do not matter. A domain longer than 31 characters would be cut.
  void storeDomains(std::initializer_list<const char *> domains, SWORD sensitivity) {
    preload->message_store_domain_count = 0;
    for (const char *d : domains)
      snprintf(preload->message_store_domain[preload->message_store_domain_count++], 32, "%s", d);
    preload->message_store_mix_sensitivity = sensitivity;
  }
  int store(SWORD *kind) { return IncludesMessageStoreDomain(context.get(), note, kind); }
};

// The last label decides: "de" and "info" qualify, while the single letter in "a.b" and a name
// without a dot do not. Closing characters such as ">" or quotes after the domain do not spoil the
// match.
TEST(InternetDomain, CountryCodesAndKnownSuffixesQualify) {
  const struct {
    const char *domain;
    int expected;
  } cases[] = {
      {"firma.de", 1},    {"acme.example.com", 1}, {"ACME.ORG", 1},    {"shop.info", 1},
      {"m.mobi", 1},      {"example.museum", 0},   {"acme", 0},        {"a.b", 0},
      {"acme.co.uk>", 1}, {"acme.com\"'", 1},      {"acme.travel", 0}, {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.expected, looks_like_internet_domain(c.domain)) << c.domain;
}

// Turns a UTF-8 literal into the platform's character set, in which these tests fill items and
// settings. The string is built from the returned length, so the result needs no NUL. The output
// has room for 512 bytes.
std::string lmbcs(const std::string &utf8) {
  char out[512];
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out, sizeof out);
  return std::string(out, n);
}

/* Domains beyond ASCII: a two-letter top-level domain counts its
 * characters, and filter domains match recipients by character, in any
 * letter case. */
TEST_F(RecipientFilterTest, DomainsInOtherScriptsCompareByCharacter) {
  EXPECT_EQ(1, looks_like_internet_domain(lmbcs("пример.рф").c_str()));
  EXPECT_EQ(1, looks_like_internet_domain(lmbcs("example.рф").c_str()));
  EXPECT_EQ(1, looks_like_internet_domain(lmbcs("société.fr").c_str()));
  // The last label has three characters here, so it no longer passes as a country code.
  EXPECT_EQ(0, looks_like_internet_domain(lmbcs("пример.срф").c_str()));
  const char *domains[] = {"société.fr", "пример.рф", "example.рф"};
  preload->filter_domain_count = 0;
  for (const char *d : domains)
    snprintf(preload->filter_domain[preload->filter_domain_count++], 32, "%s", lmbcs(d).c_str());
  const struct {
    const char *recipient;
    int expected;
  } cases[] = {{"Jean <jean@SOCIÉTÉ.FR>", 1}, {"ivan@Пример.РФ", 1}, {"x@example.рф", 1}, {"x@example.ru", 0},
               {"x@societe.fr", 0}};
  // "SOCIÉTÉ.FR" matches "société.fr" because letter case is ignored, but "societe.fr" does not,
  // since an accented letter and a plain one stay different.
  for (const auto &c : cases) {
    recipients({{"SendTo", {lmbcs(c.recipient)}}});
    qxtest::writeNotesIni({});
    EXPECT_EQ(c.expected, IncludesActionableAddress(context.get(), note, 6)) << c.recipient;
  }
}

TEST_F(RecipientFilterTest, FilterModes) {
  snprintf(preload->filter_domain[0], 32, "partner.example.com");
  preload->filter_domain_count = 1;
  const struct {
    SWORD mode;
    Items items;
    const char *filterNames;
    int expected;
  } cases[] = {
      {0, {}, nullptr, 1},
      {1, {{"SendTo", {"Hans <hans@firma.de>"}}}, nullptr, 1},
      {1, {{"SendTo", {"curator@example.museum"}}}, nullptr, 0},
      {3, {{"CopyTo", {"CN=Bob/O=Acme", "x@acme.com"}}}, nullptr, 1},
      {2, {{"SendTo", {"CN=Bob/O=Acme"}}}, nullptr, 0},
      {2, {{"BlindCopyTo", {"a@b.c"}}}, nullptr, 1},
      {4, {{"SendTo", {"CN=Bob/O=Acme"}}}, "bob", 1},
      {4, {{"SendTo", {"CN=Bob/O=Acme"}}}, "carol", 0},
      {4, {{"SendTo", {"CN=Bob/O=Acme"}}}, nullptr, 1},
      {5, {{"SendTo", {"CN=Bob/O=Acme"}}}, "BOB", 0},
      {5, {{"SendTo", {"CN=Bob/O=Acme"}}}, "carol", 1},
      {6, {{"SendTo", {"x@Partner.Example.com"}}}, nullptr, 1},
      {6, {{"CopyTo", {"x@partner.example.com"}}}, nullptr, 0},
      {7, {{"SendTo", {"x@elsewhere.example.com"}}}, nullptr, 1},
      {7, {{"EnterSendTo", {"x@partner.example.com"}}}, nullptr, 0},
      {8, {{"CopyTo", {"anyone"}}}, nullptr, 1},
      {8, {}, nullptr, 0},
  };
  int line = 0;
  for (const auto &c : cases) {
    // The trace shows the number of the failing row, counted from 1.
    SCOPED_TRACE(++line);
    recipients(c.items);
    // The settings file is written anew in both branches, so names from one row cannot reach the
    // next.
    if (c.filterNames)
      qxtest::writeNotesIni({std::string("QUILFilterNames=") + c.filterNames});
    else
      qxtest::writeNotesIni({});
    EXPECT_EQ(c.expected, IncludesActionableAddress(context.get(), note, c.mode));
  }
}

TEST_F(RecipientFilterTest, WithoutStoreDomainsEveryMessageConcernsTheStore) {
  SWORD kind = 77;
  recipients({{"SendTo", {"x@elsewhere.example.com"}}});
  EXPECT_EQ(1, store(&kind));
  // With no store domain set the answer is given without writing the kind, so a caller has to set
  // it beforehand.
  EXPECT_EQ(77, kind);
}

// Sensitivity 0 answers 1 as soon as one recipient is internal. At 1, an outside address in SendTo
// is enough for 0, while the same address in CopyTo leaves the answer 1 with the kind mixed.
// "Somebody", "bob@ACME" and "CN=Bob/O=Acme" show that names without an internet domain count as
// internal.
TEST_F(RecipientFilterTest, MixSensitivities) {
  const struct {
    SWORD sensitivity;
    Items items;
    int answer;
    SWORD kind;
  } cases[] = {
      {0, {{"SendTo", {"a@acme.example", "x@elsewhere.org"}}}, 1, QX_MSGSTORE_KIND_MIXED},
      {0, {{"SendTo", {"x@elsewhere.org"}}}, 0, 0},
      {0, {{"SendTo", {"a@acme.example"}}}, 1, QX_MSGSTORE_KIND_INTERNAL},
      {1, {{"SendTo", {"a@acme.example", "x@elsewhere.org"}}}, 0, 0},
      {1, {{"SendTo", {"a@acme.example"}}, {"CopyTo", {"x@elsewhere.org"}}}, 1, QX_MSGSTORE_KIND_MIXED},
      {2, {{"CopyTo", {"x@elsewhere.org"}}}, 0, 0},
      {2, {{"SendTo", {"a@acme.example"}}, {"BlindCopyTo", {"x@elsewhere.org"}}}, 1, QX_MSGSTORE_KIND_MIXED},
      {3, {{"SendTo", {"x@elsewhere.org", "y@other.org"}}}, 0, 0},
      {4, {{"SendTo", {"x@elsewhere.org", "Somebody"}}}, 1, QX_MSGSTORE_KIND_MIXED},
      {5, {{"SendTo", {"bob@ACME"}}}, 1, QX_MSGSTORE_KIND_INTERNAL},
      {5, {{"SendTo", {"CN=Bob/O=Acme"}}}, 1, QX_MSGSTORE_KIND_INTERNAL},
      {9, {{"SendTo", {"x@elsewhere.org"}}}, 0, 0},
  };
  int line = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(++line);
    storeDomains({"acme.example"}, c.sensitivity);
    recipients(c.items);
    // The odd start value shows that the kind is written in these rows even when the answer is 0.
    SWORD kind = 77;
    EXPECT_EQ(c.answer, store(&kind));
    EXPECT_EQ(c.kind, kind);
  }
}

// The group is first asked for directly and reports both an internal and an external member. The
// same group as the only recipient must then lead to the mixed kind.
TEST_F(RecipientFilterTest, GroupsAreResolvedThroughTheDirectory) {
  storeDomains({"acme.example"}, 9);
  preload->use_group_members = 1;
  int internal = 0, external = 0;
  EXPECT_EQ(NOERROR, CheckMessageStoreDomainsInGroup(context.get(), "Sales", &internal, &external));
  EXPECT_EQ(1, internal);
  EXPECT_EQ(1, external);

  recipients({{"SendTo", {"Sales"}}});
  SWORD kind = 0;
  EXPECT_EQ(1, store(&kind));
  EXPECT_EQ(QX_MSGSTORE_KIND_MIXED, kind);
}

TEST_F(RecipientFilterTest, AGroupThatNamesItselfEnds) {
  storeDomains({"acme.example"}, 9);
  preload->use_group_members = 1;
  preload->allow_nested_groups = 1;
  int internal = 0, external = 0;
  EXPECT_EQ(NOERROR, CheckMessageStoreDomainsInGroup(context.get(), "Loop", &internal, &external));
  EXPECT_EQ(1, internal);
  EXPECT_EQ(0, external);
  // Both are cleared because a 1 left from the first group would satisfy the check on the second.
  internal = external = 0;
  EXPECT_EQ(NOERROR, CheckMessageStoreDomainsInGroup(context.get(), "Ping", &internal, &external));
  EXPECT_EQ(1, internal);
}

TEST_F(RecipientFilterTest, EditingFormulaIsFalseOnAStoredNote) { EXPECT_EQ(0, check_is_doc_being_edited(note)); }

}  // namespace

}  // namespace mail_recipient_filters_test
