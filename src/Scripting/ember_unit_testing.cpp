/*
 * Runs script test files and reports how many tests passed and failed. The two commands check
 * paths and hand each file to avExecuteEmberTestFile, which runs its body in a namespace of its
 * own and then calls the members named test_ between the optional setUp and tearDown. The
 * assertion functions share activeTest with that loop: they write the failure into it and raise a
 * script error that ends the test, and the loop reads the record once the call is back. Because
 * that state is global to the file, a run can't start inside another.
 */
#include "src/Scripting/ember_unit_testing.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_context.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

// Result of the test in progress. The message and place mean something only once failed is set.
struct ActiveTest {
    bool failed = false;
    std::string message, file;
    int line = 0;
};

// Empty while a file's own body runs, so an assertion outside setUp, a test or tearDown raises an
// error instead of being recorded.
std::unique_ptr<ActiveTest> activeTest;
bool running = false;  // a test file is being run (no nested runs)

// Copies a value's string form out of script memory; a value without one gives an empty string.
std::string scriptText(emContext* c, emRef v)
{
    const emRef s = emStringValue(c, v);
    return emIsString(s) ? std::string(emStr_data(s), size_t(emStr_len(s))) : std::string();
}

emRef argOr(int argc, emRef* args, int at) { return at < argc ? args[at] : emNil(); }

void requireArgs(emContext* c, int argc, int count)
{
    // Names the first missing argument, counting from zero: one argument where three are needed
    // reports "#1".
    if (argc < count)
        emRuntimeError(c, "Missing required arg #%d", argc);
}

ActiveTest& current(emContext* c)
{
    if (!activeTest)
        emRuntimeError(c, "No active test in progress");
    return *activeTest;
}

void record(emContext* c, ActiveTest& test, const std::string& message)
{
    test.failed = true;
    test.message = message;
    // Frame 0 is the innermost script frame, so the place reported is the line that called the
    // assertion.
    test.file = scriptText(c, emGetSourceFile(c, 0));
    test.line = emGetLine(c, 0);
}

// assert and fail: the first failure of a test counts.
[[noreturn]] void failOnce(emContext* c, const std::string& message, const char* error)
{
    ActiveTest& test = current(c);
    // Can be reached when tearDown asserts after its test has failed, as the record is still
    // active then. The first message and place stay as they were.
    if (test.failed)
        emRuntimeError(c, "Active test already failed");
    record(c, test, message);
    emRuntimeError(c, "%s", error);
}

// assert_equal and assert_doubles_equal: a later failure replaces the recorded one.
[[noreturn]] void failWith(emContext* c, const std::string& message)
{
    record(c, current(c), message);
    // The message may hold script text with percent signs, so it is passed as an argument and not
    // as the format.
    emRuntimeError(c, "%s", message.c_str());
}

emRef f_assert(emContext* c, emRef, int argc, emRef* args)
{
    requireArgs(c, argc, 1);
    if (emTrue(args[0]))
        return emNil();
    failOnce(c, scriptText(c, argOr(argc, args, 1)), "Test assert failed");
}

emRef f_fail(emContext* c, emRef, int argc, emRef* args) { failOnce(c, scriptText(c, argOr(argc, args, 0)), "Test failed"); }

emRef f_assertEqual(emContext* c, emRef, int argc, emRef* args)
{
    requireArgs(c, argc, 2);
    if (emEqual(args[0], args[1]))
        return emNil();
    const std::string message = argc > 2 ? scriptText(c, args[2]) : "assert_equal failed";
    // The first argument is the expected value: assert_equal("a", "b", "sum") reports "sum;
    // expected:a, actual:b".
    failWith(c, message + "; expected:" + scriptText(c, args[0]) + ", actual:" + scriptText(c, args[1]));
}

emRef f_assertDoublesEqual(emContext* c, emRef, int argc, emRef* args)
{
    requireArgs(c, argc, 3);
    double v[3];
    // The order is expected, actual, tolerance. All three must convert to numbers before anything
    // is compared.
    for (int i = 0; i < 3; ++i) {
        const emRef n = emNumValue(args[i]);
        if (emIsNil(n))
            emRuntimeError(c, "Fatal error in Ember call: Not a number");
        v[i] = n.u.num;
    }
    // The difference must be strictly below the tolerance. With 0.1, the values 1.0 and 1.05 pass;
    // with 0, even equal values fail, and so does a NaN.
    if (v[2] > std::fabs(v[0] - v[1]))
        return emNil();
    char numbers[128];
    // %f prints six decimals, so values that differ by less can look the same in the message.
    std::snprintf(numbers, sizeof numbers, "; expected:%f, actual:%f", v[0], v[1]);
    failWith(c, (argc > 3 ? scriptText(c, args[3]) : std::string("assert_doubles_equal failed")) + numbers);
}

AVEmberSys* emberSys() { return theGlobalState ? dynamic_cast<AVEmberSys*>(theGlobalState->getSubsystem("ember")) : nullptr; }

void logTally(const AVEmberTestTally& tally)
{
    KS_LOG(KS_EMBER, KS_ALERT, tally.passed << " passed, " << tally.failed << " failed");
}

bool doEmberTest(const KSPropertyNode* arg, KSPropertyNode*)
{
    const std::string text = arg ? arg->getStringValue("path") : std::string();
    KSPath path(text);
    if (!path.isAbsolute() && theGlobalState) {
        // The first data folder that holds the file wins. If none does, the relative path stays as
        // given and is checked below like any other.
        for (const KSPath& folder : theGlobalState->findDataPaths("Ember")) {
            if ((folder / text).exists()) {
                path = folder / text;
                break;
            }
        }
    }
    // Commands also come from the network servers: a test file runs only where scripts
    // may read, and no path climbs out of its folder.
    const bool climbs = text.find("..") != std::string::npos;
    // A climbing path skips this test and goes straight to the refusal below. The search matches
    // ".." anywhere in the text, so a name such as "a..b.emt" is refused too.
    if (!climbs && (!path.exists() || !path.isFile() || path.lowerExtension() != "emt")) {
        KS_LOG(KS_EMBER, KS_DEV_ALERT, "not a Ember test file:" << path);
        return false;
    }
    if (climbs || avValidatePath(path, false).isNull()) {
        KS_LOG(KS_EMBER, KS_DEV_ALERT, "ember-test: access denied: " << path);
        return false;
    }
    AVEmberTestTally tally;
    // False means the file could not be run, so there is no tally to log. Failed tests show up in
    // the tally instead.
    if (!avExecuteEmberTestFile(path, tally))
        return false;
    logTally(tally);
    return tally.failed == 0;
}

bool doEmberTestDir(const KSPropertyNode* arg, KSPropertyNode*)
{
    const KSPath dir(arg ? arg->getStringValue("path") : std::string());
    if (!dir.exists() || !dir.isDir()) {
        KS_LOG(KS_EMBER, KS_DEV_ALERT, "no such directory:" << dir);
        return false;
    }
    AVEmberTestTally tally;
    // Turns false once some file is refused or can't be run, and stays false. The remaining files
    // are still run, and one tally adds up over all of them. A folder without test files gives "0
    // passed, 0 failed" and counts as success.
    bool compiled = true;
    for (const KSPath& file : keelson::Dir(dir).children(keelson::Dir::FilterFiles, ".emt")) {
        KS_LOG(KS_EMBER, KS_INFO, "Processing test file " << file);
        if (avValidatePath(file, false).isNull()) {
            KS_LOG(KS_EMBER, KS_DEV_ALERT, "ember-test-dir: access denied: " << file);
            compiled = false;
            continue;
        }
        // The call stands left of && on purpose: the other way round, one bad file would
        // short-circuit the call for every file after it.
        compiled = avExecuteEmberTestFile(file, tally) && compiled;
    }
    logTally(tally);
    return compiled && tally.failed == 0;
}

// The constructor of the static object below fills the binding hooks during static initialisation,
// so the script system can set up and tear down this module without naming it.
struct HookFiller {
    HookFiller()
    {
        avEmberBindingHooks().unitTest = [](emRef globals, emContext* c) { initEmberUnitTesting(globals, c); };
        avEmberBindingHooks().teardownUnitTest = [] { shutdownEmberUnitTesting(); };
    }
} hookFiller;

} // namespace

// Returns true when the file was run, whatever its tests did; results are added to the counts
// already in the tally.
bool avExecuteEmberTestFile(const KSPath& file, AVEmberTestTally& tally)
{
    AVEmberSys* sys = emberSys();
    if (!sys)
        return false;
    // A test can itself trigger one of the commands; a nested run would replace the outer test's
    // activeTest.
    if (running) {
        KS_LOG(KS_EMBER, KS_ALERT, "ember-test: a test file is already running, not starting " << file);
        return false;
    }
    std::string source;
    {
        ks_ifstream in(file, std::ios::in | std::ios::binary);
        if (!in) {
            KS_LOG(KS_EMBER, KS_ALERT, "ember-test: can not read " << file);
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        source = text.str();
    }
    ember::Context context;
    emContext* c = context.c_ctx();
    const std::string name = file.utf8Str();
    int errorLine = 0;
    emRef code = emParseCode(c, ember::toEmberString(c, name), 1, source.data(), int(source.size()), &errorLine);
    if (emIsNil(code)) {
        KS_LOG(KS_EMBER, KS_DEV_ALERT,
               "Ember Test parse error: " << emGetError(c) << " in " << name << ", line " << errorLine);
        return false;
    }
    // Set only after the last early return, so none of the failure paths above has to clear it.
    running = true;
    code = emBindFunction(c, code, sys->globals());
    ember::Hash ns = ember::Hash(sys->globals(), c).createHash("_test_" + name);
    const emRef locals = ns.ref();
    // Running the body with the namespace as its locals is what defines the test functions there,
    // so setUp, tearDown and the keys can be read only afterwards.
    sys->callWithContext(c, code, 0, nullptr, locals);

    const emRef setUp = ns.get("setUp"), tearDown = ns.get("tearDown");
    const emRef keys = ns.keys();
    const int savedKeys = emGCSave(keys);  // the tests' allocations may collect
    for (int i = 0; i < emVec_size(keys); ++i) {
        const std::string key = scriptText(c, emVec_get(keys, i));
        // Searching backwards from position 0 can match only at the start: "test_add" is taken,
        // "my_test_add" is not.
        if (key.rfind("test_", 0) != 0)
            continue;
        // Made before setUp, so an assertion that fails there counts against this test.
        activeTest = std::make_unique<ActiveTest>();
        if (emIsFunc(setUp))
            sys->callWithContext(c, setUp, 0, nullptr, locals);
        const emRef test = ns.get(key);
        if (!emIsFunc(test)) {
            KS_LOG(KS_EMBER, KS_DEV_WARN, "Skipping non-function test member:" << key);
            continue;
        }
        sys->callWithContext(c, test, 0, nullptr, locals);
        if (activeTest && activeTest->failed) {
            ++tally.failed;
            KS_LOG(KS_EMBER, KS_ALERT,
                   key << ": Test failure:" << activeTest->message << "\n\tat: " << activeTest->file << ": "
                       << activeTest->line);
        } else {
            ++tally.passed;
            KS_LOG(KS_EMBER, KS_ALERT, key << ": Test passed");
        }
        // Runs after failed tests too, because the script error raised by an assertion ends only
        // the call above.
        if (emIsFunc(tearDown))
            sys->callWithContext(c, tearDown, 0, nullptr, locals);
        activeTest.reset();
    }
    emGCRelease(savedKeys);
    // A skipped non-function member leaves its record behind; without this reset, later assertions
    // outside a run would find an active test.
    activeTest.reset();
    running = false;
    return true;
}

// Needs the global state and its command manager to exist already, as neither is checked here. The
// command names must match those removed at shutdown.
emRef initEmberUnitTesting(emRef globals, emContext* c)
{
    ember::Hash unitTest = ember::Hash(globals, c).createHash("unitTest");
    unitTest.set("assert", emNativeFn(f_assert));
    unitTest.set("fail", emNativeFn(f_fail));
    unitTest.set("assert_equal", emNativeFn(f_assertEqual));
    unitTest.set("assert_doubles_equal", emNativeFn(f_assertDoublesEqual));
    KSCommandMgr* commands = theGlobalState->getCommandMgr();
    commands->addCommandObject("ember-test", std::make_unique<KSCommandMgr::FunctionCommand>(doEmberTest));
    commands->addCommandObject("ember-test-dir", std::make_unique<KSCommandMgr::FunctionCommand>(doEmberTestDir));
    return emNil();
}

void shutdownEmberUnitTesting()
{
    if (!theGlobalState || !theGlobalState->getCommandMgr())
        return;
    theGlobalState->getCommandMgr()->removeCommand("ember-test");
    theGlobalState->getCommandMgr()->removeCommand("ember-test-dir");
}

// Does nothing when called. A reference to it from elsewhere makes the linker take this object
// file from a static library, and hookFiller comes with it.
extern "C" void av_link_ember_unit_testing() {}
