#pragma once
// Speech from a voice file: Flite reads the text (tokens, words, part of speech, phrases,
// syllables with stress and accents, segments with pauses, from its lexicon and letter-to-sound
// rules), the result becomes one full-context label per segment, and hts_engine turns the labels
// into samples with the voice model of the file.
//
// Labels have the usual English full-context form:
//
//   p1^p2-p3+p4=p5@p6_p7/A:a1_a2_a3/B:b1-b2-b3@b4-b5&b6-b7#b8-b9$b10-b11!b12-b13;b14-b15|b16
//   /C:c1+c2+c3/D:d1_d2/E:e1+e2@e3+e4&e5+e6#e7+e8/F:f1_f2/G:g1_g2/H:h1=h2@h3=h4|h5/I:i1=i2
//   /J:j1+j2-j3          (one line, no spaces)
//
// Every field is filled:
//   p1..p5   the segments two and one before, this one, one and two after ("x" past the ends);
//   p6, p7   position of the segment in its syllable, from the front and from the back;
//   A, C     stress (0/1), accent (0/1) and segment count of the syllable before and after;
//   B        this syllable: stress, accent, segments (b1-b3); position in the word (b4, b5)
//            and in the phrase (b6, b7); stressed (b8, b9) and accented (b10, b11) syllables
//            before and after it in the phrase; syllables since the last and up to the next
//            stressed (b12, b13) and accented (b14, b15) syllable of the phrase (0: none);
//            its vowel (b16, "novowel" when it has none);
//   D, F     guessed part of speech and syllable count of the word before and after;
//   E        this word: part of speech, syllables (e1, e2); position in the phrase (e3, e4);
//            content words before and after it in the phrase (e5, e6); words since the last
//            and up to the next content word of the phrase (e7, e8; 0: none);
//   G, I     syllables and words of the phrase before and after;
//   H        this phrase: syllables, words (h1, h2); position in the utterance (h3, h4);
//            its end tone (h5, "NONE" when Flite predicts none);
//   J        syllables, words and phrases of the utterance.
// A pause belongs to no syllable, word or phrase: its p6, p7, B, E and H fields are "x", and
// A/C, D/F and G/I describe the syllable, word and phrase on either side of it (0 at the ends).
// Parts of speech are Flite's guessed classes ("content", "det", "in", "to", "aux", ...).
//
// FliteHTSEngine holds one loaded voice. It is not for two threads at once: its owner
// serialises the calls. Flite's voice and lexicon are process-wide, so the text analysis
// takes the Flite lock itself (see flite_front).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct cst_voice_struct;

namespace flite_front {

/// Flite's voice, lexicon and utterance code are shared by the process: hold this lock
/// around every use of them.
std::mutex& lock();
/// The built-in voice, made on first use (call with the lock held); null when Flite fails.
cst_voice_struct* voice();

} // namespace flite_front

/// The labels of a text, one per segment, in the form above; empty when Flite cannot read it.
/// Takes the Flite lock.
std::vector<std::string> fullContextLabels(const std::string& text);

class FliteHTSEngine
{
public:
    /// An empty engine: nothing loaded, 0 dB, speed 1, no pitch shift.
    FliteHTSEngine();
    ~FliteHTSEngine();
    FliteHTSEngine(const FliteHTSEngine&) = delete;
    FliteHTSEngine& operator=(const FliteHTSEngine&) = delete;

    /// Loads a voice file (replacing the one loaded); false when it is not a voice file the
    /// engine can speak with. Files whose header names data past their end are refused unread;
    /// a model whose trees lead to states or PDFs it does not hold is refused after reading.
    bool load(const std::string& path);
    bool loaded() const;
    /// Output gain in decibels: samples are scaled by 10^(dB/20).
    void setVolume(double dB);
    /// Speaking-rate factor (2: twice as fast); raised to at least 0.000001.
    void setSpeed(double factor);
    /// Pitch shift in half-tones (negative: lower). Sets the shift; it does not add up.
    void setHalfTones(double halfTones);

    /// Speaks the text. On success `samples` holds `count` signed 16-bit samples allocated with
    /// malloc (the caller frees them) at `rate` Hz. False when nothing is loaded, the text gives
    /// no labels or the engine fails.
    bool synthesize(const std::string& text, int16_t** samples, size_t* count, unsigned* rate);
    /// Releases the loaded voice and the working buffers.
    void clear();

    /// What the last successful synthesis made: labels, frames and the F0 in Hz of its voiced
    /// frames (the exponent of their mean log F0; 0 when none was voiced).
    size_t lastLabels() const { return _lastLabels; }
    size_t lastFrames() const { return _lastFrames; }
    double lastMeanF0() const { return _lastMeanF0; }

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    size_t _lastLabels = 0;
    size_t _lastFrames = 0;
    double _lastMeanF0 = 0;
};
