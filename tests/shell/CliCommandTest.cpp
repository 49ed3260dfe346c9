// The command line's arguments: commands, their options, and the habits of
// other command-line tools (-V, -h, -q before or after the command, "-").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/CliCommand.h"

namespace fv {
namespace {

TEST(CliCommand, ShortOptionsAndTheirPlaces) {
  struct Case {
    std::vector<std::string> args;
    CliKind kind;
    bool quiet;
  };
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
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    const CliCommand got = parseCliCommand(c.args);
    EXPECT_EQ(got.kind, c.kind) << label << got.error;
    EXPECT_EQ(got.quiet, c.quiet) << label;
  }
}

TEST(CliCommand, StandardInputAndItsName) {
  const CliCommand plain = parseCliCommand({"upload", "-"});
  ASSERT_EQ(plain.kind, CliKind::Upload) << plain.error;
  EXPECT_EQ(plain.files, std::vector<std::string>{"-"});
  EXPECT_EQ(plain.name, "stdin");

  const CliCommand named = parseCliCommand({"upload", "--name", "отчёт 1.txt", "a.txt", "-"});
  ASSERT_EQ(named.kind, CliKind::Upload) << named.error;
  EXPECT_EQ(named.files, (std::vector<std::string>{"a.txt", "-"}));
  EXPECT_EQ(named.name, "отчёт 1.txt");
}

TEST(CliCommand, BadUsageSaysWhat) {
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
    EXPECT_FALSE(got.error.empty()) << label;
  }
}

}  // namespace
}  // namespace fv
