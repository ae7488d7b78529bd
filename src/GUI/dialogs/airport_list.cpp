/*
 * Turns the widget's text into an upper-case filter, searches the airports with it and shows the
 * matches from a text array this object owns until the next rebuild or destruction.
 */
#include "src/GUI/dialogs/airport_list.hpp"

#include "src/GUI/dialogs/value_lists.hpp"

#include "src/Airports/airport.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <locale>

AirportList::AirportList(int x, int y, int width, int height) : puaList(x, y, width, height, 20), GUI_ID(2)
{
    rebuild();
}

AirportList::~AirportList()
{
    // Detaches the widget from the texts before they are freed.
    newList(nullptr);
    freeList();
}

void AirportList::setValue(const char* text)
{
    std::string filter = text ? text : "";
    const std::locale locale;
    for (char& c : filter)
        c = std::toupper(c, locale);
    if (filter == _filter)
        return;
    // Stored before the search, so setValue does not repeat a failed one for the same text.
    _filter = filter;
    rebuild();
}

void AirportList::rebuild()
{
    std::vector<std::string> found;
    try {
        found = AVAirport::searchNamesAndIdents(_filter);
    } catch (const ks_throwable& e) {
        KS_LOG(KS_GENERAL, KS_ALERT, "airport search for '" << _filter << "' failed: " << e.getFormattedMessage());
    }
    ++_searches;
    char** texts = makeTextArray(found);
    // PUI gets the new texts before the old ones are freed.
    newList(found.empty() ? nullptr : texts);
    freeList();
    // Kept even when nothing matched and the widget got null, for the next freeList.
    _texts = texts;
}

void AirportList::freeList() { freeTextArray(_texts); }
