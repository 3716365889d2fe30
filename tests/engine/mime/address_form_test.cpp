/*
 * One address as a header writes it: a display name with a special of
 * RFC 5322 is quoted, anything a reader already reads as meant is left.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/mime/address_form.h"

namespace mime_address_form_test {

namespace {

TEST(AddressForm, DisplayNamesWithSpecialsAreQuotedAndOthersLeft) {
  const struct {
    const char* entry;
    const char* written;
  } cases[] = {
      {"Mueller, Joerg <a@example.de>", "\"Mueller, Joerg\" <a@example.de>"},
      {"Müller, Jörg <b@example.de>", "\"Müller, Jörg\" <b@example.de>"},
      {"Dr. Who <c@example.org>", "\"Dr. Who\" <c@example.org>"},
      {"Team: Sales; North <d@example.org>", "\"Team: Sales; North\" <d@example.org>"},
      {"A \\ B <e@example.org>", "\"A \\\\ B\" <e@example.org>"},
      {"Anna (Sales) <f@example.org>", "\"Anna (Sales)\" <f@example.org>"},
      // Left as they stand: already quoted, no special, bare, a list.
      {"\"Mueller, Joerg\" <a@example.de>", "\"Mueller, Joerg\" <a@example.de>"},
      {"Jörg Müller <c@example.de>", "Jörg Müller <c@example.de>"},
      {"plain@example.org", "plain@example.org"},
      {"a@example.org, Bob <b@example.org>", "a@example.org, Bob <b@example.org>"},
      {"\"A, B\" <a@example.org>, C <c@example.org>", "\"A, B\" <a@example.org>, C <c@example.org>"},
      {"Mueller, Joerg", "Mueller, Joerg"},
      {"<only@example.org>", "<only@example.org>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, QuoteAddressEntry(c.entry)) << c.entry;
  EXPECT_EQ("plain", QuotedDisplayName("plain"));
  EXPECT_EQ("\"say \\\"hi\\\", Bob\"", QuotedDisplayName("say \"hi\", Bob"));
}

}  // namespace

}  // namespace mime_address_form_test
