#pragma once
// Turns the cloud-layer description of the property tree into 3D clouds: for each of the
// sky's layers it derives a cloud type (cirrus, altocumulus, nimbostratus, cumulus, stratus,
// stratocumulus) from the layer's altitude and coverage and the weather at sea level, and,
// with 3D clouds on and definitions under /environment/cloudlayers, fills the layer's cloud
// field with random clouds until the coverage is reached; otherwise the layer stays a 2D
// sheet. The commands "add-cloud", "del-cloud" and "move-cloud" let scripts place clouds.
//
// Threads: main thread only (listeners, the manager's update, commands).

#include "keelson/math/random.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <string>

class KSCloudField;
class KSSky;

class AVClouds
{
public:
    explicit AVClouds(KSSky* sky);
    ~AVClouds();
    AVClouds(const AVClouds&) = delete;
    AVClouds& operator=(const AVClouds&) = delete;

    /// Seeds the cloud generator and registers the commands.
    void Init();
    // Gives the cloud commands up, so that the environment made after a reset can take them
    // while this one may still be held elsewhere.
    void Shutdown();
    int get_update_event() const { return update_event; }
    /// Stores the counter and rebuilds every layer.
    void set_update_event(int count);
    void set_3dClouds(bool enable);
    bool get_3dClouds() const { return clouds_3d_enabled; }
    void buildLayers();
    int cloudIndex() const { return index; }

    /// The type code a layer gets ("ci", "ac", "ns", "cu", "st", "sc").
    static std::string layerType(double altFt, const std::string& coverage, double seaLevelPressureHpa,
                                 double cumulusBaseM, double stratusBaseM);
    static double coverageFraction(const std::string& coverage);

private:
    void buildLayer(int layerIndex, const std::string& type, double coverage);
    double buildCloud(KSPropertyNode* cloudDefs, KSPropertyNode* boxDefs, const std::string& name, double grid_z_rand,
                      KSCloudField* layer);
    bool addCloud(const KSPropertyNode* arg, KSPropertyNode* root);
    bool deleteCloud(const KSPropertyNode* arg, KSPropertyNode* root);
    bool moveCloud(const KSPropertyNode* arg, KSPropertyNode* root);
    KSPath texturePath() const;

    KSSky* sky;
    int update_event = 0;
    bool clouds_3d_enabled = false;
    int index = 0;
    KSMTState random {};
    bool commandsRegistered = false;
};
