#include "discpanel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

#include "audioengine.h"
#include "coverimage.h"
#include "filenames.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "messageboxes.h"
#include "tracklist.h"

namespace velmora {

namespace {

// Edits reach the store this long after the last keystroke (and at once when the disc
// changes or the window closes), rather than one file write a key.
constexpr int kSaveDelayMs = 400;

// The CD-TEXT block as the engine hands it out, its entries' terminators and the empty entry
// at the end included; empty when there is none.
QByteArray cdTextBytes(const char* block) {
    if (block == nullptr)
        return QByteArray();
    // Steps from entry to entry until one is empty, so the block must end with an empty entry. For
    // "A\0B\0\0" the pointer goes from 0 to 2 to 4, and the 5 bytes up to and including the last
    // terminator are returned.
    const char* at = block;
    while (*at != '\0')
        at += std::strlen(at) + 1;
    return QByteArray(block, qsizetype(at - block) + 1);
}

// setText moves the cursor to the end. takeEdits calls showDisc after each keystroke, so without
// the comparison, typing in the middle of a name would throw the cursor out of place.
void setTextKeepingCursor(QLineEdit* edit, const QString& text) {
    if (edit->text() != text)
        edit->setText(text);
}

QTableWidgetItem* cell(const QString& text, bool editable) {
    auto* item = new QTableWidgetItem(text);
    // Setting the flags without Qt::ItemIsEditable makes the cell read-only while it can still be
    // selected.
    if (!editable)
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// A release as the status line names it: "Artist - Album (GB 1997)".
QString releaseWords(const ReleaseChoice& choice) {
    QString words = choice.disc.albumArtist.isEmpty()
                        ? choice.disc.album
                        : choice.disc.albumArtist + QStringLiteral(" - ") + choice.disc.album;
    // The trim removes the space that join leaves when one part is missing: no country and "1997"
    // gives "(1997)". With both missing the brackets are left out.
    const QString where = QStringList({choice.country, choice.date}).join(u' ').trimmed();
    if (!where.isEmpty())
        words += QStringLiteral(" (") + where + u')';
    return words;
}

}  // namespace

// Shows the releases in a modal dialog and returns the index of the chosen one in `releases`, or
// -1 when the dialog is cancelled or nothing is selected. The row index can serve as the vector
// index because rows are added in the vector's order and the list is not sorted.
int ChooseRelease(QWidget* parent, const std::vector<ReleaseChoice>& releases) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("dlgChooseRelease"));
    dialog.setWindowTitle(QStringLiteral("Choose the Release"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* caption =
        new QLabel(QStringLiteral("MusicBrainz knows %1 releases of this disc. Which one is yours?")
                       .arg(releases.size()),
                   &dialog);
    caption->setTextFormat(Qt::PlainText);
    layout->addWidget(caption);
    auto* list = new QTreeWidget(&dialog);
    list->setObjectName(QStringLiteral("lstReleases"));
    list->setAccessibleName(QStringLiteral("Releases"));
    caption->setBuddy(list);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Artist"),
                           QStringLiteral("Country"), QStringLiteral("Date"),
                           QStringLiteral("Label"), QStringLiteral("Format"),
                           QStringLiteral("Tracks")});
    for (const ReleaseChoice& choice : releases) {
        // Constructed with the list as its parent, the item adds itself as the last row and is
        // owned by the list.
        new QTreeWidgetItem(
            list, {choice.disc.album, choice.disc.albumArtist, choice.country, choice.date,
                   choice.label, choice.format, QString::number(choice.trackCount)});
    }
    for (int column = 0; column < list->columnCount(); ++column)
        list->resizeColumnToContents(column);
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("buttons"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Activating a row, by a double click or Enter depending on the platform, picks it without
    // going to the OK button.
    QObject::connect(list, &QTreeWidget::itemActivated, &dialog, &QDialog::accept);
    dialog.resize(640, 300);
    list->setFocus();
    if (dialog.exec() != QDialog::Accepted || list->currentItem() == nullptr)
        return -1;
    return list->indexOfTopLevelItem(list->currentItem());
}

// The position of the checked button in optExtractMode is the number FormatOptionExtension takes,
// so the order of that array matters. With no button checked the result is empty and the preview
// shows a name without an extension.
QString ChosenFormatExtension(const FrmMainContext& context) {
    const auto& options = context.ui.optExtractMode;
    for (std::size_t k = 0; k < options.size(); ++k) {
        if (options[k]->isChecked())
            return FormatOptionExtension(int(k));
    }
    return QString();
}

DiscPanel::DiscPanel(FrmMainContext& context, const QString& storeFolder, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_store(storeFolder),
      m_keep(!storeFolder.isEmpty()),
      m_chooser([&context](const std::vector<ReleaseChoice>& releases) {
          return ChooseRelease(context.ui.frmMain, releases);
      }),
      m_saveTimer(new QTimer(this)) {
    FrmMainUi& ui = context.ui;
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(kSaveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { save(); });

    for (QLineEdit* edit : {ui.txtAlbumArtist, ui.txtAlbum, ui.txtYear, ui.txtGenre})
        connect(edit, &QLineEdit::textEdited, this, &DiscPanel::takeEdits);
    connect(ui.spnDiscNumber, &QSpinBox::valueChanged, this, &DiscPanel::takeEdits);
    connect(ui.tblDiscTracks, &QTableWidget::itemChanged, this, &DiscPanel::takeEdits);
    connect(ui.cmdLookUp, &QPushButton::clicked, this, &DiscPanel::cmdLookUp_Click);
    connect(ui.cmdFetchCover, &QPushButton::clicked, this, &DiscPanel::cmdFetchCover_Click);
    connect(ui.cmbFileNames, &QComboBox::editTextChanged, this, &DiscPanel::updatePreview);
    // After the box's own connection, which sets the names' rule the preview follows.
    if (ui.chkPortableFileNames != nullptr)
        connect(ui.chkPortableFileNames, &QCheckBox::toggled, this, &DiscPanel::updatePreview);
    for (QRadioButton* option : ui.optExtractMode)
        connect(option, &QRadioButton::toggled, this, &DiscPanel::updatePreview);
    connect(&m_client, &MusicBrainzClient::lookupFinished, this, &DiscPanel::onLookupFinished);
    connect(&m_client, &MusicBrainzClient::coverFinished, this, &DiscPanel::onCoverFinished);

    context.state.TrackListLoaded = [this] { readDisc(); };
    showDisc();
}

DiscPanel::~DiscPanel() {
    // A track list load after this point must not call into a destroyed panel. The save that
    // follows writes edits the timer has not got to yet.
    m_context.state.TrackListLoaded = nullptr;
    save();
}

void DiscPanel::readDisc() {
    AudioEngine& engine = m_context.engine;
    const std::uint32_t drive = m_context.state.CurrentDrive;
    DiscMetadata& current = m_context.state.Disc;
    const int tracks = engine.cdIsReady(drive) ? engine.cdGetTracks(drive) : -1;
    std::vector<TocEntry> toc;
    QString id;
    if (tracks > 0 && engine.cdGetToc(drive, &toc))
        id = musicBrainzDiscId(toc);
    if (tracks > 0 && !id.isEmpty() && id == current.discId) {
        // The same disc listed again: its details, edits and all, stay.
        showDisc();
        return;
    }

    // Another disc, or none: what was typed for the one before is kept first, and a lookup
    // still running for it is of no use now.
    save();
    if (m_lookupRunning || m_coverRunning) {
        m_client.cancel();
        setLookupRunning(false);
        m_coverRunning = false;
    }
    DiscMetadata disc;
    bool known = false;
    // What the store says of a file it found but did not take as it is (not a regular file,
    // damaged, a later version's, cut), told once here as the disc comes in.
    QString note;
    if (tracks > 0) {
        disc = metadataFromCdText(cdTextBytes(engine.cdGetID(drive, kCdIdText)), tracks);
        if (!id.isEmpty() && m_keep) {
            if (std::optional<DiscMetadata> stored = m_store.load(id, &note)) {
                disc = *stored;
                known = true;
            }
        }
        disc.discId = id;
        disc.tracks.resize(std::size_t(tracks));
    }
    current = disc;
    m_discKnown = known;
    m_autoTried = false;
    setStatus(note);
    showDisc();
    lookUpAutomatically();
}

// Starts at most one automatic lookup for a disc. It is called when a disc is read and again once
// the settings are loaded, as the check box may only then have the user's value.
void DiscPanel::lookUpAutomatically() {
    // A disc the user edited or looked up before keeps what it has: a lookup would only offer
    // to overwrite it.
    if (m_autoTried || m_discKnown || m_lookupRunning || m_context.state.Disc.discId.isEmpty() ||
        !m_context.ui.chkLookUpAutomatically->isChecked())
        return;
    // Set before the attempt, so that one that fails is not repeated for the same disc.
    m_autoTried = true;
    lookUp(false);
}

void DiscPanel::showDisc() {
    FrmMainUi& ui = m_context.ui;
    const DiscMetadata& disc = m_context.state.Disc;
    // Setting the spin box and the table cells raises the signals takeEdits listens to. Without
    // the flag, the first changed cell would make it read the half-filled controls back, and the
    // previous disc's titles from the rows below would land in this record.
    m_showing = true;
    setTextKeepingCursor(ui.txtAlbumArtist, disc.albumArtist);
    setTextKeepingCursor(ui.txtAlbum, disc.album);
    setTextKeepingCursor(ui.txtYear, disc.year);
    setTextKeepingCursor(ui.txtGenre, disc.genre);
    ui.spnDiscNumber->setValue(disc.discNumber);
    QTableWidget& table = *ui.tblDiscTracks;
    const int rows = int(disc.tracks.size());
    if (table.rowCount() != rows)
        table.setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const TrackMetadata& track = disc.tracks[std::size_t(row)];
        const QString texts[] = {QString::number(row + 1), track.title, track.artist};
        for (int column = 0; column < 3; ++column) {
            // Rows just added have no items yet; they get them here, with the number in column 0
            // read-only. Existing items are reused and written only when their text differs.
            QTableWidgetItem* item = table.item(row, column);
            if (item == nullptr)
                table.setItem(row, column, cell(texts[column], column != 0));
            else if (item->text() != texts[column])
                item->setText(texts[column]);
        }
    }
    // The track panel names the disc as the Disc panel does; with nothing there it keeps what
    // the track list load wrote (CD-TEXT, or "Unknown Artist").
    if (!disc.albumArtist.isEmpty())
        setTextKeepingCursor(ui.txtCDArtist, disc.albumArtist);
    if (!disc.album.isEmpty())
        setTextKeepingCursor(ui.txtCDAlbum, disc.album);
    showCover();
    ShowTrackTitles(m_context);
    updatePreview();
    m_showing = false;
}

void DiscPanel::showCover() {
    QLabel& label = *m_context.ui.lblCover;
    const QByteArray& cover = m_context.state.Disc.cover;
    if (m_shownCover && *m_shownCover == cover)
        return;
    m_shownCover = cover;
    const QSize bound = label.size() - QSize(4, 4);
    // A kept cover may come from a details file written by hand or by an older version: it is
    // read within the covers' limits and decoded straight at the label's size.
    const QImage picture = readCover(cover, bound);
    if (!picture.isNull()) {
        label.setPixmap(QPixmap::fromImage(
            picture.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        label.setAccessibleDescription(QStringLiteral("The front cover"));
    } else {
        label.clear();
        label.setAccessibleDescription(QStringLiteral("No cover"));
    }
}

void DiscPanel::updatePreview() {
    FrmMainUi& ui = m_context.ui;
    QString pattern = ui.cmbFileNames->currentText();
    // A blank pattern is previewed as the first of the ready-made ones.
    if (pattern.trimmed().isEmpty())
        pattern = FileNamePatterns().first();
    // The first track listed, as the first file of a rip of the whole disc would be named.
    int number = 1;
    // TrackOfRow counts from zero and track numbers from one, so a first row holding track index 3
    // is previewed as number 4. An empty list falls back to track 1.
    if (ui.lsTracks->topLevelItemCount() > 0)
        number = TrackOfRow(ui.lsTracks->topLevelItem(0)) + 1;
    ui.lblFileNamesPreview->setText(QStringLiteral("Preview: ") +
                                    expandFileNamePattern(pattern, m_context.state.Disc, number) +
                                    ChosenFormatExtension(m_context));
}

// Copies the controls into the record whole, whichever of them changed, then shows the record
// again and puts off the save.
void DiscPanel::takeEdits() {
    if (m_showing)
        return;
    FrmMainUi& ui = m_context.ui;
    DiscMetadata& disc = m_context.state.Disc;
    disc.albumArtist = ui.txtAlbumArtist->text();
    disc.album = ui.txtAlbum->text();
    disc.year = ui.txtYear->text();
    disc.genre = ui.txtGenre->text();
    disc.discNumber = ui.spnDiscNumber->value();
    const QTableWidget& table = *ui.tblDiscTracks;
    // The loop is bounded by both the table and the record, so a difference in length cannot lead
    // past the end of either. A cell without an item leaves its field as it was.
    for (int row = 0; row < table.rowCount() && row < int(disc.tracks.size()); ++row) {
        TrackMetadata& track = disc.tracks[std::size_t(row)];
        if (const QTableWidgetItem* title = table.item(row, 1))
            track.title = title->text();
        if (const QTableWidgetItem* artist = table.item(row, 2))
            track.artist = artist->text();
    }
    // The track panel's names, the list's titles and the preview follow at once.
    showDisc();
    m_unsaved = true;
    // Starting a running timer begins its wait anew: keystrokes at 0, 300 and 600 ms lead to a
    // single save at about 1000 ms.
    m_saveTimer->start();
}

bool DiscPanel::save() {
    m_saveTimer->stop();
    if (!m_unsaved)
        return true;
    m_unsaved = false;
    m_saveNote.clear();
    const DiscMetadata& disc = m_context.state.Disc;
    // A disc without an ID cannot be found again; its names last as long as it is in.
    if (!m_keep || disc.discId.isEmpty())
        return true;
    QString error;
    if (m_store.save(disc, &error, &m_saveNote)) {
        // A copy kept of the file replaced, or names cut: said once, as it happens.
        if (!m_saveNote.isEmpty())
            setStatus(m_saveNote);
        return true;
    }
    setStatus(QStringLiteral("The disc's names could not be kept for next time. ") + error);
    return false;
}

void DiscPanel::cmdLookUp_Click() {
    // While a lookup runs the button reads "Cancel", so the same click handler serves both
    // purposes.
    if (m_lookupRunning) {
        // Its answer, when it comes, is let go: the names stay as they are.
        m_client.cancel();
        setLookupRunning(false);
        setStatus(QStringLiteral("The lookup was cancelled. The names are as they were."));
        return;
    }
    lookUp(true);
}

// Checks the disc and the server address, then starts the request; the answer arrives in
// onLookupFinished. `userAsked` decides whether problems also bring up a box or stay on the status
// line.
void DiscPanel::lookUp(bool userAsked) {
    if (m_lookupRunning)
        return;
    const DiscMetadata& disc = m_context.state.Disc;
    if (disc.discId.isEmpty()) {
        tell(QStringLiteral("There is no disc to look up."), userAsked);
        return;
    }
    // The address is the user's own setting; the disc's names never go into it.
    const QString address = m_context.ui.txtMusicBrainzServer->text().trimmed();
    const QUrl server(address, QUrl::StrictMode);
    // An address typed without its scheme parses as a bare path with no host, so it is refused
    // here along with schemes other than http and https.
    if (!server.isValid() || server.host().isEmpty() ||
        (server.scheme() != QLatin1String("https") && server.scheme() != QLatin1String("http"))) {
        tell(QStringLiteral("The MusicBrainz server \"%1\" is not a web address such as %2. "
                            "It is set under General.")
                 .arg(address, kDefaultMusicBrainzServer),
             userAsked);
        return;
    }
    std::vector<TocEntry> toc;
    m_context.engine.cdGetToc(m_context.state.CurrentDrive, &toc);
    m_client.setServer(server);
    // Remembered so that onLookupFinished can tell whether the answer still belongs to the disc in
    // the record.
    m_lookupDisc = disc.discId;
    m_userAsked = userAsked;
    // Must come before the request starts, because an answer that arrives while the flag is down
    // is ignored.
    setLookupRunning(true);
    setStatus(QStringLiteral("Looking the disc up at %1...").arg(server.host()));
    m_client.lookup(disc.discId, toc);
}

void DiscPanel::onLookupFinished(const LookupResult& result) {
    // A cancelled lookup was cancelled here (another disc, the Cancel button, a new lookup),
    // and its end has been told already.
    if (result.status == LookupResult::Status::Cancelled || !m_lookupRunning)
        return;
    setLookupRunning(false);
    const bool userAsked = m_userAsked;
    if (m_lookupDisc != m_context.state.Disc.discId)
        return;  // the disc has gone meanwhile
    const QString unchanged = QStringLiteral(" The names are as they were.");
    switch (result.status) {
        case LookupResult::Status::Found: {
            // A find without any release leaves the switch and is reported in the same way as a
            // failed lookup.
            if (result.releases.empty())
                break;
            int pick = 0;
            // A single release is taken without asking. With several and no chooser set, -1 stands
            // for no choice.
            if (result.releases.size() > 1) {
                pick = m_chooser ? m_chooser(result.releases) : -1;
                // The chooser waits for the user; the disc may have changed under it.
                if (m_lookupDisc != m_context.state.Disc.discId)
                    return;
            }
            // Catches the -1 of a cancelled dialog as well as an index outside the list, before it
            // is used below.
            if (pick < 0 || pick >= int(result.releases.size())) {
                setStatus(QStringLiteral("MusicBrainz knows %1 releases of this disc; none was "
                                         "chosen.")
                              .arg(result.releases.size()) +
                          unchanged);
                return;
            }
            take(result.releases[std::size_t(pick)]);
            return;
        }
        case LookupResult::Status::NotFound:
            tell((result.message.isEmpty() ? QStringLiteral("MusicBrainz does not know this disc.")
                                           : result.message) +
                     unchanged,
                 userAsked);
            return;
        case LookupResult::Status::Failed:
        case LookupResult::Status::Cancelled:
            break;
    }
    tell((result.message.isEmpty() ? QStringLiteral("The lookup failed.") : result.message) +
             unchanged,
         userAsked);
}

void DiscPanel::take(const ReleaseChoice& choice) {
    const DiscMetadata before = m_context.state.Disc;
    DiscMetadata disc = choice.disc;
    disc.discId = before.discId;
    // What the release does not say stays as CD-TEXT or the user had it.
    for (auto [field, old] :
         {std::pair{&disc.albumArtist, &before.albumArtist}, std::pair{&disc.album, &before.album},
          std::pair{&disc.year, &before.year}, std::pair{&disc.genre, &before.genre}}) {
        if (field->isEmpty())
            *field = *old;
    }
    if (disc.discNumber == 0)
        disc.discNumber = before.discNumber;
    if (disc.cover.isEmpty() && disc.releaseId == before.releaseId)
        disc.cover = before.cover;
    const std::size_t released = disc.tracks.size();
    disc.tracks.resize(before.tracks.size());
    for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
        if (i >= released) {
            disc.tracks[i] = before.tracks[i];
        } else if (disc.tracks[i].title.isEmpty()) {
            disc.tracks[i].title = before.tracks[i].title;
        }
    }
    m_context.state.Disc = disc;
    m_unsaved = true;
    save();
    showDisc();
    QString status = QStringLiteral("Found on MusicBrainz: ") + releaseWords(choice) + u'.';
    if (released < before.tracks.size()) {
        status += QStringLiteral(
                      " The release lists %1 of the disc's %2 tracks; the others keep "
                      "their names.")
                      .arg(released)
                      .arg(before.tracks.size());
    }
    // The save's own news stays with it.
    if (!m_saveNote.isEmpty())
        status += u' ' + m_saveNote;
    setStatus(status);
}

void DiscPanel::cmdFetchCover_Click() {
    if (m_coverRunning)
        return;
    const QString release = m_context.state.Disc.releaseId;
    if (release.isEmpty()) {
        tell(QStringLiteral("Look the disc up first: its cover is found by its release."), true);
        return;
    }
    m_coverRunning = true;
    setStatus(QStringLiteral("Fetching the cover..."));
    // A refused address ends the fetch at once, with words that name it.
    m_client.setCoverAddress(m_context.ui.txtCoverArtServer->text());
    m_client.fetchCover(release);
}

void DiscPanel::onCoverFinished(const QByteArray& image, const QString& error) {
    if (!m_coverRunning)
        return;
    m_coverRunning = false;
    if (image.isEmpty()) {
        setStatus(error.isEmpty() ? QStringLiteral("No cover was found for this release.") : error);
        return;
    }
    m_context.state.Disc.cover = image;
    m_unsaved = true;
    save();
    showCover();
    setStatus(QStringLiteral("The cover was fetched.") +
              (m_saveNote.isEmpty() ? QString() : u' ' + m_saveNote));
}

// The flag and the button's text change together here, so the caption matches what a click will
// do. Set the flag through this method only.
void DiscPanel::setLookupRunning(bool running) {
    m_lookupRunning = running;
    QPushButton& button = *m_context.ui.cmdLookUp;
    button.setText(running ? QStringLiteral("Cancel") : QStringLiteral("Look up"));
    button.setAccessibleName(running ? QStringLiteral("Cancel the lookup")
                                     : QStringLiteral("Look up the disc"));
}

void DiscPanel::setStatus(const QString& text) {
    QLabel& label = *m_context.ui.lblDiscStatus;
    label.setText(text);
    // A screen reader hears the lookup's news without going to the line.
    QAccessibleEvent changed(&label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

void DiscPanel::tell(const QString& text, bool userAsked) {
    setStatus(text);
    // An automatic lookup reports on the status line alone, so that putting in an unknown disc
    // does not bring up a box nobody asked for.
    if (userAsked) {
        m_context.boxes.show(
            {text, QStringLiteral("Look Up"), BoxIcon::Information, BoxButtons::Ok});
    }
}

}  // namespace velmora
