// The configuration strapping: 17 integer categories copied and checked at every boot, each
// with one reader that validates its value and configures the handlers, and the
// configuration report printed on the RS-232 present-status request.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Main/option_services.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

// Entry i holds category i + 1, because the readers count from 1. As set here, 2 in category 3
// selects the internal GPS and 7 in category 13 picks the row for type 7. In category 7, 124 is 64
// + 32 + 16 + 8 + 4, so the bank angle bit (4) and the steep approach bit (64) are on and flap
// reversal (2) is off.
constexpr int kDefaults[MK_VIII::ConfigurationModule::N_CATEGORIES] = {0, 1, 2, 13, 0, 1, 124, 2, 3, 6, 2, 0, 7, 0, 0, 0, 0};

// One label each for categories 1 to 14, in category order. The remaining three are reserved and
// have none, so a loop over this table must stop at 14, not at N_CATEGORIES.
const char* const kLabels[14] = {"AIRCRAFT TYPE",        "AIR DATA TYPE",        "POSITION INPUT TYPE",
                                 "CALLOUTS OPTION TYPE", "AUDIO MENU TYPE",      "TERRAIN DISPLAY TYPE",
                                 "OPTIONS 1 TYPE",       "RADIO ALTITUDE TYPE",  "NAVIGATION INPUT TYPE",
                                 "ATTITUDE TYPE",        "MAGNETIC HEADING TYPE", "WINDSHEAR INPUT TYPE",
                                 "IO DISCRETE TYPE",     "VOLUME SELECT"};

bool inRange(int value, int lo, int hi) { return value >= lo && value <= hi; }

bool oneOf(int value, std::initializer_list<int> values)
{
    for (int v : values)
        if (v == value)
            return true;
    return false;
}

} // namespace

MK_VIII::ConfigurationModule::ConfigurationModule(MK_VIII* device) : mk(device)
{
    // The defaults must be in place before bind runs, since bind falls back on them when a node
    // holds unusable text.
    for (int i = 0; i < N_CATEGORIES; ++i)
        categories[i] = kDefaults[i];
}

/// A category given as text must be a whole number; other text is refused.
static bool integerText(const std::string& text)
{
    // Empty or blank text has no first character and is refused here, before text[start] is read.
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    // One leading sign is skipped. For a lone "-", start moves to 1 while end stays 0, so the
    // start > end test refuses it.
    if (text[start] == '-' || text[start] == '+')
        ++start;
    const size_t end = text.find_last_not_of(" \t");
    if (start > end)
        return false;
    for (size_t i = start; i <= end; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // At most nine digits pass, leading zeros included. The largest, 999999999, fits a 32-bit int,
    // while a ten-digit text such as 4000000000 would not.
    return end - start < 9;
}

void MK_VIII::ConfigurationModule::bind(KSPropertyNode* unit)
{
    for (int i = 0; i < N_CATEGORIES; ++i) {
        KSPropertyNode* node = unit->getNode("configuration-module/category-" + std::to_string(i + 1), true);
        const KSPropertyNode::Type type = node->getType();
        // Only text and untyped nodes are tested here; nodes of the other types go straight to the
        // tie. Text such as "2.5" or "abc" is replaced in the node itself by the category's
        // present number before the node is tied.
        if ((type == KSPropertyNode::STRING || type == KSPropertyNode::UNSPECIFIED) && !integerText(node->getStringValue())) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT,
                   "MK VIII EGPWS configuration category " << i + 1 << ": \"" << node->getStringValue()
                                                           << "\" is not a number; " << categories[i] << " is kept");
            node->setIntValue(categories[i]);
        }
        // The property is tied to the array element itself, so the array must stay in place while
        // the tie lasts. A later write changes categories only; the unit goes on using
        // effective_categories until the next boot copies it.
        mk->properties_handler.Tie(node, KSRawValuePointer<int>(&categories[i]));
    }
}

bool MK_VIII::ConfigurationModule::read_aircraft_type(int value)
{
    // The mode 4 lookup doubles as the validity test for the aircraft type. It runs before any
    // handler is touched, so a refused type leaves their settings as they were. Setting the state
    // here lets boot report an invalid type rather than its general database failure.
    const Mode4Handler::Configuration* mode4 = Mode4Handler::configuration_for(value);
    if (!mode4) {
        state = CONF_TYPE_INVALID;
        return false;
    }
    aircraft_type = value;
    mk->mode1_handler.conf = Mode1Handler::configuration_for(value);
    mk->mode2_handler.conf = Mode2Handler::configuration_for(value);
    mk->mode4_handler.conf = mode4;
    mk->mode3_handler.conf = Mode3Handler::configuration_for(value);
    mk->mode6_handler.conf.is_bank_angle = Mode6Handler::bank_angle_envelope_for(value);
    // Type 254 needs a runway of at least 3500; the other accepted types use 2000.
    mk->tcf_handler.runway_min_length = value == 254 ? 3500 : 2000;
    const bool light = value == 3 || value == 4;
    // refresh_input_faults compares airspeed with these limits: gear or flaps that stay down above
    // them for 60 s count as a switch fault. Types 3 and 4 get 200 for gear and 180 for flaps, the
    // others 290 and 250.
    mk->io_handler.conf.max_flaps_down_airspeed = light ? 180 : 250;
    mk->io_handler.conf.max_gear_down_airspeed = light ? 200 : 290;
    return true;
}

bool MK_VIII::ConfigurationModule::read_air_data_type(int value) { return inRange(value, 0, 6) || inRange(value, 10, 13) || value == 255; }

bool MK_VIII::ConfigurationModule::read_position_input_type(int value)
{
    if (!(inRange(value, 0, 5) || inRange(value, 10, 13) || value == 253 || value == 255))
        return false;
    // With value 2, refresh_inputs takes position and altitude straight from the simulator and
    // ignores the four GPS input words.
    mk->io_handler.conf.use_internal_gps = value == 2;
    return true;
}

// The accepted values are known to the mode 6 handler alone, which both checks and applies the
// option.
bool MK_VIII::ConfigurationModule::read_callouts_option_type(int value) { return mk->mode6_handler.set_callouts_option(value); }

bool MK_VIII::ConfigurationModule::read_audio_menu_type(int value)
{
    if (!inRange(value, 0, 3))
        return false;
    mk->alert_handler.too_low_gear_voice =
        value <= 1 ? mk->voice_player.voices.too_low_gear : mk->voice_player.voices.too_low_flaps;
    return true;
}

bool MK_VIII::ConfigurationModule::read_terrain_display_type(int value)
{
    if (!(inRange(value, 0, 15) || inRange(value, 18, 20) || inRange(value, 235, 255)))
        return false;
    // Value 2 is accepted but turns the TCF handler off. boot later refuses it when category 4 has
    // chosen the above-field voice.
    mk->tcf_handler.enabled = value != 2;
    return true;
}

bool MK_VIII::ConfigurationModule::read_options_1_type(int value)
{
    if (!inRange(value, 0, 127))
        return false;
    // Each option is one bit of the value. For example 70 is 64 + 4 + 2 and turns on all three;
    // the other bits are accepted and not read here.
    mk->io_handler.conf.flap_reversal = (value & 2) != 0;
    mk->mode6_handler.conf.bank_angle_enabled = (value & 4) != 0;
    mk->io_handler.conf.steep_approach_enabled = (value & 64) != 0;
    return true;
}

bool MK_VIII::ConfigurationModule::read_radio_altitude_type(int value)
{
    // feed_inputs reads this number on each pass: 3 selects the height above ground of the gear, 4
    // the radar height, and any other accepted value the plain height above ground.
    mk->io_handler.conf.altitude_source = value;
    return inRange(value, 0, 4) || inRange(value, 251, 255);
}

bool MK_VIII::ConfigurationModule::read_navigation_input_type(int value)
{
    if (!(inRange(value, 0, 5) || inRange(value, 250, 255)))
        return false;
    // Values 0 to 2 leave the localizer off; 3 to 5 and 250 to 255 turn it on.
    mk->io_handler.conf.localizer_enabled = value >= 3;
    return true;
}

bool MK_VIII::ConfigurationModule::read_attitude_type(int value)
{
    // Value 2 takes roll from the attitude indicator, which can fail or be caged; other values
    // take it from the aircraft's true orientation.
    mk->io_handler.conf.use_attitude_indicator = value == 2;
    return inRange(value, 0, 6) || value == 253 || value == 255;
}

bool MK_VIII::ConfigurationModule::read_magnetic_heading_type(int value) { return inRange(value, 0, 3) || value == 254 || value == 255; }

bool MK_VIII::ConfigurationModule::read_windshear_input_type(int value) { return oneOf(value, {0, 253, 254, 255}); }

bool MK_VIII::ConfigurationModule::read_io_discrete_type(int value)
{
    // caution lamp on gpws-alert, flashing lamps, gpws-inhibit honoured, momentary flap
    // override, steep approach from the input
    struct Row {
        int type;
        bool flags[5];
    };
    // The flags follow the order given above. Type 7, for instance, puts cautions on the
    // gpws-alert lamp without flashing, honours gpws-inhibit, allows the momentary flap override
    // and takes steep approach from the latched button instead of the input.
    static const Row rows[] = {
        {0, {false, false, false, true, true}},  {1, {true, false, false, true, true}},
        {2, {false, false, true, true, true}},   {3, {true, false, true, true, true}},
        {4, {false, true, true, true, true}},    {5, {true, true, true, true, true}},
        {6, {false, false, true, true, false}},  {7, {true, false, true, true, false}},
        {254, {false, false, true, false, true}}, {255, {false, false, true, false, true}},
    };
    // A type without a row falls out of the loop and returns false, leaving the I/O settings
    // unchanged.
    for (const Row& row : rows)
        if (row.type == value) {
            IOHandler::Conf& c = mk->io_handler.conf;
            c.alternate_lamp = row.flags[0];
            c.flashing_lamps = row.flags[1];
            c.gpws_inhibit_enabled = row.flags[2];
            c.momentary_flap_override_enabled = row.flags[3];
            c.alternate_steep_approach = row.flags[4];
            return true;
        }
    return false;
}

bool MK_VIII::ConfigurationModule::read_volume_select(int value)
{
    if (!inRange(value, 0, 4)) {
        // A refused value still leaves a usable full volume behind.
        mk->voice_player.conf_volume = 1.0f;
        return false;
    }
    // Each step lowers the volume by 6 dB: 0 gives 1.0, 1 gives 10^-0.3 or about 0.50, and 4 gives
    // 10^-1.2 or about 0.06.
    mk->voice_player.conf_volume = float(std::pow(10.0, -6.0 * value / 20.0));
    return true;
}

// Reached through the default branch of read_category for categories 15 to 17, where anything but
// 0 fails the boot.
bool MK_VIII::ConfigurationModule::read_reserved_category(int value) { return value == 0; }

bool MK_VIII::ConfigurationModule::read_category(int category, int value)
{
    switch (category) {
    case 1: return read_aircraft_type(value);
    case 2: return read_air_data_type(value);
    case 3: return read_position_input_type(value);
    case 4: return read_callouts_option_type(value);
    case 5: return read_audio_menu_type(value);
    case 6: return read_terrain_display_type(value);
    case 7: return read_options_1_type(value);
    case 8: return read_radio_altitude_type(value);
    case 9: return read_navigation_input_type(value);
    case 10: return read_attitude_type(value);
    case 11: return read_magnetic_heading_type(value);
    case 12: return read_windshear_input_type(value);
    case 13: return read_io_discrete_type(value);
    case 14: return read_volume_select(value);
    default: return read_reserved_category(value);
    }
}

void MK_VIII::ConfigurationModule::boot()
{
    // The copy freezes the strapping for this run. The readers and the report work from it, so a
    // property changed in flight has no effect until the next boot.
    for (int i = 0; i < N_CATEGORIES; ++i)
        effective_categories[i] = categories[i];
    state = CONF_OK;

    for (int i = 0; i < N_CATEGORIES; ++i)
        if (!read_category(i + 1, effective_categories[i])) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT,
                   "MK VIII EGPWS configuration category " << i + 1 << ": invalid value " << effective_categories[i]);
            // read_aircraft_type may already have set CONF_TYPE_INVALID, which must not be
            // overwritten by the general failure.
            if (state == CONF_OK)
                state = CONF_DATABASE_FAILED;
            mk->io_handler.discrete_outputs[IOHandler::DO_GPWS_INOP] = true;
            mk->io_handler.discrete_outputs[IOHandler::DO_TAD_INOP] = true;
            // The first bad category ends the boot. Later categories are not read, so their
            // handlers keep whatever settings they had.
            return;
        }

    // This rule spans two categories, so it can be tested only after the loop has read both and
    // set both handlers.
    if (mk->mode6_handler.conf.above_field_voice && !mk->tcf_handler.enabled) {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT,
               "MK VIII EGPWS configuration module: when category 4 is set to 100 or 101, category 6 must not be set to 2");
        state = CONF_DATABASE_FAILED;
    }
}

void MK_VIII::ConfigurationModule::print_configuration_report() const
{
    // The report is part of the unit's own output, so a request made while the system is not on
    // prints nothing.
    if (!mk->system_on())
        return;
    auto heading = [](const char* text) { std::printf("%s\n", text); };
    auto entry = [](const char* label, const std::string& value) { std::printf("\t%-32s %s\n", label, value.c_str()); };
    auto item = [](const char* text) { std::printf("\t%s\n", text); };
    auto subitem = [](const char* text) { std::printf("\t\t%s\n", text); };
    auto blank = [] { std::printf("\n"); };
    const std::string version = avReleaseVersion();

    heading("EGPWC CONFIGURATION");
    entry("PART NUMBER:", "965-1220-000");
    entry("MOD STATUS:", "N/A");
    entry("SERIAL NUMBER:", "N/A");
    blank();
    entry("APPLICATION S/W VERSION:", version);
    entry("TERRAIN DATABASE VERSION:", version);
    entry("ENVELOPE MOD DATABASE VERSION:", "N/A");
    entry("BOOT CODE VERSION:", version);
    blank();
    heading("CURRENT FAULTS");
    // A configuration failure hides the input faults: the fault handler is consulted only when the
    // state is CONF_OK.
    if (state != CONF_OK) {
        item("GPWS COMPUTER FAULTS:");
        subitem(state == CONF_DATABASE_FAILED ? "APPLICATION DATABASE FAILED" : "CONFIGURATION TYPE INVALID");
    } else if (!mk->fault_handler.has_faults()) {
        item("NO FAULTS");
    } else {
        item("GPWS COMPUTER OK");
        item("GPWS EXTERNAL FAULTS:");
        for (int i = 0; i < FaultHandler::N_FAULTS; ++i)
            if (mk->fault_handler.has_fault(i))
                subitem(FaultHandler::names[i]);
    }
    blank();
    heading("CONFIGURATION:");
    // The values printed are those copied at the last boot, which can differ from what the
    // properties show now.
    for (int i = 0; i < 14; ++i)
        entry(kLabels[i], "= " + std::to_string(effective_categories[i]));
    // Standard output may be buffered when it is not a terminal; flushing makes the whole report
    // appear at once.
    std::fflush(stdout);
}
