#pragma once
// AVLocale: the user's language and the translated texts of the program.
//
// The languages the program supports are declared under /sim/intl: each locale[n] entry
// lists the codes it serves (lang[k]) and either one XLIFF file (xliff) or a property-list
// file per resource (strings/<resource>); locale[0] is the default entry. chooseLanguage
// picks the entry for the best preferred language (de_CH falls back to de) and loads its
// texts; lookups then ask the chosen entry, then the default entry, then the caller's
// default.
//
// Threads: main thread only.

#include "keelson/misc/printf_format.hpp"
#include "keelson/props/props.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace avlocale_detail {

// Translated formats come from data files: each is screened against the types of the
// arguments really passed, so a bad translation prints nothing instead of reading or
// writing through arguments that are not there.
template <typename T>
constexpr keelson::strutils::PrintfArgument printfKind()
{
    using keelson::strutils::PrintfArgument;
    if constexpr (std::is_floating_point_v<T>)
        return PrintfArgument::Double;
    else if constexpr (std::is_integral_v<T> && sizeof(T) > 4)
        return PrintfArgument::Int64;
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return PrintfArgument::Int;
    else
        return PrintfArgument::String;
}

template <typename T>
auto printfValue(const T& value)
{
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<double>(value);
    else if constexpr (std::is_integral_v<T> && sizeof(T) > 4)
        return static_cast<long long>(value);
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return static_cast<int>(value);
    else if constexpr (std::is_same_v<T, std::string>)
        return value.c_str();
    else
        return static_cast<const char*>(value);
}

template <typename... Args>
std::string formatScreened(const std::string& text, const Args&... args)
{
    const std::string format = keelson::strutils::sanitizePrintfFormat(text, {printfKind<Args>()...});
    if (format.empty())
        return {};
    const int length = std::snprintf(nullptr, 0, format.c_str(), printfValue(args)...);
    if (length <= 0)
        return {};
    std::string result(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(result.data(), result.size(), format.c_str(), printfValue(args)...);
    result.resize(static_cast<size_t>(length));
    return result;
}

} // namespace avlocale_detail

class AVLocale
{
public:
    explicit AVLocale(KSPropertyNode* root);
    virtual ~AVLocale();
    AVLocale(const AVLocale&) = delete;
    AVLocale& operator=(const AVLocale&) = delete;

    /// Chooses `language` (or the system's when empty) and loads the standard resources.
    /// True when an entry was found or the default language ("C") was chosen.
    bool chooseLanguage(const std::string& language = "");
    void clear();
    const std::string& getCurrentLanguage() const { return currentLanguage; }
    const std::vector<std::string>& getLanguages() const { return languages; }
    bool isInitialized() const { return initialized; }

    std::string getLocalizedString(const char* id, const char* resource, const char* defaultText = nullptr) const;
    std::string getLocalizedString(const std::string& id, const char* resource, const std::string& defaultText) const;
    std::string getLocalizedStringAt(const char* id, const char* resource, int index) const;
    int countLocalizedStrings(const char* id, const char* resource) const;
    PropertyList getLocalizedStringNodes(const char* id, const char* resource) const;
    /// The translated text used as a printf format for the arguments (numbers, C strings
    /// and std::strings). A missing text, or one whose conversions do not fit the
    /// arguments, gives an empty text.
    template <typename... Args>
    std::string formatLocalized(const char* id, const char* resource, const Args&... args) const
    {
        return avlocale_detail::formatScreened(getLocalizedString(id, resource), args...);
    }
    /// The same with a prepared argument list, whose types are unknown here: the format is
    /// screened for conversions that write or take extra arguments ("%n", "*", "%1$").
    std::string vformatLocalized(const char* id, const char* resource, va_list args) const;

    bool loadStringResource(const std::string& resource);
    std::string fontForLanguage(const std::string& fallback) const;
    KSPropertyNode* pickLanguageChild(KSPropertyNode* node) const;
    /// UTF-8 menu text to the single-byte set of the GUI fonts, in place.
    static void toLatin1MenuText(std::string& text);

    /// The platform's preferred interface languages, best first.
    static std::vector<std::string> systemLanguages();

private:
    KSPropertyNode* findLocaleEntry(const std::string& language) const;
    void loadTranslationFile(KSPropertyNode* entry);
    bool loadStringResourceFor(KSPropertyNode* entry, const std::string& resource);
    static std::string lookupString(KSPropertyNode* entry, const char* id, const char* resource, int index);
    static KSPropertyNode* resourceNode(KSPropertyNode* entry, const char* resource);

    KSPropertyNode_ptr intl;
    KSPropertyNode_ptr currentLocale;
    KSPropertyNode_ptr defaultLocale;
    std::string currentLanguage;
    std::vector<std::string> languages;
    bool initialized = false;
};

/// The "message" resource of the global locale.
std::string avLocalizedMessage(const char* id);
template <typename... Args>
std::string avLocalizedMessageFormat(const char* id, const Args&... args)
{
    return avlocale_detail::formatScreened(avLocalizedMessage(id), args...);
}
