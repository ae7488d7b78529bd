/*
 * Drives two ATC interface boards at 30 Hz and runs one script function in each cycle. open()
 * opens the device, loads each board's configuration into the property tree and builds the board's
 * input and output sides from it. process() then locks the boards, runs the input sides, calls the
 * script hook, runs the output sides and releases the locks, so the script sees this cycle's
 * inputs and the output sides run after it. The hook keeps its looked-up function between cycles
 * and searches again only when the member epoch, a kept value or the script system has changed.
 */
#include "src/Network/atc_main.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdio>
#include <utility>

// ---- the hook ----------------------------------------------------------------------------------

namespace {

// The entry of an interned name in a script hash, looked for first where it was found last:
// the globals and a module's namespace keep their entries where they are, so the hook
// seldom probes either. An entry below the store's fill mark is live or deleted, and a
// deleted one has lost its key, so the key check alone decides.
emHashEntry* hintedEntry(emRef hash, emRef name, uint32_t& at)
{
    if (!emIsHash(hash))
        return nullptr;
    emHashStore* st = emHashObjOf(hash)->store;
    if (!st)
        return nullptr;
    // The hint may be left from another or larger store, so it is bounded before use. With at = 12
    // and a fill mark of 5 the slot is not read; the probe below finds the entry, say in slot 3,
    // and at becomes 3.
    if (at < uint32_t(st->next)) {
        emHashEntry* e = &emHashEntries(st)[at];
        // Comparing object identity is enough because the name is interned; a name that is not
        // interned would miss here even with equal text.
        if (e->key.tag == EM_OBJ_TAG && e->key.u.obj == name.u.obj)
            return e;
    }
    emHashEntry* e = emHashSymbolEntry(st, name, emHashCode(name));
    if (e)
        at = uint32_t(e - emHashEntries(st));
    return e;
}

// Marks a namespace as one whose keys a kept lookup depends on, as the interpreter marks
// those its name sites keep entries of: its keys added or removed and its store replaced
// then advance the member epoch.
void watch(emRef hash)
{
    // A namespace that already carries a mark, of whatever kind, keeps it.
    emHashObj* h = emHashObjOf(hash);
    if (!emWatchOf(h))
        __atomic_store_n(&h->watch, EM_WATCH_SHAPE, __ATOMIC_RELAXED);
}

} // namespace

AVScriptHook::AVScriptHook(std::string module, std::string function)
    : _module(std::move(module)), _function(std::move(function)), _moduleKey(emNil()), _functionKey(emNil()),
      _keptModule(emNil()), _keptFunction(emNil())
{
}

AVScriptHook::~AVScriptHook() { release(); }

// Returns the hook to its unbound state, and may be called repeatedly. The saved names are handed
// back to the collector only while the system that saved them still exists; otherwise the keys are
// just forgotten. A key of -1 means nothing is saved.
void AVScriptHook::release()
{
    if (!_madeFor.expired()) {
        for (int key : {_moduleGc, _functionGc})
            if (key >= 0)
                emGCRelease(key);
    }
    _moduleGc = _functionGc = -1;
    _moduleKey = _functionKey = emNil();
    _sys = nullptr;
    _globalsAt = nullptr;
    _keptEpoch = 0;
    _moduleEntry = _functionEntry = nullptr;
    _keptModule = _keptFunction = emNil();
}

// Binds the hook to one script system, dropping what it held for the last one. Each name is saved
// with the collector as soon as it is made, because the hook keeps it across cycles, where no
// script object need refer to it.
void AVScriptHook::makeNames(AVEmberSys* sys)
{
    release();
    emContext* c = sys->takeCallContext();
    // Interned, as the interpreter keys its namespaces.
    _moduleKey = emInternSymbol(emStr_fromData(emNewString(c), _module.data(), int(_module.size())));
    _moduleGc = sys->gcSave(_moduleKey);
    _functionKey = emInternSymbol(emStr_fromData(emNewString(c), _function.data(), int(_function.size())));
    _functionGc = sys->gcSave(_functionKey);
    sys->giveCallContext(c);
    // The pointer alone cannot identify the system, since a new one may be allocated at the same
    // address. run() therefore also tests the weak reference and the address of the globals.
    _sys = sys;
    _globalsAt = sys->globals().u.obj;
    _madeFor = sys->weakSelf();
}

// Logs once per wait: run() clears the flag when the function is found, so a function that
// disappears later is reported again.
void AVScriptHook::noteWaiting()
{
    if (!_waitLogged)
        KS_LOG(KS_NETWORK, KS_INFO, "No script function " << _module << "." << _function << " is loaded; " << text()
                                                           << " waits for one");
    _waitLogged = true;
}

// The epoch covers keys added or removed and stores replaced; assigning a new function to an
// existing key is caught by comparing the values. The epoch must be tested first, since the entry
// pointers may only be followed while it matches, and they are null after release().
inline bool AVScriptHook::keptEntriesHold() const
{
    return _keptEpoch == emMemberEpoch.load(std::memory_order_relaxed) &&
           emIdentical(_moduleEntry->value, _keptModule) && emIdentical(_functionEntry->value, _keptFunction);
}

bool AVScriptHook::lookUp()
{
    // Cleared first, so that a failed search leaves no older result marked as kept.
    _keptEpoch = 0;
    const emRef globals = _sys->globals();
    if (!emIsHash(globals))
        return false;
    // The marks come first and the entries are looked up again in the epoch read after
    // them, so no change between the first look and the marks goes unseen.
    watch(globals);
    emHashEntry* moduleEntry = hintedEntry(globals, _moduleKey, _moduleAt);
    const emRef marked = moduleEntry ? moduleEntry->value : emNil();
    if (!emIsHash(marked))
        return false;
    watch(marked);
    const uint64_t epoch = emMemberEpoch.load(std::memory_order_relaxed);
    moduleEntry = hintedEntry(globals, _moduleKey, _moduleAt);
    const emRef module = moduleEntry ? moduleEntry->value : emNil();
    if (!emIsHash(module))
        return false;
    emHashEntry* functionEntry = hintedEntry(module, _functionKey, _functionAt);
    const emRef function = functionEntry ? functionEntry->value : emNil();
    if (!emIsFunc(function))
        return false;
    _keptModule = module;
    _keptFunction = function;
    // If the module was replaced between the two looks, the new one has not been marked. The
    // function found is still called this cycle, but the epoch stays 0 and the next cycle searches
    // again.
    if (emIdentical(module, marked)) {
        _moduleEntry = moduleEntry;
        _functionEntry = functionEntry;
        _keptEpoch = epoch;
    }
    return true;
}

// Returns false only when there is no usable script system. A function that is not loaded yet
// counts as success, as does a call that fails. The function gets the module as its object and no
// arguments.
bool AVScriptHook::run()
{
    AVEmberSys* sys = AVEmberSys::instance();
    if (!sys || !sys->isInitialized() || emIsNil(sys->globals()))
        return false;
    emInterpScope counted;
    // A new system, or the same one started again (new globals), holds none of our names.
    if (sys != _sys || _madeFor.expired() || sys->globals().u.obj != _globalsAt)
        makeNames(sys);
    if (!keptEntriesHold() && !lookUp()) {
        noteWaiting();
        return true;
    }
    _waitLogged = false;
    emContext* c = sys->takeCallContext();
    bool failed = false;
    sys->callMethodWithContext(c, _keptFunction, _keptModule, 0, nullptr, emNil(), failed);
    sys->giveCallContext(c);
    return true;
}

// ---- the protocol -----------------------------------------------------------------------------

std::unique_ptr<AVATCMain> AVATCMain::fromRequest(const std::vector<std::string>& fields, bool fromCommand)
{
    // The first field is not read here; the five after it are the values shown in the usage text.
    if (fields.size() != 6) {
        KS_LOG(KS_IO, KS_ALERT,
               "Usage: --atcsim=[no-]pedals,input0_config,input1_config,output0_config,output1_config,file.emb");
        return nullptr;
    }
    // Only the exact text "no-pedals" sets this to true; any other text leaves the pedals in use.
    avSetBool("/input/atcsim/ignore-pedal-controls", fields[1] == "no-pedals");
    auto made = std::make_unique<AVATCMain>(KSPath(fields[2]), KSPath(fields[3]), KSPath(fields[4]), KSPath(fields[5]));
    // Has to be set before open(), where loadConfiguration() uses it to decide whether the paths
    // need validating.
    made->setFromCommand(fromCommand);
    return made;
}

AVATCMain::AVATCMain(KSPath input0, KSPath input1, KSPath output0, KSPath output1)
    : _inputConfig{std::move(input0), std::move(input1)}, _outputConfig{std::move(output0), std::move(output1)}
{
    set_rate_hz(30);
    set_name("atcsim");
}

AVATCMain::~AVATCMain() = default;

// Merely skips a path that is null or not a file, leaving the node as it stands. A path from a
// command must pass validation for reading, and the validated path is the one read. A read error
// is logged and does not stop open().
void AVATCMain::loadConfiguration(const KSPath& name, const std::string& node)
{
    if (name.isNull() || !name.isFile())
        return;
    KSPath file = name;
    if (_fromCommand) {
        file = avValidatePath(name, false);
        if (file.isNull()) {
            KS_LOG(KS_IO, KS_ALERT, "atcsim: reading '" << name.utf8Str() << "' is not allowed; the configuration in "
                                                        << node << " stays as it is");
            return;
        }
    }
    try {
        readProperties(file, avGetNode(node, true));
        KS_LOG(KS_IO, KS_INFO, "atcsim: read " << file.utf8Str() << " into " << node);
    } catch (const ks_exception& e) {
        KS_LOG(KS_IO, KS_ALERT, "atcsim: cannot read " << file.utf8Str() << ": " << e.getFormattedMessage());
    }
}

bool AVATCMain::open()
{
    if (enabled()) {
        KS_LOG(KS_IO, KS_ALERT, "This shouldn't happen, but the channel is already in use, ignoring");
        return false;
    }
    KS_LOG(KS_IO, KS_ALERT, "Initializing ATC hardware, please wait ...");
    // A device that is already present is kept, so the driver root property is read only when one
    // has to be made.
    if (!_device) {
        std::string root = avGetString("/input/atcsim/driver-root", AVATCDriverFiles::kDefaultRoot);
        if (root.empty())
            root = AVATCDriverFiles::kDefaultRoot;
        _device = std::make_unique<AVATCDriverFiles>(root);
    }
    std::string error;
    // Nothing has been built yet at this point, so a failure leaves the sides untouched and
    // process() idle.
    if (!_device->open(error)) {
        KS_LOG(KS_IO, KS_ALERT, error << "; the ATC boards are not used");
        return false;
    }
    _devicesOpen = true;
    for (int board = 0; board < 2; ++board) {
        if (_inputConfig[board].isNull())
            continue;
        // The configuration must be in the tree before the side opens, because the input side
        // reads its entries then. Board 1, for example, is loaded into "/input/atc-board[1]".
        loadConfiguration(_inputConfig[board], "/input/atc-board[" + std::to_string(board) + "]");
        _input[board] = std::make_unique<AVATCInput>(board, _inputConfig[board]);
        _input[board]->open();
    }
    for (int board = 0; board < 2; ++board) {
        if (_outputConfig[board].isNull())
            continue;
        loadConfiguration(_outputConfig[board], "/output/atc-board[" + std::to_string(board) + "]");
        _output[board] = std::make_unique<AVATCOutput>(board, _outputConfig[board]);
        _output[board]->open();
    }
    set_rate_hz(30);
    set_enabled(true);
    KS_LOG(KS_IO, KS_ALERT, "Done initializing ATC hardware.");
    return true;
}

// Gives back the driver's count unchanged: anything but 1 is logged, while process() takes any
// positive count as held.
int AVATCMain::atcLock(int board)
{
    const int n = _device->lock(board);
    if (n != 1)
        KS_LOG(KS_IO, KS_DEBUG, "Lock failed");
    return n;
}

int AVATCMain::atcRelease(int board)
{
    const int n = _device->release(board);
    if (n != 1)
        KS_LOG(KS_IO, KS_DEBUG, "Release failed");
    return n;
}

bool AVATCMain::process()
{
    if (!_devicesOpen)
        return true;
    // Both locks are taken before any work and kept until the outputs are written. If board 0
    // locks and board 1 gives 0, board 1 is skipped in both passes and not released, while the
    // hook still runs.
    bool held[2] = {false, false};
    for (int board = 0; board < 2; ++board)
        if (_input[board] || _output[board])
            held[board] = atcLock(board) > 0;
    for (int board = 0; board < 2; ++board)
        if (_input[board] && held[board]) {
            _input[board]->readImages(*_device);
            _input[board]->process();
        }
    _hook.run();
    for (int board = 0; board < 2; ++board)
        if (_output[board] && held[board]) {
            _output[board]->process();
            _output[board]->writeImages(*_device);
        }
    for (int board = 0; board < 2; ++board)
        if (held[board])
            atcRelease(board);
    return true;
}

bool AVATCMain::close()
{
    std::printf("AVATCMain::close()\n");
    std::fflush(stdout);
    for (auto& side : _input)
        if (side)
            side->close();
    for (auto& side : _output)
        if (side)
            side->close();
    if (_devicesOpen) {
        // Cleared before the device is closed, so even if that fails process() does nothing more
        // and a second close() leaves the device alone.
        _devicesOpen = false;
        std::string error;
        if (!_device->close(error)) {
            KS_LOG(KS_IO, KS_ALERT, error << "; the ATC boards are no longer used");
            set_enabled(false);
        }
    }
    return true;
}

// Makes the existing sides take up the current property tree; the configuration files are not read
// again and the device stays as it is.
void AVATCMain::reinit()
{
    for (auto& side : _input)
        if (side)
            side->configure();
    for (auto& side : _output)
        if (side)
            side->configure();
}
