#pragma once
// The store journal: which nodes were written since a reader last looked, for readers that
// compare values on a tick of their own (a tree mirror every 100 ms) instead of hearing
// every store through a listener.
//
// A reader marks the nodes it follows (KSPropertyNode::watchNextStore). The first store to
// a marked node (or its announced change) clears the mark and appends the node here, once;
// the stores after it stay on the tree's plain path. When a reader reads the entries it has
// not seen yet, it marks again the nodes it still follows. A node appended while its mark
// was set has been read by no reader since, so every open reader still finds it: no store
// goes unseen, and a node may come twice (readers compare values, so that is harmless).
// Entries hold their nodes until every open reader has passed them; with no reader open
// nothing is kept.
//
// Threads: the thread that owns the trees (the main thread), like the stores themselves.

#include "keelson/props/props.hpp"

#include <cstdint>
#include <vector>

class KSPropertyStoreJournal
{
public:
    /// One reader's place in the journal: opened at the current end, closed on destruction.
    class Reader
    {
    public:
        Reader();
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        /// Calls `visit` with each node appended since the last read (in the order of their
        /// first stores), including those appended while it runs.
        template <typename F>
        void read(F&& visit);

    private:
        friend class KSPropertyStoreJournal;
        uint64_t _next = 0;
    };

    /// Called by a marked node on its first store.
    static void note(KSPropertyNode* node);
    /// Entries still held (for tests).
    static std::size_t size();

private:
    static KSPropertyStoreJournal& instance();
    void compact();

    std::vector<KSPropertyNode_ptr> _entries;
    uint64_t _base = 0;  // the number of the first entry held
    std::vector<Reader*> _readers;
};

template <typename F>
void KSPropertyStoreJournal::Reader::read(F&& visit)
{
    KSPropertyStoreJournal& journal = instance();
    while (_next < journal._base + journal._entries.size()) {
        KSPropertyNode_ptr node = journal._entries[std::size_t(_next - journal._base)];
        ++_next;
        visit(node.get());
    }
    journal.compact();
}
