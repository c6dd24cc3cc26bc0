// ExternalEncoder::splitCommandLine over any text, with the rules of its header as properties:
// blanks separate words unless quoted, and words written back with quotes (each word in
// quotes, its quotes doubled) split into the same words again.
//
// Input: the command line as UTF-8.

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>

#include "externalencoder.h"
#include "fuzzcheck.h"

using velmora::ExternalEncoder;

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString quoted(QString word) {
    return u'"' + word.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString line =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList words = ExternalEncoder::splitCommandLine(line);

    // Every character of a word comes from the line; blanks only from quoted parts.
    qsizetype kept = 0;
    for (const QString& w : words)
        kept += w.size();
    FUZZ_CHECK(kept <= line.size());

    if (!line.contains(u'"')) {
        // Without quotes the words are exactly the blank-separated parts.
        QStringList parts;
        QString part;
        for (const QChar c : line) {
            if (isBlank(c)) {
                if (!part.isEmpty())
                    parts << part;
                part.clear();
            } else {
                part += c;
            }
        }
        if (!part.isEmpty())
            parts << part;
        FUZZ_CHECK(words == parts);
    }

    // Quoting every word and joining them with one blank, or with a tab, gives the words back.
    QStringList quotedWords;
    for (const QString& w : words)
        quotedWords << quoted(w);
    FUZZ_CHECK(ExternalEncoder::splitCommandLine(quotedWords.join(u' ')) == words);
    FUZZ_CHECK(ExternalEncoder::splitCommandLine(quotedWords.join(QStringLiteral(" \t "))) ==
               words);

    // Words without blanks or quotes need no quotes at all.
    QStringList plain;
    bool allPlain = true;
    for (const QString& w : words) {
        allPlain = allPlain && !w.isEmpty() && !w.contains(u'"') &&
                   std::none_of(w.begin(), w.end(), isBlank);
        plain << w;
    }
    if (allPlain)
        FUZZ_CHECK(ExternalEncoder::splitCommandLine(plain.join(u' ')) == words);
    return 0;
}
