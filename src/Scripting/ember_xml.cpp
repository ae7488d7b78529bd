// parsexml: a whitelisted XML file read event by event, each event handed to a script
// callback in a child context of the calling script. A callback's error stops the parse
// and becomes the error of the parsexml call.

#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_functions.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/xml_reader.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

emRef newString(emContext* c, const char* bytes, int length)
{
    return emStr_fromData(emNewString(c), bytes, length);
}

emRef newString(emContext* c, const char* text) { return newString(c, text, int(std::strlen(text))); }

class EmberXMLVisitor : public XMLVisitor
{
public:
    EmberXMLVisitor(emContext* caller, emRef start, emRef end, emRef data, emRef pi)
        : _c(emSubContext(caller)), _start(start), _end(end), _data(data), _pi(pi), _names(emNewHash(_c)),
          _namesKey(emGCSave(_names))
    {
        for (auto& runs : _blanks)
            for (emRef& run : runs)
                run = emNil();
    }
    ~EmberXMLVisitor() override
    {
        emGCRelease(_namesKey);
        emFreeContext(_c);
    }

    void startElement(const char* name, const XMLAttributes& atts) override
    {
        if (emIsNil(_start))
            return;
        emRef hash = emNewHash(_c);
        const int n = atts.size();
        if (n > 0) {
            emHash_reserve(hash, n);
            for (int i = 0; i < n; ++i)
                emHash_set(hash, nameString(atts.getName(i)), newString(_c, atts.getValue(i)));
        }
        emRef args[2] = {nameString(name), hash};
        call(_start, 2, args);
    }
    void endElement(const char* name) override
    {
        if (emIsNil(_end))
            return;
        emRef arg = nameString(name);
        call(_end, 1, &arg);
    }
    void data(const char* s, int length) override
    {
        if (emIsNil(_data))
            return;
        emRef arg = textString(s, length < 0 ? int(std::strlen(s)) : length);
        call(_data, 1, &arg);
    }
    void pi(const char* target, const char* data) override
    {
        if (emIsNil(_pi))
            return;
        emRef args[2] = {newString(_c, target), newString(_c, data)};
        call(_pi, 2, args);
    }

private:
    // Element and attribute names repeat throughout a document: each distinct one is made
    // once per parse and handed out again, found through a small table indexed by a hash of
    // its bytes (a name whose entry another name took is made again). A name made is also a
    // key of the visitor's saved hash, which keeps it from the collector for the visitor's
    // life and makes it immutable: a callback that tries to change it gets an error instead
    // of changing the name of every later element.
    emRef nameString(const char* text)
    {
        uint32_t code = 2166136261u;
        const char* p = text;
        for (; *p; ++p)
            code = (code ^ static_cast<unsigned char>(*p)) * 16777619u;
        const size_t length = size_t(p - text);
        Name& entry = _recent[code % kRecentNames];
        if (entry.text.size() == length && std::memcmp(entry.text.data(), text, length) == 0)
            return entry.string;
        const emRef made = newString(_c, text, int(length));
        emHash_set(_names, made, made);
        entry.text.assign(text, length);
        entry.string = made;
        return made;
    }

    // The blanks between elements, as the reader hands them (a line feed, then the next
    // line's indentation: one blank repeated), are most of a document's texts: each is made
    // once per parse and handed out again, kept and immutable as the names are. Other texts
    // are made afresh each time and are the callback's own.
    emRef textString(const char* text, int length)
    {
        const char first = length > 0 ? text[0] : '\0';
        const int kind = first == ' ' ? 0 : first == '\t' ? 1 : first == '\n' ? 2 : -1;
        if (kind < 0 || length > kSharedBlankRun)
            return newString(_c, text, length);
        for (int i = 1; i < length; ++i)
            if (text[i] != first)
                return newString(_c, text, length);
        emRef& shared = _blanks[kind][length - 1];
        if (emIsNil(shared)) {
            shared = newString(_c, text, length);
            emHash_set(_names, shared, shared);
        }
        return shared;
    }

    // A callback's error ends the parse: the reader lets the exception through to
    // parsexml, which fails with the callback's text.
    void call(emRef function, int argc, emRef* args)
    {
        emCall(_c, function, argc, args, emNil(), emNil());
        if (emGetError(_c))
            throw CallbackFailed{};
    }

public:
    struct CallbackFailed {};
    emContext* context() const { return _c; }

private:
    emContext* _c;
    emRef _start, _end, _data, _pi;
    struct Name {
        std::string text;
        emRef string = emNil();
    };
    static constexpr size_t kRecentNames = 64;
    Name _recent[kRecentNames];
    static constexpr int kSharedBlankRun = 32;
    emRef _blanks[3][kSharedBlankRun];  // runs of spaces, tabs, line feeds by length; nil until made
    emRef _names;  // every name made, as key and value
    int _namesKey;
};

const char* const kDeniedTail =
    "' denied (unauthorized directory - authorization no longer follows symlinks; to authorize "
    "reading additional directories, pass them to --allow-ember-read)";

} // namespace

emRef avEmberParsexml(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "parsexml(): path argument missing or not a string");
    emRef callbacks[4] = {emNil(), emNil(), emNil(), emNil()};
    for (int i = 1; i < argc && i < 5; ++i) {
        if (!emIsNil(args[i]) && !emIsFunc(args[i]))
            emRuntimeError(c, "parsexml(): callback argument not a function");
        callbacks[i - 1] = args[i];
    }
    const std::string text(emStr_data(args[0]), size_t(emStr_len(args[0])));
    const KSPath allowed = avValidatePath(KSPath::fromUtf8(text), false);
    if (allowed.isNull()) {
        KS_LOG(KS_EMBER, KS_ALERT, "parsexml(): reading '" << text << kDeniedTail);
        emRuntimeError(c, "parsexml(): access denied (unauthorized directory)");
    }
    std::string failure;
    bool callbackFailed = false;
    {
        EmberXMLVisitor visitor(c, callbacks[0], callbacks[1], callbacks[2], callbacks[3]);
        try {
            readXML(allowed, visitor);
        } catch (const EmberXMLVisitor::CallbackFailed&) {
            callbackFailed = true;
            // The callback's error and value become the caller's before the child goes.
            std::memcpy(c->error, visitor.context()->error, EM_ERROR_SIZE);
            c->dieArg = visitor.context()->dieArg;
        } catch (const ks_exception& e) {
            failure = e.getFormattedMessage();
        }
    }
    if (callbackFailed)
        throw emScriptError{c};
    if (!failure.empty())
        emRuntimeError(c, "parsexml(): file '%s' %s", allowed.utf8Str().c_str(), failure.c_str());
    return newString(c, allowed.utf8Str().c_str());
}
