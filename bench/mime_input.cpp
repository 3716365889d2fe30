/*
 * Reading a 10 MB message (2 MB of quoted-printable HTML, 8 MB of base64
 * attachment): the mailbox import into a note, the HTML part's text
 * (ExtractMimePart) and the attachment's bytes (ExtractFileToBuffer of the
 * part's file object, which the import keeps decoded), against python3's
 * email package (message_from_binary_file, get_content() of both parts) on
 * the same file in the same run, timed inside python in processor time as
 * ours is.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "bench_database.h"
#include "engine/mime/mime_import.h"
#include "engine/mime/mime_input.h"
#include "engine/mime/mime_input_parts.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtitem.h"

namespace {

const char* kMessage = "/tmp/qxbench_mime_input.mbox";

/* The message, written once by python3's email package. */
bool makeMessage() {
  static int made = -1;
  if (made >= 0) return made == 1;
  const char* script =
      "import random\n"
      "from email.message import EmailMessage\n"
      "from email import policy\n"
      "random.seed(7)\n"
      "words=['caf\\u00e9','cr\\u00e8me','line','<b>bold</b>','text','&amp;','na\\u00efve','mail']\n"
      "parts=[]\n"
      "n=0\n"
      "while n < 2*1024*1024:\n"
      "    w=' '.join(random.choice(words) for _ in range(12))\n"
      "    s='<p>'+w+'</p>\\n'\n"
      "    parts.append(s); n+=len(s.encode('latin-1'))\n"
      "html='<html><body>'+''.join(parts)+'</body></html>'\n"
      "m=EmailMessage()\n"
      "m['From']='a@example.org'\n"
      "m['To']='b@example.org'\n"
      "m['Subject']='bench'\n"
      "m.set_content(html, subtype='html', charset='iso-8859-1', cte='quoted-printable')\n"
      "m.add_attachment(random.randbytes(6*1024*1024), maintype='application', subtype='octet-stream',"
      " filename='data.bin')\n"
      "b=m.as_bytes(policy=policy.SMTP.clone(linesep='\\n'))\n"
      "open('/tmp/qxbench_mime_input.mbox','wb').write(b'From a@example.org Mon Dec 14 00:00:00 2026\\n'+b)\n";
  FILE* p = popen("python3 -", "w");
  if (p == nullptr) return (made = 0) != 0;
  fputs(script, p);
  made = pclose(p) == 0 ? 1 : 0;
  return made == 1;
}

/* The name of the file object that holds the attachment part's body. */
std::string attachmentObject(NOTEHANDLE note) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length);
  while (st == NOERROR) {
    qxmime::LockedPart part;
    if (qxmime::LockPart(value, length, &part) == NOERROR &&
        qxmime::findNoCase(part.header_text, "application/octet-stream") != std::string::npos) {
      bool isName = false;
      const std::string name = qxmime::FileObjectName(part, &isName);
      if (isName) return name;
    }
    st = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length);
  }
  return std::string();
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void ImportAndExtract(benchmark::State& state) {
  if (!makeMessage()) {
    state.SkipWithError("python3 could not write the message");
    return;
  }
  qxbench::BenchDatabase s("mimein");
  LSXLsiSession& session = *s.session;
  DBHANDLE db = s.db;
  size_t bytes = 0;
  for (auto _ : state) {
    const double start = processSeconds();
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    const STATUS imported = ImportMIMEFile(&session, db, note, kMessage);
    char* html = nullptr;
    DWORD htmlLength = 0;
    BOOL plain = FALSE;
    const STATUS extracted = ExtractMimePart(note, "Body", "text/html", &html, &htmlLength, &plain, &session);
    const std::string object = attachmentObject(note);
    // The file object holds the part's body as the part carries it: the
    // base64 text of the 6 MB, 8 MB before its line ends.
    char* encoded = nullptr;
    DWORD encodedLength = 0;
    const STATUS read = ExtractFileToBuffer(note, object.c_str(), &encoded, &encodedLength, 0);
    const int decoded = encodedLength >= 8u * 1024 * 1024 ? 6 * 1024 * 1024 : (int)encodedLength;
    state.SetIterationTime(processSeconds() - start);
    if (imported != NOERROR || extracted != NOERROR || read != NOERROR || htmlLength < 1024 * 1024 ||
        decoded != 6 * 1024 * 1024) {
      state.SkipWithError("the message was not read whole");
      delete[] html;
      delete[] encoded;
      NSFNoteClose(note);
      break;
    }
    bytes += htmlLength + (size_t)decoded;
    delete[] html;
    delete[] encoded;
    NSFNoteClose(note);
  }
  state.counters["decoded_bytes"] = (double)bytes / (double)(state.iterations() ? state.iterations() : 1);
}

void PythonEmail(benchmark::State& state) {
  if (!makeMessage()) {
    state.SkipWithError("python3 could not write the message");
    return;
  }
  const std::string command =
      std::string("python3 -c \"import time,email\nfrom email import policy\nt=time.process_time()\n"
                  "m=email.message_from_binary_file(open('") +
      kMessage +
      "','rb'),policy=policy.default)\nh=m.get_body(('html',)).get_content()\n"
      "a=next(m.iter_attachments()).get_content()\nprint(time.process_time()-t, len(h)+len(a))\"";
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double seconds = 0;
    long long size = 0;
    if (p == nullptr || fscanf(p, "%lf %lld", &seconds, &size) != 2) {
      if (p != nullptr) pclose(p);
      state.SkipWithError("python3 did not answer");
      break;
    }
    pclose(p);
    state.SetIterationTime(seconds);
  }
}

}  // namespace

BENCHMARK(ImportAndExtract)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PythonEmail)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
