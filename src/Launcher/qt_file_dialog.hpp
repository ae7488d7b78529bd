#pragma once
// QtFileDialog: the file dialog scripts get in this program, Qt Widgets' own QFileDialog, modal
// and without a parent, on the process's Qt application (made on first use when a display
// answers). open() returns once the dialog has closed; an accepted choice has reached the
// callback by then. Without a display, or without a callback to tell the choice to, nothing
// is shown and a line is logged.
//
// Threads: main thread only (open runs Qt's event loop while the dialog is up).

#include "src/GUI/script/file_dialog.hpp"

class QtFileDialog : public AVFileDialog
{
public:
    explicit QtFileDialog(Usage usage) : AVFileDialog(usage) {}

    void open() override;
    /// The dialog is modal and down when open returns: nothing to take down.
    void close() override {}

    /// The patterns joined by single blanks, the dialog's name filter.
    static std::string filterText(const std::vector<std::string>& patterns);
};
