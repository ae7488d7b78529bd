/*
 * Splits a name at spaces, tidies each word by itself and joins the words that remain with single
 * spaces, so runs of spaces collapse.
 */
#include "src/Launcher/location/tidy_name.hpp"

#include <QStringList>

namespace {

QString tidyWord(const QString& word)
{
    const QString up = word.toUpper();
    struct Expansion { const char* abbreviation; const char* full; };
    static const Expansion expansions[] = {
        {"FLD", "Field"},         {"CO", "County"},     {"MUNI", "Municipal"},
        {"MUN", "Municipal"},     {"MEM", "Memorial"},  {"RGNL", "Regional"},
        {"CTR", "Center"},        {"INTL", "International"},
        {"(NSW)", "(New South Wales)"},
    };
    // Whole words are compared, so "CO" becomes "County" while "COVE" goes on to plain
    // capitalising as "Cove".
    for (const auto& e : expansions)
        if (up == QLatin1String(e.abbreviation))
            return QString::fromLatin1(e.full);
    static const char* const kept[] = {"VOR", "NDB", "VOR-DME", "VORTAC", "NDB-DME", "AFB", "RAF"};
    for (const char* k : kept)
        if (up == QLatin1String(k))
            return word;
    if (up == QLatin1String("[X]") || up == QLatin1String("[H]") || up == QLatin1String("[S]"))
        return {};
    // Only the first character is raised: "O'HARE" gives "O'hare", and "(OLD)" gives "(old)"
    // because its first character is the bracket.
    return word.left(1).toUpper() + word.mid(1).toLower();
}

} // namespace

QString tidyNavaidName(const QString& name)
{
    QStringList words;
    for (const QString& part : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString tidy = tidyWord(part);
        if (!tidy.isEmpty())
            words.append(tidy);
    }
    return words.join(QLatin1Char(' '));
}
