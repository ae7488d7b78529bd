/*
 * Builds the "os.path" module on top of KSPath. Each script object is a ghost around one
 * ScriptPath, whose KSPath is created with emberPathPermissions as its access callback; members
 * read the path's text or status when asked, and methods change the path or act on the disk
 * through it. Paths that the module functions find go through makePathGhost and so get the same
 * callback. A static object enters the initialiser into the binding hooks at program start, and
 * the script system calls it from there.
 */
#include "src/Scripting/ember_path.hpp"

#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_bindings.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"

#include <cctype>
#include <map>

namespace {

using ember::CallContext;

// What a path object holds: one path shared by every script value of that object.
class ScriptPath : public KSReferenced
{
public:
    explicit ScriptPath(const std::string& text) : path(text, emberPathPermissions) {}
    KSPath path;
};
using PathGhost = ember::Ghost<ScriptPath>;

// A text argument: the string value of the script value, empty for nil and every
// non-scalar (a path object included).
std::string textArg(const CallContext& cc, size_t at)
{
    // An argument left out counts as empty text here, so set() without one empties the path and
    // new() starts with an empty path.
    return at < cc.argc ? ember::fromEmberString(cc.c_ctx(), cc.args[at]) : std::string();
}

// Tests presence, not type: append() is an error, while append(nil) passes and appends empty text.
// The number in the message counts from 0, so a missing first argument is reported as #0.
std::string requiredText(const CallContext& cc, size_t at)
{
    if (at >= cc.argc)
        emRuntimeError(cc.c_ctx(), "Missing required arg #%d", int(at));
    return textArg(cc, at);
}

emRef text(const CallContext& cc, const std::string& s) { return cc.toEmber(s); }

using Query = std::string (KSPath::*)() const;
// The getter keeps the member pointer and asks the path anew at each read, so "file" or "dir"
// follow a set, append or concat made in between.
PathGhost::Getter textGetter(Query q)
{
    return [q](ScriptPath& p, emContext* c) { return ember::toEmberString(c, (p.path.*q)()); };
}

using Test = bool (KSPath::*)() const;
// Scripts get the numbers 1 and 0 for true and false.
PathGhost::Method testMethod(Test t)
{
    return [t](ScriptPath& p, const CallContext&) { return emNum((p.path.*t)() ? 1 : 0); };
}

void registerPathClass()
{
    PathGhost::init("os.path")
        .method("set", [](ScriptPath& p, const CallContext& cc) {
            p.path.set(textArg(cc, 0));
            return emNil();
        })
        .method("append", [](ScriptPath& p, const CallContext& cc) {
            p.path.append(requiredText(cc, 0));
            return emNil();
        })
        .method("concat", [](ScriptPath& p, const CallContext& cc) {
            p.path.concat(requiredText(cc, 0));
            return emNil();
        })
        .member("realpath", [](ScriptPath& p, emContext* c) { return ember::toEmberString(c, p.path.realpath().utf8Str()); })
        .member("file", textGetter(&KSPath::file))
        .member("dir", textGetter(&KSPath::dir))
        .member("base", textGetter(&KSPath::base))
        .member("file_base", textGetter(&KSPath::fileBase))
        .member("extension", textGetter(&KSPath::extension))
        .member("lower_extension", textGetter(&KSPath::lowerExtension))
        .member("complete_lower_extension", textGetter(&KSPath::completeLowerExtension))
        .member("str", [](ScriptPath& p, emContext* c) { return ember::toEmberString(c, p.path.utf8Str()); })
        .member("mtime", [](ScriptPath& p, emContext*) { return emNum(double(p.path.modTime())); })
        .method("exists", testMethod(&KSPath::exists))
        .method("canRead", testMethod(&KSPath::canRead))
        .method("canWrite", testMethod(&KSPath::canWrite))
        .method("isFile", testMethod(&KSPath::isFile))
        .method("isDir", testMethod(&KSPath::isDir))
        .method("isRelative", [](ScriptPath& p, const CallContext&) { return emNum(p.path.isAbsolute() ? 0 : 1); })
        .method("isAbsolute", testMethod(&KSPath::isAbsolute))
        .method("isNull", testMethod(&KSPath::isNull))
        .method("create_dir", [](ScriptPath& p, const CallContext& cc) {
            // Folders made for scripts are never writable by others.
            const unsigned mode = cc.argc > 0 ? unsigned(ember::fromEmberInt(cc.args[0])) : 0755u;
            // The mask drops the write bit for others and any bit above the nine permission bits:
            // a script passing 511 (octal 0777) gets 0775, and the default 0755 goes through
            // unchanged. The result is createDir's own number, not the 1 or 0 of the other
            // methods.
            return emNum(p.path.createDir(mode & 0775u));
        })
        .method("remove", [](ScriptPath& p, const CallContext&) { return emNum(p.path.remove() ? 1 : 0); })
        .method("rename", [](ScriptPath& p, const CallContext& cc) {
            // The target is built with the same access callback as the source, so the rename can
            // be judged at both ends.
            const KSPath target(requiredText(cc, 0), emberPathPermissions);
            return emNum(p.path.rename(target) ? 1 : 0);
        });
}

emRef pathNew(const CallContext& cc)
{
    return PathGhost::create(cc.c_ctx(), KSSharedPtr<ScriptPath>(new ScriptPath(textArg(cc, 0))));
}

emRef pathDesktop(const CallContext& cc)
{
    return makePathGhost(cc.c_ctx(), KSPath::desktop(KSPath(emberPathPermissions)));
}

emRef pathStandardLocation(const CallContext& cc)
{
    // Built at the first call and kept. The names are matched exactly, so "home" is an unknown
    // type and raises the error below.
    static const std::map<std::string, KSPath::StandardLocation> kinds = {
        {"HOME", KSPath::HOME},           {"DESKTOP", KSPath::DESKTOP},   {"DOWNLOADS", KSPath::DOWNLOADS},
        {"DOCUMENTS", KSPath::DOCUMENTS}, {"PICTURES", KSPath::PICTURES},
    };
    const std::string name = requiredText(cc, 0);
    const auto it = kinds.find(name);
    if (it == kinds.end())
        emRuntimeError(cc.c_ctx(), "os.path.standardLocation: unknown type %s", name.c_str());
    return makePathGhost(cc.c_ctx(), KSPath::standardLocation(it->second, KSPath(emberPathPermissions)));
}

// Its constructor runs during static initialisation, before main, so the hook is in place by the
// time the script system looks for it.
struct HookFiller {
    HookFiller() { avEmberBindingHooks().path = [](emRef globals, emContext* c) { initEmberKSPath(globals, c); }; }
} hookFiller;

} // namespace

KSPath::AccessRights emberPathPermissions(const KSPath& path)
{
    // Tested before the whitelist is asked, because a relative path would mean a different file
    // whenever the working directory changes. The empty rights refuse both reading and writing.
    if (!path.isAbsolute()) {
        KS_LOG(KS_EMBER, KS_ALERT,
               "os.path: file operation on '" << path
                                              << "' access denied (relative paths not accepted; use realpath() to make a path absolute)");
        return {};
    }
    KSPath::AccessRights rights;
    // avValidatePath answers a null path for a refusal. The two lists are asked separately, so a
    // path may be readable without being writable.
    rights.read = !avValidatePath(path, false).isNull();
    rights.write = !avValidatePath(path, true).isNull();
    return rights;
}

emRef makePathGhost(emContext* c, const KSPath& path)
{
    return PathGhost::create(c, KSSharedPtr<ScriptPath>(new ScriptPath(path.utf8Str())));
}

emRef initEmberKSPath(emRef globals, emContext* c)
{
    // The class has to be registered before a script can call one of the functions below, since
    // each of them creates a ghost of it.
    registerPathClass();
    ember::Hash global(globals, c);
    ember::Hash os = global.createHash("os");
    ember::Hash module = os.createHash("path");
    module.set("new", ember::NativeCallable(pathNew));
    module.set("desktop", ember::NativeCallable(pathDesktop));
    module.set("standardLocation", ember::NativeCallable(pathStandardLocation));
    return emNil();
}

// Does nothing when called. A linker leaves out a static library's object file that nobody refers
// to, and hookFiller would go with it; a reference to this plain C name keeps both in the program.
extern "C" void av_link_ember_path() {}
