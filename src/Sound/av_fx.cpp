/*
 * Builds an aircraft's sounds from its configuration and drives them under the property settings.
 * The constructor chooses the property root and registers the group with the sound manager, init()
 * fills the sound list, and update() applies the switches before it advances the sounds and last
 * the group itself. Where the constructor found no AVSoundManager, the null manager pointer makes
 * init() and update() return at once.
 */
#include "src/Sound/av_fx.hpp"

#include "src/Main/globals.hpp"
#include "src/Sound/soundmanager.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

AVFX::AVFX(const std::string& refname, KSPropertyNode* props)
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    if (props) {
        _is_aimodel = true;
        _props = props;
        // The AI models' settings start from the user's effects settings once; after that
        // they are the user's own and no new model overwrites them.
        KSPropertyNode* aiEnabled = root->getNode("/sim/sound/aimodels/enabled", true);
        KSPropertyNode* aiVolume = root->getNode("/sim/sound/aimodels/volume", true);
        // hasValue() tells a setting that was never given from one set to false or zero, so models
        // switched off stay off when the next one is made.
        if (!aiEnabled->hasValue())
            aiEnabled->setBoolValue(root->getBoolValue("/sim/sound/effects/enabled", false));
        if (!aiVolume->hasValue())
            aiVolume->setDoubleValue(root->getDoubleValue("/sim/sound/effects/volume", 0.0));
        _enabled = aiEnabled;
        _volume = aiVolume;
    } else {
        _props = root;
        _enabled = root->getNode("/sim/sound/effects/enabled", true);
        _volume = root->getNode("/sim/sound/effects/volume", true);
    }
    // These paths have no leading slash and are looked up from _props: the global root for the
    // user's aircraft, the model's own node otherwise.
    _avionics_enabled = _props->getNode("sim/sound/avionics/enabled", true);
    _avionics_volume = _props->getNode("sim/sound/avionics/volume", true);
    _avionics_ext = _props->getNode("sim/sound/avionics/external-view", true);
    _internal = _props->getNode("sim/current-view/internal", true);
    _atc_enabled = _props->getNode("sim/sound/atc/enabled", true);
    _atc_volume = _props->getNode("sim/sound/atc/volume", true);
    _atc_ext = _props->getNode("sim/sound/atc/external-view", true);

    set_refname(refname);
    auto* mgr = dynamic_cast<AVSoundManager*>(theGlobalState->getSubsystem("sound"));
    if (!mgr)
        return;
    _fx_active = mgr->is_active();
    set_manager(mgr);
    mgr->add(this, refname);
    // For a model both pointers stay null and follow_settings() returns on null, so only the
    // user's aircraft steers the shared groups.
    if (!_is_aimodel) {
        _avionics = mgr->find("avionics", true);
        _avionics->follow_listener(true);
        _atc = mgr->find("atc", true);
        _atc->follow_listener(true);
    }
}

// Clearing here destroys the sounds while the property nodes and the base group still exist.
AVFX::~AVFX() { _sound.clear(); }

void AVFX::init()
{
    if (!_smgr)
        return;
    KSPropertyNode* node = _props->getNode("sim/sound", true);
    const std::string path = node->getStringValue("path", "");
    if (path.empty()) {
        KS_LOG(KS_SOUND, KS_ALERT, "No path in sim/sound/path");
        return;
    }
    const KSPath file = theGlobalState->resolveAircraftPath(path);
    if (file.isNull()) {
        KS_LOG(KS_SOUND, KS_ALERT, "File not found: '" << path);
        return;
    }
    KS_LOG(KS_SOUND, KS_INFO, "Reading sound " << node->getNameString() << " from " << file);

    KSPropertyNode_ptr config = new KSPropertyNode;
    try {
        readProperties(file, config.get());
    } catch (const ks_exception&) {
        KS_LOG(KS_SOUND, KS_ALERT, "Error reading file '" << file << "'");
        return;
    }

    KSPropertyNode* fx = config->getNode("fx");
    if (!fx)
        return;
    // Each child is tried whatever its name. A sound joins the list only if its init() returns
    // true; otherwise its unique_ptr destroys it at the end of the pass. The list is appended to,
    // so a repeated load needs the clear that reinit() does first.
    for (int i = 0; i < fx->nChildren(); ++i) {
        auto sound = std::make_unique<KSXmlSound>();
        try {
            if (sound->init(_props.get(), fx->getChild(i), this, _avionics.get(), file.dirPath()))
                _sound.push_back(std::move(sound));
        } catch (const ks_exception& e) {
            KS_LOG(KS_SOUND, KS_ALERT, "sound file '" << file.utf8Str() << "': " << e.getFormattedMessage());
        } catch (const std::string& e) {  // a malformed property path
            KS_LOG(KS_SOUND, KS_ALERT, e);
        }
    }
}

void AVFX::reinit()
{
    stop_all();
    _sound.clear();
    init();
    resume();
}

void AVFX::unbind()
{
    if (_smgr)
        _smgr->remove(_refname);
    _sound.clear();
}

// With the switch on, either an internal view or the external-view setting is enough to be heard.
// Seen from outside with external-view false, the group is suspended although it is enabled. The
// volume is written only while the group is audible.
void AVFX::follow_settings(KSSampleGroup* group, KSPropertyNode* enabled, KSPropertyNode* externalView,
                           KSPropertyNode* volume)
{
    if (!group)
        return;
    if (!enabled->getBoolValue()) {
        group->suspend();
    } else if (externalView->getBoolValue() || _internal->getBoolValue()) {
        group->resume();
        group->set_volume(volume->getFloatValue());
    } else {
        group->suspend();
    }
}

void AVFX::update(double dt)
{
    if (!_smgr)
        return;
    // Runs at most once: sounds loaded while the manager was inactive are started at the first
    // update that finds it active. If it was active at construction, the flag is already set and
    // this is skipped.
    if (!_fx_active && _smgr->is_active()) {
        _fx_active = true;
        for (auto& sound : _sound)
            sound->start();
    }
    // This return comes before the shared groups are handled, so they are left as they were while
    // the effects are off.
    if (!_enabled->getBoolValue()) {
        suspend();
        return;
    }
    follow_settings(_avionics.get(), _avionics_enabled.get(), _avionics_ext.get(), _avionics_volume.get());
    follow_settings(_atc.get(), _atc_enabled.get(), _atc_ext.get(), _atc_volume.get());
    set_volume(float(_volume->getDoubleValue()));
    resume();
    // The sounds go before the base update, so what they change on the group is there for it in
    // the same frame.
    for (auto& sound : _sound)
        sound->update(dt);
    KSSampleGroup::update(dt);
}
