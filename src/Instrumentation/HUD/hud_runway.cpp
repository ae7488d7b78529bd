/*
 * Draws the outline and centre line of the current runway where they appear through the camera,
 * clipped to a box on the HUD, and an arrow towards the runway when no drawEdge() call answers
 * true or when the layout asks for it at all times. At each draw() the runway is found, its six
 * points are computed in earth-centred coordinates, the camera matrices are read, and the points
 * are projected into _window before the edges are drawn. drawEdge() relies on _points, _window and
 * _gl, so those steps must come first. A failure in any of the first three draws nothing.
 */
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Instrumentation/HUD/hud_gl.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/view.hpp"
#include "src/Viewer/view_mgr.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/scene/util/project_to_window.hpp"

#include <cmath>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kFeetToNm = 0.3048 * 0.0005399568034557235;

// Shared by all Runway items. While it is null, frameMatrices() reads the default camera group
// instead.
HUD::Runway::CameraSource cameraSource = nullptr;

/// View 0 of the default camera group: the first camera that is not the GUI's.
bool defaultCamera(osg::Matrixd& modelView, osg::Matrixd& projection)
{
    aerovane::CameraGroup* group = aerovane::CameraGroup::getDefault();
    if (!group)
        return false;
    for (const osg::ref_ptr<aerovane::CameraInfo>& info : group->cameras()) {
        if (info->flags & aerovane::CameraGroup::GUI_CAMERA)
            continue;
        modelView = info->viewMatrix;
        projection = info->projMatrix;
        return true;
    }
    return false;
}

aerovane::View* viewZero()
{
    auto* mgr = dynamic_cast<AVViewMgr*>(theGlobalState ? theGlobalState->getSubsystem("view-manager") : nullptr);
    return mgr ? mgr->get_view(0) : nullptr;
}

// View 0's configured direction, the one the HUD is set up for: the name an aircraft may give
// it under the view's config, else the name the view itself writes there when it is bound.
// The HUD is often made before the views, so it is read at each frame (and the node is not
// made here: a view of the HUD's making would be one the aircraft never set up).
double configuredOffset(const KSPropertyNode* config, const char* given, const char* written)
{
    // The first name that holds a value decides. A value there that is not finite gives 0 and does
    // not fall through to the second name.
    for (const char* name : {given, written})
        if (const KSPropertyNode* n = config ? config->getChild(name) : nullptr; n && n->hasValue()) {
            const double v = n->getDoubleValue();
            return std::isfinite(v) ? v : 0.0;
        }
    return 0.0;
}

bool finite(const osg::Matrixd& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.ptr()[i]))
            return false;
    return true;
}

KSGeod aircraftPosition()
{
    return KSGeod::fromDeg(avGetDouble("/position/longitude-deg"), avGetDouble("/position/latitude-deg"));
}

} // namespace

// _arrow_enabled is computed from _arrow_scale, and _arrow_always from _arrow_enabled. Members are
// initialized in the order the class declares them, so that order must be kept there.
HUD::Runway::Runway(HUD* hud, const KSPropertyNode* n, float x, float y)
    : Item(hud, n, x, y),
      _agl(avGetNode("/position/altitude-agl-ft", true)),
      _airportId(avGetNode("/sim/presets/airport-id", true)),
      _runwayId(avGetNode("/sim/presets/runway", true)),
      _arrow_scale(n->getDoubleValue("arrow-scale", 1.0)),
      _arrow_radius(n->getDoubleValue("arrow-radius", 0.0)),
      _line_scale(n->getDoubleValue("line-scale", 1.0)),
      _scale_dist(n->getDoubleValue("scale-dist-nm", 0.0)),
      _stipple_out(static_cast<unsigned short>(n->getIntValue("outer_stipple", 0xFFFF))),
      _stipple_center(static_cast<unsigned short>(n->getIntValue("center-stipple", 0xFFFF))),
      _arrow_enabled(_arrow_scale > 0.0),
      _arrow_always(_arrow_enabled && n->getBoolValue("arrow-always", false))
{
    // The box is centred on (320, 240), the middle of the 640 by 480 HUD plane, then moved by the
    // item's position. With _w 400 and _x 0 it runs from 120 to 520 across.
    _left = 320 - _w / 2 + _x;
    _right = 320 + _w / 2 + _x;
    _top = 240 + _h / 2 + _y;
    _bottom = 240 - _h / 2 + _y;
}

void HUD::Runway::setCameraSource(CameraSource source) { cameraSource = source; }

KSSharedPtr<AVRunway> HUD::Runway::findRunway()
{
    const std::string id = avGetString("/sim/presets/airport-id");
    if (id.empty())
        return {};
    KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(id);
    if (!airport)
        return {};
    // The runway the flight departs from when the start named one; else the wind's.
    const std::string runway = avGetString("/sim/presets/runway");
    if (!runway.empty() && airport->hasRunwayWithIdent(runway))
        return airport->getRunwayByIdent(runway);
    return airport->findBestRunwayForWind();
}

KSSharedPtr<AVRunway> HUD::Runway::currentRunway()
{
    const char* airport = _airportId->getStringValue();
    const char* runway = _runwayId->getStringValue();
    const std::string a = airport ? airport : "", r = runway ? runway : "";
    // The lookup is repeated only when one of the two names changes. _looked_up lets a failed
    // search count as done, so an unknown airport is not searched for at every frame, and a runway
    // chosen for the wind is kept until a name changes.
    if (!_looked_up || a != _lastAirport || r != _lastRunway) {
        _runway = findRunway();
        _lastAirport = a;
        _lastRunway = r;
        _looked_up = true;
    }
    return _runway;
}

// Points 0 and 1 are the corners to the right and left of the start, 2 and 3 those to the left and
// right of the end, 4 and 5 the centre line's start and end. draw() names its edges by these
// indices, so the order must not change. A runway 46 m wide has its corners 23 m from the centre
// line.
bool HUD::Runway::computeRunwayPoints(const AVRunway& runway, std::array<CartPoint, 6>& points)
{
    const double h = runway.heading();
    const double halfWidth = runway.width() / 2;
    const double e = runway.elevationM();
    // The outline runs from the runway's own start to its end, so it lies on the pavement.
    KSGeod ends[2] = {runway.beginPosition(), runway.endPosition()};
    const double sides[4][2] = {{0, h + 90}, {0, h - 90}, {1, h - 90}, {1, h + 90}};
    KSGeod geods[6];
    double reverse = 0;
    for (int i = 0; i < 4; ++i)
        if (!KSGeodesy::direct(ends[int(sides[i][0])], sides[i][1], halfWidth, geods[i], reverse))
            return false;
    geods[4] = ends[0];
    geods[5] = ends[1];
    // Filled apart from the caller's array, so a point that is not finite leaves that array as it
    // was.
    std::array<CartPoint, 6> made;
    for (int i = 0; i < 6; ++i) {
        geods[i].setElevationM(e);
        const KSVec3<double> c = KSGeodesy::geodToCart(geods[i]);
        made[std::size_t(i)] = {c[0], c[1], c[2]};
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]))
            return false;
    }
    points = made;
    return true;
}

bool HUD::Runway::frameMatrices(osg::Matrixd& modelView, osg::Matrixd& projection) const
{
    osg::Matrixd view, proj;
    if (!(cameraSource ? cameraSource : defaultCamera)(view, proj) || !finite(view) || !finite(proj))
        return false;
    // Kept once found; while the node does not exist, the search is repeated at each frame.
    if (!_viewConfig)
        _viewConfig = avGetNode("/sim/view[0]/config", false);
    const double defaultPitch = configuredOffset(_viewConfig.get(), "pitch-pitch-deg", "pitch-offset-deg");
    const double defaultHeading = configuredOffset(_viewConfig.get(), "pitch-heading-deg", "heading-offset-deg");
    double pitch = defaultPitch, heading = defaultHeading;
    if (aerovane::View* v = viewZero()) {
        pitch = v->pitch_offset();
        heading = v->getHeadingOffset_deg();
    }
    // What counts is the turn away from the configured direction, so a view still at its defaults
    // gives the identity matrix. With a configured pitch of -10 and a current one of -15 degrees,
    // p is -5 degrees in radians. The matrix turns by g about the eye's y axis first, then by p
    // about its x axis.
    const double p = (pitch - defaultPitch) * kDegToRad;
    const double g = -(heading - defaultHeading) * kDegToRad;
    const osg::Matrixd offset(std::cos(g), -std::sin(g) * std::sin(p), std::sin(g) * std::cos(p), 0, //
                              0, std::cos(p), std::sin(p), 0,                                          //
                              -std::sin(g), -std::cos(g) * std::sin(p), std::cos(g) * std::cos(p), 0, //
                              0, 0, 0, 1);
    // The offset turns the eye's frame: applied after the camera's model-view.
    modelView = view * offset;
    projection = proj;
    return finite(modelView);
}

bool HUD::Runway::project(const CartPoint& c, WindowPoint& w) const
{
    w.valid = projectToWindow(c[0], c[1], c[2], _modelView, _projection, _viewport, w.x, w.y, w.z);
    return w.valid;
}

// Depth counts as well as position: a point outside the near and far planes can still project to
// an x and y within the box.
bool HUD::Runway::inside(const WindowPoint& p) const
{
    return p.valid && p.z >= 0 && p.z < 1 && _left <= p.x && p.x <= _right && _bottom <= p.y && p.y <= _top;
}

void HUD::Runway::line(HUDGL& gl, const WindowPoint& a, const WindowPoint& b)
{
    gl.begin(GL_LINES);
    gl.vertex(float(a.x), float(a.y));
    gl.vertex(float(b.x), float(b.y));
    gl.end();
}

void HUD::Runway::draw()
{
    HUDGL* gl = frameGL();
    if (!gl)
        return;
    const KSSharedPtr<AVRunway> runway = currentRunway();
    // A runway whose points cannot be solved, or a frame without a view, draws nothing.
    if (!runway || !computeRunwayPoints(*runway, _points) || !frameMatrices(_modelView, _projection))
        return;
    // drawEdge() draws through this pointer, which is valid for this call alone and is cleared at
    // the end.
    _gl = gl;
    gl->pushAttrib(0x0B25);
    for (std::size_t i = 0; i < 6; ++i)
        project(_points[i], _window[i]);

    const KSGeod aircraft = aircraftPosition();
    const double d = KSGeodesy::distanceNm(aircraft, runway->geod());
    const double a = (_agl ? _agl->getDoubleValue() : 0.0) * kFeetToNm;
    // The distance is the slant one: height above ground and distance along the ground, both in
    // nautical miles, as the two legs of a right triangle.
    gl->lineWidth(lineWidthAt(std::sqrt(a * a + d * d)));

    gl->enable(GL_LINE_STIPPLE);
    gl->lineStipple(1, _stipple_out);
    bool drawn = drawEdge(3, 0);
    // The call stands to the left of the || so that it is made even when an earlier edge was
    // drawn. The other way round, the first true answer would suppress the remaining edges.
    drawn = drawEdge(2, 1) || drawn;
    drawn = drawEdge(0, 1) || drawn;
    drawn = drawEdge(2, 3) || drawn;
    gl->lineStipple(1, _stipple_center);
    drawn = drawEdge(5, 4) || drawn;
    gl->disable(GL_LINE_STIPPLE);

    if ((!drawn && _arrow_enabled) || _arrow_always)
        drawArrow(*gl, runway->geod());
    gl->popAttrib();
    _gl = nullptr;
}

// The width grows from 1 at _scale_dist to _line_scale at distance 0. With _scale_dist 5,
// _line_scale 3 and s 2.5 it is 0.5 * 2 + 1 = 2. The default _scale_dist of 0 keeps it at 1.
float HUD::Runway::lineWidthAt(double s) const
{
    if (_scale_dist > s && std::isfinite(s))
        return float((_scale_dist - s) / _scale_dist * (_line_scale - 1) + 1);
    return 1.0f;
}

// Three cases: both ends inside the box, drawn as they are; one end inside, drawn from there to
// the border; both outside but with usable depth, drawn where the line crosses the box. An edge
// with both ends outside and either depth unusable is not drawn.
bool HUD::Runway::drawEdge(int ia, int ib)
{
    HUDGL& gl = *_gl;
    const WindowPoint& pa = _window[std::size_t(ia)];
    const WindowPoint& pb = _window[std::size_t(ib)];
    const bool usableA = pa.valid && pa.z >= 0 && pa.z < 1;
    const bool usableB = pb.valid && pb.z >= 0 && pb.z < 1;
    const bool inA = inside(pa), inB = inside(pb);
    if (inA && inB) {
        line(gl, pa, pb);
        return true;
    }
    if (inA || inB) {
        // A metre along the edge from the end in view gives its direction on the plane.
        const CartPoint& from = _points[std::size_t(inA ? ia : ib)];
        const CartPoint& to = _points[std::size_t(inA ? ib : ia)];
        const double dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
        const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!(len > 0))
            return false;
        // The far end itself may lie behind the eye, where its projection gives no usable
        // direction. A point one metre from the visible end is much more likely to be in front.
        WindowPoint step;
        if (project({from[0] + dx / len, from[1] + dy / len, from[2] + dz / len}, step) && step.z > 0 && step.z < 1) {
            const WindowPoint& in = inA ? pa : pb;
            clipOne(in, step);
            if (inA)
                line(gl, pa, step);
            else
                line(gl, step, pb);
        }
        return false;
    }
    if (usableA && usableB) {
        WindowPoint p = pa, q = pb;
        const bool ok = clipBoth(p, q);
        if (ok)
            line(gl, p, q);
        return ok;
    }
    return false;
}

// Moves q along the ray from p through q to the border of the box; p must be inside. The border
// above or below is tried first, and if that meeting point lies beyond a side, the side is used.
// In a box of 120 to 520 by 140 to 340, p (320, 240) and q (330, 241) meet the top at x 1320, so q
// becomes (520, 260).
void HUD::Runway::clipOne(const WindowPoint& p, WindowPoint& q) const
{
    const double c = p.y > q.y ? _bottom : q.y > p.y ? _top : p.y;
    if (q.x == p.x) {
        q.y = c;
        return;
    }
    if (q.y == p.y) {
        // A level ray meets the box at its side.
        q.x = q.x < p.x ? _left : _right;
        return;
    }
    const double k = (q.y - p.y) / (q.x - p.x);
    q.y = c;
    q.x = (c - p.y) / k + p.x;
    if (q.x < _left) {
        q.x = _left;
        q.y = (_left - p.x) * k + p.y;
    } else if (q.x > _right) {
        q.x = _right;
        q.y = (_right - p.x) * k + p.y;
    }
}

bool HUD::Runway::clipBoth(WindowPoint& p, WindowPoint& q) const
{
    // Past this test, a line that crosses the box does so between its two ends, so the steps below
    // can work with the endless line and ignore where the ends were.
    if ((p.y > _top && q.y > _top) || (p.y < _bottom && q.y < _bottom) || (p.x > _right && q.x > _right) ||
        (p.x < _left && q.x < _left))
        return false;
    if (q.x == p.x) {
        WindowPoint& low = p.y < q.y ? p : q;
        WindowPoint& high = p.y < q.y ? q : p;
        low.y = _bottom;
        high.y = _top;
        return true;
    }
    if (q.y == p.y) {
        WindowPoint& west = p.x < q.x ? p : q;
        WindowPoint& east = p.x < q.x ? q : p;
        west.x = _left;
        east.x = _right;
        return true;
    }
    // Each side is solved for where the line meets it. In a box of 120 to 520 by 140 to 340, the
    // line from (0, 100) to (600, 400) has k 0.5 and c 100; it meets the left side at y 160 and
    // the top at x 480, while the other two meetings fall outside. Level and upright lines were
    // handled above, so k is not zero and can be divided by.
    const double k = (q.y - p.y) / (q.x - p.x);
    const double c = p.y - p.x * k;
    const double yL = _left * k + c, yR = _right * k + c, xB = (_bottom - c) / k, xT = (_top - c) / k;
    double found[4][2];
    int n = 0;
    if (_bottom <= yL && yL <= _top)
        found[n][0] = _left, found[n++][1] = yL;
    if (_bottom <= yR && yR <= _top)
        found[n][0] = _right, found[n++][1] = yR;
    if (_left <= xB && xB <= _right)
        found[n][0] = xB, found[n++][1] = _bottom;
    if (_left <= xT && xT <= _right)
        found[n][0] = xT, found[n++][1] = _top;
    if (n != 2)
        return false;
    p.x = found[0][0], p.y = found[0][1];
    q.x = found[1][0], q.y = found[1][1];
    return true;
}

void HUD::Runway::drawArrow(HUDGL& gl, const KSGeod& runwayPos)
{
    const float course = float(KSGeodesy::courseDeg(aircraftPosition(), runwayPos));
    const float heading = float(avGetDouble("/orientation/heading-deg"));
    if (!std::isfinite(course) || !std::isfinite(heading))
        return;
    // Transforms apply to the vertices in reverse order: scale, move out by _arrow_radius, turn,
    // then move to the box's centre. The arrow is modelled pointing up, and positive GL angles
    // turn anticlockwise, hence the minus sign: course 90 with heading 0 turns it by -90, to point
    // right.
    gl.pushMatrix();
    gl.translate((_left + _right) / 2, (_bottom + _top) / 2, 0);
    gl.rotate(-(course - heading), 0, 0, 1);
    gl.translate(0, float(_arrow_radius), 0);
    gl.scale(float(_arrow_scale), float(_arrow_scale), 0);
    gl.begin(GL_TRIANGLES);
    gl.vertex(-5, 12.5f);
    gl.vertex(0, 25);
    gl.vertex(5, 12.5f);
    gl.end();
    gl.begin(GL_QUADS);
    gl.vertex(-2.5f, 0);
    gl.vertex(-2.5f, 12.5f);
    gl.vertex(2.5f, 12.5f);
    gl.vertex(2.5f, 0);
    gl.end();
    gl.popMatrix();
}

// Builds the matrices of an eye on the extended centre line, distanceM before the runway's start
// and heightM above its elevation, looking at the runway's middle.
void HUD::Runway::approachCamera(const AVRunway& runway, double distanceM, double heightM, double vfovDeg,
                                 osg::Matrixd& modelView, osg::Matrixd& projection)
{
    const double e = runway.elevationM();
    KSGeod eye = KSGeodesy::direct(runway.beginPosition(), runway.heading() + 180.0, distanceM);
    eye.setElevationM(e + heightM);
    // A second point one metre higher gives the local vertical as a difference. In earth-centred
    // coordinates no fixed axis is up, so lookAt() needs it worked out for this place.
    KSGeod above = eye;
    above.setElevationM(e + heightM + 1.0);
    KSGeod middle = runway.pointOnCenterline(runway.length() / 2);
    middle.setElevationM(e);
    const KSVec3<double> a = KSGeodesy::geodToCart(eye), u = KSGeodesy::geodToCart(above),
                         m = KSGeodesy::geodToCart(middle);
    const osg::Vec3d eyeC(a[0], a[1], a[2]);
    modelView = osg::Matrixd::lookAt(eyeC, osg::Vec3d(m[0], m[1], m[2]), osg::Vec3d(u[0], u[1], u[2]) - eyeC);
    projection = osg::Matrixd::perspective(vfovDeg, 4.0 / 3.0, 1.0, 50000.0);
}
