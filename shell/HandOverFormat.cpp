#include "shell/HandOverFormat.h"

#include "text/Text.h"

namespace fv {

namespace {

constexpr std::string_view kRequestHeader = "ferrovox-upload 1";
constexpr std::string_view kResumeHeader = "ferrovox-resume 1";
constexpr std::string_view kOpenHeader = "ferrovox-open 1";

// A unit U+DC80..U+DCFF that is not the second half of a pair: a byte of a
// path that is not UTF-8, as pathText keeps it.
bool isRawByte(std::u16string_view text, std::size_t i) {
  const char16_t c = text[i];
  if (c < 0xDC80 || c > 0xDCFF) return false;
  return i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF;
}

// UTF-8 with "\\", "\n" and "\r"; a path's bytes that are not UTF-8 as
// "\xHH", so that the receiver opens the very same file.
std::string escape(std::u16string_view text) {
  std::string out;
  std::size_t from = 0;
  auto flush = [&](std::size_t to) {
    for (char c : toUtf8(text.substr(from, to - from))) {
      if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else out += c;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isRawByte(text, i)) continue;
    flush(i);
    static constexpr char digits[] = "0123456789abcdef";
    const unsigned byte = text[i] - 0xDC00u;
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
    from = i + 1;
  }
  flush(text.size());
  return out;
}

// The text of an escaped field; false for a lone "\", an unknown escape,
// bytes that are not UTF-8 outside "\xHH", or a "\xHH" of an ASCII byte.
bool unescape(std::string_view field, std::u16string& out) {
  out.clear();
  std::string bytes;
  auto flush = [&] {
    if (!isValidUtf8(bytes)) return false;
    out += fromUtf8(bytes);
    bytes.clear();
    return true;
  };
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c == '\r' || c == '\0') return false;
    if (c == '\\') {
      if (++i >= field.size()) return false;
      const char e = field[i];
      if (e == '\\') c = '\\';
      else if (e == 'n') c = '\n';
      else if (e == 'r') c = '\r';
      else if (e == 'x') {
        if (i + 2 >= field.size()) return false;
        const int hi = hex(field[i + 1]), lo = hex(field[i + 2]);
        if (hi < 0 || lo < 0 || hi < 8) return false;
        if (!flush()) return false;
        out.push_back(static_cast<char16_t>(0xDC00 + hi * 16 + lo));
        i += 2;
        continue;
      } else {
        return false;
      }
    }
    bytes += c;
  }
  return flush();
}

// A decimal number of at most 18 digits (a leading "-" allowed when signed).
bool parseNumber(std::string_view text, std::int64_t& out, bool allowSign) {
  bool negative = false;
  if (allowSign && !text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Eighteen nines are below the int64 maximum of about 9.2e18, so the sum below cannot overflow.
  // The sign is already gone, so a lone "-" is refused as empty.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = negative ? -v : v;
  return true;
}

struct Kind {
  ReplyKind kind;
  std::string_view word;
  bool hasFile;
  bool hasNumber;  // else free text
};
constexpr Kind kKinds[] = {
    {ReplyKind::Accepted, "accepted", false, true}, {ReplyKind::Name, "name", true, false},
    {ReplyKind::Status, "status", true, false},   {ReplyKind::Progress, "progress", true, true},
    {ReplyKind::Size, "size", true, true},        {ReplyKind::Title, "title", true, false},
    {ReplyKind::Link, "link", true, false},       {ReplyKind::Failed, "failed", true, false},
    {ReplyKind::Unsaved, "unsaved", true, false},
    {ReplyKind::Error, "error", false, false},    {ReplyKind::End, "end", false, true},
};

}  // namespace

std::string encodeUploadRequest(const UploadRequest& request) {
  if (request.resume) {
    std::string out(kResumeHeader);
    out += "\n";
    for (int n : request.jobs) out += "job " + std::to_string(n) + "\n";
    return out;
  }
  std::string out(kRequestHeader);
  out += "\nto " + escape(request.destination) + "\n";
  if (!request.choice.empty()) out += "choose " + escape(request.choice) + "\n";
  for (const std::u16string& f : request.files) out += "file " + escape(f) + "\n";
  return out;
}

std::vector<UploadRequest> splitUploadRequest(const UploadRequest& request) {
  std::vector<UploadRequest> parts;
  if (request.resume) {
    parts.push_back(request);
    return parts;
  }
  UploadRequest empty;
  empty.destination = request.destination;
  empty.choice = request.choice;
  const std::size_t base = encodeUploadRequest(empty).size();
  std::size_t size = 0;  // of the part being filled
  for (const std::u16string& file : request.files) {
    const std::size_t line = 6 + escape(file).size();  // "file " + the path + "\n"
    if (parts.empty() || parts.back().files.size() >= kHandOverMaxFiles || size + line > kHandOverMaxRequest) {
      parts.push_back(empty);
      size = base;
    }
    parts.back().files.push_back(file);
    size += line;
  }
  return parts;
}

bool decodeUploadRequest(std::string_view bytes, UploadRequest& request, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  request = UploadRequest();
  if (bytes.size() > kHandOverMaxRequest) return fail("request too large");
  if (bytes.empty() || bytes.back() != '\n') return fail("request not whole");
  bool haveHeader = false, haveDestination = false, haveChoice = false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (!haveHeader) {
      if (line == kResumeHeader) request.resume = true;
      else if (line != kRequestHeader) return fail("not a request of this version");
      haveHeader = true;
      continue;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return fail("line without a field");
    const std::string_view key = line.substr(0, space);
    if (request.resume) {
      std::int64_t n = 0;
      if (key != "job" || !parseNumber(line.substr(space + 1), n, false) || n < 1 || n > 1000000000)
        return fail("unexpected line");
      if (request.jobs.size() >= kHandOverMaxFiles) return fail("too many files");
      request.jobs.push_back(static_cast<int>(n));
      continue;
    }
    std::u16string value;
    if (!unescape(line.substr(space + 1), value) || value.empty()) return fail("bad field");
    if (key == "to" && !haveDestination) {
      request.destination = value;
      haveDestination = true;
    } else if (key == "choose" && haveDestination && !haveChoice && request.files.empty()) {
      request.choice = value;
      haveChoice = true;
    } else if (key == "file" && haveDestination) {
      if (request.files.size() >= kHandOverMaxFiles) return fail("too many files");
      if (value[0] != u'/') return fail("a file path is not absolute");
      request.files.push_back(std::move(value));
    } else {
      return fail("unexpected line");
    }
  }
  if (request.resume) return true;
  if (!haveDestination || request.files.empty()) return fail("no destination or no file");
  return true;
}

std::string encodeOpenRequest(const std::vector<std::u16string>& files) {
  std::string out(kOpenHeader);
  out += "\n";
  for (const std::u16string& f : files) out += "file " + escape(f) + "\n";
  return out;
}

bool decodeOpenRequest(std::string_view bytes, std::vector<std::u16string>& files, std::string* error) {
  auto fail = [error, &files](const char* why) {
    if (error) *error = why;
    files.clear();
    return false;
  };
  files.clear();
  if (bytes.size() > kHandOverMaxRequest) return fail("request too large");
  if (bytes.empty() || bytes.back() != '\n') return fail("request not whole");
  std::size_t at = bytes.find('\n');
  if (bytes.substr(0, at) != kOpenHeader) return fail("not a request of this version");
  ++at;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, 5) != "file ") return fail("unexpected line");
    std::u16string value;
    if (!unescape(line.substr(5), value) || value.empty()) return fail("bad field");
    if (value[0] != u'/') return fail("a file path is not absolute");
    if (files.size() >= kHandOverMaxFiles) return fail("too many files");
    files.push_back(std::move(value));
  }
  if (files.empty()) return fail("no file");
  return true;
}

std::string encodeReplyLine(const ReplyLine& line) {
  for (const Kind& k : kKinds) {
    if (k.kind != line.kind) continue;
    std::string out(k.word);
    if (k.hasFile) out += " " + std::to_string(line.file);
    out += " " + (k.hasNumber ? std::to_string(line.number) : escape(line.text));
    // The cut leaves 65535 bytes, so the line with its line feed is exactly kHandOverMaxLine, and
    // without it is just short enough for decodeReplyLine.
    if (out.size() >= kHandOverMaxLine) out.resize(kHandOverMaxLine - 1);  // never sent: texts are short
    return out + "\n";
  }
  return "end 1\n";
}

bool decodeReplyLine(std::string_view line, ReplyLine& out) {
  if (line.size() >= kHandOverMaxLine) return false;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view word = line.substr(0, space);
  std::string_view rest = line.substr(space + 1);
  for (const Kind& k : kKinds) {
    if (k.word != word) continue;
    out = ReplyLine();
    out.kind = k.kind;
    if (k.hasFile) {
      const std::size_t s = rest.find(' ');
      std::int64_t n = 0;
      // The range 1 to 4096 is checked before the cast, so the number fits an int.
      if (s == std::string_view::npos || !parseNumber(rest.substr(0, s), n, false) || n < 1 ||
          n > static_cast<std::int64_t>(kHandOverMaxFiles))
        return false;
      out.file = static_cast<int>(n);
      rest = rest.substr(s + 1);
    }
    if (k.hasNumber) return parseNumber(rest, out.number, true);
    // The space before the text is required even when the text is empty: "status 1" without it is
    // refused above.
    return unescape(rest, out.text);
  }
  return false;
}

}  // namespace fv
