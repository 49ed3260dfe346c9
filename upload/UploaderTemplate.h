// The values of a custom uploader's templates (stores/UploaderSyntax): the
// request side ({filename}, {random}, {base64}, {select}, {prompt},
// {inputbox}) and the response side ({response}, {responseurl},
// {header:Name}, {json}, {xml}, {regex}).
//
// A call the context cannot answer (an unknown name, a response function
// before there is a response, a path that selects nothing) gives empty
// text. Nothing here opens, runs or fetches anything: the response is only
// read.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/JsonValue.h"
#include "stores/UploaderSyntax.h"

namespace fv {

// What {select:a|b|c} or {prompt:title|default} asks.
struct TemplateQuestion {
  bool select = false;               // select: pick one of options
  std::string title;                 // prompt / inputbox
  std::string defaultText;           // prompt / inputbox
  std::vector<std::string> options;  // select
};

struct TemplateContext {
  std::string fileName;          // {filename}
  bool encodeFileName = false;   // percent-encode it (text that lands in the URL)
  std::minstd_rand* random = nullptr;
  // The answer to a question; empty: a select takes its first option, a
  // prompt its default.
  std::function<std::string(const TemplateQuestion&)> ask;
  // The response; without one the response functions give "".
  bool hasResponse = false;
  std::string_view body;
  std::string_view finalUrl;
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
};

std::string evaluateTemplate(const SyntaxText& text, TemplateContext& context);
std::string evaluateTemplate(std::string_view text, TemplateContext& context);

// JSONPath as upload files use it: an optional leading "$" and ".", names
// separated by ".", "[n]" and "['name']" / ["name"]. nullptr when it
// selects nothing.
const JsonValue* jsonPathSelect(const JsonValue& root, std::string_view path);

// Standard base64 (with padding) of bytes.
std::string base64Text(std::string_view bytes);

}  // namespace fv
