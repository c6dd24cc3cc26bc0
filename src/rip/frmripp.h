#pragma once

// The rip window and the rip job: every ticked row of the track list becomes one file in the
// output folder, in the chosen format, one track after another, while a small modal window
// shows which track and how far, and offers Stop.

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace velmora {

struct FrmMainContext;

// The writers the job calls; each returns whether its whole track was written. Tests put
// recorders in their place.
struct RipWriters {
    std::function<bool(std::int32_t lTrack)> wav;
    std::function<bool(std::int32_t lTrack, std::int32_t lngBitrate)> wma;
    std::function<bool(const QString& origfile, const QString& toencoder, const QString& bitrate,
                       const QString& outfile, bool iscd)>
        converter;

    // The program's own writers.
    static RipWriters real(FrmMainContext& context);
};

class FrmRipp : public QDialog {
    Q_OBJECT

public:
    FrmRipp(FrmMainContext& context, RipWriters writers, QWidget* owner);
    ~FrmRipp() override;

    // Before the window shows: marks the rip as running, names the folder and creates it
    // (one level), and starts the one-second timer that starts the job.
    void Form_Load();
    // The timer: once only, runs the job.
    void tmrRipp_Timer();
    // The whole job; closes the window at the end.
    void RipSelectedTracks();
    // Asks whether to cancel, and stops the rip on Yes.
    void cmdStop_Click();
    // Stops the rip without asking and without the completion message, for a program that
    // is closing.
    void stopForClose();

    bool RipCancelled = false;

    QLabel* lblRip;
    QProgressBar* prgRipper;
    QLabel* lblRippingPath;
    QPushButton* cmdStop;
    QTimer* tmrRipp;

protected:
    // Only the job closes the window; Escape and the window manager's close are refused.
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    // Calls the writer of the chosen format for disc track `track`; whether the track was
    // written whole.
    bool ripTrack(std::int32_t track);

    FrmMainContext& m_context;
    RipWriters m_writers;
    QString m_folder;
    bool m_quiet = false;
    bool m_done = false;
};

// Sets StopRequested, which the writer running sees after its current buffer.
void StopRipping(FrmMainContext& context);

}  // namespace velmora
