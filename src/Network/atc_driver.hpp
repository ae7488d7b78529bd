#pragma once
// The cockpit interface boards as the "atcsim" protocol sees them: a lock per board and the
// byte images the board's kernel driver exchanges with the simulator. AVATCDevice is the
// seam: the protocol and the board sides speak only to it, so tests script a board without
// the hardware. AVATCDriverFiles is the real one: the driver's files under a root folder
// ("/proc/atcflightsim" on a machine with the boards; any folder of plain files stands in
// for it), "board0" and "board1" below it, each with "lock" and one file per image.
//
// A lock is taken by reading the first byte of the board's lock file (the driver grants it
// when the read returns that byte) and released by writing a zero byte back at the start.
// Images are read and written whole at the start of their files on every cycle.
//
// Errors: nothing throws; each call says whether it worked and failures are logged once per
// file and kind (a missing board stays missing for the whole run).
//
// Threads: the main loop only (the channel manager's update).

#include <cstdint>
#include <string>

/// The images of one board. The input side reads the first three, the output side writes
/// the other four; the radio switches and the radio display share the driver's "radios" file.
enum class AVATCImage { analogIn, radioSwitches, switches, analogOut, lamps, radioDisplay, steppers };

/// Bytes of each image as the board sides hold them.
constexpr int kATCAnalogInBytes = 64;      // 32 samples, 2 bytes each
constexpr int kATCRadioSwitchBytes = 32;
constexpr int kATCSwitchBytes = 16;        // the 8 x 16 switch matrix
constexpr int kATCAnalogOutChannels = 32;
constexpr int kATCAnalogOutBytes = 2 * kATCAnalogOutChannels;
constexpr int kATCRadioDisplayBytes = 48;  // 41 in use

/// The driver's file name of an image ("analog_in", "radios", ...).
const char* avATCImageFileName(AVATCImage image);

class AVATCDevice
{
public:
    virtual ~AVATCDevice() = default;

    /// Opens what the boards share (both lock files); false with `error` set (the text for
    /// the user, naming the file) when a board cannot be reached.
    virtual bool open(std::string& error) = 0;
    /// Closes what open opened; false with `error` set when a close failed.
    virtual bool close(std::string& error) = 0;
    /// Asks for the board's lock: the count of bytes read, 1 when the lock is held.
    virtual int lock(int board) = 0;
    /// Gives the board's lock back: the count of bytes written, 1 when it went back.
    virtual int release(int board) = 0;
    /// Fills `bytes` with the board's image; true only when all `size` bytes were read.
    virtual bool readImage(int board, AVATCImage image, uint8_t* bytes, int size) = 0;
    /// Hands the image to the board; true when all `size` bytes were written.
    virtual bool writeImage(int board, AVATCImage image, const uint8_t* bytes, int size) = 0;
};

/// The driver's files under a root folder.
class AVATCDriverFiles : public AVATCDevice
{
public:
    /// The folder the board driver presents its files in.
    static constexpr const char* kDefaultRoot = "/proc/atcflightsim";

    explicit AVATCDriverFiles(std::string root);
    ~AVATCDriverFiles() override;
    AVATCDriverFiles(const AVATCDriverFiles&) = delete;
    AVATCDriverFiles& operator=(const AVATCDriverFiles&) = delete;

    bool open(std::string& error) override;
    bool close(std::string& error) override;
    int lock(int board) override;
    int release(int board) override;
    bool readImage(int board, AVATCImage image, uint8_t* bytes, int size) override;
    bool writeImage(int board, AVATCImage image, const uint8_t* bytes, int size) override;

    /// root + "/board" + n + "/" + name.
    std::string filePath(int board, const char* name) const;

private:
    static constexpr int kImages = 7;
    // The image's descriptor, opened on first use; -1 while it cannot be opened.
    int imageDescriptor(int board, AVATCImage image);

    std::string _root;
    int _lockFd[2] = {-1, -1};
    int _imageFd[2][kImages] = {{-1, -1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1}};
    // Per board and image: its failure was logged (opening, or reading/writing short).
    bool _openFailLogged[2][kImages] = {};
    bool _shortLogged[2][kImages] = {};
};
