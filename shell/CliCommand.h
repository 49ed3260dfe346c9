// The command line's commands: what `ferrovox upload|history|queue|resume|
// servers ...` asks for, read from the arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/UploadConfig.h"
#include "stores/UploaderStore.h"
#include "text/Text.h"
#include "upload/UploaderTemplate.h"

namespace fv {

// Exit statuses of the commands.
inline constexpr int kExitOk = 0;          // every upload done (or the listing printed)
inline constexpr int kExitFailed = 1;      // an upload failed; its entry stays queued
inline constexpr int kExitUsage = 2;       // bad usage or an unknown destination
inline constexpr int kExitDataFile = 3;    // a data file could not be used

enum class CliKind {
  None,     // not a command: the window, with the arguments as command text
  Help,     // --help, -h
  Version,  // --version, -V
  Usage,    // bad usage: the usage text on standard error, exit kExitUsage
  Upload,
  History,
  Queue,
  Resume,
  Servers,
  Screenshot,  // screenshot [--to NAME] [--delay S] [--region]
  OpenFiles,   // files given with no command: what a drop on the window does
  Import,   // import FILE.sxcu, import --remove NAME
};

struct CliCommand {
  CliKind kind = CliKind::None;
  std::string error;               // for Usage: what was wrong
  std::string destination = toUtf8(builtinServerName(0));  // upload --to
  bool im = false;                 // upload --im: print the two-line IM text
  bool quiet = false;              // no progress on standard error
  bool json = false;               // history, queue, servers --json
  int limit = -1;                  // history --limit (-1: all)
  bool all = false;                // resume --all (also resume with no number)
  int number = 0;                  // resume N (1-based, as `queue` lists them)
  std::vector<std::string> files;  // upload's files (and OpenFiles'), as given ("-": standard input);
                                   // import's one file
  std::string name = "stdin";      // upload --name: the name standard input is uploaded under
  std::string choose;              // upload --choose: the answer to a custom uploader's {select}
  bool remove = false;             // import --remove NAME (the name in files[0])
  bool notify = false;             // upload --notify: a desktop notification per file
  int qr = 0;                      // history --qr N: the QR code of entry N (1-based)
  int delaySeconds = 0;            // screenshot --delay
  bool region = false;             // screenshot --region
};

// Whether a lone argument names an uploader file ("*.sxcu", any letter
// case): a file manager opens one with the program.
bool isUploaderFileArgument(const std::string& argument);

// Reads the arguments after the program's name. A first word that begins
// with "cmd" (any case), has no "/" and names no file is the window's command
// text (CliKind::None); other words that name no command and start with no
// "-" (or follow "--") are files to open (CliKind::OpenFiles).
CliCommand parseCliCommand(const std::vector<std::string>& args);

// upload --choose TEXT for a custom uploader's {select}: answer takes the
// option that is TEXT; false when none is, and refusal
// says so with the options, as the command line prints it (the window says
// the same of a handed-over upload).
bool chooseOption(const std::u16string& destination, const TemplateQuestion& question, const std::string& choose,
                  std::string& answer, std::u16string& refusal);
// Whether choose answers every {select} of uploader's request for a file
// named fileName (an uploader with none: true); refusal says why not.
bool choiceFits(const CustomUploader& uploader, const std::string& fileName, const std::u16string& destination,
                const std::string& choose, std::u16string& refusal);

// The usage text (--help and bad usage).
const char* cliUsageText();

}  // namespace fv
