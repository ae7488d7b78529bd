/*
 * Builds one view per /sim/view node, keeps one of them current, and each frame passes that view's
 * eye and field of view to the default camera group. Views sit in a list ordered by node index,
 * and the current view is a position in that list; a change of view unbinds the old one before
 * binding the new. Until init fills the list there is no current view, so update and unbind find
 * no view to act on.
 */
#include "src/Viewer/view_mgr.hpp"

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/view_property_evaluator.hpp"

#include "src/Main/globals.hpp"
#include "src/Scenery/paged_earth.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>

using aerovane::View;

AVViewMgr::AVViewMgr()
{
    readConfigs();
    _current = tree() ? tree()->getIntValue("/sim/current-view/view-number", 0) : 0;
}

AVViewMgr::~AVViewMgr() { _tiedProperties.Untie(); }

KSPropertyNode* AVViewMgr::tree() const { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

// The sort fixes the order in which init creates views, and so the position each one gets.
void AVViewMgr::readConfigs()
{
    _configs.clear();
    if (!tree())
        return;
    _configs = tree()->getNode("/sim", true)->getChildren("view");
    std::stable_sort(_configs.begin(), _configs.end(),
                     [](const KSPropertyNode_ptr& a, const KSPropertyNode_ptr& b) { return a->getIndex() < b->getIndex(); });
}

void AVViewMgr::init()
{
    // A second pass would append every view again and shift nothing out, so it is refused until
    // shutdown clears the flag.
    if (_initialised) {
        KS_LOG(KS_VIEW, KS_WARN, "duplicate init of view manager");
        return;
    }
    _initialised = true;
    KSPropertyNode* root = tree();
    if (!root)
        return;
    // The distance is kept zero or negative: 25 becomes -25, while -25 and 0 stay as they are.
    if (KSPropertyNode* chase = root->getNode("/sim/chase-distance-m")) {
        const double x = chase->getDoubleValue();
        if (x > 0) {
            KS_LOG(KS_VIEW, KS_ALERT, "sim/chase-distance-m is positive; correcting to " << -x);
            chase->setDoubleValue(-x);
        }
    }
    readConfigs();
    _globeShown = root->getNode("/sim/scenery/paged-earth/shown", true);
    _current = root->getIntValue("/sim/current-view/view-number", 0);
    for (const KSPropertyNode_ptr& node : _configs) {
        KSPropertyNode* config = node->getNode("config", 0, true);
        KSSharedPtr<View> view;
        // A view that throws is left null and skipped, so later views move down one position. With
        // nodes 0, 1 and 2 and node 1 failing, position 1 holds the view whose index() is 2.
        try {
            view = View::create_from_config(config, node->getIndex());
        } catch (const std::exception&) {
        }
        if (view)
            add_view(view);
        else
            KS_LOG(KS_VIEW, KS_DEV_WARN, "Failed to create view from:" << config->getPath());
    }
    // Zero passes even when no view was created; get_current_view then returns null and the branch
    // below logs it.
    if (_current != 0 && (_current < 0 || _current >= int(_views.size()))) {
        KS_LOG(KS_VIEW, KS_ALERT,
               "Invalid /sim/current-view/view-number=" << _current << ". views.size()=" << _views.size()
                                                        << ". Will assert false and use zero.");
        _current = 0;
    }
    if (View* view = get_current_view())
        view->bind();
    else
        KS_LOG(KS_VIEW, KS_DEV_WARN, "AVViewMgr::init: current view " << _current << " failed to create");
}

void AVViewMgr::postinit() { update(0); }

void AVViewMgr::reinit()
{
    for (const auto& view : _views)
        view->restore_configured();
}

void AVViewMgr::shutdown()
{
    if (!_initialised)
        return;
    _initialised = false;
    // Unbind while the list still owns the view; once it is cleared, get_current_view returns
    // null.
    if (View* view = get_current_view())
        view->unbind();
    _views.clear();
}

void AVViewMgr::bind()
{
    KSPropertyNode* root = tree();
    if (!root)
        return;
    _tiedProperties.setRoot(root->getNode("/sim/current-view", true));
    _viewNumber = _tiedProperties.Tie("view-number", this, &AVViewMgr::get_view_index, &AVViewMgr::setViewIndexTied,
                                      false);
    _viewNumber->setAttribute(KSPropertyNode::ARCHIVE, false);
    _viewNumber->setAttribute(KSPropertyNode::PRESERVE, true);
    _viewNumber->setAttribute(KSPropertyNode::LISTENER_SAFE, true);
}

void AVViewMgr::unbind()
{
    if (View* view = get_current_view())
        view->unbind();
    _tiedProperties.Untie();
    _viewNumber.reset();
    ViewPropertyEvaluator::clear();
}

View* AVViewMgr::get_current_view()
{
    return _current >= 0 && _current < int(_views.size()) ? _views[size_t(_current)].get() : nullptr;
}

View* AVViewMgr::get_view(int index)
{
    if (_views.empty())
        return nullptr;
    // Out-of-range numbers give the nearest end: with 8 views, -3 gives the first and 99 the last.
    // Negative numbers are not looked up by node index as in set_view_index.
    return _views[size_t(std::clamp(index, 0, int(_views.size()) - 1))].get();
}

void AVViewMgr::add_view(const KSSharedPtr<View>& view)
{
    _views.push_back(view);
    view->init();
}

View* AVViewMgr::set_view_index(int index)
{
    if (index == _current)
        return get_current_view();
    // A negative number names a view by its node index, not its position: -102 selects the view
    // configured at /sim/view[102], wherever it sits in the list.
    if (index < 0) {
        const int wanted = -index;
        auto it = std::find_if(_views.begin(), _views.end(), [wanted](const auto& v) { return v->index() == wanted; });
        if (it == _views.end()) {
            KS_LOG(KS_VIEW, KS_ALERT, "Failed to find -ve newview=" << index << ". Will assert false and ignore.");
            return get_current_view();
        }
        index = int(it - _views.begin());
        // The position found may be the current one, which must not be unbound and bound again.
        if (index == _current)
            return get_current_view();
    }
    if (index < int(_views.size())) {
        // Both views bind to the same /sim/current-view properties, so the old one has to let go
        // first.
        if (View* old = get_current_view())
            old->unbind();
        _current = index;
        if (View* now = get_current_view())
            now->bind();
    } else {
        KS_LOG(KS_VIEW, KS_ALERT,
               "Invalid newview=" << index << ". views.size()=" << _views.size() << ". Will assert false and ignore.");
    }
    return get_current_view();
}

View* AVViewMgr::next_view()
{
    if (_views.empty())
        return nullptr;
    const int count = int(_views.size());
    set_view_index((_current + 1) % count);
    // The index changed without a write to the property, so its listeners must be told here. The
    // node is null before bind and after unbind.
    if (_viewNumber)
        _viewNumber->fireValueChanged();
    return get_current_view();
}

View* AVViewMgr::prev_view()
{
    if (_views.empty())
        return nullptr;
    const int count = int(_views.size());
    // Adding count keeps the remainder from going negative: with 5 views, position 0 steps to (0 +
    // 5 - 1) % 5 = 4.
    set_view_index((_current + count - 1) % count);
    if (_viewNumber)
        _viewNumber->fireValueChanged();
    return get_current_view();
}

void AVViewMgr::update(double dt)
{
    View* view = get_current_view();
    if (!view)
        return;
    view->update(dt);
    aerovane::CameraGroup* group = aerovane::CameraGroup::getDefault();
    if (!group) {
        // Without a window (a headless run) there is nothing to place; with one, a missing
        // camera group is a fault of the start-up.
        if (avOSViewer())
            throw ks_exception("AVViewMgr::update: no camera group exists");
        return;
    }
    // Either getter recomputes a dirty view first, so position and orientation belong to the same
    // state.
    const KSQuat<double>& q = view->eye_orientation();
    const KSVec3<double>& p = view->eye_position();
    // The globe reaches to the horizon, thousands of kilometres past the scenery's far plane.
    group->setSceneFarPlane(_globeShown && _globeShown->getBoolValue()
                                ? float(AVPagedEarth::farPlaneFor(osg::Vec3d(p.x(), p.y(), p.z())) * 1.01)
                                : 0.0f);
    group->setCameraParameters(float(view->vertical_fov()), float(group->getMasterAspectRatio()));
    group->update(osg::Vec3d(p.x(), p.y(), p.z()), osg::Quat(q.x(), q.y(), q.z(), q.w()));
}
