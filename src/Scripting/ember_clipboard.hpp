#pragma once
// The clipboard for scripts: clipboard.setText(text[, type]) and clipboard.getText([type])
// with the types clipboard.CLIPBOARD (0, the system clipboard) and clipboard.SELECTION
// (1, the primary selection). Text passes as bytes, unconverted. A back end that cannot
// reach its clipboard logs and answers nil to getText (an empty clipboard answers "") and
// 0 to setText.
//
// Back ends: ClipboardX11 (the X server of DISPLAY; the program owns what it sets and hands
// it out from update(), once a frame) and ClipboardMemory (two buffers, where no display is
// open or for tests). create() picks X11 when the display opens.
//
// Threads: main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class AVEmberSys;
namespace keelson::platform {
class XClipboard;
}

class EmberClipboard
{
public:
    enum Type { CLIPBOARD = 0, SELECTION = 1 };

    virtual ~EmberClipboard() = default;
    /// Called once a frame by the script system.
    virtual void update() {}
    /// The text of a clipboard; nullopt when it could not be reached.
    virtual std::optional<std::string> getText(Type type) = 0;
    /// Stores a text; false when the clipboard could not be reached.
    virtual bool setText(std::string_view text, Type type) = 0;

    /// The back end of this platform: X11 when the display opens, else in memory.
    static std::shared_ptr<EmberClipboard> create();
    /// The back end the module calls (empty before init). Made at its first use, so that it
    /// is destroyed at exit before what the X back end uses (the X clipboard's record of its
    /// displays): a handle made before any code runs outlived it. Inline: the module's
    /// functions ask for it at every call.
    static std::shared_ptr<EmberClipboard>& current()
    {
        static std::shared_ptr<EmberClipboard> instance;
        return instance;
    }
    /// Makes the current back end through create() (unless one was given) and puts the
    /// hash "clipboard" into the script system's globals.
    static void init(AVEmberSys* sys, std::shared_ptr<EmberClipboard> backEnd = nullptr);
};

/// Both clipboards as buffers of this process.
class ClipboardMemory : public EmberClipboard
{
public:
    std::optional<std::string> getText(Type type) override { return _text[type == CLIPBOARD ? 0 : 1]; }
    bool setText(std::string_view text, Type type) override
    {
        _text[type == CLIPBOARD ? 0 : 1].assign(text);
        return true;
    }

private:
    std::string _text[2];
};

/// The X server's CLIPBOARD and PRIMARY selections.
class ClipboardX11 : public EmberClipboard
{
public:
    /// Null when the display does not open.
    static std::shared_ptr<ClipboardX11> open(const char* display = nullptr);
    ~ClipboardX11() override;
    void update() override;
    std::optional<std::string> getText(Type type) override;
    bool setText(std::string_view text, Type type) override;
    /// True while this program holds the clipboard (as far as the events so far tell).
    bool owns(Type type) const;

private:
    explicit ClipboardX11(std::unique_ptr<keelson::platform::XClipboard> x);
    std::unique_ptr<keelson::platform::XClipboard> _x;
    bool _failureLogged = false;
};
