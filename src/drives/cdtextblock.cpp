/*
 * Packs the texts of a disc and its tracks into one byte block, and decodes a sheet's raw bytes
 * into strings that can go into it; no state is kept between calls.
 */
#include "cdtextblock.h"

#include <QStringDecoder>

#include <cstring>

namespace velmora {

bool CdTextFields::isEmpty() const {
    return title.isEmpty() && performer.isEmpty() && songwriter.isEmpty() && composer.isEmpty() &&
           arranger.isEmpty() && message.isEmpty();
}

QByteArray CdTextBlock::build(const std::vector<CdTextFields>& numbers) {
    QByteArray block;
    for (std::size_t number = 0; number < numbers.size(); ++number) {
        const CdTextFields& f = numbers[number];
        // The position is the number, so one without texts leaves a gap: texts at 0 and 2 alone
        // give TITLE0 and TITLE2.
        const QByteArray n = QByteArray::number(static_cast<qulonglong>(number));
        const auto add = [&](const char* key, const QString& text) {
            if (text.isEmpty())
                return;
            // A zero byte inside a text would end the entry early and shift every entry after
            // it, so such a text loses everything from there on.
            QByteArray utf8 = text.toUtf8();
            const qsizetype zero = utf8.indexOf('\0');
            if (zero >= 0)
                utf8.truncate(zero);
            // Empty here when the text began with a zero byte.
            if (utf8.isEmpty())
                return;
            block.append(key).append(n).append('=').append(utf8).append('\0');
        };
        add("TITLE", f.title);
        add("PERFORMER", f.performer);
        add("SONGWRITER", f.songwriter);
        add("COMPOSER", f.composer);
        add("ARRANGER", f.arranger);
        add("MESSAGE", f.message);
    }
    if (block.isEmpty())
        return {};
    // "TITLE0=A" alone makes 10 bytes: 8 characters, its own zero and this one.
    block.append('\0');
    return block;
}

QString CdTextBlock::fromSheetText(const char* raw) {
    if (raw == nullptr)
        return {};
    const QByteArrayView bytes(raw, static_cast<qsizetype>(std::strlen(raw)));
    // Stateless makes a sequence cut off at the end an error instead of waiting for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // Valid only after the conversion to QString above, which does the decoding.
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

}  // namespace velmora
