#pragma once

// A sound file decoded by ffmpeg to CD audio (16-bit little-endian stereo at 44.1 kHz), and
// how alike two such runs of samples are, for tests that check what an encoder wrote.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <cmath>

namespace velmora {

// The file's samples as ffmpeg decodes them (resampled to 44.1 kHz when the file is not);
// empty when ffmpeg cannot read it.
inline QByteArray decodedPcm(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
         QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"), QStringLiteral("2"),
         QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return ffmpeg.readAllStandardOutput();
}

// The correlation of channel `a` of `x` with channel `b` of `y` (0 left, 1 right) over the
// frames both hold: 1 for the same shape.
inline double channelCorrelation(const QByteArray& x, int a, const QByteArray& y, int b) {
    const qsizetype frames = std::min(x.size(), y.size()) / 4;
    double sxy = 0, sxx = 0, syy = 0, mx = 0, my = 0;
    const auto sample = [](const QByteArray& pcm, qsizetype frame, int channel) {
        return double(qFromLittleEndian<qint16>(pcm.constData() + frame * 4 + channel * 2));
    };
    for (qsizetype i = 0; i < frames; ++i) {
        mx += sample(x, i, a);
        my += sample(y, i, b);
    }
    mx /= double(std::max<qsizetype>(frames, 1));
    my /= double(std::max<qsizetype>(frames, 1));
    for (qsizetype i = 0; i < frames; ++i) {
        const double dx = sample(x, i, a) - mx;
        const double dy = sample(y, i, b) - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
}

}  // namespace velmora
