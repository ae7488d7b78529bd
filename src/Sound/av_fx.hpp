#pragma once
// The sound effects of one aircraft: a sample group that reads the aircraft's sound
// configuration file ("sim/sound/path" under its property root), keeps one XML sound per
// entry and drives them every frame. The user's aircraft (no node of its own: the global
// root) also switches the shared "avionics" and "atc" groups on and off from the user's
// settings and whether the view is inside the aircraft. An AI or multiplayer model passes
// its own property node; its effects follow "/sim/sound/aimodels/enabled" and "volume",
// which start from the user's effects settings the first time a model is made and are the
// user's own from then on.
//
// The owner places the group (position, orientation, velocity, atmosphere) every frame; the
// sound manager updates it. unbind() takes it out of the manager when the aircraft goes.
//
// Errors: a missing, unresolvable or unreadable configuration leaves the group empty with one
// alert; a bad entry is skipped and the others load. Without a "sound" subsystem the effects
// are inert.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"
#include "keelson/sound/sample_group.hpp"
#include "keelson/sound/xmlsound.hpp"

#include <memory>
#include <string>
#include <vector>

class AVFX : public KSSampleGroup
{
public:
    /// `props`: the model's own node (an AI or multiplayer model), or null for the user's
    /// aircraft.
    explicit AVFX(const std::string& refname, KSPropertyNode* props = nullptr);
    ~AVFX() override;

    void init();
    void reinit();
    void unbind();
    void update(double dt) override;

    bool is_ai_model() const { return _is_aimodel; }
    bool is_attached() const { return _smgr != nullptr; }
    const std::vector<std::unique_ptr<KSXmlSound>>& sounds() const { return _sound; }

private:
    void follow_settings(KSSampleGroup* group, KSPropertyNode* enabled, KSPropertyNode* externalView,
                         KSPropertyNode* volume);

    bool _fx_active = false;
    bool _is_aimodel = false;
    KSSampleGroup_ptr _avionics;
    KSSampleGroup_ptr _atc;
    std::vector<std::unique_ptr<KSXmlSound>> _sound;
    KSPropertyNode_ptr _props;
    KSPropertyNode_ptr _enabled;
    KSPropertyNode_ptr _volume;
    KSPropertyNode_ptr _avionics_enabled;
    KSPropertyNode_ptr _avionics_volume;
    KSPropertyNode_ptr _avionics_ext;
    KSPropertyNode_ptr _internal;
    KSPropertyNode_ptr _atc_enabled;
    KSPropertyNode_ptr _atc_volume;
    KSPropertyNode_ptr _atc_ext;
};
