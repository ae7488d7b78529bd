/*
 * Turns the reader's callbacks into property nodes, carrying the state between calls in members. A
 * group selects the resource node, a trans-unit start resets the unit's fields, data() collects
 * characters, and the end of a source or target element moves them into its field. Only at the end
 * of the trans-unit, when the fields are complete, does finishTransUnit check them and write the
 * translation.
 */
#include "src/Main/xliff_parser.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace aerovane {

namespace {

// The decimal index at the start of the text (leading blanks and a sign allowed); false
// when no digit follows them or the number is negative or too large for an index.
bool readIndex(const std::string& text, int& index)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return false;
    // Digits are read until the first other character and the rest is ignored, so "3abc" gives 3.
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX)
            return false;  // not an index a node can have
    }
    index = static_cast<int>(negative ? -value : value);
    // Any minus sign makes the result false, even for "-0". `index` has been written by then, so a
    // caller may use it only when the result is true.
    return !negative;
}

} // namespace

XLIFFParser::XLIFFParser(KSPropertyNode* root) : stringsRoot(root) {}

void XLIFFParser::startElement(const char* name, const XMLAttributes& atts)
{
    // Drops whatever was collected before this tag, such as the line breaks and indentation
    // between elements.
    text.clear();
    const std::string element = name;
    if (element == "trans-unit") {
        const char* id = atts.getValue("id");
        unitId = id ? id : "";
        if (unitId.empty())
            KS_LOG(KS_GENERAL, KS_WARN, "XLIFF trans-unit with missing ID: line " << getLine() << " of " << getPath());
        // Cleared for each unit, so that one without a target does not take over the translation
        // of the unit before it.
        sourceText.clear();
        targetText.clear();
        const char* approval = atts.getValue("approved");
        // A missing or empty attribute counts as not approved, and toBool is asked only about
        // non-empty text.
        approved = approval && *approval && keelson::strutils::toBool(approval);
    } else if (element == "group") {
        const char* resname = atts.getValue("resname");
        resourceName = resname ? resname : "";
        if (!resourceName.empty()) {
            try {
                // The node is created as soon as the group opens, always with index 0, so two
                // groups of the same resname fill the same node.
                resourceNode = stringsRoot->getChild(resourceName, 0, true);
            } catch (const std::string& error) {
                // A resname that is not a property name ("a b", "`x") names no node: the
                // group's units are skipped as units outside any group.
                resourceNode = nullptr;
                KS_LOG(KS_GENERAL, KS_WARN,
                       "XLIFF group with unusable resname '" << resourceName << "': line " << getLine() << " of "
                                                             << getPath() << ": " << error);
            }
        } else
            KS_LOG(KS_GENERAL, KS_WARN, "XLIFF group with missing resname: line " << getLine() << " of " << getPath());
    }
}

void XLIFFParser::endElement(const char* name)
{
    const std::string element = name;
    if (element == "source")
        sourceText = text;
    else if (element == "target")
        targetText = text;
    else if (element == "trans-unit")
        finishTransUnit();
}

// Appends instead of assigning, because an XML reader may deliver one text in several pieces.
void XLIFFParser::data(const char* s, int length) { text.append(s, static_cast<size_t>(length)); }

void XLIFFParser::warning(const char* message, int line, int column)
{
    KS_LOG(KS_GENERAL, KS_WARN, "Warning: " << message << " (" << line << "," << column << ")");
}

// Takes the unit's id apart and stores the target text. For "sys/splash-title:0" in group "sys"
// the slash is at 3 and the colon at 16, so the id is the 12 characters from 4, "splash-title",
// and the index is 0.
void XLIFFParser::finishTransUnit()
{
    if (!resourceNode) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "XLIFF trans-unit without enclosing resource group: line " << getLine() << " of " << getPath());
        return;
    }
    // Passed over without a log line, since an unapproved or untranslated unit is not malformed;
    // no node is created for it.
    if (!approved || targetText.empty())
        return;

    const size_t slash = unitId.find('/');
    if (slash == std::string::npos) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "XLIFF trans-unit id without resource: '" << unitId << "' at line " << getLine() << " of " << getPath());
        return;
    }
    // The text before the slash must be the whole name of the current group: "sys/x:0" inside
    // group "menu" is refused.
    if (unitId.compare(0, slash, resourceName) != 0 || slash != resourceName.size()) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "XLIFF trans-unit with inconsistent resource: line " << getLine() << " of " << getPath());
        return;
    }
    // The search starts at the slash, so a colon in the resource part is not taken for the index
    // separator.
    const size_t colon = unitId.find(':', slash);
    int index = 0;
    if (colon == std::string::npos || !readIndex(unitId.substr(colon + 1), index)) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "XLIFF trans-unit id without index: '" << unitId << "' at line " << getLine() << " of " << getPath());
        return;
    }
    const std::string id = unitId.substr(slash + 1, colon - slash - 1);
    try {
        // A later unit with the same id and index overwrites the earlier text.
        resourceNode->getChild(id, index, true)->setStringValue(targetText);
    } catch (const std::string& error) {
        // An id that is not a property name ("a b", "x[1]") cannot be stored.
        KS_LOG(KS_GENERAL, KS_WARN,
               "XLIFF trans-unit with unusable id '" << unitId << "' at line " << getLine() << " of " << getPath()
                                                    << ": " << error);
    }
}

} // namespace aerovane
