// The head-up display: a subsystem that reads an XML layout of items (labels, tapes, the
// pitch ladder) and draws them over the view once per frame, on a plane of 640 x 480 units
// (x to the right, y up), in 2-D over the window or, with "enable3d", on a patch 55 degrees
// wide in front of the eye.
//
// Items do not draw themselves: each frame they append line segments and texts to the HUD's
// three lists (lines, stippled lines, texts), which the HUD then draws in one pass. Every GL
// call goes through an HUDGL backend (hud_gl.hpp), so a frame can be recorded and checked
// without a window.
//
// Threads: the subsystem operations, the property listener and loading run on the main
// thread; draw runs where the renderer draws (its own thread, possibly). A load builds the
// new items aside and swaps them in whole between frames: a frame being drawn keeps the
// items it started with. Errors in layout files are logged; the HUD keeps what loaded.
#pragma once

#include "src/Viewer/hud_drawable.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"

#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class HUDGL;

class HUD : public KSSubsystem, public KSPropertyChangeListener, public AVHUDDraw
{
public:
    /// Layout flags, shared by the items' options and the text alignment.
    enum Flags {
        VERTICAL = 1,
        TOP = 2,
        BOTTOM = 4,
        LEFT = 8,
        RIGHT = 16,
        BOTH = LEFT | RIGHT,
        NOTICKS = 32,
        NOTEXT = 64,
        HCENTER = 128,
        VCENTER = 256,
    };

    enum Units { FEET = 0, METER = 1 };

    /// What HUD::load answers, or-ed over a file and its imports.
    enum LoadResult { LOAD_OK = 0, NESTED_TOO_DEEP = 1, NOT_FOUND = 2, UNREADABLE = 4, MALFORMED = 8 };
    static constexpr int kMaxNesting = 10;

    struct LineSegment {
        float x1, y1, x2, y2;
        bool operator==(const LineSegment&) const = default;
    };

    /// The segments items draw in one frame, emptied by the HUD before the items run.
    class LineList
    {
    public:
        void add(const LineSegment& seg) { _segments.push_back(seg); }
        void erase() { _segments.clear(); }
        const std::vector<LineSegment>& segments() const { return _segments; }
        std::size_t size() const { return _segments.size(); }
        bool empty() const { return _segments.empty(); }
        /// One batch of independent lines, two vertices per segment, in list order.
        void draw(HUDGL& gl) const;

    private:
        std::vector<LineSegment> _segments;
    };

    /// A text's box relative to its pen (as the font measures it) or, aligned, in the plane.
    struct TextBox {
        float left, right, bottom, top;
    };

    /// The measuring side of the text renderer the HUD and its items share: the box of a
    /// string at a point size and the font's character gap. Drawing goes through HUDGL.
    class Font
    {
    public:
        virtual ~Font() = default;
        virtual TextBox bbox(const char* text, float pointSize) const = 0;
        virtual float gap() const = 0;
        /// The font library's own font behind this one (null for measuring-only fonts).
        virtual void* native() const { return nullptr; }

        float pointSize() const { return _pointSize; }
        void setPointSize(float size) { _pointSize = size; }

    private:
        float _pointSize = 10.0f;
    };

    /// Moves the pen (x, y) so that the text box of `measured` (relative to the pen, the
    /// font's character gap `gap`) sits as `flags` ask, and answers the box in the plane.
    /// HCENTER wins over RIGHT, RIGHT over LEFT; VCENTER over TOP, TOP over BOTTOM.
    static TextBox alignBox(int flags, float& x, float& y, const TextBox& measured, float gap);
    /// The same with the box the font measures for `text`.
    static TextBox alignText(const Font* font, const char* text, int flags, float& x, float& y);

    /// One string to draw at an already aligned pen position. The font is shared, not owned.
    class TextEntry
    {
    public:
        static constexpr std::size_t kMaxLength = 63;

        /// One run of the text as it is drawn: its characters, its size as a multiple of the
        /// renderer's point size and its pen offset from x.
        struct Run {
            std::string text;
            float scale;
            float xoffset;
        };

        /// With non-zero `align` and a text that is not empty, the pen is aligned first.
        TextEntry(const Font* font, float x, float y, std::string_view text, int align = 0, int digits = 0);

        const char* text() const { return _msg; }
        float x() const { return _x; }
        float y() const { return _y; }
        int digits() const { return _digits; }
        const Font* font() const { return _font; }
        /// The runs in drawing order: the whole text at 1 without digits mode; in digits
        /// mode a text of more than four digits (a leading "-" counts as one) draws from
        /// position k = n - 3 at 0.8 and 8 * k to the right, then the first k characters
        /// at 1.2; a shorter text draws wholly at 1.2.
        std::vector<Run> runs() const;
        void draw(HUDGL& gl) const;

    private:
        const Font* _font;
        float _x, _y;
        int _digits;
        char _msg[kMaxLength + 1];
    };

    /// The texts of one frame, drawn after the items in one batch of the font.
    class TextList
    {
    public:
        void setFont(const Font* font) { _font = font; }
        const Font* font() const { return _font; }
        void add(const TextEntry& entry) { _entries.push_back(entry); }
        void erase() { _entries.clear(); }
        const std::vector<TextEntry>& entries() const { return _entries; }
        bool empty() const { return _entries.empty(); }
        TextBox align(const char* text, int flags, float& x, float& y) const { return alignText(_font, text, flags, x, y); }
        void draw(HUDGL& gl) const;

    private:
        const Font* _font = nullptr;
        std::vector<TextEntry> _entries;
    };

    /// Limits drawing to a rectangle of the HUD plane given by four child nodes of the
    /// clipping node ("top", "bottom", "left", "right"). A box made without a node is
    /// inactive and never touches the clip planes.
    class ClipBox
    {
    public:
        using Plane = std::array<double, 4>;

        ClipBox(KSPropertyNode* node, float xoffset = 0.0f, float yoffset = 0.0f);

        /// Recomputes the planes from the nodes' current values (top, bottom, left, right
        /// in that order; a point is inside when a*x + b*y + c*z + d >= 0). Answers whether
        /// the box is active, that is whether the planes should be loaded.
        bool set();
        /// set(), then loads and enables the four planes when active.
        void set(HUDGL& gl);
        /// Disables the four planes when active.
        void unset(HUDGL& gl) const;
        bool isActive() const { return _active; }
        const std::array<Plane, 4>& planes() const { return _planes; }
        /// Whether a point of the HUD plane lies inside the planes last computed.
        bool contains(double x, double y) const;

    private:
        bool _active = false;
        float _xoffs, _yoffs;
        KSPropertyNode_ptr _top, _bot, _left, _right;
        std::array<Plane, 4> _planes{{{0, -1, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {-1, 0, 0, 0}}};
    };

    /// A numeric input of an item: property * factor + offset, damped per read and limited
    /// to [min, max].
    class Input
    {
    public:
        static constexpr float kUnset = std::numeric_limits<float>::max();

        Input(const KSPropertyNode* node = nullptr, float factor = 1.0f, float offset = 0.0f,
              float min = -std::numeric_limits<float>::max(), float max = std::numeric_limits<float>::max());

        bool isValid() const { return _valid; }
        /// One filter step: every read advances the damping.
        float getFloatValue();
        float coefficient() const { return _coeff; }
        float factor() const { return _factor; }
        float min() const { return _min; }
        float max() const { return _max; }
        /// The property's own text (labels with a "%s" format).
        std::string getStringValue() const;

    private:
        bool _valid = false;
        KSPropertyNode_ptr _property;
        float _factor, _offset, _min, _max;
        float _coeff = 0.0f;
        float _damped = kUnset;
    };

    class Item;
    class Scale;
    class Label;
    class Tape;
    class Ladder;
    class Gauge;
    class Dial;
    class TurnBankIndicator;
    class AimingReticle;
    class Runway;

    /// What a frame needs of the current view.
    struct ViewParams {
        double aspectRatio = 0.75; // height / width
        double vfov = 55.0;        // degrees
        double headingOffset = 0;  // degrees
        double pitchOffset = 0;    // degrees
    };

    HUD();
    ~HUD() override;
    HUD(const HUD&) = delete;
    HUD& operator=(const HUD&) = delete;

    static const char* staticSubsystemClassId() { return "hud"; }

    // KSSubsystem (main thread)
    void init() override;
    void reinit() override;
    void update(double dt) override;

    // KSPropertyChangeListener (main thread)
    void valueChanged(KSPropertyNode* node) override;

    /// Reads one layout file (a path under the resource folders) into the layout being
    /// built; answers the or of LoadResult bits of the file and its imports.
    int load(const std::string& file, float x, float y, int level, const std::string& indent);
    void deleteItems();
    void currentColorChanged();

    /// AVHUDDraw: one frame through the real GL (draw thread).
    void draw(osg::State& state) override;
    /// AVHUDDraw: switched on (draw thread; the update sets it).
    bool shown() const override { return _visible; }
    /// One frame through a GL backend (draw thread).
    void draw(HUDGL& gl);
    void draw(HUDGL& gl, const ViewParams& view);
    void drawCommon(HUDGL& gl);

    // For items (draw thread)
    double timer() const { return _timer; }
    int getUnits() const { return _units; }
    /// The font of the frame being drawn (null outside a frame).
    const Font* font() const { return _frameFont; }
    TextList& textList() { return _textList; }
    LineList& lineList() { return _lineList; }
    LineList& stippleLineList() { return _stippleLineList; }

    // What the frames use, for tests and the probe
    bool isVisible() const { return _visible; }
    bool is3D() const { return _3DenabledCached; }
    std::array<float, 4> color() const { return {_r, _g, _b, _a}; }
    float alphaClamp() const { return _alphaClamp; }
    std::size_t numItems() const;
    std::size_t numLadders() const;
    /// Replaces the font (tests measure with a font of their own; the probe binds its own).
    void setFont(std::unique_ptr<Font> font);
    /// Where a frame finds the current view; null gives the view manager's current view.
    static void setViewSource(ViewParams (*source)());

private:
    struct Layout {
        std::deque<std::unique_ptr<Item>> items;
        std::deque<std::unique_ptr<Item>> ladders;
        std::unique_ptr<ClipBox> clip;
    };

    void loadLayout(int pathIndex);
    void bindFont();
    void reportMissingFont();
    void readCachedState();
    void draw2D(HUDGL& gl, float x0, float y0, float x1, float y1);
    void draw3D(HUDGL& gl, const ViewParams& view);
    void setColor(HUDGL& gl) const;
    std::shared_ptr<Layout> currentLayout() const;

    KSPropertyNode_ptr _path, _currentColor, _visibility, _3DenabledNode, _antialiasing, _transparency;
    KSPropertyNode_ptr _red, _green, _blue, _alpha, _alphaClampNode, _brightness;
    KSPropertyNode_ptr _widthNode, _heightNode, _unitsNode;

    std::shared_ptr<Layout> _layout; // what frames draw; swapped whole under _layoutLock
    mutable std::mutex _layoutLock;
    Layout* _building = nullptr;     // the layout a load fills (main thread)

    bool _visible = false;
    bool _loaded = false;
    int _loadedPath = -1;
    bool _3DenabledCached = false;
    bool _antialiased = false;
    bool _transparent = false;
    float _r = 0, _g = 0, _b = 0, _a = 0.67f, _alphaClamp = 0.01f;
    int _width = 0, _height = 0;
    int _units = METER;
    double _timer = 0;
    bool _listenerActive = false;

    std::shared_ptr<Font> _font;      // swapped under _layoutLock
    bool _ownFont = false;            // set by setFont: kept over font property changes
    std::string _fontName = "Helvetica.txf";
    bool _fontMissing = false;
    bool _fontReported = false;
    Layout* _frameLayout = nullptr;   // draw thread, during a frame
    const Font* _frameFont = nullptr; // draw thread, during a frame
    std::unique_ptr<HUDGL> _directGL; // draw thread
    TextList _textList;
    LineList _lineList;
    LineList _stippleLineList;
};
