/*
 * Fills the keyword maps from the word lists and finds words and maps again afterwards. A builder
 * hands its fixed index to build(), which pairs the map that all() gives for that index with the
 * word list at the same index. forGroup() goes the other way, from a group code to its word list,
 * from there to the index, and so to the map. The order of kWordLists, of the array in all() and
 * of the builders' indices must therefore agree. Until a map's builder has run, lookup() in it
 * gives 0.
 */
#include "src/FDM/avocet-model/keyword_maps.hpp"

namespace avocet {

namespace {

// Taken from the word lists themselves, so a list added there fails the assertion in all() until a
// map is added too.
constexpr std::size_t kMapCount = std::size(kWordLists);

// Assigns each word of the list its code, overwriting what the word had.
void fill(KeywordMap& map, const WordList& list)
{
    // A code is the list's first code plus the position, so an empty entry is skipped but still
    // uses up its code: from 5000, the words "a", "", "b" get 5000 and 5002.
    for (std::size_t i = 0; i < list.words.size(); ++i)
        if (!list.words[i].empty())
            map.insert_or_assign(std::string(list.words[i]), list.first + static_cast<int32_t>(i));
}

void build(KeywordMaps& maps, std::size_t index) { fill(*maps.all(index), kWordLists[index]); }

} // namespace

int32_t lookup(const KeywordMap& map, std::string_view word)
{
    // The map's std::less<> compares a string_view with the keys directly, so no temporary string
    // is built.
    const auto it = map.find(word);
    return it == map.end() ? 0 : it->second;
}

KeywordMap* KeywordMaps::all(std::size_t index)
{
    KeywordMap* maps[] = {&group_map, &init_map, &geometry_map, &controlSurface_map, &mass_map, &engine_map,
                          &CD_map,    &CL_map,   &Cm_map,       &CY_map,             &Cl_map,   &Cn_map,
                          &gear_map,  &ice_map,  &record_map,   &misc_map,           &fog_map};
    // This checks the count only; the order must be kept by hand, or a map would be filled with
    // another group's words.
    static_assert(std::size(maps) == kMapCount);
    return index < kMapCount ? maps[index] : nullptr;
}

const KeywordMap* KeywordMaps::forGroup(int32_t groupCode) const
{
    if (groupCode < 1000 || groupCode > 1016 || groupCode == 1003)
        return nullptr;
    const WordList* list = groupWordList(groupCode);
    // The list is recognised by its address, so groupWordList() must point into kWordLists itself;
    // an equal copy would match nothing and give null.
    for (std::size_t i = 0; i < kMapCount; ++i)
        if (&kWordLists[i] == list)
            return all(i);
    return nullptr;
}

void avocet_map_group(KeywordMaps& maps) { build(maps, 0); }
void avocet_map_init(KeywordMaps& maps) { build(maps, 1); }
void avocet_map_geometry(KeywordMaps& maps) { build(maps, 2); }
void avocet_map_controlSurface(KeywordMaps& maps) { build(maps, 3); }
void avocet_map_mass(KeywordMaps& maps) { build(maps, 4); }
void avocet_map_engine(KeywordMaps& maps) { build(maps, 5); }
void avocet_map_CD(KeywordMaps& maps) { build(maps, 6); }
void avocet_map_CL(KeywordMaps& maps) { build(maps, 7); }
void avocet_map_Cm(KeywordMaps& maps) { build(maps, 8); }
void avocet_map_CY(KeywordMaps& maps) { build(maps, 9); }
void avocet_map_Cl(KeywordMaps& maps) { build(maps, 10); }
void avocet_map_Cn(KeywordMaps& maps) { build(maps, 11); }
void avocet_map_gear(KeywordMaps& maps) { build(maps, 12); }
void avocet_map_ice(KeywordMaps& maps) { build(maps, 13); }
void avocet_map_record(KeywordMaps& maps) { build(maps, 14); }
void avocet_map_misc(KeywordMaps& maps) { build(maps, 15); }
void avocet_map_fog(KeywordMaps& maps) { build(maps, 16); }

// The order is free, since a builder writes to its own map only.
void avocet_map_build_all(KeywordMaps& maps)
{
    avocet_map_group(maps);
    avocet_map_init(maps);
    avocet_map_geometry(maps);
    avocet_map_controlSurface(maps);
    avocet_map_mass(maps);
    avocet_map_engine(maps);
    avocet_map_CD(maps);
    avocet_map_CL(maps);
    avocet_map_Cm(maps);
    avocet_map_CY(maps);
    avocet_map_Cl(maps);
    avocet_map_Cn(maps);
    avocet_map_gear(maps);
    avocet_map_fog(maps);
    avocet_map_ice(maps);
    avocet_map_record(maps);
    avocet_map_misc(maps);
}

} // namespace avocet
