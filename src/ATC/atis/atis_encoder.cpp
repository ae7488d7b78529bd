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

namespace {

constexpr int kMaxDepth = 16;  // nesting of sections, conditions and tokens
constexpr double kFeetPerMetre = 3.2808398950131235;

AVLocale* currentLocale() { return theGlobalState ? theGlobalState->getLocale() : nullptr; }

// The words of the encoding under way on this thread; null outside one.
thread_local ATISEncoder::Words* encodingWords = nullptr;

std::string localized(const std::string& id, const std::string& defaultText)
{
    if (encodingWords)
        return encodingWords->word(id, defaultText);
    AVLocale* locale = currentLocale();
    return locale ? locale->getLocalizedString(id, "atc", defaultText) : defaultText;
}

void append(std::string& text, const std::string& words)
{
    if (!text.empty())
        text += ' ';
    text += words;
}

} // namespace

// ---- speech helpers -------------------------------------------------------------------------

std::string ATCSpeech::numberWord(int k)
{
    if (encodingWords)
        return encodingWords->number(k);
    return localized("n" + std::to_string(k), "");
}

std::string ATCSpeech::speakDigits(int number, int minDigits)
{
    const bool negative = number < 0;
    long long n = std::llabs(static_cast<long long>(number));
    std::string digits;
    while (n > 0) {
        digits.push_back(static_cast<char>(n % 10));
        n /= 10;
    }
    if (static_cast<int>(digits.size()) < minDigits)
        digits.resize(static_cast<size_t>(minDigits), 0);
    std::string text = negative ? localized("minus", "minus") : std::string();
    for (auto d = digits.rbegin(); d != digits.rend(); ++d) {
        if (encodingWords)
            append(text, encodingWords->number(*d));
        else
            append(text, numberWord(*d));
    }
    return text;
}

std::string ATCSpeech::speakHeight(int feet)
{
    std::string text;
    const int thousands = feet / 1000;
    if (thousands > 0)
        text += speakDigits(thousands, 1) + " " + numberWord(1000) + " ";
    const int hundreds = (feet % 1000) / 100;
    if (hundreds > 0)
        text += speakDigits(hundreds, 1) + " " + numberWord(100);
    return text;
}

std::string ATCSpeech::speakCharacters(const std::string& chars)
{
    std::string text;
    for (char c : chars) {
        std::string w;
        switch (c) {
        case 'L': w = localized("left", "left"); break;
        case 'C': w = localized("center", "center"); break;
        case 'R': w = localized("right", "right"); break;
        default: w = numberWord(static_cast<unsigned char>(c) - '0'); break;
        }
        append(text, w);
    }
    return text;
}

// ---- the words of the locale -----------------------------------------------------------------

ATISEncoder::Words::~Words()
{
    if (_intl)
        _intl->removeChangeListener(this);
}

void ATISEncoder::Words::follow(AVLocale* locale)
{
    KSPropertyNode* intl = theGlobalState ? avGetNode("/sim/intl", true) : nullptr;
    const std::string language = locale ? locale->getCurrentLanguage() : std::string();
    if (locale != _locale || intl != _intl.get() || language != _language) {
        forget();
        _locale = locale;
        _language = language;
        if (intl != _intl.get()) {
            if (_intl)
                _intl->removeChangeListener(this);
            _intl = intl;
            if (_intl)
                _intl->addChangeListener(this);
        }
    }
}

const std::string& ATISEncoder::Words::number(int k)
{
    if (k >= 0 && k < int(_digits.size())) {
        if (!_digits[size_t(k)])
            _digits[size_t(k)] = &word("n" + std::to_string(k), "");
        return *_digits[size_t(k)];
    }
    return word("n" + std::to_string(k), "");
}

const std::string& ATISEncoder::Words::word(const std::string& id, const std::string& defaultText)
{
    // A default is given only with the id itself or one fixed text, so one entry per id holds.
    const auto found = _words.find(id);
    if (found != _words.end())
        return found->second;
    std::string text = _locale ? _locale->getLocalizedString(id, "atc", defaultText) : defaultText;
    return _words.emplace(id, std::move(text)).first->second;
}

// ---- encoder --------------------------------------------------------------------------------

ATISEncoder::ATISEncoder(const KSPath& file) : schemaFile(file)
{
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
}

std::string ATISEncoder::word(const char* id, const char* defaultText) const
{
    return localized(id, defaultText ? defaultText : id);
}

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
    words.follow(currentLocale());
    runway.reset();
    said.clear();
    struct Done {
        ATISEncoder* e;
        Words* outer;
        ~Done()
        {
            e->provider = nullptr;
            e->runway.reset();
            e->said.clear();
            encodingWords = outer;
        }
    } done{this, encodingWords};
    encodingWords = &words;
    if (!schema) {
        schema = new KSPropertyNode;
        try {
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
    const std::string ident = keelson::strutils::lowercase(airport->ident());
    if (ident != templateIdent) {
        templateIdent = ident;
        stationTemplate = selectTemplate(ident, schema.get());
    }
    KSPropertyNode* atis = stationTemplate;
    if (!atis) {
        KS_LOG(KS_ATC, KS_WARN, "no matching atis template for station " << ident);
        return "nil";
    }
    depth = 0;
    return expandChildren(atis);
}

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

std::string ATISEncoder::expandChildren(KSPropertyNode* node)
{
    if (!node || node->nChildren() == 0)
        return {};
    if (depth >= kMaxDepth) {
        KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: the template nests deeper than " << kMaxDepth << " levels");
        return {};
    }
    ++depth;
    std::string text;
    for (int i = 0; i < node->nChildren(); ++i)
        text += expandElement(node->getChild(i));
    --depth;
    return text;
}

ATISEncoder::Handler ATISEncoder::handlerOf(KSPropertyNode* element, bool byValue)
{
    // The schema stays as it was read while the encoder lives: each element's handler is
    // looked up by name once.
    auto& known = byValue ? tokenHandlers : elementHandlers;
    const auto kept = known.find(element);
    if (kept != known.end())
        return kept->second;
    const auto found = handlers.find(byValue ? std::string(element->getStringValue()) : element->getNameString());
    const Handler handler = found == handlers.end() ? nullptr : found->second;
    known.emplace(element, handler);
    return handler;
}

std::string ATISEncoder::expandElement(KSPropertyNode* element)
{
    const Handler handler = handlerOf(element, false);
    if (!handler) {
        KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: unknown token: " << element->getNameString());
        return {};
    }
    return spoken(handler, element);
}

std::string ATISEncoder::spoken(Handler handler, KSPropertyNode* element)
{
    // Within one encoding a value token says the same each time ("if" tests a token, then
    // says it): said once, then repeated. The structural elements and the ATIS letter, which
    // may move on, are always run.
    if (handler == &ATISEncoder::expandText || handler == &ATISEncoder::expandTokenValue ||
        handler == &ATISEncoder::expandIf || handler == &ATISEncoder::expandChildren || handler == &ATISEncoder::speakId)
        return (this->*handler)(element);
    for (const auto& [h, text] : said)
        if (h == handler)
            return text;
    std::string text = (this->*handler)(element);
    said.emplace_back(handler, text);
    return text;
}

std::string ATISEncoder::expandText(KSPropertyNode* element) { return element->getStringValue(); }

std::string ATISEncoder::expandTokenValue(KSPropertyNode* element)
{
    const Handler handler = handlerOf(element, true);
    if (!handler) {
        KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: unknown token: " << element->getStringValue());
        return {};
    }
    if (depth >= kMaxDepth) {
        KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: the template nests deeper than " << kMaxDepth << " levels");
        return {};
    }
    ++depth;
    std::string text = spoken(handler, element);
    --depth;
    return text;
}

std::string ATISEncoder::expandIf(KSPropertyNode* element)
{
    static const char* const kConditions[] = {"empty",         "not-empty", "contains",    "not-contains",
                                              "ends-with",     "not-ends-with", "equals",  "not-equals",
                                              "starts-with",   "not-starts-with"};
    // The schema stays as read: each "if" finds its condition once.
    auto kept = conditions.find(element);
    if (kept == conditions.end()) {
        std::pair<const char*, KSPropertyNode*> found{nullptr, nullptr};
        for (const char* name : kConditions)
            if (KSPropertyNode* condition = element->getChild(name)) {
                found = {name, condition};
                break;
            }
        kept = conditions.emplace(element, found).first;
    }
    if (const auto [name, condition] = kept->second; condition) {
        const std::string n = name;
        const bool holds = n == "empty" ? testEmpty(condition, true)
                           : n == "not-empty" ? testEmpty(condition, false)
                                              : testCompare(condition, n);
        return expandChildren(element->getChild(holds ? "then" : "else"));
    }
    KS_LOG(KS_ATC, KS_WARN, "ATISEncoder: no valid token found for <if> element");
    return {};
}

bool ATISEncoder::testEmpty(KSPropertyNode* condition, bool wantEmpty)
{
    KSPropertyNode* token = condition->getChild("token");
    if (!token) {
        KS_LOG(KS_ATC, KS_WARN, "missing <token> node for (not)-empty");
        return false;
    }
    return expandElement(token).empty() == wantEmpty;
}

bool ATISEncoder::testCompare(KSPropertyNode* condition, const std::string& name)
{
    KSPropertyNode* token0 = condition->getChild("token", 0);
    if (!token0) {
        KS_LOG(KS_ATC, KS_WARN, "missing <token> node for " << name);
        return false;
    }
    std::string a, b;
    if (KSPropertyNode* token1 = condition->getChild("token", 1)) {
        a = expandElement(token0);
        b = expandElement(token1);
    } else {
        KSPropertyNode* text = condition->getChild("text");
        if (!text) {
            KS_LOG(KS_ATC, KS_WARN, "missing <token> or <text> node for " << name);
            return false;
        }
        a = keelson::strutils::lowercase(keelson::strutils::strip(expandElement(token0)));
        b = keelson::strutils::lowercase(keelson::strutils::strip(text->getStringValue()));
    }
    if (name == "contains")
        return a.find(b) != std::string::npos;
    if (name == "not-contains")
        return a.find(b) == std::string::npos;
    if (name == "ends-with")
        return keelson::strutils::endsWith(a, b);
    if (name == "not-ends-with")
        return !keelson::strutils::endsWith(a, b);
    if (name == "equals")
        return a == b;
    if (name == "not-equals")
        return a != b;
    if (name == "starts-with")
        return a.starts_with(b);
    return !a.starts_with(b);
}

// ---- tokens ---------------------------------------------------------------------------------

namespace {

AVAirport::RunwaySearchWeights runwaySearchWeights()
{
    AVAirport::RunwaySearchWeights weights;
    weights.lengthWeight = 0.01;
    weights.widthWeight = 0.01;
    weights.surfaceWeight = 10;
    weights.deviationWeight = 1;
    weights.ilsWeight = 4;
    const KSPropertyNode* search = avGetNode("/sim/airport/runways/search");
    if (!search)
        return weights;
    weights.lengthWeight = search->getDoubleValue("length-weight", weights.lengthWeight);
    weights.widthWeight = search->getDoubleValue("width-weight", weights.widthWeight);
    weights.surfaceWeight = search->getDoubleValue("surface-weight", weights.surfaceWeight);
    weights.deviationWeight = search->getDoubleValue("deviation-weight", weights.deviationWeight);
    weights.ilsWeight = search->getDoubleValue("ils-weight", weights.ilsWeight);
    return weights;
}

bool sameWeights(const AVAirport::RunwaySearchWeights& a, const AVAirport::RunwaySearchWeights& b)
{
    return a.lengthWeight == b.lengthWeight && a.widthWeight == b.widthWeight && a.surfaceWeight == b.surfaceWeight &&
           a.deviationWeight == b.deviationWeight && a.ilsWeight == b.ilsWeight;
}

} // namespace

std::string ATISEncoder::speakId(KSPropertyNode*)
{
    KSSharedPtr<AVAirportDynamics> dynamics = airport ? airport->getDynamics() : KSSharedPtr<AVAirportDynamics>();
    if (!dynamics)
        return {};
    dynamics->advanceAtisSequence(1800, false);
    return dynamics->atisSequenceLetter();
}

std::string ATISEncoder::speakAirportName(KSPropertyNode*) { return airport ? airport->name() : std::string(); }
std::string ATISEncoder::speakTime(KSPropertyNode*) { return speakDigits(provider->issueTime() % 10000, 4); }

const AVRunwayRef& ATISEncoder::runwayForWind()
{
    if (runway)
        return *runway;
    // The choice of the last encoding holds while its airport, wind and weights do.
    const int wind = provider->windDirectionDeg();
    const AVAirport::RunwaySearchWeights weights = runwaySearchWeights();
    if (!chosen.airport || chosen.airport != airport || chosen.windDeg != wind || !sameWeights(chosen.weights, weights)) {
        chosen.airport = airport;
        chosen.windDeg = wind;
        chosen.weights = weights;
        chosen.runway = airport ? airport->findBestRunwayForHeading(wind, &chosen.weights) : AVRunwayRef();
    }
    runway = chosen.runway;
    return *runway;
}

std::string ATISEncoder::speakApproachType(KSPropertyNode*)
{
    const AVRunwayRef& rwy = runwayForWind();
    return rwy && rwy->ils() ? word("ils") : word("visual");
}

std::string ATISEncoder::speakRwyLand(KSPropertyNode*)
{
    const AVRunwayRef& rwy = runwayForWind();
    if (!rwy || rwy->ident() == "NN")
        return {};
    return speakCharacters(rwy->ident());
}

std::string ATISEncoder::speakRwyTo(KSPropertyNode* element) { return speakRwyLand(element); }

int ATISEncoder::transitionLevel(int q, double elevationFt)
{
    const int base = q <= 978 ? 80 : q <= 1013 ? 70 : q <= 1046 ? 60 : 50;
    const int k = static_cast<int>(elevationFt / 1000);
    return k < 3 ? base : base + (k - 2) * 10;
}

std::string ATISEncoder::speakTransitionLevel(KSPropertyNode*)
{
    const double elevationFt = airport ? airport->elevationM() * kFeetPerMetre : 0.0;
    return speakDigits(transitionLevel(provider->qnhHectopascal(), elevationFt), 1);
}

std::string ATISEncoder::speakWindDir(KSPropertyNode*)
{
    if (provider->windRangeFromDeg() == 0 && provider->windRangeToDeg() == 359)
        return word("variable");
    return speakDigits(provider->windDirectionDeg(), 3);
}

std::string ATISEncoder::speakWindFrom(KSPropertyNode*) { return speakDigits(provider->windRangeFromDeg(), 3); }
std::string ATISEncoder::speakWindTo(KSPropertyNode*) { return speakDigits(provider->windRangeToDeg(), 3); }
std::string ATISEncoder::speakWindSpeedKn(KSPropertyNode*) { return speakDigits(provider->windSpeedKt(), 1); }

std::string ATISEncoder::speakGusts(KSPropertyNode*)
{
    return provider->gustSpeedKt() < 1 ? std::string() : speakDigits(provider->gustSpeedKt(), 1);
}

std::string ATISEncoder::speakCavok(KSPropertyNode*) { return provider->reportsCavok() ? word("cavok") : std::string(); }

std::string ATISEncoder::speakVisibilityMetric(KSPropertyNode*)
{
    const int v = provider->visibilityMetres();
    if (v < 5000)
        return speakHeight(v) + " " + word("meters");
    if (v < 9999)
        return speakDigits(v / 1000, 1) + " " + word("kilometers");
    return speakDigits(10, 1) + " " + word("kilometers") + " " + word("ormore", "or more");
}

std::string ATISEncoder::speakVisibilityMiles(KSPropertyNode*)
{
    const int v = provider->visibilityMetres();
    const int miles = static_cast<int>(v * 0.0006213699494949495 + 0.5);
    if (miles >= 10)
        return speakDigits(10, 1);
    if (miles >= 1)
        return speakDigits(miles, 1);
    const int feet = static_cast<int>(v * kFeetPerMetre / 100 + 0.5) * 100;
    return speakHeight(feet) + " " + word("feet");
}

std::string ATISEncoder::speakPhenomena(KSPropertyNode*) { return provider->phenomenaText(); }

std::string ATISEncoder::speakClouds(KSPropertyNode*)
{
    std::string text;
    for (const auto& [base, coverage] : provider->cloudLayers())
        append(text, coverage + " " + speakHeight(base) + " " + word("feet"));
    return text;
}

std::string ATISEncoder::speakCloudsBrief(KSPropertyNode*)
{
    std::string text;
    for (const auto& [base, coverage] : provider->cloudLayers()) {
        if (!text.empty())
            text += ", ";
        text += coverage + " " + speakHeight(base);
    }
    return text;
}

std::string ATISEncoder::speakTemperatureDeg(KSPropertyNode*) { return speakDigits(provider->temperatureDegC(), 1); }
std::string ATISEncoder::speakDewpointDeg(KSPropertyNode*) { return speakDigits(provider->dewpointDegC(), 1); }
std::string ATISEncoder::speakQnh(KSPropertyNode*) { return speakDigits(provider->qnhHectopascal(), 1); }

std::string ATISEncoder::speakInhgInteger(KSPropertyNode*)
{
    return speakDigits(static_cast<int>(provider->qnhInchesHg()), 2);
}

std::string ATISEncoder::speakInhgFraction(KSPropertyNode*)
{
    const double x = provider->qnhInchesHg();
    return speakDigits(static_cast<int>((x - static_cast<int>(x)) * 100 + 0.5), 2);
}

std::string ATISEncoder::speakInhg(KSPropertyNode* element)
{
    return speakInhgInteger(element) + " " + word("dp", "decimal") + " " + speakInhgFraction(element);
}

std::string ATISEncoder::speakTrend(KSPropertyNode*) { return provider->trendText(); }
