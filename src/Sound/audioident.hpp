#pragma once
// The repeating Morse ident of one receiver: its sample lives in the sound manager's
// "avionics" group (which sounds at the listener) under the receiver's sound name and is
// played again every interval, measured from one start to the next (an ident longer than the
// interval is cut off and restarted). A DME repeats every 40 s at 1350 Hz, a VOR and a
// localizer every 10 s at 1020 Hz. A zero interval plays the ident once.
//
// The owner calls setIdent() and update() every frame. Setting the same ident again only
// changes its volume; an empty ident mutes the loaded one, which keeps repeating silently.
// Without a "sound" subsystem at init() the object stays inert.
//
// Threads: main thread only.

#include "keelson/sound/sample_group.hpp"

#include <string>

class AudioIdent
{
public:
    AudioIdent(const std::string& fx_name, double interval_secs, int frequency_hz);
    virtual ~AudioIdent();

    /// Finds the sound manager's "avionics" group; without one the ident stays inert.
    void init();
    void setVolume(float volume);
    void setIdent(const std::string& ident, float volume);
    void update(double dt);

    const std::string& ident() const { return _ident; }
    bool running() const { return _running; }
    double time_left() const { return _timer; }
    KSSampleGroup* group() const { return _sgr.get(); }

protected:
    void stopAudio();
    void startAudio();

private:
    KSSampleGroup_ptr _sgr;
    std::string _fx_name;
    int _frequency;
    std::string _ident;
    double _timer = 0.0;
    double _interval;
    bool _running = false;
};

class DMEAudioIdent : public AudioIdent
{
public:
    explicit DMEAudioIdent(const std::string& fx_name) : AudioIdent(fx_name, 40, 1350) {}
};

class VORAudioIdent : public AudioIdent
{
public:
    explicit VORAudioIdent(const std::string& fx_name) : AudioIdent(fx_name, 10, 1020) {}
};

class LOCAudioIdent : public AudioIdent
{
public:
    explicit LOCAudioIdent(const std::string& fx_name) : AudioIdent(fx_name, 10, 1020) {}
};
