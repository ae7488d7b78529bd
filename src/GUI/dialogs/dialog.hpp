#pragma once
// An open dialog as the GUI manager drives it.

#include "keelson/props/props.hpp"

#include <string>

class AVDialog
{
public:
    virtual ~AVDialog() = default;
    /// Copies property values into the widgets (the empty name: all widgets).
    virtual void updateValues(const std::string& objectName) = 0;
    /// Copies widget values into their properties (the empty name: all widgets).
    virtual void applyValues(const std::string& objectName) = 0;
    /// Per-frame refresh.
    virtual void update() = 0;
    virtual const char* getName() { return ""; }
    /// Raises the dialog above the others.
    virtual void bringToFront() {}
};

/// An open dialog without widgets: its name and the description it was opened from.
class AVDialogRecord : public AVDialog
{
public:
    explicit AVDialogRecord(KSPropertyNode* description)
        : _description(description), _name(description ? description->getStringValue("name", "") : "")
    {
    }
    void updateValues(const std::string&) override { ++_updates; }
    void applyValues(const std::string&) override { ++_applies; }
    void update() override { ++_frames; }
    const char* getName() override { return _name.c_str(); }
    void bringToFront() override { ++_raised; }

    KSPropertyNode* description() const { return _description.get(); }
    int updates() const { return _updates; }
    int applies() const { return _applies; }
    int frames() const { return _frames; }
    int raised() const { return _raised; }

private:
    KSPropertyNode_ptr _description;
    std::string _name;
    int _updates = 0;
    int _applies = 0;
    int _frames = 0;
    int _raised = 0;
};
