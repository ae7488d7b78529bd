#pragma once
// Airport signs. KSSignBuilder builds the signs of one tile from their OBJECT_SIGN entries:
// each entry's text, in the sign language below, becomes a row of glyph pieces taken from
// sign materials (textures with named glyphs), laid out on the front and back of a board
// 0.2 m thick whose lower edge stands 0.2 m above the ground, with a case around it. All
// faces of one material share one geometry under one transform at the tile centre.
//
//   A1          glyphs "A" and "1" of the current material (BlackSign, 1 m high, at first)
//   {@Y2}B      style command: YellowSign, size 2 (0.61 m), framed by its start and stop
//               frames; @Y @R @L take sizes 1 to 3, @B sizes 4 or 5
//   {@u,r2}     named glyphs ("@u" and "r2" stand for "^u" and "^I2")
//   {@@}        what follows goes on the back of the board
//   {no-entry}, {critical}, {safety}, {hazard}: glyphs of the red and special styles
//
// Sizes index the heights 0.1, 0.46, 0.61, 0.76, 1.22, 0.76 m. Mistakes in a text (braces
// that do not match, unknown commands, glyphs a material lacks, sizes out of range) are
// logged and the sign is built from the rest; a sign whose material (or the case material
// "signcase") is missing is skipped with a message. Face normals are the true normals of
// the faces, turned with the sign.
//
// Threads: one builder belongs to the pager thread loading its tile; it reads the material
// library and takes the materials' effects (realised under the materials' own locks).

#include "keelson/math/geod.hpp"
#include "keelson/scene/material/matlib.hpp"

#include <osg/Matrixd>
#include <osg/MatrixTransform>
#include <osg/ref_ptr>

#include <memory>
#include <string>

namespace keelson {

class KSSignBuilder
{
public:
    /// Heights of the sign sizes 0 .. 5 (metres).
    static constexpr double kSignHeights[6] = {0.1, 0.46, 0.61, 0.76, 1.22, 0.76};

    KSSignBuilder(const KSMaterialLib* lib, const KSGeod& centre);
    ~KSSignBuilder();
    KSSignBuilder(const KSSignBuilder&) = delete;
    KSSignBuilder& operator=(const KSSignBuilder&) = delete;

    /// Adds one sign at a position, turned by heading degrees (counter-clockwise seen from
    /// above), size -1 for the style's default.
    void placeSign(const KSGeod& position, double heading, const std::string& content, int size);

    /// The signs' transform once it holds a sign, else null.
    osg::ref_ptr<osg::Node> signsNode() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _d;
};

} // namespace keelson
