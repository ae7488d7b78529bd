#pragma once
// The file dialog scripts ask the user through: one interface for picking a file to open, a
// file name to save to, or a folder, the callback a finished dialog reports the chosen path
// through, and the script side of both in the module "gui" (the constants
// FILE_DIALOG_OPEN_FILE, FILE_DIALOG_SAVE_FILE, FILE_DIALOG_CHOOSE_DIR, the factory
// _createFileDialog and the ghost class "gui._FileDialog").
//
// A dialog that has no callback is not opened: "open" logs a script error (with the script's
// place) and returns, since the choice would reach nobody.
//
// A dialog is owned through a std::shared_ptr; a script ghost holds one such pointer (inside a
// small counted holder, the form the binding layer keeps). A script callback keeps its function
// and its "me" from the collector for exactly as long as it is installed, so a "me" that holds
// the dialog's own ghost keeps the dialog alive until the callback is replaced.
//
// Threads: main thread only: scripts, dialogs and callbacks.

#include "keelson/ember/value.hpp"
#include "keelson/misc/path.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct emContext;
namespace ember {
struct CallContext;
}

class AVFileDialog
{
public:
    enum Usage : int32_t {
        OpenFile = 0,
        SaveFile = 1,
        ChooseDir = 2,
    };

    /// Told the path the user chose.
    class Callback
    {
    public:
        virtual ~Callback() = default;
        virtual void pathSelected(AVFileDialog* dialog, const KSPath& path) = 0;
    };

    /// The usage is kept as given (scripts may pass any number).
    explicit AVFileDialog(Usage usage) : _usage(usage) {}
    virtual ~AVFileDialog();
    AVFileDialog(const AVFileDialog&) = delete;
    AVFileDialog& operator=(const AVFileDialog&) = delete;

    /// Shows the dialog; an implementation reports a completed selection through the callback.
    virtual void open() = 0;
    virtual void close() = 0;
    /// Installs the callback (owned from now on); the one it replaces is deleted after the
    /// new one is in place. Null removes the current one.
    virtual void setCallback(Callback* callback);

    Usage usage() const { return _usage; }
    std::string getTitle() const { return _title; }
    void setTitle(const std::string& title) { _title = title; }
    std::string getButton() const { return _button; }
    void setButton(const std::string& button) { _button = button; }
    KSPath getDirectory() const { return _initialPath; }
    void setDirectory(const KSPath& path) { _initialPath = path; }
    std::vector<std::string> filterPatterns() const { return _patterns; }
    void setFilterPatterns(const std::vector<std::string>& patterns) { _patterns = patterns; }
    std::string getPlaceholder() const { return _placeholder; }
    void setPlaceholder(const std::string& placeholder) { _placeholder = placeholder; }
    bool showHidden() const { return _showHidden; }
    void setShowHidden(bool show) { _showHidden = show; }
    Callback* callback() const { return _callback; }

    /// "setCallback" from a script: the function, and "me" when a second argument is given.
    void scriptSetCallback(const ember::CallContext& cc);

protected:
    /// What an implementation calls when the user has chosen a path: the callback's
    /// pathSelected, or a debug line when none is installed (the selection is dropped).
    void reportSelection(const KSPath& path);

private:
    Usage _usage;
    std::string _title;
    std::string _button;
    KSPath _initialPath;
    std::vector<std::string> _patterns;
    std::string _placeholder;
    bool _showHidden = false;
    Callback* _callback = nullptr;
};

/// A script function called with the chosen path (a string) and "me"; both stay protected
/// from the collector while the callback lives.
class EmberCallback : public AVFileDialog::Callback
{
public:
    EmberCallback(emRef function, emRef me);
    ~EmberCallback() override;
    EmberCallback(const EmberCallback&) = delete;
    EmberCallback& operator=(const EmberCallback&) = delete;

    void pathSelected(AVFileDialog* dialog, const KSPath& path) override;

private:
    emRef _function;
    emRef _me;
    int32_t _functionKey = -1;
    int32_t _meKey = -1;
};

/// Makes the dialogs "_createFileDialog" hands to scripts: this desktop's kind, entered by the
/// launcher library. While it is empty a script that asks for a dialog gets an error.
using AVFileDialogFactory = std::function<std::shared_ptr<AVFileDialog>(AVFileDialog::Usage usage)>;
AVFileDialogFactory& avFileDialogFactory();

/// Registers the ghost class and fills the module "gui" of the global namespace with the
/// constants and the factory. Throws ember::bad_ember_cast ("Not a hash") when there is no
/// module "gui".
void registerFileDialogBindings(emRef globals, emContext* c);

/// The dialog a script value (a ghost of "gui._FileDialog" or an object whose parents lead to
/// one) stands for; null for anything else.
std::shared_ptr<AVFileDialog> fileDialogOf(emContext* c, emRef value);
