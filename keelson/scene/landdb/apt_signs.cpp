/*
 * Reads the text of an airport sign and turns it into textured quads collected under one
 * transform. placeSign hands the text to a SignParse, which walks it and fills two SignSide rows
 * of pieces, one for the front and one for the back. The narrower row is then padded to the length
 * of the wider, and both rows and the case are written as quads into the geometry of their
 * material's effect. Those geometries live in Impl and are reused from sign to sign, so a tile
 * gets one geode per effect rather than one per sign.
 */
#include "keelson/scene/landdb/apt_signs.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/util/local_frame.hpp"

#include <osg/Geometry>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

namespace keelson {

namespace {

constexpr double kPi = 3.141592653589793;

/// The quads of one effect: board faces of one sign material, or the cases.
struct SignFaceGeometry
{
    // Starts with no vertices; addQuad raises the count as quads arrive.
    osg::ref_ptr<osg::DrawArrays> draw = new osg::DrawArrays(GL_QUADS, 0, 0);
    osg::ref_ptr<osg::Vec2Array> texcoords = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;

    SignFaceGeometry(Effect* effect, osg::Group* parent)
    {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setName("signs");
        geode->setEffect(effect);
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(vertices.get());
        geometry->setTexCoordArray(0, texcoords.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
        colours->push_back({1, 1, 1, 1});
        geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
        geometry->addPrimitiveSet(draw.get());
        geode->addDrawable(geometry.get());
        parent->addChild(geode.get());
    }

    /// Appends a quad given in the sign frame: its vertices mapped by m as points, its normal
    /// by m's rotation alone.
    void addQuad(const osg::Vec3d (&v)[4], const osg::Vec2f (&t)[4], const osg::Vec3d& normal, const osg::Matrixd& m)
    {
        // The translation in m must not reach the normal, so only the 3x3 part is applied.
        osg::Vec3d n = osg::Matrixd::transform3x3(normal, m);
        n.normalize();
        for (int i = 0; i < 4; ++i) {
            vertices->push_back(m.preMult(v[i]));
            texcoords->push_back(t[i]);
            normals->push_back(n);
        }
        // The draw call covers exactly the vertices present; without this update, appended quads
        // would not be drawn.
        draw->setCount(GLsizei(vertices->size()));
    }
};

// One glyph of a row, with its size on the board in metres.
struct SignPiece
{
    KSMaterial* material = nullptr;
    const KSSignGlyph* glyph = nullptr;
    double height = 0, scale = 0, width = 0, explicitWidth = 0;

    SignPiece(KSMaterial* m, const KSSignGlyph* g, double h, double w = 0)
        : material(m), glyph(g), height(h), explicitWidth(w)
    {
        // A material with a y size of almost zero counts as 1 high, which avoids dividing by zero.
        const double d = m->get_ysize() < 0.001 ? 1.0 : m->get_ysize();
        // Metres per unit of texture s, keeping the texture's proportions at height h. With h
        // 0.61, x size 2 and y size 1 the scale is 1.22, so a glyph from 0.25 to 0.5 is 0.305 m
        // wide.
        scale = h * m->get_xsize() / d;
        // A width of 0 means the glyph's own; cover pieces pass another one and are stretched to
        // it.
        width = w != 0 ? w : naturalWidth();
    }
    double naturalWidth() const { return (glyph->get_right() - glyph->get_left()) * scale; }
};

// One face of the board, its pieces in reading order.
struct SignSide
{
    std::vector<SignPiece> pieces;
    double width = 0;
    // The stop frame owed to the style now open on this side, empty when there is none.
    std::optional<SignPiece> closing;

    void append(const SignPiece& piece)
    {
        pieces.push_back(piece);
        width += piece.naturalWidth();
    }
    // Ends the open style by appending its stop frame. Calling it with nothing open does nothing.
    void close()
    {
        if (closing)
            append(*closing);
        closing.reset();
    }
};

struct SignStyle
{
    const char* command;
    const char* material;
    char letter;
};

// @B is not in this table because it accepts other sizes and has another default; item() handles
// it separately.
constexpr SignStyle kFramedStyles[] = {
    {"@Y", "YellowSign", 'Y'}, {"@R", "RedSign", 'R'}, {"@L", "FramedSign", 'L'}};

const std::pair<const char*, const char*> kGlyphNames[] = {
    {"@u", "^u"}, {"@d", "^d"}, {"@l", "^l"}, {"@lu", "^lu"}, {"@ld", "^ld"}, {"@r", "^r"},
    {"@ru", "^ru"}, {"@rd", "^rd"}, {"r1", "^I1"}, {"r2", "^I2"}, {"r3", "^I3"}};

} // namespace

struct KSSignBuilder::Impl
{
    const KSMaterialLib* lib = nullptr;
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    // The case and the cover pieces share the geometry of the case material's effect.
    std::map<Effect*, std::unique_ptr<SignFaceGeometry>> faces;

    // Returns the geometry of an effect. The first request also adds its geode to the transform,
    // so this is called only once a sign is certain to be built.
    SignFaceGeometry& facesOf(Effect* effect)
    {
        std::unique_ptr<SignFaceGeometry>& g = faces[effect];
        if (!g)
            g = std::make_unique<SignFaceGeometry>(effect, transform.get());
        return *g;
    }
};

namespace {

/// The state of one sign text being read.
struct SignParse
{
    const KSMaterialLib* lib = nullptr;
    KSGeod position;
    std::string content;
    int size = -1;
    // Material to look up at the next glyph. The lookup waits until then, so a text that opens
    // with {@Y} never asks for BlackSign.
    std::string pendingMaterial = "BlackSign";
    // Set when a lookup fails; placeSign then drops the whole sign.
    std::string missingMaterial;
    KSMaterial* material = nullptr;
    // Height of the glyphs that follow. Its value at the end of the text also sizes the case and
    // the covers.
    double height = 1.0;
    // style is what the last command asked for, lastStyle the one whose frame was last opened. A
    // style of 0 has no frame.
    char style = 0, lastStyle = 0;
    bool onBack = false;
    SignSide front, back;

    static double heightOf(int size, int fallback) { return KSSignBuilder::kSignHeights[size == -1 ? fallback : size]; }

    // Adds one glyph to the current side, first resolving a pending material and opening a new
    // style's frame if needed.
    void glyph(const std::string& name, char shown)
    {
        if (!pendingMaterial.empty()) {
            material = lib ? lib->find(pendingMaterial, position) : nullptr;
            if (!material)
                missingMaterial = pendingMaterial;
            // Cleared after a failure too, so a missing material is looked up once per command,
            // not once per glyph.
            pendingMaterial.clear();
        }
        if (!material)
            return;
        const KSSignGlyph* g = material->get_glyph(name);
        if (!g) {
            KS_LOG(KS_TERRAIN, KS_INFO, "OBJECT_SIGN: unsupported glyph '" << shown << "'");
            return;
        }
        SignSide& side = onBack ? back : front;
        // Reached only with a glyph the material has, so a style without a usable glyph leaves no
        // empty frame behind.
        if (style && style != lastStyle) {
            // The previous stop frame has to go in before closing is replaced below. It was stored
            // with its own material and height because both members already belong to the new
            // style here.
            side.close();
            lastStyle = style;
            if (const KSSignGlyph* stop = material->get_glyph("stop-frame"))
                side.closing.emplace(material, stop, height);
            if (const KSSignGlyph* start = material->get_glyph("start-frame"))
                side.append(SignPiece(material, start, height));
        }
        side.append(SignPiece(material, g, height));
    }

    // Handles one entry between braces: a switch to the back, a style command or a glyph name.
    void item(std::string name)
    {
        // These names set a style and are glyphs as well, so they run on to the glyph() call at
        // the end.
        if (name == "no-entry") {
            style = 'R';
            height = heightOf(size, 3);
            pendingMaterial = "RedSign";
        } else if (name == "critical" || name == "safety" || name == "hazard") {
            style = 'S';
            height = heightOf(size, 3);
            pendingMaterial = "SpecialSign";
        }
        if (name == "@@") {
            onBack = true;
            return;
        }
        if (name.size() == 2 || name.size() == 3) {
            std::string command = name;
            // A command without a digit keeps the size in force. After {@B4}, a plain {@Y}
            // inherits 4, which is too big for it, so it is logged and falls back to size 3, 0.76
            // m.
            int commandSize = size;
            // Splits "@Y2" into "@Y" and 2. Names such as "@lu" have no digit at the end and stay
            // whole.
            if (name.size() == 3 && name[2] >= '1' && name[2] <= '5') {
                commandSize = name[2] - '0';
                command = name.substr(0, 2);
            }
            for (const SignStyle& s : kFramedStyles)
                if (command == s.command) {
                    size = commandSize;
                    if (size > 3) {
                        KS_LOG(KS_TERRAIN, KS_INFO,
                               "OBJECT_SIGN: " << content << " has wrong size. Allowed values are 1 to 3");
                        size = -1;
                    }
                    height = heightOf(size, 3);
                    style = s.letter;
                    pendingMaterial = s.material;
                    return;
                }
            if (command == "@B") {
                size = commandSize;
                if (size != -1 && size != 4 && size != 5) {
                    KS_LOG(KS_TERRAIN, KS_INFO,
                           "OBJECT_SIGN: " << content << " has wrong size. Allowed values are 4 or 5");
                    size = -1;
                }
                height = heightOf(size, 4);
                style = 'B';
                pendingMaterial = "BlackSign";
                return;
            }
        }
        // Must come before the '@' test below, which would otherwise reject "@u" and its like as
        // unknown commands.
        for (const auto& [from, to] : kGlyphNames)
            if (name == from) {
                name = to;
                break;
            }
        if (!name.empty() && name[0] == '@') {
            KS_LOG(KS_TERRAIN, KS_INFO, "OBJECT_SIGN: ignoring unknown command `" << name << "'");
            return;
        }
        glyph(name, name.empty() ? ' ' : name.back());
    }

    void parse()
    {
        bool inBraces = false;
        for (size_t i = 0; i < content.size(); ++i) {
            const char c = content[i];
            if (c == '{') {
                if (inBraces)
                    KS_LOG(KS_TERRAIN, KS_INFO,
                           "OBJECT_SIGN: Illegal taxiway sign syntax. Unexpected '{' in '" << content << "'.");
                inBraces = true;
            } else if (c == '}') {
                if (!inBraces)
                    KS_LOG(KS_TERRAIN, KS_INFO,
                           "OBJECT_SIGN: Illegal taxiway sign syntax. Unexpected '}' in '" << content << "'.");
                inBraces = false;
            } else if (!inBraces) {
                glyph(std::string(1, c), c);
            } else if (c != ',') {
                // An entry runs to the next comma or closing brace.
                const size_t end = content.find_first_of(",}", i);
                if (end == std::string::npos) {
                    KS_LOG(KS_TERRAIN, KS_INFO, "OBJECT_SIGN: unclosed { in sign contents");
                    item(content.substr(i));
                    break;
                }
                item(content.substr(i, end - i));
                // Steps back one so that the loop's increment lands on the separator. In "{@u,r2}"
                // the entry "@u" ends at index 3; i becomes 2, then 3, where the comma is skipped.
                // A '}' met this way closes the braces.
                i = end - 1;
            }
        }
        // The last style on a side has no successor to close it, so its stop frame is added here.
        front.close();
        back.close();
    }
};

} // namespace

KSSignBuilder::KSSignBuilder(const KSMaterialLib* lib, const KSGeod& centre) : _d(std::make_unique<Impl>())
{
    // May be null; every sign is then skipped with a message, as no material can be found.
    _d->lib = lib;
    _d->transform->setName("airport signs");
    _d->transform->setDataVariance(osg::Object::STATIC);
    _d->transform->setMatrix(makeLocalFrameMatrix(centre));
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
KSSignBuilder::~KSSignBuilder() = default;

void KSSignBuilder::placeSign(const KSGeod& position, double heading, const std::string& content, int size)
{
    // Keeps the size a valid index into kSignHeights, with -1 left to mean the style's default.
    if (size < -1 || size > 5) {
        KS_LOG(KS_TERRAIN, KS_INFO,
               "OBJECT_SIGN: Found illegal sign size value of '" << size << "' for " << content << ".");
        size = -1;
    }
    SignParse sign;
    sign.lib = _d->lib;
    sign.position = position;
    sign.content = content;
    sign.size = size;
    sign.parse();
    if (!sign.missingMaterial.empty()) {
        KS_LOG(KS_TERRAIN, KS_ALERT,
               "OBJECT_SIGN: material " << sign.missingMaterial << " not found; sign '" << content << "' skipped");
        return;
    }
    KSMaterial* signcase = _d->lib ? _d->lib->find("signcase", position) : nullptr;
    if (!signcase) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "OBJECT_SIGN: material signcase not found; sign '" << content << "' skipped");
        return;
    }
    // All the early returns come before the first facesOf call, so a skipped sign leaves nothing
    // in the scene.
    if (sign.front.pieces.empty() && sign.back.pieces.empty())
        return;

    // The board is as long as its wider side, and each cover takes half the difference. With a
    // front of 2.0 m and a back of 1.2 m, the back gets 0.4 m at both ends.
    const double length = std::max(sign.front.width, sign.back.width);
    const double coverWidth = std::abs(sign.front.width - sign.back.width) / 2;
    SignSide* narrower = sign.back.width > sign.front.width   ? &sign.front
                         : sign.front.width > sign.back.width ? &sign.back
                                                              : nullptr;
    if (narrower) {
        const KSSignGlyph* cover1 = signcase->get_glyph("cover1");
        const KSSignGlyph* cover2 = signcase->get_glyph("cover2");
        if (cover1 && cover2) {
            // Inserted directly rather than through append, which would add the cover's natural
            // width to the side.
            narrower->pieces.insert(narrower->pieces.begin(), SignPiece(signcase, cover1, sign.height, coverWidth));
            narrower->pieces.push_back(SignPiece(signcase, cover2, sign.height, coverWidth));
        } else {
            KS_LOG(KS_TERRAIN, KS_INFO, "OBJECT_SIGN: signcase has no cover glyphs; '" << content
                                                                                       << "' keeps an open side");
        }
    }

    // OSG matrices apply from left to right: turn by the heading, go to the sign's place, then
    // into the transform's frame. The inverse cancels the matrix the transform applies when
    // drawing.
    const osg::Matrixd m = osg::Matrixd::rotate(heading * kPi / 180.0, osg::Vec3d(0, 0, 1)) *
                           makeLocalFrameMatrix(position) * osg::Matrixd::inverse(_d->transform->getMatrix());
    // The half turn comes first, about the board's own upright axis. It carries the face at 0.1 to
    // -0.1 and keeps the row reading from left to right for someone behind the sign.
    const osg::Matrixd back = osg::Matrixd::rotate(kPi, osg::Vec3d(0, 0, 1)) * m;
    // Lays a row from one end of the board to the other, each piece starting where the last one
    // ended.
    auto lay = [&](const SignSide& side, const osg::Matrixd& frame) {
        double x = -length / 2;
        for (const SignPiece& piece : side.pieces) {
            const double w = piece.width, h = piece.height, y = 0.2;
            const double left = piece.glyph->get_left(), right = piece.glyph->get_right();
            _d->facesOf(piece.material->getEffect())
                .addQuad({{0.1, x, y}, {0.1, x + w, y}, {0.1, x + w, y + h}, {0.1, x, y + h}},
                         {{float(left), 0}, {float(right), 0}, {float(right), 1}, {float(left), 1}}, {1, 0, 0},
                         frame);
            x += w;
        }
    };
    lay(sign.front, m);
    lay(sign.back, back);

    SignFaceGeometry& cases = _d->facesOf(signcase->getEffect());
    const double a = length / 2, h = sign.height, top = 0.2 + h;
    // Texture length along the top, in proportion to the board: 2 m long and 0.5 m high gives a /
    // h = 2.
    const float ah = float(h > 0 ? a / h : 0);
    // Three quads close the board: one end, the top and the other end. They use the strip of the
    // case texture from 0.75 to 1.
    cases.addQuad({{-0.1, -a, 0.2}, {0.1, -a, 0.2}, {0.1, -a, top}, {-0.1, -a, top}},
                       {{1, 1}, {0.75f, 1}, {0.75f, 0}, {1, 0}}, {0, -1, 0}, m);
    cases.addQuad({{-0.1, -a, top}, {0.1, -a, top}, {0.1, a, top}, {-0.1, a, top}},
                       {{1, ah}, {0.75f, ah}, {0.75f, 0}, {1, 0}}, {0, 0, 1}, m);
    cases.addQuad({{-0.1, a, top}, {0.1, a, top}, {0.1, a, 0.2}, {-0.1, a, 0.2}},
                       {{1, 1}, {0.75f, 1}, {0.75f, 0}, {1, 0}}, {0, 1, 0}, m);
}

// Hands out the live transform, not a copy, so signs placed later show up in it too.
osg::ref_ptr<osg::Node> KSSignBuilder::signsNode() const
{
    if (_d->transform->getNumChildren() == 0)
        return nullptr;
    return _d->transform.get();
}

} // namespace keelson
