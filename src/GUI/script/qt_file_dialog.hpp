#pragma once
// The file dialog on this desktop: Qt Widgets' own QFileDialog, modal and without a parent,
// on the process's Qt application (made on first use when a display answers). The selection is
// reported before open() returns; without a display nothing is shown and a warning is logged.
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
};
