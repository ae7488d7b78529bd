#pragma once
// A colour of the GUI style and the dialogs: four components from 0 to 1, a negative one
// meaning "not set". Colours are filled by merging other colours or property nodes into them.

class KSPropertyNode;

class AVGuiColor
{
public:
    AVGuiColor() = default;
    AVGuiColor(float r, float g, float b, float a) : _red(r), _green(g), _blue(b), _alpha(a) {}

    float red() const { return _red; }
    float green() const { return _green; }
    float blue() const { return _blue; }
    float alpha() const { return _alpha; }
    void set(float r, float g, float b, float a)
    {
        _red = r;
        _green = g;
        _blue = b;
        _alpha = a;
    }

    /// Copies every component of `other` that is zero or more; true when one was copied.
    bool merge(const AVGuiColor* other);
    /// Sets each component that has a child ("red", "green", "blue", "alpha") under the node
    /// to that child's value, whatever its sign; true when one of the children exists.
    bool merge(const KSPropertyNode* node);

private:
    float _red = -1.0f;
    float _green = -1.0f;
    float _blue = -1.0f;
    float _alpha = -1.0f;
};
