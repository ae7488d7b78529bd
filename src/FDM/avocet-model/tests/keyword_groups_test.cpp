/*
 * Keyword lines are loaded through the aircraft folder fixture and the values they leave in the
 * aircraft, generic and controls records are compared. The first test walks a list of line groups,
 * each with its own check and a fresh folder; the next two follow repeated coefficient lines into
 * the term values, tables and line lists. The last needs no aircraft file: it builds the maps and
 * classifies their coefficient words. Codes tie these together, since a code without its thousands
 * is the index into its group's arrays.
 */
#include "src/FDM/avocet-model/coefficient_terms.hpp"
#include "src/FDM/avocet-model/tests/aircraft_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace avocet;
using avocet::testing::AircraftFolder;

namespace {

// Shorter than pi / 180 = 0.01745329252, and it has to stay so: the checks compare with EXPECT_EQ,
// and the longer factor would give different doubles.
constexpr double kDeg = 0.017453292;

// A code's index within its group's arrays.
std::size_t at(int32_t c) { return static_cast<std::size_t>(c % 1000); }

// One group of lines and the check to run after they have loaded. A failing ASSERT inside a check
// returns from that check only, and the loop goes on with the next case.
struct Case {
    // Written without the last line break, which the loop adds.
    const char* lines;
    std::function<void(const AircraftFolder&)> check;
};

} // namespace

TEST(KeywordGroups, EachLineStoresWhatItsKeywordSets)
{
    const Case cases[] = {
        // mass: pounds to slugs with 1 / 32.174; a later Mass overrides what Weight gave.
        {"mass Weight 2400", [](const AircraftFolder& a) {
             EXPECT_EQ(a.aircraft->Weight, 2400);
             // The first comparison allows for the rounding of the factor; the next one pins the
             // exact factor that is used.
             EXPECT_NEAR(a.generic_.Mass, 2400 / 32.174, 1e-5);
             EXPECT_EQ(a.generic_.Mass, 2400 * 0.031080997);
         }},
        {"mass Weight 2400\nmass Mass 3\nmass I_xz 7\nmass I_yy_appMass 2", [](const AircraftFolder& a) {
             EXPECT_EQ(a.generic_.Mass, 3);
             EXPECT_EQ(a.generic_.I_xz, 7);
             EXPECT_EQ(a.aircraft->I_yy_appMass, 2);
         }},
        // engine
        {"engine omegaRPM 600 2400", [](const AircraftFolder& a) {
             // Revolutions per minute times 2 * pi / 60: 600 gives 20 * pi and 2400 gives 80 * pi,
             // here with pi in full precision, unlike the degree factor.
             EXPECT_EQ(a.aircraft->omega_min, 62.83185307179586);
             EXPECT_EQ(a.aircraft->omega_max, 251.32741228718345);
             EXPECT_EQ(a.aircraft->omegaRPM_max, 2400);
         }},
        {"engine simpleSingleModel 500 -2 100\nengine slipstream_effects\nengine propDia 6", [](const AircraftFolder& a) {
             EXPECT_TRUE(a.aircraft->simpleSingleModel);
             EXPECT_TRUE(a.aircraft->slipstream_effects);
             // With the words 500, -2 and 100 this is -(100 * -2 / 500) = 0.4.
             EXPECT_EQ(a.aircraft->simpleSingleModel_exponent, -(100 * -2.0 / 500));
             // Only the simpleSingleModel line is listed; slipstream_effects and propDia just set
             // values. Without a simpleSingleModel line, slipstream_effects fails the load with
             // error 3.
             EXPECT_EQ(a.aircraft->engine_lines.commands().size(), 1u);
         }},
        {"engine eta_q_Cm_q 0\nengine eta_q_Cl_p 0.0\nengine eta_q_Cn_dr 0.001\nengine gyroForce_R_body",
         [](const AircraftFolder& a) {
             // A factor given as zero reads back as 1, so it leaves a product unchanged; a small
             // one such as 0.001 is kept.
             EXPECT_EQ(a.aircraft->etaQ(code("engine_map", "eta_q_Cm_q")), 1);
             EXPECT_EQ(a.aircraft->etaQ(code("engine_map", "eta_q_Cl_p")), 1);
             EXPECT_EQ(a.aircraft->etaQ(code("engine_map", "eta_q_Cn_dr")), 0.001);
             EXPECT_TRUE(a.aircraft->gyroForce_R_body);
             EXPECT_FALSE(a.aircraft->gyroForce_Q_body);
         }},
        {"engine simpleSingle 300\nengine c172\nengine Throttle_pct_input t1.dat 0 0 2.5", [](const AircraftFolder& a) {
             EXPECT_EQ(a.aircraft->simpleSingle_maxThrust, 300);
             // The two engine models are listed, the throttle input is not: it is stored as a
             // table with a start time of its own.
             EXPECT_EQ(a.aircraft->engine_lines.commands().size(), 2u);
             EXPECT_TRUE(a.aircraft->Throttle_pct_input.on);
             EXPECT_EQ(a.aircraft->Throttle_pct_input.startTime, 2.5);
             EXPECT_EQ(a.aircraft->Throttle_pct_input.table.n, 3);
             // The capacity belongs to the keyword, not to the file: 1500 here, 7500 for
             // elevator_input and 10 for demo_ap_pah_on.
             EXPECT_EQ(a.aircraft->Throttle_pct_input.table.capacity(), 1500);
         }},
        // controlSurface: degrees to radians with the truncated factor; limits stay in degrees.
        {"controlSurface set_Long_trim_deg 10", [](const AircraftFolder& a) {
             EXPECT_TRUE(a.aircraft->set_Long_trim);
             EXPECT_EQ(a.aircraft->Long_trim_setting, 10 * kDeg);
         }},
        {"controlSurface elevator_singlet 2 1.5 0.5\ncontrolSurface de 20\ncontrolSurface da 15 12",
         [](const AircraftFolder& a) {
             EXPECT_TRUE(a.aircraft->elevator_singlet);
             // Only the angle is converted; the start time and the duration are stored as written.
             EXPECT_EQ(a.aircraft->elevator_singlet_angle, 2 * kDeg);
             EXPECT_EQ(a.aircraft->elevator_singlet_startTime, 1.5);
             EXPECT_EQ(a.aircraft->elevator_singlet_duration, 0.5);
             EXPECT_EQ(a.aircraft->de_limit_1, 20);
             EXPECT_EQ(a.aircraft->de_limit_2, 0); // the missing word reads "0"
             EXPECT_EQ(a.aircraft->da_limit_2, 12);
         }},
        {"controlSurface ap_Theta_ref 5 1\ncontrolSurface ap_Phi_ref 5 0\ncontrolSurface ap_pah 3", [](const AircraftFolder& a) {
             // The word after the value chooses the conversion: 1 turns 5 degrees into radians, 0
             // stores the 5 unchanged.
             EXPECT_EQ(a.aircraft->ap_Theta_ref_rad, 5 * kDeg);
             EXPECT_EQ(a.aircraft->ap_Phi_ref_rad, 5);
             // The factor is kept in the aircraft, so the 0 of the second line has to put it back
             // to 1 after the first line's degrees.
             EXPECT_EQ(a.aircraft->convert.y, 1);
             EXPECT_EQ(a.aircraft->ap_pah_on, 1);
             EXPECT_EQ(a.aircraft->ap_pah_startTime, 3);
         }},
        {"controlSurface aileron_sas_KP 2\ncontrolSurface aileron_sas_max 3\ncontrolSurface flap_max 30",
         [](const AircraftFolder& a) {
             EXPECT_EQ(a.aircraft->aileron_sas_KP, 2);
             // Giving the limit switches on its own flag and no neighbour's; in the same way
             // flap_max turns on the flaps but not the spoilers.
             EXPECT_TRUE(a.aircraft->use_aileron_sas_max);
             EXPECT_FALSE(a.aircraft->use_aileron_stick_gain);
             EXPECT_TRUE(a.aircraft->use_flaps);
             EXPECT_FALSE(a.aircraft->use_spoilers);
         }},
        {"controlSurface elevator_input t1.dat 1 0 4\ncontrolSurface elevator_input i.dat", [](const AircraftFolder& a) {
             // The second line replaces the first table.
             EXPECT_TRUE(a.aircraft->elevator_input.on);
             EXPECT_EQ(a.aircraft->elevator_input.table.n, 2);
             // The second line names no start time, so the 4 of the first line must not survive;
             // the 2 points are those of i.dat, not the 3 of t1.dat.
             EXPECT_EQ(a.aircraft->elevator_input.startTime, 0);
             EXPECT_EQ(a.aircraft->elevator_input.table.capacity(), 7500);
         }},
        // init
        {"init recordRate 4", [](const AircraftFolder& a) { EXPECT_EQ(a.aircraft->recordRate, 30); }},
        {"init recordRate 7\ninit recordStartTime 2\ninit dyn_on_speed 20", [](const AircraftFolder& a) {
             // The word is not stored as it stands: 7 gives 17 and 4 gives 30, as 120 divided by
             // them with the fraction dropped would.
             EXPECT_EQ(a.aircraft->recordRate, 17);
             EXPECT_EQ(a.aircraft->recordStartTime, 2);
             EXPECT_EQ(a.aircraft->dyn_on_speed, 20);
         }},
        {"init P_body 0.1\ninit Altitude 3000\ninit Long_trim 0.1\ninit Dz_cg 0.5", [](const AircraftFolder& a) {
             // Body rates are held aside with a flag for each axis, whereas the altitude and Dz_cg
             // below go straight into the generic record.
             EXPECT_TRUE(a.aircraft->P_body_init.set);
             EXPECT_EQ(a.aircraft->P_body_init.value, 0.1);
             EXPECT_EQ(a.generic_.P_body, 0); // applied at the next initialisation
             EXPECT_FALSE(a.aircraft->Q_body_init.set);
             EXPECT_EQ(a.generic_.Altitude, 3000);
             // The value has passed through a float, so comparing it with the double 0.1 would
             // fail.
             EXPECT_EQ(a.controls_.Long_trim, 0.1f);
             EXPECT_EQ(a.generic_.Dz_cg, 0.5);
         }},
        {"init use_avocet_network\ninit downwashMode 100\ninit use_gamma_horiz_on_speed 40", [](const AircraftFolder& a) {
             EXPECT_TRUE(a.aircraft->use_avocet_network);
             // Both words are missing from the line and read as "0", once as text and once as a
             // number.
             EXPECT_EQ(a.aircraft->network_server, "0");
             EXPECT_EQ(a.aircraft->network_port, 0);
             EXPECT_TRUE(a.aircraft->use_downwash);
             EXPECT_EQ(a.aircraft->downwashMode, 100);
             EXPECT_TRUE(a.aircraft->use_gamma_horiz_on_speed);
             EXPECT_EQ(a.aircraft->gamma_horiz_on_speed, 40);
         }},
        // geometry and gear
        {"geometry Sw 174\ngeometry cbar 4.9", [](const AircraftFolder& a) {
             EXPECT_EQ(a.aircraft->Sw, 174);
             EXPECT_EQ(a.aircraft->cbar, 4.9);
         }},
        {"gear cgear 15 2\ngear Dz_gear 2 3.5\ngear gear_max 1", [](const AircraftFolder& a) {
             // 15 is the highest gear index, as 16 fails the load.
             EXPECT_TRUE(a.aircraft->gear_defined[15]);
             EXPECT_EQ(a.aircraft->cgear[15], 2);
             EXPECT_EQ(a.aircraft->D_gear[2][2], 3.5);
             // Any line that names a gear defines it, here through Dz_gear, whose value goes to
             // the third component of that gear's row.
             EXPECT_TRUE(a.aircraft->gear_defined[2]);
             EXPECT_FALSE(a.aircraft->gear_defined[0]);
             EXPECT_TRUE(a.aircraft->use_gear);
         }},
        // misc and fog
        {"misc flapper_phi_init 90\nmisc flapper other.dat words\nmisc simpleHingeMomentCoef 0.2", [](const AircraftFolder& a) {
             EXPECT_EQ(a.aircraft->flapper_phi_init, 90 * kDeg);
             EXPECT_TRUE(a.aircraft->flapper);
             // The words after flapper do not choose the file: it is flap.dat in the aircraft
             // folder, which the loop has to write for this case to load.
             EXPECT_EQ(a.aircraft->flapper_file, a.dir / "flap.dat");
             EXPECT_EQ(a.aircraft->simpleHingeMomentCoef, 0.2);
         }},
        {"fog fog_segments 3\nfog fog_point 9 9\nfog fog_segments 2\nfog fog_point 0.5 10\nfog fog_point 1 -20",
         [](const AircraftFolder& a) {
             // A second fog_segments starts the points again.
             EXPECT_TRUE(a.aircraft->fog_on);
             EXPECT_EQ(a.aircraft->fog_segments, 2);
             EXPECT_EQ(a.aircraft->fog_point_index, 2);
             // Two segments need three entries. The points are stored from index 1, so (0.5, 10)
             // and (1, -20) land at 1 and 2, and the earlier (9, 9) is gone.
             ASSERT_EQ(a.aircraft->fog_time.size(), 3u);
             EXPECT_EQ(a.aircraft->fog_time[1], 0.5);
             EXPECT_EQ(a.aircraft->fog_value[2], -20);
         }},
        // ice
        {"ice iceTime 30\nice beta_probe_tail 1\nice kCDo 2\nice eta_wing_left 0.3", [](const AircraftFolder& a) {
             EXPECT_TRUE(a.aircraft->ice.ice_model);
             EXPECT_TRUE(a.aircraft->ice.beta_model);
             EXPECT_EQ(a.aircraft->ice.get(code("ice_map", "iceTime")), 30);
             EXPECT_EQ(a.aircraft->ice.get(code("ice_map", "kCDo")), 2);
             EXPECT_EQ(a.aircraft->ice.get(code("ice_map", "eta_wing_left")), 0.3);
         }},
        {"ice bootTime 19 4\nice eta_tail_input t1.dat 0 0 5\nice tactile_pitch 7\nice nonlin_ice_case 3",
         [](const AircraftFolder& a) {
             EXPECT_EQ(a.aircraft->ice.bootTime[19], 4);
             EXPECT_TRUE(a.aircraft->ice.bootTime_set[19]);
             EXPECT_FALSE(a.aircraft->ice.bootTime_set[0]);
             EXPECT_TRUE(a.aircraft->ice.eta_from_file);
             // Ice codes start at 15000, so the difference is the index. A history exists only
             // after a line has named it, hence the null entry for the left wing below.
             const auto& tail = a.aircraft->ice.history[code("ice_map", "eta_tail_input") - 15000];
             ASSERT_TRUE(tail);
             EXPECT_TRUE(tail->on);
             EXPECT_EQ(tail->startTime, 5);
             EXPECT_FALSE(a.aircraft->ice.history[code("ice_map", "eta_wing_left_input") - 15000]);
             // This is a switch, so the 7 is stored as 1; nonlin_ice_case keeps its number.
             EXPECT_EQ(a.aircraft->ice.tactile_pitch, 1);
             EXPECT_EQ(a.aircraft->ice.nonlin_ice_case, 3);
         }},
        {"ice demo_ap_pah_on i.dat 0 0 1\nice demo_tactile t1.dat\nice tactilefadef t2.dat 4 10", [](const AircraftFolder& a) {
             const auto& pah = a.aircraft->ice.schedule[code("ice_map", "demo_ap_pah_on") - 15000];
             ASSERT_TRUE(pah);
             EXPECT_EQ(pah->table.capacity(), 10);
             // The table ends at 4, and beyond it the last value is held: extending the slope from
             // (0, 0) to (4, 1) would give 1.25.
             EXPECT_EQ(pah->table.lookup(5), 1);
             EXPECT_EQ(a.aircraft->ice.history[code("ice_map", "demo_tactile") - 15000]->table.capacity(), 1500);
             EXPECT_TRUE(a.aircraft->ice.tactilefadef);
             // This is the highest slot used, not a count of tables: one line with slot 4 gives 4.
             EXPECT_EQ(a.aircraft->ice.tactilefadef_table->nslots, 4);
         }},
        // record
        {"record Simtime\nrecord no_such_variable", [](const AircraftFolder& a) {
             // Names are not checked while loading: the unknown variable is listed like the known
             // one.
             EXPECT_EQ(a.aircraft->record_lines.commands().size(), 2u);
             EXPECT_TRUE(a.aircraft->record_file);
         }},
    };
    for (const Case& c : cases) {
        AircraftFolder a;
        a.file("t1.dat", "0 0\n1 10\n2 40\n");
        // A number alone on its line opens a block for one y breakpoint, and the pairs below it
        // are x and value: here y is 0 and 5, x is 0 and 10.
        a.file("t2.dat", "0\n0 1\n10 2\n5\n0 3\n10 4\n");
        a.file("i.dat", "0 0\n4 1\n");
        a.file("flap.dat", "1,1,1,1\n0,\n0,\n0,\n0,\n1 2 3 4\n");
        // A load that fails here ends the whole test, so the cases after it are not run.
        ASSERT_TRUE(a.load(std::string(c.lines) + "\n")) << c.lines << ": " << a.result.report;
        SCOPED_TRACE(c.lines);
        c.check(a);
    }
}

TEST(KeywordGroups, ATermGivenTwiceIsSummedOnce)
{
    AircraftFolder a;
    a.file("t1.dat", "0 0\n1 10\n");
    ASSERT_TRUE(a.load("CD CDo 0.02\nCD CD_ih 1\nCD CDo 0.03\nCD CLK 0.1\nCD CDfa t1.dat\nCD CDfa t1.dat 1\n"))
        << a.result.report;
    const AvocetAircraft& ac = *a.aircraft;
    EXPECT_EQ(ac.term(code("CD_map", "CDo")), 0.03);
    EXPECT_EQ(ac.termBase(code("CD_map", "CDo")), 0.03);
    EXPECT_EQ(ac.term(code("CD_map", "CD_ih")), 1);
    EXPECT_EQ(ac.termBase(code("CD_map", "CD_ih")), 0); // no value before icing for this term
    EXPECT_TRUE(ac.use_CLK);
    EXPECT_EQ(ac.CLK, 0.1);
    // Each term once, where it first stood, with its latest line; CLK is no term of its own.
    const auto& lines = ac.CD.lines.commands();
    ASSERT_EQ(lines.size(), 3u);
    // The blank behind 0.03 belongs to the prefix, so a longer number such as 0.031 would not
    // match.
    EXPECT_EQ(lines[0].rfind("CD CDo 0.03 ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("CD CD_ih 1 ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("CD CDfa t1.dat 1 ", 0), 0u);
    // The latest table, with the factor of its code.
    EXPECT_EQ(ac.CD.table1D[at(code("CD_map", "CDfa"))]->y[2], 10 * kDeg);
}

TEST(KeywordGroups, SlottedTablesFillTheirSlotsAndListTheFirstLine)
{
    AircraftFolder a;
    a.file("t2.dat", "0\n0 1\n10 2\n5\n0 3\n10 4\n");
    a.file("t3.dat", "0\n0 11\n10 12\n");
    // The fourth word is the slot, the fifth its value. Slot 3 is filled before slot 1, and the
    // ninth word, 1 in the second line only, converts that line's slot value from degrees.
    ASSERT_TRUE(a.load("CL CZfadef t2.dat 3 10 0 0 0 0 1\nCL CZfadef t3.dat 1 20 0 0 0 1 0\nCL CZo 0.1\n"))
        << a.result.report;
    const SlottedTable2D& t = *a.aircraft->CL.slotted[at(code("CL_map", "CZfadef"))];
    // The later line with slot 1 must not lower this: it is the highest slot filled so far.
    EXPECT_EQ(t.nslots, 3);
    EXPECT_EQ(t.slot[3], 10);
    EXPECT_EQ(t.slot[1], 20 * kDeg);
    EXPECT_EQ(t.ny[3], 2);
    EXPECT_EQ(t.ny[1], 1);
    // Indexed by slot, y and x, all of the last two from 1: second block, second pair of t2.dat.
    EXPECT_EQ(t.z[3][2][2], 4);
    EXPECT_EQ(t.z[1][1][2], 12);
    EXPECT_EQ(t.uniform, 0); // word 10 of the latest line
    // The first line's breakpoints, kept because its word 10 was 1.
    EXPECT_EQ(t.uniform_nx, 2);
    EXPECT_EQ(t.uniform_ny, 2);
    EXPECT_EQ(t.uniform_x[2], 10);
    EXPECT_EQ(t.uniform_y[2], 5);
    // Halfway in both directions: x = 5 gives 1.5 in the first block and 3.5 in the second, and y
    // = 2.5 lies midway between them, so 2.5.
    EXPECT_EQ(avocet_2Dlookup(t.x[3], t.y[3], t.z[3], t.nx[3], t.ny[3], 5, 2.5), 2.5);
    ASSERT_EQ(a.aircraft->CL.lines.commands().size(), 2u);
    // A slotted term keeps its first line in the list, while a repeated constant or
    // one-dimensional table is listed with its latest.
    EXPECT_EQ(a.aircraft->CL.lines.commands()[0].rfind("CL CZfadef t2.dat 3 ", 0), 0u);

    // CXfabetaf starts at slot 1; the others at 0.
    EXPECT_TRUE(a.load("CD CXfadef t2.dat 0\n"));
    EXPECT_FALSE(a.load("CD CXfabetaf t2.dat 0\n"));
    // 29 is accepted as a slot, while the other test file has 30 refused for CZfaqf.
    EXPECT_TRUE(a.load("CD CXfabetaf t2.dat 29\n"));
}

TEST(KeywordGroups, EveryCoefficientWordHasOneKind)
{
    KeywordMaps maps;
    avocet_map_build_all(maps);
    const KeywordMap* groups[] = {&maps.CD_map, &maps.CL_map, &maps.Cm_map, &maps.CY_map, &maps.Cl_map, &maps.Cn_map};
    int constants = 0, bases = 0, tables = 0;
    for (const KeywordMap* map : groups)
        for (const auto& [word, c] : *map) {
            const TermKind kind = termKind(c);
            EXPECT_NE(kind, TermKind::None) << word;
            // The comparisons add 0 or 1, so a constant with a base counts here and again in
            // bases. InducedOffset is left out of all three counts.
            constants += kind == TermKind::Constant || kind == TermKind::ConstantBase;
            bases += kind == TermKind::ConstantBase;
            tables += kind != TermKind::Constant && kind != TermKind::ConstantBase && kind != TermKind::InducedOffset;
        }
    // One summand for each of the six groups, 78 in all. Adding a keyword means changing these
    // sums, and 64 as well if the term has a base value.
    EXPECT_EQ(constants, 24 + 19 + 12 + 8 + 7 + 8);
    // Every term with a value before icing has its ice factor "k" + name, and no other.
    EXPECT_EQ(bases, 64);
    // The comparison works in both directions: a missing ice factor fails, and so does a factor
    // for a term without a base. A lookup of 0 counts as not found.
    for (const KeywordMap* map : groups)
        for (const auto& [word, c] : *map)
            EXPECT_EQ(lookup(maps.ice_map, "k" + word) != 0, termKind(c) == TermKind::ConstantBase) << word;
    EXPECT_EQ(tables, 8 + 8 + 7 + 7 + 7 + 7);
    // An ice factor has a code but is no coefficient term itself, so it has no kind.
    EXPECT_EQ(termKind(code("ice_map", "kCDo")), TermKind::None);
}
