// Long runs over the virtual clock, meant for the sanitizer build (bench/longrun): thousands
// of play, pause, next, stop and fade-out cycles and hundreds of rips of a short track, with
// the open files, threads and memory of the process counted as it goes and every rip's file
// compared with the first one of its format. LeakSanitizer reports what is left when the
// program ends.
//
//   velmora-longrun [--cycles 10000] [--rips 200]
//
// Exits 1 when the open files or threads grew, or a rip came out different.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

#include "cdrig.h"
#include "filebytes.h"
#include "frmripp.h"
#include "playback.h"
#include "positiontick.h"
#include "tracklist.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

int countEntries(const char* folder) {
    return int(QDir(QString::fromLatin1(folder))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

int openFiles() {
    return countEntries("/proc/self/fd");
}

int threads() {
    return countEntries("/proc/self/task");
}

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

// The main window's controls over the real engine, one fake drive and the virtual clock
// (the tests' rig), with the position tick that the window would run.
struct Rig : CdRig {
    std::unique_ptr<PositionTick> tick;

    explicit Rig(const std::vector<int>& sectors) {
        clock->setRecording(false);
        drive().insertAudioDisc(sectors);
        tick = std::make_unique<PositionTick>(ctx(), nullptr);
        tick->tmrPlaybackPosition->stop();  // ticked by hand, once a step
        LoadTrackList(ctx());
    }

    // Lets `ms` of playing time pass in 50 ms steps, with a tick and the engine's
    // notifications after each, as the window's event loop would have them.
    void play(int ms) {
        for (int done = 0; done < ms; done += 50) {
            clock->advance(50);
            QCoreApplication::processEvents();
            tick->tmrPlaybackPosition_Timer();
        }
    }
};

struct Counts {
    int files;
    int threads;
    double megabytes;
};

Counts counts() {
    return {openFiles(), threads(), residentMegabytes()};
}

void report(const char* what, int done, const Counts& c, qint64 ms) {
    qInfo("%s %6d: %3d open files, %2d threads, %6.1f MB resident, %.1f s", what, done, c.files,
          c.threads, c.megabytes, ms / 1000.0);
}

// Play, pause, resume, next, stop, play again and fade out to the next track, `cycles` times.
bool playCycles(int cycles) {
    Rig rig({40, 40, 40, 40});  // tracks of about half a second
    rig.ui.lsTracks->setCurrentItem(rig.ui.lsTracks->topLevelItem(0));
    QElapsedTimer clock;
    clock.start();
    Counts first{};
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const int row = (cycle - 1) % 4;
        rig.ui.lsTracks->setCurrentItem(rig.ui.lsTracks->topLevelItem(row));
        PlayTrack(rig.ctx(), row);
        rig.play(100);
        cmdButton_Click(rig.ctx(), 1);  // pause
        rig.play(50);
        cmdButton_Click(rig.ctx(), 1);  // resume
        rig.play(50);
        PlayNextTrack(rig.ctx(), row);
        rig.play(100);
        cmdButton_Click(rig.ctx(), 2);  // stop
        rig.play(50);
        PlayTrack(rig.ctx(), row);
        FadeOutTrack(rig.ctx());
        rig.play(5200);  // the glide, then the next track
        if (cycle == std::min(100, cycles))
            first = counts();  // after everything has been made once
        if (cycle % 1000 == 0)
            report("cycle", cycle, counts(), clock.elapsed());
    }
    cmdButton_Click(rig.ctx(), 2);
    rig.play(50);
    const Counts last = counts();
    const bool steady = last.files <= first.files && last.threads <= first.threads;
    qInfo("cycles: open files %d -> %d, threads %d -> %d, resident %.1f -> %.1f MB, boxes %zu: %s",
          first.files, last.files, first.threads, last.threads, first.megabytes, last.megabytes,
          rig.boxes.shown().size(), steady ? "steady" : "GREW");
    return steady && rig.boxes.shown().empty();
}

// `rips` rips of a two-second track through the rip job, WAV and MP3 (when lame is there)
// in turn, each file compared with the first of its format.
bool ripRuns(int rips) {
    Rig rig({150});
    QTemporaryDir folder;
    rig.ui.txtExtractPath->setText(folder.path());
    rig.ui.lsTracks->topLevelItem(0)->setCheckState(0, Qt::Checked);
    rig.ui.optMP3CBR->setChecked(true);
    const bool mp3 = !QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty();
    QByteArray firstWav;
    QByteArray firstMp3;
    int different = 0;
    Counts first{};
    QElapsedTimer clock;
    clock.start();
    for (int rip = 1; rip <= rips; ++rip) {
        const bool asMp3 = mp3 && rip % 2 == 0;
        rig.ui.optExtractMode[asMp3 ? 3 : 1]->setChecked(true);
        {
            FrmRipp job(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
            job.Form_Load();
            job.tmrRipp_Timer();
        }
        // An MP3 rip leaves the engine freed; playing starts it again.
        rig.engine->init(1, 44100, 0, 0, nullptr);
        const QString file = folder.filePath(asMp3 ? u"TRACK1.mp3"_s : u"TRACK1.WAV"_s);
        const QByteArray digest = sha256Of(file);
        QByteArray& reference = asMp3 ? firstMp3 : firstWav;
        if (reference.isEmpty())
            reference = digest;
        else if (digest != reference)
            ++different;
        QFile::remove(file);
        if (rip == std::min(10, rips))
            first = counts();
        if (rip % 50 == 0)
            report("rip", rip, counts(), clock.elapsed());
    }
    const Counts last = counts();
    const QString expected = QStringLiteral("1 Tracks have been Ripped to ") + folder.path();
    int wrongMessages = 0;
    for (const MessageBox& box : rig.boxes.shown())
        wrongMessages += box.text != expected;
    const bool steady = last.files <= first.files && last.threads <= first.threads;
    qInfo(
        "rips: %d (%s), open files %d -> %d, threads %d -> %d, resident %.1f -> %.1f MB, "
        "files unlike the first: %d, other boxes: %d: %s",
        rips, mp3 ? "WAV and MP3 in turn" : "WAV; lame is not installed", first.files, last.files,
        first.threads, last.threads, first.megabytes, last.megabytes, different, wrongMessages,
        steady ? "steady" : "GREW");
    return steady && different == 0 && wrongMessages == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("cycles"), u"Play, pause, next, stop and fade cycles."_s,
                      u"n"_s, u"10000"_s});
    parser.addOption({QStringLiteral("rips"), u"Rips of a short track."_s, u"n"_s, u"200"_s});
    parser.addHelpOption();
    parser.process(app);
    const bool played = playCycles(parser.value(QStringLiteral("cycles")).toInt());
    const bool ripped = ripRuns(parser.value(QStringLiteral("rips")).toInt());
    return played && ripped ? 0 : 1;
}
