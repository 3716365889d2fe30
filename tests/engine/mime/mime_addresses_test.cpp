/*
 * Directory lookups and address formatting: names resolved to internet
 * addresses, groups expanded, header and envelope forms, and the name-text
 * helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mime/mime_headers.h"
#include "mime_fixture.h"
#include "platform/standin/osenv.h"
#include "support/text_canary.h"

namespace mime_mime_addresses_test {

namespace {

using qxmime::MimeFixture;

class AddressLookup : public MimeFixture {
 protected:
  /* LookupItemForMultipleUsersInField over SendTo in buffer form. */
  std::string recipients(const qxmime::Items& items, WORD level, WORD groups, WORD envelope = 0) {
    qxmime::setItems(note, items);
    char buffer[4096];
    int written = 0;
    WORD n = LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo", "InternetAddress",
                                               buffer, sizeof buffer - 1, level, groups, 0, 0, envelope, "To",
                                               nullptr, &written);
    EXPECT_EQ(n, strlen(buffer));
    return buffer;
  }
  /* LookupItemForUser of one name; status in *status. */
  std::string user(const char* name, int defaultDirectory, WORD envelope, STATUS* status = nullptr,
                   const char* label = "To", FILE* file = nullptr) {
    char buffer[1024];
    int written = 0;
    STATUS st = LookupItemForUser(session.get(), nullptr, "$Users", name, "InternetAddress", buffer, sizeof buffer,
                                  defaultDirectory, 0, 0, envelope, label, nullptr, 0, &written, file);
    if (status) *status = st;
    return buffer;
  }
};

TEST_F(AddressLookup, NamesInEveryFormFindTheirPerson) {
  for (const char* name : {"alice smith/acme", "ALICE@ACME.EXAMPLE", "CN=Alice Smith/O=Acme", "asmith"}) {
    STATUS st = 1;
    EXPECT_EQ(user(name, 1, 0, &st), "To: alice@acme.example") << name;
    EXPECT_EQ(st, NOERROR) << name;
  }
  char name[256] = "CN=Alice Smith/OU=Sales/O=Acme";
  EXPECT_EQ(AbbreviateName(name, nullptr, sizeof name), strlen("Alice Smith/Sales/Acme"));
  EXPECT_STREQ(name, "Alice Smith/Sales/Acme");
  char canonical[256];
  ASSERT_EQ(DNCanonicalize(0, nullptr, name, canonical, sizeof canonical, nullptr), NOERROR);
  EXPECT_STREQ(canonical, "CN=Alice Smith/OU=Sales/O=Acme");
  char common[256];
  EXPECT_EQ(CommonName(canonical, common, sizeof common), 11);
  EXPECT_STREQ(common, "Alice Smith");
}

TEST_F(AddressLookup, HeaderFormResolvesFlatNamesOnlyWithGroupExpansion) {
  qxmime::Items to = {{"SendTo", {"Alice Smith/Acme", "bob@example.org"}}};
  EXPECT_EQ(recipients(to, 2, 1), "To: alice@acme.example,bob@example.org");
  EXPECT_EQ(recipients(to, 2, 0), "To: Alice Smith/Acme,bob@example.org");
  // Envelope form: a line per entry, each labelled.
  EXPECT_EQ(recipients(to, 2, 1, 1), "To: alice@acme.example\r\nTo: bob@example.org\r\n");
  // Level 0 only abbreviates; level 1 looks canonical names up, without
  // the platform domain after "@".
  EXPECT_EQ(recipients({{"SendTo", {"CN=Bob/O=Acme", "cn=Nobody/O=Acme"}}}, 0, 0), "To: Bob/Acme,Nobody/Acme");
  EXPECT_EQ(recipients({{"SendTo", {"CN=Bob/O=Acme@AcmeMail", "CN=Nobody/O=Acme"}}}, 1, 0),
            "To: bob@acme.example,CN=Nobody/O=Acme");
}

TEST_F(AddressLookup, GroupsExpandMemberByMember) {
  STATUS st = 0;
  EXPECT_EQ(user("Sales", 1, 1, &st),
            "To: alice@acme.example, Expanded: sales@acme.example\r\n"
            "To: carol@example.org, Expanded: sales@acme.example\r\n");
  EXPECT_EQ(st, 725);
  EXPECT_EQ(user("Sales", 1, 0, &st), "To: alice@acme.example,carol@example.org");
  // Without an internet address the group is named after itself and the
  // session's internet domain.
  EXPECT_EQ(user("Loop", 1, 1, &st), "To: bob@acme.example, Expanded: Loop@xxx\r\n");
}

TEST_F(AddressLookup, GroupsThatContainThemselvesEnd) {
  STATUS st = 0;
  EXPECT_EQ(user("Loop", 1, 0, &st), "To: bob@acme.example");
  EXPECT_EQ(st, 725);
  std::string both = user("Ping", 1, 0, &st);
  EXPECT_EQ(both, "To: bob@acme.example,alice@acme.example");
}

TEST_F(AddressLookup, AGroupReachedByItsAddressKeepsItsMembers) {
  // Reached through its internet address at level 2: the members stay in
  // the header text (no "undisclosed-recipients" line follows).
  EXPECT_EQ(recipients({{"SendTo", {"sales@acme.example", "bob@acme.example"}}}, 2, 1),
            "To: alice@acme.example,carol@example.org,bob@acme.example");
}

TEST_F(AddressLookup, FileOutputWritesTheResolvedAddress) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  STATUS st = 1;
  EXPECT_EQ(user("CN=Bob/O=Acme", 0, 0, &st, "To", file), "");
  EXPECT_EQ(st, NOERROR);
  EXPECT_EQ(qxmime::fileText(file), "To: bob@acme.example");
  fclose(file);

  file = tmpfile();
  qxmime::setItems(note, {{"SendTo", {"Alice Smith/Acme", "Sales"}}});
  char buffer[4096];
  int written = 0;
  EXPECT_EQ(LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo", "InternetAddress",
                                              buffer, sizeof buffer - 1, 2, 1, 0, 0, 0, "To", file, &written),
            0);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(qxmime::fileText(file), "To: alice@acme.example,alice@acme.example,carol@example.org\n");
  fclose(file);
}

TEST_F(AddressLookup, DirectoryValuesCannotStartAHeader) {
  std::string text = user("Mallory/Acme", 1, 0);
  EXPECT_EQ(text, "To: mallory@acme.example  Bcc: victim@example.org");
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(recipients({{"SendTo", {"x@example.org\nBcc: y@example.org", "z@example.org"}}}, 0, 0),
            "To: x@example.org Bcc: y@example.org,z@example.org");
}

TEST_F(AddressLookup, UnresolvedNamesStayAsGiven) {
  STATUS st = 0;
  EXPECT_EQ(user("nobody@example.org", 1, 0, &st), "To: nobody@example.org");
  EXPECT_EQ(st, 1028);
  // A person without an internet address gives the name as given.
  EXPECT_EQ(user("Dave/Acme", 1, 0, &st), "To: Dave/Acme");
  // Without a label: a blank before the first entry, commas after.
  qxmime::setItems(note, {{"SendTo", {"a@example.org", "b@example.org"}}});
  char buffer[256];
  int written = 0;
  LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo", nullptr, buffer,
                                    sizeof buffer, 0, 0, 0, 0, 0, nullptr, nullptr, &written);
  EXPECT_STREQ(buffer, " a@example.org,b@example.org");
  // A name longer than a directory name names nobody, not the user whose
  // name it begins with; at the room's length it finds its user.
  EXPECT_EQ(user(std::string(255, 'l').c_str(), 1, 0, &st), "To: long@acme.example");
  EXPECT_EQ(st, NOERROR);
  const std::string longer = std::string(255, 'l') + "ong";
  EXPECT_NE(user(longer.c_str(), 1, 0, &st), "To: long@acme.example");
  EXPECT_EQ(st, 1028);
  EXPECT_EQ(recipients({{"SendTo", {longer}}}, 2, 1).find("long@acme.example"), std::string::npos);
  EXPECT_EQ(recipients({{"SendTo", {std::string(255, 'l')}}}, 2, 1), "To: long@acme.example");
  // An entry that does not fit ends the lookup.
  char tiny[20];
  EXPECT_EQ(LookupItemForUser(session.get(), nullptr, "$Users", "alice smith/acme", nullptr, tiny, sizeof tiny, 1,
                              0, 0, 0, "To", nullptr, 0, nullptr, nullptr),
            257);
}

/* A character whose stored form has the trail byte sought. */
const qxtest::TrailCharacter& trailCharacter(unsigned char trail) {
  for (const qxtest::TrailCharacter& t : qxtest::CanaryTrailCharacters())
    if (t.trail == trail) return t;
  static const qxtest::TrailCharacter none;
  return none;
}

/* UTF-8 text with every "%0", "%<" and "%\"" as the character whose trail
 * byte that is; in its stored form when stored is set. */
std::string withTrails(std::string text, bool stored) {
  for (unsigned char trail : {(unsigned char)0, (unsigned char)'<', (unsigned char)'"'}) {
    const std::string mark = std::string("%") + (trail == 0 ? '0' : (char)trail);
    const qxtest::TrailCharacter& t = trailCharacter(trail);
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      text.replace(at, mark.size(), t.utf8);
  }
  return stored ? qxtest::CanaryLmbcs(text) : text;
}

TEST_F(AddressLookup, NamesWithTrailBytesThatLookLikeAsciiComeOutWhole) {
  for (unsigned char trail : {(unsigned char)0, (unsigned char)'<', (unsigned char)'"'}) {
    ASSERT_NE(trailCharacter(trail).code, 0u) << (int)trail;
    ASSERT_NE(trailCharacter(trail).lmbcs.find((char)trail, 1), std::string::npos) << (int)trail;
  }
  struct Case {
    std::vector<std::string> entries;  // stored with withTrails
    WORD level, groups, envelope;
    int addressMode;
    const char* label;
    const char* out;  // UTF-8 with withTrails
  } cases[] = {
      // Header form, unresolved and through the directory: the name after
      // the character and the address behind it stay, and so does the
      // next entry.
      {{"Ren\xC3\xA9 %0 Lee <ann@example.org>", "bob@example.org"}, 0, 0, 0, 0, "To",
       "To: Ren\xC3\xA9 %0 Lee <ann@example.org>,bob@example.org"},
      {{"\xD0\x90\xD0\xBD\xD1\x8F %0 <ann@example.org>", "CN=Bob/O=Acme"}, 2, 1, 0, 0, "To",
       "To: \xD0\x90\xD0\xBD\xD1\x8F %0 <ann@example.org>,bob@acme.example"},
      {{"%0\xE4\xBC\x9A%0"}, 2, 1, 0, 0, "To", "To: %0\xE4\xBC\x9A%0"},
      {{"%0 %< %\" <ann@example.org>"}, 2, 1, 0, 0, nullptr, " %0 %< %\" <ann@example.org>"},
      // Envelope form: the address alone, each on its line.
      {{"Ren\xC3\xA9 %0 <ann@example.org>", "%< %\" <dov@example.org>"}, 0, 0, 1, 0, "To",
       "To: ann@example.org\r\nTo: dov@example.org\r\n"},
      // The display name alone (the memo header's form).
      {{"Ren\xC3\xA9 %0 Lee <ann@example.org>", "%\"%< Dov <dov@example.org>"}, 0, 0, 0, 1, nullptr,
       "Ren\xC3\xA9 %0 Lee, %\"%< Dov"},
      // A hierarchical name is abbreviated by character.
      {{"CN=%0 Ann/OU=%< Sales/O=Acme", "CN=Bob/O=Acme"}, 0, 0, 0, 0, "To",
       "To: %0 Ann/%< Sales/Acme,Bob/Acme"},
      {{"CN=%0 Ann/O=Acme"}, 1, 0, 0, 0, "To", "To: CN=%0 Ann/O=Acme"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> stored;
    for (const std::string& e : c.entries) stored.push_back(withTrails(e, true));
    qxmime::setItems(note, {{"SendTo", stored}});
    char buffer[4096];
    int written = 0;
    const WORD n = LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo",
                                                     "InternetAddress", buffer, sizeof buffer - 1, c.level, c.groups,
                                                     0, c.addressMode, c.envelope, c.label, nullptr, &written);
    EXPECT_EQ(std::string(buffer, n), withTrails(c.out, false)) << c.out;
  }
}

TEST(AddressText, StripToAddressStepsByCharacter) {
  struct Case {
    const char* in;  // stored with withTrails
    int mode;
    const char* out;
  } cases[] = {
      {"%< Ann <ann@example.org>", 0, "ann@example.org"},
      {"%\" Ann <ann@example.org>", 0, "ann@example.org"},
      {"%\" Ann <ann@example.org>", 1, "%\" Ann"},
      {"\"%\"%<\" <ann@example.org>", 1, "%\"%<"},
      {"%0 Ann <ann@example.org>", 1, "%0 Ann"},
      {"%0<ann@example.org>", 0, "ann@example.org"},
  };
  for (const Case& c : cases) {
    std::string text = withTrails(c.in, true);
    EXPECT_TRUE(StripToAddress(text, c.mode)) << c.in;
    EXPECT_EQ(text, withTrails(c.out, true)) << c.in;
  }
}

TEST(AddressText, StripToAddress) {
  struct Case {
    const char* in;
    int mode;
    const char* out;
    int result;
  } cases[] = {
      {"Alice <alice@acme.example>", 0, "alice@acme.example", 1},
      {"Alice <alice@acme.example>", 1, "Alice", 1},
      {"\"Smith, Alice; Sales\" <alice@acme.example>", 1, "Smith, Alice  Sales", 1},
      {"alice@acme.example", 0, "alice@acme.example", 0},
      {"alice@acme.example", 1, "alice", 1},
      {"<alice@acme.example>", 1, "alice", 1},
      {"\"a <b>\" <c@d.example>", 0, "c@d.example", 1},
  };
  for (const auto& c : cases) {
    char text[256];
    strcpy(text, c.in);
    EXPECT_EQ(StripToAddress(text, c.mode), c.result) << c.in;
    EXPECT_STREQ(text, c.out) << c.in;
  }
  std::string longText(256, 'a');
  longText[10] = '<';
  EXPECT_EQ(StripToAddress(longText.data(), 0), 0);
  EXPECT_EQ(longText.size(), 256u);
}

TEST(AddressText, GroupNamesAndEscapes) {
  char group[] = "Sales & Marketing (EMEA)";
  EXPECT_STREQ(CompressGroupName(group), "Sales__Marketing_EMEA");
  // A letter beyond ASCII goes whole: the trail byte "A" of \u30a2 is no
  // letter of the name.
  char japanese[] = "Team \x10\x83\x41-1";
  EXPECT_STREQ(CompressGroupName(japanese), "Team_-1");
  char text[32] = "a<b>\"c\" & d";
  EXPECT_STREQ(FixUpLtGt(text, sizeof text), "a&lt;b&gt;&quot;c&quot; & d");
  // Bounded: an escape that does not fit ends the text inside the buffer.
  char small[12] = "<<<<<";
  EXPECT_STREQ(FixUpLtGt(small, sizeof small), "&lt;&lt;");
}

TEST_F(AddressLookup, ServerHostNameByKit) {
  char host[64] = "unchanged";
  EXPECT_EQ(GetServerHostName(host, sizeof host), 1);
  EXPECT_STREQ(host, "mail1.acme.example");
  qxtest::writeNotesIni({"KitType=1", "ServerName=other/Acme", "MailServer=mail1/Acme"});
  strcpy(host, "unchanged");
  EXPECT_EQ(GetServerHostName(host, sizeof host), 1);
  EXPECT_STREQ(host, "mail1.acme.example");
  qxtest::writeNotesIni({"ServerName=other/Acme"});
  strcpy(host, "unchanged");
  EXPECT_EQ(GetServerHostName(host, sizeof host), 1028);
  EXPECT_STREQ(host, "unchanged");
  qxtest::writeNotesIni({});
  EXPECT_EQ(GetServerHostName(host, sizeof host), 0);
}

}  // namespace

}  // namespace mime_mime_addresses_test
