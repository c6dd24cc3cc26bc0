#pragma once

// The disc images of the image folders read without keeping the window waiting: the first
// few at once on the caller's thread, so the drive chosen at start is there when the window
// loads, the rest on a thread of the scan's own. What that thread reads comes back in
// batches on the thread that made the scan, in the order scanDrives reads the sheets.

#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivebackend.h"
#include "drivescanner.h"

namespace velmora {

class ImageScan final : public QObject {
    Q_OBJECT

public:
    // A batch is handed over once the thread has read this many sheets, or has been reading
    // this long since the last one, whichever comes first: the window takes in a few batches,
    // not every sheet on its own.
    static constexpr int kBatchSheets = 100;
    static constexpr int kBatchMs = 50;

    // Lists the sheets of `imageFolders` as scanDrives does; reads none yet.
    explicit ImageScan(const QStringList& imageFolders, QObject* parent = nullptr);
    // Stops the thread after the sheet it is reading and waits for it; drives read and not yet
    // taken go with the scan.
    ~ImageScan() override;
    ImageScan(const ImageScan&) = delete;
    ImageScan& operator=(const ImageScan&) = delete;

    // The sheets to read, in order.
    const QStringList& sheets() const { return m_sheets; }

    // Reads up to `count` of the next sheets here, at once, appending their drives to *drives
    // and the lines of those skipped to skipped(). Before start() only.
    void readNow(int count, std::vector<std::unique_ptr<DriveBackend>>* drives);
    // Reads the sheets left on the scan's thread. found() tells of every batch, finished()
    // once the last has been handed over. With nothing left, nothing is emitted: isDone() is
    // true already.
    void start();
    // Whether every sheet has been read and handed over to this thread.
    bool isDone() const { return m_done; }

    // The drives handed over and not taken yet, in order.
    std::vector<std::unique_ptr<DriveBackend>> takeFound();
    // "<sheet> - <reason>" for every sheet skipped so far, in order (see scanDrives).
    const QStringList& skipped() const { return m_skipped; }

signals:
    void found();
    void finished();

private:
    void readRest();
    void handOver();

    QStringList m_sheets;
    qsizetype m_next = 0;  // the first sheet not read here
    bool m_done = false;
    bool m_started = false;
    QStringList m_skipped;
    std::vector<std::unique_ptr<DriveBackend>> m_found;

    // Between the thread and this object's thread: what the thread has read and not handed
    // over, and whether it has read its last.
    std::mutex m_mutex;
    std::vector<DiscImageRead> m_read;
    bool m_threadDone = false;
    std::atomic<bool> m_handOverQueued{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace velmora
