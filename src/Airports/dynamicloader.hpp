#pragma once
// The reader of an airport's ground-network file (IDENT.groundnet.xml): the version, six
// lists of radio frequencies, the parking positions, the taxi nodes and the directed arcs
// between them. Parkings and nodes are kept by their file index; an arc joins two of them
// and brings its nodes into the network, so a node that no arc names never reaches it.
// At the end of the document each parking's push-back node is resolved.
//
// Element names are matched exactly wherever they stand; nesting is not checked. A
// coordinate is a hemisphere letter (N, S, E, W in either case), whole degrees, a blank and
// decimal minutes ("N52 18.123").
//
// Errors: every fault of the file (an unreadable coordinate or index, an arc to an unknown
// index, a repeated arc, a push-back node that does not exist, an element past the size
// limit) is logged under navaid with the file and line and the element skipped; the load
// goes on. Threads: one loader serves one parse on one thread.

#include "src/Airports/groundnetwork.hpp"

#include "keelson/misc/xml_reader.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

class AVGroundNetXMLLoader : public XMLVisitor
{
public:
    /// Parkings and nodes one file may bring; the rest of a larger file is skipped.
    static constexpr size_t kMaxNodes = 200000;

    explicit AVGroundNetXMLLoader(AVGroundNetwork* network, size_t maxNodes = kMaxNodes);
    ~AVGroundNetXMLLoader() override;

    void startXML() override {}
    void endXML() override;
    void startElement(const char* name, const XMLAttributes& atts) override;
    void endElement(const char* name) override;
    void data(const char* s, int length) override;
    void pi(const char*, const char*) override {}
    void warning(const char* message, int line, int column) override;
    void error(const char* message, int line, int column);

private:
    void startParking(const XMLAttributes& atts);
    void startNode(const XMLAttributes& atts);
    void startArc(const XMLAttributes& atts);
    bool roomForAnother();
    std::string where() const;

    AVGroundNetwork* _network;
    std::string _value;
    std::map<int, AVTaxiNodeRef> _indexMap;
    std::set<std::pair<int, int>> _seenEdges;
    // Nodes no accepted arc has used yet, with the line that defined them.
    std::map<AVTaxiNodeRef, int> _unreferencedNodes;
    std::map<AVParkingRef, std::pair<int, int>> _pushBacks;  // parking -> (node index, line)
    size_t _maxNodes;
    size_t _nodeCount = 0;
    bool _overflowReported = false;
};

/// Fills an empty network from its airport's ground-network file; nothing happens when the
/// airport has none.
void loadGroundNetwork(AVGroundNetwork* network);
/// Fills an empty network from a file; false when the file could not be read or parsed
/// (logged; what was read before a parse error stays).
bool loadGroundNetworkFile(AVGroundNetwork* network, const KSPath& path);

/// A ground-network coordinate ("N52 18.123", "w004 45.000") in degrees; false for a text
/// that is not one.
bool parseGroundNetCoordinate(const std::string& text, double& degrees);
