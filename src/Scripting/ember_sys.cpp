#include "src/Scripting/ember_sys.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_functions.hpp"
#include "src/Scripting/ember_listeners.hpp"
#include "src/Scripting/ember_model_data.hpp"
#include "src/Scripting/ember_props.hpp"
#include "src/Scripting/ember_timers.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/libraries.hpp"
#include "keelson/ember/numtext.hpp"
#include "keelson/ember/vm.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/stdio_file.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/ember_collector.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

namespace plat = keelson::platform;

namespace {

AVEmberSys* g_instance = nullptr;

// Host-started calls rarely nest deeper than this.
constexpr size_t kIdleContexts = 8;

// A call from the simulator that runs longer is an endless loop (a frame lasts milliseconds;
// the longest start-up script a few tenths of a second).
constexpr double kDefaultTimeLimitSec = 5.0;

KSSubsystemMgr::Registrant<AVEmberSys> registrant(KSSubsystemMgr::INIT);

emRef newString(emContext* c, const std::string& text)
{
    return emStr_fromData(emNewString(c), text.data(), int(text.size()));
}

std::string textOf(emRef s)
{
    return std::string(emStr_data(s), size_t(emStr_len(s)));
}

void putSymbol(emContext* c, emRef hash, const char* name, emRef value)
{
    emHash_putSymbol(c, hash, name, value);
}

struct LogLevel {
    const char* name;
    int priority;
};
// In the order scripts have always found them; the pop-up priority has no constant.
const LogLevel kLogLevels[] = {
    {"LOG_BULK", KS_BULK}, {"LOG_WARN", KS_WARN},   {"LOG_DEBUG", KS_DEBUG},          {"LOG_INFO", KS_INFO},
    {"LOG_ALERT", KS_ALERT}, {"DEV_WARN", KS_DEV_WARN}, {"DEV_ALERT", KS_DEV_ALERT}, {"MANDATORY_INFO", KS_MANDATORY_INFO},
};

// The runtime-error handler: every failed call that the host started comes here.
void logError(emContext* c)
{
    const char* text = emGetError(c);
    const std::string message = text ? text : "";
    KS_LOG(KS_EMBER, KS_ALERT, "Ember runtime error: " << message);
    std::vector<std::string> lines;
    logEmberStack(c, lines);
    reportScriptErrorToCrashReports(message, lines);
}

bool readWholeFile(const KSPath& path, std::string& bytes, int& error)
{
    plat::StdioFile* f = plat::openStdioFileChecked(
        path.utf8Str(), "rb", [](const std::string& real) { return !avValidatePath(real, false).isNull(); }, error);
    if (!f)
        return false;
    char block[8192];
    for (;;) {
        const int64_t n = plat::readStdioFile(f, block, sizeof block);
        if (n <= 0)
            break;
        bytes.append(block, size_t(n));
    }
    const bool ok = !plat::stdioError(f);
    plat::closeStdioFile(f);
    return ok;
}

const char* const kDeniedTail =
    "' denied (unauthorized directory - authorization no longer follows symlinks; to authorize "
    "reading additional directories, pass them to --allow-ember-read)";

} // namespace

// ---- Module listener: a disabled module loads when its "enabled" node becomes true ----

class AVEmberSys::ModuleListener : public KSPropertyChangeListener
{
public:
    ModuleListener(AVEmberSys* sys, KSPropertyNode* module) : _sys(sys), _module(module)
    {
        _enabled = module->getChild("enabled");
        _enabled->addChangeListener(this);
    }
    ~ModuleListener() override
    {
        if (_enabled)
            _enabled->removeChangeListener(this);
    }
    // Loads when enabled and not loaded yet: once after a success, again after a failure.
    void valueChanged(KSPropertyNode*) override
    {
        if (!_module->getBoolValue("enabled", false) || _module->getBoolValue("loaded", true))
            return;
        _sys->loadPropertyScripts(_module.get());
    }

private:
    AVEmberSys* _sys;
    KSPropertyNode_ptr _module;
    KSPropertyNode_ptr _enabled;
};

// ---- Script commands ----

EmberCommand::EmberCommand(AVEmberSys* sys, emRef function, std::string name)
    : _sys(sys), _function(function), _key(sys->gcSave(function)), _name(std::move(name))
{
}

EmberCommand::~EmberCommand() { _sys->gcRelease(_key); }

bool EmberCommand::operator()(const KSPropertyNode* arg, KSPropertyNode*)
{
    _sys->setCommandArgument(arg);
    emRef wrapped = _sys->wrappedPropsNode(_sys->commandArgument());
    _sys->callMethod(_function, emNil(), 1, &wrapped, emNil());
    return true;
}

// ---- Model data ----

namespace {
std::atomic<unsigned> g_modelCount{0};

// Every live model data, in creation order; filled and emptied on loader threads too.
std::mutex g_liveModelsMutex;
std::vector<AVEmberModelData*>& liveModels()
{
    static std::vector<AVEmberModelData*> list;
    return list;
}
} // namespace

AVEmberModelData::AVEmberModelData(std::string loadScript, std::string unloadScript, KSPropertyNode* modelRoot,
                                   KSPropertyNode* modelProps, std::string fileName)
    : _loadScript(std::move(loadScript)), _unloadScript(std::move(unloadScript)), _root(modelRoot),
      _props(modelProps), _fileName(std::move(fileName)), _id(g_modelCount++), _module("__model" + std::to_string(_id))
{
    if (_fileName.empty())
        _fileName = _module;
    std::lock_guard<std::mutex> lock(g_liveModelsMutex);
    liveModels().push_back(this);
}

AVEmberModelData::~AVEmberModelData()
{
    std::lock_guard<std::mutex> lock(g_liveModelsMutex);
    std::erase(liveModels(), this);
}

AVEmberModelData* AVEmberModelData::getByModuleId(unsigned id)
{
    std::lock_guard<std::mutex> lock(g_liveModelsMutex);
    for (AVEmberModelData* data : liveModels())
        if (data->_id == id)
            return data;
    return nullptr;
}

void AVEmberModelData::load()
{
    AVEmberSys* sys = AVEmberSys::instance();
    if (!sys)
        return;
    KS_LOG(KS_EMBER, KS_DEBUG, "Loading ember module " << _module);
    // The module exists, with its id, before the model's own code runs.
    const std::string prologue = "var _module_id = " + std::to_string(_id) + ";";
    sys->createModule(_module.c_str(), _fileName.c_str(), prologue.c_str(), int(prologue.size()));
    _loaded = true;
    {
        emInterpScope counted;
        const emRef module = sys->getModule(_module.c_str());
        if (emIsHash(module)) {
            emContext* c = sys->takeCallContext();
            prepareModule(c, module);
            sys->giveCallContext(c);
        }
    }
    if (_loadScript.empty())
        return;
    emInterpScope counted;
    emRef args[2] = {sys->propNodeGhost(_root.get()), emNil()};
    const int rootKey = sys->gcSave(args[0]);
    args[1] = sys->propNodeGhost(_props.get());
    const int propsKey = sys->gcSave(args[1]);
    sys->createModule(_module.c_str(), _fileName.c_str(), _loadScript.c_str(), int(_loadScript.size()), _root.get(),
                      2, args);
    sys->gcRelease(propsKey);
    sys->gcRelease(rootKey);
}

void AVEmberModelData::prepareModule(emContext*, emRef) {}

void AVEmberModelData::unload()
{
    if (!_loaded)
        return;
    AVEmberSys* sys = AVEmberSys::instance();
    if (!sys) {
        KS_LOG(KS_EMBER, KS_WARN, "Trying to run an <unload> script without Ember subsystem present.");
        return;
    }
    KS_LOG(KS_EMBER, KS_DEBUG, "Unloading ember module " << _module);
    if (!_unloadScript.empty())
        sys->createModule(_module.c_str(), _module.c_str(), _unloadScript.c_str(), int(_unloadScript.size()),
                          _root.get());
    sys->deleteModule(_module.c_str());
    _loaded = false;
}

// ---- The system ----

AVEmberSys::AVEmberSys()
    : _globals(emNil()), _stringLib(emNil()), _wrapNodeFunc(emNil()), _self(this, [](AVEmberSys*) {})
{
    g_instance = this;
    _log = std::make_unique<keelson::BufferedLogCallback>(KS_EMBER, KS_INFO);
    _log->setMaxLength(256);
    ksLogStream().addCallback(_log.get());
    emSetErrorHandler(logError);
    // Models loaded from now on get their scripts.
    avInstallModelScripts();
}

AVEmberSys::~AVEmberSys()
{
    if (_inited)
        KS_LOG(KS_GENERAL, KS_ALERT, "Ember was not shutdown");
    // Whatever the way out, no timer of ours stays queued in the event manager.
    cancelOneShotTimers();
    stopPersistentTimers();
    ksLogStream().removeCallback(_log.get());
    for (emContext* c : _idleContexts)
        emFreeContext(c);
    if (_listenerContext)
        emFreeContext(_listenerContext);
    if (g_instance == this)
        g_instance = nullptr;
}

AVEmberSys* AVEmberSys::instance() { return g_instance; }

void AVEmberSys::init()
{
    if (_inited)
        KS_LOG(KS_GENERAL, KS_ALERT, "duplicate init of Ember");

    // Scripts read only what the whitelist allows, in the interpreter's own checks too.
    emSetIOReadCheck([](const std::string& path) { return !avValidatePath(path, false).isNull(); });
    applyLimits();

    emInterpScope counted;
    if (_context)
        emFreeContext(_context);
    _context = emNewContext();
    emContext* c = _context;
    _globals = emInitCoreLib(c);
    emSave(_globals);
    putSymbol(c, _globals, "globals", _globals);

    putSymbol(c, _globals, "math", emMathLibrary(c));
    putSymbol(c, _globals, "bits", emBitsLibrary(c));
    const emRef io = emIOLibrary(c);
    putSymbol(c, _globals, "io", io);
    putSymbol(c, _globals, "thread", emThreadLibrary(c));
    putSymbol(c, _globals, "utf8", emUtf8Library(c));

    for (const LogLevel& level : kLogLevels)
        putSymbol(c, _globals, level.name, emNum(level.priority));

    for (const emCFuncEntry* row = kEmberGlobalFunctions; row->name; ++row)
        putSymbol(c, _globals, row->name, emNewFunc(c, emNewCCode(c, row->fn)));

    putSymbol(c, io, "open", emNewFunc(c, emNewCCode(c, avEmberIoOpen)));
    putSymbol(c, io, "stat", emNewFunc(c, emNewCCode(c, avEmberIoStat)));

    putSymbol(c, _globals, "props", makePropsModule());

    _stringLib = emInitStringMethods(c);
    emSave(_stringLib);

    AVEmberBindingHooks& hooks = avEmberBindingHooks();
    if (hooks.stringMethods)
        hooks.stringMethods(_globals, _stringLib, c);
    for (const AVEmberBindingHooks::Setup* setup :
         {&hooks.unitTest, &hooks.navigation, &hooks.flightPlan, &hooks.positioned, &hooks.aircraft}) {
        if (*setup)
            (*setup)(_globals, c);
    }
    if (hooks.clipboard)
        hooks.clipboard(this);
    for (const AVEmberBindingHooks::Setup* setup : {&hooks.canvas, &hooks.condition, &hooks.http, &hooks.path}) {
        if (*setup)
            (*setup)(_globals, c);
    }
    TimerObj::registerClass();
    TimeStampObj::registerClass();
    if (hooks.addons)
        hooks.addons(_globals, c);

    const KSPath scripts = theGlobalState->getDataRoot() / "Ember";
    loadScriptDirectory(scripts, avGetNode("/sim/ember-load-priority"));

    for (const KSPath& dir : keelson::Dir(scripts).children(keelson::Dir::FilterDirs | keelson::Dir::FilterNoDots)) {
        PathList files = keelson::Dir(dir).children(keelson::Dir::FilterFiles, ".emb");
        addModule(dir.file(), files);
    }

    KSPropertyNode* signals = avGetNode("/sim/signals", true);
    signals->setBoolValue("ember-dir-initialized", true);
    signals->removeChildren("ember-dir-initialized");

    // The file dialogs join the module "gui" before the property tree's scripts run, which
    // may ask for one at once.
    if (hooks.postInitFileDialog)
        hooks.postInitFileDialog(_globals, c);
    loadPropertyScripts();

    if (hooks.postInitNavigation)
        hooks.postInitNavigation(_globals, c);
    _inited = true;
}

void AVEmberSys::shutdown()
{
    if (!_inited)
        return;
    AVEmberBindingHooks& hooks = avEmberBindingHooks();
    for (const AVEmberBindingHooks::Step* step :
         {&hooks.shutdownNavigation, &hooks.shutdownFlightPlan, &hooks.teardownUnitTest}) {
        if (*step)
            (*step)();
    }

    KSCommandMgr* commands = theGlobalState ? theGlobalState->getCommandMgr() : KSCommandMgr::instance();
    for (const auto& entry : _commands)
        commands->removeCommand(entry.first);
    _commands.clear();

    _listeners.clear();
    _deadListeners.clear();
    _moduleListeners.clear();
    // Their events are cancelled first, so the event manager never calls a freed record.
    cancelOneShotTimers();
    // The timers still alive are told while the scripts' state holds them (those a script
    // keeps go with it), then stopped: a timer object native code still holds outlives the
    // scripts, but its function never runs again.
    if (!_persistentTimers.empty()) {
        KS_LOG(KS_EMBER, KS_DEV_WARN, "Extant persistent timer count:" << _persistentTimers.size());
        for (const TimerObj* timer : _persistentTimers)
            KS_LOG(KS_EMBER, KS_DEV_WARN, "Extant:" << static_cast<const void*>(timer) << " : " << timer->name());
    }
    stopPersistentTimers();
    dropState();
    _inited = false;
}

void AVEmberSys::stopPersistentTimers()
{
    for (TimerObj* timer : _persistentTimers)
        timer->stop();
}

void AVEmberSys::dropState()
{
    emClearSaved();
    _stringLib = emNil();
    _wrapNodeFunc = emNil();
    _wrapNodeKey = -1;
    if (!emIsNil(_globals)) {
        emInterpScope counted;
        emHash_delete(_globals, emInternSymbol(newString(_context, "globals")));
    }
    _globals = emNil();
    if (_context)
        emFreeContext(_context);
    _context = nullptr;
    emGC();
    ember::runDeferredGhostDeletes();
}

void AVEmberSys::applyLimits()
{
    if (!_timeLimit) {
        _timeLimit = avGetNode("/sim/ember/time-limit-sec", true);
        if (!_timeLimit->hasValue())
            _timeLimit->setDoubleValue(kDefaultTimeLimitSec);
        _maxString = avGetNode("/sim/ember/max-string-bytes", true);
        if (!_maxString->hasValue())
            _maxString->setLongValue(EM_DEFAULT_MAX_STRING);
    }
    // 0 or less: no limit. The limit is the main thread's: script threads run unbounded.
    emSetTimeLimit(_timeLimit->getDoubleValue());
    const int64_t maxString = _maxString->getLongValue();
    emSetMaxStringBytes(maxString > 0 ? maxString : EM_DEFAULT_MAX_STRING);
}

void AVEmberSys::update(double)
{
    applyLimits();
    AVEmberBindingHooks& hooks = avEmberBindingHooks();
    if (hooks.clipboardUpdate)
        hooks.clipboardUpdate();
    _deadListeners.clear();

    if (!_loadQueue.empty()) {
        if (_delayLoad.exchange(false)) {
            // The first of a burst waits one frame.
        } else if (AVEmberModelDataPtr data = _loadQueue.pop()) {
            data->load();
        }
    } else if (AVEmberModelDataPtr data = _unloadQueue.pop()) {
        data->unload();
    }

    ember::runDeferredGhostDeletes();

    if (_context) {
        emFreeContext(_context);
        _context = emNewContext();
    }
}

// ---- Commands ----

bool AVEmberSys::handleCommand(const KSPropertyNode* arg, KSPropertyNode* root)
{
    const std::string script = arg ? arg->getStringValue("script", "") : "";
    const std::string module = arg ? arg->getStringValue("module", "") : "";
    const std::string file = arg ? arg->getPath(true) : std::string();
    return handleCommand(module.c_str(), file.c_str(), script.c_str(), arg, root);
}

bool AVEmberSys::handleCommand(const char* moduleName, const char* fileName, const char* source,
                               const KSPropertyNode* arg, KSPropertyNode*)
{
    if (emIsNil(_globals))
        return false;
    emInterpScope counted;
    emContext* c = takeCallContext();
    std::string errors;
    const emRef code = parse(c, fileName, source, int(std::strlen(source)), errors);
    if (emIsNil(code)) {
        giveCallContext(c);
        return false;
    }
    emRef locals = emNil();
    if (moduleName && *moduleName) {
        const emRef key = newString(c, moduleName);
        if (!emHash_tryGet(_globals, key, &locals) || !emIsHash(locals)) {
            locals = emNewHash(c);
            emHash_set(_globals, emInternSymbol(key), locals);
        }
    }
    setCommandArgument(arg);
    bool failed = false;
    callMethodWithContext(c, code, emNil(), 0, nullptr, locals, failed);
    giveCallContext(c);
    return !failed;
}

void AVEmberSys::setCommandArgument(const KSPropertyNode* node)
{
    KSPropertyNode* n = const_cast<KSPropertyNode*>(node);
    if (n && KSReferenced::ksRefCount(n) == 0) {
        KSPropertyNode_ptr copy(new KSPropertyNode);
        copyProperties(n, copy.get());
        _cmdArg = copy;
    } else {
        _cmdArg = n;
    }
}

void AVEmberSys::addCommand(emRef function, const std::string& name)
{
    if (_commands.count(name)) {
        KS_LOG(KS_EMBER, KS_WARN, "duplicate add of command:" << name);
        return;
    }
    KSCommandMgr* commands = theGlobalState ? theGlobalState->getCommandMgr() : KSCommandMgr::instance();
    auto command = std::make_unique<EmberCommand>(this, function, name);
    EmberCommand* raw = command.get();
    // Throws for a name another command holds; the object stays ours and goes.
    commands->addCommandObject(name, std::move(command));
    _commands[name] = raw;
}

bool AVEmberSys::removeCommand(const std::string& name)
{
    auto it = _commands.find(name);
    if (it == _commands.end()) {
        KS_LOG(KS_EMBER, KS_WARN, "remove of unknwon command:" << name);
        return false;
    }
    _commands.erase(it);
    KSCommandMgr* commands = theGlobalState ? theGlobalState->getCommandMgr() : KSCommandMgr::instance();
    return commands->removeCommand(name);
}

// ---- Modules ----

emRef AVEmberSys::parse(emContext* c, const char* fileName, const char* source, int length, std::string& errors)
{
    int errLine = 0;
    const emRef file = newString(c, fileName ? fileName : "");
    const emRef code = emParseCode(c, file, 1, source, length, &errLine);
    if (emIsNil(code)) {
        const char* text = emGetError(c);
        errors = std::string("Ember parse error: ") + (text ? text : "") + " in " + (fileName ? fileName : "")
                 + ", line " + std::to_string(errLine);
        KS_LOG(KS_EMBER, KS_ALERT, errors);
        return emNil();
    }
    return emBindFunction(c, code, _globals);
}

bool AVEmberSys::createModule(const char* moduleName, const char* fileName, const char* source, int length,
                              const KSPropertyNode* arg, int argc, emRef* args)
{
    emInterpScope counted;
    emContext* c = takeCallContext();
    std::string errors;
    const emRef code = parse(c, fileName, source, length, errors);
    if (emIsNil(code) || emIsNil(_globals)) {
        giveCallContext(c);
        return false;
    }
    const emRef key = newString(c, moduleName);
    emRef locals = emNil();
    if (!emHash_tryGet(_globals, key, &locals) || !emIsHash(locals))
        locals = emNewHash(c);
    setCommandArgument(arg);
    bool failed = false;
    callMethodWithContext(c, code, emNil(), argc, args, locals, failed);
    emHash_set(_globals, emInternSymbol(key), locals);
    giveCallContext(c);
    return !failed;
}

bool AVEmberSys::loadModule(const KSPath& path, const char* moduleName)
{
    if (!path.exists()) {
        KS_LOG(KS_EMBER, KS_ALERT, "Cannot load module, missing file:" << path.utf8Str());
        return false;
    }
    std::string bytes;
    int error = 0;
    if (!readWholeFile(path, bytes, error)) {
        if (error == EACCES)
            KS_LOG(KS_EMBER, KS_ALERT, "Cannot load module: reading '" << path.utf8Str() << kDeniedTail);
        else
            KS_LOG(KS_EMBER, KS_ALERT, "Cannot load module " << path.utf8Str() << ": " << plat::errorText(error));
        return false;
    }
    return createModule(moduleName, path.utf8Str().c_str(), bytes.data(), int(bytes.size()));
}

void AVEmberSys::deleteModule(const char* moduleName)
{
    if (!_inited || emIsNil(_globals))
        return;
    emInterpScope counted;
    emHash_delete(_globals, newString(_context, moduleName));
}

emRef AVEmberSys::getModule(const char* moduleName) const
{
    if (emIsNil(_globals))
        return emNil();
    emRef out = emNil();
    emHash_tryGet(_globals, newString(_context, moduleName), &out);
    return out;
}

bool AVEmberSys::parseAndRun(const std::string& source, std::string& output, std::string& errors)
{
    if (emIsNil(_globals))
        return false;
    emInterpScope counted;
    emContext* c = takeCallContext();
    const emRef code = parse(c, "AVEmberSys::parseAndRun()", source.data(), int(source.size()), errors);
    if (emIsNil(code)) {
        giveCallContext(c);
        return false;
    }
    bool failed = false;
    const emRef result = callMethodWithContext(c, code, emNil(), 0, nullptr, emNil(), failed);
    if (!emIsNil(result)) {
        const emRef text = emStringValue(c, result);
        if (!emIsNil(text))
            output = textOf(text);
    }
    giveCallContext(c);
    return !failed;
}

bool AVEmberSys::parseAndRun(const std::string& source)
{
    std::string output, errors;
    return parseAndRun(source, output, errors);
}

void AVEmberSys::loadScriptDirectory(const KSPath& dir, KSPropertyNode* priority)
{
    PathList files = keelson::Dir(dir).children(keelson::Dir::FilterFiles, ".emb");
    if (priority) {
        for (const KSPropertyNode_ptr& name : priority->getChildren("file")) {
            const KSPath wanted = dir / name->getStringValue();
            auto it = std::find_if(files.begin(), files.end(),
                                   [&](const KSPath& p) { return p.utf8Str() == wanted.utf8Str(); });
            if (it == files.end())
                continue;
            loadModule(*it, it->fileBase().c_str());
            files.erase(it);
        }
    }
    for (const KSPath& file : files)
        loadModule(file, file.fileBase().c_str());
}

void AVEmberSys::addModule(const std::string& moduleName, const PathList& files)
{
    if (files.empty())
        return;
    KSPropertyNode* module = avGetNode("/ember", true)->getChild(moduleName, 0, true);
    for (size_t i = 0; i < files.size(); ++i)
        module->getChild("file", int(i), true)->setStringValue(files[i].utf8Str());
    if (!module->getChild("enabled")) {
        KSPropertyNode* enabled = module->getChild("enabled", 0, true);
        enabled->setBoolValue(false);
        enabled->setAttribute(KSPropertyNode::USERARCHIVE, false);
        KS_LOG(KS_EMBER, KS_ALERT,
               "Ember module " << moduleName << " present in AVDATA/Ember but not configured in defaults.xml. "
                               << " Please add an entry to defaults.xml, and set " << enabled->getPath(false)
                               << "=true to load the module on-demand at runtime when required.");
    }
}

void AVEmberSys::loadPropertyScripts()
{
    KSPropertyNode* ember = avGetNode("/ember");
    if (!ember)
        return;
    // Held: a module's code may change /ember while the walk goes on.
    const PropertyList modules = ember->getChildrenList();
    for (const KSPropertyNode_ptr& module : modules)
        loadPropertyScripts(module.get());
}

void AVEmberSys::loadPropertyScripts(KSPropertyNode* node)
{
    const std::string name = node->getChild("module") ? node->getStringValue("module", "") : node->getNameString();
    KSPropertyNode* enabledNode = node->getChild("enabled");
    const bool enabled = !enabledNode || enabledNode->getBoolValue();
    bool loaded = false;
    if (enabled) {
        bool ok = true;
        bool any = false;
        for (int i = 0;; ++i) {
            KSPropertyNode* fileNode = node->getChild("file", i);
            if (!fileNode)
                break;
            any = true;
            const std::string text = fileNode->getStringValue();
            KSPath path = KSPath::fromUtf8(text);
            if (!path.isAbsolute() || !path.exists())
                path = theGlobalState->resolveResourcePath(text);
            // A relative path the resources do not hold is read from the current folder (a
            // script named on the command line); the read whitelist still decides.
            if ((path.isNull() || !path.exists()) && !KSPath::fromUtf8(text).isAbsolute()
                && KSPath::fromUtf8(text).exists())
                path = KSPath::fromUtf8(text).realpath();
            if (path.isNull() || !path.exists()) {
                KS_LOG(KS_EMBER, KS_ALERT, "Cannot find Ember script '" << text << "' for module '" << name << "'.");
                ok = false;
                continue;
            }
            ok = loadModule(path, name.c_str()) && ok;
        }
        if (KSPropertyNode* script = node->getChild("script")) {
            any = true;
            const std::string source = script->getStringValue();
            const std::string file = node->getPath(false);
            // Inline code that does not even compile leaves the module unloaded.
            ok = createModule(name.c_str(), file.c_str(), source.data(), int(source.size())) && ok;
        }
        if (!any) {
            node->setAttribute(KSPropertyNode::USERARCHIVE, false);
            if (enabledNode)
                enabledNode->setAttribute(KSPropertyNode::USERARCHIVE, false);
            KS_LOG(KS_EMBER, KS_ALERT, "Ember error: no <file> or <script> defined in /ember/" << name);
        } else {
            loaded = ok;
        }
    } else if (enabledNode) {
        _moduleListeners.push_back(std::make_unique<ModuleListener>(this, node));
    }
    KSPropertyNode* loadedNode = node->getChild("loaded", 0, true);
    loadedNode->setAttribute(KSPropertyNode::PRESERVE, true);
    loadedNode->setBoolValue(loaded);
}

// ---- Calls ----

namespace {

// A host exception that left a script call (an empty text is no failure, as it always was).
// Returns whether the call failed.
bool hostFailure(emContext* c, bool ownContext, const std::string& failure)
{
    if (failure.empty())
        return false;
    KS_LOG(KS_EMBER, KS_DEV_ALERT, "caught exception invoking ember method:" << failure);
    if (ownContext) {
        std::vector<std::string> lines;
        logEmberStack(c, lines);
        reportScriptErrorToCrashReports("Exception invoking ember method:" + failure, lines);
    }
    return true;
}

// Runs one host-started call with native failures contained; `context` null: a fresh one.
emRef containedCall(AVEmberSys* sys, emContext* context, emRef function, emRef me, int argc, emRef* args,
                    emRef locals, bool& failed)
{
    failed = false;
    emInterpScope counted;
    emContext* c = context ? context : sys->takeCallContext();
    emRef result = emNil();
    try {
        result = emCall(c, function, argc, args, me, locals);
        if (emGetError(c)) {
            failed = true;
            logError(c);
            result = emNil();
        }
    } catch (const std::exception& e) {
        if (hostFailure(c, context != nullptr, e.what())) {
            failed = true;
            result = emNil();
        }
    } catch (const std::string& text) {
        if (hostFailure(c, context != nullptr, text)) {
            failed = true;
            result = emNil();
        }
    }
    if (!context)
        sys->giveCallContext(c);
    return result;
}

} // namespace

void AVEmberSys::reportCallError(emContext* c) { logError(c); }

void AVEmberSys::reportHostFailure(emContext* c, const std::string& failure) { hostFailure(c, true, failure); }

emRef AVEmberSys::callMethod(emRef function, emRef me, int argc, emRef* args, emRef locals)
{
    bool failed = false;
    return containedCall(this, nullptr, function, me, argc, args, locals, failed);
}

emRef AVEmberSys::call(emRef function, int argc, emRef* args, emRef locals)
{
    return callMethod(function, emNil(), argc, args, locals);
}

emRef AVEmberSys::callMethodWithContext(emContext* c, emRef function, emRef me, int argc, emRef* args,
                                        emRef locals, bool& failed)
{
    return containedCall(this, c, function, me, argc, args, locals, failed);
}

emRef AVEmberSys::callMethodWithContext(emContext* c, emRef function, emRef me, int argc, emRef* args,
                                        emRef locals)
{
    bool failed = false;
    return containedCall(this, c, function, me, argc, args, locals, failed);
}

emRef AVEmberSys::callWithContext(emContext* c, emRef function, int argc, emRef* args, emRef locals)
{
    return callMethodWithContext(c, function, emNil(), argc, args, locals);
}

emContext* AVEmberSys::takeCallContext()
{
    if (_idleContexts.empty())
        return emNewContext();
    emContext* c = _idleContexts.back();
    _idleContexts.pop_back();
    return c;
}

void AVEmberSys::giveCallContext(emContext* c)
{
    if (c->child)
        emFreeContext(c->child);
    // What returning a context to the interpreter drops, less its cache of free objects
    // (the next collection takes that back, as it does for every context).
    c->nFrames = c->opCount = c->nMarks = c->nTemps = 0;
    c->error[0] = 0;
    c->dieArg = emNil();
    c->userData = nullptr;
    if (_idleContexts.size() < kIdleContexts)
        _idleContexts.push_back(c);
    else
        emFreeContext(c);
}

int AVEmberSys::gcSave(emRef value) { return emGCSave(value); }
void AVEmberSys::gcRelease(int key) { emGCRelease(key); }

emRef AVEmberSys::propNodeGhost(KSPropertyNode* node)
{
    if (!node)
        return emNil();
    emInterpScope counted;
    emContext* c = _context ? _context : emNewContext();
    const emRef g = propNodeGhostCreate(c, node);
    if (!_context)
        emFreeContext(c);
    return g;
}

emRef AVEmberSys::wrappedPropsNode(KSPropertyNode* node)
{
    emInterpScope counted;
    if (emIsNil(_wrapNodeFunc) && !emIsNil(_globals)) {
        const emRef props = emHash_get(_globals, "props");
        if (emIsHash(props)) {
            const emRef wrap = emHash_get(props, "wrapNode");
            if (!emIsNil(wrap)) {
                _wrapNodeFunc = wrap;
                _wrapNodeKey = emGCSave(wrap);
            }
        }
    }
    emRef g = propNodeGhost(node);
    if (emIsNil(_wrapNodeFunc))
        return g;
    return emCallInNewContext(_wrapNodeFunc, emNil(), 1, &g, emNil());
}

emRef AVEmberSys::makePropsModule()
{
    emInterpScope counted;
    return avMakePropsModule(_context);
}

void AVEmberSys::queueModelDataLoad(const AVEmberModelDataPtr& data)
{
    if (_loadQueue.pushOntoEmpty(data))
        _delayLoad = true;
}

void AVEmberSys::queueModelDataUnload(const AVEmberModelDataPtr& data) { _unloadQueue.push(data); }

// ---- Back-traces ----

void logEmberStack(emContext* c, std::vector<std::string>& lines)
{
    const int depth = emStackDepth(c);
    for (int i = 0; i < depth; ++i) {
        const emRef file = emGetSourceFile(c, i);
        const std::string where = (emIsString(file) ? textOf(file) : std::string()) + ", line "
                                  + std::to_string(emGetLine(c, i));
        KS_LOG(KS_EMBER, KS_ALERT, (i == 0 ? "  at " : "  called from: ") << where);
        lines.push_back(where);
    }
}

// Named by the library's link options, so the registration above is linked in.
extern "C" void av_link_ember_sys() {}

AVEmberBindingHooks& avEmberBindingHooks()
{
    static AVEmberBindingHooks hooks;
    return hooks;
}
