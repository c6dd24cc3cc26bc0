#include "modsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QUrl>

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "cregister.h"
#include "frmmainui.h"
#include "musicbrainz.h"

namespace velmora {

namespace {

// A stored index: a 16-bit signed number, or nothing when the text is not one.
std::optional<int> storedIndex(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < std::numeric_limits<qint16>::min() ||
        value > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return value;
}

// A stored Boolean: "True" or "False" in any case, or a number (any but 0 is true).
std::optional<bool> storedBoolean(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (ok)
        return value != 0;
    return std::nullopt;
}

// Selects the stored entry of a list: -1 leaves none selected; an index the list cannot take
// selects the default entry, or none when the list is too short for that too.
void selectStored(QComboBox* list, const QString& text, int defaultIndex) {
    const std::optional<int> index = storedIndex(text);
    if (index && (*index == -1 || (*index >= 0 && *index < list->count()))) {
        list->setCurrentIndex(*index);
        return;
    }
    list->setCurrentIndex(defaultIndex < list->count() ? defaultIndex : -1);
}

void selectFormat(FrmMainUi& ui, const QString& text) {
    std::optional<int> index = storedIndex(text);
    if (!index || *index < 0 || *index >= int(ui.optExtractMode.size()))
        index = 0;
    // Checking the option runs its handling, as a click would: its panel comes to the front.
    ui.optExtractMode[std::size_t(*index)]->setChecked(true);
}

void selectRate(QRadioButton* cbr, QRadioButton* vbr, const QString& text) {
    const bool constant = storedBoolean(text).value_or(true);
    (constant ? cbr : vbr)->setChecked(true);
}

QString tagName(std::size_t i) {
    return QStringLiteral("WMA Tag#") + QString::number(i);
}

constexpr std::uint32_t kHive = kHkeyLocalMachine;

// The settings in the store's order; `withDrive`: with the drive picked among them.
std::vector<CRegister::NamedValue> settingsInControls(const FrmMainUi& ui, bool withDrive) {
    std::vector<CRegister::NamedValue> values;
    auto save = [&](const QString& name, const QString& value) {
        values.emplace_back(name, value);
    };
    auto boolean = [](bool value) {
        return value ? QStringLiteral("True") : QStringLiteral("False");
    };
    auto index = [](const QComboBox* list) { return QString::number(list->currentIndex()); };

    save(QStringLiteral("Extract Path"), ui.txtExtractPath->text());
    for (std::size_t k = 0; k < ui.optExtractMode.size(); ++k) {
        if (ui.optExtractMode[k]->isChecked())
            save(QStringLiteral("File Format"), QString::number(k));
    }
    save(QStringLiteral("OGG CBR Check"), boolean(ui.optOGGCBR->isChecked()));
    save(QStringLiteral("OGG CBR Bitrate"), index(ui.cmbOGGCBitrate));
    save(QStringLiteral("OGG VBR Bitrate"), index(ui.cmbOGGVBitrate));
    save(QStringLiteral("MP3 CBR Check"), boolean(ui.optMP3CBR->isChecked()));
    save(QStringLiteral("MP3 CBR Bitrate"), index(ui.cmbMP3CBitrate));
    save(QStringLiteral("MP3 VBR Bitrate"), index(ui.cmbMP3VBitrate));
    save(QStringLiteral("WMA Bitrate"), index(ui.cmbWMAEncodingBitrate));
    save(QStringLiteral("FLAC Level"), index(ui.cmbFLACLevel));
    save(QStringLiteral("FLAC Verify"), boolean(ui.chkFLACVerify->isChecked()));
    save(QStringLiteral("Opus Bitrate"), index(ui.cmbOpusBitrate));
    save(QStringLiteral("Opus Music Check"), boolean(ui.optOpusMusic->isChecked()));
    for (std::size_t i = 0; i < ui.txtWMATags.size(); ++i)
        save(tagName(i), ui.txtWMATags[i]->text());
    if (withDrive)
        save(QStringLiteral("Drive Index"), index(ui.cmbCDDrives));
    save(QStringLiteral("Read Offset"), QString::number(ui.spnReadOffset->value()));
    save(QStringLiteral("Test And Copy"), boolean(ui.chkTestAndCopy->isChecked()));
    save(QStringLiteral("Re-reads"), QString::number(ui.spnReReads->value()));
    save(QStringLiteral("File Names"), ui.cmbFileNames->currentText());
    save(QStringLiteral("Portable File Names"), boolean(ui.chkPortableFileNames->isChecked()));
    save(QStringLiteral("MusicBrainz Server"), ui.txtMusicBrainzServer->text());
    save(QStringLiteral("Cover Art Server"), ui.txtCoverArtServer->text());
    save(QStringLiteral("Look Up Automatically"), boolean(ui.chkLookUpAutomatically->isChecked()));
    save(QStringLiteral("AccurateRip Lookup"), boolean(ui.chkAccurateRip->isChecked()));
    save(QStringLiteral("Make Playlist"), boolean(ui.chkMakePlaylist->isChecked()));
    save(QStringLiteral("Undo Pre-emphasis"), boolean(ui.chkUndoPreEmphasis->isChecked()));
    return values;
}

}  // namespace

std::vector<std::pair<QString, QString>> SettingsInControls(const FrmMainUi& ui) {
    return settingsInControls(ui, false);
}

bool SaveSettings(FrmMainUi& ui, const QString& storeFolder) {
    // Every value goes in one locked read-modify-write of the store: a store that cannot be
    // written (or a lock that cannot be taken) fails the save once rather than once a value,
    // and another program saving meanwhile sees all of these values or none.
    return CRegister(storeFolder)
        .REGSaveSettings(kHive, kSettingsKey, settingsInControls(ui, true));
}

void LoadSettings(FrmMainUi& ui, const QString& storeFolder) {
    // The store is read once for all the values: a large store file costs one parse, not one a
    // value.
    const CRegister::Snapshot store = CRegister(storeFolder).ReadHive(kHive);
    auto read = [&](const QString& name, const QString& defaultText) {
        return store.REGGetSetting(kSettingsKey, name, defaultText);
    };

    ui.txtExtractPath->setText(read(QStringLiteral("Extract Path"), FirstRunExtractPath()));
    selectFormat(ui, read(QStringLiteral("File Format"), QStringLiteral("0")));
    selectRate(ui.optOGGCBR, ui.optOGGVBR,
               read(QStringLiteral("OGG CBR Check"), QStringLiteral("1")));
    selectStored(ui.cmbOGGCBitrate, read(QStringLiteral("OGG CBR Bitrate"), QStringLiteral("6")),
                 6);
    selectStored(ui.cmbOGGVBitrate, read(QStringLiteral("OGG VBR Bitrate"), QStringLiteral("6")),
                 6);
    selectRate(ui.optMP3CBR, ui.optMP3VBR,
               read(QStringLiteral("MP3 CBR Check"), QStringLiteral("1")));
    selectStored(ui.cmbMP3CBitrate, read(QStringLiteral("MP3 CBR Bitrate"), QStringLiteral("6")),
                 6);
    selectStored(ui.cmbMP3VBitrate, read(QStringLiteral("MP3 VBR Bitrate"), QStringLiteral("5")),
                 5);
    selectStored(ui.cmbWMAEncodingBitrate, read(QStringLiteral("WMA Bitrate"), QStringLiteral("4")),
                 4);
    selectStored(ui.cmbFLACLevel, read(QStringLiteral("FLAC Level"), QStringLiteral("5")), 5);
    ui.chkFLACVerify->setChecked(
        storedBoolean(read(QStringLiteral("FLAC Verify"), QStringLiteral("False")))
            .value_or(false));
    selectStored(ui.cmbOpusBitrate, read(QStringLiteral("Opus Bitrate"), QStringLiteral("3")), 3);
    selectRate(ui.optOpusMusic, ui.optOpusSpeech,
               read(QStringLiteral("Opus Music Check"), QStringLiteral("1")));
    for (std::size_t i = 0; i < ui.txtWMATags.size(); ++i)
        ui.txtWMATags[i]->setText(read(tagName(i), ui.txtWMATags[i]->text()));
    // Selecting another drive runs the drive list's selection handling.
    selectStored(ui.cmbCDDrives, read(QStringLiteral("Drive Index"), QStringLiteral("0")), 0);
    bool offsetRead = false;
    const int offset = read(QStringLiteral("Read Offset"), QStringLiteral("0")).toInt(&offsetRead);
    ui.spnReadOffset->setValue(offsetRead && offset >= ui.spnReadOffset->minimum() &&
                                       offset <= ui.spnReadOffset->maximum()
                                   ? offset
                                   : 0);
    // Each track read once, as rips always were, unless the user asks for test and copy.
    ui.chkTestAndCopy->setChecked(
        storedBoolean(read(QStringLiteral("Test And Copy"), QStringLiteral("False")))
            .value_or(false));
    bool reReadsRead = false;
    const int reReads = read(QStringLiteral("Re-reads"), QStringLiteral("2")).toInt(&reReadsRead);
    ui.spnReReads->setValue(reReadsRead && reReads >= ui.spnReReads->minimum() &&
                                    reReads <= ui.spnReReads->maximum()
                                ? reReads
                                : 2);
    // Names and lookups: a store from before they were there gives today's names and no
    // lookup. An empty pattern names nothing, so it is taken as the default too.
    QString pattern = read(QStringLiteral("File Names"), FileNamePatterns().first());
    if (pattern.trimmed().isEmpty())
        pattern = FileNamePatterns().first();
    ui.cmbFileNames->setCurrentText(pattern);
    ui.chkPortableFileNames->setChecked(
        storedBoolean(read(QStringLiteral("Portable File Names"), QStringLiteral("False")))
            .value_or(false));
    ui.txtMusicBrainzServer->setText(
        read(QStringLiteral("MusicBrainz Server"), kDefaultMusicBrainzServer));
    ui.txtCoverArtServer->setText(read(QStringLiteral("Cover Art Server"), kDefaultCoverArtServer));
    ui.chkLookUpAutomatically->setChecked(
        storedBoolean(read(QStringLiteral("Look Up Automatically"), QStringLiteral("False")))
            .value_or(false));
    ui.chkMakePlaylist->setChecked(
        storedBoolean(read(QStringLiteral("Make Playlist"), QStringLiteral("False")))
            .value_or(false));
    // Rips have always asked the database: a store from before the choice keeps asking.
    ui.chkAccurateRip->setChecked(
        storedBoolean(read(QStringLiteral("AccurateRip Lookup"), QStringLiteral("True")))
            .value_or(true));
    ui.chkUndoPreEmphasis->setChecked(
        storedBoolean(read(QStringLiteral("Undo Pre-emphasis"), QStringLiteral("False")))
            .value_or(false));
}

QString AccurateRipServerSetting(const QString& storeFolder) {
    return CRegister(storeFolder)
        .REGGetSetting(kHive, kSettingsKey, QStringLiteral("AccurateRip Server"),
                       QStringLiteral("http://www.accuraterip.com"));
}

QUrl AccurateRipServerToAsk(const FrmMainUi& ui, const QString& storeFolder) {
    if (!ui.chkAccurateRip->isChecked())
        return {};
    return QUrl(AccurateRipServerSetting(storeFolder));
}

void LoadFileFormatSetting(FrmMainUi& ui, const QString& storeFolder) {
    const CRegister store(storeFolder);
    selectFormat(ui, store.REGGetSetting(kHive, kSettingsKey, QStringLiteral("File Format"),
                                         QStringLiteral("0")));
}

QString ResetDamagedStore(const QString& storeFolder) {
    const CRegister store(storeFolder);
    const QString copy = store.ResetDamagedHive(kHive);
    if (copy.isEmpty())
        return QString();
    return QStringLiteral(
               "The settings in %1 could not be read, so Velmora started with its first-run "
               "settings. What the file held is kept in %2.")
        .arg(store.HiveFilePath(kHive), copy);
}

}  // namespace velmora
