// The HUD's items: the common base (name, options, box, condition, deferred drawing into
// the HUD's lists), the graduated-scale base, and the kinds built on them: labels, tapes,
// the pitch ladder, gauges and dials, the turn and bank indicator and the aiming reticle.
// An item is made from its element of a layout file and the offsets the imports that led
// to the file add up to; it draws one frame at a time.
//
// Threads: made and destroyed on the main thread (by loads); draw runs in the draw thread.
#pragma once

#include "src/Instrumentation/HUD/hud.hpp"

#include "src/Airports/runways.hpp"

#include "keelson/props/condition.hpp"

#include <osg/Matrixd>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class HUD::Item
{
public:
    enum FormatType { INVALID = 0, NONE, INT, LONG, FLOAT, DOUBLE, STRING };

    Item(HUD* hud, const KSPropertyNode* node, float x = 320.0f, float y = 240.0f);
    virtual ~Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    virtual void draw() = 0;
    virtual bool isEnabled();

    /// The single conversion of a printf format, as this HUD accepts it.
    static FormatType checkFormat(const char* format);
    /// A format of that type made safe for snprintf: screened for the argument its
    /// conversion takes (LONG formats take a 64-bit integer, written "%lld"); empty when
    /// refused, which prints nothing.
    static std::string screenFormat(const std::string& format, FormatType type);
    /// Prints one value with a screened format into `buf` (bounded, always terminated):
    /// INT and LONG truncate toward zero after NaN (0) and out-of-range values are
    /// clamped, FLOAT and DOUBLE print a double, NONE prints the format alone.
    static void formatNumber(char* buf, std::size_t size, const std::string& screened, FormatType type, float value);

    const std::string& name() const { return _name; }
    int options() const { return _options; }
    float x() const { return _x; }
    float y() const { return _y; }
    float width() const { return _w; }
    float height() const { return _h; }
    float centerX() const { return _center_x; }
    float centerY() const { return _center_y; }
    float scaleSpan() const { return _scale_span; }
    int digits() const { return _digits; }
    bool option_vert() const { return _options & VERTICAL; }
    bool option_left() const { return _options & LEFT; }
    bool option_right() const { return _options & RIGHT; }
    bool option_both() const { return (_options & BOTH) == BOTH; }
    bool option_noticks() const { return _options & NOTICKS; }
    bool option_notext() const { return _options & NOTEXT; }
    bool option_top() const { return _options & TOP; }
    bool option_bottom() const { return _options & BOTTOM; }

    void drawLine(float x1, float y1, float x2, float y2);
    void drawStippleLine(float x1, float y1, float x2, float y2);
    void drawText(float x, float y, const char* msg, int align = 0, int digits = 0);
    void drawCircle(float xc, float yc, float r);
    void drawArc(float xc, float yc, float start, float end, float r);
    /// A point drawn at once through the frame's backend.
    void drawBullet(float x, float y, float size);

    /// The backend of the frame being drawn (set by the HUD around the items' draws).
    static HUDGL* frameGL();
    static void setFrameGL(HUDGL* gl);

protected:
    HUD* _hud;
    std::string _name;
    int _options = 0;
    float _x, _y, _w, _h, _center_x, _center_y;
    KSSharedPtr<KSCondition> _condition;
    float _scale_span;
    int _digits = 0;
};

/// The points of a circle or an arc as drawCircle and drawArc step them, for the items
/// that draw them at once. A negative or zero radius, and non-finite values, give nothing.
std::vector<std::array<float, 2>> hudArcPoints(float xc, float yc, float startRad, float endRad, float r);

class HUD::Scale : public HUD::Item
{
public:
    Scale(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override {}

    float factor() const { return _display_factor; }
    float displaySpan() const { return _range_span; }

protected:
    Input _input;
    float _major_divs, _minor_divs;
    unsigned int _modulo;
    float _range_span;
    float _display_factor;
};

class HUD::Label : public HUD::Item
{
public:
    Label(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override;
    bool blink();

    const std::string& format() const { return _format; }
    FormatType formatType() const { return _mode; }
    /// The text this frame shows (the value read once), as draw appends it.
    std::string text();

private:
    Input _input;
    FormatType _mode;
    std::string _format;
    std::string _screened;
    int _halign;
    bool _box;
    float _pointer_width;
    float _pointer_length;
    KSSharedPtr<KSCondition> _blink_condition;
    double _blink_interval;
    double _blink_target = 0.0;
    bool _blink_state = true;
};

class HUD::Tape : public HUD::Scale
{
public:
    enum PointerType { FIXED, MOVING };
    enum TickType { LINE, BULLET };
    enum TickLength { VARIABLE, CONSTANT };

    Tape(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override;

    /// The label of a value, at most 63 characters.
    const char* formatValue(float value);
    const std::string& format() const { return _format; }
    int divisionRatio() const { return _div_ratio; }
    float minorDivisions() const { return _minor_divs; }

private:
    void drawVertical(float value);
    void drawHorizontal(float value);
    void drawFixedPointer(float, float, float, float, float, float);
    /// The marks from the start value; `mark` draws one at its position (q) and answers
    /// false to end the loop.
    template <class MarkFn>
    void forEachMark(float start, float low, float high, MarkFn mark);
    bool labelFits(const TextBox& box, bool vertical) const;

    float _val_span;
    float _half_width_units;
    bool _draw_tick_bottom, _draw_tick_top, _draw_tick_right, _draw_tick_left;
    bool _draw_cap_bottom, _draw_cap_top, _draw_cap_right, _draw_cap_left;
    float _marker_offset;
    float _label_offset;
    float _label_gap;
    bool _pointer;
    FormatType _format_type;
    std::string _format;
    std::string _screened;
    int _div_ratio;
    bool _odd_type;
    char _buf[64];
    PointerType _pointer_type;
    TickType _tick_type;
    TickLength _tick_length;
};

class HUD::Ladder : public HUD::Item
{
public:
    Ladder(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override;

    const LineList& lines() const { return _locLines; }
    const LineList& stippleLines() const { return _locStippleLines; }
    const TextList& texts() const { return _locTextList; }

private:
    void addLine(float x1, float y1, float x2, float y2, bool dive)
    {
        (dive ? _locStippleLines : _locLines).add(LineSegment{x1, y1, x2, y2});
    }
    void addText(float x, float y, const char* text, int align);
    void drawZenith(float x, float y);
    void drawNadir(float x, float y);
    /// A line strip (or loop) drawn at once.
    static void drawNow(HUDGL& gl, unsigned mode, std::initializer_list<std::array<float, 2>> points);
    static void circleNow(HUDGL& gl, float xc, float yc, float r);

    bool _clim_dive = false;
    Input _pitch;
    Input _roll;
    float _width_units;
    int _div_units;
    float _scr_hole;
    float _zero_bar_overlength;
    bool _dive_bar_angle;
    float _tick_length;
    float _vmax, _vmin;
    float _compression;
    bool _dynamic_origin, _frl, _target_spot, _target_markers, _velocity_vector, _ground_velocity_vector,
        _drift_marker, _energy_marker, _climb_dive_marker, _zenith, _nadir;
    std::unique_ptr<ClipBox> _clip_box;
    TextList _locTextList;
    LineList _locLines;
    LineList _locStippleLines;
};

/// A fixed straight scale over the whole input range with a pointer moving along it.
/// Marks need whole divisions of at least 1 and finite limits at most kMaxMarks apart;
/// otherwise only the frame and the pointer are drawn.
class HUD::Gauge : public HUD::Scale
{
public:
    static constexpr int kMaxMarks = 10000;

    Gauge(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override;

private:
    void drawVertical(float value);
    void drawHorizontal(float value);
    /// The label of a major mark of value i (the input's factor applied).
    void label(char (&buf)[32], int i) const;
    /// Calls mark(i, minor, major) for every whole number of the input range.
    template <class MarkFn>
    void forEachMark(MarkFn mark) const;
};

/// A ring of dots with an arrowhead at the value's angle (0 up, clockwise) and the value
/// printed at the centre; centred on the item's x and y.
class HUD::Dial : public HUD::Scale
{
public:
    Dial(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override;

    /// The text the centre shows for a value and where its pen goes; empty for none.
    static std::string valueText(float value, float x, float& penX);

private:
    float _radius;
    int _divisions;
};

/// Bank and sideslip: an arc of bank ticks with a moving bank triangle and a sideslip
/// trapezoid ("bank-scale"), or a bar rolled against the bank with a sideslip diamond.
class HUD::TurnBankIndicator : public HUD::Item
{
public:
    TurnBankIndicator(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override;

private:
    void drawBankScale();
    void drawBar();
    void drawScaleLine(float x1, float y1, float x2, float y2);
    void drawTick(float angle, float r1, float r2, int side);

    Input _bank;
    Input _sideslip;
    float _gap_width;
    bool _bank_scale;
};

/// A gun sight: a bullet and two circles in the active mode; in the tachymetric mode a
/// cross, a target circle led by the pitch and yaw rates over the time of flight, an
/// optional alignment box and a range arc.
class HUD::AimingReticle : public HUD::Item
{
public:
    AimingReticle(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override;

private:
    KSSharedPtr<KSCondition> _active_condition;
    KSSharedPtr<KSCondition> _tachy_condition;
    KSSharedPtr<KSCondition> _align_condition;
    Input _diameter;
    Input _pitch;
    Input _yaw;
    Input _speed;
    Input _range;
    Input _arc_start;
    Input _arc_stop;
    Input _offset_x;
    Input _offset_y;
    float _bullet_size;
    float _inner_radius;
    float _compression;
    float _limit_x;
    float _limit_y;
};

/// The outline and centreline of the departure airport's runway (the one best suited to the
/// wind), projected through the 3-D view's camera onto the 640 x 480 plane and clipped to
/// the item's box, with lines that widen near the runway and an arrow towards it when the
/// outline is out of view. Draws at once, not through the HUD's lists.
class HUD::Runway : public HUD::Item
{
public:
    /// A window point: x, y on the HUD plane and the depth; `valid` is false when the
    /// projection failed (the point lies in the eye's plane).
    struct WindowPoint {
        double x = 0, y = 0, z = 0;
        bool valid = false;
    };
    using CartPoint = std::array<double, 3>;
    /// The camera of the 3-D view: its model-view and projection (row-vector convention,
    /// earth-centred metres to clip space). False when there is no view to project with.
    using CameraSource = bool (*)(osg::Matrixd& modelView, osg::Matrixd& projection);

    Runway(HUD* hud, const KSPropertyNode* node, float x, float y);
    void draw() override;

    /// The runway of "/sim/presets/airport-id" best suited to the wind; null for none.
    static KSSharedPtr<AVRunway> findRunway();
    /// The corners [0] begin right of the heading, [1] begin left, [2] end left, [3] end
    /// right, then [4] begin and [5] end of the centreline, in earth-centred metres at the
    /// runway's elevation. False (points untouched) when a geodesic cannot be solved.
    static bool computeRunwayPoints(const AVRunway& runway, std::array<CartPoint, 6>& points);
    /// The view-0 model-view with the pitch and heading offsets of view 0 from its defaults
    /// taken out, and the projection, as the outline projects through them.
    bool frameMatrices(osg::Matrixd& modelView, osg::Matrixd& projection) const;
    /// Where the camera comes from; null: view 0 of the default camera group.
    static void setCameraSource(CameraSource source);

    /// Clipping of window points to the box, in place (see draw).
    bool clipBoth(WindowPoint& p, WindowPoint& q) const;
    void clipOne(const WindowPoint& p, WindowPoint& q) const;
    /// The line width at this slant distance (nautical miles).
    float lineWidthAt(double slantNm) const;
    /// Whether the arrow is drawn at all, and whether it is drawn even over a visible outline.
    bool arrowEnabled() const { return _arrow_enabled; }
    bool arrowAlways() const { return _arrow_always; }
    std::array<float, 4> box() const { return {_left, _right, _bottom, _top}; }
    /// The last frame's runway points and their window points.
    const std::array<CartPoint, 6>& runwayPoints() const { return _points; }
    const std::array<WindowPoint, 6>& windowPoints() const { return _window; }
    const osg::Matrixd& modelView() const { return _modelView; }
    const osg::Matrixd& projection() const { return _projection; }

    /// A camera on the extended centreline, `distanceM` before the runway's start and
    /// `heightM` above it, looking at the runway's middle with a 4:3 view `vfovDeg` high.
    static void approachCamera(const AVRunway& runway, double distanceM, double heightM, double vfovDeg,
                               osg::Matrixd& modelView, osg::Matrixd& projection);

private:
    bool drawEdge(int a, int b);
    bool project(const CartPoint& c, WindowPoint& w) const;
    void drawArrow(HUDGL& gl, const KSGeod& runwayPos);
    bool inside(const WindowPoint& p) const;
    void line(HUDGL& gl, const WindowPoint& a, const WindowPoint& b);

    /// The runway of the ids last looked up (the search asks the navigation cache).
    KSSharedPtr<AVRunway> currentRunway();

    KSPropertyNode_ptr _agl;
    KSPropertyNode_ptr _airportId, _runwayId;
    mutable KSPropertyNode_ptr _viewConfig; ///< /sim/view[0]/config: the direction the HUD is set up for
    std::string _lastAirport, _lastRunway;
    bool _looked_up = false;
    KSSharedPtr<AVRunway> _runway;
    std::array<CartPoint, 6> _points{};
    std::array<WindowPoint, 6> _window{};
    osg::Matrixd _modelView, _projection;
    double _arrow_scale;
    double _arrow_radius;
    double _line_scale;
    double _scale_dist;
    int32_t _viewport[4] = {0, 0, 640, 480};
    unsigned short _stipple_out;
    unsigned short _stipple_center;
    bool _arrow_enabled;
    bool _arrow_always;
    float _left, _right, _top, _bottom;
    HUDGL* _gl = nullptr;
};
