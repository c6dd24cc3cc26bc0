// CD-TEXT texts: a sheet's raw text bytes decoded by CdTextBlock::fromSheetText, and the block
// CdTextBlock::build makes of texts that may hold anything (zero characters, lone surrogates,
// "=" and digits).
//
// Input: the whole input is one raw sheet text (up to its first zero byte); split at 0x1F it
// is also the texts of the block, six to a number (title, performer, songwriter, composer,
// arranger, message), disc first.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

#include "cdtextblock.h"
#include "fuzzcheck.h"

using velmora::CdTextBlock;
using velmora::CdTextFields;

namespace {

constexpr const char* kKeys[] = {"TITLE",    "PERFORMER", "SONGWRITER",
                                 "COMPOSER", "ARRANGER",  "MESSAGE"};

QString* fieldOf(CdTextFields& f, int i) {
    QString* fields[] = {&f.title,    &f.performer, &f.songwriter,
                         &f.composer, &f.arranger,  &f.message};
    return fields[i];
}

// Whether bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF. Written out here so the check does not lean on the decoder it checks.
bool isUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned c = p[i];
        int more = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= n)
            return false;
        for (int k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// A sheet's text never loses or invents characters: valid UTF-8 comes back as those
// characters (a leading byte order mark aside), anything else one Latin-1 character a byte.
void checkSheetText(const QByteArray& input) {
    const QByteArray raw(input.constData());  // up to the first zero, as a C string ends
    const QString text = CdTextBlock::fromSheetText(raw.constData());
    if (isUtf8(raw)) {
        QByteArray expected = raw;
        if (expected.startsWith("\xEF\xBB\xBF"))
            expected.remove(0, 3);
        FUZZ_CHECK(text.toUtf8() == expected);
    } else {
        FUZZ_CHECK(text == QString::fromLatin1(raw));
    }
    FUZZ_CHECK(CdTextBlock::fromSheetText(nullptr).isEmpty());
}

// The block holds exactly the non-empty texts (cut at a zero character), each as one
// "KEY<number>=text" entry in number and key order, and ends in an empty entry.
void checkBlock(const QByteArray& input) {
    std::vector<CdTextFields> numbers;
    const QList<QByteArray> parts = input.split('\x1F');
    for (qsizetype i = 0; i < parts.size() && i < 6 * 120; ++i) {
        if (i % 6 == 0)
            numbers.emplace_back();
        // Odd parts as UTF-16 so that lone surrogates and zero characters reach the block.
        const QByteArray& p = parts[i];
        *fieldOf(numbers.back(), static_cast<int>(i % 6)) =
            (i % 2)
                ? QString::fromUtf16(reinterpret_cast<const char16_t*>(p.constData()), p.size() / 2)
                : QString::fromUtf8(p);
    }
    QList<QByteArray> expected;
    for (std::size_t n = 0; n < numbers.size(); ++n) {
        for (int k = 0; k < 6; ++k) {
            QByteArray utf8 = fieldOf(numbers[n], k)->toUtf8();
            const qsizetype zero = utf8.indexOf('\0');
            if (zero >= 0)
                utf8.truncate(zero);
            if (!utf8.isEmpty())
                expected << QByteArray(kKeys[k]) + QByteArray::number(qulonglong(n)) + '=' + utf8;
        }
    }

    const QByteArray block = CdTextBlock::build(numbers);
    if (expected.isEmpty()) {
        FUZZ_CHECK(block.isEmpty());
        return;
    }
    FUZZ_CHECK(block.endsWith(QByteArray(2, '\0')));
    // Read the block as a drive's consumer does: entries up to the first empty one.
    QList<QByteArray> entries;
    qsizetype at = 0;
    while (at < block.size()) {
        const qsizetype end = block.indexOf('\0', at);
        FUZZ_CHECK(end >= 0);
        if (end == at)
            break;
        entries << block.mid(at, end - at);
        at = end + 1;
    }
    FUZZ_CHECK(at == block.size() - 1);  // the empty entry is the last byte
    FUZZ_CHECK(entries == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkSheetText(input);
    checkBlock(input);
    return 0;
}
