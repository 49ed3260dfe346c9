/*
 * Splits the text at line feeds and fills lines greedily within each paragraph, leaving all
 * measuring to the caller's fits.
 */
#include "text/WordWrap.h"

namespace fv {

std::vector<std::u16string> wrapWords(std::u16string_view text,
                                      const std::function<bool(std::u16string_view)>& fits, bool cutLongWords) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  // With <= an empty text still makes one pass and yields one empty line.
  while (start <= text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view para = text.substr(start, end - start);
    if (!para.empty() && para.back() == u'\r') para.remove_suffix(1);
    std::u16string line;
    std::size_t i = 0;
    while (i < para.size()) {
      std::size_t j = para.find(u' ', i);
      if (j == std::u16string_view::npos) j = para.size();
      std::u16string word(para.substr(i, j - i));
      // Two spaces in a row give an empty word, so both are kept inside a line, while spaces at
      // its start vanish.
      std::u16string candidate = line.empty() ? word : line + u' ' + word;
      if (fits(candidate)) {
        line = std::move(candidate);
      } else {
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
        // A word too long for a line of its own is cut.
        while (cutLongWords && !word.empty() && !fits(word)) {
          // Looks for the longest prefix that fits, from the full length down. Stopping at 1
          // removes at least one unit per pass, so the loop ends even if fits refuses everything.
          std::size_t n = word.size();
          while (n > 1 && !fits(std::u16string_view(word).substr(0, n))) --n;
          lines.push_back(word.substr(0, n));
          word.erase(0, n);
        }
        line = std::move(word);
      }
      i = j + 1;
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace fv
