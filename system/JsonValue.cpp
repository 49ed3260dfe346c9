/*
 * Turns JSON text into a JsonValue tree and writes such a tree back as text. parseJson hands
 * nlohmann's event parser a Builder, whose stack of open containers decides where the next value
 * lands and whose pending key names it inside an object. A callback that returns false ends the
 * parse, and parseJson then empties the result. Writing is a recursive walk; for a parsed value
 * its depth is bounded by the limit the Builder enforces.
 */
#include "system/JsonValue.h"

#include <nlohmann/json.hpp>

namespace fv {

namespace {

using json = nlohmann::json;

// Builds our value from nlohmann's SAX events: no tree of theirs is made;
// a fraction or exponent keeps its written text.
class Builder final : public nlohmann::json_sax<json> {
 public:
  explicit Builder(JsonValue& root) : root_(root) {}

  bool null() override { return add(JsonValue{}); }
  bool boolean(bool v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::Bool;
    j.boolean = v;
    return add(std::move(j));
  }
  // Integers are rewritten from their parsed value, so -0 becomes "0". One too big for 64 bits,
  // such as 18446744073709551616, arrives as a float event instead and keeps its digits.
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return number(s); }
  bool string(string_t& s) override {
    JsonValue j;
    j.kind = JsonValue::Kind::String;
    j.text = std::move(s);
    return add(std::move(j));
  }
  // JSON text has no binary values; only nlohmann's binary formats raise this event.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue::Kind::Object); }
  // The name waits in key_ until the event for its value moves it into the new member.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = "not JSON at byte " + std::to_string(position) + " (" + e.what() + ")";
    return false;
  }
  bool number(const std::string& s) {
    JsonValue j;
    j.kind = JsonValue::Kind::Number;
    j.text = s;
    return add(std::move(j));
  }

  std::string error_;

 private:
  // Where the next value goes: the open container, or the root.
  bool add(JsonValue v) {
    // With no container open, the value is the whole document.
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    JsonValue& top = *stack_.back();
    if (top.kind == JsonValue::Kind::Array) top.items.push_back(std::move(v));
    else top.members.emplace_back(std::move(key_), std::move(v));
    return true;
  }
  bool open(JsonValue::Kind kind) {
    // The stack holds the containers still open, so 128 nested arrays pass and the 129th is
    // refused. A scalar inside the innermost one does not count.
    if (static_cast<int>(stack_.size()) >= kJsonMaxDepth) {
      error_ = "nested too deeply";
      return false;
    }
    JsonValue v;
    v.kind = kind;
    JsonValue* placed = nullptr;
    if (stack_.empty()) {
      root_ = std::move(v);
      placed = &root_;
    } else {
      JsonValue& top = *stack_.back();
      if (top.kind == JsonValue::Kind::Array) {
        top.items.push_back(std::move(v));
        placed = &top.items.back();
      } else {
        top.members.emplace_back(std::move(key_), std::move(v));
        placed = &top.members.back().second;
      }
    }
    stack_.push_back(placed);
    return true;
  }
  bool close() {
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }

  JsonValue& root_;
  // Pointers into the tree: a container's vector grows only while it is the
  // top, and its elements' addresses are taken after their own push.
  std::vector<JsonValue*> stack_;
  std::string key_;
};

// level is the depth of v itself. With indent 2, [1,[2]] puts 1 and the inner brackets after two
// spaces, 2 after four, and the last bracket at the margin.
void write(const JsonValue& v, std::string& out, int indent, int level) {
  auto newline = [&](int l) {
    // An indent of 0 still breaks lines, just without leading spaces.
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * l), ' ');
  };
  switch (v.kind) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case JsonValue::Kind::Number: out += v.text; break;
    // nlohmann adds the quotes and escapes. The replace handler puts U+FFFD for bytes that are not
    // UTF-8, where the default one would throw.
    case JsonValue::Kind::String: out += json(v.text).dump(-1, ' ', false, json::error_handler_t::replace); break;
    case JsonValue::Kind::Array:
      out.push_back('[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        newline(level + 1);
        write(v.items[i], out, indent, level + 1);
      }
      // An empty container stays closed up as [] even when indenting.
      if (!v.items.empty()) newline(level);
      out.push_back(']');
      break;
    case JsonValue::Kind::Object:
      out.push_back('{');
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out.push_back(',');
        newline(level + 1);
        out += json(v.members[i].first).dump(-1, ' ', false, json::error_handler_t::replace);
        out += indent < 0 ? ":" : ": ";
        write(v.members[i].second, out, indent, level + 1);
      }
      if (!v.members.empty()) newline(level);
      out.push_back('}');
      break;
  }
}

}  // namespace

const JsonValue* JsonValue::member(std::string_view name) const {
  // The pointer returned leads into members, so it lasts only until that vector changes.
  if (kind != Kind::Object) return nullptr;
  for (const auto& [key, value] : members)
    if (key == name) return &value;
  return nullptr;
}

bool parseJson(std::string_view text, JsonValue& out, std::string* error) {
  // Cleared before text is read, so text must not be a view into out.
  out = JsonValue();
  Builder builder(out);
  bool ok = false;
  try {
    // The final true makes the parser refuse anything but white space after the value.
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    builder.error_ = e.what();
    ok = false;
  }
  if (!ok) {
    if (error) *error = builder.error_.empty() ? std::string("not JSON") : builder.error_;
    // Drops the part of the tree that was built before the failure.
    out = JsonValue();
  }
  return ok;
}

std::string jsonText(const JsonValue& value, int indent) {
  std::string out;
  write(value, out, indent, 0);
  return out;
}

std::string jsonScalarText(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: return {};
    case JsonValue::Kind::Bool: return value.boolean ? "true" : "false";
    case JsonValue::Kind::Number:
    case JsonValue::Kind::String: return value.text;
    // Containers come out on one line, as jsonText's default indent is negative.
    default: return jsonText(value);
  }
}

}  // namespace fv
