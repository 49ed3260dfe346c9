// The template syntax of custom uploader files: parsing, escapes, nesting,
// and the migration of the old "$...$" syntax and its RegexList.
#include "stores/UploaderSyntax.h"

#include <gtest/gtest.h>

namespace fv {
namespace {

// A compact picture of a parse: literal text as it is, calls as
// <name:arg|arg>, so that a case states the whole tree in one line.
std::string shape(const SyntaxText& text) {
  std::string out;
  for (const SyntaxPiece& p : text) {
    if (!p.isCall) {
      out += "'" + p.text + "'";
      continue;
    }
    out += "<" + p.text;
    for (std::size_t i = 0; i < p.args.size(); ++i) out += (i ? "|" : ":") + shape(p.args[i]);
    out += ">";
  }
  return out;
}

TEST(UploaderSyntax, ParsesCallsEscapesAndNesting) {
  struct Case {
    const char* text;
    const char* shape;
  } cases[] = {
      {"plain", "'plain'"},
      {"{response}", "<response>"},
      {"a{filename}b", "'a'<filename>'b'"},
      {"{random:a|b|c}", "<random:'a'|'b'|'c'>"},
      {"{random:a||c}", "<random:'a'||'c'>"},
      {"{json:{response}|files[0].url}", "<json:<response>|'files[0].url'>"},
      {"{regex:a\\|b|1}", "<regex:'a|b'|'1'>"},
      {"\\{not a call\\}", "'{not a call}'"},
      {"\\\\{filename}", "'\\'<filename>"},
      {"\\d+ stays", "'\\d+ stays'"},
      {"{prompt:Title|Holiday \\{2026\\}}", "<prompt:'Title'|'Holiday {2026}'>"},
      // Not calls: no name, a character no name has, never closed.
      {"{}", "'{}'"},
      {"{\"a\": 1}", "'{\"a\": 1}'"},
      {"{json:files", "'{json:files'"},
      {"x}y|z", "'x}y|z'"},
      {"{a:{b:c}", "'{a:'<b:'c'>"},
      {"trailing \\", "'trailing \\'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(parseSyntax(c.text)), c.shape) << c.text;
}

TEST(UploaderSyntax, EscapedTextParsesBackToItself) {
  for (const char* literal : {"", "a{b}c", "x|y", "back\\slash", "\\{", "{json:x}", "}{|\\"}) {
    const SyntaxText parsed = parseSyntax(escapeSyntax(literal));
    ASSERT_LE(parsed.size(), 1u) << literal;
    EXPECT_EQ(parsed.empty() ? std::string() : parsed[0].text, literal);
    if (!parsed.empty()) EXPECT_FALSE(parsed[0].isCall);
  }
}

TEST(UploaderSyntax, DeepNestingBeyondTheLimitIsText) {
  std::string deep;
  for (int i = 0; i < kSyntaxMaxDepth + 4; ++i) deep += "{a:";
  deep += "x";
  for (int i = 0; i < kSyntaxMaxDepth + 4; ++i) deep += "}";
  const SyntaxText parsed = parseSyntax(deep);
  // Whatever the split, nothing is lost: the calls that fit plus the text.
  int depth = 0;
  const SyntaxText* level = &parsed;
  while (level && !level->empty()) {
    const SyntaxPiece* call = nullptr;
    for (const SyntaxPiece& p : *level)
      if (p.isCall) call = &p;
    if (!call) break;
    ++depth;
    level = call->args.empty() ? nullptr : &call->args[0];
  }
  EXPECT_LE(depth, kSyntaxMaxDepth);
  EXPECT_GT(depth, 0);
}

TEST(UploaderSyntax, CallsAreFoundAtAnyDepth) {
  EXPECT_TRUE(syntaxCalls(parseSyntax("x{json:{select:a|b}|p}"), "select"));
  EXPECT_FALSE(syntaxCalls(parseSyntax("x\\{select:a\\}"), "select"));
}

TEST(UploaderSyntax, OldSyntaxMigrates) {
  const std::vector<std::string> list = {"\"url\": \"(.+?)\"", "id=(?<id>\\d{3})|x"};
  struct Case {
    const char* old;
    const char* current;
    bool ok;
  } cases[] = {
      {"$json:files[0].url$", "{json:files[0].url}", true},
      {"https://h/$json:id$.png", "https://h/{json:id}.png", true},
      {"$input$ and $filename$", "{input} and {filename}", true},
      {"{\"text\":\"$input$\"}", "\\{\"text\":\"{input}\"\\}", true},
      {"cost \\$5", "cost $5", true},
      {"a \\\\ b", "a \\\\ b", true},
      {"$random:a|b$", "{random:a|b}", true},
      {"$prompt:Pick \\$ sum|1$", "{prompt:Pick $ sum|1}", true},
      {"$header:Loc{x}$", "{header:Loc\\{x\\}}", true},
      {"$regex:1$", "{regex:\"url\": \"(.+?)\"}", true},
      {"$regex:2|id$", "{regex:id=(?<id>\\\\d\\{3\\})\\|x|id}", true},
      {"$regex:3$", "", false},
      {"$regex:0|1$", "", false},
      {"lonely $ sign", "lonely $ sign", true},
      {"$$", "$", true},
  };
  for (const Case& c : cases) {
    bool ok = true;
    EXPECT_EQ(migrateOldSyntax(c.old, list, &ok), c.current) << c.old;
    EXPECT_EQ(ok, c.ok) << c.old;
  }
}

TEST(UploaderSyntax, AMigratedPatternIsThePatternAgain) {
  // The pattern comes out of the new syntax exactly as the list had it.
  const std::vector<std::string> list = {"(?<=a\\|b)\\{[^}]+\\}|z"};
  const SyntaxText parsed = parseSyntax(migrateOldSyntax("$regex:1|2$", list));
  ASSERT_EQ(parsed.size(), 1u);
  ASSERT_TRUE(parsed[0].isCall);
  ASSERT_EQ(parsed[0].args.size(), 2u);
  EXPECT_EQ(parsed[0].args[0].at(0).text, list[0]);
  EXPECT_EQ(parsed[0].args[1].at(0).text, "2");
}

}  // namespace
}  // namespace fv
