#include "imagescan.h"

#include <QElapsedTimer>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <iterator>
#include <utility>

namespace velmora {

ImageScan::ImageScan(const QStringList& imageFolders, QObject* parent)
    : QObject(parent), m_sheets(listDiscImages(imageFolders)), m_done(m_sheets.isEmpty()) {}

ImageScan::~ImageScan() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ImageScan::readNow(int count, std::vector<std::unique_ptr<DriveBackend>>* drives) {
    if (m_started)
        return;
    for (; count > 0 && m_next < m_sheets.size(); --count, ++m_next)
        takeDiscImage(readDiscImage(m_sheets.at(m_next)), drives, &m_skipped);
    m_done = m_next == m_sheets.size();
}

void ImageScan::start() {
    if (m_started)
        return;
    m_started = true;
    if (m_done)
        return;
    m_thread = std::thread([this] { readRest(); });
    // Named, so it can be told apart in a debugger or under /proc.
    pthread_setname_np(m_thread.native_handle(), "velmora-scan");
}

std::vector<std::unique_ptr<DriveBackend>> ImageScan::takeFound() {
    return std::exchange(m_found, {});
}

void ImageScan::readRest() {
    // The window being made or drawn comes first when the cores are busy; the list can wait.
    errno = 0;
    const int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(priority + 5, 19));
    // The thread reads only sheets; the list, the drives handed over and everything the window
    // sees stay with this object's thread.
    std::vector<DiscImageRead> batch;
    QElapsedTimer sinceHandOver;
    sinceHandOver.start();
    const auto handOverBatch = [&](bool last) {
        {
            std::lock_guard lock(m_mutex);
            for (DiscImageRead& read : batch)
                m_read.push_back(std::move(read));
            m_threadDone = last;
        }
        batch.clear();
        sinceHandOver.restart();
        // One hand-over waiting in the queue takes everything read until it runs.
        if (!m_handOverQueued.exchange(true))
            QMetaObject::invokeMethod(this, &ImageScan::handOver, Qt::QueuedConnection);
    };
    for (qsizetype i = m_next; i < m_sheets.size(); ++i) {
        if (m_stop)
            return;
        batch.push_back(readDiscImage(m_sheets.at(i)));
        if (std::ssize(batch) >= kBatchSheets || sinceHandOver.elapsed() >= kBatchMs)
            handOverBatch(false);
    }
    handOverBatch(true);
}

void ImageScan::handOver() {
    m_handOverQueued = false;
    std::vector<DiscImageRead> reads;
    bool last = false;
    {
        std::lock_guard lock(m_mutex);
        reads.swap(m_read);
        last = m_threadDone;
    }
    if (m_done)
        return;
    // Warnings and skipped lines come in the sheets' order, on this thread, as the scan at
    // once gives them.
    const std::size_t before = m_found.size();
    for (DiscImageRead& read : reads)
        takeDiscImage(std::move(read), &m_found, &m_skipped);
    if (m_found.size() > before)
        emit found();
    if (last) {
        m_done = true;
        emit finished();
    }
}

}  // namespace velmora
