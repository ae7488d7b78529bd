#pragma once
// Fixed callouts of avionics units (ground-proximity warnings, traffic advisories) spoken
// from recorded word samples. A callout (Voice) is a list of elements, each a word sample or
// a pause of simulated time. The player plays one callout at a time, keeps at most one
// waiting behind it (a newer one replaces it), can repeat a callout, and scales them all by
// one volume and one pitch tied to the owner's "speaker/volume" and "speaker/pitch".
//
// Word samples live in the sound manager's "avionics" group under
// device name + "/" + word folder + word (one sample per word and player); their files are
// word folder + word + ".wav". A word whose file is missing, or whose sample could not be
// loaded, counts as ended at once, so a callout never stalls on it.
//
// The owner builds every callout once at start (newVoice, append, SilenceElement), then
// each frame calls update() and, from its mute condition, pause() or resume().
//
// Threads: main thread only.

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/sound/sample_group.hpp"
#include "keelson/sound/sound_sample.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AVVoicePlayer
{
public:
    using PropertiesHandler = keelson::TiedPropertyList;

    class Voice
    {
    public:
        class Element
        {
        public:
            explicit Element(bool silence) : silence(silence) {}
            virtual ~Element() = default;
            virtual void play(float) {}
            virtual void stop() {}
            virtual bool isPlaying() = 0;
            virtual void setVolume(float) {}

            const bool silence;
        };

        class SampleElement : public Element
        {
        public:
            SampleElement(KSSoundSample_ptr sample, float volume = 1.0f, std::string word = {});
            void play(float volume) override;
            void stop() override;
            bool isPlaying() override;
            void setVolume(float volume) override;
            /// The word this sample says.
            const std::string& word() const { return _word; }

        private:
            KSSoundSample_ptr _sample;
            float _volume;
            std::string _word;
        };

        /// A pause of `duration` seconds of simulated time.
        class SilenceElement : public Element
        {
        public:
            explicit SilenceElement(double duration) : Element(true), _duration(duration) {}
            void play(float) override;
            bool isPlaying() override;

        private:
            double _duration;
            double _start = 0.0;
        };

        explicit Voice(AVVoicePlayer* player) : _player(player) {}
        virtual ~Voice() = default;

        void append(std::unique_ptr<Element> element) { _elements.push_back(std::move(element)); }
        void play();
        void stop(bool now);
        void setVolume(float volume);
        void volumeChanged();
        void update();
        float effectiveVolume() const;

        Element* element = nullptr;  // the element playing, null when idle

    private:
        void startElement();
        AVVoicePlayer* _player;
        float _volume = 1.0f;
        std::vector<std::unique_ptr<Element>> _elements;
        size_t _position = 0;
    };

    class Speaker
    {
    public:
        Speaker(AVVoicePlayer* player, PropertiesHandler* properties) : _player(player), _properties(properties) {}
        void bind(KSPropertyNode* node);
        void applySettings();

        double getPitch() const { return _pitch; }
        void setPitch(double pitch);
        float getVolume() const { return _volume; }
        void setVolume(float volume);

    private:
        AVVoicePlayer* _player;
        PropertiesHandler* _properties;
        double _pitch = 1.0;
        float _volume = 1.0f;
        friend class AVVoicePlayer;
    };

    enum { PLAY_NOW = 1 << 0, PLAY_LOOPED = 1 << 1 };
    enum { STOP_NOW = 1 << 0 };

    AVVoicePlayer(PropertiesHandler* properties, const std::string& dev_name);
    virtual ~AVVoicePlayer();
    AVVoicePlayer(const AVVoicePlayer&) = delete;
    AVVoicePlayer& operator=(const AVVoicePlayer&) = delete;

    /// Reads "voice/file-prefix" (the default when absent). The prefix names a place below
    /// the aircraft or data folder: an absolute one, or one that climbs with "..", is refused
    /// with a warning and the default kept.
    void bind(KSPropertyNode* node, const char* default_dir_prefix);
    /// Whether a file prefix stays below the folders samples resolve in.
    static bool isAcceptablePrefix(const std::string& prefix);
    /// Takes the sound manager's "avionics" group; without a "sound" subsystem the player
    /// makes silent elements.
    void init();
    void pause();
    void resume();
    bool is_playing() const { return voice != nullptr; }

    void play(Voice* voice, unsigned int flags = 0);
    void stop(unsigned int flags = 0);
    void setVolume(float volume);
    void update();

    Voice* newVoice();
    void append(Voice* voice, const char* sample_name);
    /// The player's sample of a word, made and added to the group on first use; null
    /// without a group.
    KSSoundSample_ptr get_sample(const char* name);

    Voice* voice = nullptr;
    Voice* next_voice = nullptr;
    bool paused = false;
    float volume = 1.0f;
    Speaker speaker;

    const std::string& file_prefix() const { return dir_prefix; }
    /// Called with each word as it starts to sound (tools list a callout's words with it).
    std::function<void(const std::string& word)> onWordStarted;
    const std::map<std::string, KSSoundSample_ptr>& samples() const { return _samples; }

private:
    std::string dev_name;
    std::string dir_prefix;
    KSSampleGroup_ptr _sgr;
    std::map<std::string, KSSoundSample_ptr> _samples;
    std::vector<std::unique_ptr<Voice>> _voices;
    bool looped = false;
    bool next_looped = false;
};
