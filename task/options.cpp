/*
 * The task's command line: each word is examined once, in order, against
 * the options (ignoring case); the first that matches takes it, and a word
 * that matches none (a database name) is passed over. Options fill the
 * context and the settings record; a stop message ends the reading and the
 * task then runs no job. A word beginning with '-' that is no option, and
 * an option that would be passed over where it stands, are errors of the
 * command line: a run that seems to work but does something else costs
 * more than one that refuses.
 */
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/session/attachments.h"
#include "mail/preload.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "platform/addin_task.h"
#include "platform/nsfdb.h"
#include "platform/osenv.h"
#include "task/task.h"

namespace {

#define QX_FORMAT_MBOX 0
#define QX_FORMAT_EML 1
#define QX_FORMAT_ICS 2
#define QX_FORMAT_HTM 3
#define QX_FORMAT_MHT 4

/* Scopes. */
#define QX_SCOPE_ALL 1
#define QX_SCOPE_RULE 2
#define QX_SCOPE_VIEW 3
#define QX_SCOPE_UNID 4

/* The reading's results: a command line that cannot be right, and one
 * whose work cannot be done (a directory that cannot be made). */
const int kStop = QX_EXIT_USAGE;
const int kCannotRun = QX_EXIT_FAILED;

bool has_prefix(const char* word, const char* prefix) { return strncasecmp(word, prefix, strlen(prefix)) == 0; }

bool is_word(const char* word, const char* name) { return strcasecmp(word, name) == 0; }

/* Copies at most limit characters of text into a field of room bytes. */
void copy_cut(char* field, size_t room, const char* text, size_t limit) {
  size_t n = strlen(text);
  if (n > limit) n = limit;
  if (n > room - 1) n = room - 1;
  memcpy(field, text, n);
  field[n] = '\0';
}

void set_status_text(const char* format) {
  char text[96];
  snprintf(text, sizeof text, format, gProgramShort);
  AddInSetStatusText(text);
}

int stop(const char* format) {
  AddInLogMessageText(format, 0, gProgramShort);
  return kStop;
}

/* The label of a job: the name's last 31 characters at a separator, or the
 * 31 characters after the first of a longer name without one. */
void label_from_job_name(MessageContext* context, TaskState* state, const char* job) {
  const char* name = job;
  while (strlen(name) > 31 && (strchr(name, '\\') != nullptr || strchr(name, '/') != nullptr)) {
    const char* separator = strchr(name, '\\');
    if (separator == nullptr) separator = strchr(name, '/');
    name = separator + 1;
  }
  if (*name == '\0') return;
  if (strlen(name) <= 31) {
    copy_cut(context->handled_name, sizeof context->handled_name, name, 31);
  } else {
    copy_cut(context->handled_name, sizeof context->handled_name, name + 1, 31);
  }
  state->label_set = 1;
}

bool set_job_name(TaskState* state, const char* job) {
  if (strlen(job) >= sizeof state->job_name) {
    AddInLogMessageText("%s: The name '%.64s...' is too long for a job", 0, gProgramShort, job);
    return false;
  }
  memcpy(state->job_name, job, strlen(job) + 1);
  return true;
}

void close_output_file(MessageContext* context) {
  if (context->output_file != nullptr && context->output_file != stdout) fclose(context->output_file);
  context->output_file = nullptr;
}

/* The export file of a single mbox or ics job: the directory and the job's
 * last path component, whose own extension (if any) gives way to the
 * format's. */
}  // namespace

void open_job_export_file(MessageContext* context, const char* job) {
  const SWORD format = context->output_format;
  close_output_file(context);
  if (format != QX_FORMAT_MBOX && format != QX_FORMAT_ICS) return;
  if (context->export_dir[0] == '\0') {
    context->output_file = stdout;
    if (debug != 0) AddInLogMessageText("%s: Pipeline opened output to stdout", 0, gProgramShort);
    return;
  }
  const char* slash = strrchr(job, '/');
  std::string name = slash != nullptr ? slash + 1 : job;
  // Only the file's own name loses its extension, never a directory's.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  name += format == QX_FORMAT_MBOX ? ".mbox" : ".ics";
  const std::string path = std::string(context->export_dir) + name;
  context->output_file = fopen(path.c_str(), "w");
  if (context->output_file != nullptr) {
    AddInLogMessageText("%s: Pipeline opened output to %s", 0, gProgramShort, path.c_str());
  } else {
    AddInLogMessageText("%s: Pipeline output failed with %s: %s", 0, gProgramShort, path.c_str(), strerror(errno));
  }
}

namespace {

int read_directory(MessageContext* context, const char* text) {
  copy_cut(context->export_dir, sizeof context->export_dir, text, 130);
  errno = 0;
  const bool made = MakeDirectoryIfNecessary(context->export_dir) != 0;
  struct stat info;
  // A file of that name is no folder: its missing search right is not the cause.
  const bool file = made && stat(context->export_dir, &info) == 0 && !S_ISDIR(info.st_mode);
  if (file) errno = ENOTDIR;
  if (!made || file || access(context->export_dir, W_OK | X_OK) != 0) {
    const int reason = errno;
    AddInLogMessageText("%s: Could not access or create -dir:directory '%s': %s", 0, gProgramShort,
                        context->export_dir, reason != 0 ? strerror(reason) : "not a directory");
    return kCannotRun;
  }
  const size_t n = strlen(context->export_dir);
  if (n == 0 || context->export_dir[n - 1] != '/') {
    context->export_dir[n] = '/';
    context->export_dir[n + 1] = '\0';
  }
  return 0;
}

int read_format(MessageContext* context, const char* word) {
  if (is_word(word, "mbox") || is_word(word, ".mbox")) {
    context->output_format = QX_FORMAT_MBOX;
  } else if (is_word(word, "eml") || is_word(word, ".eml")) {
    context->output_format = QX_FORMAT_EML;
  } else if (is_word(word, "ics") || is_word(word, ".ics") || is_word(word, "ical")) {
    context->output_format = QX_FORMAT_ICS;
  } else if (has_prefix(word, "htm") || is_word(word, ".htm")) {
    context->output_format = QX_FORMAT_HTM;
  } else if (is_word(word, "mht") || is_word(word, ".mht")) {
    context->output_format = QX_FORMAT_MHT;
  } else {
    AddInLogMessageText("%s: -fmt:%s is not a format; use -fmt:mbox, -fmt:eml, -fmt:ics, -fmt:htm or -fmt:mht", 0,
                        gProgramShort, word);
    return kStop;
  }
  return 0;
}

/* A universal id written as 32 hexadecimal digits, in the order in which the
 * task prints one. */
bool parse_unid(const char* text, UNIVERSALNOTEID* unid) {
  if (strlen(text) != 32) return false;
  for (int i = 0; i < 32; ++i)
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  DWORD groups[4];
  for (int g = 0; g < 4; ++g) {
    char part[9];
    memcpy(part, text + g * 8, 8);
    part[8] = '\0';
    groups[g] = static_cast<DWORD>(strtoul(part, nullptr, 16));
  }
  unid->File.Innards[1] = groups[0];
  unid->File.Innards[0] = groups[1];
  unid->Note.Innards[1] = groups[2];
  unid->Note.Innards[0] = groups[3];
  return true;
}

/* The option that selects an action mode. */
const char* action_word(SWORD mode) {
  switch (mode) {
    case QX_MODE_ARCHIVE:
      return "-archive";
    case QX_MODE_CONVERT:
      return "-convert";
    case QX_MODE_EXPORT:
      return "-export";
    case QX_MODE_FORWARD:
      return "-forward";
    case QX_MODE_LOAD:
      return "-load";
    default:
      return "the action option";
  }
}

bool is_action(const char* word);

/* A word that is one of the task's options by its own prefix: after
 * -scope:view it is that option, not the view's name. */
bool is_option_word(const char* word) {
  if (word == nullptr || word[0] != '-') return false;
  for (const char* prefix : {"-dir:", "-bcc:", "-fmt:", "-jrn:", "-sendto:", "-targetdb:", "-scope:", "-start:",
                             "-skip:", "-max:"})
    if (has_prefix(word, prefix)) return true;
  return is_word(word, "-mbox") || is_action(word);
}

int read_scope(MessageContext* context, const char* word, const char* next) {
  if (*word != '\0') {
    if (is_word(word, "all")) {
      context->scope = QX_SCOPE_ALL;
    } else if (is_word(word, "unid") || is_word(word, "universalid")) {
      context->scope = QX_SCOPE_UNID;
      if (next == nullptr || !parse_unid(next, &context->unid))
        return stop("%s: -scope:unid requires a valid unique id as next parameter");
    } else if (is_word(word, "view") || is_word(word, "folder")) {
      context->scope = QX_SCOPE_VIEW;
      const char* name = next != nullptr && !is_option_word(next) ? next : "($All)";
      copy_cut(context->scope_name, sizeof context->scope_name, name, 131);
      copy_cut(context->view_name, sizeof context->view_name, name, 131);
    } else if (is_word(word, "rule")) {
      context->scope = QX_SCOPE_RULE;
      if (next != nullptr) copy_cut(context->scope_name, sizeof context->scope_name, next, 131);
    }
  }
  if (context->scope == 0) {
    AddInLogMessageText("%s: -scope:%s is not a scope; use -scope:all, -scope:rule NAME, -scope:view NAME, "
                        "-scope:folder NAME or -scope:unid UNID",
                        0, gProgramShort, word);
    return kStop;
  }
  if (context->program_mode != QX_MODE_MONITOR) {
    AddInLogMessageText("%s: -scope: must appear before %s", 0, gProgramShort, action_word(context->program_mode));
    return kStop;
  }
  return 0;
}

struct ActionOption {
  const char* name;
  bool whole_word;
  SWORD mode;
  const char* initiated;
};

const ActionOption kActions[] = {
    {"-archive", true, QX_MODE_ARCHIVE, "%s: Archive Mode initiated."},
    {"-convert", false, QX_MODE_CONVERT, "%s: Convert Mode initiated."},
    {"-export", true, QX_MODE_EXPORT, "%s: Export Mode initiated."},
    {"-forward", false, QX_MODE_FORWARD, "%s: Forward Mode initiated."},
    {"-load", true, QX_MODE_LOAD, "%s: Load Mode initiated."},
};

int check_action(const MessageContext* context, SWORD mode) {
  switch (mode) {
    case QX_MODE_ARCHIVE:
      if (context->scope == 0) return stop("%s: -scope parameter required and must appear before -archive");
      if (context->program_mode != QX_MODE_MONITOR)
        return stop("%s: -archive cannot be combined with other action mode parameters such as -convert");
      if (context->target_db == NULLHANDLE)
        return stop("%s: -targetdb parameter required and must appear before -archive");
      return 0;
    case QX_MODE_CONVERT:
      if (context->scope == 0) return stop("%s: -scope parameter required and must appear before -convert");
      if (context->program_mode != QX_MODE_MONITOR)
        return stop("%s: -convert cannot be combined with other action mode parameters such as -export");
      return 0;
    case QX_MODE_EXPORT:
      if (context->scope == 0) return stop("%s: -scope parameter required and must appear before -export");
      return 0;
    case QX_MODE_FORWARD:
      if (context->scope == 0) return stop("%s: -scope parameter required and must appear before -forward");
      if (context->program_mode != QX_MODE_MONITOR)
        return stop("%s: -forward cannot be combined with other action mode parameters such as -convert");
      if (context->send_to[0] == '\0')
        return stop("%s: -sendto parameter required and must appear before -forward");
      return 0;
    default:
      return 0;
  }
}

int read_action(MessageContext* context, TaskState* state, const ActionOption& action, int index, int argc,
                char* argv[]) {
  if (int rc = check_action(context, action.mode)) return rc;
  context->program_mode = action.mode;
  if (action.mode == QX_MODE_FORWARD && context->max_documents == 0) {
    context->max_documents = 10;
    AddInLogMessageText("%s: -forward limited to 10 emails unless -max parameter is added", 0, gProgramShort);
  }
  state->next_argument = index + 1;
  if (index == argc - 2) {
    state->single_job = 1;
    set_status_text(action.initiated);
    const char* job = argv[index + 1];
    if (!set_job_name(state, job)) return kStop;
    if (action.mode == QX_MODE_EXPORT) {
      open_job_export_file(context, job);
    } else if (action.mode != QX_MODE_LOAD) {
      close_output_file(context);
    }
    label_from_job_name(context, state, job);
  } else if (action.mode == QX_MODE_LOAD && index < argc - 2 && state->multi_process == 1) {
    // The manager reads on: the file names match no option.
    start_load_manager(context, state, index);
  }
  return 0;
}

int read_mailbox(MessageContext* context, TaskState* state, int index, int argc, char* argv[]) {
  context->program_mode = QX_MODE_MONITOR;
  state->next_argument = index + 1;
  state->single_job = 1;
  const char* job = index + 1 < argc ? argv[index + 1] : "MAIL.BOX";
  if (!set_job_name(state, job)) return kStop;
  copy_cut(context->handled_name, sizeof context->handled_name, job, 31);
  state->label_set = 1;
  set_status_text("%s: Mailbox monitor initiated.");
  AddInLogMessageText("%s: Process monitoring %s", 0, gProgramShort, job);
  return 0;
}

/* A count of the command line: decimal digits only, below 2^32. False for
 * anything else ("abc", "-5", "3x"), which would otherwise be read as 0 or
 * wrap round to a huge count. */
bool read_number(const char* text, DWORD* value) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long long n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (unsigned)(*p - '0');
    if (n > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<DWORD>(n);
  return true;
}

int not_a_number(const char* word) {
  AddInLogMessageText("%s: %s: the value is not a count of documents (a whole number from 0)", 0, gProgramShort,
                      word);
  return kStop;
}

/* One word; kStop when it ends the reading. */
int read_word(MessageContext* context, TaskState* state, int index, int argc, char* argv[]) {
  const char* word = argv[index];
  const char* next = index + 1 < argc ? argv[index + 1] : nullptr;
  PreloadContext* record = context->preload;

  if (has_prefix(word, "-dir:")) return read_directory(context, word + 5);
  if (has_prefix(word, "-bcc:")) {
    copy_cut(context->default_bcc, sizeof context->default_bcc, word + 5, 131);
    return 0;
  }
  if (has_prefix(word, "-fmt:")) return read_format(context, word + 5);
  if (has_prefix(word, "-jrn:")) {
    // A level the journal does not have is refused, not read as 0 (no
    // envelope) or as the highest.
    DWORD level = 0;
    if (state->name_word) return 0;  // a rule's or a view's name
    if (!read_number(word + 5, &level) || level > 3) {
      AddInLogMessageText("%s: %s: the value is not a journal header level (0 to 3)", 0, gProgramShort, word);
      return kStop;
    }
    if (record != nullptr) record->journaling_with_envelope = static_cast<SWORD>(level);
    return 0;
  }
  if (has_prefix(word, "-sendto:")) {
    copy_cut(context->send_to, sizeof context->send_to, word + 8, 131);
    return 0;
  }
  if (has_prefix(word, "-targetdb:")) {
    if (context->target_db != NULLHANDLE) NSFDbClose(context->target_db);
    context->target_db = NULLHANDLE;
    if (NSFDbOpen(word + 10, &context->target_db) != NOERROR) {
      context->target_db = NULLHANDLE;
      return stop("%s: invalid -targetdb specified for -archive");
    }
    return 0;
  }
  if (has_prefix(word, "-scope:")) return read_scope(context, word + 7, next);
  for (const ActionOption& action : kActions) {
    if (action.whole_word ? is_word(word, action.name) : has_prefix(word, action.name))
      return read_action(context, state, action, index, argc, argv);
  }
  if (is_word(word, "-mbox")) return read_mailbox(context, state, index, argc, argv);
  if (has_prefix(word, "-d")) {
    context->program_mode = QX_MODE_MONITOR;
    if (strlen(word + 2) < 4) {
      AddInLogMessageText("%s: Pipeline set to output to current directory", 0, gProgramShort);
    } else {
      AddInLogMessageText("%s: Pipeline set to output to %s", 0, gProgramShort, word + 2);
    }
    return 0;
  }
  if (has_prefix(word, "-v")) {
    memset(context->view_name, 0, sizeof context->view_name);
    copy_cut(context->view_name, sizeof context->view_name, word + 2, 63);
    return 0;
  }
  if (has_prefix(word, "-start:")) {
    if (word[7] == '\0') {
      context->start_document = 0;
      return 0;
    }
    DWORD start = 0;
    if (!read_number(word + 7, &start)) return not_a_number(word);
    if (start > 1) --start;
    context->start_document = start;
    AddInLogMessageText("%s: Pipeline output will start after %ld documents", 0, gProgramShort,
                        static_cast<long>(start));
    return 0;
  }
  if (has_prefix(word, "-skip:")) {
    // Only "existing" skips anything: another word would log a skip that
    // never happens.
    if (state->name_word) return 0;  // a rule's or a view's name
    if (!is_word(word + 6, "existing")) {
      AddInLogMessageText("%s: %s: -skip: takes only the word existing", 0, gProgramShort, word);
      return kStop;
    }
    if (record != nullptr) record->skip_existing = 1;
    AddInLogMessageText("%s: Existing files will be skipped", 0, gProgramShort);
    return 0;
  }
  if (has_prefix(word, "-max:")) {
    DWORD max = 100;
    if (word[5] != '\0' && !read_number(word + 5, &max)) return not_a_number(word);
    context->max_documents = max;
    AddInLogMessageText("%s: Pipeline output limited to %ld documents", 0, gProgramShort,
                        static_cast<long>(context->max_documents));
    return 0;
  }
  if (has_prefix(word, "-r")) {
    DWORD interval = 0;
    if (word[2] != '\0' && !read_number(word + 2, &interval) && !state->name_word) return not_a_number(word);
    context->report_interval = interval;
    return 0;
  }
  if (word[0] == '-' && !state->name_word) {
    AddInLogMessageText("%s: '%s' is not an option; qxcorvale --help lists them", 0, gProgramShort, word);
    return kStop;
  }
  return 0;
}

/* The word after -scope: with a name, or after -mbox: a name, even when it
 * begins with '-'. */
bool takes_name(const char* word) {
  if (is_word(word, "-mbox")) return true;
  if (!has_prefix(word, "-scope:")) return false;
  const char* scope = word + 7;
  return is_word(scope, "unid") || is_word(scope, "universalid") || is_word(scope, "view") ||
         is_word(scope, "folder") || is_word(scope, "rule");
}

bool is_action(const char* word) {
  for (const ActionOption& action : kActions)
    if (action.whole_word ? is_word(word, action.name) : has_prefix(word, action.name)) return true;
  return false;
}

/* An option after an action option that would be passed over: -dir: and
 * -fmt: after -export name no file any more, and an option followed by a
 * database ends the job list there, so the databases after it would not
 * be processed. */
int misplaced_option(int index, int argc, char* argv[], const char* action) {
  const char* word = argv[index];
  if (is_word(action, "-export") && (has_prefix(word, "-dir:") || has_prefix(word, "-fmt:"))) {
    AddInLogMessageText("%s: %s must appear before -export", 0, gProgramShort, word);
    return kStop;
  }
  for (int later = index + 1; later < argc; ++later) {
    if (argv[later] == nullptr || argv[later][0] == '-') continue;
    AddInLogMessageText("%s: %s stands between the databases of %s, and '%s' after it would not be processed; "
                        "options go before %s",
                        0, gProgramShort, word, action, argv[later], action);
    return kStop;
  }
  return 0;
}

}  // namespace

int read_task_options(MessageContext* context, TaskState* state, int argc, char* argv[]) {
  const char* action = nullptr;
  for (int index = 1; index < argc; ++index) {
    const char* word = argv[index];
    if (word == nullptr) continue;
    state->name_word = index > 1 && argv[index - 1] != nullptr && takes_name(argv[index - 1]) &&
                       !(has_prefix(argv[index - 1], "-scope:") && is_word(argv[index - 1] + 7, "view") &&
                         is_option_word(word)) &&
                       !(has_prefix(argv[index - 1], "-scope:") && is_word(argv[index - 1] + 7, "folder") &&
                         is_option_word(word));
    // Action options and -scope: after an action have messages of their own.
    if (action != nullptr && word[0] == '-' && !state->name_word && !is_action(word) && !has_prefix(word, "-scope:")) {
      if (int rc = misplaced_option(index, argc, argv, action)) return rc;
    }
    if (int rc = read_word(context, state, index, argc, argv)) return rc;
    if (action == nullptr && is_action(word)) action = word;
  }
  state->name_word = 0;
  return 0;
}
