/*
 * Compiles a pattern with PCRE2 and extracts one group's text from its first match in a subject.
 * Both public functions go through compile, and nothing is cached, so each call compiles anew.
 * regexGroup answers false alike for a bad pattern, no match and a group without a value, and out
 * is then empty.
 */
#include "system/Regex.h"

// Must come before the include: it makes the plain pcre2_ names stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace fv {

namespace {

// Backtracking and depth limits: far above what a reply's pattern needs,
// far below what would hang a worker.
constexpr std::uint32_t kMatchLimit = 1000000;
constexpr std::uint32_t kDepthLimit = 10000;

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct ContextDeleter {
  void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};

std::unique_ptr<pcre2_code, CodeDeleter> compile(std::string_view pattern, std::string* error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> re(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                                            pattern.size(), PCRE2_UTF | PCRE2_UCP | PCRE2_DUPNAMES,
                                                            &code, &offset, nullptr));
  if (!re && error) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    *error = std::string(reinterpret_cast<const char*>(buffer)) + " at " + std::to_string(offset);
  }
  return re;
}

// The cap of four digits keeps std::stoi from overflowing; a longer number is looked up as a name
// instead.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() <= 4;
}

}  // namespace

bool regexCompiles(std::string_view pattern, std::string* error) { return compile(pattern, error) != nullptr; }

bool regexGroup(std::string_view pattern, std::string_view subject, std::string_view group, std::string& out) {
  out.clear();
  const auto re = compile(pattern, nullptr);
  if (!re) return false;
  std::unique_ptr<pcre2_match_data, MatchDeleter> match(pcre2_match_data_create_from_pattern(re.get(), nullptr));
  std::unique_ptr<pcre2_match_context, ContextDeleter> context(pcre2_match_context_create(nullptr));
  if (!match || !context) return false;
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kDepthLimit);
  const int rc = pcre2_match(re.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                             match.get(), context.get());
  // Negative covers no match, a limit reached and a subject that is not valid UTF-8.
  if (rc < 0) return false;
  int number = 0;
  if (group.empty()) {
    number = 0;
  } else if (allDigits(group)) {
    number = std::stoi(std::string(group));
  } else {
    const std::string name(group);
    number = pcre2_substring_number_from_name(re.get(), reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    // Negative for an unknown name, and for one that several groups share.
    if (number < 0) return false;
  }
  std::uint32_t groups = 0;
  pcre2_pattern_info(re.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  if (number < 0 || static_cast<std::uint32_t>(number) > groups) return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
  // rc is one more than the highest group that matched. For (a)|(b)|(c) on "b" it is 3, so group 3
  // stops here, while group 1 is found unset below.
  if (number >= rc && number > 0) return false;  // the group took no part
  const PCRE2_SIZE start = ovector[2 * number], end = ovector[2 * number + 1];
  // A \K inside a lookahead can put the start after the end.
  if (start == PCRE2_UNSET || end == PCRE2_UNSET || end < start) return false;
  out.assign(subject.substr(start, end - start));
  return true;
}

}  // namespace fv
