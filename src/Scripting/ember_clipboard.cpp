/*
 * Gives scripts a `clipboard` hash whose two functions forward to one shared back end, on X11 or
 * within the process. A static object registers two hooks: one chooses the back end and fills the
 * hash, the other passes the frame update on. Wrong arguments raise script errors, while a failing
 * X server shows as a log line with nil or 0 as the answer. The functions look the back end up at
 * each call, so replacing it takes effect at once.
 */
#include "src/Scripting/ember_clipboard.hpp"

#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_context.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/platform/x_clipboard.hpp"

#include <cmath>

namespace {

const char* const kInvalidType = "clipboard: invalid arg (expected clipboard.CLIPBOARD or clipboard.SELECTION)";

// A missing argument means CLIPBOARD. The number is truncated first, so 0.9 and -0.5 are CLIPBOARD
// and 1.7 is SELECTION; 2, NaN and other kinds of value reach the error at the end. emRuntimeError
// does not return, which is why no value follows it.
EmberClipboard::Type typeArg(emContext* c, int argc, emRef* args, int at)
{
    if (argc <= at)
        return EmberClipboard::CLIPBOARD;
    if (emIsNum(args[at]) && !emIsNil(args[at])) {
        const double t = std::trunc(args[at].u.num);
        if (t == 0)
            return EmberClipboard::CLIPBOARD;
        if (t == 1)
            return EmberClipboard::SELECTION;
    }
    emRuntimeError(c, "%s", kInvalidType);
}

// Raises a script error where there is no back end, so callers can use the reference without a
// test.
EmberClipboard& backEnd(emContext* c)
{
    const std::shared_ptr<EmberClipboard>& current = EmberClipboard::current();
    if (!current)
        emRuntimeError(c, "clipboard: not available");
    return *current;
}

emRef scriptGetText(emContext* c, emRef, int argc, emRef* args)
{
    if (argc > 1)
        emRuntimeError(c, "clipboard.getText() accepts max 1 arg: [type = clipboard.CLIPBOARD]");
    const EmberClipboard::Type type = typeArg(c, argc, args, 0);
    const std::optional<std::string> text = backEnd(c).getText(type);
    if (!text)
        return emNil();
    return ember::toEmberString(c, *text);
}

emRef scriptSetText(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1 || argc > 2)
        emRuntimeError(c, "clipboard.setText() expects 1 or 2 arguments: text, [, type = clipboard.CLIPBOARD]");
    // The script's string read in place: the back end copies what it keeps.
    std::string scratch;
    // The view may point into `scratch`, so `scratch` has to live until setText has returned.
    const std::string_view text = ember::viewEmberString(c, args[0], scratch);
    const EmberClipboard::Type type = typeArg(c, argc, args, 1);
    return emNum(backEnd(c).setText(text, type) ? 1 : 0);
}

// Built during static initialisation, so it only stores functions; no display and no script system
// is touched until they are called.
struct HookFiller {
    HookFiller()
    {
        avEmberBindingHooks().clipboard = [](AVEmberSys* sys) { EmberClipboard::init(sys); };
        avEmberBindingHooks().clipboardUpdate = [] {
            if (const std::shared_ptr<EmberClipboard>& current = EmberClipboard::current())
                current->update();
        };
    }
} hookFiller;

// What scripts call SELECTION is PRIMARY to the X server.
const char* selectionName(EmberClipboard::Type type) { return type == EmberClipboard::CLIPBOARD ? "CLIPBOARD" : "PRIMARY"; }

} // namespace

// The connection that shows the display can be opened is also the one returned, so it is opened
// once.
std::shared_ptr<EmberClipboard> EmberClipboard::create()
{
    if (std::shared_ptr<ClipboardX11> x = ClipboardX11::open())
        return x;
    KS_LOG(KS_EMBER, KS_INFO, "clipboard: no X display, the clipboard stays within this process");
    return std::make_shared<ClipboardMemory>();
}

void EmberClipboard::init(AVEmberSys* sys, std::shared_ptr<EmberClipboard> given)
{
    // Set before the hash is published, so its functions find a back end from their first call. A
    // given one keeps create(), and with it the X server, out of play.
    current() = given ? std::move(given) : create();
    // Symbol keys: scripts find the module and its members without comparing texts.
    emContext* c = sys->context();
    const emRef clipboard = emNewHash(c);
    emHash_putSymbol(c, sys->globals(), "clipboard", clipboard);
    emHash_putSymbol(c, clipboard, "setText", ember::toEmberCFunction(c, scriptSetText));
    emHash_putSymbol(c, clipboard, "getText", ember::toEmberCFunction(c, scriptGetText));
    emHash_putSymbol(c, clipboard, "CLIPBOARD", emNum(CLIPBOARD));
    emHash_putSymbol(c, clipboard, "SELECTION", emNum(SELECTION));
}

ClipboardX11::ClipboardX11(std::unique_ptr<keelson::platform::XClipboard> x) : _x(std::move(x)) {}
ClipboardX11::~ClipboardX11() = default;

std::shared_ptr<ClipboardX11> ClipboardX11::open(const char* display)
{
    std::unique_ptr<keelson::platform::XClipboard> x = keelson::platform::XClipboard::open(display);
    if (!x)
        return nullptr;
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<ClipboardX11>(new ClipboardX11(std::move(x)));
}

// Frames that go failed, failed, served, failed log on the first and the fourth.
void ClipboardX11::update()
{
    std::string error;
    const bool served = _x->serve(error);
    if (!served && !_failureLogged)
        KS_LOG(KS_EMBER, KS_ALERT, "clipboard: " << error);
    _failureLogged = !served;  // once per failure, not every frame
}

std::optional<std::string> ClipboardX11::getText(Type type)
{
    std::string error;
    std::optional<std::string> text = _x->read(selectionName(type), error);
    if (!text)
        KS_LOG(KS_EMBER, KS_ALERT, "clipboard: can not read " << selectionName(type) << ": " << error);
    return text;
}

bool ClipboardX11::setText(std::string_view text, Type type)
{
    std::string error;
    // Copied into a string of its own, since the text is handed out later, when the caller's view
    // may be gone.
    if (_x->own(selectionName(type), std::string(text), error))
        return true;
    KS_LOG(KS_EMBER, KS_ALERT, "clipboard: can not set " << selectionName(type) << ": " << error);
    return false;
}

bool ClipboardX11::owns(Type type) const { return _x->owns(selectionName(type)); }

// Empty by design: a reference to it makes the linker take this object file from a static library,
// and hookFiller with it.
extern "C" void av_link_ember_clipboard() {}
