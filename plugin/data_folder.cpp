/*
 * Locates the data folder and keeps the language choice in a small file there. Reading takes a
 * bounded prefix, cuts out its first word and falls back to the system language when there is
 * none; writing goes through the atomic file service. Nothing is cached, so each call looks at the
 * disk again.
 */
#include "data_folder.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "file_services.h"
#include "os.h"

namespace vlv {

std::filesystem::path dataFolder() {
  const std::filesystem::path folder = os::localDataBase() / "Velvra";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::filesystem::path langFilePath() { return dataFolder() / "lang"; }

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Only the first word matters; a lang file made of megabytes of blanks counts as wordless.
constexpr std::size_t langReadLimit = 4096;

std::string readPrefix(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(os::openFile(path, "rb"), &std::fclose);
  if (!file) return {};
  std::string text(langReadLimit, '\0');
  // Shrinks the buffer to the bytes actually read, so no padding zeros can join the word.
  text.resize(std::fread(text.data(), 1, text.size(), file.get()));
  return text;
}

}  // namespace

std::string_view firstWord(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !isBlank(text[end])) ++end;
  return text.substr(start, end - start);
}

bool readLanguage() {
  // Kept in a named variable because word is only a view into it.
  const std::string text = readPrefix(langFilePath());
  const std::string_view word = firstWord(text);
  if (word.empty()) return os::interfaceLanguageIsSpanish();
  // The match is exact: "ES" or "es-MX" counts as not Spanish.
  return word == "es";
}

bool languageFileHasWord() { return !firstWord(readPrefix(langFilePath())).empty(); }

bool writeLanguageFile(bool spanish) { return writeFileAtomic(langFilePath(), spanish ? "es" : "en"); }

}  // namespace vlv
