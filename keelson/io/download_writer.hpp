#pragma once
// DownloadWriter: the file side of a repository's downloads, on a thread of its own. The
// thread that pumps the transfers only copies each download's bytes and hands them over; the
// writer's thread creates the download's temporary file, writes and hashes the bytes, closes
// the file and, when the hash is the one expected and the folder may be changed, moves it
// onto its target and reads the target's status. Each finished download gives one Outcome,
// which the pumping thread collects and applies to its repository.
//
// A download is a ticket: begin() opens one, write() appends bytes, finish() ends it with an
// outcome, abort() ends it without one and removes its temporary file. The work of every
// ticket runs in the order it was handed over. Opening a file does not wake the writer: it
// is done with the next piece of work handed over (or at drain()), so a download costs the
// writer one wake-up, not two.
//
// What the writer never does: move a file whose hash differs from the expected one, or one
// that could not be written whole, onto its target (its temporary file is removed); replace
// a folder (a folder in the target's place is reported, the temporary file kept for the
// owner, who decides).
//
// Threads: one owner thread calls every member; the writer's thread touches only the queue
// and the files. Handing bytes over waits while more than kMaxQueuedBytes wait to be
// written, so a slow disk holds the transfers back instead of filling the memory. The
// destructor does the queued work, removes the temporary files of downloads that were
// neither finished nor aborted, and joins the thread.

#include "keelson/misc/sha1.hpp"
#include "keelson/threads/thread.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace keelson {

class DownloadWriter final : private KSThread
{
public:
    static constexpr size_t kMaxQueuedBytes = 32u << 20;

    struct Outcome {
        enum Kind {
            Replaced,       // the target holds the download; size and time are its status
            WriteFailed,    // the temporary file could not be made or written
            HashMismatch,   // the bytes are not the expected ones
            ReplaceRefused, // the owner said the target may not be replaced
            RenameFailed,   // the move failed; `error` is why
            TargetIsFolder, // a folder is in the target's place; the temporary file is kept
        };
        uint64_t ticket = 0;
        Kind kind = WriteFailed;
        std::string hash; // SHA-1 of the bytes, lower-case hexadecimal (empty for WriteFailed)
        int error = 0;
        bool haveStatus = false;
        int64_t size = 0;
        int64_t modificationTime = 0;
    };

    DownloadWriter();
    ~DownloadWriter() override;

    /// A writer for a new owner: an idle one a former owner gave back, or a new one.
    static std::unique_ptr<DownloadWriter> acquire();
    /// Done with `writer`: does what it was handed, then keeps it idle for the next owner
    /// when nothing of its downloads is left (no outcome untaken, no file open), so that a
    /// repository after another costs no thread made and no thread joined on the owner's
    /// thread; otherwise destroys it. A few are kept at most.
    static void release(std::unique_ptr<DownloadWriter> writer);

    /// A new download written to `partPath` (created, or emptied, by the writer).
    uint64_t begin(const std::string& partPath);
    void write(uint64_t ticket, std::string&& bytes);
    /// The last bytes; then the hash is checked against `expectedHash` (unless it is empty)
    /// and, if `mayReplace`, the file moved onto `target`.
    void finish(uint64_t ticket, std::string&& bytes, const std::string& target, const std::string& expectedHash,
                bool mayReplace);
    void abort(uint64_t ticket);
    /// An emptied buffer of bytes already written (its capacity kept), to fill with the next
    /// bytes to hand over, or an empty string when there is none: the owner's thread refills
    /// memory the writer is done with instead of taking fresh pages from the allocator for
    /// every download (the allocator gives what the writer frees back to the system, and
    /// each page of it then costs the owner a fault). A few kept at most.
    std::string spareBuffer();
    /// Waits until everything handed over has been done.
    void drain();
    /// Moves the outcomes ready so far into `out` (appended), oldest first.
    void takeOutcomes(std::vector<Outcome>& out);
    /// Called on the writer's thread, with the writer's lock held, when new outcomes are ready
    /// to take while the owner wants to be told (wantOutcomesReadyNotice), so that an owner
    /// waiting for other events (its transfers) can be woken to apply them; it must only
    /// signal, never call the writer. Empty: none. release() clears it, so a writer kept for
    /// the next owner never calls the last one's.
    void setOutcomesReadyNotifier(std::function<void()> notifier);
    /// Whether the notifier is called: an owner wants it only while the outcomes are all it
    /// waits for, since a wake-up for each file would cost its thread a wake-up a file. Set
    /// while outcomes are already waiting, it calls the notifier at once.
    void wantOutcomesReadyNotice(bool wanted);

private:
    struct Job {
        enum Op { Open, Write, Finish, Abort };
        Op op = Write;
        uint64_t ticket = 0;
        std::string bytes;  // Open: the temporary path; Write and Finish: data
        std::string target; // Finish
        std::string expectedHash;
        bool mayReplace = false;
    };
    struct OpenFile {
        std::string partPath;
        int fd = -1;
        bool failed = false;
        KSSHA1Context hash;
    };

    void push(Job&& job);
    void run() override;
    /// Does one job (on the writer's thread, or the owner's when there is none); true when
    /// it gave an outcome.
    bool process(Job& job, Outcome& outcome);
    static void appendBytes(OpenFile& file, const std::string& bytes);
    /// Keeps the emptied buffers of a done batch for spareBuffer(); under the lock.
    void keepSpareBuffers(std::deque<Job>& batch);

    std::mutex _mutex;
    std::condition_variable _wake;    // the writer: work or the end
    std::condition_variable _drained; // the owner: room in the queue, or nothing left
    std::deque<Job> _jobs;
    size_t _queuedBytes = 0;
    bool _busy = false; // the writer is doing a batch
    bool _stopping = false;
    bool _writerWaiting = false;
    bool _ownerWaiting = false;
    std::vector<Outcome> _outcomes;
    std::vector<std::string> _spareBuffers; // written, emptied, capacity kept
    size_t _spareBytes = 0;                 // their capacities
    std::function<void()> _outcomesReady;
    bool _outcomesReadyWanted = false;
    // Only the thread that does the work touches the open files (the owner's, after join).
    std::unordered_map<uint64_t, OpenFile> _files;
    bool _threaded = false;   // set before any work is handed over
    uint64_t _nextTicket = 1; // the owner's
};

} // namespace keelson
