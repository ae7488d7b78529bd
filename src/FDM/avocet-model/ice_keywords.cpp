// The "ice" group: the time course of icing, ice factors of the coefficient terms, sideslip
// probes, de-icing boots, ice histories from files and the icing demonstration's schedules.
#include "src/FDM/avocet-model/reader_support.hpp"

namespace avocet::detail {

namespace {

// Gives the table, the range tests and the switch below compile-time codes, so a word that is not
// in the ice list stops the build.
#define ICE(word) code("ice_map", word)

constexpr int kBootCycles = 20;

// The demonstration schedules: their table kind and capacity (entry 0 included).
struct Schedule {
    int32_t code;
    // Chooses the container the reader creates: IntSchedule when true, TimeHistory when false.
    bool integer;
    int capacity;
};

constexpr Schedule kSchedules[] = {
    {ICE("demo_eps_alpha_max"), false, 100},       {ICE("demo_eps_pitch_max"), false, 100},
    {ICE("demo_eps_pitch_min"), false, 100},       {ICE("demo_eps_thrust_min"), false, 100},
    {ICE("demo_eps_airspeed_min"), false, 100},    {ICE("demo_eps_roll_max"), false, 10},
    {ICE("demo_eps_flap_max"), false, 10},         {ICE("demo_eps_airspeed_max"), false, 10},
    {ICE("demo_boot_cycle_tail"), true, 100},      {ICE("demo_boot_cycle_wing_left"), true, 100},
    {ICE("demo_boot_cycle_wing_right"), true, 100}, {ICE("demo_eps_pitch_input"), true, 100},
    {ICE("demo_ap_pah_on"), true, 10},             {ICE("demo_ap_alh_on"), true, 10},
    {ICE("demo_ap_rah_on"), true, 10},             {ICE("demo_ap_hh_on"), true, 10},
    {ICE("demo_ice_tail"), true, 10},              {ICE("demo_ice_left"), true, 10},
    {ICE("demo_ice_right"), true, 10},             {ICE("demo_ap_Theta_ref_"), false, 10},
    {ICE("demo_ap_alt_ref_"), false, 10},          {ICE("demo_ap_Phi_ref_"), false, 10},
    {ICE("demo_ap_Psi_ref_"), false, 10},          {ICE("demo_tactile"), false, 1500},
    // The three eta inputs read like the schedules.
    {ICE("eta_wing_left_input"), false, 100},      {ICE("eta_wing_right_input"), false, 100},
    {ICE("eta_tail_input"), false, 100},
};

// Null means that the word is not a schedule and that the caller should go on to its switch.
const Schedule* schedule(int32_t c)
{
    for (const Schedule& s : kSchedules)
        if (s.code == c)
            return &s;
    return nullptr;
}

// The keywords that take one value: iceTime to the 64 ice factors, and the three etas.
bool plainValue(int32_t c)
{
    // Both tests rely on the order of the ice word list. The first run is 15000 to 15068 and stops
    // just before bootTime; the second is 15074 to 15076. A word inserted inside either run would
    // be read as a plain value.
    return (c >= ICE("iceTime") && c <= ICE("kCn_b3")) ||
           (c >= ICE("eta_tail") && c <= ICE("eta_wing_right"));
}

} // namespace

void avocet_read_ice(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft::Ice& ice = ctx.aircraft.ice;
    const int32_t c = line.code;
    // Position of the word counted from kFirst. It serves as an index only after plainValue or
    // schedule has recognised the code.
    const auto slot = static_cast<std::size_t>(c - AvocetAircraft::Ice::kFirst);
    if (plainValue(c)) {
        ice.value[slot] = value(line, 3);
        // Giving iceTime also switches the ice model on; a probe keyword does the same for the
        // beta model.
        if (c == ICE("iceTime"))
            ice.ice_model = true;
        if (c == ICE("beta_probe_wing") || c == ICE("beta_probe_tail"))
            ice.beta_model = true;
        return;
    }
    if (const Schedule* s = schedule(c)) {
        if (s->integer) {
            // The schedule is filled first and moved into its slot afterwards, so a read that
            // throws leaves the slot as it was. A repeated keyword replaces the earlier schedule.
            auto history = std::make_unique<IntSchedule>(s->capacity);
            readHistory(ctx, line, *history);
            ice.schedule[slot] = std::move(history);
        } else {
            auto history = std::make_unique<TimeHistory>(s->capacity);
            readHistory(ctx, line, *history);
            ice.history[slot] = std::move(history);
        }
        if (c == ICE("eta_wing_left_input") || c == ICE("eta_wing_right_input") || c == ICE("eta_tail_input"))
            ice.eta_from_file = true;
        return;
    }
    switch (c) {
    case ICE("bootTime"): {
        const double v = value(line, 4);
        const int i = integer(line, 3);
        if (i < 0 || i >= kBootCycles)
            outOfRange(line, "The boot index (word 3) must lie in 0 to 19.");
        // Word 3 picks the boot entry and word 4 is its time: 4 and 30 set bootTime[4] to 30. The
        // flag beside it lets a given time of 0 be told from an entry that was never given.
        ice.bootTime[i] = v;
        ice.bootTime_set[i] = true;
        break;
    }
    case ICE("nonlin_ice_case"):
        ice.nonlin_ice_case = integer(line, 3);
        break;
    case ICE("tactilefadef"):
        readSlotted(ctx, line, ice.tactilefadef_table, 0);
        ice.tactilefadef = true;
        break;
    case ICE("tactile_pitch"):
        ice.tactile_pitch = 1;
        break;
    default:
        unknownKeyword(ctx, line);
    }
}

#undef ICE

} // namespace avocet::detail
