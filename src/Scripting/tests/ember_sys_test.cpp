// The script system: start-up modules and their order, configured and lazily loaded
// modules, the "ember" command, contained calls, script commands, the whitelisted io and
// the per-frame queue of model scripts.

#include "ember_test_support.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/vm.hpp"
#include "keelson/platform/links.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <thread>

namespace {

using avtest::LogCapture;
using avtest::writeFile;
using avtest::LoggedMessage;

// Each test writes its scripts and settings first and then calls start(), because start() runs
// init(), which loads the start-up scripts at once. What the scripts did is then read back along
// two ways: eval() gives the text of a script's last expression, and a LogCapture opened before
// the step under test gives what was logged, from which printed() picks the output of print. Tests
// that change the whitelist call avInitAllowedPaths() again before start().
class EmberSys : public avtest::EmberTest
{
};

TEST_F(EmberSys, DataFolderScriptsLoadPriorityFirstThenInListingOrder)
{
    script("zeta.emb", "print(\"zeta\");");
    script("alpha.emb", "print(\"alpha\");");
    script("mid.v2.emb", "print(\"mid\"); var fromMid = 42;");
    script("mid.v1.emb", "print(\"mid1\"); var first = 1;");
    // The priority list goes against the alphabet and ends with a file that does not exist, so the
    // order must come from the list and the start must get past the missing name. The two files
    // left over, alpha and mid.v1, follow in listing order.
    avGetNode("/sim/ember-load-priority/file[0]", true)->setStringValue("mid.v2.emb");
    avGetNode("/sim/ember-load-priority/file[1]", true)->setStringValue("zeta.emb");
    avGetNode("/sim/ember-load-priority/file[2]", true)->setStringValue("missing.emb");
    LogCapture log(KS_INFO);
    start();
    EXPECT_EQ(printed(log.take()), (std::vector<std::string>{"mid", "zeta", "alpha", "mid1"}));
    // Both mid files share one namespace; the later ran inside the earlier's.
    EXPECT_EQ(eval("mid.fromMid"), "42");
    EXPECT_EQ(eval("mid.first"), "1");
    EXPECT_FALSE(avGetBool("/sim/signals/ember-dir-initialized", false));
    // The default of false above would also be the answer for a missing node, so this check proves
    // that the signal was not even created.
    EXPECT_EQ(avGetNode("/sim/signals")->getChild("ember-dir-initialized"), nullptr);
}

TEST_F(EmberSys, GlobalNamespaceHoldsLibrariesLevelsAndItself)
{
    start();
    // Eight levels give one digit each, so the joined text shows them all in one comparison: 1 to
    // 5, then 7 to 9, with no level at 6.
    EXPECT_EQ(eval("LOG_BULK ~ LOG_DEBUG ~ LOG_INFO ~ LOG_WARN ~ LOG_ALERT ~ DEV_WARN ~ DEV_ALERT ~ MANDATORY_INFO"),
              "12345789");
    EXPECT_EQ(eval("typeof(math.sin) ~ typeof(io.open) ~ typeof(props._getValue) ~ typeof(utf8)"),
              "funcfuncfunchash");
    EXPECT_EQ(eval("globals.globals == globals"), "1");
}

TEST_F(EmberSys, SubDirectoryModuleWaitsUntilEnabledAndLoadsOnce)
{
    // Written in reverse order, so that a.emb at file[0] proves that the listing is sorted and
    // does not follow the order of creation.
    script("extra/b.emb", "print(\"b\");");
    script("extra/a.emb", "print(\"a\");");
    script("empty/readme.txt", "no scripts here");
    LogCapture log(KS_INFO);
    start();
    KSPropertyNode* module = avGetNode("/ember/extra");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getStringValue("file[0]"), (data / "Ember/extra/a.emb").utf8Str());
    EXPECT_EQ(module->getStringValue("file[1]"), (data / "Ember/extra/b.emb").utf8Str());
    // The default passed here is true, so false can only come from a value that is really stored
    // in the node.
    EXPECT_FALSE(module->getBoolValue("loaded", true));
    EXPECT_TRUE(module->getChild("loaded")->getAttribute(KSPropertyNode::PRESERVE));
    // A folder without any .emb file gets no module node.
    EXPECT_EQ(avGetNode("/ember/empty"), nullptr);
    std::vector<LoggedMessage> messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Ember module extra present in AVDATA/Ember but not configured in "
                                               "defaults.xml.  Please add an entry to defaults.xml, and set "
                                               "/ember[0]/extra[0]/enabled[0]=true to load the module on-demand"));
    EXPECT_TRUE(printed(messages).empty());

    LogCapture again(KS_INFO);
    module->setBoolValue("enabled", true);
    // Setting the property a second time must not load the files again; a repeated load would
    // print a and b twice.
    module->setBoolValue("enabled", true);
    EXPECT_EQ(printed(again.take()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(module->getBoolValue("loaded"));
}

TEST_F(EmberSys, ConfiguredModulesReportWhetherTheyLoaded)
{
    writeFile(data / "Scripts/tool.emb", "var ready = 1;");
    struct Case {
        const char* name;
        const char* file;    // "" for none
        const char* script;  // nullptr for none
        bool loaded;
    };
    // Only the first two count as loaded. An inline script needs no file, while a lost file, a
    // syntax error, a script that dies and a node with neither file nor script each leave "loaded"
    // false.
    const Case cases[] = {
        {"found", "Scripts/tool.emb", nullptr, true},
        {"absolute", "", "var x = 1;", true},
        {"lost", "Scripts/none.emb", nullptr, false},
        {"broken", "", "var = ;", false},
        {"failing", "", "var y = 1; die(\"no\");", false},
        {"nothing", "", nullptr, false},
    };
    // The nodes have to be in the tree before start(), since the configured modules are loaded
    // during init.
    for (const Case& c : cases) {
        KSPropertyNode* node = avGetNode(std::string("/ember/") + c.name, true);
        if (*c.file)
            node->setStringValue("file", c.file);
        if (c.script)
            node->setStringValue("script", c.script);
    }
    // A file outside the whitelist is never read, whatever its path.
    writeFile(root / "outside/evil.emb", "var evil = 1;");
    avGetNode("/ember/evil/file", true)->setStringValue((root / "outside/evil.emb").utf8Str());
    LogCapture log(KS_INFO);
    start();
    for (const Case& c : cases)
        EXPECT_EQ(avGetBool(std::string("/ember/") + c.name + "/loaded"), c.loaded) << c.name;
    EXPECT_FALSE(avGetBool("/ember/evil/loaded"));
    EXPECT_EQ(eval("found.ready"), "1");
    EXPECT_EQ(eval("failing.y"), "1");  // the namespace keeps what ran before the error
    // The refused file leaves no namespace behind, unlike the failing script above, which ran in
    // part.
    EXPECT_EQ(eval("contains(globals, \"evil\")"), "0");
    const std::vector<LoggedMessage> messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Cannot find Ember script 'Scripts/none.emb' for module 'lost'."));
    EXPECT_TRUE(LogCapture::contains(messages, "Ember error: no <file> or <script> defined in /ember/nothing"));
    EXPECT_TRUE(LogCapture::contains(messages, "denied (unauthorized directory"));
}

TEST_F(EmberSys, EmberCommandRunsInModulesAndReportsFailures)
{
    start();
    KSCommandMgr* commands = globals->getCommandMgr();
    // An empty module name leaves the "module" property out altogether, which is the case of a
    // command that names no module. The script then runs in a namespace of its own, so its "local"
    // never shows up in globals.
    auto run = [&](const char* module, const char* text) {
        KSPropertyNode_ptr arg(new KSPropertyNode);
        if (*module)
            arg->setStringValue("module", module);
        arg->setStringValue("script", text);
        return commands->execute("ember", arg.get(), nullptr);
    };
    // Nothing made module "m" beforehand; the command creates the namespace when it is first
    // named.
    EXPECT_TRUE(run("m", "x = 40 + 2;"));
    EXPECT_EQ(eval("m.x"), "42");
    EXPECT_TRUE(run("", "var local = 5;"));
    // An argument on the caller's stack is read by the script and never deleted by it,
    // also when the script keeps it.
    {
        KSPropertyNode onStack;
        onStack.setStringValue("script", "globals.kept = _cmdarg(); globals.text = props._getValue(kept, [\"script\"]);");
        EXPECT_TRUE(commands->execute("ember", &onStack, nullptr));
    }
    EXPECT_EQ(eval("size(text) > 0"), "1");
    // By now the node on the stack is gone, and letting go of the script's reference must not try
    // to delete it. The closing 1 gives eval a result to return, as nil would leave "<nil>".
    EXPECT_EQ(eval("kept = nil; 1"), "1");
    EXPECT_EQ(eval("contains(globals, \"local\")"), "0");

    LogCapture log(KS_INFO);
    EXPECT_FALSE(run("m", "var = ;"));
    EXPECT_FALSE(run("n", "var before = 1;\nvar h = {};\nh.missing();"));
    EXPECT_EQ(eval("n.before"), "1");  // made although the script failed
    const std::vector<LoggedMessage> messages = log.take();
    bool parseLogged = false, runtimeLogged = false, traceLogged = false;
    for (const LoggedMessage& m : messages) {
        parseLogged |= m.text.rfind("Ember parse error: ", 0) == 0 && m.text.find(" in , line 1") != std::string::npos;
        runtimeLogged |= m.text.rfind("Ember runtime error: ", 0) == 0;
        traceLogged |= m.text.rfind("  at ", 0) == 0 && m.text.find(", line 3") != std::string::npos;
    }
    EXPECT_TRUE(parseLogged);
    EXPECT_TRUE(runtimeLogged);
    EXPECT_TRUE(traceLogged);
}

TEST_F(EmberSys, RunningCodeReportsItsRealResult)
{
    start();
    std::string out = "unchanged", errors;
    EXPECT_TRUE(sys->parseAndRun("1 + 2;", out, errors));
    EXPECT_EQ(out, "3");
    out = "unchanged";
    // A nil result leaves the output string as it was and still counts as success. The fixture's
    // eval() depends on this: it fills the string with "<nil>" beforehand.
    EXPECT_TRUE(sys->parseAndRun("nil;", out, errors));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(sys->parseAndRun("die(\"stop\");", out, errors));
    EXPECT_FALSE(sys->parseAndRun("var = ;", out, errors));
    // Code that comes from no file is reported under the name of the method that ran it.
    EXPECT_NE(errors.find("in AVEmberSys::parseAndRun(), line 1"), std::string::npos) << errors;

    const std::string good = "var n = 1;";
    EXPECT_TRUE(sys->createModule("mod", "mod.emb", good.data(), int(good.size())));
    // This script works only in the namespace left by the first run: n goes from 1 to 2, and then
    // die() makes the call return false without undoing the addition.
    const std::string bad = "n += 1; die(\"late\");";
    EXPECT_FALSE(sys->createModule("mod", "mod.emb", bad.data(), int(bad.size())));
    EXPECT_EQ(eval("mod.n"), "2");  // the second run saw the first's namespace
    sys->deleteModule("mod");
    // Deleting a module that does not exist is allowed and does nothing.
    sys->deleteModule("never-made");
    EXPECT_EQ(eval("contains(globals, \"mod\")"), "0");
    EXPECT_FALSE(sys->loadModule(root / "nowhere.emb", "x"));

    sys->shutdown();
    // After shutdown, creating a module is refused with false and deleting one is harmless.
    // TearDown calls shutdown() once more on the same object, so repeating it has to stay harmless
    // too.
    EXPECT_FALSE(sys->createModule("mod", "mod.emb", good.data(), int(good.size())));
    sys->deleteModule("mod");
    sys->shutdown();  // a second shutdown does nothing
}

// A clock that a second passes on at every reading.
double g_seconds = 0;
double tickingClock()
{
    return g_seconds += 1.0;
}

TEST_F(EmberSys, ScriptsPastTheirLimitsStopWithTheirPlaceAndTheRestLoad)
{
    script("a_loop.emb", "var n = 0;\nwhile (1)\n    n += 1;");
    script("b_string.emb", "var s = \"ab\";\nwhile (1)\n    s ~= s;");
    script("c_after.emb", "print(\"after\");");
    avSetDouble("/sim/ember/time-limit-sec", 2);
    // The limit is 1048576 bytes and is itself allowed. The string in b_string.emb doubles from 2
    // bytes up to exactly 1048576, and the next doubling to 2097152 is refused.
    avSetLong("/sim/ember/max-string-bytes", 1 << 20);
    // With this clock the 2 s limit is passed after a few readings, so the endless loop ends
    // quickly and does not depend on the speed of the machine.
    emSetClock(tickingClock);
    LogCapture log(KS_INFO);
    start();
    // The clock is not tied to this script system, so tickingClock must be taken out again before
    // other scripts run.
    emSetClock(nullptr);
    const std::vector<LoggedMessage> messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Ember runtime error: time limit of 2 s exceeded"));
    EXPECT_TRUE(LogCapture::contains(messages, "a_loop.emb, line 3"));
    EXPECT_TRUE(LogCapture::contains(messages, "Ember runtime error: string too long: 2097152 bytes (limit 1048576)"));
    EXPECT_TRUE(LogCapture::contains(messages, "b_string.emb, line 3"));
    // Both stopped scripts cost only themselves: the third file still loads and prints.
    EXPECT_EQ(printed(messages), (std::vector<std::string>{"after"}));

    // The settings are read again each frame: 0 is no time limit, and the default string limit.
    avSetDouble("/sim/ember/time-limit-sec", 0);
    avSetLong("/sim/ember/max-string-bytes", 0);
    sys->update(0);
    EXPECT_EQ(emGetTimeLimit(), 0.0);
    EXPECT_EQ(emGetMaxStringBytes(), EM_DEFAULT_MAX_STRING);
}

TEST_F(EmberSys, ScriptLimitsHaveTheirDefaults)
{
    start();
    // Neither property is set by the test, so init has to write the defaults into the tree and
    // also hand them to the interpreter, before any update() has run. The string limit is 256 <<
    // 20, or 268435456 bytes.
    EXPECT_EQ(avGetDouble("/sim/ember/time-limit-sec"), 5.0);
    EXPECT_EQ(avGetLong("/sim/ember/max-string-bytes"), int64_t(256) << 20);
    EXPECT_EQ(emGetTimeLimit(), 5.0);
    EXPECT_EQ(emGetMaxStringBytes(), int64_t(256) << 20);
}

// Stands for a built-in function that fails with a C++ exception; it never returns a value.
emRef throwingNative(emContext*, emRef, int, emRef*)
{
    throw ks_exception("thrown by native code", "test");
}

TEST_F(EmberSys, NativeExceptionsInCallsAreContained)
{
    start();
    LogCapture log(KS_DEBUG);
    emRef fn = emNil();
    {
        emInterpScope counted;
        fn = emNewFunc(sys->context(), emNewCCode(sys->context(), throwingNative));
    }
    EXPECT_TRUE(emIsNil(sys->call(fn, 0, nullptr, emNil())));
    // Nil alone cannot tell a failed call from a function that returned nil, so
    // callMethodWithContext() also reports through this flag. It starts false so that true must
    // come from the call.
    bool failed = false;
    EXPECT_TRUE(emIsNil(sys->callMethodWithContext(sys->context(), fn, emNil(), 0, nullptr, emNil(), failed)));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(LogCapture::contains(log.take(), "caught exception invoking ember method:thrown by native code"));
    // Property paths the tree refuses are script errors, not C++ exceptions.
    std::string out, errors;
    EXPECT_FALSE(sys->parseAndRun("props._getValue(props._globals(), [\"a[\", 1]);", out, errors));
}

TEST_F(EmberSys, ScriptCommandsRunWithANodeObjectAndGoAgain)
{
    // The class file has to be in the data folder before start(), because the command's function
    // receives a props.Node object and uses its methods.
    withNodeClass();
    start();
    KSCommandMgr* commands = globals->getCommandMgr();
    EXPECT_EQ(eval("addcommand(\"hello\", func(node) { globals.seen = node.getName() ~ \":\" ~ "
                   "node.getNode(\"who\").getValue(); }); 1;"),
              "1");
    // The command gets the child "args" and not the root, so that getName() has a name to return.
    KSPropertyNode_ptr arg(new KSPropertyNode);
    arg->getNode("args", true)->setStringValue("who", "world");
    EXPECT_TRUE(commands->execute("hello", arg->getNode("args"), nullptr));
    EXPECT_EQ(eval("seen"), "args:world");
    // The argument stays available after the command has returned, and it is the same node, not a
    // copy.
    EXPECT_EQ(sys->commandArgument(), arg->getNode("args"));

    LogCapture log(KS_INFO);
    // A second add under a name that a script already took is logged but raises no script error,
    // so the closing 1 is still reached. This differs from a built-in's name below, where the
    // script fails.
    EXPECT_EQ(eval("addcommand(\"hello\", func { die(\"second\"); }); 1;"), "1");  // refused, kept
    EXPECT_EQ(eval("removecommand(\"hello\")"), "1");
    EXPECT_EQ(eval("removecommand(\"hello\")"), "0");
    EXPECT_FALSE(commands->getCommand("hello"));
    const std::vector<LoggedMessage> messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "duplicate add of command:hello"));
    EXPECT_TRUE(LogCapture::contains(messages, "remove of unknwon command:hello"));

    // A built-in's name is the script's error, and the built-in stays.
    std::string out, errors;
    EXPECT_FALSE(sys->parseAndRun("addcommand(\"ember\", func { 1; });", out, errors));
    // Only a command registered from C++ code has this type, so the cast shows that the built-in
    // was not replaced by a script's command.
    EXPECT_NE(dynamic_cast<KSCommandMgr::FunctionCommand*>(commands->getCommand("ember")), nullptr);
    for (const char* bad : {"addcommand(\"x\");", "addcommand(1, func {1;});", "removecommand();", "removecommand(3);"})
        EXPECT_FALSE(sys->parseAndRun(bad, out, errors)) << bad;
    // Shutdown removes what scripts added.
    EXPECT_EQ(eval("addcommand(\"late\", func { 1; }); 1;"), "1");
    sys->shutdown();
    EXPECT_FALSE(commands->getCommand("late"));
}

TEST_F(EmberSys, IoOpensAndStatsOnlyWhitelistedFiles)
{
    const KSPath allowed = root / "allowed";
    writeFile(allowed / "notes.txt", "hello");
    writeFile(root / "secret/key.txt", "secret");
    // The link lies inside the allowed folder but leads outside it, so a check of the written path
    // alone would let it through. Both open and stat must refuse it.
    ASSERT_EQ(keelson::platform::makeSymbolicLink((root / "secret/key.txt").utf8Str(),
                                                  (allowed / "link.txt").utf8Str()), 0);
    globals->appendReadAllowedPath(allowed);
    // SetUp built the whitelist before this folder was added, so it must be built again for the
    // folder to count.
    avInitAllowedPaths();
    start();
    const std::string dir = allowed.utf8Str();
    auto read = [&](const std::string& path, const std::string& mode) {
        return eval("var f = io.open(\"" + path + "\", \"" + mode + "\"); var line = io.readln(f); io.close(f); line;");
    };
    EXPECT_EQ(read(dir + "/notes.txt", "r"), "hello");
    EXPECT_EQ(read(dir + "/notes.txt", "rb"), "hello");

    LogCapture log(KS_INFO);
    std::string out, errors;
    for (const std::string& path : {std::string("/etc/hostname"), dir + "/link.txt"})
        EXPECT_FALSE(sys->parseAndRun("io.open(\"" + path + "\");", out, errors)) << path;
    // The folder is allowed for reading only, and each of these modes can write. "r+" is among
    // them although it starts with an r.
    for (const char* mode : {"w", "a", "r+", "wb"})
        EXPECT_FALSE(sys->parseAndRun("io.open(\"" + dir + "/notes.txt\", \"" + mode + "\");", out, errors)) << mode;
    EXPECT_FALSE(sys->parseAndRun("io.open(\"" + dir + "/new.txt\", \"w\");", out, errors));
    // Mode "w" creates a file as soon as it is opened, so the refusal has to come before the open.
    EXPECT_FALSE((allowed / "new.txt").exists());
    EXPECT_FALSE(sys->parseAndRun("io.open(nil);", out, errors));
    const std::vector<LoggedMessage> messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "open(): reading '/etc/hostname' denied (unauthorized directory"));
    EXPECT_TRUE(LogCapture::contains(messages, "open(): writing '" + dir + "/notes.txt' denied"));
    bool errorText = false;
    for (const LoggedMessage& m : messages)
        errorText |= m.text == "Ember runtime error: open(): access denied (unauthorized directory)";
    EXPECT_TRUE(errorText);

    // Element 7 is the size, 5 bytes for "hello"; element 11 is the kind, "reg"; and the result
    // has 12 elements, which joined gives "5reg12".
    EXPECT_EQ(eval("var s = io.stat(\"" + dir + "/notes.txt\"); s[7] ~ s[11] ~ size(s);"), "5reg12");
    EXPECT_EQ(eval("io.stat(\"" + dir + "\")[11]"), "dir");
    // A missing file and a refused one both give nil, without a script error. Only an argument
    // that is no path fails the script.
    for (const std::string& path : {dir + "/missing", std::string("/etc/hostname"), dir + "/link.txt"})
        EXPECT_EQ(eval("io.stat(\"" + path + "\") == nil"), "1") << path;
    EXPECT_FALSE(sys->parseAndRun("io.stat({});", out, errors));
}

TEST_F(EmberSys, IoCannotWriteTheSimulatorsOwnLogs)
{
    writeFile(home / "vanesim.log", "running\n");
    writeFile(home / "vanesim_0.log", "earlier\n");
    avInitAllowedPaths();
    start();
    const std::string h = home.utf8Str();
    std::string out, errors;
    // The last path reaches the running log by way of "..", so the refusal must hold for the file
    // meant and not just for one spelling of it.
    for (const char* name : {"/vanesim.log", "/vanesim_0.log", "/Export/../vanesim.log"})
        for (const char* mode : {"w", "a"})
            EXPECT_FALSE(sys->parseAndRun("io.open(\"" + h + name + "\", \"" + mode + "\");", out, errors))
                << name << " " << mode;
    // A "w" that got through would have emptied the file, so the contents are checked as well as
    // the results.
    EXPECT_EQ(avtest::readFile(home / "vanesim.log"), "running\n");
    EXPECT_EQ(avtest::readFile(home / "vanesim_0.log"), "earlier\n");
    // Reading them, and writing a log of the script's own, stay allowed.
    EXPECT_EQ(eval("var f = io.open(\"" + h + "/vanesim.log\"); var line = io.readln(f); io.close(f); line;"), "running");
    // The same folder takes a script's own log, so the refusal belongs to the simulator's log
    // files and not to the folder.
    EXPECT_EQ(eval("var f = io.open(\"" + h + "/mine.log\", \"w\"); io.write(f, \"x\"); io.close(f); 1;"), "1");
    EXPECT_EQ(avtest::readFile(home / "mine.log"), "x");
}

TEST_F(EmberSys, ModelScriptsRunOnePerFrameLoadsFirst)
{
    start();
    std::vector<AVEmberModelDataPtr> models;
    for (int i = 0; i < 3; ++i)
        models.emplace_back(new AVEmberModelData("globals.order = (contains(globals, \"order\") ? order : \"\") ~ \"L" +
                                                     std::to_string(i) + "\";",
                                                 "order ~= \"U" + std::to_string(i) + "\";"));
    // Queueing is done from another thread, as the queue must allow. The join before the first
    // update() fixes the order of the entries.
    std::thread loader([&] {
        sys->queueModelDataLoad(models[0]);
        sys->queueModelDataLoad(models[1]);
        sys->queueModelDataUnload(models[0]);
        sys->queueModelDataLoad(models[2]);
    });
    loader.join();
    // The first update runs no script. Then one runs per frame, and the unload of model 0 waits
    // for the load of model 2 although it was queued earlier. The sixth frame finds nothing left
    // to do.
    const char* expected[] = {"<nil>", "L0", "L0L1", "L0L1L2", "L0L1L2U0", "L0L1L2U0"};
    for (int frame = 0; frame < 6; ++frame) {
        sys->update(0.1);
        EXPECT_EQ(eval("contains(globals, \"order\") ? order : nil"), expected[frame]) << "after frame " << frame;
    }
    // Unloading removed model 0's namespace, while model 1, never unloaded, keeps its own.
    EXPECT_EQ(eval("contains(globals, \"" + models[0]->moduleName() + "\")"), "0");
    EXPECT_EQ(eval("contains(globals, \"" + models[1]->moduleName() + "\")"), "1");
}

TEST_F(EmberSys, ComesFromTheRegistryUnderItsName)
{
    // This test does not call start(), so the only script system is the one made here, and
    // instance() can be compared with it.
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("ember");
    ASSERT_NE(made.get(), nullptr);
    EXPECT_NE(dynamic_cast<AVEmberSys*>(made.get()), nullptr);
    EXPECT_EQ(AVEmberSys::instance(), made.get());
    EXPECT_EQ(KSSubsystemMgr::defaultGroupFor("ember"), KSSubsystemMgr::INIT);
    // This drops the last reference, and the destroyed system must also clear what instance()
    // returns.
    made.reset();
    EXPECT_EQ(AVEmberSys::instance(), nullptr);
}

} // namespace
