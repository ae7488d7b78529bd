/*
 * Keeps one IAX2 voice call matched to the selected comm radio, driven by property changes and a
 * periodic check. bind() finds the nodes and fills in defaults, init() copies the settings and
 * postinit() starts the client, so they must run in that order; valueChanged() repeats the last
 * two when the radio is switched on again. Listeners record the tuned frequency in _commFrequency,
 * and refreshCall() compares it with _callFrequency and _callLine to decide whether to hang up or
 * dial. Received audio and text wait in locked queues until update() empties them.
 */
#include "src/Network/avcom.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/sound/sound_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

KSSubsystemMgr::Registrant<AVCom> registrant(KSSubsystemMgr::GENERAL);

// Entries have the form khz() returns, a multiple of 10, so one such as 123455 could never match.
// 121.5 MHz gives 121500 and is found.
constexpr int kSpecialKhz[] = {910000, 911000, 700000, 123450, 122750, 121500, 123500};
constexpr double kFeetPerMetre = 1.0 / 0.3048;

// Type NONE marks a node that was never given a value, so bind() can fill in a default without
// overwriting an existing setting.
bool unset(const KSPropertyNode* node) { return node->getType() == KSPropertyNode::NONE; }

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void av_link_network_avcom() {}

AVCom::AVCom() = default;

AVCom::~AVCom()
{
    // The client goes first, since its callbacks point into this object. The loop also covers
    // _frequency and _commVolume, whose listeners setupCommFrequency() added; nodes still null
    // because bind() never ran are passed over.
    shutdown();
    for (KSPropertyNode* node : {_deviceOut.get(), _deviceIn.get(), _speakerLevel.get(), _silence.get(),
                                 _micBoost.get(), _micLevel.get(), _enabledNode.get(), _ptt.get(), _selected.get(),
                                 _test.get(), _frequency.get(), _commVolume.get()})
        stopListening(node);
}

// Rounds down to a 10 kHz step; the 0.25 keeps a product that floating point left just under a
// step from falling to the one below. 118.3 gives floor(11830.25) × 10 = 118300, and 118.275 gives
// floor(11827.75) × 10 = 118270.
int AVCom::khz(double mhz) { return 10 * int(std::floor(mhz * 100 + 0.25)); }

bool AVCom::isSpecialFrequency(double mhz)
{
    const int k = khz(mhz);
    return std::find(std::begin(kSpecialKhz), std::end(kSpecialKhz), k) != std::end(kSpecialKhz);
}

std::string AVCom::cleanText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // The limit counts kept bytes only: 600 letters become 512, while ten tabs followed by
        // five letters leave all five.
        if (out.size() >= kMaxTextBytes)
            break;
        // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so such a character
        // disappears whole.
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
            out += c;
    }
    return out;
}

void AVCom::listenTo(KSPropertyNode* node)
{
    if (node)
        node->addChangeListener(this);
}

void AVCom::stopListening(KSPropertyNode* node)
{
    if (node)
        node->removeChangeListener(this);
}

void AVCom::bind()
{
    // Missing nodes are created, so these pointers can be used without a test once bind() has run.
    // _frequency and _commVolume depend on the selected radio and are looked up in
    // setupCommFrequency().
    auto node = [](const char* path) { return KSPropertyNode_ptr(avGetNode(path, true)); };
    _ptt = node("/controls/radios/comm-ptt");
    _selected = node("/controls/radios/comm-radio-selected");
    _test = node("/sim/avcom/test");
    _messages = node("/sim/messages/atc");
    _server = node("/sim/avcom/server");
    _enabledNode = node("/sim/avcom/enabled");
    _version = node("/sim/version/aerovane");
    _micBoost = node("/sim/avcom/mic-boost");
    _callsign = node("/sim/multiplay/callsign");
    _register = node("/sim/avcom/register/enabled");
    _username = node("/sim/avcom/register/username");
    _password = node("/sim/avcom/register/password");
    _micLevel = node("/sim/avcom/mic-level");
    _silence = node("/sim/avcom/silence-threshold");
    _speakerLevel = node("/sim/avcom/speaker-level");
    _deviceIn = node("/sim/avcom/device-input");
    _deviceOut = node("/sim/avcom/device-output");
    _showMessages = node("/sim/avcom/show-messages");
    _txFrequency = node("/sim/multiplay/comm-transmit-frequency-hz");
    _txPower = node("/sim/multiplay/comm-transmit-power-norm");

    if (unset(_test.get()))
        _test->setBoolValue(false);
    if (unset(_server.get()))
        _server->setStringValue("");  // no public server is built in
    if (unset(_enabledNode.get()))
        _enabledNode->setBoolValue(true);
    if (unset(_micBoost.get()))
        _micBoost->setIntValue(1);
    if (unset(_register.get()))
        _register->setBoolValue(false);
    if (unset(_micLevel.get()))
        _micLevel->setFloatValue(1.0f);
    if (unset(_silence.get()))
        _silence->setFloatValue(-35.0f);
    if (unset(_speakerLevel.get()))
        _speakerLevel->setFloatValue(1.0f);
    if (unset(_showMessages.get()))
        _showMessages->setBoolValue(false);
    // The account is the user's own: it is never saved with the other settings.
    for (KSPropertyNode* secret : {_username.get(), _password.get()}) {
        secret->setAttribute(KSPropertyNode::ARCHIVE, false);
        secret->setAttribute(KSPropertyNode::USERARCHIVE, false);
    }

    // Listening begins after the defaults are written, so those writes do not reach
    // valueChanged(). The server and account nodes get no listener: a change to them counts from
    // the next init().
    for (KSPropertyNode* n : {_deviceOut.get(), _deviceIn.get(), _speakerLevel.get(), _silence.get(), _micBoost.get(),
                              _micLevel.get(), _enabledNode.get(), _ptt.get(), _selected.get(), _test.get()})
        listenTo(n);
}

void AVCom::init()
{
    // Copies settings and opens nothing. With _commFrequency back at 0, refreshCall() places no
    // call until setupCommFrequency() has read the radio again.
    _enabled = _enabledNode && _enabledNode->getBoolValue();
    _serverText = _server ? _server->getStringValue() : "";
    _registerAccount = _register && _register->getBoolValue();
    _user = _username ? _username->getStringValue() : "";
    _pass = _password ? _password->getStringValue() : "";
    _maxRange = 100.0;
    _minRange = 20.0;
    _commFrequency = 0.0;
}

void AVCom::postinit()
{
    // The _initialised test keeps a second run from replacing a client that is already working.
    if (!_enabled || _initialised)
        return;
    // In this idle state _enabled stays true while _kit and _audio stay null, so code that tests
    // _enabled alone must also check _audio or _initialised before using them.
    if (_serverText.empty()) {
        if (!_idleReported)
            KS_LOG(KS_IO, KS_INFO, "AVCom: no voice-radio server set in /sim/avcom/server: the radio stays idle");
        _idleReported = true;
        return;
    }
    _kit = std::make_unique<KSIAX2Client>();
    if (_kit->initialize(4) != 0) {
        KS_LOG(KS_IO, KS_ALERT, "AVCom: cannot initialize iaxclient");
        _kit.reset();
        // valueChanged() acts only on a difference from _enabled, so clearing it here lets the
        // user try again by switching the property off and on.
        _enabled = false;
        return;
    }
    KSSpeexEncoder::Settings speex;  // quality 5, variable bit rate, complexity 3
    _audio = std::make_unique<KSVoiceChannel>(&_device, speex);
    _audio->setFilters(KSVoiceChannel::NOISE_SUPPRESSION | KSVoiceChannel::AUTOMATIC_GAIN);
    _audio->setSilenceThreshold(_silence->getFloatValue());
    _audio->setMicBoost(_micBoost->getIntValue() != 0);

    // The callbacks are in place before the processing thread starts, as it may use them at once.
    // The media callbacks hold a bare pointer to the voice channel, so _audio must outlive the
    // client.
    _kit->setEventCallback([this](const KSIAX2Client::Event& e) { return onKitEvent(e); });
    KSVoiceChannel* audio = _audio.get();
    _kit->setMediaSource([audio](int, uint32_t format, std::string& payload) { return audio->nextPayload(format, payload); });
    _kit->setMediaSink([audio](int, uint32_t format, const std::string& payload) { audio->playPayload(format, payload); });
    _kit->setCallerId(_callsign->getStringValue(), std::string("VANESIM-") + _version->getStringValue());
    _kit->setFormats(KSVoiceChannel::FORMAT_SPEEX, KSVoiceChannel::FORMAT_SPEEX | KSVoiceChannel::FORMAT_ULAW);
    _kit->startProcessingThread();
    _initialised = true;

    if (_registerAccount) {
        _registrationId = _kit->registerAccount(_user, _pass, _serverText);
        if (_registrationId == -1) {
            KS_LOG(KS_IO, KS_ALERT, "AVCom: cannot register iaxclient");
            return;
        }
    }

    // Device 0 is the sound manager's output; the capture devices follow, the first of them
    // the default microphone.
    std::vector<KSVoiceDevice::Info> devices = {{0, "default", KSVoiceDevice::OUTPUT | KSVoiceDevice::DEFAULT_OUTPUT}};
    // Capture device i gets id i + 1, which openMicrophone() maps back. With two microphones the
    // ids are 0 for the output and 1 and 2 for the microphones.
    _captureDevices = KSOpenALCapture::devices();
    for (size_t i = 0; i < _captureDevices.size(); ++i)
        devices.push_back({int(i + 1), _captureDevices[i],
                           KSVoiceDevice::INPUT | (i == 0 ? int(KSVoiceDevice::DEFAULT_INPUT) : 0)});
    KSPropertyNode* avcom = avGetNode("/sim/avcom", true);
    ++_listenerGuard;  // the microphone opens once, below
    for (size_t i = 0; i < devices.size(); ++i) {
        KSPropertyNode* entry = avcom->getChild("device", int(i), true);
        entry->setIntValue("id", devices[i].id);
        entry->setStringValue("name", devices[i].name);
        entry->setBoolValue("available-input", devices[i].caps & KSVoiceDevice::INPUT);
        entry->setBoolValue("available-output", devices[i].caps & KSVoiceDevice::OUTPUT);
        if (devices[i].caps & KSVoiceDevice::DEFAULT_INPUT)
            _deviceIn->setIntValue(devices[i].id);
        if (devices[i].caps & KSVoiceDevice::DEFAULT_OUTPUT)
            _deviceOut->setIntValue(devices[i].id);
    }
    --_listenerGuard;
    _device.microphone = &_microphone;
    openMicrophone();

    // The radio starts out listening, with the microphone muted. setupCommFrequency() must come
    // before refreshCall(), which would otherwise see frequency 0 and dial nothing.
    _audio->setInputLevel(0.0f);
    _audio->setOutputLevel(commVolumeLevel());
    setupCommFrequency();
    refreshCall();
}

void AVCom::shutdown()
{
    // Events are detached and the client ended before _audio is released below, because the media
    // callbacks point to it. Each resource is tested first, so a second run, as when the
    // destructor follows a switch-off, finds nothing left to release.
    if (_kit) {
        _kit->setEventCallback({});
        if (_registrationId != -1)
            _kit->unregisterAccount(_registrationId);
        _kit->shutdown();
        _kit.reset();
    }
    _microphone.close();
    _audio.reset();
    if (_stream >= 0) {
        if (auto* sound = theGlobalState ? dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound")) : nullptr)
            sound->close_stream(_stream);
        _stream = -1;
    }
    while (!_device.pieces.empty())
        _device.pieces.pop();
    // Restoring the starting values lets a later postinit() pass its _initialised test, and leaves
    // no echo timer to fire without a client.
    _registrationId = -1;
    _callLine = -1;
    _callFrequency = 0.0;
    _initialised = false;
    _echoCallAt = _echoEndAt = -1.0;
}

void AVCom::update(double dt)
{
    // The clock only moves forward. When dt is 0 the timers stand still, but texts and audio are
    // still delivered.
    if (dt > 0)
        _clock += dt;

    // Messages of the server reach the property tree here, on the main thread.
    while (!_texts.empty()) {
        // Texts are popped even when messages are hidden, so old ones do not pile up and appear
        // once the setting is turned on.
        const std::string text = _texts.pop();
        if (_showMessages && _showMessages->getBoolValue() && _messages)
            _messages->setStringValue(text);
    }

    playReceived();

    // A negative time means that no timer is set; it is cleared before acting, so each timer fires
    // once. The echo call's line is not kept in _callLine, and setEchoTest(false) ends it through
    // dumpAllCalls().
    if (_initialised && _echoCallAt >= 0 && _clock >= _echoCallAt) {
        _echoCallAt = -1.0;
        const std::string dial = dialString(910.000, "ZZZZ");
        if (_kit->call(dial) == -1)
            KS_LOG(KS_IO, KS_DEBUG, "AVCom: cannot call " << safeCall(dial));
    }
    if (_initialised && _echoEndAt >= 0 && _clock >= _echoEndAt) {
        _echoEndAt = -1.0;
        _audio->setInputLevel(0.0f);
        _audio->setOutputLevel(commVolumeLevel());
        _callLine = -1;
        // From here the periodic check may dial again, and with _callLine at -1 it places a new
        // call for the tuned frequency.
        _enabled = true;
    }

    if (_enabled && _initialised && _clock - _lastCheck > kCheckSeconds) {
        _lastCheck = _clock;
        refreshCall();
    }
}

void AVCom::openMicrophone()
{
    _microphone.close();
    const int id = _deviceIn ? _deviceIn->getIntValue() : 0;
    // Id 2 opens _captureDevices[1]. Id 0, a negative id or one past the end of the list leaves
    // the microphone closed.
    if (id >= 1 && size_t(id) <= _captureDevices.size())
        _microphone.open(_captureDevices[size_t(id - 1)]);
}

void AVCom::playReceived()
{
    if (_device.pieces.empty())
        return;
    auto* sound = theGlobalState ? dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound")) : nullptr;
    while (!_device.pieces.empty()) {
        const std::vector<int16_t> piece = _device.pieces.pop();
        // Without a working sound device the pieces are still taken out and dropped, so the queue
        // does not grow and nothing plays late.
        if (!sound || !sound->has_device())
            continue;
        // A stream the manager closed (it was stopped) is opened again.
        if (!sound->has_stream(_stream))
            _stream = sound->open_stream(kVoiceRate);
        sound->queue_stream(_stream, piece.data(), piece.size());
    }
}

void AVCom::setupCommFrequency(int)
{
    // The argument is ignored and the selected-radio property decides. Selecting no radio hangs up
    // at once; any other change is only recorded here, and refreshCall() moves the call.
    const int n = _selected ? _selected->getIntValue() : 0;
    if (n < 1) {
        // _callLine is 0 or more only while the client exists, since shutdown() resets both, so
        // _kit needs no test.
        if (_callLine >= 0) {
            _kit->dumpCall(_callLine);
            KS_LOG(KS_IO, KS_INFO, "AVCom: disconnect as channel 0 " << _callLine);
            _callLine = -1;
        }
        _commFrequency = 0.0;
        return;
    }
    // The property counts radios from 1 and the nodes from 0, so 2 selects comm[1]. A missing
    // radio is not created.
    KSPropertyNode* radio = avGetNode("/instrumentation/comm", n - 1, false);
    if (radio) {
        KSPropertyNode* frequencies = radio->getChild("frequencies");
        stopListening(_commVolume.get());
        _commVolume = radio->getChild("volume");
        KSPropertyNode* selected = frequencies ? frequencies->getChild("selected-mhz") : nullptr;
        if (selected) {
            // This method runs on every push-to-talk press too, so the frequency listener moves
            // only when the node is a different one.
            if (selected != _frequency.get()) {
                stopListening(_frequency.get());
                _frequency = selected;
                listenTo(selected);
            }
            listenTo(_commVolume.get());
            _commFrequency = selected->getDoubleValue();
            return;
        }
    }
    KS_LOG(KS_IO, KS_INFO, "AVCom: setupCommFrequency node listener failed: channel " << n - 1);
    stopListening(_frequency.get());
    _frequency.reset();
    KS_LOG(KS_IO, KS_INFO, "AVCom: setupCommFrequency invalid channel " << n - 1);
    _commFrequency = 0.0;
}

std::string AVCom::stationIdent(double mhz)
{
    if (isSpecialFrequency(mhz))
        return "ZZZZ";
    const KSGeod here = theGlobalState->getAircraftPosition();
    // The second search is one 10 kHz step lower: 118.3 MHz tries 118300, then 118290.
    KSSharedPtr<CommStation> station = CommStation::findByFreq(khz(mhz), here, nullptr);
    if (!station)
        station = CommStation::findByFreq(khz(mhz) - 10, here, nullptr);
    if (!station)
        return {};
    switch (station->type()) {
    case AVPositioned::TOWER:
        _maxRange = 50.0;
        _minRange = 0.0;
        break;
    case AVPositioned::GROUND:
        _maxRange = 10.0;
        _minRange = 0.0;
        break;
    default:
        _maxRange = 100.0;
        _minRange = 20.0;
    }
    _stationPos = station->geod();
    KSSharedPtr<AVAirport> airport = station->airport();
    return airport ? airport->ident() : std::string();
}

bool AVCom::withinRange(double mhz) const
{
    if (isSpecialFrequency(mhz))
        return true;
    const KSGeod here = theGlobalState->getAircraftPosition();
    const double d = KSGeodesy::distanceNm(_stationPos, here);
    const double h = std::fabs(here.getElevationM() - _stationPos.getElevationM()) * kFeetPerMetre;
    // Height difference in feet gives the line of sight in nautical miles, held between the
    // station's limits. At 10000 ft it is 123, cut to 50 for a tower and 10 for a ground station;
    // at 100 ft it is 12.3, raised to 20 for the default type.
    const double range = std::max(std::min(1.23 * std::sqrt(h), _maxRange), _minRange);
    return !(d > range);
}

std::string AVCom::callNumber(double mhz, const std::string& ident)
{
    if (ident.empty())
        return {};
    std::string up;
    for (char c : ident) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return {};
        up += char(std::toupper(static_cast<unsigned char>(c)));
    }
    // Short idents are padded on the left with spaces, code 32, so that four characters can be
    // read below.
    if (up.size() < 4)
        up.insert(0, 4 - up.size(), ' ');
    char number[64];
    // Upper-case letters, digits and the space all have two-digit codes, which fixes the length at
    // 2 + 8 + 6 = 16. KSFO on 118.3 gives 01 75 83 70 79 118300, joined without spaces. Characters
    // after the fourth are not used. The frequency is rounded to 1 kHz here, not to the steps of
    // khz(), so 118.275 stays 118275.
    std::snprintf(number, sizeof number, "%02d%02d%02d%02d%02d%06d", 1, int(static_cast<signed char>(up[0])),
                  int(static_cast<signed char>(up[1])), int(static_cast<signed char>(up[2])),
                  int(static_cast<signed char>(up[3])), int(mhz * 1000 + 0.5));
    return std::string(number).substr(0, 16);
}

std::string AVCom::dialString(double mhz, const std::string& ident) const
{
    const std::string number = callNumber(mhz, ident);
    if (number.empty())
        return {};
    // The result holds the password, so log lines must pass it through safeCall().
    std::string dial = _user + ":" + _pass + "@" + _serverText + "/" + number;
    return dial.substr(0, 255);
}

// The call as it may be logged: without its password.
std::string AVCom::safeCall(const std::string& dial) const
{
    // Searching from the end finds the separator even when the password itself contains an '@'.
    const size_t at = dial.rfind('@');
    return at == std::string::npos ? std::string() : dial.substr(at + 1);
}

void AVCom::dumpCall(const std::string& why)
{
    // Callers make sure that _callLine is a live line. The log line comes before the reset so that
    // it shows the number hung up.
    _kit->dumpCall(_callLine);
    KS_LOG(KS_IO, KS_INFO, "AVCom: " << why << _callLine);
    _callLine = -1;
}

void AVCom::refreshCall()
{
    if (!_initialised)
        return;
    // This uses the position and ranges stationIdent() stored earlier. Zeroing _callFrequency
    // breaks the match tested below, so the call is hung up and a station is looked for again.
    if (_callFrequency > 0 && !withinRange(_callFrequency)) {
        KS_LOG(KS_IO, KS_WARN, "AVCom: call out of range of: " << _callFrequency);
        _callFrequency = 0.0;
    }
    if (_commFrequency < 1.0) {
        if (_callLine >= 0)
            dumpCall("disconnect as freq 0: current call ");
        return;
    }
    // A call the server ended is placed again.
    if (_callLine >= 0 && _kit->callState(_callLine) == KSIAX2Client::CALL_FREE)
        _callLine = -1;
    if (_callFrequency == _commFrequency && _callLine >= 0)
        return;
    if (_callLine >= 0)
        dumpCall("dump_call_number ");

    // stationIdent() must run before withinRange(), because it sets the position and ranges that
    // the test reads.
    const std::string dial = dialString(_commFrequency, stationIdent(_commFrequency));
    _lastCheck = _clock;
    if (!withinRange(_commFrequency))
        return;
    if (dial.empty()) {
        KS_LOG(KS_IO, KS_WARN, "AVCom: frequency " << _commFrequency << " does not map to valid IAX address");
        return;
    }
    _callLine = _kit->call(dial);
    if (_callLine == -1) {
        KS_LOG(KS_IO, KS_DEBUG, "AVCom: cannot call " << safeCall(dial));
    } else {
        KS_LOG(KS_IO, KS_DEBUG, "AVCom: call established " << safeCall(dial) << " Freq: " << _commFrequency);
        // Recorded only on success. After a failure _callLine is -1, so the next check dials
        // again.
        _callFrequency = _commFrequency;
    }
}

void AVCom::setEchoTest(bool on)
{
    if (!_initialised)
        return;
    if (on) {
        // Clearing _enabled holds off the periodic check and most listeners, so nothing retunes or
        // hangs up during the test.
        _enabled = false;
        _kit->dumpAllCalls();
        _callLine = -1;
        _callFrequency = 0.0;
        _audio->setInputLevel(1.0f);
        _audio->setOutputLevel(_speakerLevel->getFloatValue());
        if (!dialString(910.000, "ZZZZ").empty())
            _echoCallAt = _clock + 0.3;
        // Each direction cancels the other's timer, so quick switching leaves only the last
        // request pending.
        _echoEndAt = -1.0;
    } else {
        _kit->dumpAllCalls();
        _echoCallAt = -1.0;
        _echoEndAt = _clock + 0.3;
    }
}

float AVCom::commVolumeLevel() const
{
    // A missing node counts as 1. Speaker level 0.8 with radio volume 0.5 gives 0.4.
    float level = _speakerLevel ? _speakerLevel->getFloatValue() : 1.0f;
    if (_commVolume)
        level *= _commVolume->getFloatValue();
    return level;
}

int AVCom::onKitEvent(const KSIAX2Client::Event& event)
{
    // This runs on the client's thread, so it touches only the locked queue and leaves the
    // property tree to update().
    if (event.kind != KSIAX2Client::EVENT_TEXT)
        return 0;
    if (event.textKind == KSIAX2Client::TEXT_STATUS || event.textKind == KSIAX2Client::TEXT_CALL)
        _texts.push(cleanText(event.text));
    return 1;
}

void AVCom::valueChanged(KSPropertyNode* node)
{
    if (node == _enabledNode.get()) {
        const bool on = node->getBoolValue();
        if (on == _enabled)
            return;
        if (on) {
            init();
            postinit();
        } else {
            _enabled = false;
            shutdown();
        }
        return;
    }
    if (node == _commVolume.get() && _enabled) {
        // The speaker is muted while talking, and setting the level now would open it. The release
        // branch reads the new volume through commVolumeLevel().
        if (_ptt->getIntValue() != 0) {
            KS_LOG(KS_IO, KS_INFO, "AVCom: ignoring change comm volume as PTT pressed");
        } else if (_audio) {
            _audio->setInputLevel(0.0f);
            _audio->setOutputLevel(commVolumeLevel());
            KS_LOG(KS_IO, KS_INFO, "AVCom: change comm volume=" << _commVolume->getFloatValue());
        }
    }
    if (node == _selected.get() && _enabled) {
        setupCommFrequency();
        KS_LOG(KS_IO, KS_INFO, "AVCom: change comm frequency (selected node): set to " << _commFrequency);
    }
    if (node == _frequency.get() && _enabled) {
        setupCommFrequency();
        KS_LOG(KS_IO, KS_INFO, "AVCom: change comm frequency (property updated): set to " << _commFrequency);
    }
    if (node == _ptt.get() && _enabled) {
        if (_ptt->getIntValue() != 0) {
            // The radio is read again first, so the published frequency is the current one: 121.5
            // MHz goes out as 121500000 Hz.
            setupCommFrequency();
            if (_audio) {
                _audio->setOutputLevel(0.0f);
                _audio->setInputLevel(_micLevel->getFloatValue());
            }
            _microphone.start();
            _txFrequency->setDoubleValue(_commFrequency * 1000000);
            _txPower->setDoubleValue(1.0);
            KS_LOG(KS_IO, KS_INFO, "AVCom: PTT active: " << _commFrequency);
        } else {
            if (_audio) {
                _audio->setOutputLevel(commVolumeLevel());
                _audio->setInputLevel(0.0f);
            }
            _microphone.stop();
            KS_LOG(KS_IO, KS_INFO, "AVCom: PTT release: " << _commFrequency << " vol=" << commVolumeLevel());
            _txFrequency->setDoubleValue(0.0);
            _txPower->setDoubleValue(0.0);
        }
    }

    if (node == _test.get()) {
        setEchoTest(node->getBoolValue());
    } else if (node == _silence.get()) {
        // The limits apply to the value handed on, while the node keeps what was written: -80 acts
        // as -60.
        if (_initialised)
            _audio->setSilenceThreshold(std::clamp(node->getFloatValue(), -60.0f, 0.0f));
    } else if (node == _micBoost.get()) {
        if (_initialised)
            _audio->setMicBoost(std::clamp(node->getIntValue(), 0, 1) != 0);
    } else if (node == _deviceIn.get() || node == _deviceOut.get()) {
        // The output is always the sound manager's; the input chooses the microphone.
        if (_initialised && !_listenerGuard && node == _deviceIn.get())
            openMicrophone();
    } else if (!_listenerGuard) {
        // Writing the limited value back can call this method again for the same node; the guard
        // makes that inner call do nothing.
        ++_listenerGuard;
        if (node == _speakerLevel.get() && _enabled) {
            const float level = std::clamp(node->getFloatValue(), 0.0f, 1.0f);
            node->setFloatValue(level);
            if (_audio)
                _audio->setOutputLevel(level);
        } else if (node == _micLevel.get() && _enabled) {
            // The microphone level is only stored in its node and takes effect at the next
            // push-to-talk press.
            node->setFloatValue(std::clamp(node->getFloatValue(), 0.0f, 1.0f));
        }
        --_listenerGuard;
    }
}
