#pragma once
// The subsystem manager: six fixed groups updated in a fixed order each frame, a name
// lookup across all of them, and delegates told of every life-cycle step of every
// subsystem. Beside it, the process-wide registry of subsystem types, filled at static
// initialisation (KSSubsystemMgr::Registrant), so that a subsystem can be created by name.
//
// Threads: main thread only. The registry is filled before main() and only read after.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

class KSSubsystemMgr : public KSSubsystem
{
public:
    /// Group codes: index of the group and its place in the update order.
    enum GroupType { INIT = 0, GENERAL, FDM, POST_FDM, DISPLAY, SOUND, MAX_GROUPS };

    /// Observes the life cycle of every subsystem in the manager's groups.
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void willChange(KSSubsystem* subsystem, int state) = 0;
        virtual void didChange(KSSubsystem* subsystem, int state) = 0;
    };

    struct Dependency
    {
        std::string name;
        int type = 0; // recorded, never evaluated
        bool operator==(const Dependency&) const = default;
    };
    using DependencyVec = std::vector<Dependency>;
    using SubsystemFactoryFunctor = std::function<KSSharedPtr<KSSubsystem>()>;

    struct Registration
    {
        std::string name;
        bool instanced = false;
        SubsystemFactoryFunctor factory;
        GroupType defaultGroup = GENERAL;
        double updateInterval = 0;
        DependencyVec depends;
    };

    /// One static object per subsystem type registers it: the class provides
    /// `static const char* staticSubsystemClassId()` and a default constructor.
    template <class T>
    class Registrant
    {
    public:
        explicit Registrant(GroupType group = GENERAL, DependencyVec deps = {},
                            double updateInterval = 0.0)
        {
            KSSubsystemMgr::registerSubsystem(
                T::staticSubsystemClassId(), [] { return KSSharedPtr<KSSubsystem>(new T); }, group,
                false, updateInterval, std::move(deps));
        }
    };

    KSSubsystemMgr();
    /// Releases the six groups (each telling the delegates 9 for every member, last first).
    ~KSSubsystemMgr() override;

    void init() override;
    /// One group step per call; INIT_DONE once the sound group has finished.
    int incrementalInit() override;
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    /// Updates the groups 0 to 5, then clears the timing-report request.
    void update(double dt) override;
    void suspend() override;
    void resume() override;
    using KSSubsystem::suspend;
    bool is_suspended() const override { return false; }

    /// Adds `subsystem` under `name` to the group; throws ks_exception when any group
    /// (nested ones included) already holds the name.
    virtual void add(const std::string& name, const KSSharedPtr<KSSubsystem>& subsystem,
                     GroupType group = GENERAL, double minTime = 0);
    /// The group of that code; null for a code outside 0 to 5.
    virtual KSSubsystemGroup* get_group(GroupType group);

    /// Removes the subsystem from whichever group holds it; false (and a warning) when none.
    bool remove(const std::string& name);
    /// The subsystem of that name in any group, or null.
    KSSubsystem* get_subsystem(const std::string& name);
    KSSubsystem* get_subsystem(const std::string& name, const std::string& instance);
    template <class T>
    T* get_subsystem()
    {
        return dynamic_cast<T*>(get_subsystem(T::staticSubsystemClassId()));
    }

    void addDelegate(Delegate* d);
    void removeDelegate(Delegate* d);
    void notifyWillChange(KSSubsystem* subsystem, int state);
    void notifyDidChange(KSSubsystem* subsystem, int state);

    /// "invalid", "add", "bind", ... "remove"; empty for an unknown code.
    static std::string nameForState(int state);
    /// The group of that name ("init" ... "sound"); anything else logs and gives GENERAL.
    static GroupType groupFromName(const std::string& name);
    /// The process-wide manager (the first constructed that still lives).
    static KSSubsystemMgr* getManager(const std::string& id = {});

    /// A new reference to the root node given with set_root_node().
    KSSharedPtr<KSPropertyNode> root() const { return _rootNode; }
    void set_root_node(KSPropertyNode* node) { _rootNode = node; }

    /// Calls the timing hook for every member of every group, group by group, while the
    /// hook stays set.
    void reportTimingStats();
    void publishTimingStatistics() { reportTimingStats(); }

    // --- registry of subsystem types ---
    static void registerSubsystem(const std::string& name, SubsystemFactoryFunctor factory,
                                  GroupType group, bool instanced, double updateInterval,
                                  DependencyVec depends = {});
    static GroupType defaultGroupFor(const std::string& name);
    static double defaultUpdateIntervalFor(const std::string& name);
    static const DependencyVec& dependsFor(const std::string& name);
    /// A new subsystem of a registered non-instanced type, its identifier set; null for an
    /// unknown name.
    static KSSharedPtr<KSSubsystem> create(const std::string& name);
    /// A new instance of a registered instanced type, identifier name + "." + instance.
    static KSSharedPtr<KSSubsystem> createInstance(const std::string& name, const std::string& instance);

private:
    friend class KSSubsystemGroup;
    /// Groups empty the name cache on every addition, removal and replacement, so the cache
    /// never hands out a subsystem that has left the tree, nor a name's absence once a
    /// subsystem of that name has joined it.
    void forgetCachedNames()
    {
        _subsystemNameCache.clear();
        _cachedMisses = 0;
    }
    static const Registration& registrationFor(const std::string& name);

    std::array<KSSharedPtr<KSSubsystemGroup>, MAX_GROUPS> _groups;
    int _initPosition = 0;
    bool _destructorActive = false;
    KSSharedPtr<KSPropertyNode> _rootNode;
    std::map<std::string, KSSubsystem*> _subsystemNameCache;  // null: asked for and not there
    std::size_t _cachedMisses = 0;
    std::vector<Delegate*> _delegates;
};
