/*
 * Parses the template syntax into pieces, writes literal text so that it survives that parsing,
 * and rewrites old "$...$" templates in the new syntax. In the parser, sequence and call recurse
 * into each other over one shared position: sequence collects pieces, and call reads a name and
 * fetches each argument through sequence. The migration builds text, not pieces, and passes
 * literals through escapeSyntax, so both sides must agree on the special characters.
 */
#include "stores/UploaderSyntax.h"

namespace fv {

namespace {

// Used by the parser and by escapeSyntax alike; a character added for one alone would break the
// round trip.
bool special(char c) { return c == '{' || c == '}' || c == '|' || c == '\\'; }

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Joins neighbouring literals, so "a\{b" becomes the single piece "a{b" although it is read
// character by character.
void appendLiteral(SyntaxText& out, std::string_view text) {
  if (text.empty()) return;
  if (!out.empty() && !out.back().isCall) out.back().text.append(text);
  else out.push_back({false, std::string(text), {}});
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Pieces up to the end, or (inside a call's arguments) up to an unescaped
  // "|" or "}", which is left for the caller.
  SyntaxText sequence(int depth, bool inCall) {
    SyntaxText out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      // Tested before the separators, so "\|" and "\}" inside an argument do not end it.
      if (c == '\\' && pos_ + 1 < s_.size() && special(s_[pos_ + 1])) {
        appendLiteral(out, s_.substr(pos_ + 1, 1));
        pos_ += 2;
      } else if (inCall && (c == '|' || c == '}')) {
        return out;
      } else if (c == '{') {
        const std::size_t start = pos_;
        SyntaxPiece call;
        // Depth counts from 0, so 16 levels of calls are parsed and a "{" below them is literal.
        if (depth < kSyntaxMaxDepth && this->call(depth, call)) {
          out.push_back(std::move(call));
        } else {
          // A failed call may have moved the position far ahead, so reading resumes just after its
          // "{". The text behind it can still hold calls: "{a:{b}" gives the literal "{a:" and the
          // call b.
          pos_ = start + 1;
          appendLiteral(out, "{");
        }
      } else {
        appendLiteral(out, s_.substr(pos_, 1));
        ++pos_;
      }
    }
    return out;
  }

 private:
  // A call at "{"; false (position anywhere) when there is none.
  bool call(int depth, SyntaxPiece& out) {
    std::size_t p = pos_ + 1;
    while (p < s_.size() && nameChar(s_[p])) ++p;
    if (p == pos_ + 1 || p >= s_.size()) return false;
    out.isCall = true;
    out.text.assign(s_.substr(pos_ + 1, p - pos_ - 1));
    if (s_[p] == '}') {
      pos_ = p + 1;
      return true;
    }
    if (s_[p] != ':') return false;
    pos_ = p + 1;
    for (;;) {
      // Runs at least once, so "{a:}" has one empty argument while "{a}" has none.
      out.args.push_back(sequence(depth + 1, true));
      if (pos_ >= s_.size()) return false;  // never closed
      const char c = s_[pos_++];
      if (c == '}') return true;
      // c == '|': the next argument
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// The body of an old "$...$" call (between the dollars) in the new syntax.
std::string migrateCall(std::string_view body, const std::vector<std::string>& regexList, bool& ok) {
  // The old escapes: "\x" is x, whatever x is.
  std::string name;
  bool inName = true;
  // Starts with one argument, so "$a:$" becomes "{a:}", matching what the parser makes of it.
  std::vector<std::string> rawArgs(1);
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    bool escaped = false;
    if (c == '\\' && i + 1 < body.size()) {
      c = body[++i];
      escaped = true;
    }
    if (inName) {
      if (c == ':' && !escaped) {
        inName = false;
        continue;
      }
      name.push_back(c);
      continue;
    }
    if (c == '|' && !escaped) {
      rawArgs.emplace_back();
      continue;
    }
    rawArgs.back().push_back(c);
  }
  if (name == "regex" && !inName) {
    // "$regex:N$" / "$regex:N|G$": pattern N of the list.
    const std::string& number = rawArgs[0];
    std::size_t n = 0;
    // The length limit keeps accepted numbers below 100000; a longer one is refused whatever n has
    // come to.
    bool digits = !number.empty() && number.size() < 6;
    for (char d : number) {
      if (d < '0' || d > '9') digits = false;
      else n = n * 10 + static_cast<std::size_t>(d - '0');
    }
    if (!digits || n < 1 || n > regexList.size()) {
      ok = false;
      return {};
    }
    // Without escaping, a "|" in the pattern would split it into two arguments: with pattern 1
    // being "a|b", "$regex:1|2$" becomes "{regex:a\|b|2}".
    std::string out = "{regex:" + escapeSyntax(regexList[n - 1]);
    if (rawArgs.size() > 1) out += "|" + escapeSyntax(rawArgs[1]);
    return out + "}";
  }
  std::string out = "{" + escapeSyntax(name);
  if (!inName) {
    out.push_back(':');
    for (std::size_t a = 0; a < rawArgs.size(); ++a) {
      if (a) out.push_back('|');
      out += escapeSyntax(rawArgs[a]);
    }
  }
  return out + "}";
}

}  // namespace

SyntaxText parseSyntax(std::string_view text) {
  Parser parser(text);
  return parser.sequence(0, false);
}

std::string escapeSyntax(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (special(c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Literal text does not count, so an escaped "\{name}" is no call of name.
bool syntaxCalls(const SyntaxText& text, std::string_view name) {
  for (const SyntaxPiece& piece : text) {
    if (!piece.isCall) continue;
    if (piece.text == name) return true;
    for (const SyntaxText& arg : piece.args)
      if (syntaxCalls(arg, name)) return true;
  }
  return false;
}

// "$json:id$?x={1}" becomes "{json:id}?x=\{1\}": braces were ordinary characters in the old syntax
// and have to be escaped in the new one.
std::string migrateOldSyntax(std::string_view old, const std::vector<std::string>& regexList, bool* ok) {
  bool good = true;
  std::string out;
  std::size_t i = 0;
  while (i < old.size()) {
    const char c = old[i];
    if (c == '\\' && i + 1 < old.size()) {
      out += escapeSyntax(old.substr(i + 1, 1));
      i += 2;
      continue;
    }
    if (c == '$') {
      // The closing "$": the next one not escaped.
      std::size_t j = i + 1;
      while (j < old.size() && old[j] != '$') j += old[j] == '\\' && j + 1 < old.size() ? 2 : 1;
      if (j >= old.size()) {
        out += escapeSyntax(old.substr(i));
        break;
      }
      const std::string_view body = old.substr(i + 1, j - i - 1);
      if (body.empty()) out += "$";  // "$$"
      else out += migrateCall(body, regexList, good);
      i = j + 1;
      continue;
    }
    out += escapeSyntax(old.substr(i, 1));
    ++i;
  }
  if (ok) *ok = good;
  return out;
}

}  // namespace fv
