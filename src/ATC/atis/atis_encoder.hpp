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
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/Airports/airport.hpp"

class AVLocale;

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
    virtual ~ATISEncoder() = default;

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
        /// The word of "n" + k.
        const std::string& number(int k);

        void valueChanged(KSPropertyNode*) override { forget(); }
        void childAdded(KSPropertyNode*, KSPropertyNode*) override { forget(); }
        void childRemoved(KSPropertyNode*, KSPropertyNode*) override { forget(); }

    private:
        void forget()
        {
            _words.clear();
            _digits.fill(nullptr);
        }
        std::unordered_map<std::string, std::string> _words;  // node-based: references stay
        std::array<const std::string*, 10> _digits{};
        AVLocale* _locale = nullptr;
        std::string _language;
        KSPropertyNode_ptr _intl;
    };

private:
    bool testEmpty(KSPropertyNode* condition, bool wantEmpty);
    bool testCompare(KSPropertyNode* condition, const std::string& name);
    std::string word(const char* id, const char* defaultText = nullptr) const;
    /// The handler of an element by its name, or of a "token" by its value; null for none.
    Handler handlerOf(KSPropertyNode* element, bool byValue);
    /// What the handler says for the element, once per encoding for a value token.
    std::string spoken(Handler handler, KSPropertyNode* element);
    /// The runway the wind favours, looked up once per encoding.
    const AVRunwayRef& runwayForWind();

    std::map<std::string, Handler> handlers;
    std::unordered_map<const KSPropertyNode*, Handler> elementHandlers, tokenHandlers;
    std::unordered_map<const KSPropertyNode*, std::pair<const char*, KSPropertyNode*>> conditions;
    std::string templateIdent;                 // the station the template below was chosen for
    KSPropertyNode* stationTemplate = nullptr;
    KSPropertyNode_ptr schema;
    KSPath schemaFile;
    KSSharedPtr<AVAirport> airport;
    ATISInformationProvider* provider = nullptr;
    Words words;
    std::optional<AVRunwayRef> runway;  // set during an encoding once a token asked for it
    std::vector<std::pair<Handler, std::string>> said;  // the value tokens of this encoding
    struct RunwayChoice {
        KSSharedPtr<AVAirport> airport;
        int windDeg = 0;
        AVAirport::RunwaySearchWeights weights;
        AVRunwayRef runway;
    } chosen;
    int depth = 0;  // nesting of the element under way
};
