// The program's texts in the user's language, through gettext. The texts in
// the code are the Russian originals and stay the source texts: under a
// Russian, C or POSIX locale (and wherever the catalogue has no entry) every
// text is the original, byte for byte.
//
// Mark a text with tr() where it is shown, trf() where numbers or names go
// into it, and N_() where it is only named (a constant used later through
// tr). tools/extract-texts collects every marked text into po/ferrovox.pot.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// A text for the catalogue that is translated later, where it is used.
#define N_(text) text

namespace fv {

// Chooses the catalogue by the usual variables (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) from localeDir (<prefix>/share/locale). Only
// LC_MESSAGES follows the environment: numbers and file names keep the C
// rules the data files rely on. Call once, before any text is shown.
void openCatalogue(const std::string& localeDir);

// The locale folder of an executable: FERROVOX_LOCALEDIR when set, else
// <exe folder>/../share/locale (an installed program and the build tree
// alike).
std::string localeFolderOf(const std::string& executable);

// source in the user's language; source itself when no catalogue is open
// or it has no entry. The result lives as long as the program.
const char16_t* tr(const char16_t* source);

// source in the user's language with %1, %2, ... replaced by args (a
// translation may put them in another order); %% is a percent sign.
std::u16string trf(const char16_t* source, std::initializer_list<std::u16string_view> args);

// A narrow (UTF-8) text in the user's language, for the command line.
const char* trc(const char* source);

}  // namespace fv
