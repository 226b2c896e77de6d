// The per-user data folder and the interface language stored in it, shared with the effect.
#pragma once

#include <filesystem>
#include <string_view>

namespace vlv {

// The local application-data folder joined with "Velvra", created with its parents when missing.
// Creation errors are ignored: later file operations in the folder fail and report for themselves.
std::filesystem::path dataFolder();

std::filesystem::path langFilePath();

// Spanish when the first word of the lang file is exactly "es"; with no file or no word, the
// interface language of the user decides.
bool readLanguage();

// The word rule alone: leading white space skipped, the word ends at white space or the end.
// Empty when there is no word.
std::string_view firstWord(std::string_view text);

// The lang file holds a word, so the language is the user's choice rather than the system's.
bool languageFileHasWord();

// Stores "es" or "en" (two bytes, no line break) in the lang file; false when it could not.
bool writeLanguageFile(bool spanish);

}  // namespace vlv
