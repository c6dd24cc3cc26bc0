// velmora-mkdisc: writes a BIN/CUE disc image of synthesised music (or a test pattern).
//
//   velmora-mkdisc --out DIR --name NAME --tracks 30s,45s,2000 [--album T] [--artist P]
//                  [--track-titles "A|B|C"] [--track-artists "X|Y|Z"] [--seed N] [--pattern]
//                  [--file-per-track] [--data-track SECTORS] [--latin1]
//   velmora-mkdisc --out DIR --demo

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#include "demodisc.h"
#include "discmaker.h"

using velmora::DiscMaker;
using velmora::DiscPlan;
using velmora::DiscTrack;

namespace {

// "30s" or "2.5s" is seconds, a bare number sectors.
bool parseLength(const QString& text, int* sectors) {
    // The suffix picks the unit: "2.5s" loses its last character and 2.5 goes through
    // sectorsForSeconds, while "2000" is taken as 2000 sectors directly. On failure *sectors may
    // already have been overwritten, so callers must not use it after a false return.
    bool ok = false;
    if (text.endsWith(QLatin1Char('s'), Qt::CaseInsensitive)) {
        // A lone "s" leaves an empty string here, which does not convert, so it is rejected
        // through ok.
        const double seconds = text.chopped(1).toDouble(&ok);
        // The 6000 limit is in seconds and applies to this form only; a bare sector count is
        // bounded just by what fits in an int.
        if (!ok || seconds <= 0 || seconds > 6000)
            return false;
        *sectors = DiscMaker::sectorsForSeconds(seconds);
    } else {
        *sectors = text.toInt(&ok);
    }
    // Both forms meet here. Text that is no integer, or is too large for one, clears ok, and the
    // sign test turns away "0", "-5" and a time so short that it converts to no sectors.
    return ok && *sectors > 0;
}

// Returns the exit status as well as printing, so main can report and leave in one return
// statement. Messages go to stderr, which keeps stdout for the result alone.
int fail(const QString& message) {
    QTextStream(stderr) << "velmora-mkdisc: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-mkdisc"));

    // The option objects declared below also serve as the keys for isSet and value later on, so
    // each option's spelling appears only in its declaration.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes a BIN/CUE audio CD image of synthesised music, with CD-TEXT."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder to write to."),
                                 QStringLiteral("dir"));
    const QCommandLineOption name(QStringLiteral("name"),
                                  QStringLiteral("Base name of the image files (default: disc)."),
                                  QStringLiteral("name"), QStringLiteral("disc"));
    const QCommandLineOption tracks(
        QStringLiteral("tracks"),
        QStringLiteral("Comma-separated track lengths: seconds with an s (30s), else sectors."),
        QStringLiteral("lengths"));
    const QCommandLineOption album(QStringLiteral("album"), QStringLiteral("The disc's title."),
                                   QStringLiteral("title"));
    const QCommandLineOption artist(QStringLiteral("artist"),
                                    QStringLiteral("The disc's performer."),
                                    QStringLiteral("performer"));
    const QCommandLineOption titles(QStringLiteral("track-titles"),
                                    QStringLiteral("Track titles separated by |."),
                                    QStringLiteral("titles"));
    const QCommandLineOption artists(QStringLiteral("track-artists"),
                                     QStringLiteral("Track performers separated by |."),
                                     QStringLiteral("performers"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Varies the music (default 1)."),
                                  QStringLiteral("number"), QStringLiteral("1"));
    const QCommandLineOption pattern(QStringLiteral("pattern"),
                                     QStringLiteral("A test pattern instead of music."));
    const QCommandLineOption filePerTrack(QStringLiteral("file-per-track"),
                                          QStringLiteral("One BIN file per track."));
    const QCommandLineOption dataTrack(QStringLiteral("data-track"),
                                       QStringLiteral("Add a data track of this many sectors."),
                                       QStringLiteral("sectors"));
    const QCommandLineOption latin1(QStringLiteral("latin1"),
                                    QStringLiteral("Write the sheet's texts as Latin-1."));
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("The demo disc, as the program makes it at its first start (demo.cue)."));
    parser.addOptions({out, name, tracks, album, artist, titles, artists, seed, pattern,
                       filePerTrack, dataTrack, latin1, demo});
    // Handles --help and unknown options itself by printing a message and ending the process, so
    // the code after this sees only a command line that parsed.
    parser.process(app);

    if (!parser.isSet(out))
        return fail(QStringLiteral("--out is required (see --help)"));
    // The demo branch returns before any other option is read: with --demo, only --out has an
    // effect, and --tracks is not needed.
    if (parser.isSet(demo)) {
        velmora::DiscFiles files;
        QString error;
        if (!DiscMaker::write(parser.value(out), velmora::demoDiscPlan(), &files, &error))
            return fail(error);
        QTextStream(stdout) << files.cue << '\n';
        return 0;
    }
    if (!parser.isSet(tracks))
        return fail(QStringLiteral("--tracks is required (see --help)"));

    DiscPlan plan;
    plan.name = parser.value(name);
    plan.album = parser.value(album);
    plan.artist = parser.value(artist);
    plan.audio = parser.isSet(pattern) ? velmora::DiscAudio::Pattern : velmora::DiscAudio::Music;
    plan.filePerTrack = parser.isSet(filePerTrack);
    plan.encoding =
        parser.isSet(latin1) ? velmora::SheetEncoding::Latin1 : velmora::SheetEncoding::Utf8;
    // When --seed is absent, value() yields the declared default "1", so the same conversion
    // covers both cases and ok is false only for text the user typed.
    bool ok = false;
    plan.seed = parser.value(seed).toULongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("--seed takes a whole number"));

    // Empty lengths are dropped, so "30s,,45s" makes two tracks. The title and performer lists
    // below keep their empty entries because position matters there: "A||C" leaves the second
    // track without a title and still gives C to the third.
    const QStringList lengths = parser.value(tracks).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList titleList = parser.value(titles).split(QLatin1Char('|'));
    const QStringList artistList = parser.value(artists).split(QLatin1Char('|'));
    // The number of lengths decides the number of audio tracks. Titles and performers are matched
    // by index: surplus ones are ignored, and tracks beyond the end of a list keep the DiscTrack
    // defaults.
    for (qsizetype i = 0; i < lengths.size(); ++i) {
        DiscTrack t;
        // The length is trimmed for parsing, so "30s, 45s" works once quoted in a shell, but the
        // error message shows the entry as it was typed.
        if (!parseLength(lengths[i].trimmed(), &t.sectors))
            return fail(QStringLiteral("bad track length \"%1\"").arg(lengths[i]));
        if (parser.isSet(titles) && i < titleList.size())
            t.title = titleList[i].trimmed();
        if (parser.isSet(artists) && i < artistList.size())
            t.performer = artistList[i].trimmed();
        plan.tracks.push_back(t);
    }
    // The data track is appended after the loop, so it comes last in the plan and takes no entry
    // from the title or performer lists. Its length goes through parseLength too, so "10s" is
    // accepted as well as a sector count.
    if (parser.isSet(dataTrack)) {
        DiscTrack t;
        t.data = true;
        if (!parseLength(parser.value(dataTrack), &t.sectors))
            return fail(QStringLiteral("bad data track length"));
        plan.tracks.push_back(t);
    }

    velmora::DiscFiles files;
    QString error;
    if (!DiscMaker::write(parser.value(out), plan, &files, &error))
        return fail(error);
    // On success this is the only thing main itself prints to stdout, in the same form as the demo
    // branch, so a script can capture it.
    QTextStream(stdout) << files.cue << '\n';
    return 0;
}
