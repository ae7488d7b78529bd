#pragma once
// The values an ATIS broadcast is made of, for one airport, from two sources: a decoded
// weather report in the property tree (MetarPropertiesATISInformationProvider, the subtree
// the environment's report properties fill) and the weather the simulator runs now
// (CurrentWeatherATISInformationProvider, below /environment). Each operation reads the tree
// when it is called; nothing is cached.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

/// Nodes found by path below a base and asked again while they still hang below it; a path
/// that led nowhere leads nowhere again while the deepest node on its way that was there
/// keeps its children (its textChanges() count stands). Keyed by the address of the path's
/// text, so paths are literals.
class ATISKeptNodes
{
public:
    KSPropertyNode* find(KSPropertyNode* base, const char* path, bool create);

private:
    /// find() past its first guess: the kept paths walked, a path looked up anew.
    KSPropertyNode* findKept(KSPropertyNode* base, const char* path, bool create);

    struct Kept {
        const char* path;
        KSPropertyNode_ptr node;     // the node of the path, or the last node of its way that was there
        uint64_t changes = 0;        // of that last node, for a path that led nowhere
        bool found = false;
    };
    std::vector<Kept> _kept;  // a few paths: a walk beats hashing
    size_t _next = 0;         // where the walk starts: paths are asked in the same order each time
};

class ATISInformationProvider
{
public:
    virtual ~ATISInformationProvider() = default;
    virtual bool hasData() const = 0;
    virtual std::string stationId() const = 0;
    /// Hours x 100 + minutes, UTC.
    virtual int issueTime() const = 0;
    virtual int windDirectionDeg() const = 0;
    virtual int windRangeFromDeg() const = 0;
    /// A range of 0 to 359 is a variable wind.
    virtual int windRangeToDeg() const = 0;
    virtual int windSpeedKt() const = 0;
    /// 0 or less: no gusts.
    virtual int gustSpeedKt() const = 0;
    virtual int qnhHectopascal() const = 0;
    virtual double qnhInchesHg() const = 0;
    virtual bool reportsCavok() const = 0;
    virtual int visibilityMetres() const = 0;
    virtual std::string phenomenaText() const = 0;
    /// Coverage by layer base in feet, lowest first.
    virtual std::map<int, std::string> cloudLayers() const = 0;
    virtual int temperatureDegC() const = 0;
    virtual int dewpointDegC() const = 0;
    virtual std::string trendText() const = 0;
};

class MetarPropertiesATISInformationProvider : public ATISInformationProvider
{
public:
    explicit MetarPropertiesATISInformationProvider(KSPropertyNode* report) : _root(report) {}
    bool hasData() const override;
    std::string stationId() const override;
    int issueTime() const override;
    int windDirectionDeg() const override;
    int windRangeFromDeg() const override;
    int windRangeToDeg() const override;
    int windSpeedKt() const override;
    int gustSpeedKt() const override;
    int qnhHectopascal() const override;
    double qnhInchesHg() const override;
    bool reportsCavok() const override;
    int visibilityMetres() const override;
    std::string phenomenaText() const override;
    std::map<int, std::string> cloudLayers() const override;
    int temperatureDegC() const override;
    int dewpointDegC() const override;
    std::string trendText() const override { return "nosig"; }

private:
    KSPropertyNode_ptr _root;
};

class CurrentWeatherATISInformationProvider : public ATISInformationProvider
{
public:
    explicit CurrentWeatherATISInformationProvider(const std::string& stationId);
    bool hasData() const override { return true; }
    std::string stationId() const override { return _stationId; }
    int issueTime() const override;
    int windDirectionDeg() const override;
    int windRangeFromDeg() const override { return windDirectionDeg(); }
    int windRangeToDeg() const override { return windDirectionDeg(); }
    int windSpeedKt() const override;
    int gustSpeedKt() const override { return 0; }
    int qnhHectopascal() const override;
    double qnhInchesHg() const override;
    bool reportsCavok() const override { return false; }
    int visibilityMetres() const override;
    std::string phenomenaText() const override { return {}; }
    std::map<int, std::string> cloudLayers() const override;
    int temperatureDegC() const override;
    int dewpointDegC() const override;
    std::string trendText() const override { return "nosig"; }

private:
    /// The value at `path` below /environment plus 0.5, truncated toward zero; a missing
    /// node is made and reads 0. Without a value there, the environment's own `fallback`
    /// (at the aircraft) is taken when it has one.
    int rounded(const char* path, const char* fallback = nullptr) const;
    double value(const char* path, const char* fallback = nullptr) const;
    /// The node at `path` below /environment (made when `create`); null when none.
    KSPropertyNode* nodeAt(const char* path, bool create) const;
    /// The node at the absolute `path`, never made; null when none.
    KSPropertyNode* globalNodeAt(const char* path) const;

    std::string _stationId;
    KSPropertyNode_ptr _environment;
    // The nodes looked up so far, by the address of their path's text.
    mutable ATISKeptNodes _nodes, _globalNodes;
};
