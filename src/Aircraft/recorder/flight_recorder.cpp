/*
 * Turns a configuration tree into typed signal lists, packs the values of those signals into one
 * byte record per frame, and starts the way back from frames into the property tree. Applying a
 * configuration comes first: it resolves the paths and fixes the order and size that capture and
 * restore both rely on. Capture writes the values in list order, drains the multiplayer queue and
 * then updates the statistics. Restore passes small references of one or two frames to the inline
 * code in the header, which calls back here for frames that carry packets. Frame serials and
 * statistics totals are shared by all recorders in the process.
 */
#include "src/Aircraft/recorder/flight_recorder.hpp"

#include "src/Main/globals.hpp"
#include "src/MultiPlayer/multiplaymgr.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

AVReplayDataStats g_stats;
KSPropertyNode_ptr g_statNodes[4];
// Raised before use, so the first serial is 1 and 0 stays free to mean that no frame has been
// handed on.
uint64_t g_nextSerial = 0;

constexpr const char* kTypeNames[AVFlightRecorder::kTypeCount] = {"double", "float", "int", "int16", "int8", "bool"};
// Bytes per value in record order. Bools have no entry because they are packed eight to a byte and
// sized separately.
constexpr int kTypeBytes[AVFlightRecorder::kTypeCount - 1] = {8, 4, 4, 2, 1};
constexpr const char* kKindNames[] = {"discrete", "linear", "angular-rad", "angular-deg"};

// Null while there is no global state, so callers test the result before they use the tree.
KSPropertyNode* root() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

// The most copies a "%i" signal may ask for (a tape's configuration names its own count).
constexpr int kMaxSignalCount = 4096;

// Callers name T explicitly, because its size fixes how far the cursor moves and so the record
// layout. Copying bytes puts no alignment demand on the cursor.
template <typename T>
void put(uint8_t*& cursor, T value)
{
    std::memcpy(cursor, &value, sizeof value);
    cursor += sizeof value;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Plain "angular" means radians. An unknown word is logged and treated as linear, so the signal
// keeps its place in the record.
int interpolationKind(const std::string& text, const std::string& path)
{
    if (text == "discrete")
        return kDiscrete;
    if (text == "angular" || text == "angular-rad")
        return kAngularRad;
    if (text == "angular-deg")
        return kAngularDeg;
    if (text != "linear")
        KS_LOG(KS_SYSTEMS, KS_ALERT,
               "FlightRecorder: Unsupported interpolation type '" << text << "' of signal '" << path << "'");
    return kLinear;
}

} // namespace

// ---- Frames and their statistics -------------------------------------------------------------

void AVRecordBytes::resize(size_t size)
{
    // Growing past the capacity moves the record, so a data pointer or AVRecordRef taken earlier
    // no longer refers to it. Shrinking keeps the capacity, which lets a recycled frame be
    // refilled without allocating.
    if (size > _capacity) {
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        // The copy must come before _own is replaced, since _data may point into the buffer that
        // _own is about to free.
        if (_size > 0)
            std::memcpy(bytes.get(), _data, _size);
        _own = std::move(bytes);
        _data = _own.get();
        _capacity = size;
    }
    // Also needed when the capacity suffices: bytes past the old size may hold leftovers of a
    // longer record or of the piece's earlier use.
    if (size > _size)
        std::memset(_data + _size, 0, size - _size);
    _size = size;
}

void AVRecordBytes::usePiece(uint8_t* piece, size_t capacity)
{
    _own.reset();
    _data = piece;
    // A null piece gets capacity 0, so the next resize to a non-zero size allocates bytes of its
    // own instead of writing through null.
    _capacity = piece ? capacity : 0;
    _size = 0;
}

AVReplayFrame::AVReplayFrame() : serial(++g_nextSerial) { ++g_stats.frames; }

AVReplayFrame::~AVReplayFrame()
{
    // Takes back exactly what this frame last added, not what it holds now, so the totals balance
    // even if its contents changed since. The published nodes follow at the next updateStatistics
    // of some frame.
    g_stats.recordBytes -= countedRecordBytes;
    g_stats.messageBytes -= countedMessageBytes;
    g_stats.messages -= countedMessages;
    --g_stats.frames;
}

void AVReplayFrame::updateStatistics()
{
    uint64_t messageBytes = 0;
    for (const auto& message : multiplayerMessages)
        messageBytes += message ? message->size() : 0;
    // The totals are unsigned and the differences may wrap, which still gives the right sum: a
    // record going from 100 to 60 bytes adds 2^64 - 40, the same as subtracting 40.
    g_stats.recordBytes += record.size() - countedRecordBytes;
    g_stats.messageBytes += messageBytes - countedMessageBytes;
    g_stats.messages += multiplayerMessages.size() - countedMessages;
    countedRecordBytes = record.size();
    countedMessageBytes = messageBytes;
    countedMessages = multiplayerMessages.size();

    // The nodes are looked up once and then held. Only the first is tested, so the four must be
    // set and released together. Without a tree the totals above are already up to date and only
    // publishing is skipped.
    if (!g_statNodes[0]) {
        KSPropertyNode* top = root();
        if (!top)
            return;
        const char* paths[4] = {"/sim/replay/datastats_num", "/sim/replay/datastats_bytes_raw_data",
                                "/sim/replay/datastats_bytes_multiplayer_messages",
                                "/sim/replay/datastats_num_multiplayer_messages"};
        for (int i = 0; i < 4; ++i)
            g_statNodes[i] = top->getNode(paths[i], true);
    }
    g_statNodes[0]->setLongValue(int64_t(g_stats.frames));
    g_statNodes[1]->setLongValue(int64_t(g_stats.recordBytes));
    g_statNodes[2]->setLongValue(int64_t(g_stats.messageBytes));
    g_statNodes[3]->setLongValue(int64_t(g_stats.messages));
}

void AVReplayFrame::releaseStatisticsNodes()
{
    for (auto& node : g_statNodes)
        node.reset();
}

const AVReplayDataStats& avReplayDataStats() { return g_stats; }

double interpolateSignal(int kind, double ratio, double last, double next)
{
    return avBlendSignal(kind, ratio, last, next);
}

// ---- Configuration ---------------------------------------------------------------------------

const char* AVFlightRecorder::typeName(int type) { return type >= 0 && type < kTypeCount ? kTypeNames[type] : ""; }

AVFlightRecorder::AVFlightRecorder(const std::string& selector) : _selector(selector)
{
    if (KSPropertyNode* top = root()) {
        _recorderNode = top->getNode("/sim/flight-recorder", true);
        _multiplayerSwitch = top->getNode("/sim/replay/multiplayer", true);
    }
}

// No frame has serial 0, so the next frame with packets hands them on even if it was the last one
// restored.
void AVFlightRecorder::forgetLastRestored() { s_lastRestoredSerial = 0; }

AVMultiplayMgr* AVFlightRecorder::multiplayer() const
{
    // Looked up on use: the manager may come and go with a reset, and a recorder without
    // one simply carries no packets.
    return theGlobalState ? dynamic_cast<AVMultiplayMgr*>(theGlobalState->getSubsystem("mp")) : nullptr;
}

void AVFlightRecorder::selectConfiguration()
{
    _config.reset();
    _usingDefault = false;
    if (!_recorderNode) {
        applyConfiguration(nullptr);
        return;
    }
    // A missing selector child counts as index 0. A negative index, or one without a "config"
    // node, leads to the default file.
    const int n = _recorderNode->getIntValue(_selector, 0);
    KS_LOG(KS_SYSTEMS, KS_INFO, "FlightRecorder: Recorder configuration #" << n);
    KSPropertyNode* config = n >= 0 ? _recorderNode->getChild("config", n, false) : nullptr;
    if (!config)
        config = loadDefaultConfiguration();
    applyConfiguration(config);
}

KSPropertyNode* AVFlightRecorder::loadDefaultConfiguration()
{
    KS_LOG(KS_SYSTEMS, KS_INFO, "FlightRecorder: No custom configuration. Loading generic default recorder.");
    _usingDefault = true;
    const std::string file = _recorderNode->getStringValue("default-config", "");
    if (file.empty()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "FlightRecorder: No default flight recorder specified! Check defaults.xml!");
        return nullptr;
    }
    const KSPath path = theGlobalState->resolveAircraftPath(file);
    if (path.isNull() || !path.exists()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "FlightRecorder: Cannot find file '" << file << "'.");
        return nullptr;
    }
    // The file is read into config[0] of the live tree, so a later selection of index 0 finds that
    // node and does not come back here.
    KSPropertyNode* config = _recorderNode->getChild("config", 0, true);
    try {
        readProperties(path, config);
    } catch (const ks_exception& e) {
        KS_LOG(KS_SYSTEMS, KS_ALERT,
               "FlightRecorder: Error reading file '" << file << ": " << e.getFormattedMessage());
        return nullptr;
    }
    return config;
}

void AVFlightRecorder::applyConfiguration(KSPropertyNode* config, bool fromTape)
{
    _fromTape = fromTape;
    // All types are emptied before any list is built, because isRecorded searches every list and
    // would take signals of the previous configuration for duplicates.
    for (auto& list : _signals)
        list.clear();
    for (auto& list : _held)
        list.clear();
    for (auto& list : _kinds)
        list.clear();
    _recordSize = 0;
    _config = config;
    if (config) {
        const std::string name = config->getStringValue("name", "aircraft-specific flight recorder");
        KS_LOG(KS_SYSTEMS, KS_INFO, "FlightRecorder: Using custom recorder configuration: " << name);
        if (_recorderNode)
            _recorderNode->setStringValue("active-config-name", name);
        for (int type = 0; type < kTypeCount; ++type)
            buildSignalList(type, config);
    } else {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "FlightRecorder: Configuration is invalid. Flight recorder disabled.");
    }
    // The lists are complete from here on. The bare pointers in _held stay valid only because the
    // matching Signal entries own the nodes, so both must be rebuilt together.
    _allWritable = true;
    for (int type = 0; type < kTypeCount; ++type) {
        for (const Signal& signal : _signals[type]) {
            _held[type].push_back(signal.node.get());
            if (type < kInt)
                _kinds[type].push_back(uint8_t(signal.interpolation));
            _allWritable = _allWritable && signal.writable;
        }
    }
    _hasWholeSignals = false;
    for (int type = kInt; type < kTypeCount; ++type)
        _hasWholeSignals = _hasWholeSignals || !_signals[type].empty();
    // Two doubles, three floats and nine bools give 8 + 16 + 12 + 2 = 38 bytes, the nine bools
    // rounding up to two bytes. With no signals the size is still 8, so a frame's record is not
    // empty and restoreRecords still gets as far as its packets.
    _recordSize = 8;
    for (int type = 0; type < kBool; ++type)
        _recordSize += kTypeBytes[type] * int(_signals[type].size());
    _recordSize += (int(_signals[kBool].size()) + 7) / 8;
    if (_recorderNode)
        _recorderNode->setIntValue("record-size", _recordSize);
    KS_LOG(KS_SYSTEMS, KS_INFO, "FlightRecorder: record size is " << _recordSize << " bytes");
}

void AVFlightRecorder::buildSignalList(int type, KSPropertyNode* config)
{
    _signals[type].clear();
    collectSignals(type, config, "", 1);
    KS_LOG(KS_SYSTEMS, KS_DEBUG,
           "FlightRecorder: " << _signals[type].size() << " signals of type " << kTypeNames[type]);
}

// Walks the whole group tree once per type and keeps only the signals of that type. A group's own
// signals come before those of its nested groups, and this order is the record order within the
// type, so changing it changes the layout.
void AVFlightRecorder::collectSignals(int type, KSPropertyNode* group, const std::string& inheritedPrefix,
                                      int inheritedCount)
{
    int count = group->getIntValue("count", inheritedCount);
    if (count < 0 || count > kMaxSignalCount) {
        KS_LOG(KS_SYSTEMS, KS_ALERT,
               "FlightRecorder: signal count " << count << " is outside 0.." << kMaxSignalCount << "; group ignored.");
        count = 0;
    }
    // A group's own prefix replaces the inherited one and is not appended to it: "/gear" nested
    // inside "/engines" gives "/gear/".
    std::string prefix = trimmed(group->getStringValue("prefix", inheritedPrefix.c_str()));
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';

    KSPropertyNode* top = root();
    // Stops at the first missing index, so signals must be numbered from 0 without gaps.
    for (int i = 0;; ++i) {
        KSPropertyNode* signal = group->getChild("signal", i, false);
        if (!signal)
            break;
        if (std::string(signal->getStringValue("type", "float")) != kTypeNames[type])
            continue;
        const std::string property = signal->getStringValue("property", "");
        if (property.empty() || !top)
            continue;
        const std::string path = prefix + property;
        std::vector<std::string> paths;
        // Only the first "%i" is replaced. With a count of 2, "engine[%i]/rpm" becomes
        // "engine[0]/rpm" and "engine[1]/rpm"; with a count of 0 it yields no signal.
        if (const auto at = path.find("%i"); at != std::string::npos) {
            for (int k = 0; k < count; ++k)
                paths.push_back(path.substr(0, at) + std::to_string(k) + path.substr(at + 2));
        } else {
            paths.push_back(path);
        }
        for (const std::string& one : paths) {
            KSPropertyNode* node = nullptr;
            try {
                node = top->getNode(one, false);
                if (!node) {
                    if (!_usingDefault)
                        KS_LOG(KS_SYSTEMS, KS_INFO, "FlightRecorder: Recording non-existent property '" << one << "'.");
                    // The node is created so that the signal has a place in the record even if the
                    // property only gets its value later.
                    node = top->getNode(one, true);
                }
            } catch (const std::string& why) {
                // A configuration (a tape's too) may name paths the tree refuses: it throws
                // its message.
                KS_LOG(KS_SYSTEMS, KS_ALERT, "FlightRecorder: bad property path '" << one << "': " << why);
                continue;
            }
            if (!node)
                continue;
            const int kind = interpolationKind(signal->getStringValue("interpolation", "linear"), one);
            // Compares nodes across all types, so a property listed both as double and as float is
            // recorded once, as double, since that pass runs first.
            if (isRecorded(node)) {
                KS_LOG(KS_SYSTEMS, KS_ALERT,
                       "FlightRecorder: Property '" << one
                                                    << "' specified multiple times. Check flight recorder configuration.");
                continue;
            }
            // The signal is still added to the list when it may not be written: its bytes are in
            // the tape's records, and leaving it out would shift every value behind it.
            const bool writable = !(_fromTape && node->getAttribute(KSPropertyNode::PROTECTED));
            if (!writable)
                KS_LOG(KS_SYSTEMS, KS_WARN,
                       "FlightRecorder: Tape signal for protected property '" << one << "' is not replayed.");
            _signals[type].push_back({node, kind, writable});
        }
    }
    for (int i = 0;; ++i) {
        KSPropertyNode* nested = group->getChild("signals", i, false);
        if (!nested)
            break;
        collectSignals(type, nested, prefix, count);
    }
}

bool AVFlightRecorder::isRecorded(const KSPropertyNode* node) const
{
    for (const auto& list : _signals)
        for (const Signal& signal : list)
            if (signal.node.get() == node)
                return true;
    return false;
}

// Writes one entry per resolved node with its full path, so prefixes, counts and "%i" are already
// expanded. Entries go out in type and list order, which lets the result rebuild the same layout.
void AVFlightRecorder::describeConfiguration(KSPropertyNode* target) const
{
    target->setStringValue("name", _recorderNode ? _recorderNode->getStringValue("active-config-name", "") : "");
    KSPropertyNode* signals = target->getNode("signals", true);
    int total = 0;
    for (int type = 0; type < kTypeCount; ++type) {
        for (const Signal& signal : _signals[type]) {
            int next = 0;
            // New entries go after the highest existing index, so signals already present in the
            // target are kept.
            for (const auto& child : signals->getChildren("signal"))
                next = std::max(next, child->getIndex() + 1);
            KSPropertyNode* entry = signals->getChild("signal", next, true);
            entry->setStringValue("type", kTypeNames[type]);
            const int kind = signal.interpolation >= 0 && signal.interpolation <= 3 ? signal.interpolation : kLinear;
            entry->setStringValue("interpolation", kKindNames[kind]);
            entry->setStringValue("property", signal.node->getPath(false));
        }
        KS_LOG(KS_SYSTEMS, KS_DEBUG,
               "FlightRecorder: Have " << _signals[type].size() << " signals of type " << kTypeNames[type]);
        target->setIntValue(kTypeNames[type], int(_signals[type].size()));
        total += int(_signals[type].size());
    }
    target->setIntValue("recorder/record-size", _recordSize);
    target->setIntValue("recorder/signal-count", total);
}

// ---- Capture and restore ---------------------------------------------------------------------

std::unique_ptr<AVReplayFrame> AVFlightRecorder::captureFrame(double time, std::unique_ptr<AVReplayFrame> frame)
{
    if (!frame) {
        frame.reset(new (std::nothrow) AVReplayFrame);
        if (!frame)
            return nullptr;
    }
    frame->time = time;
    frame->serial = ++g_nextSerial;
    frame->record.resize(size_t(_recordSize));

    // Each value as its node's getter gives it. A float signal's node is most often a
    // double (a restore writes doubles back), rounded here without the general conversion.
    uint8_t* cursor = frame->record.data();
    for (const KSPropertyNode* node : _held[kDouble])
        put<double>(cursor, node->getDoubleValue());
    for (const KSPropertyNode* node : _held[kFloat])
        put<float>(cursor, keelson::floatOf(node));
    for (const KSPropertyNode* node : _held[kInt])
        put<int32_t>(cursor, int32_t(node->getIntValue()));
    // Values wrap to the width of their type: 70000 is stored as 4464 in an int16, and 200 as -56
    // in an int8. A restore writes back the wrapped value.
    for (const KSPropertyNode* node : _held[kInt16])
        put<int16_t>(cursor, int16_t(uint16_t(node->getIntValue())));
    for (const KSPropertyNode* node : _held[kInt8])
        put<int8_t>(cursor, int8_t(uint8_t(node->getIntValue())));
    const std::vector<KSPropertyNode*>& bools = _held[kBool];
    const size_t boolBytes = (bools.size() + 7) / 8;
    // A recycled record still holds the bits of its last capture and the loop only sets bits, so
    // they are cleared first. Bool number 10 lands in byte 1 as bit 2.
    std::memset(cursor, 0, boolBytes);
    for (size_t i = 0; i < bools.size(); ++i)
        if (bools[i]->getBoolValue())
            cursor[i / 8] |= uint8_t(1u << (i % 8));

    // The manager's recording queue is emptied every frame, kept or not.
    frame->multiplayerMessages.clear();
    const bool keep = _multiplayerSwitch && _multiplayerSwitch->getBoolValue();
    if (AVMultiplayMgr* mp = multiplayer())
        while (AVMultiplayMgr::Message message = mp->popRecordedMessage())
            if (keep)
                frame->multiplayerMessages.push_back(std::move(message));

    // Must follow both the record and the packets, as it measures what the frame holds now.
    frame->updateStatistics();
    return frame;
}

// Without a previous frame the values of next are written unblended, and the 0.0 passed as its
// time is not used.
void AVFlightRecorder::restoreFrame(double time, const AVReplayFrame* next, const AVReplayFrame* last)
{
    if (!next)
        return;
    const AVRecordRef nextRef = next->ref();
    const AVReplayFrame* packets = nextRef.hasMessages ? next : nullptr;
    if (last) {
        const AVRecordRef lastRef = last->ref();
        restoreRecords(time, next->time, nextRef, last->time, &lastRef, packets);
    } else {
        restoreRecords(time, next->time, nextRef, 0.0, nullptr, packets);
    }
}

void AVFlightRecorder::handOnPackets(const AVReplayFrame& frame)
{
    if (frame.serial == s_lastRestoredSerial)
        return;
    // Noted before the packets are looked at or a manager is found, so a frame met while there is
    // no manager is not sent later if playback is still on it.
    s_lastRestoredSerial = frame.serial;
    if (frame.multiplayerMessages.empty())
        return;
    if (AVMultiplayMgr* mp = multiplayer())
        for (const auto& message : frame.multiplayerMessages)
            mp->pushReplayMessage(message);
}
