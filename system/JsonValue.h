// JSON documents as plain values (nlohmann-json reads and writes them).
//
// Objects keep their members in file order and keep every member, duplicates
// included (a lookup takes the first). Numbers are kept as text: integers
// in decimal, others as they were written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fv {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // String: the UTF-8 text; Number: its digits as written
  std::vector<JsonValue> items;                              // Array
  std::vector<JsonMember> members;  // Object

  bool isObject() const { return kind == Kind::Object; }
  bool isString() const { return kind == Kind::String; }
  // The first member named name, or nullptr (also for a non-object).
  const JsonValue* member(std::string_view name) const;
};

// One member of an object: its name and value.
struct JsonMember {
  JsonMember() = default;
  JsonMember(std::string name, JsonValue v) : first(std::move(name)), second(std::move(v)) {}
  std::string first;
  JsonValue second;
};

// Nesting deeper than this is refused (a hostile file must not exhaust the
// stack of whoever walks the value).
inline constexpr int kJsonMaxDepth = 128;

// Parses UTF-8 JSON text; false with a short reason in error when the text
// is not one JSON value (trailing text, bad UTF-8, too deep).
bool parseJson(std::string_view text, JsonValue& out, std::string* error = nullptr);

// The value as JSON text, members in order; indent < 0 writes one line.
std::string jsonText(const JsonValue& value, int indent = -1);

// The text a value stands for in a template: a string's own text, a
// number's digits, "true"/"false", "" for null, and the JSON text of an
// array or an object.
std::string jsonScalarText(const JsonValue& value);

}  // namespace fv
