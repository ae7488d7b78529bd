// A scenery pager for tests and the probe: every load it would hand to the library's pager
// completes at once with an empty tile (or, when loads are held, never), so the tile
// manager's frames can be driven without waiting on threads.
#pragma once

#include "src/Scenery/scenery_pager.hpp"

#include <osg/Group>

#include <string>
#include <vector>

class FakeSceneryPager : public aerovane::SceneryPager
{
public:
    /// Loads stay out for ever (the tiles keep loading).
    bool holdLoads = false;
    std::vector<std::string> requested;

    void requestNodeFile(const std::string& fileName, osg::NodePath& path, float, const osg::FrameStamp*,
                         osg::ref_ptr<osg::Referenced>&, const osg::Referenced*) override
    {
        requested.push_back(fileName);
        if (holdLoads || path.empty())
            return;
        if (osg::Group* group = path.back()->asGroup()) {
            osg::ref_ptr<osg::Group> tile = new osg::Group;
            tile->setName(fileName);
            group->addChild(tile.get());
        }
    }

protected:
    ~FakeSceneryPager() override = default;
};
