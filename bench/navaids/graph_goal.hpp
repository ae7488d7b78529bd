#pragma once

// The Boost.Graph searches the route benchmarks measure against stop at their goal, as our own
// searches do: the visitor throws `FoundGoal` when the goal vertex comes off the open list.

namespace bench {

struct FoundGoal {};

/// `VisitorBase` is the search's default visitor (A* or Dijkstra).
template <class VisitorBase, class Vertex>
class StopAtGoal : public VisitorBase
{
public:
    explicit StopAtGoal(Vertex goal) : _goal(goal) {}
    template <class Graph>
    void examine_vertex(Vertex v, const Graph&)
    {
        if (v == _goal)
            throw FoundGoal();
    }

private:
    Vertex _goal;
};

} // namespace bench
