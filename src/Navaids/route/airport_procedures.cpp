// The terminal procedures an airport holds: its SIDs, STARs and approaches, read from the
// airport's "procedures" file the first time anything asks for them, and looked up by
// index, ident, runway, enroute point or transition name. These members of the airport and
// of its runways live here, with the procedure code, because the airports' own library
// knows nothing of procedures.

#include "src/Airports/airport.hpp"
#include "src/Navaids/route/level_d.hpp"
#include "src/Navaids/route/procedure.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"

#include <memory>

using namespace aerovane;

namespace {

// An index at or past the end gives a null handle, so callers may pass unchecked ones. With three
// entries, index 3 fails the test 3 < 3 and yields `Ref()`; a -1 converted to unsigned becomes a
// huge value and ends the same way.
template <class Ref>
Ref atIndex(const std::vector<Ref>& list, unsigned int index)
{
    return index < list.size() ? list[index] : Ref();
}

// The comparison is exact, case included. Idents are not checked for uniqueness when added, so
// among duplicates the one added first is found.
template <class Ref>
Ref firstWithIdent(const std::vector<Ref>& list, const std::string& ident)
{
    for (const Ref& p : list)
        if (p->ident() == ident)
            return p;
    return {};
}

// Procedures are asked in the order they were added. When several have a transition to the same
// point, the earliest one's transition is returned.
template <class Ref>
TransitionRef firstByEnroute(const std::vector<Ref>& list, const AVPositioned* enroute)
{
    // A null point is answered here, so no procedure is asked to match one.
    if (!enroute)
        return {};
    for (const Ref& p : list)
        if (TransitionRef t = p->findTransitionByEnroute(enroute))
            return t;
    return {};
}

// The runway test comes before the name test because procedures for different runways may use the
// same transition name. Without it, a transition could be returned whose procedure does not serve
// the runway.
template <class Ref>
TransitionRef firstByName(const std::vector<Ref>& list, const AVRunway* runway, const std::string& name)
{
    for (const Ref& p : list)
        if (p->isForRunway(runway))
            if (TransitionRef t = p->findTransitionByName(name))
                return t;
    return {};
}

// Copies handles, not procedures, and keeps the order of the input list.
template <class Ref>
std::vector<Ref> servingRunway(const std::vector<Ref>& list, const AVRunway* runway)
{
    std::vector<Ref> out;
    for (const Ref& p : list)
        if (p->isForRunway(runway))
            out.push_back(p);
    return out;
}

} // namespace

// Deriving from `ProcedureStore` lets the airport own this object through a pointer to the base,
// while the lists themselves are known only to the code that sees this definition.
struct AVAirport::Procedures : AVAirport::ProcedureStore {
    std::vector<SIDRef> sids;
    std::vector<STARRef> stars;
    std::vector<ApproachRef> approaches;
};

// Makes the empty store on first use. It deliberately does not load the file: the add functions
// call it while the file is being read. The downcast holds because the object put into
// `_procedures` here is a `Procedures`.
AVAirport::Procedures& AVAirport::procedures() const
{
    if (!_procedures)
        _procedures = std::make_unique<Procedures>();
    return static_cast<Procedures&>(*_procedures);
}

// The queries below call this before they touch the lists; the add functions do not. As the flag
// goes up before reading, a query made during the read returns at once and sees what has been
// added so far. A missing file also counts as loaded, so its message is logged once per airport.
void AVAirport::loadProcedures() const
{
    if (_proceduresLoaded)
        return;
    // Set first: a file that fails to read is not read again.
    _proceduresLoaded = true;
    KSPath path;
    if (!findAirportDataFile(ident(), "procedures", path)) {
        KS_LOG(KS_GENERAL, KS_INFO, "no procedures data available for " << ident());
        return;
    }
    KS_LOG(KS_GENERAL, KS_INFO, ident() << ": loading procedures from " << path);
    // The reader adds what it completes through addSID, addSTAR and addApproach.
    readProcedureFile(path, const_cast<AVAirport*>(this));
}

// Loading has to precede the count, or the first call would report an empty list.
unsigned int AVAirport::numSIDs() const
{
    loadProcedures();
    return unsigned(procedures().sids.size());
}

unsigned int AVAirport::numSTARs() const
{
    loadProcedures();
    return unsigned(procedures().stars.size());
}

unsigned int AVAirport::numApproaches() const
{
    loadProcedures();
    return unsigned(procedures().approaches.size());
}

SIDRef AVAirport::getSIDByIndex(unsigned int index) const
{
    loadProcedures();
    return atIndex(procedures().sids, index);
}

STARRef AVAirport::getSTARByIndex(unsigned int index) const
{
    loadProcedures();
    return atIndex(procedures().stars, index);
}

ApproachRef AVAirport::getApproachByIndex(unsigned int index) const
{
    loadProcedures();
    return atIndex(procedures().approaches, index);
}

// The list is returned by value: procedures added later do not appear in the caller's copy, though
// both share the same procedure objects.
std::vector<SIDRef> AVAirport::getSIDs() const
{
    loadProcedures();
    return procedures().sids;
}

std::vector<STARRef> AVAirport::getSTARs() const
{
    loadProcedures();
    return procedures().stars;
}

// `InvalidProcedure` serves as the wildcard here and selects approaches of every type.
std::vector<ApproachRef> AVAirport::getApproaches(ProcedureType type) const
{
    loadProcedures();
    std::vector<ApproachRef> out;
    for (const ApproachRef& a : procedures().approaches)
        if (type == InvalidProcedure || a->type() == type)
            out.push_back(a);
    return out;
}

SIDRef AVAirport::findSIDWithIdent(const std::string& ident) const
{
    loadProcedures();
    return firstWithIdent(procedures().sids, ident);
}

STARRef AVAirport::findSTARWithIdent(const std::string& ident) const
{
    loadProcedures();
    return firstWithIdent(procedures().stars, ident);
}

ApproachRef AVAirport::findApproachWithIdent(const std::string& ident) const
{
    loadProcedures();
    return firstWithIdent(procedures().approaches, ident);
}

TransitionRef AVAirport::selectSIDByEnroutePoint(const AVPositioned* enroute) const
{
    loadProcedures();
    return firstByEnroute(procedures().sids, enroute);
}

TransitionRef AVAirport::selectSTARByEnroutePoint(const AVPositioned* enroute) const
{
    loadProcedures();
    return firstByEnroute(procedures().stars, enroute);
}

TransitionRef AVAirport::selectSIDByTransition(const AVRunway* runway, const std::string& name) const
{
    loadProcedures();
    return firstByName(procedures().sids, runway, name);
}

TransitionRef AVAirport::selectSTARByTransition(const AVRunway* runway, const std::string& name) const
{
    loadProcedures();
    return firstByName(procedures().stars, runway, name);
}

// Null handles are dropped at the door, which is why the lookups above can dereference list
// entries without a check. Nothing else is filtered, so adding the same SID twice stores it twice.
void AVAirport::addSID(const SIDRef& sid)
{
    if (sid)
        procedures().sids.push_back(sid);
}

void AVAirport::addSTAR(const STARRef& star)
{
    if (star)
        procedures().stars.push_back(star);
}

void AVAirport::addApproach(const ApproachRef& approach)
{
    if (approach)
        procedures().approaches.push_back(approach);
}

// ---- A runway end's procedures ----------------------------------------------------------------

std::vector<SIDRef> AVRunway::getSIDs() const
{
    // The local handle keeps the airport alive while its lists are copied and filtered. A runway
    // without an airport gives an empty list.
    const KSSharedPtr<AVAirport> apt = airport();
    return apt ? servingRunway(apt->getSIDs(), this) : std::vector<SIDRef>();
}

std::vector<STARRef> AVRunway::getSTARs() const
{
    const KSSharedPtr<AVAirport> apt = airport();
    return apt ? servingRunway(apt->getSTARs(), this) : std::vector<STARRef>();
}

std::vector<ApproachRef> AVRunway::getApproaches(ProcedureType type) const
{
    std::vector<ApproachRef> out;
    const KSSharedPtr<AVAirport> apt = airport();
    if (!apt)
        return out;
    // An approach is matched by the identity of its runway object, where SIDs and STARs are asked
    // through `isForRunway`. The type is passed on, so `InvalidProcedure` gives every approach to
    // this runway end.
    for (const ApproachRef& a : apt->getApproaches(type))
        if (a->runway().get() == this)
            out.push_back(a);
    return out;
}
