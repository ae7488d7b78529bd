/*
 * Builds a wing from sections laid end to end, cuts each into small flat surfaces and passes later
 * settings on to them. addSection() works out the geometry and keeps running totals for the whole
 * wing; the stall and control setters then store values that compile() reads when it creates the
 * surfaces, so they have to come before it. Control positions and flap effectiveness go through
 * lists of surfaces that compile() fills, and so take effect only after it. The sections own the
 * surfaces, while the model and the lists hold plain pointers to them. If a property node is
 * present, the results are also written there.
 */
#include "src/FDM/Zelsim/wing.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/surface.hpp"

#include "keelson/debug/exception.hpp"

#include <algorithm>
#include <cmath>

namespace zelsim {

namespace {
constexpr float kRadToDeg = 57.295776f;
// A section may be at most this many chords long: beyond it the cut would make an absurd
// number of surfaces.
constexpr float kMaxSlenderness = 10000.0f;
} // namespace

// One stretch of the wing: the values given for it, the geometry addSection() derives from them,
// and the surfaces and cuts that compile() adds. Angles are in radians, and chord is the one at
// the inner end.
struct Wing::Section
{
    struct Piece
    {
        std::unique_ptr<Surface> surface;
        // Holds the area of the surface. It is the basis both of the mass share (area to the power
        // 1.5) and of the total force coefficient in setDragScale().
        float weight;
    };

    int index = 0;
    float base[3] = {0, 0, 0};
    float chord = 0, length = 0, taper = 1, sweep = 0, dihedral = 0, twist = 0, camber = 0;
    float inducedDrag = 1, stallAlpha = 0, stallWidth = 0, stallPeak = 0, incidence = 0;
    float dragScale = 1, liftRatio = 1;
    Control controls[4];
    float orient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float mirrorOrient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float tip[3] = {0, 0, 0};
    float tipChord = 0, meanChord = 0, macX = 0, macY = 0, macZ = 0, macLength = 0, yExtent = 0;
    std::vector<Piece> surfaces;
    // Plain pointers into surfaces, one list per control and indexed by ControlSurface. They stay
    // valid when surfaces grows, because only the owning pointers move, not the Surface objects.
    std::vector<Surface*> carriers[4]; // flap0, flap1, spoiler, slat
    std::vector<float> bounds;
};

Wing::Wing(const Version* version, bool mirror) : _version(version), _mirror(mirror) {}
// Defined here, where Section is complete, because destroying the sections needs the full
// definition.
Wing::~Wing() = default;

// Sections must be added from the root outwards. From the second one on, the base, chord and
// incidence passed in are replaced by the end of the section before: after chord 2, taper 0.5,
// incidence 0.03 and twist −0.02, the next starts with chord 1 and incidence 0.01. The checks
// throw before the wing totals change, so a rejected section leaves the wing as it was.
int Wing::addSection(const float base[3], float chord, float length, float taper, float sweep, float dihedral,
                     float twist, float camber, float idrag, float incidence)
{
    auto s = std::make_unique<Section>();
    s->index = int(_sections.size());
    if (!_sections.empty()) {
        const Section& prev = *_sections.back();
        Math::set3(prev.tip, s->base);
        chord = prev.tipChord;
        incidence = prev.incidence + prev.twist;
    } else {
        Math::set3(base, s->base);
    }
    const float meanChord = (taper + 1) * chord * 0.5f;
    // Written as !(x > 0) so that NaN is rejected too. A taper of 0 passes, since the mean chord
    // is then half the chord, but it leaves a tip chord of 0, so a further section is refused
    // here.
    if (!(chord > 0) || !(length > 0) || !(meanChord > 0) || !std::isfinite(length) || !std::isfinite(chord))
        throw ks_exception("Wing section " + std::to_string(s->index) + ": chord " + std::to_string(chord) +
                               ", length " + std::to_string(length) + " and taper " + std::to_string(taper) +
                               " do not make a surface (chord, length and mean chord must be above zero)",
                           "Zelsim");
    if (length / meanChord > kMaxSlenderness)
        throw ks_exception("Wing section " + std::to_string(s->index) + " is more than " +
                               std::to_string(int(kMaxSlenderness)) + " chords long",
                           "Zelsim");

    s->chord = chord;
    s->length = length;
    s->taper = taper;
    s->sweep = sweep;
    s->dihedral = dihedral;
    s->twist = twist;
    s->camber = camber;
    s->inducedDrag = idrag;
    s->incidence = incidence;
    s->meanChord = meanChord;
    s->tipChord = chord * taper;

    // Rows: chord axis, span axis, normal.
    const float span[3] = {-std::tan(sweep), std::cos(dihedral), std::sin(dihedral)};
    float sAxis[3], normal[3], chordAxis[3];
    Math::unit3(span, sAxis);
    const float x[3] = {1, 0, 0};
    float n[3];
    Math::cross3(x, sAxis, n);
    Math::unit3(n, normal);
    Math::cross3(sAxis, normal, chordAxis);
    for (int i = 0; i < 3; ++i) {
        s->orient[i] = chordAxis[i];
        s->orient[3 + i] = sAxis[i];
        s->orient[6 + i] = normal[i];
    }
    // Negating both the row and the column keeps the matrix a right-handed rotation; negating just
    // one of them would turn it into a reflection. A span row of (−0.707, 0.707, 0) becomes
    // (0.707, 0.707, 0), which still points towards +y.
    for (int i = 0; i < 9; ++i)
        s->mirrorOrient[i] = s->orient[i];
    // The mirror image: the middle row and the middle column negated (the centre keeps its sign).
    s->mirrorOrient[1] = -s->mirrorOrient[1];
    s->mirrorOrient[7] = -s->mirrorOrient[7];
    s->mirrorOrient[3] = -s->mirrorOrient[3];
    s->mirrorOrient[5] = -s->mirrorOrient[5];

    for (int i = 0; i < 3; ++i)
        s->tip[i] = s->base[i] + length * sAxis[i];
    s->yExtent = std::fabs(s->base[1] - s->tip[1]);

    // The mean aerodynamic chord of a trapezoid and its distance from the base. Taper 1 gives e =
    // 0.25, so the full chord at half the extent; taper 0 gives e = 1/6, so two thirds of the
    // chord at one third of the extent.
    const float e = (taper + 0.5f) / ((taper + 1) * 3);
    s->macLength = chord - chord * 2 * (1 - taper) * e;
    const float ym = std::fabs(2 * (s->tip[1] - s->base[1])) * e;
    s->macX = s->macLength * 0.5f - std::tan(sweep) * ym + s->base[0];
    s->macY = ym + s->base[1];
    s->macZ = std::tan(dihedral) * ym + s->base[2];

    const float area = s->meanChord * s->yExtent;
    if (_sections.empty()) {
        Math::set3(s->base, _base);
        _macX = s->macX;
        _macY = s->macY;
        _macZ = s->macZ;
        _macLength = s->macLength;
        _wingArea = area;
        _meanChord = s->meanChord;
    } else {
        // The wing's mac values are area-weighted means: a length of 2 on area 6 joined by a
        // length of 1 on area 2 gives 14 / 8 = 1.75. A section standing upright has almost no
        // extent in y and so almost no area, hence the guard against dividing by zero.
        const float total = _wingArea + area;
        if (total > 0) {
            _macX = (_macX * _wingArea + s->macX * area) / total;
            _macY = (_macY * _wingArea + s->macY * area) / total;
            _macZ = (_macZ * _wingArea + s->macZ * area) / total;
            _macLength = (_macLength * _wingArea + s->macLength * area) / total;
        }
        _wingArea = total;
        _meanChord *= s->meanChord * 0.5f;
    }
    Math::set3(s->tip, _tip);
    _wingSpan = 2 * _tip[1];
    if (_wingArea > 0)
        _aspectRatio = _wingSpan * _wingSpan / _wingArea;
    // The new section is not in the list yet, so for the first one the root chord has to come from
    // s itself.
    _taper = s->tipChord / (_sections.empty() ? s->chord : _sections.front()->chord);

    _sections.push_back(std::move(s));
    return int(_sections.size()) - 1;
}

void Wing::setSectionStall(int section, float aoa, float width, float peak)
{
    // at() throws std::out_of_range for an index that addSection() did not return.
    Section& s = *_sections.at(section);
    s.stallAlpha = aoa;
    s.stallWidth = width;
    s.stallPeak = peak;
}

void Wing::setSectionControlSurface(int section, ControlSurface type, const Control& control)
{
    _sections.at(section)->controls[type] = control;
}

// This is only stored here; surfaces receive it with the next setDragScale(), multiplied by that
// factor.
void Wing::setSectionDrag(int section, float pdrag) { _sections.at(section)->dragScale = pdrag; }

void Wing::getBase(float out[3]) const { Math::set3(_base, out); }
void Wing::getTip(float out[3]) const { Math::set3(_tip, out); }
int Wing::numSurfaces(int section) const { return int(_sections.at(section)->surfaces.size()); }
// The section keeps ownership. On a mirrored wing, even indices are the surfaces as described and
// odd ones their mirror images.
Surface* Wing::getSurface(int section, int index) const
{
    return _sections.at(section)->surfaces.at(index).surface.get();
}
const std::vector<float>& Wing::chunkBounds(int section) const { return _sections.at(section)->bounds; }

// Cuts each section wherever a control starts or ends, so that a surface lies wholly inside or
// wholly outside each control. A flap from 0.2 to 0.6 and a spoiler from 0.4 to 0.7 give the
// bounds 0, 0.2, 0.4, 0.6, 0.7 and 1, thus five chunks.
void Wing::compile()
{
    for (auto& sp : _sections) {
        Section& s = *sp;
        if (!s.surfaces.empty())
            break; // compiled before

        std::vector<float>& bounds = s.bounds;
        bounds.clear();
        for (const Control& c : s.controls) {
            bounds.push_back(c.start);
            bounds.push_back(c.end);
        }
        bounds.push_back(0);
        bounds.push_back(1);
        std::sort(bounds.begin(), bounds.end());
        // unique() drops only adjacent duplicates, so it needs the sorted order. A duplicate left
        // in would make a chunk of zero width and surfaces without area.
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

        const float w = s.meanChord / s.length; // the fraction of the length of a square surface
        for (size_t c = 0; c + 1 < bounds.size(); ++c) {
            const float a = bounds[c], b = bounds[c + 1];
            const float mid = (a + b) * 0.5f;
            bool carries[4];
            // Testing the middle avoids comparing at the edges, where a bound equals a start or an
            // end. As no control begins or ends inside a chunk, the middle speaks for all of it.
            for (int k = 0; k < 4; ++k)
                carries[k] = s.controls[k].start < mid && mid < s.controls[k].end;

            // Makes the surfaces about as long as they are deep: with length 6 and mean chord 1.5,
            // w is 0.25, and a chunk from 0 to 0.6 gets ceil(2.4) = 3 surfaces. Each surface has a
            // single twist angle, so a twisted section gets at least 8 per chunk to follow the
            // change in steps.
            int n = int(std::ceil((b - a) / w));
            if (s.twist != 0 && n < 8)
                n = 8;
            n = std::max(n, 1);
            for (int i = 0; i < n; ++i) {
                const float f = a + (i + 0.5f) * (b - a) / n;
                float pos[3];
                for (int k = 0; k < 3; ++k)
                    pos[k] = s.base[k] + f * (s.tip[k] - s.base[k]);
                const float chord = s.chord * (1 - (1 - s.taper) * f);
                // The chord at the middle of a strip times its length is exact for a straight
                // taper, so the areas of one side add up to length × mean chord.
                const float area = (b - a) * s.length / n * chord;
                const float twist = f * s.twist;
                // The mirror image has to follow its original directly and with the same controls,
                // because setControlSurfacePos() tells the two sides apart by odd and even
                // positions in the lists.
                addSurface(s, pos, s.orient, chord, area, twist, carries);
                if (_mirror) {
                    pos[1] = -pos[1];
                    addSurface(s, pos, s.mirrorOrient, chord, area, twist, carries);
                }
            }
        }
        // An incidence set earlier had no surfaces to act on, so it is applied to the new ones
        // here, together with the section's own.
        setIncidence(_incidence);
    }
    report();
}

void Wing::addSurface(Section& s, const float pos[3], const float orient[9], float chord, float area, float twist,
                      const bool carries[4])
{
    auto surf = std::make_unique<Surface>(_version, pos, area);
    surf->setOrientation(orient);
    surf->setChord(chord);
    surf->setTransonic(_transonic);
    surf->setZeroAlphaLift(s.camber * s.stallPeak);

    // With a stall angle of 0.28 and a width of 0.08 this gives 0.26; on a cambered section, entry
    // 1 then gets 0.208 and half the width, 0.04.
    const float stall = s.stallAlpha - s.stallWidth * 0.25f;
    surf->setStall(0, stall);
    surf->setStallWidth(0, s.stallWidth);
    surf->setStallPeak(0, s.stallPeak);
    surf->setStallPeak(1, 1);
    if (s.camber > 0) {
        surf->setStall(1, stall * 0.8f);
        surf->setStallWidth(1, s.stallWidth * 0.5f);
    } else {
        surf->setStall(1, stall);
        // Below 2017.2 the width replaces the angle just set in entry 1, and the width of that
        // entry is not set. Tuned older aircraft depend on this, so the branch must stay tied to
        // the version.
        if (_version->getVersion() < Version::ZELSIM_VERSION_2017_2)
            surf->setStall(1, s.stallWidth);
        else
            surf->setStallWidth(1, s.stallWidth);
    }
    for (int i = 2; i < 4; ++i) {
        surf->setStall(i, 0.2267f);
        surf->setStallWidth(i, 0.01f);
    }

    if (carries[FLAP0]) {
        surf->setFlapParams(s.controls[FLAP0].lift, s.controls[FLAP0].drag);
        s.carriers[FLAP0].push_back(surf.get());
    }
    if (carries[FLAP1]) {
        surf->setFlapParams(s.controls[FLAP1].lift, s.controls[FLAP1].drag);
        s.carriers[FLAP1].push_back(surf.get());
    }
    if (carries[SLAT]) {
        surf->setSlatParams(s.controls[SLAT].aoa, s.controls[SLAT].drag);
        s.carriers[SLAT].push_back(surf.get());
    }
    if (carries[SPOILER]) {
        surf->setSpoilerParams(s.controls[SPOILER].lift, s.controls[SPOILER].drag);
        s.carriers[SPOILER].push_back(surf.get());
    }
    surf->setInducedDrag(s.inducedDrag);
    if (_transonic == 1)
        surf->setCriticalMach(_criticalMach);
    surf->setTwist(twist);
    // Ownership moves into the section here, so the pointers for the carrier lists have to be
    // taken before this line.
    s.surfaces.push_back({std::move(surf), area});
}

float Wing::publishSurfaces(Model* model)
{
    float total = 0;
    KSPropertyNode* surfacesNode = _node ? _node->getNode("surfaces", true) : nullptr;
    for (auto& sp : _sections)
        for (Section::Piece& piece : sp->surfaces) {
            Surface* surf = piece.surface.get();
            model->getSurfaces().push_back(surf);
            float pos[3];
            surf->getPosition(pos);
            // A relative figure that publishMass() later scales to a mass. It grows faster than
            // the area, so the cutting matters: one surface of area 4 counts 8, four of area 1
            // count 4 together. report() uses the same formula, and the two must agree.
            const float mass = piece.weight * std::sqrt(piece.weight);
            const int handle = model->getBody()->addMass(mass, pos, true);
            total += mass;
            if (surfacesNode) {
                KSPropertyNode* n = surfacesNode->getChild("surface", surf->getID(), true);
                n->setFloatValue("c0", surf->getTotalForceCoefficient());
                n->setFloatValue("cdrag", surf->getDragCoefficient());
                n->setFloatValue("clift", surf->getLiftCoefficient());
                n->setIntValue("mass-id", handle);
            }
        }
    if (_node)
        _node->setFloatValue("weight", total);
    return total;
}

// Starts from the published weight, so compile() or publishSurfaces() must have run. The weight
// itself is not changed, and a second call replaces the mass rather than scaling it again.
void Wing::publishMass(float scale)
{
    if (_node)
        _node->setFloatValue("mass", _node->getFloatValue("weight") * scale);
}

void Wing::report()
{
    // front() on an empty list would be undefined, so a wing without sections reports nothing.
    if (!_node || _sections.empty())
        return;
    KSPropertyNode* n = _node.get();
    n->setFloatValue("root-chord", _sections.front()->chord);
    n->setFloatValue("tip-x", _tip[0]);
    n->setFloatValue("tip-y", _tip[1]);
    n->setFloatValue("tip-z", _tip[2]);
    n->setFloatValue("base-x", _base[0]);
    n->setFloatValue("base-y", _base[1]);
    n->setFloatValue("base-z", _base[2]);
    n->setFloatValue("taper", _taper);
    n->setFloatValue("wing-span", _wingSpan);
    n->setFloatValue("wing-area", getArea());
    n->setFloatValue("aspect-ratio", _aspectRatio);
    n->setFloatValue("standard-mean-chord", _meanChord);
    n->setFloatValue("mac", _macLength);
    n->setFloatValue("mac-x", _macX);
    n->setFloatValue("mac-y", _macY);
    n->setFloatValue("mac-z", _macZ);

    float weight = 0, drag = 0;
    for (auto& sp : _sections) {
        const Section& s = *sp;
        float sectionWeight = 0;
        for (const Section::Piece& p : s.surfaces) {
            sectionWeight += p.weight * std::sqrt(p.weight);
            drag += p.surface->getTotalForceCoefficient();
        }
        weight += sectionWeight;
        KSPropertyNode* sn = n->getChild("section", s.index, true);
        sn->setIntValue("surface-count", int(s.surfaces.size()));
        sn->setFloatValue("weight", sectionWeight);
        sn->setFloatValue("base-x", s.base[0]);
        sn->setFloatValue("base-y", s.base[1]);
        sn->setFloatValue("base-z", s.base[2]);
        sn->setFloatValue("chord", s.chord);
        sn->setFloatValue("incidence-deg", s.incidence * kRadToDeg);
        sn->setFloatValue("mac", s.macLength);
        sn->setFloatValue("mac-x", s.macX);
        sn->setFloatValue("mac-y", s.macY);
        sn->setFloatValue("mac-z", s.macZ);
    }
    n->setFloatValue("weight", weight);
    n->setFloatValue("drag", drag);
}

// An angle outside the limits is refused, not clamped: the old setting stays and the result is
// false. Each section adds its own offset, so 0.05 for the wing and −0.02 for a section give its
// surfaces 0.03.
bool Wing::setIncidence(float angle)
{
    if (angle < _incidenceMin || angle > _incidenceMax)
        return false;
    _incidence = angle;
    for (auto& sp : _sections)
        for (Section::Piece& p : sp->surfaces)
            p.surface->setIncidence(angle + sp->incidence);
    if (_node)
        _node->setFloatValue("incidence-deg", _incidence * kRadToDeg);
    return true;
}

// Factors accumulate: calling this twice with 2 leaves four times the drag scale. The stored
// product is multiplied by the surface's area, whereas setLiftRatio() passes its product on
// unchanged.
void Wing::setDragScale(float factor)
{
    for (auto& sp : _sections) {
        sp->dragScale *= factor;
        for (Section::Piece& p : sp->surfaces)
            p.surface->setTotalForceCoefficient(sp->dragScale * p.weight);
    }
}

void Wing::setLiftRatio(float factor)
{
    for (auto& sp : _sections) {
        sp->liftRatio *= factor;
        for (Section::Piece& p : sp->surfaces)
            p.surface->setLiftCoefficient(sp->liftRatio);
    }
}

void Wing::setControlSurfacePos(ControlSurface type, float left, float right)
{
    // Flaps may move both ways, from −1 to 1, while spoilers and slats run from 0 to 1, so −0.3
    // for a spoiler becomes 0.
    const float lo = (type == FLAP0 || type == FLAP1) ? -1.0f : 0.0f;
    left = std::clamp(left, lo, 1.0f);
    right = std::clamp(right, lo, 1.0f);
    for (auto& sp : _sections) {
        std::vector<Surface*>& list = sp->carriers[type];
        for (size_t i = 0; i < list.size(); ++i) {
            // A mirrored wing lists each surface followed by its mirror, which takes the
            // other side's value; slats always move together.
            const float v = (type != SLAT && _mirror && (i % 2) == 1) ? right : left;
            switch (type) {
            case FLAP0:
            case FLAP1: list[i]->setFlapPos(v); break;
            case SPOILER: list[i]->setSpoilerPos(v); break;
            case SLAT: list[i]->setSlatPos(v); break;
            }
        }
    }
}

void Wing::setFlapEffectiveness(ControlSurface type, float value)
{
    // The limits let this strengthen a flap but not weaken it: 0.5 is raised to 1.
    value = std::clamp(value, 1.0f, 10.0f);
    for (auto& sp : _sections)
        for (Surface* s : sp->carriers[type])
            s->setFlapEffectiveness(value);
}

} // namespace zelsim
