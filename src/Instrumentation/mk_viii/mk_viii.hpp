#pragma once
// MK_VIII: the enhanced ground proximity warning computer. One unit per "mk-viii" element of
// the aircraft's instrumentation file, a member of the instrumentation group.
//
// The unit is a set of handlers owned by one object, each a plain member with a back
// reference; they reach one another through it. Every frame the power handler decides whether
// the computer runs, the system handler boots it (3 to 5 s) and mutes it for 3 s after a
// replay-state change; once on, the I/O handler refreshes the inputs and their faults, the
// voice player advances, the state handler keeps the flight phase, the self-test may take the
// frame, then the latches, lamps, alert modes, the alert handler and the output words follow.
//
// The configuration is a strapping of 17 integer categories read at every boot; an invalid
// value keeps most of the unit idle (gpws-inop and tad-inop set) until the next boot.
//
// Inputs are discrete and ARINC 429 style properties under inputs/; switchable feeders under
// input-feeders/ fill them from ordinary simulator properties (30 held nodes). Outputs are
// tied read-only under outputs/. Timers count simulation time, which stands still while the
// simulation is paused.
//
// Threads: main thread only; tied property writes reach the handlers synchronously.

#include "src/Sound/voiceplayer.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <deque>
#include <string>

class AVAirport;
class AVRunway;

class MK_VIII : public KSSubsystem
{
public:
    // ---- shared pieces ---------------------------------------------------------------------

    enum AlertFlags : unsigned int {
        ALERT_M1_PULL_UP = 1u << 0,
        ALERT_M1_SINK_RATE = 1u << 1,
        ALERT_M2A_PREFACE = 1u << 2,
        ALERT_M2B_PREFACE = 1u << 3,
        ALERT_M2A_PULL_UP = 1u << 4,
        ALERT_M2B_PULL_UP = 1u << 5,
        ALERT_M2B_LANDING = 1u << 6,
        ALERT_M2A_ALTITUDE_GAIN = 1u << 7,
        ALERT_M2A_ALTITUDE_GAIN_TERRAIN = 1u << 8,
        ALERT_M3_DONT_SINK = 1u << 9,
        ALERT_M4_TOO_LOW_FLAPS = 1u << 10,
        ALERT_M4_TOO_LOW_GEAR = 1u << 11,
        ALERT_M4AB_TOO_LOW_TERRAIN = 1u << 12,
        ALERT_M4C_TOO_LOW_TERRAIN = 1u << 13,
        ALERT_M5_SOFT = 1u << 14,
        ALERT_M5_HARD = 1u << 15,
        ALERT_M6_MINIMUMS = 1u << 16,
        ALERT_M6_ALTITUDE_CALLOUT = 1u << 17,
        ALERT_M6_BANK_ANGLE_LOW_1 = 1u << 18,
        ALERT_M6_BANK_ANGLE_HIGH_1 = 1u << 19,
        ALERT_M6_BANK_ANGLE_LOW_2 = 1u << 20,
        ALERT_M6_BANK_ANGLE_HIGH_2 = 1u << 21,
        ALERT_M6_BANK_ANGLE_LOW_3 = 1u << 22,
        ALERT_M6_BANK_ANGLE_HIGH_3 = 1u << 23,
        ALERT_TCF_TOO_LOW_TERRAIN = 1u << 24,
        ALERT_M6_100_ABOVE = 1u << 28,
        ALERT_M6_RETARD = 1u << 29,
    };
    enum { ALERT_FLAG_REPEAT = 1 };

    /// Simulation seconds of the global state (0 without one).
    static double now();

    class Timer
    {
    public:
        void start();
        void stop() { running = false; }
        double elapsed() const;
        /// The sustained-condition test: false and stopped while `condition` is false; true
        /// once it has held for at least `duration`.
        bool sustained(bool condition, double duration);

        double start_time = 0;
        bool running = false;
    };

    /// A value with its no-computed-data flag.
    struct Value {
        double value = 0;
        bool ncd = true;
        void set(double v)
        {
            value = v;
            ncd = false;
        }
        void unset() { ncd = true; }
        bool valid() const { return !ncd; }
    };

    // ---- properties ------------------------------------------------------------------------

    class PropertiesHandler : public AVVoicePlayer::PropertiesHandler
    {
    public:
        explicit PropertiesHandler(MK_VIII* device) : mk(device) {}
        void init();

        struct {
            KSPropertyNode_ptr ai_caged, ai_roll, ai_serviceable, altimeter_altitude, altimeter_serviceable,
                altitude, altitude_agl, altitude_gear_agl, altitude_radar_agl, orientation_roll, asi_serviceable,
                asi_speed, autopilot_heading_lock, flaps, gear_down, throttle, latitude, longitude,
                nav0_cdi_serviceable, nav0_gs_distance, nav0_gs_needle_deflection, nav0_gs_serviceable, nav0_has_gs,
                nav0_heading_needle_deflection, nav0_in_range, nav0_nav_loc, nav0_serviceable, power, replay_state,
                vs;
        } external_properties;

    private:
        MK_VIII* mk;
    };

    // ---- power and system ------------------------------------------------------------------

    class PowerHandler
    {
    public:
        explicit PowerHandler(MK_VIII* device) : mk(device) {}
        void bind(KSPropertyNode* node);
        void update();
        void power_on();
        void power_off();

        bool serviceable = false;
        bool powered = false;

    private:
        bool handle_abnormal_voltage(bool abnormal, Timer* timer, double max_duration);

        MK_VIII* mk;
        Timer power_loss_timer, abnormal_timer, low_surge_timer, high_surge_timer, very_high_surge_timer;
    };

    class SystemHandler
    {
    public:
        enum { SYSTEM_OFF, SYSTEM_BOOTING, SYSTEM_ON, SYSTEM_REPOSITION_WAIT };
        explicit SystemHandler(MK_VIII* device) : mk(device) {}
        void update();

        double boot_delay = 0;
        Timer boot_timer;
        int last_replay_state = 0;
        Timer reposition_timer;
        int state = SYSTEM_OFF;

    private:
        MK_VIII* mk;
    };

    // ---- configuration ---------------------------------------------------------------------

    class ConfigurationModule
    {
    public:
        enum { CONF_OK, CONF_DATABASE_FAILED, CONF_TYPE_INVALID };
        static constexpr int N_CATEGORIES = 17;

        explicit ConfigurationModule(MK_VIII* device);
        void bind(KSPropertyNode* node);
        void boot();
        /// Writes the configuration report to standard output (only while the system is on).
        void print_configuration_report() const;

        int state = CONF_OK;
        int effective_categories[N_CATEGORIES] = {};
        int aircraft_type = 0;

    private:
        /// The reader of a category (1 to 17).
        bool read_category(int category, int value);
        bool read_aircraft_type(int value);
        bool read_air_data_type(int value);
        bool read_position_input_type(int value);
        bool read_callouts_option_type(int value);
        bool read_audio_menu_type(int value);
        bool read_terrain_display_type(int value);
        bool read_options_1_type(int value);
        bool read_radio_altitude_type(int value);
        bool read_navigation_input_type(int value);
        bool read_attitude_type(int value);
        bool read_magnetic_heading_type(int value);
        bool read_windshear_input_type(int value);
        bool read_io_discrete_type(int value);
        bool read_volume_select(int value);
        bool read_reserved_category(int value);

        MK_VIII* mk;
        int categories[N_CATEGORIES];
    };

    // ---- faults ----------------------------------------------------------------------------

    class FaultHandler
    {
    public:
        enum Fault {
            FAULT_ALL_MODES_INHIBIT,
            FAULT_GEAR_SWITCH,
            FAULT_FLAPS_SWITCH,
            FAULT_MOMENTARY_FLAP_OVERRIDE_INVALID,
            FAULT_SELF_TEST_INVALID,
            FAULT_GLIDESLOPE_CANCEL_INVALID,
            FAULT_STEEP_APPROACH_INVALID,
            FAULT_GPWS_INHIBIT,
            FAULT_TA_TCF_INHIBIT,
            FAULT_MODES14_INPUTS_INVALID,
            FAULT_MODE5_INPUTS_INVALID,
            FAULT_MODE6_INPUTS_INVALID,
            FAULT_BANK_ANGLE_INPUTS_INVALID,
            FAULT_TCF_INPUTS_INVALID,
            N_FAULTS
        };
        static const char* const names[N_FAULTS];

        explicit FaultHandler(MK_VIII* device) : mk(device) {}
        void set_fault(int fault);
        void clear_fault(int fault);
        bool has_faults() const { return faults != 0; }
        bool has_faults(bool gpws_inop_effect) const;
        bool has_fault(int fault) const { return (faults & (1u << fault)) != 0; }
        void clear_all() { faults = 0; }

        uint32_t faults = 0;

    private:
        MK_VIII* mk;
    };

    // ---- inputs, outputs ---------------------------------------------------------------------

    class IOHandler
    {
    public:
        enum DiscreteInput {
            DI_LANDING_GEAR,
            DI_LANDING_FLAPS,
            DI_MOMENTARY_FLAP_OVERRIDE,
            DI_SELF_TEST,
            DI_GLIDESLOPE_INHIBIT,
            DI_GLIDESLOPE_CANCEL,
            DI_DECISION_HEIGHT,
            DI_MODE6_LOW_VOLUME,
            DI_AUDIO_INHIBIT,
            DI_TA_TCF_INHIBIT,
            DI_AUTOPILOT_ENGAGED,
            DI_STEEP_APPROACH,
            DI_GPWS_INHIBIT,
            N_DISCRETE_INPUTS
        };
        enum ArincInput {
            AI_UNCORRECTED_BAROMETRIC_ALTITUDE,
            AI_BAROMETRIC_ALTITUDE_RATE,
            AI_GPS_ALTITUDE,
            AI_GPS_LATITUDE,
            AI_GPS_LONGITUDE,
            AI_GPS_VERTICAL_FIGURE_OF_MERIT,
            AI_RADIO_ALTITUDE,
            AI_GLIDESLOPE_DEVIATION,
            AI_ROLL_ANGLE,
            AI_LOCALIZER_DEVIATION,
            AI_COMPUTED_AIRSPEED,
            AI_DECISION_HEIGHT,
            N_ARINC_INPUTS
        };
        enum DiscreteOutput {
            DO_GPWS_WARNING,
            DO_GPWS_ALERT,
            DO_AUDIO_ON,
            DO_GPWS_INOP,
            DO_TAD_INOP,
            DO_FLAP_OVERRIDE,
            DO_GLIDESLOPE_CANCEL,
            DO_STEEP_APPROACH,
            N_DISCRETE_OUTPUTS
        };
        enum OutputWord {
            OW_EGPWS_ALERT_DISCRETE_1,
            OW_EGPWC_LOGIC_DISCRETES,
            OW_MODE6_CALLOUTS_DISCRETE_1,
            OW_MODE6_CALLOUTS_DISCRETE_2,
            OW_EGPWS_ALERT_DISCRETE_2,
            OW_EGPWC_ALERT_DISCRETE_3,
            N_OUTPUT_WORDS
        };
        enum { LAMP_OFF, LAMP_GLIDESLOPE, LAMP_CAUTION, LAMP_WARNING };

        static const char* const discrete_input_names[N_DISCRETE_INPUTS];
        static const char* const arinc_input_names[N_ARINC_INPUTS];
        static const char* const discrete_output_names[N_DISCRETE_OUTPUTS];
        static const char* const output_word_names[N_OUTPUT_WORDS];

        struct Conf {
            bool alternate_lamp = false;  // caution lamp on gpws-alert
            bool flashing_lamps = false;
            bool gpws_inhibit_enabled = false;
            bool momentary_flap_override_enabled = false;
            bool alternate_steep_approach = false;  // steep approach from the input
            double max_flaps_down_airspeed = 250, max_gear_down_airspeed = 290;
            bool flap_reversal = false;
            bool steep_approach_enabled = false;
            bool use_internal_gps = false;
            bool localizer_enabled = false;
            int altitude_source = 0;
            bool use_attitude_indicator = false;
        } conf;

        /// The derived data the modes read.
        struct Data {
            Value barometric_altitude_rate, decision_height, geometric_altitude, glideslope_deviation_dots,
                gps_altitude, gps_latitude, gps_longitude, gps_vertical_figure_of_merit, localizer_deviation_dots,
                radio_altitude, roll_angle, terrain_clearance;
        } data;

        class TerrainClearanceFilter
        {
        public:
            double update(double agl);
            void reset();

            std::deque<std::pair<double, double>> samples;
            double value = 0;
            double last_update = -1;
        };

        explicit IOHandler(MK_VIII* device);
        void bind(KSPropertyNode* node);
        void boot();
        void post_boot();
        void power_off();
        void refresh_inputs();
        /// The inputs whose feeders are set, written from the simulator's properties (the
        /// first part of refresh_inputs).
        void feed_inputs();
        void refresh_input_faults();
        void release_latched_outputs();
        void flash_lamps();
        void write_outputs();
        void reset_terrain_clearance();

        bool get_discrete_input(int input) const { return discrete_inputs[input]; }
        void set_discrete_input(int input, bool value);
        void apply_audio_inputs(int input);
        bool get_present_status() const { return false; }
        void set_present_status(bool value);
        bool get_discrete_output(int output) const { return discrete_outputs[output]; }
        int get_output_word(int word) const { return int(output_words[word]); }

        void set_lamp(int state);
        bool& lamp_output(int state);

        bool flaps_down() const;
        bool flap_override() const;
        bool gpws_inhibit() const;
        bool steep_approach() const;
        bool flaps_down_without_override() const;

        bool discrete_inputs[N_DISCRETE_INPUTS] = {};
        bool decision_height_plus_100 = false;
        bool discrete_feeders[N_DISCRETE_INPUTS] = {};
        Value arinc_inputs[N_ARINC_INPUTS];
        bool arinc_feeders[N_ARINC_INPUTS] = {};
        bool discrete_outputs[N_DISCRETE_OUTPUTS] = {};
        uint32_t output_words[N_OUTPUT_WORDS] = {};
        int lamp = LAMP_OFF;
        Timer lamp_timer;
        Timer input_fault_timers[9];

        struct Sample {
            double time, altitude;
            bool ncd;
        };
        std::deque<Sample> altitude_samples;
        TerrainClearanceFilter terrain_clearance_filter;
        bool steep_approach_gear_latch = false, steep_approach_flaps_latch = false;
        bool saved_glideslope_cancel = false;
        bool nan_logged[N_ARINC_INPUTS] = {};

    private:
        static bool has_feeder(int input);
        /// Warns once while an input stays not a number.
        void log_not_a_number(int input);
        void check_arinc_inputs();
        void update_barometric_altitude_rate();
        void update_terrain_clearance();
        void check_timed_fault(bool condition, Timer* timer, double delay, int fault);
        uint32_t voice_bits(int word) const;

        MK_VIII* mk;
    };

    // ---- voices and alerts -------------------------------------------------------------------

    class VoicePlayer : public AVVoicePlayer
    {
    public:
        static constexpr int N_ALTITUDE_CALLOUTS = 12;
        static const int altitude_callout_definitions[N_ALTITUDE_CALLOUTS];

        VoicePlayer(MK_VIII* device);
        void init();
        /// A voice is current, or the player is silent.
        bool playing(Voice* v) const { return voice == v; }

        struct {
            Voice *application_data_base_failed, *bank_angle, *bank_angle_bank_angle, *bank_angle_bank_angle_3,
                *bank_angle_inop, *bank_angle_pause_bank_angle, *bank_angle_pause_bank_angle_3, *callouts_inop,
                *configuration_type_invalid, *dont_sink, *dont_sink_pause_dont_sink, *five_hundred_above,
                *glideslope, *glideslope_inop, *gpws_inop, *hard_glideslope, *retard, *minimums, *one_hundred_above,
                *minimums_minimums, *pull_up, *sink_rate, *sink_rate_pause_sink_rate, *soft_glideslope, *terrain,
                *terrain_pause_terrain, *too_low_flaps, *too_low_gear, *too_low_terrain,
                *altitude_callouts[N_ALTITUDE_CALLOUTS];
        } voices{};

        /// The configured volume (category 14), apart from the volume in effect.
        float conf_volume = 1.0f;

    private:
        Voice* word(const char* w);
        Voice* words(std::initializer_list<const char*> ws);
        void silence(Voice* v, double seconds);
        MK_VIII* mk;
    };

    class AlertHandler
    {
    public:
        explicit AlertHandler(MK_VIII* device) : mk(device) {}
        void boot();
        void reposition();
        void update();
        void set_alerts(unsigned int bits, int flags = 0, AVVoicePlayer::Voice* voice = nullptr);
        void unset_alerts(unsigned int bits);
        bool has_alerts(unsigned int bits) const { return (alerts & bits) != 0; }
        bool has_old_alerts(unsigned int bits) const { return (old_alerts & bits) != 0; }
        bool has_repeated_alerts(unsigned int bits) const { return (repeated_alerts & bits) != 0; }

        unsigned int old_alerts = 0;
        unsigned int voice_alerts = 0;
        unsigned int repeated_alerts = 0;
        AVVoicePlayer::Voice* altitude_callout_voice = nullptr;
        unsigned int alerts = 0;
        /// The voice of the mode 4 gear alert (category 5).
        AVVoicePlayer::Voice* too_low_gear_voice = nullptr;

    private:
        bool select_voice_alerts(unsigned int bits);
        MK_VIII* mk;
    };

    // ---- self-test and flight phase ----------------------------------------------------------

    class StateHandler
    {
    public:
        explicit StateHandler(MK_VIII* device) : mk(device) {}
        void update_ground();
        void update_takeoff();
        void resync_after_reposition();
        void set_on_ground();
        void set_airborne();
        void start_takeoff_phase();
        void end_takeoff_phase();

        Timer airborne_check_timer;
        bool ground = true;
        bool takeoff = true;

    private:
        bool airborne_conditions() const;
        MK_VIII* mk;
    };

    class SelfTestHandler
    {
    public:
        enum { TEST_IDLE, TEST_REQUESTED, TEST_RUNNING };
        enum { CANCEL_NONE, CANCEL_SHORT_PRESS, CANCEL_LONG_PRESS };
        enum { ACTION_WAIT = 1, ACTION_WAIT_VOICE = 2, ACTION_PULSE_DISCRETE = 4, ACTION_FINISHED = 8 };

        explicit SelfTestHandler(MK_VIII* device) : mk(device) {}
        void on_button(bool pressed);
        bool update();
        void end();
        bool active() const { return state != TEST_IDLE; }

        int cancel = CANCEL_NONE;
        struct Action {
            int flags = 0;
            double value = 0;
            int discrete = -1;  // an output of the I/O handler
        } action;
        int step = 0;
        bool button_pressed = false;
        double button_press_time = 0;
        bool saved_outputs[IOHandler::N_DISCRETE_OUTPUTS] = {};
        uint32_t saved_words[IOHandler::N_OUTPUT_WORDS] = {};
        double wait_start_time = 0;
        int state = TEST_IDLE;

    private:
        void begin();
        Action next_action();
        Action sleep(double duration);
        Action play(AVVoicePlayer::Voice* voice);
        Action discrete_on(int output, double duration);
        Action discrete_on_off(int output, AVVoicePlayer::Voice* voice);
        Action done();
        MK_VIII* mk;
    };

    // ---- alert modes ---------------------------------------------------------------------------
    // The modes' alert envelopes run in their own handlers; until a mode's envelope is
    // simulated its update raises nothing. The flight phase and the self-test already need
    // the mode 4 records and the mode 6 callout options.

    /// Mode 1: excessive descent rate (sink rate, then pull up).
    class Mode1Handler
    {
    public:
        struct EnvelopesConfiguration {
            bool flap_override_bias;
            int min_agl;
            double (*pull_up_min_agl1)(double vs);
            int pull_up_max_agl1;
            double (*pull_up_min_agl2)(double vs);
            int pull_up_max_agl2;
        };
        /// The record of an aircraft type (0 to 4, 254, 255), null for another.
        static const EnvelopesConfiguration* configuration_for(int aircraft_type);

        explicit Mode1Handler(MK_VIII* device) : mk(device) {}
        void update();

        const EnvelopesConfiguration* conf = nullptr;
        Timer pull_up_timer, sink_rate_timer;
        double sink_rate_tti = 0;  // minutes, at the last sink-rate announcement

    private:
        double get_pull_up_bias() const;
        bool is_pull_up() const;
        double get_sink_rate_bias() const;
        bool is_sink_rate() const;
        double get_sink_rate_tti() const;
        void update_pull_up();
        void update_sink_rate();
        bool envelopes_usable() const;

        MK_VIII* mk;
    };

    /// Mode 2: excessive terrain closure rate (2A clean, 2B in landing configuration or
    /// after takeoff), on a closure rate filtered from the radio and barometric altitudes.
    class Mode2Handler
    {
    public:
        struct Configuration {
            int airspeed1, airspeed2;
        };
        static const Configuration* configuration_for(int aircraft_type);

        class ClosureRateFilter
        {
        public:
            struct PassFilter {
                double a0, a1, b1;
                double last_input = 0, last_output = 0;
                double filter(double input)
                {
                    last_output = a0 * last_input + a1 * input + b1 * last_output;
                    last_input = input;
                    return last_output;
                }
                void reset() { last_input = last_output = 0; }
            };

            explicit ClosureRateFilter(MK_VIII* device) : mk(device) {}
            void init();
            void update();

            double last_update = 0;
            bool started = false;
            Value last_ra, last_ba;
            PassFilter ra_filter{0, 0.05, 0.95};
            PassFilter ba_filter{-0.93, 0.93, 0.86};
            Value output;

        private:
            void limit_radio_altitude_rate(double& r) const;
            MK_VIII* mk;
        };

        explicit Mode2Handler(MK_VIII* device) : mk(device), closure_rate_filter(device) {}
        void boot() { closure_rate_filter.init(); }
        void start_takeoff_window();
        void close_takeoff_window() { takeoff = false; }
        void update();

        const Configuration* conf = nullptr;
        bool takeoff = false;  // the takeoff window is open
        double takeoff_start = 0;
        bool pull_up_timer_started = false;  // the preface has been said: the 1 s wait runs
        double pull_up_start = 0;
        double a_start_time = 0;
        double a_altitude_gain_start = 0;
        double a_altitude_gain_alt = 0;

    private:
        bool b_conditions() const;
        bool is_a() const;
        bool is_b() const;
        void update_a();
        void update_b();
        void check_pull_up(unsigned int preface_alert, unsigned int alert);

        MK_VIII* mk;

    public:
        ClosureRateFilter closure_rate_filter;
    };

    /// Mode 3: altitude loss after takeoff or a go-around ("don't sink"), measured from the
    /// barometric altitude at the start of each descent.
    class Mode3Handler
    {
    public:
        struct Configuration {
            int min_agl;
            int (*max_agl)(bool flap_override);
            double (*max_alt_loss)(bool flap_override, double agl);
        };
        /// The record of an aircraft type (0 to 4, 254, 255), null for another.
        static const Configuration* configuration_for(int aircraft_type);

        explicit Mode3Handler(MK_VIII* device) : mk(device) {}
        void update();

        const Configuration* conf = nullptr;
        bool armed = false;
        bool alerted = false;
        double reference = 0;
        double bias = 0;

    private:
        /// The altitude loss when the envelope holds (or the alert goes on), else false.
        bool is(double* loss);
        double get_bias(double initial_bias, double loss) const;

        MK_VIII* mk;
    };

    class Mode4Handler
    {
    public:
        struct EnvelopeRecord {
            int airspeed1, airspeed2, min_agl1;
            double (*min_agl2)(double airspeed);
            int min_agl3;
        };
        struct Configuration {
            const EnvelopeRecord* envelope_up;
            const EnvelopeRecord* envelope_down;
        };
        /// The record of an aircraft type (0 to 4, 254, 255), null for another.
        static const Configuration* configuration_for(int aircraft_type);
        /// The envelope's clearance at an airspeed.
        static double get_upper_agl(const EnvelopeRecord* envelope, double airspeed);

        explicit Mode4Handler(MK_VIII* device) : mk(device) {}
        void update();

        const Configuration* conf = nullptr;
        double ab_bias = 0, ab_expanded_bias = 0, c_bias = 0;

    private:
        const EnvelopeRecord* get_ab_envelope() const;
        double get_bias(double initial_bias, double min_agl) const;
        void handle_alert(unsigned int alert, double min_agl, double* bias);
        /// The conditions of modes 4A and 4B: usable inputs, outside the takeoff phase.
        bool ab_usable() const;
        void update_a();
        void update_b();
        void update_c();

        MK_VIII* mk;
    };

    /// Mode 5: descent below the glideslope, a soft alert somewhat below the beam and a hard
    /// one far below it close to the ground.
    class Mode5Handler
    {
    public:
        explicit Mode5Handler(MK_VIII* device) : mk(device) {}
        void update();

        Timer hard_timer, soft_timer;
        double soft_bias = 0;

    private:
        bool is_hard() const;
        bool is_soft(double bias) const;
        double get_soft_bias(double initial_bias) const;
        void update_hard(bool is);
        void update_soft(bool is);

        MK_VIII* mk;
    };

    /// Mode 6: advisory callouts (altitudes, minimums, 100 above, retard, 500 ft above the
    /// nearest airport) and the bank-angle alerts.
    class Mode6Handler
    {
    public:
        /// Airports with a long enough runway whose threshold lies within 5 nm.
        class AirportFilter;
        using BankAngleEnvelope = bool (*)(const Value& radio_altitude, double roll, bool autopilot_engaged);

        explicit Mode6Handler(MK_VIII* device) : mk(device) {}
        void boot();
        void power_off() { airport_search_started = false; }
        void update();
        void reset();
        void set_volume(float volume);
        /// Clears the callout options, then applies the row of a callouts option; false when
        /// the value has no row.
        bool set_callouts_option(int value);
        /// Any callout configured: minimums, smart 500, an above-field or altitude callout.
        bool has_callouts() const;
        /// The bank-angle envelope of an aircraft type (0 to 4, 254, 255), null for another.
        static BankAngleEnvelope bank_angle_envelope_for(int aircraft_type);

        struct {
            bool bank_angle_enabled = false;
            bool retard_enabled = false;
            bool minimums_above_100_enabled = false;
            bool minimums_enabled = false;
            bool smart_500_enabled = false;
            AVVoicePlayer::Voice* above_field_voice = nullptr;
            unsigned int altitude_callouts_enabled = 0;
            BankAngleEnvelope is_bank_angle = nullptr;
        } conf;

        bool last_decision_height = false;
        Value last_radio_altitude;
        Value last_altitude_above_field;
        bool altitude_callouts_issued[VoicePlayer::N_ALTITUDE_CALLOUTS] = {};
        bool minimums_issued = false, minimums_above_100_issued = false, above_field_issued = false;
        bool retard_issued = false;
        double airport_search_time = 0;
        bool airport_search_started = false;
        bool has_airport = false;
        bool airport_ncd = true;
        double airport_elevation = 0;  // ft

    private:
        bool voice_playing(AVVoicePlayer::Voice* voice) const;
        bool altitude_callout_playing() const;
        bool is_on_approach_beam() const;
        Value altitude_above_field() const;
        bool test_runway(const AVRunway* runway) const;
        bool test_airport(const AVAirport* airport) const;
        void search_airport();
        void update_minimums();
        void update_altitude_callouts();
        void update_above_field_callout();
        unsigned int get_bank_angle_alerts() const;
        void update_bank_angle();

        MK_VIII* mk;
    };

    /// The terrain clearance floor: a floor under the radio altitude by the distance to the
    /// nearest suitable runway, and a field floor close to it on the height above the airport.
    class TCFHandler
    {
    public:
        /// Airports with a hard runway of at least `runway_min_length` feet.
        class AirportFilter;
        enum Source { SOURCE_RADIO_ALTITUDE, SOURCE_GEOMETRIC_ALTITUDE };

        explicit TCFHandler(MK_VIII* device) : mk(device) {}
        void update();

        bool enabled = false;
        int runway_min_length = 2000;  // ft
        double search_time = 0;
        bool search_started = false;
        bool has_runway = false;
        struct {
            KSGeod center;
            double elevation = 0;        // ft
            double half_length = 0;      // nm
            double half_width_m = 0;
            KSGeod start;
            double heading = 0;          // degrees
            KSVec3<double> cart, reciprocal_cart;
        } runway;
        double bias = 0;
        Source source = SOURCE_RADIO_ALTITUDE;
        double reference = 0;

    private:
        void select_runway();
        /// The aircraft at the runway's elevation.
        KSGeod aircraft_position() const;
        bool is_on_approach_side() const;
        bool is_inside_runway_area() const;
        bool is_tcf() const;
        bool is_rfcf() const;

        MK_VIII* mk;
    };

    // ---- the unit ------------------------------------------------------------------------------

    explicit MK_VIII(KSPropertyNode* element);
    ~MK_VIII() override;
    void init() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    const std::string& unit_name() const { return name; }
    int unit_number() const { return num; }
    KSPropertyNode* unit_node() const { return node.get(); }

    PropertiesHandler properties_handler;
    std::string name = "mk-viii";
    int num = 0;
    PowerHandler power_handler;
    SystemHandler system_handler;
    ConfigurationModule configuration_module;
    FaultHandler fault_handler;
    IOHandler io_handler;
    VoicePlayer voice_player;
    SelfTestHandler self_test_handler;
    AlertHandler alert_handler;
    StateHandler state_handler;
    Mode1Handler mode1_handler;
    Mode2Handler mode2_handler;
    Mode3Handler mode3_handler;
    Mode4Handler mode4_handler;
    Mode5Handler mode5_handler;
    Mode6Handler mode6_handler;
    TCFHandler tcf_handler;

    bool conf_ok() const { return configuration_module.state == ConfigurationModule::CONF_OK; }
    bool system_on() const { return system_handler.state == SystemHandler::SYSTEM_ON; }

private:
    KSPropertyNode_ptr node;
};
