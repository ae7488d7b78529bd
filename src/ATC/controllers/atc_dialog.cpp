#include "src/ATC/controllers/atc_dialog.hpp"

AVATCDialog* AVATCDialog::instance()
{
    static AVATCDialog dialog;
    return &dialog;
}

void AVATCDialog::addEntry(const std::string& station, const std::string& text)
{
    ++_adds;
    _station = station;
    _entries = {text, "Toggle ground network visibility"};
}

void AVATCDialog::removeEntry(const std::string& station)
{
    ++_removes;
    if (station == _station || station.empty())
        _entries.clear();
}

void AVATCDialog::reset()
{
    _station.clear();
    _entries.clear();
    _adds = _removes = 0;
}
