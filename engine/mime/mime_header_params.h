/*
 * The structured header fields of a MIME part as a reader takes them: a
 * field's unfolded value, the media type and the disposition type, and a
 * parameter in any form mailers write it (token, quoted string, RFC 2231
 * extended value with its character set, continuations in order). The
 * file name of a part, decoded into the platform set, is built on them.
 */
#pragma once

#include <string>

class LSXLsiSession;

namespace qxmime {

/* The value of the first header field of the name (any case) that starts
 * a line of the header text, unfolded; false when there is none. */
bool HeaderField(const std::string& headers, const char* name, std::string* value);

/* The part's media type in lower case ("text/plain"), "" without a
 * Content-Type field. */
std::string MediaType(const std::string& headers);

/* The part's disposition type in lower case ("attachment", "inline"), ""
 * without a Content-Disposition field. */
std::string DispositionType(const std::string& headers);

/* One parameter of a structured field value. */
struct HeaderParam {
  bool found = false;
  bool extended = false; /* RFC 2231: value holds bytes of charset */
  std::string charset;   /* of an extended value ("" when none was named) */
  std::string value;     /* unquoted; an extended value percent-decoded */
};

/* The parameter of the name (any case) of a field value: name=value,
 * name*=charset'language'value, or the continuations name*0, name*1*, ...
 * joined in their order. */
HeaderParam HeaderParameter(const std::string& fieldValue, const char* name);

/* The file name the part gives (Content-Disposition filename, else
 * Content-Type name, in any of the forms above; encoded words decoded)
 * in the platform set; "" when it names none. */
std::string PartFileName(LSXLsiSession* session, const std::string& headers);

}  // namespace qxmime
