// JSON text for the machine-readable output of the command line.
#pragma once

#include <string>
#include <string_view>

namespace fv {

// text as a JSON string literal in UTF-8, quotes included: ", \ and the
// control characters escaped, U+2028/U+2029 too (they end lines in
// JavaScript); an unpaired surrogate becomes U+FFFD.
std::string jsonString(std::u16string_view text);

}  // namespace fv
