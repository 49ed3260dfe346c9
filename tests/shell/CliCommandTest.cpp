// The command line's arguments: commands, their options, the habits of
// other command-line tools (-V, -h, -q before or after the command, "-"),
// the window's command text, and files opened with the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/CliCommand.h"
#include "shell/OpenWith.h"
#include "tests/TempDir.h"

namespace fv {
namespace {

TEST(CliCommand, WordsWithoutACommandAreACommandTextOrFiles) {
  test::TempDir dir;
  // A file whose name begins like a command text is still a file when it
  // is there.
  const std::string cmdFile = dir.file("cmdnotes.txt");
  std::FILE* f = std::fopen(cmdFile.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  struct Case {
    std::vector<std::string> args;
    CliKind kind;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"cmd-camera-1-default_0"}, CliKind::None, {}},
      {{"CMD-camera-1-default_0"}, CliKind::None, {}},  // the window refuses it with its message
      {{"cmd"}, CliKind::None, {}},
      {{"cmd-screen-Tessarin"}, CliKind::None, {}},
      {{"photo.jpg"}, CliKind::OpenFiles, {"photo.jpg"}},
      {{"/tmp/a b.txt", "отчёт.pdf"}, CliKind::OpenFiles, {"/tmp/a b.txt", "отчёт.pdf"}},
      {{"./cmd-camera-1-default_0"}, CliKind::OpenFiles, {"./cmd-camera-1-default_0"}},
      {{cmdFile}, CliKind::OpenFiles, {cmdFile}},
      {{"--", "-odd.txt", "upload"}, CliKind::OpenFiles, {"-odd.txt", "upload"}},
      {{"a.txt", "--bogus"}, CliKind::Usage, {}},
      {{"--"}, CliKind::Usage, {}},
  };
  for (const Case& c : cases) {
    // The kind decides what becomes of the words: files are filled for OpenFiles and stay empty
    // for None and Usage. So "a.txt --bogus" is refused as a whole instead of opening a.txt, and
    // "--" with nothing after it is a usage error, while words after "--" are files even if they
    // start with a dash or spell a command.
    const CliCommand command = parseCliCommand(c.args);
    EXPECT_EQ(command.kind, c.kind) << c.args[0];
    EXPECT_EQ(command.files, c.files) << c.args[0];
  }
}

TEST(CliCommand, NewOptionsBelongToTheirCommands) {
  struct Case {
    std::vector<std::string> args;
    CliKind kind;
  };
  // An option is accepted beside its own command and refused beside another, as --notify with
  // history and --region with upload show. --qr needs a number from 1 up and does not go together
  // with --json; --delay refuses words and negative numbers.
  const Case cases[] = {
      {{"upload", "--notify", "a"}, CliKind::Upload},
      {{"history", "--notify"}, CliKind::Usage},
      {{"history", "--qr", "3"}, CliKind::History},
      {{"history", "--qr", "0"}, CliKind::Usage},
      {{"history", "--qr"}, CliKind::Usage},
      {{"history", "--qr", "2", "--json"}, CliKind::Usage},
      {{"screenshot"}, CliKind::Screenshot},
      {{"screenshot", "--to", "Tessarin", "--delay", "2", "--region"}, CliKind::Screenshot},
      {{"screenshot", "--delay", "soon"}, CliKind::Usage},
      {{"screenshot", "--delay", "-1"}, CliKind::Usage},
      {{"screenshot", "extra"}, CliKind::Usage},
      {{"upload", "--region", "a"}, CliKind::Usage},
  };
  // The modulo keeps the label in range: with a single argument 1 % 1 is 0, so the first word is
  // printed twice instead of reading past the end.
  for (const Case& c : cases) EXPECT_EQ(parseCliCommand(c.args).kind, c.kind) << c.args[0] << " " << c.args[1 % c.args.size()];
  const CliCommand shot = parseCliCommand({"screenshot", "--to", "Tessarin", "--delay", "2", "--region"});
  EXPECT_EQ(shot.destination, "Tessarin");
  EXPECT_EQ(shot.delaySeconds, 2);
  EXPECT_TRUE(shot.region);
  EXPECT_EQ(parseCliCommand({"history", "--qr", "3"}).qr, 3);
  EXPECT_TRUE(parseCliCommand({"upload", "--notify", "a"}).notify);
}

TEST(OpenWith, ArgumentsAreSortedIntoFilesUploaderFilesAndProblems) {
  test::TempDir dir;
  // Creates an empty file, since sorting depends on what exists on disk. The null check matters
  // because fclose must not be given a null pointer.
  auto make = [&](const std::string& name) {
    const std::string path = dir.file(name);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f) std::fclose(f);
    return path;
  };
  const std::string a = make("a b.txt"), b = make("фото.jpg"), sxcu = make("My Host.SXCU");
  // Six arguments go in and come out as two files, one uploader file and three problems. Each list
  // keeps the order of the command line, and the .SXCU ending is recognised in capitals.
  const OpenArguments sorted = sortOpenArguments({a, dir.file("missing.txt"), dir.path, sxcu, b, ""});
  EXPECT_EQ(sorted.files, (std::vector<std::string>{a, b}));
  EXPECT_EQ(sorted.uploaderFiles, std::vector<std::string>{sxcu});
  EXPECT_EQ(sorted.problems, (std::vector<std::string>{"no such file: " + dir.file("missing.txt"),
                                                        dir.path + " is a folder, not a file", "an empty file name"}));
  // An empty message means the path can be opened. Below, rfind with position 0 looks at the start
  // of the text alone, so a result of 0 means "begins with".
  EXPECT_EQ(openProblemMessage(a), u"");
  EXPECT_EQ(openProblemMessage(dir.path).rfind(u"Это папка, а не файл: ", 0), 0u);
  EXPECT_EQ(openProblemMessage(dir.file("missing.txt")).rfind(u"Файл не найден: ", 0), 0u);
  // The ending has to be that of the file name itself: a folder called .sxcu or a .sxcu in the
  // middle of the name does not count.
  EXPECT_FALSE(isCustomUploaderFile("/tmp/.sxcu/x"));
  EXPECT_FALSE(isCustomUploaderFile("/tmp/x.sxcu.txt"));
  EXPECT_TRUE(isCustomUploaderFile("/tmp/x.sxcu"));
}

TEST(CliCommand, ShortOptionsAndTheirPlaces) {
  struct Case {
    std::vector<std::string> args;
    CliKind kind;
    bool quiet;
  };
  // Help and version win wherever they stand, even after a complete upload command. -q may come
  // before the command, after it or after the files. With history it is accepted but leaves quiet
  // false.
  const Case cases[] = {
      {{"-V"}, CliKind::Version, false},
      {{"--version"}, CliKind::Version, false},
      {{"-h"}, CliKind::Help, false},
      {{"upload", "-h"}, CliKind::Help, false},
      {{"upload", "--to", "x", "a", "-h"}, CliKind::Help, false},
      {{"upload", "-V"}, CliKind::Version, false},
      {{"resume", "--help"}, CliKind::Help, false},
      {{"-q", "upload", "a"}, CliKind::Upload, true},
      {{"upload", "-q", "a"}, CliKind::Upload, true},
      {{"upload", "a", "-q"}, CliKind::Upload, true},
      {{"upload", "a", "--quiet"}, CliKind::Upload, true},
      {{"-q", "resume", "2"}, CliKind::Resume, true},
      {{"resume", "-q"}, CliKind::Resume, true},
      {{"-q", "history"}, CliKind::History, false},
      {{"upload", "a"}, CliKind::Upload, false},
      {{"cmd-camera-1-default_0"}, CliKind::None, false},
  };
  for (const Case& c : cases) {
    // The arguments are joined into a label because many rows share their first word and a failure
    // could not be told apart by it.
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    const CliCommand got = parseCliCommand(c.args);
    EXPECT_EQ(got.kind, c.kind) << label << got.error;
    EXPECT_EQ(got.quiet, c.quiet) << label;
  }
}

TEST(CliCommand, StandardInputAndItsName) {
  // "-" stays in the file list as it is, and the name to upload it under falls back to "stdin"
  // when --name is absent.
  const CliCommand plain = parseCliCommand({"upload", "-"});
  ASSERT_EQ(plain.kind, CliKind::Upload) << plain.error;
  EXPECT_EQ(plain.files, std::vector<std::string>{"-"});
  EXPECT_EQ(plain.name, "stdin");

  const CliCommand named = parseCliCommand({"upload", "--name", "отчёт 1.txt", "a.txt", "-"});
  ASSERT_EQ(named.kind, CliKind::Upload) << named.error;
  // The value of --name is consumed with its option, so it does not turn up among the files; "-"
  // keeps its place after a.txt.
  EXPECT_EQ(named.files, (std::vector<std::string>{"a.txt", "-"}));
  EXPECT_EQ(named.name, "отчёт 1.txt");
}

TEST(CliCommand, BadUsageSaysWhat) {
  // These lines have to fail for different reasons, among them a repeated "-", a name that is
  // empty, ".." or contains a slash, and an option without its value. The case of a letter counts:
  // -Q is not -q. The camera text is fine alone, but not after -q.
  const std::vector<std::vector<std::string>> cases = {
      {"upload", "-", "-"},                 // standard input can be read once
      {"upload", "--name", "a/b", "-"},     // a name, not a path
      {"upload", "--name", "..", "-"},
      {"upload", "--name", "", "-"},
      {"upload", "--name"},
      {"-q"},                               // quiet about nothing
      {"-q", "cmd-camera-1-default_0"},
      {"-x"},
      {"history", "--name", "a"},           // --name is upload's
      {"upload", "-Q", "a"},
  };
  for (const auto& args : cases) {
    std::string label;
    for (const std::string& a : args) label += a + " ";
    const CliCommand got = parseCliCommand(args);
    EXPECT_EQ(got.kind, CliKind::Usage) << label;
    // A usage result must also carry an error text, or the user would be refused without a reason.
    EXPECT_FALSE(got.error.empty()) << label;
  }
}

// --choose against a {select}: the option that is the text, else the words
// the command line (and the window, for a handed-over upload) refuses with.
TEST(CliCommand, AChoiceIsOneOfTheOptionsOrRefusedWithThem) {
  TemplateQuestion select;
  select.select = true;
  select.options = {"photo", "video clip"};
  struct Case {
    std::string choose;
    bool taken;
    std::u16string refusal;
  } cases[] = {
      {"video clip", true, u""},
      {"photo", true, u""},
      {"Photo", false, u"«Dock» asks to choose one of: photo, video clip; --choose \"Photo\" is none of them"},
      {"", false, u"«Dock» asks to choose one of: photo, video clip; give it with --choose TEXT"},
  };
  for (const Case& c : cases) {
    // Both outputs start empty, so the checks also prove that a refused choice leaves the answer
    // untouched and an accepted one leaves the refusal untouched.
    std::string answer;
    std::u16string refusal;
    // The comparison is exact, so "Photo" does not match "photo" and the refusal quotes it back.
    // An empty choice counts as none given, and its refusal explains how to pass one. Both
    // refusals list the options in their order.
    EXPECT_EQ(chooseOption(u"Dock", select, c.choose, answer, refusal), c.taken) << c.choose;
    EXPECT_EQ(answer, c.taken ? c.choose : "") << c.choose;
    EXPECT_EQ(refusal, c.refusal) << c.choose;
  }
}

}  // namespace
}  // namespace fv
