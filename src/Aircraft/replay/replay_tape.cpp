// Replay tapes: the recorded buffers, the recorder configuration that lays out their
// records, the meta data and the replay messages in one gzip container file.
//
// Tapes are user data. A tape is written to a temporary file beside its final name and
// renamed into place, never over an existing tape; a tape is read whole into buffers of its
// own and only a tape that reads completely replaces the current recording. Tape names are
// plain file names inside the tape folder, and every path passes the file whitelist.

#include "src/Aircraft/replay/replay.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/whitelist.hpp"
#include "src/MultiPlayer/mp_messages.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/container_file.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>

namespace {

// Both the container writer and the container reader are opened with this text, so saving and
// loading have to go on sharing one constant.
constexpr const char* kTapeHeader = "Aerovane Flight Recorder Tape";
constexpr const char* kExtension = ".avtape";
// These numbers are stored in the tape as container types and compared on loading, so renumbering
// them would make existing tapes unreadable.
enum ContainerType : int { kHeader = 0, kMeta = 1, kProperties = 2, kRawData = 3 };
// No multiplayer packet is longer than this, and no frame carries more packets.
constexpr uint64_t kMaxMessageLength = 64 * 1024;
// Both limits are tested while loading, before memory is taken for the packets, so a damaged count
// or length ends the load instead of asking for a huge allocation. The limits themselves still
// pass: a packet of exactly 65536 bytes is accepted.
constexpr uint64_t kMaxMessagesPerFrame = 4096;

// Needs theGlobalState to be set; loadTapeFromOption, which may be called without it, tests for it
// before any code here gets this far.
KSPropertyNode* root() { return theGlobalState->getPropRoot(); }

void say(const std::string& text) { root()->setStringValue("/sim/messages/copilot", text); }

// A tape name is one file name: no folder part and no way out of the tape folder.
bool plainName(const std::string& name)
{
    // The test for two dots covers the whole name, so "a..b" is refused as well as "..". saveTape
    // applies it to the name it builds, because the aircraft name inside comes from a property and
    // may hold a slash.
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// readContainer hands over its buffer as a raw pointer that is released with free(), so a
// unique_ptr with the default delete would be the wrong match.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The property-list text of a container (without its terminating zero) into `node`.
bool parseContainer(const char* data, size_t size, KSPropertyNode* node, const KSPath& path)
{
    try {
        // The stored size counts the terminating zero, so a container of 120 bytes holds 119
        // characters of text. The test for 0 keeps the unsigned subtraction from wrapping round to
        // a huge length.
        readProperties(data, int(size > 0 ? size - 1 : 0), node);
        return true;
    } catch (const ks_exception& e) {
        // A parser exception ends here and becomes a plain false, so the loading code has one way
        // to fail and can still return to its caller in the normal manner.
        KS_LOG(KS_SYSTEMS, KS_ALERT,
               "Error reading flight recorder tape: " << path << ", XML parser message:" << e.getFormattedMessage());
        return false;
    }
}

bool readBytes(std::istream& in, void* to, size_t n)
{
    // Success is judged by the number of bytes received, so a tape that ends in the middle of a
    // value counts as a failed read. A request for 0 bytes succeeds, which lets empty packets
    // through.
    in.read(static_cast<char*>(to), std::streamsize(n));
    return size_t(in.gcount()) == n;
}

} // namespace

/// The "--load-tape" option's entry: the running replay subsystem loads the tape.
static bool loadTapeFromOption(KSPropertyNode* arguments)
{
    // The subsystem is looked up at each call, so the installed function holds no pointer to a
    // replay object that may be gone. With no globals, or no AVReplay under that name, the option
    // reports failure.
    auto* replay = theGlobalState ? dynamic_cast<AVReplay*>(theGlobalState->getSubsystem("replay")) : nullptr;
    return replay && replay->loadTape(arguments);
}

void AVReplay::installTapeLoader() { avTapeLoader() = loadTapeFromOption; }

KSPath AVReplay::tapeDirectory() const
{
    const std::string configured = root()->getStringValue("/sim/replay/tape-directory", "");
    if (!configured.empty()) {
        const KSPath folder = KSPath::fromUtf8(configured);
        // The whitelist is asked about a file inside the folder, with the extension that tapes
        // have; the probe is just a path and is not created. The property is read on each call, so
        // a changed folder counts from the next save or load.
        if (!avValidatePath(folder / "probe.avtape", true).isNull())
            return folder;
        KS_LOG(KS_SYSTEMS, KS_ALERT,
               "ReplaySystem: tape directory " << folder << " is not writable by the simulator; using the default");
    }
    return theGlobalState->getHomeDir() / "Export/Tapes";
}

// ---- Saving ----------------------------------------------------------------------------------

bool AVReplay::saveTape(const KSPropertyNode* arg)
{
    KSPropertyNode_ptr meta = new KSPropertyNode;
    KSPropertyNode* m = meta->getNode("meta", true);
    const std::string aircraft = root()->getStringValue("/sim/aircraft", "unknown");
    m->setStringValue("aircraft-type", aircraft);
    m->setStringValue("aircraft-description", root()->getStringValue("/sim/description", ""));
    m->setStringValue("aircraft-fdm", root()->getStringValue("/sim/flight-model", ""));
    m->setStringValue("closest-airport-id", root()->getStringValue("/sim/airport/closest-airport-id", ""));
    const std::string version = root()->getStringValue("/sim/aircraft-version", "");
    m->setStringValue("aircraft-version", version.empty() ? "(undefined)" : version);
    const double duration = endTime() - startTime();
    m->setDoubleValue("tape-duration", duration);
    m->setStringValue("tape-duration-str", formatReplayTime(duration, false));
    if (const KSPropertyNode* v = root()->getNode("/sim/version"))
        copyProperties(v, m->getNode("version", true));
    if (arg)
        if (const KSPropertyNode* userData = arg->getNode("user-data"))
            copyProperties(userData, m->getNode("user-data", true));
    // Written even when false: the loader copies the meta data over a preview node that it does
    // not empty first, then reads this flag from there. Without a value on the tape, the flag of
    // an earlier tape would decide how the frames are read.
    m->setBoolValue("multiplayer", root()->getBoolValue("/sim/replay/multiplayer", false));
    // The messages go beside the "meta" node, not into it, so the loader can copy the meta data
    // for a preview without them and take them over once the frames have been read.
    if (const KSPropertyNode* messages = root()->getNode("/sim/replay/messages"))
        copyProperties(messages, meta->getNode("messages", true));

    // Stays false through each refusal below, so those branches need only log their reason.
    bool ok = false;
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The stamp has a resolution of one second, so a second save of the same aircraft within that
    // second gets the same name and is refused by the exists() test. If the local time cannot be
    // had, the zero stamp is used, and then one such tape per aircraft fits in the folder.
    const std::string name = aircraft + "-" +
                             (localtime_r(&now, &local) && std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local)
                                  ? stamp
                                  : "00000000-000000");
    const KSPath folder = tapeDirectory();
    const KSPath path = folder / (name + kExtension);
    if (!plainName(name)) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Error, the aircraft name '" << aircraft << "' cannot name a tape file.");
    } else if (path.exists()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Error, flight recorder tape file with same name already exists.");
    } else if (avValidatePath(path, true).isNull()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Error, the simulator may not write the tape file " << path << ".");
    } else {
        // The folder is created only after the name, the existing file and the whitelist have been
        // checked, so a refused save leaves no new folder behind.
        keelson::Dir(folder).create();
        ok = writeTapeFile(path, meta.get());
    }
    say(ok ? "Flight recorder tape saved successfully!" : "Failed to save tape! See log output.");
    return ok;
}

bool AVReplay::writeTapeFile(const KSPath& path, KSPropertyNode* meta)
{
    // Written under a temporary name and renamed into place: a tape on disk is whole or absent.
    const KSPath temporary = KSPath::fromUtf8(path.utf8Str() + ".partial");
    bool ok;
    {
        // The inner block ends the writer's life before the file is renamed or removed below.
        keelson::gzContainerWriter out(temporary, kTapeHeader);
        if (!out.good()) {
            KS_LOG(KS_SYSTEMS, KS_ALERT, "Cannot open file" << temporary);
            return false;
        }
        ok = out.writeContainer(kMeta, meta);
        int recordSize = _recorder->recordSize();
        const bool multiplayer = meta->getBoolValue("meta/multiplayer", false);
        if (ok) {
            KSPropertyNode_ptr config = new KSPropertyNode;
            _recorder->describeConfiguration(config.get());
            ok = out.writeContainer(kProperties, config.get());
            // The record size comes from the same configuration that goes onto the tape, because
            // the loader rebuilds its recorder from that and compares the sizes. The recorder's
            // own value is the fallback when the description has none.
            recordSize = config->getIntValue("recorder/record-size", recordSize);
            KS_LOG(KS_SYSTEMS, KS_DEBUG,
                   "Total signal count: " << config->getIntValue("recorder/signal-count") << ", record size: " << recordSize);
        }
        // All three buffers are written as the same container type with nothing to tell them
        // apart, so their order is part of the format: readTapeInto reads high, medium, low as
        // well. After a failure the remaining ones are skipped.
        for (const Buffer* buffer : {&_high, &_medium, &_low})
            ok = ok && writeFrames(out, *buffer, recordSize, multiplayer);
        // Compressed output may still be buffered at this point, so a full disk can show up as
        // late as the close. That is why the stream is tested after it.
        out.close();
        ok = ok && !out.fail();
    }
    // saveTape has already looked for this name, but a file may have appeared while the frames
    // were being written, so it is tested again just before the rename.
    if (ok && path.exists()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Error, flight recorder tape file with same name already exists.");
        ok = false;
    }
    // The rename works on a copy, so `temporary` still names the partial file for the removal
    // below if it fails.
    if (ok && !KSPath(temporary).rename(path)) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Failed to save replay data. Cannot rename " << temporary << " to " << path);
        ok = false;
    }
    if (!ok)
        KSPath(temporary).remove();
    return ok;
}

bool AVReplay::writeFrames(keelson::gzContainerWriter& out, const Buffer& buffer, int recordSize, bool multiplayer)
{
    // The size in the header counts the record bytes alone, without the times and packets that are
    // written between them. With 100 frames of 400 bytes it says 40000, though 100 times of 8
    // bytes follow too; the loader gets its frame count back as 40000 / 400 = 100. Adding the
    // other bytes here would break that division.
    if (!out.writeContainerHeader(kRawData, size_t(recordSize) * buffer.size())) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Failed to save replay data. Cannot write data container. Disk full?");
        return false;
    }
    size_t written = 0;
    for (size_t i = 0; i < buffer.size() && out.good(); ++i) {
        const AVReplayFrame& frame = *buffer[i];
        // Times, counts and lengths are copied as they lie in memory, so their byte order and
        // width are those of the machine that saves the tape.
        out.write(reinterpret_cast<const char*>(&frame.time), sizeof frame.time);
        // Every record has the recorder's size on a tape, whatever the frame held.
        const size_t held = std::min(frame.record.size(), size_t(recordSize));
        // A longer record is cut to the tape's size and a shorter one filled up with zeros: with a
        // size of 400, a record of 396 bytes gets 4 zero bytes. The loader has no length per
        // record and relies on this.
        out.write(reinterpret_cast<const char*>(frame.record.data()), std::streamsize(held));
        for (size_t pad = held; pad < size_t(recordSize); ++pad)
            out.put('\0');
        if (multiplayer) {
            const uint64_t count = frame.multiplayerMessages.size();
            out.write(reinterpret_cast<const char*>(&count), sizeof count);
            for (const auto& message : frame.multiplayerMessages) {
                // An empty pointer is written as length 0, which keeps the packet count true. It
                // comes back from the tape as an empty packet, not as an empty pointer.
                const uint64_t length = message ? message->size() : 0;
                out.write(reinterpret_cast<const char*>(&length), sizeof length);
                if (length)
                    out.write(reinterpret_cast<const char*>(message->data()), std::streamsize(length));
            }
        }
        // A frame counts only if the stream is still good after its last byte, so a write error
        // leaves `written` short of the buffer's size and the save fails.
        if (out.good())
            ++written;
    }
    if (written != buffer.size()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT,
               "Failed to save replay data. Expected to write " << buffer.size() << " records, but wrote " << written);
        return false;
    }
    KS_LOG(KS_SYSTEMS, KS_DEBUG, "Saved " << written << " records of size " << recordSize);
    return out.good();
}

// ---- Loading ---------------------------------------------------------------------------------

bool AVReplay::loadTape(const KSPropertyNode* arg)
{
    const std::string tape = arg ? arg->getStringValue("tape", "") : "";
    const bool preview = arg && arg->getBoolValue("preview", false);
    const bool sameAircraft = arg && arg->getBoolValue("same-aircraft", false);
    const KSPath folder = tapeDirectory();
    // Without arguments the tape name is empty too, so such a call refreshes the list for all
    // aircraft. A preview without a name has nothing to show and succeeds without touching the
    // list.
    if (tape.empty())
        return preview ? true : fillTapeList(sameAircraft, folder);

    // A tape is named inside the tape folder; an absolute path (as the start-up option may
    // give) is taken as it stands but must still pass the whitelist.
    KSPath path;
    const KSPath given = KSPath::fromUtf8(tape);
    if (plainName(tape)) {
        // The extension is 7 characters long, so a name must be longer than that to count as
        // complete: "flight" becomes "flight.avtape", "flight.avtape" stays as it is, and a bare
        // ".avtape" gets the extension added.
        path = folder / (tape.size() > 7 && tape.ends_with(kExtension) ? tape : tape + kExtension);
    } else if (given.isAbsolute() && tape.find("..") == std::string::npos) {
        // An existing file is taken under the exact path given, whatever its extension; otherwise
        // the extension is added if it is not there yet.
        path = given.exists() || tape.ends_with(kExtension) ? given : KSPath::fromUtf8(tape + kExtension);
    } else {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Cannot load tape '" << tape << "': a tape is named by its file name only.");
        if (!preview)
            say("Failed to load tape. See log output.");
        return false;
    }
    if (avValidatePath(path, false).isNull()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Cannot load tape " << path << ": the simulator may not read it.");
        if (!preview)
            say("Failed to load tape. See log output.");
        return false;
    }
    KS_LOG(KS_SYSTEMS, KS_DEBUG, "Checking flight recorder file " << path << ", preview: " << (preview ? 1 : 0));
    // A full load fills the preview node as well, since readTapeInto takes the multiplayer flag
    // from it.
    return readTapeFile(path, preview, root()->getNode("/sim/gui/dialogs/flightrecorder/preview", true));
}

bool AVReplay::readTapeFile(const KSPath& path, bool preview, KSPropertyNode* target)
{
    bool ok = readTapeInto(path, preview, target);
    if (!preview) {
        if (ok) {
            say("Flight recorder tape loaded successfully!");
            // Must come after readTapeInto has put the new buffers in place, because start() takes
            // the first and last times from them. If the simulator was recording, `true` sets the
            // replay time to the tape's first frame instead of -1.0, the value that makes play()
            // work out the starting point itself.
            start(true);
        } else {
            say("Failed to load tape. See log output.");
        }
    }
    return ok;
}

bool AVReplay::readTapeInto(const KSPath& path, bool preview, KSPropertyNode* target)
{
    keelson::gzContainerReader in(path, kTapeHeader);
    if (!in.good()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Cannot open file " << path);
        return false;
    }
    const std::string notATape = "File not recognized. This is not a valid Aerovane flight recorder tape: ";

    int type = 0;
    size_t size = 0;
    char* raw = nullptr;
    if (!in.readContainer(&type, &raw, &size) || size == 0) {
        // The buffer has no owner yet at this point, so it is freed by hand; free() accepts the
        // null that `raw` started with.
        std::free(raw);
        KS_LOG(KS_SYSTEMS, KS_ALERT, notATape << path << ". Invalid meta data.");
        return false;
    }
    std::unique_ptr<char, FreeDeleter> metaText(raw);
    if (type != kMeta) {
        KS_LOG(KS_SYSTEMS, KS_DEBUG, "Invalid header. Container type " << type);
        KS_LOG(KS_SYSTEMS, KS_ALERT, notATape << path);
        return false;
    }
    KSPropertyNode_ptr meta = new KSPropertyNode;
    if (!parseContainer(metaText.get(), size, meta.get(), path))
        return false;
    // This happens before the frames are looked at, so a tape that is refused further down has
    // already changed the preview node.
    if (const KSPropertyNode* m = meta->getNode("meta"))
        copyProperties(m, target);
    if (preview)
        return true;

    KS_LOG(KS_SYSTEMS, KS_DEBUG, "Loading flight recorder data...");
    // `raw` still points to the text that metaText owns. Without the reset, a read that fails
    // without setting it would lead to the same memory being freed twice.
    raw = nullptr;
    if (!in.readContainer(&type, &raw, &size) || size == 0) {
        std::free(raw);
        KS_LOG(KS_SYSTEMS, KS_ALERT, notATape << path << ". Invalid configuration container.");
        return false;
    }
    std::unique_ptr<char, FreeDeleter> configText(raw);
    if (type != kProperties) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, notATape << path << ". Unexpected container type, expected \"properties\".");
        return false;
    }
    KSPropertyNode_ptr config = new KSPropertyNode;
    if (!parseContainer(configText.get(), size, config.get(), path))
        return false;

    // The tape is read into a recorder and buffers of its own; the current recording is
    // replaced only by a tape that reads completely.
    auto recorder = std::make_unique<AVFlightRecorder>("replay-config");
    recorder->applyConfiguration(config.get(), true);
    const int stored = config->getIntValue("recorder/record-size", 0);
    bool ok = true;
    // The recorder works out its record size from the tape's configuration. If that differs from
    // the size at saving, signals would be read from the wrong places in each record. There is no
    // return here, because the configuration has to be put back further down; a tape without a
    // stored size skips the test.
    if (stored != 0 && recorder->recordSize() != stored) {
        KS_LOG(KS_SYSTEMS, KS_ALERT,
               "Error: Data inconsistency. Flight recorder tape has record size " << recorder->recordSize()
                                                                                  << ", expected size was " << stored << ".");
        ok = false;
    }
    const bool multiplayer = target->getBoolValue("multiplayer", false);
    AVRecordBlocks blocks;  // declared first: outlives the buffers whose records it holds
    Buffer high, medium, low;
    for (Buffer* buffer : {&high, &medium, &low})
        ok = ok && readFrames(in, *buffer, blocks, recorder->recordSize(), multiplayer);
    in.close();
    if (!ok) {
        // Put back what the rejected tape's recorder wrote about the active configuration.
        _recorder->applyConfiguration(_recorder->configuration());
        return false;
    }

    // The old frames, those in the recycler included, have their records in _blocks, so they must
    // go before _blocks is replaced. This also removes the old messages, so the tape's own must be
    // copied in afterwards.
    clearBuffers();
    _recorder = std::move(recorder);
    _blocks = std::move(blocks);
    _high = std::move(high);
    _medium = std::move(medium);
    _low = std::move(low);
    // Needs the new recorder in place, since the spare frames are cut to its record size, and the
    // new rings, which get their room for all frames here.
    fillRecycler();
    if (const KSPropertyNode* messages = meta->getNode("messages"))
        copyProperties(messages, root()->getNode("/sim/replay/messages", true));
    // Recording after the replay goes on from the tape's end, which keeps the frame times rising.
    // The sample marks move along: after a tape that ends at 600 s, with an interval of 0.5 s, the
    // next medium sample is due at 600.5 s and not at the first step.
    _clock = _lastMediumSample = _lastLowSample = endTime();
    return true;
}

bool AVReplay::readFrames(keelson::gzContainerReader& in, Buffer& buffer, AVRecordBlocks& blocks, int recordSize,
                          bool multiplayer)
{
    int type = 0;
    size_t size = 0;
    if (!in.readContainerHeader(&type, &size)) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Failed to load replay data. Missing data container.");
        return false;
    }
    if (type != kRawData) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Failed to load replay data. Expected data container, got " << type);
        return false;
    }
    const size_t count = size / size_t(recordSize);
    KS_LOG(KS_SYSTEMS, KS_DEBUG,
           "Loading replay data. Container size is " << size << ", record size " << recordSize
                                                     << ", expected record count " << count << ".");
    size_t read = 0;
    bool broken = false;
    while (read < count && !broken) {
        auto frame = std::make_unique<AVReplayFrame>();
        frame->record.usePiece(blocks.take(size_t(recordSize)), size_t(recordSize));
        // Sets the length that the read below asks for; it equals the piece just taken from the
        // blocks.
        frame->record.resize(size_t(recordSize));
        broken = !readBytes(in, &frame->time, sizeof frame->time) || !readBytes(in, frame->record.data(), frame->record.size());
        if (!broken && multiplayer) {
            uint64_t messages = 0;
            broken = !readBytes(in, &messages, sizeof messages) || messages > kMaxMessagesPerFrame;
            for (uint64_t i = 0; i < messages && !broken; ++i) {
                uint64_t length = 0;
                broken = !readBytes(in, &length, sizeof length) || length > kMaxMessageLength;
                if (broken)
                    break;
                auto message = std::make_shared<std::vector<uint8_t>>(size_t(length));
                broken = !readBytes(in, message->data(), message->size());
                if (!broken)
                    frame->multiplayerMessages.push_back(std::move(message));
            }
        }
        // Frames are in time order on every tape written here; one out of order is damage.
        if (!broken && !buffer.empty() && !(frame->time >= buffer.back()->time))
            broken = true;
        // A broken frame is not added and ends the loop, so `read` stays below `count` and the
        // load fails. The order test before this also catches a time that is not a number, since
        // it compares false with everything; equal times pass.
        if (!broken) {
            buffer.push_back(std::move(frame));
            ++read;
        }
    }
    // A buffer that was empty when saved has count 0 and ends up here at once, so a short
    // recording without low-resolution frames still loads.
    if (read == count) {
        KS_LOG(KS_SYSTEMS, KS_DEBUG, "Loaded " << count << " records of size " << recordSize);
        return true;
    }
    if (in.eof())
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Unexpected end of file.");
    KS_LOG(KS_SYSTEMS, KS_ALERT, "Failed to load replay data. Expected " << count << " records, but got " << read);
    return false;
}

bool AVReplay::fillTapeList(bool sameAircraft, const KSPath& folder)
{
    std::string prefix = root()->getStringValue("/sim/aircraft", "unknown");
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    KSPropertyNode* list = root()->getNode("/sim/replay/tape-list", true);
    list->removeChildren("tape");
    int index = 0;
    for (const KSPath& file : keelson::Dir(folder).children(keelson::Dir::FilterFiles, "*.avtape")) {
        std::string name = file.file();
        // The name is listed without its extension; loadTape adds it again when the name is handed
        // back.
        name.resize(name.size() - std::string(kExtension).size());
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        // Upper and lower case are ignored and the start of the name is enough, so with aircraft
        // "c172" a tape of "C172P" is listed too. The index moves on only for listed tapes, which
        // leaves no gaps between the children.
        if (!sameAircraft || upper.starts_with(prefix))
            list->getChild("tape", index++, true)->setStringValue(name);
    }
    return true;
}
