// The one WAV header: every byte of it for known, streaming and unset sizes.

#include <QtTest>

#include "wavheader.h"

using namespace velmora;

// Compares wavHeader's output, byte for byte, with expected hex for several formats and data
// sizes. Each row names its size as a byte count or as one of two negative marks, and the test
// turns that into the WavSizes it passes on. A separate test overwrites the two size fields of an
// unset header and expects the header built with those sizes from the start.
class TestWavHeader : public QObject {
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void sizeFieldsLieWhereThePatchesGo();
};

void TestWavHeader::bytes_data() {
    QTest::addColumn<uint>("frequency");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<qint64>("dataBytes");  // -1: streaming, -2: unset
    // The spaces in the hex only part the fields. Numbers are little-endian, so 44100, which is
    // 0xAC44, reads 44ac0000.
    QTest::addColumn<QByteArray>("hex");
    // RIFF size, "WAVE", "fmt " 16, PCM, channels, rate, byte rate, block, bits, data size.
    QTest::newRow("CD audio, streaming")
        << 44100u << 2u << 16u << qint64(-1)
        << QByteArray(
               "52494646 ffffffff 57415645 666d7420 10000000 0100 0200 44ac0000 10b10200"
               " 0400 1000 64617461 ffffffff");
    QTest::newRow("CD audio, unset")
        << 44100u << 2u << 16u << qint64(-2)
        << QByteArray(
               "52494646 00000000 57415645 666d7420 10000000 0100 0200 44ac0000 10b10200"
               " 0400 1000 64617461 00000000");
    // 30 * 2352 = 70560 = 0x113A0, stored as a0130100. The RIFF size is 36 more, 70596 = 0x113C4.
    QTest::newRow("CD audio, 30 sectors")
        << 44100u << 2u << 16u << qint64(70560)
        << QByteArray(
               "52494646 c4130100 57415645 666d7420 10000000 0100 0200 44ac0000 10b10200"
               " 0400 1000 64617461 a0130100");
    QTest::newRow("mono 8-bit, empty")
        << 22050u << 1u << 8u << qint64(0)
        << QByteArray(
               "52494646 24000000 57415645 666d7420 10000000 0100 0100 22560000 22560000"
               " 0100 0800 64617461 00000000");
    // A frame takes 2 * 3 = 6 bytes, so the byte rate is 288000 = 0x46500.
    QTest::newRow("24-bit frames take whole bytes")
        << 48000u << 2u << 24u << qint64(6)
        << QByteArray(
               "52494646 2a000000 57415645 666d7420 10000000 0100 0200 80bb0000 00650400"
               " 0600 1800 64617461 06000000");
    // Only the low 32 bits stay: 0x10000000A becomes 0x0A, and 36 more gives 0x2E.
    QTest::newRow("beyond 4 GiB the sizes wrap")
        << 44100u << 2u << 16u << qint64(0x10000000Aull)
        << QByteArray(
               "52494646 2e000000 57415645 666d7420 10000000 0100 0200 44ac0000 10b10200"
               " 0400 1000 64617461 0a000000");
}

void TestWavHeader::bytes() {
    QFETCH(uint, frequency);
    QFETCH(uint, channels);
    QFETCH(uint, bits);
    QFETCH(qint64, dataBytes);
    QFETCH(QByteArray, hex);
    const WavSizes sizes = dataBytes == -1   ? WavSizes::streaming()
                           : dataBytes == -2 ? WavSizes::unset()
                                             : WavSizes::of(dataBytes);
    const QByteArray header = wavHeader(frequency, channels, bits, sizes);
    QCOMPARE(header.size(), kWavHeaderBytes);
    QCOMPARE(header.toHex(), QByteArray::fromHex(hex).toHex());
}

void TestWavHeader::sizeFieldsLieWhereThePatchesGo() {
    // A header written unset and patched is the header written with its sizes known.
    QByteArray patched = wavHeader(44100, 2, 16, WavSizes::unset());
    const WavSizes sizes = WavSizes::of(123456);
    // Four bytes replace four, so the fields behind keep their places.
    patched.replace(kWavRiffSizeOffset, 4, wavSizeField(sizes.riff));
    patched.replace(kWavDataSizeOffset, 4, wavSizeField(sizes.data));
    QCOMPARE(patched.toHex(), wavHeader(44100, 2, 16, sizes).toHex());
}

QTEST_GUILESS_MAIN(TestWavHeader)
#include "tst_wavheader.moc"
