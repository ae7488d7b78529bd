// The head-up display's shared value types: the layout flags, the per-frame line lists, the
// clip box over the 640 x 480 HUD plane and the numeric item input read from a property.
#pragma once

#include "keelson/props/props.hpp"

#include <array>
#include <string>
#include <string_view>
#include <limits>
#include <vector>

class fntRenderer;

class HUD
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

    struct LineSegment {
        float x1, y1, x2, y2;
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

    private:
        std::vector<LineSegment> _segments;
    };

    /// A text's box relative to its pen (as the font measures it) or, aligned, in the plane.
    struct TextBox {
        float left, right, bottom, top;
    };

    /// Moves the pen (x, y) so that the text box of `measured` (relative to the pen, the
    /// font's character gap `gap`) sits as `flags` ask, and answers the box in the plane.
    /// HCENTER wins over RIGHT, RIGHT over LEFT; VCENTER over TOP, TOP over BOTTOM.
    static TextBox alignBox(int flags, float& x, float& y, const TextBox& measured, float gap);

    /// One string to draw at an already aligned pen position. The renderer is shared, not
    /// owned.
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

        TextEntry(fntRenderer* renderer, float x, float y, std::string_view text, int digits = 0);

        const char* text() const { return _msg; }
        float x() const { return _x; }
        float y() const { return _y; }
        int digits() const { return _digits; }
        fntRenderer* renderer() const { return _renderer; }
        /// The runs in drawing order: the whole text at 1 without digits mode; in digits
        /// mode a text of more than four digits (a leading "-" counts as one) draws from
        /// position k = n - 3 at 0.8 and 8 * k to the right, then the first k characters
        /// at 1.2; a shorter text draws wholly at 1.2.
        std::vector<Run> runs() const;

    private:
        fntRenderer* _renderer;
        float _x, _y;
        int _digits;
        char _msg[kMaxLength + 1];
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

    private:
        bool _valid = false;
        KSPropertyNode_ptr _property;
        float _factor, _offset, _min, _max;
        float _coeff = 0.0f;
        float _damped = kUnset;
    };
};
