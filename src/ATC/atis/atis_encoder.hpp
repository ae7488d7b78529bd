#pragma once
// The plain text of an airport's ATIS broadcast, written as the words a speaker says. What
// is said and in which order comes from the airport's template in "ATC/atis.xml", chosen by
// the start of the station ident in lower case: literal texts, tokens (wind, visibility,
// clouds, QNH, ...), sections and conditions on the tokens' words. Every word the encoder
// makes itself (numbers, units, the ATIS letter) is read from the localisation resource
// "atc", so the broadcast speaks the simulator's language.
//
// Failures (no data, an unknown airport, a schema that does not load, no template) give the
// text "nil"; the caller keeps the radio silent then.
//
// Threads: main thread only; each radio owns its encoder.

#include "src/ATC/atis/atis_providers.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/threads/referenced.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/Airports/airport.hpp"

class AVLocale;
class AVAirportDynamics;

class ATCSpeech
{
public:
    /// The "atc" text of the id "n" + k; empty without one.
    static std::string numberWord(int k);
    /// Each decimal digit as its word, at least `minDigits` of them, "minus" first when
    /// negative.
    static std::string speakDigits(int number, int minDigits);
    /// Thousands and hundreds of feet: 2500 is two thousand five hundred.
    static std::string speakHeight(int feet);
    /// Each character as the word of its code less the code of '0'; the runway letters L,
    /// C and R as "left", "center" and "right".
    static std::string speakCharacters(const std::string& text);
};

class ATISEncoder : public ATCSpeech
{
public:
    /// Reads its templates from `schemaFile`; when empty, from "ATC/atis.xml" of the
    /// resource providers.
    explicit ATISEncoder(const KSPath& schemaFile = KSPath());
    virtual ~ATISEncoder();

    /// The broadcast for the provider's airport, or "nil".
    virtual std::string encodeATIS(ATISInformationProvider& provider);

    using Handler = std::string (ATISEncoder::*)(KSPropertyNode*);

    virtual std::string speakId(KSPropertyNode*);
    virtual std::string speakAirportName(KSPropertyNode*);
    virtual std::string speakTime(KSPropertyNode*);
    virtual std::string speakApproachType(KSPropertyNode*);
    virtual std::string speakRwyLand(KSPropertyNode*);
    virtual std::string speakRwyTo(KSPropertyNode*);
    virtual std::string speakTransitionLevel(KSPropertyNode*);
    virtual std::string speakWindDir(KSPropertyNode*);
    virtual std::string speakWindFrom(KSPropertyNode*);
    virtual std::string speakWindTo(KSPropertyNode*);
    virtual std::string speakWindSpeedKn(KSPropertyNode*);
    virtual std::string speakGusts(KSPropertyNode*);
    virtual std::string speakCavok(KSPropertyNode*);
    virtual std::string speakVisibilityMetric(KSPropertyNode*);
    virtual std::string speakVisibilityMiles(KSPropertyNode*);
    virtual std::string speakPhenomena(KSPropertyNode*);
    virtual std::string speakClouds(KSPropertyNode*);
    virtual std::string speakCloudsBrief(KSPropertyNode*);
    virtual std::string speakTemperatureDeg(KSPropertyNode*);
    virtual std::string speakDewpointDeg(KSPropertyNode*);
    virtual std::string speakQnh(KSPropertyNode*);
    virtual std::string speakInhgInteger(KSPropertyNode*);
    virtual std::string speakInhgFraction(KSPropertyNode*);
    virtual std::string speakInhg(KSPropertyNode*);
    virtual std::string speakTrend(KSPropertyNode*);

    std::string expandText(KSPropertyNode* element);
    std::string expandTokenValue(KSPropertyNode* element);
    std::string expandIf(KSPropertyNode* element);
    std::string expandChildren(KSPropertyNode* node);
    std::string expandElement(KSPropertyNode* element);

    /// The template for a lower-case station ident: the first entry with a matching prefix,
    /// else the last entry's; null for none.
    static KSPropertyNode* selectTemplate(const std::string& ident, KSPropertyNode* schema);

    /// Transition level for a QNH in hPa at an airport elevation in feet.
    static int transitionLevel(int qnh, double elevationFt);

    /// The "atc" words an encoder has looked up, kept from one encoding to the next while
    /// the locale, its language and everything under /sim/intl stay as they were (a store,
    /// a resource loaded or removed there, or another language forgets them all).
    class Words : public KSPropertyChangeListener
    {
    public:
        Words() = default;
        ~Words() override;
        /// Called as an encoding starts: forgets the words when the locale changed.
        void follow(AVLocale* locale);
        const std::string& word(const std::string& id, const std::string& defaultText);
        /// As word(), for an id that is a literal: found by the literal's address.
        const std::string& literal(const char* id, const char* defaultText);
        /// The word of "n" + k.
        const std::string& number(int k)
        {
            if (static_cast<unsigned>(k) < _digits.size() && _haveDigit[size_t(k)])
                return _digits[size_t(k)];
            return lookUpNumber(k);
        }

        void valueChanged(KSPropertyNode*) override { forget(); }
        void childAdded(KSPropertyNode*, KSPropertyNode*) override { forget(); }
        void childRemoved(KSPropertyNode*, KSPropertyNode*) override { forget(); }

    private:
        const std::string& lookUpNumber(int k);
        void forget()
        {
            _words.clear();
            _haveDigit.fill(false);
            _hundred = _thousand = nullptr;
            _literals.clear();
        }
        std::unordered_map<std::string, std::string> _words;  // node-based: references stay
        std::array<std::string, 10> _digits;  // the digits' words, kept beside each other
        std::array<bool, 10> _haveDigit{};
        const std::string *_hundred = nullptr, *_thousand = nullptr;
        std::vector<std::pair<const char*, const std::string*>> _literals;
        ATISKeptNodes _nodes;
        AVLocale* _locale = nullptr;
        std::string _language;
        KSPropertyNode_ptr _intl;
    };

private:
    /// The words of a value appended to a text: what the handler of the same name returns.
    using Writer = void (ATISEncoder::*)(std::string& out);
    void writeTime(std::string& out);
    void writeWindDir(std::string& out);
    void writeWindSpeedKn(std::string& out);
    void writeVisibilityMiles(std::string& out);
    void writeClouds(std::string& out);
    void writeTemperatureDeg(std::string& out);
    void writeDewpointDeg(std::string& out);
    void writeQnh(std::string& out);
    void writeInhgInteger(std::string& out);
    void writeInhgFraction(std::string& out);
    void writeInhg(std::string& out);
    void writeApproachType(std::string& out);
    void writeRwyLand(std::string& out);
    void writeAirportName(std::string& out);
    void writeId(std::string& out);
    std::string written(Writer writer)
    {
        std::string text;
        (this->*writer)(text);
        return text;
    }
    /// The writer a template step of this encoder may call in place of `handler`: only an
    /// encoder of this very class (whose handlers are its own) has one.
    Writer writerOf(Handler handler) const;

    /// A station's template compiled once, on its first encoding: the literal texts, the
    /// handler of every element and token resolved, each condition with its test and text
    /// prepared. Running it writes the broadcast into one text.
    struct Step {
        enum class Kind : uint8_t { Text, Say, Test };
        enum class Test : uint8_t {
            Never,  // a condition without its operands: the "else" is said
            Empty, NotEmpty, Contains, NotContains, EndsWith, NotEndsWith, Equals, NotEquals, StartsWith, NotStartsWith
        };
        Kind kind = Kind::Text;
        Test test = Test::Never;
        bool againstText = false;  // Test: the first operand against `text`, both lower case and stripped
        int slot = -1;             // Say: the value kept for this encoding, -1 when said every time or by this step alone
        Handler handler = nullptr;
        Writer writer = nullptr;  // Say: writes what the handler would return
        KSPropertyNode* element = nullptr;
        std::string text;
        // Test: the steps after it hold its first operand, its second, "then" and "else".
        uint32_t first = 0, second = 0, then = 0, otherwise = 0;
    };
    using Program = std::vector<Step>;

    /// The handler of an element by its name, or of a "token" by its value; null for none.
    Handler handlerOf(KSPropertyNode* element, bool byValue) const;
    /// What running `handler` on `element` at nesting `depth` says, as steps.
    void compileElement(KSPropertyNode* element, Handler handler, int depth, Program& program);
    void compileChildren(KSPropertyNode* node, int depth, Program& program);
    void compileIf(KSPropertyNode* element, int depth, Program& program);
    /// Lets the steps of values that only they say write them into the text directly.
    void writeOnceSaidInPlace(Program& program);
    /// Runs steps [begin, end) of `program`, appending what they say to `out`.
    void run(const Program& program, size_t begin, size_t end, std::string& out);
    /// What steps [begin, end) say: a kept value or literal in place, else run into `scratch`.
    const std::string& operand(const Program& program, size_t begin, size_t end, std::string& scratch);
    const std::string& say(const Step& step);
    bool holds(const Program& program, size_t at);
    std::string word(const char* id, const char* defaultText = nullptr) const;
    /// The runway the wind favours, looked up once per encoding.
    const AVRunwayRef& runwayForWind();

    std::map<std::string, Handler> handlers;
    ATISKeptNodes globalNodes;
    std::unordered_map<const KSPropertyNode*, Program> programs;  // by station template
    std::vector<Handler> slotHandlers;  // the value handlers, each kept once per encoding
    std::vector<std::string> slotValues;  // room for every handler: stays in place as slots are added
    std::vector<char> slotSaid;
    std::string lowered;  // scratch of a condition against a text
    KSSharedPtr<AVAirport> templateAirport;  // the station the template below was chosen for
    KSPropertyNode* stationTemplate = nullptr;
    KSPropertyNode_ptr schema;
    KSPath schemaFile;
    KSSharedPtr<AVAirport> airport;
    KSSharedPtr<AVAirportDynamics> dynamics;  // of the airport, looked up once per encoding
    bool dynamicsLooked = false;
    ATISInformationProvider* provider = nullptr;
    Words words;
    std::optional<AVRunwayRef> runway;  // set during an encoding once a token asked for it
    struct RunwayChoice {
        KSSharedPtr<AVAirport> airport;
        int windDeg = 0;
        AVAirport::RunwaySearchWeights weights;
        AVRunwayRef runway;
    } chosen;
    int depth = 0;  // nesting of the element under way, for the expand functions
};
