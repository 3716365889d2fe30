#include "support/output_checkers.h"

#include <cstdlib>

namespace qxtest {

bool outputCheckersRun() {
  const char* skip = std::getenv("QX_SKIP_OUTPUT_CHECKERS");
  return skip == nullptr || *skip == '\0' || std::string(skip) == "0";
}

std::string epubcheckCommand() {
  return "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar \"$(command -v epubcheck)\"";
}

}  // namespace qxtest
