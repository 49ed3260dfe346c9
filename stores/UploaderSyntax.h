// The template syntax of custom uploader files: literal text with calls
// "{name}" or "{name:arg|arg|...}", where "\" escapes "{", "}", "|" and "\"
// (before any other character it is an ordinary "\") and an argument may
// itself hold calls ("{json:{response}|files[0].url}").
//
// Parsing never fails: a "{" that opens no well-formed call (no name, a
// character a name cannot hold, no closing "}") is literal text, as are a
// "}" or "|" outside any call. Calls nest at most kSyntaxMaxDepth deep;
// deeper ones are literal text.
//
// Files of the old format write calls as "$name:arg|arg$" with "\" escaping
// the next character, and refer to patterns of their RegexList by number
// ("$regex:1|2$"); migrateOldSyntax turns such text into the syntax above.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fv {

inline constexpr int kSyntaxMaxDepth = 16;

struct SyntaxPiece;
using SyntaxText = std::vector<SyntaxPiece>;

// One piece of a template: literal text, or a call with its arguments.
struct SyntaxPiece {
  bool isCall = false;
  std::string text;             // the literal text, or the call's name
  std::vector<SyntaxText> args;  // a call's arguments ("{name}" has none)
};

SyntaxText parseSyntax(std::string_view text);

// Literal text written so that parseSyntax gives it back as it is.
std::string escapeSyntax(std::string_view literal);

// Whether text calls name anywhere (arguments included).
bool syntaxCalls(const SyntaxText& text, std::string_view name);

// Old text in the new syntax. "$regex:N$" and "$regex:N|G$" become
// "{regex:PATTERN}" / "{regex:PATTERN|G}" with pattern N (from 1) of
// regexList; a number that names no pattern makes ok false (the text is
// still converted, that call left out). An unpaired "$" is literal text.
std::string migrateOldSyntax(std::string_view old, const std::vector<std::string>& regexList, bool* ok = nullptr);

}  // namespace fv
