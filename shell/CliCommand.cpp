/*
 * Turns the argument list into one CliCommand and checks custom uploader choices. parseCliCommand
 * skips leading -q words, picks the command from the next word, then reads that command's options
 * and arguments in one pass and finally tests the combinations that depend on the whole line. A
 * rejected line comes back as CliKind::Usage with a message; nothing is printed or run here. The
 * parser keeps no state between calls, but it asks the file system whether a word starting with
 * "cmd" names something that exists. chooseOption and choiceFits come into play later, once an
 * uploader and its questions are known.
 */
#include "shell/CliCommand.h"

#include <algorithm>
#include <cstdlib>

#include "system/FileSystem.h"
#include "upload/HttpUploader.h"

namespace fv {

namespace {

// Starts from a fresh CliCommand, so a refused line carries no half-read options: only kind and
// error differ from the defaults.
CliCommand usage(std::string error) {
  CliCommand c;
  c.kind = CliKind::Usage;
  c.error = std::move(error);
  return c;
}

// A whole decimal number in 1..max, or -1.
int positiveNumber(const std::string& text, int max) {
  // Nine digits make at most 999999999, which fits a 32-bit int, so atoi below cannot overflow.
  // Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return -1;
  for (char ch : text)
    if (ch < '0' || ch > '9') return -1;
  const int n = std::atoi(text.c_str());
  // "0" gives -1 like any malformed text, so a caller that accepts zero has to test for it first,
  // as --delay does.
  return n >= 1 && n <= max ? n : -1;
}

// The window's command text begins with "cmd" (a wrong case is still a
// command text, which the window refuses with its message); a word with a
// "/" or one that names something here is a file.
bool looksLikeCommandText(const std::string& word) {
  // The length test also guards the indexing of the first three characters below.
  if (word.size() < 3 || word.find('/') != std::string::npos) return false;
  // Setting bit 0x20 lowers an ASCII capital: 'C' is 0x43 and becomes 0x63, 'c'. "CMD-x" and
  // "Cmd-x" therefore both match.
  for (int i = 0; i < 3; ++i)
    if ((word[static_cast<std::size_t>(i)] | 0x20) != "cmd"[i]) return false;
  // The disk is asked last, for words with the right prefix only. With a file called cmd-notes in
  // the current folder, that word opens the file.
  return !pathExists(word);
}

}  // namespace

// Returns a string literal, which lives as long as the program and must not be freed. Option
// names, defaults and the Usage lines are written out by hand, so a change in parseCliCommand
// needs the same change here.
const char* cliUsageText() {
  return "Usage: ferrovox [options] [command text]\n"
         "       ferrovox [--] FILE...\n"
         "       ferrovox upload [--to NAME] [--im] [--quiet] [--name NAME] [--notify]\n"
         "                       [--choose TEXT] FILE...\n"
         "       ferrovox screenshot [--to NAME] [--delay S] [--region]\n"
         "       ferrovox history [--json] [--limit N] [--qr N]\n"
         "       ferrovox queue [--json]\n"
         "       ferrovox resume [N|--all] [--quiet]\n"
         "       ferrovox servers [--json]\n"
         "       ferrovox import FILE.sxcu | import --remove NAME\n"
         "\n"
         "Ferrovox uploads files to FTP servers and to the Tessarin file host and\n"
         "keeps the download links.\n"
         "\n"
         "Commands (no window; they share the queue and the history with it):\n"
         "  upload    upload each FILE to NAME (\"Tessarin\", \"default_0\",\n"
         "            \"default_1\" or a server's name; default \"default_0\") and\n"
         "            print each link, one line per file; --im prints the\n"
         "            two-line text for a chat instead; FILE \"-\" is standard\n"
         "            input, uploaded under --name (default \"stdin\"); --notify\n"
         "            shows a desktop notification for each file\n"
         "  screenshot  take a picture of the screen (after S seconds; --region:\n"
         "            of a rectangle you pick), keep it in the pictures folder\n"
         "            and upload it as a photo\n"
         "  history   the uploaded files, newest first; --qr N prints entry N's\n"
         "            link as a QR code\n"
         "  queue     the unfinished uploads, numbered\n"
         "  resume    continue queued upload N, or all of them\n"
         "  servers   the destinations (never a password)\n"
         "  import    add the custom HTTP uploader of a .sxcu file (it becomes a\n"
         "            destination: its name is printed), or remove one; an\n"
         "            upload to it whose file asks to choose takes --choose TEXT\n"
         "\n"
         "Options:\n"
         "  -V, --version   print the version and exit\n"
         "  -h, --help      print this text and exit\n"
         "  -q, --quiet     no progress on standard error (before or after the\n"
         "                  command)\n"
         "  --json          machine-readable output\n"
         "\n"
         "Exit status: 0 done, 1 an upload failed (it stays queued), 2 bad usage\n"
         "or an unknown destination, 3 a data file could not be used, 128 + the\n"
         "signal's number after Ctrl-C (130) or SIGTERM (143).\n"
         "\n"
         "Files given without a command open the destination menu of the window\n"
         "(the running one, or a new one) and are uploaded in the order given.\n"
         "\n"
         "Command text: cmd-camera-<mode>-<destination>, for example\n"
         "cmd-camera-1-default_0 (take a photo and upload it), or\n"
         "cmd-screen-<destination> (take a screenshot and upload it).\n"
         "\n"
         "Data folder: $FERROVOX_HOME, else the program's folder for a portable\n"
         "install (a file named \"portable\" or earlier data files beside it),\n"
         "else $XDG_CONFIG_HOME/ferrovox/.\n";
}

namespace {

bool isVersion(const std::string& a) { return a == "--version" || a == "-V"; }
bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }
bool isQuiet(const std::string& a) { return a == "--quiet" || a == "-q"; }

}  // namespace

// Needs at least one character before the ending, so ".sxcu" alone is refused, and a leading '-'
// leaves the word to the option parser.
bool isUploaderFileArgument(const std::string& argument) {
  if (argument.size() <= 5 || argument[0] == '-') return false;
  // Only this five-character copy is lowered, and only A to Z, so the locale has no say: "My.SXCU"
  // yields ".sxcu".
  std::string ending = argument.substr(argument.size() - 5);
  for (char& ch : ending)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return ending == ".sxcu";
}

// The comparison is exact, letter case included. On success refusal is left untouched; on failure
// answer is.
bool chooseOption(const std::u16string& destination, const TemplateQuestion& question, const std::string& choose,
                  std::string& answer, std::u16string& refusal) {
  for (const std::string& option : question.options)
    if (option == choose) {
      answer = option;
      return true;
    }
  // Options "a" and "b" are listed as "a, b". An empty choose counts as not given and gets the
  // hint to use --choose; other text is quoted back as no match.
  std::string list;
  for (const std::string& option : question.options) list += (list.empty() ? "" : ", ") + option;
  refusal = u"«" + destination + u"» asks to choose one of: " + fromUtf8(list) +
            (choose.empty() ? u"; give it with --choose TEXT" : u"; --choose \"" + fromUtf8(choose) + u"\" is none of them");
  return false;
}

// The same choose text is held against each select question, so with two of them it must be an
// option of both. Questions that are no select are passed over, and the first misfit ends the
// check with its refusal. The answer found is thrown away: this only tests, before an upload
// starts.
bool choiceFits(const CustomUploader& uploader, const std::string& fileName, const std::u16string& destination,
                const std::string& choose, std::u16string& refusal) {
  for (const TemplateQuestion& q : uploaderQuestions(uploader, fileName)) {
    std::string answer;
    if (q.select && !chooseOption(destination, q, choose, answer, refusal)) return false;
  }
  return true;
}

CliCommand parseCliCommand(const std::vector<std::string>& args) {
  CliCommand c;
  // -q may come before the command too (ferrovox -q upload ...).
  std::size_t at = 0;
  bool quiet = false;
  while (at < args.size() && isQuiet(args[at])) {
    quiet = true;
    ++at;
  }
  // No arguments at all leave kind at None, which means the plain window; a lone -q is refused
  // because it has nothing to silence.
  if (at >= args.size()) {
    if (quiet) return usage("-q needs a command");
    return c;
  }
  const std::string& first = args[at];
  // Version and help return at once, so whatever follows them is not examined.
  if (isVersion(first)) {
    c.kind = CliKind::Version;
    return c;
  }
  if (isHelp(first)) {
    c.kind = CliKind::Help;
    return c;
  }
  if (first == "upload") c.kind = CliKind::Upload;
  else if (first == "history") c.kind = CliKind::History;
  else if (first == "queue") c.kind = CliKind::Queue;
  else if (first == "resume") c.kind = CliKind::Resume;
  else if (first == "servers") c.kind = CliKind::Servers;
  else if (first == "screenshot") c.kind = CliKind::Screenshot;
  else if (first == "import") c.kind = CliKind::Import;
  else if (first == "--") {
    // Everything after "--" is a file, whatever its name.
    c.kind = CliKind::OpenFiles;
    // The + 1 steps over the "--" itself: for "-- -a b" the files are "-a" and "b".
    c.files.assign(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
    if (c.files.empty()) return usage("-- needs at least one file");
    if (quiet) return usage("-q is for the commands, not for files to open");
    return c;
  } else if (first.size() > 1 && first[0] == '-') return usage("unknown option " + first);
  else {
    // The window's command text, or files to open; an option among the
    // words is still bad usage.
    const bool commandText = looksLikeCommandText(first);
    // The words are judged from left to right and the first option decides: "a.txt --help -x"
    // shows the help, "a.txt -x --help" is bad usage. A lone "-" is too short to count as an
    // option.
    for (std::size_t i = at; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (isVersion(a) || isHelp(a)) {
        c.kind = isVersion(a) ? CliKind::Version : CliKind::Help;
        return c;
      }
      if (a.size() > 1 && a[0] == '-') return usage("unknown option " + a);
    }
    if (quiet) return usage("-q is for the commands, not for a command text");
    // For a command text kind stays None and files stays empty; the caller still has the words in
    // its own arguments.
    if (!commandText) {
      c.kind = CliKind::OpenFiles;
      c.files.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    }
    return c;
  }
  // A leading -q before a listing or import is accepted but leaves quiet false; after such a
  // command it ends as an unknown option.
  c.quiet = quiet && (c.kind == CliKind::Upload || c.kind == CliKind::Resume || c.kind == CliKind::Screenshot);

  bool optionsEnded = false;
  for (std::size_t i = at + 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // False for a lone "-", which upload takes as standard input, and for every word after "--".
    const bool isOption = !optionsEnded && a.size() > 1 && a[0] == '-';
    // Only the first "--" is swallowed; a second one is an ordinary argument, so "upload -- --"
    // uploads a file named "--".
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (isOption && (isHelp(a) || isVersion(a))) {
      const CliKind kind = isHelp(a) ? CliKind::Help : CliKind::Version;
      // Drops the options read so far, so the result is the same as for the bare option.
      c = CliCommand();
      c.kind = kind;
      return c;
    } else if (isOption && isQuiet(a) &&
               (c.kind == CliKind::Upload || c.kind == CliKind::Resume || c.kind == CliKind::Screenshot)) {
      c.quiet = true;
    } else if (isOption && a == "--choose" && c.kind == CliKind::Upload) {
      if (i + 1 >= args.size()) return usage("--choose needs the text to choose");
      // ++i consumes the value so that the loop does not read it again. It is taken as it stands,
      // even when it begins with '-'.
      c.choose = args[++i];
    } else if (isOption && a == "--remove" && c.kind == CliKind::Import) {
      c.remove = true;
    } else if (c.kind == CliKind::Import && !isOption) {
      // --remove is only a flag and the name is the plain argument, so the two may come in either
      // order.
      if (!c.files.empty()) return usage("import takes one file or one name");
      c.files.push_back(a);
    } else if (isOption && a == "--im" && c.kind == CliKind::Upload) {
      c.im = true;
    } else if (isOption && a == "--notify" && c.kind == CliKind::Upload) {
      c.notify = true;
    } else if (isOption && a == "--region" && c.kind == CliKind::Screenshot) {
      c.region = true;
    } else if (isOption && a == "--delay" && c.kind == CliKind::Screenshot) {
      if (i + 1 >= args.size()) return usage("--delay needs a number of seconds");
      const std::string& d = args[++i];
      // Zero is let through by hand because positiveNumber refuses it; "3600" passes and "3601"
      // gives -1.
      c.delaySeconds = d == "0" ? 0 : positiveNumber(d, 3600);
      if (c.delaySeconds < 0) return usage("--delay needs a whole number of seconds (0..3600)");
    } else if (isOption && a == "--qr" && c.kind == CliKind::History) {
      if (i + 1 >= args.size()) return usage("--qr needs the number of a history entry");
      c.qr = positiveNumber(args[++i], 1000000000);
      if (c.qr < 0) return usage("--qr needs the number `ferrovox history` shows (1 is the newest)");
    } else if (isOption && a == "--to" && (c.kind == CliKind::Upload || c.kind == CliKind::Screenshot)) {
      // The bounds test must stay first, since it protects the look at args[i + 1].
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage("--to needs a destination name");
      c.destination = args[++i];
    } else if (isOption && a == "--name" && c.kind == CliKind::Upload) {
      if (i + 1 >= args.size()) return usage("--name needs a file name");
      c.name = args[++i];
      // Standard input is spooled to a file of this name, so the name must be a single path
      // component and not "." or "..".
      if (c.name.empty() || c.name == "." || c.name == ".." || c.name.find('/') != std::string::npos)
        return usage("--name needs a file name without \"/\"");
    } else if (isOption && a == "--json" &&
               (c.kind == CliKind::History || c.kind == CliKind::Queue || c.kind == CliKind::Servers)) {
      c.json = true;
    } else if (isOption && a == "--limit" && c.kind == CliKind::History) {
      if (i + 1 >= args.size()) return usage("--limit needs a number");
      c.limit = positiveNumber(args[++i], 1000000000);
      if (c.limit < 0) return usage("--limit needs a whole number of at least 1");
    } else if (isOption && a == "--all" && c.kind == CliKind::Resume) {
      // Catches "resume 2 --all". The reverse order, "resume --all 2", fails the !c.all test
      // further down and ends as an unexpected argument.
      if (c.number > 0) return usage("resume takes a number or --all, not both");
      c.all = true;
    } else if (isOption) {
      // Also reached by an option that belongs to another command, such as --im after history.
      return usage("unknown option " + a + " for " + first);
    } else if (c.kind == CliKind::Upload) {
      c.files.push_back(a);
    } else if (c.kind == CliKind::Resume && c.number == 0 && !c.all) {
      // A number of 0 means none was read yet, so a second one falls through to the unexpected
      // argument below.
      c.number = positiveNumber(a, 1000000000);
      if (c.number < 0) return usage("resume takes the number `ferrovox queue` shows");
    } else {
      return usage("unexpected argument " + a + " for " + first);
    }
  }
  // These checks wait for the end of the loop because options and files may be mixed in any order.
  if (c.kind == CliKind::Upload && c.files.empty()) return usage("upload needs at least one file");
  if (c.kind == CliKind::Import && c.files.empty())
    return usage(c.remove ? "import --remove needs the name of an uploader" : "import needs a .sxcu file");
  // Standard input can be read through only once. A "-" given after "--" is counted too, since the
  // upload treats it the same way.
  if (c.kind == CliKind::Upload && std::count(c.files.begin(), c.files.end(), "-") > 1)
    return usage("standard input (\"-\") can be uploaded once per command");
  // A bare "resume" becomes "resume --all" here, so later code need only look at all.
  if (c.kind == CliKind::Resume && c.number == 0) c.all = true;
  if (c.kind == CliKind::History && c.qr > 0 && (c.json || c.limit > 0))
    return usage("history --qr takes no --json or --limit");
  return c;
}

}  // namespace fv
