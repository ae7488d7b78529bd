#pragma once
// The voice radio ("avcom", added to the sound group): pilots on one frequency talk to each
// other through a voice-radio server over IAX2. For the frequency of the selected comm radio
// it finds the nearest airport with a station on it, dials a number made of the airport's
// ident and the frequency, and keeps the call in line with the radio: dropped and placed
// again when the frequency changes, dropped out of the station's range (line of sight,
// bounded per station type) and when no radio or frequency is selected. A few frequencies
// (the echo test, guard, air-to-air ...) need no station and no range.
//
// Push-to-talk ("/controls/radios/comm-ptt") switches from listening (speaker on, microphone
// off) to talking, and publishes the transmit frequency and power for multiplayer. What the
// call carries plays through the "sound" subsystem at the listener; what is said comes from
// the OpenAL capture device chosen by "/sim/avcom/device-input" (device 0 is the speaker
// alone, 1 and up the capture devices), captured only while push-to-talk is held.
//
// Settings under "/sim/avcom": `server` ("host[:port]"; empty: the radio stays idle and says
// so once, no server is built in), `enabled`, `register/enabled`, `register/username` and
// `register/password` (never logged, never saved with the user's settings), the levels and
// devices. The call number uses the upper-cased ident, letters and digits only.
//
// Time: calls are checked every 300 ms of update time; the echo test's pauses are timers of
// the same clock, so nothing here sleeps.
//
// Threads: the subsystem and every client operation run on the main thread. The client's
// processing thread delivers its events to onKitEvent; text from a call reaches
// "/sim/messages/atc" through a locked queue that update() empties (at most 512 bytes a
// message, control characters dropped).

#include "keelson/io/iax2_client.hpp"
#include "keelson/math/geod.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/sound/voice_capture.hpp"
#include "keelson/sound/voice_codec.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/blocking_queue.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AVCom : public KSSubsystem, public KSPropertyChangeListener
{
public:
    static constexpr double kCheckSeconds = 0.3;
    static constexpr size_t kMaxTextBytes = 512;

    AVCom();
    ~AVCom() override;

    static const char* staticSubsystemClassId() { return "avcom"; }

    void bind() override;
    void unbind() override {}
    void init() override;
    void postinit() override;
    void shutdown() override;
    void update(double dt) override;
    void valueChanged(KSPropertyNode* node) override;

    void setupCommFrequency(int channel = -1);
    void refreshCall();
    /// The ident of the airport whose station is on the frequency (sets the station's
    /// position and ranges); "ZZZZ" for the special frequencies; empty when none.
    std::string stationIdent(double mhz);
    bool withinRange(double mhz) const;
    /// "user:password@server/number"; empty for an empty ident or one with characters other
    /// than letters and digits.
    std::string dialString(double mhz, const std::string& ident) const;
    /// The call number alone: 1, the four ident characters and the frequency in kHz.
    static std::string callNumber(double mhz, const std::string& ident);
    void setEchoTest(bool on);
    float commVolumeLevel() const;
    /// The client's events (its processing thread).
    int onKitEvent(const KSIAX2Client::Event& event);

    /// Whole kHz of a frequency in MHz: 10 × floor(MHz × 100 + 0.25).
    static int khz(double mhz);
    static bool isSpecialFrequency(double mhz);
    /// Printable ASCII of at most kMaxTextBytes; the rest dropped.
    static std::string cleanText(const std::string& text);

    bool enabled() const { return _enabled; }
    bool initialised() const { return _initialised; }
    int callLine() const { return _callLine; }
    double commFrequency() const { return _commFrequency; }
    double callFrequency() const { return _callFrequency; }
    double maximumRange() const { return _maxRange; }
    double minimumRange() const { return _minRange; }
    KSIAX2Client* kit() { return _kit.get(); }
    KSVoiceChannel* audio() { return _audio.get(); }

private:
    std::string safeCall(const std::string& dial) const;
    void listenTo(KSPropertyNode* node);
    void stopListening(KSPropertyNode* node);
    void dumpCall(const std::string& why);

    KSPropertyNode_ptr _ptt, _selected, _frequency, _commVolume, _test, _messages, _server, _enabledNode, _version,
        _micBoost, _callsign, _register, _username, _password, _micLevel, _silence, _speakerLevel, _deviceIn,
        _deviceOut, _showMessages, _txFrequency, _txPower;

    double _maxRange = 100.0;
    double _minRange = 20.0;
    double _commFrequency = 0.0;
    double _callFrequency = 0.0;
    bool _registerAccount = false;
    bool _enabled = false;
    bool _initialised = false;
    bool _idleReported = false;
    int _registrationId = -1;
    int _callLine = -1;
    int _listenerGuard = 0;
    std::string _serverText, _user, _pass;
    double _clock = 0.0;           // seconds of update time
    double _lastCheck = 0.0;
    double _echoCallAt = -1.0;     // when the echo test's call is due
    double _echoEndAt = -1.0;      // when the radio takes over again after the echo test
    KSGeod _stationPos;

    /// The call's sound device: what the calls say goes to the sound manager (the client's
    /// thread hands the decoded pieces over here, and update() queues them on a stream of the
    /// manager); what is said comes from the microphone while push-to-talk is held.
    class Speaker : public KSVoiceDevice
    {
    public:
        bool capture(int16_t* frame) override { return microphone && microphone->capture(frame); }
        void play(const int16_t* samples, size_t count) override { pieces.push({samples, samples + count}); }
        KSLockedQueue<std::vector<int16_t>> pieces;
        KSOpenALCapture* microphone = nullptr;
    };
    void playReceived();
    void openMicrophone();

    std::unique_ptr<KSIAX2Client> _kit;
    KSOpenALCapture _microphone;
    std::vector<std::string> _captureDevices;
    Speaker _device;
    int _stream = -1;  // the sound manager's stream of the calls' audio
    std::unique_ptr<KSVoiceChannel> _audio;
    KSLockedQueue<std::string> _texts;
};
