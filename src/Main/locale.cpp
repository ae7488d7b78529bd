/*
 * Chooses one entry under /sim/intl for the user's languages, loads its texts and answers lookups
 * from them. The loaded texts live in the property tree, in the "strings" child of each entry, so
 * lookups read no files and see what chooseLanguage or loadStringResource put there. A text
 * missing from the chosen entry is looked for in the default entry, which is why both are loaded.
 * The ordered language list is kept after the choice, because pickLanguageChild walks it again for
 * other nodes.
 */
#include "src/Main/locale.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/xliff_parser.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/languages.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdio>

namespace {

// Used to drop the encoding: "de_DE.UTF-8" cut at '.' gives "de_DE". Without the character the
// whole text comes back.
std::string upToFirst(const std::string& text, char c)
{
    const size_t pos = text.find(c);
    return pos == std::string::npos ? text : text.substr(0, pos);
}

// "de_CH" gives "de", "de-CH" gives "de", "de" gives "".
std::string shortForm(const std::string& code)
{
    // The cut is at the first separator, so "zh_Hant_TW" gives "zh". An empty result tells the
    // callers that there is nothing shorter to try.
    size_t pos = code.find('_');
    if (pos == std::string::npos)
        pos = code.find('-');
    return pos == std::string::npos ? std::string() : code.substr(0, pos);
}

KSPath dataFolder() { return theGlobalState ? theGlobalState->getDataRoot() : KSPath(); }

} // namespace

AVLocale::AVLocale(KSPropertyNode* root)
    : intl(root->getNode("/sim/intl", true))
{
    // Creating the first entry when it is missing keeps defaultLocale non-null, and the lookups
    // rely on that by using it unchecked.
    defaultLocale = intl->getChild("locale", 0, true);
}

AVLocale::~AVLocale() = default;

std::vector<std::string> AVLocale::systemLanguages()
{
    std::vector<std::string> result = keelson::platform::preferredLanguages();
    for (size_t i = 0; i < result.size(); ++i)
        KS_LOG(KS_GENERAL, KS_INFO, "User langauge " << i << ":" << result[i]);
    return result;
}

bool AVLocale::chooseLanguage(const std::string& language)
{
    // The list is replaced, not extended, so a second call does not keep the language requested in
    // the first.
    languages = systemLanguages();
    if (languages.empty()) {
        KS_LOG(KS_GENERAL, KS_WARN, "Unable to detect system language");
        languages.push_back("C");
    }
    // The request goes in front of the system's languages, which stay behind it as fallbacks.
    // "de-CH" is stored as "de_CH".
    if (!language.empty())
        languages.insert(languages.begin(), keelson::strutils::replace(language, "-", "_"));

    // Taken from the front of the list, even when the entry found below serves a later language.
    // "C.UTF-8" is cut to "C" and then emptied, which stands for the default language.
    currentLanguage = upToFirst(languages.front(), '.');
    if (currentLanguage == "C")
        currentLanguage.clear();

    // Without this an earlier choice would stay in force when no language has an entry now.
    currentLocale.reset();
    // The first language with an entry wins. findLocaleEntry tries the short form too, so "de_CH"
    // served by a "de" entry beats an exact match for a later language.
    for (const std::string& lang : languages) {
        KS_LOG(KS_GENERAL, KS_DEBUG, "Trying to find locale for '" << lang << "'");
        if (KSPropertyNode* entry = findLocaleEntry(lang)) {
            currentLocale = entry;
            KS_LOG(KS_GENERAL, KS_DEBUG, "Found locale for '" << lang << "' at '" << entry->getPath() << "'");
            break;
        }
    }

    if (currentLocale && currentLocale->getChild("xliff"))
        loadTranslationFile(currentLocale.get());

    // The results are ignored, since a resource that one entry lacks must not stop the others. The
    // chosen entry can be the default entry itself, and is then loaded only once.
    for (const char* resource : {"sys", "atc", "tips", "weather-scenarios", "menu"}) {
        loadStringResourceFor(defaultLocale.get(), resource);
        if (currentLocale && currentLocale != defaultLocale)
            loadStringResourceFor(currentLocale.get(), resource);
    }
    initialized = true;

    // The default language needs no entry to count as success. Even when false is returned, the
    // object is initialized and lookups use the default entry.
    if (currentLocale || currentLanguage.empty())
        return true;
    KS_LOG(KS_GENERAL, KS_WARN,
           "System locale not found or no internationalization settings specified in defaults.xml. Using default (en).");
    return false;
}

void AVLocale::clear()
{
    initialized = false;
    currentLanguage.clear();
    languages.clear();
    // Must come before the reset, which drops the pointer to the entry. The default entry keeps
    // its texts, so lookups still get answers from it.
    if (currentLocale && currentLocale != defaultLocale)
        currentLocale->removeChild("strings", 0);
    currentLocale.reset();
}

// "de_CH.UTF-8" is searched as "de_CH" through all entries, then as "de". Each recursion passes a
// shorter text, so it ends, with null when nothing is left. The first entry listing the code wins,
// and the pointer returned belongs to the property tree.
KSPropertyNode* AVLocale::findLocaleEntry(const std::string& language) const
{
    const std::string lang = upToFirst(language, '.');
    KS_LOG(KS_GENERAL, KS_DEBUG, "Searching language resource for locale: '" << lang << "'");
    for (const KSPropertyNode_ptr& entry : intl->getChildren("locale")) {
        for (const KSPropertyNode_ptr& code : entry->getChildren("lang")) {
            if (lang == code->getStringValue()) {
                KS_LOG(KS_GENERAL, KS_INFO, "Found language resource for: " << lang);
                return entry.get();
            }
        }
    }
    const std::string shorter = shortForm(lang);
    return shorter.empty() ? nullptr : findLocaleEntry(shorter);
}

// The parser fills the entry's "strings" node. A missing file or a parse exception caught here is
// only logged, so chooseLanguage carries on and texts that are absent come from the default entry.
void AVLocale::loadTranslationFile(KSPropertyNode* entry)
{
    const KSPath path = dataFolder() / entry->getStringValue("xliff", "");
    if (!path.exists()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "No XLIFF file at " << path);
        return;
    }
    KS_LOG(KS_GENERAL, KS_INFO, "Loading XLIFF file at " << path);
    aerovane::XLIFFParser reader(entry->getChild("strings", 0, true));
    try {
        readXML(path, reader);
    } catch (const ks_io_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "failure parsing XLIFF: " << path << "\n\t" << e.getMessage() << "\n\tat:" << e.getLocation().asString());
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN, "failure parsing XLIFF: " << path << "\n\t" << e.getMessage());
    }
}

// True means the resource needs no further loading, false that it is undeclared, has no file name
// or could not be read.
bool AVLocale::loadStringResourceFor(KSPropertyNode* entry, const std::string& resource)
{
    // Such an entry gets its texts from its single translation file, so there are no files per
    // resource to read.
    if (entry->getChild("xliff"))
        return true;
    KSPropertyNode* strings = entry->getChild("strings", 0, true);
    KSPropertyNode* node = strings->getChild(resource, 0, false);
    if (!node)
        return false;
    if (node->getBoolValue("__loaded", false))
        return true;
    // One node serves twice: its value names the file, and the texts read from that file become
    // its children.
    const std::string file = node->getStringValue();
    if (file.empty()) {
        KS_LOG(KS_GENERAL, KS_WARN, "No path in " << strings->getPath() << "/" << resource << ".");
        return false;
    }
    const KSPath path = dataFolder() / file;
    KS_LOG(KS_GENERAL, KS_INFO,
           "Reading localized strings for '" << entry->getStringValue("lang", "<none>") << "' from " << path);
    try {
        readProperties(path, node, 0, false);
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "Unable to read the localized strings from " << path << ". Error: " << e.getFormattedMessage());
        return false;
    }
    // Set only after a successful read, so a failed one is tried again on the next call.
    node->setBoolValue("__loaded", true);
    return true;
}

bool AVLocale::loadStringResource(const std::string& resource)
{
    bool result = loadStringResourceFor(defaultLocale.get(), resource);
    // The load stands left of &&, so it runs even if the default entry failed. True needs both to
    // succeed.
    if (currentLocale && currentLocale != defaultLocale)
        result = loadStringResourceFor(currentLocale.get(), resource) && result;
    return result;
}

// Null means the entry does not have the resource. Only "strings" is created on the way.
KSPropertyNode* AVLocale::resourceNode(KSPropertyNode* entry, const char* resource)
{
    return entry->getChild("strings", 0, true)->getChild(resource, 0, false);
}

// A missing resource, id, index or value all give an empty text, so an empty translation counts as
// missing and the callers go on to the next source.
std::string AVLocale::lookupString(KSPropertyNode* entry, const char* id, const char* resource, int index)
{
    KSPropertyNode* res = resourceNode(entry, resource);
    if (!res)
        return {};
    const KSPropertyNode* text = res->getChild(id, index, false);
    return text && text->hasValue() ? std::string(text->getStringValue()) : std::string();
}

std::string AVLocale::getLocalizedString(const char* id, const char* resource, const char* defaultText) const
{
    if (id && resource) {
        if (currentLocale) {
            std::string text = lookupString(currentLocale.get(), id, resource, 0);
            if (!text.empty())
                return text;
        }
        std::string text = lookupString(defaultLocale.get(), id, resource, 0);
        if (!text.empty())
            return text;
    }
    return defaultText ? defaultText : "";
}

std::string AVLocale::getLocalizedString(const std::string& id, const char* resource,
                                         const std::string& defaultText) const
{
    return getLocalizedString(id.c_str(), resource, defaultText.c_str());
}

// The fallback works per index: if the chosen entry has three texts and the default five, index 3
// comes from the default, though countLocalizedStrings says 3.
std::string AVLocale::getLocalizedStringAt(const char* id, const char* resource, int index) const
{
    if (!id || !resource)
        return {};
    if (currentLocale) {
        std::string text = lookupString(currentLocale.get(), id, resource, index);
        if (!text.empty())
            return text;
    }
    return lookupString(defaultLocale.get(), id, resource, index);
}

int AVLocale::countLocalizedStrings(const char* id, const char* resource) const
{
    return static_cast<int>(getLocalizedStringNodes(id, resource).size());
}

// The list comes whole from one entry and is never mixed; the default is asked only if the chosen
// entry has no node with this id.
PropertyList AVLocale::getLocalizedStringNodes(const char* id, const char* resource) const
{
    if (!id || !resource)
        return {};
    if (currentLocale)
        if (KSPropertyNode* res = resourceNode(currentLocale.get(), resource)) {
            PropertyList nodes = res->getChildren(id);
            if (!nodes.empty())
                return nodes;
        }
    if (KSPropertyNode* res = resourceNode(defaultLocale.get(), resource))
        return res->getChildren(id);
    return {};
}

std::string AVLocale::vformatLocalized(const char* id, const char* resource, va_list args) const
{
    const std::string format = keelson::strutils::sanitizePrintfFormat(getLocalizedString(id, resource));
    if (format.empty())
        return {};
    // The first vsnprintf only measures, and it uses up the list it is given, so it works on a
    // copy and leaves `args` for the second.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    if (length < 0)
        return {};
    // One byte more than the text for the terminating zero, which the resize removes again: "42
    // km" has length 5 and is written into 6 bytes.
    std::string result(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format.c_str(), args);
    result.resize(static_cast<size_t>(length));
    return result;
}

std::string AVLocale::fontForLanguage(const std::string& fallback) const
{
    if (currentLocale) {
        const std::string font = currentLocale->getStringValue("font", "");
        if (!font.empty())
            return font;
    }
    const std::string font = defaultLocale->getStringValue("font", "");
    return font.empty() ? fallback : font;
}

// For "de_CH.UTF-8" the child "de-CH" is tried, then "de", and only then the next language. Null
// when `node` is null or nothing fits.
KSPropertyNode* AVLocale::pickLanguageChild(KSPropertyNode* node) const
{
    if (!node)
        return nullptr;
    for (const std::string& lang : languages) {
        const std::string code = keelson::strutils::replace(upToFirst(lang, '.'), "_", "-");
        try {
            if (KSPropertyNode* child = node->getChild(code, 0, false))
                return child;
            const std::string shorter = shortForm(code);
            if (!shorter.empty())
                if (KSPropertyNode* child = node->getChild(shorter, 0, false))
                    return child;
        } catch (const std::string&) {
            // A language code that is not a property name has no child.
        }
    }
    return nullptr;
}

// One pass over the bytes, so a byte made from a two-byte letter (0xC5 from "Å") is never
// taken for the lead byte of another sequence.
void AVLocale::toLatin1MenuText(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // UTF-8 letters from U+00C0 to U+00FF have this lead byte, and their Latin-1 code is the
        // second byte plus 0x40: "ä" is C3 A4 and becomes E4. A lead byte that ends the text is
        // copied as it is.
        if (c == 0xC3 && i + 1 < text.size()) {
            const unsigned char b = static_cast<unsigned char>(text[++i]);
            out += (b >= 0x80 && b <= 0xBF) ? static_cast<char>(b + 0x40) : '*';
        } else if (c == 0xC5 && i + 1 < text.size()) {
            // Polish letters that Latin-1 lacks lose their accent or stroke, so "ł" becomes 'l'.
            // Others with this lead byte become '*'.
            switch (static_cast<unsigned char>(text[++i])) {
            case 0x82: out += 'l'; break;
            case 0x9A: out += 'S'; break;
            case 0x9B: out += 's'; break;
            case 0xBA:
            case 0xBC: out += 'z'; break;
            default: out += '*'; break;
            }
        } else {
            // ASCII and the bytes of other sequences pass through unchanged.
            out += static_cast<char>(c);
        }
    }
    text = std::move(out);
}

// The global state and its locale must exist. An unknown id gives an empty text.
std::string avLocalizedMessage(const char* id)
{
    return theGlobalState->getLocale()->getLocalizedString(id, "message");
}
