#pragma once
// The airport list of dialogs: the airports whose name or ident holds the filter, the widget's
// text value upper-cased (" name   (IDENT)" lines from the airport search). An unchanged filter
// searches nothing, so a dialog may copy the same property into it every frame.
//
// Threads: main thread only.

#include "src/GUI/dialogs/pui_dialog.hpp"

#include <plib/pu.h>
#include <plib/puAux.h>

#include <string>

class AirportList : public puaList, public GUI_ID
{
public:
    AirportList(int x, int y, int width, int height);
    ~AirportList() override;

    using puaList::setValue;
    void setValue(const char* text) override;
    virtual void rebuild();
    const std::string& filter() const { return _filter; }
    /// How many searches ran.
    int searches() const { return _searches; }

protected:
    virtual void freeList();

private:
    char** _texts = nullptr;
    std::string _filter;
    int _searches = 0;
};
