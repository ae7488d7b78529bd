/*
 * Turns script calls into work on the property tree, the command manager, the log, the random
 * generator and the file system. A call typically has its arguments checked first, with a script
 * error for a wrong shape, then goes to the engine object, and the answer is wrapped as a script
 * value. Engine objects are fetched through theGlobalState or AVEmberSys::instance() on each call,
 * and where one is absent most functions answer nil, 0 or an empty string instead of failing. The
 * file functions pass paths through avValidatePath before anything about them reaches the script.
 * The table at the end binds script names to functions, and no mutable state is kept here between
 * calls.
 */
#include "src/Scripting/ember_functions.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"
#include "src/Scripting/ember_props.hpp"
#include "src/Scripting/ember_timers.hpp"
#include "src/Scripting/script_errors.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/ember/bind_context.hpp"
#include "keelson/ember/numtext.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/simple_markdown.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/platform/stdio_file.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat = keelson::platform;

namespace {

// Copies by the stored length, not up to a zero byte, so text with zeros inside survives. There is
// no type check: callers must have made sure that the value is a string.
std::string textOf(emRef s)
{
    return std::string(emStr_data(s), size_t(emStr_len(s)));
}

// Lets optional arguments be read without a bounds check at each use: one left out looks the same
// as an explicit nil.
emRef argOrNil(int argc, emRef* args, int i) { return i < argc ? args[i] : emNil(); }

// The joined text of the arguments from `first` on: each converted to text, those without
// a text form (nil, containers, functions, ghosts) left out.
std::string joined(emContext* c, int argc, emRef* args, int first)
{
    std::string text;
    for (int i = first; i < argc; ++i) {
        const emRef s = emStringValue(c, args[i]);
        if (!emIsNil(s))
            text.append(emStr_data(s), size_t(emStr_len(s)));
    }
    return text;
}

// Empty when the frame has no source file recorded, so callers can compare or log the result
// without a nil check.
std::string frameFile(emContext* c, int frame)
{
    const emRef f = emGetSourceFile(c, frame);
    return emIsString(f) ? textOf(f) : std::string();
}

// The size test must come first: with a tail longer than the text the subtraction would wrap round
// to a huge offset.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns the length of the text in bytes, whether or not the log takes it. The stack is looked at
// only when the line would be logged.
emRef f_print(emContext* c, emRef, int argc, emRef* args)
{
    const std::string text = joined(c, argc, args, 0);
    logstream& log = ksLogStream();
    if (log.wouldLog(KS_EMBER, KS_MANDATORY_INFO)) {
        // The shared helpers of globals.emb report their caller's place.
        std::string file = frameFile(c, 0);
        int frame = 0;
        // The leading slash keeps a file such as myglobals.emb from matching. File and frame move
        // together, so that the line number logged below belongs to the file named.
        if (endsWith(file, "/globals.emb")) {
            file = frameFile(c, 1);
            frame = 1;
        }
        log.logCopyingFilename(KS_EMBER, KS_MANDATORY_INFO, file.c_str(), emGetLine(c, frame), text);
    }
    return emNum(double(text.size()));
}

// The node the path arguments args[0..n) address, walked from the global root: strings
// are relative paths, and a number right after one is the index of its last component.
// Null when a step does not exist (and `create` is off).
KSPropertyNode* nodeFromPath(emContext* c, int n, emRef* args, bool create)
{
    // The arguments' shape is checked whole before the walk, which may end early at a node
    // that does not exist: a misplaced argument is the same error whether or not it does.
    for (int i = 0; i < n; ++i) {
        // For ("engines/engine", 1, "rpm") the inner step jumps over the 1 and the loop goes on at
        // "rpm". A number in first place, or a second number in a row, lands here as the error.
        if (!emIsString(args[i]))
            emRuntimeError(c, "bad argument to setprop/getprop path: expected a string");
        if (i + 1 < n && !emIsNil(emNumValue(args[i + 1])))
            ++i;
    }
    // Without global state the node starts as null, the loop below does not run and the caller
    // gets null.
    KSPropertyNode* node = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    return avScriptGuard(c, [&] {
        for (int i = 0; i < n && node; ++i) {
            if (!emIsString(args[i]))
                emRuntimeError(c, "bad argument to setprop/getprop path: expected a string");
            const std::string_view path(emStr_data(args[i]), size_t(emStr_len(args[i])));
            const emRef index = i + 1 < n ? emNumValue(args[i + 1]) : emNil();
            if (!emIsNil(index)) {
                // The index loses its fraction before it is narrowed, so 2.9 addresses index 2.
                // The extra step of i then consumes the index, as in the check above.
                node = node->getNode(path, emToInt32Sat(std::trunc(index.u.num)), create);
                ++i;
            } else {
                node = node->getNode(path, create);
            }
        }
        return node;
    });
}

// Looks the node up without creating it, so reading a missing property gives nil and leaves the
// tree as it was.
emRef f_getprop(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1)
        emRuntimeError(c, "getprop() expects at least 1 argument");
    const KSPropertyNode* node = nodeFromPath(c, argc, args, false);
    if (!node)
        return emNil();
    // Booleans and all number types reach the script as one number type. A node with an
    // unspecified type is read as text, and a type not listed gives nil.
    switch (node->getType()) {
    case KSPropertyNode::BOOL:
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE: {
        const double d = node->getDoubleValue();
        // A NaN is logged with the property's path and answered as nil, which keeps it out of the
        // script's arithmetic.
        if (std::isnan(d)) {
            KS_LOG(KS_EMBER, KS_ALERT, "Ember getprop: property " << node->getPath() << " is NaN");
            return emNil();
        }
        return emNum(d);
    }
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: {
        const char* text = node->getStringValue();
        return emStr_fromData(emNewString(c), text, int(std::strlen(text)));
    }
    default: return emNil();
    }
}

// The last argument is the value and those before it form the path: in setprop("a/b", 1, 5) the 1
// is an index and the 5 is stored, while in setprop("a/b", 3) the 3 is the value. Returns 1 when
// the node took the value and 0 when it did not.
emRef f_setprop(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 2)
        emRuntimeError(c, "setprop() expects at least 2 arguments");
    // Missing nodes are created on the way. The node is needed before the value is judged, because
    // avNonFiniteRefusal looks at both.
    KSPropertyNode* node = nodeFromPath(c, argc - 1, args, true);
    const emRef value = args[argc - 1];
    if (!node)
        return emNum(0);
    return avScriptGuard(c, [&] {
        if (emIsNum(value) && std::isnan(value.u.num))
            emRuntimeError(c, "setprop() passed a NaN");
        const std::string refusal = avNonFiniteRefusal("setprop()", node, value);
        if (!refusal.empty())
            emRuntimeError(c, "%s", refusal.c_str());
        bool stored = false;
        // Text is stored as text even if it reads like a number; only a value that is a number
        // itself goes in as a double.
        if (emIsString(value)) {
            stored = node->setStringValue(std::string_view(emStr_data(value), size_t(emStr_len(value))));
        } else {
            if (!emIsNum(value))
                emRuntimeError(c, "setprop() value is not string or number");
            if (std::isnan(value.u.num))
                emRuntimeError(c, "setprop() passed a NaN");
            stored = node->setDoubleValue(value.u.num);
        }
        return emNum(stored ? 1 : 0);
    });
}

// The check is for exactly two arguments, a name and a function. Without a running script system
// the call does nothing and gives nil.
emRef f_addcommand(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 2 || !emIsString(args[0]) || !emIsFunc(args[1]))
        emRuntimeError(c, "bad arguments to addcommand()");
    AVEmberSys* sys = AVEmberSys::instance();
    if (!sys)
        return emNil();
    // A name the command manager holds for another command is the script's error.
    return avScriptGuard(c, [&] {
        sys->addCommand(args[1], textOf(args[0]));
        return emNil();
    });
}

// Gives 1 when a command was removed, and 0 both for a name that was not removed and when there is
// no script system.
emRef f_removecommand(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "bad argument to removecommand()");
    AVEmberSys* sys = AVEmberSys::instance();
    return emNum(sys && sys->removeCommand(textOf(args[0])) ? 1 : 0);
}

emRef f_logprint(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1)
        emRuntimeError(c, "no prioirty argument to logprint()");
    // A priority with no number form counts as 0, and a fraction is cut off, so 2.9 becomes 2. The
    // result still has to pass the range check below.
    const emRef level = emNumValue(args[0]);
    const double priority = emIsNil(level) ? 0 : std::trunc(level.u.num);
    // Only the log's own priorities: anything else would name no priority at all.
    if (!(priority >= int(KS_BULK) && priority <= int(KS_MANDATORY_INFO)))
        emRuntimeError(c, "logprint() priority out of range");
    const std::string text = joined(c, argc, args, 1);
    const std::string file = frameFile(c, 0);
    ksLogStream().logCopyingFilename(KS_EMBER, ksDebugPriority(int(priority)), file.c_str(), emGetLine(c, 0), text);
    return emNum(double(text.size()));
}

// The node argument may be left out or nil, but anything else that is not a property node is an
// error. Returns 1 or 0 for the command's success.
emRef f_avcommand(emContext* c, emRef, int argc, emRef* args)
{
    const emRef given = argc > 1 ? args[1] : emNil();
    KSPropertyNode* node = ghostToPropNode(given);
    if (argc < 1 || !emIsString(args[0]) || (!emIsNil(given) && !node))
        emRuntimeError(c, "bad arguments to avcommand()");
    // The counted pointer keeps the node alive while the command runs, and frees a node made just
    // for this call afterwards unless the command kept a reference.
    KSPropertyNode_ptr arg(node ? node : new KSPropertyNode);
    KSCommandMgr* commands = theGlobalState ? theGlobalState->getCommandMgr() : KSCommandMgr::instance();
    return emNum(commands->execute(textOf(args[0]), arg.get(), nullptr) ? 1 : 0);
}

// Arguments go on unchecked; setListener judges them itself and its result is the script's result.
emRef f_setlistener(emContext* c, emRef, int argc, emRef* args)
{
    AVEmberSys* sys = AVEmberSys::instance();
    return sys ? sys->setListener(c, argc, args) : emNil();
}

emRef f_removelistener(emContext* c, emRef, int argc, emRef* args)
{
    AVEmberSys* sys = AVEmberSys::instance();
    return sys ? sys->removeListener(c, argc, args) : emNil();
}

// Wraps the script system's current command argument as a property ghost.
emRef f_cmdarg(emContext* c, emRef, int, emRef*)
{
    AVEmberSys* sys = AVEmberSys::instance();
    return sys ? propNodeGhostCreate(c, sys->commandArgument()) : emNil();
}

// Accepts a path, whose node is created if missing, or a property ghost. An unusable property or a
// second argument that is not a vector ends in nil without an error.
emRef f_interpolate(emContext* c, emRef, int argc, emRef* args)
{
    const emRef property = argc > 0 ? args[0] : emNil();
    KSPropertyNode* node = nullptr;
    if (emIsString(property)) {
        node = avScriptGuard(c, [&] {
            KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
            return root ? root->getNode(textOf(property), true) : nullptr;
        });
    } else {
        node = ghostToPropNode(property);
    }
    const emRef steps = argc > 1 ? args[1] : emNil();
    if (!node || !emIsVector(steps))
        return emNil();
    PropertyList values;
    std::vector<double> durations;
    auto number = [](emRef v) {
        const emRef n = emNumValue(v);
        return emIsNil(n) ? 0.0 : n.u.num;
    };
    // The vector is flat, value then duration: [10, 2, 0, 5] gives the values 10 and 0 with
    // durations 2 and 5. Testing k + 1 drops an unpaired last element, and an entry with no number
    // form counts as 0.
    for (int k = 0; k + 1 < emVec_size(steps); k += 2) {
        KSPropertyNode_ptr value(new KSPropertyNode);
        value->setDoubleValue(number(emVec_get(steps, k)));
        values.push_back(value);
        durations.push_back(number(emVec_get(steps, k + 1)));
    }
    node->interpolate("numeric", values, durations, "linear");
    return emNil();
}

emRef f_rand(emContext*, emRef, int, emRef*) { return emNum(ksRandom()); }

// Arguments are ignored: the seed comes from the time, so a script can not ask for a repeatable
// sequence here.
emRef f_srand(emContext*, emRef, int, emRef*)
{
    ksSeedRandomFromTime();
    return emNum(0);
}

// Ends the whole process at once, with no destructors or exit handlers run.
[[noreturn]] emRef f_abort(emContext*, emRef, int, emRef*) { std::abort(); }

// Starts with the quote that closes the path, so the message before it must open one.
const char* const kDeniedTailText =
    "' denied (unauthorized directory - authorization no longer follows symlinks; to authorize "
    "reading additional directories, pass them to --allow-ember-read)";

emRef f_directory(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 1 || !emIsString(args[0]))
        emRuntimeError(c, "bad arguments to directory()");
    const std::string text = textOf(args[0]);
    const KSPath allowed = avValidatePath(KSPath::fromUtf8(text), false);
    if (allowed.isNull()) {
        KS_LOG(KS_EMBER, KS_ALERT, "directory(): listing '" << text << kDeniedTailText);
        return emNil();
    }
    // A path that is allowed but is no directory gives nil without a log line, while an empty
    // directory gives an empty vector.
    if (!allowed.isDir())
        return emNil();
    emRef out = emNewVector(c);
    for (const KSPath& entry : keelson::Dir(allowed).children(keelson::Dir::FilterFiles | keelson::Dir::FilterDirs)) {
        // Only the bare name is handed out, so the script must put the folder in front to open an
        // entry.
        const std::string name = entry.file();
        emVec_append(out, emStr_fromData(emNewString(c), name.data(), int(name.size())));
    }
    return out;
}

// A found path scripts may not read is answered as not found: the helpers are no way to
// learn what exists outside the whitelist.
emRef readablePathText(emContext* c, const KSPath& found)
{
    // Not found and not readable both become the empty string, never nil, so scripts test for
    // emptiness.
    const std::string text = !found.isNull() && !avValidatePath(found, false).isNull() ? found.utf8Str() : "";
    return emStr_fromData(emNewString(c), text.data(), int(text.size()));
}

emRef f_resolvepath(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 1 || !emIsString(args[0]))
        emRuntimeError(c, "bad arguments to resolveDataPath()");
    return readablePathText(c, theGlobalState ? theGlobalState->resolveResourcePath(textOf(args[0])) : KSPath());
}

emRef f_finddata(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 1 || !emIsString(args[0]))
        emRuntimeError(c, "bad arguments to findDataDir()");
    return readablePathText(c, theGlobalState ? theGlobalState->findDataPath(textOf(args[0])) : KSPath());
}

emRef f_parse_markdown(emContext* c, emRef me, int argc, emRef* args)
{
    const ember::CallContext call(c, me, size_t(argc), args);
    const std::string text = call.requireArg<std::string>(0);
    return call.toEmber(keelson::strutils::SimpleMarkdown::render(text));
}

// Hashes the string's bytes by length, so zero bytes inside it count as well.
emRef f_md5(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 1 || !emIsString(args[0]))
        emRuntimeError(c, "md5(): wrong type or number of arguments");
    const std::string digest = keelson::strutils::md5(reinterpret_cast<const unsigned char*>(emStr_data(args[0])),
                                                      size_t(emStr_len(args[0])));
    return emStr_fromData(emNewString(c), digest.data(), int(digest.size()));
}

// Scales nanoseconds to seconds: 1500000000 becomes 1.5. It reads the wall clock, which can be
// set, so differences between two calls are not guaranteed to be elapsed time.
emRef f_systime(emContext*, emRef, int, emRef*)
{
    return emNum(double(keelson::platform::wallClockNanoseconds()) * 1e-9);
}

// ---- io ----

const char* const kDeniedTail =
    "' denied (unauthorized directory - authorization no longer follows symlinks; to authorize "
    "reading additional directories, pass them to --allow-ember-read)";

// Only these two spellings count as reading. Any other mode, "r+" included, is judged by the write
// whitelist.
bool isReadMode(const std::string& mode) { return mode == "rb" || mode == "r"; }

} // namespace

// Opens a file for a script after two whitelist checks and returns it as a file ghost. A missing
// mode means "rb". Failures are script errors, and the code relies on emRuntimeError not
// returning: no null file may reach emNewFileGhost.
emRef avEmberIoOpen(emContext* c, emRef, int argc, emRef* args)
{
    const emRef path = emStringValue(c, argOrNil(argc, args, 0));
    if (emIsNil(path))
        emRuntimeError(c, "bad argument to open()");
    const emRef modeArg = emStringValue(c, argOrNil(argc, args, 1));
    const std::string file = textOf(path);
    const std::string mode = emIsNil(modeArg) ? std::string("rb") : textOf(modeArg);
    const bool write = !isReadMode(mode);
    auto deny = [&] {
        KS_LOG(KS_EMBER, KS_ALERT, "open(): " << (write ? "writing '" : "reading '") << file << kDeniedTail);
        emRuntimeError(c, "open(): access denied (unauthorized directory)");
    };
    // Judged once by name (so nothing is created where it may not be), and again by the
    // name the kernel gives the opened file, so a link swapped in between is caught.
    if (avValidatePath(file, write).isNull())
        deny();
    int error = 0;
    plat::StdioFile* f = plat::openStdioFileChecked(
        file, mode, [write](const std::string& real) { return !avValidatePath(real, write).isNull(); }, error);
    if (!f) {
        // EACCES gets the same log line and error as a path refused by name; other failures carry
        // the system's own text.
        if (error == EACCES)
            deny();
        emRuntimeError(c, "%s", plat::errorText(error).c_str());
    }
    return emNewFileGhost(c, f);
}

// Answers with a vector of twelve entries, of which only the size at index 7 and the kind at index
// 11 are filled in; the rest are zeros that hold the positions. Nil when the status can not be
// read.
emRef avEmberIoStat(emContext* c, emRef, int argc, emRef* args)
{
    const emRef path = emStringValue(c, argOrNil(argc, args, 0));
    if (emIsNil(path))
        emRuntimeError(c, "bad argument to stat()");
    const std::string file = textOf(path);
    plat::FullFileStatus st;
    // Asked before the whitelist, so a path that simply does not exist gives nil without an alert
    // in the log.
    if (plat::fullFileStatus(file, st) != 0)
        return emNil();
    // A refused path answers as a missing one: stat is no way to probe what scripts may
    // not read.
    if (avValidatePath(file, false).isNull()) {
        KS_LOG(KS_EMBER, KS_ALERT, "stat(): reading '" << file << kDeniedTail);
        return emNil();
    }
    emRef v = emNewVector(c);
    for (int i = 0; i < 7; ++i)
        emVec_append(v, emNum(0));
    emVec_append(v, emNum(double(st.size)));
    for (int i = 0; i < 3; ++i)
        emVec_append(v, emNum(0));
    // The top four bits of the mode hold the file type: 0x81A4 masks to 0x8000, a regular file.
    // Types other than regular file and directory come out as "unk".
    const uint32_t type = st.mode & 0xF000;
    const char* kind = type == 0x8000 ? "reg" : type == 0x4000 ? "dir" : "unk";
    // The fixed length fits because all three kind words have three letters; a longer word would
    // be cut.
    emVec_append(v, emStr_fromData(emNewString(c), kind, 3));
    return v;
}

// In this order.
const emCFuncEntry kEmberGlobalFunctions[] = {
    {"getprop", f_getprop},
    {"setprop", f_setprop},
    {"print", f_print},
    {"logprint", f_logprint},
    {"_avcommand", f_avcommand},
    {"settimer", avEmberSettimer},
    {"maketimer", avEmberMaketimer},
    {"makesingleshot", avEmberMakesingleshot},
    {"_setlistener", f_setlistener},
    {"removelistener", f_removelistener},
    {"addcommand", f_addcommand},
    {"removecommand", f_removecommand},
    {"_cmdarg", f_cmdarg},
    {"_interpolate", f_interpolate},
    {"rand", f_rand},
    {"srand", f_srand},
    {"abort", f_abort},
    {"directory", f_directory},
    {"resolvepath", f_resolvepath},
    {"finddata", f_finddata},
    {"parsexml", avEmberParsexml},
    {"parse_markdown", f_parse_markdown},
    {"md5", f_md5},
    {"systime", f_systime},
    {"maketimestamp", avEmberMaketimestamp},
    {nullptr, nullptr},
};
