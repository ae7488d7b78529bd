#pragma once
// Speech for the ATIS speaker from the flite program (Debian's flite), one synthesiser per
// voice with a worker thread of its own: each request becomes one run of
//
//   flite -voice <voice> --setf duration_stretch=<1/rate> --setf int_f0_target_mean=<Hz>
//         -t <text> -o <scratch file>
//
// (speed 0 … 1 as a rate factor 0.8 … 1.2, pitch 0 … 1 as −4 … +4 half tones around the
// voice's mean), read back into one in-memory sample for the request's listener. The program
// and every argument go over without a shell. Speech that fails (flite missing or failing,
// an unreadable result) is logged (class instruments, warning) and hands nothing over.
//
// This stands in for the sound manager's own synthesisers: installFliteSynthesizers puts it
// behind the speech source when no other source is installed and the program is found.
//
// Threads: synthesize() on the main thread; the listener is called on the worker.

#include "src/Instrumentation/comm/speech.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/threads/blocking_queue.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Instrumentation {

class FliteProcessSynthesizer : public VoiceSynthesizer
{
public:
    /// `voice`: one of flite's built-in voices ("slt", "awb", ...).
    explicit FliteProcessSynthesizer(std::string voice);
    /// Ends the worker after the request it is on.
    ~FliteProcessSynthesizer() override;
    FliteProcessSynthesizer(const FliteProcessSynthesizer&) = delete;
    FliteProcessSynthesizer& operator=(const FliteProcessSynthesizer&) = delete;

    void synthesize(const SynthesizeRequest& request) override;

    /// The program and its arguments for a request.
    static std::vector<std::string> command(const std::string& voice, const SynthesizeRequest& request,
                                            const std::string& wavFile);
    /// Runs one request on the calling thread; null when no speech came of it.
    KSSharedPtr<KSSoundSample> speak(const SynthesizeRequest& request);
    /// The built-in voice standing for a voice file of the data folder's "ATC" directory.
    static std::string voiceForFile(const std::string& voicePath);

private:
    void run();

    std::string _voice;
    keelson::Dir _scratch;
    int _count = 0;  // worker only
    KSBlockingQueue<SynthesizeRequest> _queue;
    std::thread _worker;
};

/// Whether the flite program can be run.
bool fliteAvailable();
/// Installs a source of FliteProcessSynthesizers (one per voice, kept to the end of the
/// process) when no speech source is installed and flite is found; answers whether a source
/// is installed afterwards.
bool installFliteSynthesizers();

} // namespace Instrumentation
