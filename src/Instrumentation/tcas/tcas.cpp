// The unit: its configuration from the instrumentation element, its properties, the scan once
// a second of simulated time and the self-test on the ground.
#include "src/Instrumentation/tcas/tcas.hpp"

#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"

#include <cctype>
#include <string>

namespace {

/// A unit name becomes a property path: one plain name only.
bool acceptableName(const std::string& text)
{
    // Letters, digits, underscore, hyphen and single dots only, so the name cannot lead to another
    // node: tcas-2 passes, tcas/2 does not.
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_') ||
        text.find("..") != std::string::npos)
        return false;
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

TCAS::TCAS(KSPropertyNode* element)
    : threat(this), advisoryGenerator(this), resolution(this), announcer(this)
{
    for (int i = 0; element && i < element->nChildren(); ++i) {
        const KSPropertyNode* child = element->getChild(i);
        const std::string cname = child->getNameString();
        const int value = child->getIntValue();
        if (value < 0)
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "Error in TCAS config logic: value less than zero. Skipping!");
        // Points at the field the child names. It is written below only for a value above 0, so a
        // range or altitude of 0 is logged and the default stays.
        int* setting = nullptr;
        if (cname == "vertical-range-ft") setting = &conf.verticalRange;
        else if (cname == "lateral-range-nm") setting = &conf.lateralRange;
        else if (cname == "proximate-vertical-range-ft") setting = &conf.proximateVerticalRange;
        else if (cname == "proximate-lateral-range-nm") setting = &conf.proximateLateralRange;
        else if (cname == "increase-descent-inhibit-alt-ft") setting = &conf.increaseDescentInhibitAlt;
        else if (cname == "descend-inhibit-alt-ft") setting = &conf.descendInhibitAlt;
        else if (cname == "ra-inhibit-alt-ft") setting = &conf.raInhibitAlt;
        else if (cname == "ta-inhibit-alt-ft") setting = &conf.taInhibitAlt;
        else if (cname == "intruder-inhibit-alt-ft") setting = &conf.intruderInhibitAlt;
        else if (cname == "intruder-minimum-own-alt-ft") setting = &conf.intruderMinimumOwnAlt;

        if (cname == "name") {
            const std::string text = child->getStringValue();
            if (acceptableName(text))
                name = text;
            else
                KS_LOG(KS_INSTRUMENTS, KS_WARN, "tcas: the unit name \"" << text << "\" is not a plain name; the unit binds as \"tcas\"");
        } else if (cname == "number") {
            num = value;
        } else if (setting && value > 0) {
            *setting = value;
        } else if (cname == "intruder-use-own-alt") {
            conf.intruderUseOwnAlt = child->getBoolValue();
        } else {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "Error in TCAS config logic");
            if (!name.empty())
                KS_LOG(KS_INSTRUMENTS, KS_WARN, "Section = " << name);
        }
    }
}

TCAS::~TCAS() = default;

// Must come before update, which reads the nodes fetched here and does nothing while
// serviceableNode is null. A self-test request left set is cleared.
void TCAS::bind()
{
    node = avGetNode("/instrumentation/" + name, num, true);
    properties.setRoot(node.get());
    serviceableNode = node->getNode("serviceable", true);
    modeNode = node->getNode("inputs/mode", true);
    selfTestNode = node->getNode("inputs/self-test", true);
    selfTestNode->setBoolValue(false);
    node->setBoolValue("outputs/traffic-alert", false);
    announcer.voicePlayer.bind(node.get(), "Sounds/tcas/female/");
}

void TCAS::unbind() { properties.Untie(); }

void TCAS::init()
{
    aiModels = avGetNode("/ai/models", true);
    announcer.init();
    // When bind has not run, the same node is looked up by its path.
    advisoryGenerator.init(node ? node.get() : avGetNode("/instrumentation/" + name, num, true));
    advisoryGenerator.clear();
    threat.init();
}

void TCAS::reinit()
{
    // Zero or less makes the next working update scan at once.
    nextUpdateTime = 0;
    advisoryGenerator.clear();
}

// Scans once per second of accumulated dt and services the voices on each call, but while
// unserviceable or in mode 0 it does neither.
void TCAS::update(double dt)
{
    if (!serviceableNode || !serviceableNode->getBoolValue())
        return;
    const int mode = modeNode->getIntValue();
    if (mode == 0)
        return;
    nextUpdateTime -= dt;
    if (nextUpdateTime <= 0) {
        nextUpdateTime = 1;
        tracker.update();
        threat.updateOwnState();
        // Own state and an empty combiner must be ready before the objects are examined, since
        // advisories are judged against own flight and merged into what is already there.
        advisoryGenerator.reset();
        if (selfTestNode->getBoolValue()) {
            // The self-test runs below 40 kt only, on every frame and in place of the traffic
            // scan; from 40 kt up the request is withdrawn.
            if (own.speedKt < 40) {
                selfTest();
                nextUpdateTime = 0;
                return;
            }
            selfTestNode->setBoolValue(false);
            selfTestStep = 0;
        }
        // Last object first, as the list is kept.
        threat.beginScan();
        for (int i = aiModels->nChildren() - 1; i >= 0; --i) {
            KSPropertyNode* object = aiModels->getChild(i);
            if (!object || object->nChildren() == 0)
                continue;
            const int level = threat.checkThreat(mode, object);
            ThreatEvaluator::Held& h = threat.heldFor(object);
            // The opposite of own sense: an own climb (1) puts -1 on the intruder.
            if (level == 3)
                object->setIntValue("tcas/ra-sense", -intruder.RASense);
            // Looked up once per object, then kept in its held record for later scans.
            if (!h.threatLevel)
                h.threatLevel = object->getNode("tcas/threat-level", true);
            h.threatLevel->setIntValue(level);
        }
        threat.endScan();
        // Comes after the whole list, so that one merged advisory is announced for all intruders.
        advisoryGenerator.update(mode);
    }
    announcer.update();
}

// Plays one step per call, once the previous voice has ended, through the same combiner and
// announcer as real traffic.
void TCAS::selfTest()
{
    announcer.update();
    if (announcer.voicePlayer.is_playing())
        return;
    // Near the ground the real reading could keep the combiner silent; 501 is what it compares
    // with taInhibitAlt during the test.
    own.radarAltFt = 501;
    // {level, bits, options} of each step; step 10 is no advisory.
    static const Advisory steps[10] = {{2, 1, 0}, {3, 3, 0}, {3, 3, 1}, {3, 3, 4}, {3, 5, 0},
                                       {3, 5, 2}, {3, 5, 8}, {3, 9, 0}, {3, 17, 0}, {3, 33, 0}};
    if (selfTestStep <= 10) {
        if (selfTestStep < 10)
            advisoryGenerator.add(steps[selfTestStep]);
        // Mode 3 is passed whatever mode is selected. Going from 3 to 5 at step 4 counts as a
        // reversal, so the descend_now voice is used there, not descend.
        advisoryGenerator.update(3);
        ++selfTestStep;
    } else if (selfTestStep == 11) {
        announcer.voicePlayer.play(announcer.voicePlayer.voices.test_ok);
        // Any step above 11 ends the test at the next call that finds no voice playing.
        selfTestStep = 13;
    } else {
        selfTestNode->setBoolValue(false);
        selfTestStep = 0;
    }
}

namespace {

const AVInstrumentKindRegistrant<TCAS> registrant("tcas", 0);

} // namespace

// Named by the library's link options, so that the kind above is linked in.
extern "C" void av_link_tcas() {}
