/*
 * Turns airport and weather data from an ATISInformationProvider into the words of a spoken ATIS,
 * following a template read from an XML schema. encodeATIS picks the station's template, compiles
 * it once into a flat list of steps and runs that list for the text; a step adds fixed text, says
 * a value or chooses between two branches. The value methods read the provider, airport and runway
 * that encodeATIS sets up, so they count on an encoding under way. Words come from the locale
 * through a store kept by the encoder, which a thread-local pointer opens to the free helpers.
 */
#include "src/ATC/atis/atis_encoder.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <typeinfo>

namespace {

constexpr int kMaxDepth = 16;  // nesting of sections, conditions and tokens
constexpr double kFeetPerMetre = 3.2808398950131235;

// Null while there is no global state; callers then fall back to the default text of each word.
AVLocale* currentLocale() { return theGlobalState ? theGlobalState->getLocale() : nullptr; }

// The words of the encoding under way on this thread; null outside one.
thread_local ATISEncoder::Words* encodingWords = nullptr;

// During an encoding the word comes from the encoder's store and is looked up in the locale once;
// outside one, each call asks the locale again. With no locale the default text is the word.
std::string localized(const std::string& id, const std::string& defaultText)
{
    if (encodingWords)
        return encodingWords->word(id, defaultText);
    AVLocale* locale = currentLocale();
    return locale ? locale->getLocalizedString(id, "atc", defaultText) : defaultText;
}

} // namespace

// ---- speech helpers -------------------------------------------------------------------------
//
// Each helper appends its words to a text under way; a word after the first of its own words
// follows a blank.

namespace {

/// A word whose id is a literal.
std::string localized(const char* id, const char* defaultText)
{
    // The same choice as for a string id, but through literal(), which keeps a short list in front
    // of the map so that a repeated word needs no string built for its id.
    if (encodingWords)
        return encodingWords->literal(id, defaultText);
    AVLocale* locale = currentLocale();
    return locale ? locale->getLocalizedString(id, "atc", defaultText) : defaultText;
}

/// Words said into a buffer on the stack and appended to a text in one copy when done (or
/// when the buffer is full). A word of 15 characters or fewer is copied as the 16 bytes its
/// string holds at least (its own buffer, or a heap block of more), whatever follows the word
/// being overwritten by the next: a word costs two stores, where an append to the text checks
/// its room and calls memcpy for each word and each blank.
class Phrase
{
public:
    // Holds a reference to the text, which must outlive the phrase. There is no destructor that
    // flushes: words still in the buffer are lost unless the user ends with flush().
    explicit Phrase(std::string& text) : _text(text) {}
    Phrase(const Phrase&) = delete;
    Phrase& operator=(const Phrase&) = delete;

    void say(const std::string& word)
    {
        // The test is for 16 bytes of room and not for the word's own length, because the copy
        // writes 16 whatever the size. With 240 bytes, a word may start at offset 224 at the
        // latest; from 225 on it takes the long way.
        if (word.size() <= 15 && _at + 16 <= std::end(_buffer)) {
            std::memcpy(_at, word.data(), 16);
            // Moves on by the real length, so the surplus bytes of the copy lie beyond _at and
            // never reach the text.
            _at += word.size();
        } else {
            sayLong(word);
        }
    }
    void say(char c)
    {
        // A single character needs just one free byte, so the buffer can fill to its very end
        // here; it is emptied into the text before the write.
        if (_at == std::end(_buffer))
            flush();
        *_at++ = c;
    }
    /// The length of the text with what is said so far.
    size_t size() const { return _text.size() + size_t(_at - _buffer); }
    /// Appends what was said to the text.
    void flush()
    {
        _text.append(_buffer, size_t(_at - _buffer));
        _at = _buffer;
    }

private:
    [[gnu::noinline]] void sayLong(const std::string& word)
    {
        // What is buffered has to go out first, or the long word would land in the text ahead of
        // words said before it.
        flush();
        _text += word;
    }

    std::string& _text;
    char _buffer[240];
    // Next free byte of _buffer; the bytes before it are said but not yet in the text. This is why
    // size() adds both parts.
    char* _at = _buffer;
};

/// The word of a literal id said without a copy of it in between.
void sayLocalized(Phrase& phrase, const char* id, const char* defaultText)
{
    if (encodingWords)
        phrase.say(encodingWords->literal(id, defaultText));
    else
        phrase.say(localized(id, defaultText));
}

/// The word of a literal id appended to a text, without a copy of it in between.
void appendLocalized(std::string& text, const char* id, const char* defaultText)
{
    if (encodingWords)
        text += encodingWords->literal(id, defaultText);
    else
        text += localized(id, defaultText);
}

/// Says `word` after the words begun at `start` of the phrase's text.
void sayWord(Phrase& phrase, size_t start, const std::string& word)
{
    // `start` is the size of the phrase when the caller began. An unchanged size means that
    // nothing of the caller's own has been said yet, so no blank is put in front, even if the text
    // already held words from earlier steps.
    if (phrase.size() != start)
        phrase.say(' ');
    phrase.say(word);
}

// The path without an encoding builds an id string for each number; it is kept out of line so that
// the common path in sayNumberWord stays small.
[[gnu::noinline]] void sayNumberWordOutside(Phrase& phrase, size_t start, int k)
{
    sayWord(phrase, start, localized("n" + std::to_string(k), ""));
}

/// The word of "n" + k, kept by the encoding under way where there is one.
inline void sayNumberWord(Phrase& phrase, size_t start, int k)
{
    if (encodingWords)
        sayWord(phrase, start, encodingWords->number(k));
    else
        sayNumberWordOutside(phrase, start, k);
}

// Says a number digit by digit, padded with zeros to minDigits. For 7 and 3 the words are those of
// 0, 0 and 7; for -12 and 1 they are "minus", 1 and 2. Zero yields no digits of its own, so it is
// the padding that says it: minDigits must be at least 1 for a zero to be heard.
void sayDigits(Phrase& phrase, int number, int minDigits)
{
    const size_t start = phrase.size();
    // The magnitude in unsigned arithmetic, which holds that of the lowest int too.
    unsigned n = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    // Digits are collected lowest first and read back from the end. The magnitude of a 32-bit int
    // has at most 10 digits, so 12 places hold it.
    char digits[12];
    int count = 0;
    while (n > 0) {
        digits[count++] = static_cast<char>(n % 10);
        n /= 10;
    }
    if (number < 0)
        sayLocalized(phrase, "minus", "minus");
    // Read once into a local, so the loops below test the thread-local pointer a single time
    // instead of once per digit.
    ATISEncoder::Words* const words = encodingWords;
    if (!words) {
        for (int zeros = count; zeros < minDigits; ++zeros)
            sayNumberWordOutside(phrase, start, 0);
        for (int i = count - 1; i >= 0; --i)
            sayNumberWordOutside(phrase, start, digits[i]);
        return;
    }
    // A blank goes before each word once anything was said since the start.
    bool blank = phrase.size() != start;
    // Does what sayWord does, with a flag in place of comparing sizes. The flag is set only by a
    // word that is not empty, so an empty word at the start brings no blank before the next one;
    // both ways of saying digits give the same text.
    const auto sayDigit = [&](int d) {
        const std::string& word = words->number(d);
        if (blank)
            phrase.say(' ');
        phrase.say(word);
        blank = blank || !word.empty();
    };
    for (int zeros = count; zeros < minDigits; ++zeros)
        sayDigit(0);
    for (int i = count - 1; i >= 0; --i)
        sayDigit(digits[i]);
}

// Says a height in thousands and hundreds, and drops what is below a hundred. For 12345, thousands
// is 12 and is said as the digits 1 and 2 before the word for 1000; hundreds is 345 / 100 = 3,
// said before the word for 100; the 45 is not said.
void sayHeight(Phrase& phrase, int feet)
{
    const int thousands = feet / 1000;
    if (thousands > 0) {
        sayDigits(phrase, thousands, 1);
        phrase.say(' ');
        phrase.say(encodingWords ? encodingWords->number(1000) : ATCSpeech::numberWord(1000));
        phrase.say(' ');
    }
    // The remainder is taken before the division, so the thousands already said are not counted
    // again: 4500 % 1000 = 500, then 500 / 100 = 5.
    const int hundreds = (feet % 1000) / 100;
    if (hundreds > 0) {
        sayDigits(phrase, hundreds, 1);
        phrase.say(' ');
        phrase.say(encodingWords ? encodingWords->number(100) : ATCSpeech::numberWord(100));
    }
}

// Meant for runway idents: "27L" gives the words for 2 and 7 and then "left". The letters L, C and
// R are spoken as sides; any other character goes to the number words by its distance from '0', so
// '7' asks for the word "n7".
void sayCharacters(Phrase& phrase, const std::string& chars)
{
    const size_t start = phrase.size();
    // The side words go straight to sayLocalized, which adds no blank of its own, so the blank is
    // placed here. The digits get theirs from sayNumberWord.
    const auto blank = [&] {
        if (phrase.size() != start)
            phrase.say(' ');
    };
    for (char c : chars) {
        switch (c) {
        case 'L': blank(); sayLocalized(phrase, "left", "left"); break;
        case 'C': blank(); sayLocalized(phrase, "center", "center"); break;
        case 'R': blank(); sayLocalized(phrase, "right", "right"); break;
        default: sayNumberWord(phrase, start, static_cast<unsigned char>(c) - '0'); break;
        }
    }
}

// Wraps sayDigits for callers that hold a plain string. The flush is what brings the words into
// the text; the same holds for the two helpers after it.
void appendDigits(std::string& text, int number, int minDigits)
{
    Phrase phrase(text);
    sayDigits(phrase, number, minDigits);
    phrase.flush();
}

void appendHeight(std::string& text, int feet)
{
    Phrase phrase(text);
    sayHeight(phrase, feet);
    phrase.flush();
}

void appendCharacters(std::string& text, const std::string& chars)
{
    Phrase phrase(text);
    sayCharacters(phrase, chars);
    phrase.flush();
}

} // namespace

// Works both within an encoding and outside one. The returned string is a copy, so it stays valid
// after the encoder forgets its words.
std::string ATCSpeech::numberWord(int k)
{
    if (encodingWords)
        return encodingWords->number(k);
    return localized("n" + std::to_string(k), "");
}

// Starts from an empty text, so the result has no leading blank; a caller that joins several
// results puts the blanks between them itself.
std::string ATCSpeech::speakDigits(int number, int minDigits)
{
    std::string text;
    appendDigits(text, number, minDigits);
    return text;
}

std::string ATCSpeech::speakHeight(int feet)
{
    std::string text;
    text.reserve(48);
    appendHeight(text, feet);
    return text;
}

std::string ATCSpeech::speakCharacters(const std::string& chars)
{
    std::string text;
    appendCharacters(text, chars);
    return text;
}

// ---- the words of the locale -----------------------------------------------------------------

ATISEncoder::Words::~Words()
{
    // The node may live longer than this object and would otherwise keep a pointer to a listener
    // that is gone.
    if (_intl)
        _intl->removeChangeListener(this);
}

// Ties the store to the locale in use; encodeATIS calls it before any word is said. The words are
// dropped when the locale object, its language or the property node differs from last time, so a
// change of language alone is enough to look them all up again.
void ATISEncoder::Words::follow(AVLocale* locale)
{
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    KSPropertyNode* intl = root ? _nodes.find(root, "/sim/intl", true) : nullptr;
    const std::string language = locale ? locale->getCurrentLanguage() : std::string();
    if (locale != _locale || intl != _intl.get() || language != _language) {
        forget();
        _locale = locale;
        _language = language;
        // The listener moves only when the node itself is another one. This keeps each add paired
        // with one remove, where adding it on every change of language would register it again and
        // again.
        if (intl != _intl.get()) {
            if (_intl)
                _intl->removeChangeListener(this);
            _intl = intl;
            if (_intl)
                _intl->addChangeListener(this);
        }
    }
}

const std::string& ATISEncoder::Words::lookUpNumber(int k)
{
    // The small numbers are copied into an array with a flag each, so an empty word counts as
    // found too and is not looked up a second time.
    if (k >= 0 && k < int(_digits.size())) {
        _digits[size_t(k)] = word("n" + std::to_string(k), "");
        _haveDigit[size_t(k)] = true;
        return _digits[size_t(k)];
    }
    if (k == 100 || k == 1000) {
        // A reference to the pointer, so that the assignment below fills _hundred or _thousand
        // itself. Each points at an entry of _words and has to be cleared whenever the words are.
        const std::string*& kept = k == 100 ? _hundred : _thousand;
        if (!kept)
            kept = &word("n" + std::to_string(k), "");
        return *kept;
    }
    return word("n" + std::to_string(k), "");
}

// Scans a short list before going to the map. The list holds pointers to texts owned by _words, so
// both must be emptied together; a list that survived its words would hand out dangling
// references.
const std::string& ATISEncoder::Words::literal(const char* id, const char* defaultText)
{
    for (const auto& [known, text] : _literals)
        if (known == id)
            return *text;
    const std::string& text = word(id, defaultText);
    _literals.emplace_back(id, &text);
    return text;
}

const std::string& ATISEncoder::Words::word(const std::string& id, const std::string& defaultText)
{
    // A default is given only with the id itself or one fixed text, so one entry per id holds.
    const auto found = _words.find(id);
    // The first text found for an id stays until the words are forgotten. Callers keep references
    // and pointers to these entries, so _words must not move or erase single entries while they
    // are in use.
    if (found != _words.end())
        return found->second;
    std::string text = _locale ? _locale->getLocalizedString(id, "atc", defaultText) : defaultText;
    return _words.emplace(id, std::move(text)).first->second;
}

// ---- encoder --------------------------------------------------------------------------------

ATISEncoder::ATISEncoder(const KSPath& file) : schemaFile(file)
{
    // One table serves two uses: the name of a template element and the value of a <token> are
    // both looked up here, so <qnh/> and <token>qnh</token> lead to the same handler. The first
    // four entries give the template its structure and are resolved while compiling; the others
    // say values.
    handlers = {
        {"text", &ATISEncoder::expandText},
        {"token", &ATISEncoder::expandTokenValue},
        {"if", &ATISEncoder::expandIf},
        {"section", &ATISEncoder::expandChildren},
        {"id", &ATISEncoder::speakId},
        {"airport-name", &ATISEncoder::speakAirportName},
        {"time", &ATISEncoder::speakTime},
        {"approach-type", &ATISEncoder::speakApproachType},
        {"rwy-land", &ATISEncoder::speakRwyLand},
        {"rwy-to", &ATISEncoder::speakRwyTo},
        {"transition-level", &ATISEncoder::speakTransitionLevel},
        {"wind-dir", &ATISEncoder::speakWindDir},
        {"wind-from", &ATISEncoder::speakWindFrom},
        {"wind-to", &ATISEncoder::speakWindTo},
        {"wind-speed-kn", &ATISEncoder::speakWindSpeedKn},
        {"gusts", &ATISEncoder::speakGusts},
        {"cavok", &ATISEncoder::speakCavok},
        {"visibility-metric", &ATISEncoder::speakVisibilityMetric},
        {"visibility-miles", &ATISEncoder::speakVisibilityMiles},
        {"phenomena", &ATISEncoder::speakPhenomena},
        {"clouds", &ATISEncoder::speakClouds},
        {"clouds-brief", &ATISEncoder::speakCloudsBrief},
        {"temperature-deg", &ATISEncoder::speakTemperatureDeg},
        {"dewpoint-deg", &ATISEncoder::speakDewpointDeg},
        {"qnh", &ATISEncoder::speakQnh},
        {"inhg-integer", &ATISEncoder::speakInhgInteger},
        {"inhg-fraction", &ATISEncoder::speakInhgFraction},
        {"inhg", &ATISEncoder::speakInhg},
        {"trend", &ATISEncoder::speakTrend},
    };
    // Slots are handed out once per distinct handler, so with these entries the vector never
    // outgrows this room. That matters because say() returns references into it, and holds() keeps
    // one for its first operand while the second may still be adding or filling slots.
    slotValues.reserve(handlers.size());
}

std::string ATISEncoder::word(const char* id, const char* defaultText) const
{
    // A null default stands for the id itself: word("cavok") says "cavok" when the locale has
    // nothing for it.
    return localized(id, defaultText ? defaultText : id);
}

ATISEncoder::~ATISEncoder() = default;

// Returns "nil" when there is no data, the airport is unknown, the schema can't be loaded or no
// template fits. The provider is borrowed for the length of the call only.
std::string ATISEncoder::encodeATIS(ATISInformationProvider& info)
{
    if (!info.hasData())
        return "nil";
    const std::string station = info.stationId();
    airport = AVAirport::findByIdent(station);
    if (!airport) {
        KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: unknown airport id " << station);
        return "nil";
    }
    provider = &info;
    // Comes before the store is published through encodingWords, so no helper can say a word of a
    // former language.
    words.follow(currentLocale());
    runway.reset();
    dynamics.reset();
    dynamicsLooked = false;
    // Only the flags are cleared. The strings in slotValues keep their old content and their room,
    // and are not read again before say() has refilled them.
    std::fill(slotSaid.begin(), slotSaid.end(), 0);
    // Undoes the setup on each way out from here on, early returns and exceptions included.
    // Putting back `outer` rather than null lets one encoder run inside another on the same thread
    // without taking away the outer one's words.
    struct Done {
        ATISEncoder* e;
        Words* outer;
        ~Done()
        {
            e->provider = nullptr;
            e->runway.reset();
            e->dynamics.reset();
            encodingWords = outer;
        }
    } done{this, encodingWords};
    encodingWords = &words;
    // The schema node is made before the file is read, so reading is attempted once per encoder.
    if (!schema) {
        schema = new KSPropertyNode;
        try {
            // A path given to the constructor wins; otherwise the file is searched among the
            // resources, which needs the global state. An empty path counts as not found.
            const KSPath path = !schemaFile.isNull() ? schemaFile
                               : theGlobalState ? theGlobalState->resolveResourcePath("ATC/atis.xml")
                                                : KSPath();
            if (path.isNull() || !path.exists())
                throw ks_exception("ATC/atis.xml not found");
            readProperties(path, schema.get());
        } catch (const ks_exception& e) {
            KS_LOG(KS_ATC, KS_ALERT, "ATISEncoder: Failed to load atis schema definition: " << e.getMessage());
            return "nil";
        } catch (const std::string& e) {
            KS_LOG(KS_ATC, KS_ALERT, "ATISEncoder: Failed to load atis schema definition: " << e);
            return "nil";
        }
    }
    // Matching the ident against the schema is repeated only when the airport changes. The result
    // may be null, and that is remembered as well.
    if (airport != templateAirport) {
        templateAirport = airport;
        stationTemplate = selectTemplate(keelson::strutils::lowercase(airport->ident()), schema.get());
    }
    KSPropertyNode* atis = stationTemplate;
    if (!atis) {
        KS_LOG(KS_ATC, KS_WARN, "no matching atis template for station "
                                    << keelson::strutils::lowercase(airport->ident()));
        return "nil";
    }
    // The schema stays as it was read while the encoder lives, so a template compiled once
    // serves every later encoding; the words and values are looked up as it runs.
    auto compiled = programs.find(atis);
    // Programs are kept by template node, not by station, so two airports that share a template
    // share the compiled steps. This works because the steps hold no data of an airport.
    if (compiled == programs.end()) {
        Program program;
        compileChildren(atis, 0, program);
        // Needs the whole program, since it counts how often each value is said; it can't be done
        // while steps are still being added.
        writeOnceSaidInPlace(program);
        compiled = programs.emplace(atis, std::move(program)).first;
    }
    const Program& program = compiled->second;
    std::string text;
    // A guess of 16 characters per step to spare repeated growth: 40 steps reserve 640. A longer
    // text simply grows further.
    text.reserve(program.size() * 16);
    run(program, 0, program.size(), text);
    return text;
}

// Entries are tried in the order of the schema and the first matching prefix wins. The ident
// arrives in lower case and the comparison respects case, so the prefixes have to be written in
// lower case. With no match the last entry serves as the default, which makes its place in the
// file matter.
KSPropertyNode* ATISEncoder::selectTemplate(const std::string& ident, KSPropertyNode* root)
{
    if (!root)
        return nullptr;
    const auto entries = root->getChildren("atis-schema");
    for (const KSPropertyNode_ptr& entry : entries) {
        KSPropertyNode* atis = entry->getChild("atis");
        if (!atis)
            continue;
        for (const KSPropertyNode_ptr& prefix : entry->getChildren("station-starts-with"))
            if (ident.starts_with(prefix->getStringValue()))
                return atis;
    }
    return entries.empty() ? nullptr : entries.back()->getChild("atis");
}

ATISEncoder::Handler ATISEncoder::handlerOf(KSPropertyNode* element, bool byValue) const
{
    // With byValue the text inside the element is the key, otherwise its tag name. Null means
    // unknown, and the callers log that and leave the element out.
    const auto found = handlers.find(byValue ? std::string(element->getStringValue()) : element->getNameString());
    return found == handlers.end() ? nullptr : found->second;
}

// ---- the compiled template -------------------------------------------------------------------
//
// Compiling follows the nesting an encoding walks: a section's children one level deeper than
// the section, a token's value one level deeper than the token, a condition's operands at its
// own level. What the walk would find wrong (unknown names, conditions without operands,
// nesting too deep) is logged once, as the template is compiled, and says nothing.

void ATISEncoder::compileChildren(KSPropertyNode* node, int level, Program& program)
{
    if (!node || node->nChildren() == 0)
        return;
    if (level >= kMaxDepth) {
        KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: the template nests deeper than " << kMaxDepth << " levels");
        return;
    }
    // An unknown child is skipped and its siblings are still compiled, so one bad element costs
    // its own words and not the rest of the template.
    for (int i = 0; i < node->nChildren(); ++i) {
        KSPropertyNode* child = node->getChild(i);
        const Handler handler = handlerOf(child, false);
        if (!handler) {
            KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: unknown token: " << child->getNameString());
            continue;
        }
        compileElement(child, handler, level + 1, program);
    }
}

// Sections and tokens leave no step of their own: they are flattened into the steps of what they
// contain. Only fixed text, values and conditions reach the program.
void ATISEncoder::compileElement(KSPropertyNode* element, Handler handler, int level, Program& program)
{
    if (handler == &ATISEncoder::expandText) {
        Step step;
        step.text = element->getStringValue();
        program.push_back(std::move(step));
    } else if (handler == &ATISEncoder::expandTokenValue) {
        // The same element is compiled again under the handler its value names. A token whose
        // value is "token" names itself, so each round comes back here one level deeper until the
        // depth check ends it at level 16.
        const Handler value = handlerOf(element, true);
        if (!value)
            KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: unknown token: " << element->getStringValue());
        else if (level >= kMaxDepth)
            KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: the template nests deeper than " << kMaxDepth << " levels");
        else
            compileElement(element, value, level + 1, program);
    } else if (handler == &ATISEncoder::expandIf) {
        compileIf(element, level, program);
    } else if (handler == &ATISEncoder::expandChildren) {
        compileChildren(element, level, program);
    } else {
        // A value says the same each time within one encoding ("if" tests a token, then says
        // it): each handler keeps its words once said. The ATIS letter, which may move on,
        // is said every time.
        Step step;
        step.kind = Step::Kind::Say;
        step.handler = handler;
        step.writer = writerOf(handler);
        step.element = element;
        // The slot belongs to the handler and not to the element, so a value tested in one place
        // and said in another is worked out once. It follows that a handler with a slot must say
        // the same words whichever element it is given.
        if (handler != &ATISEncoder::speakId) {
            const auto kept = std::find(slotHandlers.begin(), slotHandlers.end(), handler);
            step.slot = static_cast<int>(kept - slotHandlers.begin());
            // The three vectors run in parallel and grow together; a slot number indexes all of
            // them.
            if (kept == slotHandlers.end()) {
                slotHandlers.push_back(handler);
                slotValues.emplace_back();
                slotSaid.push_back(0);
            }
        }
        program.push_back(std::move(step));
    }
}

// Lays a condition out as one Test step followed by the steps of its first operand, second
// operand, "then" branch and "else" branch. The Test step stores the length of each block, which
// is all that run() needs to find or skip them.
void ATISEncoder::compileIf(KSPropertyNode* element, int level, Program& program)
{
    static const struct {
        const char* name;
        Step::Test test;
    } kConditions[] = {{"empty", Step::Test::Empty},           {"not-empty", Step::Test::NotEmpty},
                       {"contains", Step::Test::Contains},     {"not-contains", Step::Test::NotContains},
                       {"ends-with", Step::Test::EndsWith},    {"not-ends-with", Step::Test::NotEndsWith},
                       {"equals", Step::Test::Equals},         {"not-equals", Step::Test::NotEquals},
                       {"starts-with", Step::Test::StartsWith}, {"not-starts-with", Step::Test::NotStartsWith}};
    KSPropertyNode* condition = nullptr;
    const char* name = nullptr;
    Step::Test test = Step::Test::Never;
    // The first name in table order that the element contains decides; a second condition in the
    // same <if> is not looked at.
    for (const auto& c : kConditions)
        if ((condition = element->getChild(c.name))) {
            name = c.name;
            test = c.test;
            break;
        }
    // With no known condition the whole <if> is dropped, "else" included. A condition that is
    // present but lacks its operands is treated differently: its "else" branch is still said.
    if (!condition) {
        KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: no valid token found for <if> element");
        return;
    }
    // Kept as an index because compiling the operands and branches adds steps to the program, and
    // a reference to this one would not survive the vector's growth.
    const size_t at = program.size();
    program.emplace_back();
    program[at].kind = Step::Kind::Test;
    const auto operandOf = [&](KSPropertyNode* token) {
        const size_t from = program.size();
        const Handler handler = handlerOf(token, false);
        if (!handler)
            KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: unknown token: " << token->getNameString());
        else
            compileElement(token, handler, level, program);
        // Returns the number of steps added, which is 0 for an unknown token; such an operand then
        // reads as an empty text.
        return static_cast<uint32_t>(program.size() - from);
    };
    if (test == Step::Test::Empty || test == Step::Test::NotEmpty) {
        if (KSPropertyNode* token = condition->getChild("token")) {
            program[at].first = operandOf(token);
        } else {
            KS_LOG(KS_ATC, KS_WARN, "missing <token> node for (not)-empty");
            test = Step::Test::Never;
        }
    } else if (KSPropertyNode* token0 = condition->getChild("token", 0); !token0) {
        KS_LOG(KS_ATC, KS_WARN, "missing <token> node for " << name);
        test = Step::Test::Never;
    } else if (KSPropertyNode* token1 = condition->getChild("token", 1)) {
        // The operands have to be compiled in this order, directly after the Test step, since
        // holds() finds the second one by adding the length of the first. A second <token> takes
        // precedence over a <text>.
        program[at].first = operandOf(token0);
        program[at].second = operandOf(token1);
    } else if (KSPropertyNode* text = condition->getChild("text")) {
        program[at].first = operandOf(token0);
        program[at].againstText = true;
        // Prepared once here; holds() brings the spoken side into the same form on each run. For a
        // comparison with <text>, case and outer blanks therefore do not count.
        program[at].text = keelson::strutils::lowercase(keelson::strutils::strip(text->getStringValue()));
    } else {
        KS_LOG(KS_ATC, KS_WARN, "missing <token> or <text> node for " << name);
        test = Step::Test::Never;
    }
    if (test == Step::Test::Never) {
        // Without its operands a condition never holds: nothing of them is said.
        program.resize(at + 1);
        program[at].first = program[at].second = 0;
    }
    // Both branches are compiled even for a condition that never holds, so run() always takes the
    // "else" branch there.
    program[at].test = test;
    size_t from = program.size();
    compileChildren(element->getChild("then"), level, program);
    program[at].then = static_cast<uint32_t>(program.size() - from);
    from = program.size();
    compileChildren(element->getChild("else"), level, program);
    program[at].otherwise = static_cast<uint32_t>(program.size() - from);
}

void ATISEncoder::writeOnceSaidInPlace(Program& program)
{
    // A value said by one step alone, and written by a writer of this class, is written into
    // the text where it is said (or into the scratch text of a condition's operand) rather
    // than kept and copied: nothing else in the template reads it, and a handler that expands
    // part of the template while it runs says it anew from its own slot, with the same words.
    std::vector<int> uses(slotHandlers.size(), 0);
    // Counts uses over the whole program first, since a later step may share a slot with an
    // earlier one. For example, a qnh said once gets slot -1 and is written straight into the
    // text, while one that is tested and then said has two uses and keeps its slot.
    for (const Step& step : program)
        if (step.kind == Step::Kind::Say && step.slot >= 0)
            ++uses[size_t(step.slot)];
    for (Step& step : program)
        if (step.kind == Step::Kind::Say && step.slot >= 0 && step.writer && uses[size_t(step.slot)] == 1)
            step.slot = -1;
}

// Expects a step with a slot. The first call in an encoding works the value out and later calls
// return the kept text. The reference is good until the slot is filled again in the next encoding.
const std::string& ATISEncoder::say(const Step& step)
{
    const size_t slot = size_t(step.slot);
    if (!slotSaid[slot]) {
        if (step.writer) {
            // Written into the kept text in place: its room serves the next encoding too.
            std::string& value = slotValues[slot];
            value.clear();
            (this->*step.writer)(value);
        } else {
            // The result goes into a local first because the handler may itself expand template
            // parts and fill or add slots while it runs; the slot is looked up again by index
            // afterwards.
            std::string value = (this->*step.handler)(step.element);
            slotValues[slot] = std::move(value);
        }
        // Set only once the value is complete, so a handler that throws leaves the slot marked as
        // not said.
        slotSaid[slot] = 1;
    }
    return slotValues[slot];
}

ATISEncoder::Writer ATISEncoder::writerOf(Handler handler) const
{
    // The writers are tied to the handlers of this very class. An object of a derived class gets
    // null for each handler, so its values go through the handlers themselves and not past them.
    if (typeid(*this) != typeid(ATISEncoder))
        return nullptr;
    // Each pair must say the same words, since the choice between handler and writer depends on
    // the step and the class and not on the content. A handler without an entry works through its
    // returned string.
    static const std::pair<Handler, Writer> kWriters[] = {
        {&ATISEncoder::speakTime, &ATISEncoder::writeTime},
        {&ATISEncoder::speakWindDir, &ATISEncoder::writeWindDir},
        {&ATISEncoder::speakWindSpeedKn, &ATISEncoder::writeWindSpeedKn},
        {&ATISEncoder::speakVisibilityMiles, &ATISEncoder::writeVisibilityMiles},
        {&ATISEncoder::speakClouds, &ATISEncoder::writeClouds},
        {&ATISEncoder::speakTemperatureDeg, &ATISEncoder::writeTemperatureDeg},
        {&ATISEncoder::speakDewpointDeg, &ATISEncoder::writeDewpointDeg},
        {&ATISEncoder::speakQnh, &ATISEncoder::writeQnh},
        {&ATISEncoder::speakInhgInteger, &ATISEncoder::writeInhgInteger},
        {&ATISEncoder::speakInhgFraction, &ATISEncoder::writeInhgFraction},
        {&ATISEncoder::speakInhg, &ATISEncoder::writeInhg},
        {&ATISEncoder::speakApproachType, &ATISEncoder::writeApproachType},
        {&ATISEncoder::speakRwyLand, &ATISEncoder::writeRwyLand},
        {&ATISEncoder::speakAirportName, &ATISEncoder::writeAirportName},
        {&ATISEncoder::speakId, &ATISEncoder::writeId},
    };
    for (const auto& [h, w] : kWriters)
        if (h == handler)
            return w;
    return nullptr;
}

// Gives the text of a condition's operand, without a copy where it is a single kept value or a
// fixed text. Otherwise the steps run into `scratch`, as they do for a value with slot -1. An
// operand without steps gives an empty text. The caller must keep `scratch` alive as long as the
// result.
const std::string& ATISEncoder::operand(const Program& program, size_t begin, size_t end, std::string& scratch)
{
    if (end == begin + 1) {
        const Step& step = program[begin];
        if (step.kind == Step::Kind::Say && step.slot >= 0)
            return say(step);
        if (step.kind == Step::Kind::Text)
            return step.text;
    }
    scratch.clear();
    run(program, begin, end, scratch);
    return scratch;
}

bool ATISEncoder::holds(const Program& program, size_t at)
{
    const Step& s = program[at];
    if (s.test == Step::Test::Never)
        return false;
    const size_t first = at + 1, second = first + s.first;
    // Two scratch texts, because the first operand may still be referred to when the second is
    // written.
    std::string scratchA, scratchB;
    const std::string* a = &operand(program, first, second, scratchA);
    if (s.test == Step::Test::Empty || s.test == Step::Test::NotEmpty)
        return a->empty() == (s.test == Step::Test::Empty);
    const std::string* b = &s.text;
    // Folding happens only against a <text>: a spoken " CAVOK " becomes "cavok" here and equals a
    // template text "Cavok". Two tokens are compared exactly as they were said.
    if (s.againstText) {
        // Stripped and lower case, as the text was when compiled.
        std::string_view v(*a);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (!v.empty() && blank(v.front()))
            v.remove_prefix(1);
        while (!v.empty() && blank(v.back()))
            v.remove_suffix(1);
        // A shared member, reused for its room. An operand with conditions inside it may overwrite
        // it, so it is filled only after the operand has been worked out and read before anything
        // else runs.
        lowered.assign(v);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        a = &lowered;
    } else {
        b = &operand(program, second, second + s.second, scratchB);
    }
    switch (s.test) {
    case Step::Test::Contains: return a->find(*b) != std::string::npos;
    case Step::Test::NotContains: return a->find(*b) == std::string::npos;
    case Step::Test::EndsWith: return keelson::strutils::endsWith(*a, *b);
    case Step::Test::NotEndsWith: return !keelson::strutils::endsWith(*a, *b);
    case Step::Test::Equals: return *a == *b;
    case Step::Test::NotEquals: return *a != *b;
    case Step::Test::StartsWith: return a->starts_with(*b);
    // Only NotStartsWith arrives here; Never, Empty and NotEmpty have returned above.
    default: return !a->starts_with(*b);
    }
}

// Runs the steps from begin up to end and appends to `out`, which may already hold text. Called
// again for the branch of a condition, so the depth of calls follows the nesting that compiling
// has limited.
void ATISEncoder::run(const Program& program, size_t begin, size_t end, std::string& out)
{
    for (size_t i = begin; i < end;) {
        const Step& step = program[i];
        switch (step.kind) {
        case Step::Kind::Text:
            out += step.text;
            ++i;
            break;
        case Step::Kind::Say:
            if (step.slot >= 0)
                out += say(step);
            else if (step.writer)
                (this->*step.writer)(out);
            else
                out += (this->*step.handler)(step.element);
            ++i;
            break;
        case Step::Kind::Test: {
            // Example: a test at 5 with one step as first operand, none as second, three for
            // "then" and two for "else". "then" starts at 5 + 1 + 1 + 0 = 7, "else" at 7 + 3 = 10,
            // and the next step is 10 + 2 = 12.
            const size_t then = i + 1 + step.first + step.second, otherwise = then + step.then;
            if (holds(program, i))
                run(program, then, otherwise, out);
            else
                run(program, otherwise, otherwise + step.otherwise, out);
            // Jumps over operands and both branches. Stepping on by one would say the operands as
            // if they were part of the text.
            i = otherwise + step.otherwise;
            break;
        }
        }
    }
}

// The template's parts one at a time, as the compiled template says them, within an encoding
// under way.

std::string ATISEncoder::expandChildren(KSPropertyNode* node)
{
    // A program made for this call alone. It does not go through writeOnceSaidInPlace, so its
    // steps use the slots and share values already said in the same encoding.
    Program program;
    compileChildren(node, depth, program);
    std::string text;
    run(program, 0, program.size(), text);
    return text;
}

std::string ATISEncoder::expandElement(KSPropertyNode* element)
{
    const Handler handler = handlerOf(element, false);
    if (!handler) {
        KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: unknown token: " << element->getNameString());
        return {};
    }
    Program program;
    compileElement(element, handler, depth, program);
    std::string text;
    run(program, 0, program.size(), text);
    return text;
}

std::string ATISEncoder::expandText(KSPropertyNode* element) { return element->getStringValue(); }

std::string ATISEncoder::expandTokenValue(KSPropertyNode* element)
{
    Program program;
    // Compiled as a token whatever the element's own name is, so it is the value that gets looked
    // up.
    compileElement(element, &ATISEncoder::expandTokenValue, depth, program);
    std::string text;
    run(program, 0, program.size(), text);
    return text;
}

std::string ATISEncoder::expandIf(KSPropertyNode* element)
{
    Program program;
    compileIf(element, depth, program);
    std::string text;
    run(program, 0, program.size(), text);
    return text;
}

// ---- tokens ---------------------------------------------------------------------------------

namespace {

// These defaults hold when the search node is absent, and one by one for each weight the node
// doesn't give.
AVAirport::RunwaySearchWeights runwaySearchWeights(const KSPropertyNode* search)
{
    AVAirport::RunwaySearchWeights weights;
    weights.lengthWeight = 0.01;
    weights.widthWeight = 0.01;
    weights.surfaceWeight = 10;
    weights.deviationWeight = 1;
    weights.ilsWeight = 4;
    if (!search)
        return weights;
    weights.lengthWeight = search->getDoubleValue("length-weight", weights.lengthWeight);
    weights.widthWeight = search->getDoubleValue("width-weight", weights.widthWeight);
    weights.surfaceWeight = search->getDoubleValue("surface-weight", weights.surfaceWeight);
    weights.deviationWeight = search->getDoubleValue("deviation-weight", weights.deviationWeight);
    weights.ilsWeight = search->getDoubleValue("ils-weight", weights.ilsWeight);
    return weights;
}

// An exact comparison fits here because the same settings are read back each time and not
// calculated; the smallest change of a weight calls for a new search.
bool sameWeights(const AVAirport::RunwaySearchWeights& a, const AVAirport::RunwaySearchWeights& b)
{
    return a.lengthWeight == b.lengthWeight && a.widthWeight == b.widthWeight && a.surfaceWeight == b.surfaceWeight &&
           a.deviationWeight == b.deviationWeight && a.ilsWeight == b.ilsWeight;
}

} // namespace

std::string ATISEncoder::speakId(KSPropertyNode*) { return written(&ATISEncoder::writeId); }

void ATISEncoder::writeId(std::string& out)
{
    // The flag is separate from the pointer so that an airport without dynamics is asked once per
    // encoding and not at each letter.
    if (!dynamicsLooked) {
        dynamics = airport ? airport->getDynamics() : KSSharedPtr<AVAirportDynamics>();
        dynamicsLooked = true;
    }
    if (!dynamics)
        return;
    // The letter of the index the sequence stands at (26000 is added when it did not move).
    const int index = dynamics->advanceAtisSequence(1800, false) % 26000;
    // The index picks the letter by its place: 26003 % 26000 = 3 gives "d", whose spoken word
    // comes from the locale.
    out += localized(std::string(1, static_cast<char>('a' + index)), "unknown");
}

std::string ATISEncoder::speakAirportName(KSPropertyNode*) { return airport ? airport->name() : std::string(); }

void ATISEncoder::writeAirportName(std::string& out)
{
    if (airport)
        out += airport->name();
}
std::string ATISEncoder::speakTime(KSPropertyNode*) { return written(&ATISEncoder::writeTime); }
// Keeps the last four digits and fills up with zeros: 121530 % 10000 = 1530, and 50 is said as 0,
// 0, 5, 0.
void ATISEncoder::writeTime(std::string& out) { appendDigits(out, provider->issueTime() % 10000, 4); }

const AVRunwayRef& ATISEncoder::runwayForWind()
{
    // A value here means that the choice was made in this encoding, even if it found no runway: a
    // null reference is stored too. Callers therefore test the reference before using it.
    if (runway)
        return *runway;
    // The choice of the last encoding holds while its airport, wind and weights do.
    const int wind = provider->windDirectionDeg();
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    const AVAirport::RunwaySearchWeights weights =
        runwaySearchWeights(root ? globalNodes.find(root, "/sim/airport/runways/search", false) : nullptr);
    // The weights are read on each encoding, so a changed setting takes effect with the next one,
    // while an unchanged airport, wind and set of weights spares the search.
    if (!chosen.airport || chosen.airport != airport || chosen.windDeg != wind || !sameWeights(chosen.weights, weights)) {
        chosen.airport = airport;
        chosen.windDeg = wind;
        chosen.weights = weights;
        chosen.runway = airport ? airport->findBestRunwayForHeading(wind, &chosen.weights) : AVRunwayRef();
    }
    runway = chosen.runway;
    return *runway;
}

std::string ATISEncoder::speakApproachType(KSPropertyNode*) { return written(&ATISEncoder::writeApproachType); }

void ATISEncoder::writeApproachType(std::string& out)
{
    // Approach type and landing runway both come from runwayForWind(), so within one encoding they
    // speak of the same runway.
    const AVRunwayRef& rwy = runwayForWind();
    if (rwy && rwy->ils())
        appendLocalized(out, "ils", "ils");
    else
        appendLocalized(out, "visual", "visual");
}

std::string ATISEncoder::speakRwyLand(KSPropertyNode*) { return written(&ATISEncoder::writeRwyLand); }

void ATISEncoder::writeRwyLand(std::string& out)
{
    const AVRunwayRef& rwy = runwayForWind();
    // Says nothing without a runway or for the ident "NN", so a template can test this value for
    // being empty.
    if (rwy && rwy->ident() != "NN")
        appendCharacters(out, rwy->ident());
}

std::string ATISEncoder::speakRwyTo(KSPropertyNode* element) { return speakRwyLand(element); }

// A lower pressure gives a higher level, and from 3000 ft of elevation each further thousand adds
// 10. For 980 hPa at 5400 ft, base is 70 and k is 5, so the level is 70 + 3 * 10 = 100. Below 3000
// ft the base stands alone.
int ATISEncoder::transitionLevel(int q, double elevationFt)
{
    const int base = q <= 978 ? 80 : q <= 1013 ? 70 : q <= 1046 ? 60 : 50;
    const int k = static_cast<int>(elevationFt / 1000);
    return k < 3 ? base : base + (k - 2) * 10;
}

std::string ATISEncoder::speakTransitionLevel(KSPropertyNode*)
{
    // The elevation comes in metres while transitionLevel() counts in feet. Without an airport it
    // is taken as sea level.
    const double elevationFt = airport ? airport->elevationM() * kFeetPerMetre : 0.0;
    return speakDigits(transitionLevel(provider->qnhHectopascal(), elevationFt), 1);
}

std::string ATISEncoder::speakWindDir(KSPropertyNode*) { return written(&ATISEncoder::writeWindDir); }

void ATISEncoder::writeWindDir(std::string& out)
{
    // A range from 0 to 359 covers the full circle and is the one sign of variable wind here.
    // Otherwise three digits are said, so 40 becomes 0, 4, 0.
    if (provider->windRangeFromDeg() == 0 && provider->windRangeToDeg() == 359)
        appendLocalized(out, "variable", "variable");
    else
        appendDigits(out, provider->windDirectionDeg(), 3);
}

std::string ATISEncoder::speakWindFrom(KSPropertyNode*) { return speakDigits(provider->windRangeFromDeg(), 3); }
std::string ATISEncoder::speakWindTo(KSPropertyNode*) { return speakDigits(provider->windRangeToDeg(), 3); }
std::string ATISEncoder::speakWindSpeedKn(KSPropertyNode*) { return written(&ATISEncoder::writeWindSpeedKn); }
void ATISEncoder::writeWindSpeedKn(std::string& out) { appendDigits(out, provider->windSpeedKt(), 1); }

std::string ATISEncoder::speakGusts(KSPropertyNode*)
{
    // Empty below 1 kt rather than "0", so a template can leave the gusts out with a test for
    // not-empty.
    return provider->gustSpeedKt() < 1 ? std::string() : speakDigits(provider->gustSpeedKt(), 1);
}

std::string ATISEncoder::speakCavok(KSPropertyNode*) { return provider->reportsCavok() ? word("cavok") : std::string(); }

std::string ATISEncoder::speakVisibilityMetric(KSPropertyNode*)
{
    const int v = provider->visibilityMetres();
    std::string text;
    text.reserve(48);
    // Three ranges in metres: 3400 is said in thousands and hundreds, 7800 as 7 kilometers since
    // the division cuts off the rest, and from 9999 on it is 10 kilometers or more.
    if (v < 5000) {
        appendHeight(text, v);
        text += ' ';
        appendLocalized(text, "meters", "meters");
    } else if (v < 9999) {
        appendDigits(text, v / 1000, 1);
        text += ' ';
        appendLocalized(text, "kilometers", "kilometers");
    } else {
        appendDigits(text, 10, 1);
        text += ' ';
        appendLocalized(text, "kilometers", "kilometers");
        text += ' ';
        appendLocalized(text, "ormore", "or more");
    }
    return text;
}

std::string ATISEncoder::speakVisibilityMiles(KSPropertyNode*) { return written(&ATISEncoder::writeVisibilityMiles); }

void ATISEncoder::writeVisibilityMiles(std::string& out)
{
    const int v = provider->visibilityMetres();
    // Rounded to the nearest mile: 805 m is 0.5002 miles and becomes 1, while 804 m stays at 0 and
    // is said in feet. More than 10 miles is said as 10.
    const int miles = static_cast<int>(v * 0.0006213699494949495 + 0.5);
    Phrase phrase(out);
    if (miles >= 10) {
        sayDigits(phrase, 10, 1);
    } else if (miles >= 1) {
        sayDigits(phrase, miles, 1);
    } else {
        // Rounded to whole hundreds, the smallest unit sayHeight speaks. 800 m is about 2625 ft:
        // 26.2 + 0.5 cuts to 26, which gives 2600.
        const int feet = static_cast<int>(v * kFeetPerMetre / 100 + 0.5) * 100;
        sayHeight(phrase, feet);
        phrase.say(' ');
        sayLocalized(phrase, "feet", "feet");
    }
    phrase.flush();
}

std::string ATISEncoder::speakPhenomena(KSPropertyNode*) { return provider->phenomenaText(); }

std::string ATISEncoder::speakClouds(KSPropertyNode*) { return written(&ATISEncoder::writeClouds); }

void ATISEncoder::writeClouds(std::string& out)
{
    Phrase phrase(out);
    // `out` may already hold earlier parts of the text, so layers are separated by comparing with
    // the size at the start and not by testing for an empty text.
    const size_t start = phrase.size();
    for (const auto& [base, coverage] : provider->cloudLayers()) {
        if (phrase.size() != start)
            phrase.say(' ');
        phrase.say(coverage);
        phrase.say(' ');
        sayHeight(phrase, base);
        phrase.say(' ');
        sayLocalized(phrase, "feet", "feet");
    }
    phrase.flush();
}

std::string ATISEncoder::speakCloudsBrief(KSPropertyNode*)
{
    // Builds its own string, so an empty text does mean that no layer was said yet. Layers are
    // parted by commas and the unit is left out, unlike in writeClouds.
    std::string text;
    text.reserve(64);
    for (const auto& [base, coverage] : provider->cloudLayers()) {
        if (!text.empty())
            text += ", ";
        text += coverage;
        text += ' ';
        appendHeight(text, base);
    }
    return text;
}

std::string ATISEncoder::speakTemperatureDeg(KSPropertyNode*) { return written(&ATISEncoder::writeTemperatureDeg); }
// Below zero the word "minus" comes first: -7 is said as "minus" and 7, and 0 as a single zero.
void ATISEncoder::writeTemperatureDeg(std::string& out) { appendDigits(out, provider->temperatureDegC(), 1); }
std::string ATISEncoder::speakDewpointDeg(KSPropertyNode*) { return written(&ATISEncoder::writeDewpointDeg); }
void ATISEncoder::writeDewpointDeg(std::string& out) { appendDigits(out, provider->dewpointDegC(), 1); }
std::string ATISEncoder::speakQnh(KSPropertyNode*) { return written(&ATISEncoder::writeQnh); }
void ATISEncoder::writeQnh(std::string& out) { appendDigits(out, provider->qnhHectopascal(), 1); }

std::string ATISEncoder::speakInhgInteger(KSPropertyNode*) { return written(&ATISEncoder::writeInhgInteger); }
// The cast cuts off the fraction, which is said on its own: 29.92 gives 2 and 9 here.
void ATISEncoder::writeInhgInteger(std::string& out) { appendDigits(out, static_cast<int>(provider->qnhInchesHg()), 2); }

std::string ATISEncoder::speakInhgFraction(KSPropertyNode*) { return written(&ATISEncoder::writeInhgFraction); }

namespace {

/// The hundredths of an inch of mercury that the altimeter setting says after its point.
int inhgHundredths(double x) { return static_cast<int>((x - static_cast<int>(x)) * 100 + 0.5); }

} // namespace

// Two digits at least, because the leading zero carries the place: 30.05 has 5 hundredths and must
// be said as 0, 5, not as 5.
void ATISEncoder::writeInhgFraction(std::string& out) { appendDigits(out, inhgHundredths(provider->qnhInchesHg()), 2); }

std::string ATISEncoder::speakInhg(KSPropertyNode* element)
{
    std::string text;
    text.reserve(48);
    // Goes through the other two speak methods for its parts, whereas writeInhg says them into one
    // phrase. For 29.92 both give 2, 9, "decimal", 9, 2, and a change to one has to be made in the
    // other.
    text += speakInhgInteger(element);
    text += ' ';
    appendLocalized(text, "dp", "decimal");
    text += ' ';
    text += speakInhgFraction(element);
    return text;
}

void ATISEncoder::writeInhg(std::string& out)
{
    // As speakInhg, of this class's own parts, the pressure read once.
    const double x = provider->qnhInchesHg();
    Phrase phrase(out);
    sayDigits(phrase, static_cast<int>(x), 2);
    phrase.say(' ');
    sayLocalized(phrase, "dp", "decimal");
    phrase.say(' ');
    sayDigits(phrase, inhgHundredths(x), 2);
    phrase.flush();
}

// Passed on as the provider words it, without a lookup in the locale, as with the phenomena.
std::string ATISEncoder::speakTrend(KSPropertyNode*) { return provider->trendText(); }
