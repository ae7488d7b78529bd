// A tile's object inputs: the first line of the bytes as the text of an airport sign (the
// OBJECT_SIGN language), placed through the sign builder with a library of sign materials
// that have glyphs; the rest as a building list file, read into a building bin whose
// buildings are then built into their instanced quad tree.

#include "fuzz/fuzz_support.hpp"

#include "keelson/scene/landdb/apt_signs.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/material/matlib.hpp"

#include <cstdint>
#include <string>

namespace {

// Sign materials with a few glyphs (frames, letters, an arrow), the case and a town.
const char* const kMaterials = R"(<?xml version="1.0"?>
<PropertyList>
  <region><name>World</name>
    <material><name>YellowSign</name><name>RedSign</name><name>FramedSign</name><name>BlackSign</name>
      <name>SpecialSign</name><xsize>200</xsize><ysize>10</ysize>
      <glyph><name>start-frame</name><left>0</left><right>0.01</right></glyph>
      <glyph><name>stop-frame</name><left>0.01</left><right>0.02</right></glyph>
      <glyph><name>A</name><left>0.02</left><right>0.05</right></glyph>
      <glyph><name>1</name><left>0.05</left><right>0.08</right></glyph>
      <glyph><name>^u</name><left>0.08</left><right>0.11</right></glyph>
      <glyph><name>no-entry</name><left>0.11</left><right>0.14</right></glyph>
    </material>
    <material><name>signcase</name><xsize>1</xsize><ysize>1</ysize>
      <glyph><name>cover1</name><left>0</left><right>0.375</right></glyph>
      <glyph><name>cover2</name><left>0.375</left><right>0.75</right></glyph>
    </material>
    <material><name>Urban</name></material>
  </region>
</PropertyList>
)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    static KSSharedPtr<KSMaterialLib> lib = [] {
        const uint8_t* text = reinterpret_cast<const uint8_t*>(kMaterials);
        const std::string path = fuzz::writeScratchFile("materials.xml", text, std::char_traits<char>::length(kMaterials));
        static KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
        KSSharedPtr<KSMaterialLib> l = new KSMaterialLib;
        l->load(fuzz::scratchFolder(), KSPath(path), root.get());
        return l;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t newline = bytes.find('\n');
    const std::string sign = bytes.substr(0, newline);
    const KSGeod centre = KSGeod::fromDegM(0.0625, 0.0625, 0);
    keelson::KSSignBuilder builder(lib.get(), centre);
    builder.placeSign(centre, 45, sign, int(sign.size() % 9) - 2);
    (void)builder.signsNode();

    const std::string list = newline == std::string::npos ? std::string() : bytes.substr(newline + 1);
    const std::string path = fuzz::writeScratchFile("buildings.txt", reinterpret_cast<const uint8_t*>(list.data()),
                                                    list.size());
    const keelson::KSBuildingBin bin(KSPath(path), lib->find("Urban", 0.0f, 0.0f), false);
    (void)keelson::makeBuildingsTransform({&bin}, osg::Matrixd::translate(10, 20, 30), nullptr);
    return 0;
}
