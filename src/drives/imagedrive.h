#pragma once

// A disc image (a CUE sheet and its data files) that behaves like a drive with the image as
// its disc. The tray and its lock exist only in memory: opening the tray takes the disc out
// (the drive is not ready and every reader made before fails with EngineError::NoCd, even
// after the tray closes again); closing it reads the sheet afresh, so an image edited or
// removed meanwhile shows as such. Opening a locked tray fails with EngineError::NotAvailable.
//
// Reads give the data files' bytes as they are; a data file that has shrunk or gone since the
// sheet was read makes reads fail (EngineError::NotAvailable, EngineError::NoCd), never crash.
// Every call of the drive and of its readers is safe from any thread, and readers may outlive
// the drive.

#include <QString>

#include <memory>

#include "drivebackend.h"

namespace velmora {

class CueSheet;
struct CueTrack;

class ImageDrive final : public DriveBackend {
public:
    // Maximum read speed and cache size the drive reports, KB/s and KB.
    static constexpr std::uint32_t kMaxSpeed = 7056;
    static constexpr std::uint32_t kCacheSize = 2048;

    // The drive with the image of the sheet at `cuePath` in it, tray closed and unlocked.
    // Null when the sheet does not load; *error (when given) then says why. An image whose
    // data files hold less than the sheet says still opens with the tracks they hold, and
    // *error then says what is cut short or left out (empty for a sound image).
    static std::unique_ptr<ImageDrive> open(const QString& cuePath, QString* error);
    ~ImageDrive() override;
    ImageDrive(const ImageDrive&) = delete;
    ImageDrive& operator=(const ImageDrive&) = delete;

    QString cuePath() const;
    QString imagePath() const override { return cuePath(); }
    std::vector<QString> imageFiles() const override;

    // "Disc image " and the sheet's file name.
    QByteArray description() const override;
    // Reads CD-R, CD-RW and CD audio, accurate stream; can open and lock; kMaxSpeed,
    // kCacheSize; CD-TEXT capable.
    int info(CdInfo& info) override;
    int door(std::uint32_t action) override;
    bool doorIsOpen() override;
    bool doorIsLocked() override;
    bool isReady() override;
    int toc(std::vector<TocEntry>& tracks) override;
    QByteArray cdText() override;
    int codes(DiscCodes& codes) override;
    // EngineError::CdTrack for a track that is not on the disc, EngineError::NotAudio for a
    // data track, EngineError::NoCd without a disc or when the track's data file is gone.
    std::unique_ptr<TrackReader> openTrack(int track, int* error) override;
    // What the sheet's data file holds before track 1's INDEX 01 (in its file, or a file of
    // its own named before it).
    std::unique_ptr<TrackReader> openHiddenTrack(int* sectors, int* error) override;

private:
    struct State;
    class Reader;
    explicit ImageDrive(std::shared_ptr<State> state);

    // The sheet of the disc in the drive and its insertion's count; null (EngineError::NoCd)
    // while the tray is open or no sheet was read.
    std::shared_ptr<const CueSheet> sheetInDrive(quint64* discCount, int* error) const;
    // A reader over `track`'s bytes; null (EngineError::NoCd) when its file cannot be opened.
    std::unique_ptr<TrackReader> openReader(quint64 discCount, const CueTrack& track,
                                            int* error) const;

    std::shared_ptr<State> m_state;
};

}  // namespace velmora
