#pragma once

// The CD-TEXT block drives hand to the engine: one zero-terminated entry per known text,
// "TITLE0=Album", "PERFORMER0=Band", "TITLE1=First song", ..., and an empty entry (a lone
// zero byte) last. Number 0 is the disc, 1..n the tracks in disc order. Texts are UTF-8.

#include <QByteArray>
#include <QString>

#include <vector>

namespace velmora {

// The texts of one number (the disc or one track). An empty text is left out of the block.
struct CdTextFields {
    QString title;
    QString performer;
    QString songwriter;
    QString composer;
    QString arranger;
    QString message;

    bool isEmpty() const;
};

class CdTextBlock {
public:
    // `numbers[0]` holds the disc's texts, `numbers[n]` those of track n. For each number in
    // that order the entries TITLE, PERFORMER, SONGWRITER, COMPOSER, ARRANGER and MESSAGE
    // that have a text, then the closing empty entry. An empty array when no number has any
    // text at all.
    static QByteArray build(const std::vector<CdTextFields>& numbers);

    // A text as a CUE sheet stores it, raw bytes of unknown encoding: UTF-8 when the bytes are
    // valid UTF-8, Latin-1 otherwise. Null gives an empty text.
    static QString fromSheetText(const char* raw);
};

}  // namespace velmora
