/*
 * Joins loose segments into ordered point lists by growing one chain at a time from both ends.
 * Each call of growChain takes at least the first segment out of the queue and hands back what did
 * not fit, so the outer loop ends when the queue is empty. For example, 1-2, 3-4, 2-3 and 2-5 give
 * 1 2 3 4 0 2 5.
 */
#include "src/Navaids/airway_chains.hpp"

#include <deque>
#include <unordered_set>

namespace {

using Segment = std::pair<PositionedID, PositionedID>;

// Grows one chain from the first segment of the queue. The segments that could not be
// attached come back in `queue`: first those that never touched the chain, then branches.
std::deque<PositionedID> growChain(std::deque<Segment>& queue)
{
    const Segment first = queue.front();
    queue.pop_front();
    std::deque<PositionedID> chain{first.first};
    if (first.second != first.first)
        chain.push_back(first.second);
    std::unordered_set<PositionedID> seen(chain.begin(), chain.end());
    std::deque<Segment> pending, branches;
    for (;;) {
        bool attached = false;
        while (!queue.empty()) {
            const auto [a, b] = queue.front();
            queue.pop_front();
            const bool hasA = seen.count(a) != 0, hasB = seen.count(b) != 0;
            // Neither point is known yet, but a later segment may bring the chain here, so it is
            // tried again in the next pass.
            if (!hasA && !hasB) {
                pending.push_back({a, b});
                continue;
            }
            if (hasA && hasB) {
                const bool closesLoop = (a == chain.front() && b == chain.back())
                                        || (a == chain.back() && b == chain.front());
                if (!closesLoop)
                    branches.push_back({a, b});
                continue;
            }
            // Stays 0 when the known point lies inside the chain, which makes the segment a
            // branch. This relies on 0 never being a real id, as does the separator in the result.
            PositionedID added = 0;
            if (a == chain.front())
                chain.push_front(added = b);
            else if (b == chain.front())
                chain.push_front(added = a);
            else if (a == chain.back())
                chain.push_back(added = b);
            else if (b == chain.back())
                chain.push_back(added = a);
            if (added == 0) {
                branches.push_back({a, b});
                continue;
            }
            seen.insert(added);
            attached = true;
        }
        queue.swap(pending);
        pending.clear();
        // A pass that attached nothing leaves the chain's ends unchanged, so another pass could
        // not succeed either.
        if (queue.empty() || !attached)
            break;
    }
    queue.insert(queue.end(), branches.begin(), branches.end());
    return chain;
}

} // namespace

PositionedIDVec assembleAirwayChains(const std::vector<Segment>& segments)
{
    std::deque<Segment> queue(segments.begin(), segments.end());
    PositionedIDVec result;
    while (!queue.empty()) {
        const std::deque<PositionedID> chain = growChain(queue);
        if (!result.empty())
            result.push_back(0);
        result.insert(result.end(), chain.begin(), chain.end());
    }
    return result;
}
