/*
 * Checks the tables that turn keywords such as CDo into integer codes. Each test starts from
 * built(), which fills an empty KeywordMaps, and compares the result with kWordLists, with literal
 * codes, with a second build or with the printout of the probe program. Index i ties these
 * together: maps.all(i) and kWordLists[i] have to describe the same map, so both must keep one
 * order. A code's thousands give the map's block, and 0 is the answer for a word that the map
 * lacks.
 */
#include "src/FDM/avocet-model/keyword_maps.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace avocet;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;

namespace {

KeywordMaps built()
{
    KeywordMaps maps;
    avocet_map_build_all(maps);
    return maps;
}

// Codes that switch statements use are checked when the code compiles.
static_assert(code("init_map", "recordRate") == 2017);
static_assert(code("controlSurface_map", "spoiler_max") == 4019);
static_assert(code("record_map", "T_local_to_body_33") == 16458);

} // namespace

TEST(KeywordMaps, HoldEveryWordOnceInItsBlock)
{
    const KeywordMaps maps = built();
    // Word counts in kWordLists order. They add up to the 837 checked below, so a new word changes
    // its entry here, that total and the probe's line count.
    const std::size_t sizes[] = {16, 39, 7, 41, 14, 32, 33, 27, 19, 15, 14, 15, 9, 103, 448, 3, 2};
    std::size_t total = 0;
    for (std::size_t i = 0; i < std::size(kWordLists); ++i) {
        const KeywordMap& map = *maps.all(i);
        EXPECT_EQ(map.size(), sizes[i]) << kWordLists[i].map;
        total += map.size();
        std::set<int32_t> codes;
        for (const auto& [word, c] : map) {
            EXPECT_TRUE(codes.insert(c).second) << kWordLists[i].map << " repeats " << c;
            EXPECT_EQ(c / 1000, kWordLists[i].first / 1000) << word;
            // lookup answers 0 for an unknown word, so a word with code 0 could not be told from a
            // missing one.
            EXPECT_NE(c, 0);
        }
        // Positions without a word stay unused: the codes after a gap are not closed up.
        for (int32_t unused : {1003, 2027, 4018, 4021, 16002, 16003, 16004, 16011, 16014, 16018})
            EXPECT_EQ(codes.count(unused), 0u) << kWordLists[i].map << " uses " << unused;
    }
    EXPECT_EQ(total, 837u);
}

TEST(KeywordMaps, LookupsAreExactAndNameTheirMap)
{
    const KeywordMaps m = built();
    const struct {
        const KeywordMap& map;
        const char* word;
        int32_t code;
    } cases[] = {
        {m.group_map, "CL", 1007},
        {m.group_map, "Cl", 1010},
        {m.group_map, "cl", 0},
        {m.group_map, "fog", 1016},
        {m.group_map, "CD", 1006},
        {m.record_map, "CD", 16166},
        {m.mass_map, "Weight", 6000},
        {m.record_map, "Weight", 16005},
        {m.init_map, "Alpha", 2030},
        {m.record_map, "Alpha", 16100},
        {m.init_map, "ignore_unknown_keywords", 2035},
        {m.init_map, "0", 0},
        {m.CD_map, "CLK", 8002},
        {m.CL_map, "CLK", 0},
        {m.CD_map, "CXfaqf", 8032},
        {m.ice_map, "demo_ap_Theta_ref_", 15095},
        {m.ice_map, "demo_ap_Theta_ref", 0},
        {m.engine_map, "Throttle_pct_input", 7027},
        {m.engine_map, "forcemom", 7028},
        {m.record_map, "eta_wing_right", 16411},
        {m.record_map, "eta_wing_left", 16412},
        {m.ice_map, "eta_wing_right", 15076},
        {m.ice_map, "eta_wing_left", 15075},
        {m.record_map, "Simtime", 16000},
        {m.record_map, "Weight ", 0},
        {m.controlSurface_map, "ap_Psi_ref", 4042},
        {m.gear_map, "gear_rate", 14008},
        {m.fog_map, "fog_point", 18001},
        {m.misc_map, "flapper_phi_init", 17002},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup(c.map, c.word), c.code) << c.word;
    // A group's own code selects the map for its words: 1006 is CD in group_map and leads to
    // CD_map. A gap in the block (1003) and a number below it (999) give a null pointer.
    EXPECT_EQ(m.forGroup(1006), &m.CD_map);
    EXPECT_EQ(m.forGroup(1014), &m.record_map);
    EXPECT_EQ(m.forGroup(1003), nullptr);
    EXPECT_EQ(m.forGroup(999), nullptr);
}

TEST(KeywordMaps, BuildingAgainChangesNothing)
{
    KeywordMaps maps = built();
    // A full copy taken before the damage below, so the comparison does not read the maps that are
    // rebuilt.
    const KeywordMaps once = maps;
    maps.CD_map["CDo"] = 1; // a builder overwrites what a word had
    avocet_map_build_all(maps);
    for (std::size_t i = 0; i < std::size(kWordLists); ++i)
        EXPECT_EQ(*maps.all(i), *once.all(i)) << kWordLists[i].map;
}

TEST(KeywordMaps, TheProbePrintsEveryWordAndCode)
{
    ScratchFolder dir;
    ASSERT_EQ(runTool(std::string(AVOCET_PROBE) + " maps > " + quoted(dir / "maps")), 0);
    std::istringstream out(readFile(dir / "maps"));
    const KeywordMaps m = built();
    std::string line, map, word;
    int32_t c = 0;
    std::size_t lines = 0;
    while (std::getline(out, line)) {
        std::istringstream fields(line);
        ASSERT_TRUE(fields >> map >> word >> c) << line;
        for (std::size_t i = 0; i < std::size(kWordLists); ++i) {
            if (kWordLists[i].map == map) {
                EXPECT_EQ(lookup(*m.all(i), word), c) << line;
            }
        }
        ++lines;
    }
    // The loop checks just the lines that were printed. The count is what shows that a word was
    // left out.
    EXPECT_EQ(lines, 837u);
}
