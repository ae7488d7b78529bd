#pragma once
// The "view-manager" subsystem: one view for every /sim/view node, the index of the current
// one (tied to /sim/current-view/view-number; writing it switches views, a negative value
// names a view by the index of its /sim/view node), stepping through the views, and every
// frame the current view's update and the hand-off of its eye to the default camera group.
//
// Bad input: an out-of-range view number at init starts on view 0, a switch to a view that
// does not exist keeps the current one; both are logged.
//
// Threads: main thread only.

#include "src/Viewer/view.hpp"

#include "src/Main/views.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"

#include <vector>

class AVViewMgr : public AVViewMgrInterface
{
public:
    AVViewMgr();
    ~AVViewMgr() override;

    void init() override;
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    aerovane::View* get_current_view();
    /// The view at the index clamped into the list (which must not be empty).
    aerovane::View* get_view(int index);
    int get_view_index() const { return _current; }
    int size() const { return int(_views.size()); }
    aerovane::View* set_view_index(int index);
    aerovane::View* next_view();
    aerovane::View* prev_view();
    void add_view(const KSSharedPtr<aerovane::View>& view);

    // AVViewMgrInterface
    AVViewInterface* current_view() override { return get_current_view(); }
    void step_next_view() override { next_view(); }
    void step_prev_view() override { prev_view(); }

private:
    void readConfigs();
    void setViewIndexTied(int index) { set_view_index(index); }
    KSPropertyNode* tree() const;

    TiedPropertyList _tiedProperties;
    bool _initialised = false;
    PropertyList _configs;
    KSPropertyNode_ptr _viewNumber;
    /// Whether the scenery draws the globe, which needs a far plane out to the horizon.
    KSPropertyNode_ptr _globeShown;
    std::vector<KSSharedPtr<aerovane::View>> _views;
    int32_t _current = 0;
};
