/*
 * Collects language names from four environment variables into one ordered list, passing each
 * through a helper that normalises it and drops repeats, so the earliest mention fixes the rank.
 */
#include "keelson/platform/languages.hpp"

#include "keelson/platform/environment.hpp"

#include <algorithm>

namespace keelson::platform {

namespace {

void addLanguage(std::vector<std::string>& list, std::string language)
{
    // The cut comes before the comparison, so entries that differ only after "@" count as one.
    const size_t at = language.find('@');
    if (at != std::string::npos)
        language.resize(at);
    if (language == "POSIX")
        language = "C";
    if (language.empty() || std::find(list.begin(), list.end(), language) != list.end())
        return;
    list.push_back(std::move(language));
}

} // namespace

std::vector<std::string> preferredLanguages()
{
    std::vector<std::string> result;
    if (const auto list = getEnv("LANGUAGE")) {
        size_t start = 0;
        while (start <= list->size()) {
            size_t end = list->find(':', start);
            // "de::en" yields "de", "" and "en"; the last end is the size 6, so start becomes 7
            // and the loop stops.
            if (end == std::string::npos)
                end = list->size();
            addLanguage(result, list->substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const auto value = getEnv(name))
            addLanguage(result, *value);
    return result;
}

} // namespace keelson::platform
