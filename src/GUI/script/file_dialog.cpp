/*
 * Lets Ember scripts ask the user for a file through a shared dialog object. While the program
 * loads, a hook is stored that later registers the ghost class and fills the module "gui". A
 * script then has a dialog made by the installed factory, sets its members and callback through
 * the ghost, and opens it. The chosen path travels back through reportSelection to the installed
 * callback, which calls the script function with the path as a string.
 */
#include "src/GUI/script/file_dialog.hpp"

#include "src/Main/globals.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"

namespace {

using ember::CallContext;

// What a script ghost holds: the binding layer keeps counted objects, the dialog is shared.
class FileDialogHolder : public KSReferenced
{
public:
    explicit FileDialogHolder(std::shared_ptr<AVFileDialog> d) : dialog(std::move(d)) {}
    std::shared_ptr<AVFileDialog> dialog;
};
using DialogGhost = ember::Ghost<FileDialogHolder>;

// Looked up afresh at each use and null when there is no global state or no such subsystem, so
// callers test the result before saving, releasing or calling anything.
AVEmberSys* emberSystem()
{
    return theGlobalState ? dynamic_cast<AVEmberSys*>(theGlobalState->getSubsystem("ember")) : nullptr;
}

// A script value's truth for "show_hidden": numbers by their value, every string true (the
// empty one too), nil and everything else false.
bool truthOf(emRef v)
{
    if (emIsNum(v))
        return v.u.num != 0.0;
    // The text itself is not looked at: "0" is true although the number 0 is false.
    return emIsString(v);
}

using TextGetter = std::string (AVFileDialog::*)() const;
using TextSetter = void (AVFileDialog::*)(const std::string&);

DialogGhost::Getter textGetter(TextGetter get)
{
    // Unary * binds tighter than .*, so the shared pointer is dereferenced first and the member
    // pointer is then applied to the dialog. The outer parentheses are needed because a call binds
    // tighter than both.
    return [get](FileDialogHolder& h, emContext* c) { return ember::toEmberString(c, (*h.dialog.*get)()); };
}
DialogGhost::Setter textSetter(TextSetter set)
{
    // The value is turned into text before it is stored, so a script may assign a number: 12.5 is
    // kept as "12.5".
    return [set](FileDialogHolder& h, emContext* c, emRef v) { (*h.dialog.*set)(ember::fromEmberString(c, v)); };
}

void registerDialogClass()
{
    DialogGhost::init("gui._FileDialog")
        .member("title", textGetter(&AVFileDialog::getTitle), textSetter(&AVFileDialog::setTitle))
        .member("button", textGetter(&AVFileDialog::getButton), textSetter(&AVFileDialog::setButton))
        .member("directory",
                [](FileDialogHolder& h, emContext* c) { return ember::toEmberPath(c, h.dialog->getDirectory()); },
                [](FileDialogHolder& h, emContext* c, emRef v) {
                    h.dialog->setDirectory(KSPath::fromUtf8(ember::fromEmberString(c, v)));
                })
        .member("show_hidden", [](FileDialogHolder& h, emContext*) { return ember::toEmberBool(h.dialog->showHidden()); },
                [](FileDialogHolder& h, emContext*, emRef v) { h.dialog->setShowHidden(truthOf(v)); })
        .member("placeholder", textGetter(&AVFileDialog::getPlaceholder), textSetter(&AVFileDialog::setPlaceholder))
        .member("pattern",
                [](FileDialogHolder& h, emContext* c) {
                    // Built anew at each read. A script that appends to the result changes its own
                    // vector, and only assigning to "pattern" reaches the dialog.
                    emRef v = emNewVector(c);
                    for (const std::string& p : h.dialog->filterPatterns())
                        emVec_append(v, ember::toEmberString(c, p));
                    return v;
                },
                [](FileDialogHolder& h, emContext* c, emRef v) {
                    // Converted whole before it is stored: a bad value leaves the old patterns.
                    h.dialog->setFilterPatterns(ember::fromEmber<std::vector<std::string>>(c, v));
                })
        .method("open", [](FileDialogHolder& h, const CallContext& cc) {
            if (!h.dialog->callback()) {
                KS_LOG(KS_EMBER, KS_ALERT, "Ember runtime error: file dialog '" << h.dialog->getTitle()
                                               << "' opened without a callback: call setCallback first");
                std::vector<std::string> lines;
                logEmberStack(cc.c_ctx(), lines);
                // Nil is returned instead of raising an error, so the statements after the refused
                // open still run.
                return emNil();
            }
            // An implementation may report the selection inside this call, so the script's
            // callback can run before "open" returns to the script.
            h.dialog->open();
            return emNil();
        })
        .method("close", [](FileDialogHolder& h, const CallContext&) {
            h.dialog->close();
            return emNil();
        })
        .method("setCallback", [](FileDialogHolder& h, const CallContext& cc) {
            h.dialog->scriptSetCallback(cc);
            return emNil();
        });
}

emRef createFileDialog(const CallContext& cc)
{
    // The enum has int32_t as its fixed underlying type, so a number outside the three named
    // usages is still a valid value and reaches the factory unchanged.
    const auto usage = AVFileDialog::Usage(cc.requireArg<int32_t>(0));
    const AVFileDialogFactory& factory = avFileDialogFactory();
    // Calling an empty std::function throws, so it is tested first. No factory and a factory that
    // returns null lead to the same script error.
    std::shared_ptr<AVFileDialog> dialog = factory ? factory(usage) : nullptr;
    if (!dialog)
        emRuntimeError(cc.c_ctx(), "_createFileDialog: this program has no file dialog");
    return DialogGhost::create(cc.c_ctx(), KSSharedPtr<FileDialogHolder>(new FileDialogHolder(std::move(dialog))));
}

// Its one instance is constructed during static initialization and only stores the function; the
// registration runs when the hook is called with the script globals.
struct HookFiller {
    HookFiller()
    {
        avEmberBindingHooks().postInitFileDialog = [](emRef globals, emContext* c) {
            try {
                // Throws when there is no module "gui". Catching it here costs scripts the file
                // dialogs but lets the rest of the start go on.
                registerFileDialogBindings(globals, c);
            } catch (const ember::bad_ember_cast& e) {
                KS_LOG(KS_GUI, KS_ALERT, "file dialogs are not offered to scripts: the module gui: " << e.what());
            }
        };
    }
} hookFiller;

} // namespace

AVFileDialogFactory& avFileDialogFactory()
{
    // Constructed on the first call, so static initializers elsewhere can use it in any order. It
    // starts empty and is filled by assigning through the returned reference.
    static AVFileDialogFactory factory;
    return factory;
}

// ---- AVFileDialog ---------------------------------------------------------------------------

AVFileDialog::~AVFileDialog() { delete _callback; }

void AVFileDialog::setCallback(Callback* callback)
{
    // The member already points at the new callback while the old one is destroyed, so nothing
    // that runs from that destructor can find the dying object through callback().
    Callback* replaced = _callback;
    _callback = callback;
    delete replaced;
}

void AVFileDialog::scriptSetCallback(const CallContext& cc)
{
    // The count is checked before args[0] is read. Arguments after the second are ignored.
    if (cc.argc < 1)
        emRuntimeError(cc.c_ctx(), "Missing required arg #%d", 0);
    const emRef me = cc.argc >= 2 ? cc.args[1] : emNil();
    setCallback(new EmberCallback(cc.args[0], me));
}

void AVFileDialog::reportSelection(const KSPath& path)
{
    if (_callback)
        _callback->pathSelected(this, path);
    else
        KS_LOG(KS_GUI, KS_DEBUG, "file dialog: " << path << " chosen without a callback; dropped");
}

// ---- EmberCallback --------------------------------------------------------------------------

EmberCallback::EmberCallback(emRef function, emRef me) : _function(function), _me(me)
{
    // Without the subsystem both keys keep their -1, which tells the destructor that nothing was
    // saved.
    if (AVEmberSys* sys = emberSystem()) {
        _functionKey = sys->gcSave(_function);
        _meKey = sys->gcSave(_me);
    }
}

EmberCallback::~EmberCallback()
{
    if (AVEmberSys* sys = emberSystem()) {
        // Zero is a valid key, so only negative values mean "not saved".
        if (_functionKey >= 0)
            sys->gcRelease(_functionKey);
        if (_meKey >= 0)
            sys->gcRelease(_meKey);
    }
}

void EmberCallback::pathSelected(AVFileDialog*, const KSPath& path)
{
    AVEmberSys* sys = emberSystem();
    if (!sys)
        return;
    // The path string is made in a context of its own, which is freed only after the call that
    // uses the string has finished.
    emContext* c = emNewContext();
    emRef argument = ember::toEmberPath(c, path);
    sys->callMethod(_function, _me, 1, &argument, emNil());
    emFreeContext(c);
}

// ---- the script binding ---------------------------------------------------------------------

void registerFileDialogBindings(emRef globals, emContext* c)
{
    // Comes before the lookup that may throw, so the ghost class is registered even when the
    // module is missing.
    registerDialogClass();
    ember::Hash gui = ember::Hash(globals, c).get<ember::Hash>("gui");
    gui.set("FILE_DIALOG_OPEN_FILE", int(AVFileDialog::OpenFile));
    gui.set("FILE_DIALOG_SAVE_FILE", int(AVFileDialog::SaveFile));
    gui.set("FILE_DIALOG_CHOOSE_DIR", int(AVFileDialog::ChooseDir));
    gui.set("_createFileDialog", ember::NativeCallable(createFileDialog));
}

std::shared_ptr<AVFileDialog> fileDialogOf(emContext* c, emRef value)
{
    // The holder is null when the value leads to no dialog. Otherwise the returned pointer shares
    // ownership and keeps the dialog alive after its ghost is collected.
    KSSharedPtr<FileDialogHolder> holder = DialogGhost::fromEmber(c, value);
    return holder ? holder->dialog : nullptr;
}

// Empty on purpose: a reference to this symbol makes a linker take this object file out of a
// static library, and with it hookFiller, which nothing else names.
extern "C" void av_link_file_dialog() {}
