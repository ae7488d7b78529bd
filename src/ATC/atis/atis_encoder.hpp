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
#include "keelson/threads/referenced.hpp"

#include <map>
#include <string>

#include "src/Airports/airport.hpp"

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

private:
    bool testEmpty(KSPropertyNode* condition, bool wantEmpty);
    bool testCompare(KSPropertyNode* condition, const std::string& name);
    std::string word(const char* id, const char* defaultText = nullptr) const;

    std::map<std::string, Handler> handlers;
    KSPropertyNode_ptr schema;
    KSPath schemaFile;
    KSSharedPtr<AVAirport> airport;
    ATISInformationProvider* provider = nullptr;
    int depth = 0;  // nesting of the element under way
};
