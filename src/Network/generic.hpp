#pragma once
// AVGeneric: a record format described in an XML file (data/Protocol/NAME.xml) instead of
// code. Each "chunk" binds one property (or a constant) to a type, a printf-style format, a
// factor and an offset. Output builds one record per process call from the properties and
// writes it; input reads records and stores their values. Records are text (chunks joined
// by a separator, one per line) or binary (fixed-width values in network or host order,
// with an optional footer and framing).
//
// Safety: the protocol name is a plain file name under Protocol/; every chunk's format is
// checked against its type when the file loads, and a configuration with a format that
// does not fit is refused naming the chunk; records are built within the 16384-byte
// buffer, and one that would not fit (framed or not) is refused with a message.
//
// Threads: the main loop only.

#include "src/Network/protocol.hpp"
#include "src/Network/protocol_wrapper.hpp"

#include "keelson/props/props.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AVGeneric : public AVProtocol
{
public:
    static constexpr int kBufferSize = 16384;

    enum class ChunkType : int32_t { Bool = 0, Int = 1, Float = 2, Double = 3, String = 4, Fixed = 5, Byte = 6, Word = 7 };
    enum class Footer : int32_t { None = 0, Length = 1, Magic = 2 };
    enum class ByteOrder : int32_t { Network = 0, Host = 1 };

    /// What a chunk's output format comes to when it is one plain conversion between texts
    /// without "%": "%d" or "%i" of an integer, or "%f" or "%.Nf" ("l" allowed) of a value
    /// with a fraction. Such chunks are written without printf, in the same characters.
    enum class PlainFormat : uint8_t { None, Integer, Fixed };

    struct Chunk {
        std::string format;
        PlainFormat plain = PlainFormat::None;
        int precision = 6;
        std::string before, after; // the texts around a plain conversion
        ChunkType type = ChunkType::Int;
        double offset = 0;
        double factor = 1;
        double min = 0;
        double max = 0;
        bool wrap = false;
        bool relative = false;
        KSPropertyNode_ptr node;
    };

    /// The fields of the channel request; the protocol file name is field 7 for a socket,
    /// 5 for a file and 6 for a serial line. Loads the configuration at once.
    explicit AVGeneric(const std::vector<std::string>& fields);
    ~AVGeneric() override;

    bool open() override;
    /// Writes one output record, or reads the pending input. False on a write failure
    /// (after asking the simulator to end when exit-on-write-failure is set) and on a
    /// failed read of a file.
    bool process() override;
    bool close() override;
    /// Loads the configuration file again.
    void reinit() override;
    /// Builds the output record into the buffer; false when it does not fit.
    bool build_message() override;

    bool isConfigured() const { return _configured; }
    void setExitOnWriteFailure(bool on) { _exitOnWriteFailure = on; }
    bool exitOnWriteFailure() const { return _exitOnWriteFailure; }
    /// The record built or read last.
    const uint8_t* record() const { return _buf.data(); }
    int recordLength() const { return _length; }
    int binaryRecordLength() const { return _binaryRecordLength; }
    const std::vector<Chunk>& outputChunks() const { return _outputChunks; }
    const std::vector<Chunk>& inputChunks() const { return _inputChunks; }

    /// Whether a protocol name may name a file: a plain name, no folders, no "..".
    static bool isPlainProtocolName(const std::string& name);

private:
    void load_configuration();
    bool read_section(const KSPropertyNode* section, std::vector<Chunk>& list);
    bool buildText();
    bool buildBinary();
    bool parse_text(int n);
    bool parse_binary(int n);
    void apply_int(const Chunk& c, int v);
    void apply_float(const Chunk& c, float v);
    void apply_double(const Chunk& c, double v);
    void apply_bool(const Chunk& c, bool v);
    bool writesOutput() const;
    bool readsInput() const;

    std::string _fileName;
    std::string _directionText;
    int _length = 0;
    std::array<uint8_t, kBufferSize + 1> _buf{};
    std::string _preamble;
    std::string _postamble;
    std::string _varSepString;
    std::string _lineSepString;
    std::string _varSeparator;
    std::string _lineSeparator;
    std::vector<Chunk> _outputChunks;
    std::vector<Chunk> _inputChunks;
    bool _binaryMode = false;
    Footer _binaryFooterType = Footer::None;
    int32_t _binaryFooterValue = 0;
    int32_t _binaryRecordLength = 0;
    ByteOrder _byteOrder = ByteOrder::Network;
    bool _exitOnWriteFailure = false;
    bool _configured = false;
    std::unique_ptr<AVProtocolWrapper> _wrapper;
};
