#pragma once
// The keyword maps of an AVOCET aircraft file: seventeen exact-match dictionaries from a word
// (a byte string: case matters, nothing is trimmed) to its signed 32-bit code, one of group
// words and one per group. They start empty and are filled only by the builders below, from
// the word lists of keyword_lists.hpp; building again changes nothing. A word that is not in
// a map has the code 0, which selects nothing anywhere.
//
// Threads: built and read on the thread that loads and flies the model; no lock.

#include "src/FDM/avocet-model/keyword_lists.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace avocet {

using KeywordMap = std::map<std::string, int32_t, std::less<>>;

/// The code of `word` in `map`, or 0. Never adds the word.
int32_t lookup(const KeywordMap& map, std::string_view word);

struct KeywordMaps {
    KeywordMap group_map, init_map, geometry_map, controlSurface_map, mass_map, engine_map, CD_map, CL_map, Cm_map,
        CY_map, Cl_map, Cn_map, gear_map, ice_map, record_map, misc_map, fog_map;

    /// The maps in the order of kWordLists, for walking them all.
    KeywordMap* all(std::size_t index);
    const KeywordMap* all(std::size_t index) const { return const_cast<KeywordMaps*>(this)->all(index); }
    /// The map of the group with this group code (1000 to 1016), or null.
    const KeywordMap* forGroup(int32_t groupCode) const;
};

void avocet_map_group(KeywordMaps& maps);
void avocet_map_init(KeywordMaps& maps);
void avocet_map_geometry(KeywordMaps& maps);
void avocet_map_controlSurface(KeywordMaps& maps);
void avocet_map_mass(KeywordMaps& maps);
void avocet_map_engine(KeywordMaps& maps);
void avocet_map_CD(KeywordMaps& maps);
void avocet_map_CL(KeywordMaps& maps);
void avocet_map_Cm(KeywordMaps& maps);
void avocet_map_CY(KeywordMaps& maps);
void avocet_map_Cl(KeywordMaps& maps);
void avocet_map_Cn(KeywordMaps& maps);
void avocet_map_gear(KeywordMaps& maps);
void avocet_map_fog(KeywordMaps& maps);
void avocet_map_ice(KeywordMaps& maps);
void avocet_map_record(KeywordMaps& maps);
void avocet_map_misc(KeywordMaps& maps);
/// Every builder above, in this order.
void avocet_map_build_all(KeywordMaps& maps);

} // namespace avocet
