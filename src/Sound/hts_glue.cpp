/*
 * Turns text into 16-bit speech samples by joining Flite's text analysis to the HTS engine. On the
 * text side fullContextLabels() has Flite analyse the text, copies the result into plain indexed
 * vectors and writes one label string per segment. On the voice side load() checks the file's
 * layout before the engine reads it and the engine's decision trees afterwards. synthesize() joins
 * the two: it needs a successful load(), feeds the labels to the engine and copies out the sound.
 */
#include "src/Sound/hts_glue.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"

#include <HTS_engine.h>
extern "C" {
#include <flite/flite.h>
cst_voice* register_cmu_us_kal(const char* voxdir);
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string_view>

namespace flite_front {

// Guards Flite's process-wide state, such as the cst_errjmp pointer that analyse() redirects. It
// has to be held around voice() and for as long as an utterance is in use.
std::mutex& lock()
{
    static std::mutex m;
    return m;
}

// Initialises Flite and registers the voice once, at the first call; flite_init() has to come
// first. A null result is kept as well, so callers must test for it.
cst_voice_struct* voice()
{
    static cst_voice* v = [] {
        flite_init();
        return register_cmu_us_kal(nullptr);
    }();
    return v;
}

} // namespace flite_front

namespace {

// The steps of Flite's synthesis that read the text, up to (not including) durations, pitch
// and sound. A step the voice names in its features replaces the default given here.
const cst_synth_module kTextAnalysis[] = {
    {"tokenizer_func", default_tokenization},
    {"textanalysis_func", default_textanalysis},
    {"pos_tagger_func", default_pos_tagger},
    {"phrasing_func", default_phrasing},
    {"lexical_insertion_func", default_lexical_insertion},
    {"pause_insertion_func", default_pause_insertion},
    {"intonation_func", cart_intonation},
    {"postlex_func", nullptr},
    {nullptr, nullptr},
};

// Copies what the labels need into plain features of our own, so that reading them later
// cannot fail: lab_stress, lab_accent and lab_tone on syllables, lab_gpos on words, lab_vowel
// on segments. Flite's feature functions report a missing value by jumping out, which is why
// this runs inside the guarded frame of analyse().
void annotate(cst_utterance* u)
{
    for (cst_item* s = relation_head(utt_relation(u, "Syllable")); s; s = item_next(s)) {
        const cst_val* stress = item_feat(s, "stress");
        // Every stress level above zero is folded into 1, because the labels know only stressed
        // and unstressed.
        item_set_int(s, "lab_stress", stress && val_int(stress) > 0 ? 1 : 0);
        // A syllable that carries only an end tone counts as accented too.
        const bool accented = item_feat_present(s, "accent") || item_feat_present(s, "endtone");
        item_set_int(s, "lab_accent", accented ? 1 : 0);
        const cst_val* tone = item_feat(s, "endtone");
        item_set_string(s, "lab_tone", tone && val_stringp(tone) ? val_string(tone) : "NONE");
    }
    for (cst_item* w = relation_head(utt_relation(u, "Word")); w; w = item_next(w)) {
        // Asked through ffeature() because the value is computed by a feature function, not stored
        // on the word. Words without an answer count as content words.
        const cst_val* gpos = ffeature(w, "gpos");
        item_set_string(w, "lab_gpos", gpos && val_stringp(gpos) ? val_string(gpos) : "content");
    }
    for (cst_item* p = relation_head(utt_relation(u, "Segment")); p; p = item_next(p)) {
        const cst_val* vc = ffeature(p, "ph_vc");
        item_set_int(p, "lab_vowel", vc && val_stringp(vc) && std::strcmp(val_string(vc), "+") == 0 ? 1 : 0);
    }
}

// Flite reports an internal error by jumping to cst_errjmp (or by ending the process when it is
// unset). This frame owns no C++ objects, so the jump passes only through C code. Returns the
// analysed utterance, or null.
cst_utterance* analyse(const char* text, cst_voice* voice)
{
    jmp_buf here;
    // The previous target is put back before returning. Otherwise a later Flite error would jump
    // into a frame that no longer exists.
    jmp_buf* outer = cst_errjmp;
    cst_errjmp = &here;
    // Volatile because it is assigned after setjmp(): without that its value would be
    // indeterminate after the jump, and the error branch could not delete the utterance.
    cst_utterance* volatile u = nullptr;
    if (setjmp(here) == 0) {
        u = new_utterance();
        utt_set_input_text(u, text);
        utt_init(u, voice);
        apply_synth_method(u, kTextAnalysis);
        // readStructure() walks these relations without testing for them. A missing one is turned
        // into a Flite error, which lands in the branch below.
        if (!utt_relation_present(u, "Segment") || !utt_relation_present(u, "Phrase") ||
            !utt_relation_present(u, "SylStructure"))
            cst_error();
        annotate(u);
    } else if (u) {
        // A half-analysed utterance never leaves this function: the caller gets a complete one,
        // which it must delete, or null.
        delete_utterance(u);
        u = nullptr;
    }
    cst_errjmp = outer;
    return u;
}

struct UttDeleter {
    void operator()(cst_utterance* u) const { delete_utterance(u); }
};

// The structure of an utterance as the labels see it: phrases hold words, words syllables,
// syllables segments; pauses are segments of no syllable.
struct Syllable {
    // `segments` grows while the syllable is read, so it is final only when the syllable is
    // stored.
    int stress = 0, accent = 0, segments = 0;
    std::string vowel = "novowel";
    // `word` is a 0-based index into Structure::words, while posInWord counts from 1, as the
    // labels print it.
    int word = 0, posInWord = 0;
};
// `phrase` is a 0-based index and posInPhrase counts from 1. `content` marks the words that
// wordFields() counts.
struct Word {
    std::string gpos;
    int syllables = 0, phrase = 0, posInPhrase = 0;
    bool content = false;
};
// The syllables and words of a phrase lie next to each other in the Structure's vectors, so a
// first index and a count describe them: firstSyllable 4 with 3 syllables means 4, 5 and 6.
struct Phrase {
    int syllables = 0, words = 0, firstSyllable = 0, firstWord = 0;
    std::string tone = "NONE";
};
struct Segment {
    std::string name;
    int syllable = -1;  // -1: a pause
    int pos = 0;        // 1-based, in the syllable
};
// A copy that no longer needs the utterance. Its parts refer to one another by index, so growing a
// vector breaks no link.
struct Structure {
    std::vector<Phrase> phrases;
    std::vector<Word> words;
    std::vector<Syllable> syllables;
    std::vector<Segment> segments;
};

// Works in two passes. The first goes down from phrase to segment and numbers everything; the
// second walks the flat Segment relation, which also holds the pauses, and looks up each segment's
// place.
Structure readStructure(const cst_utterance* u)
{
    Structure s;
    std::vector<std::pair<const cst_item*, std::pair<int, int>>> placed;  // SylStructure segment -> (syllable, pos)
    for (cst_item* ph = relation_head(utt_relation(u, "Phrase")); ph; ph = item_next(ph)) {
        Phrase phrase;
        phrase.firstSyllable = int(s.syllables.size());
        phrase.firstWord = int(s.words.size());
        for (cst_item* w = item_daughter(ph); w; w = item_next(w)) {
            Word word;
            word.gpos = item_feat_present(w, "lab_gpos") ? item_feat_string(w, "lab_gpos") : "content";
            word.content = word.gpos == "content";
            word.phrase = int(s.phrases.size());
            word.posInPhrase = ++phrase.words;
            const int wordIndex = int(s.words.size());
            // The same word seen in the syllable tree. If it has no place there it is stored with
            // no syllables.
            const cst_item* ws = item_as(w, "SylStructure");
            for (cst_item* sy = ws ? item_daughter(ws) : nullptr; sy; sy = item_next(sy)) {
                Syllable syl;
                // The lab_ features were set through other relations, but are visible here because
                // Flite's items for one object share their features.
                syl.stress = item_feat_present(sy, "lab_stress") ? item_feat_int(sy, "lab_stress") : 0;
                syl.accent = item_feat_present(sy, "lab_accent") ? item_feat_int(sy, "lab_accent") : 0;
                // A later tone overwrites an earlier one, so the phrase ends up with the tone of
                // its last toned syllable.
                if (item_feat_present(sy, "lab_tone") && std::strcmp(item_feat_string(sy, "lab_tone"), "NONE") != 0)
                    phrase.tone = item_feat_string(sy, "lab_tone");
                syl.word = wordIndex;
                syl.posInWord = ++word.syllables;
                const int sylIndex = int(s.syllables.size());
                for (cst_item* seg = item_daughter(sy); seg; seg = item_next(seg)) {
                    placed.push_back({seg, {sylIndex, ++syl.segments}});
                    // Only the first vowel names the syllable; a later one finds the field already
                    // set.
                    if (item_feat_present(seg, "lab_vowel") && item_feat_int(seg, "lab_vowel") && syl.vowel == "novowel")
                        syl.vowel = item_name(seg);
                }
                s.syllables.push_back(syl);
                ++phrase.syllables;
            }
            s.words.push_back(word);
        }
        s.phrases.push_back(phrase);
    }
    for (cst_item* p = relation_head(utt_relation(u, "Segment")); p; p = item_next(p)) {
        Segment seg;
        seg.name = item_name(p);
        // Null for a pause. No entry of `placed` is null, so the search finds nothing and the
        // segment keeps syllable -1.
        const cst_item* in = item_as(p, "SylStructure");
        for (const auto& [item, where] : placed)
            if (item == in) {
                seg.syllable = where.first;
                seg.pos = where.second;
                break;
            }
        s.segments.push_back(seg);
    }
    return s;
}

// Writes the label of any segment from a finished Structure. It keeps only a reference, so the
// Structure must outlive it.
class LabelWriter
{
public:
    explicit LabelWriter(const Structure& s)
        : _s(s)
    {}

    // Joins the segment's neighbourhood, then blocks /A to /J for syllables, words, phrases and
    // totals, each as previous, current, next. A pause has no syllable, word or phrase of its own:
    // those current fields are filled with x, while the neighbours come from the nearest syllables
    // on either side.
    std::string label(size_t i) const
    {
        const Segment& seg = _s.segments[i];
        std::ostringstream o;
        // For the segments pau, hh, ax the label of the first one begins "x^x-pau+hh=ax", as
        // name() gives "x" outside the range.
        o << name(int(i) - 2) << '^' << name(int(i) - 1) << '-' << seg.name << '+' << name(int(i) + 1) << '='
          << name(int(i) + 2);
        const int cur = seg.syllable;
        // For the first syllable cur - 1 is -1, the same value that means "no neighbour"
        // everywhere else. Neighbouring syllables have adjacent indexes even when a pause lies
        // between them.
        const int before = cur >= 0 ? cur - 1 : syllableBefore(i);
        const int after = cur >= 0 ? (cur + 1 < int(_s.syllables.size()) ? cur + 1 : -1) : syllableAfter(i);
        // Position from the front and from the back, both counting from 1: the second of three
        // segments prints "@2_2".
        if (cur >= 0)
            o << '@' << seg.pos << '_' << _s.syllables[size_t(cur)].segments - seg.pos + 1;
        else
            o << "@x_x";
        o << "/A:" << neighbour(before, '_');
        o << "/B:" << (cur >= 0 ? syllableFields(cur) : "x-x-x@x-x&x-x#x-x$x-x!x-x;x-x|x");
        o << "/C:" << neighbour(after, '+');

        const int word = cur >= 0 ? syl(cur).word : -1;
        // A pause takes the words of its neighbouring syllables; inside a word the adjacent word
        // indexes are used.
        const int wordBefore = cur >= 0 ? word - 1 : (before >= 0 ? syl(before).word : -1);
        const int wordAfter = cur >= 0 ? (word + 1 < int(_s.words.size()) ? word + 1 : -1)
                                       : (after >= 0 ? syl(after).word : -1);
        o << "/D:" << wordSummary(wordBefore);
        o << "/E:" << (word >= 0 ? wordFields(word) : "x+x@x+x&x+x#x+x");
        o << "/F:" << wordSummary(wordAfter);

        const int phrase = word >= 0 ? _s.words[size_t(word)].phrase : -1;
        const int phraseBefore = word >= 0 ? phrase - 1 : (wordBefore >= 0 ? _s.words[size_t(wordBefore)].phrase : -1);
        const int phraseAfter = word >= 0 ? (phrase + 1 < int(_s.phrases.size()) ? phrase + 1 : -1)
                                          : (wordAfter >= 0 ? _s.words[size_t(wordAfter)].phrase : -1);
        o << "/G:" << phraseSummary(phraseBefore, '_');
        if (phrase >= 0) {
            const Phrase& p = _s.phrases[size_t(phrase)];
            // The phrase's own place is given from both ends: the first of two phrases prints
            // "@1=2".
            o << "/H:" << p.syllables << '=' << p.words << '@' << phrase + 1 << '=' << _s.phrases.size() - size_t(phrase)
              << '|' << p.tone;
        } else {
            o << "/H:x=x@x=x|x";
        }
        o << "/I:" << phraseSummary(phraseAfter, '=');
        o << "/J:" << _s.syllables.size() << '+' << _s.words.size() << '-' << _s.phrases.size();
        return o.str();
    }

private:
    const Syllable& syl(int i) const { return _s.syllables[size_t(i)]; }

    std::string name(int i) const
    {
        return i >= 0 && i < int(_s.segments.size()) ? _s.segments[size_t(i)].name : "x";
    }

    int syllableBefore(size_t i) const
    {
        // The test comes before the decrement, so the unsigned index stops after 0 without
        // wrapping.
        for (size_t j = i; j-- > 0;)
            if (_s.segments[j].syllable >= 0)
                return _s.segments[j].syllable;
        return -1;
    }
    int syllableAfter(size_t i) const
    {
        for (size_t j = i + 1; j < _s.segments.size(); ++j)
            if (_s.segments[j].syllable >= 0)
                return _s.segments[j].syllable;
        return -1;
    }

    std::string neighbour(int s, char sep) const
    {
        // A missing neighbour is written as zeros, unlike the x used for the current fields of a
        // pause.
        if (s < 0)
            return std::string("0") + sep + "0" + sep + "0";
        const Syllable& y = syl(s);
        return std::to_string(y.stress) + sep + std::to_string(y.accent) + sep + std::to_string(y.segments);
    }

    // Syllables of the phrase before `s` (back) or after it, counting those with the flag;
    // and the distance to the nearest one (0: none).
    template <class Flag>
    void scan(int s, Flag flag, int& before, int& after, int& toPrev, int& toNext) const
    {
        const Phrase& p = _s.phrases[size_t(_s.words[size_t(syl(s).word)].phrase)];
        before = after = toPrev = toNext = 0;
        // Runs towards `s`, so each hit overwrites toPrev and the nearest one remains. With a
        // phrase of syllables 4 to 8, s = 6 and flags on 4, 5 and 8, this gives before = 2 and
        // toPrev = 1.
        for (int j = p.firstSyllable; j < s; ++j)
            if (flag(syl(j))) {
                ++before;
                toPrev = s - j;
            }
        // Runs down from the phrase's end for the same reason; in that example after = 1 and
        // toNext = 2.
        for (int j = p.firstSyllable + p.syllables - 1; j > s; --j)
            if (flag(syl(j))) {
                ++after;
                toNext = j - s;
            }
    }

    std::string syllableFields(int s) const
    {
        const Syllable& y = syl(s);
        const Word& w = _s.words[size_t(y.word)];
        const Phrase& p = _s.phrases[size_t(w.phrase)];
        // Counts from 1: syllable 6 of a phrase that starts at 4 and has 5 syllables is number 3,
        // and also number 3 from the end (5 - 3 + 1).
        const int inPhrase = s - p.firstSyllable + 1;
        int sb, sa, sp, sn, ab, aa, ap, an;
        scan(s, [](const Syllable& x) { return x.stress > 0; }, sb, sa, sp, sn);
        scan(s, [](const Syllable& x) { return x.accent > 0; }, ab, aa, ap, an);
        std::ostringstream o;
        o << y.stress << '-' << y.accent << '-' << y.segments << '@' << y.posInWord << '-' << w.syllables - y.posInWord + 1
          << '&' << inPhrase << '-' << p.syllables - inPhrase + 1 << '#' << sb << '-' << sa << '$' << ab << '-' << aa << '!'
          << sp << '-' << sn << ';' << ap << '-' << an << '|' << y.vowel;
        return o.str();
    }

    std::string wordSummary(int w) const
    {
        if (w < 0)
            return "0_0";
        return _s.words[size_t(w)].gpos + '_' + std::to_string(_s.words[size_t(w)].syllables);
    }

    std::string wordFields(int w) const
    {
        const Word& x = _s.words[size_t(w)];
        const Phrase& p = _s.phrases[size_t(x.phrase)];
        int before = 0, after = 0, toPrev = 0, toNext = 0;
        // The same walk towards the centre as in scan(), here over the phrase's words and counting
        // content words only.
        for (int j = p.firstWord; j < w; ++j)
            if (_s.words[size_t(j)].content) {
                ++before;
                toPrev = w - j;
            }
        for (int j = p.firstWord + p.words - 1; j > w; --j)
            if (_s.words[size_t(j)].content) {
                ++after;
                toNext = j - w;
            }
        std::ostringstream o;
        o << x.gpos << '+' << x.syllables << '@' << x.posInPhrase << '+' << p.words - x.posInPhrase + 1 << '&' << before
          << '+' << after << '#' << toPrev << '+' << toNext;
        return o.str();
    }

    std::string phraseSummary(int p, char sep) const
    {
        if (p < 0)
            return std::string("0") + sep + "0";
        return std::to_string(_s.phrases[size_t(p)].syllables) + sep + std::to_string(_s.phrases[size_t(p)].words);
    }

    const Structure& _s;
};

// A voice file opens with its "[GLOBAL]" section; "[STREAM]" gives each stream's vector length,
// windows and voiced flag, and "[POSITION]" names inclusive byte ranges of the data after
// "[DATA]". The engine's reader trusts the counts inside the data (a negative or huge PDF count
// makes it crash or allocate without end), so a file reaches it only when every range lies
// inside the data and every PDF section holds exactly as many PDFs as its counts say, one
// count per tree of the matching tree section.
struct VoiceLayout {
    std::map<std::string, std::string> values;                                    // header keys
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> positions;  // inclusive ranges
    std::string data;
};

// Fills `v` with the header entries, the byte ranges and the data block. It returns false on
// anything it cannot read, and `v` may then be partly filled.
bool readVoiceLayout(const std::string& path, VoiceLayout& v)
{
    constexpr std::streamoff kFileLimit = std::streamoff(1) << 30;
    ks_ifstream in(KSPath(path), std::ios::in | std::ios::binary);
    if (!in)
        return false;
    std::string line;
    if (!std::getline(in, line) || line.rfind("[GLOBAL]", 0) != 0)
        return false;
    bool inPositions = false, sawData = false;
    while (std::getline(in, line)) {
        // Accepts headers with CR LF line ends; a remaining CR would spoil the comparison with the
        // section names.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "[DATA]") {
            sawData = true;
            break;
        }
        if (!line.empty() && line[0] == '[') {
            // Sections other than [POSITION] share the one `values` map, so their keys are looked
            // up without a section name.
            inPositions = line == "[POSITION]";
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            if (inPositions)
                return false;
            continue;
        }
        const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        if (!inPositions) {
            v.values[key] = value;
            continue;
        }
        // One key may list several ranges: "0-3,4-9" is stored as {0, 3} and {4, 9}. A range that
        // runs backwards is refused, because section() computes its length as last - first + 1.
        std::istringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) {
            uint64_t a = 0, b = 0;
            char dash = 0;
            std::istringstream r(item);
            if (!(r >> a >> dash >> b) || dash != '-' || b < a)
                return false;
            v.positions[key].push_back({a, b});
        }
    }
    if (!sawData)
        return false;
    // Just past the [DATA] line; the ranges count from here, not from the start of the file.
    const std::streamoff start = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (start < 0 || end < start || end - start > kFileLimit)
        return false;
    v.data.resize(size_t(end - start));
    in.seekg(start);
    if (!in.read(v.data.data(), std::streamsize(v.data.size())))
        return false;
    // The ends are inclusive, so 100 bytes of data allow 99 at most. section() relies on this
    // check when it cuts its views.
    for (const auto& [key, ranges] : v.positions)
        for (const auto& r : ranges)
            if (r.second >= v.data.size())
                return false;
    return true;
}

// A small positive number from the header; 0 when missing or out of range.
size_t headerCount(const VoiceLayout& v, const std::string& key, size_t limit)
{
    const auto it = v.values.find(key);
    if (it == v.values.end())
        return 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(it->second.c_str(), &end, 10);
    // Text without digits leaves `end` at the start and gives 0. A value too large for the type,
    // or "-1", which wraps round, exceeds the limit and gives 0 too.
    return end != it->second.c_str() && n <= limit ? size_t(n) : 0;
}

// The bytes of a key that names exactly one range; otherwise an empty view, which pdfSectionFits()
// or a tree count of 0 then turns into a refusal. The view points into v.data and must not outlive
// it.
std::string_view section(const VoiceLayout& v, const std::string& key)
{
    const auto it = v.positions.find(key);
    if (it == v.positions.end() || it->second.size() != 1)
        return {};
    return std::string_view(v.data).substr(size_t(it->second[0].first),
                                           size_t(it->second[0].second - it->second[0].first + 1));
}

// Trees of a tree section: its top-level tokens of the form {patterns}[state].
size_t treeCount(std::string_view text)
{
    // Matches a whole token such as {*}[2]; the lone braces around a tree's nodes do not match.
    static const std::regex head(R"(\{[^\s]*\}\[\d+\])");
    size_t trees = 0;
    std::istringstream in{std::string(text)};
    for (std::string token; in >> token;)
        trees += std::regex_match(token, head);
    return trees;
}

// A PDF section: one little-endian 32-bit count per tree, then that many PDFs of `floats`
// 32-bit values each, and nothing else.
bool pdfSectionFits(std::string_view bytes, size_t trees, size_t floats)
{
    // The counts may be read only after this test has shown that all of them lie inside the
    // section.
    if (trees == 0 || floats == 0 || bytes.size() < 4 * trees)
        return false;
    uint64_t pdfs = 0;
    for (size_t i = 0; i < trees; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
        const int32_t n = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        if (n < 1)
            return false;
        pdfs += uint64_t(n);
        // Tested after each count, so that the sum stays small and the product cannot overflow on
        // a long row of huge counts.
        if (pdfs * floats * 4 > bytes.size())
            return false;
    }
    // Two trees with counts 3 and 5 and 10 floats per PDF need exactly 8 + 8 * 40 = 328 bytes.
    return 4 * trees + pdfs * floats * 4 == bytes.size();
}

// A model whose tree section may be left out (a global variance without a tree has one PDF).
bool modelFits(const VoiceLayout& v, const std::string& pdf, const std::string& tree, size_t floats,
               bool treeOptional = false)
{
    const size_t trees = treeOptional && !v.positions.count(tree) ? 1 : treeCount(section(v, tree));
    return pdfSectionFits(section(v, pdf), trees, floats);
}

// Checks the duration model and then each stream named in STREAM_TYPE, from the file's bytes
// alone, so that it can run before the engine sees the file.
bool voiceFileConsistent(const std::string& path)
{
    VoiceLayout v;
    if (!readVoiceLayout(path, v))
        return false;
    const size_t states = headerCount(v, "NUM_STATES", 64);
    if (states == 0 || !modelFits(v, "DURATION_PDF", "DURATION_TREE", 2 * states))
        return false;
    const auto types = v.values.find("STREAM_TYPE");
    if (types == v.values.end())
        return false;
    std::istringstream list(types->second);
    for (std::string type; std::getline(list, type, ',');) {
        const size_t length = headerCount(v, "VECTOR_LENGTH[" + type + "]", 4096);
        const size_t windows = headerCount(v, "NUM_WINDOWS[" + type + "]", 16);
        const bool msd = headerCount(v, "IS_MSD[" + type + "]", 1) == 1;
        // A stream of length 35 with 3 windows has 2 * 35 * 3 = 210 values per PDF; one of length
        // 1 with 3 windows and the voiced flag has 7.
        const size_t floats = 2 * length * windows + (msd ? 1 : 0);
        if (length == 0 || windows == 0 || !modelFits(v, "STREAM_PDF[" + type + "]", "STREAM_TREE[" + type + "]", floats))
            return false;
        // The global variance does not depend on the windows, hence 2 * length only, and its tree
        // may be missing.
        if (headerCount(v, "USE_GV[" + type + "]", 1) == 1 &&
            !modelFits(v, "GV_PDF[" + type + "]", "GV_TREE[" + type + "]", 2 * length, true))
            return false;
    }
    return true;
}

// Whether every lookup synthesis makes in a loaded model lands on a PDF: each state in
// 2 .. states + 1 has a tree, every tree's state has a PDF list, and every leaf names one of
// that list (1-based). The engine trusts its file on these points.
bool modelComplete(const HTS_Model& m, size_t states)
{
    if (!m.tree || !m.npdf || m.ntree == 0)
        return false;
    std::vector<bool> covered(states, false);
    for (const HTS_Tree* t = m.tree; t; t = t->next) {
        // Has to come before npdf is read below, as the state is the index into it.
        if (t->state < 2 || t->state > m.ntree + 1 || !t->root)
            return false;
        if (t->state - 2 < states)
            covered[t->state - 2] = true;
        const size_t pdfs = m.npdf[t->state];
        // An explicit stack instead of recursion, so a very deep tree cannot exhaust the call
        // stack.
        std::vector<const HTS_Node*> open{t->root};
        while (!open.empty()) {
            const HTS_Node* n = open.back();
            open.pop_back();
            // A node with a question is an inner node and needs both branches; one without is a
            // leaf and must name a PDF from 1 to `pdfs`.
            if (n->quest) {
                if (!n->yes || !n->no)
                    return false;
                open.push_back(n->yes);
                open.push_back(n->no);
            } else if (n->pdf < 1 || n->pdf > pdfs) {
                return false;
            }
        }
    }
    return std::all_of(covered.begin(), covered.end(), [](bool c) { return c; });
}

// Applies modelComplete() to every model of the loaded set. The counts and pointers are tested
// first because the loops below index with them.
bool voiceComplete(const HTS_ModelSet& ms)
{
    if (ms.num_voices != 1 || ms.num_states == 0 || ms.num_streams < 2 || ms.num_streams > 3 || !ms.duration ||
        !ms.stream || ms.frame_period == 0 || ms.sampling_frequency == 0)
        return false;
    // The duration model is looked up for a single state, while each stream needs a tree for every
    // state of the voice.
    if (!modelComplete(ms.duration[0], 1))
        return false;
    for (size_t i = 0; i < ms.num_streams; ++i) {
        if (!ms.stream[0] || !modelComplete(ms.stream[0][i], ms.num_states))
            return false;
        // A stream without global variance trees is accepted; the check applies only where there
        // are some.
        if (ms.gv && ms.gv[0] && ms.gv[0][i].ntree > 0 && !modelComplete(ms.gv[0][i], 1))
            return false;
    }
    return true;
}

} // namespace

// Returns one label per segment, pauses included, or an empty list when the text is empty, the
// voice is missing or the analysis fails.
std::vector<std::string> fullContextLabels(const std::string& text)
{
    std::lock_guard lock(flite_front::lock());
    cst_voice* voice = flite_front::voice();
    if (!voice || text.empty())
        return {};
    // Declared after the lock guard and so destroyed before it: the utterance is deleted while
    // Flite is still locked.
    std::unique_ptr<cst_utterance, UttDeleter> u(analyse(text.c_str(), voice));
    if (!u)
        return {};
    const Structure s = readStructure(u.get());
    LabelWriter writer(s);
    std::vector<std::string> labels;
    labels.reserve(s.segments.size());
    for (size_t i = 0; i < s.segments.size(); ++i)
        labels.push_back(writer.label(i));
    return labels;
}

struct FliteHTSEngine::Impl {
    HTS_Engine engine;
    bool loaded = false;
    // Kept outside the engine, because clear() initialises the engine anew; synthesize() hands
    // them over before every run, so they survive loading another voice.
    double volumeDb = 0.0, speed = 1.0, halfTones = 0.0;
};

FliteHTSEngine::FliteHTSEngine()
    : _impl(std::make_unique<Impl>())
{
    HTS_Engine_initialize(&_impl->engine);
}

FliteHTSEngine::~FliteHTSEngine() { clear(); }

// The old voice is given up first, so after a failed load no voice is loaded and synthesize()
// returns false.
bool FliteHTSEngine::load(const std::string& path)
{
    clear();
    if (!voiceFileConsistent(path))
        return false;
    // The engine takes a non-const char pointer, so it gets a copy to point at.
    std::string copy = path;
    char* voices[] = {copy.data()};
    // voiceComplete() reads the model set only when the engine reports success.
    _impl->loaded = HTS_Engine_load(&_impl->engine, voices, 1) == TRUE && voiceComplete(_impl->engine.ms);
    if (!_impl->loaded)
        clear();
    return _impl->loaded;
}

bool FliteHTSEngine::loaded() const { return _impl->loaded; }

void FliteHTSEngine::setVolume(double dB) { _impl->volumeDb = dB; }

// Kept above zero, since the engine works with a positive speed factor.
void FliteHTSEngine::setSpeed(double factor) { _impl->speed = std::max(factor, 0.000001); }

void FliteHTSEngine::setHalfTones(double halfTones) { _impl->halfTones = halfTones; }

// On success `*samples` is a malloc() block that the caller must release with free(). On failure
// the three outputs are left untouched.
bool FliteHTSEngine::synthesize(const std::string& text, int16_t** samples, size_t* count, unsigned* rate)
{
    if (!_impl->loaded || !samples || !count || !rate)
        return false;
    std::vector<std::string> labels = fullContextLabels(text);
    if (labels.empty())
        return false;
    // The pointers lead into the strings of `labels`, which must stay unchanged until the engine
    // has run.
    std::vector<char*> lines;
    lines.reserve(labels.size());
    for (std::string& l : labels)
        lines.push_back(l.data());

    HTS_Engine* e = &_impl->engine;
    HTS_Engine_set_volume(e, _impl->volumeDb);
    HTS_Engine_set_speed(e, _impl->speed);
    HTS_Engine_add_half_tone(e, _impl->halfTones);
    if (HTS_Engine_synthesize_from_strings(e, lines.data(), lines.size()) != TRUE) {
        HTS_Engine_refresh(e);
        return false;
    }
    const size_t n = HTS_Engine_get_nsamples(e);
    auto* out = n ? static_cast<int16_t*>(std::malloc(n * sizeof(int16_t))) : nullptr;
    // Reached both when the engine made no samples and when memory ran out; either way the engine
    // is reset for the next text.
    if (!out) {
        HTS_Engine_refresh(e);
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const double s = std::nearbyint(HTS_Engine_get_generated_speech(e, i));
        // Clamped before the cast, because converting a double outside the 16-bit range is
        // undefined: 40000.2 becomes 32767.
        out[i] = int16_t(std::clamp(s, double(INT16_MIN), double(INT16_MAX)));
    }
    const size_t frames = HTS_Engine_get_total_frame(e);
    double lf0Sum = 0;
    size_t voiced = 0;
    if (HTS_Engine_get_nstream(e) > 1)
        for (size_t f = 0; f < frames; ++f) {
            const double lf0 = HTS_Engine_get_generated_parameter(e, 1, f, 0);
            // Unvoiced frames hold a huge negative marker instead of a log frequency and would
            // ruin the mean.
            if (lf0 > -1.0e9) {
                lf0Sum += lf0;
                ++voiced;
            }
        }
    _lastLabels = labels.size();
    _lastFrames = frames;
    // The mean is taken over logarithms and is therefore geometric: frames at 100 and 400 Hz give
    // 200 Hz. Without a voiced frame it is 0.
    _lastMeanF0 = voiced ? std::exp(lf0Sum / double(voiced)) : 0.0;
    *samples = out;
    *count = n;
    *rate = unsigned(HTS_Engine_get_sampling_frequency(e));
    // Only now, as refreshing discards the generated speech and parameters read above.
    HTS_Engine_refresh(e);
    return true;
}

// Frees the voice and initialises the engine again, so that a load() or another clear() may follow
// at any time.
void FliteHTSEngine::clear()
{
    HTS_Engine_clear(&_impl->engine);
    HTS_Engine_initialize(&_impl->engine);
    _impl->loaded = false;
}
