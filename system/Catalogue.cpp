#include "system/Catalogue.h"

#include <libintl.h>
#include <locale.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "text/Text.h"

namespace fv {

namespace {

constexpr const char* kDomain = "ferrovox";

std::atomic<bool> catalogueOpen{false};

struct TranslationCache {
  std::mutex lock;
  // Keyed by the source's text, so that equal texts at different addresses
  // share one translation; the values never move (node-based map).
  std::unordered_map<std::u16string, std::u16string> texts;
};

TranslationCache& cache() {
  static TranslationCache* c = new TranslationCache;  // outlives every thread's last text
  return *c;
}

// Whether the messages locale asks for the original texts: C, POSIX and
// Russian (the texts are Russian). LANGUAGE is not read for C and POSIX, as
// gettext does not read it there either.
bool originalTexts(const char* locale) {
  if (!locale || !*locale) return true;
  if (std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) return true;
  const char* language = std::getenv("LANGUAGE");
  const std::string first = language && *language ? std::string(language, std::strcspn(language, ":")) : locale;
  return first.rfind("ru", 0) == 0 && (first.size() == 2 || first[2] == '_' || first[2] == '.' || first[2] == '@');
}

}  // namespace

void openCatalogue(const std::string& localeDir) {
  const char* locale = ::setlocale(LC_MESSAGES, "");
  if (originalTexts(locale)) {
    ::setlocale(LC_MESSAGES, "C");
    return;
  }
  if (!::bindtextdomain(kDomain, localeDir.c_str())) return;
  ::bind_textdomain_codeset(kDomain, "UTF-8");
  catalogueOpen = true;
}

std::string localeFolderOf(const std::string& executable) {
  if (const char* env = std::getenv("FERROVOX_LOCALEDIR"); env && *env) return env;
  const size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : executable.substr(0, slash);
  return folder + "/../share/locale";
}

const char* trc(const char* source) {
  if (!catalogueOpen || !source || !*source) return source;
  return ::dgettext(kDomain, source);
}

const char16_t* tr(const char16_t* source) {
  if (!catalogueOpen || !source || !*source) return source;
  const std::string utf8 = toUtf8(source);
  const char* translated = ::dgettext(kDomain, utf8.c_str());
  if (translated == utf8.c_str() || std::strcmp(translated, utf8.c_str()) == 0) return source;
  TranslationCache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  auto [it, added] = c.texts.try_emplace(source);
  if (added) it->second = fromUtf8(translated);
  return it->second.c_str();
}

std::u16string trf(const char16_t* source, std::initializer_list<std::u16string_view> args) {
  const std::u16string_view pattern = tr(source);
  std::u16string out;
  out.reserve(pattern.size() + 16);
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    if (c == u'%' && i + 1 < pattern.size()) {
      const char16_t next = pattern[i + 1];
      if (next == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      if (next >= u'1' && next <= u'9') {
        const size_t n = static_cast<size_t>(next - u'1');
        if (n < args.size()) out += *(args.begin() + n);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace fv
