/*
 * Turns a parsed template into text by joining its literal pieces with the results of its calls.
 * Evaluation is recursive: a call first evaluates its arguments, which are templates themselves,
 * through the same function that reached it, then picks the function by name. Values come from the
 * caller's context, which holds either the request side alone or the server's response as well.
 * What a call returns is appended as it is and not parsed again, so braces in a response stay
 * plain text.
 */
#include "upload/UploaderTemplate.h"

#include "net/HttpClient.h"
#include "system/Regex.h"
#include "system/XPath.h"

namespace fv {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The selected value points into root, so its text is taken before root goes out of scope.
std::string jsonAt(std::string_view document, std::string_view path) {
  JsonValue root;
  if (!parseJson(document, root)) return {};
  const JsonValue* v = jsonPathSelect(root, path);
  return v ? jsonScalarText(*v) : std::string();
}

std::string call(const SyntaxPiece& piece, TemplateContext& c) {
  std::vector<std::string> args;
  args.reserve(piece.args.size());
  // Arguments are evaluated left to right before the name is looked at, so a nested prompt asks
  // its question even when the outer call then gives empty text.
  for (const SyntaxText& arg : piece.args) args.push_back(evaluateTemplate(arg, c));
  const std::string& name = piece.text;
  const std::size_t n = args.size();

  if (name == "filename") return c.encodeFileName ? urlEncode(c.fileName) : c.fileName;
  if (name == "random") {
    if (n == 0) return {};
    if (!c.random) return args[0];
    // Both bounds are inclusive: three arguments draw an index from 0 to 2. The check for n == 0
    // above keeps n - 1 from wrapping round.
    return args[std::uniform_int_distribution<std::size_t>(0, n - 1)(*c.random)];
  }
  if (name == "base64") return n ? base64Text(args[0]) : std::string();
  if (name == "select") {
    if (n == 0) return {};
    TemplateQuestion q;
    q.select = true;
    q.options = args;
    return c.ask ? c.ask(q) : args[0];
  }
  if (name == "prompt" || name == "inputbox") {
    TemplateQuestion q;
    q.title = n > 0 ? args[0] : std::string();
    q.defaultText = n > 1 ? args[1] : std::string();
    return c.ask ? c.ask(q) : q.defaultText;
  }

  // Every function below needs a response, even the json, xml and regex forms that take their
  // input from an argument.
  if (!c.hasResponse) return {};
  if (name == "response") return std::string(c.body);
  if (name == "responseurl") return std::string(c.finalUrl);
  if (name == "header") {
    if (n == 0 || !c.headers) return {};
    for (const auto& [key, value] : *c.headers)
      if (sameIgnoringCase(key, args[0])) return value;
    return {};
  }
  if (name == "json") {
    if (n == 1) return jsonAt(c.body, args[0]);
    if (n >= 2) return jsonAt(args[0], args[1]);
    return {};
  }
  if (name == "xml") {
    std::string out;
    if (n == 1) xpathText(c.body, args[0], out);
    else if (n >= 2) xpathText(args[0], args[1], out);
    return out;
  }
  if (name == "regex") {
    std::string out;
    // With one or two arguments the pattern comes first and the body is searched; with three, the
    // text to search comes first and the pattern moves to second place.
    if (n == 1) regexGroup(args[0], c.body, "", out);
    else if (n == 2) regexGroup(args[0], c.body, args[1], out);
    else if (n >= 3) regexGroup(args[1], args[0], args[2], out);
    return out;
  }
  return {};
}

}  // namespace

std::string evaluateTemplate(const SyntaxText& text, TemplateContext& context) {
  std::string out;
  for (const SyntaxPiece& piece : text) out += piece.isCall ? call(piece, context) : piece.text;
  return out;
}

std::string evaluateTemplate(std::string_view text, TemplateContext& context) {
  return evaluateTemplate(parseSyntax(text), context);
}

// Walks one step per name or bracket: "$.data[0]['url']" takes member data, item 0, then member
// url. An empty path or "$" selects the root itself. The result points into root and is valid only
// while root lives unchanged.
const JsonValue* jsonPathSelect(const JsonValue& root, std::string_view path) {
  const JsonValue* v = &root;
  std::size_t i = 0;
  if (i < path.size() && path[i] == '$') ++i;
  if (i < path.size() && path[i] == '.') ++i;
  while (i < path.size()) {
    if (path[i] == '.') {
      ++i;
      continue;
    }
    if (path[i] == '[') {
      const std::size_t close = path.find(']', i);
      if (close == std::string_view::npos) return nullptr;
      std::string_view inside = path.substr(i + 1, close - i - 1);
      i = close + 1;
      if (inside.size() >= 2 && (inside.front() == '\'' || inside.front() == '"') && inside.back() == inside.front()) {
        v = v->member(inside.substr(1, inside.size() - 2));
      } else {
        // Nine digits at most, so the index cannot overflow even a 32-bit size_t.
        if (inside.empty() || inside.size() > 9 || v->kind != JsonValue::Kind::Array) return nullptr;
        std::size_t index = 0;
        for (char d : inside) {
          if (d < '0' || d > '9') return nullptr;
          index = index * 10 + static_cast<std::size_t>(d - '0');
        }
        v = index < v->items.size() ? &v->items[index] : nullptr;
      }
    } else {
      std::size_t end = i;
      while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
      v = v->member(path.substr(i, end - i));
      i = end;
    }
    // Checked after each step, because the next one dereferences v.
    if (!v) return nullptr;
  }
  return v;
}

std::string base64Text(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes above 127 from sign-extending into the other bytes'
    // bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace fv
